/*
 * Neither lookup reads its arguments: both return kErrorNotFound and write nothing to the record.
 */
#include "profile_module/PackageAppSource.h"

Common::ErrorCode CPackageAppSource::FindByExecutablePath(const wchar_t*, InstalledAppRecord*)
{
    return Common::kErrorNotFound;
}

Common::ErrorCode CPackageAppSource::FindByWhiteListRecord(WhiteAppEntry*, InstalledAppRecord*)
{
    return Common::kErrorNotFound;
}
