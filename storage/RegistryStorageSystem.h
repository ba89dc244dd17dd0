#pragma once

#include "common/ScopedHandles.h"
#include "storage/PathHelper.h"
#include "storage/StorageInterfaces.h"
#include "storage/StoreAllocator.h"

#include <windows.h>

#include <atomic>
#include <vector>

namespace StorageSystem
{
// Runs on every open (storage system, store, value) before anything else:
// adds the parent's flags under Inherit, checks the volatile rules against
// the storage's capabilities, and lets Create imply Write.
Common::ErrorCode PrepareAccessMask(IStorageItem* item, unsigned int* flags);

namespace Registry
{
// The caller's description of a storage system.
struct OpenParams
{
    HKEY root; // a predefined key
    const wchar_t* subkey;
    unsigned int accessMask; // added to every key opened
    SECURITY_ATTRIBUTES* securityAttributes;
    IStorageAllocator* allocator; // not owned; outlives the storage system
    unsigned int storageFlags;
};

// What the open of one store level works on.
struct KeyOpenParams
{
    HKEY parent;
    const wchar_t* subkey;      // native, backslash-separated
    const wchar_t* storagePath; // as the caller of OpenStore gave it; null for the storage system
};

// The registry access of a key opened with prepared flags, before the
// storage system's access mask is added.
unsigned int AccessFromFlags(unsigned int flags);

// Opens the storage system on root\subkey; *out carries one reference. The
// listener (may be null) hears of its final release.
Common::ErrorCode OpenStorageSystem(const OpenParams* params, IStorageSystem** out, unsigned int flags,
                                    Common::IFinalReleaseListener* listener, bool applySecurity);

// Deletes a timer of the default timer queue, with up to 100 tries; the
// completion event is null (no wait) or INVALID_HANDLE_VALUE (wait for a
// running callback).
void DeleteTimerQueueTimerSafe(HANDLE timer, HANDLE completionEvent);

// The key of one store or storage system, the operations on it and its
// change notifications.
class CStoreDelegate
{
public:
    CStoreDelegate(IStore* owner, CPathHelper* pathHelper) : m_owner(owner), m_pathHelper(pathHelper) {}
    ~CStoreDelegate();
    CStoreDelegate(const CStoreDelegate&) = delete;
    CStoreDelegate& operator=(const CStoreDelegate&) = delete;

    Common::ErrorCode Open(const KeyOpenParams* params, unsigned int flags);
    Common::ErrorCode OpenOrCreateSubKey(HKEY parent, const wchar_t* subkey, unsigned int flags, unsigned int access,
                                         HKEY* out);
    // Stops a pending postponement, waiting for a timer callback that runs,
    // and closes the key; the watch stays until the last monitor is unqueued.
    void Close();

    Common::ErrorCode EnumStores(IEnumTarget* target);
    Common::ErrorCode OpenStore(const wchar_t* path, IStore** out, unsigned int flags);
    Common::ErrorCode DeleteStore(const wchar_t* path);
    Common::ErrorCode EnumValues(IEnumTarget* target);
    Common::ErrorCode OpenValue(const wchar_t* path, IRegistryValue** out, unsigned int flags,
                                const Common::ITypeInfo* type, const void* defaultData, size_t defaultSize);
    Common::ErrorCode DeleteValue(const wchar_t* path);
    bool IsEmpty();
    // While a monitor is queued the key's subtree is watched; after each
    // change every monitor is called on a pool thread with the storage lock
    // held. The watch is in place when QueueMonitor returns, and each pass
    // watches again before it calls the monitors, so no change goes unheard.
    Common::ErrorCode QueueMonitor(IStorageMonitor* monitor);
    Common::ErrorCode UnqueueMonitor(IStorageMonitor* monitor);
    Common::ErrorCode OpenSubKey(HKEY parent, const wchar_t* subkey, HKEY* out);
    // Drops every monitor still queued and ends the watch, so that no callback
    // outlives the store. Runs while the storage lock still exists.
    void ShutdownNotifications();

    unsigned int GetFlags() const { return m_flags; }
    HKEY GetKey() const { return m_key; }

    // REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, agnostic of the
    // asking thread from Windows 8 on.
    static DWORD GetChangeFilter();
    // Default work items from Windows 8 on, else the persistent thread, which
    // outlives the requests it makes.
    static ULONG GetWorkItemFlags();

private:
    IRegistryProperties* RegistryProperties();
    Common::CCriticalSection* Lock();

    Common::ErrorCode InitializeNotif();
    Common::ErrorCode RequestNotif();
    void UnregisterWaitSafe();
    // Deletes the postpone timer, waiting for its callback, until no timer is
    // left and no timer callback runs.
    void StopRetries();
    void WaitForPendingRequests();
    void OnRegistryEvent();
    void RegEventPostponeRequest();
    static DWORD CALLBACK ChangeRequest(void* context);
    static void CALLBACK WaitCallback(void* context, BOOLEAN timedOut);
    static void CALLBACK TimerCallback(void* context, BOOLEAN timedOut);

    IStore* m_owner;
    CPathHelper* m_pathHelper;
    unsigned int m_flags = 0;
    std::atomic<HKEY> m_key{nullptr};
    unsigned int m_access = 0;
    Common::CCriticalSection* m_lock = nullptr;

