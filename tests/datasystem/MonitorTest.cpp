#include "tests/datasystem/TestModel.h"
#include "tests/support/ChildRun.h"
#include "tests/support/LogCapture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace DataSystemTest
{
namespace
{
const std::wstring kInner = kSettings + L"\\" + InnerDef::kGuid;

// The index is the physical one in the key name, not the position in the tree: EntryKey(4) names a
// key ending in ", 4", yet if it is the sole entry the tree calls it Entry[0].
std::wstring EntryKey(unsigned int index)
{
    return kSettings + L"\\" + EntryDef::kGuid + L", " + std::to_wstring(index);
}

// The cast goes straight from the queried pointer to T, so the id asked for and the type cast to
// must belong together; taking both from T ensures that.
template <class T> T* As(IItem* item)
{
    return static_cast<T*>(item->QueryInterface(T::kIid));
}

struct Event
{
    std::wstring monitor;
    char kind; // 'V' value change, 'I' insert, 'E' erase
    // Copied when the call arrives, so it stays readable after the item is gone. If the item was
    // already erased by then, this holds "[item was deleted]".
    std::wstring path;
    bool withCompletions;
    // The thread the callback ran on, which tells synchronous delivery from delivery on a pool
    // thread.
    DWORD thread;
};

// Records what it hears, in order, for every monitor of a test.
class CJournal
{
public:
    // Notifies after the lock is released, so a woken waiter need not block again on the mutex.
    void Add(Event event)
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_events.push_back(std::move(event));
        }
        m_changed.notify_all();
    }
    // Waits until an event of that kind and path arrived.
    bool WaitFor(char kind, const std::wstring& path, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate runs before the first wait and scans the whole history, so an event that
        // came before the call counts too. To wait for a repeat of the same kind and path, call
        // Clear first. Returns false on timeout.
        return m_changed.wait_for(lock, timeout,
                                  [&]
                                  {
                                      for (const Event& event : m_events)
                                          if (event.kind == kind && event.path == path)
                                              return true;
                                      return false;
                                  });
    }
    // Returns a copy, so a test can loop over it without the lock while late events are still
    // being added.
    std::vector<Event> Events()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_events;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_events.clear();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

class CMonitor : public IStoreMonitor
{
public:
    CMonitor(CJournal* journal, std::wstring name) : m_journal(journal), m_name(std::move(name)) {}
    Common::ErrorCode OnValueChange(IValue* value, CNotificationCompletionList* completions) override
    {
        return Record('V', value, completions);
    }
    Common::ErrorCode OnItemInsert(IItem* item, CNotificationCompletionList* completions) override
    {
        return Record('I', item, completions);
    }
    Common::ErrorCode OnItemErase(IItem* item, CNotificationCompletionList* completions) override
    {
        // Runs before Record, so the journalled path shows the effect of the hook: a hook that
        // erases the item makes Record see a deleted one.
        if (onErase)
            onErase(item);
        return Record('E', item, completions);
    }
    std::function<void(IItem*)> onErase;

protected:
    virtual Common::ErrorCode Record(char kind, IItem* item, CNotificationCompletionList* completions)
    {
        // An asynchronous call comes without the tree's lock, and a path text
        // is valid only under it.
        std::wstring path;
        {
            Common::CLockGuard<Common::CCriticalSection> guard(*item->GetDataSystem()->GetLock());
            path = item->GetPath();
        }
        m_journal->Add({m_name, kind, std::move(path), completions != nullptr, GetCurrentThreadId()});
        return 0;
    }

    CJournal* m_journal;
    std::wstring m_name;
};

// The watch on the Settings key may start a moment after creation: another
// writer changes a value until the tree reports it.
void WaitUntilWatched(const TestSupport::TempRegistryKey& key, IStore* settings, CJournal& journal)
{
    CMonitor probe(&journal, L"probe");
    ASSERT_EQ(settings->RegisterMonitor(&probe, 0), 0);
    bool heard = false;
    for (unsigned int round = 0; round < 50 && !heard; ++round)
    {
        key.SetDword(kSettings, ULongDef::kGuid, 100 + round);
        heard = journal.WaitFor('V', L"TestRoot.Settings.ulValue", std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(heard);
    ASSERT_EQ(settings->UnregisterMonitor(&probe), 0);
    journal.Clear();
}

class Monitors : public ::testing::Test
{
protected:
    void SetUp() override { Create(0); }
    void TearDown() override { Close(); }

    void Create(uint32_t flags)
    {
        // Reset for each tree, so that Close can expect exactly one final release even when a test
        // builds a second tree.
        m_listener.calls = 0;
        ASSERT_EQ(CreateTestModel(m_key, flags, &m_root, &m_listener), 0);
    }
    // Releases the tree and waits until its last holder let go of it.
    void Close()
    {
        // Nothing to release if creation failed or the test already closed the tree.
        if (!m_root)
            return;
        m_root->Release();
        m_root = nullptr;
        // Another thread may still hold a reference after ours is dropped, so this polls for up to
        // 500 x 10 ms, about 5 seconds.
        for (int wait = 0; wait < 500 && m_listener.calls.load() == 0; ++wait)
            Sleep(10);
        // Exactly one: 0 means a reference leaked, 2 would mean the tree ended twice.
        EXPECT_EQ(m_listener.calls.load(), 1);
    }
    IItem* Item(const wchar_t* path) { return ItemAt(m_root, path); }
    IStore* Store(const wchar_t* path) { return As<IStore>(Item(path)); }

    void WaitUntilWatched(CJournal& journal) { DataSystemTest::WaitUntilWatched(m_key, Store(L"Settings"), journal); }
    // `monitor` watches "Settings" while another writer makes the entry of
    // `index`, until the tree has it as its first.
    void AddForeignEntry(CJournal& journal, CMonitor& monitor, unsigned int index)
    {
        WaitUntilWatched(journal);
        ASSERT_EQ(Store(L"Settings")->RegisterMonitor(&monitor, 0), 0);
        m_key.SetString(EntryKey(index), EntryNameDef::kGuid, L"theirs");
        ASSERT_TRUE(journal.WaitFor('I', L"TestRoot.Settings.Entry[0]"));
    }

    class CListener final : public IFinalReleaseListener
    {
    public:
        // Runs on whichever thread drops the last reference, hence the atomic counter.
        void OnFinalRelease(IDataSystem*) override { calls.fetch_add(1); }
        std::atomic<int> calls{0};
    };

    // Declared first and so destroyed last, after the members that work on top of it.
    TestSupport::TempRegistryKey m_key;
    CListener m_listener;
    IDataSystem* m_root = nullptr;
};
} // namespace

TEST_F(Monitors, RegistrationRules)
{
    CJournal journal;
    CMonitor monitor(&journal, L"m");
    TestSupport::LogCapture log;
    EXPECT_EQ(m_root->RegisterMonitor(&monitor, 0), Common::kErrorAccessDenied);
    EXPECT_TRUE(log.Contains(L"Store 'TestRoot' does not have monitoring rights"));
    IStore* settings = Store(L"Settings");
    EXPECT_EQ(settings->RegisterMonitor(&monitor, 2), Common::kErrorInvalidParameter);
    EXPECT_EQ(settings->UnregisterMonitor(&monitor), Common::kErrorNotFound);
    EXPECT_EQ(settings->RegisterMonitor(&monitor, 0), 0);
    EXPECT_EQ(settings->RegisterMonitor(&monitor, 0), Common::kErrorAlreadyExists);
    EXPECT_EQ(settings->RegisterMonitor(&monitor, 1), Common::kErrorAlreadyExists);
    EXPECT_EQ(settings->UnregisterMonitor(&monitor), 0);
    EXPECT_EQ(settings->UnregisterMonitor(&monitor), Common::kErrorNotFound);
    // A store that does not update itself says so, and still registers.
    log.Clear();
    EXPECT_EQ(Store(L"Scratch")->RegisterMonitor(&monitor, 0), 0);
    EXPECT_TRUE(log.Contains(L"Warning: Store 'TestRoot.Scratch' must be manually updated in order to generate "
                             L"notifications"));
    EXPECT_TRUE(log.Contains(L"Warning: Store 'TestRoot.Scratch' will not generate OnValueChange notifications"));
    EXPECT_EQ(Store(L"Scratch")->UnregisterMonitor(&monitor), 0);
}

TEST(MonitorsLock, WithoutALockMonitorsAndUpdatesAreRefused)
{
    TestSupport::TempRegistryKey key;
    const StorageSystem::Registry::OpenParams params{
        key.Root(), key.Path().c_str(), KEY_WOW64_64KEY, nullptr, StorageSystem::GetDefaultAllocator(), 0};
    Common::CCountedRef<StorageSystem::IStorageSystem> system;
    ASSERT_EQ(StorageSystem::Registry::OpenStorageSystem(&params, system.Receive(), 0x70, nullptr, false), 0);
    // Built but never initialised.
    auto* root = new CTestRoot(0, system.Get(), nullptr);
    IStore* settings = &root->settings.Get();
    CJournal journal;
    CMonitor monitor(&journal, L"m");
    TestSupport::LogCapture log;
    EXPECT_EQ(settings->RegisterMonitor(&monitor, 0), Common::kErrorInvalidOperation);
    EXPECT_EQ(settings->UnregisterMonitor(&monitor), Common::kErrorInvalidOperation);
    EXPECT_EQ(settings->Update(), Common::kErrorInvalidOperation);
    // References and look-ups work without a lock.
    IItem* value = nullptr;
    ASSERT_EQ(root->QueryItemByPath(L"Settings.Inner.nInner", &value), 0);
    EXPECT_EQ(As<IItemInternal>(root)->GetRefCount(), 2u);
    value->Release();
    settings->AddRef();
    settings->Release();
    EXPECT_EQ(As<IItemInternal>(root)->GetRefCount(), 1u);
    root->Release();
}

// A change by another writer reaches the monitors of the self-updating store
// and of every store down to the change, each store's in registration order.
TEST_F(Monitors, ForeignValueChangesReachTheMonitorsInOrder)
{
    CJournal journal;
    WaitUntilWatched(journal);
    CMonitor first(&journal, L"settings 1"), second(&journal, L"settings 2"), inner(&journal, L"inner");
    ASSERT_EQ(Store(L"Settings")->RegisterMonitor(&first, 0), 0);
    ASSERT_EQ(Store(L"Settings")->RegisterMonitor(&second, 0), 0);
    ASSERT_EQ(Store(L"Settings.Inner")->RegisterMonitor(&inner, 0), 0);
    m_key.SetDword(kInner, InnerValueDef::kGuid, 8);
    ASSERT_TRUE(journal.WaitFor('V', L"TestRoot.Settings.Inner.nInner"));
    Sleep(100);
    std::vector<Event> events;
    for (const Event& event : journal.Events())
        if (event.path == L"TestRoot.Settings.Inner.nInner")
            events.push_back(event);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].monitor, L"settings 1");
    EXPECT_EQ(events[1].monitor, L"settings 2");
    EXPECT_EQ(events[2].monitor, L"inner");
    EXPECT_TRUE(events[0].withCompletions);
    auto* value = As<ITypedValue<unsigned int>>(Item(L"Settings.Inner.nInner"));
    EXPECT_EQ(*value->GetValue(), 8u);
    // The tree's own writes are not reported back.
    journal.Clear();
    ASSERT_EQ(value->SetValue(5), 0);
    ASSERT_EQ(As<ITypedValue<unsigned short*>>(Item(L"Settings.szValue"))->SetValue(L"own"), 0);
    m_key.SetDword(kSettings, UIntDef::kGuid, 42);
    ASSERT_TRUE(journal.WaitFor('V', L"TestRoot.Settings.uValue"));
    Sleep(100);
    for (const Event& event : journal.Events())
        EXPECT_TRUE(event.path == L"TestRoot.Settings.uValue" || event.path == L"TestRoot.Settings.ulValue")
            << event.path;
    for (CMonitor* monitor : {&first, &second})
        EXPECT_EQ(Store(L"Settings")->UnregisterMonitor(monitor), 0);
    EXPECT_EQ(Store(L"Settings.Inner")->UnregisterMonitor(&inner), 0);
}

