#include "datasystem/Monitors.h"

#include "common/Boundary.h"
#include "common/Log.h"
#include "common/StringUtils.h"

#include <algorithm>
#include <new>

namespace DataSystem
{
void* CStoreMonitorDispatchList::DeletingDestructor(unsigned int flags)
{
    if (flags & 1)
        delete this;
    else
        this->~CStoreMonitorDispatchList();
    return this;
}

template <class Call> void CStoreMonitorDispatchList::ForEach(Call call)
{
    size_t next = 0;
    m_cursors.push_back(&next);
    while (next < m_entries.size())
        call(m_entries[next++]);
    m_cursors.pop_back();
}

Common::ErrorCode CStoreMonitorDispatchList::OnValueChange(IValue* value, CNotificationCompletionList* completions)
{
    ForEach([&](IStoreMonitor* monitor) { monitor->OnValueChange(value, completions); });
    return Common::kErrorNone;
}

Common::ErrorCode CStoreMonitorDispatchList::OnItemInsert(IItem* item, CNotificationCompletionList* completions)
{
    ForEach([&](IStoreMonitor* monitor) { monitor->OnItemInsert(item, completions); });
    return Common::kErrorNone;
}

Common::ErrorCode CStoreMonitorDispatchList::OnItemErase(IItem* item, CNotificationCompletionList* completions)
{
    ForEach([&](IStoreMonitor* monitor) { monitor->OnItemErase(item, completions); });
    return Common::kErrorNone;
}

Common::ErrorCode CStoreMonitorDispatchList::Push(IStoreMonitor* monitor)
{
    return Common::GuardBoundary("DataSystem::CStoreMonitorDispatchList::Push",
                                 [&]() -> Common::ErrorCode
                                 {
                                     m_entries.push_back(monitor);
                                     return Common::kErrorNone;
                                 });
}

void CStoreMonitorDispatchList::Pop()
{
    if (!m_entries.empty())
        Remove(m_entries.size() - 1);
}

void CStoreMonitorDispatchList::Remove(IStoreMonitor* monitor)
{
    auto found = std::find(m_entries.begin(), m_entries.end(), monitor);
    if (found != m_entries.end())
        Remove(static_cast<size_t>(found - m_entries.begin()));
}

void CStoreMonitorDispatchList::Remove(size_t position)
{
    m_entries.erase(m_entries.begin() + static_cast<ptrdiff_t>(position));
    for (size_t* cursor : m_cursors)
        if (position < *cursor)
            --*cursor;
}

bool CStoreMonitorDispatchList::Contains(IStoreMonitor* monitor) const
{
    return std::find(m_entries.begin(), m_entries.end(), monitor) != m_entries.end();
}

CNotificationCompletionList::~CNotificationCompletionList()
{
    for (size_t k = 0; k < m_entries.size(); ++k)
        m_entries[k].first->Complete(m_entries[k].second);
}

void* CNotificationCompletionList::DeletingDestructor(unsigned int flags)
{
    if (flags & 1)
        delete this;
    else
        this->~CNotificationCompletionList();
    return this;
}

Common::ErrorCode CNotificationCompletionList::Queue(INotificationCompletion* target, void* argument)
{
    return Common::GuardBoundary("DataSystem::CNotificationCompletionList::Queue",
                                 [&]() -> Common::ErrorCode
                                 {
                                     m_entries.emplace_back(target, argument);
                                     return Common::kErrorNone;
                                 });
}

namespace
{
// Shared by every asynchronous monitor: the calls in progress, and the
// threads that wait in an unregistration, which no other unregistration
// waits for.
SRWLOCK g_callLock = SRWLOCK_INIT;
CONDITION_VARIABLE g_callsChanged = CONDITION_VARIABLE_INIT;
std::vector<DWORD> g_waiting;

bool IsWaiting(DWORD thread)
{
    return std::find(g_waiting.begin(), g_waiting.end(), thread) != g_waiting.end();
}
} // namespace

bool CAsyncMonitorState::BeginCall()
{
    AcquireSRWLockExclusive(&g_callLock);
    bool allowed = !m_disabled;
    if (allowed)
        allowed = Common::GuardBoundary(
            "DataSystem::CStoreMonitorAsyncAdapter::SetAsyncNotif",
            [&]
            {
                m_callers.push_back(GetCurrentThreadId());
                return true;
            },
            false);
    ReleaseSRWLockExclusive(&g_callLock);
    return allowed;
}

void CAsyncMonitorState::EndCall()
{
    AcquireSRWLockExclusive(&g_callLock);
    auto found = std::find(m_callers.begin(), m_callers.end(), GetCurrentThreadId());
    if (found != m_callers.end())
        m_callers.erase(found);
    ReleaseSRWLockExclusive(&g_callLock);
    WakeAllConditionVariable(&g_callsChanged);
}

void CAsyncMonitorState::DisableAndWait()
{
    const DWORD self = GetCurrentThreadId();
    AcquireSRWLockExclusive(&g_callLock);
    m_disabled = true;
    // Without room in the list this thread waits all the same; only a wait for it might not end.
    const bool listed = Common::GuardBoundary(
        "DataSystem::CStoreDelegate::UnregisterMonitor",
        [&]
        {
            g_waiting.push_back(self);
            return true;
        },
        false);
    WakeAllConditionVariable(&g_callsChanged);
    // A monitor that unregisters itself from its own call does not wait for that call.
    while (std::any_of(m_callers.begin(), m_callers.end(),
                       [self](DWORD caller) { return caller != self && !IsWaiting(caller); }))
        SleepConditionVariableSRW(&g_callsChanged, &g_callLock, INFINITE, 0);
    if (listed)
        g_waiting.erase(std::find(g_waiting.begin(), g_waiting.end(), self));
    ReleaseSRWLockExclusive(&g_callLock);
}

void CAsyncMonitorState::Disable()
{
    AcquireSRWLockExclusive(&g_callLock);
    m_disabled = true;
    ReleaseSRWLockExclusive(&g_callLock);
}

namespace
{
struct AsyncNotification
{
    CAsyncMonitorState* state; // one reference
    IItem* item;               // one reference
    uint32_t kind;             // 0 value change, 1 insert, 2 erase
};

DWORD WINAPI DeliverAsyncNotification(void* context)
{
    auto* record = static_cast<AsyncNotification*>(context);
    bool began = false;
    Common::GuardBoundary("DataSystem::CStoreMonitorAsyncAdapter::SetAsyncNotif::<lambda_1>::operator ()",
                          [&]
                          {
                              if (!record->state->BeginCall())
                                  return;
                              began = true;
                              IStoreMonitor* monitor = record->state->Monitor();
                              switch (record->kind)
                              {
                              case 0:
                                  monitor->OnValueChange(
                                      static_cast<IValue*>(record->item->QueryInterface(IValue::kIid)), nullptr);
                                  break;
                              case 1: monitor->OnItemInsert(record->item, nullptr); break;
                              default: monitor->OnItemErase(record->item, nullptr); break;
                              }
                          });
    // Also after a monitor that threw: an UnregisterMonitor waits for this.
    if (began)
        record->state->EndCall();
    record->item->Release();
    record->state->Release();
    delete record;
    return 0;
}
} // namespace

void* CStoreMonitorAsyncAdapter::DeletingDestructor(unsigned int flags)
{
    if (flags & 1)
        delete this;
    else
        this->~CStoreMonitorAsyncAdapter();
    return this;
}

Common::ErrorCode CStoreMonitorAsyncAdapter::SetAsyncNotif(IItem* item, uint32_t kind)
{
    item->AddRef();
    Common::ErrorCode result = Common::kErrorNone;
    auto* record = new (std::nothrow) AsyncNotification{m_state, item, kind};
    if (!record)
    {
        result = Common::LogError("DataSystem::CStoreMonitorAsyncAdapter::SetAsyncNotif", Common::kErrorOutOfMemory,
                                  nullptr);
    }
    else
    {
        m_state->AddRef();
        if (!QueueUserWorkItem(&DeliverAsyncNotification, record, WT_EXECUTEDEFAULT))
        {
            result = Common::LogSystemError("DataSystem::CStoreMonitorAsyncAdapter::SetAsyncNotif", GetLastError(),
                                            "QueueUserWorkItem");
            m_state->Release();
            delete record;
        }
    }
    if (result != Common::kErrorNone)
    {
        Common::LogMessage(Common::kLogError, Common::kLogCategory,
                           L"Could not generate asynchronous notification for item '%s'",
                           Common::OrNull(item->GetPath()));
        item->Release();
    }
    return result;
}
} // namespace DataSystem
