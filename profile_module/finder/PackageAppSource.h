#pragma once

#include "common/ErrorCode.h"
#include "common/ScopedHandles.h"
#include "profile_module/finder/AppSourceSupport.h"
#include "profile_module/finder/InstalledAppRecord.h"

#include <windows.h>

// The installed UWP packages of the package repository in both hives, in both registry views.
class CPackageAppSource final : public IInstalledAppFinder
{
public:
    // 0 with the package whose "PackageRootFolder" holds the executable, or 14.
    Common::ErrorCode FindByExecutablePath(const wchar_t* executablePath, InstalledAppRecord* record) override;
    // 0 with the first package whose full name contains the entry's key, or 14.
    Common::ErrorCode FindByWhiteListRecord(WhiteAppEntry* entry, InstalledAppRecord* record) override;

    // Opens the first package, in enumeration order, whose full name contains
    // `text` (view 0 is the 32-bit registry view, 1 the 64-bit one); 14 when
    // there is none or its path would not fit.
    [[nodiscard]] static Common::ErrorCode OpenPackage(ProfileModule::CViewKeys& repository, const wchar_t* text,
                                                       int view, Common::CScopedKey& key);
    // Copies "DisplayName" and a "PackageRootFolder" that is not a file into the
    // record; 14 when the root folder names an existing file.
    [[nodiscard]] static Common::ErrorCode ReadValues(HKEY key, InstalledAppRecord* record);
    // Opens the package in the 32-bit view, else in the 64-bit one, and reads it.
    [[nodiscard]] static Common::ErrorCode FindInHive(ProfileModule::CViewKeys& repository, const wchar_t* text,
                                                      InstalledAppRecord* record);
    // Walks the packages of one view for the one that holds the executable's
    // lower-cased folder.
    [[nodiscard]] static Common::ErrorCode FindPackageByRootFolder(ProfileModule::CViewKeys& repository,
                                                                   const wchar_t* folder, int view,
                                                                   InstalledAppRecord* record);
};
