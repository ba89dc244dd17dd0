#include "tests/profile_module/ProfileTestSupport.h"

#include "tests/support/RegistryFixture.h"

#include <windows.h>

#include <atomic>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace ProfileTests
{
TempFolder::TempFolder()
{
    static std::atomic<unsigned> counter{0};
    wchar_t temp[MAX_PATH];
    DWORD length = GetTempPathW(MAX_PATH, temp);
    if (length == 0 || length >= MAX_PATH)
        throw std::runtime_error("GetTempPathW failed");
    m_path = std::wstring(temp) + L"hp-" + TestSupport::CurrentTestName() + L"-" +
             std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
    fs::create_directories(m_path);
}

TempFolder::~TempFolder()
{
    std::error_code error;
    fs::remove_all(L"\\\\?\\" + m_path, error);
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

namespace
{
void Check(LSTATUS status, const char* what)
{
    if (status != ERROR_SUCCESS)
        throw std::runtime_error(std::string(what) + " failed with " + std::to_string(status));
}

bool KeyExists(HKEY hive, REGSAM view, const std::wstring& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(hive, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}
} // namespace

ScopedRegistryKeys::~ScopedRegistryKeys()
{
    for (auto created = m_created.rbegin(); created != m_created.rend(); ++created)
    {
        // Opened in its own view: a tree deletion below a hive's handle would
        // take the path in the 64-bit view.
        HKEY key = nullptr;
        if (RegOpenKeyExW(created->hive, created->path.c_str(), 0, KEY_ALL_ACCESS | created->view, &key) !=
            ERROR_SUCCESS)
            continue;
        RegDeleteTreeW(key, nullptr);
        RegCloseKey(key);
        RegDeleteKeyExW(created->hive, created->path.c_str(), created->view, 0);
    }
}

void ScopedRegistryKeys::CreateKey(HKEY hive, REGSAM view, const std::wstring& path)
{
    for (size_t end = 0; end != std::wstring::npos;)
    {
        end = path.find(L'\\', end + 1);
        const std::wstring part = path.substr(0, end);
        if (!KeyExists(hive, view, part))
        {
            m_created.push_back({hive, view, part});
            break;
        }
    }
    HKEY key = nullptr;
    Check(RegCreateKeyExW(hive, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key, nullptr),
          "RegCreateKeyExW");
    RegCloseKey(key);
}

void ScopedRegistryKeys::SetValue(HKEY hive, REGSAM view, const std::wstring& path, const std::wstring& name,
                                  DWORD type, const void* data, DWORD size)
{
    CreateKey(hive, view, path);
    HKEY key = nullptr;
    Check(RegOpenKeyExW(hive, path.c_str(), 0, KEY_SET_VALUE | view, &key), "RegOpenKeyExW");
    LSTATUS status = RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
    Check(status, "RegSetValueExW");
}

void ScopedRegistryKeys::SetString(HKEY hive, REGSAM view, const std::wstring& path, const std::wstring& name,
                                   const std::wstring& value, DWORD type)
{
    SetValue(hive, view, path, name, type, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

InstalledAppRecord JunkRecord()
{
    InstalledAppRecord record;
    for (wchar_t* field : {record.szKey, record.szDisplayName, record.szInstallLocation, record.szExecutablePath,
                           record.szSecondExecutablePath})
    {
        wmemset(field, L'#', kAppRecordTextLength - 1);
        field[kAppRecordTextLength - 1] = L'\0';
    }
    return record;
}

std::wstring ProgramFolder()
{
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L'\\'));
}
} // namespace ProfileTests