TEST_F(Monitors, ForeignEntriesAreInsertedAndErased)
{
    CJournal journal;
    CMonitor monitor(&journal, L"settings");
    ASSERT_NO_FATAL_FAILURE(AddForeignEntry(journal, monitor, 4));
    IItem* name = Item(L"Settings.Entry[0].szName");
    EXPECT_STREQ(As<ITypedValue<unsigned short*>>(name)->GetValue(), L"theirs");
    // An own entry is not reported.
    IItem* own = nullptr;
    ASSERT_EQ(Store(L"Settings")->InsertDefaultItemAs(L"Entry", &own), 0);
    // The entry's own monitors hear of its end too; while they do, it is still in the tree.
    CMonitor entryMonitor(&journal, L"entry");
    ASSERT_EQ(As<IStore>(Item(L"Settings.Entry[0]"))->RegisterMonitor(&entryMonitor, 0), 0);
    bool reachable = false;
    monitor.onErase = [&](IItem* item)
    {
        IItem* found = nullptr;
        reachable = item->IsValid() && m_root->GetItemByPath(L"Settings.Entry[0]", &found) == 0 && found == item;
    };
    ASSERT_EQ(RegDeleteTreeW(m_key.Key(), EntryKey(4).c_str()), ERROR_SUCCESS);
    ASSERT_TRUE(journal.WaitFor('E', L"TestRoot.Settings.Entry[0]"));
    Sleep(100);
    EXPECT_TRUE(reachable);
    int inserts = 0, erases = 0, entryErases = 0;
    for (const Event& event : journal.Events())
    {
        inserts += event.kind == 'I';
        erases += event.kind == 'E' && event.monitor == L"settings";
        entryErases += event.kind == 'E' && event.monitor == L"entry";
    }
    EXPECT_EQ(inserts, 1);
    EXPECT_EQ(erases, 1);
    EXPECT_EQ(entryErases, 1);
    // Gone once the pass ended; the own entry moved up.
    EXPECT_EQ(Store(L"Settings")->GetItemCount(NodeDescriptorOf<EntryDef>()->GetGuid()), 1u);
    EXPECT_STREQ(own->GetPath(), L"TestRoot.Settings.Entry[0]");
    EXPECT_EQ(Store(L"Settings")->UnregisterMonitor(&monitor), 0);
}

