#include "storage/PathHelper.h"

#include "tests/storage/StorageFixture.h"
#include "tests/support/CaseNames.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>
#include <optional>
#include <set>

using namespace StorageTest;
using StorageSystem::CPathHelper;
using TestSupport::LogCapture;

namespace
{
using TestSupport::PrintTo;
// Keeps a null pointer apart from an empty text, since a missing path part is reported as null.
std::optional<std::wstring> Text(const wchar_t* text)
{
    return text ? std::optional<std::wstring>(text) : std::nullopt;
}

struct SplitRow
{
    const wchar_t* path;
    std::optional<std::wstring> pathPart;
    std::wstring name;
};

// One leading separator is dropped, then the split falls after the last separator that is not the
// final character. So "/a/b" gives "a/" and "b", "//a" still has one separator left and gives "/"
// and "a", and "a//" gives "a/" and "/".
const SplitRow kSplitRows[] = {
    {L"a", std::nullopt, L"a"}, {L"/a/b", L"a/", L"b"}, {L"a/b/c/", L"a/b/", L"c/"}, {L"x/y/name", L"x/y/", L"name"},
    {L"", std::nullopt, L""},   {L"//a", L"/", L"a"},   {L"a//", L"a/", L"/"},
};
} // namespace

using PathHelper = StorageTest::StorageTest;

TEST_F(PathHelper, SplitsAtTheLastSeparatorKeepingATrailingOneInTheName)
{
    CPathHelper helper(m_system.Get());
    for (const SplitRow& row : kSplitRows)
    {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(row.path)));
        wchar_t* block = nullptr;
        const wchar_t* pathPart = nullptr;
        const wchar_t* name = nullptr;
        // Both parts are compared before the block is freed, and only the block is freed, never
        // the parts.
        ASSERT_EQ(helper.ToSplitPath(row.path, &block, &pathPart, &name), 0);
        EXPECT_EQ(Text(pathPart), row.pathPart);
        EXPECT_EQ(Text(name), row.name);
        helper.Free(block);
    }

    wchar_t* native = nullptr;
    // Replacing separators keeps the leading one, unlike splitting.
    ASSERT_EQ(helper.AllocReplace(L"/a/b", &native), 0);
    EXPECT_STREQ(native, L"\\a\\b");
    helper.Free(native);
    // A null path gives 1, the same code as running out of memory.
    EXPECT_EQ(helper.AllocReplace(nullptr, &native), 1);

    wchar_t* block = nullptr;
    const wchar_t* subkey = nullptr;
    const wchar_t* name = nullptr;
    // Splits and converts in one call; the subkey keeps its trailing backslash.
    ASSERT_EQ(helper.SplitValuePath(L"x/y/name", &block, &subkey, &name), 0);
    EXPECT_STREQ(subkey, L"x\\y\\");
    EXPECT_STREQ(name, L"name");
    helper.Free(block);
}

