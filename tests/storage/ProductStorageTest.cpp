#include "storage/ProductStorage.h"

#include "storage/StoreAllocator.h"
#include "tests/storage/StorageFixture.h"
#include "tests/support/LogCapture.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace StorageTest;
using ProductStorageSystem::kScopeMachine;
using ProductStorageSystem::kScopeUser;
using StorageSystem::IStorageSystem;
using StorageSystem::Registry::IRegistryProperties;
using TestSupport::LogCapture;

namespace
{
// The result is a plain pointer that nobody here releases, so it may be used only while the caller
// still holds the system.
IRegistryProperties* RegistryPropertiesOf(IStorageSystem* system)
{
    return static_cast<IRegistryProperties*>(system->GetProperties()->QueryInterface(IRegistryProperties::kIid));
}

// A product of its own for one test, its keys removed from both roots afterwards.
class ProductStorage : public ::testing::Test
{
protected:
    ProductStorage()
    {
        // Shared by the tests of this process; together with the process id it makes the product
        // name unique even when a test is repeated or two programs run at once.
        static std::atomic<unsigned> counter{0};
        m_desc.company = L"HalvornTests";
        m_desc.product = TestSupport::CurrentTestName() + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                         std::to_wstring(++counter);
    }
    ~ProductStorage() override
    {
        // Both roots are cleaned because the tests use both scopes. A company key that cannot be
        // opened is passed over, and the company key itself stays, with only this test's product
        // removed.
        for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
        {
            Common::CScopedKey company;
            if (RegOpenKeyExW(root, L"Software\\HalvornTests", 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                              company.Receive()) == 0)
                RegDeleteTreeW(company.Get(), m_desc.product.c_str());
        }
    }

    std::wstring DisplayPath(const wchar_t* root) const
    {
        return std::wstring(root) + L"\\Software\\HalvornTests\\" + m_desc.product + L"\\";
    }

    ProductDesc m_desc;
};

// Counts instead of noting a flag, so a listener that was called twice for one system would be
// noticed. The count is plain, as the tests that use it release on their own thread.
class CFinalReleaseCounter : public Common::IFinalReleaseListener
{
public:
    void OnFinalRelease(IStorageSystem*) override { ++calls; }
    int calls = 0;
};
} // namespace

TEST(ProductStorageKeyPath, TakesTheSuffixTheFlagsChoose)
{
    const wchar_t* const expected[8] = {
        L"Software\\Quorvel\\Tolvane",     L"Software\\Quorvel\\Tolvane_1", L"Software\\Quorvel\\Tolvane",
        L"Software\\Quorvel\\Tolvane_1.6", L"Software\\Quorvel\\Tolvane",   L"Software\\Quorvel\\Tolvane\\",
        L"Software\\Quorvel\\Tolvane",     L"Software\\Quorvel\\Tolvane\\",
    };
    for (uint32_t flags = 0; flags < 8; ++flags)
    {
        SCOPED_TRACE(flags);
        ProductDesc desc;
        desc.keyPathFlags = flags;
        EXPECT_EQ(ProductStorageSystem::BuildProductKeyPath(desc), expected[flags]);
    }
}

TEST_F(ProductStorage, OpensAPrivateStorageSystemUnderTheScopesRoot)
{
    struct Row
    {
        unsigned int scope;
        const wchar_t* root;
    };
    SECURITY_ATTRIBUTES own = {sizeof(own), nullptr, FALSE};
    // The third row passes a scope that is neither constant by name and expects the user root, so
    // an unknown scope does not reach the machine's keys.
    for (const Row& row : {Row{kScopeMachine, L"HKEY_LOCAL_MACHINE"}, Row{kScopeUser, L"HKEY_CURRENT_USER"},
                           Row{7, L"HKEY_CURRENT_USER"}})
    {
        SCOPED_TRACE(row.scope);
        // Declared before the system so that it is destroyed after it; the final release still
        // calls it.
        CFinalReleaseCounter counter;
        SystemRef system;
        ASSERT_EQ(ProductStorageSystem::CreateStorageSystem(row.scope, system.Receive(), m_desc, kCreate, &counter,
                                                            nullptr, false),
                  0);
        IRegistryProperties* properties = RegistryPropertiesOf(system.Get());
        EXPECT_EQ(std::wstring(properties->GetDisplayPath()), DisplayPath(row.root));
        EXPECT_EQ(properties->GetAccessMask(), unsigned(KEY_WOW64_64KEY));
        EXPECT_EQ(properties->GetStorageFlags(), 0u);
        EXPECT_EQ(properties->GetAllocator(), StorageSystem::GetDefaultAllocator());
        EXPECT_EQ(properties->GetSecurityAttributes(), ProductStorageSystem::GetDefaultSecurityAttributes().Get());
        EXPECT_EQ(StorageSystem::GetStoreAllocator(system.Get()), StorageSystem::GetDefaultAllocator());
        // Drops the only reference, so the final release has happened by the time the count is
        // read.
        system.Reset();
        EXPECT_EQ(counter.calls, 1);

        // Asks again with attributes of the caller's own. The check compares addresses, so the
        // system has to keep that very pointer, and the structure must live as long as the system
        // does.
        ASSERT_EQ(ProductStorageSystem::CreateStorageSystem(row.scope, system.Receive(), m_desc, kCreate, nullptr, &own,
                                                            false),
                  0);
        EXPECT_EQ(RegistryPropertiesOf(system.Get())->GetSecurityAttributes(), &own);
    }
}

