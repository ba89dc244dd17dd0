#include "tests/storage/StorageFixture.h"
#include "tests/support/LogCapture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

using namespace StorageTest;
using StorageSystem::Registry::CStoreDelegate;
using TestSupport::LogCapture;
using namespace std::chrono_literals;

namespace
{
// Records every call; every test writes new data, since the same data again
// sends no notification.
class RecordingMonitor : public StorageSystem::IStorageMonitor
{
public:
    // The lock is the storage's own and is only borrowed. The order list is optional and may be
    // shared by several monitors, each adding its id on every call.
    explicit RecordingMonitor(Common::CCriticalSection* lock, std::vector<int>* order = nullptr, int id = 0)
        : m_lock(lock), m_order(order), m_id(id)
    {
    }

    // The call is recorded before it starts to wait, so WaitForCalls can return while the call is
    // still held open. Several tests need exactly that state.
    Common::ErrorCode OnStorageChange(unsigned int reason) override
    {
        ++m_inside;
        const size_t call = m_entered++;
        if (m_onCall)
            m_onCall(call);
        // Counted and not asserted, because this runs on a foreign thread and possibly after the
        // test that queued the monitor has moved on.
        if (m_retired.load())
            ++s_lateCalls;
        // Owned by this thread: taken again here, refused to another thread.
        const bool mine = m_lock->TryEnter();
        if (mine)
            m_lock->Leave();
        // A critical section lets its owner enter again, so success on this thread only shows that
        // no other thread holds it. A second thread that is refused completes the proof. The get()
        // waits for that thread, so its brief hold cannot disturb what follows.
        const bool others = std::async(std::launch::async,
                                       [this]
                                       {
                                           const bool taken = m_lock->TryEnter();
                                           if (taken)
                                               m_lock->Leave();
                                           return taken;
                                       })
                                .get();
        {
            // A mutex of its own guards the records, so a test can read them while a blocked call
            // still holds the storage's lock.
            std::lock_guard<std::mutex> guard(m_mutex);
            m_lockHeld = m_lockHeld && mine && !others;
            m_threads.push_back(GetCurrentThreadId());
            m_reasons.push_back(reason);
            if (m_order)
                m_order->push_back(m_id);
        }
        // Sent after the guard is gone, so a woken waiter does not run straight into a held mutex.
        m_changed.notify_all();
        if (m_block)
            m_block->wait();
        // Calls beyond the list of gates pass without waiting.
        if (call < m_gates.size())
            m_gates[call].wait();
        --m_inside;
        return 0;
    }

    // Waits until at least `count` calls have been made.
    bool WaitForCalls(size_t count, std::chrono::milliseconds timeout = 5s)
    {
        // The condition is tested before the first wait, so calls made earlier count as well. On a
        // timeout the result is whether the count has been reached by then.
        std::unique_lock<std::mutex> guard(m_mutex);
        return m_changed.wait_for(guard, timeout, [&] { return m_threads.size() >= count; });
    }
    size_t Calls()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_threads.size();
    }
    std::vector<DWORD> Threads()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_threads;
    }
    bool LockHeldInEveryCall()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_lockHeld;
    }
    std::vector<unsigned int> Reasons()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_reasons;
    }
    // From now on any call is a fault.
    void Retire() { m_retired.store(true); }
    void BlockOn(std::shared_future<void> release) { m_block = std::move(release); }
    // Call i (from 0) waits for gates[i]; set before the first call.
    void BlockCalls(std::vector<std::shared_future<void>> gates) { m_gates = std::move(gates); }
    // Runs first in every call, with its number; set before the first call.
    void OnCall(std::function<void(size_t)> action) { m_onCall = std::move(action); }
    // Whether a call is running now.
    bool Inside() const { return m_inside.load() != 0; }

    // Shared by all monitors and not reset, so a late call in one test also fails later tests of
    // the same process that check for zero.
    static std::atomic<int> s_lateCalls;

private:
    Common::CCriticalSection* m_lock;
    std::vector<int>* m_order;
    int m_id;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<DWORD> m_threads;
    std::vector<unsigned int> m_reasons;
    bool m_lockHeld = true;
    std::atomic<bool> m_retired{false};
    // A shared future can be waited on by every call; once its promise is fulfilled, later calls
    // pass at once.
    std::optional<std::shared_future<void>> m_block;
    std::vector<std::shared_future<void>> m_gates;
    std::function<void(size_t)> m_onCall;
    std::atomic<int> m_inside{0};
    std::atomic<size_t> m_entered{0};
};

std::atomic<int> RecordingMonitor::s_lateCalls{0};

// New data every time.
void Touch(const TestSupport::TempRegistryKey& key, const std::wstring& subkey)
{
    // One counter for all keys and tests, so no write repeats the data before it and is swallowed.
    static std::atomic<DWORD> counter{1};
    key.SetDword(subkey, L"touched", counter++);
}

