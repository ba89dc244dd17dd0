/*
 * Builds the small model tree on a registry key, drives it through its public, internal and
 * raw-slot interfaces, and compares its answers with the bytes in the registry. The fixture makes
 * the tree in SetUp from m_flags and drops its one reference in TearDown, so derived fixtures must
 * set their flags before the base SetUp runs. Writes by another program are imitated by setting
 * values directly through m_key and then calling Refresh by hand. Tests that need their own flags,
 * a listener or control over the tree's end use plain TEST and release the root themselves.
 */
#include "tests/datasystem/TestModel.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SlotCall.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace DataSystemTest
{
namespace
{
// Gives each test a newly created tree on its own key. Tests that end the tree early must set
// m_root to null, because TearDown releases whatever is still there.
class DataSystemRoot : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(CreateTestModel(m_key, m_flags, &m_root), 0); }
    void TearDown() override
    {
        // m_root stays null when creation fails, since a failed creation leaves the out pointer
        // alone, and TearDown still runs after a fatal failure in SetUp.
        if (m_root)
            m_root->Release();
    }

    // The lookup helpers lend pointers: no test releases what they return, so a result must not be
    // used after the root's last reference is gone.
    IItem* Item(const wchar_t* path) { return ItemAt(m_root, path); }
    template <class T> ITypedValue<T>* Value(const wchar_t* path) { return As<ITypedValue<T>>(Item(path)); }
    IStore* Store(const wchar_t* path) { return As<IStore>(Item(path)); }

    // Declared before m_root and destroyed only after TearDown, so the key outlasts the tree that
    // works on it.
    TestSupport::TempRegistryKey m_key;
    // Read once, when SetUp creates the tree. Changing it later in a test has no effect on the
    // open tree.
    uint32_t m_flags = 0;
    IDataSystem* m_root = nullptr;
};

// Records final releases so that a test can check both the count and the moment. The test must
// keep the listener alive until the root is gone.
class CListener final : public IFinalReleaseListener
{
public:
    void OnFinalRelease(IDataSystem* root) override
    {
        ++calls;
        last = root;
    }
    int calls = 0;
    // For comparing addresses only: the root may already be destroyed when a test looks at it, so
    // it must not be dereferenced.
    IDataSystem* last = nullptr;
};
} // namespace

// Checks which interfaces each kind of node answers and whether the answers share one address.
// Callers rely on casting between the public levels without an adjustment, which works only while
// those levels share a pointer.
TEST_F(DataSystemRoot, QueryIdentityMatrix)
{
    IStore* settings = Store(L"Settings");
    IItem* value = Item(L"Settings.uValue");
    auto* root = static_cast<IItem*>(m_root);
    // One pointer for the public levels.
    EXPECT_EQ(root->QueryInterface(IDataSystem::kIid), m_root);
    EXPECT_EQ(root->QueryInterface(IStore::kIid), static_cast<IStore*>(m_root));
    EXPECT_EQ(root->QueryInterface(IItem::kIid), root);
    EXPECT_EQ(settings->QueryInterface(IItem::kIid), static_cast<IItem*>(settings));
    EXPECT_EQ(value->QueryInterface(IValue::kIid), value);
    EXPECT_EQ(value->QueryInterface(ITypedValue<unsigned int>::kIid), value);
    // Each level answers only its own.
    EXPECT_EQ(settings->QueryInterface(IValue::kIid), nullptr);
    EXPECT_EQ(settings->QueryInterface(IDataSystem::kIid), nullptr);
    EXPECT_EQ(value->QueryInterface(IStore::kIid), nullptr);
    // uValue holds an unsigned int, and a query for the signed type must fail instead of handing
    // out an interface that reads the same bits differently.
    EXPECT_EQ(value->QueryInterface(ITypedValue<int>::kIid), nullptr);
    EXPECT_EQ(value->QueryInterface(IStoreInternal::kIid), nullptr);
    EXPECT_EQ(value->QueryInterface(IItemVectorStorage::kIid), nullptr);
    EXPECT_EQ(root->QueryInterface(IItemVectorStorage::kIid), nullptr);
    EXPECT_EQ(root->QueryInterface(IStorageSystemValue::kIid), nullptr);
    // Internal interfaces are sub-objects: distinct pointers, one per object.
    const Common::GUID internals[] = {IItemInternal::kIid, IInitializable::kIid, IStoreInternal::kIid,
                                      IStorageSystemItem::kIid, IItemVectorStorage::kIid};
    std::vector<void*> seen;
    for (const auto& iid : internals)
    {
        void* pointer = settings->QueryInterface(iid);
        ASSERT_NE(pointer, nullptr);
        // A sub-object has its own table of methods, so its address must differ from the public
        // one. Treating the two as interchangeable would call the wrong method.
        EXPECT_NE(pointer, static_cast<void*>(settings));
        seen.push_back(pointer);
    }
    // The indices follow the order of internals: 0 is IItemInternal, 1 IInitializable, 2
    // IStoreInternal, 3 IStorageSystemItem and 4 IItemVectorStorage.
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_NE(seen[1], seen[2]);
    EXPECT_NE(seen[2], seen[4]);
    // The storage interface of a store extends that of an item, so one sub-object answers both
    // queries. The same holds for a value below.
    EXPECT_EQ(settings->QueryInterface(IStorageSystemStore::kIid), seen[3]);
    EXPECT_NE(value->QueryInterface(IStorageSystemValue::kIid), nullptr);
    EXPECT_EQ(value->QueryInterface(IStorageSystemValue::kIid), value->QueryInterface(IStorageSystemItem::kIid));
    EXPECT_NE(value->QueryInterface(IItemInternal::kIid), value->QueryInterface(IStorageSystemValue::kIid));
    EXPECT_EQ(root->QueryInterface(IStorageSystemStore::kIid), root->QueryInterface(IStorageSystemItem::kIid));
}

