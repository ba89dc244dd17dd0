#include "storage/TypeIOHandlers.h"

#include "common/Log.h"
#include "common/RegistryText.h"
#include "common/ScopedHandles.h"
#include "common/StringUtils.h"
#include "storage/DefaultAllocator.h"
#include "storage/StoreAllocator.h"

#include <atomic>
#include <cstring>
#include <cwchar>
#include <exception>
#include <utility>
#include <vector>

namespace StorageSystem
{
namespace Registry
{
namespace
{
template <class Call>
[[nodiscard]] LSTATUS CallAt(const ValueKey* key, Call call, MissingSubkey missing = MissingSubkey::CallByPath)
{
    return CallAtValue(key->storeKey, key->ownKey, key->subkey, call, missing);
}

// Whether RegGetValueW with this filter returns a value of this type.
bool FilterTakes(DWORD filter, DWORD type)
{
    switch (type)
    {
    case REG_NONE: return (filter & RRF_RT_REG_NONE) != 0;
    case REG_SZ: return (filter & RRF_RT_REG_SZ) != 0;
    case REG_EXPAND_SZ: return (filter & RRF_RT_REG_EXPAND_SZ) != 0;
    case REG_BINARY: return (filter & RRF_RT_REG_BINARY) != 0;
    case REG_DWORD: return (filter & RRF_RT_REG_DWORD) != 0;
    case REG_MULTI_SZ: return (filter & RRF_RT_REG_MULTI_SZ) != 0;
    case REG_QWORD: return (filter & RRF_RT_REG_QWORD) != 0;
    default: return false;
    }
}

// The kept answer, when a read with this filter takes its type; else the
// read asks the registry.
const KeptAnswer* KeptFor(const ValueKey* key, DWORD filter)
{
    return key->kept && FilterTakes(filter, key->kept->type) ? key->kept : nullptr;
}

// RegGetValueW's answer, from a kept one: the size alone when no data is
// asked for, ERROR_MORE_DATA with the size when the room is short.
[[nodiscard]] LSTATUS Replay(const KeptAnswer& kept, DWORD* type, void* data, DWORD* bytes)
{
    const DWORD room = *bytes;
    *type = kept.type;
    *bytes = kept.bytes;
    if (!data)
        return ERROR_SUCCESS;
    if (room < kept.bytes)
        return ERROR_MORE_DATA;
    memcpy(data, kept.Data(), kept.bytes);
    return ERROR_SUCCESS;
}

// One RegGetValueW of the value with a handler's filter: the answer kept
// since the open when the filter takes its type, else the registry's. A
// missing subkey answers as a missing value.
[[nodiscard]] LSTATUS QueryValue(const ValueKey* key, DWORD filter, DWORD* type, void* data, DWORD* bytes)
{
    if (const KeptAnswer* kept = KeptFor(key, filter))
        return Replay(*kept, type, data, bytes);
    const DWORD room = *bytes;
    return CallAt(
        key,
        [&](HKEY at, const wchar_t* subkey)
        {
            *type = 0;
            *bytes = room;
            return RegGetValueW(at, subkey, key->name, filter, type, data, bytes);
        },
        MissingSubkey::NotFound);
}

class CKeptSource final : public Common::IRegistryValueSource
{
public:
    explicit CKeptSource(const KeptAnswer& kept) : m_kept(kept) {}
    LSTATUS Get(DWORD, DWORD* type, void* data, DWORD* bytes) override
    {
        DWORD ignored = 0;
        return Replay(m_kept, type ? type : &ignored, data, bytes);
    }

private:
    const KeptAnswer& m_kept;
};

// Rounds a byte count up for growing buffers: 100 gives 128, 128 stays 128 and 0 gives 1.
size_t NextPowerOfTwo(size_t n)
{
    size_t power = 1;
    // The second condition stops before the shift would push the top bit out and leave power at 0,
    // which would loop forever.
    while (power < n && power <= (static_cast<size_t>(-1) >> 1))
        power <<= 1;
    // Above the largest power that fits a size_t, n itself is returned, so the result is never
    // smaller than the request.
    return power < n ? n : power;
}

// The read filter and the names a handler of one registry type reports under.
template <unsigned int Id> struct HandlerTraits;
// The id must be a literal number, because it is also pasted as text into the names: REG_SZ would
// appear there as written, not as 1.
#define STORAGE_HANDLER_TRAITS(id, variable, filter, sizeClass)                                                        \
    template <> struct HandlerTraits<id>                                                                               \
    {                                                                                                                  \
        static constexpr DWORD kFilter = filter;                                                                       \
        static constexpr const char* kRead =                                                                           \
            "StorageSystem::Registry::ATypeIOHandlerBase<" #id "," #variable ">::Read";                                \
        static constexpr const char* kWrite =                                                                          \
            "StorageSystem::Registry::ATypeIOHandlerBase<" #id "," #variable ">::Write";                               \
        static constexpr const char* kReadRealloc = "StorageSystem::Registry::" sizeClass "<" #id ">::ReadRealloc";    \
    }
// Texts go through Common::GetRegistryText, which never lets the platform expand.
STORAGE_HANDLER_TRAITS(1, 1, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, "CVarSizeIOHandler");
STORAGE_HANDLER_TRAITS(3, 1, RRF_RT_REG_BINARY, "CVarSizeIOHandler");
STORAGE_HANDLER_TRAITS(4, 0, RRF_RT_REG_DWORD, "CFixedSizeIOHandler");
STORAGE_HANDLER_TRAITS(7, 1, RRF_RT_REG_MULTI_SZ, "CVarSizeIOHandler");
STORAGE_HANDLER_TRAITS(11, 0, RRF_RT_REG_QWORD, "CFixedSizeIOHandler");
#undef STORAGE_HANDLER_TRAITS

constexpr REGSAM kVolatileCreateAccess =
    KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY | READ_CONTROL;
} // namespace

namespace
{
// Subkeys held at once, process-wide. The values of one subkey are read and
// written one after the other (an entry's while it opens, or while a pass
// reads it), so a few keys serve every store.
constexpr int kHeldSubkeys = 16;
// What a held key is opened with: the rights of the calls by path, and the
// right to make the levels below it.
constexpr REGSAM kHeldAccess = KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;

// One subkey held open for the values of a store key.
struct HeldSubkey
{
    HKEY storeKey = nullptr;
    Common::CScopedKey key; // none: the slot is free
    Common::CScopedHeapText subkey;
    unsigned int leases = 0;
    unsigned long long lastUse = 0;
    bool dropped = false; // found deleted, or its store key closes: closed with its last lease
};
SRWLOCK g_heldLock = SRWLOCK_INIT;
HeldSubkey g_held[kHeldSubkeys];
unsigned long long g_useClock = 0;

// Room for `count` characters on the process heap; none when out of memory.
Common::CScopedHeapText AllocText(size_t count)
{
    return Common::CScopedHeapText(static_cast<wchar_t*>(Common::AllocHeap(count * sizeof(wchar_t))));
}

// The first `length` characters of `text` and a terminator; none when out of memory.
Common::CScopedHeapText CopyText(const wchar_t* text, size_t length)
{
    Common::CScopedHeapText copy = AllocText(length + 1);
    if (copy)
    {
        wmemcpy(copy.Get(), text, length);
        copy.Get()[length] = L'\0';
    }
    return copy;
}

size_t WithoutTrailingSeparators(const wchar_t* subkey)
{
    size_t length = wcslen(subkey);
    while (length > 0 && subkey[length - 1] == L'\\')
        --length;
    return length;
}

int FindHeld(HKEY storeKey, const wchar_t* subkey)
{
    for (int slot = 0; slot < kHeldSubkeys; ++slot)
    {
        const HeldSubkey& held = g_held[slot];
        if (held.key && !held.dropped && held.storeKey == storeKey && wcscmp(held.subkey.Get(), subkey) == 0)
            return slot;
    }
    return -1;
}

// A free slot, else the one used longest ago that no lease holds; -1 when
// every slot is leased.
int SlotToFill()
{
    int chosen = -1;
    for (int slot = 0; slot < kHeldSubkeys; ++slot)
    {
        const HeldSubkey& held = g_held[slot];
        if (!held.key)
            return slot;
        if (held.leases == 0 && (chosen < 0 || held.lastUse < g_held[chosen].lastUse))
            chosen = slot;
    }
    return chosen;
}

// Empties the slot and hands on what it held, for the caller to close
// outside the lock.
HeldSubkey Vacate(int slot)
{
    return std::exchange(g_held[slot], HeldSubkey{});
}

// Makes (or opens) `name` below `parent` as RegSetKeyValueW makes a missing
// subkey, and under a volatile key as RegSetKeyValueHelper makes it.
[[nodiscard]] LSTATUS CreateKey(HKEY parent, const wchar_t* name, HKEY* out)
{
    return CreateKeyAsParentAllows(parent, name, REG_OPTION_NON_VOLATILE, kHeldAccess, nullptr, out, nullptr);
}

[[nodiscard]] LSTATUS OpenSubkey(HKEY storeKey, const wchar_t* subkey, MissingSubkey missing, HKEY* out)
{
    if (missing != MissingSubkey::Create)
        return RegOpenKeyExW(storeKey, subkey, 0, kHeldAccess, out);
    // A subkey of several levels is made below its parent held open, level
    // by level: the registry makes one level a call, and a parent made for
    // one subkey serves its siblings.
    const size_t end = WithoutTrailingSeparators(subkey);
    size_t leaf = end;
    while (leaf > 0 && subkey[leaf - 1] != L'\\')
        --leaf;
    if (leaf == 0 || end == 0)
        return CreateKey(storeKey, subkey, out);
    Common::CScopedHeapText parts = AllocText(end + 2);
    if (!parts)
        return CreateKey(storeKey, subkey, out);
    // The parent with its separator, then the last level.
    wmemcpy(parts.Get(), subkey, leaf);
    parts.Get()[leaf] = L'\0';
    wmemcpy(parts.Get() + leaf + 1, subkey + leaf, end - leaf);
    parts.Get()[end + 1] = L'\0';
    CSubkeyLease parent;
    if (parent.Take(storeKey, parts.Get(), MissingSubkey::Create) == ERROR_SUCCESS &&
        CreateKey(parent.Key(), parts.Get() + leaf + 1, out) == ERROR_SUCCESS)
        return ERROR_SUCCESS;
    return CreateKey(storeKey, subkey, out);
}
} // namespace

LSTATUS CSubkeyLease::Take(HKEY storeKey, const wchar_t* subkey, MissingSubkey missing)
{
    Release();
    auto lease = [&](int slot)
    {
        ++g_held[slot].leases;
        g_held[slot].lastUse = ++g_useClock;
        m_slot = slot;
        m_key = g_held[slot].key.Get();
    };
    {
        Common::CScopedExclusiveLock held(g_heldLock);
        if (const int slot = FindHeld(storeKey, subkey); slot >= 0)
        {
            lease(slot);
            return ERROR_SUCCESS;
        }
    }

    Common::CScopedKey key;
    const LSTATUS status = OpenSubkey(storeKey, subkey, missing, key.Receive());
    if (status != ERROR_SUCCESS)
        return status;
    Common::CScopedHeapText copy = CopyText(subkey, wcslen(subkey));
    // What this leaves unheld (the key another thread held meanwhile, the key
    // a slot held before) closes outside the lock.
    HeldSubkey evicted;
    {
        Common::CScopedExclusiveLock held(g_heldLock);
        int slot = FindHeld(storeKey, subkey);
        if (slot < 0 && copy && (slot = SlotToFill()) >= 0)
        {
            evicted = Vacate(slot);
            g_held[slot].storeKey = storeKey;
            g_held[slot].key = std::move(key);
            g_held[slot].subkey = std::move(copy);
        }
        if (slot >= 0)
            lease(slot);
    }
    if (m_slot < 0)
    {
        // Not held: the lease closes it.
        m_key = key.Get();
        m_unheld = std::move(key);
    }
    return ERROR_SUCCESS;
}

void CSubkeyLease::Drop()
{
    if (m_slot < 0)
        return;
    Common::CScopedExclusiveLock held(g_heldLock);
    g_held[m_slot].dropped = true;
}

void CSubkeyLease::Release()
{
    if (!m_key)
        return;
    HeldSubkey closed;
    if (m_slot >= 0)
    {
        Common::CScopedExclusiveLock held(g_heldLock);
        HeldSubkey& slot = g_held[m_slot];
        if (--slot.leases == 0 && slot.dropped)
            closed = Vacate(m_slot);
    }
    m_unheld.Reset();
    m_key = nullptr;
    m_slot = -1;
}

void ForgetValueSubkeys(HKEY storeKey)
{
    // Closed once the lock is let go.
    HeldSubkey closed[kHeldSubkeys];
    Common::CScopedExclusiveLock held(g_heldLock);
    for (int slot = 0; slot < kHeldSubkeys; ++slot)
    {
        HeldSubkey& subkey = g_held[slot];
        if (!subkey.key || subkey.storeKey != storeKey)
            continue;
        if (subkey.leases == 0)
            closed[slot] = Vacate(slot);
        else
            subkey.dropped = true;
    }
}

namespace
{
// One key a store created new, with its place; the store owns the key.
struct CreatedKey
{
    HKEY parent;
    HKEY key;
    Common::CScopedHeapText subkey; // without a trailing backslash
};
SRWLOCK g_createdLock = SRWLOCK_INIT;
// In the order they were registered.
std::vector<CreatedKey> g_created;
// Lets a call find out without the lock that no created key is held, as is
// the case outside an add.
std::atomic<unsigned int> g_createdCount{0};
} // namespace

bool RegisterCreatedKey(HKEY parent, const wchar_t* subkey, HKEY key)
{
    CreatedKey created{parent, key, CopyText(subkey, WithoutTrailingSeparators(subkey))};
    if (!created.subkey)
        return false;
    Common::CScopedExclusiveLock lock(g_createdLock);
    try
    {
        g_created.push_back(std::move(created));
    }
    catch (const std::exception&)
    {
        return false;
    }
    g_createdCount.fetch_add(1);
    return true;
}

void UnregisterCreatedKey(HKEY key)
{
    // Its text goes once the lock is let go.
    CreatedKey gone{};
    Common::CScopedExclusiveLock lock(g_createdLock);
    for (auto created = g_created.begin(); created != g_created.end(); ++created)
    {
        if (created->key == key)
        {
            gone = std::move(*created);
            g_created.erase(created);
            g_createdCount.fetch_sub(1);
            break;
        }
    }
}

bool CallAtCreatedKeyWith(HKEY parent, const wchar_t* subkey,
                          LSTATUS (*call)(HKEY key, const wchar_t* below, void* context), void* context,
                          LSTATUS* status)
{
    if (g_createdCount.load() == 0 || !subkey)
        return false;
    // Held through the call: the store that owns the key unregisters it
    // before it closes it.
    Common::CScopedSharedLock lock(g_createdLock);
    // The one registered last comes first.
    for (auto created = g_created.rbegin(); created != g_created.rend(); ++created)
    {
        if (created->parent != parent)
            continue;
        // Key names compare as the registry compares them.
        const size_t length = wcslen(created->subkey.Get());
        if (_wcsnicmp(subkey, created->subkey.Get(), length) != 0 ||
            (subkey[length] != L'\0' && subkey[length] != L'\\'))
            continue;
        const wchar_t* rest = subkey + length;
        while (*rest == L'\\')
            ++rest;
        *status = call(created->key, *rest ? rest : nullptr, context);
        return true;
    }
    return false;
}

LSTATUS CreateKeyAsParentAllows(HKEY parent, const wchar_t* subkey, DWORD options, REGSAM access,
                                SECURITY_ATTRIBUTES* security, HKEY* out, DWORD* disposition)
{
    const LSTATUS status = RegCreateKeyExW(parent, subkey, 0, nullptr, options, access, security, out, disposition);
    if (status != ERROR_CHILD_MUST_BE_VOLATILE || options != REG_OPTION_NON_VOLATILE)
        return status;
    return RegCreateKeyExW(parent, subkey, 0, nullptr, REG_OPTION_VOLATILE, access, security, out, disposition);
}

LSTATUS RegSetKeyValueHelper(HKEY key, const wchar_t* subkey, const wchar_t* name, DWORD type, const void* data,
                             DWORD size)
{
    LSTATUS status = RegSetKeyValueW(key, subkey, name, type, data, size);
    if (status != ERROR_CHILD_MUST_BE_VOLATILE)
        return status;
    // Refused as a non-volatile child already: made volatile at once.
    Common::CScopedKey created;
    status = CreateKeyAsParentAllows(key, subkey, REG_OPTION_VOLATILE, kVolatileCreateAccess, nullptr,
                                     created.Receive(), nullptr);
    if (status != ERROR_SUCCESS)
        return status;
    return RegSetValueExW(created.Get(), name, 0, type, static_cast<const BYTE*>(data), size);
}

// The family of handlers: one registry type each, told apart by its id, read
// filter and names.
template <unsigned int Id, int Variable> class ATypeIOHandlerBase : public ITypeIOHandler
{
public:
    Common::ErrorCode Read(const ValueKey* key, void* buffer, unsigned int size) override
    {
        if constexpr (Id == REG_SZ)
        {
            const LSTATUS status = GetText(key, static_cast<wchar_t*>(buffer), size / sizeof(wchar_t), nullptr);
            if (status != ERROR_SUCCESS)
                return Common::LogSystemError(HandlerTraits<Id>::kRead, status, "RegGetValueW");
            return Common::kErrorNone;
        }
        else if constexpr (Variable == 0)
        {
            // Read whole before it is judged: a word of another size is no word.
            constexpr DWORD kSize = Id == REG_DWORD ? 4 : 8;
            unsigned char word[kSize];
            DWORD type = 0;
            DWORD bytes = kSize;
            const LSTATUS status = QueryValue(key, HandlerTraits<Id>::kFilter, &type, word, &bytes);
            if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA)
                return Common::LogSystemError(HandlerTraits<Id>::kRead, status, "RegGetValueW");
            if (status == ERROR_MORE_DATA || type != Id || bytes != kSize)
                return Corrupted(key);
            if (size < kSize)
                return Common::LogSystemError(HandlerTraits<Id>::kRead, ERROR_MORE_DATA, "RegGetValueW");
            memcpy(buffer, word, kSize);
            return Common::kErrorNone;
        }
        else
        {
            DWORD type = 0;
            DWORD bytes = size;
            const LSTATUS status = QueryValue(key, HandlerTraits<Id>::kFilter, &type, buffer, &bytes);
            if (status != ERROR_SUCCESS)
                return Common::LogSystemError(HandlerTraits<Id>::kRead, status, "RegGetValueW");
            if (type != Id)
                return Corrupted(key);
            return Common::kErrorNone;
        }
    }

