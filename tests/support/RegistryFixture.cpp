#include "tests/support/RegistryFixture.h"

#include <atomic>
#include <stdexcept>

namespace TestSupport
{
namespace
{
std::wstring Widen(const char* text)
{
    std::wstring out;
    // The cast goes through unsigned char so that a byte such as 0xE9 becomes U+00E9; a signed
    // char would be extended to 0xFFE9. A null text gives an empty string.
    for (; text && *text; ++text)
        out.push_back(static_cast<unsigned char>(*text));
    return out;
}

void Check(LSTATUS status, const char* what)
{
    if (status != ERROR_SUCCESS)
        throw std::runtime_error(std::string(what) + " failed with " + std::to_string(status));
}

// The key at `path` with all its content.
void RemoveKey(HKEY root, const std::wstring& path, REGSAM view)
{
    HKEY parent = nullptr;
    if (RegOpenKeyExW(root, nullptr, 0, KEY_ALL_ACCESS | view, &parent) == ERROR_SUCCESS)
    {
        RegDeleteTreeW(parent, path.c_str());
        RegDeleteKeyExW(parent, path.c_str(), view, 0);
        RegCloseKey(parent);
    }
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

std::wstring CurrentTestName()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The framework has no current test outside a running one, for instance in a suite's set-up.
    if (!info)
        return L"NoTest";
    std::wstring name = Widen(info->test_suite_name()) + L"." + Widen(info->name());
    // Names of parameterised tests contain slashes, and a backslash would split a registry path
    // into levels. Suite/Case.Name/0 becomes Suite_Case.Name_0.
    for (auto& c : name)
        if (c == L'/' || c == L'\\')
            c = L'_';
    return name;
}

TempRegistryKey::TempRegistryKey(HKEY root, REGSAM view) : m_root(root), m_view(view)
{
    static std::atomic<unsigned> counter{0};
    m_path = L"Software\\HalvornTests\\" + CurrentTestName() + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
             std::to_wstring(++counter);
    // Left by an earlier process of the same id that ended without removing it.
    RemoveKey(m_root, m_path, m_view);
    Check(RegCreateKeyExW(m_root, m_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | m_view, nullptr, &m_key, nullptr),
          "RegCreateKeyExW");
}

TempRegistryKey::~TempRegistryKey()
{
    if (m_key)
        RegCloseKey(m_key);
    RemoveKey(m_root, m_path, m_view);
}

void TempRegistryKey::SetValue(const std::wstring& subkey, const std::wstring& name, DWORD type, const void* data,
                               DWORD size) const
{
    HKEY key = nullptr;
    Check(RegCreateKeyExW(m_key, subkey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | m_view, nullptr, &key, nullptr),
          "RegCreateKeyExW");
    LSTATUS status = RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
    // The key is closed before the status is checked, since Check may throw and nothing else would
    // close it.
    RegCloseKey(key);
    Check(status, "RegSetValueExW");
}

void TempRegistryKey::SetString(const std::wstring& subkey, const std::wstring& name, const std::wstring& value,
                                DWORD type) const
{
    // The size is in bytes and includes the terminator: "ab" is stored as (2 + 1) * 2 = 6 bytes.
    SetValue(subkey, name, type, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

void TempRegistryKey::SetDword(const std::wstring& subkey, const std::wstring& name, DWORD value) const
{
    SetValue(subkey, name, REG_DWORD, &value, sizeof(value));
}

void TempRegistryKey::CreateSubKey(const std::wstring& subkey) const
{
    HKEY key = nullptr;
    Check(RegCreateKeyExW(m_key, subkey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | m_view, nullptr, &key, nullptr),
          "RegCreateKeyExW");
    RegCloseKey(key);
}

bool TempRegistryKey::HasSubKey(const std::wstring& subkey) const
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(m_key, subkey.c_str(), 0, KEY_READ | m_view, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

bool TempRegistryKey::HasValue(const std::wstring& subkey, const std::wstring& name) const
{
    return GetValue(subkey, name).has_value();
}

std::optional<std::pair<DWORD, std::vector<unsigned char>>> TempRegistryKey::GetValue(const std::wstring& subkey,
                                                                                      const std::wstring& name) const
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(m_key, subkey.c_str(), 0, KEY_READ | m_view, &key) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0;
    DWORD size = 0;
    std::optional<std::pair<DWORD, std::vector<unsigned char>>> result;
    // The first query has no buffer and only asks for the size; the second fetches the bytes. If
    // the value grows in between, the second fails and the result is empty. A value of zero bytes
    // gives an empty vector, which still counts as present.
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS)
    {
        std::vector<unsigned char> bytes(size);
        if (RegQueryValueExW(key, name.c_str(), nullptr, &type, bytes.data(), &size) == ERROR_SUCCESS)
        {
            bytes.resize(size);
            result.emplace(type, std::move(bytes));
        }
    }
    RegCloseKey(key);
    return result;
}

uint64_t TempRegistryKey::LastWriteTime(const std::wstring& subkey) const
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(m_key, subkey.c_str(), 0, KEY_READ | m_view, &key) != ERROR_SUCCESS)
        return 0;
    FILETIME written{};
    const LSTATUS status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, &written);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime : 0;
}

std::vector<std::wstring> TempRegistryKey::SubKeyNames(const std::wstring& subkey) const
{
    std::vector<std::wstring> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(m_key, subkey.c_str(), 0, KEY_READ | m_view, &key) != ERROR_SUCCESS)
        return names;
    for (DWORD i = 0;; ++i)
    {
        wchar_t name[256];
        // Set anew for each call: it goes in as the buffer's size and comes back as the name's
        // length without the terminator. A key name has at most 255 characters, so 256 holds it.
        DWORD length = 256;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, length);
    }
    RegCloseKey(key);
    return names;
}

ScopedRegistryKeys::~ScopedRegistryKeys()
{
    // Newest first, as a later entry may lie below an earlier one.
    for (auto created = m_created.rbegin(); created != m_created.rend(); ++created)
    {
        // Opened in its own view: a tree deletion below a hive's handle would
        // take the path in the 64-bit view.
        HKEY key = nullptr;
        if (RegOpenKeyExW(created->hive, created->path.c_str(), 0, KEY_ALL_ACCESS | created->view, &key) !=
            ERROR_SUCCESS)
            continue;
        // Without a subkey name this empties the key but leaves the key itself. RegDeleteKeyExW
        // then removes it, which works only on a key without subkeys.
        RegDeleteTreeW(key, nullptr);
        RegCloseKey(key);
        RegDeleteKeyExW(created->hive, created->path.c_str(), created->view, 0);
    }
}

void ScopedRegistryKeys::CreateKey(HKEY hive, REGSAM view, const std::wstring& path)
{
    // Tests ever longer prefixes of the path and records the first missing one. For Software\A\B
    // with only Software present, it records Software\A and stops, since deleting that takes B
    // along. Nothing is recorded when the whole path exists. The entry is made before the
    // creation, so the destructor also covers a creation that fails.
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
    // Makes the path and records what has to be removed, so the open below finds the key.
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
} // namespace TestSupport
