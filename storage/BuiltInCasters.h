#pragma once

#include "storage/RegistryValue.h"

#include <cwchar>

namespace StorageSystem
{
// The qualified names a caster level reports under, by native type.
template <class Native> struct CasterNames;
template <> struct CasterNames<unsigned long>
{
    static constexpr const char* kBufferRealloc =
        "StorageSystem::ACasterValueBase<unsigned long,class StorageSystem::Registry::CNativeValue>::BufferRealloc";
};
template <> struct CasterNames<unsigned long long>
{
    static constexpr const char* kBufferRealloc =
        "StorageSystem::ACasterValueBase<unsigned __int64,class StorageSystem::Registry::CNativeValue>::BufferRealloc";
};
template <> struct CasterNames<unsigned short*>
{
    static constexpr const char* kBufferRealloc =
        "StorageSystem::ACasterValueBase<unsigned short *,class StorageSystem::Registry::CNativeValue>::BufferRealloc";
};
template <> struct CasterNames<void*>
{
    static constexpr const char* kBufferRealloc =
        "StorageSystem::ACasterValueBase<void *,class StorageSystem::Registry::CNativeValue>::BufferRealloc";
};

// A value that converts between a requested type and a native registry form
// on every read and write; the registry test, the row and the default belong
// to the native form.
template <class Native, class Base> class ACasterValueBase : public Base
{
public:
    ACasterValueBase(IStore* owner, const Common::ITypeInfo* sourceType) : Base(owner), m_sourceType(sourceType) {}

    const Common::ITypeInfo* GetType() override { return m_sourceType; }

protected:
    // Whether `length` bytes of stored text hold a terminator: anything else is
    // no text, however it was read.
    static bool IsTerminatedText(const void* text, size_t length)
    {
        return text && wmemchr(static_cast<const wchar_t*>(text), L'\0', length / sizeof(wchar_t)) != nullptr;
    }

    // Keeps the buffer when KeepsBlock says so; otherwise replaces it by one
    // of n bytes, or keeps it when none is to be had and it holds n bytes.
    Common::ErrorCode BufferRealloc(void** buffer, size_t* capacity, size_t n)
    {
        const size_t current = *buffer ? *capacity : 0;
        if (KeepsBlock(current, n))
            return Common::kErrorNone;
        void* fresh = Base::Allocator()->Alloc(n);
        if (!fresh)
        {
            if (current < n)
                return Common::LogError(CasterNames<Native>::kBufferRealloc, Common::kErrorOutOfMemory, nullptr);
            return Common::kErrorNone;
        }
        Base::Allocator()->Free(*buffer);
        *buffer = fresh;
        *capacity = n;
        return Common::kErrorNone;
    }

    const Common::ITypeInfo* m_sourceType;
};

// One row of a caster table.
struct BuiltInCasterInfo
{
    const Common::ITypeInfo* sourceType;
    const Common::ITypeInfo* nativeType;
    // Null when out of memory.
    Registry::IRegistryValue* (*factory)(IStore* owner);
};

// Table 1 (floats as text) when storage flag bit 0 is set, else table 0;
// each ends with an all-zero row.
const BuiltInCasterInfo* GetBuiltInCasterTable(unsigned int storageFlags);
// The first row whose source type the requested type matches, or null.
const BuiltInCasterInfo* FindBuiltInCaster(unsigned int storageFlags, const Common::ITypeInfo* type);

namespace Registry
{
// 14 when no row matches.
Common::ErrorCode CreateBuiltInCasterValue(unsigned int storageFlags, const Common::ITypeInfo* type, IStore* owner,
                                           IRegistryValue** out, const Common::ITypeInfo** nativeType);
} // namespace Registry
} // namespace StorageSystem
