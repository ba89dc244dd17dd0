#include "common/SecurityAttributes.h"
#include "models/settings/HalvornChannelsDataSystem.h"
#include "tests/models/ModelFixture.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

namespace ModelsTest
{
namespace
{
const std::wstring kRootKey = L"{D0FE5C3A-52D3-4C1A-BDDB-8A88A6D3D0A5}";
const std::wstring kCommon = L"{26CFA914-6513-4828-A53D-7BA35D9C2F72}";
const std::wstring kRadar = L"{01E34D10-4B0A-11E5-99F9-50E549C4ED27}";
const std::wstring kSharedRender = L"{D21C6324-3414-4455-90A1-C9D8089392AB}";
const std::wstring kCursor2D = L"{01E34D11-4B0A-11E5-99F9-50E549C4ED27}";
const std::wstring kCursor3D = L"{01E34D12-4B0A-11E5-99F9-50E549C4ED27}";
const std::wstring kEnhancer = L"{01E34D13-4B0A-11E5-99F9-50E549C4ED27}";
const std::wstring kSkins = L"{6202D0DA-C8E7-11E5-83B8-F07959607BB1}";
const std::wstring kSkin = L"{71F60F56-C8E7-11E5-83B8-F07959607BB1}";

class SettingsModel : public ModelRootTest
{
protected:
    void Create(uint32_t flags = 0)
    {
        ASSERT_EQ(Models::CreateHalvornChannelsDataSystem(&m_root, flags, m_desc, nullptr, nullptr), 0);
    }
    uint64_t SkinCount()
    {
        const Common::GUID guid = ParseModelGuid(kSkin.c_str());
        return Store(L"Skins")->GetItemCount(&guid);
    }
};

const std::set<std::wstring> kFixedKeys = {
    kCommon,
    In({kCommon, kRadar}),
    In({kCommon, kRadar, kSharedRender}),
    In({kCommon, kRadar, L"{EAD0AD21-4B0A-11E5-99F9-50E549C4ED27}"}),
    In({kCommon, kCursor2D}),
    In({kCommon, kCursor2D, L"{B52BB649-DA80-4A56-BD1F-4ABE266692A9}"}),
    In({kCommon, kCursor2D, L"{B52BB64A-DA80-4A56-BD1F-4ABE266692A9}"}),
    In({kCommon, kCursor3D}),
    In({kCommon, kCursor3D, L"{4990B53E-052C-4E0A-B781-B4398F1196F7}"}),
    In({kCommon, kCursor3D, L"{CDBCE49C-ECCB-413F-9A9A-4C2A06EC63D3}"}),
    In({kCommon, kEnhancer}),
    In({kCommon, kEnhancer, kSharedRender}),
    kSkins,
};

// Every type, both store flag words, the fixed array with its provider
// default and the vector's parent.
const std::vector<StoredRow> kStoredRows = {
    {L"szConfiguratorId", L"", L"{27B2565C-F991-4C01-83B5-78F7F4B8B74E}", REG_SZ, TextBytes(L"")},
    {L"CommonGraphics.bTestMode", kCommon, L"{6F815DE1-797D-11E5-BE28-50E549C4ED27}", REG_DWORD, DwordBytes(0)},
    {L"CommonGraphics.productUIOpenMode", kCommon, L"{7D94FCA9-D4CB-47EA-B0FB-6917FDD13B59}", REG_DWORD, DwordBytes(0)},
    {L"CommonGraphics.Radar.Render.fCamViewAngle_deg", In({kCommon, kRadar, kSharedRender}),
     L"{C8632083-4B0D-11E5-99F9-50E549C4ED27}", REG_DWORD, DwordBytes(FloatBits(50.0f))},
    {L"CommonGraphics.Radar.Render.bDisplayOn", In({kCommon, kRadar, kSharedRender}),
     L"{C863208C-4B0D-11E5-99F9-50E549C4ED27}", REG_DWORD, DwordBytes(1)},
    {L"CommonGraphics.Cursor2D.Design.uCursorColor",
     In({kCommon, kCursor2D, L"{B52BB649-DA80-4A56-BD1F-4ABE266692A9}"}), L"{A53DE9C5-4B21-11E5-99F9-50E549C4ED27}",
     REG_DWORD, DwordBytes(0xFF1594C3)},
    {L"CommonGraphics.Cursor2D.Render.fScaleRatio", In({kCommon, kCursor2D, L"{B52BB64A-DA80-4A56-BD1F-4ABE266692A9}"}),
     L"{C8632085-4B0D-11E5-99F9-50E549C4ED27}", REG_DWORD, DwordBytes(FloatBits(0.2f))},
    {L"CommonGraphics.Cursor3D.Render.fCamViewAngle_deg",
     In({kCommon, kCursor3D, L"{CDBCE49C-ECCB-413F-9A9A-4C2A06EC63D3}"}), L"{7215CD90-3575-4899-96FF-664E51262199}",
     REG_DWORD, DwordBytes(FloatBits(41.51f))},
    {L"CommonGraphics.Enhancer.szSignalName[0]", In({kCommon, kEnhancer}), L"{2AFEDCD0-79A1-11E5-BE28-50E549C4ED27}, 0",
     REG_SZ, TextBytes(L"Full Range")},
    {L"CommonGraphics.Enhancer.szSignalName[2]", In({kCommon, kEnhancer}), L"{2AFEDCD0-79A1-11E5-BE28-50E549C4ED27}, 2",
     REG_SZ, TextBytes(L"Medium Only")},
    {L"CommonGraphics.Enhancer.szSignalName[3]", In({kCommon, kEnhancer}), L"{2AFEDCD0-79A1-11E5-BE28-50E549C4ED27}, 3",
     REG_SZ, TextBytes(L"Treble Only")},
    {L"CommonGraphics.Enhancer.szAudioBoostTitle", In({kCommon, kEnhancer}), L"{2AFEDCD1-79A1-11E5-BE28-50E549C4ED27}",
     REG_SZ, TextBytes(L"Audio Boost")},
    {L"Skins.CurrentSkinId", kSkins, L"{C9B2329E-29E0-44F9-8B08-62248643A4DC}", REG_SZ,
     TextBytes(L"{00000000-0000-0000-0000-000000000000}")},
};

const ValueCounts kValueCounts = {
    {L"", 1},
    {kCommon, 2},
    {In({kCommon, kRadar}), 0},
    {In({kCommon, kRadar, kSharedRender}), 4},
    {In({kCommon, kCursor2D, L"{B52BB64A-DA80-4A56-BD1F-4ABE266692A9}"}), 8},
    {In({kCommon, kEnhancer}), 6},
    {In({kCommon, kEnhancer, kSharedRender}), 4},
    {kSkins, 1},
};

TEST_F(SettingsModel, AnEmptyProductKeyGetsTheWholeFixedPartAndASecondCreationReadsItBack)
{
    Create();
    auto check = [&](const wchar_t* round)
    {
        SCOPED_TRACE(round);
        EXPECT_EQ(KeyTree(kRootKey), kFixedKeys);
        ExpectStored(kRootKey, kStoredRows, kValueCounts, L"CommonGraphics.Cursor2D.Design.uCursorColor");
    };
    check(L"first creation");
    const std::wstring design = In({kRootKey, kCommon, kCursor2D, L"{B52BB649-DA80-4A56-BD1F-4ABE266692A9}"});
    EXPECT_EQ(Dword(Value(design, L"{A53DE9C5-4B21-11E5-99F9-50E549C4ED27}")), 0xFF1594C3u);
    EXPECT_EQ(SkinCount(), 0u);

    TearDown();
    WriteDword(design, L"{A53DE9C5-4B21-11E5-99F9-50E549C4ED27}", 0x123456);
    Create();
    check(L"second creation");
    EXPECT_EQ(Dword(Value(design, L"{A53DE9C5-4B21-11E5-99F9-50E549C4ED27}")), 0x123456u);
    EXPECT_EQ(*Typed<unsigned int>(L"CommonGraphics.Cursor2D.Design.uCursorColor")->GetValue(), 0x123456u);
    EXPECT_STREQ(Typed<unsigned short*>(L"CommonGraphics.Enhancer.szSignalName[1]")->GetValue(), L"Bass Only");
}

TEST_F(SettingsModel, ChildrenAreBuiltInTableOrder)
{
    Create();
    using Names = std::vector<std::wstring>;
    EXPECT_EQ(ChildNames(m_root), (Names{L"szConfiguratorId", L"CommonGraphics", L"Skins"}));
    EXPECT_EQ(ChildNames(Store(L"CommonGraphics.Enhancer")),
              (Names{L"szSignalName", L"szSignalName", L"szSignalName", L"szSignalName", L"szAudioBoostTitle",
                     L"szRadarSignalTitle", L"Render"}));
    IItem* skin = nullptr;
    ASSERT_EQ(Store(L"Skins")->InsertDefaultItemAs(L"Skin", &skin), 0);
    EXPECT_EQ(ChildNames(As<IStore>(skin)),
              (Names{L"szSkinName", L"ID", L"szUIBackgroundPath", L"Radar", L"Enhancer", L"Cursor3D"}));
}

TEST(SettingsModelDefaults, SignalNamesFollowTheElementIndex)
{
    const std::pair<uint64_t, const wchar_t*> cases[] = {
        {0, L"Full Range"},  {1, L"Bass Only"}, {2, L"Medium Only"},
        {3, L"Treble Only"}, {4, L"Signal"},    {kNoIndex, L"Signal"},
    };
    for (const auto& [index, name] : cases)
        EXPECT_STREQ(Models::GetDefaultSignalName(index), name) << index;
}

TEST_F(SettingsModel, OneDefinitionIsOneDescriptorAndLikeNamedDefinitionsAreTwo)
{
    Create();
    IItem* skin = nullptr;
    ASSERT_EQ(Store(L"Skins")->InsertDefaultItemAs(L"Skin", &skin), 0);
    const struct
    {
        const wchar_t* first;
        const wchar_t* second;
        bool same;
    } pairs[] = {
        {L"CommonGraphics.Radar.Render", L"CommonGraphics.Enhancer.Render", true},
        {L"CommonGraphics.Radar.Render.fCamViewAngle_deg", L"CommonGraphics.Cursor2D.Render.fCamViewAngle_deg", true},
        {L"CommonGraphics.Radar.Render.fCamViewAngle_deg", L"CommonGraphics.Enhancer.Render.fCamViewAngle_deg", true},
        {L"CommonGraphics.Radar.Render.uAntialias", L"CommonGraphics.Cursor3D.Render.uAntialias", true},
        {L"CommonGraphics.Cursor2D.Render.fAlpha", L"Skins.Skin[0].Cursor3D.Render.fAlpha", true},
        {L"CommonGraphics.Cursor2D.Render.fScaleRatio", L"Skins.Skin[0].Radar.Render.fScaleRatio", true},
        {L"CommonGraphics.Cursor2D.Render.fObjectPosXRatio", L"Skins.Skin[0].Enhancer.Render.fObjectPosXRatio", true},
        {L"CommonGraphics.Enhancer.szSignalName[0]", L"CommonGraphics.Enhancer.szSignalName[3]", true},
        {L"CommonGraphics.Cursor3D.Render.fCamViewAngle_deg", L"CommonGraphics.Radar.Render.fCamViewAngle_deg", false},
        {L"Skins.Skin[0].Enhancer.Render.fScaleRatio", L"Skins.Skin[0].Radar.Render.fScaleRatio", false},
        {L"Skins.Skin[0].Cursor3D.Render.fScaleRatio", L"CommonGraphics.Cursor2D.Render.fScaleRatio", false},
        {L"CommonGraphics.Cursor2D.Render", L"Skins.Skin[0].Radar.Render", false},
        {L"CommonGraphics.Cursor2D.Design", L"Skins.Skin[0].Radar.Design", false},
        {L"CommonGraphics.Radar", L"Skins.Skin[0].Radar", false},
    };
    for (const auto& p : pairs)
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(p.first) + L" / " + p.second));
        IItem* first = Item(p.first);
        IItem* second = Item(p.second);
        ASSERT_TRUE(first && second);
        EXPECT_NE(first, second);
        EXPECT_EQ(first->GetDescriptor() == second->GetDescriptor(), p.same);
        EXPECT_EQ(memcmp(first->GetModelGuid(), second->GetModelGuid(), sizeof(Common::GUID)) == 0, p.same);
        EXPECT_STREQ(first->GetName(), second->GetName());
    }
    // A second instance shares the first one's descriptors.
    IDataSystem* other = nullptr;
    ASSERT_EQ(Models::CreateHalvornChannelsDataSystem(&other, 0, m_desc, nullptr, nullptr), 0);
    EXPECT_EQ(ItemAt(other, L"CommonGraphics.bTestMode")->GetDescriptor(),
              Item(L"CommonGraphics.bTestMode")->GetDescriptor());
    EXPECT_EQ(other->GetDescriptor(), m_root->GetDescriptor());
    other->Release();
}