// What a foreign caller reaches through the raw slots of the contract.
TEST_F(DataSystemRoot, NodeSlotsAreTheContractsSlots)
{
    // A slot number is a position in the table of virtual methods. Adding, removing or reordering
    // a virtual method shifts those after it, and these calls then land on the wrong method even
    // though code using the names still compiles.
    IItem* root = m_root;
    EXPECT_STREQ((TestSupport::CallSlot<const wchar_t*>(root, 8)), L"TestRoot");
    EXPECT_EQ((TestSupport::CallSlot<IDataSystem*>(root, 4)), m_root);
    EXPECT_EQ((TestSupport::CallSlot<uint64_t>(root, 7)), kNoIndex);
    EXPECT_EQ((TestSupport::CallSlot<bool>(root, 12)), true);
    EXPECT_STREQ((TestSupport::CallSlot<const wchar_t*>(root, 14)), L"TestRoot");
    IItem* found = nullptr;
    ASSERT_EQ((TestSupport::CallSlot<Common::ErrorCode, const wchar_t*, IItem**>(root, 27, L"Settings.uValue", &found)),
              0);
    // The raw lookup must yield the very object the named lookup finds, not an equal copy.
    EXPECT_EQ(found, Item(L"Settings.uValue"));
    EXPECT_EQ((TestSupport::CallSlot<uint32_t>(root, 34)), 0u);
    EXPECT_EQ((TestSupport::CallSlot<Common::CCriticalSection*>(root, 35)), m_root->GetLock());
    EXPECT_EQ((TestSupport::CallSlot<uint32_t>(Store(L"Settings"), 19)), 51u);
    EXPECT_EQ((TestSupport::CallSlot<uint64_t, const Common::GUID*>(Store(L"Settings"), 16,
                                                                    ValueDescriptorOf<ArrayDef>()->GetGuid())),
              4u);
    // GUIDs are compared by address here, so the node has to hand out its descriptor's own GUID
    // object.
    EXPECT_EQ((TestSupport::CallSlot<const Common::GUID*>(found, 13)), ValueDescriptorOf<UIntDef>()->GetGuid());
    // Slot 16 gave a child count on a store above and gives the value type here: beyond the common
    // item slots, stores and values number their methods separately.
    EXPECT_EQ((TestSupport::CallSlot<const Common::GUID*>(found, 16)), &ITypedValue<unsigned int>::kIid);
    // The raw setter takes the number by pointer. Writing the maximum, 100, over the default 50
    // lets the next read show that the write arrived.
    EXPECT_EQ((TestSupport::CallSlot<Common::ErrorCode, const unsigned int*>(found, 18, &UIntDef::kMax)), 0);
    EXPECT_EQ(*(TestSupport::CallSlot<const unsigned int*>(found, 17)), 100u);
    auto* internal = As<IItemInternal>(root);
    EXPECT_EQ((TestSupport::CallSlot<uint32_t>(internal, 2)), 1u);
    auto* storeInternal = As<IStoreInternal>(Store(L"Settings"));
    EXPECT_EQ((TestSupport::CallSlot<uint64_t, IItem*>(storeInternal, 7, Item(L"Settings.nArray[3]"))), 3u);
    auto* storage = As<IStorageSystemStore>(Store(L"Settings"));
    EXPECT_STREQ((TestSupport::CallSlot<const wchar_t*>(storage, 1)), L"/");
    EXPECT_EQ((TestSupport::CallSlot<uint32_t>(storage, 6)), 0x270u);
}

// The registry after creation on an empty key, read back with raw calls.
TEST_F(DataSystemRoot, RegistryLayoutOnAnEmptyKey)
{
    // The data are the raw stored bytes, lowest byte first, so 50 is {50, 0, 0, 0}. Text counts
    // its terminator: "hello" takes 6 units, 12 bytes. An array element is a value named by the
    // GUID, a comma, a space and its index, and an indexed store names its subkey the same way.
    const struct
    {
        // Relative to the model's key, not to HKEY_CURRENT_USER.
        std::wstring subkey;
        const wchar_t* name;
        DWORD type;
        std::vector<unsigned char> data;
    } cases[] = {
        {kSettings, IntDef::kGuid, REG_DWORD, {3, 0, 0, 0}},
        {kSettings, UIntDef::kGuid, REG_DWORD, {50, 0, 0, 0}},
        {kSettings, ULongDef::kGuid, REG_DWORD, {7, 0, 0, 0}},
        {kSettings, U64Def::kGuid, REG_QWORD, {5, 0, 0, 0, 0, 0, 0, 0}},
        {kSettings, BoolDef::kGuid, REG_DWORD, {1, 0, 0, 0}},
        {kSettings, TextDef::kGuid, REG_SZ, {'h', 0, 'e', 0, 'l', 0, 'l', 0, 'o', 0, 0, 0}},
        {kSettings, NamedDef::kGuid, REG_SZ, {'s', 0, 'i', 0, 'n', 0, 'g', 0, 'l', 0, 'e', 0, 0, 0}},
        {kSettings, BlobDef::kGuid, REG_BINARY, {0xDE, 0xAD, 0xBE, 0xEF}},
        {kSettings, L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C1A}, 0", REG_DWORD, {10, 0, 0, 0}},
        {kSettings, L"{6A1F0C52-3B7E-4C1D-9E2A-0B5D7F1E2C1A}, 3", REG_DWORD, {10, 0, 0, 0}},
        {kSettings + L"\\" + InnerDef::kGuid, InnerValueDef::kGuid, REG_DWORD, {1, 0, 0, 0}},
        {kSettings + L"\\" + SlotDef::kGuid + L", 1", SlotValueDef::kGuid, REG_DWORD, {2, 0, 0, 0}},
        {kRoot + L"\\" + ScratchDef::kGuid, ScratchValueDef::kGuid, REG_DWORD, {4, 0, 0, 0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.subkey + L" " + c.name);
        // An empty result means the value is missing. The ASSERT ends the test there, because the
        // lines below dereference it.
        auto stored = m_key.GetValue(c.subkey, c.name);
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->first, c.type);
        EXPECT_EQ(stored->second, c.data);
    }
    // A GUID is kept as text, not as 16 raw bytes. Only its type is checked here.
    auto guid = m_key.GetValue(kSettings, GuidDef::kGuid);
    ASSERT_TRUE(guid.has_value());
    EXPECT_EQ(guid->first, static_cast<DWORD>(REG_SZ));
    auto flt = m_key.GetValue(kSettings, FloatDef::kGuid);
    ASSERT_TRUE(flt.has_value());
    float half = 0;
    memcpy(&half, flt->second.data(), 4);
    // 0.5 has an exact binary form, so comparing with == is sound after the bytes are copied out.
    EXPECT_EQ(half, 0.5f);
    // Stores without a key of their own open none: only their values' subkeys exist.
    EXPECT_EQ(m_key.SubKeyNames(kRoot).size(), 2u);
    // The three are Inner, Slot 0 and Slot 1. The empty Entry vector adds no subkey.
    EXPECT_EQ(m_key.SubKeyNames(kSettings).size(), 3u);
}

