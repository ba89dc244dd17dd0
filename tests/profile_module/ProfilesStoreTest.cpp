#include "profile_module/ProfilePathMatch.h"
#include "tests/profile_module/ProfilePathMatchCases.h"
#include "tests/profile_module/ProfileStoreFixture.h"
#include "tests/support/ChildRun.h"
#include "tests/support/Folders.h"
#include "tests/support/LogCapture.h"

#include <windows.h>

#include <atomic>
#include <gtest/gtest.h>
#include <set>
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

std::wstring EnvironmentText(const wchar_t* name)
{
    wchar_t text[512] = L"";
    const DWORD length = GetEnvironmentVariableW(name, text, 512);
    return length < 512 ? text : L"";
}

// An event a test and its child process meet at, named after the test's
// product, which the child inherits with the environment.
Common::CScopedHandle MeetingEvent(const wchar_t* what, bool create)
{
    const std::wstring name = L"Local\\" + EnvironmentText(L"HP_PRODUCT_INFO_QUERY") + L"-" + what;
    return Common::CScopedHandle(create ? CreateEventW(nullptr, TRUE, FALSE, name.c_str())
                                        : OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name.c_str()));
}

// The state model of the test's product, opened in a child process.
class ChildModel
{
public:
    ChildModel()
    {
        ProductDesc desc;
        desc.company = L"HalvornTests";
        desc.product = EnvironmentText(L"HP_PRODUCT_INFO_QUERY");
        EXPECT_EQ(Models::CreateHalvornDataSystem(&m_root, 0, desc, nullptr), 0);
        CProfilesStore* handle = nullptr;
        if (m_root)
        {
            EXPECT_EQ(CProfilesStore::Open(m_root, &handle), 0);
        }
        m_handle.reset(handle);
    }
    ~ChildModel()
    {
        m_handle.reset();
        if (m_root)
            m_root->Release();
    }
    CProfilesStore* Handle() const { return m_handle.get(); }

private:
    DataSystem::IDataSystem* m_root = nullptr;
    std::unique_ptr<CProfilesStore> m_handle;
};

constexpr int kConcurrentAdds = 200;

// Profile `i` of one writer: its own name and executable.
StoredProfile WritersProfile(const std::wstring& writer, int i)
{
    return {writer + L" " + std::to_wstring(i), L"C:\\" + writer + L"\\App" + std::to_wstring(i) + L".exe", 1};
}

void AddWritersProfiles(CProfilesStore* handle, const std::wstring& writer)
{
    for (int i = 0; i < kConcurrentAdds; ++i)
    {
        const StoredProfile profile = WritersProfile(writer, i);
        EXPECT_EQ(handle->AddProfile(profile.name.c_str(), profile.path.c_str(), true), 0) << i;
    }
}

std::wstring Line(const StoredProfile& p)
{
    return p.name + L"|" + p.path + L"|" + std::to_wstring(p.state);
}

// The other process of TwoProcessesAddingAtOnceGetOneWholeProfileForEachAdd.
TEST(DISABLED_ProfilesStoreConcurrentWriterChild, Case)
{
    ChildModel model;
    ASSERT_NE(model.Handle(), nullptr);
    Common::CScopedHandle ready = MeetingEvent(L"ready", false);
    Common::CScopedHandle go = MeetingEvent(L"go", false);
    ASSERT_TRUE(ready && go);
    SetEvent(ready.Get());
    ASSERT_EQ(WaitForSingleObject(go.Get(), 60000), WAIT_OBJECT_0);
    AddWritersProfiles(model.Handle(), L"Child");
}

// The other process of AnUntouchedProfileStaysWhileAnotherProcessAddsAndDeletesOne:
// makes and deletes one profile's key, each about every millisecond, until it is told to stop.
TEST(DISABLED_ProfilesStoreChurnChild, Case)
{
    const std::wstring key = EnvironmentText(L"HP_CHURN_KEY");
    Common::CScopedHandle ready = MeetingEvent(L"ready", false);
    Common::CScopedHandle stop = MeetingEvent(L"stop", false);
    ASSERT_TRUE(ready && stop && !key.empty());
    SetEvent(ready.Get());
    for (int i = 0; WaitForSingleObject(stop.Get(), 0) == WAIT_TIMEOUT; ++i)
    {
        const std::wstring path = L"C:\\Churn\\app" + std::to_wstring(i) + L".exe";
        ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), kExePathValue, REG_SZ, path.c_str(),
                                  static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        Sleep(1);
        ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str()), ERROR_SUCCESS);
        Sleep(1);
    }
}