namespace
{
// Selects the open call. The two follow different rules: values refuse certain characters and a
// trailing separator, stores accept both.
enum class Owner
{
    Store,
    Value
};

// Rows with an error code stop at the message, because the test returns before it looks at the
// later fields.
struct OpenRow
{
    const char* label;
    Owner owner;
    const wchar_t* path;
    Common::ErrorCode code;
    std::wstring message = {}; // the error line's message, or nothing
    std::optional<std::wstring> pathPart = {};
    std::wstring name = {};
    std::wstring absolute = {};
    std::wstring nativeSubkey = {}; // where the key or value lands below the storage system's key
    std::wstring nativeName = {};   // the registry value name (values only)
};

// A store's name always gains a trailing separator, so N is reported as "N/", while x/ gets no
// second one. If a value path holds several forbidden characters, the first in the path is
// reported: the backslash in a\b:c, not the colon.
const OpenRow kOpenRows[] = {
    {"value_alone", Owner::Value, L"a", 0, L"", std::nullopt, L"a", L"/a", L"", L"a"},
    {"value_leading", Owner::Value, L"/a/b", 0, L"", L"a/", L"b", L"/a/b", L"a", L"b"},
    {"value_deep", Owner::Value, L"x/y/name", 0, L"", L"x/y/", L"name", L"/x/y/name", L"x\\y", L"name"},
    {"value_colon", Owner::Value, L"a:b", 11, L"Path 'a:b' contains forbiden character ':'"},
    {"value_backslash_first", Owner::Value, L"a\\b:c", 11, L"Path 'a\\b:c' contains forbiden character '\\'"},
    {"value_bar", Owner::Value, L"a|b", 11, L"Path 'a|b' contains forbiden character '|'"},
    {"value_trailing", Owner::Value, L"x/", 11, L"Unexpected trailing separator"},
    {"store_alone", Owner::Store, L"N", 0, L"", std::nullopt, L"N/", L"/N/", L"N"},
    {"store_deep", Owner::Store, L"a/b", 0, L"", L"a/", L"b/", L"/a/b/", L"a\\b"},
    {"store_trailing", Owner::Store, L"x/", 0, L"", std::nullopt, L"x/", L"/x/", L"x"},
    {"store_unchecked", Owner::Store, L"a:b", 0, L"", std::nullopt, L"a:b/", L"/a:b/", L"a:b"},
};
} // namespace

class PathHelperOpen : public StorageTest::StorageTest, public ::testing::WithParamInterface<OpenRow>
{
};

TEST_P(PathHelperOpen, NamesTheItemAndItsRegistryPlace)
{
    const OpenRow& row = GetParam();
    LogCapture log;
    Ref<StorageSystem::IStorageItem> item;
    Common::ErrorCode code = 0;
    if (row.owner == Owner::Store)
    {
        StorageSystem::IStore* store = nullptr;
        code = m_system->OpenStore(row.path, &store, kCreate);
        *item.Receive() = store;
    }
    else
    {
        StorageSystem::Registry::IRegistryValue* value = nullptr;
        code = m_system->OpenValue(row.path, &value, kCreate, Common::GetTypeInfo<unsigned long>(), nullptr, 0);
        *item.Receive() = value;
    }
    ASSERT_EQ(code, row.code);
    if (code != 0)
    {
        EXPECT_FALSE(item);
        EXPECT_EQ(log.LinesWith(row.message).size(), 1u) << ::testing::PrintToString(log.Lines());
        // Nothing was written below the storage system.
        EXPECT_TRUE(m_key.SubKeyNames().empty());
        EXPECT_FALSE(m_key.HasValue(L"", L"a"));
        EXPECT_FALSE(m_key.HasValue(L"", L"x"));
        return;
    }
    EXPECT_EQ(Text(item->GetPath()), row.pathPart);
    EXPECT_EQ(Text(item->GetName()), row.name);
    wchar_t* absolute = nullptr;
    ASSERT_EQ(item->QueryAllocAbsolutePath(&absolute), 0);
    EXPECT_EQ(std::wstring(absolute), row.absolute);
    StorageSystem::GetDefaultAllocator()->Free(absolute);
    if (row.owner == Owner::Store)
        EXPECT_TRUE(m_key.HasSubKey(row.nativeSubkey));
    else
        EXPECT_TRUE(m_key.HasValue(row.nativeSubkey, row.nativeName));
}

INSTANTIATE_TEST_SUITE_P(Table, PathHelperOpen, ::testing::ValuesIn(kOpenRows));

