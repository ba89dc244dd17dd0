#pragma once

// The contract of the storage framework: a tree of stores and typed values,
// each node reached through interfaces found by GUID. The product storage
// opens a storage system; the data system, the only other client, opens its
// stores and values, and walks and watches them.
//
// Every interface with a GUID keeps the slot numbers written beside its
// operations (slot 0 the deleting destructor and slot 1 the query, from
// Common::IExtensible); its users depend on them. An interface without a GUID
// starts, as every interface of the library does, with one slot 0,
// DeletingDestructor (the boundary's shape; by default it destroys nothing,
// since the caller owns the object), and has a protected non-virtual
// destructor and no virtual one; its operations follow from slot 1.
//
// Ownership: storage items (storage system, stores, values) are reference
// counted, one reference for whoever opened them. Texts an item returns are
// its own and valid while it is open. Buffers handed out by the storage come
// from the storage system's allocator and go back to it.

#include "common/CriticalSection.h"
#include "common/ErrorCode.h"
#include "common/Extensible.h"
#include "storage/TypeInfo.h"

#include <windows.h>

#include <cstddef>

namespace StorageSystem
{
// The word given to the storage system's open, to OpenStore and to OpenValue.
namespace OpenFlags
{
enum : unsigned int
{
    Read = 0x10,
    Write = 0x20,
    // Creates a missing key; a missing value is created with its default.
    // Implies Write once prepared.
    Create = 0x40,
    // Values: a missing value is accepted, neither created nor written.
    // Stores opened without Create: a missing key answers 14 without a line.
    AllowMissing = 0x80,
    // Keys are created volatile.
    Volatile = 0x100,
    // Values only: a stored value of another registry type is overwritten;
    // only together with Write and Create.
    ResetType = 0x200,
    // Storage system only: floating-point values are stored as text.
    FloatsAsText = 0x400,
    // Values only: the value's subkey is kept open for its reads and writes.
    OwnKey = 0x800,
    // The parent store's flags are added.
    Inherit = 0x1000,
    // Stores only: the key is created by this open and must not exist yet; a
    // key that exists is left as it is and answers 13 without a line. Implies
    // Create. While the store is open, the values its parent store addresses
    // in that key by path are read and written through the created key, never
    // by the key's name: once another process deleted the key (and perhaps
    // made another one of that name), they fail instead of reaching that one.
    // It is not among the store's flags once it is open.
    CreateNew = 0x2000,
    // Values only: the caller knows that the value is missing, since its key
    // was made just now (the storage of an entry being added): it is written
    // with its default without asking the registry first. Takes effect only
    // with Create and without AllowMissing. Not among the value's flags once
    // it is open.
    KnownMissing = 0x4000,
    // Values only: the caller reads the value once right after the open, and
    // that read takes what the open read (a value of up to 1,024 bytes) or
    // wrote, with every check of a read; any later read, and any other
    // operation first, asks the registry. Not among the value's flags once it
    // is open.
    ReadAtOnce = 0x8000,

    // A key opened to be read and written: created when missing, and a value
    // of another registry type overwritten.
    ReadWrite = Read | Write | Create | ResetType,
    // What a read-only data system takes away from a key's flags.
    WriteAccess = Write | Create,
};
} // namespace OpenFlags

class IStore;
class IStorageSystem;

// The common base of the storage system, stores and values.
class IStorageItem : public Common::IExtensible
{
public:
    static constexpr Common::GUID kIid = {0x2932E3C7, 0x1C54, 0x4795, {0xB3, 0xCC, 0x9A, 0x6A, 0x72, 0xB1, 0xA2, 0x0B}};

    // Slot 0 deleting destructor and slot 1 QueryInterface come from IExtensible.

