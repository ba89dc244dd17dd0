#pragma once

#include <cstdint>

namespace Daemon
{
// The second interface of every module object. The module does not answer it
// to an interface query: the daemon reaches it through the module object.
class IExtensionProvider
{
public:
    // Slot 0, in the Microsoft shape: destroy, free when bit 0 of `flags` is set, return this.
    virtual void* DeletingDestructor(unsigned int flags) = 0;
    // Slot 1: asked by the daemon: extension 0 to 4 of the module, or null.
    virtual void* GetExtension(uint32_t id) = 0;

protected:
    ~IExtensionProvider() = default;
};

// The id of the module's event handler among its extensions.
inline constexpr uint32_t kExtensionEventHandler = 1;
} // namespace Daemon
