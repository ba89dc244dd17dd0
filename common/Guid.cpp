#include "common/Guid.h"

#include "common/Log.h"
#include "common/StringUtils.h"

#include <cwchar>

namespace Common
{
namespace
{
bool IsHexDigit(wchar_t c)
{
    return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F') || (c >= L'a' && c <= L'f');
}

// Only the digits of the five groups, each in its full count, with a hyphen
// between groups. The scanner alone would also take a group with fewer digits,
// white space, a sign or an "0x" before a number, and read "12345678-0X7B"
// as two fields: texts that no writer of GUIDs makes.
bool HasGuidForm(const wchar_t* text)
{
    constexpr size_t kLength = 36;
    for (size_t i = 0; i < kLength; ++i)
    {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != L'-' : !IsHexDigit(text[i]))
            return false;
    }
    return true;
}
} // namespace

ErrorCode GUID::StringToGuid(const wchar_t* text, GUID* out)
{
    if (text && out)
    {
        if (*text == L'{')
            ++text;
        // Each field is scanned into a temporary of the width its conversion
        // stores, and `out` is written only when all of them were read.
        unsigned long data1 = 0;
        unsigned short data2 = 0;
        unsigned short data3 = 0;
        unsigned short data4[8] = {};
        int fields = 0;
        if (HasGuidForm(text))
            fields = ScanW(text, L"%8lX-%4hX-%4hX-%2hX%2hX-%2hX%2hX%2hX%2hX%2hX%2hX", &data1, &data2, &data3, &data4[0],
                           &data4[1], &data4[2], &data4[3], &data4[4], &data4[5], &data4[6], &data4[7]);
        if (fields == 11)
        {
            out->Data1 = static_cast<uint32_t>(data1);
            out->Data2 = data2;
            out->Data3 = data3;
            for (int i = 0; i < 8; ++i)
                out->Data4[i] = static_cast<uint8_t>(data4[i]);
            return kErrorNone;
        }
    }
    return LogError("Common::GUID::StringToGuid", kErrorInvalidParameter, L"Guid string bad format");
}

ErrorCode GUID::ToString(const GUID& guid, wchar_t* buffer, size_t count)
{
    if (!buffer || count < kTextLength)
        return LogError("Common::GUID::ToString", kErrorInvalidParameter, L"Destination string is too small");
    ToString(guid, buffer);
    return kErrorNone;
}

wchar_t* GUID::ToString(const GUID& guid, wchar_t* buffer)
{
    FormatW(buffer, kTextLength, L"{%08lX-%04hX-%04hX-%02hX%02hX-%02hX%02hX%02hX%02hX%02hX%02hX}",
            static_cast<unsigned long>(guid.Data1), static_cast<unsigned short>(guid.Data2),
            static_cast<unsigned short>(guid.Data3), static_cast<unsigned short>(guid.Data4[0]),
            static_cast<unsigned short>(guid.Data4[1]), static_cast<unsigned short>(guid.Data4[2]),
            static_cast<unsigned short>(guid.Data4[3]), static_cast<unsigned short>(guid.Data4[4]),
            static_cast<unsigned short>(guid.Data4[5]), static_cast<unsigned short>(guid.Data4[6]),
            static_cast<unsigned short>(guid.Data4[7]));
    return buffer;
}
} // namespace Common
