/*
 * Builds a set of pretend installed applications from a scale and a folder, and offers a plain
 * reading of the same data to time against. SampleMachine writes its registry keys through
 * SampleKeys and its files through the free helpers, keeps the applications in one list, and works
 * out which of them come first and last. Cleaning up hangs on destructors: the folder goes first,
 * then the keys. RawPass reads back what the constructor wrote, so key paths, value names and
 * registry views must agree on both sides. HasGameStoresOfItsOwn must be asked before a
 * SampleMachine is built, because building one writes the very keys it looks for.
 */
#pragma once

// The sample machines the benchmarks measure on: Uninstall entries in both
// views of the machine's hive and in the user's, Steam libraries with their
// manifests, packages and Epic manifests, written in the registry and a
// temporary folder and removed again when the machine goes.

#include "common/ScopedHandles.h"
#include "common/StringUtils.h"

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace BenchMachine
{
inline const wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline const wchar_t kRepositoryKey[] =
    L"SOFTWARE\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\Repository\\Packages";
inline const wchar_t kSteamKey[] = L"SOFTWARE\\Valve\\Steam";
inline const wchar_t kEpicKey[] = L"SOFTWARE\\Epic Games\\EpicGamesLauncher";

// The large machine; the others are parts and multiples of it.
inline constexpr int kUninstallEntries = 1000;
inline constexpr int kSteamGames = 300;
inline constexpr int kSteamLibraries = 3;
inline constexpr int kPackages = 200;
inline constexpr int kEpicManifests = 100;

// Pads the number with zeros to five digits, so names sorted as text keep the order of their
// numbers up to 99999: 7 after "HpBench" gives HpBench00007. Prefix and digits must fit the 64
// characters of the buffer.
inline std::wstring Numbered(const wchar_t* prefix, int number)
{
    wchar_t text[64];
    Common::FormatW(text, 64, L"%s%05d", prefix, number);
    return text;
}

// Cuts each character down to one byte, so it is meant for ASCII text such as the generated names.
inline std::string Narrow(const std::wstring& text)
{
    std::string narrow;
    for (wchar_t c : text)
        narrow.push_back(static_cast<char>(c));
    return narrow;
}

// Writes each backslash twice, because both the Steam list and the Epic JSON treat a single one as
// an escape: C:\Games becomes C:\\Games in the file.
inline std::string Doubled(const std::wstring& path)
{
    std::string doubled;
    for (wchar_t c : path)
    {
        doubled.push_back(static_cast<char>(c));
        if (c == L'\\')
            doubled.push_back('\\');
    }
    return doubled;
}

// Replaces a file that already exists. The folder must be there first, as CreateFileW makes no
// folders.
inline void WriteFile(const std::wstring& path, const std::string& bytes)
{
    Common::CScopedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    // The leading colons reach the system's function; without them the name would mean this
    // helper.
    DWORD written = 0;
    ::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// Keys written for the sample machine; the highest key each write had to
// create is removed at the end.
class SampleKeys
{
public:
    ~SampleKeys()
    {
        // Newest first, so a key recorded beneath another recorded key goes before the tree that
        // holds it.
        for (auto created = m_created.rbegin(); created != m_created.rend(); ++created)
        {
            // The parent is opened in the view the key was written in; another view could lead to
            // a different branch. An empty parent path stands for the hive itself.
            Common::CScopedKey parent;
            if (RegOpenKeyExW(created->hive, created->parent.c_str(), 0, KEY_ALL_ACCESS | created->view,
                              parent.Receive()) == ERROR_SUCCESS)
                RegDeleteTreeW(parent.Get(), created->name.c_str());
        }
    }

    // Walks the path one name at a time, since a single call for the whole path would not tell
    // which levels were new. The returned handle belongs to this object and serves only until the
    // next successful Create, so values have to be set before another key is made. Returns null
    // when a level cannot be opened or created; a level recorded before that is still removed at
    // the end.
    HKEY Create(HKEY hive, REGSAM view, const std::wstring& path)
    {
        HKEY key = hive;
        Common::CScopedKey current;
        size_t start = 0;
        bool createdOne = false;
        // The last name sets start to one past the size, which ends the loop. For
        // SOFTWARE\Valve\Steam, 20 characters long, start runs 0, 9, 15 and then 21.
        while (start <= path.size())
        {
            size_t end = path.find(L'\\', start);
            if (end == std::wstring::npos)
                end = path.size();
            const std::wstring name = path.substr(start, end - start);
            HKEY next = nullptr;
            DWORD disposition = 0;
            if (RegCreateKeyExW(key, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &next,
                                &disposition) != ERROR_SUCCESS)
                return nullptr;
            // Only the first new level is recorded, since deleting its tree takes the levels below
            // along. If Valve is new, the record holds parent SOFTWARE and name Valve, and Steam
            // needs none.
            if (disposition == REG_CREATED_NEW_KEY && !createdOne)
            {
                createdOne = true;
                m_created.push_back({hive, view, path.substr(0, start == 0 ? 0 : start - 1), name});
            }
            // The child is opened through its parent before the parent's handle is given up here.
            current.Reset(next);
            key = next;
            start = end + 1;
        }
        m_last.Reset(current.Detach());
        return m_last.Get();
    }

    // The size is in bytes and counts the closing null, as REG_SZ asks: three characters are
    // stored as 8 bytes.
    void SetText(HKEY key, const wchar_t* name, const std::wstring& value)
    {
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }

private:
    struct Created
    {
        // One of the predefined hives, which needs no closing.
        HKEY hive;
        REGSAM view;
        std::wstring parent;
        std::wstring name;
    };
    std::vector<Created> m_created;
    // Owns the handle that Create handed out last.
    Common::CScopedKey m_last;
};

// Empties the folder depth first, because RemoveDirectoryW takes only an empty one.
inline void RemoveTree(const std::wstring& folder)
{
    WIN32_FIND_DATAW found;
    Common::CScopedFind listing(FindFirstFileW((folder + L"\\*").c_str(), &found));
    if (listing)
    {
        do
        {
            const std::wstring name = found.cFileName;
            // These two entries name the folder itself and its parent; following them would
            // recurse without end or climb out of the tree.
            if (name == L"." || name == L"..")
                continue;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(folder + L"\\" + name);
            else
                DeleteFileW((folder + L"\\" + name).c_str());
        } while (FindNextFileW(listing.Get(), &found));
    }
    // The search handle keeps the folder in use, so it has to be closed before the folder can be
    // removed.
    listing.Reset();
    RemoveDirectoryW(folder.c_str());
}

// The four sources of the finder.
enum class Source
{
    Uninstall,
    Steam,
    Package,
    Epic
};

// One application of the sample machine, as a white-list entry names it.
struct SampleApp
{
    Source source;
    // The Uninstall subkey, the package's family name or the Epic application
    // name; Steam games are named by their id.
    std::wstring key;
    // Counts up from 100000 for Steam games, which all share one key text, and is zero for the
    // other sources.
    uint64_t steamId;
    // The install folder; the executable lies in its "bin" folder, not directly in it.
    std::wstring location;
    std::wstring exeName;
};

// What a question of each source asks first and last, in the order in which
// the finder meets them.
struct Questions
{
    // The Uninstall and package fields are filled while the entries are made, the Steam and Epic
    // ones afterwards from the listing of the files. A source without entries leaves its fields
    // empty.
    std::wstring uninstallFirstPath, uninstallLastPath, uninstallFirstKey, uninstallLastKey;
    std::wstring steamFirstPath, steamLastPath;
    uint64_t steamFirstId = 0, steamLastId = 0;
    std::wstring packageFirstPath, packageLastPath, packageFirstKey, packageLastKey;
    std::wstring epicFirstPath, epicLastPath, epicFirstKey, epicLastKey;
};

// Installs an application: its executable in a "bin" folder of its install
// folder, beside a "data" folder, as the finder's walk meets them.
inline void Install(const std::wstring& location, const std::wstring& exeName)
{
    // CreateDirectoryW makes one level at a time, so the order counts, and the folder above the
    // location must already exist.
    CreateDirectoryW(location.c_str(), nullptr);
    CreateDirectoryW((location + L"\\bin").c_str(), nullptr);
    CreateDirectoryW((location + L"\\data").c_str(), nullptr);
    // Two bytes are enough for a file that is looked up and never started.
    WriteFile(location + L"\\bin\\" + exeName, "MZ");
}

// Owns the whole sample: the constructor writes it and the destructor takes it away. Two machines
// alive at once would share the same registry keys, so the benchmark builds one per scale and lets
// it go before the next.
class SampleMachine
{
public:
    // With `installed`, every application's executable is in its folder.
    SampleMachine(double scale, const std::wstring& root, bool installed) : m_root(root)
    {
        CreateDirectoryW(m_root.c_str(), nullptr);
        CreateDirectoryW((m_root + L"\\Apps").c_str(), nullptr);
        const std::wstring uninstallApps = m_root + L"\\Apps\\Uninstall";
        CreateDirectoryW(uninstallApps.c_str(), nullptr);
        // The fraction is cut off: a scale of 0.25 gives 250 entries, and a very small scale can
        // give none.
        const int uninstall = static_cast<int>(kUninstallEntries * scale);
        // Two fifths in each view of the machine's hive, one fifth for the user.
        for (int i = 0; i < uninstall; ++i)
        {
            // Splits the numbers into five equal runs. With 1000 entries, 0 to 399 go to the
            // 32-bit view, 400 to 799 to the 64-bit view and 800 to 999 to the user's hive.
            const int place = i * 5 / uninstall;
            HKEY hive = place < 4 ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
            REGSAM view = place < 2 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
            const std::wstring name = Numbered(L"HpBench", i);
            HKEY key = m_keys.Create(hive, view, std::wstring(kUninstallKey) + L"\\" + name);
            m_keys.SetText(key, L"DisplayName", L"Bench App " + name);
            const std::wstring location = uninstallApps + Numbered(L"\\App", i);
            m_keys.SetText(key, L"InstallLocation", location);
            m_apps.push_back({Source::Uninstall, name, 0, location, L"app.exe"});
            // The comma joins both assignments into one statement, so both depend on the
            // condition.
            if (i == 0)
                m_questions.uninstallFirstPath = location + L"\\bin\\app.exe", m_questions.uninstallFirstKey = name;
            // Overwritten in each round, so the highest number remains as the last entry.
            m_questions.uninstallLastPath = location + L"\\bin\\app.exe";
            m_questions.uninstallLastKey = name;
        }

        // The Steam folder and two more libraries, each named in the list, the
        // Steam folder too, as the store writes it.
        const int games = static_cast<int>(kSteamGames * scale);
        std::string list = "\"libraryfolders\"\n{\n";
        for (int library = 0; library < kSteamLibraries; ++library)
        {
            // Library 0 is the Steam folder itself; the others become Library00001 and
            // Library00002.
            m_libraries.push_back(m_root + (library == 0 ? L"\\Steam" : Numbered(L"\\Library", library)));
            CreateDirectoryW(m_libraries.back().c_str(), nullptr);
            CreateDirectoryW((m_libraries.back() + L"\\steamapps").c_str(), nullptr);
            CreateDirectoryW((m_libraries.back() + L"\\steamapps\\common").c_str(), nullptr);
            list += "\t\"" + std::to_string(library) + "\"\n\t{\n\t\t\"path\"\t\t\"" + Doubled(m_libraries.back()) +
                    "\"\n\t\t\"apps\"\n\t\t{\n\t\t}\n\t}\n";
        }
        WriteFile(m_libraries[0] + L"\\steamapps\\libraryfolders.vdf", list + "}\n");
        for (int i = 0; i < games; ++i)
        {
            // Shares the games out in equal runs: of 300, the first hundred go to the Steam
            // folder, the next to Library00001 and the rest to Library00002.
            const std::wstring& library = m_libraries[i * kSteamLibraries / games];
            // Starting at 100000 keeps the ids at six digits, so manifest names sort as text in
            // the order of the numbers.
            const std::string id = std::to_string(100000 + i);
            const std::wstring dir = Numbered(L"Game", i);
            WriteFile(library + L"\\steamapps\\appmanifest_" + std::wstring(id.begin(), id.end()) + L".acf",
                      "\"AppState\"\n{\n\t\"appid\"\t\t\"" + id + "\"\n\t\"Universe\"\t\t\"1\"\n\t\"name\"\t\t\"" +
                          Narrow(Numbered(L"Bench Game ", i)) +
                          "\"\n\t\"StateFlags\"\t\t\"4\"\n\t\"installdir\"\t\t\"" + Narrow(dir) +
                          "\"\n\t\"SizeOnDisk\"\t\t\"1048576\"\n}\n");
            // The location has to match what the manifest says: its library, then
            // steamapps\common, then the installdir.
            m_apps.push_back({Source::Steam, L"HpSteam", static_cast<uint64_t>(100000 + i),
                              library + L"\\steamapps\\common\\" + dir, L"game.exe"});
        }
        // The 32-bit view is the one RawText and HasGameStoresOfItsOwn open.
        HKEY steam = m_keys.Create(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, kSteamKey);
        m_keys.SetText(steam, L"InstallPath", m_libraries[0]);

        // A quarter of the packages for the machine, the rest for the user.
        const int packages = static_cast<int>(kPackages * scale);
        const std::wstring windowsApps = m_root + L"\\WindowsApps";
        CreateDirectoryW(windowsApps.c_str(), nullptr);
        for (int i = 0; i < packages; ++i)
        {
            // With 200 packages, 0 to 49 belong to the machine and 50 to 199 to the user.
            const bool machine = i < packages / 4;
            const std::wstring family = Numbered(machine ? L"HpBench.M" : L"HpBench.U", i);
            // The registry key and the folder carry the full name, while questions and white-list
            // entries use the family without this ending.
            const std::wstring fullName = family + L"_1.0.0.0_x64__hpbench";
            HKEY key = m_keys.Create(machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, KEY_WOW64_64KEY,
                                     std::wstring(kRepositoryKey) + L"\\" + fullName);
            m_keys.SetText(key, L"DisplayName", L"@{" + fullName + L"?ms-resource://" + family + L"/Resources/Name}");
            const std::wstring root = windowsApps + L"\\" + fullName;
            m_keys.SetText(key, L"PackageRootFolder", root);
            m_apps.push_back({Source::Package, family, 0, root, L"app.exe"});
            if (i == 0)
                m_questions.packageFirstPath = root + L"\\bin\\app.exe", m_questions.packageFirstKey = family;
            m_questions.packageLastPath = root + L"\\bin\\app.exe";
            m_questions.packageLastKey = family;
        }

        const int manifests = static_cast<int>(kEpicManifests * scale);
        // The closing backslash is part of the stored value: both this constructor and RawPass
        // append "Manifests" to it directly.
        const std::wstring data = m_root + L"\\Epic\\";
        const std::wstring epicApps = m_root + L"\\Apps\\Epic";
        CreateDirectoryW(data.c_str(), nullptr);
        CreateDirectoryW((data + L"Manifests").c_str(), nullptr);
        CreateDirectoryW(epicApps.c_str(), nullptr);
        for (int i = 0; i < manifests; ++i)
        {
            const std::wstring name = Numbered(L"HpEpic", i);
            const std::wstring location = epicApps + Numbered(L"\\Game", i);
            // The file holds two backslashes in bin\\app.exe, which a JSON reader turns into one.
            WriteFile(data + L"Manifests\\" + name + L".item",
                      "{\n\t\"FormatVersion\": 0,\n\t\"AppName\": \"" + Narrow(name) + "\",\n\t\"DisplayName\": \"" +
                          Narrow(Numbered(L"Epic Game ", i)) + "\",\n\t\"InstallLocation\": \"" + Doubled(location) +
                          "\",\n\t\"LaunchExecutable\": \"bin\\\\app.exe\"\n}\n");
            m_apps.push_back({Source::Epic, name, 0, location, L"app.exe"});
        }
        HKEY epic = m_keys.Create(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, kEpicKey);
        m_keys.SetText(epic, L"AppDataPath", data);

        // Runs after all four sources have filled the list and made the folders above the install
        // locations.
        if (installed)
            for (const SampleApp& app : m_apps)
                Install(app.location, app.exeName);
        // Has to come last, because it lists the manifests that the loops above have written.
        OrderGameStores(data);
    }

    // The body runs before the members are destroyed, so the files go first and m_keys then
    // removes the registry keys.
    ~SampleMachine() { RemoveTree(m_root); }

    const Questions& GetQuestions() const { return m_questions; }
    const std::vector<std::wstring>& Libraries() const { return m_libraries; }

    // The applications of one source, in the order in which they were made.
    std::vector<SampleApp> Apps(Source source) const
    {
        std::vector<SampleApp> apps;
        for (const SampleApp& app : m_apps)
            if (app.source == source)
                apps.push_back(app);
        return apps;
    }

private:
    // The stores' first and last games in the order in which the file system lists them.
    void OrderGameStores(const std::wstring& data)
    {
        // Gathers the libraries one after another, so the first name comes from the first library
        // that has a game and the last from the last such library.
        std::vector<std::wstring> acf;
        for (const std::wstring& library : m_libraries)
            List(library + L"\\steamapps\\*.acf", acf);
        // Skips the 12 characters of "appmanifest_" and stops at the dot: appmanifest_100007.acf
        // gives 100007.
        auto idOf = [](const std::wstring& name) { return std::wcstoull(name.c_str() + 12, nullptr, 10); };
        auto steamPath = [&](uint64_t id)
        {
            for (const SampleApp& app : m_apps)
                if (app.source == Source::Steam && app.steamId == id)
                    return app.location + L"\\bin\\game.exe";
            return std::wstring();
        };
        std::vector<std::wstring> items;
        List(data + L"Manifests\\*.item", items);
        // front and back need an entry. If either store is empty, the questions of both stay
        // unset.
        if (acf.empty() || items.empty())
            return;
        m_questions.steamFirstId = idOf(acf.front());
        m_questions.steamLastId = idOf(acf.back());
        m_questions.steamFirstPath = steamPath(m_questions.steamFirstId);
        m_questions.steamLastPath = steamPath(m_questions.steamLastId);
        // Skips the 6 characters of "HpEpic". Base 10 is given outright, so the leading zeros of
        // 00007 do not make it octal.
        auto epicIndex = [](const std::wstring& name) { return std::wcstol(name.c_str() + 6, nullptr, 10); };
        // Takes off the 5 characters of ".item", which leaves the application name.
        m_questions.epicFirstKey = items.front().substr(0, items.front().size() - 5);
        m_questions.epicLastKey = items.back().substr(0, items.back().size() - 5);
        const std::wstring epicApps = m_root + L"\\Apps\\Epic";
        // Rebuilds the location from the number in the same way as the constructor, so the two
        // must change together.
        m_questions.epicFirstPath = epicApps + Numbered(L"\\Game", epicIndex(items.front())) + L"\\bin\\app.exe";
        m_questions.epicLastPath = epicApps + Numbered(L"\\Game", epicIndex(items.back())) + L"\\bin\\app.exe";
    }

    // Appends the matching names without their folder and keeps what the vector already holds,
    // which lets one vector collect several libraries.
    static void List(const std::wstring& pattern, std::vector<std::wstring>& names)
    {
        WIN32_FIND_DATAW found;
        Common::CScopedFind listing(FindFirstFileW(pattern.c_str(), &found));
        if (!listing)
            return;
        do
            names.push_back(found.cFileName);
        while (FindNextFileW(listing.Get(), &found));
    }

    std::wstring m_root;
    SampleKeys m_keys;
    Questions m_questions;
    std::vector<std::wstring> m_libraries;
    // Holds the sources one after another: Uninstall, Steam, packages, Epic.
    std::vector<SampleApp> m_apps;
};

// The plain pass: every registry value and file the finder's sources read, read
// once each with the system's calls and nothing else.

// Keeps the reads from being left out.
inline size_t g_sink = 0;

// A value longer than the 510 bytes of the buffer fails the call and adds nothing to the sum.
inline void ReadValue(HKEY key, const wchar_t* name)
{
    wchar_t text[255];
    DWORD bytes = sizeof(text);
    DWORD type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes) == ERROR_SUCCESS)
        g_sink += bytes;
}