// Defaults belong only in values that are missing. If creation wrote them over stored values, each
// start of a program would lose the user's settings.
TEST_F(DataSystemRoot, SecondCreationReadsBackInsteadOfResetting)
{
    ASSERT_EQ(Value<unsigned int>(L"Settings.uValue")->SetValue(77), 0);
    ASSERT_EQ(Value<unsigned short*>(L"Settings.szValue")->SetValue(L"kept"), 0);
    m_root->Release();
    // Cleared before the second creation: if that fails, the test ends at the ASSERT and TearDown
    // would otherwise release the old root a second time.
    m_root = nullptr;
    ASSERT_EQ(CreateTestModel(m_key, 0, &m_root), 0);
    EXPECT_EQ(*Value<unsigned int>(L"Settings.uValue")->GetValue(), 77u);
    EXPECT_STREQ(Value<unsigned short*>(L"Settings.szValue")->GetValue(), L"kept");
}

// Covers both ways to reach an item, by dotted text and by a chain of model GUIDs with indices,
// including which error each wrong step gives.
TEST_F(DataSystemRoot, PathsAndLookUps)
{
    EXPECT_STREQ(m_root->GetPath(), L"TestRoot");
    EXPECT_STREQ(Item(L"Settings.nArray[2]")->GetPath(), L"TestRoot.Settings.nArray[2]");
    EXPECT_STREQ(Item(L"Settings.Slot[1].nSlot")->GetPath(), L"TestRoot.Settings.Slot[1].nSlot");
    EXPECT_STREQ(Item(L"Settings.Inner.nInner")->GetPath(), L"TestRoot.Settings.Inner.nInner");
    TestSupport::LogCapture log;
    // A recognisable non-null marker: a failed lookup must leave the caller's pointer untouched,
    // and null could not show the difference between untouched and cleared.
    IItem* item = reinterpret_cast<IItem*>(1);
    // Each path breaks one rule: a value of Settings sought in the root, an array without an
    // index, a name in the wrong case, a step below a value, and index 4 in an array of 4.
    const wchar_t* missing[] = {L"uValue.Settings",   L"Settings.nArray",    L"Settings.uvalue",
                                L"Settings.uValue.x", L"Settings.nArray[4]", L"settings.uValue"};
    for (const wchar_t* path : missing)
    {
        EXPECT_EQ(m_root->GetItemByPath(path, &item), Common::kErrorNotFound) << path;
        EXPECT_EQ(item, reinterpret_cast<IItem*>(1));
    }
    EXPECT_TRUE(log.Contains(L"Could not find item 'uValue.Settings' in store 'TestRoot'"));
    // A head longer than any name matches nothing, whatever it starts with.
    const std::wstring longHead = L"Settings" + std::wstring(200, L'x') + L".uValue";
    EXPECT_EQ(m_root->GetItemByPath(longHead.c_str(), &item), Common::kErrorNotFound);
    // By model path.
    const ItemModelPath leaf{ValueDescriptorOf<ArrayDef>()->GetGuid(), 3, nullptr};
    // The chain is linked from the outer step to the inner one through pointers, so the inner step
    // must outlive the lookup. Single children take kNoIndex, array elements a real index.
    const ItemModelPath path{NodeDescriptorOf<SettingsDef>()->GetGuid(), kNoIndex, &leaf};
    ASSERT_EQ(m_root->GetItem(&path, &item), 0);
    EXPECT_EQ(item, Item(L"Settings.nArray[3]"));
    const ItemModelPath outside{ValueDescriptorOf<ArrayDef>()->GetGuid(), 4, nullptr};
    const ItemModelPath tooFar{NodeDescriptorOf<SettingsDef>()->GetGuid(), kNoIndex, &outside};
    EXPECT_EQ(m_root->GetItem(&tooFar, &item), Common::kErrorOutOfBounds);
    // Index 0 is not a synonym for "the only one": a single child asked for with an index is out
    // of bounds.
    const ItemModelPath single{ValueDescriptorOf<UIntDef>()->GetGuid(), 0, nullptr};
    EXPECT_EQ(Store(L"Settings")->GetItem(&single, &item), Common::kErrorOutOfBounds);
    // uValue exists but has no children, so going on from it is reported as not found, and the log
    // gives the reason.
    const ItemModelPath throughValue{ValueDescriptorOf<UIntDef>()->GetGuid(), kNoIndex, &leaf};
    EXPECT_EQ(Store(L"Settings")->GetItem(&throughValue, &item), Common::kErrorNotFound);
    EXPECT_TRUE(log.Contains(L"is not a store"));
}

