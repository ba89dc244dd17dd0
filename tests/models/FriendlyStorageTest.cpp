/*
 * Checks that both models name their registry keys and values in words when
 * FriendlyDataSystemStorage is set. The first test sets the variable and starts the disabled suite
 * in a child process, which inherits it. The child creates each model in turn and compares its
 * flags, open mode and raw registry entries.
 */
#include "models/settings/HalvornChannelsDataSystem.h"
#include "models/state/HalvornDataSystem.h"
#include "tests/models/ModelFixture.h"
#include "tests/support/ChildRun.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

// FriendlyDataSystemStorage is read once per process: the case with it on
// runs in a process of its own, this executable again.

namespace ModelsTest
{
namespace
{
TEST(ModelsFriendlyStorage, BothModelsUseNamesWhenTheVariableIsOn)
{
    SetEnvironmentVariableW(L"FriendlyDataSystemStorage", L"1");
    TestSupport::ExpectDisabledSuitePassesInOwnProcess(L"DISABLED_ModelsFriendlyStorageChild");
    // A null value deletes the variable, so later tests and the processes they start do not
    // inherit it.
    SetEnvironmentVariableW(L"FriendlyDataSystemStorage", nullptr);
}

// The DISABLED_ prefix keeps GoogleTest from running this suite in an ordinary run, where the
// variable is not set and the expectations on names would not hold.
class DISABLED_ModelsFriendlyStorageChild : public ModelTest
{
};

TEST_F(DISABLED_ModelsFriendlyStorageChild, Case)
{
    // The capture must exist before the creation, which logs the warning checked below.
    TestSupport::LogCapture log;
    IDataSystem* settings = nullptr;
    ASSERT_EQ(Models::CreateHalvornChannelsDataSystem(&settings, 0, m_desc, nullptr, nullptr), 0);
    EXPECT_TRUE(log.Contains(L"WARNING: friendly storage flags modified: 0x0 replaced by 0x600"));
    EXPECT_EQ(settings->GetFlags(), static_cast<uint32_t>(kDataSystemFriendlyStorage));
    // 0x670 is the 0x270 that the state model keeps below, plus the bit 0x400 for floats as text.
    EXPECT_EQ(RootOpenMode(settings), 0x670u);
    EXPECT_EQ(Value(L"HalvornChannelsDataSystem\\CommonGraphics", L"bTestMode")->type, static_cast<DWORD>(REG_DWORD));
    // The settings' storage is opened with 0x670: floats as text.
    EXPECT_EQ(Value(L"HalvornChannelsDataSystem\\CommonGraphics\\Radar\\Render", L"fCamViewAngle_deg")->type,
              static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(Text(Value(L"HalvornChannelsDataSystem\\CommonGraphics\\Enhancer", L"szSignalName, 2")), L"Medium Only");
    IItem* skin = nullptr;
    ASSERT_EQ(As<IStore>(ItemAt(settings, L"Skins"))->InsertDefaultItemAs(L"Skin", &skin), 0);
    EXPECT_TRUE(HasKey(L"HalvornChannelsDataSystem\\Skins\\Skin, 0\\Cursor3D\\Render"));
    settings->Release();

    // The state model keeps its root key and its open mode; names below it.
    IDataSystem* state = nullptr;
    ASSERT_EQ(Models::CreateHalvornDataSystem(&state, 0, m_desc, nullptr), 0);
    EXPECT_EQ(RootOpenMode(state), 0x270u);
    EXPECT_EQ(state->GetFlags(), static_cast<uint32_t>(kDataSystemFriendlyStorage));
    const std::wstring global = L"{703F89B6-57E8-4B2D-A4C1-F56E236D64FA}\\Control\\Analysis\\Global";
    // Without the 0x400 bit a float is stored as its raw bits in a REG_DWORD: 94.0f reads back as
    // 0x42BC0000.
    EXPECT_EQ(Dword(Value(global, L"fReference_dB")), FloatBits(94.0f));
    EXPECT_EQ(Dword(Value(L"{703F89B6-57E8-4B2D-A4C1-F56E236D64FA}\\Control", L"nMinChannels")), 3u);
    EXPECT_TRUE(HasKey(L"{703F89B6-57E8-4B2D-A4C1-F56E236D64FA}\\Control\\Filtering\\Enhancer, 2"));
    IItem* profile = nullptr;
    ASSERT_EQ(As<IStore>(ItemAt(state, L"Profiles"))->InsertDefaultItemAs(L"Profile", &profile), 0);
    EXPECT_EQ(ValueCount(L"{703F89B6-57E8-4B2D-A4C1-F56E236D64FA}\\Profiles\\Profile, 0"), 3u);
    EXPECT_TRUE(Value(L"{703F89B6-57E8-4B2D-A4C1-F56E236D64FA}\\Profiles\\Profile, 0", L"szFullPathExeName"));
    state->Release();

    // With this flag passed in, the root key is named too: Halvorn replaces the GUID. The earlier
    // creation wrote only below the GUID key, so these entries come from this one.
    ASSERT_EQ(Models::CreateHalvornDataSystem(&state, kDataSystemFriendlyNames, m_desc, nullptr), 0);
    EXPECT_TRUE(HasKey(L"Halvorn\\Control\\Analysis\\Global"));
    EXPECT_TRUE(Value(L"Halvorn\\Shortcuts", L"NextSkin"));
    state->Release();
}
} // namespace
} // namespace ModelsTest