    Common::ErrorCode Write(const ValueKey* key, const void* data, unsigned int size) override
    {
        const LSTATUS status = key->ownKey
                                   ? RegSetKeyValueW(key->ownKey, nullptr, key->name, Id, data, size)
                                   : CallAt(
                                         key,
                                         [&](HKEY at, const wchar_t* subkey)
                                         { return RegSetKeyValueHelper(at, subkey, key->name, Id, data, size); },
                                         MissingSubkey::Create);
        if (status != ERROR_SUCCESS)
            return Common::LogSystemError(HandlerTraits<Id>::kWrite, status, "RegSetKeyValueW");
        return Common::kErrorNone;
    }

protected:
    // The text of the value, as Common::GetRegistryText reads it.
    [[nodiscard]] static LSTATUS GetText(const ValueKey* key, wchar_t* text, size_t count, size_t* needed)
    {
        if (const KeptAnswer* kept = KeptFor(key, HandlerTraits<REG_SZ>::kFilter))
        {
            CKeptSource source(*kept);
            return Common::GetRegistryText(source, text, count, needed);
        }
        return CallAt(key, [&](HKEY at, const wchar_t* subkey)
                      { return Common::GetRegistryText(at, subkey, key->name, text, count, needed); });
    }

private:
    [[nodiscard]] static Common::ErrorCode Corrupted(const ValueKey* key)
    {
        return Common::LogError(HandlerTraits<Id>::kRead, Common::kErrorThirdParty,
                                L"Registry value '%s%s' was corrupted by a rude process or user", OrEmpty(key->subkey),
                                Common::OrNull(key->name));
    }
};

// Handler for the 4-byte and 8-byte words, whose size is known before the read, so no size query
// is needed.
template <unsigned int Id> class CFixedSizeIOHandler final : public ATypeIOHandlerBase<Id, 0>
{
public:
    static constexpr size_t kSize = Id == REG_DWORD ? 4 : 8;

    // Reads into the caller's block if it is large enough and leaves capacity as it is; otherwise
    // replaces the block with one of exactly kSize bytes. length may be null and is set on success
    // alone.
    Common::ErrorCode ReadRealloc(const ValueKey* key, void** buffer, size_t* capacity, size_t* length) override
    {
        if (*buffer && *capacity >= kSize)
        {
            const Common::ErrorCode result = this->Read(key, *buffer, kSize);
            if (result == Common::kErrorNone && length)
                *length = kSize;
            return result;
        }
        // Read to the stack first, so that a failed read costs no allocation and leaves the
        // caller's block alone.
        unsigned char local[kSize] = {};
        Common::ErrorCode result = this->Read(key, local, kSize);
        if (result != Common::kErrorNone)
            return result;
        void* fresh = key->allocator->Alloc(kSize);
        if (!fresh)
            return Common::LogError(HandlerTraits<Id>::kReadRealloc, Common::kErrorOutOfMemory, nullptr);
        // The old block is freed after the new one is certain. On a first read *buffer is null, so
        // the allocator's Free is handed null.
        key->allocator->Free(*buffer);
        memcpy(fresh, local, kSize);
        *buffer = fresh;
        *capacity = kSize;
        if (length)
            *length = kSize;
        return Common::kErrorNone;
    }
};

// Bytes a read without a buffer tries first, on the stack, instead of asking
// for the size: short values are then read in one call.
constexpr size_t kFirstReadRoom = 512;

template <unsigned int Id> class CVarSizeIOHandler final : public ATypeIOHandlerBase<Id, 1>
{
public:
    Common::ErrorCode ReadRealloc(const ValueKey* key, void** buffer, size_t* capacity, size_t* length) override
    {
        alignas(8) unsigned char first[kFirstReadRoom];
        void* current = *buffer;
        size_t cap = current ? *capacity : 0;
        // No buffer: the first read goes to the stack.
        bool onStack = !current;
        CAutoReleaseT<void> fresh(key->allocator);
        for (;;)
        {
            void* target = onStack ? first : current;
            const size_t room = onStack ? sizeof(first) : cap;
            size_t bytes = 0;
            const LSTATUS status = ReadInto(key, target, room, &bytes);
            if (status == ERROR_SUCCESS && onStack)
            {
                // The block a size query would have led to.
                cap = BlockFor(bytes);
                if (!fresh.Alloc(cap))
                    return Common::LogError(HandlerTraits<Id>::kReadRealloc, Common::kErrorOutOfMemory, nullptr);
                memcpy(fresh.Get(), first, bytes);
                current = fresh.Get();
            }
            if (status == ERROR_SUCCESS && current)
            {
                if (fresh.Get())
                {
                    key->allocator->Free(*buffer);
                    *buffer = fresh.Detach();
                    *capacity = cap;
                }
                if (length)
                    *length = bytes;
                return Common::kErrorNone;
            }
            if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA)
            {
                Common::LogMessage(Common::kLogError, Common::kLogCategory,
                                   L"Error while reading Registry value '%s%s'", OrEmpty(key->subkey),
                                   Common::OrNull(key->name));
                return Common::LogSystemError(HandlerTraits<Id>::kReadRealloc, status, "RegGetValueW");
            }
            // Longer than the first try, or the value outgrew the buffer (it
            // may still be growing): read again into a larger block.
            onStack = false;
            cap = BlockFor(bytes);
            if (!fresh.Alloc(cap))
                return Common::LogError(HandlerTraits<Id>::kReadRealloc, Common::kErrorOutOfMemory, nullptr);
            current = fresh.Get();
        }
    }

private:
    // One read into `room` bytes; *bytes receives the value's size in bytes
    // (for a text, its characters and terminator).
    [[nodiscard]] LSTATUS ReadInto(const ValueKey* key, void* target, size_t room, size_t* bytes)
    {
        if constexpr (Id == REG_SZ)
        {
            size_t characters = 0;
            const LSTATUS status =
                this->GetText(key, static_cast<wchar_t*>(target), room / sizeof(wchar_t), &characters);
            *bytes = characters * sizeof(wchar_t);
            return status;
        }
        else
        {
            DWORD size = static_cast<DWORD>(room > MAXDWORD ? MAXDWORD : room);
            DWORD type = 0;
            const LSTATUS status = QueryValue(key, HandlerTraits<Id>::kFilter, &type, target, &size);
            *bytes = size;
            return status;
        }
    }
    // The block for a value of `bytes`: the next power of two, at least 64.
    static size_t BlockFor(size_t bytes)
    {
        const size_t n = NextPowerOfTwo(bytes);
        return n < 64 ? 64 : n;
    }
};

