/*
 * Runs storage system values against a real registry key and checks both what the caller gets back
 * and what the registry then holds. A typical test puts data under m_key, opens a value through
 * m_system or a store into a ValueRef, then compares error codes, captured log lines and stored
 * bytes. Tables of rows feed the parameterised tests, so a new case is mostly a new row. Writes
 * and deletions made directly through m_key or the Windows API play the part of another program
 * changing the registry behind an open value. Order matters in those tests: the change has to come
 * after the open and before the read that must notice it, or must not.
 */
#include "storage/RegistryValue.h"

#include "storage/SharedText.h"
#include "tests/storage/StorageFixture.h"
#include "tests/support/CaseNames.h"
#include "tests/support/HandleProbe.h"
#include "tests/support/LogCapture.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

using namespace StorageTest;
using Common::GetTypeInfo;
using Common::ITypeInfo;
using StorageSystem::Registry::IRegistryValue;
using TestSupport::kTextRoot;
using TestSupport::kTextRootReference;
using TestSupport::LogCapture;
namespace OpenFlags = StorageSystem::OpenFlags;

namespace
{
using TestSupport::PrintTo;
// What ReadRealloc hands out, freed when it goes.
struct Buffer
{
    // The block has to come from the default allocator, because it goes back there. data is still
    // null after a refused read. Copying a Buffer would free one block twice, so each test keeps
    // its own and passes the addresses of its fields.
    ~Buffer() { StorageSystem::GetDefaultAllocator()->Free(data); }
    void* data = nullptr;
    size_t capacity = 0;
    size_t length = 0;
};

// Reads the block as a table of text pointers and copies texts until the null pointer that ends
// the table. An empty list is a table with that null alone, so the block itself must not be null.
std::vector<std::wstring> ArrayOf(const void* block)
{
    std::vector<std::wstring> texts;
    for (auto* const* entry = static_cast<const wchar_t* const*>(block); *entry; ++entry)
        texts.emplace_back(*entry);
    return texts;
}

// The value of a key handle opened and closed at once. New handles take the
// lowest free slot, so the value changes when a handle was left open since.
HKEY FreeHandleSlot()
{
    Common::CScopedKey key;
    RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, key.Receive());
    // The number is taken before the scope closes the key, so it is a closed handle by the time
    // the caller has it. It is good for comparing with another such number and for nothing else.
    return key.Get();
}

// The null entry marks the end. The native row passes this array with size 0, so a writer has to
// find the end by that entry.
const wchar_t* const kArray[] = {L"a", L"bc", nullptr};
const unsigned char kBlob[] = {1, 2, 3};

// One supported type with its data, the form the registry must hold after a write, and the type
// the value reports. A null valueType marks a type whose open must fail. size counts bytes with
// the terminator: L"abc" is 4 characters of 2 bytes, so 8.
struct NativeRow
{
    const char* label;
    const ITypeInfo* type;
    const void* data;
    unsigned int size;
    DWORD regType;
    Bytes stored;
    const ITypeInfo* valueType; // GetType after the open
};

// The bytes of each number all differ, so a swapped, shortened or shifted copy cannot compare
// equal by chance.
const unsigned long kDword = 0x12345678;
const unsigned int kUint = 0x87654321;
const unsigned long long kQword = 0x0123456789ABCDEFull;

// The type a value reports follows the registry type and not the type asked for: the unsigned int
// row is stored as REG_DWORD and comes back as unsigned long. The array row gives its text a
// length of 5 because the null inside L"a\0bc\0" would otherwise end it after the first letter.
std::vector<NativeRow> NativeRows()
{
    const ITypeInfo* ulong = GetTypeInfo<unsigned long>();
    return {
        {"text", GetTypeInfo<wchar_t*>(), L"abc", 8, REG_SZ, TextBytes(L"abc"), GetTypeInfo<wchar_t*>()},
        {"dword", ulong, &kDword, 4, REG_DWORD, BytesOf(kDword), ulong},
        {"uint_on_dword", GetTypeInfo<unsigned int>(), &kUint, 4, REG_DWORD, BytesOf(kUint), ulong},
        {"qword", GetTypeInfo<unsigned long long>(), &kQword, 8, REG_QWORD, BytesOf(kQword),
         GetTypeInfo<unsigned long long>()},
        {"blob", GetTypeInfo<void*>(), kBlob, 3, REG_BINARY, Bytes(kBlob, kBlob + 3), GetTypeInfo<void*>()},
        {"blob_bytes8_decays", GetTypeInfo<unsigned char[8]>(), kBlob, 3, REG_BINARY, Bytes(kBlob, kBlob + 3), nullptr},
        {"array", GetTypeInfo<wchar_t**>(), kArray, 0, REG_MULTI_SZ, TextBytes(std::wstring(L"a\0bc\0", 5)),
         GetTypeInfo<wchar_t**>()},
    };
}
} // namespace

class RegistryValueNative : public StorageTest::StorageTest, public ::testing::WithParamInterface<NativeRow>
{
};

TEST_P(RegistryValueNative, StoreTheirRegistryFormAndReadItBack)
{
    const NativeRow& row = GetParam();
    LogCapture log(Common::kLogWarning);
    ValueRef value;
    // No default is passed, so the open creates the value with the default of its type. The write
    // further down then replaces it with the row's data.
    const Common::ErrorCode opened = m_system->OpenValue(L"v", value.Receive(), kCreate, row.type, nullptr, 0);
    if (!row.valueType)
    {
        // An array decays to a pointer to its element, which nothing stores.
        EXPECT_EQ(opened, 15);
        EXPECT_TRUE(log.Contains(L"Type unsigned char * is not supported"));
        return;
    }
    ASSERT_EQ(opened, 0);
    EXPECT_EQ(value->GetType(), row.valueType);
    EXPECT_EQ(value->GetNativeType(), row.valueType);
    EXPECT_TRUE(value->IsTypeCompatible(row.type));
    ASSERT_EQ(value->Write(row.data, row.size), 0);
    const auto stored = m_key.GetValue(L"", L"v");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->first, row.regType);
    EXPECT_EQ(stored->second, row.stored);

    Buffer buffer;
    ASSERT_EQ(value->ReadRealloc(&buffer.data, &buffer.capacity, &buffer.length), 0);
    if (row.regType == REG_MULTI_SZ)
    {
        EXPECT_EQ(ArrayOf(buffer.data), (std::vector<std::wstring>{L"a", L"bc"}));
        // The block holds the pointer table and the texts together. For a and bc that is 3
        // pointers, the null one included, and 6 characters: a, null, b, c, null and the null that
        // ends the list. With 8-byte pointers this makes 24 + 12 = 36 bytes.
        EXPECT_EQ(buffer.length, 3 * sizeof(void*) + 6 * sizeof(wchar_t));
    }
    else
    {
        // The length must be right before the next check, which copies that many bytes out of the
        // buffer.
        ASSERT_EQ(buffer.length, row.stored.size());
        EXPECT_EQ(
            Bytes(static_cast<unsigned char*>(buffer.data), static_cast<unsigned char*>(buffer.data) + buffer.length),
            row.stored);
    }
    if (row.regType == REG_DWORD || row.regType == REG_QWORD)
    {
        // Eight bytes serve both sizes. A dword fills the first four, and the comparison covers
        // row.size bytes, so the untouched rest plays no part.
        unsigned long long read = 0;
        ASSERT_EQ(value->Read(&read, row.size), 0);
        EXPECT_EQ(memcmp(&read, row.data, row.size), 0);
    }
    // The capture started before the open, so this covers the open, the write and both ways of
    // reading: a plain round trip gives no warning.
    EXPECT_TRUE(log.Lines().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, RegistryValueNative, ::testing::ValuesIn(NativeRows()));

