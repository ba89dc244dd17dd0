#pragma once

#include <cstdarg>
#include <cstddef>
#include <cwchar>

namespace Common
{
// printf-style formatting with the system's rules ("%s" wide, "%S" narrow) of at
// most count - 1 characters; the buffer is always terminated. Returns the number
// of characters written, or -1 when the text was cut or the format failed.
int FormatW(wchar_t* buffer, size_t count, const wchar_t* format, ...);
int FormatVW(wchar_t* buffer, size_t count, const wchar_t* format, va_list args);

// sscanf-style scanning with the runtime library's (msvcrt's) rules, which the
// system's texts are written for; the C++ name swscanf binds to another scanner
// that accepts more (full-width digits, "0X" inside a group).
template <class... Args> int ScanW(const wchar_t* text, const wchar_t* format, Args... args)
{
    return __ms_swscanf(text, format, args...);
}

// Copies at most count - 1 characters and pads the rest with terminators.
wchar_t* CopyStringW(wchar_t* destination, size_t count, const wchar_t* source);

// towlower of every character, in place.
wchar_t* ToLowerW(wchar_t* text);

// The system's full form of `path` in the 260 characters of a path buffer,
// terminator included: false for a null or empty path and for one whose full
// form does not fit, which leaves `full` unfilled.
constexpr size_t kPathBufferLength = 260;
bool MakeFullPath(const wchar_t* path, wchar_t (&full)[kPathBufferLength]);

// True when both paths name the same full path, compared without regard to case.
bool ArePathsEqual(const wchar_t* first, const wchar_t* second);

// Text for a null "%s" argument.
inline const wchar_t* OrNull(const wchar_t* text)
{
    return text ? text : L"(null)";
}
inline const char* OrNull(const char* text)
{
    return text ? text : "(null)";
}
} // namespace Common