TEST_F(SettingsModel, SkinEntriesAreInsertedErasedAndLoadedFromAnotherWriter)
{
    Create();
    IItem* skin = nullptr;
    ASSERT_EQ(Store(L"Skins")->InsertDefaultItemAs(L"Skin", &skin), 0);
    EXPECT_STREQ(skin->GetPath(), L"HalvornChannelsDataSystem.Skins.Skin[0]");
    ASSERT_EQ(Typed<unsigned short*>(L"Skins.Skin[0].szSkinName")->SetValue(L"Night"), 0);
    const Common::GUID id = ParseModelGuid(L"{01234567-89AB-CDEF-0123-456789ABCDEF}");
    ASSERT_EQ(Typed<Common::GUID>(L"Skins.Skin[0].ID")->SetValue(id), 0);

    const std::wstring entry = In({kRootKey, kSkins, kSkin + L", 0"});
    EXPECT_EQ(Text(Value(entry, L"{64A679E6-C98D-11E5-83BC-F07959607BB1}")), L"Night");
    EXPECT_EQ(Text(Value(entry, L"{272B2C3B-0602-4662-93CE-642AB09EA369}")), L"{01234567-89AB-CDEF-0123-456789ABCDEF}");
    EXPECT_EQ(ValueCount(entry), 3u);
    const std::wstring cursorRender =
        In({entry, L"{CB4C2654-C989-11E5-83BC-F07959607BB1}", L"{9F629661-4B21-11E5-99F9-50E549C4ED27}"});
    EXPECT_EQ(ValueCount(cursorRender), 6u);
    EXPECT_EQ(Dword(Value(cursorRender, L"{7F7BDBC0-4B25-11E5-99F9-50E549C4ED27}")), FloatBits(2.7f));
    EXPECT_EQ(KeyTree(entry).size(), 9u);

    ASSERT_EQ(skin->Erase(), 0);
    EXPECT_FALSE(HasKey(entry));
    EXPECT_EQ(SkinCount(), 0u);

    WriteText(In({kRootKey, kSkins, kSkin + L", 3"}), L"{64A679E6-C98D-11E5-83BC-F07959607BB1}", L"Day");
    ASSERT_TRUE(WaitFor([&] { return SkinCount() == 1; }));
    EXPECT_STREQ(Typed<unsigned short*>(L"Skins.Skin[0].szSkinName")->GetValue(), L"Day");
    EXPECT_EQ(Item(L"Skins.Skin[0]")->GetPhysicalIndex(), 3u);

    IItem* made = nullptr;
    ASSERT_EQ(Models::CreateSkinEntry(Store(L"Skins"), &made), 0);
    EXPECT_EQ(made->GetParent(), Store(L"Skins"));
    EXPECT_EQ(SkinCount(), 1u);
    made->DeletingDestructor(1);
}

