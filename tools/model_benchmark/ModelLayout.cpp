#include "tools/model_benchmark/ModelLayout.h"

namespace ModelBench
{
namespace
{
bool IsVolatile(const std::wstring& path)
{
    HKEY probe = nullptr;
    const std::wstring child = path + L"\\probe";
    const LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, child.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &probe, nullptr);
    if (status == ERROR_SUCCESS)
    {
        RegCloseKey(probe);
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, child.c_str(), KEY_WOW64_64KEY, 0);
    }
    return status == ERROR_CHILD_MUST_BE_VOLATILE;
}
} // namespace

void Capture(const std::wstring& path, Layout& layout)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return;
    const size_t index = layout.keys.size();
    layout.keys.push_back({path, IsVolatile(path)});
    for (DWORD k = 0;; ++k)
    {
        wchar_t name[256];
        DWORD length = 256;
        BYTE data[4096];
        DWORD size = sizeof(data);
        DWORD type = 0;
        if (RegEnumValueW(key, k, name, &length, nullptr, &type, data, &size) != ERROR_SUCCESS)
            break;
        layout.values.push_back({index, name, type, std::vector<BYTE>(data, data + size)});
    }
    std::vector<std::wstring> children;
    for (DWORD k = 0;; ++k)
    {
        wchar_t name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(key, k, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        children.push_back(name);
    }
    RegCloseKey(key);
    for (const std::wstring& child : children)
        Capture(path + L"\\" + child, layout);
}

void RawLoop(const Layout& layout, bool filled)
{
    std::vector<HKEY> keys(layout.keys.size());
    for (size_t k = 0; k < layout.keys.size(); ++k)
    {
        const KeyRecord& record = layout.keys[k];
        if (filled)
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, record.path.c_str(), 0, KEY_READ | KEY_WRITE | KEY_WOW64_64KEY, &keys[k]);
        else
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, record.path.c_str(), 0, nullptr,
                            record.isVolatile ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE,
                            KEY_READ | KEY_WRITE | KEY_WOW64_64KEY, nullptr, &keys[k], nullptr);
    }
    for (const ValueRecord& value : layout.values)
    {
        if (filled)
        {
            BYTE data[4096];
            DWORD size = sizeof(data);
            DWORD type = 0;
            RegQueryValueExW(keys[value.key], value.name.c_str(), nullptr, &type, data, &size);
        }
        else
        {
            RegSetValueExW(keys[value.key], value.name.c_str(), 0, value.type, value.data.data(),
                           static_cast<DWORD>(value.data.size()));
        }
    }
    for (HKEY key : keys)
        RegCloseKey(key);
}
} // namespace ModelBench
