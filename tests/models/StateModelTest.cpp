#include "models/state/HalvornDataSystem.h"
#include "tests/models/EachModelTest.h"
#include "tests/models/ModelFixture.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

namespace ModelsTest
{
namespace
{
const std::wstring kRootKey = L"{703F89B6-57E8-4B2D-A4C1-F56E236D64FA}";
const std::wstring kControl = L"{7D0091A2-087C-48CF-B466-036F41F8A63A}";
const std::wstring kAnalysis = L"{4353B2F0-482D-11E5-BEEC-50E549C4ED27}"; // also Global's
const std::wstring kFiltering = L"{A4811C4F-225A-42F4-A90D-298C7DCBEF5D}";
const std::wstring kEnhancer = L"{9476BB36-6AAE-4D4E-8400-FE3D1779EF6C}";
const std::wstring kFeedback = L"{752EDE94-01E3-4298-9FA5-4A4F89A738E0}";
const std::wstring kFeedbackSession = L"{421E1B29-D5D1-4E92-BB9C-4A7EB309A1D0}";
const std::wstring kSessions = L"{98F8124E-9DF3-4E50-AC45-B0D05C527EAA}";
const std::wstring kSession = L"{2135B7D1-E6A3-40BF-928A-92365ED31540}";
const std::wstring kProfiles = L"{3F2BF6E8-A7FC-11E5-8367-F07959607BB1}";
const std::wstring kProfile = L"{5026F826-A7FC-11E5-8367-F07959607BB1}";
const std::wstring kShortcuts = L"{422EACD8-46B8-4A40-A51B-DE92C32AB7E5}";
} // namespace

// The model as the tests of EachModelTest.h take it.
struct StateModelCase
{
    static Common::ErrorCode Create(IDataSystem** out, uint32_t flags, const ProductDesc& desc)
    {
        return Models::CreateHalvornDataSystem(out, flags, desc, nullptr);
    }

    static inline const std::wstring kRootKey = ModelsTest::kRootKey;

    // Every key the fixed part opens, below the root key.
    static inline const std::set<std::wstring> kFixedKeys = {
        kControl,
        In({kControl, kAnalysis}),
        In({kControl, kAnalysis, kAnalysis}),
        In({kControl, kAnalysis, L"{4353B2F1-482D-11E5-BEEC-50E549C4ED27}"}),
        In({kControl, kAnalysis, L"{4353B2F2-482D-11E5-BEEC-50E549C4ED27}"}),
        In({kControl, kAnalysis, L"{4353B2F3-482D-11E5-BEEC-50E549C4ED27}"}),
        In({kControl, kAnalysis, L"{4353B2F4-482D-11E5-BEEC-50E549C4ED27}"}),
        In({kControl, kFiltering}),
        In({kControl, kFiltering, kEnhancer + L", 0"}),
        In({kControl, kFiltering, kEnhancer + L", 1"}),
        In({kControl, kFiltering, kEnhancer + L", 2"}),
        In({kControl, kFiltering, kEnhancer + L", 3"}),
        In({kControl, L"{26CFA918-6513-4828-A53D-7BA35D9C2F72}"}),
        kFeedback,
        In({kFeedback, L"{734B78AC-8B9E-44AC-BFCD-D393CAEB26B4}"}),
        kSessions,
        kProfiles,
        kShortcuts,
    };

