#include "storage/TypeInfo.h"

#include "tests/support/CaseNames.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using Common::GetTypeInfo;
using Common::ITypeInfo;
using TestSupport::LogCapture;

namespace
{
using TestSupport::PrintTo;
// Stands for no value in the tables: the size and alignment of void, and the element count and
// array dimension of a type that is not an array.
constexpr size_t kAll = static_cast<size_t>(-1);

struct TypeRow
{
    const char* label;
    const ITypeInfo* type;
    const wchar_t* name;
    unsigned int category;
    unsigned int properties;
    size_t size;
    size_t alignment;
    const ITypeInfo* pointee;
    const ITypeInfo* element;
    size_t elementCount;
    int members; // -1: not a class
    // What GetDecayedType answers: the type itself, except for an array, which gives a pointer to
    // its element, so unsigned char[8] gives unsigned char *.
    const ITypeInfo* decayed;
};

std::vector<TypeRow> TypeRows()
{
    const ITypeInfo* uc = GetTypeInfo<unsigned char>();
    const ITypeInfo* us = GetTypeInfo<unsigned short>();
    // An arithmetic type is aligned to its size, has no pointee, element or members, and decays to
    // itself, so a row needs just the values that vary.
    auto arithmetic = [](const char* label, const ITypeInfo* type, const wchar_t* name, unsigned int category,
                         unsigned int properties, size_t size)
    { return TypeRow{label, type, name, category, properties, size, size, nullptr, nullptr, kAll, -1, type}; };
    // The two GUID records both take 16 bytes and have four members, yet Common::GUID expects
    // alignment 1 and the system GUID alignment 4. The native wide character expects a member list
    // that is present but empty, hence 0 and not -1.
    return {
        {"void", GetTypeInfo<void>(), L"void", 0x10000001, 0x8, kAll, kAll, nullptr, nullptr, kAll, -1,
         GetTypeInfo<void>()},
        arithmetic("bool", GetTypeInfo<bool>(), L"bool", 0x11110004, 0x798, 1),
        arithmetic("char", GetTypeInfo<char>(), L"char", 0x11110004, 0x3D8, 1),
        arithmetic("schar", GetTypeInfo<signed char>(), L"signed char", 0x11110004, 0x3D8, 1),
        arithmetic("uchar", uc, L"unsigned char", 0x11110004, 0x798, 1),
        arithmetic("short", GetTypeInfo<short>(), L"short", 0x11110004, 0x3D8, 2),
        arithmetic("ushort", us, L"unsigned short", 0x11110004, 0x798, 2),
        arithmetic("int", GetTypeInfo<int>(), L"int", 0x11110004, 0x3D8, 4),
        arithmetic("uint", GetTypeInfo<unsigned int>(), L"unsigned int", 0x11110004, 0x798, 4),
        arithmetic("long", GetTypeInfo<long>(), L"long", 0x11110004, 0x3D8, 4),
        arithmetic("ulong", GetTypeInfo<unsigned long>(), L"unsigned long", 0x11110004, 0x798, 4),
        arithmetic("llong", GetTypeInfo<long long>(), L"long long", 0x11110004, 0x3D8, 8),
        arithmetic("ullong", GetTypeInfo<unsigned long long>(), L"unsigned long long", 0x11110004, 0x798, 8),
        arithmetic("float", GetTypeInfo<float>(), L"float", 0x11110008, 0x3D8, 4),
        arithmetic("double", GetTypeInfo<double>(), L"double", 0x11110008, 0x3D8, 8),
        arithmetic("ldouble", GetTypeInfo<long double>(), L"long double", 0x11110008, 0x3D8, 8),
        {"wchar_native", GetTypeInfo<Common::NativeWideChar>(), L"__wchar_t", 0x21000000, 0x398, 2, 2, nullptr, nullptr,
         kAll, 0, GetTypeInfo<Common::NativeWideChar>()},
        {"uchar_ptr", GetTypeInfo<unsigned char*>(), L"unsigned char *", 0x21100010, 0x398, 8, 8, uc, nullptr, kAll, -1,
         GetTypeInfo<unsigned char*>()},
        {"wstring", GetTypeInfo<wchar_t*>(), L"unsigned short *", 0x21100010, 0x398, 8, 8, us, nullptr, kAll, -1,
         GetTypeInfo<unsigned short*>()},
        {"wstring_array", GetTypeInfo<wchar_t**>(), L"unsigned short * *", 0x21100010, 0x398, 8, 8,
         GetTypeInfo<unsigned short*>(), nullptr, kAll, -1, GetTypeInfo<unsigned short**>()},
        {"blob", GetTypeInfo<void*>(), L"void *", 0x21100010, 0x398, 8, 8, GetTypeInfo<void>(), nullptr, kAll, -1,
         GetTypeInfo<void*>()},
        {"bytes8", GetTypeInfo<unsigned char[8]>(), L"unsigned char[8]", 0x21000400, 0x398, 8, 1, nullptr, uc, 8, -1,
         GetTypeInfo<unsigned char*>()},
        {"common_guid", GetTypeInfo<Common::GUID>(), L"Common::GUID", 0x21000200, 0x80, 16, 1, nullptr, nullptr, kAll,
         4, GetTypeInfo<Common::GUID>()},
        {"guid", GetTypeInfo<::GUID>(), L"GUID", 0x21000200, 0x398, 16, 4, nullptr, nullptr, kAll, 4,
         GetTypeInfo<::GUID>()},
    };
}

// Walks the list up to its null terminator. A missing list gives -1 and an empty one 0, so the two
// stay distinct; a GUID's four entries before the null give 4.
int CountMembers(const ITypeInfo* type)
{
    const Common::ITypeMember* const* members = type->GetMembers();
    if (!members)
        return -1;
    int count = 0;
    while (members[count])
        ++count;
    return count;
}
} // namespace

