#pragma once

// The contract of the data system: a tree of typed items (the root, stores,
// values, elements of fixed arrays and of item vectors) persisted in a storage
// system. Every node answers interface queries by GUID; the interfaces keep
// the slot order given here, slot 0 the deleting destructor and slot 1 the
// query of Common::IExtensible. Sub-object interfaces without a query start
// with the deleting destructor, which destroys the object that contains them.
// An interface without a GUID has the same slot 0, DeletingDestructor, a
// protected non-virtual destructor and no virtual one; a target or monitor
// that is borrowed keeps the default, which destroys nothing.
//
// Item pointers handed out are borrowed, except from the operations whose
// names begin with Query, which add one reference the caller gives back with
// IItem::Release. Every reference on an item also counts on the tree's root,
// so a tree lives while any of its items is held. Texts an item returns stay
// the item's own. Indices are unsigned 64-bit; ~0 means "no index".

#include "common/CriticalSection.h"
#include "common/ErrorCode.h"
#include "common/Extensible.h"
#include "datasystem/Descriptors.h"
#include "storage/StorageInterfaces.h"

#include <cstdint>

#pragma push_macro("interface")
#undef interface

namespace DataSystem
{
inline constexpr uint64_t kNoIndex = ~0ull;

class IItem;
class IStore;
class IDataSystem;
class IValue;
class CStoreMonitorDispatchList;
class CNotificationCompletionList;

// A path by model: the child of `model` at `index` (~0 for a child that is no
// element), then `next` inside it (null: the child is the result).
struct ItemModelPath
{
    const Common::GUID* model;
    uint64_t index;
    const ItemModelPath* next;
};

struct EnumItemsFilter
{
    uint32_t recursive; // 1: descend into child stores
    // Null: every child; IValue: values; IStore or IStoreInternal: child
    // stores; any other: the values and child stores answering that query.
    const Common::GUID* interface;
    const Common::GUID* model; // must be null
};

// Told of each item of a walk. Targets are borrowed: slot 0 is never called.
class IItemEnumTarget
{
public:
    virtual void* DeletingDestructor(unsigned int) { return this; }
    // Slot 1: non-zero ends the walk with that code; setting *stop ends it with 0.
    virtual Common::ErrorCode OnEnumeratedItem(IItem* item, bool* stop) = 0;

protected:
    ~IItemEnumTarget() = default;
};

class IIndexEnumTarget
{
public:
    virtual void* DeletingDestructor(unsigned int) { return this; }
    // Slot 1: as IItemEnumTarget's, with a physical index.
    virtual Common::ErrorCode OnEnumeratedItem(uint64_t index, bool* stop) = 0;

protected:
    ~IIndexEnumTarget() = default;
};

// As IIndexEnumTarget, each index with the last-write time of its entry's
// storage key (100-nanosecond units since 1601), or 0 when storage gives none.
class IIndexTimeEnumTarget
{
public:
    virtual void* DeletingDestructor(unsigned int) { return this; }
    // Slot 1.
    virtual Common::ErrorCode OnEnumeratedItem(uint64_t index, uint64_t writeTime, bool* stop) = 0;

protected:
    ~IIndexTimeEnumTarget() = default;
};

// Watches a store. Synchronous monitors are called inside the update pass
// with the tree's lock held and a completion list; asynchronous ones later on
// a pool thread, without the lock, with a null list. Results are not read.
class IStoreMonitor
{
public:
    // Slot 0: never called on a registered monitor; the store holds no reference.
    virtual void* DeletingDestructor(unsigned int) { return this; }
    // Slot 1: a value changed in storage.
    virtual Common::ErrorCode OnValueChange(IValue* value, CNotificationCompletionList* completions) = 0;
    // Slot 2: an item vector gained an entry.
    virtual Common::ErrorCode OnItemInsert(IItem* item, CNotificationCompletionList* completions) = 0;
    // Slot 3: an entry vanished from storage; it is still reachable until the pass ends.
    virtual Common::ErrorCode OnItemErase(IItem* item, CNotificationCompletionList* completions) = 0;

protected:
    ~IStoreMonitor() = default;
};

// Deferred work of an update pass, run once when the pass ends.
class INotificationCompletion
{
public:
    virtual void* DeletingDestructor(unsigned int) { return this; }
    // Slot 1.
    virtual void Complete(void* argument) = 0;

protected:
    ~INotificationCompletion() = default;
};

// Every node of the tree.
class IItem : public Common::IExtensible
{
public:
    static constexpr Common::GUID kIid = {0x00BBCDA2, 0xD926, 0x4033, {0xB9, 0x80, 0x37, 0x5E, 0xC9, 0x3F, 0x38, 0x3D}};