    std::atomic<unsigned long long> m_monitorCount{0};
    std::atomic<unsigned long long> m_busyCount{0};
    std::vector<IStorageMonitor*> m_monitors;
    std::atomic<HANDLE> m_changeEvent{nullptr};
    std::atomic<HANDLE> m_wait{nullptr};
    std::atomic<HANDLE> m_postponeTimer{nullptr};
    std::atomic<unsigned int> m_timerFired{0};
    std::atomic<unsigned int> m_pendingRequests{0};
    std::atomic<unsigned int> m_timerCallbacks{0};
    std::atomic<bool> m_closing{false};
};

// The registry side of a store: a sub-object reached by querying the store.
class CRegistryStoreObject final : public IRegistryStore
{
public:
    CRegistryStoreObject(Common::IExtensible* store, CStoreDelegate* delegate) : m_store(store), m_delegate(delegate) {}
    void* DeletingDestructor(unsigned int flags) override { return m_store->DeletingDestructor(flags); }
    Common::ErrorCode OpenSubKey(HKEY parent, const wchar_t* subkey, HKEY* out) override
    {
        return m_delegate->OpenSubKey(parent, subkey, out);
    }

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
        unsigned int count = m_refs.load();
        while (count != 0)
            if (m_refs.compare_exchange_weak(count, count + 1))
                return true;
        return false;
    }

protected:
    explicit AStoreBase(IStore* parent)
        : m_parent(parent), m_pathHelper(this), m_registryStore(this, &m_delegate), m_delegate(this, &m_pathHelper)
    {
        this->RegisterInterfaceBase(IStorageItem::kIid, static_cast<IStorageItem*>(this));
        this->RegisterInterfaceBase(IStore::kIid, static_cast<IStore*>(this));
    }
    void RegisterRegistryStore() { this->RegisterInterfaceBase(IRegistryStore::kIid, &m_registryStore); }

    // Prepares the flags and opens the key, then takes the level's own last
    // step; when that fails, the key is closed again.
    template <class Step> Common::ErrorCode OpenLevel(const KeyOpenParams* params, unsigned int flags, Step lastStep)
    {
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
        m_opened = true;
        return Common::kErrorNone;
    }

    std::atomic<unsigned int> m_refs{1};
    Common::CCountedRef<IStore> m_parent;
    CPathHelper m_pathHelper;
    CRegistryStoreObject m_registryStore;
    CStoreDelegate m_delegate;
    bool m_opened = false;
};

// A subkey, opened by OpenStore; it keeps its parent alive.
class CStore final : public AStoreBase<IStore>
{
public:
    explicit CStore(IStore* parent);
    ~CStore() override;

    IStorageSystem* GetStorageSystem() override { return m_parent->GetStorageSystem(); }

    virtual Common::ErrorCode Open(const KeyOpenParams* params, unsigned int flags);
    virtual void Close();
};

// The properties object inside a storage system.
class CProperties final : public Common::CExtensible<IRegistryProperties>
{
public:
    explicit CProperties(const OpenParams& params);

    unsigned int GetCapabilities() override;
    IStorageAllocator* GetAllocator() override { return m_allocator; }
    Common::CCriticalSection* GetLock() override { return &m_lock; }
    Common::ErrorCode EnumTypes(IEnumTarget* target) override;
    unsigned int GetTypeMatchFlags() override { return Common::kStorageTypeMatchFlags; }
    wchar_t GetNativeSeparator() override { return L'\\'; }
    SECURITY_ATTRIBUTES* GetSecurityAttributes() override { return m_securityAttributes; }
    unsigned int GetAccessMask() override { return m_accessMask; }
    const wchar_t* GetDisplayPath() override { return m_displayPath.Get(); }
    unsigned int GetStorageFlags() override { return m_storageFlags; }

    // Keeps the display path of a predefined root; 11 for any other root.
    Common::ErrorCode SetPath(const KeyOpenParams* params);

private:
    unsigned int m_accessMask;
    SECURITY_ATTRIBUTES* m_securityAttributes;
    IStorageAllocator* m_allocator;
    Common::CCriticalSection m_lock;
    CAutoReleaseT<wchar_t> m_displayPath;
    unsigned int m_storageFlags;
};

// The root of the tree: an open key under a predefined root.
class CStorageSystem final : public AStoreBase<IStorageSystem>
{
public:
    explicit CStorageSystem(const OpenParams& params);
    ~CStorageSystem() override;

    IStorageSystem* GetStorageSystem() override { return this; }
    IStore* GetParent() override { return nullptr; }
    const wchar_t* GetName() override { return L"/"; }
    const wchar_t* GetPath() override { return nullptr; }
    IStorageProperties* GetProperties() override { return &m_properties; }

    virtual Common::ErrorCode Open(const KeyOpenParams* params, unsigned int flags);
    virtual void Close();

    // Told of the final release; kept only once the storage system is open.
    void SetFinalReleaseListener(Common::IFinalReleaseListener* listener) { m_listener = listener; }

private:
    CProperties m_properties;
    Common::IFinalReleaseListener* m_listener = nullptr;
};
} // namespace Registry
} // namespace StorageSystem
