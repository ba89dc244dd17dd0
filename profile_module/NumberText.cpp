/*
 * Reads a signed 32-bit number from the front of a text in one pass and ignores what follows it.
 * The value is gathered in 64 bits and clamped, so long digit runs cannot wrap.
 */
#include "profile_module/NumberText.h"

namespace
{
bool IsSpace(wchar_t c, ProfileModule::LeadingSpace space)
{
    return c == L' ' || (c >= L'\t' && c <= L'\r') ||
           (space == ProfileModule::LeadingSpace::AsciiAndNoBreak && c == L'\u00A0');
}

// The digit's value in any base up to 36, or 36 when it is no digit.
unsigned DigitValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return static_cast<unsigned>(c - L'0');
    if (c >= L'a' && c <= L'z')
        return static_cast<unsigned>(c - L'a') + 10;
    if (c >= L'A' && c <= L'Z')
        return static_cast<unsigned>(c - L'A') + 10;
    return 36;
}
} // namespace

namespace ProfileModule
{
int32_t ParseLeadingNumber(std::wstring_view text, unsigned base, LeadingSpace space)
{
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i], space))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-'))
        negative = text[i++] == L'-';

    if (base == 0)
    {
        base = 10;
        if (i < text.size() && text[i] == L'0')
        {
            if (i + 1 < text.size() && (text[i + 1] == L'x' || text[i + 1] == L'X'))
            {
                base = 16;
                i += 2;
            }
            else
            {
                // The zero is not skipped but read as the first octal digit: "0" gives 0, "017"
                // gives 15, and "09" stops at the 9 and gives 0.
                base = 8;
            }
        }
    }

    // The negative side reaches one further: 2147483648 fits only with a minus sign.
    const uint64_t limit = negative ? static_cast<uint64_t>(INT32_MAX) + 1 : static_cast<uint64_t>(INT32_MAX);
    uint64_t value = 0;
    bool clamped = false;
    for (unsigned digit; i < text.size() && (digit = DigitValue(text[i])) < base; ++i)
    {
        value = value * base + digit;
        if (value > limit)
        {
            clamped = true;
            // Falling back to the limit keeps the next product far below 64 bits however many
            // digits follow.
            value = limit;
        }
    }
    if (clamped)
        return negative ? INT32_MIN : INT32_MAX;
    return negative ? static_cast<int32_t>(-static_cast<int64_t>(value)) : static_cast<int32_t>(value);
}
} // namespace ProfileModule