namespace
{
// One call of OpenValue: how the registry looks before it, the arguments, and the code, log line
// and stored value expected after it. stored is also given for failing rows, where it proves that
// a refused open left the registry as it was.
struct OpenRow
{
    const char* label;
    std::function<void(const TestSupport::TempRegistryKey&)> setUp;
    const ITypeInfo* type;
    unsigned int flags;
    // Null asks for the default of the type: 0 for a dword, empty text for a string, no bytes for
    // a binary value.
    const void* defaultData;
    size_t defaultSize;
    Common::ErrorCode code;
    std::wstring line;                             // a line that must be written, or nothing
    std::optional<std::pair<DWORD, Bytes>> stored; // the registry value afterwards
};

// Differs from the default of the type, which is 0, so a row can tell whether the caller's default
// or the type's own was written.
const unsigned long kSeven = 7;

void Nothing(const TestSupport::TempRegistryKey&) {}
void StoreText(const TestSupport::TempRegistryKey& key)
{
    key.SetString(L"", L"v", L"text");
}
void StoreExpandable(const TestSupport::TempRegistryKey& key)
{
    key.SetString(L"", L"v", L"%SystemRoot%\\system32", REG_EXPAND_SZ);
}
// Serves the rows that name no type. The open has to work out the type from REG_QWORD, and the
// test expects unsigned long long from it.
void StoreQword(const TestSupport::TempRegistryKey& key)
{
    key.SetValue(L"", L"v", REG_QWORD, &kQword, sizeof(kQword));
}
// A type with no native row, which the platform reads.
void StoreNone(const TestSupport::TempRegistryKey& key)
{
    key.SetValue(L"", L"v", REG_NONE, Bytes{1, 2, 3, 4});
}
// A type the platform refuses to read.
void StoreShortBigEndian(const TestSupport::TempRegistryKey& key)
{
    // The type is a 32-bit number, and here it gets two bytes.
    key.SetValue(L"", L"v", REG_DWORD_BIG_ENDIAN, Bytes{1, 2});
}

// The rows come in groups: value missing, value of another type, no type given, stored types
// without a native row, and KnownMissing. Within a group the rows differ mainly by flags, so they
// show which flag wins. With AllowMissing, for example, a create writes nothing and a reset leaves
// the old data in place.
std::vector<OpenRow> OpenRows()
{
    const ITypeInfo* ulong = GetTypeInfo<unsigned long>();
    const auto dword = [](unsigned long value) { return std::make_pair(DWORD(REG_DWORD), BytesOf(value)); };
    const auto text = std::make_pair(DWORD(REG_SZ), TextBytes(L"text"));
    constexpr unsigned int kRead = OpenFlags::Read;
    // A reset needs Create as well. With ResetType on a read and write open, the text stays and
    // the code is 5; with this pair the text is replaced by a dword and the open succeeds.
    constexpr unsigned int kReset = kCreate | OpenFlags::ResetType;
    // The number in these lines is the registry's own type number: 1 is REG_SZ, 0 is REG_NONE and
    // 5 is REG_DWORD_BIG_ENDIAN. The last two have no native type, so the log names them as
    // (null).
    const std::wstring cannotStore =
        L"Registry value 'v' cannot store type unsigned long: registry type already set to 1 (unsigned short *).";
    // An empty line means that the log is not checked, not that it must be empty. A missing value
    // without a type shows how codes depend on flags: a plain read gives 14, while AllowMissing
    // gets past that and ends with 5, since there is nothing to deduce a type from.
    return {
        {"missing_read", Nothing, ulong, kRead, nullptr, 0, 14, L"Value 'v' does not exist", std::nullopt},
        {"missing_create_writes_row_default", Nothing, ulong, kCreate, nullptr, 0, 0, L"", dword(0)},
        {"missing_create_text_default", Nothing, GetTypeInfo<wchar_t*>(), kCreate, nullptr, 0, 0, L"",
         std::make_pair(DWORD(REG_SZ), TextBytes(L""))},
        {"missing_create_binary_default", Nothing, GetTypeInfo<void*>(), kCreate, nullptr, 0, 0, L"",
         std::make_pair(DWORD(REG_BINARY), Bytes())},
        {"missing_create_array_default", Nothing, GetTypeInfo<wchar_t**>(), kCreate, nullptr, 0, 0, L"",
         std::make_pair(DWORD(REG_MULTI_SZ), Bytes(4, 0))},
        {"missing_create_caller_default", Nothing, ulong, kCreate, &kSeven, 4, 0, L"", dword(7)},
        {"missing_create_allow_missing", Nothing, ulong, kCreate | OpenFlags::AllowMissing, nullptr, 0, 0, L"",
         std::nullopt},
        {"missing_allow_missing", Nothing, ulong, kRead | OpenFlags::AllowMissing, nullptr, 0, 0, L"", std::nullopt},
        {"wrong_type", StoreText, ulong, kReadWrite, nullptr, 0, 5, cannotStore, text},
        {"wrong_type_reset_without_create", StoreText, ulong, kReadWrite | OpenFlags::ResetType, nullptr, 0, 5,
         cannotStore, text},
        {"wrong_type_reset", StoreText, ulong, kReset, nullptr, 0, 0,
         L"WARNING: Registry value 'v' has unexpected type ID 1 (unsigned short *). Trying to reset the value in "
         L"order to store type unsigned long.",
         dword(0)},
        {"wrong_type_reset_caller_default", StoreText, ulong, kReset, &kSeven, 4, 0, L"", dword(7)},
        {"wrong_type_reset_allow_missing", StoreText, ulong, kReset | OpenFlags::AllowMissing, nullptr, 0, 0, L"",
         text},
        // Probed by size only: the expanded text is longer than any fixed probe.
        {"expandable_text", StoreExpandable, GetTypeInfo<wchar_t*>(), kRead, nullptr, 0, 0, L"",
         std::make_pair(DWORD(REG_EXPAND_SZ), TextBytes(L"%SystemRoot%\\system32"))},
        {"untyped_existing", StoreQword, nullptr, kRead, nullptr, 0, 0, L"",
         std::make_pair(DWORD(REG_QWORD), BytesOf(kQword))},
        {"untyped_missing", Nothing, nullptr, kRead, nullptr, 0, 14, L"Value 'v' does not exist", std::nullopt},
        {"untyped_missing_allowed", Nothing, nullptr, kRead | OpenFlags::AllowMissing, nullptr, 0, 5,
         L"Cannot deduce data type from Registry for value 'v'", std::nullopt},
        {"untyped_write", StoreQword, nullptr, kReadWrite, nullptr, 0, 5,
         L"Write access denied for Registry key 'v'. You must specify a data type.",
         std::make_pair(DWORD(REG_QWORD), BytesOf(kQword))},
        {"untyped_reset", Nothing, nullptr, kRead | OpenFlags::ResetType, nullptr, 0, 5,
         L"You must specify a data type.", std::nullopt},
        // Stored types the storage cannot read are other types: reset, or 15.
        {"no_native_row", StoreNone, ulong, kReadWrite, nullptr, 0, 15, L"Value type 0 is not currently supported",
         std::make_pair(DWORD(REG_NONE), Bytes{1, 2, 3, 4})},
        {"no_native_row_untyped", StoreNone, nullptr, kRead, nullptr, 0, 15, L"Value type 0 is not currently supported",
         std::make_pair(DWORD(REG_NONE), Bytes{1, 2, 3, 4})},
        {"no_native_row_reset", StoreNone, ulong, kReset, nullptr, 0, 0,
         L"WARNING: Registry value 'v' has unexpected type ID 0 ((null)). Trying to reset the value in order to store "
         L"type unsigned long.",
         dword(0)},
        {"no_native_row_reset_allow_missing", StoreNone, ulong, kReset | OpenFlags::AllowMissing, nullptr, 0, 0, L"",
         std::make_pair(DWORD(REG_NONE), Bytes{1, 2, 3, 4})},
        {"refused_by_the_platform", StoreShortBigEndian, ulong, kReadWrite | OpenFlags::ResetType, nullptr, 0, 15,
         L"Value type 5 is not currently supported", std::make_pair(DWORD(REG_DWORD_BIG_ENDIAN), Bytes{1, 2})},
        {"refused_by_the_platform_reset", StoreShortBigEndian, GetTypeInfo<wchar_t*>(), kReset, nullptr, 0, 0,
         L"WARNING: Registry value 'v' has unexpected type ID 5 ((null)).",
         std::make_pair(DWORD(REG_SZ), TextBytes(L""))},
        {"refused_by_the_platform_reset_allow_missing", StoreShortBigEndian, ulong, kReset | OpenFlags::AllowMissing,
         nullptr, 0, 0, L"", std::make_pair(DWORD(REG_DWORD_BIG_ENDIAN), Bytes{1, 2})},
        {"unsupported_type", Nothing, GetTypeInfo<unsigned char*>(), kCreate, nullptr, 0, 15,
         L"Type unsigned char * is not supported", std::nullopt},
        // A caller that knows the value to be missing has it written at once,
        // unasked; without Create, or with AllowMissing, the registry decides.
        {"known_missing_is_written_unasked", StoreText, ulong, kCreate | OpenFlags::KnownMissing, &kSeven, 4, 0, L"",
         dword(7)},
        {"known_missing_without_create", Nothing, ulong, kRead | OpenFlags::KnownMissing, nullptr, 0, 14,
         L"Value 'v' does not exist", std::nullopt},
        {"known_missing_allow_missing", StoreText, ulong, kCreate | OpenFlags::AllowMissing | OpenFlags::KnownMissing,
         nullptr, 0, 5, cannotStore, text},
    };
}
} // namespace

