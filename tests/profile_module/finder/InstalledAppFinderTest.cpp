#include "profile_module/finder/InstalledAppFinder.h"

#include "tests/profile_module/ProfileTestSupport.h"
#include "tests/support/CaseNames.h"
#include "tests/support/Folders.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
// The trailing backslash lets a key name be appended directly.
const std::wstring kUninstallKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// Writes both values to the 64-bit registry view, below a key called name. The lookups by path are
// expected to hand that same key name back in szKey.
void WriteUninstallEntry(TestSupport::ScopedRegistryKeys& keys, const std::wstring& name,
                         const std::wstring& displayName, const std::wstring& installLocation)
{
    keys.SetString(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, kUninstallKey + name, L"DisplayName", displayName);
    keys.SetString(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, kUninstallKey + name, L"InstallLocation", installLocation);
}

// The 0x5A fill gives the bytes that no field assignment touches, such as those behind a text's
// terminator, a known nonzero value. wcscpy checks no length, so both arguments must fit their
// arrays. The Steam id stays 0 unless the test sets it afterwards.
WhiteAppEntry MakeEntry(const wchar_t* key, const wchar_t* exeName)
{
    WhiteAppEntry entry;
    memset(&entry, 0x5A, sizeof(entry));
    wcscpy(entry.szKey, key);
    entry.uSteamAppId = 0;
    wcscpy(entry.szExeName, exeName);
    wcscpy(entry.szDisplayName, L"Entry Name");
    return entry;
}

// ---------------------------------------------------------------------------

TEST(InstalledAppFinder, ByPathTakesTheSourcesFieldsAndTheGivenPath)
{
    TestSupport::ScopedRegistryKeys keys;
    WriteUninstallEntry(keys, L"HpFinderTool", L"Finder Tool", L"C:\\HpFinder\\Tool");
    CInstalledAppFinder finder;

    InstalledAppRecord record = ProfileTests::JunkRecord();
    ASSERT_EQ(finder.FindByExecutablePath(L"C:\\HpFinder\\Tool\\bin\\tool.exe", &record), 0);
    EXPECT_STREQ(record.szKey, L"HpFinderTool");
    EXPECT_STREQ(record.szDisplayName, L"Finder Tool");
    EXPECT_STREQ(record.szInstallLocation, L"C:\\HpFinder\\Tool");
    EXPECT_STREQ(record.szExecutablePath, L"C:\\HpFinder\\Tool\\bin\\tool.exe");
    EXPECT_STREQ(record.szSecondExecutablePath, L"");

    // This folder lies under no install location written above, so the equal file name tool.exe
    // must not be enough for a match.
    EXPECT_EQ(finder.FindByExecutablePath(L"C:\\HpNowhere\\tool.exe", &record), 14);
}

TEST(InstalledAppFinder, ByEntryFindsTheExecutablesBelowTheInstallLocationAndKeepsTheEntry)
{
    // Two sibling folders hold the same file name, so one lookup has to fill both executable
    // fields. The second registry entry points at a subfolder that is not created.
    TestSupport::TempFolder folder;
    folder.WriteFile(L"A\\tool.exe", "MZ");
    folder.WriteFile(L"B\\tool.exe", "MZ");
    TestSupport::ScopedRegistryKeys keys;
    WriteUninstallEntry(keys, L"HpFinderFound", L"Found", folder.Path());
    WriteUninstallEntry(keys, L"HpFinderGone", L"Gone", folder.Sub(L"missing"));
    CInstalledAppFinder finder;

    WhiteAppEntry entry = MakeEntry(L"HpFinderFound", L"tool.exe");
    const WhiteAppEntry before = entry;
    InstalledAppRecord record = ProfileTests::JunkRecord();
    ASSERT_EQ(finder.FindByWhiteListRecord(&entry, &record), 0);
    // Compares the whole structure, so a write into the 0x5A filler would show as well as a
    // changed text.
    EXPECT_EQ(memcmp(&entry, &before, sizeof(entry)), 0);
    EXPECT_STREQ(record.szKey, L"HpFinderFound");
    EXPECT_STREQ(record.szDisplayName, L"Found");
    // With a std::wstring on one side EXPECT_EQ compares the text. Where both sides are plain
    // wchar_t arrays it would compare addresses, hence EXPECT_STREQ there.
    EXPECT_EQ(record.szExecutablePath, folder.Sub(L"A\\tool.exe"));
    EXPECT_EQ(record.szSecondExecutablePath, folder.Sub(L"B\\tool.exe"));

    // Known but not on disk: still found, with no executable.
    entry = MakeEntry(L"HpFinderGone", L"tool.exe");
    record = ProfileTests::JunkRecord();
    // FindExecutableUnder gives 5 for a missing folder, as the MissingFolder case shows, but the
    // lookup by entry still has to return 0, because the registry knows the key.
    ASSERT_EQ(finder.FindByWhiteListRecord(&entry, &record), 0);
    EXPECT_STREQ(record.szDisplayName, L"Gone");
    EXPECT_STREQ(record.szExecutablePath, L"");
    EXPECT_STREQ(record.szSecondExecutablePath, L"");

    // An entry of an empty white-list line is known to no source.
    entry = MakeEntry(L"", L"");
    EXPECT_EQ(finder.FindByWhiteListRecord(&entry, &record), 14);
    entry = MakeEntry(L"HpFinderMissing", L"tool.exe");
    EXPECT_EQ(finder.FindByWhiteListRecord(&entry, &record), 14);
}

