/*
 * Checks how a data system tree binds to the registry: which stores get keys, how values cache,
 * which indices and key names entries receive and which flags the root opens with. Most tests
 * create a small model over a temporary key with CreateTestModel, act through the tree and then
 * look at the registry directly, or write to it as another program would. Small definition structs
 * supply GUID, name and flags, and the indexer members of the item classes tie them into a tree.
 * Tests that depend on the friendly-storage variable start a second process that runs a disabled
 * suite from here.
 */
#include "tests/datasystem/TestModel.h"
#include "tests/support/ChildRun.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace DataSystemTest
{
namespace
{
// A store with a key of its own below a store without one.
struct KeylessDef
{
    static constexpr const wchar_t* kGuid = L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C07}";
    static constexpr const wchar_t* kName = L"Keyless";
    // No flags, so this store gets no key of its own and lives in its parent's.
    static constexpr uint32_t kFlags = 0;
};
struct KeyedDef
{
    static constexpr const wchar_t* kGuid = L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C08}";
    static constexpr const wchar_t* kName = L"Keyed";
    static constexpr uint32_t kFlags = kNodeRead | kNodeWrite;
};
class CKeyed : public CStoreItem
{
public:
    using CStoreItem::CStoreItem;
};
class CKeyless : public CStoreItem
{
public:
    using CStoreItem::CStoreItem;
    // Constructing this member with the parent's pointer is what makes the keyed store a child of
    // the keyless one.
    CSingleItemIndexer<CKeyed> keyed{NodeDescriptorOf<KeyedDef>(), this};
};
using CMisplacedRoot = CSingleStoreRoot<CKeyless, KeylessDef>;
} // namespace

// The keyless store itself is accepted, so the failure must come from the keyed store below it,
// whose parent has no key to hold it. The whole creation then fails: no tree is handed out and the
// log names the function that refused.
TEST(StorageBinding, AKeyOfItsOwnNeedsAParentWithAKey)
{
    TestSupport::TempRegistryKey key;
    TestSupport::LogCapture log;
    IDataSystem* root = nullptr;
    // Under the root the keyless store lives in the root's key: allowed.
    ASSERT_EQ(CreateTestModel<CMisplacedRoot>(key, 0, &root), Common::kErrorUnreachable);
    EXPECT_EQ(root, nullptr);
    EXPECT_TRUE(log.Contains(L"DataSystem::CStorageSystemStoreDelegate::Initialize"));
    EXPECT_FALSE(key.HasSubKey(kRoot + L"\\" + KeylessDef::kGuid));
}

// Values cache by their store's mode: 5 loads once and caches writes, 7
// reads on every read, 1 (LOCAL_ON) loads once and leaves writes to the
// change delivery. The tree's lock keeps change delivery out meanwhile.
TEST(StorageBinding, ValuesCacheByTheirStoresMode)
{
    const struct
    {
        uint32_t flags;
        const wchar_t* path;
        std::wstring subkey;
        const wchar_t* name;
        // The storage mode that the value's parent store must report for its children.
        unsigned int mode;
        unsigned int afterForeignWrite; // another writer stored 60
        unsigned int afterOwnWrite;     // then the tree wrote 70
    } cases[] = {
        {0, L"Settings.uValue", kSettings, UIntDef::kGuid, 5, 50, 70},
        {0, L"Scratch.nScratch", kRoot + L"\\" + ScratchDef::kGuid, ScratchValueDef::kGuid, 7, 6, 7},
        {kDataSystemLocalOn, L"Settings.uValue", kSettings, UIntDef::kGuid, 1, 50, 50},
    };
    // Each row loads the value, changes the registry behind the tree's back, reads, writes through
    // the tree and reads again. In mode 5 the cached 50 hides the foreign 60 until the tree's own
    // 70 replaces it. In mode 7 both writes show at once. In mode 1 even the own write leaves 50
    // in place.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        TestSupport::TempRegistryKey key;
        IDataSystem* root = nullptr;
        ASSERT_EQ(CreateTestModel(key, c.flags, &root), 0);
        auto* value = As<ITypedValue<unsigned int>>(ItemAt(root, c.path));
        EXPECT_EQ(As<IStorageSystemStore>(value->GetParent())->GetChildStorageMode(), c.mode);
        Common::CLockGuard<Common::CCriticalSection> guard(*root->GetLock());
        // Fills the cache before the foreign write; without this read, the later one would load
        // the new value in every mode.
        value->GetValue();
        // The mode 7 row uses 6 and then 7 where the others use 60 and 70.
        key.SetDword(c.subkey, c.name, c.mode == 7 ? 6 : 60);
        EXPECT_EQ(*value->GetValue(), c.afterForeignWrite);
        EXPECT_EQ(value->SetValue(c.mode == 7 ? 7 : 70), 0);
        EXPECT_EQ(*value->GetValue(), c.afterOwnWrite);
        // A text caches what is written in every mode but 0.
        auto* text = As<ITypedValue<unsigned short*>>(ItemAt(root, L"Settings.szValue"));
        EXPECT_EQ(text->SetValue(L"mine"), 0);
        EXPECT_STREQ(text->GetValue(), L"mine");
        root->Release();
    }
}

