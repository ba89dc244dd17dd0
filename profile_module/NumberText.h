#pragma once

// Numbers as the files of other programs write them.

#include <cstdint>
#include <string_view>

namespace ProfileModule
{
// The white space that may lead a number.
enum class LeadingSpace
{
    // Space, tab, line feed, vertical tab, form feed and carriage return.
    Ascii,
    // Those and the no-break space, as the runtime's wide conversions take it.
    AsciiAndNoBreak,
};

// The number at the start of `text`: white space, a sign, then digits of
// `base` up to the first character that is none; 0 without digits, clamped to
// the 32-bit range. With base 0 the text gives the base: "0x" or "0X" for
// hexadecimal, a leading zero for octal, else decimal.
int32_t ParseLeadingNumber(std::wstring_view text, unsigned base, LeadingSpace space);
} // namespace ProfileModule