class RegistryValueOpen : public StorageTest::StorageTest, public ::testing::WithParamInterface<OpenRow>
{
};

TEST_P(RegistryValueOpen, TestsCreatesAndResetsTheRegistryValue)
{
    const OpenRow& row = GetParam();
    // The registry is prepared before the capture starts, so the log holds what the open wrote and
    // nothing from the setup.
    row.setUp(m_key);
    LogCapture log;
    ValueRef value;
    EXPECT_EQ(m_system->OpenValue(L"v", value.Receive(), row.flags, row.type, row.defaultData, row.defaultSize),
              row.code);
    // An open that fails must leave the reference empty, so a caller can test either the code or
    // the reference.
    EXPECT_EQ(bool(value), row.code == 0);
    if (!row.line.empty())
    {
        // Exactly one line may match, so a message written twice fails as well as a missing one.
        EXPECT_EQ(log.LinesWith(row.line).size(), 1u) << ::testing::PrintToString(log.Lines());
    }
    // Compares presence, registry type and bytes in one step. A row with no stored value demands
    // that the open created none.
    EXPECT_EQ(m_key.GetValue(L"", L"v"), row.stored);
    if (value && row.type == nullptr)
    {
        // One row without a type opens with success, and it stores a qword. Another such row with
        // a different stored type would need its expected type in the table.
        EXPECT_EQ(value->GetType(), GetTypeInfo<unsigned long long>());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RegistryValueOpen, ::testing::ValuesIn(OpenRows()));

using RegistryValue = StorageTest::StorageTest;

// Opens the same registry value three times with different rights. The rights belong to the opened
// value and not to the registry value: a refused write gives 7 and a refused read gives 6. Close
// takes all rights away, so a closed value answers with the same two codes while its object stays
// usable.
TEST_F(RegistryValue, AccessFollowsTheFlagsAndEndsWithClose)
{
    m_key.SetDword(L"", L"v", 3);
    const ITypeInfo* ulong = GetTypeInfo<unsigned long>();
    unsigned long data = 1;
    LogCapture log;

    ValueRef reader;
    ASSERT_EQ(m_system->OpenValue(L"v", reader.Receive(), OpenFlags::Read, ulong, nullptr, 0), 0);
    EXPECT_EQ(reader->Write(&data, 4), 7);
    EXPECT_TRUE(log.Contains(L"Write access denied for Registry value 'v'"));

    ValueRef writer;
    ASSERT_EQ(m_system->OpenValue(L"v", writer.Receive(), OpenFlags::Write, ulong, nullptr, 0), 0);
    EXPECT_EQ(writer->Read(&data, 4), 6);
    EXPECT_TRUE(log.Contains(L"Read access denied for Registry value 'v'"));

    ValueRef value;
    ASSERT_EQ(m_system->OpenValue(L"v", value.Receive(), kReadWrite, ulong, nullptr, 0), 0);
    EXPECT_EQ(value->Read(&data, 4), 0);
    // The reader's refused write carried a 1. Finding 3 here also shows that it did not reach the
    // registry.
    EXPECT_EQ(data, 3u);
    value->Close();
    EXPECT_EQ(value->GetFlags(), 0u);
    EXPECT_EQ(value->GetType(), nullptr);
    EXPECT_FALSE(value->IsTypeCompatible(ulong));
    EXPECT_EQ(value->Read(&data, 4), 6);
    EXPECT_EQ(value->Write(&data, 4), 7);
    Buffer buffer;
    EXPECT_EQ(value->ReadRealloc(&buffer.data, &buffer.capacity, &buffer.length), 6);
}

// A binary value of 100 bytes gets a block of 128, the next power of two. A buffer that is already
// large enough is kept with its capacity unchanged, while length reports the bytes of the value
// and not of the block.
TEST_F(RegistryValue, ReadReallocGrowsInPowersOfTwoAndReusesALargeBuffer)
{
    m_key.SetValue(L"", L"v", REG_BINARY, Bytes(100, 0xAB).data(), 100);
    ValueRef value;
    ASSERT_EQ(m_system->OpenValue(L"v", value.Receive(), kReadWrite, GetTypeInfo<void*>(), nullptr, 0), 0);
    StorageSystem::IStorageAllocator* allocator = StorageSystem::GetDefaultAllocator();

    struct Row
    {
        size_t startCapacity;
        size_t capacity;
        bool reused;
    };
    // The rows start with no buffer, with one that is too small and with one that is large enough.
    // 64 bytes cannot hold 100 and grow to 128; 256 can, and stay 256.
    for (const Row& row : {Row{0, 128, false}, Row{64, 128, false}, Row{256, 256, true}})
    {
        SCOPED_TRACE(row.startCapacity);
        Buffer buffer;
        buffer.capacity = row.startCapacity;
        buffer.data = row.startCapacity ? allocator->Alloc(row.startCapacity) : nullptr;
        void* start = buffer.data;
        ASSERT_EQ(value->ReadRealloc(&buffer.data, &buffer.capacity, &buffer.length), 0);
        EXPECT_EQ(buffer.capacity, row.capacity);
        EXPECT_EQ(buffer.length, 100u);
        // A block that is reused keeps its address, so comparing the pointers tells reuse from
        // replacement.
        EXPECT_EQ(buffer.data == start, row.reused);
        EXPECT_EQ(static_cast<unsigned char*>(buffer.data)[99], 0xAB);
    }

    // A value that grew since the last read is read again into a larger block.
    Buffer buffer;
    ASSERT_EQ(value->ReadRealloc(&buffer.data, &buffer.capacity, &buffer.length), 0);
    // The buffer has 128 bytes from the read before. The 300 bytes stored now do not fit, so the
    // next read has to move on to 512.
    m_key.SetValue(L"", L"v", REG_BINARY, Bytes(300, 0xCD).data(), 300);
    ASSERT_EQ(value->ReadRealloc(&buffer.data, &buffer.capacity, &buffer.length), 0);
    EXPECT_EQ(buffer.capacity, 512u);
    EXPECT_EQ(buffer.length, 300u);
    EXPECT_EQ(static_cast<unsigned char*>(buffer.data)[299], 0xCD);

    // A fixed-size value replaces a buffer that cannot hold it.
    ValueRef dword;
    ASSERT_EQ(m_system->OpenValue(L"d", dword.Receive(), kCreate, GetTypeInfo<unsigned long>(), &kSeven, 4), 0);
    Buffer small;
    // Two bytes are too few for a dword. The read must put a new block of four in place of this
    // one, and the Buffer then frees the new block.
    small.data = allocator->Alloc(2);
    small.capacity = 2;
    ASSERT_EQ(dword->ReadRealloc(&small.data, &small.capacity, &small.length), 0);
    EXPECT_EQ(small.capacity, 4u);
    EXPECT_EQ(small.length, 4u);
    EXPECT_EQ(*static_cast<unsigned long*>(small.data), 7u);
}

// Stores string lists as other programs may leave them and checks that the reader stops at the end
// of the data or at the first empty text, whichever comes first. The result is a complete list
// each time, even if the stored bytes lack the final terminators.
TEST_F(RegistryValue, StringArraysAreReadWithinTheStoredLength)
{
    struct Row
    {
        const char* label;
        Bytes raw;
        std::vector<std::wstring> texts;
    };
    // Builds exact bytes, with no terminator beyond those counted in characters. Extra bytes keep
    // the fill value 0x41, so the odd row is 3 characters and one stray byte, 7 bytes in all. A
    // count of 6 for L"a\0bc\0" takes in the null that the compiler adds to the literal.
    auto raw = [](const wchar_t* text, size_t characters, size_t extraBytes = 0)
    {
        Bytes bytes(characters * sizeof(wchar_t) + extraBytes, 0x41);
        memcpy(bytes.data(), text, characters * sizeof(wchar_t));
        return bytes;
    };
    const Row rows[] = {
        {"terminated", raw(L"a\0bc\0", 6), {L"a", L"bc"}},
        {"unterminated_last", raw(L"a\0bc", 4), {L"a", L"bc"}},
        {"odd_trailing_byte", raw(L"a\0b", 3, 1), {L"a", L"b"}},
        {"ends_at_empty_text", raw(L"a\0\0b\0", 6), {L"a"}},
        {"empty_data", Bytes(), {}},
        {"single_terminator", raw(L"", 1), {}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.label);
        m_key.SetValue(L"", L"list", REG_MULTI_SZ, row.raw);
        ValueRef value;
        ASSERT_EQ(m_system->OpenValue(L"list", value.Receive(), OpenFlags::Read, GetTypeInfo<wchar_t**>(), nullptr, 0),
                  0);
        Buffer buffer;
        ASSERT_EQ(value->ReadRealloc(&buffer.data, &buffer.capacity, &buffer.length), 0);
        EXPECT_EQ(ArrayOf(buffer.data), row.texts);
        // Starts at 1 for the null that ends the list, then adds each text with its own null. The
        // size follows from the texts kept and not from the stored bytes: for the single text a it
        // is 2 pointers and 3 characters, 16 + 6 = 22 bytes with 8-byte pointers, although 12
        // bytes are stored.
        size_t characters = 1;
        for (const auto& text : row.texts)
            characters += text.size() + 1;
        EXPECT_EQ(buffer.length, (row.texts.size() + 1) * sizeof(void*) + characters * sizeof(wchar_t));
        // The block of a list has exactly the size it needs and is not rounded up to a power of
        // two, as the block of a binary value is.
        EXPECT_EQ(buffer.capacity, buffer.length);
    }

    ValueRef value;
    ASSERT_EQ(m_system->OpenValue(L"list", value.Receive(), kReadWrite, GetTypeInfo<wchar_t**>(), nullptr, 0), 0);
    LogCapture log;
    void* pointer = nullptr;
    // A list cannot be read into a fixed buffer. Read refuses it with 15, even if the buffer has
    // room for a pointer; ReadRealloc is the way to get one.
    EXPECT_EQ(value->Read(&pointer, sizeof(pointer)), 15);
    // The list ends at its first empty text; a null array is the empty list.
    const wchar_t* const gap[] = {L"a", L"", L"c", nullptr};
    ASSERT_EQ(value->Write(gap, 0), 0);
    // c follows the empty text and is dropped. What is stored is a, its null and the null that
    // ends the list.
    EXPECT_EQ(m_key.GetValue(L"", L"list")->second, TextBytes(std::wstring(L"a\0", 2)));
    ASSERT_EQ(value->Write(nullptr, 0), 0);
    // An empty list written this way is one wide null, two bytes. The default that an open creates
    // for a list is four zero bytes, and a reader gets the empty list from either.
    EXPECT_EQ(m_key.GetValue(L"", L"list")->second, Bytes(2, 0));
}

TEST_F(RegistryValue, AValueInASubkeyCanKeepItsOwnKey)
{
    ValueRef value;
    // The part after the last slash names the value and the part before it the subkey, which the
    // open creates: the value v ends up in the registry key x\y.
    ASSERT_EQ(m_system->OpenValue(L"x/y/v", value.Receive(), kCreate | OpenFlags::OwnKey, GetTypeInfo<unsigned long>(),
                                  &kSeven, 4),
              0);
    EXPECT_EQ(m_key.GetValue(L"x\\y", L"v")->second, BytesOf(kSeven));
    const unsigned long written = 11;
    ASSERT_EQ(value->Write(&written, 4), 0);
    unsigned long read = 0;
    ASSERT_EQ(value->Read(&read, 4), 0);
    EXPECT_EQ(read, 11u);
    EXPECT_EQ(m_key.GetValue(L"x\\y", L"v")->second, BytesOf(written));
}

// Values in one subkey share a key held open for them; another writer's
// deleting and recreating that subkey must not leave them on the old key.
TEST_F(RegistryValue, AValueInASubkeyFollowsItsSubkeyWhenAnotherWriterReplacesIt)
{
    const ITypeInfo* ulong = GetTypeInfo<unsigned long>();
    ValueRef first;
    ValueRef second;
    ASSERT_EQ(m_system->OpenValue(L"x/y/v", first.Receive(), kCreate, ulong, &kSeven, 4), 0);
    ASSERT_EQ(m_system->OpenValue(L"x/y/w", second.Receive(), kCreate, ulong, &kSeven, 4), 0);
    unsigned long read = 0;
    // This read goes through the subkey before it is replaced, so the reads further down start
    // from a key that was already in use.
    ASSERT_EQ(first->Read(&read, 4), 0);
    EXPECT_EQ(read, 7u);

    ASSERT_EQ(RegDeleteTreeW(m_key.Key(), L"x"), ERROR_SUCCESS);
    // Brings back x\y with v alone. first must find the new 21, while second reaches the new
    // subkey and finds no w there, which Windows reports as error 2, not found.
    m_key.SetDword(L"x\\y", L"v", 21);
    ASSERT_EQ(first->Read(&read, 4), 0);
    EXPECT_EQ(read, 21u);
    LogCapture log;
    EXPECT_EQ(second->Read(&read, 4), Common::kErrorSystem);
    EXPECT_TRUE(log.Contains(L"RegGetValueW raised error 2"));

    ASSERT_EQ(RegDeleteTreeW(m_key.Key(), L"x"), ERROR_SUCCESS);
    const unsigned long written = 11;
    // The subkey is gone altogether at this point. A write has to create it again, whereas a read
    // would fail.
    ASSERT_EQ(second->Write(&written, 4), 0);
    EXPECT_EQ(m_key.GetValue(L"x\\y", L"w")->second, BytesOf(written));
    ASSERT_EQ(second->Read(&read, 4), 0);
    EXPECT_EQ(read, 11u);

    // A subkey that never was gives the answer of a read by path.
    ValueRef missing;
    // With AllowMissing the open succeeds although neither the subkey nor the value exists, so the
    // failure shows at the read. Neither step may create z, which the last check confirms.
    ASSERT_EQ(
        m_system->OpenValue(L"z/v", missing.Receive(), OpenFlags::Read | OpenFlags::AllowMissing, ulong, nullptr, 0),
        0);
    LogCapture missingLog;
    EXPECT_EQ(missing->Read(&read, 4), Common::kErrorSystem);
    EXPECT_TRUE(missingLog.Contains(L"RegGetValueW raised error 2"));
    EXPECT_FALSE(m_key.HasSubKey(L"z"));
}

// Subkeys of values are held open a few at a time: values in many subkeys
// hold no key each, and each still reaches its own subkey after its key was
// let go, also one another writer replaced meanwhile.
TEST_F(RegistryValue, ValuesInManySubkeysHoldAFewKeys)
{
    const ITypeInfo* ulong = GetTypeInfo<unsigned long>();
    // More subkeys than the 16 additional key handles allowed below, so some keys have to be
    // closed again while their values stay open.
    constexpr unsigned long kSubkeys = 40;
    std::vector<ValueRef> values(kSubkeys);
    const int before = TestSupport::OpenHandles(L"Key");
    for (unsigned long i = 0; i < kSubkeys; ++i)
        ASSERT_EQ(m_system->OpenValue((L"s" + std::to_wstring(i) + L"/v").c_str(), values[i].Receive(), kCreate, ulong,
                                      &i, 4),
                  0);
    // By the second round the keys of many values have made room for others, so these reads depend
    // on opening the right subkey again.
    for (int round = 0; round < 2; ++round)
    {
        for (unsigned long i = 0; i < kSubkeys; ++i)
        {
            // Preset to 40, a number that none of the values holds, since they run from 0 to 39. A
            // read that reports success without filling the variable is caught.
            unsigned long read = kSubkeys;
            ASSERT_EQ(values[i]->Read(&read, 4), 0);
            EXPECT_EQ(read, i);
        }
    }
    EXPECT_LE(TestSupport::OpenHandles(L"Key") - before, 16);

    ASSERT_EQ(RegDeleteTreeW(m_key.Key(), L"s0"), ERROR_SUCCESS);
    m_key.SetDword(L"s0", L"v", 99);
    unsigned long read = 0;
    ASSERT_EQ(values[0]->Read(&read, 4), 0);
    EXPECT_EQ(read, 99u);
    ASSERT_EQ(RegDeleteTreeW(m_key.Key(), L"s1"), ERROR_SUCCESS);
    const unsigned long written = 11;
    ASSERT_EQ(values[1]->Write(&written, 4), 0);
    EXPECT_EQ(m_key.GetValue(L"s1", L"v")->second, BytesOf(written));

    values.clear();
    // Keys may be held on behalf of the system as well as the values, so both have to go before
    // the handles are counted. m_system is empty from here on.
    m_system.Reset();
    EXPECT_LE(TestSupport::OpenHandles(L"Key"), before);
}

// The values of one subkey share their path, and values of one name in many
// subkeys share the name: an entry's three values take little more than
// their objects, and each still names itself.
TEST_F(RegistryValue, ValuesShareTheirPathsAndNames)
{
    const wchar_t* const names[] = {L"first", L"second", L"third"};
    constexpr int kEntries = 100;
    std::vector<ValueRef> values(kEntries * 3);
    // Counted after the vector has its memory, so that its one large block is not charged to the
    // values.
    const size_t before = TestSupport::HeapBlocks();
    for (int entry = 0; entry < kEntries; ++entry)
    {
        for (int k = 0; k < 3; ++k)
        {
            const std::wstring path = L"entries/e" + std::to_wstring(entry) + L"/" + names[k];
            ASSERT_EQ(m_system->OpenValue(path.c_str(), values[entry * 3 + k].Receive(), kCreate,
                                          GetTypeInfo<unsigned long>(), &kSeven, 4),
                      0);
        }
    }
    // One block per value object and one per entry's path, with room to spare;
    // a copy of each text per value would take twelve per entry.
    EXPECT_LE(TestSupport::HeapBlocks() - before, static_cast<size_t>(kEntries * 6));
    // Each entry owns three places in a row, so 3 * 7 + 1 is the second value of entry 7. The name
    // comes without the path, and the path ends in a slash and has none in front; the absolute
    // path adds the leading one.
    EXPECT_STREQ(values[3 * 7 + 1]->GetName(), L"second");
    EXPECT_STREQ(values[3 * 7 + 1]->GetPath(), L"entries/e7/");
    wchar_t* absolute = nullptr;
    ASSERT_EQ(values[3 * 42 + 2]->QueryAllocAbsolutePath(&absolute), 0);
    EXPECT_STREQ(absolute, L"/entries/e42/third");
    // The absolute path is a fresh allocation that belongs to the caller.
    StorageSystem::GetDefaultAllocator()->Free(absolute);
    values.clear();
    EXPECT_TRUE(m_key.HasValue(L"entries\\e99", L"third"));
}

// A shared text's replaced form is kept for the one pair it is asked for; the
// identity is the text itself, also once another caller made that form.
TEST(SharedText, TheIdentityIsTheTextItself)
{
    const wchar_t path[] = L"entries\\e1\\";
    const StorageSystem::CSharedText* text = StorageSystem::CSharedText::Take(path, wcslen(path));
    ASSERT_TRUE(text);
    EXPECT_STREQ(text->Replaced(L'\\', L'/'), L"entries/e1/");
    // Replacing a character by itself changes nothing, so the answer has to be the text as it was
    // taken. It is asked for after the form with slashes exists, which must not be handed out in
    // its place; the line after it checks that this form survived.
    EXPECT_STREQ(text->Replaced(L'/', L'/'), path);
    EXPECT_STREQ(text->Replaced(L'\\', L'/'), L"entries/e1/");
    StorageSystem::CSharedText::Release(text);
}

// Two storage systems on two threads take turns in the few subkeys held:
// no value reaches a key that was let go for another.
TEST(RegistryValueHeldSubkeys, ServeTwoStorageSystemsOnTwoThreads)
{
    constexpr int kValues = 24;
    constexpr int kRounds = 150;
    // Each thread has its own registry key, system and values, so what the two share lies inside
    // the storage code. The result is set after the last round, and an early return on a failed
    // step leaves it false. Locals go in reverse order: first the values, then the system, then
    // the key.
    auto work = [](bool* right)
    {
        TestSupport::TempRegistryKey key;
        SystemRef system = OpenSystem(key);
        std::vector<ValueRef> values(kValues);
        const unsigned long none = 0;
        for (int i = 0; i < kValues; ++i)
            if (system->OpenValue((L"s" + std::to_wstring(i) + L"/v").c_str(), values[i].Receive(), kCreate,
                                  GetTypeInfo<unsigned long>(), &none, 4) != 0)
                return;
        for (unsigned long round = 0; round < kRounds; ++round)
        {
            for (unsigned long i = 0; i < kValues; ++i)
            {
                // Differs for each value and round: value 5 in round 2 writes 2005. As there are
                // fewer than 1000 values, a read that lands in another value's subkey, or finds an
                // older round, cannot match.
                const unsigned long written = round * 1000 + i;
                unsigned long read = 0;
                if (values[i]->Write(&written, 4) != 0 || values[i]->Read(&read, 4) != 0 || read != written)
                    return;
            }
        }
        *right = true;
    };
    bool first = false;
    bool second = false;
    std::thread other(work, &second);
    work(&first);
    // second is written by the other thread and may be read once that thread has ended. The values
    // of the main thread are already gone by then.
    other.join();
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
}

TEST_F(RegistryValue, AFailedInitialisationClosesWhatItOpened)
{
    m_key.CreateSubKey(L"sub");
    StoreRef readOnly;
    ASSERT_EQ(m_system->OpenStore(L"", readOnly.Receive(), OpenFlags::Read), 0);
    LogCapture log;
    HKEY before = nullptr;
    // The first round also builds what the error report keeps for later.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        // Taken anew in each round, so the comparison after the loop covers the second round
        // alone. Handles that the first round left open for good reasons do not count.
        before = FreeHandleSlot();
        // The own key opens read-only through its store, so the default cannot be written.
        ValueRef value;
        EXPECT_EQ(readOnly->OpenValue(L"sub/v", value.Receive(), kCreate | OpenFlags::OwnKey,
                                      GetTypeInfo<unsigned long>(), &kSeven, 4),
                  2);
        EXPECT_FALSE(value);
    }
    // The same slot is free as before the failed open, so that open closed each key it had opened
    // on the way.
    EXPECT_EQ(FreeHandleSlot(), before);
    EXPECT_FALSE(m_key.HasValue(L"sub", L"v"));
}

