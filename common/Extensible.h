#pragma once

#include "common/Guid.h"
#include "common/Log.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <map>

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

#define COMMON_EXTENSIBLE_NAME(Interface, spelled)                                                                 \
    template <> struct Common::ExtensibleName<Interface>                                                           \
    {                                                                                                              \
        static constexpr const char* kRegisterInterfaceBase =                                                      \
            "Common::CExtensible<" spelled ">::RegisterInterfaceBase";                                             \
    }

// Implementation base of an extensible class whose main interface is I: holds
// the interface map, filled while the object is built and only read afterwards.
template <class I> class CExtensible : public I
{
public:
    CExtensible() { RegisterInterfaceBase(IExtensible::kIid, static_cast<IExtensible*>(this)); }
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
        auto found = m_interfaces.lower_bound(iid);
        if (found != m_interfaces.end() && !GuidKeyLess()(iid, found->first))
            return found->second;
        return nullptr;
    }

protected:
    void RegisterInterfaceBase(const GUID& iid, void* pointer)
    {
        try
        {
            m_interfaces.insert_or_assign(iid, pointer);
        }
        catch (const std::exception& e)
        {
            LogError(ExtensibleName<I>::kRegisterInterfaceBase, kErrorStlException, L"STL exception: %S", e.what());
        }
    }

private:
    std::map<GUID, void*, GuidKeyLess> m_interfaces;
};
} // namespace Common
