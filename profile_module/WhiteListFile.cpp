#include "profile_module/WhiteListFile.h"

#include "common/Module.h"
#include "common/ScopedHandles.h"
#include "common/StringUtils.h"
#include "profile_module/WhiteListText.h"

#include <cstdlib>

namespace ProfileModule
{
namespace
{
using CScopedFile = Common::CScopedHandleOf<HANDLE, Common::InvalidHandle, CloseHandle>;

constexpr wchar_t kWhiteListFromModule[] = L"..\\Configurator\\WhiteApps.dat";
} // namespace

bool ReadModuleDirectory(HMODULE module, wchar_t (&directory)[kModuleDirectoryLength])
{
    directory[0] = L'\0';
    wchar_t fileName[MAX_PATH];
    wchar_t drive[_MAX_DRIVE];
    wchar_t folder[_MAX_DIR];
    const DWORD length = GetModuleFileNameW(module, fileName, MAX_PATH);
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
    CScopedFile file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
    {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Common::kErrorNotFound
                                                                              : Common::kErrorCannotOpen;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.Get(), &size))
        return Common::kErrorCannotRead;
    if (size.QuadPart > static_cast<LONGLONG>(kMaxWhiteListFileSize))
        return Common::kErrorOutOfBounds;

    std::string read(static_cast<size_t>(size.QuadPart), '\0');
    DWORD count = 0;
    if (!read.empty() && !ReadFile(file.Get(), read.data(), static_cast<DWORD>(read.size()), &count, nullptr))
        return Common::kErrorCannotRead;
    // A file that shrank meanwhile gives what it still held.
    read.resize(count);
    bytes.swap(read);
    return Common::kErrorNone;
}

Common::ErrorCode ReadWhiteList(const wchar_t* moduleDirectory, std::vector<WhiteAppEntry>& entries)
{
    entries.clear();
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
