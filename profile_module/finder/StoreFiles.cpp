#include "profile_module/finder/StoreFiles.h"

#include "common/ScopedHandles.h"
#include "profile_module/WholeFile.h"

#include <windows.h>

using Common::ErrorCode;

namespace
{
// Far above any manifest or library list the stores write.
constexpr size_t kMaxFileBytes = 1 << 20;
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
    // The bytes land in the front of the text's own room, which holds two for
    // each character, and are widened from the back so that none is
    // overwritten before it is read.
    size_t read = 0;
    // No sharing restriction: the stores may be writing their files meanwhile.
    switch (ProfileModule::ReadWholeFileOnce(
        path.c_str(), FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kMaxFileBytes,
        [&text](size_t size)
        {
            text.resize(size);
            return text.data();
        },
        read))
    {
    case ProfileModule::WholeFileRead::Done: break;
    case ProfileModule::WholeFileRead::NotFound:
    case ProfileModule::WholeFileRead::CannotOpen:
    case ProfileModule::WholeFileRead::CannotTellSize: return Common::kErrorCannotOpen;
    case ProfileModule::WholeFileRead::TooLarge:
    case ProfileModule::WholeFileRead::CannotRead: return Common::kErrorCannotRead;
    }
    // A file that shrank meanwhile gives what it still held.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = read; i-- > 0;)
        text[i] = bytes[i];

    // A line ends in one line feed however the file ends it; a carriage return
    // of its own stays.
    size_t kept = 0;
    for (size_t i = 0; i < read; ++i)
    {
        if (text[i] == L'\r' && i + 1 < read && text[i + 1] == L'\n')
            continue;
        text[kept++] = text[i];
    }
    text.resize(kept);
    return Common::kErrorNone;
}
