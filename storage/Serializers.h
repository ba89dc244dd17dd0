#pragma once

#include "common/CriticalSection.h"
#include "storage/StorageInterfaces.h"

#include <vector>

namespace StorageSystem
{
// The serializers of the process; picks one for a type.
class CSerializerManager
{
public:
    // Built on first use with the default serializer, then the GUID serializer.
    static CSerializerManager& Instance();

    // 13 when the serializer is registered already.
    [[nodiscard]] Common::ErrorCode RegisterSerializer(ISerializer* serializer);
    // The newest serializer made exactly for the (decayed) type, else the
    // newest that can serialize it, else null. exact may be null.
    ISerializer* FindSerializer(const Common::ITypeInfo* type, bool* exact);

private:
    CSerializerManager();

    Common::CCriticalSection m_lock;
    std::vector<ISerializer*> m_serializers;
};

// Supplies the raw copy both built-in serializers use for their binary form.
template <class Base> class ASerializerBase : public Base
{
public:
    explicit ASerializerBase(unsigned int kind) : m_kind(kind)
    {
        this->RegisterInterfaceBase(ISerializer::kIid, static_cast<ISerializer*>(this));
    }

    unsigned int GetKind() override { return m_kind; }
    Common::ErrorCode ToBinary(const Common::ITypeInfo* type, const void* source, size_t sourceSize, void* target,
                               size_t* targetSize) override
    {
        return RawBinaryCopy(type, source, sourceSize, target, targetSize);
    }
    Common::ErrorCode FromBinary(const Common::ITypeInfo* type, const void* stored, size_t storedSize, void* target,
                                 size_t* targetSize) override
    {
        return RawBinaryCopy(type, stored, storedSize, target, targetSize);
    }

    // A null target is a size query; a target smaller than the source is
    // refused with 10 and left as it was.
    [[nodiscard]] static Common::ErrorCode RawBinaryCopy(const Common::ITypeInfo* type, const void* source,
                                                         size_t sourceSize, void* target, size_t* targetSize);

private:
    unsigned int m_kind;
};

using ASerializer = ASerializerBase<Common::CExtensible<ISerializer>>;

// Any other non-pointer type, as its raw bytes.
class CDefaultSerializer final : public ASerializer
{
public:
    CDefaultSerializer() : ASerializer(kSerializerBinary) {}
    bool CanSerialize(const Common::ITypeInfo* type, bool* exact) override;
    Common::ErrorCode ToString(const Common::ITypeInfo* type, const void* source, size_t sourceSize, void* target,
                               size_t* targetSize) override;
    Common::ErrorCode FromString(const Common::ITypeInfo* type, const wchar_t* stored, void* target,
                                 size_t* targetSize) override;
};

// Common::GUID and GUID values, as GUID text.
class CGuidSerializer final : public ASerializer
{
public:
    CGuidSerializer() : ASerializer(kSerializerText) {}
    bool CanSerialize(const Common::ITypeInfo* type, bool* exact) override;
    Common::ErrorCode ToString(const Common::ITypeInfo* type, const void* source, size_t sourceSize, void* target,
                               size_t* targetSize) override;
    Common::ErrorCode FromString(const Common::ITypeInfo* type, const wchar_t* stored, void* target,
                                 size_t* targetSize) override;
};

namespace Registry
{
// A value stored through the serializer that the manager picks for its type:
// REG_BINARY for a binary serializer, REG_SZ for any other. 15 when none can.
[[nodiscard]] Common::ErrorCode CreateCompoundSerializerValue(const Common::ITypeInfo* type, IStore* owner,
                                                              IRegistryValue** out,
                                                              const Common::ITypeInfo** nativeType);
} // namespace Registry
} // namespace StorageSystem
