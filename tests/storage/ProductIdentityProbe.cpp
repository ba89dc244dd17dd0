// Loaded by the product identity tests from folder trees of their own, since
// the product-information library is searched for from the folder of the
// module that holds the search: here this library, which carries its own copy
// of the search and of the process-wide library cache.
#include "storage/ProductIdentity.h"

#include <windows.h>

#include <algorithm>
#include <string>

namespace
{
std::wstring ModulePath(HMODULE module)
{
    wchar_t path[1024];
    DWORD length = GetModuleFileNameW(module, path, 1024);
    return std::wstring(path, length < 1024 ? length : 0);
}
} // namespace

// Writes what the search found, one "name=value" line each, into out.
extern "C" __declspec(dllexport) void RunIdentityProbe(wchar_t* out, size_t count)
{
    std::wstring library;
    bool same = false;
    {
        CSiblingLibraryCache cache;
        HMODULE first = LoadSiblingLibrary(cache, L"ProductInfo.dll");
        same = LoadSiblingLibrary(cache, L"ProductInfo.dll") == first;
        if (first)
            library = ModulePath(first);
    }
    HMODULE left = nullptr;
    bool released =
        library.empty() || !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, library.c_str(), &left);

    ProductDesc desc;
    desc.keyPathFlags = 7;
    int code = DataSystem::GetProductDesc(desc);
    auto [text, infoCode] = Quorvel::GetProductInfo(
        Common::GUID{0x3A76CD51, 0xA0DC, 0x47B6, {0xB7, 0xAD, 0x9D, 0xA5, 0x4A, 0x3C, 0x44, 0xAB}}, L"fallback");

    std::wstring lines = L"library=" + library + L"\nsame=" + (same ? L"1" : L"0") + L"\nreleased=" +
                         (released ? L"1" : L"0") + L"\ndesc=" + std::to_wstring(code) + L"|" + desc.company + L"|" +
                         desc.product + L"|" + desc.majorVersion + L"|" + desc.minorVersion + L"|" +
                         std::to_wstring(desc.keyPathFlags) + L"\ninfo=" + std::to_wstring(infoCode) + L"|" + text +
                         L"\n";
    lines.resize(std::min(lines.size(), count - 1));
    lines.copy(out, lines.size());
    out[lines.size()] = L'\0';
}
