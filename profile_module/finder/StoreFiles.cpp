#include "profile_module/finder/StoreFiles.h"

#include "common/ScopedHandles.h"

#include <windows.h>

using Common::ErrorCode;

namespace
{
// Far above any manifest or library list the stores write.
constexpr LONGLONG kMaxFileBytes = 1 << 20;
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
    // No sharing restriction: the stores may be writing their files meanwhile.
    HANDLE opened = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return Common::kErrorCannotOpen;
    Common::CScopedHandle file(opened);
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.Get(), &size))
        return Common::kErrorCannotOpen;
    if (size.QuadPart > kMaxFileBytes)
        return Common::kErrorCannotRead;

    // The bytes land in the front of the text's own room, which holds two for
    // each character, and are widened from the back so that none is
    // overwritten before it is read.
    const DWORD wanted = static_cast<DWORD>(size.QuadPart);
    text.resize(wanted);
    DWORD read = 0;
    if (wanted != 0 && !ReadFile(file.Get(), text.data(), wanted, &read, nullptr))
        return Common::kErrorCannotRead;
    // A file that shrank meanwhile gives what it still held.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (DWORD i = read; i-- > 0;)
        text[i] = bytes[i];

    // A line ends in one line feed however the file ends it; a carriage return
    // of its own stays.
    size_t kept = 0;
    for (DWORD i = 0; i < read; ++i)
    {
        if (text[i] == L'\r' && i + 1 < read && text[i + 1] == L'\n')
            continue;
        text[kept++] = text[i];
    }
    text.resize(kept);
    return Common::kErrorNone;
}
