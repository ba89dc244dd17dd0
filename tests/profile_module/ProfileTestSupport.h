#pragma once

#include "profile_module/finder/InstalledAppRecord.h"

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace ProfileTests
{
// A private folder below the system's temporary folder, removed with all its
// content when the object goes.
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::wstring& Path() const { return m_path; }
    // The folder's path, a backslash and `relative`.
    std::wstring Sub(const std::wstring& relative) const { return m_path + L"\\" + relative; }
    // Creates a folder below this one, with the folders above it.
    void CreateFolder(const std::wstring& relative) const;
    // Writes `bytes` as they are into a file below this one, creating its folders.
    void WriteFile(const std::wstring& relative, const std::string& bytes) const;
    // Makes the folder `link` (below this one) a link to the folder `target`
    // (below this one too, "" for this one): a junction where the system makes
    // them; under Wine, which makes none, a link of the Unix side, which Wine
    // lists as a reparse point. False when neither can be made.
    bool LinkFolder(const std::wstring& link, const std::wstring& target);

private:
    std::wstring m_path;
    std::vector<std::wstring> m_links;
};

// Keys written into the machine's registry for one test, removed with all
// their content when the object goes. Each write creates the missing keys of
// its path; the highest key it had to create is the one removed.
class ScopedRegistryKeys
{
public:
    ScopedRegistryKeys() = default;
    ~ScopedRegistryKeys();
    ScopedRegistryKeys(const ScopedRegistryKeys&) = delete;
    ScopedRegistryKeys& operator=(const ScopedRegistryKeys&) = delete;

    // `view` is KEY_WOW64_32KEY or KEY_WOW64_64KEY.
    void CreateKey(HKEY hive, REGSAM view, const std::wstring& path);
    void SetValue(HKEY hive, REGSAM view, const std::wstring& path, const std::wstring& name, DWORD type,
                  const void* data, DWORD size);
    void SetString(HKEY hive, REGSAM view, const std::wstring& path, const std::wstring& name,
                   const std::wstring& value, DWORD type = REG_SZ);

private:
    struct Created
    {
        HKEY hive;
        REGSAM view;
        std::wstring path;
    };
    std::vector<Created> m_created;
};

// A record in a state a caller may hand over: every field full of junk.
InstalledAppRecord JunkRecord();

// The stores' files as the stores write them (tests keep them ASCII).
// A path in these texts is written with every backslash doubled.
std::string Doubled(const std::wstring& path);
std::string SteamAppManifest(const std::string& appId, const std::string& name, const std::string& installDir);
// The old form names each library by number; the newer one holds an object
// per library with its "path" and the applications it holds.
std::string SteamLibraryFolders(const std::vector<std::wstring>& libraries, bool nested);
std::string EpicManifest(const std::string& appName, const std::string& displayName,
                         const std::wstring& installLocation);

// The stores' machine-wide registry entries.
const wchar_t kSteamKey[] = L"SOFTWARE\\Valve\\Steam";
const wchar_t kEpicKey[] = L"SOFTWARE\\Epic Games\\EpicGamesLauncher";
const wchar_t kPackagesKey[] =
    L"SOFTWARE\\Classes\\Local "
    L"Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\Repository\\Packages\\";
// A package of the repository; a null value is not written.
void AddPackage(ScopedRegistryKeys& keys, HKEY hive, REGSAM view, const std::wstring& fullName,
                const wchar_t* displayName, const wchar_t* rootFolder);

// The folder of the running test program, where the helper programs are built.
std::wstring ProgramFolder();
} // namespace ProfileTests
