#pragma once

// Node and value descriptors: the static description of one node of a data
// model, built once per process on the first call of its getter and shared by
// every item of that node. Slot 0 of each interface is the deleting
// destructor, slot 1 the query (Common::IExtensible).

#include "common/Extensible.h"
#include "common/Guid.h"
#include "storage/TypeInfo.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <type_traits>

namespace DataSystem
{
// Node flags of a node descriptor.
enum : uint32_t
{
    kNodeRead = 0x1,          // the store has a storage key of its own, opened for reading
    kNodeWrite = 0x2,         // its own key is opened for reading and writing
    kNodeSelfUpdate = 0x4,    // follows changes of its storage by itself
    kNodeOwnKey = 0x8,        // adds storage open flag OwnKey to its own key
    kNodeVolatile = 0x10,     // adds storage open flag Volatile and notification capability kCapsVolatile
    kNodeInherit = 0x8000000, // exactly this value: the store answers its parent's flags
};

class IItemDescriptor : public Common::IExtensible
{
public:
    static constexpr Common::GUID kIid = {0x737293FB, 0x4E7B, 0x47E8, {0xA0, 0x64, 0x4C, 0x80, 0xE2, 0xCC, 0x9E, 0x96}};

    // Slot 2: the address of the descriptor's own model GUID, the same on every call.
    virtual const Common::GUID* GetGuid() = 0;
    // Slot 3: the name given at construction.
    virtual const wchar_t* GetName() = 0;

protected:
    ~IItemDescriptor() = default;
};

class INodeDescriptor : public IItemDescriptor
{
public:
    static constexpr Common::GUID kIid = {0x7DF262F9, 0xBF61, 0x4FF7, {0xAB, 0x0F, 0x2E, 0x60, 0xEF, 0x50, 0x45, 0x15}};

    // Slot 4: the node flags.
    virtual uint32_t GetFlags() = 0;

protected:
    ~INodeDescriptor() = default;
};

class IValueDescriptor : public IItemDescriptor
{
public:
    static constexpr Common::GUID kIid = {0xE5E53B6F, 0x73C0, 0x48A4, {0xAD, 0x08, 0x00, 0xE5, 0x2F, 0x41, 0x3D, 0x4C}};

