#pragma once

#include "common/ErrorCode.h"
#include "common/Guid.h"
#include "module_host/DynamicModule.h"

// The library's four entry points, exported undecorated, as the daemon looks
// them up. Nothing of the library exists before the first call of one of the
// first three; a slot of GetModuleNames holds kModuleNameSlot characters.
namespace DynamicModuleHost
{
// The wrapper of the named module: null or "*" select the first one, any other
// name is compared without regard to case. Null when there is none.
using CreateModuleFunction = IDynamicModule* (*)(const wchar_t* name);
// The class id of the module with exactly that name; `out` stays untouched on
// failure. 11 without `out`.
using GetCLSIDFromModuleNameFunction = Common::ErrorCode (*)(Common::GUID* out, const wchar_t* name);
// The name of module i, with its terminator, into slot i of `buffer`. 11 without `buffer`.
using GetModuleNamesFunction = Common::ErrorCode (*)(wchar_t* buffer, unsigned int slotCount);
// Does nothing: wrappers and modules live until the library is unloaded.
using ReleaseModuleFunction = void (*)(IDynamicModule* module);

inline constexpr size_t kModuleNameSlot = 260;
} // namespace DynamicModuleHost
