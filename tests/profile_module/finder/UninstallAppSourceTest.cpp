#include "profile_module/finder/UninstallAppSource.h"

#include "tests/profile_module/ProfileTestSupport.h"
#include "tests/support/CaseNames.h"

#include <windows.h>

#include <cwchar>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
// Ends in a backslash so that a subkey name can be appended directly. Its 52 characters count
// towards the length of the whole path, which is what limits kLongestName below.
const std::wstring kUninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr REGSAM k32 = KEY_WOW64_32KEY;
constexpr REGSAM k64 = KEY_WOW64_64KEY;

// One Uninstall subkey; a null value is not written. A value of type REG_DWORD
// or REG_BINARY is written with that type (the text's bytes for REG_BINARY).
struct Entry
{
    HKEY hive;
    // The views of one hive are searched as separate groups, the 32-bit one first: two equal
    // locations in the 32-bit view spoil that group alone, and HpC in the 64-bit view still
    // answers.
    REGSAM view;
    std::wstring name;
    const wchar_t* displayName;
    const wchar_t* installLocation;
    // The two types come last and have defaults, so a row with ordinary text values can end at
    // installLocation.
    DWORD displayNameType = REG_SZ;
    DWORD installLocationType = REG_SZ;
};

void WriteValue(TestSupport::ScopedRegistryKeys& keys, const Entry& entry, const wchar_t* name, const wchar_t* text,
                DWORD type)
{
    const std::wstring path = kUninstall + entry.name;
    // Comes before the look at the type, so a null text writes nothing for REG_DWORD either.
    if (!text)
        return;
    // Here the text only has to be non-null; it is not stored, as with the display name "ignored"
    // of HpTyped.
    if (type == REG_DWORD)
    {
        const DWORD number = 7;
        keys.SetValue(entry.hive, entry.view, path, name, REG_DWORD, &number, sizeof(number));
        return;
    }
    keys.SetString(entry.hive, entry.view, path, name, text, type);
}

void WriteEntries(TestSupport::ScopedRegistryKeys& keys, const std::vector<Entry>& entries)
{
    for (const Entry& entry : entries)
    {
        // Created explicitly because an entry may have neither value. Without this line such a
        // subkey would not exist, and the case MissingValuesKeepTheEntrysName would have nothing
        // to find.
        keys.CreateKey(entry.hive, entry.view, kUninstall + entry.name);
        WriteValue(keys, entry, L"DisplayName", entry.displayName, entry.displayNameType);
        WriteValue(keys, entry, L"InstallLocation", entry.installLocation, entry.installLocationType);
    }
}

using Expected = ProfileTests::ExpectedRecord;
using ProfileTests::ExpectRecord;

// The longest name whose subkey path still fits, and a longer one that a cut
// path would turn into it.
const std::wstring kLongestName(202, L'N');
// With the 52 characters of kUninstall the longest name makes a path of 254, and this one a path
// of 257. Cut to 254, it would be exactly the path of kLongestName, and the wrong entry would be
// opened.
const std::wstring kCutName = kLongestName + L"XYZ";

// ---------------------------------------------------------------------------

struct PathCase
{
    const char* name;
    std::vector<Entry> entries;
    std::wstring executablePath;
    Expected expected;
};

class UninstallAppSourceByPath : public ::testing::TestWithParam<PathCase>
{
};

