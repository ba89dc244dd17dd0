#pragma once

#include "common/ErrorCode.h"

#include <cstddef>
#include <cstdint>

// Every text of the record holds at most 254 characters and its terminator.
inline constexpr size_t kAppRecordTextLength = 255;

// What a source knows of one installed application.
struct InstalledAppRecord
{
    // The source's key: an Uninstall subkey, a package name, the white-list key, or empty.
    wchar_t szKey[kAppRecordTextLength];
    wchar_t szDisplayName[kAppRecordTextLength];
    wchar_t szInstallLocation[kAppRecordTextLength];
    // Filled by the finder itself, never by a source.
    wchar_t szExecutablePath[kAppRecordTextLength];
    wchar_t szSecondExecutablePath[kAppRecordTextLength];
};

// One line of the white list.
struct WhiteAppEntry
{
    wchar_t szKey[256];
    uint64_t uSteamAppId;
    wchar_t szExeName[255];
    wchar_t szDisplayName[257];
};

// The finder and each of its sources: 0 means found, any other code not found.
// After a failure the record may hold anything.
class IInstalledAppFinder
{
public:
    [[nodiscard]] virtual Common::ErrorCode FindByExecutablePath(const wchar_t* executablePath,
                                                                 InstalledAppRecord* record) = 0;
    [[nodiscard]] virtual Common::ErrorCode FindByWhiteListRecord(WhiteAppEntry* entry, InstalledAppRecord* record) = 0;

protected:
    ~IInstalledAppFinder() = default;
};
