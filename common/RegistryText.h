#pragma once

#include <windows.h>

#include <cstddef>

namespace Common
{
// Reads the text value `name` of key\subkey (subkey may be null) into `text`,
// which holds `count` characters; the text handed out always ends within them.
// Registry data is written by other processes, so the platform is never left
// to expand or terminate it: a REG_SZ is handed out as stored, with a
// terminator added when the data has none and an odd trailing byte dropped; a
// REG_EXPAND_SZ is read whole and expanded here with the process's environment.
//
// Returns ERROR_SUCCESS; ERROR_MORE_DATA when the text and its terminator do
// not fit (a count of 0 only asks for the size); ERROR_UNSUPPORTED_TYPE for a
// value of any other type; ERROR_INVALID_DATA for an expandable text that
// cannot be expanded whole (source or result beyond 32,767 characters);
// otherwise the registry's own error (ERROR_FILE_NOT_FOUND for a missing value).
// *needed (may be null) receives the characters the text takes with its
// terminator, on success and with ERROR_MORE_DATA. After a failure `text`
// holds the empty text.
LSTATUS GetRegistryText(HKEY key, const wchar_t* subkey, const wchar_t* name, wchar_t* text, size_t count,
                        size_t* needed = nullptr);

// Where a text is read from: one registry value, asked as RegGetValueW asks
// it (flags, type out, data or null for the size, byte count in and out), or
// an answer the caller already holds, replayed the same way.
class IRegistryValueSource
{
public:
    virtual LSTATUS Get(DWORD flags, DWORD* type, void* data, DWORD* bytes) = 0;

protected:
    ~IRegistryValueSource() = default;
};

// The same reading from any source, with the same rules and answers.
LSTATUS GetRegistryText(IRegistryValueSource& source, wchar_t* text, size_t count, size_t* needed = nullptr);
} // namespace Common