class TypeInfos : public ::testing::TestWithParam<TypeRow>
{
};

TEST_P(TypeInfos, DescribeTheirType)
{
    const TypeRow& row = GetParam();
    const ITypeInfo* type = row.type;
    EXPECT_STREQ(type->GetName(), row.name);
    EXPECT_EQ(type->GetTraits()[0], row.category);
    EXPECT_EQ(type->GetTraits()[1], row.properties);
    EXPECT_EQ(type->GetSize(), row.size);
    EXPECT_EQ(type->GetAlignment(), row.alignment);
    EXPECT_EQ(type->GetPointeeType(), row.pointee);
    // IsPointer and IsArray hand back the pointee or element type rather than a flag, so they are
    // compared with the same row fields as the getters.
    EXPECT_EQ(type->IsPointer(), row.pointee);
    EXPECT_EQ(type->GetElementType(), row.element);
    EXPECT_EQ(type->IsArray(), row.element);
    EXPECT_EQ(type->GetElementCount(), row.elementCount);
    EXPECT_EQ(type->GetArrayDimension(), row.element ? 0u : kAll);
    EXPECT_EQ(CountMembers(type), row.members);
    EXPECT_EQ(type->GetDecayedType(), row.decayed);
    EXPECT_EQ(type->GetCanonicalType(), type);
    EXPECT_EQ(type->GetReservedInfo(), nullptr);
    EXPECT_EQ(type->GetRelatedTypeA(), nullptr);
    EXPECT_EQ(type->HasRelatedTypeB(), nullptr);
    EXPECT_EQ(type->HasRelatedTypeC(), nullptr);
    // A pointer's token is the star while its base name is a question mark, so the base name can
    // serve as the token just for the other types.
    EXPECT_STREQ(type->GetToken(), row.pointee ? L"*" : type->GetBaseName());
    // Built once: the same buffer every time.
    EXPECT_EQ(type->GetName(), type->GetName());
    EXPECT_EQ(type->GetTokenText(), type->GetTokenText());
}