    // Slot 2: by whoever hands a reference on, and by a child for its parent.
    virtual void AddRef() = 0;
    // Slot 3: by each holder of a reference; the last one destroys the item.
    virtual void Release() = 0;
    // Slot 4: the tree's storage system, borrowed; the storage system answers itself.
    virtual IStorageSystem* GetStorageSystem() = 0;
    // Slot 5: the store that opened this item, borrowed; null for the storage system.
    virtual IStore* GetParent() = 0;
    // Slot 6: the open flags in force, after preparation; read by a child
    // opened with Inherit.
    virtual unsigned int GetFlags() = 0;
    // Slot 7: a store's last path component followed by "/", a value's name;
    // "/" for the storage system.
    virtual const wchar_t* GetName() = 0;
    // Slot 8: the open path in front of the name, ending with "/"; null when
    // the name stood alone and for the storage system.
    virtual const wchar_t* GetPath() = 0;
    // Slot 9: a new text from the storage allocator, which the caller frees.
    virtual Common::ErrorCode QueryAllocAbsolutePath(wchar_t** out) = 0;

protected:
    ~IStorageItem() = default;
};

// Called once per element of a walk with an item object that lives only
// during the call. The item is the walk's enumeration interface.
class IEnumTarget
{
public:
    // Slot 0: never called; the caller owns the object.
    virtual void* DeletingDestructor(unsigned int) { return this; }
    // Slot 1: by EnumStores, EnumValues and EnumTypes, once per element, with
    // *stop false. Non-zero ends the walk and becomes its result; setting
    // *stop ends it with 0.
    virtual Common::ErrorCode OnEnumeratedItem(Common::IExtensible* item, bool* stop) = 0;

protected:
    ~IEnumTarget() = default;
};

// Told of changes below a store; called on a thread-pool thread while the
// storage lock is held.
class IStorageMonitor
{
public:
    // Slot 0: never called; the caller owns the object.
    virtual void* DeletingDestructor(unsigned int) { return this; }
    // Slot 1: by the store's change notification after each change, between
    // the monitor's QueueMonitor and UnqueueMonitor. The reason is always 0;
    // the result is ignored.
    virtual Common::ErrorCode OnStorageChange(unsigned int reason) = 0;

protected:
    ~IStorageMonitor() = default;
};

// Where the storage takes the texts and buffers it hands out.
class IStorageAllocator
{
public:
    // Slot 0: never called; the caller owns the object.
    virtual void* DeletingDestructor(unsigned int) { return this; }
    // Slot 1: by the storage for every block it keeps or hands out; null when
    // out of memory.
    virtual void* Alloc(size_t size) = 0;
    // Slot 2: by the storage and by whoever was handed a block; null is accepted.
    virtual void Free(void* block) = 0;

protected:
    ~IStorageAllocator() = default;
};

namespace Registry
{
class IRegistryValue;
struct ValueOpenParams;
} // namespace Registry

class IStore : public IStorageItem
{
public:
    static constexpr Common::GUID kIid = {0x5621150E, 0x8418, 0x4968, {0x9E, 0x0B, 0x43, 0x50, 0x76, 0x00, 0xA7, 0xD1}};

    // Slots 0 to 9 come from IStorageItem.

    // Slot 10: calls the target once per direct sub-store, with an IStoreEnumItem.
    virtual Common::ErrorCode EnumStores(IEnumTarget* target) = 0;
    // Slot 11: *out carries one reference.
    virtual Common::ErrorCode OpenStore(const wchar_t* path, IStore** out, unsigned int flags) = 0;
    // Slot 12: deletes the store and everything below it.
    virtual Common::ErrorCode DeleteStore(const wchar_t* path) = 0;
    // Slot 13: calls the target once per value of this store, of any
    // registry type, with an IRegistryValueEnumItem.
    virtual Common::ErrorCode EnumValues(IEnumTarget* target) = 0;
    // Slot 14: type and defaultData may be null; *out carries one reference.
    virtual Common::ErrorCode OpenValue(const wchar_t* path, Registry::IRegistryValue** out, unsigned int flags,
                                        const Common::ITypeInfo* type, const void* defaultData, size_t defaultSize) = 0;
    // Slot 15.
    virtual Common::ErrorCode DeleteValue(const wchar_t* path) = 0;
    // Slot 16: neither values of any type nor sub-stores; false when the key
    // cannot be asked.
    virtual bool IsEmpty() = 0;
    // Slot 17: the monitor hears of every change below the store from the
    // moment this returns.
    virtual Common::ErrorCode QueueMonitor(IStorageMonitor* monitor) = 0;
    // Slot 18: takes the storage lock, so a pass that is calling the monitors
    // ends first.
    virtual Common::ErrorCode UnqueueMonitor(IStorageMonitor* monitor) = 0;

protected:
    ~IStore() = default;
};

// The origin of a store's key, a sub-object reached by querying a registry
// store: whether the store's own open made the key. A key made just now holds
// nothing that its opener did not write, so the values it opens in it are
// known to be missing.
class IStoreOrigin
{
public:
    static constexpr Common::GUID kIid = {0x860DFE8D, 0x4AFC, 0x43E1, {0x91, 0xBA, 0x98, 0x5E, 0xA7, 0x2D, 0xE7, 0xE5}};