// A monitor told of a vanished entry may erase it itself and insert another:
// the pass's deferred removal then finds nothing to do.
TEST_F(Monitors, AMonitorMayEraseAndInsertFromItsCallback)
{
    CJournal journal;
    CMonitor monitor(&journal, L"settings");
    ASSERT_NO_FATAL_FAILURE(AddForeignEntry(journal, monitor, 7));
    IStore* settings = Store(L"Settings");
    Common::ErrorCode erased = -1, inserted = -1;
    monitor.onErase = [&](IItem* item)
    {
        erased = item->Erase();
        IItem* fresh = nullptr;
        inserted = settings->InsertDefaultItemAs(L"Entry", &fresh);
    };
    ASSERT_EQ(RegDeleteTreeW(m_key.Key(), EntryKey(7).c_str()), ERROR_SUCCESS);
    ASSERT_TRUE(journal.WaitFor('E', L"[item was deleted]"));
    Sleep(100);
    EXPECT_EQ(erased, 0);
    EXPECT_EQ(inserted, 0);
    EXPECT_EQ(settings->GetItemCount(NodeDescriptorOf<EntryDef>()->GetGuid()), 1u);
    EXPECT_EQ(Item(L"Settings.Entry[0]")->GetPhysicalIndex(), 8u);
    monitor.onErase = nullptr;
    EXPECT_EQ(settings->UnregisterMonitor(&monitor), 0);
}

