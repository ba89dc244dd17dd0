/*
 * Decides whether a searched executable path belongs to a stored one: either the paths are equal,
 * or the file names agree without their extensions and the searched folder contains the stored
 * folder's text.
 */
#include "profile_module/ProfilePathMatch.h"

#include "common/StringUtils.h"

#include <algorithm>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace
{
wchar_t FoldAscii(wchar_t c)
{
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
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

bool ContainsInAnyAsciiCase(const std::wstring& text, const std::wstring& part)
{
    return std::search(text.begin(), text.end(), part.begin(), part.end(),
                       [](wchar_t a, wchar_t b) { return FoldAscii(a) == FoldAscii(b); }) != text.end();
}
} // namespace

namespace ProfileModule
{
bool MatchesStoredPath(const wchar_t* searchedPath, const wchar_t* storedPath)
{
    if (!searchedPath || !storedPath)
        return false;
    if (Common::ArePathsEqual(storedPath, searchedPath))
        return true;
    if (storedPath[0] == L'\0')
        return false;
    const fs::path stored(storedPath);
    const fs::path searched(searchedPath);
    // Stored "App\game.exe" matches searched "C:\Old\app\bin\game.exe": the stems are equal and
    // "C:\Old\app\bin" contains "App" in another case. The stems themselves must agree in case.
    // The test is one-sided, so swapping the two paths can change the answer.
    return stored.stem().native() == searched.stem().native() &&
           ContainsInAnyAsciiCase(ParentFolder(searched), ParentFolder(stored));
}
} // namespace ProfileModule
