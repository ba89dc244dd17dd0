#pragma once

#include "common/ScopedHandles.h"
#include "storage/StorageInterfaces.h"

#include <windows.h>

namespace StorageSystem
{
namespace Registry
{
// What the registry answered to the read of a whole value that its open
// made, or what the open wrote: the registry type, the byte count, then the
// bytes. A value keeps it only for the one read that follows its open at
// once (OpenFlags::ReadAtOnce).
struct KeptAnswer
{
    DWORD type;
    DWORD bytes;
    const BYTE* Data() const { return reinterpret_cast<const BYTE*>(this + 1); }
};

// The part of a value that its IO handler works on. A handler addresses
// (own key, no subkey, name) when the own key is set, else (store key,
// subkey, name).
struct ValueKey
{
    HKEY storeKey;
    HKEY ownKey;
    const wchar_t* subkey; // native, ending with a backslash, or null
    const wchar_t* name;
    IStorageAllocator* allocator;
    // The answer a read takes instead of asking the registry, or null.
    const KeptAnswer* kept = nullptr;
};

// Reads and writes one registry type.
class ITypeIOHandler
{
public:
    // Slot 0: never called; every handler is a process-wide static.
    virtual void* DeletingDestructor(unsigned int) { return this; }
    // Slot 1.
    virtual Common::ErrorCode Read(const ValueKey* key, void* buffer, unsigned int size) = 0;
    // Replaces *buffer from the key's allocator when it is too small; length may be null.
    virtual Common::ErrorCode ReadRealloc(const ValueKey* key, void** buffer, size_t* capacity, size_t* length) = 0;
    virtual Common::ErrorCode Write(const ValueKey* key, const void* data, unsigned int size) = 0;

protected:
    ~ITypeIOHandler() = default;
};

// One registry type the storage holds directly.
struct NativeTypeRow
{
    unsigned int regType;
    const Common::ITypeInfo* type;
    ITypeIOHandler* handler;
    size_t defaultSize; // written for a newly created value
    const void* defaultData;
};

// REG_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ, REG_QWORD, then an all-zero row.
const NativeTypeRow* GetNativeTypeTable();
// 15 when the registry type has no row.
[[nodiscard]] Common::ErrorCode GetNativeTypeInfo(unsigned int regType, const NativeTypeRow** out);
// The row a stored value of this registry type is read with: its own, or the
// text row for an expandable text, which is read unexpanded; null, with
// nothing logged, for a type the storage cannot read.
const NativeTypeRow* FindStoredTypeRow(unsigned int regType);
// The first row whose type matches; 15 when none does.
[[nodiscard]] Common::ErrorCode GetNativeTypeInfo(const Common::ITypeInfo* type, const NativeTypeRow** out);
bool IsNativeType(const Common::ITypeInfo* type);

// RegCreateKeyExW; a non-volatile key that its parent refuses
// (ERROR_CHILD_MUST_BE_VOLATILE) is made volatile: the children of a
// volatile key are volatile, whoever made that key. disposition may be null.
[[nodiscard]] LSTATUS CreateKeyAsParentAllows(HKEY parent, const wchar_t* subkey, DWORD options, REGSAM access,
                                              SECURITY_ATTRIBUTES* security, HKEY* out, DWORD* disposition);

// RegSetKeyValueW; under a volatile key, whose children must be volatile too,
// the subkey is created volatile first.
[[nodiscard]] LSTATUS RegSetKeyValueHelper(HKEY key, const wchar_t* subkey, const wchar_t* name, DWORD type,
                                           const void* data, DWORD size);

// How a call for a value in a subkey meets a missing subkey.
enum class MissingSubkey
{
    CallByPath, // the call by path gives its own answer
    NotFound,   // a plain RegGetValueW: its own open of the path fails the same
    Create,     // a write: the subkey is made, as a write by path makes it
};

// A subkey of a store key, held open for the values addressed in it by store
// key, subkey and name. Only the few used last are held, process-wide: the
// values of one subkey (an entry's, while it is read or written) share one
// open key, and the handles held do not grow with the entries of a store. A
// held key stays open while a lease on it lasts.
class CSubkeyLease
{
public:
    CSubkeyLease() = default;
    ~CSubkeyLease() { Release(); }
    CSubkeyLease(const CSubkeyLease&) = delete;
    CSubkeyLease& operator=(const CSubkeyLease&) = delete;

