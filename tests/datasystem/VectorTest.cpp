#include "tests/datasystem/TestModel.h"
#include "tests/support/LogCapture.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

// Each test runs in a process of its own (as CTest runs them), so the
// process-wide next index starts from nothing in each.

namespace DataSystemTest
{
namespace
{
// Index "5" gives the Settings path, a backslash, the entry's model key and ", 5". The index is
// text, so that a test controls its exact spelling.
std::wstring EntryKey(const std::wstring& index)
{
    return kSettings + L"\\" + EntryDef::kGuid + L", " + index;
}

class ItemVector : public ::testing::Test
{
protected:
    // A test that releases the root itself must set m_root to null, or the root would be released
    // a second time here.
    void TearDown() override
    {
        if (m_root)
            m_root->Release();
    }
    // Overwrites m_root, so an earlier root has to be released first. A failed ASSERT leaves this
    // helper but not the calling test.
    void Create(uint32_t flags = 0) { ASSERT_EQ(CreateTestModel(m_key, flags, &m_root), 0); }
    // The pointer is borrowed from the tree and needs no release, unlike one from QueryItemByPath.
    // EXPECT is used because ASSERT cannot stand in a function that returns a value.
    IStore* Settings()
    {
        IItem* item = nullptr;
        EXPECT_EQ(m_root->GetItemByPath(L"Settings", &item), 0);
        return As<IStore>(item);
    }
    uint64_t Count() { return Settings()->GetItemCount(NodeDescriptorOf<EntryDef>()->GetGuid()); }
    IItem* Insert()
    {
        IItem* entry = nullptr;
        EXPECT_EQ(Settings()->InsertDefaultItemAs(L"Entry", &entry), 0);
        return entry;
    }
    // Takes the position in the list, not the number in the key name: with keys 5 and 9, At(1) is
    // the entry of key 9.
    IItem* At(uint64_t index)
    {
        const ItemModelPath path{NodeDescriptorOf<EntryDef>()->GetGuid(), index, nullptr};
        IItem* entry = nullptr;
        EXPECT_EQ(Settings()->GetItem(&path, &entry), 0);
        return entry;
    }
    // Another writer's entry: its key with a name value.
    void WriteEntry(const std::wstring& index, const wchar_t* name)
    {
        // Goes straight to the registry, so the model learns of the entry when it loads or
        // updates.
        m_key.SetString(EntryKey(index), EntryNameDef::kGuid, name);
    }

    TestSupport::TempRegistryKey m_key;
    IDataSystem* m_root = nullptr;
};
} // namespace

TEST_F(ItemVector, LoadsEntriesAnotherWriterCreatedAndReadsNamesStrictly)
{
    WriteEntry(L"5", L"five");
    WriteEntry(L"9", L"nine");
    // Names that are not the model key, ", " and canonical digits are no entries.
    for (const wchar_t* name :
         {L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C06}, -1", L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C06}, 7abc",
          L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C06},7", L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C06}, 07",
          L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C06}, ", L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C06}, 3 ",
          L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C06}, 4294967296", L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C07}, 3"})
        m_key.SetString(kSettings + L"\\" + name, EntryNameDef::kGuid, L"ignored");
    Create();
    ASSERT_EQ(Count(), 2u);
    IItem* first = At(0);
    EXPECT_EQ(first->GetPhysicalIndex(), 5u);
    EXPECT_STREQ(first->GetPath(), L"TestRoot.Settings.Entry[0]");
    IItem* name = nullptr;
    ASSERT_EQ(m_root->GetItemByPath(L"Settings.Entry[1].szName", &name), 0);
    EXPECT_STREQ(As<ITypedValue<unsigned short*>>(name)->GetValue(), L"nine");
    EXPECT_EQ(At(1)->GetPhysicalIndex(), 9u);
    // An existing entry is not completed with defaults; a new one is.
    EXPECT_FALSE(m_key.HasValue(EntryKey(L"5"), EntryCountDef::kGuid));
    IItem* added = Insert();
    EXPECT_EQ(added->GetPhysicalIndex(), 10u);
    EXPECT_EQ(added->GetIndex(), 2u);
    auto stored = m_key.GetValue(EntryKey(L"10"), EntryNameDef::kGuid);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->first, static_cast<DWORD>(REG_SZ));
    EXPECT_TRUE(m_key.HasValue(EntryKey(L"10"), EntryCountDef::kGuid));
}

