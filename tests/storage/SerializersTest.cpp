#include "storage/Serializers.h"

#include "tests/storage/StorageFixture.h"
#include "tests/support/LogCapture.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace StorageTest;
using Common::GetTypeInfo;
using StorageSystem::CSerializerManager;
using TestSupport::LogCapture;
namespace OpenFlags = StorageSystem::OpenFlags;

namespace
{
// A record that is neither native, cast nor a GUID.
struct Sample
{
    unsigned char bytes[20];
};
} // namespace

// The specialization must come before the first GetTypeInfo<Sample>() in this file, because a
// template cannot be specialized after it has been implicitly instantiated.
template <> struct Common::TypeReflection<Sample>
{
    static const ITypeMember* const* Members()
    {
        // The single null entry makes a list without members. It is static so that the returned
        // pointer stays valid after the call.
        static const ITypeMember* const members[1] = {nullptr};
        return members;
    }
    static TypeDescription Describe()
    {
        // The 20 repeats the size of Sample::bytes, so the two have to change together.
        return {TypeKind::Class, kClassCategory, 0x398, 20, 1, L"Sample", nullptr, nullptr, 0, &Members};
    }
};

namespace
{
const Common::GUID kGuid = {0x3A76CD51, 0xA0DC, 0x47B6, {0xB7, 0xAD, 0x9D, 0xA5, 0x4A, 0x3C, 0x44, 0xAB}};
// 38 characters plus the terminator make 39 wide characters, or 78 bytes at two bytes each. The
// size checks below depend on this.
const wchar_t kGuidText[] = L"{3A76CD51-A0DC-47B6-B7AD-9DA54A3C44AB}";
} // namespace

TEST(SerializerManager, PicksTheExactSerializerElseTheNewestThatCan)
{
    struct Row
    {
        const char* label;
        const Common::ITypeInfo* type;
        unsigned int kind; // 0: none
        bool exact;
    };
    const Row rows[] = {
        {"common_guid", GetTypeInfo<Common::GUID>(), StorageSystem::kSerializerText, true},
        {"guid", GetTypeInfo<::GUID>(), StorageSystem::kSerializerText, true},
        {"record", GetTypeInfo<Sample>(), StorageSystem::kSerializerBinary, false},
        {"pointer", GetTypeInfo<unsigned char*>(), 0, false},
        {"array_decays_to_pointer", GetTypeInfo<unsigned char[8]>(), 0, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.label);
        // Starts as the opposite of the expected answer, so the check fails if FindSerializer
        // leaves the flag unwritten.
        bool exact = !row.exact;
        StorageSystem::ISerializer* serializer = CSerializerManager::Instance().FindSerializer(row.type, &exact);
        EXPECT_EQ(exact, row.exact);
        ASSERT_EQ(serializer != nullptr, row.kind != 0);
        if (serializer)
        {
            EXPECT_EQ(serializer->GetKind(), row.kind);
        }
    }

    StorageSystem::ISerializer* guid = CSerializerManager::Instance().FindSerializer(GetTypeInfo<::GUID>(), nullptr);
    // Registering the same serializer again is refused with 13, and the lookups that follow still
    // return the same object.
    EXPECT_EQ(CSerializerManager::Instance().RegisterSerializer(guid), 13);
    EXPECT_EQ(CSerializerManager::Instance().FindSerializer(GetTypeInfo<Common::GUID>(), nullptr), guid);
    EXPECT_EQ(guid->QueryInterface(StorageSystem::ISerializer::kIid), guid);
}