    // Rows of every type of the fixed part, every top store, the fixed array
    // and the shared-GUID pair.
    static inline const std::vector<StoredRow> kStoredRows = {
        {L"Control.szConfiguratorId", kControl, L"{B64D909F-B35B-4F8A-91C5-C279B036D08B}", REG_SZ, TextBytes(L"")},
        {L"Control.bHalvornOn", kControl, L"{391C9330-2421-4890-B349-C67CF988C0CE}", REG_DWORD, DwordBytes(1)},
        {L"Control.nMinChannels", kControl, L"{4290BC24-C691-4F8B-A6DF-8E941A073D73}", REG_DWORD, DwordBytes(3)},
        {L"Control.Analysis.Global.fReference_dB", In({kControl, kAnalysis, kAnalysis}),
         L"{7D2CCB7A-4821-11E5-BEEC-50E549C4ED27}", REG_DWORD, DwordBytes(FloatBits(94.0f))},
        {L"Control.Analysis.Global.uIgnoredChanMask", In({kControl, kAnalysis, kAnalysis}),
         L"{7D2CCB7D-4821-11E5-BEEC-50E549C4ED27}", REG_DWORD, DwordBytes(0)},
        {L"Control.Analysis.Global.uHighFreq_Hz", In({kControl, kAnalysis, kAnalysis}),
         L"{AF924301-6771-11E5-811A-50E549C4ED27}", REG_DWORD, DwordBytes(24000)},
        {L"Control.Analysis.AdaptiveScaling.fAdaptiveMaxdBOffset",
         In({kControl, kAnalysis, L"{4353B2F2-482D-11E5-BEEC-50E549C4ED27}"}),
         L"{7D2CCB83-4821-11E5-BEEC-50E549C4ED27}", REG_DWORD, DwordBytes(FloatBits(10.0f))},
        {L"Control.Analysis.Cursor.fAperture_deg", In({kControl, kAnalysis, L"{4353B2F4-482D-11E5-BEEC-50E549C4ED27}"}),
         L"{7D2CCB89-4821-11E5-BEEC-50E549C4ED27}", REG_DWORD, DwordBytes(FloatBits(15.0f))},
        {L"Control.Filtering.Enhancer[2].fBoostGain_dB", In({kControl, kFiltering, kEnhancer + L", 2"}),
         L"{52FB7790-5089-11E5-9FF1-50E549C4ED27}", REG_DWORD, DwordBytes(FloatBits(0.0f))},
        {L"Control.Filtering.Enhancer[3].uHighFreq_Hz", In({kControl, kFiltering, kEnhancer + L", 3"}),
         L"{AF924301-6771-11E5-811A-50E549C4ED27}", REG_DWORD, DwordBytes(24000)},
        {L"Control.Graphics.uDataTimeout_ms", In({kControl, L"{26CFA918-6513-4828-A53D-7BA35D9C2F72}"}),
         L"{6F815DE0-797D-11E5-BE28-50E549C4ED27}", REG_DWORD, DwordBytes(2000)},
        {L"Feedback.Filtering.fEnhancerTimeRatio", In({kFeedback, L"{734B78AC-8B9E-44AC-BFCD-D393CAEB26B4}"}),
         L"{F6AC9C0C-3222-439F-AAD7-8E3D3C78E799}", REG_DWORD, DwordBytes(FloatBits(0.0f))},
        {L"Shortcuts.bState", kShortcuts, L"{FA829D9F-4A4B-419E-B59F-7BEE21B8F73A}", REG_DWORD, DwordBytes(1)},
        {L"Shortcuts.NextSkin",
         kShortcuts,
         L"{6DA3AA05-CA81-11E5-83BD-F07959607BB1}",
         REG_DWORD,
         {0xA2, 0xA0, 0x54, 0}},
        {L"Shortcuts.HalvornState", kShortcuts, L"{13EC3FBD-7477-4059-8419-3EAB403153F4}", REG_DWORD, DwordBytes(0)},
    };

    // Values in each key of the fixed part: nothing missing, nothing doubled.
    static inline const ValueCounts kValueCounts = {
        {L"", 0},
        {kControl, 4},
        {In({kControl, kAnalysis}), 0},
        {In({kControl, kAnalysis, kAnalysis}), 6},
        {In({kControl, kFiltering}), 6},
        {In({kControl, kFiltering, kEnhancer + L", 0"}), 4},
        {kFeedback, 0},
        {kSessions, 0},
        {kProfiles, 0},
        {kShortcuts, 11},
    };

    static inline const WritersValue kWritersValue = {
        .path = L"Control.nMinChannels",
        .key = kControl,
        .name = L"{4290BC24-C691-4F8B-A6DF-8E941A073D73}",
        .byDefault = 3,
        .written = 5,
    };
    static inline const std::vector<VectorCase> kVectors = {
        {L"Profiles", kProfile},
        {L"Sessions", kSession},
        {L"Feedback", kFeedbackSession},
    };

    static inline const std::vector<ChildOrderCase> kChildOrder = {
        {L"", {L"Control", L"Feedback", L"Sessions", L"Profiles", L"Shortcuts"}},
        // Values first, then stores, each in table order.
        {L"Control",
         {L"szConfiguratorId", L"bHalvornOn", L"nMinChannels", L"MasterState", L"Analysis", L"Filtering", L"Graphics"}},
        {L"Control.Filtering",
         {L"uEnhancerID", L"bEnhancerAudioFilteringState", L"bEnhancerAudioFilteringStartTimer",
          L"fEnhancerAudioFilteringDuration_s", L"fBoostGain_dB", L"fCutGain_dB", L"Enhancer", L"Enhancer", L"Enhancer",
          L"Enhancer"}},
        {L"Control.Analysis", {L"Global", L"Spatial", L"AdaptiveScaling", L"Radar", L"Cursor"}},
    };
    static inline const std::vector<std::wstring> kEntryChildren = {L"szFriendlyName", L"bState", L"szFullPathExeName"};

