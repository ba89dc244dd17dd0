#pragma once

// The ASCII letters of a text, as the system's names compare them whatever
// the locale: nothing here calls the system.

namespace ProfileModule
{
inline bool IsAsciiLetter(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// `c` in lower case when it is an ASCII capital; any other character as it is.
inline wchar_t FoldAscii(wchar_t c)
{
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}
} // namespace ProfileModule