    // The subkey held, or opened now (with MissingSubkey::Create made when
    // missing, volatile under a volatile key); the open's status when it
    // cannot be had (missing, refused), and the caller goes by path.
    [[nodiscard]] LSTATUS Take(HKEY storeKey, const wchar_t* subkey, MissingSubkey missing);
    // The key was deleted by someone: it is held no more, and the next lease
    // opens the key of that name anew.
    void Drop();
    void Release();
    HKEY Key() const { return m_key; }

private:
    HKEY m_key = nullptr;
    int m_slot = -1; // -1: not held, and the lease owns the key
    Common::CScopedKey m_unheld;
};
// Closes the subkeys held for a store key, before the store key closes.
void ForgetValueSubkeys(HKEY storeKey);

// Keys that stores opened with OpenFlags::CreateNew created and hold open,
// each named by its parent's key and its native subkey. Register gives false
// when out of memory; Unregister comes before the key closes.
bool RegisterCreatedKey(HKEY parent, const wchar_t* subkey, HKEY key);
void UnregisterCreatedKey(HKEY key);
// Makes `call(key, below, context)` on the created key that is `subkey` of
// `parent` or lies on its way, `below` being the rest of `subkey` under it
// (null when there is none), and gives its answer in *status; false, with no
// call, when no created key lies on the way. The key cannot close during the
// call: the call must not register or unregister a created key.
[[nodiscard]] bool CallAtCreatedKeyWith(HKEY parent, const wchar_t* subkey,
                                        LSTATUS (*call)(HKEY key, const wchar_t* below, void* context), void* context,
                                        LSTATUS* status);
template <class Call>
[[nodiscard]] bool CallAtCreatedKey(HKEY parent, const wchar_t* subkey, Call& call, LSTATUS* status)
{
    return CallAtCreatedKeyWith(
        parent, subkey,
        [](HKEY key, const wchar_t* below, void* context) -> LSTATUS
        { return (*static_cast<Call*>(context))(key, below); },
        &call, status);
}

// Makes one registry call for a value: on its own key, else through a key a
// store created in its subkey's path, else on its subkey held open, else by
// path. A created key someone deleted fails the call (ERROR_KEY_DELETED): the
// key of that name is no longer the one created. A held subkey someone
// deleted is opened anew, so a recreated subkey is found and a write
// recreates it as a write by path does.
template <class Call> [[nodiscard]] LSTATUS CallAtValue(HKEY storeKey, HKEY ownKey, const wchar_t* subkey, Call call,
                                                        MissingSubkey missing = MissingSubkey::CallByPath)
{
    if (ownKey)
        return call(ownKey, static_cast<const wchar_t*>(nullptr));
    if (subkey && *subkey)
    {
        LSTATUS status = ERROR_SUCCESS;
        if (CallAtCreatedKey(storeKey, subkey, call, &status))
            return status;
        // A second deletion between two opens goes by path.
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            CSubkeyLease lease;
            const LSTATUS opened = lease.Take(storeKey, subkey, missing);
            if (opened == ERROR_SUCCESS)
            {
                const LSTATUS result = call(lease.Key(), static_cast<const wchar_t*>(nullptr));
                if (result != ERROR_KEY_DELETED)
                    return result;
                lease.Drop();
                continue;
            }
            if (opened == ERROR_FILE_NOT_FOUND && missing == MissingSubkey::NotFound)
                return ERROR_FILE_NOT_FOUND;
            break;
        }
    }
    return call(storeKey, subkey);
}

// A value's subkey in front of its name in messages: nothing without one.
inline const wchar_t* OrEmpty(const wchar_t* text)
{
    return text ? text : L"";
}
} // namespace Registry
} // namespace StorageSystem
