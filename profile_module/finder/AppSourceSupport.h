#pragma once

#include "common/ErrorCode.h"
#include "common/RegistryText.h"
#include "common/ScopedHandles.h"
#include "common/StringUtils.h"
#include "profile_module/finder/InstalledAppRecord.h"

#include <windows.h>

#include <cstddef>
#include <vector>

// Helpers that the installed-application sources share.
namespace ProfileModule
{
// Registry views as the sources number them.
enum : int
{
    kView32 = 0,
    kView64 = 1,
};

// Read access in one registry view.
inline REGSAM ReadAccess(int view)
{
    return KEY_READ | (view == kView32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY);
}

// Reads a text value (REG_SZ as stored, REG_EXPAND_SZ expanded) that fits
// `text` with its terminator. Any other type, a missing value or a longer one
// gives false and leaves `text` as it was.
template <size_t N> bool ReadRegistryText(HKEY key, const wchar_t* name, wchar_t (&text)[N])
{
    wchar_t buffer[N];
    if (Common::GetRegistryText(key, nullptr, name, buffer, N) != ERROR_SUCCESS)
        return false;
    Common::CopyStringW(text, N, buffer);
    return true;
}

// One key of a hive in both registry views, each opened once, on first use, for
// the look-up that holds it: a subkey is opened relative to the view's handle,
// which spares the system the walk along the key's path for every subkey.
class CViewKeys
{
public:
    // `path` is kept, not copied: the sources pass their constant key paths.
    CViewKeys(HKEY hive, const wchar_t* path) : m_hive(hive), m_path(path) {}
    CViewKeys(const CViewKeys&) = delete;
    CViewKeys& operator=(const CViewKeys&) = delete;

    // The key in `view`; null when it cannot be opened.
    HKEY Get(int view);
    // True when both views lead to one key, as HKEY_CURRENT_USER's software
    // keys do: a walk of the second view would repeat the first.
    bool ViewsAreOneKey();
    // Opens the subkey `name` in `view`. Where the key itself exists but cannot
    // be read, its subkey may still open: then by its full path from the hive.
    bool OpenSubkey(const wchar_t* name, int view, Common::CScopedKey& subkey);

    // The subkey names of the key in `view`, in the registry's order, read once
    // with names of at most `nameLength` characters (terminator included);
    // empty when the key cannot be opened. Once the 32-bit view's names are
    // all read, a 64-bit view that leads to the same key answers with them.
    const std::vector<const wchar_t*>& Names(int view, DWORD nameLength);

    // The first of those names, in the registry's order, that holds `text`
    // (exact, case-sensitive), with the names read only up to it; null when
    // none does. The names read stay for the look-up's later questions; the
    // one handed out stays valid until the view reads further names.
    const wchar_t* FirstNameHolding(int view, DWORD nameLength, const wchar_t* text);

private:
    struct View
    {
        bool opened = false;
        LSTATUS status = ERROR_SUCCESS;
        Common::CScopedKey key;
        // The names read so far, each with its terminator, one after the
        // other, with where each starts, and the index to read next.
        std::vector<wchar_t> text;
        std::vector<size_t> starts;
        DWORD next = 0;
        // Every name is read, or the walk has ended on an error.
        bool complete = false;
        std::vector<const wchar_t*> names;
    };

    // Reads the next name of `view` into its list: false at the end of the walk.
    bool ReadNextName(int view, DWORD nameLength);
    // The view whose names answer for `view`.
    View& NamesOf(int view);

    HKEY m_hive;
    const wchar_t* m_path;
    View m_views[2];
    int m_oneKey = -1;
};

// Opens the subkey `name` with `open` in the 32-bit view, else in the 64-bit
// one, and reads it with `read`; 14 when it opens in neither.
template <class Open, class Read>
[[nodiscard]] Common::ErrorCode ReadFromEitherView(CViewKeys& keys, const wchar_t* name, InstalledAppRecord* record,
                                                   Open open, Read read)
{
    Common::CScopedKey key;
    if (open(keys, name, kView32, key) != Common::kErrorNone && open(keys, name, kView64, key) != Common::kErrorNone)
        return Common::kErrorNotFound;
    return read(key.Get(), record);
}

// The file name of a path without its folder and extension; empty when the
// path cannot be split.
void GetFileStem(const wchar_t* path, wchar_t (&stem)[MAX_PATH]);

// The drive and folder of an executable's path made absolute, with its
// trailing backslash (C:\Games\Tool\tool.exe gives C:\Games\Tool\); false when
// the path cannot be split or the result does not fit.
bool GetExecutableFolder(const wchar_t* path, wchar_t (&folder)[MAX_PATH]);

// Reads the values of the subkey `name` (in either view) into a record; 0 when
// they can be used.
using ReadSubkey = Common::ErrorCode (*)(CViewKeys& keys, const wchar_t* name, InstalledAppRecord* record);
// Finds the subkey of an executable's lower-cased folder in one view of a
// hive's key, with its name in the record's key.
using FindSubkeyByPath = Common::ErrorCode (*)(CViewKeys& keys, const wchar_t* folder, int view,
                                               InstalledAppRecord* record);

// Asks `find` in HKEY_LOCAL_MACHINE and then HKEY_CURRENT_USER, each in the
// 32-bit and then the 64-bit view of `keyPath`; the first subkey found is read
// with `read` from the hive where it was found. 14 when no hive and view knows
// the executable, with the record's key empty.
[[nodiscard]] Common::ErrorCode FindInEveryHiveAndView(const wchar_t* keyPath, const wchar_t* executablePath,
                                                       InstalledAppRecord* record, FindSubkeyByPath find,
                                                       ReadSubkey read);

// Looks through `names` for the subkey whose install location, compared
// without case, begins the lower-cased folder; `read` gives a subkey's install
// location (the only field looked at) or 14 to pass it over. Only a walk whose
// matches grow strictly longer, in the names' order, succeeds: 0 with the last
// match in the record's key; 14 with the key empty otherwise.
[[nodiscard]] Common::ErrorCode FindSubkeyByLongestLocation(CViewKeys& keys, const std::vector<const wchar_t*>& names,
                                                            const wchar_t* folder, InstalledAppRecord* record,
                                                            ReadSubkey read);
} // namespace ProfileModule
