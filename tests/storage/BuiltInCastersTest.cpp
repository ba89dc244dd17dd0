#include "storage/BuiltInCasters.h"

#include "tests/storage/StorageFixture.h"
#include "tests/support/CaseNames.h"
#include "tests/support/LogCapture.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>

using namespace StorageTest;
using Common::GetTypeInfo;
using Common::ITypeInfo;
using TestSupport::LogCapture;
namespace OpenFlags = StorageSystem::OpenFlags;

namespace
{
using TestSupport::PrintTo;
// One round trip: what goes in, what must lie in the registry, and which types the opened value
// must report.
struct CasterRow
{
    const char* label;
    const ITypeInfo* type;
    // Its size is also the expected length of both reads, so it must hold exactly one value.
    Bytes value; // one T
    bool floatsAsText;
    DWORD regType;
    Bytes stored;
    const ITypeInfo* reportedType; // GetType: the matching row's source type
    const ITypeInfo* nativeType;
};

// A value of T requested as `type` (T itself unless given).
template <class T> CasterRow Row(const char* label, T value, bool floatsAsText, DWORD regType, Bytes stored,
                                 const ITypeInfo* reportedType = GetTypeInfo<T>(),
                                 const ITypeInfo* type = GetTypeInfo<T>())
{
    // The native type follows from the registry type, so rows don't repeat it. Whatever is neither
    // REG_SZ nor REG_QWORD counts as a DWORD; a row with another registry type needs its own
    // branch here.
    const ITypeInfo* native = regType == REG_SZ      ? GetTypeInfo<unsigned short*>()
                              : regType == REG_QWORD ? GetTypeInfo<unsigned long long>()
                                                     : GetTypeInfo<unsigned long>();
    return {label, type, BytesOf(value), floatsAsText, regType, std::move(stored), reportedType, native};
}

// The four bytes a REG_DWORD holds; narrower types are expected to be widened to this size.
Bytes Dword(unsigned long value)
{
    return BytesOf(value);
}
Bytes Qword(unsigned long long value)
{
    return BytesOf(value);
}

// The whole "%f" text of a large number, however long.
std::wstring FullText(const wchar_t* format, double value)
{
    // The longest text in the table is that of -1e300: a sign, 301 digits, the point and six
    // decimals make 309 characters, which fit.
    wchar_t text[512];
    _snwprintf(text, 511, format, value);
    // _snwprintf writes no terminator when the text fills the count it was given, so the last
    // place is set by hand.
    text[511] = L'\0';
    return text;
}

// Integers narrower than a DWORD are widened without their sign: a char of -1 is stored as 255 and
// a short of -1 as 65535, not as 0xFFFFFFFF. An int of -1 already fills all 32 bits. Where a
// reported type is given, GetType is expected to name a different type from the one asked for,
// such as unsigned char for bool, although the stored value still reads back as written.
std::vector<CasterRow> CasterRows()
{
    // The float rows come in pairs. As bits, 1.5f is the DWORD 0x3FC00000 and 2.25 the QWORD
    // 0x4002000000000000; as text, both become REG_SZ with six decimals. The flag must leave
    // integers alone, hence the int row that sets it.
    return {
        Row<char>("char", -1, false, REG_DWORD, Dword(255)),
        Row<signed char>("signed_char_as_char", -2, false, REG_DWORD, Dword(254), GetTypeInfo<char>()),
        Row<unsigned char>("unsigned_char", 200, false, REG_DWORD, Dword(200)),
        Row<bool>("bool_as_unsigned_char", true, false, REG_DWORD, Dword(1), GetTypeInfo<unsigned char>()),
        Row<short>("short", -1, false, REG_DWORD, Dword(65535)),
        Row<unsigned short>("unsigned_short", 0xFFFE, false, REG_DWORD, Dword(0xFFFE)),
        Row<int>("int", -1, false, REG_DWORD, Dword(0xFFFFFFFF)),
        Row<long>("long_as_int", -5, false, REG_DWORD, Dword(0xFFFFFFFB), GetTypeInfo<int>()),
        Row<long long>("long_long", -2, false, REG_QWORD, Qword(0xFFFFFFFFFFFFFFFEull)),
        Row<float>("float_bits", 1.5f, false, REG_DWORD, Dword(0x3FC00000)),
        Row<double>("double_bits", 2.25, false, REG_QWORD, Qword(0x4002000000000000ull)),
        // The system's long double is a double and takes the double row.
        Row<double>("long_double_bits", 3.5, false, REG_QWORD, Qword(0x400C000000000000ull), GetTypeInfo<double>(),
                    GetTypeInfo<long double>()),
        Row<Common::NativeWideChar>("native_wide_char", Common::NativeWideChar{0x41}, false, REG_DWORD, Dword(0x41)),
        Row<int>("int_with_floats_as_text", 7, true, REG_DWORD, Dword(7)),
        Row<float>("float_text", 1.5f, true, REG_SZ, TextBytes(L"1.500000")),
        Row<double>("double_text", -2.25, true, REG_SZ, TextBytes(L"-2.250000")),
        Row<double>("long_double_text", 3.5, true, REG_SZ, TextBytes(L"3.500000"), GetTypeInfo<double>(),
                    GetTypeInfo<long double>()),
        Row<float>("float_text_uncut", 1e30f, true, REG_SZ, TextBytes(FullText(L"%f", 1e30f))),
        Row<double>("double_text_uncut", -1e300, true, REG_SZ, TextBytes(FullText(L"%lf", -1e300))),
    };
}

class BuiltInCasters : public ::testing::Test
{
protected:
    // Each call opens another storage system over the same key, so one test can look at the same
    // data in both float modes. The cast gives both arms of the conditional the same type.
    SystemRef Open(bool floatsAsText)
    {
        return OpenSystem(m_key, kCreate | (floatsAsText ? unsigned(OpenFlags::FloatsAsText) : 0u));
    }