TEST_F(RegistryValue, AVolatileStoreTakesValuesInNewSubkeys)
{
    StoreRef store;
    // Windows refuses a lasting subkey below a volatile key. The value opened in sub therefore
    // carries Volatile too, so that the subkey made for it is volatile as well.
    ASSERT_EQ(m_system->OpenStore(L"vol", store.Receive(), kCreate | OpenFlags::Volatile), 0);
    ValueRef value;
    ASSERT_EQ(store->OpenValue(L"sub/v", value.Receive(), kCreate | OpenFlags::Volatile, GetTypeInfo<unsigned long>(),
                               nullptr, 0),
              0);
    EXPECT_EQ(m_key.GetValue(L"vol\\sub", L"v")->second, BytesOf(0ul));
    const unsigned long written = 5;
    ASSERT_EQ(value->Write(&written, 4), 0);
    EXPECT_EQ(m_key.GetValue(L"vol\\sub", L"v")->second, BytesOf(written));

    ValueRef persistent;
    // Without Volatile, creating a value in this store is refused as an invalid parameter, code
    // 11.
    EXPECT_EQ(store->OpenValue(L"p", persistent.Receive(), kCreate, GetTypeInfo<unsigned long>(), nullptr, 0), 11);
}

TEST_F(RegistryValue, AnUntypedValueInheritsOnlyReadAccess)
{
    m_key.SetDword(L"", L"v", 3);
    LogCapture log;
    ValueRef value;
    // Without a type the open reads it from the stored dword. Writing needs a type given by the
    // caller, so the inherited rights shrink to Read with a warning, where an explicit request for
    // write access fails with 5.
    ASSERT_EQ(m_system->OpenValue(L"v", value.Receive(), OpenFlags::Inherit, nullptr, nullptr, 0), 0);
    EXPECT_TRUE(log.Contains(L"WARNING: All access rights could not be inherited when opening Registry value 'v'"));
    EXPECT_EQ(value->GetFlags(), unsigned(OpenFlags::Read));
    unsigned long data = 0;
    EXPECT_EQ(value->Read(&data, 4), 0);
    EXPECT_EQ(data, 3u);
    EXPECT_EQ(value->Write(&data, 4), 7);
}