// A refresh through slot 7 of an item or of a store above it leaves a path
// text handed out before valid and the same.
TEST_F(DataSystemRoot, RefreshedPathKeepsTheTextHandedOut)
{
    const struct
    {
        const wchar_t* refreshed;
        const wchar_t* item;
    } cases[] = {{L"Settings", L"Settings.nArray[2]"}, {L"Settings.Slot[1].nSlot", L"Settings.Slot[1].nSlot"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.refreshed);
        IItem* item = Item(c.item);
        const wchar_t* held = item->GetPath();
        const std::wstring expected = std::wstring(L"TestRoot.") + c.item;
        // The refresh runs on c.refreshed, which is the item itself in one case and the store
        // above it in the other.
        TestSupport::CallSlot<void>(As<IItemInternal>(Item(c.refreshed)), 7);
        // Compares text, since one side is a std::wstring. The next line compares two pointers and
        // so checks that the buffer itself was kept. A caller that stored the pointer depends on
        // both.
        EXPECT_EQ(held, expected);
        EXPECT_EQ(item->GetPath(), held);
        EXPECT_EQ(held, expected);
    }
}

TEST_F(DataSystemRoot, IndicesAndCounts)
{
    IStore* settings = Store(L"Settings");
    // A single child has no count and answers kNoIndex, not 1. A GUID that is no child of this
    // store gives the same answer below, so the count cannot tell the two apart.
    EXPECT_EQ(settings->GetItemCount(ValueDescriptorOf<UIntDef>()->GetGuid()), kNoIndex);
    EXPECT_EQ(settings->GetItemCount(ValueDescriptorOf<ArrayDef>()->GetGuid()), 4u);
    EXPECT_EQ(settings->GetItemCount(NodeDescriptorOf<SlotDef>()->GetGuid()), 2u);
    EXPECT_EQ(settings->GetItemCount(RootDef::kGuid ? NodeDescriptorOf<RootDef>()->GetGuid() : nullptr), kNoIndex);
    EXPECT_EQ(Item(L"Settings.nArray[2]")->GetIndex(), 2u);
    EXPECT_EQ(Item(L"Settings.nArray[2]")->GetPhysicalIndex(), 2u);
    EXPECT_EQ(Item(L"Settings.uValue")->GetIndex(), kNoIndex);
    EXPECT_EQ(Item(L"Settings.uValue")->GetPhysicalIndex(), kNoIndex);
    EXPECT_EQ(m_root->GetIndex(), kNoIndex);
    // Fixed children cannot be inserted or erased.
    IItem* item = nullptr;
    EXPECT_EQ(settings->InsertDefaultItem(L"nArray", &item), Common::kErrorInvalidOperation);
    EXPECT_EQ(settings->InsertDefaultItemAs(L"uValue", &item), Common::kErrorInvalidOperation);
    EXPECT_EQ(settings->InsertDefaultItemAs(L"nothing", &item), Common::kErrorNotFound);
    // None of the refused inserts may write to the out pointer. A caller would otherwise take a
    // failed insert for a new item.
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(Item(L"Settings.nArray[1]")->Erase(), Common::kErrorInvalidOperation);
    EXPECT_EQ(Item(L"Settings.uValue")->Erase(), Common::kErrorInvalidOperation);
    EXPECT_EQ(m_root->Erase(), Common::kErrorInvalidOperation);
}

TEST_F(DataSystemRoot, FlagsRightsAndCapabilities)
{
    EXPECT_EQ(m_root->GetStoreFlags(), 0u);
    EXPECT_EQ(m_root->GetAccessRights(), 0u);
    EXPECT_EQ(m_root->GetNotificationCaps(), 0u);
    IStore* settings = Store(L"Settings");
    EXPECT_EQ(settings->GetStoreFlags(), 7u);
    EXPECT_EQ(settings->GetAccessRights(), 11u);
    EXPECT_EQ(settings->GetNotificationCaps(), 51u);
    // Inherits its parent's flags; lives in its parent's key.
    IStore* inner = Store(L"Settings.Inner");
    EXPECT_EQ(inner->GetStoreFlags(), 7u);
    // Inner inherits the store flags but not the full capabilities: 49 is 51 without the bit of
    // value 2.
    EXPECT_EQ(inner->GetNotificationCaps(), 49u);
    // Null is the normal state here, not a failure: Inner works through its parent's key, so code
    // must not assume that an open store has a storage store of its own.
    EXPECT_EQ(As<IStorageSystemStore>(inner)->GetOwnStorageStore(), nullptr);
    EXPECT_EQ(As<IStorageSystemStore>(inner)->GetChildStorageMode(), 5u);
    // Storage paths start at the store that owns the key, which is why Settings itself is "/".
    // Inner has no key, so its GUID becomes a step in the path of its value.
    EXPECT_STREQ(As<IStorageSystemItem>(Item(L"Settings.Inner.nInner"))->GetStorageSystemPath(),
                 (std::wstring(L"/") + InnerDef::kGuid + L"/" + InnerValueDef::kGuid).c_str());
    EXPECT_EQ(Store(L"Settings.Slot[0]")->GetStoreFlags(), 0u);
    IStore* scratch = Store(L"Scratch");
    EXPECT_EQ(scratch->GetNotificationCaps(), 20u);
    EXPECT_EQ(As<IStorageSystemStore>(scratch)->GetChildStorageMode(), 7u);
    EXPECT_EQ(As<IStorageSystemStore>(scratch)->GetOwnOpenFlags(), 0x370u);
    EXPECT_STREQ(As<IStorageSystemItem>(settings)->GetStorageSystemPath(), L"/");
    EXPECT_EQ(As<IStorageSystemItem>(settings)->GetOwnerStore(), settings);
    // Unbound again, rights included, and bound anew.
    auto* init = As<IInitializable>(scratch);
    // Uninit must return the store to its unbound state, with rights and capabilities 0 and no
    // storage store. Leftovers would let Init work on stale bindings.
    init->Uninit();
    EXPECT_EQ(scratch->GetAccessRights(), 0u);
    EXPECT_EQ(scratch->GetNotificationCaps(), 0u);
    EXPECT_EQ(As<IStorageSystemStore>(scratch)->GetChildStorageMode(), 1u);
    EXPECT_EQ(As<IStorageSystemStore>(scratch)->GetOwnStorageStore(), nullptr);
    ASSERT_EQ(init->Init(), 0);
    EXPECT_EQ(scratch->GetAccessRights(), 11u);
    // A child of another store's model has no index here.
    EXPECT_EQ(As<IStoreInternal>(scratch)->GetChildIndex(Item(L"Settings.nArray[2]")), kNoIndex);
    EXPECT_EQ(As<IStoreInternal>(scratch)->GetChildPhysicalIndex(Item(L"Settings.nArray[2]")), kNoIndex);
}