    TestSupport::TempRegistryKey m_key;
};
} // namespace

class BuiltInCastersEach : public BuiltInCasters, public ::testing::WithParamInterface<CasterRow>
{
};

TEST_P(BuiltInCastersEach, StoreTheNativeFormAndReadTheValueBack)
{
    const CasterRow& row = GetParam();
    SystemRef system = Open(row.floatsAsText);
    ValueRef value;
    ASSERT_EQ(system->OpenValue(L"v", value.Receive(), kCreate, row.type, nullptr, 0), 0);
    EXPECT_EQ(value->GetType(), row.reportedType);
    EXPECT_EQ(value->GetNativeType(), row.nativeType);
    EXPECT_TRUE(value->IsTypeCompatible(row.type));

    ASSERT_EQ(value->Write(row.value.data(), 0), 0);
    const auto stored = m_key.GetValue(L"", L"v");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->first, row.regType);
    EXPECT_EQ(stored->second, row.stored);

    Bytes read(row.value.size(), 0xEE);
    ASSERT_EQ(value->Read(read.data(), 0), 0);
    EXPECT_EQ(read, row.value);

    void* buffer = nullptr;
    size_t capacity = 0;
    size_t length = 0;
    ASSERT_EQ(value->ReadRealloc(&buffer, &capacity, &length), 0);
    EXPECT_EQ(length, row.value.size());
    EXPECT_EQ(capacity, row.value.size());
    EXPECT_EQ(Bytes(static_cast<unsigned char*>(buffer), static_cast<unsigned char*>(buffer) + length), row.value);
    StorageSystem::GetDefaultAllocator()->Free(buffer);
}

INSTANTIATE_TEST_SUITE_P(Table, BuiltInCastersEach, ::testing::ValuesIn(CasterRows()));

TEST_F(BuiltInCasters, ABoolIsOnlyEverFalseOrTrue)
{
    SystemRef system = Open(false);
    for (DWORD stored : {0ul, 1ul, 2ul, 0x100ul, 0x1FFul})
    {
        SCOPED_TRACE(stored);
        m_key.SetDword(L"", L"flag", stored);
        ValueRef value;
        ASSERT_EQ(system->OpenValue(L"flag", value.Receive(), OpenFlags::Read, GetTypeInfo<bool>(), nullptr, 0), 0);
        unsigned char byte = 0xEE;
        ASSERT_EQ(value->Read(&byte, 1), 0);
        EXPECT_EQ(byte, (stored & 0xFF) != 0 ? 1 : 0);
    }
}