    static inline const std::vector<PathPair> kPairs = {
        {L"Control.Filtering.fBoostGain_dB", L"Control.Filtering.Enhancer[1].fBoostGain_dB", Definitions::kOne},
        {L"Control.Analysis.Global.uLowFreq_Hz", L"Control.Filtering.Enhancer[3].uLowFreq_Hz", Definitions::kOne},
        {L"Control.Analysis.Radar.uLevelScaling", L"Control.Analysis.Cursor.uLevelScaling", Definitions::kOne},
        {L"Control.Filtering.Enhancer[0]", L"Control.Filtering.Enhancer[3]", Definitions::kOne},
        {L"Control.szConfiguratorId", L"Shortcuts.szConfiguratorId", Definitions::kLikeNamed},
        {L"Control.Analysis.Radar", L"Control.Analysis.Cursor", Definitions::kTwo},
        {L"Control.Filtering", L"Feedback.Filtering", Definitions::kLikeNamed},
        {L"Control.Analysis", L"Control.Analysis.Global", Definitions::kTwo},
    };

    static inline const EntryCase kEntry = {
        .store = L"Profiles",
        .name = L"Profile",
        .storeKey = kProfiles,
        .vector = kProfile,
        .path = L"Halvorn.Profiles.Profile[0]",
        .written = L"szFriendlyName",
        .writtenName = L"{5B6749F1-B86D-11E5-A837-0800200C9A66}",
        .values = 3,
        .othersIndex = 4,
        .othersPath = L"Profiles.Profile[0].szFullPathExeName",
        .othersName = L"{5B677100-B86D-11E5-A837-0800200C9A66}",
    };
    static inline const FactoryCase kFactory = {L"Sessions", kSession, &Models::CreateSessionEntry};
    static constexpr const wchar_t* kRootValue = L"another writer's";

