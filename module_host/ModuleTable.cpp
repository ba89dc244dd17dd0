/*
 * Answers the daemon's questions about a module table by walking it from the front to the first
 * entry without a wrapper. Names are not stored in the table but asked of each module through its
 * wrapper. Failures are logged and returned as null or an error code.
 */
#include "module_host/ModuleTable.h"

#include "common/Log.h"
#include "common/StringUtils.h"
#include "module_host/DaemonModule.h"
#include "module_host/Exports.h"

#include <cstring>
#include <cwchar>

namespace DynamicModuleHost
{
namespace
{
// Needs an entry with a wrapper, so callers test `module` first.
const wchar_t* NameOf(const ModuleTableEntry& entry)
{
    return entry.module->GetModule()->GetName();
}
} // namespace

IDynamicModule* CreateModule(const ModuleTableEntry* table, const wchar_t* name)
{
    // The null test must come first, as _wcsicmp needs a string; past the `first` branch the name
    // is therefore not null.
    const bool first = !name || _wcsicmp(name, L"*") == 0;
    if (table[0].module)
    {
        if (first)
            return table[0].module;
        for (const ModuleTableEntry* entry = table; entry->module; ++entry)
            if (_wcsicmp(NameOf(*entry), name) == 0)
                return entry->module;
    }
    Common::LogError("DynamicModuleHost::CreateModule", Common::kErrorNotFound, L"Could not found daemon module %s",
                     Common::OrNull(name));
    return nullptr;
}

Common::ErrorCode GetCLSIDFromModuleName(const ModuleTableEntry* table, Common::GUID* out, const wchar_t* name)
{
    if (!out)
        return Common::LogError("DynamicModuleHost::GetCLSIDFromModuleName", Common::kErrorInvalidParameter, nullptr);
    // A null name skips the search and ends as not found, not as an invalid parameter. Case
    // matters here: for a module named "Abc", "abc" satisfies CreateModule but fails here.
    if (name)
        for (const ModuleTableEntry* entry = table; entry->module; ++entry)
            if (wcscmp(NameOf(*entry), name) == 0)
            {
                *out = entry->classId;
                return Common::kErrorNone;
            }
    return Common::LogError("DynamicModuleHost::GetCLSIDFromModuleName", Common::kErrorNotFound,
                            L"Could not found module with name %s", Common::OrNull(name));
}

Common::ErrorCode GetModuleNames(const ModuleTableEntry* table, wchar_t* buffer, unsigned int slotCount)
{
    if (!buffer)
        return Common::LogError("DynamicModuleHost::GetModuleNames", Common::kErrorInvalidParameter, nullptr);
    for (size_t i = 0; table[i].module; ++i)
    {
        // With three modules and two slots, i = 2 gives 3 > 2 and fails, with the first two names
        // already written.
        if (i + 1 > slotCount)
            return Common::LogError("DynamicModuleHost::GetModuleNames", Common::kErrorOutOfBounds,
                                    L"Module names container has not enough memory to add all available modules "
                                    L"names");
        const wchar_t* name = NameOf(table[i]);
        const size_t length = wcslen(name);
        // At most 259 characters fit, since the terminator takes the last of the 260.
        if (length >= kModuleNameSlot)
            return Common::LogError("DynamicModuleHost::GetModuleNames", Common::kErrorOutOfBounds,
                                    L"Size of a module name exceeded");
        // The terminator ends what is written: the rest of the slot stays the caller's.
        memcpy(buffer + kModuleNameSlot * i, name, (length + 1) * sizeof(wchar_t));
    }
    return Common::kErrorNone;
}
} // namespace DynamicModuleHost