TEST_F(ItemVector, InsertEraseAndTheNextIndex)
{
    Create();
    EXPECT_EQ(Count(), 0u);
    IItem* entries[3] = {Insert(), Insert(), Insert()};
    EXPECT_EQ(entries[0]->GetPhysicalIndex(), 0u);
    EXPECT_TRUE(m_key.HasSubKey(EntryKey(L"0")));
    EXPECT_EQ(Count(), 3u);
    ASSERT_EQ(entries[0]->Erase(), 0);
    EXPECT_FALSE(m_key.HasSubKey(EntryKey(L"0")));
    EXPECT_EQ(Count(), 2u);
    EXPECT_EQ(entries[1]->GetIndex(), 0u);
    EXPECT_EQ(entries[1]->GetPhysicalIndex(), 1u);
    EXPECT_STREQ(entries[2]->GetPath(), L"TestRoot.Settings.Entry[1]");
    IItem* value = nullptr;
    ASSERT_EQ(m_root->GetItemByPath(L"Settings.Entry[1].nCount", &value), 0);
    EXPECT_STREQ(value->GetPath(), L"TestRoot.Settings.Entry[1].nCount");
    EXPECT_EQ(Insert()->GetPhysicalIndex(), 3u);
    // An index given out once is not given out again in this process.
    ASSERT_EQ(Settings()->ResetToDefault(1), 0);
    EXPECT_EQ(Count(), 0u);
    EXPECT_EQ(m_key.SubKeyNames(kSettings).size(), 3u);
    EXPECT_EQ(Insert()->GetPhysicalIndex(), 4u);
}

// An entry that goes or comes between others moves the ranks and paths of
// those after it only: after scattered erasures, another writer's entries
// coming and going in a pass, and an erasure at either end, every entry and
// value below it answers its rank, its path and its look-up, also when its
// path was asked for before the ranks moved.
TEST_F(ItemVector, RanksAndPathsFollowEntriesThatGoOrComeInTheMiddle)
{
    Create();
    std::vector<IItem*> entries;
    for (int i = 0; i < 12; ++i)
        entries.push_back(Insert());
    std::vector<uint64_t> present;
    auto check = [&](const char* step)
    {
        SCOPED_TRACE(step);
        // Each entry held asked first, before a look-up by rank.
        for (size_t k = 0; k < present.size(); ++k)
        {
            IItem* entry = entries[present[k]];
            if (!entry)
                continue;
            EXPECT_EQ(entry->GetIndex(), k);
            const std::wstring path = L"TestRoot.Settings.Entry[" + std::to_wstring(k) + L"]";
            EXPECT_EQ(Common::OrNull(ItemAt(As<IStore>(entry), L"nCount")->GetPath()), path + L".nCount");
            EXPECT_EQ(Common::OrNull(entry->GetPath()), path);
        }
        ASSERT_EQ(Count(), present.size());
        for (size_t k = 0; k < present.size(); ++k)
        {
            IItem* entry = At(k);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->GetPhysicalIndex(), present[k]);
            if (!entries[present[k]])
                entries[present[k]] = entry;
            EXPECT_EQ(entry, entries[present[k]]);
            EXPECT_EQ(ItemAt(m_root, (L"Settings.Entry[" + std::to_wstring(k) + L"].nCount").c_str()),
                      ItemAt(As<IStore>(entry), L"nCount"));
        }
    };
    auto erase = [&](std::initializer_list<uint64_t> indices)
    {
        for (uint64_t index : indices)
        {
            ASSERT_EQ(entries[index]->Erase(), 0);
            present.erase(std::find(present.begin(), present.end(), index));
        }
    };
    for (uint64_t i = 0; i < 12; ++i)
        present.push_back(i);
    check("all present");
    erase({1, 4, 8, 5});
    check("scattered erasures");
    // Another writer's entry at an index erased, and another writer's erasure,
    // right after an erasure here.
    erase({6});
    WriteEntry(L"4", L"theirs");
    ASSERT_EQ(RegDeleteTreeW(m_key.Key(), EntryKey(L"9").c_str()), ERROR_SUCCESS);
    ASSERT_EQ(Settings()->Update(), 0);
    entries[4] = nullptr;
    present = {0, 2, 3, 4, 7, 10, 11};
    check("another writer's entries");
    erase({0, 11, 3});
    check("both ends and the middle");
    entries.push_back(Insert());
    EXPECT_EQ(entries.back()->GetPhysicalIndex(), 12u);
    present.push_back(12);
    check("an add");
}

// Entries of another writer that this tree has not seen yet lie above the
// index an add tries: the add meets the first of their keys, reads the
// indices present and goes on above them, however many they are.
TEST_F(ItemVector, AnAddGoesOnAboveEntriesItHasNotSeenYet)
{
    Create();
    Insert();
    IItem* entry = nullptr;
    {
        // No update pass tells the tree of them meanwhile.
        Common::CLockGuard<Common::CCriticalSection> guard(*m_root->GetLock());
        for (int index = 1; index <= 100; ++index)
            WriteEntry(std::to_wstring(index), L"theirs");
        TestSupport::LogCapture log;
        ASSERT_EQ(Settings()->InsertDefaultItemAs(L"Entry", &entry), 0);
        EXPECT_EQ(log.LinesWith(L"New index created for model 'Entry'").size(), 2u);
    }
    EXPECT_EQ(entry->GetPhysicalIndex(), 101u);
    EXPECT_FALSE(m_key.HasValue(EntryKey(L"1"), EntryCountDef::kGuid));
}

