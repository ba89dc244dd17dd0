#pragma once

#include "common/ScopedHandles.h"
#include "storage/AccessMask.h"
#include "storage/PathHelper.h"
#include "storage/RegistryOpenParams.h"
#include "storage/StorageInterfaces.h"
#include "storage/StoreDelegate.h"

#include <windows.h>

#include <atomic>

namespace StorageSystem
{
namespace Registry
{
// The registry side of a store: a sub-object reached by querying the store.
class CRegistryStoreObject final : public IRegistryStore
{
public:
    CRegistryStoreObject(Common::IExtensible* store, CStoreDelegate* delegate) : m_store(store), m_delegate(delegate) {}
    // The sub-object is a member of the store and cannot be freed by itself, so deletion goes to
    // the store that contains it.
    void* DeletingDestructor(unsigned int flags) override { return m_store->DeletingDestructor(flags); }
    Common::ErrorCode OpenSubKey(HKEY parent, const wchar_t* subkey, HKEY* out) override
    {
        return m_delegate->OpenSubKey(parent, subkey, out);
    }

private:
    Common::IExtensible* m_store;
    CStoreDelegate* m_delegate;
};

// Whether the store's own open made its key: a sub-object reached by querying the store.
class CStoreOriginObject final : public IStoreOrigin
{
public:
    CStoreOriginObject(Common::IExtensible* store, CStoreDelegate* delegate) : m_store(store), m_delegate(delegate) {}
    void* DeletingDestructor(unsigned int flags) override { return m_store->DeletingDestructor(flags); }
    bool IsKeyMadeByOpen() override { return m_delegate->IsKeyMadeByOpen(); }

private:
    Common::IExtensible* m_store;
    CStoreDelegate* m_delegate;
};

// The item and store levels shared by stores and the storage system.
template <class I> class AStoreBase : public Common::CExtensible<I>
{
public:
    void AddRef() override { m_refs.fetch_add(1); }
    void Release() override
    {
        // fetch_sub returns the count before the subtraction, so 1 means that this call gave up
        // the last reference.
        if (m_refs.fetch_sub(1) == 1)
            this->DeletingDestructor(1);
    }
    IStore* GetParent() override { return m_parent.Get(); }
    unsigned int GetFlags() override { return m_delegate.GetFlags(); }
    const wchar_t* GetName() override { return m_pathHelper.GetNamePart(); }
    const wchar_t* GetPath() override { return m_pathHelper.GetPathPart(); }
    Common::ErrorCode QueryAllocAbsolutePath(wchar_t** out) override
    {
        return m_pathHelper.QueryAllocAbsolutePath(out);
    }

    Common::ErrorCode EnumStores(IEnumTarget* target) override { return m_delegate.EnumStores(target); }
    Common::ErrorCode OpenStore(const wchar_t* path, IStore** out, unsigned int flags) override
    {
        return m_delegate.OpenStore(path, out, flags);
    }
    Common::ErrorCode DeleteStore(const wchar_t* path) override { return m_delegate.DeleteStore(path); }
    Common::ErrorCode EnumValues(IEnumTarget* target) override { return m_delegate.EnumValues(target); }
    Common::ErrorCode OpenValue(const wchar_t* path, IRegistryValue** out, unsigned int flags,
                                const Common::ITypeInfo* type, const void* defaultData, size_t defaultSize) override
    {
        return m_delegate.OpenValue(path, out, flags, type, defaultData, defaultSize);
    }
    Common::ErrorCode DeleteValue(const wchar_t* path) override { return m_delegate.DeleteValue(path); }
    bool IsEmpty() override { return m_delegate.IsEmpty(); }
    Common::ErrorCode QueueMonitor(IStorageMonitor* monitor) override { return m_delegate.QueueMonitor(monitor); }
    Common::ErrorCode UnqueueMonitor(IStorageMonitor* monitor) override { return m_delegate.UnqueueMonitor(monitor); }

    CStoreDelegate& Delegate() { return m_delegate; }
    // Takes a reference unless the last one is gone and the item is being destroyed.
    bool AddRefUnlessZero()
    {
        // A failed exchange reloads count, so each round tests the current value. With 2 it tries
        // to store 3; if another thread has dropped it to 0 meanwhile, the loop ends and the dying
        // item is not revived.
        unsigned int count = m_refs.load();
        while (count != 0)
            if (m_refs.compare_exchange_weak(count, count + 1))
                return true;
        return false;
    }

protected:
    explicit AStoreBase(IStore* parent)
        : m_parent(parent), m_pathHelper(this), m_registryStore(this, &m_delegate), m_origin(this, &m_delegate),
          m_delegate(this, &m_pathHelper)
    {
        this->RegisterInterfaceBase(IStorageItem::kIid, static_cast<IStorageItem*>(this));
        this->RegisterInterfaceBase(IStore::kIid, static_cast<IStore*>(this));
    }
    void RegisterRegistryStore()
    {
        this->RegisterInterfaceBase(IRegistryStore::kIid, &m_registryStore);
        this->RegisterInterfaceBase(IStoreOrigin::kIid, &m_origin);
    }

    // Prepares the flags and opens the key, then takes the level's own last
    // step; when that fails, the key is closed again.
    template <class Step> Common::ErrorCode OpenLevel(const KeyOpenParams* params, unsigned int flags, Step lastStep)
    {
        // Takes the flags by pointer, so the delegate is opened with the prepared ones.
        Common::ErrorCode result = PrepareAccessMask(this, &flags);
        if (result == Common::kErrorNone)
            result = m_delegate.Open(params, flags);
        if (result != Common::kErrorNone)
            return result;
        result = lastStep();
        if (result != Common::kErrorNone)
        {
            m_delegate.Close();
            return result;
        }
        // Set only after the last step, so a level that failed half-way never counts as open.
        m_opened = true;
        return Common::kErrorNone;
    }

    std::atomic<unsigned int> m_refs{1};
    Common::CCountedRef<IStore> m_parent;
    CPathHelper m_pathHelper;
    CRegistryStoreObject m_registryStore;
    CStoreOriginObject m_origin;
    // Declared after the path helper it points to, and therefore destroyed before it.
    CStoreDelegate m_delegate;
    bool m_opened = false;
};

// A subkey, opened by OpenStore; it keeps its parent alive.
class CStore final : public AStoreBase<IStore>
{
public:
    explicit CStore(IStore* parent);
    ~CStore() override;

    // Climbs parent by parent until the root returns itself.
    IStorageSystem* GetStorageSystem() override { return m_parent->GetStorageSystem(); }

    virtual Common::ErrorCode Open(const KeyOpenParams* params, unsigned int flags);
    virtual void Close();
};
} // namespace Registry
} // namespace StorageSystem
