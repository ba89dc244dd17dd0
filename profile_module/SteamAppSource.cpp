/*
 * Both look-ups answer kErrorNotFound whatever they are given and leave the record untouched.
 */
#include "profile_module/SteamAppSource.h"

Common::ErrorCode CSteamAppSource::FindByExecutablePath(const wchar_t*, InstalledAppRecord*)
{
    return Common::kErrorNotFound;
}

Common::ErrorCode CSteamAppSource::FindByWhiteListRecord(WhiteAppEntry*, InstalledAppRecord*)
{
    return Common::kErrorNotFound;
}
