#pragma once

#include "common/ErrorCode.h"
#include "profile_module/finder/EpicAppSource.h"
#include "profile_module/finder/InstalledAppRecord.h"
#include "profile_module/finder/PackageAppSource.h"
#include "profile_module/finder/SteamAppSource.h"
#include "profile_module/finder/UninstallAppSource.h"

#include <array>

// Asks the Uninstall entries, the Steam libraries, the UWP packages and the Epic
// Games launcher, in that order, and takes the first answer. One call at a time:
// the Steam and Epic sources read their files into room of their own.
class CInstalledAppFinder final : public IInstalledAppFinder
{
public:
    CInstalledAppFinder() = default;
    CInstalledAppFinder(const CInstalledAppFinder&) = delete;
    CInstalledAppFinder& operator=(const CInstalledAppFinder&) = delete;

    // 0 with the application of a running executable and the path as its
    // executable, or 14 when no source knows it.
    Common::ErrorCode FindByExecutablePath(const wchar_t* executablePath, InstalledAppRecord* record) override;
    // 0 with the application and up to two of its executables below its install
    // location (both empty when none is there), or 14 when no source knows it.
    // The entry is not changed.
    Common::ErrorCode FindByWhiteListRecord(WhiteAppEntry* entry, InstalledAppRecord* record) override;

    // Looks for a file `name` in `folder` and, when it is not there, in every
    // folder below it (one of that name too), links to folders left out: the
    // first hit fills the record's executable path, later hits the second one.
    // 5 when the folder cannot be listed, 14 when there is nothing to look for
    // (no folder, no name, a wildcard or a device name).
    [[nodiscard]] static Common::ErrorCode FindExecutableUnder(const wchar_t* folder, const wchar_t* name,
                                                               InstalledAppRecord* record);

private:
    // In the order in which they are asked.
    std::array<IInstalledAppFinder*, 4> Sources();

    CUninstallAppSource m_uninstall;
    CSteamAppSource m_steam;
    CPackageAppSource m_packages;
    CEpicAppSource m_epic;
};
