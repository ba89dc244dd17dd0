#pragma once

#include "common/Extensible.h"

namespace Daemon
{
class IModule;

// What a module sees of the daemon. Only FindModule and OnModuleStateChanged
// are called by modules; the other slots belong to the daemon.
class IDaemonManager : public Common::IExtensible
{
public:
    static constexpr Common::GUID kIid = {0x132D536B, 0xC701, 0x4544, {0x83, 0x8C, 0x90, 0xB5, 0xE2, 0xCD, 0x39, 0xFA}};

    // Slot 0 deleting destructor (never called by a module) and slot 1
    // QueryInterface come from IExtensible. Used as a requester, the manager
    // answers its own interface id and not the module interface.

    // Slot 2: the daemon's module with that class id, or null. Borrowed, valid
    // while that module is initialised.
    virtual IModule* FindModule(const Common::GUID& classId) = 0;
    // Slot 3: the daemon's; no module calls it.
    virtual int Reserved3() = 0;
    // Slot 4: a module's state has changed; the result is not looked at.
    virtual int OnModuleStateChanged() = 0;

protected:
    ~IDaemonManager() = default;
};
} // namespace Daemon
