#pragma once

#include "common/ErrorCode.h"
#include "common/ScopedHandles.h"
#include "profile_module/finder/AppSourceSupport.h"
#include "profile_module/finder/InstalledAppRecord.h"

#include <windows.h>

// The Windows Uninstall entries of both hives, in both registry views.
class CUninstallAppSource final : public IInstalledAppFinder
{
public:
    // 0 with the subkey whose "InstallLocation" holds the executable, or 14.
    Common::ErrorCode FindByExecutablePath(const wchar_t* executablePath, InstalledAppRecord* record) override;
    // 0 when the entry's key names an Uninstall subkey, or 14.
    Common::ErrorCode FindByWhiteListRecord(WhiteAppEntry* entry, InstalledAppRecord* record) override;

    // Opens a subkey of a hive's Uninstall key (view 0 is the 32-bit registry
    // view, 1 the 64-bit one). 14 when it cannot be opened, also when the name
    // is not one subkey name (empty or with a backslash) or its path would not fit.
    [[nodiscard]] static Common::ErrorCode OpenSubkey(ProfileModule::CViewKeys& uninstall, const wchar_t* name,
                                                      int view, Common::CScopedKey& key);
    // Copies "DisplayName" and "InstallLocation" into the record when they are
    // text that fits; always 0.
    [[nodiscard]] static Common::ErrorCode ReadValues(HKEY key, InstalledAppRecord* record);
    // Reads the subkey from the 32-bit view, else from the 64-bit one; 14 when it opens in neither.
    [[nodiscard]] static Common::ErrorCode FindInHive(ProfileModule::CViewKeys& uninstall, const wchar_t* name,
                                                      InstalledAppRecord* record);
    // Walks the subkeys of one view for the one that holds the executable's
    // lower-cased folder.
    [[nodiscard]] static Common::ErrorCode FindSubkeyByInstallLocation(ProfileModule::CViewKeys& uninstall,
                                                                       const wchar_t* folder, int view,
                                                                       InstalledAppRecord* record);
};
