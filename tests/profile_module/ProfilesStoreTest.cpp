#include "tests/profile_module/ProfileStoreFixture.h"
#include "tests/support/Folders.h"

#include <windows.h>

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace ProfileTests
{
namespace
{
using DataSystem::IStore;

std::wstring StoredPathOf(IStore* profile)
{
    if (!profile)
        return L"<none>";
    DataSystem::IItem* item = nullptr;
    profile->GetItemByPath(L"szFullPathExeName", &item);
    return ModelsTest::As<DataSystem::ITypedValue<unsigned short*>>(item)->GetValue();
}

std::wstring CurrentFolder()
{
    wchar_t folder[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, folder);
    return folder;
}

TEST_F(ProfileStoreTest, FindsTheFirstProfileInStoreOrderByTheExactOrTheLooseRule)
{
    // In store order; an empty stored path matches nothing.
    for (const wchar_t* path : {L"", L"C:\\Apps\\Editor.exe", L"Tools\\Build.exe", L"D:\\x\\Build.exe", L"Run.exe"})
        ASSERT_NO_FATAL_FAILURE(WriteProfile(path));
    const struct
    {
        const wchar_t* searched;
        const wchar_t* found;
    } cases[] = {
        {L"c:\\APPS\\editor.EXE", L"C:\\Apps\\Editor.exe"},
        {L"E:\\Work\\Tools\\Build.exe", L"Tools\\Build.exe"},
        {L"E:\\Work\\\\tools\\\\Build.exe", L"Tools\\Build.exe"},
        {L"D:\\x\\Build.exe", L"D:\\x\\Build.exe"},
        // Both of the Build profiles match: the first one wins.
        {L"D:\\x\\TOOLS\\Build.exe", L"Tools\\Build.exe"},
        {L"E:\\Work\\Tools\\build.exe", L"<none>"},
        {L"F:\\any\\Run.exe", L"Run.exe"},
        {L"", L"<none>"},
        {L"C:\\Other\\Nothing.exe", L"<none>"},
    };
    for (const auto& c : cases)
    {
        IStore* found = reinterpret_cast<IStore*>(1);
        EXPECT_EQ(m_handle->FindProfileByPath(c.searched, &found), 0);
        EXPECT_EQ(StoredPathOf(found), c.found) << testing::PrintToString(std::wstring(c.searched));
    }
}

TEST_F(ProfileStoreTest, AddsProfilesWithTheFullPathAndLeavesNoKeyForAPathTooLong)
{
    const std::wstring fits = L"C:\\" + std::wstring(MAX_PATH - 4, L'b');
    const std::wstring tooLong = L"C:\\" + std::wstring(300, L'a') + L".exe";
    const struct
    {
        const wchar_t* name;
        std::wstring path;
        bool state;
        Common::ErrorCode code;
    } cases[] = {
        {L"Game", L"C:\\Games\\Game.exe", true, 0},
        {L"Relative", L"sub\\b.exe", false, 0},
        {L"No path", L"", false, 0},
        {L"Too long", tooLong, true, 6},
        // With its terminator the full path fills the 260 characters, and one more does not fit.
        {L"Fits", fits, true, 0},
        {L"One over", fits + L"c", true, 6},
    };
    for (const auto& c : cases)
        EXPECT_EQ(m_handle->AddProfile(c.name, c.path.c_str(), c.state), c.code) << testing::PrintToString(c.name);

    const std::vector<StoredProfile> expected = {
        {L"Game", L"C:\\Games\\Game.exe", 1},
        {L"Relative", CurrentFolder() + L"\\sub\\b.exe", 0},
        {L"No path", L"", 0},
        {L"Fits", fits, 1},
    };
    EXPECT_EQ(Stored(), expected);
    // The failed ones took an index each and left nothing under it.
    EXPECT_EQ(KeyTree(kProfilesKey).size(), 4u);
    IStore* found = nullptr;
    m_handle->FindProfileByPath(L"C:\\GAMES\\game.exe", &found);
    EXPECT_NE(found, nullptr);
}

// A device is no executable: a profile of it would match every process of
// that name and never be purged, since the device always exists. A file
// named through the long-path prefix is an ordinary file.
TEST_F(ProfileStoreTest, RefusesAPathWhoseFullFormNamesADevice)
{
    const struct
    {
        const wchar_t* path;
        Common::ErrorCode code;
        const wchar_t* stored;
    } cases[] = {
        {L"C:\\App\\con", 6, nullptr},
        {L"C:\\App\\NUL.exe", 6, nullptr},
        {L"\\\\.\\pipe\\tool.exe", 6, nullptr},
        {L"//./C:/App/tool.exe", 6, nullptr},
        {L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\tool.exe", 6, nullptr},
        {L"\\\\?\\Volume{11111111-2222-3333-4444-555555555555}\\tool.exe", 6, nullptr},
        {L"\\\\?\\C:\\App\\tool.exe", 0, L"\\\\?\\C:\\App\\tool.exe"},
        {L"\\\\?\\unc\\server\\share\\tool.exe", 0, L"\\\\?\\unc\\server\\share\\tool.exe"},
        {L"\\\\server\\share\\con.txt.exe", 0, L"\\\\server\\share\\con.txt.exe"},
    };
    std::vector<StoredProfile> expected;
    for (const auto& c : cases)
    {
        EXPECT_EQ(m_handle->AddProfile(L"Tool", c.path, false), c.code) << testing::PrintToString(c.path);
        if (c.stored)
            expected.push_back({L"Tool", c.stored, 0});
    }
    EXPECT_EQ(Stored(), expected);
}

TEST_F(ProfileStoreTest, PurgeRemovesOnlyProfilesWhoseExecutableIsGone)
{
    TestSupport::TempFolder folder;
    folder.WriteFile(L"present.exe", "MZ");
    folder.CreateFolder(L"folder");
    const std::wstring present = folder.Sub(L"present.exe");
    const std::wstring presentFolder = folder.Sub(L"folder");
    const std::wstring missing = folder.Sub(L"missing.exe");
    for (const std::wstring& path : {present, missing, presentFolder, std::wstring(), missing + L"2"})
        ASSERT_NO_FATAL_FAILURE(WriteProfile(path.c_str()));

    EXPECT_EQ(m_handle->PurgeMissingProfiles(), 0);
    const std::vector<StoredProfile> expected = {{L"", present, 1}, {L"", presentFolder, 1}, {L"", L"", 1}};
    EXPECT_EQ(Stored(), expected);
    // A second purge finds nothing more to remove.
    EXPECT_EQ(m_handle->PurgeMissingProfiles(), 0);
    EXPECT_EQ(Stored(), expected);
}
// Another process adds and removes profiles all the while: its changes reach
// the tree by update passes on pool threads, which free the profiles that
// vanished. An operation in progress keeps what it looks at.
TEST_F(ProfileStoreTest, OperationsHoldWhileAnotherWriterChangesTheStore)
{
    std::atomic<bool> done = false;
    std::thread writer(
        [&]
        {
            for (int i = 0; !done; ++i)
            {
                const std::wstring key = Key(kProfilesKey + L"\\" + kProfileKeyPrefix + std::to_wstring(100 + i % 8));
                if (i % 2 == 0)
                {
                    const std::wstring path = L"C:\\gone\\other" + std::to_wstring(i) + L".exe";
                    RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), kExePathValue, REG_SZ, path.c_str(),
                                    static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
                }
                else
                {
                    RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
                    RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
                }
                Sleep(1);
            }
        });
    // An add may meet the other writer on the same key and fail; it then leaves nothing.
    int added = 0;
    for (int round = 0; round < 150; ++round)
    {
        added += m_handle->AddProfile(L"Mine", L"C:\\gone\\mine.exe", false) == 0;
        EXPECT_EQ(m_handle->PurgeMissingProfiles(), 0) << round;
        IStore* found = nullptr;
        m_handle->FindProfileByPath(L"C:\\gone\\mine.exe", &found);
        EXPECT_EQ(found, nullptr) << round;
    }
    done = true;
    writer.join();
    EXPECT_GT(added, 100);
    // Once the last changes have arrived, a purge leaves nothing of either writer.
    EXPECT_TRUE(ModelsTest::WaitFor(
        [&]
        {
            m_handle->PurgeMissingProfiles();
            return Stored().empty();
        }));
}
} // namespace
} // namespace ProfileTests