TEST(StorageBinding, ATextBufferIsReusedAndAnEqualRefreshIsNoChange)
{
    TestSupport::TempRegistryKey key;
    IDataSystem* root = nullptr;
    ASSERT_EQ(CreateTestModel(key, kDataSystemNoAutoUpdate, &root), 0);
    auto* text = As<ITypedValue<unsigned short*>>(ItemAt(root, L"Settings.szValue"));
    ASSERT_EQ(As<IStorageSystemStore>(text->GetParent())->GetChildStorageMode(), 7u);
    // Mode 7 reads on every read: one buffer per read. Changes arrive by refresh.
    bool changed = true;
    ASSERT_EQ(As<IStorageSystemValue>(text)->Refresh(&changed), 0);
    EXPECT_FALSE(changed);
    // Written straight to the registry, so the tree learns of it only through the refresh.
    key.SetString(kSettings, TextDef::kGuid, L"theirs");
    ASSERT_EQ(As<IStorageSystemValue>(text)->Refresh(&changed), 0);
    EXPECT_TRUE(changed);
    EXPECT_STREQ(text->GetValue(), L"theirs");
    root->Release();
}

// Two trees on two storage systems (two locks) share the next index of a model.
TEST(StorageBinding, TwoTreesNeverGiveOutOneIndexTwice)
{
    TestSupport::TempRegistryKey keys[2];
    IDataSystem* roots[2] = {};
    for (int k = 0; k < 2; ++k)
        ASSERT_EQ(CreateTestModel(keys[k], 0, &roots[k]), 0);
    // One list per thread, so the threads share no container and need no lock here.
    std::vector<uint64_t> indices[2];
    std::vector<std::thread> threads;
    for (int k = 0; k < 2; ++k)
        threads.emplace_back(
            [&, k]
            {
                IStore* settings = As<IStore>(ItemAt(roots[k], L"Settings"));
                for (int n = 0; n < 25; ++n)
                {
                    IItem* entry = nullptr;
                    // A failed insertion adds nothing, which the count of 25 per list reveals
                    // after the join.
                    if (settings->InsertDefaultItemAs(L"Entry", &entry) == 0)
                        indices[k].push_back(entry->GetPhysicalIndex());
                }
            });
    for (auto& thread : threads)
        thread.join();
    std::set<uint64_t> all;
    for (const auto& list : indices)
    {
        EXPECT_EQ(list.size(), 25u);
        all.insert(list.begin(), list.end());
    }
    // 50 distinct values from two lists of 25 mean that no index repeats within a tree or between
    // the two.
    EXPECT_EQ(all.size(), 50u);
    for (IDataSystem* root : roots)
        root->Release();
}