    // Slot 4: the process-wide type info of the value type.
    virtual const Common::ITypeInfo* GetType() = 0;
    // Slot 5: the default for element `index` (~0: not an array element) and
    // its byte size. A computed fixed-size default stays valid until the next
    // computation through this descriptor: callers use it at once.
    virtual const void* GetDefault(uint64_t index, size_t* size) = 0;
    // Slots 6 and 7: ranged types only; the others answer null and leave *size.
    virtual const void* GetMin(size_t* size) = 0;
    virtual const void* GetMax(size_t* size) = 0;

protected:
    ~IValueDescriptor() = default;
};

// A blob's default: its bytes and their count.
struct BlobData
{
    const void* data;
    size_t size;
};

// What each value type keeps: Element is one value as held in memory (bool
// values are bytes, so that any stored byte is a valid value), Literal and
// Provider the two forms of a default.
template <class T> struct ValueTypeTraits
{
    using Element = T;
    using Literal = T;
    using Provider = T (*)(uint64_t index);
    static constexpr bool kRanged = true;
    static constexpr bool kVariable = false;
};
template <> struct ValueTypeTraits<bool>
{
    using Element = unsigned char;
    using Literal = unsigned char;
    using Provider = bool (*)(uint64_t index);
    static constexpr bool kRanged = true;
    static constexpr bool kVariable = false;
};
template <> struct ValueTypeTraits<Common::GUID>
{
    using Element = Common::GUID;
    using Literal = Common::GUID;
    using Provider = Common::GUID (*)(uint64_t index);
    static constexpr bool kRanged = false;
    static constexpr bool kVariable = false;
};
// The wide string: texts of the system's 16-bit characters.
template <> struct ValueTypeTraits<unsigned short*>
{
    using Element = wchar_t;
    using Literal = BlobData; // the text and its byte size, terminator included
    using Provider = const wchar_t* (*)(uint64_t index);
    static constexpr bool kRanged = false;
    static constexpr bool kVariable = true;
};
template <> struct ValueTypeTraits<void*>
{
    using Element = unsigned char;
    using Literal = BlobData;
    using Provider = BlobData (*)(uint64_t index);
    static constexpr bool kRanged = false;
    static constexpr bool kVariable = true;
};

template <class I> class CItemDescriptor : public Common::CExtensible<I>
{
public:
    CItemDescriptor(const Common::GUID* model, const wchar_t* name) : m_guid(*model), m_name(name)
    {
        this->RegisterInterfaceBase(IItemDescriptor::kIid, static_cast<IItemDescriptor*>(this));
    }
    const Common::GUID* GetGuid() override { return &m_guid; }
    const wchar_t* GetName() override { return m_name; }

private:
    Common::GUID m_guid;
    const wchar_t* m_name;
};

class CNodeDescriptor : public CItemDescriptor<INodeDescriptor>
{
public:
    CNodeDescriptor(const Common::GUID* model, const wchar_t* name, uint32_t flags)
        : CItemDescriptor(model, name), m_flags(flags)
    {
        RegisterInterfaceBase(INodeDescriptor::kIid, static_cast<INodeDescriptor*>(this));
    }
    uint32_t GetFlags() override { return m_flags; }

private:
    uint32_t m_flags;
};

template <class T> class CValueDescriptor : public CItemDescriptor<IValueDescriptor>
{
public:
    using Traits = ValueTypeTraits<T>;
    using Element = typename Traits::Element;

    CValueDescriptor(const Common::GUID* model, const wchar_t* name) : CItemDescriptor(model, name)
    {
        RegisterInterfaceBase(IValueDescriptor::kIid, static_cast<IValueDescriptor*>(this));
    }
    // Everything at once, as the GUID descriptor is built.
    CValueDescriptor(const Common::GUID* model, const wchar_t* name, const typename Traits::Literal* literal)
        : CValueDescriptor(model, name)
    {
        SetLiteral(*literal);
    }

    void SetLiteral(const typename Traits::Literal& literal)
    {
        m_literal = literal;
        m_isLiteral = 1;
    }
    void SetProvider(typename Traits::Provider provider)
    {
        m_provider = provider;
        m_isLiteral = 0;
    }

    const Common::ITypeInfo* GetType() override { return Common::GetTypeInfo<T>(); }

    const void* GetDefault(uint64_t index, size_t* size) override
    {
        if constexpr (std::is_same_v<T, unsigned short*>)
        {
            if (m_isLiteral)
            {
                *size = m_literal.size;
                return m_literal.data;
            }
            const wchar_t* text = m_provider(index);
            *size = text ? 2 * (wcslen(text) + 1) : 0;
            return text;
        }
        else if constexpr (std::is_same_v<T, void*>)
        {
            if (!m_isLiteral)
                m_cacheBlob = m_provider(index);
            const BlobData& blob = m_isLiteral ? m_literal : m_cacheBlob;
            *size = blob.size;
            return blob.data;
        }
        else
        {
            *size = sizeof(Element);
            if (m_isLiteral)
                return &m_literal;
            m_cache = static_cast<Element>(m_provider(index));
            return &m_cache;
        }
    }
    const void* GetMin(size_t*) override { return nullptr; }
    const void* GetMax(size_t*) override { return nullptr; }

    // The typed forms the value items read.
    const typename Traits::Literal& Literal() const { return m_literal; }

private:
    uint8_t m_isLiteral = 1;
    typename Traits::Literal m_literal{};
    typename Traits::Provider m_provider = nullptr;
    Element m_cache{};
    BlobData m_cacheBlob{};
};

template <class T> class CRangedValueDescriptor : public CValueDescriptor<T>
{
public:
    using Element = typename CValueDescriptor<T>::Element;

    CRangedValueDescriptor(const Common::GUID* model, const wchar_t* name) : CValueDescriptor<T>(model, name) {}
    void SetRange(Element minimum, Element maximum)
    {
        m_min = minimum;
        m_max = maximum;
    }
    const void* GetMin(size_t* size) override
    {
        *size = sizeof(Element);
        return &m_min;
    }
    const void* GetMax(size_t* size) override
    {
        *size = sizeof(Element);
        return &m_max;
    }
    const Element* Min() const { return &m_min; }
    const Element* Max() const { return &m_max; }

private:
    Element m_min{};
    Element m_max{};
};

// Which descriptor class a value type uses.
template <class T> using ValueDescriptorFor =
    std::conditional_t<ValueTypeTraits<T>::kRanged, CRangedValueDescriptor<T>, CValueDescriptor<T>>;

// The parsed model GUID of a node definition; a malformed text is a fault of
// the model table and gives the null GUID.
Common::GUID ParseModelGuid(const wchar_t* text);

// The literal form of a wide-string default.
inline BlobData TextLiteral(const wchar_t* text)
{
    return {text, text ? 2 * (wcslen(text) + 1) : 0};
}

// The process-wide descriptor of one node definition, built on the first call
// and destroyed at unload. Def is a type unique to the definition (two
// definitions with one GUID or one name have two descriptors) with
//   static constexpr const wchar_t* kGuid, kName;  and  uint32_t kFlags.
template <class Def> INodeDescriptor* NodeDescriptorOf()
{
    static const Common::GUID model = ParseModelGuid(Def::kGuid);
    static CNodeDescriptor descriptor(&model, Def::kName, Def::kFlags);
    return &descriptor;
}

// The same for a value definition: Def also names `using Type`, and either a
// literal `kDefault` (a wide string's as a text) or a function `Provide`
// (element index), and for ranged types `kMin` and `kMax`.
template <class Def> ValueDescriptorFor<typename Def::Type>* ValueDescriptorOf()
{
    using T = typename Def::Type;
    struct Built : ValueDescriptorFor<T>
    {
        Built(const Common::GUID* model) : ValueDescriptorFor<T>(model, Def::kName)
        {
            if constexpr (requires { Def::Provide(uint64_t{}); })
                this->SetProvider(&Def::Provide);
            else if constexpr (std::is_same_v<T, unsigned short*>)
                this->SetLiteral(TextLiteral(Def::kDefault));
            else
                this->SetLiteral(static_cast<typename ValueTypeTraits<T>::Literal>(Def::kDefault));
            if constexpr (ValueTypeTraits<T>::kRanged)
                this->SetRange(static_cast<typename ValueTypeTraits<T>::Element>(Def::kMin),
                               static_cast<typename ValueTypeTraits<T>::Element>(Def::kMax));
        }
    };
    static const Common::GUID model = ParseModelGuid(Def::kGuid);
    static Built descriptor(&model);
    return &descriptor;
}
} // namespace DataSystem

COMMON_EXTENSIBLE_NAME(DataSystem::INodeDescriptor, "class DataSystem::INodeDescriptor");
COMMON_EXTENSIBLE_NAME(DataSystem::IValueDescriptor, "class DataSystem::IValueDescriptor");