namespace
{
std::wstring Widened(const char* text)
{
    // Turns each char into one wide character without any conversion. That is right for plain
    // ASCII, which the labels are.
    return std::wstring(text, text + strlen(text));
}

// A text as another writer may leave it: of either text type, unterminated,
// of an odd size or empty.
struct HostileTextRow
{
    const char* label;
    DWORD type;
    Bytes stored;
    std::wstring text; // as it is handed out
};

// RawTextBytes leaves out the terminator and can add stray bytes: abc with one extra is 7 bytes,
// from which abc must come back. For expandable texts the last field holds the expanded form, so
// the size of the result differs from the size stored.
std::vector<HostileTextRow> HostileTextRows()
{
    // Makes the expanded text longer than 300 characters, so a reader cannot get by with a small
    // buffer of fixed size.
    const std::wstring tail(300, L'x');
    return {
        {"unterminated", REG_SZ, RawTextBytes(L"abc"), L"abc"},
        {"odd_size", REG_SZ, RawTextBytes(L"abc", 1), L"abc"},
        {"one_byte", REG_SZ, RawTextBytes(L"", 1), L""},
        {"no_bytes", REG_SZ, Bytes(), L""},
        {"expandable_long", REG_EXPAND_SZ, TextBytes(kTextRootReference + (L"\\" + tail)), kTextRoot + (L"\\" + tail)},
        {"expandable_unterminated", REG_EXPAND_SZ, RawTextBytes(kTextRootReference + (L"\\" + tail)),
         kTextRoot + (L"\\" + tail)},
        {"expandable_odd_size", REG_EXPAND_SZ, RawTextBytes(kTextRootReference, 1), kTextRoot},
    };
}

using RegistryValueHostileTexts = TestSupport::TextTable<HostileTextRow, StorageTest::StorageTest>;
} // namespace