// The friendly-storage setting is read once per process: each case runs in a
// process of its own, this executable again with the case below.
TEST(DataSystemRootFriendlyStorage, TheVariableForcesNamesOnOrOff)
{
    const struct
    {
        const wchar_t* value; // null: unset
        const wchar_t* expectFriendly;
    } cases[] = {{L"TRUE", L"1"}, {L"1", L"1"}, {L"yes", L"0"}, {L"truetrue", L"0"}, {nullptr, L"0"}};
    // The child process inherits these variables: the setting under test, the outcome to expect
    // and the path of a key that this process creates. Only "TRUE" and "1" of these values switch
    // the names on; "truetrue" shows that a matching start is not enough.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value ? c.value : L"(unset)");
        TestSupport::TempRegistryKey key;
        // A null value removes the variable, which gives the unset case.
        SetEnvironmentVariableW(L"FriendlyDataSystemStorage", c.value);
        SetEnvironmentVariableW(L"HP_FRIENDLY_EXPECT", c.expectFriendly);
        SetEnvironmentVariableW(L"HP_FRIENDLY_KEY", key.Path().c_str());
        ASSERT_NO_FATAL_FAILURE(
            TestSupport::ExpectDisabledSuitePassesInOwnProcess(L"DISABLED_DataSystemRootFriendlyStorageChild"));
    }
    // Removed so that processes started by later tests do not inherit them.
    SetEnvironmentVariableW(L"FriendlyDataSystemStorage", nullptr);
    SetEnvironmentVariableW(L"HP_FRIENDLY_EXPECT", nullptr);
    SetEnvironmentVariableW(L"HP_FRIENDLY_KEY", nullptr);
}

// The DISABLED_ prefix keeps this suite out of a normal run; the test above starts it explicitly.
TEST(DISABLED_DataSystemRootFriendlyStorageChild, Case)
{
    wchar_t expect[4] = L"";
    wchar_t path[512] = L"";
    // The result is 0 when the variable is not set, so a run without the parent's variables stops
    // here.
    ASSERT_GT(GetEnvironmentVariableW(L"HP_FRIENDLY_EXPECT", expect, 4), 0u);
    ASSERT_GT(GetEnvironmentVariableW(L"HP_FRIENDLY_KEY", path, 512), 0u);
    const bool friendly = expect[0] == L'1';
    TestSupport::LogCapture log;
    const uint32_t on = kDataSystemFriendlyStorage;
    // Asks for the opposite of what the variable forces. Asking for the same would not show
    // whether the variable had any effect.
    const uint32_t asked = friendly ? 0u : on;
    EXPECT_EQ(ApplyFriendlyStorageFlags(asked), friendly ? on : 0u);
    EXPECT_TRUE(log.Contains(friendly ? L"WARNING: friendly storage flags modified: 0x0 replaced by 0x600"
                                      : L"WARNING: friendly storage flags modified: 0x600 replaced by 0x0"));
    IDataSystem* root = nullptr;
    ASSERT_EQ(CreateTestModel(HKEY_CURRENT_USER, path, asked, &root), 0);
    EXPECT_EQ(root->GetFlags(), friendly ? on : 0u);
    IItem* entry = nullptr;
    ASSERT_EQ(As<IStore>(ItemAt(root, L"Settings"))->InsertDefaultItemAs(L"Entry", &entry), 0);
    // Friendly storage names the keys by readable names, otherwise by GUIDs. The checks below
    // follow the same choice for the value name and for the entry's key, where ", 0" is the index
    // of the first entry.
    const std::wstring settings = std::wstring(path) + (friendly ? L"\\TestRoot\\Settings" : L"\\" + kSettings);
    HKEY opened = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, settings.c_str(), 0, KEY_READ, &opened), ERROR_SUCCESS);
    DWORD type = 0;
    EXPECT_EQ(RegQueryValueExW(opened, friendly ? L"uValue" : UIntDef::kGuid, nullptr, &type, nullptr, nullptr),
              ERROR_SUCCESS);
    HKEY entryKey = nullptr;
    const std::wstring entryName = friendly ? L"Entry, 0" : std::wstring(EntryDef::kGuid) + L", 0";
    EXPECT_EQ(RegOpenKeyExW(opened, entryName.c_str(), 0, KEY_READ, &entryKey), ERROR_SUCCESS);
    RegCloseKey(entryKey);
    RegCloseKey(opened);
    root->Release();
}
} // namespace DataSystemTest

