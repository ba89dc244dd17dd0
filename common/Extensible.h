#pragma once

#include "common/Boundary.h"
#include "common/Guid.h"
#include "common/Log.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace Common
{
// The base of every interface by which objects are found. Its layout is the
// one a foreign caller expects: slot 0 is the deleting destructor in the
// Microsoft shape (destroy, free when bit 0 of `flags` is set, return this),
// slot 1 the interface query. No virtual destructor is declared, since GCC
// would give it two slots.
class IExtensible
{
public:
    static constexpr GUID kIid = {0x076AA9D6, 0x96C6, 0x49E8, {0x95, 0x25, 0xAE, 0x5B, 0xEC, 0x6B, 0xA0, 0x3F}};

    virtual void* DeletingDestructor(unsigned int flags) = 0;
    // The pointer registered for `iid`, or null. Takes no reference.
    virtual void* QueryInterface(const GUID& iid) = 0;

protected:
    ~IExtensible() = default;
};

// Map key order: the GUID read as two little-endian 64-bit numbers.
struct GuidKeyLess
{
    static void Split(const GUID& guid, uint64_t& high, uint64_t& low)
    {
        unsigned char bytes[16];
        memcpy(bytes, &guid, 16);
        high = 0;
        low = 0;
        for (int i = 7; i >= 0; --i)
        {
            high = (high << 8) | bytes[i];
            low = (low << 8) | bytes[8 + i];
        }
    }
    bool operator()(const GUID& a, const GUID& b) const
    {
        uint64_t ah, al, bh, bl;
        Split(a, ah, al);
        Split(b, bh, bl);
        return ah != bh ? ah < bh : al < bl;
    }
};

// The qualified name of CExtensible<I>::RegisterInterfaceBase as the system
// reports it; declared next to each interface with COMMON_EXTENSIBLE_NAME.
template <class I> struct ExtensibleName;

#define COMMON_EXTENSIBLE_NAME(Interface, spelled)                                                                     \
    template <> struct Common::ExtensibleName<Interface>                                                               \
    {                                                                                                                  \
        static constexpr const char* kRegisterInterfaceBase =                                                          \
            "Common::CExtensible<" spelled ">::RegisterInterfaceBase";                                                 \
    }

// The interfaces of the objects of one class: each GUID, in key order, with
// the distance of its pointer from the object. The objects whose
// registrations were the same share one table, built once and kept while one
// of them (or a longer table built on it) lives, so that an object's map
// costs no memory of its own.
struct InterfaceTableEntry
{
    GUID iid;
    ptrdiff_t offset;
};
struct InterfaceTable
{
    size_t count;
    // The entries follow.
    const InterfaceTableEntry* Entries() const { return reinterpret_cast<const InterfaceTableEntry*>(this + 1); }
};
// The table of `from` (null: the empty one) with `iid` at `offset` added, or
// replacing the entry of that GUID, with one reference for the caller; `from`
// keeps its own. Throws std::bad_alloc when out of memory.
const InterfaceTable* ExtendInterfaceTable(const InterfaceTable* from, const GUID& iid, ptrdiff_t offset);
// Null is accepted.
void ReleaseInterfaceTable(const InterfaceTable* table);

// Implementation base of an extensible class whose main interface is I: holds
// the interface map, filled while the object is built and only read afterwards.
template <class I> class CExtensible : public I
{
public:
    CExtensible()
    {
        // A caller built with the Microsoft ABI finds the bases that follow this
        // one behind I's vtable pointer and a 16-byte standard map.
        static_assert(sizeof(CExtensible) == sizeof(I) + 16);
        RegisterInterfaceBase(IExtensible::kIid, static_cast<IExtensible*>(this));
    }
    CExtensible(const CExtensible&) = delete;
    CExtensible& operator=(const CExtensible&) = delete;
    virtual ~CExtensible() { ReleaseInterfaceTable(m_table); }

    void* DeletingDestructor(unsigned int flags) override
    {
        if (flags & 1)
            delete this;
        else
            this->~CExtensible();
        return this;
    }

    void* QueryInterface(const GUID& iid) override
    {
        if (!m_table)
            return nullptr;
        const InterfaceTableEntry* entries = m_table->Entries();
        const InterfaceTableEntry* end = entries + m_count;
        const InterfaceTableEntry* found = std::lower_bound(entries, end, iid,
                                                            [](const InterfaceTableEntry& entry, const GUID& key)
                                                            { return GuidKeyLess()(entry.iid, key); });
        if (found == end || GuidKeyLess()(iid, found->iid))
            return nullptr;
        return found->offset == kNoPointer ? nullptr : reinterpret_cast<char*>(this) + found->offset;
    }

protected:
    void RegisterInterfaceBase(const GUID& iid, void* pointer)
    {
        GuardBoundary(ExtensibleName<I>::kRegisterInterfaceBase,
                      [&]
                      {
                          const ptrdiff_t offset =
                              pointer ? static_cast<char*>(pointer) - reinterpret_cast<char*>(this) : kNoPointer;
                          const InterfaceTable* extended = ExtendInterfaceTable(m_table, iid, offset);
                          ReleaseInterfaceTable(m_table);
                          m_table = extended;
                          m_count = extended->count;
                      });
    }

private:
    static constexpr ptrdiff_t kNoPointer = PTRDIFF_MIN;

    // In the footprint of the standard map a foreign caller knows, a head
    // pointer and a size: the shared table and its size.
    const InterfaceTable* m_table = nullptr;
    size_t m_count = 0;
};
} // namespace Common
