#include "common/Log.h"
#include "storage/TypeIOHandlers.h"
#include "tests/storage/StorageFixture.h"
#include "tests/support/CaseNames.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SlotCall.h"

#include <sddl.h>

#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <thread>

using namespace StorageTest;
using StorageSystem::IStorageProperties;
using StorageSystem::IStorageSystem;
using StorageSystem::IStore;
using StorageSystem::Registry::IRegistryProperties;
using StorageSystem::Registry::IRegistryStore;
using TestSupport::LogCapture;
using TestSupport::TempRegistryKey;
namespace OpenFlags = StorageSystem::OpenFlags;

namespace
{
using TestSupport::CallSlot;
using TestSupport::PrintTo;
// Tells whether a key is volatile by trying to create a lasting child named "probe" in it, which
// Windows refuses under a volatile parent. A key that cannot be opened also gives false, so
// callers check first that the key exists.
bool IsVolatileKey(const TempRegistryKey& key, const std::wstring& subkey)
{
    // A volatile key only takes volatile children.
    Common::CScopedKey parent;
    if (RegOpenKeyExW(key.Key(), subkey.c_str(), 0, KEY_ALL_ACCESS, parent.Receive()) != ERROR_SUCCESS)
        return false;
    Common::CScopedKey child;
    const LSTATUS status = RegCreateKeyExW(parent.Get(), L"probe", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                           nullptr, child.Receive(), nullptr);
    // Under a lasting parent the probe was really created. The handle is closed first so that the
    // delete removes the key at once, and the parent is left as it was found. Under a volatile
    // parent there is nothing to delete and the failure is ignored.
    child.Reset();
    RegDeleteKeyW(parent.Get(), L"probe");
    return status == ERROR_CHILD_MUST_BE_VOLATILE;
}

// Counts the final releases of a storage system and queries the object from inside the callback,
// which shows that it still answers at that moment. The recorder must outlive the system it is
// given to.
class CFinalReleaseRecorder : public Common::IFinalReleaseListener
{
public:
    void OnFinalRelease(IStorageSystem* object) override
    {
        ++calls;
        // The query must lead back to the very same object, so the pointer itself is compared and
        // not just tested for null.
        answered = object->QueryInterface(IStorageSystem::kIid) == object;
    }
    int calls = 0;
    bool answered = false;
};
} // namespace

// The parameter is the predefined root key, so the test body runs once under the current user and
// once under the local machine. Writing under HKEY_LOCAL_MACHINE normally needs elevated rights.
class RegistryStorageSystem : public ::testing::TestWithParam<HKEY>
{
};