// ValuesIn copies the rows, so the temporary vector may go. Without a name generator the tests are
// numbered from 0, and the label shows up through PrintTo when one fails.
INSTANTIATE_TEST_SUITE_P(Table, TypeInfos, ::testing::ValuesIn(TypeRows()));

TEST(TypeInfo, OneObjectPerTypeWithTheWideCharacterAsUnsignedShort)
{
    // These compare addresses: wchar_t shares the object of unsigned short, and const behind a
    // pointer is dropped, so const wchar_t * finds unsigned short *.
    EXPECT_EQ(GetTypeInfo<wchar_t>(), GetTypeInfo<unsigned short>());
    EXPECT_EQ(GetTypeInfo<const wchar_t*>(), GetTypeInfo<unsigned short*>());
    EXPECT_NE(GetTypeInfo<unsigned int>(), GetTypeInfo<unsigned long>());
    EXPECT_NE(GetTypeInfo<Common::NativeWideChar>(), GetTypeInfo<unsigned short>());
    EXPECT_STREQ(GetTypeInfo<unsigned char[8]>()->GetBaseName(), L"[8]");
    EXPECT_STREQ(GetTypeInfo<unsigned char*>()->GetBaseName(), L"?");

    wchar_t buffer[8];
    // The result counts the characters without the terminator: int, a space and the star make 5.
    EXPECT_EQ(GetTypeInfo<int>()->FormatName(L"*", buffer, 8, true), 5);
    EXPECT_STREQ(buffer, L"int *");
    // The name needs 12 characters and a terminator, more than the 8 there are, so the result is
    // -1 rather than a count.
    EXPECT_EQ(GetTypeInfo<unsigned int>()->FormatName(L"", buffer, 8, false), -1); // cut
}

TEST(TypeInfo, GuidMembersDescribeTheRecord)
{
    struct Expected
    {
        const wchar_t* name;
        const ITypeInfo* type;
        size_t offset;
    };
    for (const ITypeInfo* owner : {GetTypeInfo<Common::GUID>(), GetTypeInfo<::GUID>()})
    {
        // The first member is where the records differ: the system GUID expects unsigned long and
        // Common::GUID unsigned int, which are separate type objects though equally wide.
        const ITypeInfo* data1 =
            owner == GetTypeInfo<::GUID>() ? GetTypeInfo<unsigned long>() : GetTypeInfo<unsigned int>();
        const Expected expected[] = {{L"Data1", data1, 0},
                                     {L"Data2", GetTypeInfo<unsigned short>(), 4},
                                     {L"Data3", GetTypeInfo<unsigned short>(), 6},
                                     {L"Data4", GetTypeInfo<unsigned char[8]>(), 8}};
        const Common::ITypeMember* const* members = owner->GetMembers();
        ASSERT_NE(members, nullptr);
        EXPECT_EQ(members, owner->GetMembers());
        for (size_t i = 0; i < 4; ++i)
        {
            SCOPED_TRACE(i);
            ASSERT_NE(members[i], nullptr);
            EXPECT_STREQ(members[i]->GetName(), expected[i].name);
            EXPECT_EQ(members[i]->GetType(), expected[i].type);
            EXPECT_EQ(members[i]->GetOffset(), expected[i].offset);
            EXPECT_EQ(members[i]->GetOwner(), owner);
        }
        // The null after the fourth entry ends the list; CountMembers relies on it.
        EXPECT_EQ(members[4], nullptr);
    }
}