TEST_F(BuiltInCasters, TextThatHoldsNoNumberCannotBeRead)
{
    SystemRef system = Open(true);
    const std::wstring name =
        L"Error 6 (cannot read resource) in function StorageSystem::BuiltInCasterCategory<unsigned "
        L"short *>::CBuiltInCasterValue<float,class StorageSystem::Registry::CNativeValue>::Read";
    for (const wchar_t* text : {L"abc", L"", L"  "})
    {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(text)));
        m_key.SetString(L"", L"v", text);
        ValueRef value;
        ASSERT_EQ(system->OpenValue(L"v", value.Receive(), OpenFlags::Read, GetTypeInfo<float>(), nullptr, 0), 0);
        LogCapture log;
        float read = 0;
        EXPECT_EQ(value->Read(&read, sizeof(read)), 6);
        EXPECT_EQ(log.Lines(), std::vector<std::wstring>{name});
    }
}

TEST_F(BuiltInCasters, FloatBitsMeetTextOnlyThroughAReset)
{
    {
        SystemRef bits = Open(false);
        ValueRef value;
        const float written = 1.5f;
        ASSERT_EQ(bits->OpenValue(L"v", value.Receive(), kCreate, GetTypeInfo<float>(), &written, 4), 0);
    }
    SystemRef text = Open(true);
    ValueRef value;
    LogCapture log;
    EXPECT_EQ(text->OpenValue(L"v", value.Receive(), kReadWrite, GetTypeInfo<float>(), nullptr, 0), 5);
    EXPECT_TRUE(log.Contains(L"cannot store type unsigned short *: registry type already set to 4 (unsigned long)."));

    const float fallback = 2.5f;
    ASSERT_EQ(
        text->OpenValue(L"v", value.Receive(), kCreate | OpenFlags::ResetType, GetTypeInfo<float>(), &fallback, 4), 0);
    EXPECT_EQ(m_key.GetValue(L"", L"v")->second, TextBytes(L"2.500000"));

    m_key.SetDword(L"", L"w", 0x3FC00000);
    ASSERT_EQ(text->OpenValue(L"w", value.Receive(), kCreate | OpenFlags::ResetType, GetTypeInfo<float>(), nullptr, 0),
              0);
    EXPECT_EQ(m_key.GetValue(L"", L"w")->second, TextBytes(L""));
}

TEST_F(BuiltInCasters, ReadReallocKeepsABufferThatIsNotTwiceTooLarge)
{
    SystemRef system = Open(false);
    ValueRef value;
    const int written = 9;
    ASSERT_EQ(system->OpenValue(L"v", value.Receive(), kCreate, GetTypeInfo<int>(), &written, 4), 0);
    ExpectBufferReuse(value.Get(), {{16, false}, {6, true}, {4, true}, {2, false}}, BytesOf(written));
}

TEST_F(BuiltInCasters, EnumTypesListsNativeTypesThenCasterSources)
{
    struct Collector : StorageSystem::IEnumTarget
    {
        Common::ErrorCode OnEnumeratedItem(Common::IExtensible* item, bool*) override
        {
            auto* type =
                static_cast<StorageSystem::ITypeEnumItem*>(item->QueryInterface(StorageSystem::ITypeEnumItem::kIid));
            types.push_back(type->GetType());
            native.push_back(type->IsNative());
            return 0;
        }
        std::vector<const ITypeInfo*> types;
        std::vector<bool> native;
    };
    const std::vector<const ITypeInfo*> sources = {GetTypeInfo<char>(),
                                                   GetTypeInfo<signed char>(),
                                                   GetTypeInfo<unsigned char>(),
                                                   GetTypeInfo<bool>(),
                                                   GetTypeInfo<short>(),
                                                   GetTypeInfo<unsigned short>(),
                                                   GetTypeInfo<int>(),
                                                   GetTypeInfo<long>(),
                                                   GetTypeInfo<long long>(),
                                                   GetTypeInfo<float>(),
                                                   GetTypeInfo<double>(),
                                                   GetTypeInfo<long double>(),
                                                   GetTypeInfo<Common::NativeWideChar>()};
    const std::vector<const ITypeInfo*> natives = {GetTypeInfo<wchar_t*>(), GetTypeInfo<void*>(),
                                                   GetTypeInfo<unsigned long>(), GetTypeInfo<wchar_t**>(),
                                                   GetTypeInfo<unsigned long long>()};
    for (bool floatsAsText : {false, true})
    {
        SCOPED_TRACE(floatsAsText);
        SystemRef system = Open(floatsAsText);
        Collector collector;
        ASSERT_EQ(system->GetProperties()->EnumTypes(&collector), 0);
        ASSERT_EQ(collector.types.size(), 5u + sources.size());
        for (size_t i = 0; i < collector.types.size(); ++i)
            EXPECT_EQ(collector.native[i], i < 5);
        EXPECT_EQ(std::vector<const ITypeInfo*>(collector.types.begin(), collector.types.begin() + 5), natives);
        EXPECT_EQ(std::vector<const ITypeInfo*>(collector.types.begin() + 5, collector.types.end()), sources);
    }
}

