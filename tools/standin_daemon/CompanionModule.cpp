/*
 * Keeps a list of listeners without duplicates and calls them synchronously with a process id, and
 * answers eligibility queries from a scripted table, counting each one. The two halves have
 * separate locks: the listener lock stays held through the callbacks, while the eligibility lock
 * covers just the table, its default and the counts. Answers can therefore be scripted from one
 * thread while another asks.
 */
#include "tools/standin_daemon/CompanionModule.h"

#include <algorithm>
#include <cstring>

namespace StandIn
{
CCompanionModule::CCompanionModule(bool offersProcessEvents) : AModule(L"Companion", L"Companion module")
{
    // The cast selects the IProcessEventSource base, whose address differs from the module's own.
    if (offersProcessEvents)
        RegisterInterfaceBase(IProcessEventSource::kIid, static_cast<IProcessEventSource*>(this));
}

Common::ErrorCode CCompanionModule::RegisterListener(IProcessEventListener* listener)
{
    if (!listener)
        return Common::kErrorInvalidParameter;
    Common::CLockGuard<Common::CCriticalSection> lock(m_listenerLock);
    if (!IsRegistered(listener))
        m_listeners.push_back(listener);
    return Common::kErrorNone;
}

int CCompanionModule::UnregisterListener(IProcessEventListener* listener)
{
    Common::CLockGuard<Common::CCriticalSection> lock(m_listenerLock);
    std::erase(m_listeners, listener);
    return Common::kErrorNone;
}

uint8_t CCompanionModule::IsProcessEligible(uint32_t processId)
{
    std::lock_guard<std::mutex> lock(m_eligibilityLock);
    // Counted before the lookup, so a process answered by the default counts too.
    ++m_asked[processId];
    auto found = m_eligibility.find(processId);
    return found != m_eligibility.end() ? found->second : m_defaultEligibility;
}

void CCompanionModule::SetEligibility(uint32_t processId, uint8_t answer)
{
    std::lock_guard<std::mutex> lock(m_eligibilityLock);
    m_eligibility[processId] = answer;
}

void CCompanionModule::SetDefaultEligibility(uint8_t answer)
{
    std::lock_guard<std::mutex> lock(m_eligibilityLock);
    m_defaultEligibility = answer;
}

size_t CCompanionModule::TimesAsked(uint32_t processId)
{
    std::lock_guard<std::mutex> lock(m_eligibilityLock);
    auto found = m_asked.find(processId);
    return found != m_asked.end() ? found->second : 0;
}

size_t CCompanionModule::ReportProcess(uint32_t processId)
{
    ProcessEvent event;
    // The head of the record is the companion's own; listeners read only the id.
    memset(event.reserved, 0xA5, sizeof(event.reserved));
    event.uProcessId = processId;

    Common::CLockGuard<Common::CCriticalSection> lock(m_listenerLock);
    // Iterates over a copy, because a callback that changes m_listeners would invalidate its
    // iterators. If A unregisters B while A, B and C are listed, B is skipped and the result is 2.
    const std::vector<IProcessEventListener*> listeners = m_listeners;
    size_t called = 0;
    for (IProcessEventListener* listener : listeners)
    {
        // A listener may unregister others from inside its call.
        if (!IsRegistered(listener))
            continue;
        listener->OnProcessEvent(&event);
        ++called;
    }
    return called;
}

// The caller must hold m_listenerLock.
bool CCompanionModule::IsRegistered(IProcessEventListener* listener) const
{
    return std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end();
}
} // namespace StandIn