TEST_F(ItemVector, ReusedIndicesTakeTheSmallestFree)
{
    Create(kDataSystemReuseIndices);
    Insert();
    Insert();
    ASSERT_EQ(At(0)->Erase(), 0);
    EXPECT_EQ(Insert()->GetPhysicalIndex(), 0u);
    ASSERT_EQ(Settings()->ResetToDefault(1), 0);
    EXPECT_EQ(Insert()->GetPhysicalIndex(), 0u);
}

// Another writer's entry at the last index an entry key can carry: adds go on
// with the smallest indices free that this process has not given out.
TEST_F(ItemVector, AnEntryAtTheLastIndexDoesNotStopAdds)
{
    WriteEntry(L"4294967295", L"last");
    Create();
    ASSERT_EQ(Count(), 1u);
    EXPECT_EQ(At(0)->GetPhysicalIndex(), 0xFFFFFFFFull);
    IItem* first = Insert();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetPhysicalIndex(), 0u);
    EXPECT_EQ(Insert()->GetPhysicalIndex(), 1u);
    ASSERT_EQ(first->Erase(), 0);
    EXPECT_EQ(Insert()->GetPhysicalIndex(), 2u);
    EXPECT_EQ(m_key.GetValue(EntryKey(L"4294967295"), EntryNameDef::kGuid)->second, TestSupport::TextBytes(L"last"));
    EXPECT_FALSE(m_key.HasValue(EntryKey(L"4294967295"), EntryCountDef::kGuid));
}

// The index of each "New index created" line.
std::wstring GivenIndex(const std::wstring& line)
{
    static const std::wstring kLine = L"New index created for model 'Entry': ";
    const size_t at = line.find(kLine);
    return at == std::wstring::npos ? std::wstring() : line.substr(at + kLine.size());
}

// Another writer makes the key of each of the first `taken` indices an add
// gives out, between the add's look at storage and its creation of the key.
// The add takes the next index, up to 64 of them; the other entries stay as
// their writer left them.
TEST_F(ItemVector, AnAddPassesOverKeysOthersMadeAtItsIndex)
{
    const struct
    {
        size_t taken;
        Common::ErrorCode code;
    } cases[] = {{1, 0}, {63, 0}, {64, Common::kErrorSystem}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.taken);
        Create();
        std::vector<std::wstring> given;
        TestSupport::LogTrigger trigger(
            [&](const std::wstring& line)
            {
                const std::wstring index = GivenIndex(line);
                if (index.empty())
                    return;
                given.push_back(index);
                if (given.size() <= c.taken)
                    WriteEntry(index, L"theirs");
            });
        IItem* entry = nullptr;
        EXPECT_EQ(Settings()->InsertDefaultItemAs(L"Entry", &entry), c.code);
        ASSERT_EQ(given.size(), std::min<size_t>(c.taken + 1, 64));
        for (size_t k = 0; k < c.taken; ++k)
        {
            EXPECT_EQ(m_key.GetValue(EntryKey(given[k]), EntryNameDef::kGuid)->second,
                      TestSupport::TextBytes(L"theirs"));
            EXPECT_FALSE(m_key.HasValue(EntryKey(given[k]), EntryCountDef::kGuid)) << k;
        }
        if (c.code == 0)
        {
            EXPECT_EQ(std::to_wstring(entry->GetPhysicalIndex()), given.back());
            EXPECT_TRUE(m_key.HasValue(EntryKey(given.back()), EntryCountDef::kGuid));
        }
        else
        {
            EXPECT_EQ(trigger.LinesWith(L"No new entry for model 'Entry'").size(), 1u);
            const std::vector<std::wstring> keys = m_key.SubKeyNames(kSettings);
            EXPECT_EQ(std::count_if(keys.begin(), keys.end(),
                                    [](const std::wstring& name) { return name.starts_with(EntryDef::kGuid); }),
                      64);
        }
        m_root->Release();
        m_root = nullptr;
        RegDeleteTreeW(m_key.Key(), kSettings.c_str());
    }
}