    // Slot 2: one more reference, also counted on the tree's root.
    virtual void AddRef() = 0;
    // Slot 3: the last reference on a root or an erased item destroys it.
    // Released while the caller holds the tree's lock (inside an update pass),
    // a root ends later, on a pool thread, once the lock is free.
    virtual void Release() = 0;
    // Slot 4: the tree's root (the root itself for the root), borrowed.
    virtual IDataSystem* GetDataSystem() = 0;
    // Slot 5: the node's descriptor, borrowed.
    virtual IItemDescriptor* GetDescriptor() = 0;
    // Slot 6: null for the root.
    virtual IStore* GetParent() = 0;
    // Slot 7: the logical index among siblings of one model; ~0 when none.
    virtual uint64_t GetIndex() = 0;
    // Slot 8: the full item path, "Root.Store[2].value"; "[item was deleted]" once erased.
    // The text is valid while the caller holds the tree's lock (IDataSystem::GetLock),
    // across the call and the use: after an index moved, a call on another
    // thread may replace it. An asynchronous monitor is called without the lock.
    virtual const wchar_t* GetPath() = 0;
    // Slot 9: the storage index of a vector entry or array element; ~0 when none.
    virtual uint64_t GetPhysicalIndex() = 0;
    // Slot 10: erases the item through its parent; 12 once erased.
    virtual Common::ErrorCode Erase() = 0;
    // Slot 11: a value writes its default; a store resets its children.
    virtual Common::ErrorCode ResetToDefault(uint32_t flags) = 0;
    // Slot 12: false once the item was erased.
    virtual bool IsValid() = 0;
    // Slot 13: the descriptor's GUID.
    virtual const Common::GUID* GetModelGuid() = 0;
    // Slot 14: the descriptor's name.
    virtual const wchar_t* GetName() = 0;

protected:
    ~IItem() = default;
};

class IStore : public IItem
{
public:
    static constexpr Common::GUID kIid = {0x36AD4D7D, 0x5A26, 0x456F, {0xB8, 0xC4, 0x5C, 0x7E, 0x8D, 0x82, 0xDD, 0xF4}};

