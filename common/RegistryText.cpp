#include "common/RegistryText.h"

#include "common/Memory.h"
#include "common/ScopedHandles.h"

namespace Common
{
namespace
{
constexpr DWORD kTextTypes = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
// The environment expansion takes and gives at most this many characters,
// terminator included; beyond it the platform cuts the text silently.
constexpr size_t kExpandLimit = 32767;

// The bytes a registry call may fill in a buffer of `count` characters.
DWORD ByteRoom(size_t count)
{
    constexpr size_t kMaxCount = MAXDWORD / sizeof(wchar_t);
    return static_cast<DWORD>((count < kMaxCount ? count : kMaxCount) * sizeof(wchar_t));
}

LSTATUS Refuse(LSTATUS status, wchar_t* text, size_t count)
{
    if (count)
        text[0] = L'\0';
    return status;
}

// The characters of `bytes` of stored text once it is terminated.
size_t TerminatedCount(const wchar_t* data, DWORD bytes)
{
    const size_t characters = bytes / sizeof(wchar_t);
    return characters > 0 && data[characters - 1] == L'\0' ? characters : characters + 1;
}

// Reads the stored text whole into a block of its own, terminated; the value
// may grow or change its type between two calls.
LSTATUS ReadWhole(IRegistryValueSource& source, DWORD bytes, CScopedHeapText& raw, DWORD* type, size_t* characters)
{
    for (;;)
    {
        // Room for the data, an odd byte and a terminator of our own.
        if (bytes > MAXDWORD - 2 * sizeof(wchar_t))
            return ERROR_INVALID_DATA;
        const size_t room = bytes / sizeof(wchar_t) + 2;
        raw.Reset(static_cast<wchar_t*>(AllocHeap(room * sizeof(wchar_t))));
        if (!raw)
            return ERROR_NOT_ENOUGH_MEMORY;
        DWORD size = static_cast<DWORD>((room - 1) * sizeof(wchar_t));
        const LSTATUS status = source.Get(kTextTypes, type, raw.Get(), &size);
        if (status == ERROR_MORE_DATA)
        {
            bytes = size;
            continue;
        }
        if (status != ERROR_SUCCESS)
            return status;
        *characters = TerminatedCount(raw.Get(), size);
        raw.Get()[*characters - 1] = L'\0';
        return ERROR_SUCCESS;
    }
}

LSTATUS ReadExpandable(IRegistryValueSource& source, DWORD bytes, wchar_t* text, size_t count, size_t* needed)
{
    CScopedHeapText raw;
    DWORD type = REG_NONE;
    size_t characters = 0;
    const LSTATUS status = ReadWhole(source, bytes, raw, &type, &characters);
    if (status != ERROR_SUCCESS)
        return Refuse(status, text, count);
    if (type != REG_EXPAND_SZ)
    {
        // Rewritten as plain text meanwhile: handed out as it now is.
        *needed = characters;
        if (characters > count)
            return Refuse(ERROR_MORE_DATA, text, count);
        CopyBytes(text, raw.Get(), characters * sizeof(wchar_t));
        return ERROR_SUCCESS;
    }
    if (characters > kExpandLimit)
        return Refuse(ERROR_INVALID_DATA, text, count);
    const DWORD room = static_cast<DWORD>(count < kExpandLimit ? count : kExpandLimit);
    const DWORD expanded = ExpandEnvironmentStringsW(raw.Get(), room ? text : nullptr, room);
    if (expanded == 0)
    {
        const DWORD error = GetLastError();
        return Refuse(error != ERROR_SUCCESS ? error : ERROR_INVALID_DATA, text, count);
    }
    if (expanded > kExpandLimit)
        return Refuse(ERROR_INVALID_DATA, text, count);
    *needed = expanded;
    if (expanded > room)
        return Refuse(ERROR_MORE_DATA, text, count);
    text[expanded - 1] = L'\0';
    return ERROR_SUCCESS;
}

// One value of a key, asked through RegGetValueW.
class CKeyValueSource final : public IRegistryValueSource
{
public:
    CKeyValueSource(HKEY key, const wchar_t* subkey, const wchar_t* name) : m_key(key), m_subkey(subkey), m_name(name)
    {
    }
    LSTATUS Get(DWORD flags, DWORD* type, void* data, DWORD* bytes) override
    {
        return RegGetValueW(m_key, m_subkey, m_name, flags, type, data, bytes);
    }

private:
    HKEY m_key;
    const wchar_t* m_subkey;
    const wchar_t* m_name;
};
} // namespace

LSTATUS GetRegistryText(HKEY key, const wchar_t* subkey, const wchar_t* name, wchar_t* text, size_t count,
                        size_t* needed)
{
    CKeyValueSource source(key, subkey, name);
    return GetRegistryText(source, text, count, needed);
}

LSTATUS GetRegistryText(IRegistryValueSource& source, wchar_t* text, size_t count, size_t* needed)
{
    size_t ignored = 0;
    if (!needed)
        needed = &ignored;
    *needed = 0;
    if (!text)
        count = 0;
    DWORD type = REG_NONE;
    DWORD bytes = ByteRoom(count);
    const LSTATUS status = source.Get(kTextTypes, &type, count ? text : nullptr, &bytes);
    if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA)
        return Refuse(status, text, count);
    if (type == REG_EXPAND_SZ)
        return ReadExpandable(source, bytes, text, count, needed);
    if (type != REG_SZ)
        return Refuse(ERROR_UNSUPPORTED_TYPE, text, count);
    if (status == ERROR_MORE_DATA || count == 0)
    {
        // Whether the data brings its own terminator is not known yet.
        *needed = bytes / sizeof(wchar_t) + 1;
        return Refuse(ERROR_MORE_DATA, text, count);
    }
    *needed = TerminatedCount(text, bytes);
    if (*needed > count)
        return Refuse(ERROR_MORE_DATA, text, count);
    text[*needed - 1] = L'\0';
    return ERROR_SUCCESS;
}
} // namespace Common