TEST_F(SettingsModel, WritesOutsideARangeAreRefused)
{
    Create();
    IItem* skin = nullptr;
    ASSERT_EQ(Store(L"Skins")->InsertDefaultItemAs(L"Skin", &skin), 0);
    const struct
    {
        const wchar_t* path;
        float value;
        int expected;
    } cases[] = {
        {L"CommonGraphics.Cursor2D.Render.fAlpha", 0.05f, 10},
        {L"Skins.Skin[0].Radar.Render.fAlpha", 0.05f, 10},
        {L"Skins.Skin[0].Enhancer.Render.fAlpha", 0.05f, 10},
        {L"Skins.Skin[0].Cursor3D.Render.fAlpha", 0.05f, 10},
        {L"Skins.Skin[0].Enhancer.Render.fScaleRatio", 0.3f, 0},
        {L"Skins.Skin[0].Enhancer.Render.fScaleRatio", 0.4f, 10},
        {L"Skins.Skin[0].Radar.Render.fScaleRatio", 0.4f, 0},
        {L"CommonGraphics.Cursor3D.Render.fCamViewAngle_deg", 2.5f, 0},
        {L"CommonGraphics.Cursor3D.Render.fCamViewAngle_deg", 180.5f, 10},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.path) + L" " + std::to_wstring(c.value)));
        auto* value = Typed<float>(c.path);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->SetValue(c.value), c.expected);
        if (c.expected == 0)
        {
            EXPECT_EQ(*value->GetValue(), c.value);
        }
    }
    auto* mode = Typed<int>(L"CommonGraphics.productUIOpenMode");
    for (int v : {INT_MIN, -1, INT_MAX})
    {
        EXPECT_EQ(mode->SetValue(v), 0);
        EXPECT_EQ(*mode->GetValue(), v);
    }
    auto* testMode = Typed<bool>(L"CommonGraphics.bTestMode");
    EXPECT_EQ(testMode->SetValue(1), 0);
    EXPECT_EQ(Dword(Value(In({kRootKey, kCommon}), L"{6F815DE1-797D-11E5-BE28-50E549C4ED27}")), 1u);
    EXPECT_EQ(Store(L"CommonGraphics")->ResetToDefault(0), 0);
    EXPECT_EQ(Dword(Value(In({kRootKey, kCommon}), L"{6F815DE1-797D-11E5-BE28-50E549C4ED27}")), 0u);
    // Every default lies inside its range.
    EXPECT_EQ(m_root->ResetToDefault(0), 0);
    EXPECT_EQ(*Typed<float>(L"Skins.Skin[0].Enhancer.Render.fScaleRatio")->GetValue(), 0.2f);
}