    // Slot 15: values, then child stores, then with `recursive` each child
    // store's walk. Every child attached when the walk began and still
    // attached when its turn comes is offered once, whatever the target
    // erases or inserts; a store being walked stays alive until its walk ends.
    virtual Common::ErrorCode EnumItems(IItemEnumTarget* target, const EnumItemsFilter* filter) = 0;
    // Slot 16: what the model's indexer counts; ~0 for a single item and for a model without indexer.
    virtual uint64_t GetItemCount(const Common::GUID* model) = 0;
    // Slot 17: the node flags in force.
    virtual uint32_t GetStoreFlags() = 0;
    // Slot 18: access rights, kRight* bits.
    virtual uint32_t GetAccessRights() = 0;
    // Slot 19: notification capabilities, kCaps* bits.
    virtual uint32_t GetNotificationCaps() = 0;
    // Slot 20: an update pass from this store on the caller's thread.
    virtual Common::ErrorCode Update() = 0;
    // Slot 21: mode 0 synchronous, 1 asynchronous.
    virtual Common::ErrorCode RegisterMonitor(IStoreMonitor* monitor, uint32_t mode) = 0;
    // Slot 22: after it returns, no call of the monitor starts. It waits for
    // an asynchronous call already running on another thread, except:
    // - when the caller holds the tree's lock (a synchronous monitor or a
    //   completion, which run inside the update pass, or a caller holding
    //   GetLock): that call may be waiting for the lock, so it is not waited
    //   for. It may still be running when this returns (waiting for the lock,
    //   it goes on once the caller lets go of it), and the monitor must stay
    //   valid until that call has returned;
    // - the call the caller is in (a monitor unregistering itself);
    // - a call whose thread is itself waiting here (two asynchronous monitors
    //   unregistering each other from their calls).
    virtual Common::ErrorCode UnregisterMonitor(IStoreMonitor* monitor) = 0;
    // Slots 23 to 25: insertions that write *out only on success; the item
    // pointer is handed out unchanged (borrowed, or with one reference).
    virtual Common::ErrorCode InsertDefaultItemAs(const wchar_t* name, IItem** out)
    {
        IItem* item = nullptr;
        const Common::ErrorCode result = InsertDefaultItem(name, &item);
        if (result == Common::kErrorNone)
            *out = item;
        return result;
    }
    virtual Common::ErrorCode QueryInsertDefaultItemAs(const wchar_t* name, IItem** out)
    {
        IItem* item = nullptr;
        const Common::ErrorCode result = QueryInsertDefaultItem(name, &item);
        if (result == Common::kErrorNone)
            *out = item;
        return result;
    }
    virtual Common::ErrorCode QueryInsertDefaultItemByModelAs(Common::GUID model, IItem** out)
    {
        IItem* item = nullptr;
        const Common::ErrorCode result = QueryInsertDefaultItemByModel(&model, &item);
        if (result == Common::kErrorNone)
            *out = item;
        return result;
    }
    // Slot 26: borrowed.
    virtual Common::ErrorCode GetItem(const ItemModelPath* path, IItem** out) = 0;
    // Slot 27: a text path relative to this store, names compared exactly; borrowed.
    virtual Common::ErrorCode GetItemByPath(const wchar_t* path, IItem** out) = 0;
    // Slots 28, 29: as 26, 27 with one reference.
    virtual Common::ErrorCode QueryItem(const ItemModelPath* path, IItem** out) = 0;
    virtual Common::ErrorCode QueryItemByPath(const wchar_t* path, IItem** out) = 0;
    // Slot 30: a new default item of the child model of that name; borrowed.
    virtual Common::ErrorCode InsertDefaultItem(const wchar_t* name, IItem** out) = 0;
    // Slot 31: by model GUID; borrowed.
    virtual Common::ErrorCode InsertDefaultItemByModel(const Common::GUID* model, IItem** out) = 0;
    // Slots 32, 33: as 30, 31 with one reference.
    virtual Common::ErrorCode QueryInsertDefaultItem(const wchar_t* name, IItem** out) = 0;
    virtual Common::ErrorCode QueryInsertDefaultItemByModel(const Common::GUID* model, IItem** out) = 0;

    // The typed forms of slots 23 to 25 for a caller's item pointer.
    template <class T> [[nodiscard]] Common::ErrorCode InsertDefaultItemAs(const wchar_t* name, T** out)
    {
        return InsertDefaultItemAs(name, reinterpret_cast<IItem**>(out));
    }
    template <class T> [[nodiscard]] Common::ErrorCode QueryInsertDefaultItemAs(const wchar_t* name, T** out)
    {
        return QueryInsertDefaultItemAs(name, reinterpret_cast<IItem**>(out));
    }

protected:
    ~IStore() = default;
};

// Access rights (IStore::GetAccessRights): a store with a key of its own has
// kRightsOwnKey; kRightMonitor allows monitors.
inline constexpr uint32_t kRightsOwnKey = 11;
inline constexpr uint32_t kRightMonitor = 8;

// Notification capability bits (IStore::GetNotificationCaps).
enum : uint32_t
{
    kCapsSelfUpdating = 1,
    kCapsQueuesMonitor = 2,
    kCapsVolatile = 4,
    kCapsInsertErase = 16,
    kCapsValueChange = 32,
};

// Data-system flags.
enum : uint32_t
{
    kDataSystemReadOnly = 0x1,
    kDataSystemLocalOn = 0x2,
    kDataSystemNoAutoUpdate = 0x4,
    kDataSystemNoClamp = 0x10,
    // The write mode of ranged values: one of the four below.
    kDataSystemWriteModeMask = 0x60,
    kDataSystemWriteRefuse = 0x0,     // a value out of its range fails
    kDataSystemWriteUnchecked = 0x20, // written as given
    kDataSystemWriteClamp = 0x40,     // clamped into the range, then written
    kDataSystemWriteDrop = 0x60,      // nothing is written, and the write succeeds
    kDataSystemReuseIndices = 0x100,
    kDataSystemFriendlyNames = 0x200,
    kDataSystemFloatsAsText = 0x400,
    kDataSystemFriendlyStorage = 0x600,
};

// The root of a tree.
class IDataSystem : public IStore
{
public:
    static constexpr Common::GUID kIid = {0xF2D04F0A, 0x0BAB, 0x4D85, {0x9C, 0xDC, 0x67, 0xB2, 0xA7, 0x98, 0x75, 0x4B}};

