#include "profile_module/finder/UninstallAppSource.h"

#include "common/StringUtils.h"
#include "profile_module/finder/AppSourceSupport.h"

#include <cwchar>

using Common::ErrorCode;

namespace
{
constexpr wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr DWORD kSubkeyNameLength = 259;
constexpr size_t kSubkeyPathLength = 255;
} // namespace

ErrorCode CUninstallAppSource::OpenSubkey(HKEY hive, const wchar_t* name, int view, Common::CScopedKey& key)
{
    // Only one subkey name is an entry: an empty name or one with a backslash
    // would open the Uninstall key itself or a key below an entry, and a cut
    // path another entry.
    wchar_t path[kSubkeyPathLength];
    if (name[0] == L'\0' || wcschr(name, L'\\') ||
        Common::FormatW(path, kSubkeyPathLength, L"%s\\%s", kUninstallKey, name) < 0)
        return Common::kErrorNotFound;
    if (RegOpenKeyExW(hive, path, 0, ProfileModule::ReadAccess(view), key.Receive()) != ERROR_SUCCESS)
        return Common::kErrorNotFound;
    return Common::kErrorNone;
}

ErrorCode CUninstallAppSource::ReadValues(HKEY key, InstalledAppRecord* record)
{
    ProfileModule::ReadRegistryText(key, L"DisplayName", record->szDisplayName);
    ProfileModule::ReadRegistryText(key, L"InstallLocation", record->szInstallLocation);
    return Common::kErrorNone;
}

ErrorCode CUninstallAppSource::FindInHive(HKEY hive, const wchar_t* name, InstalledAppRecord* record)
{
    return ProfileModule::ReadFromEitherView(hive, name, record, OpenSubkey, ReadValues);
}

ErrorCode CUninstallAppSource::FindSubkeyByInstallLocation(HKEY hive, const wchar_t* executablePath, int view,
                                                           InstalledAppRecord* record)
{
    return ProfileModule::FindSubkeyByLongestLocation(hive, kUninstallKey, kSubkeyNameLength, executablePath, view,
                                                      record, FindInHive);
}

ErrorCode CUninstallAppSource::FindByExecutablePath(const wchar_t* executablePath, InstalledAppRecord* record)
{
    wchar_t stem[MAX_PATH];
    ProfileModule::GetFileStem(executablePath, stem);
    Common::CopyStringW(record->szDisplayName, kAppRecordTextLength, stem);
    record->szInstallLocation[0] = L'\0';

    return ProfileModule::FindInEveryHiveAndView(executablePath, record, FindSubkeyByInstallLocation, FindInHive);
}

ErrorCode CUninstallAppSource::FindByWhiteListRecord(WhiteAppEntry* entry, InstalledAppRecord* record)
{
    Common::CopyStringW(record->szKey, kAppRecordTextLength, entry->szKey);
    Common::CopyStringW(record->szDisplayName, kAppRecordTextLength, entry->szDisplayName);
    record->szInstallLocation[0] = L'\0';
    if (FindInHive(HKEY_LOCAL_MACHINE, entry->szKey, record) == Common::kErrorNone)
        return Common::kErrorNone;
    return FindInHive(HKEY_CURRENT_USER, entry->szKey, record);
}
