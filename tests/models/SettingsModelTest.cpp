#include "common/SecurityAttributes.h"
#include "models/settings/HalvornChannelsDataSystem.h"
#include "tests/models/EachModelTest.h"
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
} // namespace

// The model as the tests of EachModelTest.h take it.
struct SettingsModelCase
{
    static Common::ErrorCode Create(IDataSystem** out, uint32_t flags, const ProductDesc& desc)
    {
        return Models::CreateHalvornChannelsDataSystem(out, flags, desc, nullptr, nullptr);
    }

    static inline const std::wstring kRootKey = ModelsTest::kRootKey;

    static inline const std::set<std::wstring> kFixedKeys = {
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
    static inline const std::vector<StoredRow> kStoredRows = {
        {L"szConfiguratorId", L"", L"{27B2565C-F991-4C01-83B5-78F7F4B8B74E}", REG_SZ, TextBytes(L"")},
        {L"CommonGraphics.bTestMode", kCommon, L"{6F815DE1-797D-11E5-BE28-50E549C4ED27}", REG_DWORD, DwordBytes(0)},
        {L"CommonGraphics.productUIOpenMode", kCommon, L"{7D94FCA9-D4CB-47EA-B0FB-6917FDD13B59}", REG_DWORD,
         DwordBytes(0)},
        {L"CommonGraphics.Radar.Render.fCamViewAngle_deg", In({kCommon, kRadar, kSharedRender}),
         L"{C8632083-4B0D-11E5-99F9-50E549C4ED27}", REG_DWORD, DwordBytes(FloatBits(50.0f))},
        {L"CommonGraphics.Radar.Render.bDisplayOn", In({kCommon, kRadar, kSharedRender}),
         L"{C863208C-4B0D-11E5-99F9-50E549C4ED27}", REG_DWORD, DwordBytes(1)},
        {L"CommonGraphics.Cursor2D.Design.uCursorColor",
         In({kCommon, kCursor2D, L"{B52BB649-DA80-4A56-BD1F-4ABE266692A9}"}), L"{A53DE9C5-4B21-11E5-99F9-50E549C4ED27}",
         REG_DWORD, DwordBytes(0xFF1594C3)},
        {L"CommonGraphics.Cursor2D.Render.fScaleRatio",
         In({kCommon, kCursor2D, L"{B52BB64A-DA80-4A56-BD1F-4ABE266692A9}"}), L"{C8632085-4B0D-11E5-99F9-50E549C4ED27}",
         REG_DWORD, DwordBytes(FloatBits(0.2f))},
        {L"CommonGraphics.Cursor3D.Render.fCamViewAngle_deg",
         In({kCommon, kCursor3D, L"{CDBCE49C-ECCB-413F-9A9A-4C2A06EC63D3}"}), L"{7215CD90-3575-4899-96FF-664E51262199}",
         REG_DWORD, DwordBytes(FloatBits(41.51f))},
        {L"CommonGraphics.Enhancer.szSignalName[0]", In({kCommon, kEnhancer}),
         L"{2AFEDCD0-79A1-11E5-BE28-50E549C4ED27}, 0", REG_SZ, TextBytes(L"Full Range")},
        {L"CommonGraphics.Enhancer.szSignalName[2]", In({kCommon, kEnhancer}),
         L"{2AFEDCD0-79A1-11E5-BE28-50E549C4ED27}, 2", REG_SZ, TextBytes(L"Medium Only")},
        {L"CommonGraphics.Enhancer.szSignalName[3]", In({kCommon, kEnhancer}),
         L"{2AFEDCD0-79A1-11E5-BE28-50E549C4ED27}, 3", REG_SZ, TextBytes(L"Treble Only")},
        {L"CommonGraphics.Enhancer.szAudioBoostTitle", In({kCommon, kEnhancer}),
         L"{2AFEDCD1-79A1-11E5-BE28-50E549C4ED27}", REG_SZ, TextBytes(L"Audio Boost")},
        {L"Skins.CurrentSkinId", kSkins, L"{C9B2329E-29E0-44F9-8B08-62248643A4DC}", REG_SZ,
         TextBytes(L"{00000000-0000-0000-0000-000000000000}")},
    };

    static inline const ValueCounts kValueCounts = {
        {L"", 1},
        {kCommon, 2},
        {In({kCommon, kRadar}), 0},
        {In({kCommon, kRadar, kSharedRender}), 4},
        {In({kCommon, kCursor2D, L"{B52BB64A-DA80-4A56-BD1F-4ABE266692A9}"}), 8},
        {In({kCommon, kEnhancer}), 6},
        {In({kCommon, kEnhancer, kSharedRender}), 4},
        {kSkins, 1},
    };

    static inline const WritersValue kWritersValue = {
        .path = L"CommonGraphics.Cursor2D.Design.uCursorColor",
        .key = In({kCommon, kCursor2D, L"{B52BB649-DA80-4A56-BD1F-4ABE266692A9}"}),
        .name = L"{A53DE9C5-4B21-11E5-99F9-50E549C4ED27}",
        .byDefault = 0xFF1594C3,
        .written = 0x123456,
    };
    static inline const std::vector<VectorCase> kVectors = {{L"Skins", kSkin}};

    static inline const std::vector<ChildOrderCase> kChildOrder = {
        {L"", {L"szConfiguratorId", L"CommonGraphics", L"Skins"}},
        {L"CommonGraphics.Enhancer",
         {L"szSignalName", L"szSignalName", L"szSignalName", L"szSignalName", L"szAudioBoostTitle",
          L"szRadarSignalTitle", L"Render"}},
    };
    static inline const std::vector<std::wstring> kEntryChildren = {L"szSkinName", L"ID",       L"szUIBackgroundPath",
                                                                    L"Radar",      L"Enhancer", L"Cursor3D"};

    static inline const std::vector<PathPair> kPairs = {
        {L"CommonGraphics.Radar.Render", L"CommonGraphics.Enhancer.Render", Definitions::kOne},
        {L"CommonGraphics.Radar.Render.fCamViewAngle_deg", L"CommonGraphics.Cursor2D.Render.fCamViewAngle_deg",
         Definitions::kOne},
        {L"CommonGraphics.Radar.Render.fCamViewAngle_deg", L"CommonGraphics.Enhancer.Render.fCamViewAngle_deg",
         Definitions::kOne},
        {L"CommonGraphics.Radar.Render.uAntialias", L"CommonGraphics.Cursor3D.Render.uAntialias", Definitions::kOne},
        {L"CommonGraphics.Cursor2D.Render.fAlpha", L"Skins.Skin[0].Cursor3D.Render.fAlpha", Definitions::kOne},
        {L"CommonGraphics.Cursor2D.Render.fScaleRatio", L"Skins.Skin[0].Radar.Render.fScaleRatio", Definitions::kOne},
        {L"CommonGraphics.Cursor2D.Render.fObjectPosXRatio", L"Skins.Skin[0].Enhancer.Render.fObjectPosXRatio",
         Definitions::kOne},
        {L"CommonGraphics.Enhancer.szSignalName[0]", L"CommonGraphics.Enhancer.szSignalName[3]", Definitions::kOne},
        {L"CommonGraphics.Cursor3D.Render.fCamViewAngle_deg", L"CommonGraphics.Radar.Render.fCamViewAngle_deg",
         Definitions::kLikeNamed},
        {L"Skins.Skin[0].Enhancer.Render.fScaleRatio", L"Skins.Skin[0].Radar.Render.fScaleRatio",
         Definitions::kLikeNamed},
        {L"Skins.Skin[0].Cursor3D.Render.fScaleRatio", L"CommonGraphics.Cursor2D.Render.fScaleRatio",
         Definitions::kLikeNamed},
        {L"CommonGraphics.Cursor2D.Render", L"Skins.Skin[0].Radar.Render", Definitions::kLikeNamed},
        {L"CommonGraphics.Cursor2D.Design", L"Skins.Skin[0].Radar.Design", Definitions::kLikeNamed},
        {L"CommonGraphics.Radar", L"Skins.Skin[0].Radar", Definitions::kLikeNamed},
    };

    static inline const EntryCase kEntry = {
        .store = L"Skins",
        .name = L"Skin",
        .storeKey = kSkins,
        .vector = kSkin,
        .path = L"HalvornChannelsDataSystem.Skins.Skin[0]",
        .written = L"szSkinName",
        .writtenName = L"{64A679E6-C98D-11E5-83BC-F07959607BB1}",
        .values = 3,
        .othersIndex = 3,
        .othersPath = L"Skins.Skin[0].szSkinName",
        .othersName = L"{64A679E6-C98D-11E5-83BC-F07959607BB1}",
    };
    static inline const FactoryCase kFactory = {L"Skins", kSkin, &Models::CreateSkinEntry};
    static constexpr const wchar_t* kRootValue = L"{27B2565C-F991-4C01-83B5-78F7F4B8B74E}";

    static void ExpectFixedPart(EachModel<SettingsModelCase>& test)
    {
        EXPECT_STREQ(test.Typed<unsigned short*>(L"CommonGraphics.Enhancer.szSignalName[1]")->GetValue(), L"Bass Only");
    }
    static void ExpectNewEntry(EachModel<SettingsModelCase>& test, IStore* entry, const std::wstring& entryKey)
    {
        const Common::GUID id = ParseModelGuid(L"{01234567-89AB-CDEF-0123-456789ABCDEF}");
        ASSERT_EQ(As<ITypedValue<Common::GUID>>(ItemAt(entry, L"ID"))->SetValue(id), 0);
        EXPECT_EQ(test.Text(test.Value(entryKey, L"{272B2C3B-0602-4662-93CE-642AB09EA369}")),
                  L"{01234567-89AB-CDEF-0123-456789ABCDEF}");
        const std::wstring cursorRender =
            In({entryKey, L"{CB4C2654-C989-11E5-83BC-F07959607BB1}", L"{9F629661-4B21-11E5-99F9-50E549C4ED27}"});
        EXPECT_EQ(test.ValueCount(cursorRender), 6u);
        EXPECT_EQ(test.Dword(test.Value(cursorRender, L"{7F7BDBC0-4B25-11E5-99F9-50E549C4ED27}")), FloatBits(2.7f));
        EXPECT_EQ(test.KeyTree(entryKey).size(), 9u);
    }
    static void ExpectAnotherWritersEntry(EachModel<SettingsModelCase>&) {}
};

namespace
{
class SettingsModel : public ModelRootTest
{
protected:
    void Create(uint32_t flags = 0)
    {
        ASSERT_EQ(Models::CreateHalvornChannelsDataSystem(&m_root, flags, m_desc, nullptr, nullptr), 0);
    }
};

TEST(SettingsModelDefaults, SignalNamesFollowTheElementIndex)
{
    // The names cover elements 0 to 3. The first index beyond them and kNoIndex both get the
    // general name.
    const std::pair<uint64_t, const wchar_t*> cases[] = {
        {0, L"Full Range"},  {1, L"Bass Only"}, {2, L"Medium Only"},
        {3, L"Treble Only"}, {4, L"Signal"},    {kNoIndex, L"Signal"},
    };
    for (const auto& [index, name] : cases)
        EXPECT_STREQ(Models::GetDefaultSignalName(index), name) << index;
}

TEST_F(SettingsModel, WritesOutsideARangeAreRefused)
{
    Create();
    IItem* skin = nullptr;
    ASSERT_EQ(Store(L"Skins")->InsertDefaultItemAs(L"Skin", &skin), 0);
    // 0 means the write is taken, 10 that it is refused. 0.4 for fScaleRatio is refused in
    // Enhancer and accepted in Radar: the range belongs to the definition, not to the name.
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
        // Read back only after an accepted write. The float was stored unchanged, so an exact
        // comparison holds.
        if (c.expected == 0)
        {
            EXPECT_EQ(*value->GetValue(), c.value);
        }
    }
    auto* mode = Typed<int>(L"CommonGraphics.productUIOpenMode");
    // This value has no range, and both ends of int must pass, as must a negative number.
    for (int v : {INT_MIN, -1, INT_MAX})
    {
        EXPECT_EQ(mode->SetValue(v), 0);
        EXPECT_EQ(*mode->GetValue(), v);
    }
    auto* testMode = Typed<bool>(L"CommonGraphics.bTestMode");
    EXPECT_EQ(testMode->SetValue(1), 0);
    EXPECT_EQ(Dword(Value(In({kRootKey, kCommon}), L"{6F815DE1-797D-11E5-BE28-50E549C4ED27}")), 1u);
    // Puts the stored value back to 0 as well, not just the one in memory.
    EXPECT_EQ(Store(L"CommonGraphics")->ResetToDefault(0), 0);
    EXPECT_EQ(Dword(Value(In({kRootKey, kCommon}), L"{6F815DE1-797D-11E5-BE28-50E549C4ED27}")), 0u);
    // Every default lies inside its range.
    EXPECT_EQ(m_root->ResetToDefault(0), 0);
    // The accepted 0.3 from the table has given way to the default 0.2. The path still resolves,
    // so a reset with 0 leaves the skin in the list.
    EXPECT_EQ(*Typed<float>(L"Skins.Skin[0].Enhancer.Render.fScaleRatio")->GetValue(), 0.2f);
}

TEST_F(SettingsModel, SecurityAttributesGoWithAnOwnStorageSystemOnlyAndTheRootKeepsNoCreationFlag)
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
        SCOPED_TRACE("0x1000: refused with security attributes");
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

TEST_F(SettingsModel, BuildsOnACallersStorageSystem)
{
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
} // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(SettingsModel, EachModel, SettingsModelCase);
} // namespace ModelsTest
