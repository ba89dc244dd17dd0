#include "profile_module/finder/AppSourceSupport.h"
#include "profile_module/finder/InstalledAppFinder.h"
#include "tests/profile_module/ProfileTestSupport.h"
#include "tests/support/CaseNames.h"
#include "tests/support/Folders.h"

#include <windows.h>

#include <cwchar>
#include <cwctype>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// Machines on which the order of the registry's views, of the package names and
// of the library list decides the answer.
namespace
{
using TestSupport::PrintTo;
const std::wstring kUninstallKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr REGSAM k32 = KEY_WOW64_32KEY;
constexpr REGSAM k64 = KEY_WOW64_64KEY;

// Keys and folder of a single test. The test declares its Machine before the finder, so the finder
// is destroyed first.
struct Machine
{
    TestSupport::ScopedRegistryKeys keys;
    TestSupport::TempFolder root;

    void Uninstall(HKEY hive, REGSAM view, const std::wstring& name, const wchar_t* displayName,
                   const wchar_t* location)
    {
        keys.SetString(hive, view, kUninstallKey + name, L"DisplayName", displayName);
        keys.SetString(hive, view, kUninstallKey + name, L"InstallLocation", location);
    }

    // The Steam folder "Steam" below the test's folder, with the list `list`
    // and the game 570 in the library `library`.
    void Steam(const std::string& list, const std::wstring& library)
    {
        keys.SetString(HKEY_LOCAL_MACHINE, k32, ProfileTests::kSteamKey, L"InstallPath", root.Sub(L"Steam"));
        root.WriteFile(L"Steam\\steamapps\\libraryfolders.vdf", list);
        // The manifest goes into one library, named relative to the test's folder, while the list
        // holds full paths; a repeated list entry therefore leads back to this one manifest. The
        // game's executable is never created.
        root.WriteFile(library + L"\\steamapps\\appmanifest_570.acf",
                       ProfileTests::SteamAppManifest("570", "Some Game", "Game"));
    }
};

// Respells a path in capitals. Windows ignores case in file names, so the result still leads to
// the same folder.
std::wstring Upper(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(towupper(c));
    return text;
}

// The functions are plain pointers, to which lambdas without captures convert, so the table needs
// no Machine to be built.
struct OrderCase
{
    const char* name;
    void (*build)(Machine& machine);
    // By path when not empty, else by a white-list entry of this key and Steam id.
    std::wstring (*path)(const Machine& machine);
    // Read only when path returns an empty text; the cases that ask by path leave it empty and
    // steamId 0.
    const wchar_t* key;
    uint64_t steamId;
    Common::ErrorCode code;
    // When the expected code is not 0 the test ends before looking at the record, so this field
    // and the two after it are not compared.
    const wchar_t* recordKey;
    const wchar_t* displayName;
    std::wstring (*installLocation)(const Machine& machine);
};

// Serves in two places: as a path it sends the case to the white-list lookup, and as an install
// location it fills the field in cases that expect 14, where it is not called.
std::wstring None(const Machine&)
{
    return L"";
}

// One subkey name in both views, with different locations. The name is read from its 32-bit side,
// so C:\HpTwin64\twin.exe finds nothing although the 64-bit entry holds that location.
void TwinEntries(Machine& m)
{
    m.Uninstall(HKEY_LOCAL_MACHINE, k32, L"HpTwin", L"Thirty-two", L"C:\\HpTwin32");
    m.Uninstall(HKEY_LOCAL_MACHINE, k64, L"HpTwin", L"Sixty-four", L"C:\\HpTwin64");
}

void MachineAndUserTwins(Machine& m)
{
    m.Uninstall(HKEY_LOCAL_MACHINE, k64, L"HpUserTwin", L"Machine", L"C:\\HpMachine");
    m.Uninstall(HKEY_CURRENT_USER, k64, L"HpUserTwin", L"User", L"C:\\HpUser");
}

// "HpPub.Game2_..." comes before "HpPub.Game_..." in the registry's order.
void PackagesOfOneStem(Machine& m)
{
    // Added first but listed second, since '2' sorts before '_'. Asking for HpPub.Game therefore
    // gives Second Game, and only the longer HpPub.Game_ reaches this package.
    ProfileTests::AddPackage(m.keys, HKEY_LOCAL_MACHINE, k64, L"HpPub.Game_1.0_x64__hp", L"First Game",
                             L"C:\\HpPkg\\Game");
    ProfileTests::AddPackage(m.keys, HKEY_LOCAL_MACHINE, k64, L"HpPub.Game2_1.0_x64__hp", L"Second Game",
                             L"C:\\HpPkg\\Game2");
}

// A package whose whole name is held by the name of one listed before it.
void PackageHeldByAnother(Machine& m)
{
    // 'A' sorts before 'H', so the outer package is listed first and a search for the inner one's
    // whole name already stops there. That is why C:\HpPkg\Inner\inner.exe gives 14: the inner
    // package's own root is not the one compared.
    ProfileTests::AddPackage(m.keys, HKEY_LOCAL_MACHINE, k64, L"HpPub.Inner_1.0_x64__hp", L"Inner",
                             L"C:\\HpPkg\\Inner");
    ProfileTests::AddPackage(m.keys, HKEY_LOCAL_MACHINE, k64, L"AHpPub.Inner_1.0_x64__hp", L"Outer",
                             L"C:\\HpPkg\\Outer");
}

// The same full name in both views. The 32-bit side answers for both, so HpPub.Twin gives Twin 32
// and a path below C:\HpPkg\Twin64 gives 14.
void TwinPackages(Machine& m)
{
    ProfileTests::AddPackage(m.keys, HKEY_LOCAL_MACHINE, k32, L"HpPub.Twin_1.0_x64__hp", L"Twin 32",
                             L"C:\\HpPkg\\Twin32");
    ProfileTests::AddPackage(m.keys, HKEY_LOCAL_MACHINE, k64, L"HpPub.Twin_1.0_x64__hp", L"Twin 64",
                             L"C:\\HpPkg\\Twin64");
}

// Both Lib entries lead to the same game, which must still count as one answer and not as two that
// rule each other out.
void LibraryListedTwice(Machine& m)
{
    m.Steam(ProfileTests::SteamLibraryFolders({m.root.Sub(L"Steam"), m.root.Sub(L"Lib"), m.root.Sub(L"Lib")}, true),
            L"Lib");
}

// Two spellings of one folder. The path case asks in capitals, which is how the second entry is
// spelled, and still expects the location in the spelling of the first.
void LibraryListedAgainInCapitals(Machine& m)
{
    m.Steam(ProfileTests::SteamLibraryFolders({m.root.Sub(L"Lib"), Upper(m.root.Sub(L"Lib"))}, false), L"Lib");
}

// The last folder is the third argument that Steam passes to SteamAppManifest. The path cases
// append an executable to this folder, and the same function gives the expected location.
std::wstring LibraryGame(const Machine& m)
{
    return m.root.Sub(L"Lib\\steamapps\\common\\Game");
}

class InstalledAppFinderRoadOrder : public ::testing::TestWithParam<OrderCase>
{
};

TEST_P(InstalledAppFinderRoadOrder, GivesTheAnswerOfTheSourcesOrder)
{
    const OrderCase& order = GetParam();
    Machine machine;
    order.build(machine);
    CInstalledAppFinder finder;
    InstalledAppRecord record = ProfileTests::JunkRecord();
    const std::wstring path = order.path(machine);
    Common::ErrorCode code;
    if (!path.empty())
    {
        code = finder.FindByExecutablePath(path.c_str(), &record);
    }
    else
    {
        WhiteAppEntry entry = {};
        wcscpy(entry.szKey, order.key);
        entry.uSteamAppId = order.steamId;
        wcscpy(entry.szExeName, L"game.exe");
        wcscpy(entry.szDisplayName, L"Entry Name");
        code = finder.FindByWhiteListRecord(&entry, &record);
    }
    ASSERT_EQ(code, order.code);
    if (code != 0)
        return;
    EXPECT_STREQ(record.szKey, order.recordKey);
    EXPECT_STREQ(record.szDisplayName, order.displayName);
    EXPECT_EQ(record.szInstallLocation, order.installLocation(machine));
}

INSTANTIATE_TEST_SUITE_P(
    Table, InstalledAppFinderRoadOrder,
    ::testing::Values(
        // Each subkey found in either view is read from the 32-bit one first.
        OrderCase{"EntryInBothViewsByTheLocationOfIts32BitSide", TwinEntries,
                  [](const Machine&) { return std::wstring(L"C:\\HpTwin32\\twin.exe"); }, L"", 0, 0, L"HpTwin",
                  L"Thirty-two", [](const Machine&) { return std::wstring(L"C:\\HpTwin32"); }},
        OrderCase{"EntryInBothViewsNotByTheLocationOfIts64BitSide", TwinEntries,
                  [](const Machine&) { return std::wstring(L"C:\\HpTwin64\\twin.exe"); }, L"", 0, 14, L"", L"", None},
        OrderCase{"EntryInBothViewsByKey", TwinEntries, None, L"HpTwin", 0, 0, L"HpTwin", L"Thirty-two",
                  [](const Machine&) { return std::wstring(L"C:\\HpTwin32"); }},
        OrderCase{"UserEntryAfterTheMachinesOfTheSameName", MachineAndUserTwins,
                  [](const Machine&) { return std::wstring(L"C:\\HpUser\\user.exe"); }, L"", 0, 0, L"HpUserTwin",
                  L"User", [](const Machine&) { return std::wstring(L"C:\\HpUser"); }},
        OrderCase{"UserEntryByKeyAfterTheMachines", MachineAndUserTwins, None, L"HpUserTwin", 0, 0, L"HpUserTwin",
                  L"Machine", [](const Machine&) { return std::wstring(L"C:\\HpMachine"); }},
        // A package is named by the first name, in the registry's order, that holds the text.
        OrderCase{"PackageByPartOfItsNameIsTheFirstThatHoldsIt", PackagesOfOneStem, None, L"HpPub.Game", 0, 0,
                  L"HpPub.Game_", L"Second Game", [](const Machine&) { return std::wstring(L"C:\\HpPkg\\Game2"); }},
        OrderCase{"PackageByItsWholeStem", PackagesOfOneStem, None, L"HpPub.Game_", 0, 0, L"HpPub.Game__",
                  L"First Game", [](const Machine&) { return std::wstring(L"C:\\HpPkg\\Game"); }},
        OrderCase{"PackageByPathOfTheOneListedSecond", PackagesOfOneStem,
                  [](const Machine&) { return std::wstring(L"C:\\HpPkg\\Game\\game.exe"); }, L"", 0, 0,
                  L"HpPub.Game_1.0_x64__hp", L"First Game",
                  [](const Machine&) { return std::wstring(L"C:\\HpPkg\\Game"); }},
        OrderCase{"PackageWhoseNameAnEarlierOneHoldsIsNotFoundByPath", PackageHeldByAnother,
                  [](const Machine&) { return std::wstring(L"C:\\HpPkg\\Inner\\inner.exe"); }, L"", 0, 14, L"", L"",
                  None},
        // Both names open the outer package, which so matches twice.
        OrderCase{"PackageThatHoldsAnotherIsNotFoundByPathEither", PackageHeldByAnother,
                  [](const Machine&) { return std::wstring(L"C:\\HpPkg\\Outer\\outer.exe"); }, L"", 0, 14, L"", L"",
                  None},
        OrderCase{"PackageThatHoldsAnotherByItsOwnName", PackageHeldByAnother, None, L"AHpPub.Inner", 0, 0,
                  L"AHpPub.Inner_", L"Outer", [](const Machine&) { return std::wstring(L"C:\\HpPkg\\Outer"); }},
        OrderCase{"PackageHeldByAnotherNamedByItsOwnName", PackageHeldByAnother, None, L"HpPub.Inner", 0, 0,
                  L"HpPub.Inner_", L"Outer", [](const Machine&) { return std::wstring(L"C:\\HpPkg\\Outer"); }},
        OrderCase{"PackageInBothViewsNotByTheRootOfIts64BitSide", TwinPackages,
                  [](const Machine&) { return std::wstring(L"C:\\HpPkg\\Twin64\\twin.exe"); }, L"", 0, 14, L"", L"",
                  None},
        OrderCase{"PackageInBothViewsByKey", TwinPackages, None, L"HpPub.Twin", 0, 0, L"HpPub.Twin_", L"Twin 32",
                  [](const Machine&) { return std::wstring(L"C:\\HpPkg\\Twin32"); }},
        // A library listed again adds nothing that answers first.
        OrderCase{"LibraryListedTwiceByPath", LibraryListedTwice,
                  [](const Machine& m) { return LibraryGame(m) + L"\\bin\\game.exe"; }, L"", 0, 0, L"", L"Some Game",
                  LibraryGame},
        OrderCase{"LibraryListedTwiceById", LibraryListedTwice, None, L"WlKey", 570, 0, L"WlKey", L"Some Game",
                  LibraryGame},
        OrderCase{"LibraryListedAgainInCapitalsAnswersWithTheFirstSpelling", LibraryListedAgainInCapitals,
                  [](const Machine& m) { return Upper(LibraryGame(m)) + L"\\GAME.EXE"; }, L"", 0, 0, L"", L"Some Game",
                  LibraryGame}),
    TestSupport::kCaseName);

// The user's software keys are one key in both views, the machine's are two: a
// walk of the user's second view would only repeat the first.
TEST(AppSourceSupportViewKeys, TellWhetherBothViewsLeadToOneKey)
{
    ProfileModule::CViewKeys user(HKEY_CURRENT_USER, L"Software");
    EXPECT_TRUE(user.ViewsAreOneKey());
    // The 32-bit view is read first, as the sources read it.
    const auto* names32 = &user.Names(ProfileModule::kView32, 255);
    EXPECT_EQ(&user.Names(ProfileModule::kView64, 255), names32);
    ProfileModule::CViewKeys machine(HKEY_LOCAL_MACHINE, L"SOFTWARE");
    EXPECT_FALSE(machine.ViewsAreOneKey());
    ProfileModule::CViewKeys missing(HKEY_CURRENT_USER, L"Software\\HpNoSuchKey");
    EXPECT_FALSE(missing.ViewsAreOneKey());
    EXPECT_TRUE(missing.Names(ProfileModule::kView32, 255).empty());
}

// Names are read up to the first that holds the text; a later look-up of the
// same walk meets the names read before it first.
TEST(AppSourceSupportViewKeys, FindTheFirstNameHoldingATextInTheRegistrysOrder)
{
    const std::wstring path = L"Software\\HpViewKeysNames";
    TestSupport::ScopedRegistryKeys keys;
    for (const wchar_t* name : {L"A.One_x", L"B.Two_x", L"C.One_y", L"D.Three_x"})
        keys.CreateKey(HKEY_CURRENT_USER, k64, path + L"\\" + name);
    ProfileModule::CViewKeys names(HKEY_CURRENT_USER, path.c_str());
    auto first = [&](int view, const wchar_t* text)
    {
        const wchar_t* name = names.FirstNameHolding(view, 255, text);
        return std::wstring(name ? name : L"(none)");
    };
    EXPECT_EQ(first(ProfileModule::kView32, L"Two"), L"B.Two_x");
    EXPECT_EQ(first(ProfileModule::kView32, L"One"), L"A.One_x");
    EXPECT_EQ(first(ProfileModule::kView32, L"_y"), L"C.One_y");
    EXPECT_EQ(first(ProfileModule::kView32, L"Four"), L"(none)");
    // The walk has ended: the other view of the same key answers from it.
    EXPECT_EQ(first(ProfileModule::kView64, L"Three"), L"D.Three_x");
    const std::vector<const wchar_t*>& all = names.Names(ProfileModule::kView32, 255);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(&names.Names(ProfileModule::kView64, 255), &all);
    EXPECT_STREQ(all[3], L"D.Three_x");
}
} // namespace