// Another writer deletes a new entry's key and makes one of that name again
// before the entry is filled in: the writes fail instead of reaching that key,
// and erasing the entry leaves it as its writer left it.
TEST_F(ItemVector, AWriteIntoANewEntryWhoseKeyWasMadeAgainFails)
{
    Create();
    // Held as a caller filling a new entry holds it, so that no update pass comes between.
    Common::CLockGuard<Common::CCriticalSection> guard(*m_root->GetLock());
    IItem* entry = Insert();
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(RegDeleteTreeW(m_key.Key(), EntryKey(L"0").c_str()), ERROR_SUCCESS);
    WriteEntry(L"0", L"theirs");
    auto* name = As<ITypedValue<unsigned short*>>(ItemAt(As<IStore>(entry), L"szName"));
    auto* count = As<ITypedValue<unsigned int>>(ItemAt(As<IStore>(entry), L"nCount"));
    {
        TestSupport::LogCapture log;
        EXPECT_NE(name->SetValue(L"mine"), 0);
        EXPECT_NE(count->SetValue(9), 0);
    }
    EXPECT_EQ(entry->Erase(), 0);
    EXPECT_EQ(m_key.GetValue(EntryKey(L"0"), EntryNameDef::kGuid)->second, TestSupport::TextBytes(L"theirs"));
    EXPECT_FALSE(m_key.HasValue(EntryKey(L"0"), EntryCountDef::kGuid));
}
TEST_F(ItemVector, OutOfRangeLookUps)
{
    Create();
    Insert();
    TestSupport::LogCapture log;
    IItem* entry = nullptr;
    const ItemModelPath none{NodeDescriptorOf<EntryDef>()->GetGuid(), kNoIndex, nullptr};
    EXPECT_EQ(Settings()->GetItem(&none, &entry), Common::kErrorOutOfBounds);
    EXPECT_TRUE(log.Contains(L"Trying to access item vector 'Entry' without index"));
    const ItemModelPath beyond{NodeDescriptorOf<EntryDef>()->GetGuid(), 1, nullptr};
    EXPECT_EQ(Settings()->GetItem(&beyond, &entry), Common::kErrorOutOfBounds);
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(m_root->GetItemByPath(L"Settings.Entry[1]", &entry), Common::kErrorNotFound);
}

TEST_F(ItemVector, AnEntryHeldPastItsEraseStaysValidDetached)
{
    class CListener final : public IFinalReleaseListener
    {
    public:
        void OnFinalRelease(IDataSystem*) override { ++calls; }
        int calls = 0;
    } listener;
    ASSERT_EQ(CreateTestModel(m_key, 0, &m_root, &listener), 0);
    Insert();
    IItem* entry = nullptr;
    ASSERT_EQ(m_root->QueryItemByPath(L"Settings.Entry[0]", &entry), 0);
    IItem* value = nullptr;
    ASSERT_EQ(m_root->QueryItemByPath(L"Settings.Entry[0].nCount", &value), 0);
    EXPECT_EQ(As<IItemInternal>(m_root)->GetRefCount(), 3u);
    ASSERT_EQ(entry->Erase(), 0);
    EXPECT_FALSE(entry->IsValid());
    EXPECT_STREQ(entry->GetPath(), L"[item was deleted]");
    EXPECT_STREQ(value->GetPath(), L"[item was deleted]");
    EXPECT_EQ(entry->Erase(), Common::kErrorInvalidOperation);
    EXPECT_EQ(As<IItemInternal>(m_root)->GetRefCount(), 3u);
    EXPECT_EQ(As<IItemInternal>(value)->GetRootObject(), entry);
    value->Release();
    EXPECT_EQ(As<IItemInternal>(m_root)->GetRefCount(), 2u);
    entry->Release();
    EXPECT_EQ(As<IItemInternal>(m_root)->GetRefCount(), 1u);
    // The root has nothing left that nobody holds: its last release ends it.
    m_root->Release();
    m_root = nullptr;
    EXPECT_EQ(listener.calls, 1);
}

