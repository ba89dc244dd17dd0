// The product's information library, as a stand-in whose answers the loading
// process chooses through its environment, read on every call:
//   HP_PRODUCT_INFO_COMPANY, HP_PRODUCT_INFO_PRODUCT, HP_PRODUCT_INFO_MAJOR,
//   HP_PRODUCT_INFO_MINOR    the text each name export returns; "(null)" makes
//                            it return a null pointer. Unset: "Quorvel",
//                            "Tolvane", "1", "6".
//   HP_PRODUCT_INFO_QUERY    the answer for the storage product property
//                            {3A76CD51-A0DC-47B6-B7AD-9DA54A3C44AB}:
//                            "hr:<hex>" fails with that HRESULT, "i4:<n>"
//                            answers a number, "(null)" a wide string without
//                            text, anything else that text. Unset: "TolvaneV3".
// Any other property, or a second argument other than zero, is E_INVALIDARG.
#include <propidl.h>
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace
{
constexpr wchar_t kNull[] = L"(null)";

std::optional<std::wstring> Setting(const wchar_t* name)
{
    SetLastError(ERROR_SUCCESS);
    DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0)
    {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND)
            return std::nullopt;
        return std::wstring();
    }
    std::wstring value(size, L'\0');
    DWORD length = GetEnvironmentVariableW(name, value.data(), size);
    value.resize(length < size ? length : 0);
    return value;
}

// Texts handed out stay valid until the library unloads, as the caller expects
// of texts that belong to the library.
const wchar_t* Keep(const std::wstring& text)
{
    static std::mutex lock;
    static std::set<std::wstring> kept;
    std::lock_guard<std::mutex> guard(lock);
    return kept.insert(text).first->c_str();
}

const wchar_t* Answer(const wchar_t* name, const wchar_t* unset)
{
    try
    {
        std::wstring text = Setting(name).value_or(unset);
        return text == kNull ? nullptr : Keep(text);
    }
    catch (...)
    {
        return nullptr;
    }
}

#ifndef PRODUCT_INFO_NAMES_ONLY
constexpr GUID kStorageProduct{0x3A76CD51, 0xA0DC, 0x47B6, {0xB7, 0xAD, 0x9D, 0xA5, 0x4A, 0x3C, 0x44, 0xAB}};

HRESULT Query(const PROPERTYKEY* key, ULONG_PTR reserved, PROPVARIANT* value)
{
    if (!key || !value || reserved != 0 || key->pid != 0 || !IsEqualGUID(key->fmtid, kStorageProduct))
        return E_INVALIDARG;
    std::wstring answer = Setting(L"HP_PRODUCT_INFO_QUERY").value_or(L"TolvaneV3");
    if (answer.rfind(L"hr:", 0) == 0)
        return static_cast<HRESULT>(std::wcstoul(answer.c_str() + 3, nullptr, 16));
    if (answer.rfind(L"i4:", 0) == 0)
    {
        value->vt = VT_I4;
        value->lVal = std::wcstol(answer.c_str() + 3, nullptr, 10);
        return S_OK;
    }
    value->vt = VT_LPWSTR;
    value->pwszVal = nullptr;
    if (answer == kNull)
        return S_OK;
    // The caller frees the text with PropVariantClear.
    size_t bytes = (answer.size() + 1) * sizeof(wchar_t);
    value->pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!value->pwszVal)
    {
        value->vt = VT_EMPTY;
        return E_OUTOFMEMORY;
    }
    std::memcpy(value->pwszVal, answer.c_str(), bytes);
    return S_OK;
}
#endif
} // namespace

extern "C" __declspec(dllexport) const wchar_t* GetCompanyNameDll()
{
    return Answer(L"HP_PRODUCT_INFO_COMPANY", L"Quorvel");
}

extern "C" __declspec(dllexport) const wchar_t* GetProductNameDll()
{
    return Answer(L"HP_PRODUCT_INFO_PRODUCT", L"Tolvane");
}

#ifndef PRODUCT_INFO_NAMES_ONLY
extern "C" __declspec(dllexport) const wchar_t* GetProductVersionMajorDll()
{
    return Answer(L"HP_PRODUCT_INFO_MAJOR", L"1");
}

extern "C" __declspec(dllexport) const wchar_t* GetProductVersionMinorDll()
{
    return Answer(L"HP_PRODUCT_INFO_MINOR", L"6");
}

extern "C" __declspec(dllexport) HRESULT
    GetQuorvelProductInfo(const PROPERTYKEY* key, ULONG_PTR reserved, PROPVARIANT* value)
{
    try
    {
        return Query(key, reserved, value);
    }
    catch (...)
    {
        return E_OUTOFMEMORY;
    }
}
#endif