// Once an entry's key is found gone, the pass reads nothing of it: its values
// fail as deleted ones do, also when another writer makes the key again while
// the erase is heard; that key comes back as a new entry in the next pass.
TEST_F(Monitors, AVanishedEntryIsNotReadAgainInItsPass)
{
    CJournal journal;
    CMonitor monitor(&journal, L"settings");
    ASSERT_NO_FATAL_FAILURE(AddForeignEntry(journal, monitor, 4));
    IStore* settings = Store(L"Settings");
    journal.Clear();
    monitor.onErase = [&](IItem*) { m_key.SetString(EntryKey(4), EntryNameDef::kGuid, L"again"); };
    TestSupport::LogCapture log(3);
    {
        // Holding the tree's lock keeps the storage's own pass out until this one ended.
        Common::CLockGuard<Common::CCriticalSection> guard(*m_root->GetLock());
        ASSERT_EQ(RegDeleteTreeW(m_key.Key(), EntryKey(4).c_str()), ERROR_SUCCESS);
        EXPECT_EQ(settings->Update(), 0);
        monitor.onErase = nullptr;
        std::vector<std::wstring> heard;
        for (const Event& event : journal.Events())
            heard.push_back(std::wstring(1, static_cast<wchar_t>(event.kind)) + L" " + event.path);
        EXPECT_EQ(heard, std::vector<std::wstring>{L"E TestRoot.Settings.Entry[0]"});
        for (const wchar_t* value : {L"szName", L"nCount"})
            EXPECT_TRUE(log.Contains(std::wstring(L"Failed to update value 'TestRoot.Settings.Entry[0].") + value +
                                     L"'. The value was probably deleted"))
                << value;
        EXPECT_EQ(settings->GetItemCount(NodeDescriptorOf<EntryDef>()->GetGuid()), 0u);
    }
    ASSERT_TRUE(journal.WaitFor('I', L"TestRoot.Settings.Entry[0]"));
    EXPECT_STREQ(As<ITypedValue<unsigned short*>>(Item(L"Settings.Entry[0].szName"))->GetValue(), L"again");
    EXPECT_EQ(settings->UnregisterMonitor(&monitor), 0);
}

TEST_F(Monitors, AValueThatCannotBeReadIsSkipped)
{
    CJournal journal;
    WaitUntilWatched(journal);
    CMonitor monitor(&journal, L"settings");
    ASSERT_EQ(Store(L"Settings")->RegisterMonitor(&monitor, 0), 0);
    TestSupport::LogCapture log(3);
    ASSERT_EQ(RegDeleteKeyValueW(m_key.Key(), kSettings.c_str(), IntDef::kGuid), ERROR_SUCCESS);
    m_key.SetDword(kSettings, UIntDef::kGuid, 33);
    ASSERT_TRUE(journal.WaitFor('V', L"TestRoot.Settings.uValue"));
    EXPECT_TRUE(log.Contains(L"Failed to update value 'TestRoot.Settings.iValue'. The value was probably deleted"));
    EXPECT_EQ(Store(L"Settings")->UnregisterMonitor(&monitor), 0);
}

TEST_F(Monitors, AManuallyUpdatedTreeReportsOnlyWhenAskedTo)
{
    Close();
    Create(kDataSystemNoAutoUpdate);
    CJournal journal;
    CMonitor monitor(&journal, L"settings");
    ASSERT_EQ(Store(L"Settings")->RegisterMonitor(&monitor, 0), 0);
    m_key.SetString(EntryKey(2), EntryNameDef::kGuid, L"theirs");
    Sleep(200);
    EXPECT_TRUE(journal.Events().empty());
    ASSERT_EQ(m_root->Update(), 0);
    const auto events = journal.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, 'I');
    EXPECT_EQ(events[0].thread, GetCurrentThreadId());
    EXPECT_EQ(Store(L"Settings")->UnregisterMonitor(&monitor), 0);
}

TEST_F(Monitors, AnAsynchronousMonitorHearsOnAPoolThreadAfterThePass)
{
    Close();
    Create(kDataSystemNoAutoUpdate);
    CJournal journal;
    CMonitor monitor(&journal, L"async");
    ASSERT_EQ(Store(L"Settings")->RegisterMonitor(&monitor, 1), 0);
    m_key.SetString(EntryKey(3), EntryNameDef::kGuid, L"theirs");
    ASSERT_EQ(Store(L"Settings")->Update(), 0);
    ASSERT_TRUE(journal.WaitFor('I', L"TestRoot.Settings.Entry[0]"));
    const auto events = journal.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].thread, GetCurrentThreadId());
    EXPECT_FALSE(events[0].withCompletions);
    EXPECT_EQ(Store(L"Settings")->UnregisterMonitor(&monitor), 0);
}