// A walk offers each entry attached when it began and still attached at its
// turn once, whatever its target erases or inserts meanwhile.
TEST_F(ItemVector, AWalkOffersEachEntryOnceWhateverItsTargetErasesOrInserts)
{
    Create();
    for (int k = 0; k < 7; ++k)
        Insert();
    class CEraser final : public IItemEnumTarget
    {
    public:
        explicit CEraser(IStore* settings) : m_settings(settings) {}
        Common::ErrorCode OnEnumeratedItem(IItem* item, bool*) override
        {
            offered.emplace_back(item->GetPath());
            if (*item->GetModelGuid() != *NodeDescriptorOf<EntryDef>()->GetGuid())
                return 0;
            entries.push_back(item->GetPhysicalIndex());
            // The last entry leaves before its turn; each erased one is replaced.
            if (item->GetPhysicalIndex() == 0)
            {
                EXPECT_EQ(ItemAt(m_settings, L"Entry[6]")->Erase(), 0);
            }
            EXPECT_EQ(item->Erase(), 0);
            IItem* fresh = nullptr;
            EXPECT_EQ(m_settings->InsertDefaultItemAs(L"Entry", &fresh), 0);
            return 0;
        }
        std::vector<std::wstring> offered;
        std::vector<uint64_t> entries;

    private:
        IStore* m_settings;
    } eraser(Settings());
    const EnumItemsFilter childStores{0, &IStore::kIid, nullptr};
    ASSERT_EQ(Settings()->EnumItems(&eraser, &childStores), 0);
    EXPECT_EQ(eraser.entries, (std::vector<uint64_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(eraser.offered.size(), 9u);
    EXPECT_EQ(Count(), 6u);
}

TEST_F(ItemVector, ReadOnlyTreesNeitherInsertNorErase)
{
    // A writer made the keys first: a read-only tree creates nothing.
    Create();
    Insert();
    m_root->Release();
    m_root = nullptr;
    Create(kDataSystemReadOnly);
    TestSupport::LogCapture log;
    IItem* entry = nullptr;
    EXPECT_EQ(Settings()->InsertDefaultItemAs(L"Entry", &entry), Common::kErrorInvalidOperation);
    EXPECT_TRUE(log.Contains(L"Cannot create new item: Data system 'TestRoot' is read-only"));
    EXPECT_EQ(At(0)->Erase(), Common::kErrorInvalidOperation);
    EXPECT_EQ(Count(), 1u);
}
} // namespace DataSystemTest

namespace DataSystemTest
{
namespace
{
struct HolderDef
{
    static constexpr const wchar_t* kGuid = L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C0A}";
    static constexpr const wchar_t* kName = L"Holder";
    static constexpr uint32_t kFlags = kNodeRead | kNodeWrite;
};
struct FlakyDef
{
    static constexpr const wchar_t* kGuid = L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C0B}";
    static constexpr const wchar_t* kName = L"Flaky";
    static constexpr uint32_t kFlags = 0;
};

// An entry whose initialisation fails a given number of times, and always
// for physical index 2.
class CFlaky : public CStoreItem
{
public:
    using CStoreItem::CStoreItem;
    // Shared by the instances of CFlaky in the process, so a test sets it before it inserts or
    // loads. It can fall below zero, since index 2 fails without looking at it; the test for
    // "greater than 0" then still reads as no failures left.
    static inline int failures = 0;
    // Set to 0 right before the step under test, so that earlier destructions do not count.
    static inline int destroyed = 0;
    ~CFlaky() override { ++destroyed; }
    Common::ErrorCode InitItem() override
    {
        if (GetPhysicalIndex() == 2 || failures > 0)
        {
            // Used up by one per try: with failures at 1 the first try fails and the second goes
            // on to the base class.
            --failures;
            return Common::kErrorCannotWrite;
        }
        return CStoreItem::InitItem();
    }
    Single<EntryCountDef> nCount{ValueDescriptorOf<EntryCountDef>(), this};
};

class CHolder : public CStoreItem
{
public:
    using CStoreItem::CStoreItem;
    CItemVectorIndexer<CFlaky> flaky{NodeDescriptorOf<FlakyDef>(), this};
};

using CFlakyRoot = CSingleStoreRoot<CHolder, HolderDef>;

// Relative to the temporary key. Entries lie below it as the Flaky model key, ", " and a number.
const std::wstring kHolder = std::wstring(RootDef::kGuid) + L"\\" + HolderDef::kGuid;

// A model of CFlakyRoot in `key`, and its Holder.
void CreateFlakyRoot(const TestSupport::TempRegistryKey& key, IDataSystem** root, IStore** holder)
{
    // A failed ASSERT returns from this function alone, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE. The caller releases the root; the holder is borrowed from it and
    // ends with it.
    ASSERT_EQ(CreateTestModel<CFlakyRoot>(key, 0, root), 0);
    IItem* item = nullptr;
    ASSERT_EQ((*root)->GetItemByPath(L"Holder", &item), 0);
    *holder = As<IStore>(item);
}
} // namespace

TEST(ItemVectorEntryInitialisation, RetriedAndGivenUpAfterTwentySixTries)
{
    TestSupport::TempRegistryKey key;
    IDataSystem* root = nullptr;
    IStore* holder = nullptr;
    ASSERT_NO_FATAL_FAILURE(CreateFlakyRoot(key, &root, &holder));
    TestSupport::LogCapture log;
    CFlaky::failures = 1;
    IItem* entry = nullptr;
    ASSERT_EQ(holder->InsertDefaultItemAs(L"Flaky", &entry), 0);
    EXPECT_EQ(log.LinesWith(L"Failed to initialize new instance of item 'Flaky', retrying...").size(), 1u);
    EXPECT_EQ(entry->GetPhysicalIndex(), 0u);
    log.Clear();
    CFlaky::failures = 26;
    EXPECT_EQ(holder->InsertDefaultItemAs(L"Flaky", &entry), Common::kErrorCannotWrite);
    EXPECT_EQ(log.LinesWith(L"retrying...").size(), 25u);
    EXPECT_EQ(holder->GetItemCount(NodeDescriptorOf<FlakyDef>()->GetGuid()), 1u);
    EXPECT_EQ(key.SubKeyNames(kHolder).size(), 1u);
    root->Release();
}

// An add whose entry cannot be made deletes the key it created, and that key
// only: a key of its name that another writer made meanwhile stays.
TEST(ItemVectorEntryInitialisation, AFailedAddDeletesOnlyTheKeyItMade)
{
    TestSupport::TempRegistryKey key;
    IDataSystem* root = nullptr;
    IStore* holder = nullptr;
    ASSERT_NO_FATAL_FAILURE(CreateFlakyRoot(key, &root, &holder));
    const std::wstring entryKey = kHolder + L"\\" + FlakyDef::kGuid + L", 0";
    int retries = 0;
    TestSupport::LogTrigger trigger(
        [&](const std::wstring& line)
        {
            // The last try is about to fail.
            if (line.find(L"retrying...") == std::wstring::npos || ++retries != 25)
                return;
            RegDeleteTreeW(key.Key(), entryKey.c_str());
            key.SetDword(entryKey, EntryCountDef::kGuid, 5);
        });
    CFlaky::failures = 26;
    IItem* entry = nullptr;
    EXPECT_EQ(holder->InsertDefaultItemAs(L"Flaky", &entry), Common::kErrorCannotWrite);
    EXPECT_EQ(retries, 25);
    ASSERT_TRUE(key.GetValue(entryKey, EntryCountDef::kGuid).has_value());
    EXPECT_EQ(key.GetValue(entryKey, EntryCountDef::kGuid)->second[0], 5);
    root->Release();
}