TEST_P(UninstallAppSourceByPath, FindsTheOneLongestGrowingInstallLocation)
{
    TestSupport::ScopedRegistryKeys keys;
    WriteEntries(keys, GetParam().entries);
    CUninstallAppSource source;
    InstalledAppRecord record = ProfileTests::JunkRecord();
    ExpectRecord(source.FindByExecutablePath(GetParam().executablePath.c_str(), &record), record, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UninstallAppSourceByPath,
    ::testing::Values(PathCase{"OneEntry",
                               {{HKEY_LOCAL_MACHINE, k64, L"HpTool", L"Hp Tool", L"C:\\HpGames\\Tool"}},
                               L"C:\\HpGames\\Tool\\bin\\tool.exe",
                               {0, L"HpTool", L"Hp Tool", L"C:\\HpGames\\Tool"}},
                      PathCase{"NestedInGrowingOrder",
                               {{HKEY_LOCAL_MACHINE, k64, L"HpA", L"Outer", L"c:\\hpgames"},
                                {HKEY_LOCAL_MACHINE, k64, L"HpB", L"Inner", L"c:\\hpgames\\tool"}},
                               L"C:\\HpGames\\Tool\\tool.exe",
                               {0, L"HpB", L"Inner", L"c:\\hpgames\\tool"}},
                      PathCase{"NestedInShrinkingOrderFailsThatHiveAndView",
                               {{HKEY_LOCAL_MACHINE, k64, L"HpA", L"Inner", L"c:\\hpgames\\tool"},
                                {HKEY_LOCAL_MACHINE, k64, L"HpB", L"Outer", L"c:\\hpgames"},
                                {HKEY_CURRENT_USER, k64, L"HpC", L"User", L"C:\\HPGAMES\\TOOL\\"}},
                               L"C:\\HpGames\\Tool\\tool.exe",
                               {0, L"HpC", L"User", L"C:\\HPGAMES\\TOOL\\"}},
                      PathCase{"EqualLocationsFailThatHiveAndView",
                               {{HKEY_LOCAL_MACHINE, k32, L"HpA", L"A", L"C:\\HpSame"},
                                {HKEY_LOCAL_MACHINE, k32, L"HpB", L"B", L"C:\\HpSame"},
                                {HKEY_LOCAL_MACHINE, k64, L"HpC", L"C", L"C:\\HpSame"}},
                               L"C:\\HpSame\\same.exe",
                               {0, L"HpC", L"C", L"C:\\HpSame"}},
                      PathCase{"NoSeparatorAfterTheLocation",
                               {{HKEY_LOCAL_MACHINE, k64, L"HpGame", L"Game", L"C:\\HpGame"}},
                               L"C:\\HpGames\\x.exe",
                               {0, L"HpGame", L"Game", L"C:\\HpGame"}},
                      PathCase{"WithoutDisplayNameTheStemStays",
                               {{HKEY_LOCAL_MACHINE, k64, L"HpNoName", nullptr, L"C:\\HpNoName"}},
                               L"C:\\HpNoName\\Some Tool.v2.exe",
                               {0, L"HpNoName", L"Some Tool.v2", L"C:\\HpNoName"}},
                      PathCase{"EmptyOrMissingLocationNeverMatches",
                               {{HKEY_LOCAL_MACHINE, k64, L"HpEmpty", L"E", L""},
                                {HKEY_LOCAL_MACHINE, k64, L"HpNone", L"N", nullptr}},
                               L"C:\\HpAnything\\tool.exe",
                               {14, L"", L"", L""}},
                      PathCase{"NonTextValuesAreMissing",
                               {{HKEY_LOCAL_MACHINE, k64, L"HpBinary", L"B", L"C:\\HpTyped\\bin", REG_SZ, REG_BINARY},
                                {HKEY_LOCAL_MACHINE, k64, L"HpTyped", L"ignored", L"C:\\HpTyped", REG_DWORD}},
                               L"C:\\HpTyped\\bin\\t.exe",
                               {0, L"HpTyped", L"t", L"C:\\HpTyped"}},
                      PathCase{"ExpandableLocationIsExpanded",
                               {{HKEY_LOCAL_MACHINE, k64, L"HpExpand", L"X", L"%SystemDrive%\\HpExpand", REG_SZ,
                                 REG_EXPAND_SZ}},
                               L"C:\\HpExpand\\x.exe",
                               {0, L"HpExpand", L"X", L"C:\\HpExpand"}},
                      PathCase{"EachSubkeyIsReadFromThe32BitViewFirst",
                               {{HKEY_LOCAL_MACHINE, k32, L"HpTwin", L"Thirty-two", nullptr},
                                {HKEY_LOCAL_MACHINE, k64, L"HpTwin", L"Sixty-four", L"C:\\HpTwin"}},
                               L"C:\\HpTwin\\twin.exe",
                               {14, L"", L"", L""}},
                      PathCase{"UserHive",
                               {{HKEY_CURRENT_USER, k64, L"HpUser", L"User Tool", L"C:\\users\\HpUser\\Tool"}},
                               L"c:\\Users\\hpuser\\tool\\t.exe",
                               {0, L"HpUser", L"User Tool", L"C:\\users\\HpUser\\Tool"}},
                      PathCase{"LastSubkeyIsTheOnlyMatch",
                               {{HKEY_LOCAL_MACHINE, k64, L"HpA", L"A", L"C:\\HpOther"},
                                {HKEY_LOCAL_MACHINE, k64, L"HpB", L"B", L"C:\\HpOther2"},
                                {HKEY_LOCAL_MACHINE, k64, L"HpZ", L"Z", L"C:\\HpLast"}},
                               L"C:\\HpLast\\last.exe",
                               {0, L"HpZ", L"Z", L"C:\\HpLast"}},
                      PathCase{"SubkeyWhosePathWouldBeCutIsPassedOver",
                               {{HKEY_LOCAL_MACHINE, k64, kLongestName, L"Longest", L"C:\\HpLong"},
                                {HKEY_LOCAL_MACHINE, k64, kCutName, L"Cut", L"C:\\HpElsewhere"}},
                               L"C:\\HpLong\\long.exe",
                               {0, kLongestName, L"Longest", L"C:\\HpLong"}},
                      PathCase{"NothingKnown", {}, L"C:\\HpNowhere\\tool.exe", {14, L"", L"", L""}},
                      PathCase{"PathTooLongToSplit",
                               {{HKEY_LOCAL_MACHINE, k64, L"HpDeep", L"Deep", L"C:\\HpDeep"}},
                               L"C:\\HpDeep\\" + std::wstring(300, L'd') + L"\\x.exe",
                               {14, L"", L"", L""}}),
    TestSupport::kCaseName);

// ---------------------------------------------------------------------------

struct EntryCase
{
    const char* name;
    std::vector<Entry> entries;
    // Taken as the name of one subkey, and expected back unchanged as the record's key when that
    // subkey exists.
    std::wstring key;
    Expected expected;
};

class UninstallAppSourceByWhiteListEntry : public ::testing::TestWithParam<EntryCase>
{
};

TEST_P(UninstallAppSourceByWhiteListEntry, OpensTheSubkeyNamedByTheKey)
{
    TestSupport::ScopedRegistryKeys keys;
    WriteEntries(keys, GetParam().entries);
    WhiteAppEntry entry = {};
    wcsncpy(entry.szKey, GetParam().key.c_str(), 255);
    wcscpy(entry.szDisplayName, L"Entry Name");
    wcscpy(entry.szExeName, L"tool.exe");
    CUninstallAppSource source;
    InstalledAppRecord record = ProfileTests::JunkRecord();
    ExpectRecord(source.FindByWhiteListRecord(&entry, &record), record, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, UninstallAppSourceByWhiteListEntry,
                         ::testing::Values(EntryCase{"UserHiveOnly",
                                                     {{HKEY_CURRENT_USER, k64, L"HpWl", L"User App", L"C:\\HpWl"}},
                                                     L"HpWl",
                                                     {0, L"HpWl", L"User App", L"C:\\HpWl"}},
                                           EntryCase{"BothViewsPresent",
                                                     {{HKEY_LOCAL_MACHINE, k32, L"HpWl", L"Thirty-two", L"C:\\Hp32"},
                                                      {HKEY_LOCAL_MACHINE, k64, L"HpWl", L"Sixty-four", L"C:\\Hp64"}},
                                                     L"HpWl",
                                                     {0, L"HpWl", L"Thirty-two", L"C:\\Hp32"}},
                                           EntryCase{"MissingValuesKeepTheEntrysName",
                                                     {{HKEY_LOCAL_MACHINE, k64, L"HpWl", nullptr, nullptr}},
                                                     L"HpWl",
                                                     {0, L"HpWl", L"Entry Name", L""}},
                                           EntryCase{"MissingKey", {}, L"HpMissing", {14, L"", L"", L""}},
                                           EntryCase{"EmptyKeyNamesNoSubkey",
                                                     {{HKEY_LOCAL_MACHINE, k64, L"HpWl", L"Any", L"C:\\HpWl"}},
                                                     L"",
                                                     {14, L"", L"", L""}},
                                           EntryCase{"BackslashNamesNoSubkey", {}, L"\\", {14, L"", L"", L""}},
                                           EntryCase{"KeyOfTwoLevelsNamesNoSubkey",
                                                     {{HKEY_LOCAL_MACHINE, k64, L"HpWl\\Inner", L"Inner", L"C:\\HpWl"}},
                                                     L"HpWl\\Inner",
                                                     {14, L"", L"", L""}},
                                           EntryCase{
                                               "KeyWhosePathWouldBeCut",
                                               {{HKEY_LOCAL_MACHINE, k64, kLongestName, L"Longest", L"C:\\HpLong"}},
                                               kCutName,
                                               {14, L"", L"", L""}}),
                         TestSupport::kCaseName);
} // namespace
