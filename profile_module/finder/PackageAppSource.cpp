#include "profile_module/finder/PackageAppSource.h"

#include "common/Boundary.h"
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

// A "PackageRootFolder" that is not a file, into the record; 14 for a file.
[[nodiscard]] ErrorCode ReadRootFolder(HKEY key, InstalledAppRecord* record)
{
    wchar_t rootFolder[kAppRecordTextLength];
    if (!ProfileModule::ReadRegistryText(key, L"PackageRootFolder", rootFolder))
        return Common::kErrorNone;
    const DWORD attributes = GetFileAttributesW(rootFolder);
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return Common::kErrorNotFound;
    Common::CopyStringW(record->szInstallLocation, kAppRecordTextLength, rootFolder);
    return Common::kErrorNone;
}

// The walk by path compares each package's root folder only; the one it finds
// is read whole again.
[[nodiscard]] ErrorCode FindRootFolder(ProfileModule::CViewKeys& repository, const wchar_t* text,
                                       InstalledAppRecord* record)
{
    return ProfileModule::ReadFromEitherView(repository, text, record, CPackageAppSource::OpenPackage, ReadRootFolder);
}
} // namespace

ErrorCode CPackageAppSource::OpenPackage(ProfileModule::CViewKeys& repository, const wchar_t* text, int view,
                                         Common::CScopedKey& key)
{
    const wchar_t* name = repository.FirstNameHolding(view, kPackageNameLength, text);
    // A cut path would open another package.
    if (!name || wcslen(kRepositoryKey) + 1 + wcslen(name) >= kPackagePathLength)
        return Common::kErrorNotFound;
    return repository.OpenSubkey(name, view, key) ? Common::kErrorNone : Common::kErrorNotFound;
}

ErrorCode CPackageAppSource::ReadValues(HKEY key, InstalledAppRecord* record)
{
    // An indirect resource reference stays as it is.
    ProfileModule::ReadRegistryText(key, L"DisplayName", record->szDisplayName);
    return ReadRootFolder(key, record);
}

ErrorCode CPackageAppSource::FindInHive(ProfileModule::CViewKeys& repository, const wchar_t* text,
                                        InstalledAppRecord* record)
{
    return ProfileModule::ReadFromEitherView(repository, text, record, OpenPackage, ReadValues);
}

ErrorCode CPackageAppSource::FindPackageByRootFolder(ProfileModule::CViewKeys& repository, const wchar_t* folder,
                                                     int view, InstalledAppRecord* record)
{
    return ProfileModule::FindSubkeyByLongestLocation(repository, repository.Names(view, kPackageNameLength), folder,
                                                      record, FindRootFolder);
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

    // The package names of a look-up are held in memory, which may run out.
    return Common::GuardBoundary("CPackageAppSource::FindByExecutablePath",
                                 [&]
                                 {
                                     return ProfileModule::FindInEveryHiveAndView(
                                         kRepositoryKey, executablePath, record, FindPackageByRootFolder, FindInHive);
                                 });
}

ErrorCode CPackageAppSource::FindByWhiteListRecord(WhiteAppEntry* entry, InstalledAppRecord* record)
{
    // Every package name contains the empty key.
    if (entry->szKey[0] == L'\0' || Common::FormatW(record->szKey, kAppRecordTextLength, L"%s_", entry->szKey) < 0)
        return Common::kErrorNotFound;
    Common::CopyStringW(record->szDisplayName, kAppRecordTextLength, entry->szDisplayName);
    record->szInstallLocation[0] = L'\0';
    return Common::GuardBoundary("CPackageAppSource::FindByWhiteListRecord",
                                 [&]
                                 {
                                     // The machine hive is asked first, so a package present in
                                     // both hives is answered from there.
                                     for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
                                     {
                                         ProfileModule::CViewKeys repository(hive, kRepositoryKey);
                                         if (FindInHive(repository, entry->szKey, record) == Common::kErrorNone)
                                             return Common::kErrorNone;
                                     }
                                     return Common::kErrorNotFound;
                                 });
}