TEST_P(RegistryStorageSystem, OpensUnderItsRootWithItsProperties)
{
    TempRegistryKey key(GetParam());
    // The capture has to exist before the open, because the note about floating-point values is
    // written during it.
    LogCapture log;
    SystemRef system;
    const auto params = ParamsFor(key);
    ASSERT_EQ(StorageSystem::Registry::OpenStorageSystem(&params, system.Receive(), kCreate | OpenFlags::FloatsAsText,
                                                         nullptr, false),
              0);
    // Comparing the whole list also proves that opening writes no other line.
    EXPECT_EQ(log.Lines(), std::vector<std::wstring>{L"Note: floating-point values will be stored as strings in the "
                                                     L"registry"});

    EXPECT_EQ(system->GetStorageSystem(), system.Get());
    EXPECT_EQ(system->GetParent(), nullptr);
    EXPECT_STREQ(system->GetName(), L"/");
    EXPECT_EQ(system->GetPath(), nullptr);
    EXPECT_EQ(system->GetFlags(), kCreate | OpenFlags::FloatsAsText);
    // The properties are an object of their own: the system does not answer for their interface,
    // and GetProperties is the way to them.
    EXPECT_EQ(system->QueryInterface(IStorageProperties::kIid), nullptr);
    EXPECT_NE(system->QueryInterface(IRegistryStore::kIid), nullptr);

    IStorageProperties* properties = system->GetProperties();
    auto* registry = static_cast<IRegistryProperties*>(properties->QueryInterface(IRegistryProperties::kIid));
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(properties->QueryInterface(IStorageProperties::kIid), properties);
    EXPECT_EQ(properties->GetCapabilities(), 13u);
    EXPECT_EQ(properties->GetAllocator(), StorageSystem::GetDefaultAllocator());
    EXPECT_NE(properties->GetLock(), nullptr);
    EXPECT_EQ(properties->GetTypeMatchFlags(), 125u);
    EXPECT_EQ(properties->GetNativeSeparator(), L'\\');
    // KEY_WOW64_64KEY selects the 64-bit view of the registry and grants no access by itself, so
    // the mask holds no read or write right.
    EXPECT_EQ(registry->GetAccessMask(), unsigned(KEY_WOW64_64KEY));
    EXPECT_EQ(registry->GetSecurityAttributes(), nullptr);
    // The 1 goes with FloatsAsText. The slot test at the end opens its system without that flag
    // and expects 0 here.
    EXPECT_EQ(registry->GetStorageFlags(), 1u);
    const std::wstring root = GetParam() == HKEY_LOCAL_MACHINE ? L"HKEY_LOCAL_MACHINE" : L"HKEY_CURRENT_USER";
    // The display path is the root's full name, the key's path and a closing backslash, for
    // example HKEY_CURRENT_USER\path\.
    EXPECT_EQ(std::wstring(registry->GetDisplayPath()), root + L"\\" + key.Path() + L"\\");

    StoreRef store;
    ASSERT_EQ(system->OpenStore(L"s", store.Receive(), kCreate), 0);
    // A store opened inside the system must not pass for a storage system, although both can be
    // used as an IStore.
    EXPECT_EQ(store->QueryInterface(IStorageSystem::kIid), nullptr);
    EXPECT_EQ(store->QueryInterface(IStore::kIid), store.Get());
    EXPECT_EQ(store->QueryInterface(StorageSystem::IStorageItem::kIid), store.Get());
    EXPECT_NE(store->QueryInterface(IRegistryStore::kIid), nullptr);
    EXPECT_EQ(store->GetStorageSystem(), system.Get());
    EXPECT_EQ(store->GetParent(), system.Get());
    EXPECT_TRUE(key.HasSubKey(L"s"));
}

// The generator turns the root into a readable suffix, so the cases end in /HKCU and /HKLM.
INSTANTIATE_TEST_SUITE_P(Roots, RegistryStorageSystem, ::testing::Values(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE),
                         [](const auto& info) { return info.param == HKEY_CURRENT_USER ? "HKCU" : "HKLM"; });

// The root passed here is the handle of an ordinary open key, not one of the predefined roots, and
// the open must end with code 11.
TEST(RegistryStorageSystemOpen, RefusesARootThatIsNotPredefined)
{
    TempRegistryKey key;
    LogCapture log;
    // The value 1 is a marker that is never dereferenced. If it is still there afterwards, the
    // failed open did not touch the output. A raw pointer is used because nothing may try to
    // release it.
    IStorageSystem* system = reinterpret_cast<IStorageSystem*>(1);
    const StorageSystem::Registry::OpenParams params = {
        key.Key(), L"sub", KEY_WOW64_64KEY, nullptr, StorageSystem::GetDefaultAllocator(), 0};
    EXPECT_EQ(StorageSystem::Registry::OpenStorageSystem(&params, &system, kCreate, nullptr, false), 11);
    EXPECT_EQ(system, reinterpret_cast<IStorageSystem*>(1));
    // The handle's number follows "0x" and differs from run to run, so only the fixed start of the
    // line is matched.
    EXPECT_EQ(log.LinesWith(L"Unknown Registry predefined key 0x").size(), 1u);
}

