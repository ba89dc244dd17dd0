/*
 * Produces the inputs for tests that look up installed applications: store manifests as text,
 * package entries in the registry and a record filled with junk, plus one check of the answer. The
 * text builders only return strings and touch no file. They pass install locations and library
 * paths through Doubled but insert ids and names as given, so those must already be in the file's
 * escaped form.
 */
#include "tests/profile_module/ProfileTestSupport.h"

#include <cwchar>
#include <gtest/gtest.h>

namespace ProfileTests
{
InstalledAppRecord JunkRecord()
{
    InstalledAppRecord record;
    // Each field is an array of kAppRecordTextLength characters inside the local record, so
    // writing through these pointers fills the record that is returned.
    for (wchar_t* field : {record.szKey, record.szDisplayName, record.szInstallLocation, record.szExecutablePath,
                           record.szSecondExecutablePath})
    {
        // Every place but the last gets '#', and the last holds the terminator. A field left
        // untouched by the code under test shows up as a long run of '#', yet stays a valid
        // string.
        wmemset(field, L'#', kAppRecordTextLength - 1);
        field[kAppRecordTextLength - 1] = L'\0';
    }
    return record;
}

void ExpectRecord(Common::ErrorCode code, const InstalledAppRecord& record, const ExpectedRecord& expected)
{
    ASSERT_EQ(code, expected.code);
    // With an expected error the fields are not looked at. With 0, three are compared; the two
    // executable paths are not.
    if (code != 0)
        return;
    EXPECT_EQ(record.szKey, expected.key);
    EXPECT_EQ(record.szDisplayName, expected.displayName);
    EXPECT_EQ(record.szInstallLocation, expected.installLocation);
}

// "C:\Games" becomes "C:\\Games". Each character is narrowed by a cast, which keeps its value only
// for ASCII.
std::string Doubled(const std::wstring& path)
{
    std::string text;
    for (wchar_t c : path)
    {
        text.push_back(static_cast<char>(c));
        if (c == L'\\')
            text.push_back('\\');
    }
    return text;
}

// The id also forms the depot's key with a 1 appended: "480" gives "4801". That number sits deeper
// in the file and is not the application's id.
std::string SteamAppManifest(const std::string& appId, const std::string& name, const std::string& installDir)
{
    return "\"AppState\"\n{\n"
           "\t\"appid\"\t\t\"" +
           appId +
           "\"\n"
           "\t\"Universe\"\t\t\"1\"\n"
           "\t\"name\"\t\t\"" +
           name +
           "\"\n"
           "\t\"StateFlags\"\t\t\"4\"\n"
           "\t\"installdir\"\t\t\"" +
           installDir +
           "\"\n"
           "\t\"LastUpdated\"\t\t\"1700000000\"\n"
           "\t\"SizeOnDisk\"\t\t\"1048576\"\n"
           "\t\"buildid\"\t\t\"1234567\"\n"
           "\t\"InstalledDepots\"\n\t{\n"
           "\t\t\"" +
           appId +
           "1\"\n\t\t{\n"
           "\t\t\t\"manifest\"\t\t\"7350000000000000000\"\n"
           "\t\t\t\"size\"\t\t\"1048576\"\n"
           "\t\t}\n\t}\n"
           "\t\"UserConfig\"\n\t{\n\t\t\"language\"\t\t\"english\"\n\t}\n"
           "}\n";
}

std::string SteamLibraryFolders(const std::vector<std::wstring>& libraries, bool nested)
{
    std::string text =
        nested ? "\"libraryfolders\"\n{\n" : "\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\t\"1700000000\"\n";
    if (!nested)
        text += "\t\"ContentStatsID\"\t\t\"-4500000000000000000\"\n";
    for (size_t i = 0; i < libraries.size(); ++i)
    {
        // Two libraries are numbered 0 and 1 in the nested form but 1 and 2 in the old one, where
        // they stand beside entries whose keys are not numbers.
        const std::string number = std::to_string(nested ? i : i + 1);
        if (!nested)
        {
            text += "\t\"" + number + "\"\t\t\"" + Doubled(libraries[i]) + "\"\n";
            continue;
        }
        // The "apps" object has a numeric key as well, one level further down, so a reader cannot
        // take every number for a library.
        text += "\t\"" + number +
                "\"\n\t{\n"
                "\t\t\"path\"\t\t\"" +
                Doubled(libraries[i]) +
                "\"\n"
                "\t\t\"label\"\t\t\"\"\n"
                "\t\t\"contentid\"\t\t\"4500000000000000000\"\n"
                "\t\t\"totalsize\"\t\t\"0\"\n"
                "\t\t\"apps\"\n\t\t{\n\t\t\t\"228980\"\t\t\"1048576\"\n\t\t}\n"
                "\t}\n";
    }
    return text + "}\n";
}

// "MainGameAppName" comes before "AppName" and holds a different value: for "Fox" it is "MainFox".
// A reader that mixes up the two keys therefore gets a wrong name.
std::string EpicManifest(const std::string& appName, const std::string& displayName,
                         const std::wstring& installLocation)
{
    return "{\n"
           "\t\"FormatVersion\": 0,\n"
           "\t\"bIsIncompleteInstall\": false,\n"
           "\t\"LaunchCommand\": \"\",\n"
           "\t\"LaunchExecutable\": \"Binaries/Win64/Game.exe\",\n"
           "\t\"ManifestLocation\": \"C:\\\\ProgramData\\\\Epic\\\\EpicGamesLauncher\\\\Data\\\\Manifests\",\n"
           "\t\"bIsApplication\": true,\n"
           "\t\"MainGameAppName\": \"Main" +
           appName +
           "\",\n"
           "\t\"DisplayName\": \"" +
           displayName +
           "\",\n"
           "\t\"InstallLocation\": \"" +
           Doubled(installLocation) +
           "\",\n"
           "\t\"InstallSize\": 1048576,\n"
           "\t\"AppName\": \"" +
           appName +
           "\",\n"
           "\t\"AppVersionString\": \"1.0.0\"\n"
           "}\n";
}

void AddPackage(TestSupport::ScopedRegistryKeys& keys, HKEY hive, REGSAM view, const std::wstring& fullName,
                const wchar_t* displayName, const wchar_t* rootFolder)
{
    const std::wstring path = kPackagesKey + fullName;
    // The key is created first, so a package with both values null still exists as an empty key.
    // kPackagesKey ends in a backslash, so the full name is simply appended.
    keys.CreateKey(hive, view, path);
    if (displayName)
        keys.SetString(hive, view, path, L"DisplayName", displayName);
    if (rootFolder)
        keys.SetString(hive, view, path, L"PackageRootFolder", rootFolder);
}
} // namespace ProfileTests