// Changes again and again until the awaited effect shows.
template <class Done> bool TouchUntil(const TestSupport::TempRegistryKey& key, const std::wstring& subkey, Done done,
                                      std::chrono::milliseconds timeout = 5s)
{
    // The effect is checked before each change, so nothing is written if it already shows. One
    // change may not be enough, as it can arrive before the wanted state is reached. With a
    // condition that is always false this keeps changing for the whole timeout.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        Touch(key, subkey);
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class Notifications : public StorageTest::StorageTest
{
protected:
    void SetUp() override
    {
        // The base class has to run first, as it provides the system and the key used from here
        // on.
        StorageTest::StorageTest::SetUp();
        ASSERT_EQ(m_system->OpenStore(L"s", m_store.Receive(), kCreate), 0);
        m_lock = m_system->GetProperties()->GetLock();
    }

    StoreRef m_store;
    Common::CCriticalSection* m_lock = nullptr;
};
} // namespace

TEST_F(Notifications, AChangeBelowTheStoreReachesItsMonitorOnAPoolThreadWithTheLockHeld)
{
    RecordingMonitor monitor(m_lock);
    ASSERT_EQ(m_store->QueueMonitor(&monitor), 0);
    // Two levels below the store and not in it, to show that the watch covers the whole subtree.
    Touch(m_key, L"s\\deep\\er");
    ASSERT_TRUE(monitor.WaitForCalls(1));
    EXPECT_EQ(m_store->UnqueueMonitor(&monitor), 0);

    // More than one call may have come from a single change, so every recorded one is checked.
    for (DWORD thread : monitor.Threads())
        EXPECT_NE(thread, GetCurrentThreadId());
    EXPECT_TRUE(monitor.LockHeldInEveryCall());
    for (unsigned int reason : monitor.Reasons())
        EXPECT_EQ(reason, 0u);

    // The storage system watches its whole tree too.
    RecordingMonitor root(m_lock);
    ASSERT_EQ(m_system->QueueMonitor(&root), 0);
    Touch(m_key, L"s\\deep");
    EXPECT_TRUE(root.WaitForCalls(1));
    EXPECT_EQ(m_system->UnqueueMonitor(&root), 0);
}

TEST_F(Notifications, MonitorsAreCalledInQueueOrderUntilUnqueued)
{
    std::vector<int> order;
    RecordingMonitor first(m_lock, &order, 1);
    RecordingMonitor second(m_lock, &order, 2);
    LogCapture log;
    ASSERT_EQ(m_store->QueueMonitor(&first), 0);
    // Queueing the same monitor twice is refused with 13, and removing one that was not queued
    // gives 14. The address of the list merely serves as a pointer the store does not know.
    EXPECT_EQ(m_store->QueueMonitor(&first), 13);
    ASSERT_EQ(m_store->QueueMonitor(&second), 0);
    EXPECT_EQ(m_store->UnqueueMonitor(reinterpret_cast<StorageSystem::IStorageMonitor*>(&order)), 14);

    Touch(m_key, L"s");
    // Waiting for the second monitor is enough: it is called after the first, so both ids are in
    // the list.
    ASSERT_TRUE(second.WaitForCalls(1));
    {
        // The monitors write to the list with the storage's lock held, so taking that lock makes
        // it fit to read here.
        Common::CLockGuard<Common::CCriticalSection> guard(*m_lock);
        ASSERT_GE(order.size(), 2u);
        EXPECT_EQ(order[0], 1);
        EXPECT_EQ(order[1], 2);
    }

    // The watch stays for the second monitor alone.
    ASSERT_EQ(m_store->UnqueueMonitor(&first), 0);
    first.Retire();
    // Earlier changes may have led to several calls, so the test asks for one more than now and
    // not for a fixed number.
    const size_t before = second.Calls();
    Touch(m_key, L"s");
    EXPECT_TRUE(second.WaitForCalls(before + 1));

    ASSERT_EQ(m_store->UnqueueMonitor(&second), 0);
    second.Retire();
    Touch(m_key, L"s");
    // Gives a callback that wrongly survived the unqueueing time to show itself.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(RecordingMonitor::s_lateCalls.load(), 0);
}

