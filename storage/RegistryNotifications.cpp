/*
 * Watches a store's registry key and tells the queued monitors when it changes. The first monitor
 * creates an event with a thread-pool wait, and a work item then asks the registry to signal that
 * event. A signal runs OnRegistryEvent, which asks for the next change and calls the monitors
 * under the storage system's lock; when it cannot get through, a one-shot timer repeats the pass
 * later. The monitor list is guarded by that lock, while handles and counters are atomics because
 * callbacks use them without it. Teardown relies on the counters to wait out requests and timer
 * callbacks before handles are closed.
 */
#include "common/Boundary.h"
#include "common/Log.h"
#include "common/ScopedHandles.h"
#include "common/Version.h"
#include "storage/RegistryStorageSystem.h"

#include <algorithm>

namespace StorageSystem
{
namespace Registry
{
namespace
{
// Milliseconds before a postponed pass is tried again.
constexpr DWORD kPostponeDelay = 15;
// Attempts to take the lock, with Sleep(1) between them: a pass gives up at the 1000th failure,
// after 999 sleeps, so it waits for about a second or longer.
constexpr int kLockTries = 1000;

bool IsWindows8OrLater()
{
    static const bool later = Common::IsVersionAtLeast(6, 2, 0);
    return later;
}
} // namespace

// With INVALID_HANDLE_VALUE as completionEvent the call waits for a running callback to end; with
// null it does not. Code that may itself run inside a timer callback has to pass null, or it would
// wait for itself.
void DeleteTimerQueueTimerSafe(HANDLE timer, HANDLE completionEvent)
{
    for (int tries = 0; tries < 100; ++tries)
    {
        if (DeleteTimerQueueTimer(nullptr, timer, completionEvent))
            return;
        const DWORD error = GetLastError();
        // Deleted all the same; a callback still running finishes on its own.
        if (error == ERROR_IO_PENDING)
            return;
        Common::LogSystemError("DeleteTimerQueueTimerSafe", error, "DeleteTimerQueueTimer");
        Sleep(1);
    }
}

DWORD CStoreDelegate::GetChangeFilter()
{
    static const DWORD filter =
        REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET | (IsWindows8OrLater() ? REG_NOTIFY_THREAD_AGNOSTIC : 0);
    return filter;
}

// Goes together with the change filter. Without REG_NOTIFY_THREAD_AGNOSTIC a notification request
// ends with the thread that made it, so before Windows 8 the request has to run on a persistent
// pool thread.
ULONG CStoreDelegate::GetWorkItemFlags()
{
    static const ULONG flags = IsWindows8OrLater() ? WT_EXECUTEDEFAULT : WT_EXECUTEINPERSISTENTTHREAD;
    return flags;
}

CStoreDelegate::~CStoreDelegate()
{
    Close();
}

// The pointer is cached once found; a null result is not, so a later call asks the owner again.
// OnRegistryEvent reads the cached pointer directly, which works because QueueMonitor comes
// through here before it starts a watch.
Common::CCriticalSection* CStoreDelegate::Lock()
{
    if (!m_lock)
    {
        IStorageSystem* system = m_owner->GetStorageSystem();
        m_lock = system ? system->GetProperties()->GetLock() : nullptr;
    }
    return m_lock;
}

void CStoreDelegate::Close()
{
    // A pass that would postpone itself now would only outlive the key.
    m_closing.store(true);
    StopRetries();
    // A change request still queued works on this key.
    WaitForPendingRequests();
    // The exchange lets a repeated Close, such as the one from the destructor, find null and close
    // nothing twice.
    if (HKEY key = m_key.exchange(nullptr))
        RegCloseKey(key);
    m_closing.store(false);
}

// Loops because a running callback can postpone itself and put a fresh timer into the slot just
// emptied. It must not be called from a timer callback, whose own count would keep the loop from
// ending.
void CStoreDelegate::StopRetries()
{
    for (;;)
    {
        if (HANDLE timer = m_postponeTimer.exchange(nullptr))
            DeleteTimerQueueTimerSafe(timer, INVALID_HANDLE_VALUE);
        // A timer is in its slot or held by a running callback, which is counted
        // before it takes the timer out: the slot is looked at first.
        if (!m_postponeTimer.load() && m_timerCallbacks.load() == 0)
            return;
        Sleep(1);
    }
}

void CStoreDelegate::WaitForPendingRequests()
{
    while (m_pendingRequests.load() != 0)
        Sleep(1);
}

// Stores the bare pointer, so the monitor has to stay alive until it is unqueued. A monitor
// already in the list is refused, and later monitors share the watch the first one started.
Common::ErrorCode CStoreDelegate::QueueMonitor(IStorageMonitor* monitor)
{
    Common::CCriticalSection* lock = Lock();
    if (!monitor || !lock)
        return Common::LogError("StorageSystem::Registry::CStoreDelegate::QueueMonitor", Common::kErrorInvalidParameter,
                                nullptr);
    Common::CLockGuard<Common::CCriticalSection> guard(*lock);
    const bool first = m_monitors.empty();
    if (std::find(m_monitors.begin(), m_monitors.end(), monitor) != m_monitors.end())
        return Common::LogError("StorageSystem::Registry::CStoreDelegate::QueueMonitor", Common::kErrorAlreadyExists,
                                nullptr);
    const Common::ErrorCode appended = Common::GuardBoundary("StorageSystem::Registry::CStoreDelegate::QueueMonitor",
                                                             [&]
                                                             {
                                                                 m_monitors.push_back(monitor);
                                                                 return Common::kErrorNone;
                                                             });
    if (appended != Common::kErrorNone)
        return appended;
    // Counted before the first request: a change that arrives while this
    // caller still holds the lock is then waited for, not dropped.
    m_monitorCount.fetch_add(1);
    if (first)
    {
        Common::ErrorCode result = InitializeNotif();
        const bool watching = result == Common::kErrorNone;
        if (watching)
            result = RequestNotif();
        if (result != Common::kErrorNone)
        {
            // The lock is still held, so the last element is the monitor just added. The count
            // drops before the watch is taken down, which lets a pass waiting for the lock give
            // up.
            m_monitorCount.fetch_sub(1);
            m_monitors.pop_back();
            if (watching)
                UnregisterWaitSafe();
            return result;
        }
    }
    return Common::kErrorNone;
}

Common::ErrorCode CStoreDelegate::UnqueueMonitor(IStorageMonitor* monitor)
{
    Common::CCriticalSection* lock = Lock();
    if (!lock)
        return Common::LogError("StorageSystem::Registry::CStoreDelegate::UnqueueMonitor",
                                Common::kErrorInvalidParameter, nullptr);
    Common::CLockGuard<Common::CCriticalSection> guard(*lock);
    auto found = std::find(m_monitors.begin(), m_monitors.end(), monitor);
    if (found == m_monitors.end())
        return Common::LogError("StorageSystem::Registry::CStoreDelegate::UnqueueMonitor", Common::kErrorNotFound,
                                nullptr);
    m_monitors.erase(found);
    // Lowered before UnregisterWaitSafe, which waits for running callbacks while this thread holds
    // the lock. A pass trying to enter sees zero and leaves; otherwise the two would wait for each
    // other until the pass ran out of tries.
    m_monitorCount.fetch_sub(1);
    if (m_monitors.empty())
        UnregisterWaitSafe();
    return Common::kErrorNone;
}

void CStoreDelegate::ShutdownNotifications()
{
    Common::CCriticalSection* lock = m_wait.load() ? Lock() : nullptr;
    if (!lock)
        return;
    Common::CLockGuard<Common::CCriticalSection> guard(*lock);
    m_monitors.clear();
    m_monitorCount.store(0);
    UnregisterWaitSafe();
}

Common::ErrorCode CStoreDelegate::InitializeNotif()
{
    // An auto-reset event: one signal releases the wait once and then clears itself, so the same
    // registration serves later changes.
    Common::CScopedHandle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!event)
        return Common::LogSystemError("StorageSystem::Registry::CStoreDelegate::InitializeNotif", GetLastError(),
                                      "CreateEventW");
    HANDLE wait = nullptr;
    if (!RegisterWaitForSingleObject(&wait, event.Get(), &WaitCallback, this, INFINITE, WT_EXECUTEDEFAULT))
        return Common::LogSystemError("StorageSystem::Registry::CStoreDelegate::InitializeNotif", GetLastError(),
                                      "RegisterWaitForSingleObject");
    // Published once both handles exist, so a failure leaves the members untouched. No callback
    // can come earlier, since no change has been requested yet.
    m_changeEvent.store(event.Detach());
    m_wait.store(wait);
    return Common::kErrorNone;
}

Common::ErrorCode CStoreDelegate::RequestNotif()
{
    // Counted before queueing, because the work item may run and count itself down before
    // QueueUserWorkItem returns.
    m_pendingRequests.fetch_add(1);
    if (!QueueUserWorkItem(&ChangeRequest, this, GetWorkItemFlags()))
    {
        const DWORD error = GetLastError();
        m_pendingRequests.fetch_sub(1);
        return Common::LogSystemError("StorageSystem::Registry::CStoreDelegate::RequestNotif", error,
                                      "QueueUserWorkItem");
    }
    // A change signals nothing until the request is registered: the caller,
    // which reads the store next, goes on only once it is.
    WaitForPendingRequests();
    return Common::kErrorNone;
}

DWORD CALLBACK CStoreDelegate::ChangeRequest(void* context)
{
    auto* self = static_cast<CStoreDelegate*>(context);
    // Without an event the watch is being shut down: nothing to ask for.
    if (HANDLE event = self->m_changeEvent.load())
        RegNotifyChangeKeyValue(self->m_key.load(), TRUE, GetChangeFilter(), event, TRUE);
    // Has to be the last use of self: at zero, a waiting Close may finish and the delegate may be
    // destroyed.
    self->m_pendingRequests.fetch_sub(1);
    return 0;
}

// Callers hold the lock and have already brought the monitor count to zero.
void CStoreDelegate::UnregisterWaitSafe()
{
    WaitForPendingRequests();
    HANDLE wait = m_wait.exchange(nullptr);
    // Emptying the member stops further requests, while the local owner keeps the handle open
    // until the function ends. A request that had already read the handle can thus finish in the
    // last wait below.
    Common::CScopedHandle event(m_changeEvent.exchange(nullptr));
    if (HANDLE timer = m_postponeTimer.exchange(nullptr))
        DeleteTimerQueueTimerSafe(timer, INVALID_HANDLE_VALUE);
    if (wait && !UnregisterWaitEx(wait, INVALID_HANDLE_VALUE))
        Common::LogSystemError("UnregisterWaitSafe", GetLastError(), "UnregisterWaitEx");
    // A pass that was running may have postponed itself or asked for the next
    // change once more; neither may outlive the watch.
    StopRetries();
    m_timerFired.store(0);
    WaitForPendingRequests();
}

void CALLBACK CStoreDelegate::WaitCallback(void* context, BOOLEAN)
{
    auto* self = static_cast<CStoreDelegate*>(context);
    Common::GuardBoundary("StorageSystem::Registry::CStoreDelegate::WaitCallback", [self] { self->OnRegistryEvent(); });
}

void CALLBACK CStoreDelegate::TimerCallback(void* context, BOOLEAN)
{
    auto* self = static_cast<CStoreDelegate*>(context);
    // Counted before anything else: once the timer is out of its slot, this
    // count is all that keeps the store alive until the pass ends.
    self->m_timerCallbacks.fetch_add(1);
    Common::GuardBoundary("StorageSystem::Registry::CStoreDelegate::TimerCallback",
                          [self]
                          {
                              // An empty slot means that RegEventPostponeRequest has the timer in
                              // hand or has not stored it yet. The mark tells the next
                              // postponement that this one-shot timer has already run and must be
                              // replaced, not rearmed.
                              if (HANDLE timer = self->m_postponeTimer.exchange(nullptr))
                                  DeleteTimerQueueTimerSafe(timer, nullptr);
                              else
                                  self->m_timerFired.store(1);
                              self->OnRegistryEvent();
                          });
    self->m_timerCallbacks.fetch_sub(1);
}

void CStoreDelegate::OnRegistryEvent()
{
    // Asked for before the monitors are called, so that a change made while they run signals the
    // event again.
    if (m_changeEvent.load())
        RequestNotif();

    // The pass that finds 0 goes on. A second one arriving meanwhile finds 1, postpones itself and
    // takes its own count back, leaving the first undisturbed.
    if (m_busyCount.fetch_add(1) != 0)
    {
        Common::LogMessage(Common::kLogNote, Common::kLogCategory,
                           L"Previous Registry event still being processed, postponing event handling");
        RegEventPostponeRequest();
        m_busyCount.fetch_sub(1);
        return;
    }
    Common::CCriticalSection* lock = m_lock;
    for (int tries = 0; !lock || !lock->TryEnter(); ++tries)
    {
        if (m_monitorCount.load() == 0)
        {
            m_busyCount.fetch_sub(1);
            return;
        }
        if (tries + 1 >= kLockTries)
        {
            Common::LogMessage(Common::kLogNote, Common::kLogCategory,
                               L"Could not process Registry event fast enough, postponing event handling");
            RegEventPostponeRequest();
            m_busyCount.fetch_sub(1);
            return;
        }
        Sleep(1);
    }
    Common::GuardBoundary("StorageSystem::Registry::CStoreDelegate::OnRegistryEvent",
                          [this]
                          {
                              // A copy, so the loop stays valid even if m_monitors changes during
                              // a call.
                              const std::vector<IStorageMonitor*> monitors = m_monitors;
                              for (IStorageMonitor* monitor : monitors)
                                  monitor->OnStorageChange(0);
                          });
    // Outside the guarded lambda, so the lock is released even when a monitor throws.
    lock->Leave();
    m_busyCount.fetch_sub(1);
}

void CStoreDelegate::RegEventPostponeRequest()
{
    if (!m_wait.load() || m_closing.load())
    {
        Common::LogMessage(Common::kLogNote, Common::kLogCategory,
                           L"Notifications are being shutdown. Request will not be postponed.");
        return;
    }
    // Taking the timer out of its slot gives this thread sole use of it; a concurrent caller finds
    // null and makes its own. Whoever stores a timer later deletes the one it displaces, so the
    // slot holds at most one.
    if (HANDLE timer = m_postponeTimer.exchange(nullptr))
    {
        if (m_timerFired.exchange(0) == 0)
        {
            // The timer has not run yet, so its deadline is moved to 15 ms from now and several
            // postponements merge into one pass.
            if (ChangeTimerQueueTimer(nullptr, timer, kPostponeDelay, 0))
            {
                if (HANDLE other = m_postponeTimer.exchange(timer))
                    DeleteTimerQueueTimerSafe(other, nullptr);
                return;
            }
            Common::LogSystemError("StorageSystem::Registry::CStoreDelegate::RegEventPostponeRequest", GetLastError(),
                                   "ChangeTimerQueueTimer");
        }
        DeleteTimerQueueTimerSafe(timer, nullptr);
    }
    HANDLE timer = nullptr;
    // The period of 0 makes the timer fire once; a further retry needs a new postponement.
    if (!CreateTimerQueueTimer(&timer, nullptr, &TimerCallback, this, kPostponeDelay, 0, WT_EXECUTEDEFAULT))
    {
        Common::LogSystemError("StorageSystem::Registry::CStoreDelegate::RegEventPostponeRequest", GetLastError(),
                               "CreateTimerQueueTimer");
        return;
    }
    if (HANDLE other = m_postponeTimer.exchange(timer))
        DeleteTimerQueueTimerSafe(other, nullptr);
}
} // namespace Registry
} // namespace StorageSystem