// String arrays over REG_MULTI_SZ text. An array block holds the pointers
// (the last one null), then the texts they point to, then one terminator.
class CMultiSZIOHandler final : public ITypeIOHandler
{
public:
    // raw does the registry calls; it is not owned and must outlive this object.
    explicit CMultiSZIOHandler(ITypeIOHandler* raw) : m_raw(raw) {}

    // An array is handed out through ReadRealloc alone, so a read into a fixed buffer is refused.
    Common::ErrorCode Read(const ValueKey*, void*, unsigned int) override
    {
        return Common::LogError("StorageSystem::Registry::CMultiSZIOHandler::Read", Common::kErrorNotSupported,
                                nullptr);
    }

    // Reads the packed text into a temporary block and converts it into a new array block. The
    // caller's block is replaced even if it would have been large enough, and capacity and length
    // both become the size of the whole block. The pointers lead into that same block, so a byte
    // copy of it still refers to the original.
    Common::ErrorCode ReadRealloc(const ValueKey* key, void** buffer, size_t* capacity, size_t* length) override
    {
        CAutoReleaseT<void> raw(key->allocator);
        size_t rawCapacity = 0;
        size_t rawLength = 0;
        Common::ErrorCode result = m_raw->ReadRealloc(key, raw.Receive(), &rawCapacity, &rawLength);
        if (result != Common::kErrorNone)
            return result;
        size_t size = 0;
        void* block =
            StringArrayFromMultiSZBuf(key->allocator, static_cast<const wchar_t*>(raw.Get()), rawLength, &size);
        if (!block)
            return Common::LogError("StorageSystem::Registry::CMultiSZIOHandler::StringArrayFromMultiSZBuf",
                                    Common::kErrorOutOfMemory, nullptr);
        key->allocator->Free(*buffer);
        *buffer = block;
        *capacity = size;
        if (length)
            *length = size;
        return Common::kErrorNone;
    }

