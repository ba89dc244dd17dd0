/*
 * Both lookups return kErrorNotFound for any input and leave the caller's record as it was.
 */
#include "profile_module/EpicAppSource.h"

Common::ErrorCode CEpicAppSource::FindByExecutablePath(const wchar_t*, InstalledAppRecord*)
{
    return Common::kErrorNotFound;
}

Common::ErrorCode CEpicAppSource::FindByWhiteListRecord(WhiteAppEntry*, InstalledAppRecord*)
{
    return Common::kErrorNotFound;
}
