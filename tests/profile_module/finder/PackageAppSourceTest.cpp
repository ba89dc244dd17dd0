#include "profile_module/finder/PackageAppSource.h"

#include "tests/profile_module/ProfileTestSupport.h"
#include "tests/support/CaseNames.h"
#include "tests/support/Folders.h"

#include <windows.h>

#include <cwchar>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
constexpr REGSAM k32 = KEY_WOW64_32KEY;
constexpr REGSAM k64 = KEY_WOW64_64KEY;

// "{root}" in a root folder or a path stands for the test's folder, which holds
// a folder "app" and a file "file".
struct Package
{
    HKEY hive;
    REGSAM view;
    std::wstring fullName;
    // Null stands for a package without this value; found by path, it is then named by the
    // executable's stem, "No Name" for "No Name.exe".
    const wchar_t* displayName;
    const wchar_t* rootFolder;
};

struct PackageCase
{
    const char* name;
    std::vector<Package> packages;
    std::wstring question; // an executable path, or a white-list key
    Common::ErrorCode code;
    // By path this is the package's full name. By key it is the question with an underscore added,
    // so "Pub.Game" expects "Pub.Game_".
    std::wstring key;
    std::wstring displayName;
    std::wstring installLocation;
};

// Replaces the first placeholder only, the 6 being its length, and returns a text without one
// unchanged.
std::wstring Expand(std::wstring text, const std::wstring& root)
{
    const size_t at = text.find(L"{root}");
    return at == std::wstring::npos ? text : text.replace(at, 6, root);
}

// gtest builds a new fixture for each case, so cases share neither keys nor folder. m_source is
// constructed before SetUp writes the packages, so the cases can pass only if the source reads the
// registry when it is asked.
class PackageTest : public ::testing::TestWithParam<PackageCase>
{
protected:
    void SetUp() override
    {
        m_root.CreateFolder(L"app");
        m_root.WriteFile(L"file", "x");
        for (const Package& package : GetParam().packages)
        {
            // The expanded text needs a variable of its own, because the pointer passed below must
            // stay valid during that call. Null stays null instead of turning into an empty root
            // folder.
            const std::wstring rootFolder = package.rootFolder ? Expand(package.rootFolder, m_root.Path()) : L"";
            ProfileTests::AddPackage(m_keys, package.hive, package.view, package.fullName, package.displayName,
                                     package.rootFolder ? rootFolder.c_str() : nullptr);
        }
    }

    // The record comes by reference, so a caller can put the lookup and its record into one
    // argument list: in whatever order the arguments are evaluated, the lookup has filled the
    // record before this body reads it.
    void Check(Common::ErrorCode code, const InstalledAppRecord& record)
    {
        ProfileTests::ExpectRecord(code, record,
                                   {GetParam().code, GetParam().key, GetParam().displayName,
                                    Expand(GetParam().installLocation, m_root.Path())});
    }

    TestSupport::TempFolder m_root;
    TestSupport::ScopedRegistryKeys m_keys;
    CPackageAppSource m_source;
};

const std::wstring kGame = L"Pub.Game_1.0.0.0_x64__abc";
const wchar_t kGameRoot[] = L"C:\\Program Files\\WindowsApps\\Pub.Game_1.0.0.0_x64__abc";
// The longest package name whose key path still fits, and a longer one that a
// cut path would turn into it.
const std::wstring kLongestName(151, L'P');
// 154 characters, of which the first 151 are kLongestName; without its last three it would name
// the other package's key.
const std::wstring kCutName = kLongestName + L"XYZ";

// ---------------------------------------------------------------------------

class PackageAppSourceByPath : public PackageTest
{
};

TEST_P(PackageAppSourceByPath, FindsThePackageWhoseRootFolderHoldsTheExecutable)
{
    InstalledAppRecord record = ProfileTests::JunkRecord();
    const std::wstring path = Expand(GetParam().question, m_root.Path());
    Check(m_source.FindByExecutablePath(path.c_str(), &record), record);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PackageAppSourceByPath,
    ::testing::Values(PackageCase{"RootFolderHoldsTheExecutable",
                                  {{HKEY_LOCAL_MACHINE, k64, kGame,
                                    L"@{Pub.Game_1.0.0.0_x64__abc?ms-resource://Pub.Game/AppName}", kGameRoot}},
                                  std::wstring(kGameRoot) + L"\\bin\\Game.exe",
                                  0,
                                  kGame,
                                  L"@{Pub.Game_1.0.0.0_x64__abc?ms-resource://Pub.Game/AppName}",
                                  kGameRoot},
                      PackageCase{"RootFolderThatIsAFileIsPassedOver",
                                  {{HKEY_LOCAL_MACHINE, k64, L"HpA_1", L"A", L"{root}\\file"},
                                   {HKEY_LOCAL_MACHINE, k64, L"HpB_1", L"B", L"{root}"}},
                                  L"{root}\\file\\x.exe",
                                  0,
                                  L"HpB_1",
                                  L"B",
                                  L"{root}"},
                      PackageCase{"MissingRootFolderIsAccepted",
                                  {{HKEY_LOCAL_MACHINE, k64, L"HpGone_1", L"Gone", L"C:\\HpGone\\Pkg"}},
                                  L"C:\\HpGone\\Pkg\\gone.exe",
                                  0,
                                  L"HpGone_1",
                                  L"Gone",
                                  L"C:\\HpGone\\Pkg"},
                      PackageCase{"SameRootTwiceFailsThatHiveAndView",
                                  {{HKEY_LOCAL_MACHINE, k64, L"HpA_1", L"A", L"C:\\HpSame"},
                                   {HKEY_LOCAL_MACHINE, k64, L"HpB_1", L"B", L"C:\\HpSame"},
                                   {HKEY_CURRENT_USER, k64, L"HpC_1", L"C", L"C:\\HpSame"}},
                                  L"C:\\HpSame\\same.exe",
                                  0,
                                  L"HpC_1",
                                  L"C",
                                  L"C:\\HpSame"},
                      PackageCase{"The32BitViewComesFirst",
                                  {{HKEY_LOCAL_MACHINE, k32, L"Hp32_1", L"Thirty-two", L"C:\\HpViews"},
                                   {HKEY_LOCAL_MACHINE, k64, L"Hp64_1", L"Sixty-four", L"C:\\HpViews"}},
                                  L"C:\\HpViews\\v.exe",
                                  0,
                                  L"Hp32_1",
                                  L"Thirty-two",
                                  L"C:\\HpViews"},
                      PackageCase{"WithoutDisplayNameTheStemStays",
                                  {{HKEY_CURRENT_USER, k64, L"HpNoName_1", nullptr, L"C:\\HpNoName"}},
                                  L"C:\\HpNoName\\No Name.exe",
                                  0,
                                  L"HpNoName_1",
                                  L"No Name",
                                  L"C:\\HpNoName"},
                      PackageCase{"PackageWhosePathWouldBeCutIsPassedOver",
                                  {{HKEY_LOCAL_MACHINE, k64, kLongestName, L"Longest", L"C:\\HpLong"},
                                   {HKEY_LOCAL_MACHINE, k64, kCutName, L"Cut", L"C:\\HpElsewhere"}},
                                  L"C:\\HpLong\\long.exe",
                                  0,
                                  kLongestName,
                                  L"Longest",
                                  L"C:\\HpLong"},
                      PackageCase{"NoRepository", {}, L"C:\\HpNowhere\\x.exe", 14, L"", L"", L""}),
    TestSupport::kCaseName);