TEST_F(ProfilesStore, FindsTheFirstProfileInStoreOrderByTheExactOrTheLooseRule)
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

// The current folder for the life of the object; the one before comes back.
class CurrentFolderScope
{
public:
    CurrentFolderScope() : m_before(CurrentFolder()) {}
    ~CurrentFolderScope() { SetCurrentDirectoryW(m_before.c_str()); }
    CurrentFolderScope(const CurrentFolderScope&) = delete;
    CurrentFolderScope& operator=(const CurrentFolderScope&) = delete;

private:
    std::wstring m_before;
};

// The store keeps each stored path's form while its text stays. Asked through
// it, the rule answers as it does asked afresh, for every pair of the table's
// paths and of paths whose full form moves with the current folder, in one
// current folder, another and the first again, one stored text after another.
TEST_F(ProfilesStore, AnswersAsTheRuleAskedAfreshWhateverTheCurrentFolder)
{
    TestSupport::TempFolder folder;
    const wchar_t* const currentFolders[] = {L"One\\Sub", L"Two\\Sub", L"One\\Sub"};
    for (const wchar_t* current : currentFolders)
        folder.CreateFolder(current);
    const std::wstring inOne = folder.Sub(L"One\\app.exe");
    const std::wstring inTwo = folder.Sub(L"Two\\app.exe");
    // Above the current folder, and above the current folder of its drive:
    // only their full forms match, the executable in "One" while "One\Sub"
    // is current and the one in "Two" while "Two\Sub" is.
    const std::wstring relative = L"..\\app.exe";
    const std::wstring driveRelative = folder.Path().substr(0, 2) + L"..\\app.exe";
    ASSERT_EQ(driveRelative[1], L':');
    std::vector<std::wstring> stored = {relative, driveRelative};
    std::vector<std::wstring> searched = {inOne, inTwo};
    for (const MatchCase& c : kMatchCases)
    {
        if (c.stored)
            stored.push_back(c.stored);
        if (c.searched)
            searched.push_back(c.searched);
    }

    ASSERT_NO_FATAL_FAILURE(WriteProfile(L""));
    auto* exePath = ModelsTest::As<DataSystem::ITypedValue<unsigned short*>>(
        ModelsTest::ItemAt(m_root, L"Profiles.Profile[0].szFullPathExeName"));
    ASSERT_NE(exePath, nullptr);
    CurrentFolderScope restore;
    for (const std::wstring& text : stored)
    {
        ASSERT_EQ(exePath->SetValue(text.c_str()), 0);
        for (const wchar_t* current : currentFolders)
        {
            ASSERT_TRUE(SetCurrentDirectoryW(folder.Sub(current).c_str()));
            for (const std::wstring& path : searched)
            {
                IStore* found = nullptr;
                EXPECT_EQ(m_handle->FindProfileByPath(path.c_str(), &found), 0);
                const bool matches = ProfileModule::MatchesStoredPath(path.c_str(), text.c_str());
                EXPECT_EQ(found != nullptr, matches)
                    << testing::PrintToString(text) << " " << testing::PrintToString(path) << " in "
                    << testing::PrintToString(std::wstring(current));
                if ((text == relative || text == driveRelative) && (path == inOne || path == inTwo))
                {
                    EXPECT_EQ(matches, (path == inOne) == (current == std::wstring(L"One\\Sub"))) << current;
                }
            }
        }
    }
}

// Another process gives a profile another path: once its change has
// arrived, the profile is found by the new path and no longer by the old one.
TEST_F(ProfilesStore, FindsAProfileByThePathAnotherWriterGaveIt)
{
    ASSERT_NO_FATAL_FAILURE(WriteProfile(L"C:\\Before\\before.exe"));
    IStore* profile = nullptr;
    ASSERT_EQ(m_handle->FindProfileByPath(L"C:\\Before\\before.exe", &profile), 0);
    ASSERT_NE(profile, nullptr);

    WriteText(kProfilesKey + L"\\" + kProfileKeyPrefix + L"0", kExePathValue, L"C:\\After\\after.exe");
    EXPECT_TRUE(ModelsTest::WaitFor(
        [&]
        {
            IStore* found = nullptr;
            EXPECT_EQ(m_handle->FindProfileByPath(L"c:\\AFTER\\after.exe", &found), 0);
            return found == profile;
        }));
    IStore* found = profile;
    EXPECT_EQ(m_handle->FindProfileByPath(L"C:\\Before\\before.exe", &found), 0);
    EXPECT_EQ(found, nullptr);
}

