#include "profile_module/finder/AppSourceSupport.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace
{
// Splits a path into its four parts. A path that does not fit the parts' buffers
// is refused before the runtime sees it: the runtime would report it as an
// invalid parameter, which may end the process.
bool SplitPath(const wchar_t* path, wchar_t (&drive)[MAX_PATH], wchar_t (&folder)[MAX_PATH], wchar_t (&name)[MAX_PATH],
               wchar_t (&extension)[MAX_PATH])
{
    if (!path || wcslen(path) >= MAX_PATH)
        return false;
    return _wsplitpath_s(path, drive, MAX_PATH, folder, MAX_PATH, name, MAX_PATH, extension, MAX_PATH) == 0;
}

// Room for the name that the system gives a key: its full path, with the hive
// and the user's identifier spelled out. A longer name counts as unknown, and
// both views of the key are then walked.
constexpr ULONG kKeyNameLength = 1024;

// The system's name of an open key, which is the same for every handle of one
// key; false when it cannot be told.
bool GetKeyName(HKEY key, wchar_t (&name)[kKeyNameLength])
{
    using QueryKey =
        LONG(WINAPI*)(HANDLE key, int informationClass, void* information, ULONG length, ULONG* resultLength);
    constexpr int kKeyNameInformation = 3;
    static const QueryKey queryKey = reinterpret_cast<QueryKey>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryKey")));
    if (!queryKey)
        return false;
    // The answer: the name's length in bytes, then the name without terminator.
    alignas(ULONG) unsigned char information[sizeof(ULONG) + sizeof(name)];
    ULONG returned = 0;
    if (queryKey(key, kKeyNameInformation, information, sizeof(information), &returned) != 0)
        return false;
    ULONG bytes;
    memcpy(&bytes, information, sizeof(bytes));
    const size_t length = bytes / sizeof(wchar_t);
    if (length >= kKeyNameLength || returned < sizeof(ULONG) + bytes)
        return false;
    memcpy(name, information + sizeof(ULONG), length * sizeof(wchar_t));
    name[length] = L'\0';
    return true;
}
} // namespace

