#include "profile_module/finder/UninstallAppSource.h"

#include "common/Boundary.h"
#include "common/StringUtils.h"
#include "profile_module/finder/AppSourceSupport.h"

#include <cwchar>

using Common::ErrorCode;

namespace
{
constexpr wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr DWORD kSubkeyNameLength = 259;
constexpr size_t kSubkeyPathLength = 255;

// The walk by path compares each subkey's folder only; the one it finds is read
// whole again.
[[nodiscard]] ErrorCode ReadInstallLocation(HKEY key, InstalledAppRecord* record)
{
    ProfileModule::ReadRegistryText(key, L"InstallLocation", record->szInstallLocation);
    return Common::kErrorNone;
}

[[nodiscard]] ErrorCode FindInstallLocation(ProfileModule::CViewKeys& uninstall, const wchar_t* name,
                                            InstalledAppRecord* record)
{
    return ProfileModule::ReadFromEitherView(uninstall, name, record, CUninstallAppSource::OpenSubkey,
                                             ReadInstallLocation);
}
} // namespace

ErrorCode CUninstallAppSource::OpenSubkey(ProfileModule::CViewKeys& uninstall, const wchar_t* name, int view,
                                          Common::CScopedKey& key)
{
    // Only one subkey name is an entry: an empty name or one with a backslash
    // would open the Uninstall key itself or a key below an entry, and a name
    // whose path would be cut another entry.
    if (name[0] == L'\0' || wcschr(name, L'\\') || wcslen(kUninstallKey) + 1 + wcslen(name) >= kSubkeyPathLength)
        return Common::kErrorNotFound;
    return uninstall.OpenSubkey(name, view, key) ? Common::kErrorNone : Common::kErrorNotFound;
}

ErrorCode CUninstallAppSource::ReadValues(HKEY key, InstalledAppRecord* record)
{
    // Both results are ignored on purpose: an entry that opens counts as found even without these
    // values, and the record then keeps its fallback texts.
    ProfileModule::ReadRegistryText(key, L"DisplayName", record->szDisplayName);
    ProfileModule::ReadRegistryText(key, L"InstallLocation", record->szInstallLocation);
    return Common::kErrorNone;
}

ErrorCode CUninstallAppSource::FindInHive(ProfileModule::CViewKeys& uninstall, const wchar_t* name,
                                          InstalledAppRecord* record)
{
    return ProfileModule::ReadFromEitherView(uninstall, name, record, OpenSubkey, ReadValues);
}

ErrorCode CUninstallAppSource::FindSubkeyByInstallLocation(ProfileModule::CViewKeys& uninstall, const wchar_t* folder,
                                                           int view, InstalledAppRecord* record)
{
    return ProfileModule::FindSubkeyByLongestLocation(uninstall, uninstall.Names(view, kSubkeyNameLength), folder,
                                                      record, FindInstallLocation);
}

ErrorCode CUninstallAppSource::FindByExecutablePath(const wchar_t* executablePath, InstalledAppRecord* record)
{
    wchar_t stem[MAX_PATH];
    ProfileModule::GetFileStem(executablePath, stem);
    Common::CopyStringW(record->szDisplayName, kAppRecordTextLength, stem);
    // Emptied so that an entry without an install location does not answer with text left from an
    // earlier use of the record.
    record->szInstallLocation[0] = L'\0';

    // The subkey names of a look-up are held in memory, which may run out.
    return Common::GuardBoundary("CUninstallAppSource::FindByExecutablePath",
                                 [&]
                                 {
                                     return ProfileModule::FindInEveryHiveAndView(kUninstallKey, executablePath, record,
                                                                                  FindSubkeyByInstallLocation,
                                                                                  FindInHive);
                                 });
}

ErrorCode CUninstallAppSource::FindByWhiteListRecord(WhiteAppEntry* entry, InstalledAppRecord* record)
{
    // The entry's key is used as the exact subkey name, so no names are enumerated here. An empty
    // key is turned away by OpenSubkey.
    Common::CopyStringW(record->szKey, kAppRecordTextLength, entry->szKey);
    Common::CopyStringW(record->szDisplayName, kAppRecordTextLength, entry->szDisplayName);
    record->szInstallLocation[0] = L'\0';
    for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
    {
        // The machine hive comes first; the user hive is asked only when neither view of the
        // machine hive opens the key.
        ProfileModule::CViewKeys uninstall(hive, kUninstallKey);
        if (FindInHive(uninstall, entry->szKey, record) == Common::kErrorNone)
            return Common::kErrorNone;
    }
    return Common::kErrorNotFound;
}