// Entries 1 and 2 in storage, and entry 2 cannot be made: the creation fails
// and leaves nothing behind.
TEST(ItemVectorEntryInitialisation, AFailedLoadDestroysTheEntriesItMade)
{
    TestSupport::TempRegistryKey key;
    for (const wchar_t* index : {L"1", L"2"})
        key.SetDword(kHolder + L"\\" + FlakyDef::kGuid + L", " + index, EntryCountDef::kGuid, 5);
    CFlaky::failures = 0;
    class CListener final : public IFinalReleaseListener
    {
    public:
        void OnFinalRelease(IDataSystem*) override { ++calls; }
        int calls = 0;
    } listener;
    const HKEY before = FreeHandleSlot();
    TestSupport::LogCapture log;
    IDataSystem* root = nullptr;
    EXPECT_EQ(CreateTestModel<CFlakyRoot>(key, 0, &root, &listener), Common::kErrorCannotWrite);
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(listener.calls, 1);
    EXPECT_EQ(FreeHandleSlot(), before);
}

// An entry another writer added that cannot be made leaves the tree at once,
// also while the pass that found it runs on: the pass goes on without it.
TEST(ItemVectorEntryInitialisation, AnEntryThatCannotBeMadeInAPassLeavesTheTreeAtOnce)
{
    TestSupport::TempRegistryKey key;
    CFlaky::failures = 0;
    IDataSystem* root = nullptr;
    IStore* holder = nullptr;
    ASSERT_NO_FATAL_FAILURE(CreateFlakyRoot(key, &root, &holder));
    key.SetDword(kHolder + L"\\" + FlakyDef::kGuid + L", 2", EntryCountDef::kGuid, 5);
    TestSupport::LogCapture log;
    EXPECT_EQ(root->Update(), 0);
    EXPECT_TRUE(log.Contains(L"Warning: error raised during event - scanning remaining indexers anyway"));
    EXPECT_TRUE(log.LinesWith(L"DataSystem::CStoreDelegate::Update").empty());
    EXPECT_EQ(holder->GetItemCount(NodeDescriptorOf<FlakyDef>()->GetGuid()), 0u);
    root->Release();
}

// A monitor may erase the entry it is told of, release it and take it again:
// the entry outlives the pass while it is held, and goes once, at its last release.
TEST(ItemVectorEntryLifetime, AnEntryErasedAndHeldInsideAPassOutlivesIt)
{
    class CKeeper final : public IStoreMonitor
    {
    public:
        Common::ErrorCode OnValueChange(IValue*, CNotificationCompletionList*) override { return 0; }
        Common::ErrorCode OnItemErase(IItem*, CNotificationCompletionList*) override { return 0; }
        Common::ErrorCode OnItemInsert(IItem* entry, CNotificationCompletionList*) override
        {
            erased = entry->Erase();
            entry->AddRef();
            entry->Release();
            entry->AddRef();
            kept = entry;
            return 0;
        }
        Common::ErrorCode erased = -1;
        IItem* kept = nullptr;
    } keeper;
    TestSupport::TempRegistryKey key;
    CFlaky::failures = 0;
    IDataSystem* root = nullptr;
    IStore* holder = nullptr;
    ASSERT_NO_FATAL_FAILURE(CreateFlakyRoot(key, &root, &holder));
    ASSERT_EQ(holder->RegisterMonitor(&keeper, 0), 0);
    key.SetDword(kHolder + L"\\" + FlakyDef::kGuid + L", 3", EntryCountDef::kGuid, 5);
    CFlaky::destroyed = 0;
    ASSERT_EQ(holder->Update(), 0);
    ASSERT_EQ(keeper.erased, 0);
    ASSERT_EQ(CFlaky::destroyed, 0);
    EXPECT_FALSE(keeper.kept->IsValid());
    EXPECT_STREQ(keeper.kept->GetPath(), L"[item was deleted]");
    keeper.kept->Release();
    EXPECT_EQ(CFlaky::destroyed, 1);
    EXPECT_EQ(holder->UnregisterMonitor(&keeper), 0);
    root->Release();
    EXPECT_EQ(CFlaky::destroyed, 1);
}

