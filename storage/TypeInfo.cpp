#include "storage/TypeInfo.h"

#include "common/CriticalSection.h"
#include "common/Log.h"
#include "common/ScopedHandles.h"
#include "common/StringUtils.h"

#include <cstring>
#include <cwchar>
#include <utility>
#include <vector>

namespace Common
{
namespace
{
constexpr unsigned int kQualifierBits = 0x802;
// Both sign bits together, since a signed type carries one and an unsigned type the other: int
// (0x3D8) and unsigned int (0x798) differ by exactly 0x440.
constexpr unsigned int kSignBits = 0x440;

class CTypeMember final : public ITypeMember
{
public:
    // Keeps the pointers as given and copies nothing, so the name and both type infos must outlive
    // the member. The name must not be null, because Match hands it to wcscmp unchecked.
    CTypeMember(const wchar_t* name, const ITypeInfo* type, size_t offset, const ITypeInfo* owner)
        : m_name(name), m_type(type), m_offset(offset), m_owner(owner)
    {
    }

    const wchar_t* GetName() const override { return m_name; }
    const ITypeInfo* GetType() const override { return m_type; }
    size_t GetOffset() const override { return m_offset; }
    const ITypeInfo* GetOwner() const override { return m_owner; }

    // Checks name, offset and type in that order and stops at the first difference. Setting
    // kMatchMemberNames skips the name check; no flag relaxes the offset.
    bool Match(const ITypeMember* other, unsigned int flags) const override
    {
        if (!other)
            return false;
        const wchar_t* owner = OrNull(m_owner ? m_owner->GetName() : nullptr);
        const wchar_t* otherOwner = OrNull(other->GetOwner() ? other->GetOwner()->GetName() : nullptr);
        const wchar_t* otherName = OrNull(other->GetName());
        if (!(flags & kMatchMemberNames) && wcscmp(m_name, otherName) != 0)
        {
            LogMessage(kLogTypeMatch, kLogCategory,
                       L"Match error when comparing members %s::%s and %s::%s: members have different names", owner,
                       m_name, otherOwner, otherName);
            return false;
        }
        if (m_offset != other->GetOffset())
        {
            LogMessage(kLogTypeMatch, kLogCategory,
                       L"Match error when comparing members %s::%s and %s::%s: expected offset 0x%X, found 0x%X", owner,
                       m_name, otherOwner, otherName, static_cast<unsigned int>(m_offset),
                       static_cast<unsigned int>(other->GetOffset()));
            return false;
        }
        const ITypeInfo* otherType = other->GetType();
        // A nested mismatch logs its own reason first, and the message below then adds which
        // member it belongs to. A member without a type matches nothing.
        if (!m_type || !m_type->Match(otherType, flags))
        {
            LogMessage(kLogTypeMatch, kLogCategory,
                       L"Match error when comparing members %s::%s and %s::%s: expected type %s, found %s", owner,
                       m_name, otherOwner, otherName, OrNull(m_type ? m_type->GetName() : nullptr),
                       OrNull(otherType ? otherType->GetName() : nullptr));
            return false;
        }
        return true;
    }

private:
    const wchar_t* m_name;
    const ITypeInfo* m_type;
    size_t m_offset;
    const ITypeInfo* m_owner;
};

// Every member ever created; they go at unload.
class CMemberRecord
{
public:
    void Add(Common::CScopedObject<CTypeMember> member)
    {
        Common::CLockGuard<Common::CCriticalSection> lock(m_lock);
        m_members.push_back(std::move(member));
    }

private:
    Common::CCriticalSection m_lock;
    std::vector<Common::CScopedObject<CTypeMember>> m_members;
};

CMemberRecord& MemberRecord()
{
    // Built on first use, so it exists however early the first member is created.
    static CMemberRecord record;
    return record;
}

// Builds the member list shared by both GUID types. Data1 is a parameter because its declared type
// differs, unsigned int in one and unsigned long in the other, and arithmetic types are told apart
// by name.
template <class Class, class Data1> const ITypeMember* const* GuidMembers()
{
    static const ITypeMember* const* list = []
    {
        // Four members and a fifth entry left null, which ends the list for MatchMembers.
        static const ITypeMember* members[5] = {};
        // Building the owner's type info formats only its name and never asks for its members, so
        // this call cannot re-enter the initialisation in progress.
        const ITypeInfo* owner = GetTypeInfo<Class>();
        members[0] = CreateTypeMember(L"Data1", GetTypeInfo<Data1>(), offsetof(Class, Data1), owner);
        members[1] = CreateTypeMember(L"Data2", GetTypeInfo<unsigned short>(), offsetof(Class, Data2), owner);
        members[2] = CreateTypeMember(L"Data3", GetTypeInfo<unsigned short>(), offsetof(Class, Data3), owner);
        members[3] = CreateTypeMember(L"Data4", GetTypeInfo<unsigned char[8]>(), offsetof(Class, Data4), owner);
        return members;
    }();
    return list;
}
} // namespace

const ITypeMember* CreateTypeMember(const wchar_t* name, const ITypeInfo* type, size_t offset, const ITypeInfo* owner)
{
    Common::CScopedObject<CTypeMember> member(new CTypeMember(name, type, offset, owner));
    const ITypeMember* made = member.Get();
    MemberRecord().Add(std::move(member));
    return made;
}

const ITypeMember* const* TypeReflection<NativeWideChar>::Members()
{
    // An empty list rather than null: the type counts as a class but exposes no members.
    static const ITypeMember* const members[1] = {nullptr};
    return members;
}

const ITypeMember* const* TypeReflection<Common::GUID>::Members()
{
    return GuidMembers<Common::GUID, unsigned int>();
}

const ITypeMember* const* TypeReflection<::GUID>::Members()
{
    return GuidMembers<::GUID, unsigned long>();
}

ATypeInfo::ATypeInfo(const TypeDescription& description) : m_description(description)
{
    // The two words sit side by side because GetTraits returns them through a single pointer,
    // category first.
    m_traits[0] = description.category;
    m_traits[1] = description.properties;
}

const wchar_t* ATypeInfo::GetName() const
{
    // Filled on the first call, which CTypeInfo makes in its constructor; later calls from any
    // thread then only read the mutable fields.
    if (!m_name)
        m_name = BuildName();
    return m_name;
}

const wchar_t* ATypeInfo::GetTokenText() const
{
    if (!m_tokenText)
        m_tokenText = FormatNameBuffer(GetToken());
    return m_tokenText;
}

const wchar_t* ATypeInfo::GetToken() const
{
    // A pointer's token is the star that gets appended to its pointee's name; its base name is not
    // used for this.
    if (!m_token)
        m_token = m_description.kind == TypeKind::Pointer ? L"*" : GetBaseName();
    return m_token;
}

const wchar_t* ATypeInfo::GetBaseName() const
{
    switch (m_description.kind)
    {
    case TypeKind::Pointer: return L"?";
    case TypeKind::Array:
        // An empty buffer means not yet formatted. The longest text, "[4294967295]", takes 13 of
        // the 16 characters with its terminator.
        if (!m_baseNameBuffer[0])
        {
            if (m_description.elementCount == 0)
                CopyStringW(m_baseNameBuffer, 16, L"[]");
            else
                FormatW(m_baseNameBuffer, 16, L"[%u]", static_cast<unsigned int>(m_description.elementCount));
        }
        return m_baseNameBuffer;
    default: return m_description.baseName;
    }
}

// Puts the related type's name before this type's token: unsigned short* gives "unsigned short *"
// and unsigned char[8] gives "unsigned char[8]". Nested arrays list the inner count first, so
// int[2][3] gives "int[3][2]". The token has its own buffer, so it stays intact while the name is
// written.
const wchar_t* ATypeInfo::BuildName() const
{
    switch (m_description.kind)
    {
    case TypeKind::Pointer:
        GetPointeeType()->FormatName(GetTokenText(), m_nameBuffer, kNameSize, true);
        return m_nameBuffer;
    case TypeKind::Array:
        GetElementType()->FormatName(GetTokenText(), m_nameBuffer, kNameSize, false);
        return m_nameBuffer;
    default: return GetTokenText();
    }
}

wchar_t* ATypeInfo::FormatNameBuffer(const wchar_t* text) const
{
    // For void, arithmetic and class types GetName returns this same buffer, so passing a
    // different text here later would change the type's name too.
    FormatW(m_tokenBuffer, kNameSize, L"%s%s%s", OrNull(text), L"", L"");
    return m_tokenBuffer;
}

int ATypeInfo::FormatName(const wchar_t* suffix, wchar_t* buffer, size_t count, bool addSpace) const
{
    return FormatW(buffer, count, L"%s%s%s", GetName(), addSpace ? L" " : L"", OrNull(suffix));
}

const ITypeInfo* ATypeInfo::GetDecayedType() const
{
    // Removes one array level only: int[2][3] decays to a pointer to int[3].
    return m_description.kind == TypeKind::Array ? m_description.decayed() : this;
}

size_t ATypeInfo::GetArrayDimension() const
{
    return m_description.kind == TypeKind::Array ? 0 : kNoSize;
}

size_t ATypeInfo::GetElementCount() const
{
    // All ones marks a type that is not an array, which keeps it distinct from an array of zero
    // elements.
    return m_description.kind == TypeKind::Array ? m_description.elementCount : kNoSize;
}

const ITypeMember* const* ATypeInfo::GetMembers() const
{
    return m_description.kind == TypeKind::Class ? m_description.members() : nullptr;
}

const ITypeInfo* ATypeInfo::GetPointeeType() const
{
    return m_description.kind == TypeKind::Pointer ? m_description.related() : nullptr;
}

const ITypeInfo* ATypeInfo::GetElementType() const
{
    return m_description.kind == TypeKind::Array ? m_description.related() : nullptr;
}

bool ATypeInfo::Match(const ITypeInfo* other, unsigned int flags) const
{
    if (!other)
        return false;
    const unsigned int* mine = GetTraits();
    const unsigned int* found = other->GetTraits();
    unsigned int ignored = (flags & kMatchIgnoreQualifiers) ? kQualifierBits : 0;
    // XOR leaves the property bits that differ, and the masks drop those the caller tolerates. The
    // category word is compared whole, whatever the flags. For int against unsigned int the rest
    // is 0x440, so only kMatchIgnoreSign lets the pair through.
    const bool equalWithoutSign = ((mine[1] ^ found[1]) & ~(ignored | kSignBits)) == 0;
    const bool equal = ((mine[1] ^ found[1]) & ~ignored) == 0;
    if (mine[0] != found[0] || !(equal || ((flags & kMatchIgnoreSign) && equalWithoutSign)))
    {
        LogMessage(kLogTypeMatch, kLogCategory,
                   L"Match error when comparing types %s and %s: expected type traits 0x%08X/0x%08X, found "
                   L"0x%08X/0x%08X",
                   GetName(), other->GetName(), mine[0], mine[1], found[0], found[1]);
        return false;
    }
    if (!equal)
        LogMessage(kLogWarning, kLogCategory, L"Warning: type signness does not match");
    // Traits alone don't settle the width: int and long long share both words and differ only
    // here, 4 against 8.
    if (GetSize() != other->GetSize())
    {
        LogMessage(kLogTypeMatch, kLogCategory,
                   L"Match error when comparing types %s and %s: expected size %u, found %u", GetName(),
                   other->GetName(), static_cast<unsigned int>(GetSize()), static_cast<unsigned int>(other->GetSize()));
        return false;
    }
    if (GetAlignment() != other->GetAlignment())
    {
        LogMessage(kLogTypeMatch, kLogCategory,
                   L"Match error when comparing types %s and %s: expected alignment %u, found %u", GetName(),
                   other->GetName(), static_cast<unsigned int>(GetAlignment()),
                   static_cast<unsigned int>(other->GetAlignment()));
        return false;
    }
    return MatchDetails(other, flags);
}

bool ATypeInfo::MatchDetails(const ITypeInfo* other, unsigned int flags) const
{
    if (!other)
        return false;
    switch (m_description.kind)
    {
    case TypeKind::Void: return true;
    case TypeKind::Arithmetic:
        // Types can agree in traits, size and alignment and still differ in name, such as int and
        // long. kStorageTypeMatchFlags accepts that pair with a note, while
        // kSerializerTypeMatchFlags rejects it.
        if (wcscmp(GetName(), other->GetName()) == 0)
            return true;
        if (flags & kMatchArithmeticNames)
        {
            LogMessage(kLogTypeMatch, kLogCategory,
                       L"Warning: arithmetic types are binary compatible but they are different (%s vs %s)", GetName(),
                       other->GetName());
            return true;
        }
        LogMessage(kLogTypeMatch, kLogCategory, L"Match error when comparing types %s and %s: type names are different",
                   GetName(), other->GetName());
        return false;
    // Match has already found equal categories, so the other type is a pointer as well; if this is
    // called directly with another kind, the null pointee makes the nested Match return false.
    case TypeKind::Pointer: return IsPointer()->Match(other->IsPointer(), flags);
    case TypeKind::Array:
        // Needed even after the size check: unsigned char[2][4] and unsigned char[8] are both 8
        // bytes with alignment 1, but have 2 and 8 elements.
        if (GetArrayDimension() != other->GetArrayDimension() || GetElementCount() != other->GetElementCount())
            return false;
        return IsArray()->Match(other->IsArray(), flags);
    case TypeKind::Class:
        if (!(flags & kMatchClassNames) && wcscmp(GetName(), other->GetName()) != 0)
        {
            LogMessage(kLogTypeMatch, kLogCategory,
                       L"Match error when comparing types %s and %s: classes have different names", GetName(),
                       other->GetName());
            return false;
        }
        return MatchMembers(other, flags);
    }
    return false;
}

// Walks both lists in step, so members are paired by position and their order matters.
bool ATypeInfo::MatchMembers(const ITypeInfo* other, unsigned int flags) const
{
    static const ITypeMember* const kNone[1] = {nullptr};
    const ITypeMember* const* mine = GetMembers();
    const ITypeMember* const* found = other->GetMembers();
    // A type without a list is treated as having an empty one.
    mine = mine ? mine : kNone;
    found = found ? found : kNone;
    for (; *mine && *found; ++mine, ++found)
        if (!(*mine)->Match(*found, flags))
            return false;
    // The loop stops at the end of the shorter list, so an entry left on either side means the
    // member counts differ.
    if (*mine)
    {
        LogMessage(kLogTypeMatch, kLogCategory,
                   L"Match error when comparing types %s and %s: member %s not found in %s", GetName(),
                   other->GetName(), (*mine)->GetName(), other->GetName());
        return false;
    }
    if (*found)
    {
        LogMessage(kLogTypeMatch, kLogCategory,
                   L"Match error when comparing types %s and %s: unexpected member %s found in %s", GetName(),
                   other->GetName(), (*found)->GetName(), other->GetName());
        return false;
    }
    return true;
}
} // namespace Common