TEST_F(BuiltInCasters, AnEmptyTextIsNoNumber)
{
    SystemRef system = Open(true);
    ValueRef value;
    const double written = 1.5;
    ASSERT_EQ(system->OpenValue(L"v", value.Receive(), kCreate, GetTypeInfo<double>(), &written, 8), 0);
    // The read leaves a number behind in memory that the next read may be given.
    double read = 0;
    ASSERT_EQ(value->Read(&read, 8), 0);
    EXPECT_EQ(read, 1.5);
    m_key.SetValue(L"", L"v", REG_SZ, nullptr, 0);
    LogCapture log;
    EXPECT_EQ(value->Read(&read, 8), 6);
    void* buffer = nullptr;
    size_t capacity = 0;
    EXPECT_EQ(value->ReadRealloc(&buffer, &capacity, nullptr), 6);
    EXPECT_EQ(buffer, nullptr);
}

TEST_F(BuiltInCasters, TextHoldsOnlyFiniteNumbers)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    SystemRef text = Open(true);
    for (const ITypeInfo* type : {GetTypeInfo<float>(), GetTypeInfo<double>(), GetTypeInfo<long double>()})
    {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(type->GetName())));
        const bool single = type == GetTypeInfo<float>();
        const size_t size = single ? 4 : 8;
        Bytes finite = single ? BytesOf(2.5f) : BytesOf(2.5);
        ValueRef value;
        ASSERT_EQ(text->OpenValue(L"v", value.Receive(), kCreate | OpenFlags::ResetType, type, finite.data(), size), 0);
        for (double special : {nan, infinity, -infinity})
        {
            SCOPED_TRACE(special);
            const Bytes data = single ? BytesOf(static_cast<float>(special)) : BytesOf(special);
            LogCapture log;
            EXPECT_EQ(value->Write(data.data(), 0), 11);
            EXPECT_TRUE(log.Contains(L"A value that is not a finite number cannot be stored as text"));
            EXPECT_EQ(m_key.GetValue(L"", L"v")->second, TextBytes(L"2.500000"));
        }
    }

    // What the runtime makes of such values, and other texts that are no whole number.
    for (const wchar_t* stored : {L"1.#QNAN0", L"-1.#IND00", L"1.#INF00", L"-1.#INF00", L"1.5abc", L"1e999"})
    {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(stored)));
        m_key.SetString(L"", L"w", stored);
        ValueRef value;
        ASSERT_EQ(text->OpenValue(L"w", value.Receive(), OpenFlags::Read, GetTypeInfo<double>(), nullptr, 0), 0);
        double read = 0;
        EXPECT_EQ(value->Read(&read, 8), 6);
    }
    m_key.SetString(L"", L"w", L" 1.5 ");
    ValueRef blanks;
    ASSERT_EQ(text->OpenValue(L"w", blanks.Receive(), OpenFlags::Read, GetTypeInfo<double>(), nullptr, 0), 0);
    double read = 0;
    ASSERT_EQ(blanks->Read(&read, 8), 0);
    EXPECT_EQ(read, 1.5);

    // Stored as bits, every value keeps its kind.
    SystemRef bits = Open(false);
    ValueRef value;
    ASSERT_EQ(bits->OpenValue(L"b", value.Receive(), kCreate, GetTypeInfo<double>(), &nan, 8), 0);
    ASSERT_EQ(value->Read(&read, 8), 0);
    EXPECT_TRUE(std::isnan(read));
}