TEST(RegistryStorageSystemOpen, AppliesTheDaclOnlyWhenAsked)
{
    const wchar_t* const kDacl = L"D:(A;OICI;GA;;;WD)";
    // The conversion below allocates the descriptor, and LocalFree releases it after the loop. The
    // properties hand back this same structure by address, so it has to outlive both systems
    // opened in the loop.
    SECURITY_ATTRIBUTES security = {sizeof(security), nullptr, FALSE};
    ASSERT_TRUE(
        ConvertStringSecurityDescriptorToSecurityDescriptorW(kDacl, 1, &security.lpSecurityDescriptor, nullptr));
    for (bool apply : {false, true})
    {
        SCOPED_TRACE(apply);
        TempRegistryKey key;
        auto params = ParamsFor(key);
        params.securityAttributes = &security;
        SystemRef system;
        EXPECT_EQ(StorageSystem::Registry::OpenStorageSystem(&params, system.Receive(), kCreate, nullptr, apply), 0);
        EXPECT_EQ(static_cast<IRegistryProperties*>(system->GetProperties()->QueryInterface(IRegistryProperties::kIid))
                      ->GetSecurityAttributes(),
                  &security);

        Common::CScopedKey opened;
        // The key is opened again by its path, independently of the system, so the descriptor that
        // is read is the one the registry holds.
        ASSERT_EQ(RegOpenKeyExW(key.Root(), key.Path().c_str(), 0, KEY_READ, opened.Receive()), 0);
        // RegGetKeySecurity takes the room available in size and fails if 1024 bytes are too few,
        // which would end the test at the assertion.
        unsigned char descriptor[1024];
        DWORD size = sizeof(descriptor);
        ASSERT_EQ(RegGetKeySecurity(opened.Get(), DACL_SECURITY_INFORMATION, descriptor, &size), 0);
        opened.Reset();
        wchar_t* text = nullptr;
        ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, 1, DACL_SECURITY_INFORMATION,
                                                                         &text, nullptr));
        // One line checks both rounds: without the request the key's DACL text must differ from
        // the given one, and with it the two must be equal.
        EXPECT_EQ(std::wstring(text) == kDacl, apply);
        LocalFree(text);
    }
    LocalFree(security.lpSecurityDescriptor);
}

// A storage system has no parent, as GetParent returns null for it, so there are no flags it could
// inherit and the open gives code 11.
TEST(RegistryStorageSystemOpen, InheritOnTheStorageSystemIsRefused)
{
    TempRegistryKey key;
    SystemRef system;
    const auto params = ParamsFor(key);
    EXPECT_EQ(StorageSystem::Registry::OpenStorageSystem(&params, system.Receive(), kCreate | OpenFlags::Inherit,
                                                         nullptr, false),
              11);
    EXPECT_FALSE(system);
}

namespace
{
// What another writer made before the open.
enum class Before
{
    Nothing,
    TheKey,             // the key, with a value of its own
    AVolatileParentKey, // the parent's key, volatile
};

struct StoreOpenRow
{
    const char* label;
    unsigned int parentFlags; // 0: opened on the storage system itself
    unsigned int flags;
    Common::ErrorCode code;
    std::wstring line; // the one line that must be written, or none at all
    unsigned int preparedFlags;
    bool isVolatile;
    Before before = Before::Nothing;
};

constexpr unsigned int kVolatile = kCreate | OpenFlags::Volatile;
constexpr unsigned int kCreateNew = OpenFlags::Read | OpenFlags::CreateNew;

const StoreOpenRow kStoreOpenRows[] = {
    {"missing_read", 0, OpenFlags::Read, 2, L"Error while opening subkey 'child' of Registry key 0x", 0, false},
    {"missing_create", 0, kCreate, 0, L"", kCreate, false},
    {"existing_create", 0, kCreate, 0, L"", kCreate, false, Before::TheKey},
    {"create_implies_write", 0, OpenFlags::Create, 0, L"", OpenFlags::Create | OpenFlags::Write, false},
    {"create_volatile", 0, kVolatile, 0, L"", kVolatile, true},
    {"persistent_under_volatile", kVolatile, kCreate, 11, L"Cannot create non volatile item in a volatile store", 0,
     false},
    {"inherit_under_volatile", kVolatile, OpenFlags::Inherit, 0, L"", kVolatile | OpenFlags::Inherit, true},
    {"volatile_under_volatile", kVolatile, kVolatile, 0, L"", kVolatile, true},
    {"missing_allowed", 0, OpenFlags::Read | OpenFlags::AllowMissing, 14, L"", 0, false},
    {"create_new", 0, kCreateNew, 0, L"", kCreate, false},
    {"create_new_of_a_key_that_exists", 0, kCreateNew, 13, L"", 0, false, Before::TheKey},
    {"create_new_volatile", kVolatile, kCreateNew | OpenFlags::Volatile, 0, L"", kVolatile, true},
    {"create_new_under_a_key_made_volatile", kCreate, kCreateNew, 0, L"", kCreate, true, Before::AVolatileParentKey},
};
} // namespace

