/*
 * Gives the items of a data tree their shared behaviour: reference counting, locking, paths,
 * attachment to a parent and, for stores, the look-up, enumeration, insertion, erasure and
 * updating of children. Children attach to their parent first; Initialize then runs down the tree
 * and fetches the lock that later calls take, and Uninitialize goes back in reverse. A reference
 * is counted on the item and on its root, so holding one item holds its tree. Look-ups by model go
 * through indexers registered by GUID. Update carries a stack of monitor lists down the stores,
 * and items deferred meanwhile are destroyed when the pass ends.
 */
#include "datasystem/ItemDelegate.h"

#include "common/Boundary.h"
#include "common/Log.h"
#include "common/Memory.h"
#include "common/StringUtils.h"

#include <algorithm>
#include <cwchar>

namespace DataSystem
{
namespace
{
// Buffer size in characters, terminator included, so a path part can match a short name only up to
// 127 characters.
constexpr size_t kShortNameLength = 128;

// The item's name as its parent's look-ups see it: "name[index]" for an
// element, else "name".
void FormatShortName(IItemDescriptor* descriptor, uint64_t index, wchar_t* buffer)
{
    // kNoIndex marks an item that is not an array element. A descriptor named "Item" gives
    // "Item[3]" at index 3 and plain "Item" at kNoIndex; the index is printed as 32 bits.
    if (index != kNoIndex)
        Common::FormatW(buffer, kShortNameLength, L"%s[%u]", descriptor->GetName(), static_cast<uint32_t>(index));
    else
        Common::FormatW(buffer, kShortNameLength, L"%s", descriptor->GetName());
}

// Compares with case. The name is formatted afresh each time because the index may have changed
// since the last look-up.
bool ShortNameEquals(IItem* item, const wchar_t* head)
{
    wchar_t name[kShortNameLength];
    FormatShortName(item->GetDescriptor(), item->GetIndex(), name);
    return wcscmp(name, head) == 0;
}

// Lets a nested walk's stop end the walks around it.
class CStopRelay final : public IItemEnumTarget
{
public:
    explicit CStopRelay(IItemEnumTarget* inner) : m_inner(inner) {}
    Common::ErrorCode OnEnumeratedItem(IItem* item, bool* stop) override
    {
        // The inner target writes to a local flag, so its stop can be both remembered here and
        // passed to the walk that is calling. The caller's flag is only ever set, never cleared.
        bool innerStop = false;
        const Common::ErrorCode result = m_inner->OnEnumeratedItem(item, &innerStop);
        if (innerStop)
        {
            m_stopped = true;
            *stop = true;
        }
        return result;
    }
    // Needed by a walk that descends into a store: EnumItems returns only an error code, so a stop
    // inside the nested walk would otherwise look like a normal end.
    bool Stopped() const { return m_stopped; }

private:
    IItemEnumTarget* m_inner;
    bool m_stopped = false;
};

IInitializable* InitializableOf(IItemIndexer* indexer)
{
    return static_cast<IInitializable*>(indexer->QueryInterface(IInitializable::kIid));
}

} // namespace

// The count includes the terminator and must be at least 1, since the first character is written
// here. A count whose byte size would overflow size_t is treated as out of memory. On failure *out
// is left as it was; on success the caller owns the block and gives it back with FreeString.
Common::ErrorCode AllocString(uint64_t characters, wchar_t** out)
{
    void* block = characters <= SIZE_MAX / sizeof(wchar_t) ? Common::AllocHeap(characters * sizeof(wchar_t)) : nullptr;
    if (!block)
        return Common::LogError("DataSystem::AllocString", Common::kErrorOutOfMemory, nullptr);
    *out = static_cast<wchar_t*>(block);
    **out = L'\0';
    return Common::kErrorNone;
}

// Clears the caller's pointer too, so a second call on the same variable does nothing.
void FreeString(wchar_t** text)
{
    if (*text)
        Common::FreeHeap(*text);
    *text = nullptr;
}

// Appends at the end and refuses an element that is already present, leaving the list unchanged.
// push_back can throw when memory runs out, hence the guard around the body.
Common::ErrorCode AddUnique(std::vector<IStoreMonitor*>& list, IStoreMonitor* element)
{
    return Common::GuardBoundary("DataSystem::AddUnique",
                                 [&]() -> Common::ErrorCode
                                 {
                                     if (std::find(list.begin(), list.end(), element) != list.end())
                                         return Common::LogError("DataSystem::AddUnique", Common::kErrorAlreadyExists,
                                                                 nullptr);
                                     list.push_back(element);
                                     return Common::kErrorNone;
                                 });
}

Common::ErrorCode AddUnique(std::map<IStoreMonitor*, IStoreMonitor*>& map, IStoreMonitor* key, IStoreMonitor* value)
{
    return Common::GuardBoundary("DataSystem::AddUnique",
                                 [&]() -> Common::ErrorCode
                                 {
                                     // emplace leaves an existing entry alone, so registering the
                                     // same key twice reports an error and keeps the first value.
                                     if (!map.emplace(key, value).second)
                                         return Common::LogError("DataSystem::AddUnique", Common::kErrorAlreadyExists,
                                                                 nullptr);
                                     return Common::kErrorNone;
                                 });
}

IItemInternal* InternalOf(IItem* item)
{
    return static_cast<IItemInternal*>(item->QueryInterface(IItemInternal::kIid));
}

IStoreInternal* StoreInternalOf(IStore* store)
{
    return static_cast<IStoreInternal*>(store->QueryInterface(IStoreInternal::kIid));
}

namespace
{
// The pass state belongs to the thread: how deeply the scopes are nested, the number of the
// current pass (0 when there is none) and the items waiting to be destroyed at its end. Only the
// source of the numbers is shared, so that passes on two threads get different ones.
thread_local unsigned int t_passDepth = 0;
thread_local uint64_t t_passNumber = 0;
thread_local std::vector<IItemInternal*>* t_deferred = nullptr;
std::atomic<uint64_t> g_lastPassNumber{0};
} // namespace

CUpdatePassScope::CUpdatePassScope()
{
    // Only the outermost scope draws a number; nested scopes join the pass already running.
    // fetch_add returns the old value, so the first pass of the process is number 1 and 0 stays
    // free to mean "no pass".
    if (t_passDepth++ == 0)
        t_passNumber = g_lastPassNumber.fetch_add(1) + 1;
}

CUpdatePassScope::~CUpdatePassScope()
{
    // An inner scope ending leaves the pass open, as the stores further up are still being walked
    // and may still use a deferred item.
    if (--t_passDepth != 0)
        return;
    t_passNumber = 0;
    // The list is detached before anything is destroyed. The depth is already 0, so an item
    // released by one of these Destroy calls is no longer deferred, and a new pass opened by one
    // would start a list of its own.
    std::vector<IItemInternal*>* deferred = std::exchange(t_deferred, nullptr);
    if (!deferred)
        return;
    for (size_t k = 0; k < deferred->size(); ++k)
    {
        IItemInternal* item = (*deferred)[k];
        // Taken again during the pass: its own last release destroys it.
        if (item->GetRefCount() == 0)
            item->Destroy();
    }
    delete deferred;
}

// Answers 0 outside a pass, and the same number in every nested scope of one pass.
uint64_t CUpdatePassScope::Current()
{
    return t_passNumber;
}

// True means the item will be looked at when the outermost scope ends, and the caller must not
// destroy it. Outside a pass the answer is false, and the item's end stays with the caller.
bool CUpdatePassScope::Defer(IItemInternal* item)
{
    if (t_passDepth == 0)
        return false;
    return Common::GuardBoundary(
        "DataSystem::CUpdatePassScope::Defer",
        [&]
        {
            if (!t_deferred)
                t_deferred = new std::vector<IItemInternal*>();
            // Released to 0 again after being taken again: still one end.
            if (std::find(t_deferred->begin(), t_deferred->end(), item) == t_deferred->end())
                t_deferred->push_back(item);
            return true;
        },
        false);
}

// ---- item delegate ----

CItemDelegate::CItemDelegate(IItem* owner, IItemDescriptor* descriptor, IStore* parent)
    : m_refs(parent ? 0 : 1), m_owner(owner), m_descriptor(descriptor), m_parent(parent),
      m_flags(parent ? kItemAlive : kItemAlive | kItemOwnRoot)
{
    // An item with a parent starts at 0 references and counts on the root its parent already has.
    // Without a parent it starts at 1, the reference its creator hands out, and carries
    // kItemOwnRoot, so its own last release ends it.
    if (parent)
        m_rootObject = InternalOf(parent)->GetRootObject();
}

// Counts the reference twice, on the root and on the item. Two references on one value therefore
// add 2 to the root's count, which keeps the whole tree alive even if nobody holds the root
// directly.
void CItemDelegate::AddRef()
{
    CTreeLockScope scope(Lock());
    if (m_rootObject)
        m_rootObject->AddRef();
    m_refs.fetch_add(1);
}

// Undoes one AddRef. An attached child that reaches 0 is not destroyed here, because the tree
// still keeps it; only an item marked kItemOwnRoot, a root or an erased item, ends with its last
// reference.
void CItemDelegate::Release()
{
    IItem* root = nullptr;
    IItemInternal* destroy = nullptr;
    {
        CTreeLockScope scope(Lock());
        // Read under the lock: an erase may have put the item under another root.
        root = m_rootObject;
        // fetch_sub returns the count before the subtraction, so 1 means that this was the last
        // reference.
        if (m_refs.fetch_sub(1) == 1 && (m_flags.load() & kItemOwnRoot))
            destroy = InternalOf(m_owner);
    }
    // Destroy runs after the lock scope has closed: CDataSystem::Destroy puts the end off to a
    // pool thread when it finds the lock held by the caller. The item may be gone after this call,
    // so from here on only the locals are used.
    if (destroy)
        destroy->Destroy();
    // The root is let go last, since this may end the tree that an erased item's references were
    // still holding.
    if (root)
        root->Release();
}

// Cuts an item off its tree. Null means that this item itself is erased and becomes the root of
// what lies below it; otherwise the call comes from an erased ancestor, which is passed down as
// the new root.
void CItemDelegate::Orphan(IItem* newRoot)
{
    if (!newRoot)
    {
        {
            // The erased item now answers for the references held below it;
            // they are still counted on the old root, through this item.
            CTreeLockScope scope(Lock());
            // From now on a release below also releases this item, so its count must include the
            // references already held there. With 1 reference on the erased store and 2 on a value
            // inside it, the count becomes 3, and three releases bring it to 0. Each of them still
            // passes through to the old root, which counted them at the start.
            const int32_t subtree = InternalOf(m_owner)->GetSubtreeRefCount();
            m_refs.fetch_add(static_cast<uint32_t>(subtree));
            m_flags.fetch_or(kItemOwnRoot);
        }
        UnregisterFromParent();
    }
    else
    {
        // Only the root changes for a descendant. It stays attached to its own parent, so the
        // erased branch keeps its shape.
        m_rootObject = newRoot;
    }
    // From here on Path answers with the fixed text for deleted items.
    m_flags.fetch_and(~kItemAlive);
    OrphanChildren(newRoot ? newRoot : m_owner);
}

// Climbs from parent to parent until the root's delegate answers with its owner. An item without a
// parent whose delegate does not override this has no data system.
IDataSystem* CItemDelegate::GetDataSystem()
{
    return m_parent ? m_parent->GetDataSystem() : nullptr;
}

uint64_t CItemDelegate::GetIndex()
{
    // An erased item has been unregistered by Orphan, so it answers kNoIndex without asking the
    // former parent.
    if (!IsRegistered())
        return kNoIndex;
    return StoreInternalOf(m_parent)->GetChildIndex(m_owner);
}

uint64_t CItemDelegate::GetPhysicalIndex()
{
    if (!IsRegistered())
        return kNoIndex;
    return StoreInternalOf(m_parent)->GetChildPhysicalIndex(m_owner);
}

// Joins the parent's path and the short name with a dot; without a parent path the short name is
// the whole text. The caller owns the result, and *out is untouched on failure.
Common::ErrorCode CItemDelegate::BuildPath(wchar_t** out)
{
    wchar_t name[kShortNameLength];
    FormatShortName(m_descriptor, GetIndex(), name);
    const wchar_t* parentPath = m_parent ? m_parent->GetPath() : nullptr;
    // Counts the dot but not the terminator, which is added below. For the parent "A.B" and the
    // name "C[2]" this is 3 + 1 + 4 = 8, so 9 characters are allocated.
    const size_t length = (parentPath ? wcslen(parentPath) + 1 : 0) + wcslen(name);
    wchar_t* text = nullptr;
    const Common::ErrorCode result = AllocString(length + 1, &text);
    if (result != Common::kErrorNone)
        return result;
    if (parentPath)
        Common::FormatW(text, length + 1, L"%s.%s", parentPath, name);
    else
        Common::FormatW(text, length + 1, L"%s", name);
    *out = text;
    return Common::kErrorNone;
}

namespace
{
// Every move of ranks in any tree of the process. Each tree moves its ranks
// under its own lock, and a path is read under its tree's lock, so a reader
// sees every move of its own tree; a move of another tree only makes it check
// a path that is still right.
std::atomic<uint64_t> g_rankMoves{0};
// A count of moves never reached: the path is checked when next asked for.
constexpr uint64_t kPathStale = ~uint64_t{0};
} // namespace

// Paths are asked for rarely (lines, callers' look-ups) and change with every
// index before them: each is built when asked for. A refresh only has it
// checked, so that a text handed out before stays while it reads the same.
void CItemDelegate::RefreshPath()
{
    CTreeLockScope scope(m_lock.load());
    // Makes the comparison in Path fail, so the text is built and compared again on the next call.
    // Nothing is freed here.
    m_pathMoves = kPathStale;
}

// One increment makes every cached path in the process due for a check, so no walk over the items
// behind a moved rank is needed.
void NoteRanksMoved()
{
    g_rankMoves.fetch_add(1);
}

// The returned text belongs to the item. It stays valid until a later call finds that the path has
// changed, or until Uninitialize drops it.
const wchar_t* CItemDelegate::Path() const
{
    if (!IsAlive())
        return L"[item was deleted]";
    Common::CCriticalSection* lock = m_lock.load();
    // There is no lock before Initialize or after Uninitialize. No path is built then, and the
    // answer can be null, which is why the log calls here wrap it in OrNull.
    if (!lock)
        return m_path.Get();
    CTreeLockScope scope(lock);
    // Read before the path is built. Should another tree move its ranks during the build, the
    // older count is stored below and the next call checks again, rather than missing the move.
    const uint64_t moves = g_rankMoves.load();
    if (m_path && m_pathMoves == moves)
        return m_path.Get();
    // Made afresh, since an index here or above may have moved (the parent's
    // path is checked the same way). A text that reads the same stays, so
    // that a caller still holding it keeps a valid one; on a failure the old
    // text stays, to be checked again next time.
    Common::CScopedHeapText fresh;
    if (const_cast<CItemDelegate*>(this)->BuildPath(fresh.Receive()) != Common::kErrorNone)
        return m_path.Get();
    // When the texts are equal the fresh one is dropped and the old pointer stays in use.
    if (!m_path || wcscmp(m_path.Get(), fresh.Get()) != 0)
        m_path.Reset(fresh.Detach());
    m_pathMoves = moves;
    return m_path.Get();
}

// Caches the tree's lock, which the calls on this item take from then on. Without a data system
// the lock stays null and the item counts as not initialised.
Common::ErrorCode CItemDelegate::Initialize()
{
    IDataSystem* dataSystem = GetDataSystem();
    m_lock.store(dataSystem ? dataSystem->GetLock() : nullptr);
    return Common::kErrorNone;
}

void CItemDelegate::Uninitialize()
{
    // The path goes first, while the lock is still set; a later Path call then finds neither.
    m_path.Reset();
    m_lock.store(nullptr);
}

// Does nothing for a root or for an item already registered. A failed Attach leaves the flag
// clear, so no Detach follows; a store parent remembers an error from adding the child and reports
// it from Initialize.
void CItemDelegate::RegisterWithParent()
{
    if (m_parent && !IsRegistered() && StoreInternalOf(m_parent)->Attach(m_owner) == Common::kErrorNone)
        m_flags.fetch_or(kItemRegistered);
}

void CItemDelegate::UnregisterFromParent()
{
    // Clearing the flag and testing its old value in one step makes Detach run at most once per
    // registration, however often this is called.
    if (m_flags.fetch_and(~kItemRegistered) & kItemRegistered)
        StoreInternalOf(m_parent)->Detach(m_owner);
}

// ---- store delegate ----

CStoreDelegate::CStoreDelegate(IItem* owner, INodeDescriptor* descriptor, IStore* parent)
    : CItemDelegate(owner, descriptor, parent)
{
}

CStoreDelegate::~CStoreDelegate()
{
    // Work still queued for an adapter calls its monitor no more; the adapters go with m_adapters.
    for (const auto& adapter : m_adapters)
        adapter.Get()->State()->Disable();
}

// Adds up the references held below this store, without its own. A child store counted 1 that
// contains a value counted 2 gives 3. No reference is counted twice, because AddRef raises the
// item and the root but not the stores between them.
int32_t CStoreDelegate::GetSubtreeRefCount()
{
    CTreeLockScope scope(Lock());
    int32_t sum = 0;
    auto add = [&sum](const auto& child)
    {
        IItemInternal* internal = InternalOf(child.first);
        sum += internal->GetSubtreeRefCount() + static_cast<int32_t>(internal->GetRefCount());
    };
    m_values.ForEach(add);
    m_stores.ForEach(add);
    return sum;
}

// The mode is not kept here, only handed to the direct children; a child store with this
// implementation hands it on in turn.
void CStoreDelegate::SetStorageMode(uint32_t mode)
{
    auto set = [mode](const auto& child) { InternalOf(child.first)->SetStorageMode(mode); };
    m_values.ForEach(set);
    m_stores.ForEach(set);
}

Common::ErrorCode CStoreDelegate::Initialize()
{
    // A child that could not be added would be missing from the tree without notice, so the store
    // refuses to start.
    if (m_attachError != Common::kErrorNone)
        return m_attachError;
    // The lock has to be in place before the children are initialised, since calls on this store
    // made by them take it.
    Common::ErrorCode result = CItemDelegate::Initialize();
    if (result != Common::kErrorNone)
        return result;
    // Slots keep their places while the children are initialised, whatever
    // leaves meanwhile, so that the undo steps reach exactly the ones done.
    m_values.BeginWalk();
    m_stores.BeginWalk();
    result = InitChildren();
    // InitChildren has already undone its own part, so only the base step is left to take back.
    if (result != Common::kErrorNone)
        CItemDelegate::Uninitialize();
    m_stores.EndWalk();
    m_values.EndWalk();
    return result;
}

// Values come first, then child stores, then the indexers. Each step undoes its own partial work
// when it fails, so this method only has to undo the steps completed before it.
Common::ErrorCode CStoreDelegate::InitChildren()
{
    Common::ErrorCode result = InitValues();
    if (result != Common::kErrorNone)
        return result;
    result = InitStores();
    if (result != Common::kErrorNone)
    {
        UninitValues(m_values.Slots());
        return result;
    }
    // The indexers' entries attach after the slots walked above.
    const size_t storeSlots = m_stores.Slots();
    // When this fails the indexers have already been taken back, and the stores are undone only up
    // to the slot count noted above. Slots added by the indexers lie beyond it.
    result = InitIndexers();
    if (result != Common::kErrorNone)
    {
        UninitStores(storeSlots);
        UninitValues(m_values.Slots());
    }
    return result;
}

// A slot emptied by a child that left counts as done. The slot count is read again on each turn,
// so a value attached meanwhile is initialised as well.
Common::ErrorCode CStoreDelegate::InitValues()
{
    for (size_t k = 0; k < m_values.Slots(); ++k)
    {
        const auto value = m_values.Slot(k);
        const Common::ErrorCode result = value.first ? value.second->Init() : Common::kErrorNone;
        if (result != Common::kErrorNone)
        {
            // Slot k itself failed and is not undone. With a failure at k = 2, slots 1 and 0 are
            // taken back, in that order.
            UninitValues(k);
            return result;
        }
    }
    return Common::kErrorNone;
}

// Works like InitValues, except that the initialising interface is queried from the store, as its
// slot holds the internal store interface instead.
Common::ErrorCode CStoreDelegate::InitStores()
{
    for (size_t k = 0; k < m_stores.Slots(); ++k)
    {
        const auto store = m_stores.Slot(k);
        const Common::ErrorCode result =
            store.first ? static_cast<IInitializable*>(store.first->QueryInterface(IInitializable::kIid))->Init()
                        : Common::kErrorNone;
        if (result != Common::kErrorNone)
        {
            UninitStores(k);
            return result;
        }
    }
    return Common::kErrorNone;
}

Common::ErrorCode CStoreDelegate::InitIndexers()
{
    // The map is walked in place: nothing here allocates, so nothing throws
    // out of a Release that ends a tree.
    for (auto indexer = m_indexers.begin(); indexer != m_indexers.end(); ++indexer)
    {
        const Common::ErrorCode result = InitializableOf(indexer->second)->Init();
        if (result != Common::kErrorNone)
        {
            // Stepping back before each use skips the indexer that failed and ends with the first
            // one.
            while (indexer != m_indexers.begin())
                InitializableOf((--indexer)->second)->Uninit();
            return result;
        }
    }
    return Common::kErrorNone;
}

// Takes back the slots below count, last one first. A count of 0 does nothing, and slots emptied
// meanwhile are skipped.
void CStoreDelegate::UninitValues(size_t count)
{
    while (count-- > 0)
        if (const auto value = m_values.Slot(count); value.first)
            value.second->Uninit();
}

void CStoreDelegate::UninitStores(size_t count)
{
    while (count-- > 0)
        if (const auto store = m_stores.Slot(count); store.first)
            static_cast<IInitializable*>(store.first->QueryInterface(IInitializable::kIid))->Uninit();
}

// The reverse of Initialize: indexers, stores, values, and the base last, so that this store keeps
// its lock until its children are done.
void CStoreDelegate::Uninitialize()
{
    for (auto indexer = m_indexers.rbegin(); indexer != m_indexers.rend(); ++indexer)
        InitializableOf(indexer->second)->Uninit();
    for (size_t k = m_stores.Slots(); k-- > 0;)
        if (const auto store = m_stores.Slot(k); store.first)
            static_cast<IInitializable*>(store.first->QueryInterface(IInitializable::kIid))->Uninit();
    for (size_t k = m_values.Slots(); k-- > 0;)
        if (const auto value = m_values.Slot(k); value.first)
            value.second->Uninit();
    CItemDelegate::Uninitialize();
}

void CStoreDelegate::OrphanChildren(IItem* newRoot)
{
    // Each child passes the same root on, so the whole branch ends up counting on the erased item
    // and not on its direct parents.
    auto orphan = [newRoot](const auto& child) { InternalOf(child.first)->Orphan(newRoot); };
    m_values.ForEach(orphan);
    m_stores.ForEach(orphan);
}

uint32_t CStoreDelegate::GetStoreFlags()
{
    const uint32_t flags = NodeDescriptor()->GetFlags();
    // Compared as a whole value, not as a bit: kNodeInherit combined with another flag is returned
    // as it is. A store directly under the root that inherits gets 0, the answer of CRootDelegate.
    if (flags == kNodeInherit)
        return m_parent ? m_parent->GetStoreFlags() : 0;
    return flags;
}

uint32_t CStoreDelegate::GetAccessRights()
{
    // Rights come down from the nearest ancestor that answers for itself; with no parent there are
    // none.
    return m_parent ? m_parent->GetAccessRights() : 0;
}

Common::ErrorCode CStoreDelegate::RegisterIndexer(IItemIndexer* indexer, const Common::GUID* model)
{
    return Common::GuardBoundary("DataSystem::CStoreDelegate::Attach",
                                 [&]() -> Common::ErrorCode
                                 {
                                     // A second indexer for the same model replaces the first. The
                                     // map does not own the indexers; each one takes itself out in
                                     // its destructor.
                                     m_indexers.insert_or_assign(*model, indexer);
                                     return Common::kErrorNone;
                                 });
}

// Searches by pointer rather than by GUID, so an indexer that was replaced in the map does not
// remove its successor when it goes.
void CStoreDelegate::UnregisterIndexer(IItemIndexer* indexer)
{
    for (auto it = m_indexers.begin(); it != m_indexers.end(); ++it)
        if (it->second == indexer)
        {
            m_indexers.erase(it);
            return;
        }
}

Common::ErrorCode CStoreDelegate::Attach(IItem* child)
{
    Common::ErrorCode result;
    // Sorts the child by the interface it answers to, store before value, and keeps its
    // initialising interface beside it, so that later walks need fewer queries.
    if (auto* store = static_cast<IStore*>(child->QueryInterface(IStore::kIid)))
        result = m_stores.Add(store, StoreInternalOf(store));
    else if (auto* value = static_cast<IValue*>(child->QueryInterface(IValue::kIid)))
        result = m_values.Add(value, static_cast<IInitializable*>(child->QueryInterface(IInitializable::kIid)));
    else
        return Common::LogError("DataSystem::CStoreDelegate::Attach", Common::kErrorInvalidOperation, nullptr);
    // Kept until Initialize, since children attach before there is a caller to report to. A later
    // Attach that succeeds does not clear it.
    if (result != Common::kErrorNone)
        m_attachError = result;
    return result;
}

// Must test the interfaces in the same order as Attach, so that the child is looked for in the
// list it was put into.
void CStoreDelegate::Detach(IItem* child)
{
    if (auto* store = static_cast<IStore*>(child->QueryInterface(IStore::kIid)))
        m_stores.Remove(store);
    else if (auto* value = static_cast<IValue*>(child->QueryInterface(IValue::kIid)))
        m_values.Remove(value);
}

// Notes the slot counts at the start and holds the slots in place for its lifetime. A child
// detached meanwhile leaves an empty slot, and one attached meanwhile lands behind the noted end.
CStoreDelegate::CChildWalk::CChildWalk(CStoreDelegate& store)
    : m_store(store), m_valueEnd(store.m_values.Slots()), m_storeEnd(store.m_stores.Slots())
{
    m_store.m_values.BeginWalk();
    m_store.m_stores.BeginWalk();
}

CStoreDelegate::CChildWalk::~CChildWalk()
{
    m_store.m_stores.EndWalk();
    m_store.m_values.EndWalk();
}

// Answers null for a null model as well as for an unknown one. The callers hold the tree's lock,
// as the map may change otherwise.
IItemIndexer* CStoreDelegate::FindIndexer(const Common::GUID* model)
{
    if (!model)
        return nullptr;
    auto found = m_indexers.find(*model);
    return found != m_indexers.end() ? found->second : nullptr;
}

Common::ErrorCode CStoreDelegate::EnumItems(IItemEnumTarget* target, const EnumItemsFilter* filter)
{
    // The walk holds the store: one that a target erases meanwhile stays,
    // detached, until the walk is over, and goes with its last release here,
    // after its walk (a store above it may still be walking, under the lock).
    IItem* owner = m_owner;
    // A local copy of the owner is used for the reference, because the final Release may destroy
    // this delegate together with it.
    owner->AddRef();
    Common::ErrorCode result;
    {
        CTreeLockScope scope(Lock());
        result = EnumItemsBase(target, filter);
    }
    // Placed after the lock scope on purpose: if this is the last reference the item ends here,
    // and the result is already in a local.
    owner->Release();
    return result;
}

// Offers the direct values, then the direct stores, and only then goes into each store if asked
// to. A store is thus seen before its contents, and all siblings before the next level.
Common::ErrorCode CStoreDelegate::EnumItemsBase(IItemEnumTarget* target, const EnumItemsFilter* filter)
{
    const EnumItemsFilter all{0, nullptr, nullptr};
    // No filter means every direct child, without descending.
    if (!filter)
        filter = &all;
    if (filter->model)
        return Common::LogError("DataSystem::CStoreDelegate::EnumItemsBase", Common::kErrorNotImplemented,
                                L"Support for model GUID enumeration not implemented yet");
    CStopRelay relay(target);
    const Common::GUID* iid = filter->interface;
    const bool values = !iid || *iid == IValue::kIid;
    const bool stores = !iid || *iid == IStore::kIid || *iid == IStoreInternal::kIid;
    // An interface other than the basic value and store ones can be found on either kind of child,
    // so both lists are walked and each child is queried for it.
    const bool other = iid && !values && !stores;
    const bool recursive = filter->recursive == 1;
    // Every child attached when the walk began and still attached when its
    // turn comes is offered once, whatever the target erases or inserts.
    CChildWalk walk(*this);
    Common::ErrorCode result = Common::kErrorNone;
    // Returns true to end the walk, either on an error or on a stop. After a stop the result is
    // still kErrorNone, so stopping early counts as success.
    auto offer = [&](auto* item)
    {
        if (other && !item->QueryInterface(*iid))
            return false;
        bool stop = false;
        result = relay.OnEnumeratedItem(item, &stop);
        return result != Common::kErrorNone || stop;
    };
    if ((values || other) && walk.Values([&](const auto& value) { return offer(value.first); }))
        return result;
    if ((stores || other) && walk.Stores([&](const auto& store) { return offer(store.first); }))
        return result;
    if (recursive && walk.Stores(
                         [&](const auto& store)
                         {
                             // The relay and not the original target goes down, so that a stop at
                             // any depth reaches Stopped here and ends this walk too.
                             result = store.first->EnumItems(&relay, filter);
                             return result != Common::kErrorNone || relay.Stopped();
                         }))
        return result;
    return Common::kErrorNone;
}

// Finds a child by model and index, then follows the rest of the path one store at a time. On
// failure *out is not written.
Common::ErrorCode CStoreDelegate::GetDirectChildItem(const ItemModelPath* path, IItem** out, bool addRef)
{
    if (!path || !out)
        return Common::kErrorInvalidParameter;
    CTreeLockScope scope(Lock());
    IItemIndexer* indexer = FindIndexer(path->model);
    if (!indexer)
    {
        wchar_t guid[Common::GUID::kTextLength] = L"";
        if (path->model)
            Common::GUID::ToString(*path->model, guid);
        if (path->index == kNoIndex)
            return Common::LogError("DataSystem::CStoreDelegate::GetDirectChildItem", Common::kErrorNotFound,
                                    L"Could not find item '%s' in store '%s'", guid, m_descriptor->GetName());
        return Common::LogError("DataSystem::CStoreDelegate::GetDirectChildItem", Common::kErrorNotFound,
                                L"Could not find item '%s[%u]'", guid, static_cast<uint32_t>(path->index));
    }
    IItem* item = nullptr;
    Common::ErrorCode result = indexer->GetItem(path->index, &item);
    if (result != Common::kErrorNone)
        return result;
    if (path->next)
    {
        // More path follows, so the item has to be a store; a value in the middle of a path is
        // reported as not found.
        auto* store = static_cast<IStore*>(item->QueryInterface(IStore::kIid));
        if (!store)
            return Common::LogError("DataSystem::CStoreDelegate::GetItem", Common::kErrorNotFound,
                                    L"Could not find item: item '%s' is not a store", item->GetPath());
        const ItemModelPath next = *path->next;
        IItem* found = nullptr;
        result = store->GetItem(&next, &found);
        if (result != Common::kErrorNone)
            return result;
        item = found;
    }
    // Only the final item gets a reference, and still under the lock, so it cannot be erased
    // between being found and being counted. Without addRef the pointer is good only while the
    // tree keeps the item.
    if (addRef)
        item->AddRef();
    *out = item;
    return Common::kErrorNone;
}

// Resolves a dotted text path by its first part and leaves the rest to the child.
// "Group.Item[2].Size" is split into the head "Group" and the tail "Item[2].Size", which the store
// Group then resolves in the same way.
Common::ErrorCode CStoreDelegate::GetItem(const wchar_t* path, IItem** out, bool addRef)
{
    if (!path || !out)
        return Common::kErrorInvalidParameter;
    const wchar_t* dot = wcschr(path, L'.');
    const size_t headLength = dot ? static_cast<size_t>(dot - path) : wcslen(path);
    const wchar_t* tail = dot ? dot + 1 : nullptr;
    CTreeLockScope scope(Lock());
    IItem* item = nullptr;
    // A head longer than any short name can be matches nothing.
    if (headLength < kShortNameLength)
    {
        wchar_t head[kShortNameLength];
        // The length test above leaves room for the terminator: a head of 127 characters fills
        // places 0 to 126 and ends at 127.
        wmemcpy(head, path, headLength);
        head[headLength] = L'\0';
        // With a tail left only a store can match. The first store with the right name decides: if
        // the tail is not found in it, its error is returned and no other store is tried.
        if (tail)
        {
            for (size_t k = 0; k < m_stores.Slots() && !item; ++k)
            {
                IStore* store = m_stores.Slot(k).first;
                if (store && ShortNameEquals(store, head))
                {
                    const Common::ErrorCode result = store->GetItemByPath(tail, &item);
                    if (result != Common::kErrorNone)
                        return result;
                }
            }
        }
        else
        {
            // On the last part values are searched first, so a value hides a store with the same
            // short name. Empty slots, left by detached children, are skipped.
            for (size_t k = 0; k < m_values.Slots() && !item; ++k)
                if (IValue* value = m_values.Slot(k).first; value && ShortNameEquals(value, head))
                    item = value;
            for (size_t k = 0; k < m_stores.Slots() && !item; ++k)
                if (IStore* store = m_stores.Slot(k).first; store && ShortNameEquals(store, head))
                    item = store;
        }
    }
    if (!item)
        return Common::LogError("DataSystem::CStoreDelegate::GetItem", Common::kErrorNotFound,
                                L"Could not find item '%s' in store '%s'", path, m_descriptor->GetName());
    if (addRef)
        item->AddRef();
    *out = item;
    return Common::kErrorNone;
}

uint64_t CStoreDelegate::GetItemCount(const Common::GUID* model)
{
    CTreeLockScope scope(Lock());
    IItemIndexer* indexer = FindIndexer(model);
    if (!indexer)
    {
        Common::LogError("DataSystem::CStoreDelegate::GetItemCount", Common::kErrorNotFound, nullptr);
        // An unknown model gives kNoIndex rather than 0, so callers can tell it from an empty list
        // and must test for it before counting up to the result.
        return kNoIndex;
    }
    return indexer->GetItemCount();
}

Common::ErrorCode CStoreDelegate::InsertDefaultItem(const Common::GUID* model, IItem** out, bool addRef)
{
    if (!out)
        return Common::kErrorInvalidParameter;
    CTreeLockScope scope(Lock());
    IDataSystem* dataSystem = GetDataSystem();
    // Checked before the look-up, so a read-only tree refuses whatever the model is.
    if (dataSystem && (dataSystem->GetFlags() & kDataSystemReadOnly))
        return Common::LogError("DataSystem::CStoreDelegate::InsertDefaultItem", Common::kErrorInvalidOperation,
                                L"Cannot create new item: Data system '%s' is read-only", dataSystem->GetName());
    IItemIndexer* indexer = FindIndexer(model);
    if (!indexer)
        return Common::LogError("DataSystem::CStoreDelegate::InsertDefaultItem", Common::kErrorNotFound, nullptr);
    IItem* item = nullptr;
    const Common::ErrorCode result = indexer->InsertDefaultItem(&item);
    if (result != Common::kErrorNone)
        return result;
    // The new item starts at 0 references and is kept by the tree; the caller gets a reference of
    // its own only on request.
    if (addRef)
        item->AddRef();
    *out = item;
    return Common::kErrorNone;
}

Common::ErrorCode CStoreDelegate::InsertDefaultItem(const wchar_t* name, IItem** out, bool addRef)
{
    if (!name || !out)
        return Common::kErrorInvalidParameter;
    CTreeLockScope scope(Lock());
    const Common::GUID* model = nullptr;
    // Compares names with case and takes the first match in the map's order. The search is linear,
    // unlike the look-up by GUID.
    for (const auto& indexer : m_indexers)
        if (wcscmp(indexer.second->GetDescriptor()->GetName(), name) == 0)
        {
            model = &indexer.first;
            break;
        }
    if (!model)
        return Common::LogError("DataSystem::CStoreDelegate::InsertDefaultItem", Common::kErrorNotFound,
                                L"Could not find item '%s' in store '%s'", name, Common::OrNull(Path()));
    // The pointer leads into the map's own key. A copy stays valid whatever the insertion does to
    // the map. The call below takes the same lock again, so that lock has to allow re-entry.
    const Common::GUID copy = *model;
    return InsertDefaultItem(&copy, out, addRef);
}

Common::ErrorCode CStoreDelegate::EraseItem(IItem* child)
{
    CTreeLockScope scope(Lock());
    IDataSystem* dataSystem = GetDataSystem();
    if (dataSystem && (dataSystem->GetFlags() & kDataSystemReadOnly))
        return Common::LogError("DataSystem::CStoreDelegate::EraseItem", Common::kErrorInvalidOperation,
                                L"Cannot delete item: Data system '%s' is read-only", dataSystem->GetName());
    // The child's own model selects the indexer, which does the actual erasing; nothing is changed
    // when none is registered.
    IItemIndexer* indexer = FindIndexer(child->GetModelGuid());
    if (!indexer)
        return Common::LogError("DataSystem::CStoreDelegate::EraseItem", Common::kErrorNotFound, nullptr);
    return indexer->EraseItem(child);
}

Common::ErrorCode CStoreDelegate::ResetToDefault(uint32_t flags)
{
    CTreeLockScope scope(Lock());
    // The indexers are copied out first, so that a change to the map during a reset does not upset
    // the loop. The answer is kErrorNone whatever the single resets return.
    std::vector<IItemIndexer*> indexers;
    for (const auto& indexer : m_indexers)
        indexers.push_back(indexer.second);
    for (IItemIndexer* indexer : indexers)
        indexer->ResetToDefault(flags);
    return Common::kErrorNone;
}

// The other half of CItemDelegate::GetIndex: the child asks its parent, and the parent asks the
// indexer for the child's model. A child that belongs to no indexer gets kNoIndex, so its name is
// written without brackets.
uint64_t CStoreDelegate::GetChildIndex(IItem* child)
{
    IItemIndexer* indexer = FindIndexer(child->GetModelGuid());
    return indexer ? indexer->GetItemIndex(child) : kNoIndex;
}

uint64_t CStoreDelegate::GetChildPhysicalIndex(IItem* child)
{
    IItemIndexer* indexer = FindIndexer(child->GetModelGuid());
    return indexer ? indexer->GetItemPhysicalIndex(child) : kNoIndex;
}

void CStoreDelegate::NotifyErased(CNotificationCompletionList* completions)
{
    // Reaches the monitors registered on this very store, with the store itself as the erased
    // item.
    m_monitorList.OnItemErase(m_owner, completions);
}

Common::ErrorCode CStoreDelegate::DispatchEvent(CStoreMonitorDispatchList* list,
                                                CNotificationCompletionList* completions)
{
    // Copied because a monitor called from an indexer may change the map. One failing indexer is
    // logged and the rest still run, so the result is always kErrorNone.
    std::vector<IItemIndexer*> indexers;
    for (const auto& indexer : m_indexers)
        indexers.push_back(indexer.second);
    for (IItemIndexer* indexer : indexers)
        if (indexer->DispatchEvent(list, completions) != Common::kErrorNone)
            Common::LogMessage(Common::kLogWarning, Common::kLogCategory,
                               L"Warning: error raised during event - scanning remaining indexers anyway");
    return Common::kErrorNone;
}

// Mode 0 calls the monitor directly from the update pass, mode 1 goes through an adapter, and
// other modes are refused. The store must be initialised, as it has no lock before that.
Common::ErrorCode CStoreDelegate::RegisterMonitor(IStoreMonitor* monitor, uint32_t mode)
{
    Common::CCriticalSection* lock = Lock();
    if (!lock || !monitor)
        return Common::LogError("DataSystem::CStoreDelegate::RegisterMonitor",
                                lock ? Common::kErrorInvalidParameter : Common::kErrorInvalidOperation, nullptr);
    CTreeLockScope scope(lock);
    auto* owner = static_cast<IStore*>(m_owner);
    // Asked through the owner and not through this delegate, so that a store class answering for
    // itself is respected. The same goes for the capabilities below.
    if (!(owner->GetAccessRights() & kRightMonitor))
        return Common::LogError("DataSystem::CStoreDelegate::RegisterMonitor", Common::kErrorAccessDenied,
                                L"Store '%s' does not have monitoring rights", Common::OrNull(Path()));
    const uint32_t caps = owner->GetNotificationCaps();
    // This note and the two after it only inform: the monitor is registered even if the store
    // cannot produce some of the notifications.
    if (!(caps & kCapsSelfUpdating))
        Common::LogMessage(Common::kLogNote, Common::kLogCategory,
                           L"Warning: Store '%s' must be manually updated in order to generate notifications",
                           Common::OrNull(Path()));
    if (!(caps & kCapsInsertErase))
        Common::LogMessage(Common::kLogNote, Common::kLogCategory,
                           L"Warning: Store '%s' will not generate OnItemInsert/OnItemErase notifications",
                           Common::OrNull(Path()));
    if (!(caps & kCapsValueChange))
        Common::LogMessage(Common::kLogNote, Common::kLogCategory,
                           L"Warning: Store '%s' will not generate OnValueChange notifications",
                           Common::OrNull(Path()));
    if (mode == 1)
        return RegisterMonitorAsync(monitor);
    if (mode != 0)
        return Common::LogError("DataSystem::CStoreDelegate::RegisterMonitor", Common::kErrorInvalidParameter, nullptr);
    // The map leads from the caller's monitor to the entry in the monitor list. Here both are the
    // same; for an asynchronous monitor the entry is the adapter. It is filled first because it
    // refuses duplicates, and is taken back if the list cannot grow.
    Common::ErrorCode result = AddUnique(m_monitorMap, monitor, monitor);
    if (result != Common::kErrorNone)
        return result;
    result = m_monitorList.Push(monitor);
    if (result != Common::kErrorNone)
        m_monitorMap.erase(monitor);
    return result;
}

Common::ErrorCode CStoreDelegate::RegisterMonitorAsync(IStoreMonitor* monitor)
{
    // Tested before anything is allocated. It covers both modes, so a monitor cannot be registered
    // once directly and once asynchronously on the same store.
    if (m_monitorMap.count(monitor))
        return Common::LogError("DataSystem::AddUnique", Common::kErrorAlreadyExists, nullptr);
    auto state = Common::CCountedRef<CAsyncMonitorState>::Adopt(new (std::nothrow) CAsyncMonitorState(monitor));
    // A failed allocation of the state leaves the adapter null too, so the single test below
    // covers both.
    Common::CScopedObject<CStoreMonitorAsyncAdapter> adapter(
        state ? new (std::nothrow) CStoreMonitorAsyncAdapter(std::move(state)) : nullptr);
    if (!adapter)
        return Common::LogError("DataSystem::CStoreDelegate::RegisterMonitorAsync::<lambda_1>::operator ()",
                                Common::kErrorOutOfMemory, nullptr);
    // Taken before the adapter is moved into m_adapters, since the undo steps and the map still
    // need the plain pointer.
    IStoreMonitor* entry = adapter.Get();
    Common::ErrorCode result = AddUnique(m_monitorMap, monitor, entry);
    if (result != Common::kErrorNone)
        return result;
    result = m_monitorList.Push(entry);
    if (result == Common::kErrorNone)
        result = Common::GuardBoundary("DataSystem::CStoreDelegate::RegisterMonitor",
                                       [&]() -> Common::ErrorCode
                                       {
                                           // Moves nothing when there is no room.
                                           m_adapters.push_back(std::move(adapter));
                                           return Common::kErrorNone;
                                       });
    if (result != Common::kErrorNone)
    {
        // If the adapter was not moved, the local still owns it, so it is destroyed on return,
        // after the list and the map have let go of it.
        m_monitorList.Remove(entry);
        m_monitorMap.erase(monitor);
    }
    return result;
}

// Removes the monitor under the lock, then makes sure that queued work no longer calls it. Direct
// monitors have no adapter, so for them the second part is skipped.
Common::ErrorCode CStoreDelegate::UnregisterMonitor(IStoreMonitor* monitor)
{
    Common::CCriticalSection* lock = Lock();
    if (!lock)
        return Common::LogError("DataSystem::CStoreDelegate::UnregisterMonitor", Common::kErrorInvalidOperation,
                                nullptr);
    // Kept past the adapter, for the wait below.
    Common::CCountedRef<CAsyncMonitorState> state;
    {
        CTreeLockScope scope(lock);
        auto found = m_monitorMap.find(monitor);
        if (found == m_monitorMap.end())
            return Common::LogError("DataSystem::CStoreDelegate::UnregisterMonitor", Common::kErrorNotFound, nullptr);
        IStoreMonitor* entry = found->second;
        // The list holds the entry, which for an asynchronous monitor is the adapter and not the
        // pointer the caller passed in.
        m_monitorList.Remove(entry);
        m_monitorMap.erase(found);
        auto adapter = std::find_if(m_adapters.begin(), m_adapters.end(),
                                    [entry](const auto& held) { return held.Get() == entry; });
        if (adapter != m_adapters.end())
        {
            // Takes a reference of its own before the adapter is erased, which would otherwise be
            // free to take the state with it.
            state = Common::CCountedRef<CAsyncMonitorState>(adapter->Get()->State());
            m_adapters.erase(adapter);
        }
    }
    // Outside the lock scope above, so the lock is still held here only if the caller itself held
    // it on entry. In that case a call already under way may outlast this method, and the monitor
    // has to live until it is over.
    if (state)
    {
        // A call in progress may need the lock to finish: only a caller that
        // does not hold it can wait for that call.
        if (lock->IsHeldByCallingThread())
            state->Disable();
        else
            state->DisableAndWait();
    }
    return Common::kErrorNone;
}

// Dispatches this store's own events, then goes down into its child stores. The outermost call
// passes null for both lists and gets local ones, which the calls below share.
Common::ErrorCode CStoreDelegate::Update(CStoreMonitorDispatchList* list, CNotificationCompletionList* completions)
{
    Common::CCriticalSection* lock = Lock();
    if (!lock)
        return Common::LogError("DataSystem::CStoreDelegate::Update", Common::kErrorInvalidOperation, nullptr);
    CTreeLockScope scope(lock);
    // Declared after the lock scope and therefore ended before it: items deferred in an outermost
    // pass are destroyed while the lock is still held.
    CUpdatePassScope pass;
    std::optional<CStoreMonitorDispatchList> ownList;
    std::optional<CNotificationCompletionList> ownCompletions;
    CStoreMonitorDispatchList* dispatch = list ? list : &ownList.emplace();
    CNotificationCompletionList* queue = completions ? completions : &ownCompletions.emplace();
    // While this store's monitors are on the stack, events from the stores below reach them as
    // well. If the push fails the pass goes on without them.
    const bool pushed = dispatch->Push(&m_monitorList) == Common::kErrorNone;
    DispatchEvent(dispatch, queue);
    // A monitor may erase entries while the walk runs: every store attached
    // when it began and still attached gets its turn.
    Common::ErrorCode result = Common::kErrorNone;
    CChildWalk walk(*this);
    walk.Stores(
        [&](const auto& store)
        {
            // Stores with this capability are left out of the walk; returning false moves on to
            // the next one.
            if (store.first->GetNotificationCaps() & kCapsQueuesMonitor)
                return false;
            result = store.second->Update(dispatch, queue);
            // The first store that fails ends the walk, and its error is returned after the
            // clean-up below.
            return result != Common::kErrorNone;
        });
    // A queue made here ends before the monitor list is taken off the stack, so its destructor
    // still finds the list as it was during the walk. A queue passed in stays with the caller.
    ownCompletions.reset();
    // Only a successful push is matched by a pop; otherwise the entry of the store above would be
    // removed.
    if (pushed)
        dispatch->Pop();
    // Pushes and pops must balance, so a list made here is empty by now. A list passed in still
    // holds the entries of the stores above and is not tested.
    if (ownList && ownList->Size() != 0)
        Common::LogMessage(Common::kLogWarning, Common::kLogCategory,
                           L"WARNING: Monitor list for CStoreMonitorDispatchList 0x%p is not empty. This may "
                           L"indicate a memory leak on the caller side.",
                           static_cast<void*>(&*ownList));
    return result;
}

// ---- indexer base ----

CItemIndexer::CItemIndexer(IItemDescriptor* descriptor, IStore* store) : m_descriptor(descriptor), m_store(store)
{
    RegisterInterfaceBase(IInitializable::kIid, static_cast<IInitializable*>(this));
    RegisterInterfaceBase(IItemIndexer::kIid, static_cast<IItemIndexer*>(this));
    // The store keeps this address, so the indexer must stay where it was built. A constructor
    // cannot return the result, so it is kept in a member.
    m_registration = StoreInternalOf(store)->RegisterIndexer(this, descriptor->GetGuid());
}

CItemIndexer::~CItemIndexer()
{
    // Uses the store, which therefore has to outlive its indexers.
    StoreInternalOf(m_store)->UnregisterIndexer(this);
}

// Resets each item that Enumerate offers, through a small local target that carries the flags. It
// never sets the stop flag and does not pass on an item's result, so one item that fails does not
// keep the others from being reset.
Common::ErrorCode CItemIndexer::ResetToDefault(uint32_t flags)
{
    class CReset final : public IItemEnumTarget
    {
    public:
        explicit CReset(uint32_t flags) : m_flags(flags) {}
        Common::ErrorCode OnEnumeratedItem(IItem* item, bool*) override
        {
            item->ResetToDefault(m_flags);
            return Common::kErrorNone;
        }

    private:
        uint32_t m_flags;
    } reset(flags);
    return Enumerate(&reset);
}
} // namespace DataSystem
