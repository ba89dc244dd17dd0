#pragma once

#include "common/ErrorCode.h"
#include "profile_module/finder/InstalledAppRecord.h"
#include "profile_module/finder/ManifestText.h"

#include <string>

// The games of the Epic Games launcher. Every question reads the registry and
// the manifests again, in listing order, up to the first manifest that answers
// it: the manifests after it could not change the answer.
class CEpicAppSource final : public IInstalledAppFinder
{
public:
    // 0 with the first manifest whose install location occurs in the path, or 14.
    Common::ErrorCode FindByExecutablePath(const wchar_t* executablePath, InstalledAppRecord* record) override;
    // 0 with the first manifest whose "AppName" is the entry's key, or 14.
    Common::ErrorCode FindByWhiteListRecord(WhiteAppEntry* entry, InstalledAppRecord* record) override;

    // 0, 5 when the file cannot be opened, 6 when it is too large, else what
    // the manifest text gives (14 when a key is missing).
    [[nodiscard]] Common::ErrorCode ParseManifest(const std::wstring& path, EpicAppRecord* out);

private:
    // Fills the record from the first manifest that `matches`: 0, or 14 when none does.
    template <class Matches> [[nodiscard]] Common::ErrorCode FindFirst(InstalledAppRecord* record, Matches&& matches);

    // The text of the file read last: its room serves every file of a question.
    std::wstring m_text;
};
