#include "storage/ProductIdentity.h"

#include "common/Boundary.h"
#include "common/Log.h"
#include "common/Module.h"

#include <propidl.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

namespace
{
namespace fs = std::filesystem;

constexpr wchar_t kProductInfoLibrary[] = L"ProductInfo.dll";
constexpr DWORD kModulePathSize = 260;

// The product under which stores live while no cohabiting product is ready.
constexpr Common::GUID kStorageProductKey{0x3A76CD51, 0xA0DC, 0x47B6, {0xB7, 0xAD, 0x9D, 0xA5, 0x4A, 0x3C, 0x44, 0xAB}};
constexpr wchar_t kStorageCompany[] = L"Tolvane";
constexpr wchar_t kStorageProductFallback[] = L"TolvaneV3";

constexpr HRESULT kBoundsFailure = static_cast<HRESULT>(0x8000000B);

constexpr wchar_t kCohabitationKey[] = L"SOFTWARE\\Tolvane";
// KEY_WOW64_64KEY selects the 64-bit registry view, so 32-bit and 64-bit processes read the same
// keys.
constexpr REGSAM kCohabitationAccess = KEY_READ | KEY_WOW64_64KEY;

using TextExport = const wchar_t* (*)();
// The second argument is always zero; passed pointer-sized so that the library
// reads zero whatever width it expects.
using InfoExport = HRESULT (*)(const PROPERTYKEY* key, ULONG_PTR reserved, PROPVARIANT* value);

// Null when the key cannot be opened.
Common::CScopedKey OpenKey(HKEY parent, const wchar_t* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(parent, name, 0, kCohabitationAccess, &key) != ERROR_SUCCESS)
        return Common::CScopedKey();
    return Common::CScopedKey(key);
}

