#pragma once

// The state every node keeps (owner, parent, descriptor, references, path)
// and the store's children, indexers and monitors. Public objects forward
// their interface operations here.

#include "common/Boundary.h"
#include "common/Log.h"
#include "common/ScopedHandles.h"
#include "datasystem/DataSystemInterfaces.h"
#include "datasystem/Monitors.h"

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace DataSystem
{
// A text of `characters` characters (terminator included) on the process heap; 1 when none is available.
[[nodiscard]] Common::ErrorCode AllocString(uint64_t characters, wchar_t** out);
void FreeString(wchar_t** text);

// Adds the element unless an equal one is there: 13 when it is, 4 when the
// container throws.
[[nodiscard]] Common::ErrorCode AddUnique(std::vector<IStoreMonitor*>& list, IStoreMonitor* element);
[[nodiscard]] Common::ErrorCode AddUnique(std::map<IStoreMonitor*, IStoreMonitor*>& map, IStoreMonitor* key,
                                          IStoreMonitor* value);

// A store's children of one kind in attach order. A child that leaves
// leaves a hole, which walks in progress pass over: a walk goes by position
// over the slots filled when it began, so that no child attached meanwhile is
// offered and none that left is read. Holes are squeezed out when no walk is
// in progress. Past a few children each is found by its pointer at once (a
// store holding a vector's entries has thousands).
template <class First, class Second> class CChildList
{
public:
    using Pair = std::pair<First*, Second*>;

    // The form of AddUnique for a store's children: 13 when `first` is there
    // already, 4 when there is no room; logged under "DataSystem::AddUnique".
    [[nodiscard]] Common::ErrorCode Add(First* first, Second* second) noexcept;
    // Keeps the order of the others; nothing when `first` is not there.
    void Remove(First* first) noexcept;
    // Slots, holes ({null, null}) included; no slot moves while a walk is in progress.
    size_t Slots() const { return m_slots.size(); }
    Pair Slot(size_t position) const { return m_slots[position]; }
    void BeginWalk() { ++m_walks; }
    void EndWalk() noexcept;
    // Calls `visit`(pair) for each child in order; `visit` attaches and detaches nothing.
    template <class Visit> void ForEach(Visit visit) const
    {
        for (const Pair& pair : m_slots)
            if (pair.first)
                visit(pair);
    }
    // Calls `visit`(pair) in order for each child there when the walk began
    // and still there at its turn, until it answers true; true when it did.
    // `visit` may attach and detach children.
    template <class Visit> bool Walk(Visit visit);

private:
    static constexpr size_t kIndexedFrom = 16;

    // The slot of `first`, or Slots() when it is not there.
    size_t Find(First* first) const;
    void Squeeze() noexcept;

    std::vector<Pair> m_slots;
    // Slot by pointer, made once the list has held kIndexedFrom children.
    std::unique_ptr<std::unordered_map<First*, size_t>> m_positions;
    uint32_t m_holes = 0;
    uint32_t m_walks = 0;
};

template <class First, class Second> size_t CChildList<First, Second>::Find(First* first) const
{
    if (m_positions)
    {
        auto found = m_positions->find(first);
        return found != m_positions->end() ? found->second : m_slots.size();
    }
    for (size_t k = 0; k < m_slots.size(); ++k)
        if (m_slots[k].first == first)
            return k;
    return m_slots.size();
}

template <class First, class Second>
Common::ErrorCode CChildList<First, Second>::Add(First* first, Second* second) noexcept
{
    return Common::GuardBoundary("DataSystem::AddUnique",
                                 [&]() -> Common::ErrorCode
                                 {
                                     if (Find(first) != m_slots.size())
                                         return Common::LogError("DataSystem::AddUnique", Common::kErrorAlreadyExists,
                                                                 nullptr);
                                     if (!m_positions && m_slots.size() + 1 >= kIndexedFrom)
                                     {
                                         auto positions = std::make_unique<std::unordered_map<First*, size_t>>();
                                         for (size_t k = 0; k < m_slots.size(); ++k)
                                             if (m_slots[k].first)
                                                 positions->emplace(m_slots[k].first, k);
                                         m_positions = std::move(positions);
                                     }
                                     m_slots.emplace_back(first, second);
                                     if (!m_positions)
                                         return Common::kErrorNone;
                                     try
                                     {
                                         m_positions->emplace(first, m_slots.size() - 1);
                                     }
                                     catch (...)
                                     {
                                         m_slots.pop_back();
                                         throw;
                                     }
                                     return Common::kErrorNone;
                                 });
}

template <class First, class Second> void CChildList<First, Second>::Remove(First* first) noexcept
{
    const size_t position = Find(first);
    if (position == m_slots.size())
        return;
    if (m_positions)
        m_positions->erase(first);
    m_slots[position] = {};
    ++m_holes;
    if (m_walks == 0)
        Squeeze();
}

template <class First, class Second> template <class Visit> bool CChildList<First, Second>::Walk(Visit visit)
{
    struct CScope
    {
        explicit CScope(CChildList& list) : list(list) { list.BeginWalk(); }
        ~CScope() { list.EndWalk(); }
        CChildList& list;
    } scope(*this);
    const size_t end = m_slots.size();
    for (size_t k = 0; k < end; ++k)
    {
        const Pair pair = m_slots[k];
        if (pair.first && visit(pair))
            return true;
    }
    return false;
}

template <class First, class Second> void CChildList<First, Second>::EndWalk() noexcept
{
    if (--m_walks == 0)
        Squeeze();
}

template <class First, class Second> void CChildList<First, Second>::Squeeze() noexcept
{
    // Holes at the end go at once; the others once they are many, so that
    // children leaving one by one cost each a constant share.
    while (!m_slots.empty() && !m_slots.back().first)
    {
        m_slots.pop_back();
        --m_holes;
    }
    if (m_holes == 0 || m_holes * 2 < m_slots.size())
        return;
    size_t kept = 0;
    for (size_t k = 0; k < m_slots.size(); ++k)
        if (m_slots[k].first)
        {
            m_slots[kept] = m_slots[k];
            if (m_positions)
                m_positions->find(m_slots[kept].first)->second = kept;
            ++kept;
        }
    m_slots.resize(kept);
    m_holes = 0;
}

// Holds the tree's lock for one scope when the item has one.
class CTreeLockScope
{
public:
    explicit CTreeLockScope(Common::CCriticalSection* lock)
    {
        if (lock)
            m_guard.emplace(*lock);
    }

private:
    std::optional<Common::CLockGuard<Common::CCriticalSection>> m_guard;
};

// Marks an update pass running on this thread. Items whose last reference
// goes while a pass runs (a monitor erased or released them) are destroyed
// when the outermost pass ends, since the pass may still be using them; one
// taken again meanwhile is left to its own last release.
class CUpdatePassScope
{
public:
    CUpdatePassScope();
    ~CUpdatePassScope();
    CUpdatePassScope(const CUpdatePassScope&) = delete;
    CUpdatePassScope& operator=(const CUpdatePassScope&) = delete;

    // True when the item's Destroy was put off until the pass ends.
    static bool Defer(IItemInternal* item);
    // The number of the pass running on this thread, which no other pass of
    // the process had; 0 outside a pass.
    static uint64_t Current();
};

// Item flags.
enum : uint32_t
{
    kItemRegistered = 0x1,
    kItemAlive = 0x2,
    kItemOwnRoot = 0x4,
};

IItemInternal* InternalOf(IItem* item);
IStoreInternal* StoreInternalOf(IStore* store);

// Item paths show the ranks of vector entries, which move when an entry
// before them comes or goes. A vector that moved ranks says so here, under its
// tree's lock, instead of visiting every entry after the change: a path made
// before is checked when it is next asked for (see CItemDelegate::Path).
void NoteRanksMoved();

class CItemDelegate
{
public:
    CItemDelegate(IItem* owner, IItemDescriptor* descriptor, IStore* parent);
    virtual ~CItemDelegate() = default;
    CItemDelegate(const CItemDelegate&) = delete;
    CItemDelegate& operator=(const CItemDelegate&) = delete;

    void AddRef();
    void Release();
    // Null: this item was erased and becomes the root of its detached subtree.
    void Orphan(IItem* newRoot);
    [[nodiscard]] Common::ErrorCode BuildPath(wchar_t** out);

    virtual IDataSystem* GetDataSystem();
    virtual uint64_t GetIndex();
    virtual int32_t GetSubtreeRefCount() { return 0; }
    virtual void SetStorageMode(uint32_t) {}
    void RefreshPath();
    virtual Common::ErrorCode Initialize();
    virtual void Uninitialize();
    virtual void RegisterWithParent();
    virtual void UnregisterFromParent();
    virtual void OrphanChildren(IItem*) {}

    Common::CCriticalSection* Lock() const { return m_lock.load(); }
    uint32_t RefCount() const { return m_refs.load(); }
    IItem* Owner() const { return m_owner; }
    IItemDescriptor* Descriptor() const { return m_descriptor; }
    IStore* Parent() const { return m_parent; }
    bool IsAlive() const { return (m_flags.load() & kItemAlive) != 0; }
    bool IsRegistered() const { return (m_flags.load() & kItemRegistered) != 0; }
    // The item's path, built when it is first asked for after the item was
    // initialised and checked again after a refresh; null before. Once ranks moved
    // anywhere (NoteRanksMoved) it is made again from the parent's path and
    // the item's index when asked for, and replaced only when it reads
    // differently: a text handed out stays valid until the item's path
    // changes and is asked for again.
    const wchar_t* Path() const;
    IItem* RootObject() const { return m_rootObject; }
    uint64_t GetPhysicalIndex();

protected:
    std::atomic<Common::CCriticalSection*> m_lock{nullptr};
    std::atomic<uint32_t> m_refs;
    IItem* m_owner;
    IItemDescriptor* m_descriptor;
    IStore* m_parent;
    std::atomic<uint32_t> m_flags;
    mutable Common::CScopedHeapText m_path;
    // The count of rank moves when m_path was last made or found right.
    mutable uint64_t m_pathMoves = 0;
    IItem* m_rootObject = nullptr;
};

class CStoreDelegate : public CItemDelegate
{
public:
    CStoreDelegate(IItem* owner, INodeDescriptor* descriptor, IStore* parent);
    ~CStoreDelegate() override;

    int32_t GetSubtreeRefCount() override;
    void SetStorageMode(uint32_t mode) override;
    Common::ErrorCode Initialize() override;
    void Uninitialize() override;
    void OrphanChildren(IItem* newRoot) override;

    virtual uint32_t GetStoreFlags();
    virtual uint32_t GetAccessRights();
    virtual uint32_t GetNotificationCaps() { return 0; }
    virtual Common::ErrorCode RegisterIndexer(IItemIndexer* indexer, const Common::GUID* model);
    virtual Common::ErrorCode Attach(IItem* child);
    virtual void UnregisterIndexer(IItemIndexer* indexer);
    virtual void Detach(IItem* child);
    virtual Common::ErrorCode DispatchEvent(CStoreMonitorDispatchList* list, CNotificationCompletionList* completions);

    [[nodiscard]] Common::ErrorCode EnumItems(IItemEnumTarget* target, const EnumItemsFilter* filter);
    [[nodiscard]] Common::ErrorCode EnumItemsBase(IItemEnumTarget* target, const EnumItemsFilter* filter);
    [[nodiscard]] Common::ErrorCode GetDirectChildItem(const ItemModelPath* path, IItem** out, bool addRef);
    [[nodiscard]] Common::ErrorCode GetItem(const wchar_t* path, IItem** out, bool addRef);
    uint64_t GetItemCount(const Common::GUID* model);
    [[nodiscard]] Common::ErrorCode InsertDefaultItem(const Common::GUID* model, IItem** out, bool addRef);
    [[nodiscard]] Common::ErrorCode InsertDefaultItem(const wchar_t* name, IItem** out, bool addRef);
    [[nodiscard]] Common::ErrorCode EraseItem(IItem* child);
    [[nodiscard]] Common::ErrorCode ResetToDefault(uint32_t flags);
    uint64_t GetChildIndex(IItem* child);
    uint64_t GetChildPhysicalIndex(IItem* child);
    void NotifyErased(CNotificationCompletionList* completions);

    [[nodiscard]] Common::ErrorCode RegisterMonitor(IStoreMonitor* monitor, uint32_t mode);
    [[nodiscard]] Common::ErrorCode UnregisterMonitor(IStoreMonitor* monitor);
    [[nodiscard]] Common::ErrorCode Update(CStoreMonitorDispatchList* list, CNotificationCompletionList* completions);

    INodeDescriptor* NodeDescriptor() const { return static_cast<INodeDescriptor*>(m_descriptor); }

protected:
    using StoreList = CChildList<IStore, IStoreInternal>;
    using ValueList = CChildList<IValue, IInitializable>;

    // One walk over the children attached when it began: each still attached
    // when its turn comes is offered once, whatever the walk's work attaches
    // or detaches meanwhile.
    class CChildWalk
    {
    public:
        explicit CChildWalk(CStoreDelegate& store);
        ~CChildWalk();
        CChildWalk(const CChildWalk&) = delete;
        CChildWalk& operator=(const CChildWalk&) = delete;

        // Call `visit`(pair) for each child in order until it answers true;
        // true when it did.
        template <class Visit> bool Values(Visit visit) { return Walk(m_store.m_values, m_valueEnd, visit); }
        template <class Visit> bool Stores(Visit visit) { return Walk(m_store.m_stores, m_storeEnd, visit); }

    private:
        template <class List, class Visit> static bool Walk(const List& list, size_t end, Visit& visit)
        {
            for (size_t k = 0; k < end; ++k)
            {
                const auto pair = list.Slot(k);
                if (pair.first && visit(pair))
                    return true;
            }
            return false;
        }

        CStoreDelegate& m_store;
        size_t m_valueEnd;
        size_t m_storeEnd;
    };

    IItemIndexer* FindIndexer(const Common::GUID* model);
    [[nodiscard]] Common::ErrorCode RegisterMonitorAsync(IStoreMonitor* monitor);
    // The steps of Initialize: the values, the child stores, then the
    // indexers; a failed step undoes what it did, InitChildren the steps before.
    [[nodiscard]] Common::ErrorCode InitChildren();
    [[nodiscard]] Common::ErrorCode InitValues();
    [[nodiscard]] Common::ErrorCode InitStores();
    [[nodiscard]] Common::ErrorCode InitIndexers();
    // Uninitialises the children in the first `count` slots, last first.
    void UninitValues(size_t count);
    void UninitStores(size_t count);

    StoreList m_stores;
    ValueList m_values;
    std::map<Common::GUID, IItemIndexer*, Common::GuidKeyLess> m_indexers;
    CStoreMonitorDispatchList m_monitorList;
    std::map<IStoreMonitor*, IStoreMonitor*> m_monitorMap;
    // The adapters of the monitors registered in mode 1, each also in the
    // list and the map.
    std::vector<Common::CScopedObject<CStoreMonitorAsyncAdapter>> m_adapters;
    Common::ErrorCode m_attachError = Common::kErrorNone;
};

// The base of every indexer: registers itself with its store under the
// model's GUID and unregisters itself when it goes.
class CItemIndexer : public Common::CExtensible<IItemIndexer>, public IInitializable
{
public:
    CItemIndexer(IItemDescriptor* descriptor, IStore* store);
    ~CItemIndexer() override;

    void* DeletingDestructor(unsigned int flags) override { return CExtensible::DeletingDestructor(flags); }

    IItemDescriptor* GetDescriptor() override { return m_descriptor; }
    Common::ErrorCode InsertDefaultItem(IItem**) override { return Common::kErrorInvalidOperation; }
    Common::ErrorCode EraseItem(IItem*) override { return Common::kErrorInvalidOperation; }
    Common::ErrorCode ResetToDefault(uint32_t flags) override;
    Common::ErrorCode DispatchEvent(CStoreMonitorDispatchList*, CNotificationCompletionList*) override { return 0; }
    uint64_t GetItemPhysicalIndex(IItem* item) override { return GetItemIndex(item); }

    Common::ErrorCode Init() override { return m_registration; }
    void Uninit() override {}

protected:
    IItemDescriptor* m_descriptor;
    IStore* m_store;
    Common::ErrorCode m_registration = Common::kErrorNone;
};
} // namespace DataSystem