    // Packs a null-terminated array of texts and stores it; the size argument is ignored. The
    // array also ends at its first empty text, because an empty text ends the list in the packed
    // form: {"a", "", "b"} stores just "a". A null array stores a lone terminator.
    Common::ErrorCode Write(const ValueKey* key, const void* data, unsigned int) override
    {
        const auto* const* texts = static_cast<const wchar_t* const*>(data);
        // Starts at 1 for the final terminator. For {"ab", "c"} the sum is 1 + 3 + 2 = 6
        // characters, stored as 12 bytes.
        size_t characters = 1;
        for (size_t i = 0; texts && texts[i] && *texts[i]; ++i)
            characters += wcslen(texts[i]) + 1;
        CAutoReleaseT<wchar_t> text(GetDefaultAllocator());
        if (!text.Alloc(characters))
            return Common::LogError("StorageSystem::Registry::CMultiSZIOHandler::MultiSZBufFromStringArray",
                                    Common::kErrorOutOfMemory, nullptr);
        wchar_t* end = text.Get();
        // Must stop under the same condition as the counting loop, or the copy would run past the
        // allocated text.
        for (size_t i = 0; texts && texts[i] && *texts[i]; ++i)
        {
            const size_t count = wcslen(texts[i]) + 1;
            memcpy(end, texts[i], count * sizeof(wchar_t));
            end += count;
        }
        *end = L'\0';
        return m_raw->Write(key, text.Get(), static_cast<unsigned int>(characters * sizeof(wchar_t)));
    }