class DataSystemRootWithoutAutoUpdate : public DataSystemRoot
{
protected:
    // Set in the constructor because that runs before SetUp, which reads the flags.
    DataSystemRootWithoutAutoUpdate() { m_flags = kDataSystemNoAutoUpdate; }
};

// Without updates Settings drops from 51 to 16 and takes storage mode 7, the mode Scratch has in
// the default tree. Scratch keeps its 20, so the flag does not touch it.
TEST_F(DataSystemRootWithoutAutoUpdate, NoStoreUpdatesItself)
{
    EXPECT_EQ(Store(L"Settings")->GetNotificationCaps(), 16u);
    EXPECT_EQ(As<IStorageSystemStore>(Store(L"Settings"))->GetChildStorageMode(), 7u);
    EXPECT_EQ(Store(L"Scratch")->GetNotificationCaps(), 20u);
}

class DataSystemRootReadOnly : public DataSystemRoot
{
protected:
    void SetUp() override
    {
        // The keys exist first: a read-only tree creates nothing.
        IDataSystem* writer = nullptr;
        // Uses the literal 0, not m_flags, because this first tree has to be writable. It is
        // released before the read-only one opens.
        ASSERT_EQ(CreateTestModel(m_key, 0, &writer), 0);
        writer->Release();
        m_flags = kDataSystemReadOnly;
        // Only now, with the flag set, does the base create the tree that the test uses.
        DataSystemRoot::SetUp();
    }
};

TEST_F(DataSystemRootReadOnly, OpensWithoutWriteAndRefusesChanges)
{
    EXPECT_EQ(m_root->GetFlags(), kDataSystemReadOnly);
    EXPECT_EQ(As<IStorageSystemStore>(Store(L"Settings"))->GetOwnOpenFlags(), 0x210u);
    EXPECT_EQ(*Value<unsigned int>(L"Settings.uValue")->GetValue(), 50u);
    TestSupport::LogCapture log;
    // Erasing a fixed element gives this same error in a writable tree too, so only the log line
    // shows that the read-only check was the one that refused.
    EXPECT_EQ(Item(L"Settings.nArray[1]")->Erase(), Common::kErrorInvalidOperation);
    EXPECT_TRUE(log.Contains(L"Cannot delete item: Data system 'TestRoot' is read-only"));
}

// The typed values of the same tree.
using ValueItems = DataSystemRoot;