namespace ProfileModule
{
void GetFileStem(const wchar_t* path, wchar_t (&stem)[MAX_PATH])
{
    wchar_t drive[MAX_PATH];
    wchar_t folder[MAX_PATH];
    wchar_t extension[MAX_PATH];
    if (!SplitPath(path, drive, folder, stem, extension))
        stem[0] = L'\0';
}

bool GetExecutableFolder(const wchar_t* path, wchar_t (&folder)[MAX_PATH])
{
    wchar_t drive[MAX_PATH];
    wchar_t directory[MAX_PATH];
    wchar_t name[MAX_PATH];
    wchar_t extension[MAX_PATH];
    wchar_t joined[MAX_PATH];
    if (!SplitPath(path, drive, directory, name, extension) ||
        Common::FormatW(joined, MAX_PATH, L"%s%s", drive, directory) < 0)
        return false;
    DWORD length = GetFullPathNameW(joined, MAX_PATH, folder, nullptr);
    return length != 0 && length < MAX_PATH;
}

HKEY CViewKeys::Get(int view)
{
    View& state = m_views[view];
    if (!state.opened)
    {
        state.opened = true;
        state.status = RegOpenKeyExW(m_hive, m_path, 0, ReadAccess(view), state.key.Receive());
    }
    return state.key.Get();
}

bool CViewKeys::ViewsAreOneKey()
{
    if (m_oneKey < 0)
    {
        wchar_t name32[kKeyNameLength];
        wchar_t name64[kKeyNameLength];
        m_oneKey = Get(kView32) && Get(kView64) && GetKeyName(Get(kView32), name32) &&
                   GetKeyName(Get(kView64), name64) && wcscmp(name32, name64) == 0;
    }
    return m_oneKey == 1;
}

bool CViewKeys::OpenSubkey(const wchar_t* name, int view, Common::CScopedKey& subkey)
{
    if (HKEY key = Get(view))
        return RegOpenKeyExW(key, name, 0, ReadAccess(view), subkey.Receive()) == ERROR_SUCCESS;
    if (m_views[view].status == ERROR_FILE_NOT_FOUND)
        return false;
    wchar_t path[kAppRecordTextLength];
    return Common::FormatW(path, kAppRecordTextLength, L"%s\\%s", m_path, name) >= 0 &&
           RegOpenKeyExW(m_hive, path, 0, ReadAccess(view), subkey.Receive()) == ERROR_SUCCESS;
}

bool CViewKeys::ReadNextName(int view, DWORD nameLength)
{
    View& state = m_views[view];
    HKEY key = Get(view);
    if (!key)
        state.complete = true;
    wchar_t name[260];
    if (nameLength > 260)
        nameLength = 260;
    while (!state.complete)
    {
        DWORD length = nameLength;
        const LSTATUS status = RegEnumKeyExW(key, state.next++, name, &length, nullptr, nullptr, nullptr, nullptr);
        // A name longer than the room is passed over; any other failure ends
        // the walk, since a key deleted meanwhile fails at every index.
        if (status == ERROR_MORE_DATA)
            continue;
        if (status != ERROR_SUCCESS)
            break;
        state.starts.push_back(state.text.size());
        state.text.insert(state.text.end(), name, name + wcslen(name) + 1);
        return true;
    }
    state.complete = true;
    return false;
}

CViewKeys::View& CViewKeys::NamesOf(int view)
{
    // One key seen through both views has one list of names.
    if (view == kView64 && m_views[kView32].complete && ViewsAreOneKey())
        return m_views[kView32];
    return m_views[view];
}

const std::vector<const wchar_t*>& CViewKeys::Names(int view, DWORD nameLength)
{
    View& state = NamesOf(view);
    if (state.complete && state.names.size() == state.starts.size())
        return state.names;
    while (ReadNextName(static_cast<int>(&state - m_views), nameLength))
    {
    }
    // Only now that the text no longer grows do its addresses hold.
    state.names.clear();
    state.names.reserve(state.starts.size());
    for (size_t start : state.starts)
        state.names.push_back(state.text.data() + start);
    return state.names;
}

const wchar_t* CViewKeys::FirstNameHolding(int view, DWORD nameLength, const wchar_t* text)
{
    View& state = NamesOf(view);
    for (size_t start : state.starts)
        if (wcsstr(state.text.data() + start, text))
            return state.text.data() + start;
    while (ReadNextName(static_cast<int>(&state - m_views), nameLength))
    {
        const wchar_t* name = state.text.data() + state.starts.back();
        if (wcsstr(name, text))
            return name;
    }
    return nullptr;
}

Common::ErrorCode FindInEveryHiveAndView(const wchar_t* keyPath, const wchar_t* executablePath,
                                         InstalledAppRecord* record, FindSubkeyByPath find, ReadSubkey read)
{
    record->szKey[0] = L'\0';
    wchar_t folder[MAX_PATH];
    if (!GetExecutableFolder(executablePath, folder))
        return Common::kErrorNotFound;
    Common::ToLowerW(folder);

    for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
    {
        CViewKeys keys(hive, keyPath);
        for (int view : {kView32, kView64})
        {
            // The same key walked again gives the same answer.
            if (view == kView64 && keys.ViewsAreOneKey())
                continue;
            if (find(keys, folder, view, record) == Common::kErrorNone)
                return read(keys, record->szKey, record);
        }
    }
    return Common::kErrorNotFound;
}

Common::ErrorCode FindSubkeyByLongestLocation(CViewKeys& keys, const std::vector<const wchar_t*>& names,
                                              const wchar_t* folder, InstalledAppRecord* record, ReadSubkey read)
{
    record->szKey[0] = L'\0';
    size_t best = 0;
    int count = 0;
    for (const wchar_t* name : names)
    {
        InstalledAppRecord scratch;
        scratch.szInstallLocation[0] = L'\0';
        if (read(keys, name, &scratch) != Common::kErrorNone)
            continue;
        const size_t length = wcslen(scratch.szInstallLocation);
        if (length == 0)
            continue;
        // A plain prefix: the location needs no backslash after it.
        if (wcsncmp(folder, Common::ToLowerW(scratch.szInstallLocation), length) != 0)
            continue;
        Common::CopyStringW(record->szKey, kAppRecordTextLength, name);
        if (length > best)
        {
            best = length;
            count = 1;
        }
        else if (++count == 2)
        {
            break;
        }
    }

    if (count == 1)
        return Common::kErrorNone;
    record->szKey[0] = L'\0';
    return Common::kErrorNotFound;
}
} // namespace ProfileModule
