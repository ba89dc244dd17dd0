#pragma once

#include <cstdint>

namespace Daemon
{
class IModule;
}

namespace DynamicModuleHost
{
// What CreateModule hands to the daemon. The library keeps it until it is
// unloaded; the daemon never deletes it.
class IDynamicModule
{
public:
    // Slot 0, in the Microsoft shape: destroy, free when bit 0 of `flags` is set, return this.
    virtual void* DeletingDestructor(unsigned int flags) = 0;
    // Slot 1: asked by the daemon: the version of this wrapper contract.
    virtual uint32_t GetInterfaceVersion() = 0;
    // Slot 2: asked by the daemon: the wrapped module, borrowed.
    virtual Daemon::IModule* GetModule() = 0;

protected:
    ~IDynamicModule() = default;
};

inline constexpr uint32_t kDynamicModuleInterfaceVersion = 0x01010000;
} // namespace DynamicModuleHost