std::optional<DWORD> ReadDword(HKEY key, const wchar_t* name)
{
    DWORD value = 0;
    DWORD size = sizeof(value);
    // RRF_RT_REG_DWORD refuses other types, so a value stored as text counts as missing.
    if (RegGetValueW(key, nullptr, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

// Frees whatever a query stored in the variant on every way out of the scope. A text inside it
// must be copied before the scope ends.
class ClearedVariant
{
public:
    ClearedVariant() { PropVariantInit(&m_value); }
    ~ClearedVariant() { PropVariantClear(&m_value); }
    ClearedVariant(const ClearedVariant&) = delete;
    ClearedVariant& operator=(const ClearedVariant&) = delete;

    PROPVARIANT* Get() { return &m_value; }

private:
    PROPVARIANT m_value;
};

// The first of folder/name, parent/name, ... that exists, up to and including
// the drive's root. Above the root lies only the bare drive designator, which
// names whatever folder is current on that drive, so the walk ends there and
// never lets the current folder choose the library.
std::optional<fs::path> FindUpward(fs::path folder, const wchar_t* name)
{
    if (!folder.is_absolute())
        return std::nullopt;
    for (;;)
    {
        fs::path candidate = folder / name;
        // With an error code the test does not throw for a folder that cannot be examined; the
        // walk goes on as if the file were not there.
        std::error_code unknown;
        if (fs::exists(candidate, unknown))
            return candidate;
        if (!folder.has_relative_path())
            return std::nullopt;
        folder = folder.parent_path();
    }
}

CSiblingLibraryCache& ProductInfoLibraries()
{
    // Built at first use, so it does not depend on the order in which other statics are built.
    static CSiblingLibraryCache cache;
    return cache;
}

template <class Export> Export FindProductInfoExport(const char* name)
{
    HMODULE library = LoadSiblingLibrary(ProductInfoLibraries(), kProductInfoLibrary);
    // A missing library and a missing export both come back as null, so callers test a single
    // result.
    if (!library)
        return nullptr;
    // Through the generic function pointer type, which converts to any other.
    return reinterpret_cast<Export>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

std::wstring ReadProductText(const char* exportName, const wchar_t* fallback)
{
    TextExport read = FindProductInfoExport<TextExport>(exportName);
    const wchar_t* text = read ? read() : nullptr;
    // Only a null text is replaced; an empty one is passed on. The returned string is a copy and
    // does not depend on the library's buffer.
    return text ? text : fallback;
}
} // namespace

ProductDesc::ProductDesc()
    : company(L"Quorvel"), product(L"Tolvane"), majorVersion(L"1"), minorVersion(L"6"), keyPathFlags(0)
{
}

// The cache owns the returned handle, so callers must not free it. Null is returned when the
// module path, the file or the load fails, and such a failure is not cached: the next call
// searches again.
HMODULE LoadSiblingLibrary(CSiblingLibraryCache& cache, const wchar_t* name)
{
    return Common::GuardBoundary(
        "LoadSiblingLibrary",
        [&]() -> HMODULE
        {
            wchar_t modulePath[kModulePathSize];
            DWORD length = GetModuleFileNameW(GetCurrentModuleHandle(), modulePath, kModulePathSize);
            // A path that fills the buffer may have been cut, and the folder of a
            // cut path can be another folder.
            if (length == 0 || length >= kModulePathSize)
                return nullptr;
            std::optional<fs::path> found = FindUpward(fs::path(modulePath, modulePath + length).parent_path(), name);
            if (!found)
                return nullptr;
            const std::wstring& path = found->native();

            // Held across lookup, load and insertion, so two threads cannot both load the library
            // for the same missing entry.
            Common::CLockGuard<Common::CCriticalSection> guard(cache.m_lock);
            // The key is the full path found, not the bare name, so equal names in different
            // folders get separate entries.
            auto cached = cache.m_libraries.find(path);
            if (cached != cache.m_libraries.end())
                return cached->second.Get();
            Common::CScopedLibrary library(LoadLibraryW(path.c_str()));
            if (!library)
                return nullptr;
            // Should the entry not be made, `library` frees the library.
            Common::CScopedLibrary& held = cache.m_libraries.try_emplace(path).first->second;
            held.Reset(library.Detach());
            return held.Get();
        },
        static_cast<HMODULE>(nullptr));
}

namespace DataSystem
{
Common::ErrorCode GetProductDesc(ProductDesc& desc)
{
    auto read = [&]() -> Common::ErrorCode
    {
        ProductDesc found;
        found.company = ReadProductText("GetCompanyNameDll", L"COMPANY_NAME_UNKNOWN");
        found.product = ReadProductText("GetProductNameDll", L"PRODUCT_NAME_UNKNOWN");
        // Missing exports yield the fallback texts, which are refused here just like empty ones.
        // The versions read below are not tested, so their fallback texts can reach the caller.
        if (found.company.empty() || found.company == L"COMPANY_NAME_UNKNOWN" || found.product.empty() ||
            found.product == L"PRODUCT_NAME_UNKNOWN")
            return Common::LogError("DataSystem::GetProductDesc", Common::kErrorNotFound, L"Product infos not found");
        found.majorVersion = ReadProductText("GetProductVersionMajorDll", L"PRODUCT_VERSION_MAJOR_UNKNOWN");
        found.minorVersion = ReadProductText("GetProductVersionMinorDll", L"PRODUCT_VERSION_MINOR_UNKNOWN");
        found.keyPathFlags = 0;
        // Assigned only once everything has been read, so desc keeps its old content on failure.
        // ResolveProductDesc relies on this.
        desc = std::move(found);
        return Common::kErrorNone;
    };
    return Common::GuardBoundary("DataSystem::GetProductDesc", read);
}
} // namespace DataSystem

namespace Quorvel
{
// The text is usable whatever the error code says, because each failure returns the fallback with
// it.
std::pair<std::wstring, Common::ErrorCode> GetProductInfo(const Common::GUID& key, const std::wstring& fallback)
{
    PROPERTYKEY property{};
    static_assert(sizeof(property.fmtid) == sizeof(key));
    // The two GUID types are unrelated, so the bytes are copied; the assertion above guards the
    // size.
    std::memcpy(&property.fmtid, &key, sizeof(key));
    property.pid = 0;

    ClearedVariant value;
    InfoExport query = FindProductInfoExport<InfoExport>("GetQuorvelProductInfo");
    // A missing library or export becomes E_FAIL and ends in the default case below.
    HRESULT result = query ? query(&property, 0, value.Get()) : E_FAIL;
    if (FAILED(result))
    {
        switch (result)
        {
        case kBoundsFailure:
            return {fallback, Common::LogError("Quorvel::GetProductInfoT", Common::kErrorOutOfBounds, nullptr)};
        // Returned without a log entry, unlike the other failures here.
        case E_NOTIMPL: return {fallback, Common::kErrorNotImplemented};
        case E_INVALIDARG:
            return {fallback, Common::LogError("Quorvel::GetProductInfoT", Common::kErrorInvalidParameter, nullptr)};
        default: return {fallback, Common::LogError("Quorvel::GetProductInfoT", Common::kErrorSystem, nullptr)};
        }
    }
    // A wide string without text is no answer.
    const PROPVARIANT& answer = *value.Get();
    // The string copies the text before the variant is cleared on return. An answer of another
    // type, such as a number, leads to the fallback even though the query succeeded.
    if (answer.vt == VT_LPWSTR && answer.pwszVal)
        return {answer.pwszVal, Common::kErrorNone};
    return {fallback, Common::LogError("Quorvel::GetProductInfo", Common::kErrorInvalidParameter, nullptr)};
}
} // namespace Quorvel

bool IsCohabitingProductReady(const ProductDesc& desc)
{
    Common::CScopedKey root = OpenKey(HKEY_LOCAL_MACHINE, kCohabitationKey);
    // A missing or unreadable value counts as 0, so it takes a stored 2 or more to go on.
    if (!root || ReadDword(root.Get(), L"ProductCohabitation").value_or(0) < 2)
        return false;

    DWORD count = 0;
    DWORD longest = 0;
    if (RegQueryInfoKeyW(root.Get(), nullptr, nullptr, nullptr, &count, &longest, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS)
        return false;

    // The reported length leaves out the terminator, hence the extra character.
    std::vector<wchar_t> name(static_cast<size_t>(longest) + 1);
    for (DWORD index = 0; index < count; ++index)
    {
        // Set again in each round, because RegEnumKeyExW overwrites it with the length of the name
        // it returns.
        DWORD length = static_cast<DWORD>(name.size());
        LSTATUS status = RegEnumKeyExW(root.Get(), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
        // A name that grew since the count was taken is never opened cut.
        if (status == ERROR_MORE_DATA)
            continue;
        if (status != ERROR_SUCCESS)
            return false;
        Common::CScopedKey cohabitant = OpenKey(root.Get(), name.data());
        Common::CScopedKey product =
            cohabitant ? OpenKey(cohabitant.Get(), desc.product.c_str()) : Common::CScopedKey();
        std::optional<DWORD> ready = product ? ReadDword(product.Get(), L"AppIsReady") : std::nullopt;
        // The first subkey that holds the value for this product decides, whichever way: with 0 in
        // the first and 1 in the second the answer is false. Subkeys without it are passed over.
        if (ready)
            return *ready == 1;
    }
    return false;
}

ProductDesc ResolveProductDesc(const ProductDesc& requested)
{
    ProductDesc library;
    if (!IsCohabitingProductReady(requested))
    {
        if (DataSystem::GetProductDesc(library) != Common::kErrorNone)
            return requested;
        library.company = kStorageCompany;
        library.product = Quorvel::GetProductInfo(kStorageProductKey, kStorageProductFallback).first;
        return library;
    }
    if (!requested.company.empty())
        return requested;
    // What the library cannot fill keeps its default.
    static_cast<void>(DataSystem::GetProductDesc(library));
    return library;
}
