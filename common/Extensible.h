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
    virtual ~CExtensible() = default;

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
        const InterfaceEntry* found = LowerBound(iid);
        if (found != End() && !GuidKeyLess()(iid, found->iid))
            return found->pointer;
        return nullptr;
    }

protected:
    void RegisterInterfaceBase(const GUID& iid, void* pointer)
    {
        GuardBoundary(ExtensibleName<I>::kRegisterInterfaceBase,
                      [&]
                      {
                          InterfaceEntry* at = LowerBound(iid);
                          if (at != End() && !GuidKeyLess()(iid, at->iid))
                          {
                              at->pointer = pointer;
                              return;
                          }
                          // By index, not by std::copy over pointer ranges: GCC 12 at -O3
                          // takes those for a write past the new block and warns.
                          const size_t index = static_cast<size_t>(at - m_entries.get());
                          auto grown = std::make_unique<InterfaceEntry[]>(m_count + 1);
                          for (size_t k = 0; k < index; ++k)
                              grown[k] = m_entries[k];
                          grown[index] = {iid, pointer};
                          for (size_t k = index; k < m_count; ++k)
                              grown[k + 1] = m_entries[k];
                          m_entries = std::move(grown);
                          ++m_count;
                      });
    }

private:
    struct InterfaceEntry
    {
        GUID iid;
        void* pointer;
    };

    InterfaceEntry* End() const { return m_entries.get() + m_count; }
    InterfaceEntry* LowerBound(const GUID& iid) const
    {
        return std::lower_bound(m_entries.get(), End(), iid,
                                [](const InterfaceEntry& entry, const GUID& key)
                                { return GuidKeyLess()(entry.iid, key); });
    }

    // The map in the footprint of the standard map a foreign caller knows, a
    // head pointer and a size: its entries live on the heap, in key order.
    std::unique_ptr<InterfaceEntry[]> m_entries;
    size_t m_count = 0;
};
} // namespace Common
