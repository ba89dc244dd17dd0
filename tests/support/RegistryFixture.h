#pragma once

#include <windows.h>

#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace TestSupport
{
// A registry value's bytes as they are stored.
using Bytes = std::vector<unsigned char>;

// The characters of `text` without a terminator, plus `extra` bytes of 'A':
// a text as another writer may leave it.
inline Bytes RawTextBytes(const std::wstring& text, size_t extra = 0)
{
    Bytes bytes(text.size() * sizeof(wchar_t) + extra, 'A');
    memcpy(bytes.data(), text.data(), text.size() * sizeof(wchar_t));
    return bytes;
}

// A text with its terminator.
inline Bytes TextBytes(const std::wstring& text)
{
    return RawTextBytes(text + L'\0');
}

// A private registry key for one test, removed with all its content when the
// object goes. The name is unique per process and per object.
class TempRegistryKey
{
public:
    explicit TempRegistryKey(HKEY root = HKEY_CURRENT_USER, REGSAM view = KEY_WOW64_64KEY);
    ~TempRegistryKey();
    TempRegistryKey(const TempRegistryKey&) = delete;
    TempRegistryKey& operator=(const TempRegistryKey&) = delete;

    HKEY Root() const { return m_root; }
    // Path below the root, e.g. L"Software\\HalvornTests\\Suite.Name-123-1".
    const std::wstring& Path() const { return m_path; }
    // The key itself, open for all access.
    HKEY Key() const { return m_key; }

    // Writers and readers relative to this key ("" is the key itself).
    void SetValue(const std::wstring& subkey, const std::wstring& name, DWORD type, const void* data, DWORD size) const;
    void SetValue(const std::wstring& subkey, const std::wstring& name, DWORD type, const Bytes& bytes) const
    {
        SetValue(subkey, name, type, bytes.data(), static_cast<DWORD>(bytes.size()));
    }
    void SetString(const std::wstring& subkey, const std::wstring& name, const std::wstring& value,
                   DWORD type = REG_SZ) const;
    void SetDword(const std::wstring& subkey, const std::wstring& name, DWORD value) const;
    void CreateSubKey(const std::wstring& subkey) const;
    bool HasSubKey(const std::wstring& subkey) const;
    bool HasValue(const std::wstring& subkey, const std::wstring& name) const;
    // Type and raw bytes of a value; nothing when it is missing.
    std::optional<std::pair<DWORD, std::vector<unsigned char>>> GetValue(const std::wstring& subkey,
                                                                         const std::wstring& name) const;
    std::vector<std::wstring> SubKeyNames(const std::wstring& subkey = L"") const;
    // The key's last-write time (100-nanosecond units since 1601); 0 when it cannot be read.
    uint64_t LastWriteTime(const std::wstring& subkey) const;

private:
    HKEY m_root;
    REGSAM m_view;
    std::wstring m_path;
    HKEY m_key = nullptr;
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

// A test with a private key under HKEY_CURRENT_USER.
class RegistryTest : public ::testing::Test
{
protected:
    TempRegistryKey m_key;
};

// A table of stored texts, one test per row, whose expandable rows may name
// the variable of kTextRootReference: it stands for kTextRoot while the suite runs.
inline constexpr wchar_t kTextRootReference[] = L"%HP_TEXT_ROOT%";
inline constexpr wchar_t kTextRoot[] = L"C:\\Root";
template <class Row, class Fixture = RegistryTest> class TextTable : public Fixture,
                                                                     public ::testing::WithParamInterface<Row>
{
protected:
    static void SetUpTestSuite() { SetEnvironmentVariableW(L"HP_TEXT_ROOT", kTextRoot); }
};

// The name of the running test, for unique key and file names.
std::wstring CurrentTestName();
} // namespace TestSupport