TEST_F(SettingsModel, CreationFlagsChooseScopeAndStorage)
{
    {
        SCOPED_TRACE("0: the machine's key, mode 0x270, the given security attributes");
        Common::CSecurityAttributes& security = ProductStorageSystem::GetDefaultSecurityAttributes();
        SECURITY_ATTRIBUTES own = *security.Get();
        ASSERT_EQ(Models::CreateHalvornChannelsDataSystem(&m_root, 0, m_desc, nullptr, &own), 0);
        EXPECT_EQ(RootOpenMode(m_root), 0x270u);
        auto* registry = static_cast<StorageSystem::Registry::IRegistryProperties*>(
            RootStorageStore(m_root)->GetStorageSystem()->GetProperties()->QueryInterface(
                StorageSystem::Registry::IRegistryProperties::kIid));
        ASSERT_NE(registry, nullptr);
        EXPECT_EQ(registry->GetSecurityAttributes(), &own);
        EXPECT_TRUE(HasKey(kRootKey));
        TearDown();
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, Key(L"").c_str());
    }
    {
        SCOPED_TRACE("0x2000: the current user's key");
        Create(Models::kCreateCurrentUser);
        EXPECT_FALSE(KeyTree(kRootKey, HKEY_CURRENT_USER).empty());
        EXPECT_FALSE(HasKey(kRootKey));
        EXPECT_EQ(m_root->GetFlags() & Models::kCreateCurrentUser, 0u);
        TearDown();
    }
    {
        SCOPED_TRACE("0x600 without friendly storage: cleared with a warning");
        TestSupport::LogCapture log;
        Create(kDataSystemFriendlyStorage);
        EXPECT_TRUE(log.Contains(L"WARNING: friendly storage flags modified: 0x600 replaced by 0x0"));
        EXPECT_EQ(m_root->GetFlags(), 0u);
        EXPECT_EQ(
            Value(In({kRootKey, kCommon, kRadar, kSharedRender}), L"{C8632083-4B0D-11E5-99F9-50E549C4ED27}")->type,
            static_cast<DWORD>(REG_DWORD));
        TearDown();
    }
    {
        SCOPED_TRACE("0x1000: the shared storage system, refused with security attributes");
        Create(Models::kCreateSharedStorage);
        IDataSystem* second = nullptr;
        ASSERT_EQ(
            Models::CreateHalvornChannelsDataSystem(&second, Models::kCreateSharedStorage, m_desc, nullptr, nullptr),
            0);
        EXPECT_EQ(second->GetLock(), m_root->GetLock());
        second->Release();
        TearDown();
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, Key(L"").c_str());
        SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
        IDataSystem* refused = nullptr;
        TestSupport::LogCapture log;
        EXPECT_EQ(
            Models::CreateHalvornChannelsDataSystem(&refused, Models::kCreateSharedStorage, m_desc, nullptr, &security),
            12);
        EXPECT_EQ(refused, nullptr);
        EXPECT_FALSE(HasKey(L""));
        EXPECT_TRUE(log.Lines().empty());
    }
}