// No reference to the system is handed out here, so its final release must come with the release
// of the store and not before.
TEST_F(ProductStorage, CreateStoreKeepsItsStorageSystemOnlyThroughTheStore)
{
    CFinalReleaseCounter counter;
    StoreRef store;
    ASSERT_EQ(
        ProductStorageSystem::CreateStore(kScopeUser, L"a/b", store.Receive(), m_desc, kCreate, &counter, nullptr), 0);
    EXPECT_EQ(StorageSystem::GetStoreAllocator(store.Get()), StorageSystem::GetDefaultAllocator());
    EXPECT_EQ(counter.calls, 0);
    store.Reset();
    EXPECT_EQ(counter.calls, 1);

    // A marker value that is never dereferenced; finding it unchanged shows that a failed call
    // does not write to the output.
    StorageSystem::IStore* untouched = reinterpret_cast<StorageSystem::IStore*>(1);
    EXPECT_EQ(ProductStorageSystem::CreateStore(kScopeUser, L"missing", &untouched, m_desc,
                                                StorageSystem::OpenFlags::Read, &counter, nullptr),
              2);
    EXPECT_EQ(untouched, reinterpret_cast<StorageSystem::IStore*>(1));
    // The failed call had made a system too and has to let go of it, which takes the count from 1
    // to 2.
    EXPECT_EQ(counter.calls, 2);
}

TEST_F(ProductStorage, SharesOneStorageSystemPerScopeModeAndDescriptorUntilItsFinalRelease)
{
    // Captures from note level, since the line about the final release is the only outside sign
    // that a shared system has ended.
    LogCapture log(Common::kLogNote);
    SystemRef first;
    SystemRef second;
    ASSERT_EQ(ProductStorageSystem::QueryStorageSystem(kScopeMachine, first.Receive(), m_desc, kCreate), 0);
    ASSERT_EQ(ProductStorageSystem::QueryStorageSystem(kScopeMachine, second.Receive(), m_desc, kCreate), 0);
    EXPECT_EQ(first.Get(), second.Get());
    EXPECT_EQ(std::wstring(RegistryPropertiesOf(first.Get())->GetDisplayPath()), DisplayPath(L"HKEY_LOCAL_MACHINE"));

    ProductDesc flagged = m_desc;
    flagged.keyPathFlags = 4;
    struct Other
    {
        const char* label;
        unsigned int scope;
        unsigned int mode;
        const ProductDesc& desc;
    };
    // Each row changes one part of what identifies a shared system. The first system is held
    // throughout, so its address cannot be reused and a different pointer does mean a different
    // system.
    for (const Other& other : {Other{"scope", kScopeUser, kCreate, m_desc},
                               Other{"mode", kScopeMachine, kCreate | StorageSystem::OpenFlags::Volatile, m_desc},
                               Other{"key_path_flags", kScopeMachine, kCreate, flagged}})
    {
        SCOPED_TRACE(other.label);
        SystemRef different;
        ASSERT_EQ(ProductStorageSystem::QueryStorageSystem(other.scope, different.Receive(), other.desc, other.mode),
                  0);
        EXPECT_NE(different.Get(), first.Get());
    }
    // The three other systems were released inside the loop; clearing drops their lines, so the
    // counts below concern the shared system alone.
    log.Clear();

    // A store keeps the shared storage system alive.
    StoreRef store;
    ASSERT_EQ(ProductStorageSystem::QueryStore(kScopeMachine, L"s", store.Receive(), m_desc, kCreate), 0);
    EXPECT_EQ(store->GetStorageSystem(), first.Get());
    first.Reset();
    second.Reset();
    // Both direct references are gone, yet no release may be logged, because the store still holds
    // the system.
    EXPECT_TRUE(log.Lines().empty());
    store.Reset();
    EXPECT_EQ(log.LinesWith(L"Final release on the product StorageSystem, resetting shared pointer").size(), 1u);

    // After the final release a query has to build a new system and not return the old pointer.
    // Reading the name shows that it is usable, and its own release brings the count of lines to
    // two.
    SystemRef third;
    ASSERT_EQ(ProductStorageSystem::QueryStorageSystem(kScopeMachine, third.Receive(), m_desc, kCreate), 0);
    EXPECT_STREQ(third->GetName(), L"/");
    third.Reset();
    EXPECT_EQ(log.LinesWith(L"Final release on the product StorageSystem").size(), 2u);
}

// Each round drops its reference at once, so one thread often queries while the other is giving up
// the last reference. A system caught halfway through its destruction would fail the query or one
// of the reads.
TEST_F(ProductStorage, TwoThreadsQueryAndReleaseWithoutAHalfDestroyedStorageSystem)
{
    // The threads only count their failures; the check is made on the test's thread once both are
    // finished.
    std::atomic<int> failures{0};
    auto loop = [&]
    {
        for (int i = 0; i < 300; ++i)
        {
            SystemRef system;
            if (ProductStorageSystem::QueryStorageSystem(kScopeUser, system.Receive(), m_desc, kCreate) != 0 ||
                !system->GetProperties() || std::wstring(system->GetName()) != L"/")
                ++failures;
        }
    };
    std::thread other(loop);
    loop();
    other.join();
    EXPECT_EQ(failures.load(), 0);
}
