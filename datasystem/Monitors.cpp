/*
 * Delivers store changes to monitors, either directly on the thread that dispatches them or later
 * on a pool thread. CStoreMonitorDispatchList passes a change to its entries in order, and an
 * entry can itself be such a list or a CStoreMonitorAsyncAdapter. The adapter packs the change
 * into a heap record and queues DeliverAsyncNotification, which calls the monitor between
 * BeginCall and EndCall of the shared CAsyncMonitorState. DisableAndWait relies on that pair to
 * know which calls still run. One lock guards this bookkeeping for all states.
 */
#include "datasystem/Monitors.h"

#include "common/Boundary.h"
#include "common/Log.h"
#include "common/ScopedHandles.h"
#include "common/StringUtils.h"

#include <algorithm>
#include <new>

namespace DataSystem
{
void* CStoreMonitorDispatchList::DeletingDestructor(unsigned int flags)
{
    // Bit 0 asks for the memory to be freed as well; without it only the destructor runs and the
    // storage stays with the caller.
    if (flags & 1)
        delete this;
    else
        this->~CStoreMonitorDispatchList();
    return this;
}

template <class Call> void CStoreMonitorDispatchList::ForEach(Call call)
{
    size_t next = 0;
    // Publishes the address of the local index so that Remove can correct it while a monitor is
    // being called. A call that dispatches again through this list adds its own cursor on top, so
    // pop_back takes off the right one.
    m_cursors.push_back(&next);
    // The index moves on before the call, so it already names the next entry while the monitor
    // runs. An entry pushed by that monitor is still reached in this walk.
    while (next < m_entries.size())
        call(m_entries[next++]);
    m_cursors.pop_back();
}

Common::ErrorCode CStoreMonitorDispatchList::OnValueChange(IValue* value, CNotificationCompletionList* completions)
{
    // The monitors' results are dropped: one that fails does not keep the change from those after
    // it.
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
                                     // Only the pointer is stored, so the monitor must outlive its
                                     // entry. Duplicates are accepted, and each gets its own call.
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
    // A monitor that is not in the list is ignored.
    auto found = std::find(m_entries.begin(), m_entries.end(), monitor);
    if (found != m_entries.end())
        Remove(static_cast<size_t>(found - m_entries.begin()));
}

void CStoreMonitorDispatchList::Remove(size_t position)
{
    m_entries.erase(m_entries.begin() + static_cast<ptrdiff_t>(position));
    // With entries A, B, C and B being called, the cursor is 2. If B removes itself (position 1),
    // the cursor drops to 1, where C now stands; unchanged, it would skip C. Removing C instead
    // (position 2) leaves the cursor at 2, which is now the end.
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
    // The size is read again each round, so a completion queued from inside Complete runs in this
    // loop too.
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
                                     // Target and argument are kept as plain pointers and must
                                     // stay valid until the list is destroyed.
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
// Signalled when a call ends and when a thread joins g_waiting, the two events that can end a wait
// in DisableAndWait.
CONDITION_VARIABLE g_callsChanged = CONDITION_VARIABLE_INIT;
std::vector<DWORD> g_waiting;

// The caller must hold g_callLock.
bool IsWaiting(DWORD thread)
{
    return std::find(g_waiting.begin(), g_waiting.end(), thread) != g_waiting.end();
}
} // namespace

bool CAsyncMonitorState::BeginCall()
{
    // Testing the flag and recording the caller under one lock leaves no gap: either
    // DisableAndWait sees this call or this call sees the flag.
    Common::CScopedExclusiveLock lock(g_callLock);
    if (m_disabled)
        return false;
    return Common::GuardBoundary(
        "DataSystem::CStoreMonitorAsyncAdapter::SetAsyncNotif",
        [&]
        {
            // If the thread cannot be recorded the result is false and the monitor is not called,
            // since no unregistration could wait for such a call.
            m_callers.push_back(GetCurrentThreadId());
            return true;
        },
        false);
}

void CAsyncMonitorState::EndCall()
{
    {
        Common::CScopedExclusiveLock lock(g_callLock);
        // Removes one entry only, the one that the matching BeginCall added.
        auto found = std::find(m_callers.begin(), m_callers.end(), GetCurrentThreadId());
        if (found != m_callers.end())
            m_callers.erase(found);
    }
    WakeAllConditionVariable(&g_callsChanged);
}

void CAsyncMonitorState::DisableAndWait()
{
    const DWORD self = GetCurrentThreadId();
    Common::CScopedExclusiveLock lock(g_callLock);
    // Set before the wait, so m_callers can only shrink from here on.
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
    // Another thread may be asleep here because of a call running on this one. Now that this
    // thread is listed, the other can stop waiting for that call if this one goes to sleep too.
    WakeAllConditionVariable(&g_callsChanged);
    // A monitor that unregisters itself from its own call does not wait for that call.
    while (std::any_of(m_callers.begin(), m_callers.end(),
                       [self](DWORD caller) { return caller != self && !IsWaiting(caller); }))
        SleepConditionVariableSRW(&g_callsChanged, &g_callLock, INFINITE, 0);
    if (listed)
        g_waiting.erase(std::find(g_waiting.begin(), g_waiting.end(), self));
}

void CAsyncMonitorState::Disable()
{
    Common::CScopedExclusiveLock lock(g_callLock);
    m_disabled = true;
}

namespace
{
// One notification on its way to a pool thread, with its own references.
struct AsyncNotification
{
    // Keeps the state alive even if the adapter is gone by the time the work item runs.
    Common::CCountedRef<CAsyncMonitorState> state;
    Common::CCountedRef<IItem> item;
    CStoreMonitorAsyncAdapter::Kind kind;
};

void Deliver(const AsyncNotification& notification)
{
    // Valid only between BeginCall and EndCall, while an unregistration still waits for this call.
    IStoreMonitor* monitor = notification.state->Monitor();
    IItem* item = notification.item.Get();
    switch (notification.kind)
    {
    case CStoreMonitorAsyncAdapter::Kind::ValueChange:
        monitor->OnValueChange(static_cast<IValue*>(item->QueryInterface(IValue::kIid)), nullptr);
        break;
    case CStoreMonitorAsyncAdapter::Kind::Insert: monitor->OnItemInsert(item, nullptr); break;
    case CStoreMonitorAsyncAdapter::Kind::Erase: monitor->OnItemErase(item, nullptr); break;
    }
}

DWORD WINAPI DeliverAsyncNotification(void* context)
{
    // Frees the record on every way out, and only after EndCall has used its state.
    const Common::CScopedObject<AsyncNotification> record(static_cast<AsyncNotification*>(context));
    const AsyncNotification& notification = *record.Get();
    // Lives outside the guarded lambda so that EndCall runs exactly when BeginCall succeeded,
    // however Deliver ended.
    bool began = false;
    Common::GuardBoundary("DataSystem::CStoreMonitorAsyncAdapter::SetAsyncNotif::<lambda_1>::operator ()",
                          [&]
                          {
                              if (!notification.state->BeginCall())
                                  return;
                              began = true;
                              Deliver(notification);
                          });
    // Also after a monitor that threw: an UnregisterMonitor waits for this.
    if (began)
        notification.state->EndCall();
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

Common::ErrorCode CStoreMonitorAsyncAdapter::SetAsyncNotif(IItem* item, Kind kind)
{
    Common::ErrorCode result = Common::kErrorNone;
    // Takes a reference on the item, which has to last until the pool thread is done with it. If
    // queuing fails, the record and its references go at the end of this function.
    Common::CScopedObject<AsyncNotification> record(
        new (std::nothrow) AsyncNotification{m_state, Common::CCountedRef<IItem>(item), kind});
    if (!record)
        result = Common::LogError("DataSystem::CStoreMonitorAsyncAdapter::SetAsyncNotif", Common::kErrorOutOfMemory,
                                  nullptr);
    else if (QueueUserWorkItem(&DeliverAsyncNotification, record.Get(), WT_EXECUTEDEFAULT))
        // The work item owns the notification from here on.
        static_cast<void>(record.Detach());
    else
        result = Common::LogSystemError("DataSystem::CStoreMonitorAsyncAdapter::SetAsyncNotif", GetLastError(),
                                        "QueueUserWorkItem");
    // The dispatch list drops the returned code, so this message is what tells which item's
    // notification was lost.
    if (result != Common::kErrorNone)
        Common::LogMessage(Common::kLogError, Common::kLogCategory,
                           L"Could not generate asynchronous notification for item '%s'",
                           Common::OrNull(item->GetPath()));
    return result;
}
} // namespace DataSystem
