#include "common/StringUtils.h"

#include <windows.h>

#include <cwchar>

namespace Common
{
int FormatVW(wchar_t* buffer, size_t count, const wchar_t* format, va_list args)
{
    if (!buffer || count == 0)
        return -1;
    if (!format)
    {
        buffer[0] = L'\0';
        return -1;
    }
    // msvcrt's formatter keeps the system's conversions; the C99 one of the
    // toolchain would read "%s" as a narrow string.
    int written = _vsnwprintf(buffer, count - 1, format, args);
    buffer[count - 1] = L'\0';
    return written;
}

int FormatW(wchar_t* buffer, size_t count, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    int written = FormatVW(buffer, count, format, args);
    va_end(args);
    return written;
}

wchar_t* CopyStringW(wchar_t* destination, size_t count, const wchar_t* source)
{
    if (!destination || count == 0)
        return destination;
    size_t i = 0;
    if (source)
    {
        for (; i + 1 < count && source[i] != L'\0'; ++i)
            destination[i] = source[i];
    }
    for (; i < count; ++i)
        destination[i] = L'\0';
    return destination;
}

wchar_t* ToLowerW(wchar_t* text)
{
    if (!text)
        return text;
    for (wchar_t* c = text; *c != L'\0'; ++c)
        *c = static_cast<wchar_t>(towlower(*c));
    return text;
}

static_assert(kPathBufferLength == MAX_PATH);

// A path whose full form does not fit the buffer cannot be made full: the
// system then reports the size it needs and leaves the buffer unfilled.
bool MakeFullPath(const wchar_t* path, wchar_t (&full)[kPathBufferLength])
{
    if (!path)
        return false;
    DWORD length = GetFullPathNameW(path, MAX_PATH, full, nullptr);
    return length != 0 && length < MAX_PATH;
}

bool ArePathsEqual(const wchar_t* first, const wchar_t* second)
{
    wchar_t fullFirst[MAX_PATH];
    wchar_t fullSecond[MAX_PATH];
    if (!MakeFullPath(first, fullFirst) || !MakeFullPath(second, fullSecond))
        return false;
    return _wcsicmp(fullFirst, fullSecond) == 0;
}
} // namespace Common
