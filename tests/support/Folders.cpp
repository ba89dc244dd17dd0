/*
 * Builds throwaway folder trees for tests, with files, long paths and folder links, and removes
 * them again. A link is made as a junction first; where that fails under Wine, a Unix symbolic
 * link takes its place. TempFolder lists its links, because its destructor removes them, newest
 * first, before it deletes the tree. Unix programs are started without waiting for their exit, so
 * callers poll the file system for the result.
 */
#include "tests/support/Folders.h"

#include "tests/support/RegistryFixture.h"

#include <windows.h>

#include <atomic>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <winioctl.h>

namespace fs = std::filesystem;

namespace TestSupport
{
TempFolder::TempFolder()
{
    // Test name, process id and counter together keep folders apart between tests, between test
    // programs running at once and within one test.
    static std::atomic<unsigned> counter{0};
    wchar_t temp[MAX_PATH];
    DWORD length = GetTempPathW(MAX_PATH, temp);
    if (length == 0 || length >= MAX_PATH)
        throw std::runtime_error("GetTempPathW failed");
    m_path = std::wstring(temp) + L"hp-" + CurrentTestName() + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
             std::to_wstring(++counter);
    fs::create_directories(m_path);
}

namespace
{
// Removes a tree whose paths may be longer than the usual limit, so every path
// carries the long-path prefix.
void RemoveTree(const std::wstring& folder)
{
    WIN32_FIND_DATAW found;
    HANDLE listing = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (listing != INVALID_HANDLE_VALUE)
    {
        do
        {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            // A link is removed, never followed: it may lead back above itself.
            if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                RemoveDirectoryW((folder + L"\\" + name).c_str());
            else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(folder + L"\\" + name);
            else
                DeleteFileW((folder + L"\\" + name).c_str());
        } while (FindNextFileW(listing, &found));
        // The listing is closed before the folder is removed, since an open search handle can keep
        // it in place.
        FindClose(listing);
    }
    RemoveDirectoryW(folder.c_str());
}

bool IsLink(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // The failure value has all its bits set, the link bit among them, so a missing path must be
    // ruled out first.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

template <class Condition> bool WaitUntil(Condition condition)
{
    // Up to 1000 tries 10 ms apart, so it gives up after about 10 seconds.
    for (int i = 0; i < 1000; ++i)
    {
        if (condition())
            return true;
        Sleep(10);
    }
    return false;
}

// The reparse data of a junction, as the system's file-system control takes it.
struct MountPointReparseData
{
    DWORD tag;
    WORD dataLength;
    WORD reserved;
    WORD substituteNameOffset;
    WORD substituteNameLength;
    WORD printNameOffset;
    WORD printNameLength;
    wchar_t names[2 * MAX_PATH];
};

bool MakeJunction(const std::wstring& link, const std::wstring& target)
{
    const std::wstring substitute = L"\\??\\" + target;
    // The length limit keeps the name and its terminator within the names buffer.
    if (substitute.size() >= MAX_PATH || !CreateDirectoryW(link.c_str(), nullptr))
        return false;
    MountPointReparseData data = {};
    data.tag = IO_REPARSE_TAG_MOUNT_POINT;
    const WORD substituteBytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    wmemcpy(data.names, substitute.c_str(), substitute.size());
    data.substituteNameLength = substituteBytes;
    // The print name is empty; each name keeps its terminator.
    data.printNameOffset = static_cast<WORD>(substituteBytes + sizeof(wchar_t));
    // Counts what follows the 8-byte header: the four name fields, the name and two terminators. A
    // substitute name of 20 characters takes 40 bytes, so the print name starts at 42, the data
    // length is 8 + 40 + 4 = 52, and 60 bytes are passed.
    data.dataLength = static_cast<WORD>(4 * sizeof(WORD) + substituteBytes + 2 * sizeof(wchar_t));
    // Backup semantics are needed to open a folder, and the reparse flag opens the link itself
    // rather than its target.
    HANDLE folder = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD returned = 0;
    const bool made =
        folder != INVALID_HANDLE_VALUE &&
        DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, &data, 8 + data.dataLength, nullptr, 0, &returned, nullptr);
    if (folder != INVALID_HANDLE_VALUE)
        CloseHandle(folder);
    // Takes the empty folder away again, so that the path is free for a Unix link.
    if (!made)
        RemoveDirectoryW(link.c_str());
    return made;
}

// Under Wine the Unix name of a Windows path, else empty.
std::wstring UnixName(const std::wstring& path)
{
    using UnixFileName = char*(CDECL*)(const wchar_t*);
    const auto unixFileName = reinterpret_cast<UnixFileName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* name = unixFileName ? unixFileName(path.c_str()) : nullptr;
    if (!name)
        return L"";
    const std::string narrow(name);
    // The name comes from the process heap and is the caller's to free.
    HeapFree(GetProcessHeap(), 0, name);
    return std::wstring(narrow.begin(), narrow.end());
}

// Wine runs a Unix program that a Windows program starts (its drive Z: is the
// Unix root), but gives no handle to wait for it: the caller waits for its effect.
bool StartUnixProgram(const std::wstring& program, const std::wstring& arguments)
{
    // CreateProcessW may write to its command line, so it gets a buffer of its own.
    std::wstring commandLine = program + L" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW((L"Z:" + program).c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

std::wstring Quoted(const std::wstring& text)
{
    return L"\"" + text + L"\"";
}

void RemoveFolderLink(const std::wstring& link)
{
    // Nothing is left to do when the removal worked or when the path is no link, as after a failed
    // attempt to make one.
    if (RemoveDirectoryW(link.c_str()) || !IsLink(link))
        return;
    const std::wstring unixLink = UnixName(link);
    if (!unixLink.empty() && StartUnixProgram(L"/bin/rm", L"-f " + Quoted(unixLink)))
        WaitUntil([&] { return GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES; });
}
} // namespace

TempFolder::~TempFolder()
{
    for (auto link = m_links.rbegin(); link != m_links.rend(); ++link)
        RemoveFolderLink(*link);
    RemoveTree(L"\\\\?\\" + m_path);
}

void TempFolder::CreateFolder(const std::wstring& relative) const
{
    fs::create_directories(L"\\\\?\\" + Sub(relative));
}

void TempFolder::WriteFile(const std::wstring& relative, const std::string& bytes) const
{
    const fs::path path = L"\\\\?\\" + Sub(relative);
    fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file)
        throw std::runtime_error("cannot write a test file");
}

bool TempFolder::LinkFolder(const std::wstring& link, const std::wstring& target)
{
    const std::wstring linkPath = Sub(link);
    // An empty target links back to the folder itself, which makes a loop in the tree.
    const std::wstring targetPath = target.empty() ? m_path : Sub(target);
    const size_t slash = link.find_last_of(L'\\');
    if (slash != std::wstring::npos)
        CreateFolder(link.substr(0, slash));
    // Noted before it is made, so that the destructor also handles a link that appears after the
    // wait has run out.
    m_links.push_back(linkPath);
    if (MakeJunction(linkPath, targetPath))
        return true;
    // UnixName is empty outside Wine, so there a failed junction ends in false.
    const std::wstring unixLink = UnixName(linkPath);
    const std::wstring unixTarget = UnixName(targetPath);
    return !unixLink.empty() && !unixTarget.empty() &&
           StartUnixProgram(L"/bin/ln", L"-s " + Quoted(unixTarget) + L" " + Quoted(unixLink)) &&
           WaitUntil([&] { return IsLink(linkPath); });
}

std::wstring ProgramFolder()
{
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    // Cuts at the last backslash, which is dropped too: C:\t\a.exe gives C:\t.
    return folder.substr(0, folder.find_last_of(L'\\'));
}
} // namespace TestSupport
