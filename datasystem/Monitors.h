#pragma once

// Change delivery: the lists an update pass carries and the adapter that
// delivers to a monitor on the system thread pool.

#include "common/ScopedHandles.h"
#include "datasystem/DataSystemInterfaces.h"

#include <windows.h>

#include <atomic>
#include <utility>
#include <vector>

namespace DataSystem
{
// An ordered list of monitors that is itself a monitor: every store owns one
// for its own monitors, every update pass carries one that holds the lists of
// the stores it passed through. Entries may come and go from inside a call:
// the walk goes by index and re-reads the size.
class CStoreMonitorDispatchList final : public IStoreMonitor
{
public:
    CStoreMonitorDispatchList() = default;
    CStoreMonitorDispatchList(const CStoreMonitorDispatchList&) = delete;
    CStoreMonitorDispatchList& operator=(const CStoreMonitorDispatchList&) = delete;
    ~CStoreMonitorDispatchList() = default;

    void* DeletingDestructor(unsigned int flags) override;
    Common::ErrorCode OnValueChange(IValue* value, CNotificationCompletionList* completions) override;
    Common::ErrorCode OnItemInsert(IItem* item, CNotificationCompletionList* completions) override;
    Common::ErrorCode OnItemErase(IItem* item, CNotificationCompletionList* completions) override;
    // Slot 4: appends.
    virtual Common::ErrorCode Push(IStoreMonitor* monitor);
    // Slot 5: removes the last entry.
    virtual void Pop();

    // Removes the first entry equal to the monitor.
    void Remove(IStoreMonitor* monitor);
    bool Contains(IStoreMonitor* monitor) const;
    size_t Size() const { return m_entries.size(); }

private:
    template <class Call> void ForEach(Call call);
    void Remove(size_t position);

    std::vector<IStoreMonitor*> m_entries;
    // The next index of each walk in progress, moved back when an entry before it goes.
    std::vector<size_t*> m_cursors;
};

// Deferred work of one pass, run in queue order when the list goes.
class CNotificationCompletionList final
{
public:
    CNotificationCompletionList() = default;
    CNotificationCompletionList(const CNotificationCompletionList&) = delete;
    CNotificationCompletionList& operator=(const CNotificationCompletionList&) = delete;
    // Runs every completion still queued.
    ~CNotificationCompletionList();

    virtual void* DeletingDestructor(unsigned int flags);
    // Slot 1.
    virtual Common::ErrorCode Queue(INotificationCompletion* target, void* argument);

private:
    std::vector<std::pair<INotificationCompletion*, void*>> m_entries;
};

// What an asynchronous monitor's registration and its queued work share:
// whether the monitor may still be called, and the calls in progress.
class CAsyncMonitorState
{
public:
    explicit CAsyncMonitorState(IStoreMonitor* monitor) : m_monitor(monitor) {}
    void AddRef() { m_refs.fetch_add(1); }
    void Release()
    {
        if (m_refs.fetch_sub(1) == 1)
            delete this;
    }
    IStoreMonitor* Monitor() const { return m_monitor; }
    // False once the registration ended; otherwise the call counts as in progress.
    bool BeginCall();
    void EndCall();
    // No call starts after this; waits for the calls in progress on other
    // threads, except a call whose thread itself waits here meanwhile (two
    // monitors that unregister each other from their calls).
    void DisableAndWait();
    // No call starts after this; waits for nothing.
    void Disable();

private:
    std::atomic<unsigned int> m_refs{1};
    IStoreMonitor* m_monitor;
    bool m_disabled = false;
    std::vector<DWORD> m_callers;
};

// Stands in the store's list for a monitor registered in mode 1: each call
// posts a work item that calls the monitor on a pool thread, without the
// tree's lock and with a null completion list.
class CStoreMonitorAsyncAdapter final : public IStoreMonitor
{
public:
    // Takes over the caller's reference on `state`.
    explicit CStoreMonitorAsyncAdapter(CAsyncMonitorState* state)
        : m_state(Common::CCountedRef<CAsyncMonitorState>::Adopt(state))
    {
    }
    CStoreMonitorAsyncAdapter(const CStoreMonitorAsyncAdapter&) = delete;
    CStoreMonitorAsyncAdapter& operator=(const CStoreMonitorAsyncAdapter&) = delete;

    void* DeletingDestructor(unsigned int flags) override;
    Common::ErrorCode OnValueChange(IValue* value, CNotificationCompletionList*) override
    {
        return SetAsyncNotif(value, Kind::ValueChange);
    }
    Common::ErrorCode OnItemInsert(IItem* item, CNotificationCompletionList*) override
    {
        return SetAsyncNotif(item, Kind::Insert);
    }
    Common::ErrorCode OnItemErase(IItem* item, CNotificationCompletionList*) override
    {
        return SetAsyncNotif(item, Kind::Erase);
    }
    // Borrowed.
    CAsyncMonitorState* State() const { return m_state.Get(); }

    // The monitor call a queued notification makes.
    enum class Kind
    {
        ValueChange,
        Insert,
        Erase,
    };

private:
    [[nodiscard]] Common::ErrorCode SetAsyncNotif(IItem* item, Kind kind);

    Common::CCountedRef<CAsyncMonitorState> m_state;
};
} // namespace DataSystem