    // The list ends at an empty text or at the end of the data; a last text
    // without terminator counts as terminated and an odd trailing byte is
    // ignored, since the data may come from any other process.
    static void* StringArrayFromMultiSZBuf(IStorageAllocator* allocator, const wchar_t* data, size_t bytes,
                                           size_t* size)
    {
        // Null data counts as empty and gives an array with just the null pointer.
        const size_t available = data ? bytes / sizeof(wchar_t) : 0;
        size_t texts = 0;
        size_t characters = 1;
        // First pass: counts the texts and their characters, each with a terminator. "ab", "c" and
        // the final terminator give 2 texts and 6 characters, so with 8-byte pointers the block
        // takes 3 * 8 + 12 = 36 bytes.
        for (size_t at = 0; at < available && data[at];)
        {
            size_t end = at;
            while (end < available && data[end])
                ++end;
            ++texts;
            characters += end - at + 1;
            at = end + 1;
        }
        *size = (texts + 1) * sizeof(wchar_t*) + characters * sizeof(wchar_t);
        void* block = allocator->Alloc(*size);
        if (!block)
            return nullptr;
        auto** pointers = static_cast<wchar_t**>(block);
        // The texts start right behind the null pointer; with the pointers first, both parts are
        // properly aligned.
        auto* out = reinterpret_cast<wchar_t*>(pointers + texts + 1);
        size_t index = 0;
        // Second pass: has to split the data exactly as the first did, since the block was sized
        // from those counts.
        for (size_t at = 0; at < available && data[at];)
        {
            pointers[index++] = out;
            while (at < available && data[at])
                *out++ = data[at++];
            *out++ = L'\0';
            // Steps over the terminator. After a last text without one, at lands beyond available,
            // which ends the loop.
            ++at;
        }
        pointers[index] = nullptr;
        *out = L'\0';
        return block;
    }

private:
    ITypeIOHandler* m_raw;
};

