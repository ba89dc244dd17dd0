#pragma once

// The file functions that the game-store sources share.

#include "common/ErrorCode.h"

#include <string>
#include <vector>

// Appends the files of `folder` that match `pattern`, in the file system's
// order: 0, or 5 when the folder cannot be listed (the list is then not to be used).
[[nodiscard]] Common::ErrorCode ListFiles(const std::wstring& folder, const wchar_t* pattern,
                                          std::vector<std::wstring>& paths);

// The file's bytes, one character each (NULs and Ctrl-Z bytes too), with each
// carriage return and line feed pair read as one line feed: 0, 5 when it
// cannot be opened, 6 when it is larger than any file of the stores or cannot
// be read. `text` keeps its room for the next file.
[[nodiscard]] Common::ErrorCode ReadWholeFile(const std::wstring& path, std::wstring& text);