TEST_F(Notifications, ABusyStorageIsRetriedAndDeliveredLater)
{
    RecordingMonitor monitor(m_lock);
    ASSERT_EQ(m_store->QueueMonitor(&monitor), 0);
    Touch(m_key, L"s");
    // Shows that the watch works before the lock is taken, so the silence that follows can be put
    // down to the lock.
    ASSERT_TRUE(monitor.WaitForCalls(1));
    LogCapture log(Common::kLogNote);
    const std::wstring line = L"Could not process Registry event fast enough, postponing event handling";
    size_t before = 0;
    {
        // While this thread holds the lock, the pool thread cannot start a pass and has to
        // postpone it, which it notes in the log. The count is read under the lock, so it cannot
        // move before the second check.
        Common::CLockGuard<Common::CCriticalSection> guard(*m_lock);
        before = monitor.Calls();
        EXPECT_TRUE(TouchUntil(m_key, L"s", [&] { return log.Contains(line); }));
        EXPECT_EQ(monitor.Calls(), before);
    }
    // The 15 ms timer delivers once the lock is free.
    EXPECT_TRUE(monitor.WaitForCalls(before + 1, 3s));
    EXPECT_EQ(m_store->UnqueueMonitor(&monitor), 0);
}

// A pass the retry timer runs finds the change request of the signal before
// it still waiting: it asks for none besides, so each later change still
// signals once and makes one pass.
TEST_F(Notifications, EachChangeMakesOnePassAlsoAfterRetries)
{
    RecordingMonitor monitor(m_lock);
    ASSERT_EQ(m_store->QueueMonitor(&monitor), 0);
    {
        LogCapture log(Common::kLogNote);
        Common::CLockGuard<Common::CCriticalSection> guard(*m_lock);
        EXPECT_TRUE(
            TouchUntil(m_key, L"s", [&] { return log.Contains(L"Could not process Registry event fast enough"); }));
    }
    ASSERT_TRUE(monitor.WaitForCalls(1, 3s));
    std::this_thread::sleep_for(300ms);
    for (int change = 0; change < 3; ++change)
    {
        SCOPED_TRACE(change);
        const size_t before = monitor.Calls();
        Touch(m_key, L"s");
        ASSERT_TRUE(monitor.WaitForCalls(before + 1));
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(monitor.Calls(), before + 1);
    }
    EXPECT_EQ(m_store->UnqueueMonitor(&monitor), 0);
}

// Changes made while the lock is held, as a writer of this process makes
// them, are read by the one pass that waits for the lock: a signal that comes
// before that pass begins to read makes no pass of its own.
TEST_F(Notifications, ChangesWhileTheLockIsHeldMakeOnePass)
{
    RecordingMonitor monitor(m_lock);
    ASSERT_EQ(m_store->QueueMonitor(&monitor), 0);
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        const size_t before = monitor.Calls();
        {
            Common::CLockGuard<Common::CCriticalSection> guard(*m_lock);
            for (int change = 0; change < 5; ++change)
            {
                Touch(m_key, L"s");
                std::this_thread::sleep_for(20ms);
            }
        }
        ASSERT_TRUE(monitor.WaitForCalls(before + 1));
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(monitor.Calls(), before + 1);
    }
    EXPECT_EQ(m_store->UnqueueMonitor(&monitor), 0);
}

TEST_F(Notifications, AChangeDuringAPassIsHandledAfterIt)
{
    std::promise<void> release;
    RecordingMonitor monitor(m_lock);
    monitor.BlockOn(release.get_future().share());
    ASSERT_EQ(m_store->QueueMonitor(&monitor), 0);
    LogCapture log(Common::kLogNote);
    const std::wstring line = L"Previous Registry event still being processed, postponing event handling";
    Touch(m_key, L"s");
    ASSERT_TRUE(monitor.WaitForCalls(1));
    EXPECT_TRUE(TouchUntil(m_key, L"s", [&] { return log.Contains(line); }));
    // The first call is still waiting, so the further changes must not have started a second one
    // beside it.
    EXPECT_EQ(monitor.Calls(), 1u);
    release.set_value();
    EXPECT_TRUE(monitor.WaitForCalls(2));
    EXPECT_EQ(m_store->UnqueueMonitor(&monitor), 0);
}

TEST_F(Notifications, AChangeWhileTheQueueingCallerHoldsTheLockIsDelivered)
{
    RecordingMonitor monitor(m_lock);
    {
        Common::CLockGuard<Common::CCriticalSection> guard(*m_lock);
        ASSERT_EQ(m_store->QueueMonitor(&monitor), 0);
        // Changes while the lock is still held: the watch must wait for it.
        TouchUntil(
            m_key, L"s", [] { return false; }, 200ms);
        // The 200 ms of changes all fell while the lock was held. None may be delivered yet, but
        // one has to arrive after the release.
        EXPECT_EQ(monitor.Calls(), 0u);
    }
    EXPECT_TRUE(monitor.WaitForCalls(1, 3s));
    EXPECT_EQ(m_store->UnqueueMonitor(&monitor), 0);
}

