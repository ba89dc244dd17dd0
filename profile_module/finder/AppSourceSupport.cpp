#include "profile_module/finder/AppSourceSupport.h"

#include <cstdlib>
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

Common::ErrorCode FindInEveryHiveAndView(const wchar_t* executablePath, InstalledAppRecord* record,
                                         FindSubkeyByPath find, ReadSubkey read)
{
    static const struct
    {
        HKEY hive;
        int view;
    } kOrder[] = {
        {HKEY_LOCAL_MACHINE, kView32},
        {HKEY_LOCAL_MACHINE, kView64},
        {HKEY_CURRENT_USER, kView32},
        {HKEY_CURRENT_USER, kView64},
    };
    for (const auto& place : kOrder)
    {
        if (find(place.hive, executablePath, place.view, record) == Common::kErrorNone)
            return read(place.hive, record->szKey, record);
    }
    return Common::kErrorNotFound;
}

Common::ErrorCode FindSubkeyByLongestLocation(HKEY hive, const wchar_t* keyPath, DWORD nameLength,
                                              const wchar_t* executablePath, int view, InstalledAppRecord* record,
                                              ReadSubkey read)
{
    record->szKey[0] = L'\0';
    wchar_t folder[MAX_PATH];
    if (!GetExecutableFolder(executablePath, folder))
        return Common::kErrorNotFound;
    Common::ToLowerW(folder);

    Common::CScopedKey key;
    if (RegOpenKeyExW(hive, keyPath, 0, ReadAccess(view), key.Receive()) != ERROR_SUCCESS)
        return Common::kErrorNotFound;

    size_t best = 0;
    int count = 0;
    ForEachSubkeyName(key.Get(), nameLength, MAXDWORD,
                      [&](const wchar_t* name)
                      {
                          InstalledAppRecord scratch{};
                          if (read(hive, name, &scratch) != Common::kErrorNone)
                              return true;
                          const size_t length = wcslen(scratch.szInstallLocation);
                          if (length == 0)
                              return true;
                          // A plain prefix: the location needs no backslash after it.
                          if (wcsncmp(folder, Common::ToLowerW(scratch.szInstallLocation), length) == 0)
                          {
                              Common::CopyStringW(record->szKey, kAppRecordTextLength, name);
                              if (length > best)
                              {
                                  best = length;
                                  count = 1;
                              }
                              else
                              {
                                  ++count;
                              }
                          }
                          return count < 2;
                      });

    if (count == 1)
        return Common::kErrorNone;
    record->szKey[0] = L'\0';
    return Common::kErrorNotFound;
}
} // namespace ProfileModule
