#include "profile_module/finder/StoreFiles.h"

#include "common/ScopedHandles.h"

#include <windows.h>

#include <fstream>

using Common::ErrorCode;

namespace
{
// Far above any manifest or library list the stores write.
constexpr std::streamoff kMaxFileBytes = 1 << 20;
} // namespace

ErrorCode ListFiles(const std::wstring& folder, const wchar_t* pattern, std::vector<std::wstring>& paths)
{
    const std::wstring search = folder + L"\\" + pattern;
    if (search.size() >= MAX_PATH)
        return Common::kErrorCannotOpen;
    WIN32_FIND_DATAW found;
    Common::CScopedFind listing(FindFirstFileW(search.c_str(), &found));
    if (!listing)
        return Common::kErrorCannotOpen;
    do
    {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            paths.push_back(folder + L"\\" + found.cFileName);
    } while (FindNextFileW(listing.Get(), &found));
    return GetLastError() == ERROR_NO_MORE_FILES ? Common::kErrorNone : Common::kErrorCannotOpen;
}

ErrorCode ReadWholeFile(const std::wstring& path, std::wstring& text)
{
    // Read as bytes: in text mode the runtime would end the text at a Ctrl-Z
    // byte and hand out NULs for the rest.
    std::ifstream file(path.c_str(), std::ios::in | std::ios::binary | std::ios::ate);
    if (!file.is_open())
        return Common::kErrorCannotOpen;
    const std::streamoff size = file.tellg();
    if (size < 0)
        return Common::kErrorCannotOpen;
    if (size > kMaxFileBytes)
        return Common::kErrorCannotRead;
    std::string bytes(static_cast<size_t>(size), '\0');
    file.seekg(0);
    file.read(bytes.data(), static_cast<std::streamsize>(size));
    // A file that shrank meanwhile gives what it still held.
    bytes.resize(static_cast<size_t>(file.gcount()));
    text.resize(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i)
        text[i] = static_cast<unsigned char>(bytes[i]);
    return Common::kErrorNone;
}
