#include "profile_module/finder/ManifestText.h"

#include "profile_module/AsciiText.h"
#include "profile_module/FieldText.h"

namespace
{
using ProfileModule::FieldText::CopyCut;
using ProfileModule::FieldText::CopyWhole;
// A NUL would cut the value where it is handed on as text: a folder or a key
// so cut names another game's.
using ProfileModule::FieldText::HoldsNul;

using ProfileModule::IsAsciiLetter;

// A character that may stand in a folder's name.
bool IsNameCharacter(wchar_t c)
{
    switch (c)
    {
    case L'\\':
    case L'/':
    case L':':
    case L'*':
    case L'?':
    case L'"':
    case L'<':
    case L'>':
    case L'|':
    case L'\r':
    case L'\n': return false;
    default: return true;
    }
}

bool IsDoubledBackslashAt(std::wstring_view text, size_t at)
{
    return at + 2 <= text.size() && text[at] == L'\\' && text[at + 1] == L'\\';
}
} // namespace

namespace ProfileModule::ManifestText
{
std::wstring UnescapeBackslashes(std::wstring_view text)
{
    std::wstring result;
    result.reserve(text.size());
    bool copiedBackslash = false;
    for (wchar_t c : text)
    {
        if (c == L'\\' && copiedBackslash)
        {
            copiedBackslash = false;
            continue;
        }
        result.push_back(c);
        copiedBackslash = c == L'\\';
    }
    return result;
}

bool FindQuotedValue(std::wstring_view text, std::wstring_view key, std::wstring_view& value)
{
    std::wstring quoted;
    quoted.reserve(key.size() + 2);
    quoted.append(1, L'"').append(key).append(1, L'"');
    const size_t keyAt = text.find(quoted);
    if (keyAt == std::wstring_view::npos)
        return false;
    const size_t open = text.find(L'"', keyAt + quoted.size());
    if (open == std::wstring_view::npos)
        return false;
    const size_t close = text.find(L'"', open + 1);
    if (close == std::wstring_view::npos)
        return false;
    value = text.substr(open + 1, close - open - 1);
    return true;
}

bool FindDrivePath(std::wstring_view text, size_t from, std::wstring_view& path)
{
    for (size_t start = from; start + 4 <= text.size(); ++start)
    {
        if (!IsAsciiLetter(text[start]) || text[start + 1] != L':' || !IsDoubledBackslashAt(text, start + 2))
            continue;
        // A run of name characters belongs to the path's folders only when two
        // backslashes follow it; the last run ends the path either way.
        size_t end = start + 4;
        for (;;)
        {
            size_t run = end;
            while (run < text.size() && IsNameCharacter(text[run]))
                ++run;
            if (run == end || !IsDoubledBackslashAt(text, run))
            {
                end = run;
                break;
            }
            end = run + 2;
        }
        path = text.substr(start, end - start);
        return true;
    }
    return false;
}

Common::ErrorCode ParseLibraryFolders(std::wstring_view text, std::vector<std::wstring>& libraries)
{
    // NULs at the end are padding, not a line: those of a long list would make
    // one over-long line.
    const size_t last = text.find_last_not_of(L'\0');
    text = text.substr(0, last == std::wstring_view::npos ? 0 : last + 1);

    std::vector<std::wstring> found;
    Common::ErrorCode code = Common::kErrorNone;
    // A match never holds a line break, so each line is searched alone.
    for (size_t start = 0; start < text.size();)
    {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring_view::npos)
            end = text.size();
        const std::wstring_view line = text.substr(start, end - start);
        start = end + 1;
        // No line that the store writes is that long; the other lines still count.
        if (line.size() > kMaxLibraryLineLength)
        {
            code = Common::kErrorOutOfBounds;
            continue;
        }
        std::wstring_view path;
        for (size_t from = 0; FindDrivePath(line, from, path);
             from = static_cast<size_t>(path.data() - line.data()) + path.size())
        {
            if (!HoldsNul(path))
                found.push_back(UnescapeBackslashes(path));
        }
    }
    libraries.insert(libraries.end(), found.begin(), found.end());
    return code;
}

Common::ErrorCode ParseAppManifest(std::wstring_view text, std::wstring_view installPrefix, SteamAppRecord* out)
{
    const std::wstring_view appIdKey = L"\"appid\"";
    const size_t keyAt = text.find(appIdKey);
    if (keyAt == std::wstring_view::npos)
        return Common::kErrorNotFound;
    const size_t open = text.find(L'"', keyAt + appIdKey.size());
    if (open == std::wstring_view::npos)
        return Common::kErrorNotFound;
    std::wstring_view name;
    std::wstring_view installDir;
    if (!FindQuotedValue(text, L"name", name) || !FindQuotedValue(text, L"installdir", installDir))
        return Common::kErrorNotFound;
    if (HoldsNul(installDir))
        return Common::kErrorThirdParty;

    SteamAppRecord record;
    record.uAppId = static_cast<uint64_t>(static_cast<int64_t>(ParseLeadingInt(text.substr(open + 1))));
    CopyCut(record.szName, name);
    if (!CopyWhole(record.szInstallPath, std::wstring(installPrefix).append(installDir), kMaxInstallPathLength))
        return Common::kErrorOutOfBounds;
    *out = record;
    return Common::kErrorNone;
}

Common::ErrorCode ParseEpicManifest(std::wstring_view text, EpicAppRecord* out)
{
    std::wstring_view appName;
    std::wstring_view displayName;
    std::wstring_view installLocation;
    if (!FindQuotedValue(text, L"AppName", appName) || !FindQuotedValue(text, L"DisplayName", displayName) ||
        !FindQuotedValue(text, L"InstallLocation", installLocation))
        return Common::kErrorNotFound;
    if (HoldsNul(appName) || HoldsNul(installLocation))
        return Common::kErrorThirdParty;

    EpicAppRecord record;
    CopyCut(record.szDisplayName, displayName);
    // A cut application name would answer for another white-list key.
    if (!CopyWhole(record.szAppName, appName) ||
        !CopyWhole(record.szInstallLocation, UnescapeBackslashes(installLocation), kMaxInstallPathLength))
        return Common::kErrorOutOfBounds;
    *out = record;
    return Common::kErrorNone;
}
} // namespace ProfileModule::ManifestText
