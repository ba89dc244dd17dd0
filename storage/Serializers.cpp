#include "storage/Serializers.h"

#include "common/Boundary.h"
#include "common/Log.h"
#include "common/StringUtils.h"
#include "storage/BuiltInCasters.h"
#include "storage/StoreAllocator.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

namespace StorageSystem
{
namespace
{
// In bytes, like the target sizes it is compared with, not in characters.
constexpr size_t kGuidTextBytes = Common::GUID::kTextLength * sizeof(wchar_t);

// Built on first use, which happens no later than in the manager's constructor. It is thus
// complete before the manager is and is destroyed after it, so the registered pointer stays valid
// for the manager's whole life.
CDefaultSerializer& DefaultSerializer()
{
    static CDefaultSerializer serializer;
    return serializer;
}

CGuidSerializer& GuidSerializer()
{
    static CGuidSerializer serializer;
    return serializer;
}
} // namespace

template <class Base> Common::ErrorCode ASerializerBase<Base>::RawBinaryCopy(const Common::ITypeInfo*,
                                                                             const void* source, size_t sourceSize,
                                                                             void* target, size_t* targetSize)
{
    // targetSize is both input and output: it brings the room in the buffer and takes back the
    // bytes used, so it is required even for a size query.
    if (!targetSize)
        return Common::LogError("StorageSystem::ASerializerBase<class Common::CExtensible<class "
                                "StorageSystem::ISerializer> >::RawBinaryCopy",
                                Common::kErrorInvalidParameter, nullptr);
    if (!target)
    {
        *targetSize = sourceSize;
        return Common::kErrorNone;
    }
    // For a 16-byte source a null target yields 16, a room of 8 fails here with nothing copied,
    // and a room of 32 succeeds and comes back as 16.
    if (*targetSize < sourceSize)
        return Common::LogError("StorageSystem::ASerializerBase<class Common::CExtensible<class "
                                "StorageSystem::ISerializer> >::RawBinaryCopy",
                                Common::kErrorOutOfBounds, L"Buffer too small");
    // An empty source may be a null pointer, which memcpy must not be given even for zero bytes.
    if (sourceSize)
        memcpy(target, source, sourceSize);
    *targetSize = sourceSize;
    return Common::kErrorNone;
}

// The member bodies exist only in this source file, so this instantiation supplies them to other
// users of the template.
template class ASerializerBase<Common::CExtensible<ISerializer>>;

// Takes whatever type is not a pointer, since copying a pointer's bytes would store an address and
// not the data. The match is reported as inexact, which makes this serializer a fallback for types
// that no other one claims exactly.
bool CDefaultSerializer::CanSerialize(const Common::ITypeInfo* type, bool* exact)
{
    if (!type || type->GetPointeeType())
        return false;
    if (exact)
        *exact = false;
    return true;
}

// This serializer has no text form, so both text conversions fail, size queries included.
Common::ErrorCode CDefaultSerializer::ToString(const Common::ITypeInfo*, const void*, size_t, void*, size_t*)
{
    return Common::LogError("StorageSystem::CDefaultSerializer::ToString", Common::kErrorNotImplemented, nullptr);
}

Common::ErrorCode CDefaultSerializer::FromString(const Common::ITypeInfo*, const wchar_t*, void*, size_t*)
{
    return Common::LogError("StorageSystem::CDefaultSerializer::FromString", Common::kErrorNotImplemented, nullptr);
}

bool CGuidSerializer::CanSerialize(const Common::ITypeInfo* type, bool* exact)
{
    // Either GUID type is accepted. exact is written only on a match, so callers have to preset
    // it.
    const bool guid = type && (Common::GetTypeInfo<Common::GUID>()->Match(type, Common::kSerializerTypeMatchFlags) ||
                               Common::GetTypeInfo<::GUID>()->Match(type, Common::kSerializerTypeMatchFlags));
    if (guid && exact)
        *exact = true;
    return guid;
}

Common::ErrorCode CGuidSerializer::ToString(const Common::ITypeInfo*, const void* source, size_t, void* target,
                                            size_t* targetSize)
{
    // The source is required even when only the size is asked for, although the size does not
    // depend on it.
    if (!targetSize || !source)
        return Common::LogError("StorageSystem::CGuidSerializer::ToString", Common::kErrorInvalidParameter, nullptr);
    if (!target)
    {
        *targetSize = kGuidTextBytes;
        return Common::kErrorNone;
    }
    if (*targetSize < kGuidTextBytes)
        return Common::LogError("StorageSystem::CGuidSerializer::ToString", Common::kErrorOutOfBounds,
                                L"Buffer too small");
    Common::GUID guid;
    // Copied into a local because the source is untyped memory that need not be aligned for a
    // GUID.
    memcpy(&guid, source, sizeof(guid));
    Common::GUID::ToString(guid, static_cast<wchar_t*>(target));
    *targetSize = kGuidTextBytes;
    return Common::kErrorNone;
}

Common::ErrorCode CGuidSerializer::FromString(const Common::ITypeInfo*, const wchar_t* stored, void* target,
                                              size_t* targetSize)
{
    if (!targetSize)
        return Common::LogError("StorageSystem::CGuidSerializer::FromString", Common::kErrorInvalidParameter, nullptr);
    // The size is answered without looking at the text, so malformed text shows up only in the
    // second call.
    if (!target)
    {
        *targetSize = sizeof(Common::GUID);
        return Common::kErrorNone;
    }
    if (*targetSize < sizeof(Common::GUID))
        return Common::LogError("StorageSystem::CGuidSerializer::FromString", Common::kErrorOutOfBounds,
                                L"Buffer too small");
    // Parsed into a local first, so malformed text leaves the target and its size untouched.
    Common::GUID guid;
    const Common::ErrorCode result = Common::GUID::StringToGuid(stored, &guid);
    if (result != Common::kErrorNone)
        return result;
    memcpy(target, &guid, sizeof(guid));
    *targetSize = sizeof(Common::GUID);
    return Common::kErrorNone;
}

// The search runs from the newest entry to the oldest, so the default serializer goes in first to
// be asked last.
CSerializerManager::CSerializerManager()
{
    RegisterSerializer(&DefaultSerializer());
    RegisterSerializer(&GuidSerializer());
}

CSerializerManager& CSerializerManager::Instance()
{
    static CSerializerManager manager;
    return manager;
}

// Keeps the bare pointer and takes no ownership, so a serializer must live as long as lookups can
// return it. Duplicates are told by address: two objects of the same class can both be registered.
Common::ErrorCode CSerializerManager::RegisterSerializer(ISerializer* serializer)
{
    Common::CLockGuard<Common::CCriticalSection> guard(m_lock);
    if (!serializer)
        return Common::LogError("StorageSystem::CSerializerManager::RegisterSerializer", Common::kErrorInvalidParameter,
                                nullptr);
    if (std::find(m_serializers.begin(), m_serializers.end(), serializer) != m_serializers.end())
        return Common::LogError("StorageSystem::CSerializerManager::RegisterSerializer", Common::kErrorAlreadyExists,
                                nullptr);
    // push_back can throw when memory runs out; the guard keeps the exception from leaving a
    // function that reports by error code.
    return Common::GuardBoundary("StorageSystem::CSerializerManager::RegisterSerializer",
                                 [&]
                                 {
                                     m_serializers.push_back(serializer);
                                     return Common::kErrorNone;
                                 });
}

// An exact match wins at once; failing that, the newest serializer that accepts the type does.
// With the two built-in ones, a GUID stops at the GUID serializer with exact true, while an int is
// refused there and falls to the default with exact false. An older exact match still beats a
// newer inexact one.
ISerializer* CSerializerManager::FindSerializer(const Common::ITypeInfo* type, bool* exact)
{
    Common::CLockGuard<Common::CCriticalSection> guard(m_lock);
    const Common::ITypeInfo* decayed = type ? type->GetDecayedType() : nullptr;
    ISerializer* found = nullptr;
    bool foundExact = false;
    // A null type gives a null decayed type, so the loop does not run and the result is null.
    for (auto serializer = m_serializers.rbegin(); decayed && serializer != m_serializers.rend(); ++serializer)
    {
        bool isExact = false;
        if (!(*serializer)->CanSerialize(decayed, &isExact))
            continue;
        if (isExact)
        {
            found = *serializer;
            foundExact = true;
            break;
        }
        if (!found)
            found = *serializer;
    }
    if (exact)
        *exact = foundExact;
    return found;
}

namespace
{
// Left undefined for other storage forms, so using one in Write fails to compile.
template <class Native> struct CompoundNames;
template <> struct CompoundNames<void*>
{
    static constexpr const char* kWrite =
        "StorageSystem::ACompoundSerializerValueBase<void *,class StorageSystem::Registry::CNativeValue>::Write";
};
template <> struct CompoundNames<unsigned short*>
{
    static constexpr const char* kWrite = "StorageSystem::ACompoundSerializerValueBase<unsigned short *,class "
                                          "StorageSystem::Registry::CNativeValue>::Write";
};
} // namespace

// A value whose type is stored through a serializer: REG_BINARY for a binary
// serializer (Native void *), REG_SZ text for any other (Native unsigned short *).
using Registry::CNativeValue;

template <class Native, class Base> class ACompoundSerializerValueBase final : public ACasterValueBase<Native, Base>
{
public:
    // Settled at compile time, so each instantiation contains only the serializer calls of its own
    // kind.
    static constexpr bool kText = std::is_same_v<Native, unsigned short*>;

    ACompoundSerializerValueBase(IStore* owner, const Common::ITypeInfo* type, ISerializer* serializer)
        : ACasterValueBase<Native, Base>(owner, type), m_serializer(serializer)
    {
    }

    virtual Common::ErrorCode Serialize(const void* data, size_t size, void* target, size_t* targetSize)
    {
        if constexpr (kText)
            return m_serializer->ToString(this->GetType(), data, size, target, targetSize);
        else
            return m_serializer->ToBinary(this->GetType(), data, size, target, targetSize);
    }

    // The binary branch passes the stored size on, but FromString gets no length, which is why the
    // text branch has to check the data beforehand.
    virtual Common::ErrorCode Deserialize(const void* stored, size_t storedSize, void* target, size_t* targetSize)
    {
        if constexpr (kText)
        {
            // The serializer reads to the terminator, which must lie within the data.
            if (!this->IsTerminatedText(stored, storedSize))
                return Common::LogError("StorageSystem::ACompoundSerializerValueBase::Deserialize",
                                        Common::kErrorInvalidParameter, L"Stored text is not terminated");
            return m_serializer->FromString(this->GetType(), static_cast<const wchar_t*>(stored), target, targetSize);
        }
        else
            return m_serializer->FromBinary(this->GetType(), stored, storedSize, target, targetSize);
    }

    Common::ErrorCode Read(void* buffer, unsigned int size) override
    {
        if (!buffer)
            return Common::LogError("StorageSystem::ACompoundSerializerValueBase::Read", Common::kErrorInvalidParameter,
                                    nullptr);
        CAutoReleaseT<void> stored(this->Allocator());
        size_t capacity = 0;
        size_t length = 0;
        Common::ErrorCode result = Base::ReadRealloc(stored.Receive(), &capacity, &length);
        if (result != Common::kErrorNone)
            return result;
        size_t targetSize = size;
        return Deserialize(stored.Get(), length, buffer, &targetSize);
    }

    Common::ErrorCode ReadRealloc(void** buffer, size_t* capacity, size_t* length) override
    {
        if (!buffer || !capacity)
            return Common::LogError("StorageSystem::ACompoundSerializerValueBase::ReadRealloc",
                                    Common::kErrorInvalidParameter, nullptr);
        CAutoReleaseT<void> stored(this->Allocator());
        size_t storedCapacity = 0;
        size_t storedLength = 0;
        Common::ErrorCode result = Base::ReadRealloc(stored.Receive(), &storedCapacity, &storedLength);
        if (result != Common::kErrorNone)
            return result;
        size_t needed = 0;
        result = Deserialize(stored.Get(), storedLength, nullptr, &needed);
        if (result != Common::kErrorNone)
            return result;
        if (needed == 0)
        {
            this->Allocator()->Free(*buffer);
            *capacity = storedCapacity;
            if (length)
                *length = storedLength;
            *buffer = stored.Detach();
            return Common::kErrorNone;
        }
        result = this->BufferRealloc(buffer, capacity, needed);
        if (result != Common::kErrorNone)
            return result;
        size_t targetSize = *capacity;
        result = Deserialize(stored.Get(), storedLength, *buffer, &targetSize);
        if (length)
            *length = needed;
        return result;
    }

    Common::ErrorCode Write(const void* data, unsigned int size) override
    {
        if (!data && size > 0)
            return Common::LogError("StorageSystem::ACompoundSerializerValueBase::Write",
                                    Common::kErrorInvalidParameter, nullptr);
        size_t needed = 0;
        Common::ErrorCode result = Serialize(data, size, nullptr, &needed);
        if (result != Common::kErrorNone)
            return result;
        if (needed == 0)
            return Base::Write(data, size);
        CAutoReleaseT<void> serialized(this->Allocator());
        if (!serialized.Alloc(needed))
            return Common::LogError(CompoundNames<Native>::kWrite, Common::kErrorOutOfMemory, nullptr);
        result = Serialize(data, size, serialized.Get(), &needed);
        if (result != Common::kErrorNone)
            return result;
        return Base::Write(serialized.Get(), static_cast<unsigned int>(needed));
    }

private:
    ISerializer* m_serializer;
};

namespace Registry
{
// A null type finds no serializer and ends as not supported. nativeType must agree with the
// template argument, because the caller tests the registry for that form: void* for binary
// storage, unsigned short* for text.
Common::ErrorCode CreateCompoundSerializerValue(const Common::ITypeInfo* type, IStore* owner, IRegistryValue** out,
                                                const Common::ITypeInfo** nativeType)
{
    ISerializer* serializer = CSerializerManager::Instance().FindSerializer(type, nullptr);
    if (!serializer)
        return Common::LogError("StorageSystem::Registry::CreateCompoundSerializerValue", Common::kErrorNotSupported,
                                L"Type %s is not supported", Common::OrNull(type ? type->GetName() : nullptr));
    IRegistryValue* value = nullptr;
    if (serializer->GetKind() == kSerializerBinary)
    {
        value = new (std::nothrow) ACompoundSerializerValueBase<void*, CNativeValue>(owner, type, serializer);
        *nativeType = Common::GetTypeInfo<void*>();
    }
    else
    {
        value = new (std::nothrow) ACompoundSerializerValueBase<unsigned short*, CNativeValue>(owner, type, serializer);
        *nativeType = Common::GetTypeInfo<unsigned short*>();
    }
    // out is written only on success, while nativeType has already been set by then.
    if (!value)
        return Common::LogError("StorageSystem::Registry::CreateCompoundSerializerValue", Common::kErrorOutOfMemory,
                                nullptr);
    *out = value;
    return Common::kErrorNone;
}
} // namespace Registry
} // namespace StorageSystem
