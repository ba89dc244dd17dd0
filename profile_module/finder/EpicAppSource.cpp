#include "profile_module/finder/EpicAppSource.h"

#include "common/Boundary.h"
#include "common/StringUtils.h"
#include "profile_module/finder/AppSourceSupport.h"
#include "profile_module/finder/StoreFiles.h"

#include <windows.h>

#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

using Common::ErrorCode;

namespace
{
std::wstring Lowered(const wchar_t* text)
{
    std::wstring lowered(text);
    for (wchar_t& c : lowered)
        c = static_cast<wchar_t>(towlower(c));
    return lowered;
}

// Anywhere in the path as it was given, without regard to case.
bool LocationOccursIn(const EpicAppRecord& app, const std::wstring& loweredPath)
{
    // An empty location is refused first, since an empty string is found at position 0 of every
    // path. Only the location is lowered here; the caller lowers the path.
    return app.szInstallLocation[0] != L'\0' && loweredPath.find(Lowered(app.szInstallLocation)) != std::wstring::npos;
}
} // namespace

ErrorCode CEpicAppSource::ParseManifest(const std::wstring& path, EpicAppRecord* out)
{
    // Both steps report through the code, and `out` is written only when the whole manifest
    // parses.
    ErrorCode code = ReadWholeFile(path, m_text);
    if (code != Common::kErrorNone)
        return code;
    return ProfileModule::ManifestText::ParseEpicManifest(m_text, out);
}

template <class Matches> ErrorCode CEpicAppSource::FindFirst(InstalledAppRecord* record, Matches&& matches)
{
    Common::CScopedKey key;
    wchar_t dataPath[MAX_PATH];
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Epic Games\\EpicGamesLauncher", 0,
                      ProfileModule::ReadAccess(ProfileModule::kView32), key.Receive()) != ERROR_SUCCESS ||
        !ProfileModule::ReadRegistryText(key.Get(), L"AppDataPath", dataPath))
        return Common::kErrorNotFound;
    key.Reset();
    // The value ends with its own backslash. A listing that fails on the way
    // counts for nothing, so it goes to its end before a manifest is read.
    std::vector<std::wstring> manifests;
    if (ListFiles(std::wstring(dataPath) + L"Manifests\\", L"*.item", manifests) != Common::kErrorNone)
        return Common::kErrorNotFound;
    for (const std::wstring& manifest : manifests)
    {
        EpicAppRecord app;
        if (ParseManifest(manifest, &app) != Common::kErrorNone || !matches(app))
            continue;
        record->szKey[0] = L'\0';
        Common::CopyStringW(record->szDisplayName, kAppRecordTextLength, app.szDisplayName);
        Common::CopyStringW(record->szInstallLocation, kAppRecordTextLength, app.szInstallLocation);
        return Common::kErrorNone;
    }
    return Common::kErrorNotFound;
}

ErrorCode CEpicAppSource::FindByExecutablePath(const wchar_t* executablePath, InstalledAppRecord* record)
{
    return Common::GuardBoundary("CEpicAppSource::FindByExecutablePath",
                                 [&]
                                 {
                                     // Lowered once for all manifests, inside the guarded call
                                     // because the string may throw when memory runs out.
                                     const std::wstring path = Lowered(executablePath);
                                     return FindFirst(record, [&](const EpicAppRecord& app)
                                                      { return LocationOccursIn(app, path); });
                                 });
}

ErrorCode CEpicAppSource::FindByWhiteListRecord(WhiteAppEntry* entry, InstalledAppRecord* record)
{
    // An empty key would be matched by a manifest with an empty "AppName".
    if (entry->szKey[0] == L'\0')
        return Common::kErrorNotFound;
    return Common::GuardBoundary("CEpicAppSource::FindByWhiteListRecord",
                                 [&] {
                                     // Unlike the path look-up, this comparison is exact in case
                                     // and length.
                                     return FindFirst(record, [&](const EpicAppRecord& app)
                                                      { return wcscmp(app.szAppName, entry->szKey) == 0; });
                                 });
}
