#pragma once

#include "common/ErrorCode.h"
#include "profile_module/finder/InstalledAppRecord.h"
#include "profile_module/finder/ManifestText.h"

#include <string>
#include <vector>

// The games of the Steam libraries. Every question reads the registry, the
// library list and the manifests again, the libraries in list order and each
// library's manifests in listing order, up to the first game that answers it:
// the games after it could not change the answer.
class CSteamAppSource final : public IInstalledAppFinder
{
public:
    // 0 with the first application whose install path begins the executable's folder, or 14.
    Common::ErrorCode FindByExecutablePath(const wchar_t* executablePath, InstalledAppRecord* record) override;
    // 0 with the first application of the entry's Steam id, or 14.
    Common::ErrorCode FindByWhiteListRecord(WhiteAppEntry* entry, InstalledAppRecord* record) override;

    // The Steam folder, then the libraries of its "libraryfolders.vdf"; 14 when
    // the Steam folder is not in the registry.
    [[nodiscard]] Common::ErrorCode GetLibraryFolders(std::vector<std::wstring>& libraries);
    // Always 0: a list that cannot be read adds nothing.
    [[nodiscard]] Common::ErrorCode ParseLibraryFolders(const std::wstring& path, std::vector<std::wstring>& libraries);
    // 0, 5 when the file cannot be opened, 6 when it is too large, else what
    // the manifest text gives (14 when a key is missing).
    [[nodiscard]] Common::ErrorCode ParseAppManifest(const std::wstring& path, const std::wstring& installPrefix,
                                                     SteamAppRecord* out);

private:
    // Fills the record from the first game that `matches`: 0, or 14 when none does.
    template <class Matches>
    [[nodiscard]] Common::ErrorCode FindFirst(InstalledAppRecord* record, const wchar_t* key, Matches&& matches);

    // The text of the file read last: its room serves every file of a question.
    std::wstring m_text;
};
