#pragma once

// The root of a tree: built by a model's creator on a storage store opened
// for the root's key, it holds the tree's flags, hands out the tree's lock
// (its storage system's) and counts every reference held on any item of the
// tree. Model roots derive from CDataSystem and add the top-level children.

#include "datasystem/StoreItem.h"

namespace DataSystem
{
// Told once, from the root's final release, before the tree goes.
class IFinalReleaseListener
{
public:
    virtual void* DeletingDestructor(unsigned int) { return this; }
    // Slot 1.
    virtual void OnFinalRelease(IDataSystem* root) = 0;

protected:
    ~IFinalReleaseListener() = default;
};

// FriendlyDataSystemStorage, read once per process, forces kDataSystemFriendlyStorage on
// ("true" in any case, or "1") or off (anything else, or unset).
uint32_t ApplyFriendlyStorageFlags(uint32_t flags);
// The root key: the root's name with kDataSystemFriendlyNames, else its GUID text (11 when
// the buffer cannot hold it).
[[nodiscard]] Common::ErrorCode FormatRootStorageKey(INodeDescriptor* root, uint32_t flags, wchar_t* buffer,
                                                     uint64_t characters);
// The open flags of the root key.
uint32_t GetStorageOpenFlags(INodeDescriptor* root, uint32_t flags);

class CRootDelegate final : public CStoreDelegate
{
public:
    CRootDelegate(IItem* owner, INodeDescriptor* descriptor, IStore*) : CStoreDelegate(owner, descriptor, nullptr) {}
    IDataSystem* GetDataSystem() override;
    uint64_t GetIndex() override { return kNoIndex; }
    uint32_t GetStoreFlags() override { return 0; }
};

template <class Object> class CRootStoragePart final : public IStorageSystemStore
{
public:
    explicit CRootStoragePart(Object* object) : m_object(object) {}
    void* DeletingDestructor(unsigned int flags) override { return m_object->DeletingDestructor(flags); }
    const wchar_t* GetStorageSystemPath() override { return L"/"; }
    StorageSystem::IStore* GetStorageStore() override { return m_object->RootStore(); }
    IStore* GetOwnerStore() override { return m_object; }
    StorageSystem::IStore* GetOwnStorageStore() override { return m_object->RootStore(); }
    uint32_t GetChildStorageMode() override { return kModeNone; }
    uint32_t GetOwnOpenFlags() override { return 0; }
    // The root has no values of its own to leave unread.
    void OfferKeyWriteTime(uint64_t) override {}

private:
    Object* m_object;
};

class CDataSystem : public CStoreBase<IDataSystem, CRootDelegate>
{
public:
    // Takes a reference of its own on the root store.
    CDataSystem(INodeDescriptor* descriptor, uint32_t flags, StorageSystem::IStore* rootStore,
                IFinalReleaseListener* listener);
    ~CDataSystem() override = default;

    uint32_t GetFlags() override { return m_flags; }
    Common::CCriticalSection* GetLock() override;
    // The last release ends the tree; when the caller holds the tree's lock
    // (inside an update pass) it ends later, on a pool thread.
    void Destroy() override;
    // That later end, on the pool thread.
    void EndLater();

    StorageSystem::IStore* RootStore() const { return m_rootStore.Get(); }

    // The last step of creation, once the children are built: initialises the
    // tree and hands out the root with its one reference; on failure the root
    // is released, which destroys it.
    [[nodiscard]] Common::ErrorCode Open(IDataSystem** out);

private:
    void End();

    uint32_t m_flags;
    IFinalReleaseListener* m_listener;
    std::atomic<bool> m_told{false};
    std::atomic<bool> m_endPosted{false};
    CRootStoragePart<CDataSystem> m_storagePart;
    Common::CCountedRef<StorageSystem::IStore> m_rootStore;
};
} // namespace DataSystem
