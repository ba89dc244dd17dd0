#include "profile_module/finder/SteamAppSource.h"

#include "common/Boundary.h"
#include "common/ScopedHandles.h"
#include "common/StringUtils.h"
#include "profile_module/finder/AppSourceSupport.h"
#include "profile_module/finder/StoreFiles.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <iterator>

using Common::ErrorCode;

namespace
{
// A plain prefix, without regard to case and without a backslash after it.
bool InstallPathBegins(const SteamAppRecord& app, const wchar_t* folder)
{
    const size_t length = wcslen(app.szInstallPath);
    // An empty install path is refused because comparing zero characters would match any folder.
    // "D:\Lib\Game" begins "d:\lib\game\bin", since case is ignored.
    return length != 0 && _wcsnicmp(folder, app.szInstallPath, length) == 0;
}
} // namespace

ErrorCode CSteamAppSource::GetLibraryFolders(std::vector<std::wstring>& libraries)
{
    Common::CScopedKey key;
    wchar_t installPath[MAX_PATH];
    // On 64-bit Windows the 32-bit view is a separate branch, so the view has to be named for the
    // key to be found there whatever the bitness of this program.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Valve\\Steam", 0,
                      ProfileModule::ReadAccess(ProfileModule::kView32), key.Receive()) != ERROR_SUCCESS ||
        !ProfileModule::ReadRegistryText(key.Get(), L"InstallPath", installPath))
        return Common::kErrorNotFound;
    // The Steam folder goes in first, so its games come before those of the listed libraries, and
    // it stays even if the list gives nothing.
    libraries.push_back(installPath);
    return ParseLibraryFolders(std::wstring(installPath) + L"\\steamapps\\libraryfolders.vdf", libraries);
}

ErrorCode CSteamAppSource::ParseLibraryFolders(const std::wstring& path, std::vector<std::wstring>& libraries)
{
    if (ReadWholeFile(path, m_text) != Common::kErrorNone)
        return Common::kErrorNone;
    // A list that cannot be searched adds no library; the Steam folder still counts.
    Common::GuardBoundary("CSteamAppSource::ParseLibraryFolders",
                          [&] { return ProfileModule::ManifestText::ParseLibraryFolders(m_text, libraries); });
    return Common::kErrorNone;
}

ErrorCode CSteamAppSource::ParseAppManifest(const std::wstring& path, const std::wstring& installPrefix,
                                            SteamAppRecord* out)
{
    // The buffer is shared with the library list, so the text must be parsed before the next file
    // is read.
    ErrorCode code = ReadWholeFile(path, m_text);
    if (code != Common::kErrorNone)
        return code;
    return ProfileModule::ManifestText::ParseAppManifest(m_text, installPrefix, out);
}

template <class Matches>
ErrorCode CSteamAppSource::FindFirst(InstalledAppRecord* record, const wchar_t* key, Matches&& matches)
{
    std::vector<std::wstring> libraries;
    if (GetLibraryFolders(libraries) != Common::kErrorNone)
        return Common::kErrorNotFound;
    std::vector<std::wstring> manifests;
    for (auto library = libraries.begin(); library != libraries.end(); ++library)
    {
        // A library listed again only holds its games again, behind the first
        // ones, which answer every question first.
        if (std::find(libraries.begin(), library, *library) != library)
            continue;
        const std::wstring steamApps = *library + L"\\steamapps";
        const std::wstring installPrefix = steamApps + L"\\common\\";
        manifests.clear();
        // A library whose listing fails on the way counts for nothing, so the
        // listing goes to its end before a manifest of it is read.
        if (ListFiles(steamApps, L"*.acf", manifests) != Common::kErrorNone)
            continue;
        for (const std::wstring& manifest : manifests)
        {
            SteamAppRecord app;
            if (ParseAppManifest(manifest, installPrefix, &app) != Common::kErrorNone || !matches(app))
                continue;
            Common::CopyStringW(record->szKey, kAppRecordTextLength, key);
            Common::CopyStringW(record->szDisplayName, kAppRecordTextLength, app.szName);
            Common::CopyStringW(record->szInstallLocation, kAppRecordTextLength, app.szInstallPath);
            return Common::kErrorNone;
        }
    }
    return Common::kErrorNotFound;
}

ErrorCode CSteamAppSource::FindByExecutablePath(const wchar_t* executablePath, InstalledAppRecord* record)
{
    wchar_t folder[MAX_PATH];
    if (!ProfileModule::GetExecutableFolder(executablePath, folder))
        return Common::kErrorNotFound;
    return Common::GuardBoundary(
        "CSteamAppSource::FindByExecutablePath", [&]
        { return FindFirst(record, L"", [&](const SteamAppRecord& app) { return InstallPathBegins(app, folder); }); });
}

ErrorCode CSteamAppSource::FindByWhiteListRecord(WhiteAppEntry* entry, InstalledAppRecord* record)
{
    // Id 0 is what a line without one gives, and what a manifest without a number
    // reads as. A key that the record cannot hold whole would answer as another one.
    if (entry->uSteamAppId == 0 || wcsnlen(entry->szKey, std::size(entry->szKey)) >= kAppRecordTextLength)
        return Common::kErrorNotFound;
    return Common::GuardBoundary("CSteamAppSource::FindByWhiteListRecord",
                                 [&]
                                 {
                                     return FindFirst(record, entry->szKey,
                                                      [&](const SteamAppRecord& app)
                                                      { return app.uAppId == entry->uSteamAppId; });
                                 });
}
