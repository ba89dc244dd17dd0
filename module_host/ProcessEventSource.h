#pragma once

#include "common/ErrorCode.h"
#include "common/Guid.h"

#include <cstddef>
#include <cstdint>

// The companion module: another module of the daemon that reports processes.
// It is found through the daemon's manager, never declared as a dependency, so
// no module calls its Init, Start, Stop or Uninit.
inline constexpr Common::GUID kCompanionModuleClassId = {
    0x84127A2A, 0xC5E7, 0x4B47, {0x9F, 0x8A, 0x05, 0xB9, 0xBC, 0x14, 0x96, 0x8E}};

// The record a process listener receives: only the process id is read.
struct ProcessEvent
{
    uint8_t reserved[32];
    uint32_t uProcessId;
};
static_assert(offsetof(ProcessEvent, uProcessId) == 32);

// Implemented by a module that wants the companion's process reports. The
// companion calls it on its own thread, between a successful RegisterListener
// and the return of UnregisterListener, at any moment.
class IProcessEventListener
{
public:
    // Slot 0: called by the companion for each process it reports; always answers 0.
    virtual int OnProcessEvent(const ProcessEvent* event) = 0;

protected:
    ~IProcessEventListener() = default;
};

// Answered by the companion module's interface query. Borrowed, never released.
class IProcessEventSource
{
public:
    static constexpr Common::GUID kIid = {0x978543C2, 0xD554, 0x4438, {0x85, 0x63, 0x98, 0xEF, 0x96, 0xE3, 0x2E, 0x44}};

    // Slots 0 to 2: the companion's own; no module calls them.
    virtual int Reserved0() = 0;
    virtual int Reserved1() = 0;
    virtual int Reserved2() = 0;
    // Slot 3: called by a module to receive the reports; 0 when the listener is registered.
    virtual Common::ErrorCode RegisterListener(IProcessEventListener* listener) = 0;
    // Slot 4: called by a module to stop the reports; waits for a call in
    // progress, and the listener is not called again after it returns. The
    // result is not looked at.
    virtual int UnregisterListener(IProcessEventListener* listener) = 0;
    // Slot 5: asked by a module about a reported process; 1, and no other
    // value, means the process qualifies for a profile.
    virtual uint8_t IsProcessEligible(uint32_t processId) = 0;

protected:
    ~IProcessEventSource() = default;
};