namespace
{
struct MatchRow
{
    const char* label;
    const ITypeInfo* expected;
    const ITypeInfo* found;
    unsigned int flags;
    bool result;
    std::vector<std::wstring> lines; // every line at levels 1 to 5, in order
};

// The expected text also fixes the order of the checks: void against int differs in traits and
// size but reports traits, and unsigned char[8] against unsigned short[4] differs in alignment and
// element type but reports alignment. For pointers the line names the pointees. Equal types leave
// no line, and neither does a null found type.
std::vector<MatchRow> MatchRows()
{
    const ITypeInfo* uint = GetTypeInfo<unsigned int>();
    const ITypeInfo* ulong = GetTypeInfo<unsigned long>();
    const ITypeInfo* sint = GetTypeInfo<int>();
    const std::wstring names = L"Warning: arithmetic types are binary compatible but they are different ";
    // The rows show the flags by contrast. Value 4 lets arithmetic types pass under different
    // names: unsigned int against unsigned long matches with 0x7D and fails with 0x79, where that
    // bit is clear. Value 2 lets the sign differ at the cost of a warning: int against unsigned
    // int fails on traits with 0x7D, which lacks it, gets as far as the names with 2, and matches
    // with 6, which holds both.
    return {
        {"void_void", GetTypeInfo<void>(), GetTypeInfo<void>(), 0, true, {}},
        {"void_int",
         GetTypeInfo<void>(),
         sint,
         0x7D,
         false,
         {L"Match error when comparing types void and int: expected type traits 0x10000001/0x00000008, found "
          L"0x11110004/0x000003D8"}},
        {"uint_ulong_7D", uint, ulong, 0x7D, true, {names + L"(unsigned int vs unsigned long)"}},
        {"uint_ulong_79",
         uint,
         ulong,
         0x79,
         false,
         {L"Match error when comparing types unsigned int and unsigned long: type names are different"}},
        {"int_uint_7D",
         sint,
         uint,
         0x7D,
         false,
         {L"Match error when comparing types int and unsigned int: expected type traits 0x11110004/0x000003D8, "
          L"found 0x11110004/0x00000798"}},
        {"int_uint_2",
         sint,
         uint,
         2,
         false,
         {L"Warning: type signness does not match",
          L"Match error when comparing types int and unsigned int: type names are different"}},
        {"int_uint_6",
         sint,
         uint,
         6,
         true,
         {L"Warning: type signness does not match", names + L"(int vs unsigned int)"}},
        {"float_uint",
         GetTypeInfo<float>(),
         uint,
         0x7D,
         false,
         {L"Match error when comparing types float and unsigned int: expected type traits 0x11110008/0x000003D8, "
          L"found 0x11110004/0x00000798"}},
        {"short_int",
         GetTypeInfo<short>(),
         sint,
         0x7D,
         false,
         {L"Match error when comparing types short and int: expected size 2, found 4"}},
        {"wstring_wstring", GetTypeInfo<wchar_t*>(), GetTypeInfo<unsigned short*>(), 0x7D, true, {}},
        {"wstring_bytes",
         GetTypeInfo<wchar_t*>(),
         GetTypeInfo<unsigned char*>(),
         0x7D,
         false,
         {L"Match error when comparing types unsigned short and unsigned char: expected size 2, found 1"}},
        {"wstring_blob",
         GetTypeInfo<wchar_t*>(),
         GetTypeInfo<void*>(),
         0x7D,
         false,
         {L"Match error when comparing types unsigned short and void: expected type traits "
          L"0x11110004/0x00000798, found 0x10000001/0x00000008"}},
        {"bytes8_self", GetTypeInfo<unsigned char[8]>(), GetTypeInfo<unsigned char[8]>(), 0, true, {}},
        {"bytes8_chars8",
         GetTypeInfo<unsigned char[8]>(),
         GetTypeInfo<char[8]>(),
         0x7D,
         false,
         {L"Match error when comparing types unsigned char and char: expected type traits 0x11110004/0x00000798, "
          L"found 0x11110004/0x000003D8"}},
        {"bytes8_bytes4",
         GetTypeInfo<unsigned char[8]>(),
         GetTypeInfo<unsigned short[4]>(),
         0x7D,
         false,
         {L"Match error when comparing types unsigned char[8] and unsigned short[4]: expected alignment 1, found 2"}},
        {"guid_self", GetTypeInfo<::GUID>(), GetTypeInfo<::GUID>(), 0, true, {}},
        {"guid_common",
         GetTypeInfo<::GUID>(),
         GetTypeInfo<Common::GUID>(),
         0x7D,
         false,
         {L"Match error when comparing types GUID and Common::GUID: expected type traits 0x21000200/0x00000398, "
          L"found 0x21000200/0x00000080"}},
        {"wchar_native_self",
         GetTypeInfo<Common::NativeWideChar>(),
         GetTypeInfo<Common::NativeWideChar>(),
         0,
         true,
         {}},
        {"null", uint, nullptr, 0x7D, false, {}},
    };
}
} // namespace