    // Slot 0: destroys the store that contains it.
    virtual void* DeletingDestructor(unsigned int flags) = 0;
    // Slot 1: true when the open found no key and made it (REG_CREATED_NEW_KEY).
    virtual bool IsKeyMadeByOpen() = 0;

protected:
    ~IStoreOrigin() = default;
};

// Capability bits of a storage system.
enum : unsigned int
{
    kCapabilityVolatile = 1,
    kCapabilityPersistent = 4,
    kCapabilityNotifications = 8,
};

// A separate object owned by its storage system.
class IStorageProperties : public Common::IExtensible
{
public:
    static constexpr Common::GUID kIid = {0xB85AF94E, 0xD2D1, 0x4ABB, {0xAB, 0xF9, 0xE4, 0x3D, 0x86, 0x76, 0xD8, 0xB7}};

    // Slot 0 deleting destructor and slot 1 QueryInterface come from IExtensible.

    // Slot 2: the capability bits; read by every open.
    virtual unsigned int GetCapabilities() = 0;
    // Slot 3: borrowed.
    virtual IStorageAllocator* GetAllocator() = 0;
    // Slot 4: the one lock of the storage system, borrowed; its clients hold it
    // around all their work on the storage system.
    virtual Common::CCriticalSection* GetLock() = 0;
    // Slot 5: calls the target once per storable type, with an ITypeEnumItem.
    virtual Common::ErrorCode EnumTypes(IEnumTarget* target) = 0;
    // Slot 6: the flags types are matched with.
    virtual unsigned int GetTypeMatchFlags() = 0;
    // Slot 7: the separator of the back end's own paths.
    virtual wchar_t GetNativeSeparator() = 0;

protected:
    ~IStorageProperties() = default;
};

class IStorageSystem : public IStore
{
public:
    static constexpr Common::GUID kIid = {0x89850AC3, 0x23AE, 0x4460, {0x99, 0x85, 0x77, 0x0C, 0x77, 0xD6, 0xCC, 0x7C}};

    // Slots 0 to 18 come from IStore.

    // Slot 19: borrowed; it also answers Registry::IRegistryProperties. The
    // storage system itself answers neither.
    virtual IStorageProperties* GetProperties() = 0;

protected:
    ~IStorageSystem() = default;
};

class IStoreEnumItem : public Common::IExtensible
{
public:
    static constexpr Common::GUID kIid = {0xB1BC339F, 0x71AB, 0x44B6, {0xBB, 0x2A, 0xF5, 0xAD, 0x2F, 0xD2, 0x3F, 0x15}};

    // Slot 0 deleting destructor and slot 1 QueryInterface come from IExtensible.

    // Slot 2: the sub-store's name.
    virtual const wchar_t* GetName() = 0;

protected:
    ~IStoreEnumItem() = default;
};

class IValueEnumItem : public Common::IExtensible
{
public:
    static constexpr Common::GUID kIid = {0x2BBC49FE, 0x05CB, 0x4A1A, {0x81, 0xAC, 0x5B, 0x3E, 0x61, 0x99, 0xDA, 0x9E}};

    // Slot 0 deleting destructor and slot 1 QueryInterface come from IExtensible.

    // Slot 2: the value's name.
    virtual const wchar_t* GetName() = 0;
    // Slot 3: the native type the value is read as (a text for an
    // expandable text); null for a registry type the storage cannot read.
    virtual const Common::ITypeInfo* GetType() = 0;

protected:
    ~IValueEnumItem() = default;
};

class ITypeEnumItem : public Common::IExtensible
{
public:
    static constexpr Common::GUID kIid = {0xD799BA0B, 0x778F, 0x49FC, {0xAC, 0x43, 0x9E, 0x67, 0x60, 0xCF, 0xDA, 0x50}};

    // Slot 0 deleting destructor and slot 1 QueryInterface come from IExtensible.