TEST_P(RegistryValueHostileTexts, AreReadWholeAndTerminatedWithinTheirBuffer)
{
    const HostileTextRow& row = GetParam();
    m_key.SetValue(L"", L"v", row.type, row.stored);
    ValueRef value;
    ASSERT_EQ(m_system->OpenValue(L"v", value.Receive(), kReadWrite, GetTypeInfo<wchar_t*>(), nullptr, 0), 0);
    // The length handed out includes a terminator even if none was stored. Unterminated abc is 6
    // bytes in the registry and 8 here; a value without any bytes gives 2.
    const size_t bytes = (row.text.size() + 1) * sizeof(wchar_t);

    // A stale buffer must not show through.
    StorageSystem::IStorageAllocator* allocator = StorageSystem::GetDefaultAllocator();
    Buffer buffer;
    buffer.capacity = bytes + 64;
    buffer.data = allocator->Alloc(buffer.capacity);
    // The buffer is larger than the text and full of other characters. Without a terminator of its
    // own the result would run on into them and compare unequal.
    memset(buffer.data, 'B', buffer.capacity);
    ASSERT_EQ(value->ReadRealloc(&buffer.data, &buffer.capacity, &buffer.length), 0);
    EXPECT_EQ(buffer.length, bytes);
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(buffer.data)), row.text);
    Buffer fresh;
    ASSERT_EQ(value->ReadRealloc(&fresh.data, &fresh.capacity, &fresh.length), 0);
    EXPECT_EQ(fresh.length, bytes);
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(fresh.data)), row.text);

    // Read fills a buffer that holds the text, and no byte past a smaller one.
    std::vector<wchar_t> read(row.text.size() + 1 + 256, L'\xEEEE');
    ASSERT_EQ(value->Read(read.data(), static_cast<unsigned int>(bytes)), 0);
    EXPECT_EQ(std::wstring(read.data()), row.text);
    std::fill(read.begin(), read.end(), L'\xEEEE');
    const size_t small = row.text.size();
    LogCapture log;
    // The size leaves out room for the terminator, so the read has to fail with 2. For abc it is 6
    // bytes, and the check starts at character 3. For the empty text it is 0, and the whole buffer
    // must stay as it was.
    EXPECT_EQ(value->Read(read.data(), static_cast<unsigned int>(small * sizeof(wchar_t))), 2);
    for (size_t i = small; i < read.size(); ++i)
        ASSERT_EQ(read[i], L'\xEEEE') << "written past the buffer at " << i;

    // Our own texts stay plain.
    ASSERT_EQ(value->Write(L"mine", 10), 0);
    // A write stores REG_SZ whatever was there before, so an expandable text becomes a plain one.
    // The 10 bytes written are four letters and the terminator.
    EXPECT_EQ(m_key.GetValue(L"", L"v"), std::make_pair(DWORD(REG_SZ), TextBytes(L"mine")));
}