    static void ExpectFixedPart(EachModel<StateModelCase>& test)
    {
        EXPECT_TRUE(test.IsVolatile(In({kRootKey, kFeedback})));
        EXPECT_TRUE(test.IsVolatile(In({kRootKey, kSessions})));
        EXPECT_FALSE(test.IsVolatile(In({kRootKey, kControl})));
        EXPECT_FALSE(test.IsVolatile(In({kRootKey, kProfiles})));
    }
    static void ExpectNewEntry(EachModel<StateModelCase>& test, IStore* entry, const std::wstring& entryKey)
    {
        EXPECT_EQ(*As<ITypedValue<bool>>(ItemAt(entry, L"bState"))->GetValue(), 1);
        EXPECT_EQ(test.Value(entryKey, L"{5B6749F2-B86D-11E5-A837-0800200C9A66}")->type, static_cast<DWORD>(REG_DWORD));
        EXPECT_EQ(test.Dword(test.Value(entryKey, L"{5B6749F2-B86D-11E5-A837-0800200C9A66}")), 1u);
        EXPECT_EQ(test.Text(test.Value(entryKey, L"{5B677100-B86D-11E5-A837-0800200C9A66}")), L"");
    }
    // Found by its model path, too.
    static void ExpectAnotherWritersEntry(EachModel<StateModelCase>& test)
    {
        IItem* exe = nullptr;
        const Common::GUID profile = ParseModelGuid(kProfile.c_str());
        const Common::GUID exeGuid = ParseModelGuid(L"{5B677100-B86D-11E5-A837-0800200C9A66}");
        const ItemModelPath exePath{&exeGuid, kNoIndex, nullptr};
        const ItemModelPath path{&profile, 0, &exePath};
        ASSERT_EQ(test.Store(L"Profiles")->GetItem(&path, &exe), 0);
        EXPECT_STREQ(As<ITypedValue<unsigned short*>>(exe)->GetValue(), L"Others");
        EXPECT_EQ(exe->GetParent()->GetPhysicalIndex(), 4u);
    }
};

namespace
{
class StateModel : public ModelRootTest
{
protected:
    void Create(uint32_t flags = 0) { ASSERT_EQ(Models::CreateHalvornDataSystem(&m_root, flags, m_desc, nullptr), 0); }
    uint64_t Count(const wchar_t* store, const std::wstring& model)
    {
        const Common::GUID guid = ParseModelGuid(model.c_str());
        return Store(store)->GetItemCount(&guid);
    }
};

// Control.Analysis and Control.Analysis.Global: one GUID, two names, two items.
TEST_F(StateModel, TheSharedGuidPairStaysTwoItemsAndUnsignedLongsAnswerTheirOwnInterface)
{
    Create();
    IItem* analysis = Item(L"Control.Analysis");
    IItem* global = Item(L"Control.Analysis.Global");
    EXPECT_EQ(memcmp(analysis->GetModelGuid(), global->GetModelGuid(), sizeof(Common::GUID)), 0);
    EXPECT_STREQ(analysis->GetName(), L"Analysis");
    EXPECT_STREQ(global->GetName(), L"Global");
    const Common::GUID shared = *analysis->GetModelGuid();
    const ItemModelPath inner{&shared, kNoIndex, nullptr};
    const ItemModelPath outer{&shared, kNoIndex, &inner};
    IItem* found = nullptr;
    ASSERT_EQ(Store(L"Control")->GetItem(&outer, &found), 0);
    EXPECT_EQ(found, global);
    found = nullptr;
    ASSERT_EQ(Store(L"Control")->GetItem(&inner, &found), 0);
    EXPECT_EQ(found, analysis);

    // The unsigned long values answer their own interface, not the unsigned int one.
    IItem* low = Item(L"Control.Analysis.Global.uLowFreq_Hz");
    EXPECT_NE(As<ITypedValue<unsigned long>>(low), nullptr);
    EXPECT_EQ(As<ITypedValue<unsigned int>>(low), nullptr);
    EXPECT_EQ(*As<ITypedValue<unsigned long>>(low)->GetValue(), 0u);
    EXPECT_EQ(*Typed<unsigned long>(L"Control.Analysis.Global.uHighFreq_Hz")->GetMax(), 24000u);
}

// The array has a fixed size: elements can be looked up by index, but none can be added.
TEST_F(StateModel, TheEnhancerArrayHasFourElementsWithIndexedKeys)
{
    Create();
    IStore* filtering = Store(L"Control.Filtering");
    const Common::GUID enhancer = ParseModelGuid(kEnhancer.c_str());
    EXPECT_EQ(filtering->GetItemCount(&enhancer), 4u);
    // The first and the last valid index.
    for (uint64_t index : {uint64_t{0}, uint64_t{3}})
    {
        const ItemModelPath path{&enhancer, index, nullptr};
        IItem* element = nullptr;
        ASSERT_EQ(filtering->GetItem(&path, &element), 0);
        EXPECT_EQ(element->GetIndex(), index);
        EXPECT_EQ(element->GetParent(), filtering);
        EXPECT_EQ(std::wstring(element->GetPath()),
                  L"Halvorn.Control.Filtering.Enhancer[" + std::to_wstring(index) + L"]");
    }
    // One past the end, and no index at all. An array element has to be addressed with an index,
    // so both give result 10.
    for (uint64_t index : {uint64_t{4}, kNoIndex})
    {
        const ItemModelPath path{&enhancer, index, nullptr};
        IItem* element = nullptr;
        EXPECT_EQ(filtering->GetItem(&path, &element), 10);
    }
    IItem* inserted = nullptr;
    // Insertion is refused with its own result, 12, unlike the 10 of a failed lookup.
    EXPECT_EQ(filtering->InsertDefaultItemByModel(&enhancer, &inserted), 12);
}

// An open model holds a few key handles however many profiles it lists, and
// another writer's change to any of them still reaches it.
TEST_F(StateModel, ManyStoredProfilesHoldAFewKeysAndFollowOtherWriters)
{
    constexpr int kStored = 100;
    const std::wstring exe = L"{5B677100-B86D-11E5-A837-0800200C9A66}";
    auto entryKey = [&](int index) { return In({kRootKey, kProfiles, kProfile + L", " + std::to_wstring(index)}); };
    for (int i = 0; i < kStored; ++i)
        WriteText(entryKey(i), exe, L"C:\\App" + std::to_wstring(i) + L".exe");
    const int before = OpenHandles(L"Key");
    Create();
    EXPECT_EQ(Count(L"Profiles", kProfile), static_cast<uint64_t>(kStored));
    EXPECT_LE(OpenHandles(L"Key") - before, 40);

    auto* first = As<ITypedValue<unsigned short*>>(ItemAt(m_root, L"Profiles.Profile[0].szFullPathExeName"));
    ASSERT_TRUE(first);
    WriteText(entryKey(0), exe, L"C:\\Changed.exe");
    EXPECT_TRUE(WaitFor(
        [&]
        {
            Common::CLockGuard<Common::CCriticalSection> held(*m_root->GetLock());
            return std::wstring(first->GetValue()) == L"C:\\Changed.exe";
        }));
}

// Contrasts two stores: Sessions follows outside writes by itself, while Feedback shows them only
// after Update.
TEST_F(StateModel, FeedbackEntriesShowOnUpdateAndSessionEntriesByThemselves)
{
    Create();
    const std::wstring feedback = In({kRootKey, kFeedback});
    const std::wstring sessions = In({kRootKey, kSessions});
    // An empty value is enough to create the key. The key must be volatile because Windows refuses
    // a non-volatile subkey below a volatile parent.
    WriteRaw(In({feedback, kFeedbackSession + L", 0"}), L"", REG_NONE, nullptr, 0, REG_OPTION_VOLATILE);
    const ULONGLONG id = 77;
    WriteRaw(In({sessions, kSession + L", 2"}), L"{18BDB850-A40F-11E5-8866-50E549C4ED27}", REG_QWORD, &id, sizeof(id),
             REG_OPTION_VOLATILE);

    ASSERT_TRUE(WaitFor([&] { return Count(L"Sessions", kSession) == 1; }));
    EXPECT_EQ(*Typed<unsigned long long>(L"Sessions.Session[0].uID")->GetValue(), 77u);
    // The feedback key was written before the session key, so by now the session change has been
    // noticed and the feedback one has not. Swapping the two writes would weaken this check.
    EXPECT_EQ(Count(L"Feedback", kFeedbackSession), 0u);
    ASSERT_EQ(Store(L"Feedback")->Update(), 0);
    ASSERT_EQ(Count(L"Feedback", kFeedbackSession), 1u);

    // An inserted entry gets its whole fixed part, in volatile keys.
    IItem* inserted = nullptr;
    ASSERT_EQ(Store(L"Feedback")->InsertDefaultItemAs(L"FeedbackSession", &inserted), 0);
    // Suffix 0 is already taken by the key written from outside, so the new entry gets 1.
    EXPECT_EQ(inserted->GetPhysicalIndex(), 1u);
    IStore* radar = Store(L"Feedback.FeedbackSession[1].Analysis.Radar");
    IStore* cursor = Store(L"Feedback.FeedbackSession[1].Analysis.Cursor");
    const Common::GUID barData = ParseModelGuid(L"{0CA8E8B0-4D8A-11E5-99F9-50E549C4ED27}");
    const Common::GUID cursorData = ParseModelGuid(L"{0CA8E8B1-4D8A-11E5-99F9-50E549C4ED27}");
    EXPECT_EQ(radar->GetItemCount(&barData), 24u);
    EXPECT_EQ(cursor->GetItemCount(&cursorData), 1u);
    const ItemModelPath second{&cursorData, 1, nullptr};
    IItem* element = nullptr;
    // CursorData has one element, so index 1 is already past its end.
    EXPECT_EQ(cursor->GetItem(&second, &element), 10);
    EXPECT_STREQ(ItemAt(cursor, L"CursorData[0]")->GetName(), L"CursorData");

    const std::wstring entry = In({feedback, kFeedbackSession + L", 1"});
    const std::wstring radarKey =
        In({entry, L"{A9CB99FA-5991-4205-991F-170048953D20}", L"{1142A260-4D88-11E5-99F9-50E549C4ED27}"});
    const std::wstring cursorKey =
        In({entry, L"{A9CB99FA-5991-4205-991F-170048953D20}", L"{1142A261-4D88-11E5-99F9-50E549C4ED27}"});
    const std::optional<RawValue> stamp = Value(entry, L"{6EA5AB61-A5A8-11E5-8866-50E549C4ED27}");
    ASSERT_TRUE(stamp.has_value());
    EXPECT_EQ(stamp->type, static_cast<DWORD>(REG_QWORD));
    // The default is a full eight-byte zero, not a missing or empty value.
    EXPECT_EQ(stamp->data, std::vector<unsigned char>(8, 0));
    EXPECT_EQ(ValueCount(entry), 3u);
    // The 24 bars plus the DWORD with value 8 that is checked below.
    EXPECT_EQ(ValueCount(radarKey), 25u);
    // First and last bar. Bars are values of the radar key, named with the GUID and index, whereas
    // Enhancer elements are keys.
    for (int k : {0, 23})
    {
        const std::optional<RawValue> bar =
            Value(radarKey, L"{0CA8E8B0-4D8A-11E5-99F9-50E549C4ED27}, " + std::to_wstring(k));
        ASSERT_TRUE(bar.has_value());
        EXPECT_EQ(bar->type, static_cast<DWORD>(REG_BINARY));
        EXPECT_EQ(bar->data, std::vector<unsigned char>(8, 0));
    }
    EXPECT_EQ(Dword(Value(radarKey, L"{65221EF1-2C89-427F-BEF8-2DA4242189FA}")), 8u);
    EXPECT_EQ(Value(cursorKey, L"{0CA8E8B1-4D8A-11E5-99F9-50E549C4ED27}, 0")->type, static_cast<DWORD>(REG_BINARY));
    EXPECT_TRUE(IsVolatile(radarKey));
    EXPECT_EQ(Count(L"Feedback", kFeedbackSession), 2u);

    // Erased by another process: gone after the next update.
    ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, Key(entry).c_str()), ERROR_SUCCESS);
    // Updating the root reaches the Feedback store too. The count drops from 2 to 1, leaving the
    // entry that was written from outside.
    ASSERT_EQ(m_root->Update(), 0);
    EXPECT_EQ(Count(L"Feedback", kFeedbackSession), 1u);
}

