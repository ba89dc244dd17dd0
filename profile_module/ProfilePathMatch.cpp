#include "profile_module/ProfilePathMatch.h"

#include "profile_module/AsciiText.h"

#include <algorithm>
#include <cwchar>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace
{
using ProfileModule::FoldAscii;
using ProfileModule::IsAsciiLetter;

bool IsSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// A path from a drive's root ("C:\", "C:/") or a network or device path
// ("\\server\share", "\\?\C:\"): the system makes these full without looking
// at the current folder or the current drive.
bool IsFullWithoutCurrentFolder(const wchar_t* text)
{
    return (IsAsciiLetter(text[0]) && text[1] == L':' && IsSeparator(text[2])) ||
           (IsSeparator(text[0]) && IsSeparator(text[1]));
}

// The path without its last element, rebuilt from its elements so that a run
// of separators, or a slash, is one backslash.
std::wstring ParentFolder(const fs::path& path)
{
    const fs::path parent = path.parent_path();
    std::wstring folder = parent.root_name().native();
    std::replace(folder.begin(), folder.end(), L'/', L'\\');
    if (parent.has_root_directory())
        folder += L'\\';
    bool first = true;
    for (const fs::path& name : parent.relative_path())
    {
        if (name.empty())
            continue;
        if (!first)
            folder += L'\\';
        folder += name.native();
        first = false;
    }
    return folder;
}

bool ContainsInAnyAsciiCase(std::wstring_view text, std::wstring_view part)
{
    return std::search(text.begin(), text.end(), part.begin(), part.end(),
                       [](wchar_t a, wchar_t b) { return FoldAscii(a) == FoldAscii(b); }) != text.end();
}

bool EqualInAnyCase(std::wstring_view first, std::wstring_view second)
{
    // Equal texts in any case have the same length, and there _wcsnicmp folds
    // as _wcsicmp does.
    return first.size() == second.size() && _wcsnicmp(first.data(), second.data(), first.size()) == 0;
}
} // namespace

namespace ProfileModule
{
CSearchedPath::CSearchedPath(const wchar_t* path)
{
    if (!path)
        return;
    m_present = true;
    if (Common::MakeFullPath(path, m_full))
        m_fullLength = wcslen(m_full);
    const fs::path decomposed(path);
    m_stem = decomposed.stem().native();
    m_folder = ParentFolder(decomposed);
}

CStoredPath::CStoredPath(const wchar_t* text)
{
    const size_t length = wcslen(text);
    // A registry text has fewer characters than its byte count can count.
    if (length >= kNoFullForm)
        throw std::length_error("stored path too long");
    std::wstring block(text, length + 1);
    // Where `part` stands in the text, or where it is added to the block.
    auto place = [&](std::wstring_view part, size_t at) -> Piece
    {
        if (at > length || part.size() > length - at || block.compare(at, part.size(), part) != 0)
        {
            at = block.size();
            block.append(part);
        }
        return {static_cast<uint32_t>(at), static_cast<uint32_t>(part.size())};
    };
    if (!IsFullWithoutCurrentFolder(text))
        m_full = {kMadeEachTime, 0};
    else if (wchar_t full[Common::kPathBufferLength]; Common::MakeFullPath(text, full))
        m_full = place(full, 0);
    const fs::path decomposed(text);
    const size_t nameLength = decomposed.filename().native().size();
    m_stem = place(decomposed.stem().native(), length - std::min(nameLength, length));
    m_folder = place(ParentFolder(decomposed), 0);
    m_length = static_cast<uint32_t>(length);
    m_block = std::make_unique<wchar_t[]>(block.size());
    std::copy(block.begin(), block.end(), m_block.get());
}

bool CStoredPath::IsMadeFrom(const wchar_t* text) const
{
    return wcscmp(m_block.get(), text) == 0;
}

bool MatchesStoredPath(const CSearchedPath& searched, const CStoredPath& stored)
{
    if (!searched.m_present)
        return false;
    const std::wstring_view searchedFull(searched.m_full, searched.m_fullLength);
    if (searched.m_fullLength != 0)
    {
        if (stored.m_full.at == CStoredPath::kMadeEachTime)
        {
            wchar_t full[Common::kPathBufferLength];
            if (Common::MakeFullPath(stored.m_block.get(), full) && EqualInAnyCase(full, searchedFull))
                return true;
        }
        else if (stored.m_full.at != CStoredPath::kNoFullForm &&
                 EqualInAnyCase(stored.View(stored.m_full), searchedFull))
            return true;
    }
    return stored.m_length != 0 && stored.View(stored.m_stem) == searched.m_stem &&
           ContainsInAnyAsciiCase(searched.m_folder, stored.View(stored.m_folder));
}

bool MatchesStoredPath(const wchar_t* searchedPath, const wchar_t* storedPath)
{
    if (!searchedPath || !storedPath)
        return false;
    return MatchesStoredPath(CSearchedPath(searchedPath), CStoredPath(storedPath));
}
} // namespace ProfileModule