    // Slot 34: the data-system flags, friendly storage applied.
    virtual uint32_t GetFlags() = 0;
    // Slot 35: the tree's lock, which is its storage system's, borrowed.
    virtual Common::CCriticalSection* GetLock() = 0;

protected:
    ~IDataSystem() = default;
};

class IValue : public IItem
{
public:
    static constexpr Common::GUID kIid = {0x4F8DF03D, 0x4D96, 0x421E, {0xB4, 0x6E, 0x2C, 0xD3, 0xB2, 0x53, 0xDD, 0x64}};

    // Slot 15.
    virtual const Common::ITypeInfo* GetValueType() = 0;
    // Slot 16: the GUID of the item's typed interface.
    virtual const Common::GUID* GetValueTypeGuid() = 0;

protected:
    ~IValue() = default;
};

// The typed-value GUID family {7DF7E7xx-3D00-11E5-9A26-50E549C4ED27}.
constexpr Common::GUID TypedValueIid(uint8_t type)
{
    return {0x7DF7E700u | type, 0x3D00, 0x11E5, {0x9A, 0x26, 0x50, 0xE5, 0x49, 0xC4, 0xED, 0x27}};
}
template <class T> struct TypedValueId;
template <> struct TypedValueId<int>
{
    static constexpr Common::GUID kIid = TypedValueIid(0x68);
};
template <> struct TypedValueId<unsigned int>
{
    static constexpr Common::GUID kIid = TypedValueIid(0x69);
};
template <> struct TypedValueId<unsigned long>
{
    static constexpr Common::GUID kIid = TypedValueIid(0x6B);
};
template <> struct TypedValueId<unsigned long long>
{
    static constexpr Common::GUID kIid = TypedValueIid(0x6D);
};
template <> struct TypedValueId<float>
{
    static constexpr Common::GUID kIid = TypedValueIid(0x6E);
};
template <> struct TypedValueId<bool>
{
    static constexpr Common::GUID kIid = TypedValueIid(0x61);
};
template <> struct TypedValueId<unsigned short*>
{
    static constexpr Common::GUID kIid = TypedValueIid(0x71);
};
template <> struct TypedValueId<Common::GUID>
{
    static constexpr Common::GUID kIid = TypedValueIid(0x73);
};
template <> struct TypedValueId<void*>
{
    static constexpr Common::GUID kIid = TypedValueIid(0x60);
};

// A value of a ranged fixed-size type (int, unsigned int, unsigned long,
// unsigned __int64, float, bool; a bool is one byte).
template <class T> class ITypedValue : public IValue
{
public:
    using Element = typename ValueTypeTraits<T>::Element;
    static constexpr Common::GUID kIid = TypedValueId<T>::kIid;

    // Slot 17: the value clamped into its range; valid until the next change.
    virtual const Element* GetValue() = 0;
    // Slot 18: written through to storage; out of range as the write mode says.
    virtual Common::ErrorCode SetValue(const Element& value) = 0;
    // Slot 19.
    virtual const Element* GetDefault() = 0;
    // Slots 20 and 21: the descriptor's bounds, valid for the process's life.
    virtual const Element* GetMin() = 0;
    virtual const Element* GetMax() = 0;

protected:
    ~ITypedValue() = default;
};

template <> class ITypedValue<Common::GUID> : public IValue
{
public:
    using Element = Common::GUID;
    static constexpr Common::GUID kIid = TypedValueId<Common::GUID>::kIid;

    virtual const Common::GUID* GetValue() = 0;                        // slot 17
    virtual Common::ErrorCode SetValue(const Common::GUID& value) = 0; // slot 18
    virtual const Common::GUID* GetDefault() = 0;                      // slot 19

protected:
    ~ITypedValue() = default;
};

// The wide string. A text GetValue hands out stays valid until the next
// GetValue, SetValue or refresh of the item: callers that may meet change
// delivery hold the tree's lock across the call and the use.
template <> class ITypedValue<unsigned short*> : public IValue
{
public:
    static constexpr Common::GUID kIid = TypedValueId<unsigned short*>::kIid;

    // Slot 17: null when nothing was read.
    virtual const wchar_t* GetValue() = 0;
    // Slot 18: a null text is written as 0 bytes and reads back empty.
    virtual Common::ErrorCode SetValue(const wchar_t* text) = 0;
    // Slot 19.
    virtual const wchar_t* GetDefault() = 0;

protected:
    ~ITypedValue() = default;
};

template <> class ITypedValue<void*> : public IValue
{
public:
    static constexpr Common::GUID kIid = TypedValueId<void*>::kIid;

    // Slot 17: the cached bytes and their count; the same validity as a text.
    virtual const void* GetValue(size_t* size) = 0;
    // Slot 18: null data with a non-zero size is refused with 11.
    virtual Common::ErrorCode SetValue(const void* data, size_t size) = 0;
    // Slot 19.
    virtual const void* GetDefault(size_t* size) = 0;

protected:
    ~ITypedValue() = default;
};

// Maps a model GUID of a store's child to its item or items.
class IItemIndexer : public Common::IExtensible
{
public:
    static constexpr Common::GUID kIid = {0x19A5F29E, 0xE973, 0x43DF, {0x9D, 0x38, 0x49, 0x33, 0x5C, 0xB4, 0xE6, 0x53}};

