#pragma once

#include <cstddef>

namespace StorageSystem
{
// A text that storage values share instead of each keeping a copy: the
// values of one entry share their path, the entries share their values'
// names. The texts given out last are kept ready to be taken again, a few of
// them, process-wide. A shared text may carry a second form (a path's native
// form) made with it.
class CSharedText
{
public:
    // The text (of `length` characters) and, when `second` is not null, its
    // second form, with one reference for the caller; null when out of
    // memory. A text is shared only with takers that gave the same second form.
    static const CSharedText* Take(const wchar_t* text, size_t length, const wchar_t* second);
    // Null is accepted.
    static void Release(const CSharedText* text);

    const wchar_t* Text() const { return m_text; }
    // Null when there is none.
    const wchar_t* Second() const { return m_second; }

private:
    CSharedText() = default;
    bool Is(const wchar_t* text, size_t length, const wchar_t* second) const;

    mutable unsigned long m_holders;
    size_t m_length;
    const wchar_t* m_text;
    const wchar_t* m_second;
    // The characters follow.
};
} // namespace StorageSystem