TEST(Serializers, RefuseSmallTargetsAndAnswerSizeQueries)
{
    auto& manager = CSerializerManager::Instance();
    StorageSystem::ISerializer* guid = manager.FindSerializer(GetTypeInfo<Common::GUID>(), nullptr);
    StorageSystem::ISerializer* raw = manager.FindSerializer(GetTypeInfo<Sample>(), nullptr);
    const Common::ITypeInfo* type = GetTypeInfo<Common::GUID>();
    LogCapture log;

    size_t size = 0;
    // A null target turns the call into a size query: it succeeds and reports 78, terminator
    // included.
    EXPECT_EQ(guid->ToString(type, &kGuid, 16, nullptr, &size), 0);
    EXPECT_EQ(size, 78u);
    wchar_t text[39] = {};
    // One wide character short of 78. The call must fail with 10 and leave the text empty rather
    // than cut it off.
    size = 76;
    EXPECT_EQ(guid->ToString(type, &kGuid, 16, text, &size), 10);
    EXPECT_TRUE(log.Contains(L"Buffer too small"));
    EXPECT_EQ(text[0], L'\0');
    size = 78;
    ASSERT_EQ(guid->ToString(type, &kGuid, 16, text, &size), 0);
    EXPECT_STREQ(text, kGuidText);

    Common::GUID parsed = {};
    EXPECT_EQ(guid->FromString(type, text, nullptr, &size), 0);
    EXPECT_EQ(size, 16u);
    size = 15;
    EXPECT_EQ(guid->FromString(type, text, &parsed, &size), 10);
    size = 16;
    // Skipping the first character drops only the opening brace; the closing one is still there,
    // and the text must parse to the same GUID.
    ASSERT_EQ(guid->FromString(type, text + 1, &parsed, &size), 0); // without its brace
    EXPECT_EQ(parsed, kGuid);

    unsigned char bytes[4] = {};
    // The serializer picked for Sample has no text form, so both text directions answer 20.
    EXPECT_EQ(raw->ToString(GetTypeInfo<Sample>(), bytes, 4, nullptr, &size), 20);
    EXPECT_EQ(raw->FromString(GetTypeInfo<Sample>(), L"", bytes, &size), 20);
    // Four bytes do not fit into three, so nothing may be written. With room for four the copy
    // succeeds although Sample has 20 bytes: the length argument counts, not the size of the type.
    size = 3;
    EXPECT_EQ(raw->ToBinary(GetTypeInfo<Sample>(), "abcd", 4, bytes, &size), 10);
    EXPECT_EQ(bytes[0], 0);
    size = 4;
    EXPECT_EQ(raw->FromBinary(GetTypeInfo<Sample>(), "abcd", 4, bytes, &size), 0);
    EXPECT_EQ(memcmp(bytes, "abcd", 4), 0);
}

using SerializersValues = StorageTest::StorageTest;

TEST_F(SerializersValues, GuidsRoundTripAsText)
{
    for (const Common::ITypeInfo* type : {GetTypeInfo<Common::GUID>(), GetTypeInfo<::GUID>()})
    {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(type->GetName())));
        ValueRef value;
        ASSERT_EQ(m_system->OpenValue(L"id", value.Receive(), kCreate, type, &kGuid, 16), 0);
        EXPECT_EQ(value->GetType(), type);
        EXPECT_EQ(value->GetNativeType(), GetTypeInfo<unsigned short*>());
        const auto stored = m_key.GetValue(L"", L"id");
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->first, DWORD(REG_SZ));
        EXPECT_EQ(stored->second, TextBytes(kGuidText));

        Common::GUID read = {};
        ASSERT_EQ(value->Read(&read, 16), 0);
        EXPECT_EQ(read, kGuid);
        void* buffer = nullptr;
        size_t capacity = 0;
        size_t length = 0;
        ASSERT_EQ(value->ReadRealloc(&buffer, &capacity, &length), 0);
        EXPECT_EQ(length, 16u);
        EXPECT_EQ(memcmp(buffer, &kGuid, 16), 0);
        StorageSystem::GetDefaultAllocator()->Free(buffer);
        ASSERT_EQ(m_system->DeleteValue(L"id"), 0);
    }

    m_key.SetString(L"", L"bare", kGuidText + 1);
    m_key.SetString(L"", L"bad", L"not a guid");
    m_key.SetDword(L"", L"number", 1);
    LogCapture log;
    ValueRef bare;
    ASSERT_EQ(m_system->OpenValue(L"bare", bare.Receive(), OpenFlags::Read, GetTypeInfo<Common::GUID>(), nullptr, 0),
              0);
    Common::GUID read = {};
    ASSERT_EQ(bare->Read(&read, 16), 0);
    EXPECT_EQ(read, kGuid);
    ValueRef bad;
    ASSERT_EQ(m_system->OpenValue(L"bad", bad.Receive(), OpenFlags::Read, GetTypeInfo<Common::GUID>(), nullptr, 0), 0);
    EXPECT_EQ(bad->Read(&read, 16), 11);
    EXPECT_TRUE(log.Contains(L"Guid string bad format"));
    ValueRef number;
    EXPECT_EQ(
        m_system->OpenValue(L"number", number.Receive(), OpenFlags::Read, GetTypeInfo<Common::GUID>(), nullptr, 0), 5);
}

