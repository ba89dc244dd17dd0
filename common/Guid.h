#pragma once

#include "common/ErrorCode.h"

#include <cstddef>
#include <cstdint>

namespace Common
{
// A 16-byte identifier laid out as the system's GUID. Its text form is
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": 38 characters and a terminator.
struct GUID
{
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];

    static constexpr size_t kTextLength = 39; // terminator included

    // Accepts the text with or without its leading brace; 11 when it is not a
    // GUID, with `out` left unchanged.
    [[nodiscard]] static ErrorCode StringToGuid(const wchar_t* text, GUID* out);
    // 11 when count is below 39.
    [[nodiscard]] static ErrorCode ToString(const GUID& guid, wchar_t* buffer, size_t count);
    // The caller provides 39 characters.
    static wchar_t* ToString(const GUID& guid, wchar_t* buffer);

    friend constexpr bool operator==(const GUID& a, const GUID& b)
    {
        if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
            return false;
        for (int i = 0; i < 8; ++i)
            if (a.Data4[i] != b.Data4[i])
                return false;
        return true;
    }
};
static_assert(sizeof(GUID) == 16);
} // namespace Common