// The same limit works in two ways: SetValue refuses a number outside it, while a number stored by
// someone else is brought into range when read.
TEST_F(StateModel, ReadsClampAndWritesOutsideTheRangeAreRefused)
{
    Create();
    auto* channels = Typed<unsigned int>(L"Control.nMinChannels");
    // The highest accepted value is 32, so 33 gives result 10, the same number that a failed
    // lookup returns.
    EXPECT_EQ(channels->SetValue(33), 10);
    EXPECT_EQ(channels->SetValue(7), 0);
    EXPECT_EQ(Dword(Value(In({kRootKey, kControl}), L"{4290BC24-C691-4F8B-A6DF-8E941A073D73}")), 7u);
    WriteDword(In({kRootKey, kControl}), L"{4290BC24-C691-4F8B-A6DF-8E941A073D73}", 40);
    // The registry holds 40, but the item reports 32. Waiting is needed because the last value set
    // here was 7 and the outside write is noticed later.
    EXPECT_TRUE(WaitFor([&] { return *channels->GetValue() == 32; }));

    auto* aperture = Typed<float>(L"Control.Analysis.Cursor.fAperture_deg");
    EXPECT_EQ(aperture->SetValue(50.0f), 10);
    EXPECT_EQ(aperture->SetValue(2.5f), 0);
    // The float is stored as a DWORD with its bit pattern, so the comparison uses FloatBits and
    // not a rounded number.
    EXPECT_EQ(Dword(Value(In({kRootKey, kControl, kAnalysis, L"{4353B2F4-482D-11E5-BEEC-50E549C4ED27}"}),
                          L"{7D2CCB89-4821-11E5-BEEC-50E549C4ED27}")),
              FloatBits(2.5f));
    EXPECT_EQ(*aperture->GetValue(), 2.5f);

    auto* on = Typed<bool>(L"Control.bHalvornOn");
    EXPECT_EQ(on->SetValue(0), 0);
    EXPECT_EQ(Dword(Value(In({kRootKey, kControl}), L"{391C9330-2421-4890-B349-C67CF988C0CE}")), 0u);

    IItem* entry = nullptr;
    ASSERT_EQ(Store(L"Feedback")->InsertDefaultItemAs(L"FeedbackSession", &entry), 0);
    auto* bars = Typed<unsigned int>(L"Feedback.FeedbackSession[0].Analysis.Radar.nBars");
    EXPECT_EQ(*bars->GetValue(), 8u);
    // The limit of 24 matches the number of BarData elements, so the bar count cannot point past
    // the array.
    EXPECT_EQ(bars->SetValue(25), 10);
    EXPECT_EQ(bars->SetValue(24), 0);
    const std::wstring cursorKey =
        In({kRootKey, kFeedback, kFeedbackSession + L", 0", L"{A9CB99FA-5991-4205-991F-170048953D20}",
            L"{1142A261-4D88-11E5-99F9-50E549C4ED27}"});
    WriteRaw(cursorKey, L"{30F6E642-E8C7-4045-A436-3C8A5D522BEE}", REG_DWORD, std::vector<BYTE>{2, 0, 0, 0}.data(), 4,
             REG_OPTION_VOLATILE);
    EXPECT_EQ(*Typed<unsigned int>(L"Feedback.FeedbackSession[0].Analysis.Cursor.nCursors")->GetValue(), 1u);

    auto* sessionId = Typed<unsigned long long>(L"Feedback.FeedbackSession[0].uSessionID");
    // The whole 64-bit range is allowed, and the largest number is stored as eight FF bytes.
    EXPECT_EQ(sessionId->SetValue(~0ull), 0);
    EXPECT_EQ(
        Value(In({kRootKey, kFeedback, kFeedbackSession + L", 0"}), L"{6EA5AB60-A5A8-11E5-8866-50E549C4ED27}")->data,
        std::vector<unsigned char>(8, 0xFF));

    auto* bar = As<ITypedValue<void*>>(Item(L"Feedback.FeedbackSession[0].Analysis.Radar.BarData[5]"));
    // Deliberately shorter than the eight-byte default: a binary value takes the size of what was
    // written, without padding.
    const unsigned char bytes[3] = {1, 2, 3};
    ASSERT_EQ(bar->SetValue(bytes, 3), 0);
    size_t size = 0;
    const void* read = bar->GetValue(&size);
    ASSERT_EQ(size, 3u);
    EXPECT_EQ(memcmp(read, bytes, 3), 0);
    size_t defaultSize = 0;
    bar->GetDefault(&defaultSize);
    // Writing three bytes leaves the default and its size as they were.
    EXPECT_EQ(defaultSize, 8u);
}