// ---------------------------------------------------------------------------

class PackageAppSourceByWhiteListEntry : public PackageTest
{
};

TEST_P(PackageAppSourceByWhiteListEntry, FindsTheFirstPackageWhoseNameContainsTheKey)
{
    WhiteAppEntry entry = {};
    wcsncpy(entry.szKey, GetParam().question.c_str(), 255);
    wcscpy(entry.szDisplayName, L"Entry Name");
    InstalledAppRecord record = ProfileTests::JunkRecord();
    Check(m_source.FindByWhiteListRecord(&entry, &record), record);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PackageAppSourceByWhiteListEntry,
    ::testing::Values(
        PackageCase{"KeyInsideTheFullName",
                    {{HKEY_LOCAL_MACHINE, k64, kGame, L"Game", L"{root}\\app"}},
                    L"Pub.Game",
                    0,
                    L"Pub.Game_",
                    L"Game",
                    L"{root}\\app"},
        PackageCase{"FirstContainingPackageInOrder",
                    {{HKEY_CURRENT_USER, k64, L"A.Pub.Game_2", L"First", nullptr},
                     {HKEY_CURRENT_USER, k64, L"B.Pub.Game_1", L"Second", nullptr}},
                    L"Pub.Game",
                    0,
                    L"Pub.Game_",
                    L"First",
                    L""},
        // The first name that holds the key decides, whatever its package holds.
        PackageCase{"FirstHoldingPackageWhoseRootIsAFileHandsOnToTheUser",
                    {{HKEY_LOCAL_MACHINE, k64, L"A.Pub.Game_1", L"File", L"{root}\\file"},
                     {HKEY_LOCAL_MACHINE, k64, L"B.Pub.Game_1", L"Machine", L"{root}\\app"},
                     {HKEY_CURRENT_USER, k64, L"C.Pub.Game_1", L"User", L"{root}\\app"}},
                    L"Pub.Game",
                    0,
                    L"Pub.Game_",
                    L"User",
                    L"{root}\\app"},
        PackageCase{"NameTooLongToReadIsNotCompared",
                    {{HKEY_LOCAL_MACHINE, k64, L"A.Pub.Game" + std::wstring(245, L'x'), L"Unread", L"{root}\\app"},
                     {HKEY_LOCAL_MACHINE, k64, L"B.Pub.Game_1", L"Second", L"{root}\\app"}},
                    L"Pub.Game",
                    0,
                    L"Pub.Game_",
                    L"Second",
                    L"{root}\\app"},
        PackageCase{
            "KeyIsCaseSensitive", {{HKEY_LOCAL_MACHINE, k64, kGame, L"Game", nullptr}}, L"pub.game", 14, L"", L"", L""},
        PackageCase{"RootFolderIsAFile",
                    {{HKEY_LOCAL_MACHINE, k64, kGame, L"Game", L"{root}\\file"}},
                    L"Pub.Game",
                    14,
                    L"",
                    L"",
                    L""},
        PackageCase{"EmptyKeyMatchesNothing",
                    {{HKEY_LOCAL_MACHINE, k64, kGame, L"Game", L"{root}\\app"}},
                    L"",
                    14,
                    L"",
                    L"",
                    L""},
        PackageCase{"KeyWhosePathWouldBeCut",
                    {{HKEY_LOCAL_MACHINE, k64, kLongestName, L"Longest", L"C:\\HpLong"},
                     {HKEY_LOCAL_MACHINE, k64, kCutName, L"Cut", L"C:\\HpCut"}},
                    kCutName,
                    14,
                    L"",
                    L"",
                    L""},
        PackageCase{"Missing", {}, L"Pub.Game", 14, L"", L"", L""}),
    TestSupport::kCaseName);
} // namespace
