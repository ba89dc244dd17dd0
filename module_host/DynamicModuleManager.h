#pragma once

#include "module_host/DynamicModule.h"

#include <map>

namespace DynamicModuleHost
{
// The wrapper the daemon receives for one module; it does not own the module.
class CDynamicModule final : public IDynamicModule
{
public:
    explicit CDynamicModule(Daemon::IModule* module) : m_module(module) {}
    ~CDynamicModule() = default;
    CDynamicModule(const CDynamicModule&) = delete;
    CDynamicModule& operator=(const CDynamicModule&) = delete;

    void* DeletingDestructor(unsigned int flags) override;
    uint32_t GetInterfaceVersion() override { return kDynamicModuleInterfaceVersion; }
    Daemon::IModule* GetModule() override { return m_module; }

private:
    Daemon::IModule* m_module;
};

// The process-wide owner of the wrappers: one per module, deleted at unload.
class CDynamicModuleManager
{
public:
    // Builds the manager on its first call; the wrapper of `module`, or null
    // when it cannot be made.
    static CDynamicModule* GetInstance(Daemon::IModule* module);

    CDynamicModule* GetDynamicModuleM(Daemon::IModule* module);

    CDynamicModuleManager(const CDynamicModuleManager&) = delete;
    CDynamicModuleManager& operator=(const CDynamicModuleManager&) = delete;

private:
    CDynamicModuleManager() = default;
    ~CDynamicModuleManager();

    std::map<Daemon::IModule*, CDynamicModule*> m_wrappers;
};
} // namespace DynamicModuleHost