TEST_F(SettingsModel, BuildsOnACallersStorageSystemAndClosesWhatItOpened)
{
    Create();
    TearDown();
    const int keyHandlesBefore = OpenHandles(L"Key");
    Create();
    TearDown();
    EXPECT_EQ(OpenHandles(L"Key"), keyHandlesBefore);

    Common::CCountedRef<StorageSystem::IStorageSystem> system;
    ASSERT_EQ(ProductStorageSystem::CreateStorageSystem(ProductStorageSystem::kScopeMachine, system.Receive(),
                                                        ResolveProductDesc(m_desc), 0x270, nullptr, nullptr, false),
              0);
    ASSERT_EQ(Models::BuildHalvornChannelsDataSystem(&m_root, system.Get(), 0, nullptr), 0);
    EXPECT_EQ(RootStorageStore(m_root)->GetStorageSystem(), system.Get());
    EXPECT_EQ(*Typed<unsigned int>(L"CommonGraphics.Cursor2D.Design.uCursorColor")->GetValue(), 0xFF1594C3u);
    TearDown();
    IDataSystem* none = nullptr;
    EXPECT_EQ(Models::BuildHalvornChannelsDataSystem(&none, nullptr, 0, nullptr), 11);
    EXPECT_EQ(none, nullptr);
}

