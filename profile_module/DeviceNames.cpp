#include "profile_module/DeviceNames.h"

#include "profile_module/AsciiText.h"

#include <algorithm>
#include <iterator>

namespace
{
using ProfileModule::FoldAscii;

// `lower` is written in lower case.
bool EqualsFolded(std::wstring_view text, std::wstring_view lower)
{
    return text.size() == lower.size() &&
           std::equal(text.begin(), text.end(), lower.begin(), [](wchar_t a, wchar_t b) { return FoldAscii(a) == b; });
}

bool IsPortDigit(wchar_t c)
{
    return (c >= L'1' && c <= L'9') || c == L'\u00B9' || c == L'\u00B2' || c == L'\u00B3';
}
} // namespace

namespace ProfileModule
{
bool IsReservedDeviceName(std::wstring_view name)
{
    // The system reads such a name up to its first dot, without the blanks
    // before it: "nul.exe", "con .txt" and "aux. ." are devices.
    name = name.substr(0, name.find(L'.'));
    while (!name.empty() && name.back() == L' ')
        name.remove_suffix(1);

    constexpr std::wstring_view kDevices[] = {L"con", L"prn", L"aux", L"nul", L"conin$", L"conout$"};
    if (std::any_of(std::begin(kDevices), std::end(kDevices),
                    [name](std::wstring_view device) { return EqualsFolded(name, device); }))
        return true;
    return name.size() == 4 && (EqualsFolded(name.substr(0, 3), L"com") || EqualsFolded(name.substr(0, 3), L"lpt")) &&
           IsPortDigit(name[3]);
}

bool IsDevicePath(std::wstring_view fullPath)
{
    if (fullPath.starts_with(L"\\\\.\\"))
        return true;
    if (!fullPath.starts_with(L"\\\\?\\"))
        return false;
    const std::wstring_view rest = fullPath.substr(4);
    const bool drive = rest.size() >= 3 && IsAsciiLetter(rest[0]) && rest[1] == L':' && rest[2] == L'\\';
    const bool share = rest.size() >= 4 && EqualsFolded(rest.substr(0, 4), L"unc\\");
    return !drive && !share;
}
} // namespace ProfileModule