// ---------------------------------------------------------------------------
// One game known to a set of sources: the first source in the finder's order answers.

enum Sources : unsigned
{
    // Each source is one bit, so a case can combine them freely: kSteam | kPackage | kEpic is 2 +
    // 4 + 8 = 14, and the test looks at each bit separately.
    kUninstall = 1,
    kSteam = 2,
    kPackage = 4,
    kEpic = 8,
};

// One mix of sources and the answer expected from it. There are two keys because the lookups may
// differ for one source: Steam leaves the key empty by path but gives the entry's own key by
// entry.
struct OrderCase
{
    const char* name;
    unsigned sources;
    const wchar_t* displayName; // of the source that answers; null: none does
    const wchar_t* keyByPath;
    const wchar_t* keyByEntry;
};

class InstalledAppFinderOrder : public ::testing::TestWithParam<OrderCase>
{
};

TEST_P(InstalledAppFinderOrder, TheFirstSourceThatKnowsTheGameAnswers)
{
    const OrderCase& order = GetParam();
    TestSupport::TempFolder root;
    const std::wstring install = root.Sub(L"Steam\\steamapps\\common\\Game");
    const std::wstring executable = install + L"\\game.exe";
    root.WriteFile(L"Steam\\steamapps\\common\\Game\\game.exe", "MZ");
    TestSupport::ScopedRegistryKeys keys;
    if (order.sources & kUninstall)
        WriteUninstallEntry(keys, L"HpOrderGame", L"Uninstall Game", install);
    if (order.sources & kSteam)
    {
        keys.SetString(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, ProfileTests::kSteamKey, L"InstallPath",
                       root.Sub(L"Steam"));
        root.WriteFile(L"Steam\\steamapps\\appmanifest_4242.acf",
                       ProfileTests::SteamAppManifest("4242", "Steam Game", "Game"));
    }
    if (order.sources & kPackage)
        ProfileTests::AddPackage(keys, HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, L"HpOrderGame_1.0_x64__hp", L"Package Game",
                                 install.c_str());
    if (order.sources & kEpic)
    {
        keys.SetString(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, ProfileTests::kEpicKey, L"AppDataPath",
                       root.Sub(L"Epic\\"));
        root.WriteFile(L"Epic\\Manifests\\game.item", ProfileTests::EpicManifest("HpOrderGame", "Epic Game", install));
    }
    CInstalledAppFinder finder;

    InstalledAppRecord record = ProfileTests::JunkRecord();
    const Common::ErrorCode expected = order.displayName ? 0 : 14;
    ASSERT_EQ(finder.FindByExecutablePath(executable.c_str(), &record), expected);
    if (order.displayName)
    {
        EXPECT_STREQ(record.szDisplayName, order.displayName);
        EXPECT_STREQ(record.szKey, order.keyByPath);
        EXPECT_EQ(record.szInstallLocation, install);
        EXPECT_EQ(record.szExecutablePath, executable);
    }

    WhiteAppEntry entry = MakeEntry(L"HpOrderGame", L"game.exe");
    entry.uSteamAppId = 4242;
    record = ProfileTests::JunkRecord();
    ASSERT_EQ(finder.FindByWhiteListRecord(&entry, &record), expected);
    if (order.displayName)
    {
        EXPECT_STREQ(record.szDisplayName, order.displayName);
        EXPECT_STREQ(record.szKey, order.keyByEntry);
        EXPECT_EQ(record.szExecutablePath, executable);
        EXPECT_STREQ(record.szSecondExecutablePath, L"");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, InstalledAppFinderOrder,
    ::testing::Values(
        OrderCase{"AllFour", kUninstall | kSteam | kPackage | kEpic, L"Uninstall Game", L"HpOrderGame", L"HpOrderGame"},
        OrderCase{"SteamFirstOfThree", kSteam | kPackage | kEpic, L"Steam Game", L"", L"HpOrderGame"},
        OrderCase{"PackageBeforeEpic", kPackage | kEpic, L"Package Game", L"HpOrderGame_1.0_x64__hp", L"HpOrderGame_"},
        OrderCase{"EpicAlone", kEpic, L"Epic Game", L"", L""}, OrderCase{"NoSource", 0, nullptr, L"", L""}),
    TestSupport::kCaseName);

// ---------------------------------------------------------------------------

struct SearchCase
{
    const char* name;
    std::vector<std::wstring> files;
    std::wstring folder; // below the test's folder; "" is the folder itself
    std::wstring exeName;
    Common::ErrorCode code;
    std::wstring executable; // below the test's folder; "" when empty
    std::wstring second;
};

class InstalledAppFinderFindExecutableUnder : public ::testing::TestWithParam<SearchCase>
{
};

TEST_P(InstalledAppFinderFindExecutableUnder, FillsTheFirstAndTheLastHitOfADepthFirstWalk)
{
    const SearchCase& search = GetParam();
    TestSupport::TempFolder root;
    for (const std::wstring& file : search.files)
        root.WriteFile(file, "MZ");
    const std::wstring folder = search.folder.empty() ? root.Path() : root.Sub(search.folder);

    InstalledAppRecord record = ProfileTests::JunkRecord();
    record.szExecutablePath[0] = L'\0';
    record.szSecondExecutablePath[0] = L'\0';
    EXPECT_EQ(CInstalledAppFinder::FindExecutableUnder(folder.c_str(), search.exeName.c_str(), &record), search.code);
    EXPECT_EQ(record.szExecutablePath, search.executable.empty() ? L"" : root.Sub(search.executable));
    EXPECT_EQ(record.szSecondExecutablePath, search.second.empty() ? L"" : root.Sub(search.second));
}

INSTANTIATE_TEST_SUITE_P(
    Table, InstalledAppFinderFindExecutableUnder,
    ::testing::Values(
        SearchCase{"DirectHitStopsTheDescent",
                   {L"tool.exe", L"A\\tool.exe", L"B\\tool.exe"},
                   L"",
                   L"tool.exe",
                   0,
                   L"tool.exe",
                   L""},
        SearchCase{
            "TwoSubfolders", {L"A\\tool.exe", L"B\\tool.exe"}, L"", L"tool.exe", 0, L"A\\tool.exe", L"B\\tool.exe"},
        SearchCase{"SecondHoldsTheLastHit",
                   {L"A\\tool.exe", L"B\\tool.exe", L"C\\deep\\tool.exe", L"C\\deep\\x\\tool.exe"},
                   L"",
                   L"tool.exe",
                   0,
                   L"A\\tool.exe",
                   L"C\\deep\\tool.exe"},
        SearchCase{"FilesAreNotDescendedInto", {L"A\\other.exe", L"tool.exe.txt"}, L"", L"tool.exe", 0, L"", L""},
        SearchCase{"MissingFolder", {}, L"missing", L"tool.exe", 5, L"", L""},
        SearchCase{"EmptyName", {L"A\\tool.exe"}, L"", L"", 14, L"", L""},
        SearchCase{"WildcardName", {L"A\\tool.exe"}, L"", L"*.exe", 14, L"", L""},
        // A folder of the name is no executable; the walk goes on into it.
        SearchCase{"FolderOfTheNameIsNoHit", {L"App\\bin\\readme.txt"}, L"App", L"bin", 0, L"", L""},
        SearchCase{"FolderOfTheNameIsSearched",
                   {L"tool.exe\\tool.exe", L"B\\tool.exe\\x.txt"},
                   L"",
                   L"tool.exe",
                   0,
                   L"tool.exe\\tool.exe",
                   L""},
        // The system opens a device for such a name in every folder.
        SearchCase{"DeviceName", {L"A\\tool.exe"}, L"", L"con", 14, L"", L""},
        SearchCase{"DeviceNameWithExtension", {L"A\\tool.exe"}, L"", L"COM1.exe", 14, L"", L""}),
    TestSupport::kCaseName);

// Folder links below the start are not followed, wherever they lead: one back
// to a folder of the walk would make it endless (user profiles hold such
// loops), and two such links in each folder make it grow with every level.
struct LinkCase
{
    const char* name;
    std::vector<std::wstring> files;
    std::vector<std::pair<std::wstring, std::wstring>> links; // link, target ("" for the test's folder)
    std::wstring folder;
    std::wstring executable;
    std::wstring second;
};

class InstalledAppFinderFindExecutableUnderLinks : public ::testing::TestWithParam<LinkCase>
{
};

TEST_P(InstalledAppFinderFindExecutableUnderLinks, AreNotFollowed)
{
    const LinkCase& linkCase = GetParam();
    TestSupport::TempFolder root;
    for (const std::wstring& file : linkCase.files)
        root.WriteFile(file, "MZ");
    for (const auto& [link, target] : linkCase.links)
        ASSERT_TRUE(root.LinkFolder(link, target)) << testing::PrintToString(link);
    const std::wstring folder = linkCase.folder.empty() ? root.Path() : root.Sub(linkCase.folder);

    InstalledAppRecord record = {};
    Common::ErrorCode code = -1;
    std::promise<void> ended;
    std::thread walk(
        [&]
        {
            code = CInstalledAppFinder::FindExecutableUnder(folder.c_str(), L"tool.exe", &record);
            ended.set_value();
        });
    // A walk that never ends would hold the test for good: the program ends instead.
    if (ended.get_future().wait_for(std::chrono::seconds(30)) != std::future_status::ready)
    {
        fprintf(stderr, "The walk did not end within 30 s\n");
        fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 3);
    }
    walk.join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(record.szExecutablePath, linkCase.executable.empty() ? L"" : root.Sub(linkCase.executable));
    EXPECT_EQ(record.szSecondExecutablePath, linkCase.second.empty() ? L"" : root.Sub(linkCase.second));
}

