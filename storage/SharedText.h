#pragma once

#include <cstddef>

namespace StorageSystem
{
// A text that storage values share instead of each keeping a copy: the
// values of one entry share their subkey, the entries share their values'
// names. The texts given out last are kept ready to be taken again, a few of
// them, process-wide.
class CSharedText
{
public:
    // The text of `length` characters, with one reference for the caller;
    // null when out of memory.
    static const CSharedText* Take(const wchar_t* text, size_t length);
    // Null is accepted.
    static void Release(const CSharedText* text);

    const wchar_t* Text() const { return reinterpret_cast<const wchar_t*>(this + 1); }
    // The text with every `from` replaced by `to`, made when it is first
    // asked for and kept with the text; null when out of memory. One form is
    // kept: every caller asks the one pair (the native separator by the path
    // separator), or the identity, which is the text itself.
    const wchar_t* Replaced(wchar_t from, wchar_t to) const;

private:
    CSharedText() = default;
    bool Is(const wchar_t* text, size_t length) const;

    mutable unsigned long m_holders;
    size_t m_length;
    mutable wchar_t* m_replaced;
    // The characters follow.
};
} // namespace StorageSystem
