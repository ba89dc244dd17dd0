#pragma once

// The game stores' files as text: nothing here calls the system, so that every
// parser can be built and fed anywhere.

#include "common/ErrorCode.h"
#include "profile_module/NumberText.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr size_t kManifestTextLength = 260;

// One Steam application manifest.
struct SteamAppRecord
{
    // "appid" read as a signed 32-bit number and widened with its sign.
    uint64_t uAppId;
    wchar_t szName[kManifestTextLength];
    // The library, "\steamapps\common\" and "installdir".
    wchar_t szInstallPath[kManifestTextLength];
};

// One Epic Games launcher installation manifest.
struct EpicAppRecord
{
    wchar_t szAppName[kManifestTextLength];
    wchar_t szDisplayName[kManifestTextLength];
    wchar_t szInstallLocation[kManifestTextLength];
};

namespace ProfileModule::ManifestText
{
// The longest install folder that a manifest may name: the finder hands it on
// whole in a record field of 254 characters, and a cut folder would own the
// executables of another one.
inline constexpr size_t kMaxInstallPathLength = 254;
// The longest line of a library list that is searched for drive paths: a real
// line holds one path of at most 259 characters with its backslashes doubled,
// and a longer one is no line the store wrote.
inline constexpr size_t kMaxLibraryLineLength = 512;

// Each doubled backslash becomes one; every other character stays.
std::wstring UnescapeBackslashes(std::wstring_view text);

// The text between the two quotation marks that follow the first occurrence of
// `key` written in quotation marks; false when the key or a mark is missing.
bool FindQuotedValue(std::wstring_view text, std::wstring_view key, std::wstring_view& value);

// The decimal number at the start of `text` as the runtime's text-to-int
// conversion reads it: leading white space and a sign allowed, clamped to the
// 32-bit range, 0 without digits.
inline int32_t ParseLeadingInt(std::wstring_view text)
{
    return ParseLeadingNumber(text, 10, LeadingSpace::Ascii);
}

// The first drive path that starts at `from` or after it, as a library list
// writes it: a letter, a colon, two backslashes, then any number of runs of
// characters other than \ / : * ? " < > | CR and LF each followed by two
// backslashes, then one last such run (which may be empty). The longest such
// text at the leftmost place; false when there is none.
bool FindDrivePath(std::wstring_view text, size_t from, std::wstring_view& path);

// Appends every drive path of a "libraryfolders.vdf" text (written with its
// backslashes doubled) to `libraries`, undoubled, in text order; NULs at the
// end of the text and paths that hold a NUL are passed over. 0, or 10 when a line was too long to search:
// the paths of the other lines are appended all the same. Throws what the
// standard library throws when memory runs out, and `libraries` is then unchanged.
[[nodiscard]] Common::ErrorCode ParseLibraryFolders(std::wstring_view text, std::vector<std::wstring>& libraries);

// Fills `out` from an ".acf" text: 0, 14 when "appid", "name" or "installdir" is
// missing, 10 when the install folder would be too long, 3 when "installdir"
// holds a NUL. A long name is cut, and a name with a NUL at the NUL.
[[nodiscard]] Common::ErrorCode ParseAppManifest(std::wstring_view text, std::wstring_view installPrefix,
                                                 SteamAppRecord* out);

// Fills `out` from an ".item" text: 0, 14 when "AppName", "DisplayName" or
// "InstallLocation" is missing, 10 when the application name or the install
// location is too long, 3 when one of them holds a NUL. A long display name is
// cut, and one with a NUL at the NUL.
[[nodiscard]] Common::ErrorCode ParseEpicManifest(std::wstring_view text, EpicAppRecord* out);
} // namespace ProfileModule::ManifestText
