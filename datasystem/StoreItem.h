#pragma once

// The levels every public node is built of: the item level shared by stores,
// values and the root, the store level and the storage-bound store item that
// every store of the models and every vector entry derives from. The object
// pointer is the IItem (and IStore, IDataSystem, ITypedValue<T>); the internal
// interfaces are sub-objects of the same object.

#include "common/Boundary.h"
#include "datasystem/ItemDelegate.h"
#include "datasystem/StorageBinding.h"

#include <atomic>

namespace DataSystem
{
// Item state word.
enum : uint32_t
{
    // Set after a successful Initialize and cleared before Uninitialize, so that Destroy does not
    // uninitialise an item a second time.
    kStateInitialised = 0x1,
    // Set by the first Destroy that goes ahead and not cleared again; it turns later calls away.
    kStateClosing = 0x2,
};

// A separate sub-object with its own address, so an IItemInternal pointer cannot be cast to the
// item; go through QueryInterface. The back pointer is plain, which is enough because the part is
// a member of the object it points to.
template <class Object> class CItemInternalPart final : public IItemInternal
{
public:
    explicit CItemInternalPart(Object* object) : m_object(object) {}
    // Forwarded so that deleting through this interface destroys the whole node and not just the
    // part.
    void* DeletingDestructor(unsigned int flags) override { return m_object->DeletingDestructor(flags); }
    void Destroy() override { m_object->Destroy(); }
    uint32_t GetRefCount() override { return m_object->Delegate().RefCount(); }
    int32_t GetSubtreeRefCount() override { return m_object->Delegate().GetSubtreeRefCount(); }
    IItem* GetRootObject() override
    {
        // An item without a recorded root object is its own root, so the caller does not get null.
        IItem* root = m_object->Delegate().RootObject();
        return root ? root : m_object;
    }
    void Orphan(IItem* newRoot) override { m_object->Delegate().Orphan(newRoot); }
    void SetStorageMode(uint32_t mode) override { m_object->Delegate().SetStorageMode(mode); }
    void RefreshPath() override { m_object->Delegate().RefreshPath(); }

private:
    Object* m_object;
};

template <class Object> class CInitializablePart final : public IInitializable
{
public:
    explicit CInitializablePart(Object* object) : m_object(object) {}
    void* DeletingDestructor(unsigned int flags) override { return m_object->DeletingDestructor(flags); }
    Common::ErrorCode Init() override
    {
        // The guard's result goes back to the caller, so a failed InitItem is reported.
        return Common::GuardBoundary("DataSystem::CItemBase::Init", [&] { return m_object->InitItem(); });
    }
    void Uninit() override
    {
        // This call returns nothing, so the guard's result is dropped.
        Common::GuardBoundary("DataSystem::CItemBase::Uninit", [&] { m_object->UninitItem(); });
    }

private:
    Object* m_object;
};

template <class Object> class CStoreInternalPart final : public IStoreInternal
{
public:
    explicit CStoreInternalPart(Object* object) : m_object(object) {}
    void* DeletingDestructor(unsigned int flags) override { return m_object->DeletingDestructor(flags); }
    Common::ErrorCode RegisterIndexer(IItemIndexer* indexer, const Common::GUID* model) override
    {
        return m_object->Delegate().RegisterIndexer(indexer, model);
    }
    Common::ErrorCode Attach(IItem* child) override { return m_object->Delegate().Attach(child); }
    void UnregisterIndexer(IItemIndexer* indexer) override { m_object->Delegate().UnregisterIndexer(indexer); }
    void Detach(IItem* child) override { m_object->Delegate().Detach(child); }
    // Hands the caller's list and completions to the delegate, whereas CStoreBase::Update enters
    // the same method with null for both.
    Common::ErrorCode Update(CStoreMonitorDispatchList* list, CNotificationCompletionList* completions) override
    {
        return Common::GuardBoundary("DataSystem::CStoreDelegate::Update",
                                     [&] { return m_object->Delegate().Update(list, completions); });
    }
    void NotifyErased(CNotificationCompletionList* completions) override
    {
        m_object->Delegate().NotifyErased(completions);
    }
    uint64_t GetChildIndex(IItem* child) override { return m_object->Delegate().GetChildIndex(child); }
    uint64_t GetChildPhysicalIndex(IItem* child) override { return m_object->Delegate().GetChildPhysicalIndex(child); }
    Common::ErrorCode EraseItem(IItem* child) override { return m_object->Delegate().EraseItem(child); }

private:
    Object* m_object;
};

// The item level: state word, delegate and the IItem operations.
template <class I, class DelegateType> class CItemBase : public Common::CExtensible<I>
{
public:
    using Delegate_t = DelegateType;

    // The object is still being built when it passes itself to the delegate and the parts. They
    // may keep the pointer but must not call the object's virtual methods from their constructors.
    template <class Descriptor> CItemBase(Descriptor* descriptor, IStore* parent)
        : m_delegate(this, descriptor, parent), m_internal(this), m_initializable(this)
    {
        // The casts matter: callers static_cast what QueryInterface returns to the interface they
        // asked for, so the registered address must be that of exactly this sub-object.
        this->RegisterInterfaceBase(IItem::kIid, static_cast<IItem*>(this));
        this->RegisterInterfaceBase(IItemInternal::kIid, static_cast<IItemInternal*>(&m_internal));
        this->RegisterInterfaceBase(IInitializable::kIid, static_cast<IInitializable*>(&m_initializable));
    }

    void AddRef() override { m_delegate.AddRef(); }
    void Release() override { m_delegate.Release(); }
    IDataSystem* GetDataSystem() override { return m_delegate.GetDataSystem(); }
    IItemDescriptor* GetDescriptor() override { return m_delegate.Descriptor(); }
    IStore* GetParent() override { return m_delegate.Parent(); }
    uint64_t GetIndex() override { return m_delegate.GetIndex(); }
    const wchar_t* GetPath() override { return m_delegate.Path(); }
    uint64_t GetPhysicalIndex() override { return m_delegate.GetPhysicalIndex(); }
    Common::ErrorCode Erase() override
    {
        // A root has no parent to erase it from.
        if (!m_delegate.IsAlive() || !m_delegate.Parent())
            return Common::kErrorInvalidOperation;
        // Erasing is the parent's work, reached through its internal interface, because the parent
        // is the one that keeps the list of children.
        return StoreInternalOf(m_delegate.Parent())->EraseItem(this);
    }
    bool IsValid() override { return m_delegate.IsAlive(); }
    const Common::GUID* GetModelGuid() override { return m_delegate.Descriptor()->GetGuid(); }
    const wchar_t* GetName() override { return m_delegate.Descriptor()->GetName(); }

    // The last release of an orphaned item: uninitialise and delete, once.
    virtual void Destroy()
    {
        // Must come before the closing bit is set. If the call is put off with the bit already
        // set, the later Destroy would return at once and the item would never be deleted.
        if (CUpdatePassScope::Defer(&m_internal))
            return;
        // fetch_or returns the old bits, so of several callers exactly one finds the bit clear and
        // goes on.
        if (m_state.fetch_or(kStateClosing) & kStateClosing)
            return;
        // The scope ends after the item has been deleted, so the lock it releases must not be part
        // of the item.
        CTreeLockScope scope(m_delegate.Lock());
        // Skipped for an item that was never initialised or has been through UninitItem already.
        if (m_state.fetch_and(~kStateInitialised) & kStateInitialised)
            m_delegate.Uninitialize();
        // No member may be touched after this call.
        this->DeletingDestructor(1);
    }
    virtual Common::ErrorCode InitItem()
    {
        // On failure the bit stays clear and Destroy will not call Uninitialize, so a delegate has
        // to clean up after its own failed Initialize, as CStorageSystemStoreDelegate does.
        const Common::ErrorCode result = m_delegate.Initialize();
        if (result == Common::kErrorNone)
            m_state.fetch_or(kStateInitialised);
        return result;
    }
    virtual void UninitItem()
    {
        // The bit is cleared but not tested, so a delegate's Uninitialize must also cope with an
        // item that is not initialised.
        m_state.fetch_and(~kStateInitialised);
        m_delegate.Uninitialize();
    }

    DelegateType& Delegate() { return m_delegate; }
    uint32_t State() const { return m_state.load(); }

protected:
    // Atomic because Destroy tests and sets the closing bit before it takes the tree lock.
    std::atomic<uint32_t> m_state{0};
    DelegateType m_delegate;
    CItemInternalPart<CItemBase> m_internal;
    CInitializablePart<CItemBase> m_initializable;
};

// The store level: the IStore operations and IStoreInternal.
template <class I, class DelegateType> class CStoreBase : public CItemBase<I, DelegateType>
{
public:
    // The item level has registered its interfaces by now; this level adds its two, so a node can
    // be asked for IStore only from here on.
    CStoreBase(INodeDescriptor* descriptor, IStore* parent)
        : CItemBase<I, DelegateType>(descriptor, parent), m_storeInternal(this)
    {
        this->RegisterInterfaceBase(IStore::kIid, static_cast<IStore*>(this));
        this->RegisterInterfaceBase(IStoreInternal::kIid, static_cast<IStoreInternal*>(&m_storeInternal));
    }

    Common::ErrorCode ResetToDefault(uint32_t flags) override
    {
        return Common::GuardBoundary("DataSystem::CStoreDelegate::ResetToDefault",
                                     [&] { return this->m_delegate.ResetToDefault(flags); });
    }
    Common::ErrorCode EnumItems(IItemEnumTarget* target, const EnumItemsFilter* filter) override
    {
        return this->m_delegate.EnumItems(target, filter);
    }
    uint64_t GetItemCount(const Common::GUID* model) override { return this->m_delegate.GetItemCount(model); }
    uint32_t GetStoreFlags() override { return this->m_delegate.GetStoreFlags(); }
    uint32_t GetAccessRights() override { return this->m_delegate.GetAccessRights(); }
    uint32_t GetNotificationCaps() override { return this->m_delegate.GetNotificationCaps(); }
    Common::ErrorCode Update() override
    {
        // Starts an update without a dispatch list or completions from outside; this is also the
        // way a storage change comes in through CStoreStorageMonitor.
        return Common::GuardBoundary("DataSystem::CStoreDelegate::Update",
                                     [&] { return this->m_delegate.Update(nullptr, nullptr); });
    }
    Common::ErrorCode RegisterMonitor(IStoreMonitor* monitor, uint32_t mode) override
    {
        return this->m_delegate.RegisterMonitor(monitor, mode);
    }
    Common::ErrorCode UnregisterMonitor(IStoreMonitor* monitor) override
    {
        return this->m_delegate.UnregisterMonitor(monitor);
    }
    // The Get and Query forms share one delegate call and differ only in its last argument, false
    // for Get and true for Query. The same holds for the InsertDefaultItem forms below, so a
    // change in the delegate reaches both.
    Common::ErrorCode GetItem(const ItemModelPath* path, IItem** out) override
    {
        return this->m_delegate.GetDirectChildItem(path, out, false);
    }
    Common::ErrorCode GetItemByPath(const wchar_t* path, IItem** out) override
    {
        return this->m_delegate.GetItem(path, out, false);
    }
    Common::ErrorCode QueryItem(const ItemModelPath* path, IItem** out) override
    {
        return this->m_delegate.GetDirectChildItem(path, out, true);
    }
    Common::ErrorCode QueryItemByPath(const wchar_t* path, IItem** out) override
    {
        return this->m_delegate.GetItem(path, out, true);
    }
    Common::ErrorCode InsertDefaultItem(const wchar_t* name, IItem** out) override
    {
        return this->m_delegate.InsertDefaultItem(name, out, false);
    }
    Common::ErrorCode InsertDefaultItemByModel(const Common::GUID* model, IItem** out) override
    {
        return this->m_delegate.InsertDefaultItem(model, out, false);
    }
    Common::ErrorCode QueryInsertDefaultItem(const wchar_t* name, IItem** out) override
    {
        return this->m_delegate.InsertDefaultItem(name, out, true);
    }
    Common::ErrorCode QueryInsertDefaultItemByModel(const Common::GUID* model, IItem** out) override
    {
        return this->m_delegate.InsertDefaultItem(model, out, true);
    }

protected:
    CStoreInternalPart<CStoreBase> m_storeInternal;
};

template <class Object> class CStoreStoragePart final : public IStorageSystemStore
{
public:
    explicit CStoreStoragePart(Object* object) : m_object(object) {}
    void* DeletingDestructor(unsigned int flags) override { return m_object->DeletingDestructor(flags); }
    const wchar_t* GetStorageSystemPath() override
    {
        CTreeLockScope scope(m_object->Delegate().Lock());
        return m_object->Delegate().Storage().PathOnDemand();
    }
    StorageSystem::IStore* GetStorageStore() override { return m_object->Delegate().Storage().StorageStore(); }
    IStore* GetOwnerStore() override { return m_object->Delegate().Storage().OwnerStore(); }
    StorageSystem::IStore* GetOwnStorageStore() override { return m_object->Delegate().OwnStorageStore(); }
    uint32_t GetChildStorageMode() override { return m_object->Delegate().ChildStorageMode(); }
    uint32_t GetOwnOpenFlags() override { return m_object->Delegate().OwnOpenFlags(); }
    void OfferKeyWriteTime(uint64_t writeTime) override { m_object->Delegate().OfferKeyWriteTime(writeTime); }

private:
    Object* m_object;
};

template <class Object> class CItemVectorStoragePart final : public IItemVectorStorage
{
public:
    explicit CItemVectorStoragePart(Object* object) : m_object(object) {}
    void* DeletingDestructor(unsigned int flags) override { return m_object->DeletingDestructor(flags); }
    Common::ErrorCode EnumIndices(const IItemDescriptor* model, IIndexEnumTarget* target) override
    {
        return m_object->Delegate().EnumIndices(model, target);
    }
    Common::ErrorCode CreateIndex(const IItemDescriptor* model, uint64_t* newIndex, uint64_t highestKnown,
                                  StorageSystem::IStore** key) override
    {
        return m_object->Delegate().CreateIndex(model, newIndex, highestKnown, key);
    }
    Common::ErrorCode DeleteIndex(const IItemDescriptor* model, uint64_t index) override
    {
        return m_object->Delegate().DeleteIndex(model, index);
    }
    bool HasIndex(const IItemDescriptor* model, uint64_t index) override
    {
        return m_object->Delegate().HasIndex(model, index);
    }
    Common::ErrorCode EnumIndexTimes(const IItemDescriptor* model, IIndexTimeEnumTarget* target) override
    {
        return m_object->Delegate().EnumIndexTimes(model, target);
    }

private:
    Object* m_object;
};

// A storage-bound store: the base of every store of a model and of every
// vector entry. Derived classes add the store's children as members; they
// are built after this level (each attaching itself) and destroyed before it.
class CStoreItem : public CStoreBase<IStore, CStorageSystemStoreDelegate>
{
public:
    CStoreItem(INodeDescriptor* descriptor, IStore* parent)
        : CStoreBase(descriptor, parent), m_storagePart(this), m_vectorStorage(this)
    {
        // One part answers both storage ids, because the store interface extends the item
        // interface.
        RegisterInterfaceBase(IStorageSystemItem::kIid, static_cast<IStorageSystemItem*>(&m_storagePart));
        RegisterInterfaceBase(IStorageSystemStore::kIid, static_cast<IStorageSystemStore*>(&m_storagePart));
        RegisterInterfaceBase(IItemVectorStorage::kIid, static_cast<IItemVectorStorage*>(&m_vectorStorage));
        // Must come last: while attaching, the parent asks the child for its interfaces, and a
        // store whose IStore were not registered yet could not be told apart from other children.
        m_delegate.RegisterWithParent();
    }
    // Runs before the delegate and the parts are destroyed, so the parent can still query this
    // store while it removes it. The children held by derived classes are already gone at this
    // point.
    ~CStoreItem() override { m_delegate.UnregisterFromParent(); }

private:
    CStoreStoragePart<CStoreItem> m_storagePart;
    CItemVectorStoragePart<CStoreItem> m_vectorStorage;
};
} // namespace DataSystem

COMMON_EXTENSIBLE_NAME(DataSystem::IValue, "class DataSystem::IValue");