INSTANTIATE_TEST_SUITE_P(Table, RegistryValueHostileTexts, ::testing::ValuesIn(HostileTextRows()));

// The read right after an open that asked for it takes what the open read,
// through every check of a read; the next read asks the registry. The value
// is deleted after the open, so that a read that asks the registry fails.
TEST_P(RegistryValueHostileTexts, AreReadTheSameFromWhatTheirOpenRead)
{
    const HostileTextRow& row = GetParam();
    const size_t bytes = (row.text.size() + 1) * sizeof(wchar_t);
    auto openAndDelete = [&](ValueRef& value)
    {
        m_key.SetValue(L"", L"v", row.type, row.stored);
        ASSERT_EQ(m_system->OpenValue(L"v", value.Receive(), kReadWrite | OpenFlags::ReadAtOnce,
                                      GetTypeInfo<wchar_t*>(), nullptr, 0),
                  0);
        // From here on the registry has no v, so a read can succeed from the data kept by the open
        // and from nowhere else.
        ASSERT_EQ(RegDeleteValueW(m_key.Key(), L"v"), ERROR_SUCCESS);
    };
    ValueRef value;
    openAndDelete(value);
    Buffer fresh;
    ASSERT_EQ(value->ReadRealloc(&fresh.data, &fresh.capacity, &fresh.length), 0);
    EXPECT_EQ(fresh.length, bytes);
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(fresh.data)), row.text);
    LogCapture log;
    Buffer again;
    // The kept data served the one read before. This one goes to the registry and meets the
    // deletion.
    EXPECT_EQ(value->ReadRealloc(&again.data, &again.capacity, &again.length), 2);
    EXPECT_TRUE(log.Contains(L"RegGetValueW raised error 2"));

    // A buffer one character short is filled no further.
    ValueRef small;
    openAndDelete(small);
    std::vector<wchar_t> read(row.text.size() + 256, L'\xEEEE');
    LogCapture shortLog;
    EXPECT_EQ(small->Read(read.data(), static_cast<unsigned int>(row.text.size() * sizeof(wchar_t))), 2);
    // Error 234 is the Windows code for a buffer that is too small. The value is deleted by now,
    // so a read that went to the registry would have reported not found; the kept data gives the
    // answer the registry would have given.
    EXPECT_TRUE(shortLog.Contains(L"RegGetValueW raised error 234"));
    for (size_t i = row.text.size(); i < read.size(); ++i)
        ASSERT_EQ(read[i], L'\xEEEE') << "written past the buffer at " << i;
}

// A dword must have 4 bytes and a qword 8; both shorter and longer data is refused with 3. The
// open itself succeeds, since it goes by the registry type, and the size comes up when the value
// is read.
TEST_F(RegistryValue, AWordOfAnotherSizeWasCorrupted)
{
    struct Row
    {
        const char* label;
        DWORD type;
        size_t size;
        const ITypeInfo* valueType;
    };
    const Row rows[] = {
        {"dword_of_2", REG_DWORD, 2, GetTypeInfo<unsigned long>()},
        {"dword_of_0", REG_DWORD, 0, GetTypeInfo<unsigned long>()},
        {"dword_of_8", REG_DWORD, 8, GetTypeInfo<unsigned long>()},
        {"qword_of_4", REG_QWORD, 4, GetTypeInfo<unsigned long long>()},
        {"qword_of_12", REG_QWORD, 12, GetTypeInfo<unsigned long long>()},
        {"dword_of_2_as_int", REG_DWORD, 2, GetTypeInfo<int>()},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.label);
        const Bytes stored(row.size, 0x11);
        m_key.SetValue(L"", L"v", row.type, stored);
        ValueRef value;
        ASSERT_EQ(m_system->OpenValue(L"v", value.Receive(), OpenFlags::Read, row.valueType, nullptr, 0), 0);
        LogCapture log;
        unsigned char read[16];
        memset(read, 0xEE, sizeof(read));
        EXPECT_EQ(value->Read(read, 8), 3);
        // Counted before the second read, so it covers the line from Read alone.
        EXPECT_EQ(log.LinesWith(L"Registry value 'v' was corrupted by a rude process or user").size(), 1u)
            << ::testing::PrintToString(log.Lines());
        Buffer buffer;
        EXPECT_EQ(value->ReadRealloc(&buffer.data, &buffer.capacity, &buffer.length), 3);
        // A refused read hands out no block, not even an empty one.
        EXPECT_EQ(buffer.data, nullptr);
    }
}