namespace
{
const unsigned char kZeros[8] = {};

// The handlers together with the rows that point to them. Since the rows hold addresses of members
// of the same object, a copy would still point into the original.
struct NativeTable
{
    CVarSizeIOHandler<REG_SZ> text;
    CVarSizeIOHandler<REG_BINARY> binary;
    CFixedSizeIOHandler<REG_DWORD> dword;
    CVarSizeIOHandler<REG_MULTI_SZ> multiText;
    // Wraps multiText, so the table offers REG_MULTI_SZ as string arrays and the raw handler is
    // not listed itself.
    CMultiSZIOHandler stringArray{&multiText};
    CFixedSizeIOHandler<REG_QWORD> qword;
    // The last row has a null type, which is what ends the searches; new rows belong before it.
    NativeTypeRow rows[6] = {
        {REG_SZ, Common::GetTypeInfo<unsigned short*>(), &text, 2, kZeros},
        {REG_BINARY, Common::GetTypeInfo<void*>(), &binary, 0, kZeros},
        {REG_DWORD, Common::GetTypeInfo<unsigned long>(), &dword, 4, kZeros},
        {REG_MULTI_SZ, Common::GetTypeInfo<unsigned short**>(), &stringArray, 4, kZeros},
        {REG_QWORD, Common::GetTypeInfo<unsigned long long>(), &qword, 8, kZeros},
        {0, nullptr, nullptr, 0, nullptr},
    };
};

const NativeTypeRow* FindNativeRow(const Common::ITypeInfo* type)
{
    if (!type)
        return nullptr;
    for (const NativeTypeRow* row = GetNativeTypeTable(); row->type; ++row)
        if (row->type->Match(type, Common::kStorageTypeMatchFlags))
            return row;
    return nullptr;
}

const NativeTypeRow* FindRow(unsigned int regType)
{
    for (const NativeTypeRow* row = GetNativeTypeTable(); row->type; ++row)
        if (row->regType == regType)
            return row;
    return nullptr;
}
} // namespace

