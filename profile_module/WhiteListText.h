#pragma once

// The white list's file as text: nothing here calls the system, so that the
// parser can be built and fed anywhere.

#include "common/ErrorCode.h"
#include "profile_module/NumberText.h"
#include "profile_module/finder/InstalledAppRecord.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace ProfileModule::WhiteListText
{
// Every line is an entry of some 1.5 KB, a blank one too: a file of line feeds
// alone would otherwise take a thousand times its size. A real list names a
// few hundred applications, and the module asks the finder for each of them
// every time a process without a profile appears.
inline constexpr size_t kMaxEntries = 4096;

// The number as the runtime's wide text-to-long conversion with base 0 reads
// it into a 32-bit long: leading white space and a sign allowed, "0x" or "0X"
// for hexadecimal, a leading zero for octal, else decimal, up to the first
// character that does not fit; 0 without digits, clamped to the 32-bit range.
inline int32_t ParseLong(std::wstring_view text)
{
    return ParseLeadingNumber(text, 0, LeadingSpace::AsciiAndNoBreak);
}

// The entries of a "WhiteApps.dat" text, one per line in file order: each
// byte is the character of the same code, a line ends at a line feed (a
// carriage return just before it belongs to the break), and the text after the
// last line feed is an entry too. The fields of a line are separated by "|":
// display name, executable file name, Steam application id, key; fields from
// the fifth on are not used and missing ones are empty.
//
// A line whose key or executable file name does not fit its field, or holds a
// NUL, would name another application or file: it is passed over and the
// result is 10, with the entries of the other lines all the same. A longer
// display name is cut, and one with a NUL ends there. More than kMaxEntries
// lines give 10 and no entry. `entries` is replaced on every result. Throws
// what the standard library throws, and `entries` is then unchanged.
Common::ErrorCode ParseWhiteList(std::string_view bytes, std::vector<WhiteAppEntry>& entries);

// False for an entry that cannot name an executable of an application, so
// that it counts as not found without asking any source: an empty executable
// file name (a blank line gives one), or one that is not a plain file name of
// a folder (a wildcard, a path separator, a drive or stream colon, "." or "..",
// or a name that the system takes for a device in every folder).
bool CanBeSearched(const WhiteAppEntry& entry);
} // namespace ProfileModule::WhiteListText