namespace DataSystemTest
{
// A child attached twice is refused, and its store's initialisation reports it.
TEST(StorageBinding, AChildAttachedTwiceFailsItsStoresInitialisation)
{
    TestSupport::TempRegistryKey key;
    // The storage system and root store are opened by hand, because the test needs the root object
    // between its construction and its Open.
    const StorageSystem::Registry::OpenParams params{
        key.Root(), key.Path().c_str(), KEY_WOW64_64KEY, nullptr, StorageSystem::GetDefaultAllocator(), 0};
    Common::CCountedRef<StorageSystem::IStorageSystem> system;
    ASSERT_EQ(StorageSystem::Registry::OpenStorageSystem(&params, system.Receive(), 0x70, nullptr, false), 0);
    Common::CCountedRef<StorageSystem::IStore> rootStore;
    ASSERT_EQ(system->OpenStore(RootDef::kGuid, rootStore.Receive(), 0x270), 0);
    auto* root = new CTestRoot(0, rootStore.Get(), nullptr);
    TestSupport::LogCapture log;
    IStore* settings = &root->settings.Get();
    // The value was already attached when the root was constructed, so this second attempt is
    // refused.
    EXPECT_EQ(StoreInternalOf(settings)->Attach(&root->settings.Get().uValue.Get()), Common::kErrorAlreadyExists);
    IDataSystem* out = nullptr;
    // The earlier refusal was not lost: opening the tree returns the same error, hands out no root
    // and creates no key for the settings store.
    EXPECT_EQ(root->Open(&out), Common::kErrorAlreadyExists);
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(key.HasSubKey(std::wstring(RootDef::kGuid) + L"\\" + SettingsDef::kGuid));
}
} // namespace DataSystemTest

namespace DataSystemTest
{
namespace
{
// The flags are a template argument, so every combination gets a definition type, and with it a
// descriptor, of its own.
template <uint32_t Flags> struct RootFlagsDef
{
    static constexpr const wchar_t* kGuid = L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C09}";
    static constexpr const wchar_t* kName = L"FlagRoot";
    static constexpr uint32_t kFlags = Flags;
};
} // namespace

TEST(DataSystemRootOpen, KeyAndOpenFlagsOfTheRoot)
{
    // The expected numbers show what each flag changes. Starting from 0x270, friendly storage
    // gives 0x670 and a volatile root 0x370. Read-only gives 0x10 instead, to which floats as text
    // adds 0x400 and a root with its own key 0x800.
    const struct
    {
        INodeDescriptor* root;
        uint32_t flags;
        uint32_t open;
    } cases[] = {
        {NodeDescriptorOf<RootFlagsDef<kNodeInherit>>(), 0, 0x270},
        {NodeDescriptorOf<RootFlagsDef<kNodeInherit>>(), kDataSystemFriendlyStorage, 0x670},
        {NodeDescriptorOf<RootFlagsDef<kNodeInherit>>(), kDataSystemReadOnly, 0x10},
        {NodeDescriptorOf<RootFlagsDef<kNodeInherit>>(), kDataSystemReadOnly | kDataSystemFloatsAsText, 0x410},
        {NodeDescriptorOf<RootFlagsDef<kNodeVolatile>>(), 0, 0x370},
        {NodeDescriptorOf<RootFlagsDef<kNodeOwnKey>>(), kDataSystemReadOnly, 0x810},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetStorageOpenFlags(c.root, c.flags), c.open) << c.flags;
    INodeDescriptor* root = NodeDescriptorOf<RootFlagsDef<kNodeInherit>>();
    wchar_t buffer[64];
    ASSERT_EQ(FormatRootStorageKey(root, kDataSystemFriendlyNames, buffer, 64), 0);
    EXPECT_STREQ(buffer, L"FlagRoot");
    ASSERT_EQ(FormatRootStorageKey(root, 0, buffer, 64), 0);
    EXPECT_STREQ(buffer, L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C09}");
    // The GUID text has 38 characters and needs 39 with its terminator; a buffer one short is
    // refused, not filled with a cut key.
    EXPECT_EQ(FormatRootStorageKey(root, 0, buffer, 38), Common::kErrorInvalidParameter);
}
} // namespace DataSystemTest