// Reads the display name and the value named by location from each subkey. With attributes set it
// also asks the file system about the folder found there, as RawPass wants for packages.
inline void RawKeyWalk(HKEY hive, const wchar_t* path, REGSAM view, const wchar_t* location, bool attributes)
{
    Common::CScopedKey key;
    if (RegOpenKeyExW(hive, path, 0, KEY_READ | view, key.Receive()) != ERROR_SUCCESS)
        return;
    wchar_t name[260];
    for (DWORD index = 0;; ++index)
    {
        // The call replaces the length with that of the name it found, so it must be set back to
        // the full buffer each round.
        DWORD length = 260;
        if (RegEnumKeyExW(key.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        Common::CScopedKey subkey;
        // A subkey that cannot be opened is passed over, and the walk goes on.
        if (RegOpenKeyExW(key.Get(), name, 0, KEY_READ | view, subkey.Receive()) != ERROR_SUCCESS)
            continue;
        ReadValue(subkey.Get(), L"DisplayName");
        wchar_t folder[255];
        DWORD bytes = sizeof(folder);
        if (RegQueryValueExW(subkey.Get(), location, nullptr, nullptr, reinterpret_cast<BYTE*>(folder), &bytes) ==
                ERROR_SUCCESS &&
            attributes)
            g_sink += GetFileAttributesW(folder);
    }
}

// Shared by the reads, so that its memory is reused and the pass spends little time on allocation.
inline std::string g_bytes;

inline void RawRead(const std::wstring& path)
{
    Common::CScopedFile file(
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    LARGE_INTEGER size;
    if (!file || !GetFileSizeEx(file.Get(), &size))
        return;
    g_bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    ReadFile(file.Get(), g_bytes.data(), static_cast<DWORD>(g_bytes.size()), &read, nullptr);
    g_sink += read;
}

// The folder must end in a backslash, as pattern and file names are appended directly.
inline void RawReadAll(const std::wstring& folder, const wchar_t* pattern)
{
    WIN32_FIND_DATAW found;
    Common::CScopedFind listing(FindFirstFileW((folder + pattern).c_str(), &found));
    if (!listing)
        return;
    do
        RawRead(folder + found.cFileName);
    while (FindNextFileW(listing.Get(), &found));
}

inline std::wstring RawText(HKEY hive, const wchar_t* path, const wchar_t* name)
{
    wchar_t text[260] = {};
    // Holds back one character of the zeroed buffer, so the text stays terminated even if the
    // stored value lacks its null. A key that does not open gives empty text.
    DWORD bytes = sizeof(text) - sizeof(wchar_t);
    Common::CScopedKey key;
    if (RegOpenKeyExW(hive, path, 0, KEY_READ | KEY_WOW64_32KEY, key.Receive()) == ERROR_SUCCESS)
        RegQueryValueExW(key.Get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &bytes);
    return text;
}

// Takes the libraries from the caller: the library list is read for its cost but not interpreted,
// which keeps parsing out of the measured time.
inline void RawPass(const std::vector<std::wstring>& libraries)
{
    for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY})
        RawKeyWalk(HKEY_LOCAL_MACHINE, kUninstallKey, view, L"InstallLocation", false);
    // One key in both views.
    RawKeyWalk(HKEY_CURRENT_USER, kUninstallKey, KEY_WOW64_64KEY, L"InstallLocation", false);

    const std::wstring steam = RawText(HKEY_LOCAL_MACHINE, kSteamKey, L"InstallPath");
    RawRead(steam + L"\\steamapps\\libraryfolders.vdf");
    for (const std::wstring& library : libraries)
        RawReadAll(library + L"\\steamapps\\", L"*.acf");

    for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY})
        RawKeyWalk(HKEY_LOCAL_MACHINE, kRepositoryKey, view, L"PackageRootFolder", true);
    RawKeyWalk(HKEY_CURRENT_USER, kRepositoryKey, KEY_WOW64_64KEY, L"PackageRootFolder", true);

    const std::wstring epic = RawText(HKEY_LOCAL_MACHINE, kEpicKey, L"AppDataPath");
    RawReadAll(epic + L"Manifests\\", L"*.item");
}

// Whether the machine holds Steam or Epic entries of its own, which a sample
// machine would overwrite and remove.
inline bool HasGameStoresOfItsOwn()
{
    Common::CScopedKey existing;
    // The second key is opened only if the first did not open, so the one handle holder is enough
    // for both.
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSteamKey, 0, KEY_READ | KEY_WOW64_32KEY, existing.Receive()) ==
               ERROR_SUCCESS ||
           RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEpicKey, 0, KEY_READ | KEY_WOW64_32KEY, existing.Receive()) ==
               ERROR_SUCCESS;
}
} // namespace BenchMachine