TEST_F(ProfilesStore, AddsProfilesWithTheFullPathAndLeavesNoKeyForAPathTooLong)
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
    EXPECT_EQ(m_handle->FindProfileByPath(L"C:\\GAMES\\game.exe", &found), 0);
    EXPECT_NE(found, nullptr);
}

// A device is no executable: a profile of it would match every process of
// that name and never be purged, since the device always exists. A file
// named through the long-path prefix is an ordinary file.
TEST_F(ProfilesStore, RefusesAPathWhoseFullFormNamesADevice)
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

TEST_F(ProfilesStore, PurgeRemovesOnlyProfilesWhoseExecutableIsGone)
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
// Two processes add profiles to one store at the same time, each its own
// executables: every add has exactly one whole profile.
TEST_F(ProfilesStore, TwoProcessesAddingAtOnceGetOneWholeProfileForEachAdd)
{
    Common::CScopedHandle ready = MeetingEvent(L"ready", true);
    Common::CScopedHandle go = MeetingEvent(L"go", true);
    TestSupport::ChildSuiteRun child(L"DISABLED_ProfilesStoreConcurrentWriterChild");
    ASSERT_TRUE(child.Started());
    ASSERT_EQ(WaitForSingleObject(ready.Get(), 60000), WAIT_OBJECT_0);
    SetEvent(go.Get());
    AddWritersProfiles(m_handle.get(), L"Parent");
    EXPECT_EQ(child.Wait(), 0u);

    std::set<std::wstring> expected;
    for (const wchar_t* writer : {L"Parent", L"Child"})
        for (int i = 0; i < kConcurrentAdds; ++i)
            expected.insert(Line(WritersProfile(writer, i)));
    const std::vector<StoredProfile> stored = Stored();
    std::set<std::wstring> lines;
    for (const StoredProfile& profile : stored)
        lines.insert(Line(profile));
    EXPECT_EQ(stored.size(), expected.size());
    EXPECT_EQ(lines, expected);
}

// Another process makes the key of the index an add is given, after the add
// looked at storage: the add takes the next index, and that profile stays as
// its writer left it.
TEST_F(ProfilesStore, AnAddBesideAProfileAnotherProcessMadeAtItsIndexLeavesThatOneWhole)
{
    bool written = false;
    TestSupport::LogTrigger trigger(
        [&](const std::wstring& line)
        {
            static const std::wstring kLine = L"New index created for model 'Profile': ";
            const size_t at = line.find(kLine);
            if (at == std::wstring::npos || written)
                return;
            written = true;
            const std::wstring entry = kProfilesKey + L"\\" + kProfileKeyPrefix + line.substr(at + kLine.size());
            WriteText(entry, kFriendlyNameValue, L"Theirs");
            WriteText(entry, kExePathValue, L"C:\\Theirs\\theirs.exe");
            WriteDword(entry, kStateValue, 0);
        });
    EXPECT_EQ(m_handle->AddProfile(L"Mine", L"C:\\Mine\\mine.exe", true), 0);
    EXPECT_TRUE(written);
    const std::vector<StoredProfile> expected = {{L"Theirs", L"C:\\Theirs\\theirs.exe", 0},
                                                 {L"Mine", L"C:\\Mine\\mine.exe", 1}};
    EXPECT_EQ(Stored(), expected);
}

// Another process's profile at the last index a key can carry does not stop adds.
TEST_F(ProfilesStore, AProfileAtTheLastIndexDoesNotStopAdds)
{
    const std::wstring last = kProfilesKey + L"\\" + kProfileKeyPrefix + L"4294967295";
    WriteText(last, kFriendlyNameValue, L"Last");
    WriteText(last, kExePathValue, L"C:\\Last\\last.exe");
    WriteDword(last, kStateValue, 0);
    EXPECT_EQ(m_handle->AddProfile(L"First", L"C:\\First\\first.exe", true), 0);
    EXPECT_EQ(m_handle->AddProfile(L"Second", L"C:\\Second\\second.exe", false), 0);
    EXPECT_EQ(KeyTree(kProfilesKey), (std::set<std::wstring>{kProfileKeyPrefix + L"0", kProfileKeyPrefix + L"1",
                                                             kProfileKeyPrefix + L"4294967295"}));
    const std::vector<StoredProfile> expected = {{L"First", L"C:\\First\\first.exe", 1},
                                                 {L"Second", L"C:\\Second\\second.exe", 0},
                                                 {L"Last", L"C:\\Last\\last.exe", 0}};
    EXPECT_EQ(Stored(), expected);
}