// An absolute path joins the parts of every level: a/b from the outer store, c from the inner one
// and x/y/name from the value. The system itself is the lone separator.
TEST_F(PathHelper, AbsolutePathsWalkUpToTheStorageSystem)
{
    wchar_t* absolute = nullptr;
    ASSERT_EQ(m_system->QueryAllocAbsolutePath(&absolute), 0);
    EXPECT_STREQ(absolute, L"/");
    StorageSystem::GetDefaultAllocator()->Free(absolute);

    StoreRef store;
    ASSERT_EQ(m_system->OpenStore(L"a/b", store.Receive(), kCreate), 0);
    StoreRef inner;
    ASSERT_EQ(store->OpenStore(L"c", inner.Receive(), kCreate), 0);
    ValueRef value;
    ASSERT_EQ(inner->OpenValue(L"x/y/name", value.Receive(), kCreate, Common::GetTypeInfo<unsigned long>(), nullptr, 0),
              0);
    ASSERT_EQ(value->QueryAllocAbsolutePath(&absolute), 0);
    EXPECT_STREQ(absolute, L"/a/b/c/x/y/name");
    StorageSystem::GetDefaultAllocator()->Free(absolute);
    EXPECT_TRUE(m_key.HasValue(L"a\\b\\c\\x\\y", L"name"));
}

namespace
{
// Serves the default allocator's blocks while it has any left to give.
class RationedAllocator final : public StorageSystem::IStorageAllocator
{
public:
    // Zero refuses, a positive count goes down by one per block, and a negative count is never
    // changed.
    void* Alloc(size_t size) override
    {
        if (left == 0)
            return nullptr;
        if (left > 0)
            --left;
        return StorageSystem::GetDefaultAllocator()->Alloc(size);
    }
    void Free(void* block) override { StorageSystem::GetDefaultAllocator()->Free(block); }

    int left = -1; // -1: no limit
};
} // namespace

// Lets three operations fail at each of their allocations in turn and collects the functions named
// in the log.
TEST(PathHelperMemory, EveryOutOfMemoryFailureLogsItsLine)
{
    TestSupport::TempRegistryKey key;
    // Declared before the system so that it is destroyed after it; the system may still give
    // blocks back while closing.
    RationedAllocator allocator;
    auto params = ParamsFor(key);
    params.allocator = &allocator;
    SystemRef system;
    ASSERT_EQ(StorageSystem::Registry::OpenStorageSystem(&params, system.Receive(), kCreate, nullptr, false), 0);

    const std::wstring prefix = L"Error 1 (out of memory) in function ";
    std::set<std::wstring> functions;
    // Each open is tried with one more block to give until it succeeds.
    auto exhaust = [&](auto open)
    {
        // An operation that needs three blocks fails with 0, 1 and 2 and succeeds with 3. The
        // limit of ten keeps one that never succeeds from looping for ever.
        for (int left = 0; left < 10; ++left)
        {
            SCOPED_TRACE(left);
            allocator.left = left;
            LogCapture log;
            const Common::ErrorCode code = open();
            // Lifted right after the call, so that every way out of the loop leaves the allocator
            // unlimited.
            allocator.left = -1;
            if (code == 0)
                return;
            ASSERT_EQ(code, 1);
            const auto lines = log.LinesWith(prefix);
            // One failure must give exactly one line, even when it passes through several
            // functions on its way out.
            ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(log.Lines());
            // What follows the prefix is the function's name.
            functions.insert(lines[0].substr(lines[0].find(prefix) + prefix.size()));
        }
        ADD_FAILURE() << "never succeeded";
    };
    exhaust(
        [&]
        {
            StoreRef store;
            return system->OpenStore(L"a/b", store.Receive(), kCreate);
        });
    exhaust(
        [&]
        {
            ValueRef value;
            return system->OpenValue(L"x/v", value.Receive(), kCreate, Common::GetTypeInfo<unsigned long>(), nullptr,
                                     0);
        });
    exhaust(
        [&]
        {
            wchar_t* path = nullptr;
            const Common::ErrorCode code = system->QueryAllocAbsolutePath(&path);
            allocator.Free(path);
            return code;
        });
    // Each of these must have failed at least once over the three runs; further names in the set
    // are allowed.
    for (const wchar_t* function :
         {L"StorageSystem::CPathHelper::AllocReplace", L"StorageSystem::CPathHelper::InitializeNameAndPath",
          L"StorageSystem::CPathHelper::ToSplitPath", L"StorageSystem::CPathHelper::QueryAllocAbsolutePath"})
        EXPECT_EQ(functions.count(function), 1u) << ::testing::PrintToString(functions);
}
