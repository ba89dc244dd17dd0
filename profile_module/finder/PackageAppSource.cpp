#include "profile_module/finder/PackageAppSource.h"

#include "common/StringUtils.h"
#include "profile_module/finder/AppSourceSupport.h"

#include <cwchar>

using Common::ErrorCode;

namespace
{
constexpr wchar_t kRepositoryKey[] =
    L"SOFTWARE\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\Repository\\Packages";
constexpr DWORD kPackageNameLength = 255;
constexpr size_t kPackagePathLength = 255;
} // namespace

ErrorCode CPackageAppSource::OpenPackage(HKEY hive, const wchar_t* text, int view, Common::CScopedKey& key)
{
    Common::CScopedKey repository;
    DWORD subkeys = 0;
    if (RegOpenKeyExW(hive, kRepositoryKey, 0, ProfileModule::ReadAccess(view), repository.Receive()) !=
            ERROR_SUCCESS ||
        RegQueryInfoKeyW(repository.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr) != ERROR_SUCCESS ||
        subkeys == 0)
        return Common::kErrorNotFound;

    wchar_t path[kPackagePathLength] = {};
    bool found = false;
    ProfileModule::ForEachSubkeyName(repository.Get(), kPackageNameLength, subkeys,
                                     [&](const wchar_t* name)
                                     {
                                         if (!wcsstr(name, text))
                                             return true;
                                         // A cut path would open another package.
                                         found = Common::FormatW(path, kPackagePathLength, L"%s\\%s", kRepositoryKey,
                                                                 name) >= 0;
                                         return false;
                                     });
    if (!found || RegOpenKeyExW(hive, path, 0, ProfileModule::ReadAccess(view), key.Receive()) != ERROR_SUCCESS)
        return Common::kErrorNotFound;
    return Common::kErrorNone;
}

ErrorCode CPackageAppSource::ReadValues(HKEY key, InstalledAppRecord* record)
{
    // An indirect resource reference stays as it is.
    ProfileModule::ReadRegistryText(key, L"DisplayName", record->szDisplayName);
    wchar_t rootFolder[kAppRecordTextLength];
    if (!ProfileModule::ReadRegistryText(key, L"PackageRootFolder", rootFolder))
        return Common::kErrorNone;
    const DWORD attributes = GetFileAttributesW(rootFolder);
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return Common::kErrorNotFound;
    Common::CopyStringW(record->szInstallLocation, kAppRecordTextLength, rootFolder);
    return Common::kErrorNone;
}

ErrorCode CPackageAppSource::FindInHive(HKEY hive, const wchar_t* text, InstalledAppRecord* record)
{
    return ProfileModule::ReadFromEitherView(hive, text, record, OpenPackage, ReadValues);
}

ErrorCode CPackageAppSource::FindPackageByRootFolder(HKEY hive, const wchar_t* executablePath, int view,
                                                     InstalledAppRecord* record)
{
    return ProfileModule::FindSubkeyByLongestLocation(hive, kRepositoryKey, kPackageNameLength, executablePath, view,
                                                      record, FindInHive);
}

ErrorCode CPackageAppSource::FindByExecutablePath(const wchar_t* executablePath, InstalledAppRecord* record)
{
    // The path is the install location until a package says otherwise: it must fit whole.
    if (wcslen(executablePath) >= kAppRecordTextLength)
        return Common::kErrorNotFound;
    wchar_t stem[MAX_PATH];
    ProfileModule::GetFileStem(executablePath, stem);
    Common::CopyStringW(record->szDisplayName, kAppRecordTextLength, stem);
    Common::CopyStringW(record->szInstallLocation, kAppRecordTextLength, executablePath);

    return ProfileModule::FindInEveryHiveAndView(executablePath, record, FindPackageByRootFolder, FindInHive);
}

ErrorCode CPackageAppSource::FindByWhiteListRecord(WhiteAppEntry* entry, InstalledAppRecord* record)
{
    // Every package name contains the empty key.
    if (entry->szKey[0] == L'\0' || Common::FormatW(record->szKey, kAppRecordTextLength, L"%s_", entry->szKey) < 0)
        return Common::kErrorNotFound;
    Common::CopyStringW(record->szDisplayName, kAppRecordTextLength, entry->szDisplayName);
    record->szInstallLocation[0] = L'\0';
    if (FindInHive(HKEY_LOCAL_MACHINE, entry->szKey, record) == Common::kErrorNone)
        return Common::kErrorNone;
    return FindInHive(HKEY_CURRENT_USER, entry->szKey, record);
}
