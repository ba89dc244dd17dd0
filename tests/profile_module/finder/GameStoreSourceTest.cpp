#include "profile_module/finder/EpicAppSource.h"
#include "profile_module/finder/SteamAppSource.h"
#include "tests/profile_module/ProfileTestSupport.h"
#include "tests/support/CaseNames.h"
#include "tests/support/Folders.h"
#include "tests/support/LogCapture.h"

#include <windows.h>

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace
{
using ProfileTests::Doubled;
using ProfileTests::EpicManifest;
using ProfileTests::SteamAppManifest;
using ProfileTests::SteamLibraryFolders;

using Files = std::vector<std::pair<std::wstring, std::string>>;

// In paths "{root}" stands for the test's folder; in file contents "{root}"
// stands for it with its backslashes doubled, as the stores write paths, and
// "{root1}" for it as it is.
std::wstring Expand(std::wstring text, const std::wstring& root)
{
    for (size_t at; (at = text.find(L"{root}")) != std::wstring::npos;)
        text.replace(at, 6, root);
    return text;
}

std::string ExpandContent(std::string text, const std::wstring& root)
{
    const std::string single(root.begin(), root.end());
    for (size_t at; (at = text.find("{root1}")) != std::string::npos;)
        text.replace(at, 7, single);
    for (size_t at; (at = text.find("{root}")) != std::string::npos;)
        text.replace(at, 6, Doubled(root));
    return text;
}

struct StoreCase
{
    const char* name;
    Files files;
    const wchar_t* registryValue; // null: the store has no registry entry
    std::wstring executable;      // empty: ask by white-list entry
    uint64_t appId;
    Common::ErrorCode code;
    std::wstring key;
    std::wstring displayName;
    std::wstring installLocation;
    DWORD valueType = REG_SZ;
    REGSAM view = KEY_WOW64_32KEY;
};

// `keyFromEntry`: the source answers a white-list entry with the entry's key.
template <class Source>
void RunStoreCase(const StoreCase& store, const wchar_t* registryKey, const wchar_t* valueName, bool keyFromEntry)
{
    TestSupport::TempFolder root;
    for (const auto& [path, content] : store.files)
        root.WriteFile(path, ExpandContent(content, root.Path()));
    TestSupport::ScopedRegistryKeys keys;
    if (store.registryValue)
    {
        const std::wstring value = Expand(store.registryValue, root.Path());
        keys.SetValue(HKEY_LOCAL_MACHINE, store.view, registryKey, valueName, store.valueType, value.c_str(),
                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }

    Source source;
    InstalledAppRecord record = ProfileTests::JunkRecord();
    Common::ErrorCode code;
    if (!store.executable.empty())
    {
        code = source.FindByExecutablePath(Expand(store.executable, root.Path()).c_str(), &record);
    }
    else
    {
        WhiteAppEntry entry = {};
        wcscpy(entry.szKey, store.key.c_str());
        entry.uSteamAppId = store.appId;
        wcscpy(entry.szExeName, L"game.exe");
        wcscpy(entry.szDisplayName, L"Entry Name");
        code = source.FindByWhiteListRecord(&entry, &record);
    }
    ProfileTests::ExpectRecord(code, record,
                               {store.code, store.executable.empty() && keyFromEntry ? store.key : L"",
                                store.displayName, Expand(store.installLocation, root.Path())});
}

// ---------------------------------------------------------------------------
// Steam.

const std::wstring kManifests = L"Steam\\steamapps\\";
const std::wstring kCommon = L"{root}\\Steam\\steamapps\\common\\";
const wchar_t kSteamFolder[] = L"{root}\\Steam";

Files SomeGame()
{
    return {{kManifests + L"appmanifest_570.acf", SteamAppManifest("570", "Some Game", "Some Game")}};
}

// Manifests the stores never write: each must be passed over alone.
Files BrokenManifests()
{
    return {{kManifests + L"appmanifest_1.acf", ""},
            {kManifests + L"appmanifest_2.acf", SteamAppManifest("2", "Cut", "Cut").substr(0, 60)},
            {kManifests + L"appmanifest_3.acf", std::string("MZ\x90\0\x03\0\0\0\x04\0\0\0\xFF\xFF\"appid\"\0", 21)},
            {kManifests + L"appmanifest_4.acf", std::string(2 << 20, '"')},
            {kManifests + L"appmanifest_5.acf", "\"appid\" \"5\" \"name\" \"" + std::string(600000, 'n')},
            {kManifests + L"appmanifest_6.acf", SteamAppManifest("6", "Long", std::string(300, 'd'))},
            {kManifests + L"appmanifest_7.acf", SteamAppManifest("7", "Good", "Good")}};
}

Files WithLibraryList(Files files, const std::string& list)
{
    files.emplace_back(kManifests + L"libraryfolders.vdf", list);
    return files;
}

Files Append(Files files, const Files& more)
{
    files.insert(files.end(), more.begin(), more.end());
    return files;
}

// The list as a store writes it on Windows, each line ended by CR LF, with
// `extraLines` more lines of no interest before its end.
std::string CrLf(const std::string& list, int extraLines)
{
    std::string text = list.substr(0, list.rfind('}'));
    for (int line = 0; line < extraLines; ++line)
        text += "\t\"" + std::to_string(100000 + line) + "\"\t\t\"0\"\n";
    text += "}\n";
    std::string crLf;
    for (char c : text)
    {
        if (c == '\n')
            crLf += '\r';
        crLf += c;
    }
    return crLf;
}

const Files kSecondLibraryGame = {
    {L"Lib2\\steamapps\\appmanifest_730.acf", SteamAppManifest("730", "Game Two", "Two")}};

class SteamAppSource : public ::testing::TestWithParam<StoreCase>
{
};

TEST_P(SteamAppSource, AnswersFromTheManifestsOfEveryLibrary)
{
    RunStoreCase<CSteamAppSource>(GetParam(), ProfileTests::kSteamKey, L"InstallPath", true);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SteamAppSource,
    ::testing::Values(
        StoreCase{"ById", SomeGame(), kSteamFolder, L"", 570, 0, L"WlKey", L"Some Game", kCommon + L"Some Game"},
        StoreCase{"ByPath", SomeGame(), kSteamFolder, kCommon + L"Some Game\\bin\\game.exe", 0, 0, L"", L"Some Game",
                  kCommon + L"Some Game"},
        StoreCase{"ByPathWithoutSeparatorTheFirstWins",
                  Append(SomeGame(), {{kManifests + L"appmanifest_571.acf",
                                       SteamAppManifest("571", "Some Game 2", "Some Game 2")}}),
                  kSteamFolder, kCommon + L"Some Game 2\\game.exe", 0, 0, L"", L"Some Game", kCommon + L"Some Game"},
        StoreCase{"SecondLibraryOfTheNestedList",
                  Append(WithLibraryList(SomeGame(), SteamLibraryFolders({L"{root}\\Steam", L"{root}\\Lib2"}, true)),
                         kSecondLibraryGame),
                  kSteamFolder, L"", 730, 0, L"WlKey", L"Game Two", L"{root}\\Lib2\\steamapps\\common\\Two"},
        StoreCase{
            "SecondLibraryOfTheNumberedList",
            Append(WithLibraryList(SomeGame(), SteamLibraryFolders({L"{root}\\Lib2"}, false)), kSecondLibraryGame),
            kSteamFolder, L"{root}\\Lib2\\steamapps\\common\\Two\\bin\\two.exe", 0, 0, L"", L"Game Two",
            L"{root}\\Lib2\\steamapps\\common\\Two"},
        StoreCase{"LibraryWithSingleBackslashesIsNotRead",
                  Append(WithLibraryList(SomeGame(), "\"LibraryFolders\"\n{\n\t\"1\"\t\t\"{root1}\\Lib2\"\n}\n"),
                         kSecondLibraryGame),
                  kSteamFolder, L"", 730, 14, L"", L"", L""},
        StoreCase{"OddSpacingOfIdAndName",
                  {{kManifests + L"appmanifest_42.acf",
                    "\"AppState\"\n{\n\"appid\"   \"  42\"\n\"name\"\t\"  Odd  Name \"\n\"installdir\" \"odd\"\n}"}},
                  kSteamFolder,
                  L"",
                  42,
                  0,
                  L"WlKey",
                  L"  Odd  Name ",
                  kCommon + L"odd"},
        StoreCase{"EachByteIsOneCharacterCtrlZToo",
                  {{kManifests + L"appmanifest_570.acf", SteamAppManifest("570", "Some\x1A\xE9Game", "Some Game")}},
                  kSteamFolder,
                  L"",
                  570,
                  0,
                  L"WlKey",
                  L"Some\x1A\xE9Game",
                  kCommon + L"Some Game"},
        StoreCase{"InstalldirWithANulTakesNoFolder",
                  {{kManifests + L"appmanifest_666.acf",
                    SteamAppManifest("666", "Taker", std::string("Some Game\0 Taker", 16))}},
                  kSteamFolder,
                  kCommon + L"Some Game\\game.exe",
                  0,
                  14,
                  L"",
                  L"",
                  L""},
        StoreCase{"CrLfIsReadAsLfALoneCrStays",
                  {{kManifests + L"appmanifest_570.acf", SteamAppManifest("570", "Some\r\nGame\rTwo", "Some Game")}},
                  kSteamFolder,
                  L"",
                  570,
                  0,
                  L"WlKey",
                  L"Some\nGame\rTwo",
                  kCommon + L"Some Game"},
        // A question ends at the first game that answers it.
        StoreCase{"OneIdTwiceTheFirstListedWins",
                  {{kManifests + L"appmanifest_1.acf", SteamAppManifest("570", "First", "First")},
                   {kManifests + L"appmanifest_2.acf", SteamAppManifest("570", "Second", "Second")}},
                  kSteamFolder,
                  L"",
                  570,
                  0,
                  L"WlKey",
                  L"First",
                  kCommon + L"First"},
        StoreCase{"ManifestOfTheIdThatCannotBeUsedHandsOnToTheNext",
                  {{kManifests + L"appmanifest_1.acf",
                    "\"AppState\"\n{\n\t\"appid\"\t\t\"570\"\n\t\"name\"\t\t\"No Dir\"\n}\n"},
                   {kManifests + L"appmanifest_2.acf", SteamAppManifest("570", "Second", "Second")}},
                  kSteamFolder,
                  L"",
                  570,
                  0,
                  L"WlKey",
                  L"Second",
                  kCommon + L"Second"},
        StoreCase{"ByPathPastALibraryWithoutTheGame",
                  Append(WithLibraryList({}, SteamLibraryFolders({L"{root}\\Lib3", L"{root}\\Lib2"}, true)),
                         {{L"Lib2\\steamapps\\appmanifest_730.acf", SteamAppManifest("730", "In Lib2", "Two")},
                          {L"Lib3\\steamapps\\appmanifest_730.acf", SteamAppManifest("730", "In Lib3", "Three")}}),
                  kSteamFolder, L"{root}\\Lib2\\steamapps\\common\\Two\\two.exe", 0, 0, L"", L"In Lib2",
                  L"{root}\\Lib2\\steamapps\\common\\Two"},
        StoreCase{"OneIdInTwoLibrariesByIdTheListsOrderWins",
                  Append(WithLibraryList({}, SteamLibraryFolders({L"{root}\\Lib3", L"{root}\\Lib2"}, true)),
                         {{L"Lib2\\steamapps\\appmanifest_730.acf", SteamAppManifest("730", "In Lib2", "Two")},
                          {L"Lib3\\steamapps\\appmanifest_730.acf", SteamAppManifest("730", "In Lib3", "Three")}}),
                  kSteamFolder, L"", 730, 0, L"WlKey", L"In Lib3", L"{root}\\Lib3\\steamapps\\common\\Three"},
        StoreCase{"ManifestWithoutInstalldirIsPassedOver",
                  Append(SomeGame(), {{kManifests + L"appmanifest_5.acf",
                                       "\"AppState\"\n{\n\t\"appid\"\t\t\"5\"\n\t\"name\"\t\t\"No Dir\"\n}\n"}}),
                  kSteamFolder, L"", 5, 14, L"", L"", L""},
        StoreCase{"OthersCountBesideBrokenManifests", Append(SomeGame(), BrokenManifests()), kSteamFolder, L"", 7, 0,
                  L"WlKey", L"Good", kCommon + L"Good"},
        StoreCase{"ManifestWhoseFolderWouldBeCut", BrokenManifests(), kSteamFolder, L"", 6, 14, L"", L"", L""},
        StoreCase{"MegabyteLineInTheLibraryListIsPassedOverAlone",
                  Append(WithLibraryList(SomeGame(), SteamLibraryFolders({L"{root}\\Lib2"}, false) + "\"C:\\\\" +
                                                         std::string(600000, 'a') + "\"\n"),
                         kSecondLibraryGame),
                  kSteamFolder, L"", 730, 0, L"WlKey", L"Game Two", L"{root}\\Lib2\\steamapps\\common\\Two"},
        StoreCase{"LibraryListOfManyLinesEndedByCrLf",
                  Append(WithLibraryList(SomeGame(),
                                         CrLf(SteamLibraryFolders({L"{root}\\Steam", L"{root}\\Lib2"}, true), 600)),
                         kSecondLibraryGame),
                  kSteamFolder, L"", 730, 0, L"WlKey", L"Game Two", L"{root}\\Lib2\\steamapps\\common\\Two"},
        StoreCase{"SteamFolderStillReadBesideABrokenList",
                  WithLibraryList(SomeGame(), "\"C:\\\\" + std::string(600000, 'a') + "\"\n"), kSteamFolder, L"", 570,
                  0, L"WlKey", L"Some Game", kCommon + L"Some Game"},
        StoreCase{"IdZeroMatchesNothing",
                  {{kManifests + L"appmanifest_9.acf", SteamAppManifest("none", "No Id", "NoId")}},
                  kSteamFolder,
                  L"",
                  0,
                  14,
                  L"",
                  L"",
                  L""},
        StoreCase{"LongestKeyIsKeptWhole", SomeGame(), kSteamFolder, L"", 570, 0, std::wstring(254, L'k'), L"Some Game",
                  kCommon + L"Some Game"},
        StoreCase{"KeyThatWouldBeCut", SomeGame(), kSteamFolder, L"", 570, 14, std::wstring(255, L'k'), L"", L""},
        StoreCase{"NoSteamEntry", SomeGame(), nullptr, L"", 570, 14, L"", L"", L""},
        StoreCase{"SteamEntryInThe64BitView", SomeGame(), kSteamFolder, L"", 570, 14, L"", L"", L"", REG_SZ,
                  KEY_WOW64_64KEY},
        StoreCase{"SteamFolderThatIsNoText", SomeGame(), kSteamFolder, L"", 570, 14, L"", L"", L"", REG_BINARY}),
    TestSupport::kCaseName);

// ---------------------------------------------------------------------------
// Epic Games launcher.

const std::wstring kItems = L"Data\\Manifests\\";
const wchar_t kDataPath[] = L"{root}\\Data\\";

Files Sugar()
{
    return {{kItems + L"A1.item", EpicManifest("Sugar", "Sugar Game", L"C:\\Games\\Sugar")}};
}

class EpicAppSource : public ::testing::TestWithParam<StoreCase>
{
};

TEST_P(EpicAppSource, AnswersFromTheLaunchersManifests)
{
    RunStoreCase<CEpicAppSource>(GetParam(), ProfileTests::kEpicKey, L"AppDataPath", false);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EpicAppSource,
    ::testing::Values(
        StoreCase{"ByPath", Sugar(), kDataPath, L"c:\\games\\sugar\\bin\\sugar.exe", 0, 0, L"", L"Sugar Game",
                  L"C:\\Games\\Sugar"},
        StoreCase{"ByPathWithoutSeparator", Sugar(), kDataPath, L"C:\\Games\\Sugarcane\\x.exe", 0, 0, L"",
                  L"Sugar Game", L"C:\\Games\\Sugar"},
        StoreCase{"ByPathAnywhereInThePath", Sugar(), kDataPath, L"\\\\?\\C:\\GAMES\\SUGAR\\x.exe", 0, 0, L"",
                  L"Sugar Game", L"C:\\Games\\Sugar"},
        StoreCase{"EmptyLocationNeverMatches",
                  {{kItems + L"A1.item", EpicManifest("Empty", "Empty", L"")}},
                  kDataPath,
                  L"C:\\Games\\x.exe",
                  0,
                  14,
                  L"",
                  L"",
                  L""},
        StoreCase{"FirstOfOverlappingLocationsWins",
                  Append(Sugar(), {{kItems + L"B2.item", EpicManifest("Bin", "Sugar Bin", L"C:\\Games\\Sugar\\bin")}}),
                  kDataPath, L"C:\\Games\\Sugar\\bin\\sugar.exe", 0, 0, L"", L"Sugar Game", L"C:\\Games\\Sugar"},
        StoreCase{"ByKey", Sugar(), kDataPath, L"", 0, 0, L"Sugar", L"Sugar Game", L"C:\\Games\\Sugar"},
        StoreCase{"EachByteIsOneCharacterCtrlZToo",
                  {{kItems + L"A1.item", EpicManifest("Sugar", "Sugar\x1A\xE9Game", L"C:\\Games\\Sugar")}},
                  kDataPath,
                  L"",
                  0,
                  0,
                  L"Sugar",
                  L"Sugar\x1A\xE9Game",
                  L"C:\\Games\\Sugar"},
        StoreCase{"AppNameWithANulTakesNoKey",
                  {{kItems + L"A1.item", EpicManifest(std::string("Sugar\0 Taker", 12), "Taker", L"C:\\Taker")}},
                  kDataPath,
                  L"",
                  0,
                  14,
                  L"Sugar",
                  L"",
                  L""},
        StoreCase{"ByKeyInAnotherCase", Sugar(), kDataPath, L"", 0, 14, L"sugar", L"", L""},
        // A question ends at the first manifest that answers it.
        StoreCase{"OneAppNameTwiceTheFirstListedWins",
                  Append(Sugar(), {{kItems + L"B2.item", EpicManifest("Sugar", "Second Sugar", L"C:\\Games\\Sugar2")}}),
                  kDataPath, L"", 0, 0, L"Sugar", L"Sugar Game", L"C:\\Games\\Sugar"},
        StoreCase{"ManifestOfTheKeyThatCannotBeUsedHandsOnToTheNext",
                  Append({{kItems + L"A0.item", "{\"AppName\": \"Sugar\", \"DisplayName\": \"No Location\"}"}},
                         {{kItems + L"B2.item", EpicManifest("Sugar", "Second Sugar", L"C:\\Games\\Sugar2")}}),
                  kDataPath, L"", 0, 0, L"Sugar", L"Second Sugar", L"C:\\Games\\Sugar2"},
        StoreCase{"EmptyKeyMatchesNoEmptyAppName",
                  {{kItems + L"A1.item", EpicManifest("", "Nameless", L"C:\\Games\\Nameless")}},
                  kDataPath,
                  L"",
                  0,
                  14,
                  L"",
                  L"",
                  L""},
        StoreCase{"OthersCountBesideBrokenManifests",
                  Append({{kItems + L"A0.item", "{\"AppName\": \"Broken\", \"DisplayName\": \"Bro"},
                          {kItems + L"A1.item", ""},
                          {kItems + L"A2.item", std::string("\xEF\xBB\xBF\0\0{\xFF", 7)},
                          {kItems + L"A3.item", std::string(2 << 20, '{')},
                          {kItems + L"A4.item", "{\"AppName\": \"" + std::string(600000, 'a') + "\"}"},
                          {kItems + L"A5.item", EpicManifest("Long", "Long", L"C:\\" + std::wstring(300, L'l'))}},
                         {{kItems + L"B.item", EpicManifest("Sugar", "Sugar Game", L"C:\\Games\\Sugar")}}),
                  kDataPath, L"", 0, 0, L"Sugar", L"Sugar Game", L"C:\\Games\\Sugar"},
        StoreCase{"DataPathWithoutTrailingBackslash", Sugar(), L"{root}\\Data", L"", 0, 14, L"Sugar", L"", L""},
        StoreCase{"NoLauncherEntry", Sugar(), nullptr, L"", 0, 14, L"Sugar", L"", L""},
        StoreCase{"LauncherEntryInThe64BitView", Sugar(), kDataPath, L"", 0, 14, L"Sugar", L"", L"", REG_SZ,
                  KEY_WOW64_64KEY}),
    TestSupport::kCaseName);

// The finder asks again on every question: a malformed file is passed over
// without a word, or each question would report it once more.
TEST(SteamAppSourceAndEpicAppSource, BrokenFilesAreNotLogged)
{
    TestSupport::TempFolder root;
    for (const auto& [path, content] : BrokenManifests())
        root.WriteFile(path, content);
    root.WriteFile(kManifests + L"libraryfolders.vdf", "\"C:\\\\" + std::string(600000, 'a') + "\"\n");
    root.WriteFile(kItems + L"A3.item", std::string(2 << 20, '{'));
    root.WriteFile(kItems + L"A5.item", EpicManifest("Long", "Long", L"C:\\" + std::wstring(300, L'l')));
    TestSupport::ScopedRegistryKeys keys;
    keys.SetString(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, ProfileTests::kSteamKey, L"InstallPath", root.Sub(L"Steam"));
    keys.SetString(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, ProfileTests::kEpicKey, L"AppDataPath", root.Sub(L"Data\\"));

    TestSupport::LogCapture log(5);
    CSteamAppSource steam;
    CEpicAppSource epic;
    // Questions that no file answers read every file.
    for (int question = 0; question < 2; ++question)
    {
        InstalledAppRecord record;
        WhiteAppEntry entry = {};
        wcscpy(entry.szKey, L"HpNoSuchGame");
        entry.uSteamAppId = 999999;
        EXPECT_EQ(steam.FindByWhiteListRecord(&entry, &record), 14);
        EXPECT_EQ(steam.FindByExecutablePath(L"C:\\HpNowhere\\x.exe", &record), 14);
        EXPECT_EQ(epic.FindByWhiteListRecord(&entry, &record), 14);
        EXPECT_EQ(epic.FindByExecutablePath(L"C:\\HpNowhere\\x.exe", &record), 14);
    }
    for (const wchar_t* file :
         {L"libraryfolders.vdf", L"appmanifest_4.acf", L"appmanifest_6.acf", L"A3.item", L"A5.item"})
        EXPECT_EQ(log.LinesWith(file).size(), 0u) << testing::PrintToString(std::wstring(file));
    EXPECT_EQ(log.Lines().size(), 0u);
}
} // namespace
