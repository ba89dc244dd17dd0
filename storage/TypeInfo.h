#pragma once

#include "common/Guid.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace Common
{
// Category word of a type's traits.
enum : unsigned int
{
    kTypeFundamental = 0x10000000,
    kTypeCompound = 0x20000000,
    kTypeObject = 0x01000000,
    kTypeScalar = 0x00100000,
    kTypeArithmetic = 0x00010000,
    kTypeVoid = 0x1,
    kTypeIntegral = 0x4,
    kTypeFloatingPoint = 0x8,
    kTypePointer = 0x10,
    kTypeClass = 0x200,
    kTypeArray = 0x400,
};

// Properties word of a type's traits.
enum : unsigned int
{
    kTypeSigned = 0x40,
    kTypeUnsigned = 0x400,
};

// Flags of Match; they pass unchanged to every nested match.
enum : unsigned int
{
    kMatchIgnoreQualifiers = 1, // property bits 0x802
    kMatchIgnoreSign = 2,       // property bits 0x440, with a warning
    kMatchArithmeticNames = 4,  // arithmetic types of different names, with a note
    kMatchClassNames = 32,
    kMatchMemberNames = 64,
};

// What the registry storage passes (1, 4, 8, 16, 32, 64) and what the
// serializers pass (1, 8, 16, 32, 64).
inline constexpr unsigned int kStorageTypeMatchFlags = 0x7D;
inline constexpr unsigned int kSerializerTypeMatchFlags = 0x79;

// The size and alignment of void.
inline constexpr size_t kNoSize = static_cast<size_t>(-1);

class ITypeMember;

// One process-wide description of a value type. Two types have two objects;
// whether they are compatible is decided by Match, never by comparing objects.
class ITypeInfo
{
public:
    // Slot 0: never called; a type info lives until unload.
    virtual void* DeletingDestructor(unsigned int) { return this; }
    // Slot 1: the category word, then the properties word.
    virtual const unsigned int* GetTraits() const = 0;
    virtual const wchar_t* GetName() const = 0;
    // Whether a value of type `other` is compatible with this, the expected type.
    virtual bool Match(const ITypeInfo* other, unsigned int flags) const = 0;
    // An array's element pointer type; every other type itself.
    virtual const ITypeInfo* GetDecayedType() const = 0;
    virtual const ITypeInfo* GetCanonicalType() const = 0;
    virtual size_t GetSize() const = 0;
    virtual size_t GetAlignment() const = 0;
    virtual const ITypeInfo* HasRelatedTypeA() const = 0;
    virtual const ITypeInfo* IsPointer() const = 0;
    virtual const ITypeInfo* IsArray() const = 0;
    // 0 for arrays, all ones otherwise.
    virtual size_t GetArrayDimension() const = 0;
    // An array's element count, all ones otherwise.
    virtual size_t GetElementCount() const = 0;
    // A class's null-terminated member list (possibly empty); null otherwise.
    virtual const ITypeMember* const* GetMembers() const = 0;
    virtual const void* GetReservedInfo() const = 0;
    virtual const ITypeInfo* HasRelatedTypeB() const = 0;
    virtual const ITypeInfo* HasRelatedTypeC() const = 0;
    virtual const ITypeInfo* GetRelatedTypeA() const = 0;
    virtual const ITypeInfo* GetPointeeType() const = 0;
    virtual const ITypeInfo* GetElementType() const = 0;
    virtual const ITypeInfo* GetRelatedTypeB() const = 0;
    virtual const ITypeInfo* GetRelatedTypeC() const = 0;
    virtual const wchar_t* GetTokenText() const = 0;
    // Writes this type's name, a blank when addSpace is set, then the suffix.
    virtual int FormatName(const wchar_t* suffix, wchar_t* buffer, size_t count, bool addSpace) const = 0;
    // The part of Match that depends on the kind of type.
    virtual bool MatchDetails(const ITypeInfo* other, unsigned int flags) const = 0;
    virtual const wchar_t* GetToken() const = 0;
    virtual const wchar_t* BuildName() const = 0;
    virtual const wchar_t* GetBaseName() const = 0;
    // Copies the text into this type's own token buffer.
    virtual wchar_t* FormatNameBuffer(const wchar_t* text) const = 0;

protected:
    ~ITypeInfo() = default;
};

// A member of a class type.
class ITypeMember
{
public:
    // Slot 0: never called; the members go at unload (CreateTypeMember).
    virtual void* DeletingDestructor(unsigned int) { return this; }
    // Slot 1.
    virtual const wchar_t* GetName() const = 0;
    virtual const ITypeInfo* GetType() const = 0;
    virtual size_t GetOffset() const = 0;
    virtual const ITypeInfo* GetOwner() const = 0;
    // Whether `other` is compatible with this, the expected member.
    virtual bool Match(const ITypeMember* other, unsigned int flags) const = 0;

protected:
    ~ITypeMember() = default;
};

// A new member, destroyed at unload with every other recorded member.
const ITypeMember* CreateTypeMember(const wchar_t* name, const ITypeInfo* type, size_t offset, const ITypeInfo* owner);

// The compiler's own wide-character type, distinct from the system's 16-bit
// character (which reflects as unsigned short).
struct NativeWideChar
{
    unsigned short value;
};

enum class TypeKind
{
    Void,
    Arithmetic,
    Pointer,
    Array,
    Class,
};

// Everything that tells one type info from another.
struct TypeDescription
{
    TypeKind kind;
    unsigned int category;
    unsigned int properties;
    size_t size;
    size_t alignment;
    const wchar_t* baseName;                // void, arithmetic and class types
    const ITypeInfo* (*related)();          // a pointer's pointee, an array's element
    const ITypeInfo* (*decayed)();          // arrays only
    size_t elementCount;                    // arrays only
    const ITypeMember* const* (*members)(); // class types only
};

// The implementation shared by every type info; names are built once, when
// the type info is built.
class ATypeInfo : public ITypeInfo
{
public:
    static constexpr size_t kNameSize = 128;

    const unsigned int* GetTraits() const override { return m_traits; }
    const wchar_t* GetName() const override;
    bool Match(const ITypeInfo* other, unsigned int flags) const override;
    const ITypeInfo* GetDecayedType() const override;
    const ITypeInfo* GetCanonicalType() const override { return this; }
    size_t GetSize() const override { return m_description.size; }
    size_t GetAlignment() const override { return m_description.alignment; }
    const ITypeInfo* HasRelatedTypeA() const override { return GetRelatedTypeA(); }
    const ITypeInfo* IsPointer() const override { return GetPointeeType(); }
    const ITypeInfo* IsArray() const override { return GetElementType(); }
    size_t GetArrayDimension() const override;
    size_t GetElementCount() const override;
    const ITypeMember* const* GetMembers() const override;
    const void* GetReservedInfo() const override { return nullptr; }
    const ITypeInfo* HasRelatedTypeB() const override { return GetRelatedTypeB(); }
    const ITypeInfo* HasRelatedTypeC() const override { return GetRelatedTypeC(); }
    const ITypeInfo* GetRelatedTypeA() const override { return nullptr; }
    const ITypeInfo* GetPointeeType() const override;
    const ITypeInfo* GetElementType() const override;
    const ITypeInfo* GetRelatedTypeB() const override { return nullptr; }
    const ITypeInfo* GetRelatedTypeC() const override { return nullptr; }
    const wchar_t* GetTokenText() const override;
    int FormatName(const wchar_t* suffix, wchar_t* buffer, size_t count, bool addSpace) const override;
    bool MatchDetails(const ITypeInfo* other, unsigned int flags) const override;
    const wchar_t* GetToken() const override;
    const wchar_t* BuildName() const override;
    const wchar_t* GetBaseName() const override;
    wchar_t* FormatNameBuffer(const wchar_t* text) const override;

protected:
    explicit ATypeInfo(const TypeDescription& description);

private:
    bool MatchMembers(const ITypeInfo* other, unsigned int flags) const;

    TypeDescription m_description;
    unsigned int m_traits[2];
    mutable const wchar_t* m_name = nullptr;
    mutable const wchar_t* m_token = nullptr;
    mutable const wchar_t* m_tokenText = nullptr;
    mutable wchar_t m_nameBuffer[kNameSize] = {};
    mutable wchar_t m_tokenBuffer[kNameSize] = {};
    mutable wchar_t m_baseNameBuffer[16] = {};
};

// How each reflected type is described; see the specialisations below.
template <class T> struct TypeReflection;

// The one type info of T, built on first use.
template <class T> class CTypeInfo final : public ATypeInfo
{
public:
    static const CTypeInfo* Instance()
    {
        static const CTypeInfo info;
        return &info;
    }

private:
    CTypeInfo() : ATypeInfo(TypeReflection<T>::Describe())
    {
        // Built here, under the thread-safe initialisation of the instance,
        // so that later readers on any thread only read.
        GetName();
        GetTokenText();
    }
};

// The system's wide character is the 16-bit unsigned short: wchar_t and its
// pointers reflect as unsigned short and its pointers.
template <class T> struct ReflectedType
{
    using type = T;
};
template <> struct ReflectedType<wchar_t>
{
    using type = unsigned short;
};
template <class T> struct ReflectedType<const T>
{
    using type = typename ReflectedType<T>::type;
};
template <class T> struct ReflectedType<volatile T>
{
    using type = typename ReflectedType<T>::type;
};
template <class T> struct ReflectedType<const volatile T>
{
    using type = typename ReflectedType<T>::type;
};
template <class T> struct ReflectedType<T*>
{
    using type = typename ReflectedType<T>::type*;
};
template <class T, size_t N> struct ReflectedType<T[N]>
{
    using type = typename ReflectedType<T>::type[N];
};

template <class T> const ITypeInfo* GetTypeInfo()
{
    return CTypeInfo<typename ReflectedType<T>::type>::Instance();
}

// Traits words of the kinds in use.
inline constexpr unsigned int kVoidCategory = 0x10000001;
inline constexpr unsigned int kIntegralCategory = 0x11110004;
inline constexpr unsigned int kFloatingCategory = 0x11110008;
inline constexpr unsigned int kPointerCategory = 0x21100010;
inline constexpr unsigned int kClassCategory = 0x21000200;
inline constexpr unsigned int kArrayCategory = 0x21000400;
inline constexpr unsigned int kNativeWideCharCategory = 0x21000000;
inline constexpr unsigned int kUnsignedProperties = 0x798;
inline constexpr unsigned int kSignedProperties = 0x3D8;
inline constexpr unsigned int kCompoundProperties = 0x398;

template <> struct TypeReflection<void>
{
    static TypeDescription Describe()
    {
        return {TypeKind::Void, kVoidCategory, 0x8, kNoSize, kNoSize, L"void", nullptr, nullptr, 0, nullptr};
    }
};

// Arithmetic types carry the sizes of the system's own compiler; where ours
// agrees, it is checked.
#define COMMON_ARITHMETIC_TYPE(T, category, properties, size)                                                          \
    template <> struct TypeReflection<T>                                                                               \
    {                                                                                                                  \
        static TypeDescription Describe()                                                                              \
        {                                                                                                              \
            return {TypeKind::Arithmetic, category, properties, size, size, L## #T, nullptr, nullptr, 0, nullptr};     \
        }                                                                                                              \
    }
#define COMMON_CHECKED_ARITHMETIC_TYPE(T, category, properties, size)                                                  \
    static_assert(sizeof(T) == (size) && alignof(T) == (size));                                                        \
    COMMON_ARITHMETIC_TYPE(T, category, properties, size)

COMMON_CHECKED_ARITHMETIC_TYPE(bool, kIntegralCategory, kUnsignedProperties, 1);
COMMON_CHECKED_ARITHMETIC_TYPE(char, kIntegralCategory, kSignedProperties, 1);
COMMON_CHECKED_ARITHMETIC_TYPE(signed char, kIntegralCategory, kSignedProperties, 1);
COMMON_CHECKED_ARITHMETIC_TYPE(unsigned char, kIntegralCategory, kUnsignedProperties, 1);
COMMON_CHECKED_ARITHMETIC_TYPE(short, kIntegralCategory, kSignedProperties, 2);
COMMON_CHECKED_ARITHMETIC_TYPE(unsigned short, kIntegralCategory, kUnsignedProperties, 2);
COMMON_CHECKED_ARITHMETIC_TYPE(int, kIntegralCategory, kSignedProperties, 4);
COMMON_CHECKED_ARITHMETIC_TYPE(unsigned int, kIntegralCategory, kUnsignedProperties, 4);
COMMON_CHECKED_ARITHMETIC_TYPE(long, kIntegralCategory, kSignedProperties, 4);
COMMON_CHECKED_ARITHMETIC_TYPE(unsigned long, kIntegralCategory, kUnsignedProperties, 4);
COMMON_CHECKED_ARITHMETIC_TYPE(long long, kIntegralCategory, kSignedProperties, 8);
COMMON_CHECKED_ARITHMETIC_TYPE(unsigned long long, kIntegralCategory, kUnsignedProperties, 8);
COMMON_CHECKED_ARITHMETIC_TYPE(float, kFloatingCategory, kSignedProperties, 4);
COMMON_CHECKED_ARITHMETIC_TYPE(double, kFloatingCategory, kSignedProperties, 8);
// Stored and parsed through double: the system's long double is 8 bytes.
COMMON_ARITHMETIC_TYPE(long double, kFloatingCategory, kSignedProperties, 8);

#undef COMMON_CHECKED_ARITHMETIC_TYPE
#undef COMMON_ARITHMETIC_TYPE

template <class T> struct TypeReflection<T*>
{
    static TypeDescription Describe()
    {
        return {TypeKind::Pointer,
                kPointerCategory,
                kCompoundProperties,
                8,
                8,
                nullptr,
                &GetTypeInfo<T>,
                nullptr,
                0,
                nullptr};
    }
};
static_assert(sizeof(void*) == 8 && alignof(void*) == 8);

template <class T, size_t N> struct TypeReflection<T[N]>
{
    static TypeDescription Describe()
    {
        static_assert(sizeof(T[N]) == N * sizeof(T));
        return {TypeKind::Array, kArrayCategory,   kCompoundProperties,
                sizeof(T[N]),    alignof(T[N]),    nullptr,
                &GetTypeInfo<T>, &GetTypeInfo<T*>, N,
                nullptr};
    }
};

template <> struct TypeReflection<NativeWideChar>
{
    static const ITypeMember* const* Members();
    static TypeDescription Describe()
    {
        return {TypeKind::Class, kNativeWideCharCategory, kCompoundProperties, 2, 2, L"__wchar_t", nullptr, nullptr, 0,
                &Members};
    }
};
static_assert(sizeof(NativeWideChar) == 2 && alignof(NativeWideChar) == 2);

// The system reflects its own GUID with alignment 1.
template <> struct TypeReflection<Common::GUID>
{
    static const ITypeMember* const* Members();
    static TypeDescription Describe()
    {
        return {TypeKind::Class, kClassCategory, 0x80, 16, 1, L"Common::GUID", nullptr, nullptr, 0, &Members};
    }
};
static_assert(sizeof(Common::GUID) == 16);

template <> struct TypeReflection<::GUID>
{
    static const ITypeMember* const* Members();
    static TypeDescription Describe()
    {
        return {TypeKind::Class, kClassCategory, kCompoundProperties, 16, 4, L"GUID", nullptr, nullptr, 0, &Members};
    }
};
static_assert(sizeof(::GUID) == 16 && alignof(::GUID) == 4);
} // namespace Common