TEST_F(SerializersValues, OtherRecordsAreStoredAsTheirBytes)
{
    Sample sample;
    for (unsigned char i = 0; i < 20; ++i)
        sample.bytes[i] = i;
    ValueRef value;
    ASSERT_EQ(m_system->OpenValue(L"raw", value.Receive(), kCreate, GetTypeInfo<Sample>(), nullptr, 0), 0);
    EXPECT_EQ(value->GetNativeType(), GetTypeInfo<void*>());
    EXPECT_EQ(m_key.GetValue(L"", L"raw")->second, Bytes());
    ASSERT_EQ(value->Write(&sample, sizeof(sample)), 0);
    const auto stored = m_key.GetValue(L"", L"raw");
    EXPECT_EQ(stored->first, DWORD(REG_BINARY));
    EXPECT_EQ(stored->second, Bytes(sample.bytes, sample.bytes + 20));

    Sample read = {};
    ASSERT_EQ(value->Read(&read, sizeof(read)), 0);
    EXPECT_EQ(memcmp(&read, &sample, 20), 0);
    LogCapture log;
    unsigned char small[16];
    EXPECT_EQ(value->Read(small, sizeof(small)), 10);
    EXPECT_TRUE(log.Contains(L"Buffer too small"));

    // A buffer more than twice too large is replaced; one that fits is reused.
    ExpectBufferReuse(value.Get(), {{64, false}, {32, true}, {8, false}}, BytesOf(sample));

    // An empty value hands out what was read.
    ASSERT_EQ(value->Write(&sample, 0), 0);
    void* buffer = nullptr;
    size_t capacity = 0;
    size_t length = 7;
    ASSERT_EQ(value->ReadRealloc(&buffer, &capacity, &length), 0);
    EXPECT_EQ(length, 0u);
    StorageSystem::GetDefaultAllocator()->Free(buffer);
}

TEST_F(SerializersValues, PointersAreNotSupported)
{
    LogCapture log;
    ValueRef value;
    EXPECT_EQ(m_system->OpenValue(L"p", value.Receive(), kCreate, GetTypeInfo<unsigned char*>(), nullptr, 0), 15);
    EXPECT_TRUE(log.Contains(L"Type unsigned char * is not supported"));
    EXPECT_FALSE(m_key.HasValue(L"", L"p"));
}

TEST_F(SerializersValues, AnEmptyTextIsNoGuid)
{
    ValueRef value;
    ASSERT_EQ(m_system->OpenValue(L"id", value.Receive(), kCreate, GetTypeInfo<Common::GUID>(), &kGuid, 16), 0);
    // The read leaves a GUID text behind in memory that the next read may be given.
    Common::GUID read = {};
    ASSERT_EQ(value->Read(&read, 16), 0);
    m_key.SetValue(L"", L"id", REG_SZ, nullptr, 0);
    LogCapture log;
    read = {};
    EXPECT_EQ(value->Read(&read, 16), 11);
    EXPECT_TRUE(log.Contains(L"Guid string bad format"));
    EXPECT_EQ(read, Common::GUID{});
    void* buffer = nullptr;
    size_t capacity = 0;
    EXPECT_EQ(value->ReadRealloc(&buffer, &capacity, nullptr), 11);
    StorageSystem::GetDefaultAllocator()->Free(buffer);
}