    // Slot 2: ~0 for a single item, N for a fixed array, the entries of a vector.
    virtual uint64_t GetItemCount() = 0;
    // Slot 3: the model's descriptor.
    virtual IItemDescriptor* GetDescriptor() = 0;
    // Slot 4: every item in index order.
    virtual Common::ErrorCode Enumerate(IItemEnumTarget* target) = 0;
    // Slot 5: borrowed; 10 for an index the model does not have.
    virtual Common::ErrorCode GetItem(uint64_t index, IItem** out) = 0;
    // Slot 6: vectors only; the others answer 12.
    virtual Common::ErrorCode InsertDefaultItem(IItem** out) = 0;
    // Slot 7: vectors only; the others answer 12.
    virtual Common::ErrorCode EraseItem(IItem* item) = 0;
    // Slot 8: every item's reset; a vector erases every entry with flags bit 0.
    virtual Common::ErrorCode ResetToDefault(uint32_t flags) = 0;
    // Slot 9: called by the update pass; vectors compare themselves with storage.
    virtual Common::ErrorCode DispatchEvent(CStoreMonitorDispatchList* list,
                                            CNotificationCompletionList* completions) = 0;
    // Slot 10: the logical index.
    virtual uint64_t GetItemIndex(IItem* item) = 0;
    // Slot 11: the storage index.
    virtual uint64_t GetItemPhysicalIndex(IItem* item) = 0;

protected:
    ~IItemIndexer() = default;
};

// Internal interfaces between data-system objects: sub-objects of every node.

class IStoreInternal
{
public:
    static constexpr Common::GUID kIid = {0x8973A422, 0x5880, 0x4DB4, {0x99, 0xFB, 0x34, 0xAC, 0xAD, 0x78, 0xD0, 0xA8}};

    virtual void* DeletingDestructor(unsigned int flags) = 0;
    // Slot 1: an indexer's constructor files itself under its model GUID.
    virtual Common::ErrorCode RegisterIndexer(IItemIndexer* indexer, const Common::GUID* model) = 0;
    // Slot 2: a child's constructor files itself as a store or a value.
    virtual Common::ErrorCode Attach(IItem* child) = 0;
    // Slot 3: an indexer's destructor.
    virtual void UnregisterIndexer(IItemIndexer* indexer) = 0;
    // Slot 4: a child's destructor.
    virtual void Detach(IItem* child) = 0;
    // Slot 5: an update pass as part of a caller's pass (both lists may be null).
    virtual Common::ErrorCode Update(CStoreMonitorDispatchList* list, CNotificationCompletionList* completions) = 0;
    // Slot 6: the store's own monitors hear OnItemErase of the store itself.
    virtual void NotifyErased(CNotificationCompletionList* completions) = 0;
    // Slots 7 and 8: a child's logical and storage index; ~0 when none.
    virtual uint64_t GetChildIndex(IItem* child) = 0;
    virtual uint64_t GetChildPhysicalIndex(IItem* child) = 0;
    // Slot 9: erases a child through its model's indexer.
    virtual Common::ErrorCode EraseItem(IItem* child) = 0;

protected:
    ~IStoreInternal() = default;
};

// The word IItemInternal::SetStorageMode gives an item.
enum : uint32_t
{
    kStorageNew = 0,    // its storage was made just now and holds nothing yet
    kStorageExists = 1, // its storage exists already
};

class IItemInternal
{
public:
    static constexpr Common::GUID kIid = {0xEB550B49, 0x0E3A, 0x4941, {0xB0, 0x05, 0x66, 0x6A, 0xEA, 0xC0, 0xB1, 0x4D}};