// A target that erases the entry whose children it is being offered: the
// walk holds that entry, which goes when its walk is over.
TEST(ItemVectorEntryLifetime, AnEntryErasedFromItsOwnWalkLivesUntilThatWalkEnds)
{
    TestSupport::TempRegistryKey key;
    CFlaky::failures = 0;
    IDataSystem* root = nullptr;
    IStore* holder = nullptr;
    ASSERT_NO_FATAL_FAILURE(CreateFlakyRoot(key, &root, &holder));
    // Physical index 2 cannot be made.
    for (int k = 0; k < 2; ++k)
    {
        IItem* entry = nullptr;
        ASSERT_EQ(holder->InsertDefaultItemAs(L"Flaky", &entry), 0);
    }
    class CEraser final : public IItemEnumTarget
    {
    public:
        Common::ErrorCode OnEnumeratedItem(IItem* item, bool*) override
        {
            if (*item->GetModelGuid() != *ValueDescriptorOf<EntryCountDef>()->GetGuid())
                return 0;
            ++values;
            const int before = CFlaky::destroyed;
            EXPECT_EQ(item->GetParent()->Erase(), 0);
            goneAtOnce += CFlaky::destroyed - before;
            return 0;
        }
        int values = 0;
        int goneAtOnce = 0;
    } eraser;
    CFlaky::destroyed = 0;
    const EnumItemsFilter all{1, nullptr, nullptr};
    EXPECT_EQ(holder->EnumItems(&eraser, &all), 0);
    EXPECT_EQ(eraser.values, 2);
    EXPECT_EQ(eraser.goneAtOnce, 0);
    EXPECT_EQ(CFlaky::destroyed, 2);
    EXPECT_EQ(holder->GetItemCount(NodeDescriptorOf<FlakyDef>()->GetGuid()), 0u);
    EXPECT_EQ(As<IItemInternal>(root)->GetRefCount(), 1u);
    root->Release();
}

// A release waiting for the tree's lock while the entry above the released
// item is erased counts against that entry, which then goes.
TEST(ItemVectorEntryLifetime, AReleaseThatWaitedForAnEraseEndsTheErasedEntry)
{
    TestSupport::TempRegistryKey key;
    CFlaky::failures = 0;
    IDataSystem* root = nullptr;
    IStore* holder = nullptr;
    ASSERT_NO_FATAL_FAILURE(CreateFlakyRoot(key, &root, &holder));
    IItem* entry = nullptr;
    ASSERT_EQ(holder->InsertDefaultItemAs(L"Flaky", &entry), 0);
    IItem* value = nullptr;
    ASSERT_EQ(holder->QueryItemByPath(L"Flaky[0].nCount", &value), 0);
    CFlaky::destroyed = 0;
    std::thread releaser;
    {
        Common::CLockGuard<Common::CCriticalSection> guard(*root->GetLock());
        releaser = std::thread([value] { value->Release(); });
        Sleep(100);
        EXPECT_EQ(entry->Erase(), 0);
        EXPECT_EQ(CFlaky::destroyed, 0);
    }
    releaser.join();
    EXPECT_EQ(CFlaky::destroyed, 1);
    EXPECT_EQ(As<IItemInternal>(root)->GetRefCount(), 1u);
    root->Release();
}
} // namespace DataSystemTest

namespace DataSystemTest
{
namespace
{
struct WatchedDef
{
    static constexpr const wchar_t* kGuid = L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C0E}";
    static constexpr const wchar_t* kName = L"Watched";
    static constexpr uint32_t kFlags = kNodeRead | kNodeWrite | kNodeSelfUpdate;
};
struct NestingDef
{
    static constexpr const wchar_t* kGuid = L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C0F}";
    static constexpr const wchar_t* kName = L"Nesting";
    static constexpr uint32_t kFlags = 0;
};

// An entry with a value in its own key and one in a subkey of it.
class CNesting : public CStoreItem
{
public:
    using CStoreItem::CStoreItem;
    Single<EntryCountDef> nCount{ValueDescriptorOf<EntryCountDef>(), this};
    CSingleItemIndexer<CInner> inner{NodeDescriptorOf<InnerDef>(), this};
};

class CWatched : public CStoreItem
{
public:
    using CStoreItem::CStoreItem;
    CItemVectorIndexer<CNesting> nesting{NodeDescriptorOf<NestingDef>(), this};
};

using CWatchedRoot = CSingleStoreRoot<CWatched, WatchedDef>;

const std::wstring kNestingEntry =
    std::wstring(RootDef::kGuid) + L"\\" + WatchedDef::kGuid + L"\\" + NestingDef::kGuid + L", 1";
const std::wstring kNestingInner = kNestingEntry + L"\\" + InnerDef::kGuid;

// The tick within which the registry on Windows gives writes one time.
constexpr uint64_t kTick = 156250;
} // namespace