// After UnregisterMonitor returns no call of the monitor runs or starts,
// however many are queued.
TEST_F(Monitors, NoAsynchronousCallAfterUnregisterReturns)
{
    class CSlowMonitor final : public CMonitor
    {
    public:
        using CMonitor::CMonitor;
        std::atomic<bool> unregistered{false};
        std::atomic<int> calls{0};
        std::atomic<int> late{0};

    protected:
        Common::ErrorCode Record(char, IItem* item, CNotificationCompletionList*) override
        {
            if (unregistered.load())
                late.fetch_add(1);
            calls.fetch_add(1);
            // Reading the value takes the tree's lock, as any such monitor's work does.
            if (auto* value = As<ITypedValue<unsigned int>>(item))
                value->GetValue();
            Sleep(2);
            if (unregistered.load())
                late.fetch_add(1);
            return 0;
        }
    };
    CJournal journal;
    WaitUntilWatched(journal);
    CSlowMonitor monitor(&journal, L"async");
    IStore* settings = Store(L"Settings");
    ASSERT_EQ(settings->RegisterMonitor(&monitor, 1), 0);
    std::atomic<bool> stop{false};
    std::thread writer(
        [&]
        {
            for (unsigned int n = 0; !stop.load(); ++n)
            {
                m_key.SetDword(kSettings, UIntDef::kGuid, 1 + n % 90);
                m_key.SetDword(kInner, InnerValueDef::kGuid, n % 9);
            }
        });
    for (int wait = 0; wait < 500 && monitor.calls.load() < 20; ++wait)
        Sleep(10);
    EXPECT_GE(monitor.calls.load(), 20);
    ASSERT_EQ(settings->UnregisterMonitor(&monitor), 0);
    monitor.unregistered = true;
    Sleep(300);
    stop = true;
    writer.join();
    EXPECT_EQ(monitor.late.load(), 0);
}

// A monitor that throws from its call on the pool thread counts as
// finished: unregistering it afterwards does not wait for it.
TEST_F(Monitors, AnAsynchronousMonitorThatThrowsCanBeUnregistered)
{
    class CThrowing final : public CMonitor
    {
    public:
        using CMonitor::CMonitor;
        std::atomic<bool> called{false};

    protected:
        Common::ErrorCode Record(char, IItem*, CNotificationCompletionList*) override
        {
            called = true;
            throw std::runtime_error("monitor failed");
        }
    };
    Close();
    Create(kDataSystemNoAutoUpdate);
    CJournal journal;
    CThrowing monitor(&journal, L"async");
    IStore* settings = Store(L"Settings");
    ASSERT_EQ(settings->RegisterMonitor(&monitor, 1), 0);
    m_key.SetString(EntryKey(5), EntryNameDef::kGuid, L"theirs");
    TestSupport::LogCapture log;
    ASSERT_EQ(settings->Update(), 0);
    for (int wait = 0; wait < 500 && !monitor.called.load(); ++wait)
        Sleep(10);
    ASSERT_TRUE(monitor.called.load());
    Sleep(50);
    auto unregistered = std::make_shared<std::atomic<bool>>(false);
    std::thread(
        [settings, &monitor, unregistered]
        {
            settings->UnregisterMonitor(&monitor);
            *unregistered = true;
        })
        .detach();
    for (int wait = 0; wait < 300 && !unregistered->load(); ++wait)
        Sleep(10);
    ASSERT_TRUE(unregistered->load()) << "UnregisterMonitor still waits for a call that ended";
    EXPECT_TRUE(log.Contains(L"STL exception: monitor failed"));
}

// A monitor that erases an entry from the entry's own part of a pass does
// not make the pass pass over the next entry.
TEST_F(Monitors, AnEntryErasedDuringItsPassDoesNotHideTheNextOne)
{
    class CEraser final : public CMonitor
    {
    public:
        using CMonitor::CMonitor;
        IItem* eraseAbove = nullptr;
        std::vector<IItem*> heard;

    protected:
        Common::ErrorCode Record(char kind, IItem* item, CNotificationCompletionList*) override
        {
            heard.push_back(item);
            if (kind == 'V' && item == eraseAbove)
                item->GetParent()->Erase();
            return 0;
        }
    };
    CJournal journal;
    WaitUntilWatched(journal);
    IStore* settings = Store(L"Settings");
    IItem* entry = nullptr;
    ASSERT_EQ(settings->InsertDefaultItemAs(L"Entry", &entry), 0);
    ASSERT_EQ(settings->InsertDefaultItemAs(L"Entry", &entry), 0);
    CEraser monitor(&journal, L"eraser");
    monitor.eraseAbove = Item(L"Settings.Entry[0].nCount");
    IItem* second = Item(L"Settings.Entry[1].nCount");
    ASSERT_EQ(settings->RegisterMonitor(&monitor, 0), 0);
    {
        // Holding the tree's lock keeps the storage's own pass out until this one ended.
        Common::CLockGuard<Common::CCriticalSection> guard(*m_root->GetLock());
        m_key.SetDword(EntryKey(0), EntryCountDef::kGuid, 5);
        m_key.SetDword(EntryKey(1), EntryCountDef::kGuid, 6);
        EXPECT_EQ(settings->Update(), 0);
        EXPECT_EQ(std::count(monitor.heard.begin(), monitor.heard.end(), second), 1);
    }
    EXPECT_EQ(settings->UnregisterMonitor(&monitor), 0);
}

