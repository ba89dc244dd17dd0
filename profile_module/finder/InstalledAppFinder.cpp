#include "profile_module/finder/InstalledAppFinder.h"

#include "common/ScopedHandles.h"
#include "common/StringUtils.h"
#include "profile_module/DeviceNames.h"

#include <windows.h>

#include <cwchar>

using Common::ErrorCode;

namespace
{
// A link to a folder may lead back to a folder of the walk (user profiles hold
// such loops), and a walk that followed links could then never end: no link
// below the start is followed. A reparse point that only stands for its own
// content (a cloud file's placeholder) is an ordinary folder; one whose kind
// the system does not give counts as a link.
bool IsFolderLink(const WIN32_FIND_DATAW& found)
{
    return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           (found.dwReserved0 == 0 || IsReparseTagNameSurrogate(found.dwReserved0));
}
} // namespace

std::array<IInstalledAppFinder*, 4> CInstalledAppFinder::Sources()
{
    return {&m_uninstall, &m_steam, &m_packages, &m_epic};
}

ErrorCode CInstalledAppFinder::FindByExecutablePath(const wchar_t* executablePath, InstalledAppRecord* record)
{
    if (!executablePath || !record)
        return Common::kErrorNotFound;
    for (IInstalledAppFinder* source : Sources())
    {
        if (source->FindByExecutablePath(executablePath, record) != Common::kErrorNone)
            continue;
        Common::CopyStringW(record->szExecutablePath, kAppRecordTextLength, executablePath);
        record->szSecondExecutablePath[0] = L'\0';
        return Common::kErrorNone;
    }
    return Common::kErrorNotFound;
}

ErrorCode CInstalledAppFinder::FindByWhiteListRecord(WhiteAppEntry* entry, InstalledAppRecord* record)
{
    if (!entry || !record)
        return Common::kErrorNotFound;
    for (IInstalledAppFinder* source : Sources())
    {
        // Each source may change the entry it is given.
        WhiteAppEntry copy = *entry;
        if (source->FindByWhiteListRecord(&copy, record) != Common::kErrorNone)
            continue;
        record->szExecutablePath[0] = L'\0';
        record->szSecondExecutablePath[0] = L'\0';
        // The source's answer stands without an executable found below its folder.
        static_cast<void>(FindExecutableUnder(record->szInstallLocation, entry->szExeName, record));
        return Common::kErrorNone;
    }
    return Common::kErrorNotFound;
}

ErrorCode CInstalledAppFinder::FindExecutableUnder(const wchar_t* folder, const wchar_t* name,
                                                   InstalledAppRecord* record)
{
    // An empty folder would walk the whole current drive; a wildcard would find
    // other files and store the pattern as a path; a device name is "found" in
    // every folder.
    if (folder[0] == L'\0' || name[0] == L'\0' || wcspbrk(name, L"*?") || ProfileModule::IsReservedDeviceName(name))
        return Common::kErrorNotFound;

    // A cut path names another file or folder: what does not fit is not searched.
    wchar_t pattern[kAppRecordTextLength];
    wchar_t candidate[kAppRecordTextLength];
    if (Common::FormatW(pattern, kAppRecordTextLength, L"%s\\*", folder) < 0 ||
        Common::FormatW(candidate, kAppRecordTextLength, L"%s\\%s", folder, name) < 0)
        return Common::kErrorCannotOpen;

    WIN32_FIND_DATAW found;
    {
        // Only a file is an executable: a folder of the name is walked below.
        Common::CScopedFind hit(FindFirstFileW(candidate, &found));
        if (hit && !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        {
            wchar_t* field =
                record->szExecutablePath[0] == L'\0' ? record->szExecutablePath : record->szSecondExecutablePath;
            Common::CopyStringW(field, kAppRecordTextLength, candidate);
            return Common::kErrorNone;
        }
    }

    Common::CScopedFind listing(FindFirstFileW(pattern, &found));
    if (!listing)
        return Common::kErrorCannotOpen;
    do
    {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || IsFolderLink(found) ||
            wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0)
            continue;
        wchar_t subfolder[kAppRecordTextLength];
        if (Common::FormatW(subfolder, kAppRecordTextLength, L"%s\\%s", folder, found.cFileName) >= 0)
            // A subfolder that cannot be listed is passed over: the walk goes on.
            static_cast<void>(FindExecutableUnder(subfolder, name, record));
    } while (FindNextFileW(listing.Get(), &found));
    return Common::kErrorNone;
}