TEST_F(StateModel, CreationFlagsChooseTheRootKeyAndTheFloatForm)
{
    {
        SCOPED_TRACE("0x400: floats as text");
        Create(kDataSystemFloatsAsText);
        const std::optional<RawValue> reference =
            Value(In({kRootKey, kControl, kAnalysis, kAnalysis}), L"{7D2CCB7A-4821-11E5-BEEC-50E549C4ED27}");
        ASSERT_TRUE(reference.has_value());
        EXPECT_EQ(reference->type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(RootOpenMode(m_root), 0x670u);
        EXPECT_EQ(m_root->GetFlags() & kDataSystemFloatsAsText, 0u);
        TearDown();
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, Key(kRootKey).c_str());
    }
    {
        SCOPED_TRACE("0x200 without friendly storage: a named root key, GUID names below it");
        TestSupport::LogCapture log;
        Create(kDataSystemFriendlyNames);
        EXPECT_TRUE(HasKey(In({L"Halvorn", kControl})));
        EXPECT_TRUE(log.Contains(L"WARNING: friendly storage flags modified: 0x200 replaced by 0x0"));
        EXPECT_STREQ(Models::GetHalvornDataSystemStoreName(kDataSystemFriendlyNames), L"Halvorn");
        EXPECT_STREQ(Models::GetHalvornDataSystemStoreName(0), kRootKey.c_str());
        TearDown();
    }
}

