#pragma once

// The white list's file as text: nothing here calls the system, so that the
// parser can be built and fed anywhere.

#include "common/ErrorCode.h"
#include "profile_module/NumberText.h"
#include "profile_module/finder/InstalledAppRecord.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ProfileModule::WhiteListText
{
// The number as the runtime's wide text-to-long conversion with base 0 reads
// it into a 32-bit long: leading white space and a sign allowed, "0x" or "0X"
// for hexadecimal, a leading zero for octal, else decimal, up to the first
// character that does not fit; 0 without digits, clamped to the 32-bit range.
inline int32_t ParseLong(std::wstring_view text)
{
    return ParseLeadingNumber(text, 0, LeadingSpace::AsciiAndNoBreak);
}

// The entries of a white list, in file order, kept compact: a list names
// thousands of applications, and a WhiteAppEntry of some 1.5 KB each would
// make a file of short lines take a thousand times its size. Each entry keeps
// its texts as the file's bytes (each byte is the character of its own code)
// and 16 bytes more, so the entries of a file take at most nine times its size.
// The finder takes a WhiteAppEntry: At builds one for each question.
class CWhiteListEntries
{
public:
    size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    // The entry at `index` (below size()) as the finder takes it.
    WhiteAppEntry At(size_t index) const;
    void swap(CWhiteListEntries& other) noexcept;

private:
    friend Common::ErrorCode ParseWhiteList(std::string_view bytes, CWhiteListEntries& entries);

    struct Entry
    {
        // Where the key, the executable file name and the display name begin
        // in m_text, one after the other.
        uint32_t textStart;
        uint32_t steamAppId;
        uint16_t keyLength;
        uint16_t exeNameLength;
        uint16_t displayNameLength;
    };
    static_assert(sizeof(Entry) == 16);

    std::string m_text;
    std::vector<Entry> m_entries;
};

// The entries of a "WhiteApps.dat" text, one per line in file order: each
// byte is the character of the same code, a line ends at a line feed (a
// carriage return just before it belongs to the break), and the text after the
// last line feed is a line too. An empty line makes no entry: it names nothing.
// The fields of a line are separated by "|": display name, executable file
// name, Steam application id, key; fields from the fifth on are not used and
// missing ones are empty.
//
// A line whose key or executable file name does not fit its field, or holds a
// NUL, would name another application or file: it is passed over and the
// result is 10, with the entries of the other lines all the same. A longer
// display name is cut, and one with a NUL ends there. The entries' texts are
// addressed in 32 bits: the lines after 4 GiB of them are passed over (10).
// `entries` is replaced on every result. Throws what the standard library
// throws, and `entries` is then unchanged.
[[nodiscard]] Common::ErrorCode ParseWhiteList(std::string_view bytes, CWhiteListEntries& entries);

// False for an entry that cannot name an executable of an application, so
// that it counts as not found without asking any source: an empty executable
// file name, or one that is not a plain file name of a folder (a wildcard, a
// path separator, a drive or stream colon, "." or "..", or a name that the
// system takes for a device in every folder).
bool CanBeSearched(const WhiteAppEntry& entry);
} // namespace ProfileModule::WhiteListText