// Per type: default, range, a write in range, one out of range, and a value
// of another registry type written by another writer.
TEST_F(ValueItems, TypedValuesDefaultsRangesAndWrites)
{
    auto* i = Value<int>(L"Settings.iValue");
    EXPECT_EQ(*i->GetDefault(), 3);
    EXPECT_EQ(*i->GetMin(), -10);
    EXPECT_EQ(*i->GetValue(), 3);
    EXPECT_EQ(i->SetValue(-10), 0);
    EXPECT_EQ(*i->GetValue(), -10);
    // The range includes both ends: -10 is taken, -11 and 11 are refused. A refused write must
    // leave the earlier value, which the read below confirms.
    EXPECT_EQ(i->SetValue(-11), Common::kErrorOutOfBounds);
    EXPECT_EQ(i->SetValue(11), Common::kErrorOutOfBounds);
    EXPECT_EQ(*i->GetValue(), -10);

    auto* u = Value<unsigned int>(L"Settings.uValue");
    EXPECT_EQ(u->SetValue(0), Common::kErrorOutOfBounds);
    EXPECT_EQ(u->SetValue(100), 0);
    EXPECT_EQ(m_key.GetValue(kSettings, UIntDef::kGuid)->second, (std::vector<unsigned char>{100, 0, 0, 0}));

    auto* ul = Value<unsigned long>(L"Settings.ulValue");
    // Compares addresses: unsigned long has a type GUID of its own, although it is as wide as
    // unsigned int on Windows.
    EXPECT_EQ(ul->GetValueTypeGuid(), &ITypedValue<unsigned long>::kIid);
    EXPECT_EQ(ul->SetValue(1001), Common::kErrorOutOfBounds);
    EXPECT_EQ(ul->SetValue(1000), 0);
    EXPECT_EQ(*ul->GetValue(), 1000u);

    auto* q = Value<unsigned long long>(L"Settings.u64Value");
    // 10^12 does not fit in 32 bits, so a path that cut the number down would fail here.
    EXPECT_EQ(q->SetValue(1000000000000ull), 0);
    EXPECT_EQ(q->SetValue(1000000000001ull), Common::kErrorOutOfBounds);
    EXPECT_EQ(*q->GetValue(), 1000000000000ull);

    auto* f = Value<float>(L"Settings.fValue");
    EXPECT_EQ(*f->GetDefault(), 0.5f);
    // NaN compares false with both bounds, so a test of the form "below min or above max" alone
    // would let it through.
    EXPECT_EQ(f->SetValue(std::nanf("")), Common::kErrorOutOfBounds);
    EXPECT_EQ(f->SetValue(1.5f), Common::kErrorOutOfBounds);
    EXPECT_EQ(f->SetValue(-0.25f), 0);
    EXPECT_EQ(*f->GetValue(), -0.25f);

    auto* b = Value<bool>(L"Settings.bValue");
    EXPECT_EQ(*b->GetValue(), 1);
    EXPECT_EQ(b->SetValue(0), 0);
    EXPECT_EQ(*b->GetValue(), 0);
    // The setter takes a wider type than bool. With a bool parameter the 2 would turn into true
    // before the range check could see it.
    EXPECT_EQ(b->SetValue(2), Common::kErrorOutOfBounds);

    auto* s = Value<unsigned short*>(L"Settings.szValue");
    EXPECT_STREQ(s->GetDefault(), L"hello");
    EXPECT_EQ(s->SetValue(L"abc"), 0);
    EXPECT_STREQ(s->GetValue(), L"abc");
    // Null is accepted and means empty text. Reading gives a non-null empty string, so callers
    // need no null check, while the registry holds zero bytes, without even a terminator.
    EXPECT_EQ(s->SetValue(nullptr), 0);
    ASSERT_NE(s->GetValue(), nullptr);
    EXPECT_STREQ(s->GetValue(), L"");
    EXPECT_EQ(m_key.GetValue(kSettings, TextDef::kGuid)->second.size(), 0u);

    auto* g = Value<Common::GUID>(L"Settings.guidValue");
    EXPECT_EQ(*g->GetValue(), kGuidDefault);
    const Common::GUID other = {0xAABBCCDD, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    EXPECT_EQ(g->SetValue(other), 0);
    EXPECT_EQ(*g->GetValue(), other);

    auto* blob = Value<void*>(L"Settings.blobValue");
    size_t size = 0;
    const unsigned char bytes[] = {1, 2, 3};
    EXPECT_EQ(blob->SetValue(bytes, 3), 0);
    const void* data = blob->GetValue(&size);
    ASSERT_EQ(size, 3u);
    EXPECT_EQ(memcmp(data, bytes, 3), 0);
    // Null with a size above zero is an error, unlike null for a text. The three bytes written
    // before must survive it.
    EXPECT_EQ(blob->SetValue(nullptr, 4), Common::kErrorInvalidParameter);
    EXPECT_EQ(memcmp(blob->GetValue(&size), bytes, 3), 0);
    EXPECT_EQ(m_key.GetValue(kSettings, BlobDef::kGuid)->first, static_cast<DWORD>(REG_BINARY));
}

// ValueItems is an alias of DataSystemRoot: it gives these tests a suite name of their own while
// SetUp still builds a new tree for each.
TEST_F(ValueItems, ForeignWritesOfTheWrongTypeOrSizeLeaveTheCache)
{
    auto* u = Value<unsigned int>(L"Settings.uValue");
    ASSERT_EQ(*u->GetValue(), 50u);
    bool changed = true;
    // Another writer stores a text, then two bytes where a DWORD belongs.
    m_key.SetString(kSettings, UIntDef::kGuid, L"200");
    TestSupport::LogCapture log;
    EXPECT_NE(As<IStorageSystemValue>(u)->Refresh(&changed), 0);
    // The flag was true before the call and is still true: a failing Refresh does not write it.
    // Callers must look at the result before they trust the flag.
    EXPECT_TRUE(changed);
    EXPECT_EQ(*u->GetValue(), 50u);
    // In range again: refreshed and reported.
    m_key.SetDword(kSettings, UIntDef::kGuid, 60);
    EXPECT_EQ(As<IStorageSystemValue>(u)->Refresh(&changed), 0);
    EXPECT_TRUE(changed);
    EXPECT_EQ(*u->GetValue(), 60u);
    // Nothing was stored in between, so this Refresh succeeds and sets the flag to false itself.
    EXPECT_EQ(As<IStorageSystemValue>(u)->Refresh(&changed), 0);
    EXPECT_FALSE(changed);
}

// Another writer stores a value of the wrong registry type: the refresh
// fails and the value keeps what it held, for every type.
TEST_F(ValueItems, ForeignValuesOfTheWrongTypeLeaveEveryCache)
{
    const DWORD number = 7;
    // With its terminator this text takes 4 bytes, as many as a DWORD. Only the registry type
    // gives it away, so a check of the size alone would accept it.
    const wchar_t text[] = L"7";
    const struct
    {
        const wchar_t* path;
        const wchar_t* name;
        DWORD type;
        const void* data;
        DWORD size;
    } cases[] = {
        {L"Settings.iValue", IntDef::kGuid, REG_SZ, text, sizeof(text)},
        {L"Settings.ulValue", ULongDef::kGuid, REG_SZ, text, sizeof(text)},
        {L"Settings.u64Value", U64Def::kGuid, REG_DWORD, &number, sizeof(number)},
        {L"Settings.fValue", FloatDef::kGuid, REG_SZ, text, sizeof(text)},
        {L"Settings.bValue", BoolDef::kGuid, REG_SZ, text, sizeof(text)},
        {L"Settings.guidValue", GuidDef::kGuid, REG_DWORD, &number, sizeof(number)},
        {L"Settings.szValue", TextDef::kGuid, REG_DWORD, &number, sizeof(number)},
        {L"Settings.blobValue", BlobDef::kGuid, REG_DWORD, &number, sizeof(number)},
    };
    TestSupport::LogCapture log;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        IItem* item = Item(c.path);
        auto* storage = As<IStorageSystemValue>(item);
        bool changed = false;
        // Must succeed first, so that the failure below can come only from the foreign value.
        ASSERT_EQ(storage->Refresh(&changed), 0);
        m_key.SetValue(kSettings, c.name, c.type, c.data, c.size);
        changed = false;
        EXPECT_NE(storage->Refresh(&changed), 0);
        EXPECT_FALSE(changed);
    }
    // Nothing in this tree was set before, so what the values kept are the model's defaults.
    EXPECT_EQ(*Value<int>(L"Settings.iValue")->GetValue(), 3);
    EXPECT_EQ(*Value<unsigned long long>(L"Settings.u64Value")->GetValue(), 5u);
    EXPECT_EQ(*Value<float>(L"Settings.fValue")->GetValue(), 0.5f);
    EXPECT_EQ(*Value<Common::GUID>(L"Settings.guidValue")->GetValue(), kGuidDefault);
    EXPECT_STREQ(Value<unsigned short*>(L"Settings.szValue")->GetValue(), L"hello");
    size_t size = 0;
    Value<void*>(L"Settings.blobValue")->GetValue(&size);
    EXPECT_EQ(size, 4u);
}