// Another process makes and deletes profile 20 all the while; profile 3,
// whose key sorts after it, is never touched: it never leaves the tree, and
// monitors hear of no erase or insert of it.
TEST_F(ProfilesStore, AnUntouchedProfileStaysWhileAnotherProcessAddsAndDeletesOne)
{
    class CEntryEvents final : public DataSystem::IStoreMonitor
    {
    public:
        Common::ErrorCode OnValueChange(DataSystem::IValue*, DataSystem::CNotificationCompletionList*) override
        {
            return 0;
        }
        Common::ErrorCode OnItemInsert(DataSystem::IItem* item, DataSystem::CNotificationCompletionList*) override
        {
            inserted += item->GetPhysicalIndex() == 3;
            return 0;
        }
        Common::ErrorCode OnItemErase(DataSystem::IItem* item, DataSystem::CNotificationCompletionList*) override
        {
            erased += item->GetPhysicalIndex() == 3;
            return 0;
        }
        std::atomic<int> inserted = 0;
        std::atomic<int> erased = 0;
    } events;
    const wchar_t untouched[] = L"C:\\Untouched\\untouched.exe";
    WriteText(kProfilesKey + L"\\" + kProfileKeyPrefix + L"3", kExePathValue, untouched);
    ASSERT_TRUE(ModelsTest::WaitFor(
        [&]
        {
            IStore* found = nullptr;
            EXPECT_EQ(m_handle->FindProfileByPath(untouched, &found), 0);
            return found != nullptr;
        }));
    IStore* profiles = ModelsTest::As<IStore>(ModelsTest::ItemAt(m_root, L"Profiles"));
    ASSERT_EQ(profiles->RegisterMonitor(&events, 0), 0);

    SetEnvironmentVariableW(L"HP_CHURN_KEY", Key(kProfilesKey + L"\\" + kProfileKeyPrefix + L"20").c_str());
    Common::CScopedHandle ready = MeetingEvent(L"ready", true);
    Common::CScopedHandle stop = MeetingEvent(L"stop", true);
    TestSupport::ChildSuiteRun child(L"DISABLED_ProfilesStoreChurnChild");
    ASSERT_TRUE(child.Started());
    ASSERT_EQ(WaitForSingleObject(ready.Get(), 60000), WAIT_OBJECT_0);
    int finds = 0;
    int misses = 0;
    for (const ULONGLONG end = GetTickCount64() + 3000; GetTickCount64() < end; ++finds)
    {
        IStore* found = nullptr;
        EXPECT_EQ(m_handle->FindProfileByPath(untouched, &found), 0);
        misses += found == nullptr;
    }
    SetEvent(stop.Get());
    EXPECT_EQ(child.Wait(), 0u);
    SetEnvironmentVariableW(L"HP_CHURN_KEY", nullptr);
    EXPECT_EQ(profiles->UnregisterMonitor(&events), 0);
    EXPECT_EQ(misses, 0) << finds << " finds";
    EXPECT_EQ(events.erased, 0);
    EXPECT_EQ(events.inserted, 0);
}

// Another process adds and removes profiles all the while: its changes reach
// the tree by update passes on pool threads, which free the profiles that
// vanished. An operation in progress keeps what it looks at.
TEST_F(ProfilesStore, OperationsHoldWhileAnotherWriterChangesTheStore)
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
        EXPECT_EQ(m_handle->FindProfileByPath(L"C:\\gone\\mine.exe", &found), 0);
        EXPECT_EQ(found, nullptr) << round;
    }
    done = true;
    writer.join();
    EXPECT_GT(added, 100);
    // Once the last changes have arrived, a purge leaves nothing of either writer.
    EXPECT_TRUE(ModelsTest::WaitFor(
        [&]
        {
            EXPECT_EQ(m_handle->PurgeMissingProfiles(), 0);
            return Stored().empty();
        }));
}
} // namespace
} // namespace ProfileTests