class RegistryStoreOpen : public StorageTest::StorageTest, public ::testing::WithParamInterface<StoreOpenRow>
{
};

TEST_P(RegistryStoreOpen, FollowsTheFlagRules)
{
    const StoreOpenRow& row = GetParam();
    StoreRef parent;
    IStore* opener = m_system.Get();
    std::wstring subkey = L"child";
    if (row.before == Before::AVolatileParentKey)
    {
        Common::CScopedKey made;
        ASSERT_EQ(RegCreateKeyExW(m_key.Key(), L"parent", 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                  made.Receive(), nullptr),
                  ERROR_SUCCESS);
    }
    if (row.parentFlags)
    {
        ASSERT_EQ(m_system->OpenStore(L"parent", parent.Receive(), row.parentFlags), 0);
        opener = parent.Get();
        subkey = L"parent\\child";
    }
    if (row.before == Before::TheKey)
        m_key.SetDword(subkey, L"theirs", 7);
    LogCapture log;
    StoreRef store;
    ASSERT_EQ(opener->OpenStore(L"child", store.Receive(), row.flags), row.code);
    if (!row.line.empty())
    {
        EXPECT_EQ(log.LinesWith(row.line).size(), 1u) << ::testing::PrintToString(log.Lines());
    }
    else
    {
        EXPECT_EQ(log.Lines(), std::vector<std::wstring>{});
    }
    if (row.code != 0)
    {
        EXPECT_FALSE(store);
        if (row.before == Before::TheKey)
        {
            EXPECT_EQ(m_key.GetValue(subkey, L"theirs")->second, BytesOf<DWORD>(7));
            EXPECT_EQ(m_key.SubKeyNames(subkey), std::vector<std::wstring>{});
        }
        else
        {
            EXPECT_FALSE(m_key.HasSubKey(subkey));
        }
        return;
    }
    EXPECT_EQ(store->GetFlags(), row.preparedFlags);
    EXPECT_TRUE(m_key.HasSubKey(subkey));
    EXPECT_EQ(IsVolatileKey(m_key, subkey), row.isVolatile);
    // Only a key the open made is told to be new; another's key keeps its values.
    auto* origin = static_cast<StorageSystem::IStoreOrigin*>(store->QueryInterface(StorageSystem::IStoreOrigin::kIid));
    ASSERT_TRUE(origin);
    EXPECT_EQ(origin->IsKeyMadeByOpen(), row.before != Before::TheKey);
    if (row.before == Before::TheKey)
    {
        EXPECT_EQ(m_key.GetValue(subkey, L"theirs")->second, BytesOf<DWORD>(7));
    }
    // Prepared write access reaches the key.
    HKEY opened = static_cast<StorageSystem::Registry::CStore*>(store.Get())->Delegate().GetKey();
    const DWORD data = 1;
    EXPECT_EQ(RegSetValueExW(opened, L"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof(data)), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, RegistryStoreOpen, ::testing::ValuesIn(kStoreOpenRows));

using RegistryStoreOperations = StorageTest::StorageTest;

TEST_F(RegistryStoreOperations, DeleteStoreRemovesTheSubtreeAndReportsWhatIsMissing)
{
    m_key.SetDword(L"a\\b\\c", L"v", 1);
    m_key.SetDword(L"", L"keep", 1);
    LogCapture log;
    EXPECT_EQ(m_system->DeleteStore(L"nope/x"), 14);
    EXPECT_TRUE(log.Contains(L"Store 'nope/x' was not found"));
    // An empty path names the whole storage system: refused.
    EXPECT_EQ(m_system->DeleteStore(L""), 11);
    EXPECT_EQ(m_system->DeleteStore(nullptr), 11);
    EXPECT_TRUE(m_key.HasSubKey(L"a\\b\\c"));
    EXPECT_TRUE(m_key.HasValue(L"", L"keep"));

    EXPECT_EQ(m_system->DeleteStore(L"a/b"), 0);
    EXPECT_FALSE(m_key.HasSubKey(L"a\\b"));
    EXPECT_TRUE(m_key.HasSubKey(L"a"));
}

// While a store created new is open, its parent's values in it go through
// its key, and so does deleting it: once another writer deleted the key and
// made one of that name, they reach that one no more. Closed, they go by name.
TEST_F(RegistryStoreOperations, AStoreCreatedNewKeepsItsParentsWritesInItsOwnKey)
{
    StoreRef created;
    ASSERT_EQ(m_system->OpenStore(L"entry", created.Receive(), kCreateNew), 0);
    ValueRef value;
    ASSERT_EQ(
        m_system->OpenValue(L"entry/mine", value.Receive(), kCreate, Common::GetTypeInfo<unsigned long>(), nullptr, 0),
        0);
    EXPECT_TRUE(m_key.HasValue(L"entry", L"mine"));
    ASSERT_EQ(RegDeleteTreeW(m_key.Key(), L"entry"), ERROR_SUCCESS);
    m_key.SetDword(L"entry", L"theirs", 7);
    const DWORD data = 5;
    {
        LogCapture log;
        EXPECT_EQ(value->Write(&data, sizeof(data)), 2);
        EXPECT_EQ(m_system->DeleteStore(L"entry"), 14);
    }
    EXPECT_FALSE(m_key.HasValue(L"entry", L"mine"));
    EXPECT_EQ(m_key.GetValue(L"entry", L"theirs")->second, BytesOf<DWORD>(7));
    created.Reset();
    EXPECT_EQ(value->Write(&data, sizeof(data)), 0);
    EXPECT_EQ(m_key.GetValue(L"entry", L"mine")->second, BytesOf<DWORD>(5));
}

// A value below a store created new is read through that store's key, while
// another thread closes the store and makes it anew: never through a key that
// closed meanwhile, nor through the key that took its handle (a text of that
// name, which the readers' word would not match).
TEST_F(RegistryStoreOperations, AValueBelowAStoreCreatedNewIsReadWhileTheStoreCloses)
{
    constexpr int kRounds = 2000;
    constexpr int kReaders = 2;
    m_key.SetString(L"other", L"v", L"text");
    std::atomic<bool> done{false};
    std::atomic<int> failed{0};
    auto read = [&]
    {
        while (!done.load())
        {
            ValueRef value;
            if (m_system->OpenValue(L"entry/v", value.Receive(), OpenFlags::Read | OpenFlags::AllowMissing,
                                    Common::GetTypeInfo<unsigned long>(), nullptr, 0) != 0)
                failed.fetch_add(1);
        }
    };
    std::vector<std::thread> readers;
    for (int k = 0; k < kReaders; ++k)
        readers.emplace_back(read);
    int made = 0;
    for (int round = 0; round < kRounds; ++round)
    {
        StoreRef created;
        if (m_system->OpenStore(L"entry", created.Receive(), kCreateNew) == 0)
            ++made;
        created.Reset();
        Common::CScopedKey other;
        RegOpenKeyExW(m_key.Key(), L"other", 0, KEY_READ, other.Receive());
        other.Reset();
        RegDeleteTreeW(m_key.Key(), L"entry");
    }
    done.store(true);
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(made, kRounds);
    EXPECT_EQ(failed.load(), 0);
}

TEST_F(RegistryStoreOperations, ANullStorePathIsRefused)
{
    LogCapture log;
    StoreRef store;
    EXPECT_EQ(m_system->OpenStore(nullptr, store.Receive(), kCreate), 11);
    EXPECT_FALSE(store);
    EXPECT_EQ(log.Lines(), std::vector<std::wstring>{L"Error 11 (invalid parameter) in function "
                                                     L"StorageSystem::Registry::CStoreDelegate::OpenStore"});
}

TEST_F(RegistryStoreOperations, DeleteValueChecksThePathAndReportsWhatIsMissing)
{
    m_key.SetDword(L"x\\y", L"v", 1);
    LogCapture log;
    EXPECT_EQ(m_system->DeleteValue(L"x/y/w"), 14);
    EXPECT_TRUE(log.Contains(L"Value 'x/y/w' was not found"));
    EXPECT_EQ(m_system->DeleteValue(L"x/y:v"), 11);
    EXPECT_TRUE(m_key.HasValue(L"x\\y", L"v"));
    EXPECT_EQ(m_system->DeleteValue(L"x/y/v"), 0);
    EXPECT_FALSE(m_key.HasValue(L"x\\y", L"v"));
}

TEST_F(RegistryStoreOperations, EnumStoresReportsEveryLegalNameAndHonoursTheTarget)
{
    const std::wstring longest(255, L'k');
    for (const std::wstring& name : {std::wstring(L"a"), longest, std::wstring(L"z")})
        m_key.CreateSubKey(name);

    CollectingTarget all;
    EXPECT_EQ(m_system->EnumStores(&all), 0);
    EXPECT_EQ(all.names, (std::vector<std::wstring>{L"a", longest, L"z"}));
    // Each with its key's last-write time.
    ASSERT_EQ(all.writeTimes.size(), 3u);
    for (size_t k = 0; k < 3; ++k)
        EXPECT_EQ(all.writeTimes[k], m_key.LastWriteTime(all.names[k])) << k;

    CollectingTarget stopping;
    stopping.stopAfter = 1;
    EXPECT_EQ(m_system->EnumStores(&stopping), 0);
    EXPECT_EQ(stopping.names.size(), 1u);

    CollectingTarget failing;
    failing.failAfter = 2;
    failing.failWith = 7;
    EXPECT_EQ(m_system->EnumStores(&failing), 7);
    EXPECT_EQ(failing.names.size(), 2u);
}

TEST_F(RegistryStoreOperations, EnumValuesReportsNamesAndTypes)
{
    const std::wstring longName(100, L'n');
    m_key.SetDword(L"", longName, 1);
    m_key.SetString(L"", L"text", L"t");
    const unsigned long long big = 5;
    m_key.SetValue(L"", L"big", REG_QWORD, &big, sizeof(big));

    CollectingTarget all;
    EXPECT_EQ(m_system->EnumValues(&all), 0);
    ASSERT_EQ(all.names.size(), 3u);
    for (size_t i = 0; i < all.names.size(); ++i)
    {
        const unsigned int expected = all.names[i] == longName ? REG_DWORD
                                      : all.names[i] == L"big" ? REG_QWORD
                                                               : REG_SZ;
        EXPECT_EQ(all.regTypes[i], expected);
        const StorageSystem::Registry::NativeTypeRow* row = nullptr;
        ASSERT_EQ(StorageSystem::Registry::GetNativeTypeInfo(expected, &row), 0);
        EXPECT_EQ(all.types[i], row->type);
    }

    CollectingTarget failing;
    failing.failAfter = 1;
    failing.failWith = 7;
    EXPECT_EQ(m_system->EnumValues(&failing), 7);

    // Values of the types the storage has no row for are listed too: an
    // expandable text as the text it is read as, the others with no type.
    m_key.SetString(L"", L"expand", L"%TEMP%", REG_EXPAND_SZ);
    m_key.SetValue(L"", L"none", REG_NONE, Bytes{});
    m_key.SetValue(L"", L"odd", 0x1234, Bytes{1, 2, 3, 4});
    const StorageSystem::Registry::NativeTypeRow* text = nullptr;
    ASSERT_EQ(StorageSystem::Registry::GetNativeTypeInfo(REG_SZ, &text), 0);
    const std::map<std::wstring, std::pair<unsigned int, const Common::ITypeInfo*>> odd = {
        {L"expand", {REG_EXPAND_SZ, text->type}},
        {L"none", {REG_NONE, nullptr}},
        {L"odd", {0x1234, nullptr}},
    };
    LogCapture log;
    CollectingTarget listed;
    EXPECT_EQ(m_system->EnumValues(&listed), 0);
    EXPECT_EQ(listed.names.size(), 6u);
    for (size_t i = 0; i < listed.names.size(); ++i)
    {
        const auto found = odd.find(listed.names[i]);
        if (found == odd.end())
            continue;
        EXPECT_EQ(listed.regTypes[i], found->second.first) << testing::PrintToString(listed.names[i]);
        EXPECT_EQ(listed.types[i], found->second.second) << testing::PrintToString(listed.names[i]);
    }
    EXPECT_TRUE(log.Lines().empty()) << testing::PrintToString(log.Lines());
}

TEST_F(RegistryStoreOperations, IsEmptyLooksForValuesAndSubStores)
{
    EXPECT_TRUE(m_system->IsEmpty());
    m_key.CreateSubKey(L"empty");
    EXPECT_FALSE(m_system->IsEmpty());

    StoreRef store;
    ASSERT_EQ(m_system->OpenStore(L"empty", store.Receive(), kReadWrite), 0);
    EXPECT_TRUE(store->IsEmpty());
    m_key.SetDword(L"empty", L"v", 1);
    EXPECT_FALSE(store->IsEmpty());

    // A value of any type is a value.
    const std::pair<DWORD, Bytes> odd[] = {
        {REG_NONE, {}}, {REG_LINK, {1, 2}}, {REG_DWORD_BIG_ENDIAN, {1, 2}}, {0x1234, {1, 2, 3, 4}}};
    for (const auto& [type, bytes] : odd)
    {
        TestSupport::TempRegistryKey key;
        key.SetValue(L"", L"v", type, bytes);
        SystemRef system = OpenSystem(key, kReadWrite);
        EXPECT_FALSE(system->IsEmpty()) << type;
    }
}

TEST(RegistryStorageSystemLifetime, AStoreKeepsItsStorageSystemAlive)
{
    TempRegistryKey key;
    CFinalReleaseRecorder recorder;
    SystemRef system = OpenSystem(key, kCreate, &recorder);
    StoreRef store;
    ASSERT_EQ(system->OpenStore(L"s", store.Receive(), kCreate), 0);
    ValueRef value;
    ASSERT_EQ(store->OpenValue(L"v", value.Receive(), kCreate, Common::GetTypeInfo<unsigned long>(), nullptr, 0), 0);
    system.Reset();
    store.Reset();
    EXPECT_EQ(recorder.calls, 0);

    const unsigned long written = 42;
    EXPECT_EQ(value->Write(&written, sizeof(written)), 0);
    unsigned long read = 0;
    EXPECT_EQ(value->Read(&read, sizeof(read)), 0);
    EXPECT_EQ(read, 42u);
    value.Reset();
    EXPECT_EQ(recorder.calls, 1);
    EXPECT_TRUE(recorder.answered);
}

TEST(RegistryStorageSystemSlots, KeepTheirNumbers)
{
    TempRegistryKey key;
    SystemRef system = OpenSystem(key);
    void* object = static_cast<Common::IExtensible*>(system.Get());
    EXPECT_EQ(CallSlot<void*>(object, 4), object);                   // GetStorageSystem
    EXPECT_EQ(CallSlot<void*>(object, 5), nullptr);                  // GetParent
    EXPECT_EQ(CallSlot<unsigned int>(object, 6), kCreate);           // GetFlags
    EXPECT_STREQ(CallSlot<const wchar_t*>(object, 7), L"/");         // GetName
    EXPECT_EQ(CallSlot<const wchar_t*>(object, 8), nullptr);         // GetPath
    EXPECT_EQ(CallSlot<void*>(object, 19), system->GetProperties()); // GetProperties

    IStore* store = nullptr;
    ASSERT_EQ((CallSlot<Common::ErrorCode, const wchar_t*, IStore**, unsigned int>(object, 11, L"s", &store, kCreate)),
              0); // OpenStore
    auto storeRef = StoreRef::Adopt(store);
    StorageSystem::Registry::IRegistryValue* value = nullptr;
    ASSERT_EQ((CallSlot<Common::ErrorCode, const wchar_t*, StorageSystem::Registry::IRegistryValue**, unsigned int,
                        const Common::ITypeInfo*, const void*, size_t>(
                  store, 14, L"v", &value, kCreate, Common::GetTypeInfo<unsigned long>(), nullptr, 0)),
              0); // OpenValue
    auto valueRef = ValueRef::Adopt(value);
    const unsigned long written = 9;
    EXPECT_EQ((CallSlot<Common::ErrorCode, const void*, unsigned int>(value, 15, &written, 4u)), 0); // Write
    unsigned long read = 0;
    EXPECT_EQ((CallSlot<Common::ErrorCode, void*, unsigned int>(value, 13, &read, 4u)), 0); // Read
    EXPECT_EQ(read, 9u);
    EXPECT_EQ(CallSlot<const Common::ITypeInfo*>(value, 10), Common::GetTypeInfo<unsigned long>()); // GetType
    EXPECT_TRUE(CallSlot<bool>(value, 11, Common::GetTypeInfo<unsigned long>()));                   // IsTypeCompatible
    EXPECT_EQ(CallSlot<const Common::ITypeInfo*>(value, 12), value->GetNativeType());               // GetNativeType
    EXPECT_FALSE(CallSlot<bool>(object, 16));                                                       // IsEmpty
    CallSlot<void>(value, 17);                                                                      // Close
    EXPECT_EQ(value->GetType(), nullptr);

    void* properties = system->GetProperties();
    EXPECT_EQ(CallSlot<unsigned int>(properties, 2), 13u);                           // GetCapabilities
    EXPECT_EQ(CallSlot<void*>(properties, 3), StorageSystem::GetDefaultAllocator()); // GetAllocator
    EXPECT_EQ(CallSlot<void*>(properties, 4), system->GetProperties()->GetLock());   // GetLock
    EXPECT_EQ(CallSlot<unsigned int>(properties, 6), 125u);                          // GetTypeMatchFlags
    EXPECT_EQ(CallSlot<wchar_t>(properties, 7), L'\\');                              // GetNativeSeparator
    auto* registry = system->GetProperties()->QueryInterface(IRegistryProperties::kIid);
    EXPECT_EQ(CallSlot<void*>(registry, 8), nullptr);                          // GetSecurityAttributes
    EXPECT_EQ(CallSlot<unsigned int>(registry, 9), unsigned(KEY_WOW64_64KEY)); // GetAccessMask
    EXPECT_EQ(CallSlot<const wchar_t*>(registry, 10),
              static_cast<IRegistryProperties*>(registry)->GetDisplayPath()); // GetDisplayPath
    EXPECT_EQ(CallSlot<unsigned int>(registry, 11), 0u);                      // GetStorageFlags

    void* registryStore = store->QueryInterface(IRegistryStore::kIid);
    Common::CScopedKey opened;
    EXPECT_EQ(
        (CallSlot<Common::ErrorCode, HKEY, const wchar_t*, HKEY*>(registryStore, 1, key.Key(), L"s", opened.Receive())),
        0); // OpenSubKey
}