TEST_F(Monitors, MonitorsMayUnregisterAndWriteFromTheirCallbacks)
{
    class CSelfRemoving final : public CMonitor
    {
    public:
        CSelfRemoving(CJournal* journal, IStore* store, ITypedValue<unsigned int>* value)
            : CMonitor(journal, L"self"), m_store(store), m_value(value)
        {
        }

    protected:
        Common::ErrorCode Record(char kind, IItem* item, CNotificationCompletionList* completions) override
        {
            m_value->SetValue(9);
            m_store->UnregisterMonitor(this);
            return CMonitor::Record(kind, item, completions);
        }

    private:
        IStore* m_store;
        ITypedValue<unsigned int>* m_value;
    };
    CJournal journal;
    WaitUntilWatched(journal);
    IStore* settings = Store(L"Settings");
    CSelfRemoving self(&journal, settings, As<ITypedValue<unsigned int>>(Item(L"Settings.Inner.nInner")));
    CMonitor after(&journal, L"after");
    ASSERT_EQ(settings->RegisterMonitor(&self, 0), 0);
    ASSERT_EQ(settings->RegisterMonitor(&after, 0), 0);
    m_key.SetDword(kSettings, UIntDef::kGuid, 21);
    ASSERT_TRUE(journal.WaitFor('V', L"TestRoot.Settings.uValue"));
    EXPECT_EQ(settings->UnregisterMonitor(&self), Common::kErrorNotFound);
    EXPECT_EQ(m_key.GetValue(kInner, InnerValueDef::kGuid)->second[0], 9);
    EXPECT_EQ(settings->UnregisterMonitor(&after), 0);
}
} // namespace DataSystemTest

namespace DataSystemTest
{
namespace
{
struct ListDef
{
    static constexpr const wchar_t* kGuid = L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C0C}";
    static constexpr const wchar_t* kName = L"List";
    static constexpr uint32_t kFlags = kNodeRead | kNodeWrite | kNodeSelfUpdate;
};
struct NumberDef
{
    using Type = unsigned int;
    static constexpr const wchar_t* kGuid = L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C0D}";
    static constexpr const wchar_t* kName = L"nNumber";
    static constexpr unsigned int kDefault = 0, kMin = 0, kMax = 1000;
};
class CList : public CStoreItem
{
public:
    using CStoreItem::CStoreItem;
    CItemVectorIndexer<ValueItem<unsigned int>, ValueDescriptorFor<unsigned int>> numbers{
        ValueDescriptorOf<NumberDef>(), this};
};
using CListRoot = CSingleStoreRoot<CList, ListDef>;
} // namespace

// The same for a vector of values: erasing one from its own change report
// leaves the next one's change reported in the same pass.
TEST(MonitorsOfAValueVector, AValueErasedDuringThePassDoesNotHideTheNextOne)
{
    class CEraser final : public IStoreMonitor
    {
    public:
        Common::ErrorCode OnValueChange(IValue* value, CNotificationCompletionList*) override
        {
            heard.push_back(value);
            if (value == eraseFirst)
                value->Erase();
            return 0;
        }
        Common::ErrorCode OnItemInsert(IItem*, CNotificationCompletionList*) override { return 0; }
        Common::ErrorCode OnItemErase(IItem*, CNotificationCompletionList*) override { return 0; }
        IItem* eraseFirst = nullptr;
        std::vector<IItem*> heard;
    } monitor;
    TestSupport::TempRegistryKey key;
    IDataSystem* root = nullptr;
    ASSERT_EQ(CreateTestModel<CListRoot>(key, 0, &root), 0);
    IItem* item = nullptr;
    ASSERT_EQ(root->GetItemByPath(L"List", &item), 0);
    auto* list = As<IStore>(item);
    IItem* second = nullptr;
    ASSERT_EQ(list->InsertDefaultItemAs(L"nNumber", &monitor.eraseFirst), 0);
    ASSERT_EQ(list->InsertDefaultItemAs(L"nNumber", &second), 0);
    ASSERT_EQ(list->RegisterMonitor(&monitor, 0), 0);
    const std::wstring path = std::wstring(RootDef::kGuid) + L"\\" + ListDef::kGuid;
    {
        Common::CLockGuard<Common::CCriticalSection> guard(*root->GetLock());
        key.SetDword(path, std::wstring(NumberDef::kGuid) + L", 0", 5);
        key.SetDword(path, std::wstring(NumberDef::kGuid) + L", 1", 6);
        EXPECT_EQ(list->Update(), 0);
        EXPECT_EQ(std::count(monitor.heard.begin(), monitor.heard.end(), second), 1);
    }
    EXPECT_EQ(list->UnregisterMonitor(&monitor), 0);
    root->Release();
}
} // namespace DataSystemTest

