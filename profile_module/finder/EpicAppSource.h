#pragma once

#include "common/ErrorCode.h"
#include "profile_module/finder/InstalledAppRecord.h"
#include "profile_module/finder/ManifestText.h"

#include <string>
#include <vector>

// The games of the Epic Games launcher, read again from its manifests on every question.
class CEpicAppSource final : public IInstalledAppFinder
{
public:
    // 0 with the first manifest whose install location occurs in the path, or 14.
    Common::ErrorCode FindByExecutablePath(const wchar_t* executablePath, InstalledAppRecord* record) override;
    // 0 with the first manifest whose "AppName" is the entry's key, or 14.
    Common::ErrorCode FindByWhiteListRecord(WhiteAppEntry* entry, InstalledAppRecord* record) override;

    // Rebuilds the list from the launcher's manifests.
    void Scan();
    // 0, 5 when the file cannot be opened, 6 when it is too large, else what
    // the manifest text gives (14 when a key is missing).
    Common::ErrorCode ParseManifest(const std::wstring& path, EpicAppRecord* out);

private:
    template <class Matches> Common::ErrorCode FindFirst(InstalledAppRecord* record, Matches&& matches);

    std::vector<EpicAppRecord> m_apps;
    // The text of the file read last: its room serves every file of a scan.
    std::wstring m_text;
};
