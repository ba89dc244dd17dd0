#pragma once

#include "common/ErrorCode.h"
#include "profile_module/finder/InstalledAppRecord.h"
#include "tests/support/RegistryFixture.h"

#include <windows.h>

#include <string>
#include <vector>

namespace ProfileTests
{
// A record in a state a caller may hand over: every field full of junk.
InstalledAppRecord JunkRecord();

// What a source answers: its code and, where that is 0, the fields it fills.
struct ExpectedRecord
{
    Common::ErrorCode code;
    std::wstring key;
    std::wstring displayName;
    std::wstring installLocation;
};
void ExpectRecord(Common::ErrorCode code, const InstalledAppRecord& record, const ExpectedRecord& expected);

// The stores' files as the stores write them (tests keep them ASCII).
// A path in these texts is written with every backslash doubled.
std::string Doubled(const std::wstring& path);
std::string SteamAppManifest(const std::string& appId, const std::string& name, const std::string& installDir);
// The old form names each library by number; the newer one holds an object
// per library with its "path" and the applications it holds.
std::string SteamLibraryFolders(const std::vector<std::wstring>& libraries, bool nested);
std::string EpicManifest(const std::string& appName, const std::string& displayName,
                         const std::wstring& installLocation);

// The stores' machine-wide registry entries.
const wchar_t kSteamKey[] = L"SOFTWARE\\Valve\\Steam";
const wchar_t kEpicKey[] = L"SOFTWARE\\Epic Games\\EpicGamesLauncher";
const wchar_t kPackagesKey[] =
    L"SOFTWARE\\Classes\\Local "
    L"Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\Repository\\Packages\\";
// A package of the repository; a null value is not written.
void AddPackage(TestSupport::ScopedRegistryKeys& keys, HKEY hive, REGSAM view, const std::wstring& fullName,
                const wchar_t* displayName, const wchar_t* rootFolder);

} // namespace ProfileTests
