/*
 * Opens an existing file, checks its size against the limit, asks the caller for room and fills it
 * with a single ReadFile. The size check comes before `room` is called, so an oversized file
 * causes no allocation.
 */
#include "profile_module/WholeFile.h"

#include "common/ScopedHandles.h"

namespace ProfileModule
{
WholeFileRead ReadWholeFileOnce(const wchar_t* path, DWORD share, size_t maxBytes,
                                const std::function<void*(size_t size)>& room, size_t& read)
{
    read = 0;
    Common::CScopedFile file(
        CreateFileW(path, GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file)
    {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? WholeFileRead::NotFound
                                                                              : WholeFileRead::CannotOpen;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.Get(), &size))
        return WholeFileRead::CannotTellSize;
    if (size.QuadPart > static_cast<LONGLONG>(maxBytes))
        return WholeFileRead::TooLarge;

    // Keeps the size whole only while maxBytes fits 32 bits, as the white list's limit of 1 << 20
    // does.
    const DWORD wanted = static_cast<DWORD>(size.QuadPart);
    void* bytes = room(wanted);
    DWORD count = 0;
    // An empty file ends as Done with a count of 0 and no read, though `room` has been called with
    // 0.
    if (wanted != 0 && !ReadFile(file.Get(), bytes, wanted, &count, nullptr))
        return WholeFileRead::CannotRead;
    read = count;
    return WholeFileRead::Done;
}
} // namespace ProfileModule
