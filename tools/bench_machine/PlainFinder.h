#pragma once

// The plain finder: each question of the installed-application finder
// answered with the registry and file calls that its answer needs and no more.
// The sources are asked in the finder's order, each list is read in the order
// that decides the answer and only up to its first match, and nothing is kept
// from one question to the next. It gives the finder's answers on the sample
// machines, not on every machine there is; the benchmarks check that it does.

#include "common/ScopedHandles.h"
#include "common/StringUtils.h"
#include "tools/bench_machine/SampleMachine.h"

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <iterator>
#include <string>
#include <vector>

namespace BenchMachine::Plain
{
// What a question found.
struct Answer
{
    std::wstring displayName;
    std::wstring installLocation;
    std::wstring executable;
    std::wstring secondExecutable;
};

// A question by white-list entry.
struct Entry
{
    std::wstring key;
    uint64_t steamId;
    std::wstring exeName;
    std::wstring displayName;
};

inline bool OpenKey(HKEY parent, const wchar_t* path, REGSAM view, Common::CScopedKey& key)
{
    return RegOpenKeyExW(parent, path, 0, KEY_READ | view, key.Receive()) == ERROR_SUCCESS;
}

// A text value as it is stored; false when it is missing or no text.
inline bool ReadText(HKEY key, const wchar_t* name, std::wstring& text)
{
    wchar_t buffer[255];
    DWORD bytes = sizeof(buffer);
    DWORD type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    size_t length = bytes / sizeof(wchar_t);
    while (length > 0 && buffer[length - 1] == L'\0')
        --length;
    text.assign(buffer, length);
    return true;
}

// A store's folder from its key in the machine's 32-bit view; empty when it is not there.
inline std::wstring StoreFolder(const wchar_t* path, const wchar_t* name)
{
    Common::CScopedKey key;
    std::wstring text;
    if (OpenKey(HKEY_LOCAL_MACHINE, path, KEY_WOW64_32KEY, key))
        ReadText(key.Get(), name, text);
    return text;
}

inline bool ReadBytes(const std::wstring& path, std::string& bytes)
{
    Common::CScopedFile file(CreateFileW(path.c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    LARGE_INTEGER size;
    if (!file || !GetFileSizeEx(file.Get(), &size))
        return false;
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    if (!bytes.empty() && !ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr))
        return false;
    bytes.resize(read);
    return true;
}

// The files of a folder that match `pattern`, in the file system's order. The
// listing goes to its end: one that fails on the way counts for nothing.
inline bool ListFiles(const std::wstring& folder, const wchar_t* pattern, std::vector<std::wstring>& paths)
{
    paths.clear();
    WIN32_FIND_DATAW found;
    Common::CScopedFind listing(FindFirstFileW((folder + L"\\" + pattern).c_str(), &found));
    if (!listing)
        return false;
    do
    {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            paths.push_back(folder + L"\\" + found.cFileName);
    } while (FindNextFileW(listing.Get(), &found));
    return GetLastError() == ERROR_NO_MORE_FILES;
}

// The text between the two quotation marks that follow the first `key` (given
// with its own quotation marks).
inline bool Quoted(const std::string& text, const char* key, std::string& value)
{
    const size_t at = text.find(key);
    if (at == std::string::npos)
        return false;
    const size_t open = text.find('"', at + strlen(key));
    if (open == std::string::npos)
        return false;
    const size_t close = text.find('"', open + 1);
    if (close == std::string::npos)
        return false;
    value.assign(text, open + 1, close - open - 1);
    return true;
}

inline std::wstring Wide(const std::string& bytes)
{
    std::wstring text;
    for (char c : bytes)
        text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return text;
}

// Each doubled backslash becomes one, as the stores write paths.
inline std::wstring Undoubled(const std::string& text)
{
    std::wstring result;
    bool copiedBackslash = false;
    for (char c : text)
    {
        if (c == '\\' && copiedBackslash)
        {
            copiedBackslash = false;
            continue;
        }
        result.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
        copiedBackslash = c == '\\';
    }
    return result;
}

inline std::wstring AsciiLowered(std::wstring text)
{
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

// ---------------------------------------------------------------------------
// Steam: the libraries in list order, each library's manifests in listing order.

inline std::vector<std::wstring> SteamLibraries()
{
    std::vector<std::wstring> libraries;
    const std::wstring steam = StoreFolder(kSteamKey, L"InstallPath");
    if (steam.empty())
        return libraries;
    libraries.push_back(steam);
    std::string list;
    if (!ReadBytes(steam + L"\\steamapps\\libraryfolders.vdf", list))
        return libraries;
    // A drive path as the list writes it: a letter, a colon and doubled backslashes.
    for (size_t at = 1; (at = list.find(":\\\\", at)) != std::string::npos; at += 3)
    {
        const char drive = list[at - 1];
        if (!((drive >= 'a' && drive <= 'z') || (drive >= 'A' && drive <= 'Z')))
            continue;
        const size_t end = list.find_first_of("\"\r\n", at);
        const std::wstring library = Undoubled(list.substr(at - 1, end - at + 1));
        bool listed = false;
        for (const std::wstring& known : libraries)
            listed = listed || known == library;
        if (!listed)
            libraries.push_back(library);
    }
    return libraries;
}

// The first game for which `matches`(id, install folder) holds.
template <class Matches> bool FirstSteamGame(Matches&& matches, Answer& answer)
{
    std::vector<std::wstring> manifests;
    std::string text;
    for (const std::wstring& library : SteamLibraries())
    {
        const std::wstring steamApps = library + L"\\steamapps";
        if (!ListFiles(steamApps, L"*.acf", manifests))
            continue;
        for (const std::wstring& manifest : manifests)
        {
            std::string name;
            std::string dir;
            if (!ReadBytes(manifest, text))
                continue;
            const size_t key = text.find("\"appid\"");
            const size_t open = key == std::string::npos ? key : text.find('"', key + 7);
            if (open == std::string::npos || !Quoted(text, "\"name\"", name) || !Quoted(text, "\"installdir\"", dir))
                continue;
            const uint64_t id =
                static_cast<uint64_t>(static_cast<int64_t>(strtol(text.c_str() + open + 1, nullptr, 10)));
            const std::wstring location = steamApps + L"\\common\\" + Wide(dir);
            if (!matches(id, location))
                continue;
            answer.displayName = Wide(name);
            answer.installLocation = location;
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Epic Games launcher: the manifests in listing order.

// The first manifest for which `matches`(application name, install location) holds.
template <class Matches> bool FirstEpicGame(Matches&& matches, Answer& answer)
{
    const std::wstring data = StoreFolder(kEpicKey, L"AppDataPath");
    std::vector<std::wstring> manifests;
    if (data.empty() || !ListFiles(data + L"Manifests", L"*.item", manifests))
        return false;
    std::string text;
    for (const std::wstring& manifest : manifests)
    {
        std::string appName;
        std::string displayName;
        std::string location;
        if (!ReadBytes(manifest, text) || !Quoted(text, "\"AppName\"", appName) ||
            !Quoted(text, "\"DisplayName\"", displayName) || !Quoted(text, "\"InstallLocation\"", location))
            continue;
        const std::wstring installLocation = Undoubled(location);
        if (!matches(Wide(appName), installLocation))
            continue;
        answer.displayName = Wide(displayName);
        answer.installLocation = installLocation;
        return true;
    }
    return false;
}

inline std::wstring Lowered(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(towlower(c));
    return text;
}

// ---------------------------------------------------------------------------
// Uninstall entries and packages by key: a subkey opened by its name.

// The hives and views a look-up by key tries, in order. The user's software
// keys are one key in both views: a second try there would repeat the first.
struct HiveView
{
    HKEY hive;
    REGSAM view;
};
inline const HiveView kMachine32 = {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY};
inline const HiveView kMachine64 = {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY};
inline const HiveView kUser = {HKEY_CURRENT_USER, KEY_WOW64_32KEY};

inline bool UninstallByEntry(const Entry& entry, Answer& answer)
{
    const std::wstring path = std::wstring(kUninstallKey) + L"\\" + entry.key;
    for (const HiveView& place : {kMachine32, kMachine64, kUser})
    {
        Common::CScopedKey subkey;
        if (!OpenKey(place.hive, path.c_str(), place.view, subkey))
            continue;
        answer.displayName = entry.displayName;
        ReadText(subkey.Get(), L"DisplayName", answer.displayName);
        answer.installLocation.clear();
        ReadText(subkey.Get(), L"InstallLocation", answer.installLocation);
        return true;
    }
    return false;
}

// Opens the first package of one view whose name holds `text`, reading the
// names only up to it.
inline bool OpenFirstPackage(const HiveView& place, const wchar_t* text, Common::CScopedKey& package)
{
    Common::CScopedKey repository;
    if (!OpenKey(place.hive, kRepositoryKey, place.view, repository))
        return false;
    wchar_t name[255];
    for (DWORD index = 0;; ++index)
    {
        DWORD length = 255;
        const LSTATUS status =
            RegEnumKeyExW(repository.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_MORE_DATA)
            continue;
        if (status != ERROR_SUCCESS)
            return false;
        if (wcsstr(name, text))
            return OpenKey(repository.Get(), name, place.view, package);
    }
}

// A package's root folder; false when it is a file.
inline bool ReadRootFolder(HKEY package, Answer& answer)
{
    std::wstring root;
    if (!ReadText(package, L"PackageRootFolder", root))
        return true;
    const DWORD attributes = GetFileAttributesW(root.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    answer.installLocation = root;
    return true;
}

// A package's name and root folder; false when the root folder is a file.
inline bool ReadPackage(HKEY package, Answer& answer)
{
    ReadText(package, L"DisplayName", answer.displayName);
    return ReadRootFolder(package, answer);
}

inline bool PackageByEntry(const Entry& entry, Answer& answer)
{
    if (entry.key.empty())
        return false;
    answer.displayName = entry.displayName;
    answer.installLocation.clear();
    // A package found in one view answers for its hive, whatever it holds.
    for (const std::vector<HiveView>& hive :
         {std::vector<HiveView>{kMachine32, kMachine64}, std::vector<HiveView>{kUser}})
    {
        for (const HiveView& place : hive)
        {
            Common::CScopedKey package;
            if (!OpenFirstPackage(place, entry.key.c_str(), package))
                continue;
            if (ReadPackage(package.Get(), answer))
                return true;
            break;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Uninstall entries and packages by path: every subkey of a view read for
// its folder, up to a second match.

// The names of one view of a hive's key, read whole.
inline std::vector<std::wstring> SubkeyNames(HKEY key, DWORD nameLength)
{
    std::vector<std::wstring> names;
    wchar_t name[260];
    for (DWORD index = 0;; ++index)
    {
        DWORD length = nameLength;
        const LSTATUS status = RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_MORE_DATA)
            continue;
        if (status != ERROR_SUCCESS)
            return names;
        names.push_back(name);
    }
}

// One hive's key in both views, each opened when first needed.
struct HiveKeys
{
    HiveKeys(HKEY hive, const wchar_t* path) : hive(hive), path(path) {}

    HKEY hive;
    const wchar_t* path;
    Common::CScopedKey views[2];
    bool opened[2] = {false, false};

    HKEY Get(int view)
    {
        if (!opened[view])
        {
            opened[view] = true;
            OpenKey(hive, path, view == 0 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY, views[view]);
        }
        return views[view].Get();
    }
    // A subkey opened in the 32-bit view, else in the 64-bit one.
    bool OpenSubkey(const std::wstring& name, Common::CScopedKey& subkey)
    {
        for (int view : {0, 1})
            if (HKEY key = Get(view))
                if (OpenKey(key, name.c_str(), view == 0 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY, subkey))
                    return true;
        return false;
    }
};

// The one subkey of `names` whose folder (lower-cased) begins `folder`, by the
// rule of strictly longer matches; `read` gives a subkey's folder, false to
// pass the subkey over.
template <class Read>
bool LongestMatch(const std::vector<std::wstring>& names, const std::wstring& folder, std::wstring& match, Read&& read)
{
    size_t best = 0;
    int count = 0;
    for (const std::wstring& name : names)
    {
        std::wstring location;
        if (!read(name, location) || location.empty() ||
            folder.compare(0, location.size(), AsciiLowered(location)) != 0)
            continue;
        match = name;
        if (location.size() > best)
        {
            best = location.size();
            count = 1;
        }
        else if (++count == 2)
        {
            break;
        }
    }
    return count == 1;
}

inline bool UninstallByPath(const std::wstring& folder, Answer& answer)
{
    for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
    {
        HiveKeys keys(hive, kUninstallKey);
        for (int view : {0, 1})
        {
            if (hive == HKEY_CURRENT_USER && view == 1)
                continue;
            HKEY key = keys.Get(view);
            if (!key)
                continue;
            std::wstring match;
            auto location = [&](const std::wstring& name, std::wstring& text)
            {
                Common::CScopedKey subkey;
                return keys.OpenSubkey(name, subkey) && ReadText(subkey.Get(), L"InstallLocation", text);
            };
            if (!LongestMatch(SubkeyNames(key, 259), folder, match, location))
                continue;
            Common::CScopedKey subkey;
            if (!keys.OpenSubkey(match, subkey))
                return false;
            ReadText(subkey.Get(), L"DisplayName", answer.displayName);
            ReadText(subkey.Get(), L"InstallLocation", answer.installLocation);
            return true;
        }
    }
    return false;
}

inline bool PackageByPath(const std::wstring& folder, Answer& answer)
{
    for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
    {
        HiveKeys keys(hive, kRepositoryKey);
        std::vector<std::wstring> names[2];
        bool named[2] = {false, false};
        auto namesOf = [&](int view) -> const std::vector<std::wstring>&
        {
            if (!named[view] && keys.Get(view))
                names[view] = SubkeyNames(keys.Get(view), 255);
            named[view] = true;
            return names[view];
        };
        // A package is opened by the first name of the 32-bit view, else of
        // the 64-bit one, that holds its name.
        auto open = [&](const std::wstring& name, Common::CScopedKey& package)
        {
            for (int view : {0, 1})
            {
                if (hive == HKEY_CURRENT_USER && view == 1)
                    break;
                for (const std::wstring& candidate : namesOf(view))
                    if (candidate.find(name) != std::wstring::npos)
                        return OpenKey(keys.Get(view), candidate.c_str(), view == 0 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY,
                                       package);
            }
            return false;
        };
        for (int view : {0, 1})
        {
            if (hive == HKEY_CURRENT_USER && view == 1)
                continue;
            std::wstring match;
            auto root = [&](const std::wstring& name, std::wstring& text)
            {
                Common::CScopedKey package;
                Answer read;
                if (!open(name, package) || !ReadRootFolder(package.Get(), read))
                    return false;
                text = read.installLocation;
                return true;
            };
            if (!LongestMatch(namesOf(view), folder, match, root))
                continue;
            Common::CScopedKey package;
            return open(match, package) && ReadPackage(package.Get(), answer);
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// The questions.

// The walk for an application's executable below its install folder: the
// first hit, and the last of any further ones.
inline void FindExecutable(const std::wstring& folder, const std::wstring& name, Answer& answer)
{
    WIN32_FIND_DATAW found;
    const std::wstring candidate = folder + L"\\" + name;
    {
        Common::CScopedFind hit(FindFirstFileW(candidate.c_str(), &found));
        if (hit)
        {
            (answer.executable.empty() ? answer.executable : answer.secondExecutable) = candidate;
            return;
        }
    }
    Common::CScopedFind listing(FindFirstFileW((folder + L"\\*").c_str(), &found));
    if (!listing)
        return;
    do
    {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
            (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || wcscmp(found.cFileName, L".") == 0 ||
            wcscmp(found.cFileName, L"..") == 0)
            continue;
        FindExecutable(folder + L"\\" + found.cFileName, name, answer);
    } while (FindNextFileW(listing.Get(), &found));
}

inline bool ByEntry(const Entry& entry, Answer& answer)
{
    answer = {};
    const bool found =
        UninstallByEntry(entry, answer) ||
        (entry.steamId != 0 &&
         FirstSteamGame([&](uint64_t id, const std::wstring&) { return id == entry.steamId; }, answer)) ||
        PackageByEntry(entry, answer) ||
        (!entry.key.empty() &&
         FirstEpicGame([&](const std::wstring& appName, const std::wstring&) { return appName == entry.key; }, answer));
    if (found && !answer.installLocation.empty() && !entry.exeName.empty())
        FindExecutable(answer.installLocation, entry.exeName, answer);
    return found;
}

inline bool ByPath(const std::wstring& path, Answer& answer)
{
    answer = {};
    wchar_t drive[MAX_PATH];
    wchar_t directory[MAX_PATH];
    wchar_t stem[MAX_PATH];
    wchar_t extension[MAX_PATH];
    wchar_t folder[MAX_PATH];
    if (_wsplitpath_s(path.c_str(), drive, MAX_PATH, directory, MAX_PATH, stem, MAX_PATH, extension, MAX_PATH) != 0)
        return false;
    const std::wstring joined = std::wstring(drive) + directory;
    const DWORD length = GetFullPathNameW(joined.c_str(), MAX_PATH, folder, nullptr);
    if (length == 0 || length >= MAX_PATH)
        return false;
    const std::wstring lowered = AsciiLowered(folder);
    const std::wstring loweredPath = Lowered(path);
    answer.displayName = stem;
    bool found = UninstallByPath(lowered, answer);
    if (!found)
        found = FirstSteamGame([&](uint64_t, const std::wstring& location)
                               { return _wcsnicmp(folder, location.c_str(), location.size()) == 0; },
                               answer);
    if (!found)
    {
        answer.displayName = stem;
        answer.installLocation = path;
        found = PackageByPath(lowered, answer);
    }
    if (!found)
        found =
            FirstEpicGame([&](const std::wstring&, const std::wstring& location)
                          { return !location.empty() && loweredPath.find(Lowered(location)) != std::wstring::npos; },
                          answer);
    if (found)
        answer.executable = path;
    return found;
}
// The finder's white-list entry for a question, of the type the finder takes.
template <class WhiteEntry> WhiteEntry ToWhiteEntry(const Entry& entry)
{
    WhiteEntry white = {};
    Common::CopyStringW(white.szKey, std::size(white.szKey), entry.key.c_str());
    white.uSteamAppId = entry.steamId;
    Common::CopyStringW(white.szExeName, std::size(white.szExeName), entry.exeName.c_str());
    Common::CopyStringW(white.szDisplayName, std::size(white.szDisplayName), entry.displayName.c_str());
    return white;
}

// Whether the finder's answer, found or not and in its record, is the plain one.
template <class Record> bool SameAnswer(bool finderFound, const Record& record, bool found, const Answer& answer)
{
    return finderFound == found &&
           (!found ||
            (answer.displayName == record.szDisplayName && answer.installLocation == record.szInstallLocation &&
             answer.executable == record.szExecutablePath && answer.secondExecutable == record.szSecondExecutablePath));
}
} // namespace BenchMachine::Plain
