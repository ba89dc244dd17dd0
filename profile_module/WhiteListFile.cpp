#include "profile_module/WhiteListFile.h"

#include "common/Module.h"
#include "common/StringUtils.h"
#include "profile_module/WhiteListText.h"
#include "profile_module/WholeFile.h"

#include <cstdlib>

namespace
{
constexpr wchar_t kWhiteListFromModule[] = L"..\\Configurator\\WhiteApps.dat";
} // namespace

namespace ProfileModule
{
bool ReadModuleDirectory(HMODULE module, wchar_t (&directory)[kModuleDirectoryLength])
{
    directory[0] = L'\0';
    wchar_t fileName[MAX_PATH];
    wchar_t drive[_MAX_DRIVE];
    wchar_t folder[_MAX_DIR];
    const DWORD length = GetModuleFileNameW(module, fileName, MAX_PATH);
    // A name cut by the system comes back with a length of MAX_PATH. The joined text fits exactly:
    // at most 2 characters of drive, 255 of folder and the terminator make 258.
    if (length == 0 || length >= MAX_PATH ||
        _wsplitpath_s(fileName, drive, _MAX_DRIVE, folder, _MAX_DIR, nullptr, 0, nullptr, 0) != 0 ||
        Common::FormatW(directory, kModuleDirectoryLength, L"%s%s%s%s", drive, folder, L"", L"") <= 0)
    {
        directory[0] = L'\0';
        return false;
    }
    return true;
}

const wchar_t* GetModuleDirectory()
{
    struct Directory
    {
        wchar_t text[kModuleDirectoryLength];
    };
    // Initialised once even when several threads arrive together; a failure is kept as the empty
    // text and not tried again. The returned pointer outlives the call because the object is
    // static.
    static const Directory directory = []
    {
        Directory result{};
        ReadModuleDirectory(GetCurrentModuleHandle(), result.text);
        return result;
    }();
    return directory.text;
}

Common::ErrorCode GetWhiteListPath(const wchar_t* moduleDirectory, wchar_t (&path)[MAX_PATH])
{
    path[0] = L'\0';
    if (!moduleDirectory || moduleDirectory[0] == L'\0')
        return Common::kErrorNotFound;
    // The ".." stays in the path for the system to resolve: "C:\App\Bin\" gives
    // "C:\App\Bin\..\Configurator\WhiteApps.dat".
    if (Common::FormatW(path, MAX_PATH, L"%s%s", moduleDirectory, kWhiteListFromModule) < 0)
    {
        path[0] = L'\0';
        return Common::kErrorOutOfBounds;
    }
    return Common::kErrorNone;
}

Common::ErrorCode ReadWhiteListFile(const wchar_t* path, std::string& bytes)
{
    bytes.clear();
    std::string whole;
    size_t read = 0;
    switch (ReadWholeFileOnce(
        path, FILE_SHARE_READ | FILE_SHARE_WRITE, kMaxWhiteListFileSize,
        [&whole](size_t size)
        {
            whole.assign(size, '\0');
            return whole.data();
        },
        read))
    {
    case WholeFileRead::Done: break;
    case WholeFileRead::NotFound: return Common::kErrorNotFound;
    case WholeFileRead::CannotOpen: return Common::kErrorCannotOpen;
    case WholeFileRead::TooLarge: return Common::kErrorOutOfBounds;
    case WholeFileRead::CannotTellSize:
    case WholeFileRead::CannotRead: return Common::kErrorCannotRead;
    }
    // A file that shrank meanwhile gives what it still held.
    whole.resize(read);
    // Swapped in only here, so the failing returns above leave `bytes` empty.
    bytes.swap(whole);
    return Common::kErrorNone;
}

Common::ErrorCode ReadWhiteList(const wchar_t* moduleDirectory, WhiteListText::CWhiteListEntries& entries)
{
    WhiteListText::CWhiteListEntries().swap(entries);
    wchar_t path[MAX_PATH];
    Common::ErrorCode code = GetWhiteListPath(moduleDirectory, path);
    if (code != Common::kErrorNone)
        return code;
    std::string bytes;
    code = ReadWhiteListFile(path, bytes);
    if (code != Common::kErrorNone)
        return code;
    return WhiteListText::ParseWhiteList(bytes, entries);
}
} // namespace ProfileModule
