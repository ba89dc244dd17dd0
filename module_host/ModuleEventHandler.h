#pragma once

#include "common/ErrorCode.h"

#include <cstdint>

namespace Daemon
{
// What the daemon hands to a module's event handler. Only the code is read.
struct ModuleEvent
{
    uint32_t code;
};

// Event codes a module acts on: 5 starts it, 6 stops it, as Start and Stop do.
enum : uint32_t
{
    kModuleEventStart = 5,
    kModuleEventStop = 6,
};

// Extension 1 of a module that takes the daemon's events.
class IModuleEventHandler
{
public:
    // Slot 0, in the Microsoft shape: destroy, free when bit 0 of `flags` is set, return this.
    virtual void* DeletingDestructor(unsigned int flags) = 0;
    // Slot 1: called by the daemon on its thread, serialised with the module's requests.
    virtual Common::ErrorCode HandleEvent(const ModuleEvent* event) = 0;

protected:
    ~IModuleEventHandler() = default;
};
} // namespace Daemon