namespace DataSystemTest
{
namespace
{
// Set when a root of this class starts going, that is once its tree has ended.
class CWatchedRoot : public CTestRoot
{
public:
    using CTestRoot::CTestRoot;
    ~CWatchedRoot() override { gone.store(true); }
    static inline std::atomic<bool> gone{false};
};

class CCountingListener final : public IFinalReleaseListener
{
public:
    void OnFinalRelease(IDataSystem*) override { calls.fetch_add(1); }
    std::atomic<int> calls{0};
};

// Does the same on each call, whatever it tells.
class CAnyCallMonitor : public IStoreMonitor
{
public:
    Common::ErrorCode OnValueChange(IValue*, CNotificationCompletionList*) override { return OnCall(); }
    Common::ErrorCode OnItemInsert(IItem*, CNotificationCompletionList*) override { return OnCall(); }
    Common::ErrorCode OnItemErase(IItem*, CNotificationCompletionList*) override { return OnCall(); }

protected:
    virtual Common::ErrorCode OnCall() = 0;
};

// Lets the tree go from its first call, inside the update pass.
class CTreeReleaser final : public CAnyCallMonitor
{
public:
    CTreeReleaser(IDataSystem* root, CCountingListener* listener) : m_root(root), m_listener(listener) {}
    std::atomic<bool> released{false};
    std::atomic<bool> endedInsideThePass{false};

private:
    Common::ErrorCode OnCall() override
    {
        if (!released.exchange(true))
        {
            m_root->Release();
            endedInsideThePass = m_listener->calls.load() != 0 || CWatchedRoot::gone.load();
        }
        return 0;
    }
    IDataSystem* m_root;
    CCountingListener* m_listener;
};

bool WaitUntil(const std::function<bool()>& condition, int milliseconds = 10000)
{
    for (int waited = 0; waited < milliseconds && !condition(); waited += 10)
        Sleep(10);
    return condition();
}

// Each child case may crash or hang its process when it fails.
constexpr DWORD kChildTimeLimit = 30000;
} // namespace

// A synchronous monitor may let the tree go: the tree ends after the pass
// (and after the storage callback that started it), on a pool thread.
TEST(MonitorsEndingTheTree, InsideAPassOfEitherRoad)
{
    for (const wchar_t* road : {L"ByAnExplicitUpdate", L"ByAChangeOfAnotherWriter", L"ByTheRetryTimerOfAChange"})
    {
        SCOPED_TRACE(road);
        TestSupport::ExpectDisabledSuitePassesInOwnProcess(L"DISABLED_MonitorsEndingTheTreeChild", kChildTimeLimit,
                                                           road);
    }
}

// A tree whose Settings store has a monitor that lets the tree go.
class DISABLED_MonitorsEndingTheTreeChild : public ::testing::Test
{
protected:
    void Create(uint32_t flags)
    {
        ASSERT_EQ(CreateTestModel<CWatchedRoot>(m_key, flags, &m_root, &m_listener), 0);
        m_settings = As<IStore>(ItemAt(m_root, L"Settings"));
        m_releaser = std::make_unique<CTreeReleaser>(m_root, &m_listener);
    }
    // The monitor let the tree go inside a pass: it ends after the pass.
    void ExpectEndedAfterThePass()
    {
        ASSERT_TRUE(WaitUntil([&] { return m_releaser->released.load(); }));
        EXPECT_FALSE(m_releaser->endedInsideThePass.load());
        ASSERT_TRUE(WaitUntil([] { return CWatchedRoot::gone.load(); }));
        EXPECT_EQ(m_listener.calls.load(), 1);
        // What is left of the end runs now: it must not fail.
        Sleep(200);
    }