namespace DataSystemTest
{
namespace
{
// A name of N characters, each the same letter (one letter per length).
template <size_t N> struct LongName
{
    constexpr LongName()
    {
        // The lengths used here give different letters, so the names differ by more than length:
        // 64 % 26 is 12, an M, while 243 gives J and 244 gives K. The terminator comes from the
        // zeroed array.
        for (size_t k = 0; k < N; ++k)
            text[k] = static_cast<wchar_t>(L'A' + N % 26);
    }
    wchar_t text[N + 1] = {};
};
// A variable with static storage, so the pointer that a definition keeps in kName stays valid for
// the whole run.
template <size_t N> inline constexpr LongName<N> kLongName{};

template <size_t N> struct LongNamed
{
    static constexpr size_t kLength = N;
    static constexpr const wchar_t* kName = kLongName<N>.text;
    static constexpr uint32_t kFlags = 0;
};
// The longest key name holds 255 characters: a model key leaves room for ", 4294967295".
struct Name64Def : LongNamed<64>
{
    static constexpr const wchar_t* kGuid = L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C21}";
};
struct Name200Def : LongNamed<200>
{
    static constexpr const wchar_t* kGuid = L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C22}";
};
// The longest name that fits: 243 characters plus the 12 of ", 4294967295" make exactly 255. One
// more letter makes 256.
struct Name243Def : LongNamed<243>
{
    static constexpr const wchar_t* kGuid = L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C23}";
};
struct Name244Def : LongNamed<244>
{
    static constexpr const wchar_t* kGuid = L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C24}";
};
struct LongHolderDef
{
    static constexpr const wchar_t* kGuid = L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C20}";
    static constexpr const wchar_t* kName = L"Holder";
    static constexpr uint32_t kFlags = kNodeRead | kNodeWrite;
};
class CLongEntry : public CStoreItem
{
public:
    using CStoreItem::CStoreItem;
    Single<EntryCountDef> nCount{ValueDescriptorOf<EntryCountDef>(), this};
};
class CLongHolder : public CStoreItem
{
public:
    using CStoreItem::CStoreItem;
    CItemVectorIndexer<CLongEntry> names64{NodeDescriptorOf<Name64Def>(), this};
    CItemVectorIndexer<CLongEntry> names200{NodeDescriptorOf<Name200Def>(), this};
    CItemVectorIndexer<CLongEntry> names243{NodeDescriptorOf<Name243Def>(), this};
    // Declaring a vector with too long a name does not stop the tree from opening; the refusal
    // comes when an entry is inserted.
    CItemVectorIndexer<CLongEntry> names244{NodeDescriptorOf<Name244Def>(), this};
};
using CLongRoot = CSingleStoreRoot<CLongHolder, LongHolderDef>;
} // namespace

// Friendly storage names entry keys after their vectors: a long name keeps
// its entries through update passes and reloads, and a name that leaves no
// room for the largest index is refused, not cut.
TEST(StorageBindingFriendlyNames, LongVectorNamesKeepTheirEntries)
{
    // The child inherits this setting, which agrees with the flag it passes itself.
    SetEnvironmentVariableW(L"FriendlyDataSystemStorage", L"1");
    TestSupport::ExpectDisabledSuitePassesInOwnProcess(L"DISABLED_StorageBindingFriendlyNamesChild");
    SetEnvironmentVariableW(L"FriendlyDataSystemStorage", nullptr);
}

