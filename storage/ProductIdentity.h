#pragma once

#include "common/CriticalSection.h"
#include "common/ErrorCode.h"
#include "common/Guid.h"
#include "common/ScopedHandles.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

// The identity under which a product's stores live. A value: copied field by
// field, owning its strings.
struct ProductDesc
{
    // Company "Quorvel", product "Tolvane", version "1"."6", flags 0.
    ProductDesc();

    std::wstring company;
    std::wstring product;
    std::wstring majorVersion; // text, not a number
    std::wstring minorVersion;
    // Which version parts the product key path carries.
    uint32_t keyPathFlags;

    friend bool operator==(const ProductDesc&, const ProductDesc&) = default;
};

// Libraries of the product found beside this module or in a folder above it,
// by full path. Each is loaded once and released when the cache goes.
class CSiblingLibraryCache
{
public:
    CSiblingLibraryCache() = default;
    ~CSiblingLibraryCache() = default;
    CSiblingLibraryCache(const CSiblingLibraryCache&) = delete;
    CSiblingLibraryCache& operator=(const CSiblingLibraryCache&) = delete;

private:
    friend HMODULE LoadSiblingLibrary(CSiblingLibraryCache& cache, const wchar_t* name);

    Common::CCriticalSection m_lock;
    std::unordered_map<std::wstring, Common::CScopedLibrary> m_libraries;
};

// The library `name` from the nearest of this module's folder and the folders
// above it, up to the drive's root; null when there is none or it cannot be
// loaded. The folders are searched on every call; a full path is loaded once.
HMODULE LoadSiblingLibrary(CSiblingLibraryCache& cache, const wchar_t* name);

namespace DataSystem
{
// Fills all of desc (flags 0) from the product-information library; 14 with
// desc unchanged when the library names no company or no product. Its callers
// keep their defaults then.
[[nodiscard]] Common::ErrorCode GetProductDesc(ProductDesc& desc);
} // namespace DataSystem

namespace Quorvel
{
// One text property of the product, or `fallback` with the failure's code.
// Throws only std::bad_alloc.
std::pair<std::wstring, Common::ErrorCode> GetProductInfo(const Common::GUID& key, const std::wstring& fallback);
} // namespace Quorvel

// Whether another product that shares the machine says it is ready for `desc`'s
// product. Read afresh from the registry on every call; throws only std::bad_alloc.
bool IsCohabitingProductReady(const ProductDesc& desc);

// The identity under which a model is finally opened. Throws only std::bad_alloc.
ProductDesc ResolveProductDesc(const ProductDesc& requested);
