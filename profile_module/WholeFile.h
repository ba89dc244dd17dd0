#pragma once

// A file read whole in one read: a file that another program may be writing is
// then read as it was at one moment, never as parts of two versions.

#include <windows.h>

#include <cstddef>
#include <functional>

namespace ProfileModule
{
// How reading a whole file ended.
enum class WholeFileRead
{
    Done,
    // Nothing at the path, or a folder of it is missing.
    NotFound,
    // There, but not to be opened: a folder, or a file another process locked.
    CannotOpen,
    CannotTellSize,
    // Larger than the caller's limit.
    TooLarge,
    CannotRead,
};

// Reads the file at `path` in one read, other processes being allowed the
// `share` access meanwhile. Once the file's size is known to be at most
// `maxBytes`, `room(size)` gives where its `size` bytes go; `read` is then the
// count that came, less when the file shrank meanwhile. Throws what `room`
// throws.
WholeFileRead ReadWholeFileOnce(const wchar_t* path, DWORD share, size_t maxBytes,
                                const std::function<void*(size_t size)>& room, size_t& read);
} // namespace ProfileModule