namespace
{
// A value of each kind, with data of its type.
struct KindRow
{
    const char* label;
    const ITypeInfo* type;
    const void* data;
    unsigned int size;
};

const Common::GUID kGuid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
const unsigned long kFive = 5;
const float kOneAndAHalf = 1.5f;

std::vector<KindRow> KindRows()
{
    // The array has size 8 here but 0 in the native table. A null array with size 0 is a valid
    // empty list, so the test that expects null to be refused needs a size other than 0.
    return {
        {"dword", GetTypeInfo<unsigned long>(), &kFive, 4},
        {"text", GetTypeInfo<wchar_t*>(), L"abc", 8},
        {"blob", GetTypeInfo<void*>(), kBlob, 3},
        {"array", GetTypeInfo<wchar_t**>(), kArray, 8},
        {"cast", GetTypeInfo<int>(), &kFive, 4},
        {"float_bits", GetTypeInfo<float>(), &kOneAndAHalf, 4},
        {"guid", GetTypeInfo<Common::GUID>(), &kGuid, 16},
    };
}
} // namespace

// What the open read is judged as the registry's own answer would be.
TEST_F(RegistryValue, AWordOfAnotherSizeReadFromWhatItsOpenReadWasCorrupted)
{
    const struct
    {
        DWORD type;
        size_t size;
        const ITypeInfo* valueType;
    } rows[] = {{REG_DWORD, 2, GetTypeInfo<unsigned long>()},
                {REG_QWORD, 12, GetTypeInfo<unsigned long long>()},
                {REG_DWORD, 0, GetTypeInfo<bool>()}};
    for (const auto& row : rows)
    {
        // The data kept by an open answers one read, so each way of reading gets an open of its
        // own.
        for (bool realloc : {false, true})
        {
            SCOPED_TRACE(::testing::Message() << row.type << " of " << row.size << (realloc ? ", ReadRealloc" : ""));
            m_key.SetValue(L"", L"v", row.type, Bytes(row.size, 0x11));
            ValueRef value;
            ASSERT_EQ(m_system->OpenValue(L"v", value.Receive(), OpenFlags::Read | OpenFlags::ReadAtOnce, row.valueType,
                                          nullptr, 0),
                      0);
            ASSERT_EQ(RegDeleteValueW(m_key.Key(), L"v"), ERROR_SUCCESS);
            LogCapture log;
            unsigned char read[16];
            Buffer buffer;
            // Code 3 shows that the kept bytes were judged. The value is already deleted, so
            // asking the registry would have ended in a system error instead.
            EXPECT_EQ(
                realloc ? value->ReadRealloc(&buffer.data, &buffer.capacity, &buffer.length) : value->Read(read, 8), 3);
            EXPECT_EQ(log.LinesWith(L"Registry value 'v' was corrupted by a rude process or user").size(), 1u)
                << ::testing::PrintToString(log.Lines());
        }
    }
}

// A default written by the open is what the read after it finds, in the
// stored form of every kind of value; the next read asks the registry.
TEST_F(RegistryValue, TheDefaultAnOpenWroteAnswersTheReadAfterIt)
{
    std::vector<KindRow> rows = KindRows();
    // A string array reaches its handler as pointers: its read asks the registry.
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [](const KindRow& row) { return row.type == GetTypeInfo<wchar_t**>(); }),
               rows.end());
    // Null data makes the open write the default of the type, so this row covers a default that
    // the caller did not supply.
    rows.push_back({"text_of_the_row", GetTypeInfo<wchar_t*>(), nullptr, 0});
    for (const KindRow& row : rows)
    {
        SCOPED_TRACE(row.label);
        const std::wstring name = Widened(row.label);
        ValueRef value;
        ASSERT_EQ(m_system->OpenValue(name.c_str(), value.Receive(), kCreate | OpenFlags::ReadAtOnce, row.type,
                                      row.data, row.size),
                  0);
        ASSERT_TRUE(m_key.HasValue(L"", name));
        Buffer expected;
        ValueRef plain;
        ASSERT_EQ(m_system->OpenValue(name.c_str(), plain.Receive(), kReadWrite, row.type, nullptr, 0), 0);
        // plain was opened without ReadAtOnce, so it takes its answer from the registry. This has
        // to happen before the deletion, as it is the standard for the read that follows.
        ASSERT_EQ(plain->ReadRealloc(&expected.data, &expected.capacity, &expected.length), 0);
        ASSERT_EQ(RegDeleteValueW(m_key.Key(), name.c_str()), ERROR_SUCCESS);
        Buffer read;
        ASSERT_EQ(value->ReadRealloc(&read.data, &read.capacity, &read.length), 0);
        ASSERT_EQ(read.length, expected.length);
        EXPECT_EQ(memcmp(read.data, expected.data, read.length), 0);
        Buffer again;
        // The second read finds the value gone, which proves that the first one was answered
        // without the registry.
        EXPECT_NE(value->ReadRealloc(&again.data, &again.capacity, &again.length), 0);
    }
}

// Any other operation first ends what the open read: a write, or the close.
TEST_F(RegistryValue, AWriteAfterTheOpenEndsWhatItRead)
{
    m_key.SetDword(L"", L"v", 3);
    ValueRef value;
    ASSERT_EQ(m_system->OpenValue(L"v", value.Receive(), kReadWrite | OpenFlags::ReadAtOnce,
                                  GetTypeInfo<unsigned long>(), nullptr, 0),
              0);
    // Both flags steer the open itself and are not among the rights that the value reports
    // afterwards.
    EXPECT_EQ(value->GetFlags() & (OpenFlags::ReadAtOnce | OpenFlags::KnownMissing), 0u);
    const unsigned long written = 4;
    ASSERT_EQ(value->Write(&written, 4), 0);
    // Three numbers tell the sources apart: 3 is what the open read, 4 what the value wrote, and 5
    // what the registry holds now. The read has to give 5.
    m_key.SetDword(L"", L"v", 5);
    unsigned long read = 0;
    ASSERT_EQ(value->Read(&read, 4), 0);
    EXPECT_EQ(read, 5u);
}

TEST_F(RegistryValue, NullDataIsRefused)
{
    const std::vector<KindRow> rows = KindRows();
    for (const KindRow& row : rows)
    {
        SCOPED_TRACE(row.label);
        ValueRef value;
        ASSERT_EQ(
            m_system->OpenValue(Widened(row.label).c_str(), value.Receive(), kCreate, row.type, row.data, row.size), 0);
        const auto before = m_key.GetValue(L"", Widened(row.label));
        LogCapture log;
        // Null is checked ahead of the type: the array row gives 11 here too, although Read with a
        // proper buffer refuses an array with 15.
        EXPECT_EQ(value->Read(nullptr, 16), 11);
        EXPECT_EQ(value->Write(nullptr, row.size), 11);
        // One line for the read and one for the write, so neither is refused in silence.
        EXPECT_EQ(log.LinesWith(L"Error 11 (invalid parameter)").size(), 2u) << ::testing::PrintToString(log.Lines());
        EXPECT_EQ(m_key.GetValue(L"", Widened(row.label)), before);
    }
}