    // Slot 2: a native type, or a caster's source type.
    virtual const Common::ITypeInfo* GetType() = 0;
    // Slot 3: stored in its own registry form, without a caster.
    virtual bool IsNative() = 0;

protected:
    ~ITypeEnumItem() = default;
};

// Serializer kinds.
enum : unsigned int
{
    kSerializerBinary = 1, // REG_BINARY
    kSerializerText = 2,   // REG_SZ
};

// Turns values of the types it knows into bytes or text and back. A null
// target is a size query; *targetSize receives the size needed, in bytes.
class ISerializer : public Common::IExtensible
{
public:
    static constexpr Common::GUID kIid = {0x361034AA, 0x9D64, 0x49E2, {0x99, 0x1D, 0x62, 0x28, 0x14, 0x81, 0x33, 0xC0}};

    // Slot 0 deleting destructor and slot 1 QueryInterface come from IExtensible.

    // Slot 2: by the serializer manager choosing a serializer for a type;
    // *exact tells whether the serializer is made for exactly this type.
    virtual bool CanSerialize(const Common::ITypeInfo* type, bool* exact) = 0;
    // Slot 3: the serializer kind, which decides the registry form of its values.
    virtual unsigned int GetKind() = 0;
    // Slot 4: by a value of a binary serializer, on every write.
    virtual Common::ErrorCode ToBinary(const Common::ITypeInfo* type, const void* source, size_t sourceSize,
                                       void* target, size_t* targetSize) = 0;
    // Slot 5: by a value of any other serializer, on every write; the target is wide text.
    virtual Common::ErrorCode ToString(const Common::ITypeInfo* type, const void* source, size_t sourceSize,
                                       void* target, size_t* targetSize) = 0;
    // Slot 6: by a value of a binary serializer, on every read.
    virtual Common::ErrorCode FromBinary(const Common::ITypeInfo* type, const void* stored, size_t storedSize,
                                         void* target, size_t* targetSize) = 0;
    // Slot 7: by a value of any other serializer, on every read.
    virtual Common::ErrorCode FromString(const Common::ITypeInfo* type, const wchar_t* stored, void* target,
                                         size_t* targetSize) = 0;

protected:
    ~ISerializer() = default;
};

namespace Registry
{
// What a value's Initialize works from.
struct ValueOpenParams
{
    HKEY storeKey;
    const wchar_t* subkey; // native, ending with a backslash, or null
    const wchar_t* name;
    const wchar_t* path; // as the caller of OpenValue gave it
    const Common::ITypeInfo* nativeType;
    const void* defaultData;
    size_t defaultSize;
};

class IRegistryProperties : public IStorageProperties
{
public:
    static constexpr Common::GUID kIid = {0x5E2CF091, 0x9C4D, 0x40C0, {0xB8, 0x20, 0x5E, 0xC6, 0x8E, 0xAA, 0xB3, 0x7A}};

    // Slots 0 to 7 come from IStorageProperties.

    // Slot 8: used whenever a store creates a key; may be null.
    virtual SECURITY_ATTRIBUTES* GetSecurityAttributes() = 0;
    // Slot 9: added to the access of every key opened.
    virtual unsigned int GetAccessMask() = 0;
    // Slot 10: the root key's name, a backslash, the subkey and a backslash.
    virtual const wchar_t* GetDisplayPath() = 0;
    // Slot 11: read when a value of other than a native type is opened; bit 0:
    // floating-point values are stored as text.
    virtual unsigned int GetStorageFlags() = 0;

protected:
    ~IRegistryProperties() = default;
};

// Storage flag bits.
enum : unsigned int
{
    kStorageFloatsAsText = 1,
};

// The registry side of a store, reached by querying the store.
class IRegistryStore
{
public:
    static constexpr Common::GUID kIid = {0xB340A26D, 0x74C2, 0x4538, {0xBA, 0x1B, 0x8E, 0x57, 0xD7, 0x9F, 0x71, 0x22}};

    // Slot 0: destroys the store that contains it.
    virtual void* DeletingDestructor(unsigned int flags) = 0;
    // Slot 1: by a value opened with OwnKey. Opens (with the store's create
    // flag, creates) the subkey with the store's own flags and access; the
    // caller closes *out.
    virtual Common::ErrorCode OpenSubKey(HKEY parent, const wchar_t* subkey, HKEY* out) = 0;

protected:
    ~IRegistryStore() = default;
};

class IRegistryValue : public IStorageItem
{
public:
    static constexpr Common::GUID kIid = {0x7C311C24, 0x7A93, 0x418E, {0xB9, 0xDD, 0x63, 0xAC, 0x16, 0x69, 0x48, 0x62}};

    // Slots 0 to 9 come from IStorageItem.