    virtual void* DeletingDestructor(unsigned int flags) = 0;
    // Slot 1: the last release of a root or an erased item: uninitialise and delete, once.
    virtual void Destroy() = 0;
    // Slot 2: the item's own count.
    virtual uint32_t GetRefCount() = 0;
    // Slot 3: references held on all descendants (0 for a value).
    virtual int32_t GetSubtreeRefCount() = 0;
    // Slot 4: the object that counts the tree's references (the item itself when none).
    virtual IItem* GetRootObject() = 0;
    // Slot 5: null on the erased item itself, the erased item on its descendants.
    virtual void Orphan(IItem* newRoot) = 0;
    // Slot 6: kStorageNew or kStorageExists.
    virtual void SetStorageMode(uint32_t mode) = 0;
    // Slot 7: the item's path is made again when next asked for and replaced
    // only when it reads differently, so a text handed out before stays valid;
    // the paths below follow every move of an index by themselves.
    virtual void RefreshPath() = 0;

protected:
    ~IItemInternal() = default;
};

// Every node and every indexer.
class IInitializable
{
public:
    static constexpr Common::GUID kIid = {0xD55B102C, 0x6DF5, 0x4C80, {0xA9, 0x55, 0x00, 0x79, 0x4C, 0xB3, 0x85, 0x04}};

    virtual void* DeletingDestructor(unsigned int flags) = 0;
    // Slot 1: by the parent's initialisation (the root: by its creator).
    virtual Common::ErrorCode Init() = 0;
    // Slot 2.
    virtual void Uninit() = 0;

protected:
    ~IInitializable() = default;
};

class IStorageSystemItem
{
public:
    static constexpr Common::GUID kIid = {0x7610AA25, 0xA8E7, 0x475A, {0xB6, 0x33, 0xD5, 0x4C, 0x3A, 0x1D, 0x93, 0x99}};

    virtual void* DeletingDestructor(unsigned int flags) = 0;
    // Slot 1: the path inside the storage store; "/" for a store with a key of its own.
    virtual const wchar_t* GetStorageSystemPath() = 0;
    // Slot 2: the storage store that holds the item.
    virtual StorageSystem::IStore* GetStorageStore() = 0;
    // Slot 3: the data-system store whose storage store that is.
    virtual IStore* GetOwnerStore() = 0;

protected:
    ~IStorageSystemItem() = default;
};

class IStorageSystemStore : public IStorageSystemItem
{
public:
    static constexpr Common::GUID kIid = {0x7D9AA5B8, 0xCFA0, 0x4D10, {0xA3, 0x21, 0xC6, 0x97, 0x37, 0x91, 0x3D, 0x53}};

    // Slot 4: the store's own key; null when it lives inside its parent's.
    virtual StorageSystem::IStore* GetOwnStorageStore() = 0;
    // Slot 5: the storage mode its values get.
    virtual uint32_t GetChildStorageMode() = 0;
    // Slot 6: the open flags of its own key; 0 when it has none.
    virtual uint32_t GetOwnOpenFlags() = 0;
    // Slot 7: by the item vector that holds this store, in an update pass or
    // before the store's initialisation, with the last-write time its walk
    // of storage found for the store's key. When the key has not been
    // written since a read of the store's own values that began well after
    // that time, the pass leaves those values as they are.
    virtual void OfferKeyWriteTime(uint64_t writeTime) = 0;
    // Slot 8: by the item vector that holds this store, in an update pass,
    // once the store's key was found gone: the rest of the pass reads none of
    // the store's values nor those of the stores inside it, each failing as a
    // read of a deleted value fails.
    virtual void NoteKeyGone() = 0;

protected:
    ~IStorageSystemStore() = default;
};

// The caching mode word of a value, IStorageSystemValue::SetStorageMode.
enum : uint32_t
{
    kModeNone = 0x0,        // a read answers what the initialisation loaded; a write caches nothing
    kModeLoadOnce = 0x1,    // the storage is read by the first read
    kModeReadAlways = 0x2,  // the storage is read by every read
    kModeCacheWrites = 0x4, // what is written is kept as the value
};

class IStorageSystemValue : public IStorageSystemItem
{
public:
    static constexpr Common::GUID kIid = {0xEDC263A5, 0x2E81, 0x4146, {0xAF, 0x27, 0xBE, 0x3E, 0xD9, 0x74, 0x8A, 0xA9}};

