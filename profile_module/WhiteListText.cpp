#include "profile_module/WhiteListText.h"

#include "profile_module/DeviceNames.h"

#include <algorithm>
#include <cwchar>
#include <iterator>
#include <string>

using ProfileModule::WhiteListText::ParseLong;

namespace
{
enum : size_t
{
    kDisplayNameField = 0,
    kExeNameField = 1,
    kSteamAppIdField = 2,
    kKeyField = 3,
    kUsedFields = 4,
};

// The file is single-byte text: each byte is the character of its own code.
std::wstring Widen(std::string_view bytes)
{
    std::wstring text(bytes.size(), L'\0');
    std::transform(bytes.begin(), bytes.end(), text.begin(),
                   [](char c) { return static_cast<wchar_t>(static_cast<unsigned char>(c)); });
    return text;
}

// Copies the whole text with its terminator; false when it does not fit or
// holds a NUL, which would end it early.
template <size_t N> bool CopyWhole(wchar_t (&field)[N], std::wstring_view text)
{
    if (text.size() >= N || text.find(L'\0') != std::wstring_view::npos)
        return false;
    std::copy(text.begin(), text.end(), field);
    field[text.size()] = L'\0';
    return true;
}

template <size_t N> void CopyCut(wchar_t (&field)[N], std::wstring_view text)
{
    text = text.substr(0, std::min(text.find(L'\0'), N - 1));
    std::copy(text.begin(), text.end(), field);
    field[text.size()] = L'\0';
}

// Fills `entry` from one line without its line break; false when the line
// names no application that the entry could hold whole.
bool ParseLine(std::string_view line, WhiteAppEntry& entry)
{
    std::string_view fields[kUsedFields];
    for (size_t field = 0; field < kUsedFields; ++field)
    {
        const size_t end = line.find('|');
        fields[field] = line.substr(0, end);
        if (end == std::string_view::npos)
            break;
        line.remove_prefix(end + 1);
    }

    entry = WhiteAppEntry{};
    if (!CopyWhole(entry.szKey, Widen(fields[kKeyField])) || !CopyWhole(entry.szExeName, Widen(fields[kExeNameField])))
        return false;
    CopyCut(entry.szDisplayName, Widen(fields[kDisplayNameField]));
    // Widened without its sign: "-1" is 0xFFFFFFFF here.
    entry.uSteamAppId = static_cast<uint32_t>(ParseLong(Widen(fields[kSteamAppIdField])));
    return true;
}
} // namespace

namespace ProfileModule::WhiteListText
{
Common::ErrorCode ParseWhiteList(std::string_view bytes, std::vector<WhiteAppEntry>& entries)
{
    std::vector<WhiteAppEntry> parsed;
    const size_t lines = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1;
    if (lines > kMaxEntries)
    {
        entries.swap(parsed);
        return Common::kErrorOutOfBounds;
    }

    parsed.reserve(lines);
    Common::ErrorCode code = Common::kErrorNone;
    for (size_t start = 0;;)
    {
        const size_t end = bytes.find('\n', start);
        std::string_view line =
            bytes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // A reader in text mode makes CR LF one line feed; a lone CR is text.
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);

        WhiteAppEntry entry;
        if (ParseLine(line, entry))
            parsed.push_back(entry);
        else
            code = Common::kErrorOutOfBounds;

        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    entries.swap(parsed);
    return code;
}

bool CanBeSearched(const WhiteAppEntry& entry)
{
    const std::wstring_view name(entry.szExeName, wcsnlen(entry.szExeName, std::size(entry.szExeName)));
    return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"*?\\/:") == std::wstring_view::npos &&
           !ProfileModule::IsReservedDeviceName(name);
}
} // namespace ProfileModule::WhiteListText