const NativeTypeRow* FindStoredTypeRow(unsigned int regType)
{
    return FindRow(regType == REG_EXPAND_SZ ? REG_SZ : regType);
}

const NativeTypeRow* GetNativeTypeTable()
{
    // Built on the first call, which C++ makes safe across threads, and kept afterwards, so row
    // pointers stay valid for callers.
    static const NativeTable table;
    return table.rows;
}

Common::ErrorCode GetNativeTypeInfo(unsigned int regType, const NativeTypeRow** out)
{
    if (const NativeTypeRow* row = FindRow(regType))
    {
        *out = row;
        return Common::kErrorNone;
    }
    return Common::LogError("StorageSystem::Registry::GetNativeTypeInfo", Common::kErrorNotSupported,
                            L"Value type %d is not currently supported", static_cast<int>(regType));
}

// The same lookup by C++ type. A null type is accepted and ends in kErrorNotSupported like an
// unknown one.
Common::ErrorCode GetNativeTypeInfo(const Common::ITypeInfo* type, const NativeTypeRow** out)
{
    if (const NativeTypeRow* row = FindNativeRow(type))
    {
        *out = row;
        return Common::kErrorNone;
    }
    return Common::LogError("StorageSystem::Registry::GetNativeTypeInfo", Common::kErrorNotSupported,
                            L"No native support for data type %s", Common::OrNull(type ? type->GetName() : nullptr));
}

// Asks the same question as the lookup by C++ type but logs nothing, so it suits callers for whom
// a missing row is no error.
bool IsNativeType(const Common::ITypeInfo* type)
{
    return FindNativeRow(type) != nullptr;
}
} // namespace Registry
} // namespace StorageSystem