class TypeInfoMatch : public ::testing::TestWithParam<MatchRow>
{
};

TEST_P(TypeInfoMatch, AnswersAndWritesItsLines)
{
    const MatchRow& row = GetParam();
    LogCapture log;
    EXPECT_EQ(row.expected->Match(row.found, row.flags), row.result);
    EXPECT_EQ(log.Lines(), row.lines);
}

INSTANTIATE_TEST_SUITE_P(Table, TypeInfoMatch, ::testing::ValuesIn(MatchRows()));

namespace
{
// Two records of one layout whose members differ by name, offset or type.
struct Pair
{
    unsigned int a;
    unsigned int b;
};
struct Renamed
{
    unsigned int a;
    unsigned int c;
};
struct Signed
{
    unsigned int a;
    int b;
};
// Begins like Pair and adds a third member, so a comparison in step runs out of members on one
// side.
struct Longer
{
    unsigned int a;
    unsigned int b;
    unsigned int c;
};
} // namespace

namespace
{
struct MemberRow
{
    const wchar_t* name;
    const ITypeInfo* type;
    size_t offset;
};

// A null-terminated member list of T, built once.
template <class T> const Common::ITypeMember* const* MembersOf(std::initializer_list<MemberRow> rows)
{
    // One vector per T, filled on the first call; later calls ignore their rows. It is not changed
    // after that, so the pointer from data() stays valid.
    static std::vector<const Common::ITypeMember*> members;
    if (members.empty())
    {
        for (const MemberRow& row : rows)
            members.push_back(Common::CreateTypeMember(row.name, row.type, row.offset, GetTypeInfo<T>()));
        // Ends the list for readers that walk it, and leaves the vector non-empty, which is what
        // marks it as built.
        members.push_back(nullptr);
    }
    return members.data();
}

// Records of one size and alignment, so that only names and members tell them apart.
Common::TypeDescription RecordDescription(const wchar_t* name, const Common::ITypeMember* const* (*members)())
{
    // The size is 8 even for Longer, whose three members take 12; a different size would end the
    // match before it reached the members. The list is passed as a function, so describing a
    // record does not build its members, which themselves ask for the record's type info.
    return {Common::TypeKind::Class, Common::kClassCategory, 0x398, 8, 4, name, nullptr, nullptr, 0, members};
}
} // namespace

// A specialisation has to be declared before its first use, so these stand ahead of the tests that
// call GetTypeInfo on the records.
template <> struct Common::TypeReflection<Pair>
{
    static const ITypeMember* const* Members()
    {
        return MembersOf<Pair>({{L"a", GetTypeInfo<unsigned int>(), 0}, {L"b", GetTypeInfo<unsigned int>(), 4}});
    }
    static TypeDescription Describe() { return RecordDescription(L"Pair", &Members); }
};
template <> struct Common::TypeReflection<Renamed>
{
    static const ITypeMember* const* Members()
    {
        return MembersOf<Renamed>({{L"a", GetTypeInfo<unsigned int>(), 0}, {L"c", GetTypeInfo<unsigned int>(), 4}});
    }
    static TypeDescription Describe() { return RecordDescription(L"Renamed", &Members); }
};
template <> struct Common::TypeReflection<Signed>
{
    static const ITypeMember* const* Members()
    {
        return MembersOf<Signed>({{L"a", GetTypeInfo<unsigned int>(), 0}, {L"b", GetTypeInfo<int>(), 4}});
    }
    static TypeDescription Describe() { return RecordDescription(L"Signed", &Members); }
};
template <> struct Common::TypeReflection<Longer>
{
    static const ITypeMember* const* Members()
    {
        return MembersOf<Longer>({{L"a", GetTypeInfo<unsigned int>(), 0},
                                  {L"b", GetTypeInfo<unsigned int>(), 4},
                                  {L"c", GetTypeInfo<unsigned int>(), 8}});
    }
    static TypeDescription Describe() { return RecordDescription(L"Longer", &Members); }
};

