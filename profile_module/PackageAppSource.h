/*
 * Declares a finder that can be asked for an installed application by executable path or by
 * white-list entry.
 */
#pragma once

#include "common/ErrorCode.h"
#include "profile_module/InstalledAppRecord.h"

// The installed UWP packages.
class CPackageAppSource final : public IInstalledAppFinder
{
public:
    Common::ErrorCode FindByExecutablePath(const wchar_t* executablePath, InstalledAppRecord* record) override;
    Common::ErrorCode FindByWhiteListRecord(WhiteAppEntry* entry, InstalledAppRecord* record) override;
};