    // Slot 10: the type the value was opened for (native values: the native type).
    virtual const Common::ITypeInfo* GetType() = 0;
    // Slot 11: GetType's type matches it under the storage's type-match flags.
    virtual bool IsTypeCompatible(const Common::ITypeInfo* type) = 0;
    // Slot 12: the type of the registry form.
    virtual const Common::ITypeInfo* GetNativeType() = 0;
    // Slot 13: fills a buffer that holds one value of GetType's type.
    virtual Common::ErrorCode Read(void* buffer, unsigned int size) = 0;
    // Slot 14: replaces *buffer from the storage allocator when it is too small;
    // length may be null.
    virtual Common::ErrorCode ReadRealloc(void** buffer, size_t* capacity, size_t* length) = 0;
    // Slot 15.
    virtual Common::ErrorCode Write(const void* data, unsigned int size) = 0;
    // Slot 16: by OpenValue, once, before the value is handed out.
    virtual Common::ErrorCode Initialize(const ValueOpenParams* params, unsigned int flags) = 0;
    // Slot 17: releases the value's registry resources; also run when the
    // value is destroyed.
    virtual void Close() = 0;

protected:
    ~IRegistryValue() = default;
};

class IRegistryValueEnumItem : public IValueEnumItem
{
public:
    static constexpr Common::GUID kIid = {0x703F56DB, 0xDBD2, 0x47E8, {0x90, 0xE3, 0x6F, 0xBB, 0xFC, 0x98, 0x4F, 0x36}};

    // Slots 0 to 3 come from IValueEnumItem.

    // Slot 4: the registry type id, REG_SZ = 1 and so on.
    virtual unsigned int GetRegType() = 0;

protected:
    ~IRegistryValueEnumItem() = default;
};

// What EnumStores of a registry store offers: the sub-store's name and the
// last-write time of its key. That time moves when a value of the key or the
// set of its subkeys changes, not for a change further below, and writes
// within one tick of the system clock may share it.
class IRegistryStoreEnumItem : public IStoreEnumItem
{
public:
    static constexpr Common::GUID kIid = {0x608C40B0, 0x3F6E, 0x4D4A, {0xAA, 0x51, 0x12, 0x01, 0x38, 0x00, 0x22, 0x8E}};

    // Slots 0 to 2 come from IStoreEnumItem.

    // Slot 3: the key's last-write time, in 100-nanosecond units since 1601.
    virtual uint64_t GetLastWriteTime() = 0;

protected:
    ~IRegistryStoreEnumItem() = default;
};
} // namespace Registry
} // namespace StorageSystem

namespace Common
{
// Given to the storage system's open by the product storage, whose shared
// cache forgets a storage system when it goes.
class IFinalReleaseListener
{
public:
    // Slot 0: never called; the caller owns the object.
    virtual void* DeletingDestructor(unsigned int) { return this; }
    // Slot 1: from the storage system's destructor, on the thread that
    // released its last reference.
    virtual void OnFinalRelease(StorageSystem::IStorageSystem* object) = 0;

protected:
    ~IFinalReleaseListener() = default;
};
} // namespace Common

COMMON_EXTENSIBLE_NAME(StorageSystem::IStore, "class StorageSystem::IStore");
COMMON_EXTENSIBLE_NAME(StorageSystem::IStorageSystem, "class StorageSystem::IStorageSystem");
COMMON_EXTENSIBLE_NAME(StorageSystem::IStoreEnumItem, "class StorageSystem::IStoreEnumItem");
COMMON_EXTENSIBLE_NAME(StorageSystem::ITypeEnumItem, "class StorageSystem::ITypeEnumItem");
COMMON_EXTENSIBLE_NAME(StorageSystem::ISerializer, "class StorageSystem::ISerializer");
COMMON_EXTENSIBLE_NAME(StorageSystem::Registry::IRegistryProperties,
                       "class StorageSystem::Registry::IRegistryProperties");
COMMON_EXTENSIBLE_NAME(StorageSystem::Registry::IRegistryValue, "class StorageSystem::Registry::IRegistryValue");
COMMON_EXTENSIBLE_NAME(StorageSystem::Registry::IRegistryStoreEnumItem,
                       "class StorageSystem::Registry::IRegistryStoreEnumItem");
COMMON_EXTENSIBLE_NAME(StorageSystem::Registry::IRegistryValueEnumItem,
                       "class StorageSystem::Registry::IRegistryValueEnumItem");