// An update pass leaves an entry's values unread while the entry's key keeps
// its time, but a change in a subkey of the entry does not move that time,
// and two writes within one tick share it: both are seen all the same.
TEST(ItemVectorEntryKeyTimes, EveryChangeInsideAnEntryIsSeenByThePass)
{
    TestSupport::TempRegistryKey key;
    key.SetDword(kNestingEntry, EntryCountDef::kGuid, 1);
    key.SetDword(kNestingInner, InnerValueDef::kGuid, 1);
    // Long enough for the entry's time to be taken as past when it is read.
    Sleep(300);
    IDataSystem* root = nullptr;
    ASSERT_EQ(CreateTestModel<CWatchedRoot>(key, 0, &root), 0);
    auto* count = As<ITypedValue<unsigned int>>(ItemAt(root, L"Watched.Nesting[0].nCount"));
    auto* inner = As<ITypedValue<unsigned int>>(ItemAt(root, L"Watched.Nesting[0].Inner.nInner"));
    IStore* watched = As<IStore>(ItemAt(root, L"Watched"));
    ASSERT_EQ(*count->GetValue(), 1u);
    ASSERT_EQ(*inner->GetValue(), 1u);
    {
        // Only the passes asked for here run meanwhile.
        Common::CLockGuard<Common::CCriticalSection> guard(*root->GetLock());
        const uint64_t entryTime = key.LastWriteTime(kNestingEntry);
        key.SetDword(kNestingInner, InnerValueDef::kGuid, 2);
        ASSERT_EQ(key.LastWriteTime(kNestingEntry), entryTime);
        ASSERT_EQ(watched->Update(), 0);
        EXPECT_EQ(*inner->GetValue(), 2u);
        EXPECT_EQ(*count->GetValue(), 1u);

        // The second write of a pair that fell within one tick.
        bool sameTick = false;
        for (DWORD round = 0; round < 20 && !sameTick; ++round)
        {
            SCOPED_TRACE(round);
            key.SetDword(kNestingEntry, EntryCountDef::kGuid, 100 + 2 * round);
            const uint64_t first = key.LastWriteTime(kNestingEntry);
            ASSERT_EQ(watched->Update(), 0);
            ASSERT_EQ(*count->GetValue(), 100 + 2 * round);
            key.SetDword(kNestingEntry, EntryCountDef::kGuid, 101 + 2 * round);
            sameTick = first / kTick == key.LastWriteTime(kNestingEntry) / kTick;
            ASSERT_EQ(watched->Update(), 0);
            EXPECT_EQ(*count->GetValue(), 101 + 2 * round);
        }
        EXPECT_TRUE(sameTick);
    }
    root->Release();
}
} // namespace DataSystemTest

namespace DataSystemTest
{
namespace
{
// What a monitor hears, as "E path" and "V path".
class CHeard final : public IStoreMonitor
{
public:
    Common::ErrorCode OnValueChange(IValue* value, CNotificationCompletionList*) override
    {
        heard.push_back(std::wstring(L"V ") + value->GetPath());
        return 0;
    }
    Common::ErrorCode OnItemInsert(IItem* item, CNotificationCompletionList*) override
    {
        heard.push_back(std::wstring(L"I ") + item->GetPath());
        return 0;
    }
    Common::ErrorCode OnItemErase(IItem* item, CNotificationCompletionList*) override
    {
        heard.push_back(std::wstring(L"E ") + item->GetPath());
        if (onErase)
            onErase();
        return 0;
    }
    std::function<void()> onErase;
    std::vector<std::wstring> heard;
};
} // namespace

// An entry's key found gone takes the stores inside the entry with it: the
// pass reads none of their values either, also when another writer makes the
// keys again while the erase is heard.
TEST(ItemVectorVanishedEntry, NothingBelowItsKeyIsReadInItsPass)
{
    TestSupport::TempRegistryKey key;
    key.SetDword(kNestingEntry, EntryCountDef::kGuid, 1);
    key.SetDword(kNestingInner, InnerValueDef::kGuid, 1);
    IDataSystem* root = nullptr;
    ASSERT_EQ(CreateTestModel<CWatchedRoot>(key, 0, &root), 0);
    IStore* watched = As<IStore>(ItemAt(root, L"Watched"));
    CHeard monitor;
    monitor.onErase = [&]
    {
        key.SetDword(kNestingEntry, EntryCountDef::kGuid, 2);
        key.SetDword(kNestingInner, InnerValueDef::kGuid, 2);
    };
    TestSupport::LogCapture log(3);
    {
        // Only the pass asked for here runs meanwhile.
        Common::CLockGuard<Common::CCriticalSection> guard(*root->GetLock());
        ASSERT_EQ(watched->RegisterMonitor(&monitor, 0), 0);
        ASSERT_EQ(RegDeleteTreeW(key.Key(), kNestingEntry.c_str()), ERROR_SUCCESS);
        EXPECT_EQ(watched->Update(), 0);
        EXPECT_EQ(monitor.heard, std::vector<std::wstring>{L"E TestRoot.Watched.Nesting[0]"});
        for (const wchar_t* value : {L"nCount", L"Inner.nInner"})
            EXPECT_TRUE(
                log.Contains(std::wstring(L"Failed to update value 'TestRoot.Watched.Nesting[0].") + value + L"'"))
                << value;
        EXPECT_EQ(watched->UnregisterMonitor(&monitor), 0);
    }
    root->Release();
}
} // namespace DataSystemTest