TEST_F(StateModel, TheListenerHearsTheLastReleaseOnceAndEveryDefaultIsAccepted)
{
    // A local of the test, gone before TearDown runs, so the test has to release its references
    // before it ends.
    CReleaseCounter listener;
    ASSERT_EQ(Models::CreateHalvornDataSystem(&m_root, 0, m_desc, &listener), 0);
    IItem* profile = nullptr;
    ASSERT_EQ(Store(L"Profiles")->InsertDefaultItemAs(L"Profile", &profile), 0);
    EXPECT_EQ(m_root->ResetToDefault(0), 0);
    // Resetting to defaults keeps inserted entries; it does not empty the store.
    EXPECT_EQ(Count(L"Profiles", kProfile), 1u);
    IItem* held = nullptr;
    // Returns a counted reference, which the test gives back with Release.
    ASSERT_EQ(m_root->QueryItemByPath(L"Shortcuts.NextSkin", &held), 0);
    m_root->Release();
    m_root = nullptr;
    // The held item keeps the system alive after the root pointer is released, so the listener has
    // heard nothing yet.
    EXPECT_EQ(listener.calls, 0);
    held->Release();
    // Dropping the last reference ends the system, and the count of exactly 1 also rules out a
    // second call.
    EXPECT_EQ(listener.calls, 1);
}

