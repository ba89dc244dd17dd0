#pragma once

// Where the white list lives and how its file is read: beside the library, in
// "..\Configurator\WhiteApps.dat" from the library's folder.

#include "common/ErrorCode.h"
#include "profile_module/WhiteListText.h"

#include <windows.h>

#include <cstddef>
#include <string>

namespace ProfileModule
{
// A drive and a folder as the standard path split gives them, with the terminator.
inline constexpr size_t kModuleDirectoryLength = 258;
// A list of a few hundred applications takes some ten kilobytes; a larger
// file than this is no white list.
inline constexpr size_t kMaxWhiteListFileSize = 1 << 20;

// The drive and folder of `module`'s file with a trailing backslash; false, with
// `directory` empty, when the file name cannot be read whole: the folder of a
// cut name can be another folder.
bool ReadModuleDirectory(HMODULE module, wchar_t (&directory)[kModuleDirectoryLength]);

// The library's own ReadModuleDirectory, computed once per process and kept;
// empty when it cannot be read.
const wchar_t* GetModuleDirectory();

// The white list's path beside a library whose folder is `moduleDirectory`: 0;
// 14 when that folder is unknown (empty), since a path relative to the current
// folder would read another file; 10 when the path does not fit, since a cut
// path names another file.
[[nodiscard]] Common::ErrorCode GetWhiteListPath(const wchar_t* moduleDirectory, wchar_t (&path)[MAX_PATH]);

// The file's bytes in one read, other processes being allowed to read and
// write it meanwhile: 0; 14 when nothing is there; 5 when it cannot be opened
// (a folder, or a file locked by another process); 10 when it is larger than
// kMaxWhiteListFileSize; 6 when reading fails. `bytes` is empty after a
// failure. Throws what the standard library throws.
[[nodiscard]] Common::ErrorCode ReadWhiteListFile(const wchar_t* path, std::string& bytes);

// The entries of the white list beside a library whose folder is
// `moduleDirectory` (GetModuleDirectory in the module): the first failing
// code of the path, the read and WhiteListText::ParseWhiteList, whose entries
// are kept; no entry after the others. Throws what the standard library throws.
[[nodiscard]] Common::ErrorCode ReadWhiteList(const wchar_t* moduleDirectory,
                                              WhiteListText::CWhiteListEntries& entries);
} // namespace ProfileModule
