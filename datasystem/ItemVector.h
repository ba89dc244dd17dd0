#pragma once

// Item vectors: model children whose entries are made at run time, each
// stored under a key of its own, "{model key}, N", in the key of the store
// that holds the vector. N is the entry's physical index, which never changes;
// its logical index is its rank among the present entries. A new entry's key
// is created by its add before the entry is made, and an entry is this add's
// only when its key is (see IItemVectorStorage), also with other processes
// adding at the same time.

#include "common/Boundary.h"
#include "common/ScopedHandles.h"
#include "datasystem/ItemDelegate.h"

#include <new>
#include <unordered_map>
#include <vector>

namespace DataSystem
{
class CItemVectorIndexerDelegate final : public INotificationCompletion
{
public:
    CItemVectorIndexerDelegate(IStore* parent, IItemDescriptor* model, IItemFactory* factory);
    // Entries still held are destroyed.
    ~CItemVectorIndexerDelegate();
    CItemVectorIndexerDelegate(const CItemVectorIndexerDelegate&) = delete;
    CItemVectorIndexerDelegate& operator=(const CItemVectorIndexerDelegate&) = delete;

    // Creates an entry for every index present in storage; on a failure the
    // entries created so far are destroyed again.
    Common::ErrorCode Initialize();
    // Removes every entry, storage untouched.
    void Uninitialize();

    uint64_t GetItemCount();
    Common::ErrorCode Enumerate(IItemEnumTarget* target);
    Common::ErrorCode GetItem(uint64_t index, IItem** out);
    Common::ErrorCode InsertDefaultItem(IItem** out);
    Common::ErrorCode EraseItem(IItem* item);
    Common::ErrorCode ResetToDefault(uint32_t flags);
    Common::ErrorCode DispatchEvent(CStoreMonitorDispatchList* list, CNotificationCompletionList* completions);
    uint64_t GetItemIndex(IItem* item);
    uint64_t GetItemPhysicalIndex(IItem* item);
    // The argument is the physical index of an entry that vanished from storage.
    void Complete(void* argument) override;

private:
    struct Entry
    {
        uint64_t index; // physical
        IItem* item;    // null: a hole, left by an entry that went
    };

    // `keyTime`: the last-write time of an existing entry's key, 0 when unknown.
    Common::ErrorCode CreateEntry(uint64_t index, bool existing, uint64_t keyTime, IItem** out);
    size_t Count() const { return m_entries.size() - m_holes; }
    // The slot of the entry with that physical index; m_entries.size() when
    // there is none.
    size_t Slot(uint64_t index) const;
    // The entry's logical index (its slot once the holes are out); the count
    // when it is not there.
    size_t Rank(uint64_t index);
    // The entries, holes left out, in ascending physical order.
    std::vector<IItem*> Present() const;
    void Squeeze();
    Common::ErrorCode Record(uint64_t index, IItem* entry);
    // Takes the entry out of the containers; nothing when it is not there.
    void Forget(IItem* entry);
    // Takes an entry that could not be made out of the vector and the tree, and destroys it.
    void Discard(IItem* entry);
    // Detaches the entry from the tree and, when nobody holds it, destroys it.
    void Remove(IItem* entry);
    Common::ErrorCode EraseEntry(IItem* entry, bool deleteStorage);

    std::atomic<Common::CCriticalSection*> m_lock{nullptr};
    IStore* m_parent;
    IItemVectorStorage* m_storage;
    IItemDescriptor* m_model;
    IItemFactory* m_factory;
    // In ascending physical order, holes included, so that an entry's rank
    // is its position once the holes are squeezed out. An entry that goes
    // leaves a hole, so that erasing many costs each a constant share: the
    // holes go when they are more than half the slots, when a rank is asked
    // for, and before an entry comes in between others. The last slot is
    // never a hole.
    std::vector<Entry> m_entries;
    size_t m_holes = 0;
    std::unordered_map<IItem*, uint64_t> m_physical;
    uint64_t m_highest = kNoIndex;
    // The key the last add created, held until the vector's next change or
    // update pass: the caller's first writes into the new entry (filling it
    // in) go into that key only, and erasing the entry deletes that key only.
    Common::CCountedRef<StorageSystem::IStore> m_created;
};

// Makes an entry of type Entry, constructed with the entry's descriptor and
// the vector's parent store.
template <class Entry, class Descriptor> class CItemFactory final : public IItemFactory
{
public:
    CItemFactory(Descriptor* descriptor, IStore* parent) : m_descriptor(descriptor), m_parent(parent) {}
    Common::ErrorCode CreateItem(IItem** out) override
    {
        auto* entry = new (std::nothrow) Entry(m_descriptor, m_parent);
        if (!entry)
            return Common::kErrorOutOfMemory;
        *out = entry;
        return Common::kErrorNone;
    }

private:
    Descriptor* m_descriptor;
    IStore* m_parent;
};

template <class Entry, class Descriptor = INodeDescriptor> class CItemVectorIndexer : public CItemIndexer
{
public:
    CItemVectorIndexer(Descriptor* descriptor, IStore* store)
        : CItemIndexer(descriptor, store), m_factory(descriptor, store), m_delegate(store, descriptor, &m_factory)
    {
    }

    uint64_t GetItemCount() override { return m_delegate.GetItemCount(); }
    Common::ErrorCode Enumerate(IItemEnumTarget* target) override
    {
        return Common::GuardBoundary("DataSystem::CItemVectorIndexerDelegate::Enumerate",
                                     [&] { return m_delegate.Enumerate(target); });
    }
    Common::ErrorCode GetItem(uint64_t index, IItem** out) override { return m_delegate.GetItem(index, out); }
    Common::ErrorCode InsertDefaultItem(IItem** out) override { return m_delegate.InsertDefaultItem(out); }
    Common::ErrorCode EraseItem(IItem* item) override { return m_delegate.EraseItem(item); }
    Common::ErrorCode ResetToDefault(uint32_t flags) override
    {
        return Common::GuardBoundary("DataSystem::CItemVectorIndexerDelegate::ResetToDefault",
                                     [&] { return m_delegate.ResetToDefault(flags); });
    }
    Common::ErrorCode DispatchEvent(CStoreMonitorDispatchList* list, CNotificationCompletionList* completions) override
    {
        return Common::GuardBoundary("DataSystem::CItemVectorIndexerDelegate::DispatchEvent",
                                     [&] { return m_delegate.DispatchEvent(list, completions); });
    }
    uint64_t GetItemIndex(IItem* item) override { return m_delegate.GetItemIndex(item); }
    uint64_t GetItemPhysicalIndex(IItem* item) override { return m_delegate.GetItemPhysicalIndex(item); }
    Common::ErrorCode Init() override
    {
        if (m_registration != Common::kErrorNone)
            return m_registration;
        return Common::GuardBoundary("DataSystem::CItemVectorIndexerDelegate::Initialize",
                                     [&] { return m_delegate.Initialize(); });
    }
    void Uninit() override { m_delegate.Uninitialize(); }

private:
    CItemFactory<Entry, Descriptor> m_factory;
    CItemVectorIndexerDelegate m_delegate;
};
} // namespace DataSystem
