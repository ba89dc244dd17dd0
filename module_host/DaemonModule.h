#pragma once

#include "common/ErrorCode.h"
#include "common/Extensible.h"

#include <cstdint>

namespace Daemon
{
class IDaemonManager;

// The module contract the daemon drives. The daemon calls SetManager first,
// then balanced Init ... Uninit pairs enclosing balanced Start ... Stop pairs,
// one request at a time. A requester is whoever asks (the daemon's manager,
// another module, the module itself); it is only queried to name it in the
// request trace.
class IModule : public Common::IExtensible
{
public:
    static constexpr Common::GUID kIid = {0x8E335B81, 0x9F5F, 0x490B, {0xA5, 0x21, 0x97, 0xE3, 0x1A, 0x3B, 0xD1, 0x35}};

    // Slot 0 deleting destructor and slot 1 QueryInterface come from IExtensible.

    // Slot 2: the daemon hands over its manager before the first Init.
    virtual void SetManager(IDaemonManager* manager) = 0;
    // Slot 3: the module name the daemon lists and creates modules by.
    virtual const wchar_t* GetName() = 0;
    // Slot 4: the name shown to people.
    virtual const wchar_t* GetFriendlyName() = 0;
    // Slot 5: 2 while started, 1 while initialised, else 0.
    virtual uint32_t GetState() = 0;
    // Slot 6: a requester asks the module to initialise; only the first of
    // balanced calls does the work. 0 on success.
    virtual Common::ErrorCode Init(Common::IExtensible* requester) = 0;
    // Slot 7: balances a successful Init.
    virtual void Uninit(Common::IExtensible* requester) = 0;
    // Slot 8: a requester asks the initialised module to start; only the first
    // of balanced calls does the work. 0 on success.
    virtual Common::ErrorCode Start(Common::IExtensible* requester) = 0;
    // Slot 9: balances a successful Start.
    virtual void Stop(Common::IExtensible* requester) = 0;
    // Slot 10: the daemon's notification; the module's answer to the second argument.
    virtual intptr_t Notify(intptr_t first, intptr_t second) = 0;

protected:
    ~IModule() = default;
};

// Module states as GetState reports them.
enum : uint32_t
{
    kModuleStateNone = 0,
    kModuleStateInitialised = 1,
    kModuleStateStarted = 2,
};
} // namespace Daemon
