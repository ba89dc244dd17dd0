#pragma once

// Binding of the tree to a storage system: which storage store holds each
// item, its key, its path inside that store, which stores open a key of their
// own, their rights and notification capabilities, and the storage mode their
// values get.

#include "common/ScopedHandles.h"
#include "datasystem/ItemDelegate.h"

#include <vector>

namespace DataSystem
{
// The longest key name, 255 characters, and its terminator: the room every
// item key is built and deleted in, and entry names are read against. A
// model key (a GUID text, or a name with kDataSystemFriendlyNames) must leave
// room for ", 4294967295", or the model's entries are refused (10): a cut
// name would give several entries one key.
inline constexpr size_t kStorageKeyCount = 256;

// The item's key: GUID text (or with kDataSystemFriendlyNames the name), then
// ", N" with its physical index. 10, and the buffer cut, when it does not fit.
[[nodiscard]] Common::ErrorCode FormatItemStorageKey(IItem* item, wchar_t* buffer, size_t count);
// The key of a model's entry N, and of the model alone (index ~0), as above.
[[nodiscard]] Common::ErrorCode FormatModelStorageKey(const IItemDescriptor* model, uint32_t dataSystemFlags,
                                                      uint64_t index, wchar_t* buffer, size_t count);

// The storage part in front of every storage-bound store's and value's delegate.
class CStorageSystemItemDelegate
{
public:
    explicit CStorageSystemItemDelegate(IItem* owner) : m_owner(owner) {}

    [[nodiscard]] Common::ErrorCode QueryAllocStorageSystemPath(wchar_t** path, StorageSystem::IStore** storageStore,
                                                                IStore** ownerStore);
    // Fills the fields; Unbind clears them.
    [[nodiscard]] Common::ErrorCode Bind();
    void Unbind();
    // 0 the item's storage is new, 1 it exists; any other value changes nothing.
    void SetStorageMode(uint32_t mode);
    // Whether the storage was said to be new since the last time this was
    // asked: a value opens as missing once, at the initialisation that follows.
    bool TakeStorageNew();

    const wchar_t* Path() const { return m_path.Get(); }
    // A value needs its path only to open its storage value, and a store
    // inside its owner's key only while its children bind: each lets it go
    // then, and builds it again when it is asked for (null when unbound).
    void ForgetPath() { m_path.Reset(); }
    const wchar_t* PathOnDemand();
    StorageSystem::IStore* StorageStore() const { return m_storageStore; }
    IStore* OwnerStore() const { return m_ownerStore; }
    uint32_t ExtraOpenFlags() const { return m_extraOpenFlags; }

private:
    IItem* m_owner;
    StorageSystem::IStore* m_storageStore = nullptr;
    IStore* m_ownerStore = nullptr;
    Common::CScopedHeapText m_path;
    uint32_t m_extraOpenFlags = 0;
    bool m_storageNew = false;
};

class CStorageSystemStoreDelegate;

// An entry index found in storage, with the last-write time of the entry's
// key (0 for an entry that is a value).
struct FoundIndex
{
    uint64_t index;
    uint64_t writeTime;
};

// The store's watch on its own key: a storage change runs the store's update pass.
class CStoreStorageMonitor final : public StorageSystem::IStorageMonitor
{
public:
    explicit CStoreStorageMonitor(IStore* store) : m_store(store) {}
    Common::ErrorCode OnStorageChange(unsigned int reason) override;

private:
    IStore* m_store;
};

class CStorageSystemStoreDelegate : public CStoreDelegate
{
public:
    CStorageSystemStoreDelegate(IItem* owner, INodeDescriptor* descriptor, IStore* parent);

    Common::ErrorCode Initialize() override;
    void Uninitialize() override;
    void SetStorageMode(uint32_t mode) override;
    Common::ErrorCode Attach(IItem* child) override;
    void Detach(IItem* child) override;
    Common::ErrorCode DispatchEvent(CStoreMonitorDispatchList* list, CNotificationCompletionList* completions) override;
    uint32_t GetAccessRights() override { return m_rights; }
    uint32_t GetNotificationCaps() override { return m_caps; }

    // See IStorageSystemStore.
    void OfferKeyWriteTime(uint64_t writeTime);
    void NoteKeyGone();

    // The storage side of the item vectors among the store's children.
    [[nodiscard]] Common::ErrorCode EnumIndices(const IItemDescriptor* model, IIndexEnumTarget* target);
    [[nodiscard]] Common::ErrorCode EnumIndexTimes(const IItemDescriptor* model, IIndexTimeEnumTarget* target);
    [[nodiscard]] Common::ErrorCode CreateIndex(const IItemDescriptor* model, uint64_t* newIndex, uint64_t highestKnown,
                                                StorageSystem::IStore** key);
    [[nodiscard]] Common::ErrorCode DeleteIndex(const IItemDescriptor* model, uint64_t index);
    bool HasIndex(const IItemDescriptor* model, uint64_t index);

    CStorageSystemItemDelegate& Storage() { return m_storage; }
    StorageSystem::IStore* OwnStorageStore() const { return m_ownStore.Get(); }
    uint32_t ChildStorageMode() const { return m_childMode; }
    uint32_t OwnOpenFlags() const { return m_ownOpenFlags; }

private:
    // The steps of Initialize: the store's own key opened in its parent's,
    // when its node flags give it one; its access rights, notification
    // capabilities and mode for children, from its key or its owner store;
    // and what a failed initialisation takes back.
    [[nodiscard]] Common::ErrorCode OpenOwnKey();
    void TakeRightsAndModes();
    void UndoBinding();
    // The store's own key when it has one, else its storage path opened on its storage store.
    [[nodiscard]] Common::ErrorCode OpenIndexStore(uint32_t flags, Common::CCountedRef<StorageSystem::IStore>* out);
    // 10, logged, when the keys of the model's entries cannot all be named;
    // `modelKey` is the model's part of them (ModelKey).
    [[nodiscard]] Common::ErrorCode CheckEntryKeys(const IItemDescriptor* model, const wchar_t* modelKey);
    // Ascending, each index once.
    [[nodiscard]] Common::ErrorCode ReadIndices(const IItemDescriptor* model, const wchar_t* modelKey,
                                                StorageSystem::IStore* store, std::vector<FoundIndex>* indices);
    // The key time offered in this pass (or before this initialisation), taken once.
    bool TakeOfferedKeyTime(uint64_t* writeTime);
    // Whether the store's own values are as storage holds them, its key
    // having the time `keyTime` at `now`.
    bool ValuesUnchangedSince(uint64_t keyTime, uint64_t now) const;

    CStorageSystemItemDelegate m_storage;
    CStoreStorageMonitor m_storageMonitor;
    CChildList<IValue, IStorageSystemValue> m_storageValues;
    uint32_t m_rights = 0;
    uint32_t m_caps = 0;
    Common::CCountedRef<StorageSystem::IStore> m_ownStore;
    uint32_t m_childMode = kModeLoadOnce;
    uint32_t m_ownOpenFlags = 0;
    // The time of the store's key offered by the vector that holds it, and
    // the number of the pass it was offered in plus 1 (0: none offered).
    uint64_t m_offeredKeyTime = 0;
    uint64_t m_offeredPass = 0;
    // The last read of all the store's own values: the key's time it rests
    // on, when the read began (0: it rests on none), and its pass.
    uint64_t m_readKeyTime = 0;
    uint64_t m_readStart = 0;
    uint64_t m_readPass = 0;
    // The pass that found the store's key gone (0: none).
    uint64_t m_gonePass = 0;
};
} // namespace DataSystem