    struct RawDefault
    {
        const void* data;
        size_t size;
    };
    // Slot 4: what storage writes when it creates the value.
    virtual RawDefault GetRawDefault() = 0;
    // Slot 5: re-reads the value; *changed unwritten on failure.
    virtual Common::ErrorCode Refresh(bool* changed) = 0;
    // Slot 6: the caching mode word, kMode* bits.
    virtual void SetStorageMode(uint32_t mode) = 0;

protected:
    ~IStorageSystemValue() = default;
};

// The storage side of item vectors, on every storage-bound store.
//
// For a model of stores, an index belongs to the add that created its entry's
// key. Among the processes that run this code, two adds (in one process or in
// several, on the same keys) never get the same entry, and a key one add did
// not create is never written or deleted by it. A writer that makes entry keys
// some other way (by writing a value by path, say) is not held to this: its key
// is still never taken by an add, but it may meet an add's key.
//
// A model of values has no key to create: an add takes its index from the
// indices present in storage and those this process gave out (slot 2) and
// writes nothing. Two adds in one process never get the same index; two
// processes may.
class IItemVectorStorage
{
public:
    static constexpr Common::GUID kIid = {0x3E077F26, 0x9A57, 0x40CF, {0xA4, 0x18, 0x82, 0xAA, 0xC5, 0x07, 0x94, 0x39}};

    virtual void* DeletingDestructor(unsigned int flags) = 0;
    // Slot 1: the indices of the model's entries present in storage, ascending.
    virtual Common::ErrorCode EnumIndices(const IItemDescriptor* model, IIndexEnumTarget* target) = 0;
    // Slot 2: an index for a new entry: above `highestKnown` and every index
    // this process gave out for the model (a model of values: and every index
    // present in storage), or with kDataSystemReuseIndices the smallest one
    // free in storage. For a model of stores its key is created here and must
    // not have existed; one that did is passed over, and the indices present
    // in storage are read then, so that the add goes on above them; up to 64
    // indices, then 2. *key then holds the created key (one reference): while
    // it is held, the entry's values go into that key only, and DeleteIndex
    // of the index deletes that key only. For a model of values nothing is
    // written and *key is null.
    virtual Common::ErrorCode CreateIndex(const IItemDescriptor* model, uint64_t* newIndex, uint64_t highestKnown,
                                          StorageSystem::IStore** key) = 0;
    // Slot 3: deletes an entry's storage; the result is not read.
    virtual Common::ErrorCode DeleteIndex(const IItemDescriptor* model, uint64_t index) = 0;
    // Slot 4: whether an entry's storage is there, asked without a line when
    // it is not; an answer that cannot be had counts as there.
    virtual bool HasIndex(const IItemDescriptor* model, uint64_t index) = 0;
    // Slot 5: as EnumIndices, with the last-write time of each entry's key
    // from the same walk (0 for a model of values).
    virtual Common::ErrorCode EnumIndexTimes(const IItemDescriptor* model, IIndexTimeEnumTarget* target) = 0;

protected:
    ~IItemVectorStorage() = default;
};

// Makes one vector entry, attached to the vector's parent store, not initialised.
class IItemFactory
{
public:
    virtual void* DeletingDestructor(unsigned int) { return this; }
    // Slot 1: 0 and the item, or 1 when it cannot be made.
    virtual Common::ErrorCode CreateItem(IItem** out) = 0;

protected:
    ~IItemFactory() = default;
};
} // namespace DataSystem

#pragma pop_macro("interface")

COMMON_EXTENSIBLE_NAME(DataSystem::IItem, "class DataSystem::IItem");
COMMON_EXTENSIBLE_NAME(DataSystem::IStore, "class DataSystem::IStore");
COMMON_EXTENSIBLE_NAME(DataSystem::IDataSystem, "class DataSystem::IDataSystem");
COMMON_EXTENSIBLE_NAME(DataSystem::IItemIndexer, "class DataSystem::IItemIndexer");
template <class T> struct Common::ExtensibleName<DataSystem::ITypedValue<T>>
{
    static constexpr const char* kRegisterInterfaceBase =
        "Common::CExtensible<class DataSystem::ITypedValue>::RegisterInterfaceBase";
};
