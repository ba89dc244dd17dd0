#pragma once

// Whether a stored profile belongs to an executable: the rule that the
// "Profiles" store applies to the stored path of each profile, in store order.
//
// The rule: either both are the same full path in any ASCII case, or, loosely:
// the file names without extension are equal (case counts), the stored path is
// not empty, and the stored path's folder occurs, in any ASCII case, inside the
// searched path's folder, both folders written with single backslashes. A bare
// stored file name therefore matches that name in every folder, and an empty
// stored path matches nothing.
//
// A look-up compares one searched path with every stored one, so each side is
// made comparable once: the searched path for the look-up, a stored path for
// as long as its text stays the same. What a stored path's form keeps depends
// on its text alone, never on the current folder: the full form of a text that
// names a drive's root or a network path is kept, while a relative, rooted
// ("\Games\tool.exe") or drive-relative ("C:tool.exe") text is made full again
// at every comparison, as its full form moves with the current folder.

#include "common/StringUtils.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace ProfileModule
{
class CStoredPath;

// The searched path as the rule compares it: its full form (when it has one),
// its file name without extension and its folder. Throws what the standard
// library throws.
class CSearchedPath
{
public:
    explicit CSearchedPath(const wchar_t* path);

private:
    friend bool MatchesStoredPath(const CSearchedPath& searched, const CStoredPath& stored);

    bool m_present = false;
    size_t m_fullLength = 0;
    std::wstring m_stem;
    std::wstring m_folder;
    wchar_t m_full[Common::kPathBufferLength];
};

// A stored path as the rule compares it, made from its text alone. One block
// holds the text with its terminator and, after it, whichever part is not
// already a piece of the text: the full form (kept only where it does not
// depend on the current folder), the file name without extension and the
// folder. For a full path as profiles are added that is the text alone, so a
// form takes 40 bytes and the text's with its terminator. Throws what the
// standard library throws.
class CStoredPath
{
public:
    explicit CStoredPath(const wchar_t* text);

    // Whether the form was made from `text`: the same characters, compared exactly.
    bool IsMadeFrom(const wchar_t* text) const;

private:
    friend bool MatchesStoredPath(const CSearchedPath& searched, const CStoredPath& stored);

    // A piece of the block: where it starts and how many characters it has.
    struct Piece
    {
        uint32_t at;
        uint32_t length;
    };
    std::wstring_view View(Piece piece) const { return {m_block.get() + piece.at, piece.length}; }

    // Where the full form stands instead, when the form keeps none.
    static constexpr uint32_t kMadeEachTime = UINT32_MAX;
    static constexpr uint32_t kNoFullForm = UINT32_MAX - 1;

    std::unique_ptr<wchar_t[]> m_block;
    uint32_t m_length = 0;
    Piece m_full{kNoFullForm, 0};
    Piece m_stem{0, 0};
    Piece m_folder{0, 0};
};

// The rule on a searched and a stored path made comparable.
bool MatchesStoredPath(const CSearchedPath& searched, const CStoredPath& stored);

// The rule on two texts; a null text matches nothing. Throws what the standard
// library throws.
bool MatchesStoredPath(const wchar_t* searchedPath, const wchar_t* storedPath);
} // namespace ProfileModule
