/*
 * Keeps one wrapper per module, keyed by the module's address, so asking again for the same module
 * yields the same pointer until the static manager is destroyed and deletes the wrappers.
 */
#include "module_host/DynamicModuleManager.h"

#include "common/Log.h"

#include <exception>
#include <new>

namespace DynamicModuleHost
{
void* CDynamicModule::DeletingDestructor(unsigned int flags)
{
    if (flags & 1)
        delete this;
    else
        this->~CDynamicModule();
    // Only the address is handed back; with either branch the object has ended.
    return this;
}

CDynamicModule* CDynamicModuleManager::GetInstance(Daemon::IModule* module)
{
    static CDynamicModuleManager manager;
    return manager.GetDynamicModuleM(module);
}

CDynamicModuleManager::~CDynamicModuleManager()
{
    for (auto& entry : m_wrappers)
        delete entry.second;
}

CDynamicModule* CDynamicModuleManager::GetDynamicModuleM(Daemon::IModule* module)
{
    auto found = m_wrappers.find(module);
    if (found != m_wrappers.end())
        return found->second;
    auto* wrapper = new (std::nothrow) CDynamicModule(module);
    if (wrapper)
    {
        try
        {
            // Inserting can throw when the map cannot allocate; the map does not hold the wrapper
            // then, so the handler deletes it.
            m_wrappers.emplace(module, wrapper);
            return wrapper;
        }
        catch (const std::exception&)
        {
            delete wrapper;
        }
    }
    Common::LogError("DynamicModuleHost::CDynamicModuleManager::GetDynamicModuleM", Common::kErrorOutOfMemory, nullptr);
    return nullptr;
}
} // namespace DynamicModuleHost
