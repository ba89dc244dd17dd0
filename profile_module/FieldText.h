#pragma once

// Texts into the fixed fields of the module's records (a white-list entry, a
// store's manifest record): nothing here calls the system. A field of N
// characters holds at most N - 1 and its terminator; a narrow text's bytes are
// each the character of its own code.
//
// Which rule a field takes is its caller's: a field that names something (a
// key, a file, a folder) takes its text whole or not at all, since a cut name
// names another; a field that is only shown takes what fits. A NUL ends a
// field's text wherever the field is handed on as text, so a naming caller
// refuses a text that holds one, and a shown part may end at the first.

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <type_traits>

namespace ProfileModule::FieldText
{
namespace Detail
{
template <class C> bool CopyWhole(wchar_t* field, size_t room, std::basic_string_view<C> text, size_t limit)
{
    if (text.size() > limit || text.size() >= room)
        return false;
    std::transform(text.begin(), text.end(), field,
                   [](C c) { return static_cast<wchar_t>(static_cast<std::make_unsigned_t<C>>(c)); });
    field[text.size()] = L'\0';
    return true;
}
} // namespace Detail

inline bool HoldsNul(std::wstring_view text)
{
    return text.find(L'\0') != std::wstring_view::npos;
}

// A field of `room` characters holds `text` whole, and no NUL ends it early.
inline bool FitsWhole(std::string_view text, size_t room)
{
    return text.size() < room && text.find('\0') == std::string_view::npos;
}

// What a field of `room` characters shows of `text`: the text up to its first
// NUL, at most room - 1 characters of it.
inline std::string_view ShownPart(std::string_view text, size_t room)
{
    return text.substr(0, std::min(text.find('\0'), room - 1));
}

// Copies `text` with its terminator when it has at most `limit` characters
// (and fits); false, with the field untouched, otherwise. Every character is
// copied as it is, a NUL too.
template <size_t N> bool CopyWhole(wchar_t (&field)[N], std::wstring_view text, size_t limit = N - 1)
{
    return Detail::CopyWhole(field, N, text, limit);
}

// Copies the first N - 1 characters of `text`, NULs as they are, and the terminator.
template <size_t N> void CopyCut(wchar_t (&field)[N], std::wstring_view text)
{
    Detail::CopyWhole(field, N, text.substr(0, N - 1), N - 1);
}
template <size_t N> void CopyCut(wchar_t (&field)[N], std::string_view text)
{
    Detail::CopyWhole(field, N, text.substr(0, N - 1), N - 1);
}
} // namespace ProfileModule::FieldText
