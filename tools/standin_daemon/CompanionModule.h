#pragma once

#include "common/CriticalSection.h"
#include "module_host/AModule.h"
#include "module_host/ProcessEventSource.h"

#include <map>
#include <mutex>
#include <vector>

namespace StandIn
{
// The daemon's companion module: it reports processes to its listeners and
// answers which processes qualify, both as a test or the daemon scripts them.
class CCompanionModule final : public Daemon::AModule, public IProcessEventSource
{
public:
    // Without process events its interface query does not answer the source.
    explicit CCompanionModule(bool offersProcessEvents = true);

    void* DeletingDestructor(unsigned int flags) override { return AModule::DeletingDestructor(flags); }

    int Reserved0() override { return 0; }
    int Reserved1() override { return 0; }
    int Reserved2() override { return 0; }
    Common::ErrorCode RegisterListener(IProcessEventListener* listener) override;
    int UnregisterListener(IProcessEventListener* listener) override;
    uint8_t IsProcessEligible(uint32_t processId) override;

    // The answer for one process, and for every process not named.
    void SetEligibility(uint32_t processId, uint8_t answer);
    void SetDefaultEligibility(uint8_t answer);
    // How many times the process's eligibility was asked.
    size_t TimesAsked(uint32_t processId);
    // Reports the process to every registered listener now, on the calling
    // thread; returns how many were called.
    size_t ReportProcess(uint32_t processId);

private:
    bool IsRegistered(IProcessEventListener* listener) const;

    // Held while listeners run, so that unregistering waits for a call in progress.
    Common::CCriticalSection m_listenerLock;
    std::vector<IProcessEventListener*> m_listeners;

    std::mutex m_eligibilityLock;
    std::map<uint32_t, uint8_t> m_eligibility;
    uint8_t m_defaultEligibility = 0;
    std::map<uint32_t, size_t> m_asked;
};
} // namespace StandIn
