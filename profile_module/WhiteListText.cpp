#include "profile_module/WhiteListText.h"

#include "profile_module/DeviceNames.h"
#include "profile_module/FieldText.h"

#include <algorithm>
#include <cwchar>
#include <iterator>
#include <string>

using ProfileModule::FieldText::CopyCut;
using ProfileModule::FieldText::FitsWhole;
using ProfileModule::FieldText::ShownPart;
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

// The line without its line break, and where the next one begins (npos after
// the last line).
std::string_view NextLine(std::string_view bytes, size_t& start)
{
    const size_t end = bytes.find('\n', start);
    std::string_view line = bytes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // A reader in text mode makes CR LF one line feed; a lone CR is text.
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    start = end == std::string_view::npos ? end : end + 1;
    return line;
}

// The texts of a line's fields, each fit for its field of a WhiteAppEntry.
struct LineFields
{
    std::string_view key;
    std::string_view exeName;
    std::string_view displayName;
    uint32_t steamAppId;
};

// False when the line names no application that an entry could hold whole.
bool ParseLine(std::string_view line, LineFields& out)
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

    // Each with its terminator, as WhiteAppEntry holds them.
    constexpr size_t kKeyRoom = sizeof(WhiteAppEntry::szKey) / sizeof(wchar_t);
    constexpr size_t kExeNameRoom = sizeof(WhiteAppEntry::szExeName) / sizeof(wchar_t);
    constexpr size_t kDisplayNameRoom = sizeof(WhiteAppEntry::szDisplayName) / sizeof(wchar_t);
    const std::string_view key = fields[kKeyField];
    const std::string_view exeName = fields[kExeNameField];
    if (!FitsWhole(key, kKeyRoom) || !FitsWhole(exeName, kExeNameRoom))
        return false;
    const std::string_view displayName = ShownPart(fields[kDisplayNameField], kDisplayNameRoom);
    // Widened without its sign: "-1" is 0xFFFFFFFF here.
    out = {key, exeName, displayName, static_cast<uint32_t>(ParseLong(Widen(fields[kSteamAppIdField])))};
    return true;
}
} // namespace

namespace ProfileModule::WhiteListText
{
WhiteAppEntry CWhiteListEntries::At(size_t index) const
{
    const Entry& entry = m_entries[index];
    const std::string_view text(m_text);
    size_t start = entry.textStart;
    WhiteAppEntry result{};
    CopyCut(result.szKey, text.substr(start, entry.keyLength));
    start += entry.keyLength;
    CopyCut(result.szExeName, text.substr(start, entry.exeNameLength));
    start += entry.exeNameLength;
    CopyCut(result.szDisplayName, text.substr(start, entry.displayNameLength));
    result.uSteamAppId = entry.steamAppId;
    return result;
}

void CWhiteListEntries::swap(CWhiteListEntries& other) noexcept
{
    m_text.swap(other.m_text);
    m_entries.swap(other.m_entries);
}

Common::ErrorCode ParseWhiteList(std::string_view bytes, CWhiteListEntries& entries)
{
    size_t lines = 0;
    for (size_t start = 0; start != std::string_view::npos;)
        lines += !NextLine(bytes, start).empty();
    CWhiteListEntries parsed;
    parsed.m_entries.reserve(lines);
    parsed.m_text.reserve(bytes.size());

    Common::ErrorCode code = Common::kErrorNone;
    for (size_t start = 0; start != std::string_view::npos;)
    {
        const std::string_view line = NextLine(bytes, start);
        if (line.empty())
            continue;
        LineFields fields;
        if (parsed.m_text.size() > UINT32_MAX || !ParseLine(line, fields))
        {
            code = Common::kErrorOutOfBounds;
            continue;
        }
        parsed.m_entries.push_back(
            {static_cast<uint32_t>(parsed.m_text.size()), fields.steamAppId, static_cast<uint16_t>(fields.key.size()),
             static_cast<uint16_t>(fields.exeName.size()), static_cast<uint16_t>(fields.displayName.size())});
        parsed.m_text.append(fields.key).append(fields.exeName).append(fields.displayName);
    }
    parsed.m_text.shrink_to_fit();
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