// The models open their storage with mode 0x270, which resets a value of
// another registry type to its default; other malformed data is read safely.
TEST_F(StateModel, HostileStoredDataIsReadSafelyAndWrongTypesAreReset)
{
    const std::wstring control = In({kRootKey, kControl});
    const std::wstring global = In({kRootKey, kControl, kAnalysis, kAnalysis});
    const std::wstring profile = In({kRootKey, kProfiles, kProfile + L", 1"});
    // Text where a number belongs, and on the next line a number where text belongs: both have the
    // wrong registry type.
    WriteText(control, L"{4290BC24-C691-4F8B-A6DF-8E941A073D73}", L"junk");
    WriteDword(control, L"{B64D909F-B35B-4F8A-91C5-C279B036D08B}", 7);
    // Two bytes under the right type, REG_DWORD, so the type check passes and only the size is
    // wrong.
    const BYTE shortWord[2] = {1, 2};
    WriteRaw(global, L"{7D2CCB7A-4821-11E5-BEEC-50E549C4ED27}", REG_DWORD, shortWord, 2);
    // Three characters with no terminator, so a reader that trusted the stored text to end itself
    // would run past the data.
    const wchar_t unterminated[3] = {L'a', L'b', L'c'};
    WriteRaw(profile, L"{5B6749F1-B86D-11E5-A837-0800200C9A66}", REG_SZ, unterminated, sizeof(unterminated));
    WriteRaw(profile, L"{5B6749F2-B86D-11E5-A837-0800200C9A66}", REG_BINARY, shortWord, 1);

    // The bad data has to be in place before this call, since wrong types are reset when the
    // storage is opened.
    Create();
    EXPECT_EQ(Value(control, L"{4290BC24-C691-4F8B-A6DF-8E941A073D73}")->type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(Dword(Value(control, L"{4290BC24-C691-4F8B-A6DF-8E941A073D73}")), 3u);
    EXPECT_EQ(Text(Value(control, L"{B64D909F-B35B-4F8A-91C5-C279B036D08B}")), L"");
    // A wrong size does not trigger the reset, so the two bytes stay in the registry and the
    // reading code has to cope with them.
    EXPECT_EQ(Value(global, L"{7D2CCB7A-4821-11E5-BEEC-50E549C4ED27}")->data.size(), 2u);
    const unsigned int channels = *Typed<unsigned int>(L"Control.nMinChannels")->GetValue();
    EXPECT_LE(channels, 32u);
    const float reference = *Typed<float>(L"Control.Analysis.Global.fReference_dB")->GetValue();
    // Fixes only the range, not which number comes out of the short data.
    EXPECT_TRUE(reference >= 0.0f && reference <= 120.0f);
    ASSERT_EQ(Count(L"Profiles", kProfile), 1u);
    const wchar_t* name = Typed<unsigned short*>(L"Profiles.Profile[0].szFriendlyName")->GetValue();
    ASSERT_NE(name, nullptr);
    // The text comes back complete and terminated, although it was stored without an end.
    EXPECT_STREQ(name, L"abc");
    // The stored byte is 1 under the wrong type; the test accepts either 0 or 1 here.
    EXPECT_LE(*Typed<bool>(L"Profiles.Profile[0].bState")->GetValue(), 1);
}

// A value another process wrote in a form the storage cannot read is one of
// another registry type: a fixed value is reset to its default, a member of an
// entry that exists reads as nothing was read and stays as it was, with its
// entry in the tree.
TEST_F(StateModel, OddlyTypedValuesStopNoCreation)
{
    const std::wstring control = In({kRootKey, kControl});
    const std::wstring global = In({kRootKey, kControl, kAnalysis, kAnalysis});
    const std::wstring shortcuts = In({kRootKey, kShortcuts});
    const std::wstring entry = In({kRootKey, kProfiles, kProfile + L", 1"});
    const std::wstring channels = L"{4290BC24-C691-4F8B-A6DF-8E941A073D73}";
    const std::wstring reference = L"{7D2CCB7A-4821-11E5-BEEC-50E549C4ED27}";
    const std::wstring nextSkin = L"{6DA3AA05-CA81-11E5-83BD-F07959607BB1}";
    const std::wstring state = L"{5B6749F2-B86D-11E5-A837-0800200C9A66}";
    ExpectOddValuesStopNoCreation(
        kRootKey, [&](IDataSystem** root) { return Models::CreateHalvornDataSystem(root, 0, m_desc, nullptr); },
        [&](const OddValue& odd)
        {
            WriteOdd(control, channels, odd);
            WriteOdd(global, reference, odd);
            WriteOdd(entry, state, odd);
            WriteText(entry, L"{5B677100-B86D-11E5-A837-0800200C9A66}", L"C:\\Games\\x.exe");
            WriteDword(shortcuts, nextSkin, 0x11);
        },
        [&](const OddValue& odd)
        {
            EXPECT_EQ(*Typed<unsigned int>(L"Control.nMinChannels")->GetValue(), 3u);
            EXPECT_EQ(Value(control, channels)->type, static_cast<DWORD>(REG_DWORD));
            EXPECT_EQ(Dword(Value(control, channels)), 3u);
            EXPECT_EQ(*Typed<float>(L"Control.Analysis.Global.fReference_dB")->GetValue(), 94.0f);
            EXPECT_EQ(Dword(Value(global, reference)), FloatBits(94.0f));
            ASSERT_EQ(Count(L"Profiles", kProfile), 1u);
            EXPECT_EQ(*Typed<bool>(L"Profiles.Profile[0].bState")->GetValue(), 0);
            EXPECT_STREQ(Typed<unsigned short*>(L"Profiles.Profile[0].szFullPathExeName")->GetValue(),
                         L"C:\\Games\\x.exe");
            ExpectOdd(entry, state, odd);
            EXPECT_EQ(*Typed<unsigned int>(L"Shortcuts.NextSkin")->GetValue(), 0x11u);
            EXPECT_EQ(Dword(Value(shortcuts, nextSkin)), 0x11u);
        });
}
} // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(StateModel, EachModel, StateModelCase);
} // namespace ModelsTest
