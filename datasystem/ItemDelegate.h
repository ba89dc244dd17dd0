#pragma once

// The state every node keeps (owner, parent, descriptor, references, path)
// and the store's children, indexers and monitors. Public objects forward
// their interface operations here.

#include "common/ScopedHandles.h"
#include "datasystem/DataSystemInterfaces.h"
#include "datasystem/Monitors.h"

#include <atomic>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace DataSystem
{
// A text of `characters` characters (terminator included) on the process heap; 1 when none is available.
Common::ErrorCode AllocString(uint64_t characters, wchar_t** out);
void FreeString(wchar_t** text);

// Adds the element unless an equal one is there: 13 when it is, 4 when the
// container throws.
Common::ErrorCode AddUnique(std::vector<IStoreMonitor*>& list, IStoreMonitor* element);
Common::ErrorCode AddUnique(std::map<IStoreMonitor*, IStoreMonitor*>& map, IStoreMonitor* key, IStoreMonitor* value);
template <class First, class Second>
Common::ErrorCode AddUnique(std::vector<std::pair<First*, Second*>>& list, First* first, Second* second);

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
    Common::ErrorCode BuildPath(wchar_t** out);

    virtual IDataSystem* GetDataSystem();
    virtual uint64_t GetIndex();
    virtual int32_t GetSubtreeRefCount() { return 0; }
    virtual void SetStorageMode(uint32_t) {}
    virtual void RefreshPath();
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
    // initialised and again after a refresh; null before.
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
    IItem* m_rootObject = nullptr;
};

class CStoreDelegate : public CItemDelegate
{
public:
    CStoreDelegate(IItem* owner, INodeDescriptor* descriptor, IStore* parent);
    ~CStoreDelegate() override;

    int32_t GetSubtreeRefCount() override;
    void SetStorageMode(uint32_t mode) override;
    void RefreshPath() override;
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

    Common::ErrorCode EnumItems(IItemEnumTarget* target, const EnumItemsFilter* filter);
    Common::ErrorCode EnumItemsBase(IItemEnumTarget* target, const EnumItemsFilter* filter);
    Common::ErrorCode GetDirectChildItem(const ItemModelPath* path, IItem** out, bool addRef);
    Common::ErrorCode GetItem(const wchar_t* path, IItem** out, bool addRef);
    uint64_t GetItemCount(const Common::GUID* model);
    Common::ErrorCode InsertDefaultItem(const Common::GUID* model, IItem** out, bool addRef);
    Common::ErrorCode InsertDefaultItem(const wchar_t* name, IItem** out, bool addRef);
    Common::ErrorCode EraseItem(IItem* child);
    Common::ErrorCode ResetToDefault(uint32_t flags);
    uint64_t GetChildIndex(IItem* child);
    uint64_t GetChildPhysicalIndex(IItem* child);
    void NotifyErased(CNotificationCompletionList* completions);

    Common::ErrorCode RegisterMonitor(IStoreMonitor* monitor, uint32_t mode);
    Common::ErrorCode UnregisterMonitor(IStoreMonitor* monitor);
    Common::ErrorCode Update(CStoreMonitorDispatchList* list, CNotificationCompletionList* completions);

    INodeDescriptor* NodeDescriptor() const { return static_cast<INodeDescriptor*>(m_descriptor); }

protected:
    // One walk over the children: those attached when it began. Detach clears
    // a child's entry in every walk in progress, so that a walk passes over a
    // child that left meanwhile (and may be gone) without reading it.
    class CChildWalk
    {
    public:
        explicit CChildWalk(CStoreDelegate& store) : m_store(store) {}
        ~CChildWalk();
        CChildWalk(const CChildWalk&) = delete;
        CChildWalk& operator=(const CChildWalk&) = delete;

        // Takes the values and the stores attached now; 4 when there is no room.
        Common::ErrorCode Begin(const char* function, bool values, bool stores);
        const std::vector<std::pair<IValue*, IInitializable*>>& Values() const { return m_values; }
        const std::vector<std::pair<IStore*, IStoreInternal*>>& Stores() const { return m_stores; }
        void Forget(IStore* child);
        void Forget(IValue* child);

    private:
        CStoreDelegate& m_store;
        bool m_registered = false;
        std::vector<std::pair<IValue*, IInitializable*>> m_values;
        std::vector<std::pair<IStore*, IStoreInternal*>> m_stores;
    };

    IItemIndexer* FindIndexer(const Common::GUID* model);
    Common::ErrorCode RegisterMonitorAsync(IStoreMonitor* monitor);

    std::vector<std::pair<IStore*, IStoreInternal*>> m_stores;
    std::vector<std::pair<IValue*, IInitializable*>> m_values;
    std::map<Common::GUID, IItemIndexer*, Common::GuidKeyLess> m_indexers;
    CStoreMonitorDispatchList m_monitorList;
    std::map<IStoreMonitor*, IStoreMonitor*> m_monitorMap;
    std::vector<CStoreMonitorAsyncAdapter*> m_adapters;
    std::vector<CChildWalk*> m_walks;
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