TEST_F(ValueItems, ForeignDwordOfTwoBytesLeavesTheCache)
{
    // The registry hands a two-byte REG_DWORD over as a success; the storage
    // layer sees the size it returned and reports the value as corrupt.
    auto* u = Value<unsigned int>(L"Settings.uValue");
    ASSERT_EQ(*u->GetValue(), 50u);
    // Read as a number these bytes would be 2313, which the range [1, 100] would turn into 100. A
    // value that took them in could not still read 50.
    const unsigned char two[2] = {9, 9};
    m_key.SetValue(kSettings, UIntDef::kGuid, REG_DWORD, two, 2);
    bool changed = false;
    TestSupport::LogCapture log;
    EXPECT_NE(As<IStorageSystemValue>(u)->Refresh(&changed), 0);
    EXPECT_EQ(*u->GetValue(), 50u);
}

// Refresh accepts a stored number outside the range, and the limit is applied on reading: 200
// reads as 100 and 0 as 1.
TEST_F(ValueItems, StoredOutOfRangeReadsClamped)
{
    m_key.SetDword(kSettings, UIntDef::kGuid, 200);
    auto* u = Value<unsigned int>(L"Settings.uValue");
    bool changed = false;
    ASSERT_EQ(As<IStorageSystemValue>(u)->Refresh(&changed), 0);
    EXPECT_EQ(*u->GetValue(), 100u);
    // Compares pointers: a value over the maximum hands out the address of the maximum itself, not
    // of a clamped copy.
    EXPECT_EQ(u->GetValue(), u->GetMax());
    m_key.SetDword(kSettings, UIntDef::kGuid, 0);
    ASSERT_EQ(As<IStorageSystemValue>(u)->Refresh(&changed), 0);
    EXPECT_EQ(*u->GetValue(), 1u);
}

// Writes 200 to a value with range [1, 100] under four sets of flags. It is stored as 100, dropped
// so that 50 stays, or stored as it is, with the reading clamped or not. Each write reports
// success, so the result alone does not tell a caller what was stored.
TEST(ValueItemsWriteModes, ClampDropUncheckedAndNoClamp)
{
    const struct
    {
        uint32_t flags;
        Common::ErrorCode result;
        unsigned int stored; // after writing 200, then reading
        unsigned int read;
    } cases[] = {
        {0x40, 0, 100, 100},
        {0x60, 0, 50, 50},
        {0x20, 0, 200, 100},
        {0x20 | kDataSystemNoClamp, 0, 200, 200},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.flags);
        TestSupport::TempRegistryKey key;
        IDataSystem* root = nullptr;
        ASSERT_EQ(CreateTestModel(key, c.flags, &root), 0);
        IItem* item = nullptr;
        ASSERT_EQ(root->GetItemByPath(L"Settings.uValue", &item), 0);
        auto* u = As<ITypedValue<unsigned int>>(item);
        EXPECT_EQ(u->SetValue(200), c.result);
        // Looks at the lowest byte only, which is enough because 200 still fits in one byte.
        EXPECT_EQ(key.GetValue(kSettings, UIntDef::kGuid)->second[0], static_cast<unsigned char>(c.stored));
        EXPECT_EQ(*u->GetValue(), c.read);
        // Each case has its own key and root, and the root goes before the key leaves scope.
        root->Release();
    }
}

// Changes a plain value, an array element and a text first, so that the reset is seen to reach
// each of these kinds.
TEST_F(DataSystemRoot, ResetToDefaultWritesEveryDefault)
{
    ASSERT_EQ(Value<unsigned int>(L"Settings.uValue")->SetValue(9), 0);
    ASSERT_EQ(Value<int>(L"Settings.nArray[2]")->SetValue(99), 0);
    ASSERT_EQ(Value<unsigned short*>(L"Settings.szValue")->SetValue(L"x"), 0);
    EXPECT_EQ(Store(L"Settings")->ResetToDefault(0), 0);
    EXPECT_EQ(*Value<unsigned int>(L"Settings.uValue")->GetValue(), 50u);
    EXPECT_EQ(*Value<int>(L"Settings.nArray[2]")->GetValue(), 10);
    EXPECT_STREQ(Value<unsigned short*>(L"Settings.szValue")->GetValue(), L"hello");
}

