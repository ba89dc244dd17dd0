#pragma once

#include "common/ErrorCode.h"
#include "common/Guid.h"
#include "module_host/DynamicModule.h"

namespace DynamicModuleHost
{
// One module of the library. A table ends at the first entry without a
// wrapper; a table whose first entry has none is empty.
struct ModuleTableEntry
{
    Common::GUID classId;
    IDynamicModule* module;
};

// The library's own table, defined where the library is composed from its
// modules: the module host exports it without knowing any module.
const ModuleTableEntry* GetLibraryModuleTable();

// The work of the exports of the same names over `table`.
IDynamicModule* CreateModule(const ModuleTableEntry* table, const wchar_t* name);
[[nodiscard]] Common::ErrorCode GetCLSIDFromModuleName(const ModuleTableEntry* table, Common::GUID* out,
                                                       const wchar_t* name);
[[nodiscard]] Common::ErrorCode GetModuleNames(const ModuleTableEntry* table, wchar_t* buffer, unsigned int slotCount);
} // namespace DynamicModuleHost