INSTANTIATE_TEST_SUITE_P(
    Table, InstalledAppFinderFindExecutableUnderLinks,
    ::testing::Values(
        LinkCase{"BackToTheStart", {L"A\\tool.exe"}, {{L"B\\up", L""}}, L"", L"A\\tool.exe", L""},
        LinkCase{"TwoBackToTheStartInEachFolder",
                 {L"A\\tool.exe", L"C\\tool.exe"},
                 {{L"B\\one", L""}, {L"B\\two", L""}, {L"B\\three", L"B"}},
                 L"",
                 L"A\\tool.exe",
                 L"C\\tool.exe"},
        LinkCase{"ToAnotherFolder", {L"Other\\tool.exe"}, {{L"Install\\other", L"Other"}}, L"Install", L"", L""},
        LinkCase{"TheStartItselfIsOne",
                 {L"Real\\bin\\tool.exe"},
                 {{L"Start", L"Real"}},
                 L"Start",
                 L"Start\\bin\\tool.exe",
                 L""}),
    TestSupport::kCaseName);

TEST(InstalledAppFinderFindExecutableUnderBounds, AnEmptyFolderIsNotTheWholeDrive)
{
    InstalledAppRecord record = {};
    EXPECT_EQ(CInstalledAppFinder::FindExecutableUnder(L"", L"tool.exe", &record), 14);
    EXPECT_STREQ(record.szExecutablePath, L"");
}

// A tree deeper than a path can hold: the walk ends, and the candidate that a
// cut path would name (a file called like the start of the name) is not taken.
TEST(InstalledAppFinderFindExecutableUnderBounds, ADeepTreeEndsWithoutSearchingCutPaths)
{
    TestSupport::TempFolder root;
    const std::wstring name = L"tool.exe";
    std::wstring relative = L"d";
    while (root.Sub(relative).size() + 1 + name.size() <= kAppRecordTextLength - 1)
        relative += L"\\d";
    const std::wstring cutName = name.substr(0, kAppRecordTextLength - 1 - root.Sub(relative).size() - 1);
    ASSERT_FALSE(cutName.empty());
    root.WriteFile(relative + L"\\" + cutName, "MZ");
    std::wstring deeper = relative;
    for (int i = 0; i < 40; ++i)
        deeper += L"\\d";
    root.WriteFile(deeper + L"\\" + name, "MZ");

    InstalledAppRecord record = {};
    EXPECT_EQ(CInstalledAppFinder::FindExecutableUnder(root.Path().c_str(), name.c_str(), &record), 0);
    EXPECT_STREQ(record.szExecutablePath, L"");
    EXPECT_STREQ(record.szSecondExecutablePath, L"");
}
} // namespace