// A value another process wrote in a form the storage cannot read is one of
// another registry type: a fixed value is reset to its default.
TEST_F(SettingsModel, OddlyTypedValuesStopNoCreation)
{
    const std::wstring design = In({kRootKey, kCommon, kCursor2D, L"{B52BB649-DA80-4A56-BD1F-4ABE266692A9}"});
    const std::wstring skins = In({kRootKey, kSkins});
    const std::wstring configurator = L"{27B2565C-F991-4C01-83B5-78F7F4B8B74E}";
    const std::wstring color = L"{A53DE9C5-4B21-11E5-99F9-50E549C4ED27}";
    const std::wstring skinId = L"{C9B2329E-29E0-44F9-8B08-62248643A4DC}";
    ExpectOddValuesStopNoCreation(
        kRootKey,
        [&](IDataSystem** root) { return Models::CreateHalvornChannelsDataSystem(root, 0, m_desc, nullptr, nullptr); },
        [&](const OddValue& odd)
        {
            WriteOdd(kRootKey, configurator, odd);
            WriteOdd(skins, skinId, odd);
            WriteDword(design, color, 0x123456);
        },
        [&](const OddValue&)
        {
            EXPECT_STREQ(Typed<unsigned short*>(L"szConfiguratorId")->GetValue(), L"");
            EXPECT_EQ(Value(kRootKey, configurator)->type, static_cast<DWORD>(REG_SZ));
            EXPECT_EQ(Text(Value(kRootKey, configurator)), L"");
            EXPECT_EQ(Text(Value(skins, skinId)), L"{00000000-0000-0000-0000-000000000000}");
            EXPECT_EQ(*Typed<unsigned int>(L"CommonGraphics.Cursor2D.Design.uCursorColor")->GetValue(), 0x123456u);
            EXPECT_EQ(Dword(Value(design, color)), 0x123456u);
        });
}

TEST_F(SettingsModel, AFailedCreationLeavesNothingBehind)
{
    Create();
    TearDown();
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, Key(L"").c_str());

    ExpectFailedCreationsLeaveNothing(
        kRootKey,
        [&](IDataSystem** root) { return Models::CreateHalvornChannelsDataSystem(root, 0, m_desc, nullptr, nullptr); });

    // A root key that held another writer's data keeps it, and gains no key.
    CreateVolatileKey(kRootKey);
    WriteRaw(kRootKey, L"{27B2565C-F991-4C01-83B5-78F7F4B8B74E}", REG_SZ, L"other", sizeof(L"other"),
             REG_OPTION_VOLATILE);
    IDataSystem* root = nullptr;
    EXPECT_NE(Models::CreateHalvornChannelsDataSystem(&root, 0, m_desc, nullptr, nullptr), 0);
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(Text(Value(kRootKey, L"{27B2565C-F991-4C01-83B5-78F7F4B8B74E}")), L"other");
    EXPECT_EQ(ValueCount(kRootKey), 1u);
    EXPECT_EQ(KeyTree(kRootKey), std::set<std::wstring>{});
}
} // namespace
} // namespace ModelsTest