TEST(TypeInfoMatch, ClassesCompareNamesThenMembersInStep)
{
    struct Row
    {
        const ITypeInfo* expected;
        const ITypeInfo* found;
        unsigned int flags;
        bool result;
        std::vector<std::wstring> lines;
    };
    const Row rows[] = {
        {GetTypeInfo<Pair>(),
         GetTypeInfo<Renamed>(),
         0,
         false,
         {L"Match error when comparing types Pair and Renamed: classes have different names"}},
        {GetTypeInfo<Pair>(),
         GetTypeInfo<Renamed>(),
         32,
         false,
         {L"Match error when comparing members Pair::b and Renamed::c: members have different names"}},
        {GetTypeInfo<Pair>(), GetTypeInfo<Renamed>(), 32 | 64, true, {}},
        {GetTypeInfo<Pair>(),
         GetTypeInfo<Signed>(),
         0x7D,
         false,
         {L"Match error when comparing types unsigned int and int: expected type traits 0x11110004/0x00000798, "
          L"found 0x11110004/0x000003D8",
          L"Match error when comparing members Pair::b and Signed::b: expected type unsigned int, found int"}},
        {GetTypeInfo<Pair>(),
         GetTypeInfo<Longer>(),
         0x7D,
         false,
         {L"Match error when comparing types Pair and Longer: unexpected member c found in Longer"}},
        {GetTypeInfo<Longer>(),
         GetTypeInfo<Pair>(),
         0x7D,
         false,
         {L"Match error when comparing types Longer and Pair: member c not found in Pair"}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(::testing::PrintToString(row.lines));
        LogCapture log;
        EXPECT_EQ(row.expected->Match(row.found, row.flags), row.result);
        EXPECT_EQ(log.Lines(), row.lines);
    }

    const Common::ITypeMember* a = GetTypeInfo<Pair>()->GetMembers()[0];
    const Common::ITypeMember* c = GetTypeInfo<Longer>()->GetMembers()[2];
    LogCapture log;
    EXPECT_FALSE(a->Match(c, 64));
    EXPECT_EQ(log.Lines(), std::vector<std::wstring>{L"Match error when comparing members Pair::a and "
                                                     L"Longer::c: expected offset 0x0, found 0x8"});
    EXPECT_FALSE(a->Match(nullptr, 64));
}

TEST(TypeInfoMatch, OnlyTheSignWarningPassesTheDefaultThreshold)
{
    LogCapture log(Common::kLogWarning);
    EXPECT_TRUE(GetTypeInfo<unsigned int>()->Match(GetTypeInfo<unsigned long>(), 0x7D));
    EXPECT_FALSE(GetTypeInfo<float>()->Match(GetTypeInfo<unsigned int>(), 0x7D));
    EXPECT_TRUE(GetTypeInfo<int>()->Match(GetTypeInfo<unsigned int>(), 6));
    EXPECT_EQ(log.Lines(), std::vector<std::wstring>{L"Warning: type signness does not match"});
}

TEST(TypeInfoMatch, ANullTypeMatchesNothing)
{
    LogCapture log;
    for (const Common::ITypeInfo* type : {GetTypeInfo<void>(), GetTypeInfo<int>(), GetTypeInfo<wchar_t*>(),
                                          GetTypeInfo<unsigned char[8]>(), GetTypeInfo<Common::GUID>()})
    {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(type->GetName())));
        EXPECT_FALSE(type->Match(nullptr, 0x7D));
        EXPECT_FALSE(type->MatchDetails(nullptr, 0x7D));
    }
}
