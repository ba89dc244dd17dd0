// The library's composition: the modules its exports offer the daemon.
#include "module_host/DynamicModuleManager.h"
#include "module_host/ModuleTable.h"
#include "profile_module/HalvornProfileModule.h"

namespace DynamicModuleHost
{
// Built on the first call of an entry point: the module object first, then the
// manager with its wrapper, so that unloading deletes the wrapper before the module.
const ModuleTableEntry* GetLibraryModuleTable()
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
} // namespace DynamicModuleHost