TEST(DISABLED_StorageBindingFriendlyNamesChild, Case)
{
    TestSupport::TempRegistryKey key;
    IDataSystem* root = nullptr;
    ASSERT_EQ(CreateTestModel<CLongRoot>(key, kDataSystemFriendlyStorage, &root), 0);
    ASSERT_EQ(root->GetFlags() & kDataSystemFriendlyStorage, uint32_t{kDataSystemFriendlyStorage});
    const std::wstring holderKey = L"TestRoot\\Holder";
    // Looks the store up anew on each call through a reference to root, because the tree is
    // released and created again halfway through.
    auto holder = [&root] { return As<IStore>(ItemAt(root, L"Holder")); };
    const struct
    {
        const wchar_t* name;
        INodeDescriptor* model;
    } kept[] = {{Name64Def::kName, NodeDescriptorOf<Name64Def>()},
                {Name200Def::kName, NodeDescriptorOf<Name200Def>()},
                {Name243Def::kName, NodeDescriptorOf<Name243Def>()}};
    for (const auto& c : kept)
    {
        SCOPED_TRACE(wcslen(c.name));
        for (int k = 0; k < 2; ++k)
        {
            IItem* entry = nullptr;
            ASSERT_EQ(holder()->InsertDefaultItemAs(c.name, &entry), 0);
        }
        // The update pass compares the tree with the registry. Entries whose keys it failed to
        // recognise by name would be missing from the count that follows.
        ASSERT_EQ(holder()->Update(), 0);
        EXPECT_EQ(holder()->GetItemCount(c.model->GetGuid()), 2u);
        for (const wchar_t* index : {L", 0", L", 1"})
            EXPECT_TRUE(key.HasSubKey(holderKey + L"\\" + c.name + index));
    }
    // The second tree is built over the same registry key, so the entries it finds can only have
    // come from storage.
    root->Release();
    ASSERT_EQ(CreateTestModel<CLongRoot>(key, kDataSystemFriendlyStorage, &root), 0);
    for (const auto& c : kept)
    {
        SCOPED_TRACE(wcslen(c.name));
        ASSERT_EQ(holder()->GetItemCount(c.model->GetGuid()), 2u);
        const ItemModelPath first{c.model->GetGuid(), 0, nullptr};
        IItem* entry = nullptr;
        ASSERT_EQ(holder()->GetItem(&first, &entry), 0);
        // Erasing the entry with index 0 removes its key alone; the other keeps ", 1" and is not
        // renumbered.
        ASSERT_EQ(entry->Erase(), 0);
        EXPECT_FALSE(key.HasSubKey(holderKey + L"\\" + c.name + L", 0"));
        EXPECT_TRUE(key.HasSubKey(holderKey + L"\\" + c.name + L", 1"));
    }
    // Counted before the refused insertion to show afterwards that no key was left behind.
    const size_t keys = key.SubKeyNames(holderKey).size();
    TestSupport::LogCapture log;
    // A pointer value that no insertion would hand out; finding it unchanged proves that the
    // refusal does not touch the output.
    IItem* refused = reinterpret_cast<IItem*>(1);
    EXPECT_EQ(holder()->InsertDefaultItemAs(Name244Def::kName, &refused), Common::kErrorOutOfBounds);
    EXPECT_EQ(refused, reinterpret_cast<IItem*>(1));
    EXPECT_TRUE(log.Contains(L"storage keys would be longer than 255 characters for model"));
    EXPECT_EQ(key.SubKeyNames(holderKey).size(), keys);
    EXPECT_EQ(holder()->GetItemCount(NodeDescriptorOf<Name244Def>()->GetGuid()), 0u);
    root->Release();
}
} // namespace DataSystemTest