TEST_F(Notifications, AChangeRightAfterQueueingIsHeard)
{
    // Repeated because the gap between queueing and the start of the watch is short and a single
    // round could miss it.
    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE(round);
        RecordingMonitor monitor(m_lock);
        ASSERT_EQ(m_store->QueueMonitor(&monitor), 0);
        Touch(m_key, L"s");
        EXPECT_TRUE(monitor.WaitForCalls(1, 2s));
        ASSERT_EQ(m_store->UnqueueMonitor(&monitor), 0);
    }
}

TEST_F(Notifications, AChangeWhileTheMonitorsRunIsHeardAfterThem)
{
    // Each call reads the store, then another writer changes it at once.
    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE(round);
        RecordingMonitor monitor(m_lock);
        // Only the first call makes a change; if every call did, each would trigger the next
        // without end. The second call proves that a change made during a pass is not lost.
        monitor.OnCall(
            [&](size_t call)
            {
                if (call == 0)
                    Touch(m_key, L"s");
            });
        ASSERT_EQ(m_store->QueueMonitor(&monitor), 0);
        Touch(m_key, L"s");
        EXPECT_TRUE(monitor.WaitForCalls(2, 2s));
        ASSERT_EQ(m_store->UnqueueMonitor(&monitor), 0);
    }
}

TEST_F(Notifications, CloseWaitsForARetryThatIsRunning)
{
    std::promise<void> first;
    std::promise<void> second;
    RecordingMonitor monitor(m_lock);
    // One gate per call: the first holds the pass so that a retry is scheduled, the second holds
    // the retry itself.
    monitor.BlockCalls({first.get_future().share(), second.get_future().share()});
    ASSERT_EQ(m_store->QueueMonitor(&monitor), 0);
    LogCapture log(Common::kLogNote);
    const std::wstring line = L"Previous Registry event still being processed, postponing event handling";
    Touch(m_key, L"s");
    ASSERT_TRUE(monitor.WaitForCalls(1));
    ASSERT_TRUE(TouchUntil(m_key, L"s", [&] { return log.Contains(line); }));
    // Only the retry timer is left to call again, once the first call ends.
    std::this_thread::sleep_for(100ms);
    // Lets the first call end; the second one then comes from the retry and stops at its own gate,
    // so Close meets a callback in progress.
    first.set_value();
    ASSERT_TRUE(monitor.WaitForCalls(2));

    // Close blocks this thread, so another one has to open the gate. After 300 ms of delay, a
    // Close that did not wait would return with the monitor still inside.
    auto release = std::async(std::launch::async,
                              [&]
                              {
                                  std::this_thread::sleep_for(300ms);
                                  second.set_value();
                              });
    static_cast<StorageSystem::Registry::CStore*>(m_store.Get())->Close();
    EXPECT_FALSE(monitor.Inside());
    release.get();
    // Closing does not remove the monitor from the store, so unqueueing it afterwards still
    // succeeds.
    EXPECT_EQ(m_store->UnqueueMonitor(&monitor), 0);
}

TEST(NotificationShutdown, QueueChangeUnqueueAndDestroyLeaveNoCallbackBehind)
{
    TestSupport::TempRegistryKey key;
    // The monitors outlive their rounds, so a callback that comes too late meets a living object
    // and is counted instead of reaching freed memory.
    std::vector<std::unique_ptr<RecordingMonitor>> monitors;
    for (int round = 0; round < 30; ++round)
    {
        SCOPED_TRACE(round);
        SystemRef system = OpenSystem(key);
        Common::CCriticalSection* lock = system->GetProperties()->GetLock();
        StoreRef store;
        ASSERT_EQ(system->OpenStore(L"s", store.Receive(), kCreate), 0);
        monitors.push_back(std::make_unique<RecordingMonitor>(lock));
        RecordingMonitor* monitor = monitors.back().get();
        ASSERT_EQ(store->QueueMonitor(monitor), 0);
        Touch(key, L"s");
        // Odd rounds let a call arrive first, even ones shut down while the change may still be
        // under way. With the three endings this gives six combinations, five rounds of each.
        if (round % 2)
            monitor->WaitForCalls(1, 200ms);
        switch (round % 3)
        {
        case 0: // unqueued, then released
            EXPECT_EQ(store->UnqueueMonitor(monitor), 0);
            monitor->Retire();
            store.Reset();
            break;
        case 1: // closed first: the closing key signals the watch once more
            static_cast<StorageSystem::Registry::CStore*>(store.Get())->Close();
            Touch(key, L"s");
            EXPECT_EQ(store->UnqueueMonitor(monitor), 0);
            monitor->Retire();
            store.Reset();
            break;
        default: // released with its monitor still queued
            // Retired only after the release, since a call is still allowed until the store has
            // let go of its monitor.
            store.Reset();
            monitor->Retire();
            break;
        }
        system.Reset();
        // One more change after everything is gone, to provoke a watch that was left behind.
        Touch(key, L"s");
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(RecordingMonitor::s_lateCalls.load(), 0);
}
