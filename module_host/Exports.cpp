// The library's exported entry points for the daemon.
#include "module_host/Exports.h"

#include "common/Boundary.h"
#include "module_host/DynamicModuleManager.h"
#include "module_host/ModuleTable.h"
#include "profile_module/HalvornProfileModule.h"

#include <type_traits>

namespace
{
using namespace DynamicModuleHost;

// Built on the first call of an entry point: the module object first, then the
// manager with its wrapper, so that unloading deletes the wrapper before the module.
const ModuleTableEntry* GetModuleTable()
{
    struct Table
    {
        ModuleTableEntry entries[2];
    };
    static const Table table = []
    {
        Daemon::IModule* module = CHalvornProfileModule::GetInstance();
        IDynamicModule* wrapper = CDynamicModuleManager::GetInstance(module);
        return Table{{{CHalvornProfileModule::kClassId, wrapper}, {Common::GUID{}, nullptr}}};
    }();
    return table.entries;
}
} // namespace

extern "C" __declspec(dllexport) IDynamicModule* CreateModule(const wchar_t* name)
{
    return Common::GuardBoundary(
        "DynamicModuleHost::CreateModule", [&] { return DynamicModuleHost::CreateModule(GetModuleTable(), name); },
        static_cast<IDynamicModule*>(nullptr));
}

extern "C" __declspec(dllexport) Common::ErrorCode GetCLSIDFromModuleName(Common::GUID* out, const wchar_t* name)
{
    return Common::GuardBoundary("DynamicModuleHost::GetCLSIDFromModuleName", [&]
                                 { return DynamicModuleHost::GetCLSIDFromModuleName(GetModuleTable(), out, name); });
}

extern "C" __declspec(dllexport) Common::ErrorCode GetModuleNames(wchar_t* buffer, unsigned int slotCount)
{
    return Common::GuardBoundary("DynamicModuleHost::GetModuleNames", [&]
                                 { return DynamicModuleHost::GetModuleNames(GetModuleTable(), buffer, slotCount); });
}

extern "C" __declspec(dllexport) void ReleaseModule(IDynamicModule*) {}

static_assert(std::is_same_v<decltype(&::CreateModule), CreateModuleFunction>);
static_assert(std::is_same_v<decltype(&::GetCLSIDFromModuleName), GetCLSIDFromModuleNameFunction>);
static_assert(std::is_same_v<decltype(&::GetModuleNames), GetModuleNamesFunction>);
static_assert(std::is_same_v<decltype(&::ReleaseModule), ReleaseModuleFunction>);