TEST_F(DataSystemRoot, EnumerationOrderFiltersAndStop)
{
    // Collects paths and can end the walk at a chosen item. Both limits are compared after the
    // item is added, so they count from 1 and the initial 0 never matches.
    class CCollect final : public IItemEnumTarget
    {
    public:
        Common::ErrorCode OnEnumeratedItem(IItem* item, bool* stop) override
        {
            names.emplace_back(item->GetPath());
            if (names.size() == stopAt)
                *stop = true;
            // 7 is just a recognisable nonzero result. EnumItems must end the walk and pass this
            // number on unchanged.
            return names.size() == failAt ? 7 : 0;
        }
        std::vector<std::wstring> names;
        size_t stopAt = 0;
        size_t failAt = 0;
    };
    IStore* settings = Store(L"Settings");
    CCollect direct;
    ASSERT_EQ(settings->EnumItems(&direct, nullptr), 0);
    // Ten single values, four array elements, Inner and two slots make 17. The empty Entry vector
    // contributes nothing.
    ASSERT_EQ(direct.names.size(), 17u);
    EXPECT_EQ(direct.names[0], L"TestRoot.Settings.iValue");
    EXPECT_EQ(direct.names[13], L"TestRoot.Settings.nArray[3]");
    EXPECT_EQ(direct.names[14], L"TestRoot.Settings.Inner");
    EXPECT_EQ(direct.names[16], L"TestRoot.Settings.Slot[1]");

    const EnumItemsFilter storesOnly{1, &IStore::kIid, nullptr};
    CCollect stores;
    ASSERT_EQ(m_root->EnumItems(&stores, &storesOnly), 0);
    // The order goes level by level: a store lists its own children, here Settings and Scratch,
    // before the walk enters the first of them.
    EXPECT_EQ(stores.names,
              (std::vector<std::wstring>{L"TestRoot.Settings", L"TestRoot.Scratch", L"TestRoot.Settings.Inner",
                                         L"TestRoot.Settings.Slot[0]", L"TestRoot.Settings.Slot[1]"}));
    // A first field of 0 keeps to direct children. Inner and the slots hold unsigned int values
    // too, yet only uValue is reported.
    const EnumItemsFilter typed{0, &ITypedValue<unsigned int>::kIid, nullptr};
    CCollect uints;
    ASSERT_EQ(settings->EnumItems(&uints, &typed), 0);
    EXPECT_EQ(uints.names, std::vector<std::wstring>{L"TestRoot.Settings.uValue"});
    // A stop inside a nested store ends the outer walks too.
    const EnumItemsFilter all{1, nullptr, nullptr};
    CCollect stopped;
    // The first two items are Settings and Scratch, so the fourth is uValue, met inside the nested
    // walk of Settings. A stop is a success, unlike a callback's error.
    stopped.stopAt = 4;
    EXPECT_EQ(m_root->EnumItems(&stopped, &all), 0);
    EXPECT_EQ(stopped.names.size(), 4u);
    CCollect failed;
    failed.failAt = 1;
    EXPECT_EQ(m_root->EnumItems(&failed, &all), 7);
    EXPECT_EQ(failed.names.size(), 1u);
    const EnumItemsFilter byModel{0, nullptr, NodeDescriptorOf<SlotDef>()->GetGuid()};
    CCollect none;
    // Filtering by model GUID is refused before any callback, so a caller gets an error and not an
    // unfiltered list.
    EXPECT_EQ(settings->EnumItems(&none, &byModel), Common::kErrorNotImplemented);
    EXPECT_TRUE(none.names.empty());
}

TEST(DataSystemRootLifetime, RootLivesWhileAnyItemIsHeldAndIsDestroyedOnce)
{
    TestSupport::TempRegistryKey key;
    CListener listener;
    IDataSystem* root = nullptr;
    ASSERT_EQ(CreateTestModel(key, 0, &root, &listener), 0);
    IItem* held = nullptr;
    ASSERT_EQ(root->QueryItemByPath(L"Settings.Slot[1].nSlot", &held), 0);
    // The root counts for the whole tree: the creator's reference is one and the queried item the
    // second. Unlike GetItemByPath, QueryItemByPath hands over a reference that must be released.
    EXPECT_EQ(As<IItemInternal>(root)->GetRefCount(), 2u);
    EXPECT_EQ(As<IItemInternal>(held)->GetRootObject(), static_cast<IItem*>(root));
    root->Release();
    // The creator has let go, but the held item keeps the whole tree alive, storage included: its
    // path still reads and its value can still be written.
    EXPECT_EQ(listener.calls, 0);
    EXPECT_STREQ(held->GetPath(), L"TestRoot.Settings.Slot[1].nSlot");
    EXPECT_EQ(As<ITypedValue<unsigned int>>(held)->SetValue(3), 0);
    held->Release();
    EXPECT_EQ(listener.calls, 1);
    // The root is destroyed by now, so only the pointer's value is compared.
    EXPECT_EQ(listener.last, root);
}

// The registry refuses a lasting key below a volatile one, so creation gets as far as the root and
// fails at Settings. What was built by then must be taken down again.
TEST(DataSystemRootLifetime, FailedCreationLeavesNothingAndTellsTheListener)
{
    TestSupport::TempRegistryKey key;
    // Another writer made the root key volatile: no Settings key can be made in it.
    HKEY created = nullptr;
    ASSERT_EQ(RegCreateKeyExW(key.Key(), kRoot.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
                              &created, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(created);
    CListener listener;
    // A marker again: a failed creation must not touch the caller's pointer, so nobody releases a
    // root that was never handed out.
    IDataSystem* root = reinterpret_cast<IDataSystem*>(1);
    // Taken after the test's own handle is closed, otherwise that handle would shift the slot.
    const HKEY before = FreeHandleSlot();
    TestSupport::LogCapture log;
    EXPECT_NE(CreateTestModel(key, 0, &root, &listener), 0);
    EXPECT_EQ(root, reinterpret_cast<IDataSystem*>(1));
    // The half-built root still reports its end exactly once, so a listener that counts live roots
    // stays right.
    EXPECT_EQ(listener.calls, 1);
    EXPECT_EQ(FreeHandleSlot(), before);
}

TEST(DataSystemRootLifetime, ManyCyclesLeaveNoKeyOpen)
{
    TestSupport::TempRegistryKey key;
    HKEY before = nullptr;
    // The first round is a warm-up: handles that stay open after first use are already there when
    // the second round takes its new mark. Only the last 20 cycles are measured.
    for (int round = 0; round < 2; ++round)
    {
        before = FreeHandleSlot();
        for (int cycle = 0; cycle < 20; ++cycle)
        {
            IDataSystem* root = nullptr;
            ASSERT_EQ(CreateTestModel(key, 0, &root), 0);
            IItem* item = nullptr;
            ASSERT_EQ(root->GetItemByPath(L"Settings.szValue", &item), 0);
            // Switching between two texts makes each cycle write something other than what the
            // last one left in the registry.
            ASSERT_EQ(As<ITypedValue<unsigned short*>>(item)->SetValue(cycle % 2 ? L"odd" : L"even"), 0);
            root->Release();
        }
    }
    EXPECT_EQ(FreeHandleSlot(), before);
}
} // namespace DataSystemTest