    TestSupport::TempRegistryKey m_key;
    CCountingListener m_listener;
    IDataSystem* m_root = nullptr;
    IStore* m_settings = nullptr;
    std::unique_ptr<CTreeReleaser> m_releaser;
};

TEST_F(DISABLED_MonitorsEndingTheTreeChild, ByAnExplicitUpdate)
{
    ASSERT_NO_FATAL_FAILURE(Create(kDataSystemNoAutoUpdate));
    CJournal journal;
    CMonitor after(&journal, L"after");
    ASSERT_EQ(m_settings->RegisterMonitor(m_releaser.get(), 0), 0);
    ASSERT_EQ(m_settings->RegisterMonitor(&after, 0), 0);
    m_key.SetString(EntryKey(3), EntryNameDef::kGuid, L"theirs");
    EXPECT_EQ(m_settings->Update(), 0);
    // The pass went on to the next monitor.
    EXPECT_EQ(journal.Events().size(), 1u);
    ExpectEndedAfterThePass();
}

TEST_F(DISABLED_MonitorsEndingTheTreeChild, ByAChangeOfAnotherWriter)
{
    ASSERT_NO_FATAL_FAILURE(Create(0));
    ASSERT_EQ(m_settings->RegisterMonitor(m_releaser.get(), 0), 0);
    // The watch may start a moment after creation: write until it is heard.
    for (unsigned int round = 0; round < 500 && !m_releaser->released.load(); ++round)
    {
        m_key.SetDword(kSettings, UIntDef::kGuid, 1 + round % 90);
        Sleep(20);
    }
    ExpectEndedAfterThePass();
}

// The storage's wait callback cannot take the lock, held here, and leaves the
// change to its retry timer, whose pass lets the tree go.
TEST_F(DISABLED_MonitorsEndingTheTreeChild, ByTheRetryTimerOfAChange)
{
    ASSERT_NO_FATAL_FAILURE(Create(0));
    CJournal journal;
    ASSERT_NO_FATAL_FAILURE(WaitUntilWatched(m_key, m_settings, journal));
    ASSERT_EQ(m_settings->RegisterMonitor(m_releaser.get(), 0), 0);
    TestSupport::LogCapture log(3);
    {
        Common::CLockGuard<Common::CCriticalSection> guard(*m_root->GetLock());
        m_key.SetDword(kSettings, UIntDef::kGuid, 77);
        ASSERT_TRUE(WaitUntil(
            [&] { return log.Contains(L"Could not process Registry event fast enough, postponing event handling"); }));
    }
    ExpectEndedAfterThePass();
}

// A synchronous monitor runs under the tree's lock: it can unregister an
// asynchronous monitor whose call waits for that lock. No call starts after
// the unregistration; the running one ends once the pass is over.
TEST(MonitorsUnregistration, NeverWaitsForItself)
{
    for (const wchar_t* test : {L"UnderTheLockWhileAnAsynchronousCallReads", L"TwoAsynchronousMonitorsEachOther"})
    {
        SCOPED_TRACE(test);
        TestSupport::ExpectDisabledSuitePassesInOwnProcess(L"DISABLED_MonitorsUnregistrationChild", kChildTimeLimit,
                                                           test);
    }
}

TEST(DISABLED_MonitorsUnregistrationChild, UnderTheLockWhileAnAsynchronousCallReads)
{
    TestSupport::TempRegistryKey key;
    IDataSystem* root = nullptr;
    ASSERT_EQ(CreateTestModel(key, kDataSystemNoAutoUpdate, &root), 0);
    IStore* settings = As<IStore>(ItemAt(root, L"Settings"));
    auto* value = As<ITypedValue<unsigned int>>(ItemAt(root, L"Settings.uValue"));
    Common::CScopedHandle started(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Common::CScopedHandle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Common::CScopedHandle finished(CreateEventW(nullptr, TRUE, FALSE, nullptr));

    class CReader final : public CAnyCallMonitor
    {
    public:
        HANDLE started = nullptr, go = nullptr, finished = nullptr;
        ITypedValue<unsigned int>* value = nullptr;
        std::atomic<bool> unregistered{false};
        std::atomic<int> late{0};

    private:
        Common::ErrorCode OnCall() override
        {
            if (unregistered.load())
                late.fetch_add(1);
            SetEvent(started);
            WaitForSingleObject(go, 10000);
            // Waits for the lock, which the pass below holds.
            value->GetValue();
            SetEvent(finished);
            return 0;
        }
    } reader;
    reader.started = started.Get();
    reader.go = go.Get();
    reader.finished = finished.Get();
    reader.value = value;

    class CUnregisterer final : public CAnyCallMonitor
    {
    public:
        IStore* store = nullptr;
        CReader* target = nullptr;
        HANDLE go = nullptr;
        Common::ErrorCode result = -1;

    private:
        Common::ErrorCode OnCall() override
        {
            SetEvent(go);
            // Time for the reader's call to reach the lock.
            Sleep(100);
            result = store->UnregisterMonitor(target);
            target->unregistered = true;
            return 0;
        }
    } unregisterer;
    unregisterer.store = settings;
    unregisterer.target = &reader;
    unregisterer.go = go.Get();

    ASSERT_EQ(settings->RegisterMonitor(&reader, 1), 0);
    key.SetString(EntryKey(3), EntryNameDef::kGuid, L"theirs");
    ASSERT_EQ(settings->Update(), 0);
    ASSERT_EQ(WaitForSingleObject(started.Get(), 10000), WAIT_OBJECT_0);
    // A second pass queues one more call for the reader before the synchronous
    // monitor unregisters it: that call may start before, never after.
    ASSERT_EQ(settings->RegisterMonitor(&unregisterer, 0), 0);
    key.SetString(EntryKey(4), EntryNameDef::kGuid, L"theirs");
    EXPECT_EQ(settings->Update(), 0);
    EXPECT_EQ(unregisterer.result, 0);
    EXPECT_EQ(WaitForSingleObject(finished.Get(), 10000), WAIT_OBJECT_0);
    Sleep(200);
    EXPECT_EQ(reader.late.load(), 0);
    EXPECT_EQ(settings->UnregisterMonitor(&unregisterer), 0);
    root->Release();
}

TEST(DISABLED_MonitorsUnregistrationChild, TwoAsynchronousMonitorsEachOther)
{
    TestSupport::TempRegistryKey key;
    IDataSystem* root = nullptr;
    ASSERT_EQ(CreateTestModel(key, kDataSystemNoAutoUpdate, &root), 0);
    IStore* settings = As<IStore>(ItemAt(root, L"Settings"));

    // Each call waits until both run, then unregisters the other monitor.
    class CPeer final : public CAnyCallMonitor
    {
    public:
        IStore* store = nullptr;
        CPeer* other = nullptr;
        std::atomic<bool> running{false};
        std::atomic<bool> done{false};
        Common::ErrorCode result = -1;

    private:
        Common::ErrorCode OnCall() override
        {
            running = true;
            WaitUntil([this] { return other->running.load(); });
            result = store->UnregisterMonitor(other);
            done = true;
            return 0;
        }
    } first, second;
    first.store = second.store = settings;
    first.other = &second;
    second.other = &first;
    ASSERT_EQ(settings->RegisterMonitor(&first, 1), 0);
    ASSERT_EQ(settings->RegisterMonitor(&second, 1), 0);
    key.SetString(EntryKey(3), EntryNameDef::kGuid, L"theirs");
    ASSERT_EQ(settings->Update(), 0);
    ASSERT_TRUE(WaitUntil([&] { return first.done.load() && second.done.load(); }));
    EXPECT_EQ(first.result, 0);
    EXPECT_EQ(second.result, 0);
    root->Release();
}
} // namespace DataSystemTest
