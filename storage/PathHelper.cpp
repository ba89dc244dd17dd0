#include "storage/PathHelper.h"

#include "common/Boundary.h"
#include "common/Log.h"
#include "storage/StoreAllocator.h"

#include <cstring>
#include <cwchar>
#include <vector>

namespace StorageSystem
{
wchar_t GetPathSeparator()
{
    return L'/';
}

const wchar_t* GetForbiddenPathCharacters()
{
    return L"\\:*?\"<>|";
}

IStorageProperties* CPathHelper::Properties()
{
    // A null answer is not remembered, so the lookup is tried again at the next call.
    if (!m_properties)
        m_properties = GetStoreProperties(m_owner);
    return m_properties;
}

IStorageAllocator* CPathHelper::Allocator()
{
    if (!m_allocator)
        m_allocator = GetStoreAllocator(m_owner);
    return m_allocator;
}

// The count includes the terminator. Null means either that the owner has no allocator or that the
// allocation failed.
wchar_t* CPathHelper::AllocText(size_t characters)
{
    IStorageAllocator* allocator = Allocator();
    return allocator ? static_cast<wchar_t*>(allocator->Alloc(characters * sizeof(wchar_t))) : nullptr;
}

void CPathHelper::Free(void* block)
{
    // Returning before the allocator lookup lets a helper that never held a text be destroyed
    // without asking its owner for anything.
    if (!block)
        return;
    if (IStorageAllocator* allocator = Allocator())
        allocator->Free(block);
}

wchar_t CPathHelper::NativeSeparator()
{
    IStorageProperties* properties = Properties();
    // Zero stands for an unknown separator, and the converting loops then leave the text as it is.
    return properties ? properties->GetNativeSeparator() : L'\0';
}

Common::ErrorCode CPathHelper::CheckPath(const wchar_t* path)
{
    if (!path)
        return Common::kErrorNone;
    for (const wchar_t* c = GetForbiddenPathCharacters(); *c; ++c)
    {
        // The order of the list decides which character is reported, not the order in the path:
        // "a?b:c" is reported for ':', because ':' comes before '?' in the list.
        if (wcschr(path, *c))
            return Common::LogError("StorageSystem::CPathHelper::CheckPath", Common::kErrorInvalidParameter,
                                    L"Path '%s' contains forbiden character '%c'", path, static_cast<int>(*c));
    }
    return Common::kErrorNone;
}

Common::ErrorCode CPathHelper::AllocReplace(const wchar_t* path, wchar_t** out)
{
    if (!path)
        return Common::kErrorOutOfMemory;
    const size_t length = wcslen(path);
    wchar_t* copy = AllocText(length + 1);
    if (!copy)
        return Common::LogError("StorageSystem::CPathHelper::AllocReplace", Common::kErrorOutOfMemory, nullptr);
    memcpy(copy, path, (length + 1) * sizeof(wchar_t));
    const wchar_t separator = GetPathSeparator();
    const wchar_t native = NativeSeparator();
    if (separator && native && separator != native)
    {
        for (wchar_t* c = copy; *c; ++c)
            if (*c == separator)
                *c = native;
    }
    *out = copy;
    return Common::kErrorNone;
}

Common::ErrorCode CPathHelper::ToSplitPath(const wchar_t* path, wchar_t** block, const wchar_t** pathPart,
                                           const wchar_t** namePart)
{
    if (!path)
        return Common::LogError("StorageSystem::CPathHelper::ToSplitPath", Common::kErrorInvalidParameter, nullptr);
    const wchar_t separator = GetPathSeparator();
    if (*path == separator)
        ++path;
    const size_t n = wcslen(path);
    // One character more than the text and its terminator need, because a second terminator goes
    // between the path part and the name.
    wchar_t* copy = AllocText(n + 2);
    if (!copy)
        return Common::LogError("StorageSystem::CPathHelper::ToSplitPath", Common::kErrorOutOfMemory, nullptr);
    memcpy(copy, path, (n + 1) * sizeof(wchar_t));
    copy[n + 1] = L'\0';

    // A trailing separator belongs to the name: split at the one before it.
    size_t end = n;
    if (end > 0 && copy[end - 1] == separator)
        --end;
    // Walks back to just behind the previous separator. For "a/b/c/", n is 6, end is 5 and split
    // stops at 4, which gives the path part "a/b/" and the name "c/". Without an earlier separator
    // split reaches 0 and the whole text is the name.
    size_t split = end;
    while (split > 0 && copy[split - 1] != separator)
        --split;

    *block = copy;
    if (split == 0)
    {
        *pathPart = nullptr;
        *namePart = copy;
        return Common::kErrorNone;
    }
    // The separator sits at split - 1; the name moves one place right so that
    // the path part can end there.
    memmove(copy + split + 1, copy + split, (n - split + 1) * sizeof(wchar_t));
    // Must follow the move, since this place held the first character of the name until then.
    copy[split] = L'\0';
    *pathPart = copy;
    *namePart = copy + split + 1;
    return Common::kErrorNone;
}

Common::ErrorCode CPathHelper::SplitValuePath(const wchar_t* path, wchar_t** block, const wchar_t** pathPart,
                                              const wchar_t** namePart)
{
    // The check has to come before the conversion: the backslash is itself forbidden, so a path
    // already in native form would be refused.
    Common::ErrorCode result = CheckPath(path);
    if (result != Common::kErrorNone)
        return result;
    // On success the caller owns *block and gives it back through Free. Both parts point into that
    // block and end with it.
    result = ToSplitPath(path, block, pathPart, namePart);
    if (result != Common::kErrorNone)
        return result;
    const wchar_t separator = GetPathSeparator();
    const wchar_t native = NativeSeparator();
    if (separator && native && separator != native)
    {
        // A terminator separates the two parts, so each needs its own pass. The test of c skips a
        // null path part.
        for (const wchar_t* part : {*pathPart, *namePart})
            for (wchar_t* c = const_cast<wchar_t*>(part); c && *c; ++c)
                if (*c == separator)
                    *c = native;
    }
    return Common::kErrorNone;
}

Common::ErrorCode CPathHelper::InitializeNameAndPath(const wchar_t* path)
{
    if (!path)
        return Common::LogError("StorageSystem::CPathHelper::InitializeNameAndPath", Common::kErrorInvalidParameter,
                                nullptr);
    const wchar_t separator = GetPathSeparator();
    const size_t length = wcslen(path);
    const bool trailing = length > 0 && path[length - 1] == separator;
    const bool isStore = m_owner && m_owner->QueryInterface(IStore::kIid) != nullptr;
    if (trailing && !isStore)
        return Common::LogError("StorageSystem::CPathHelper::InitializeNameAndPath", Common::kErrorInvalidParameter,
                                L"Unexpected trailing separator");

    // Frees the old block, so path must not point into this helper's own texts. If a later step
    // fails, the helper is left without name and path.
    Reset();
    CAutoReleaseT<wchar_t> temporary(Allocator());
    // A store's name ends with a separator, so that names can be joined without adding one: "a/b"
    // becomes "a/b/" and splits into "a/" and "b/". An empty path becomes "/", whose separator
    // ToSplitPath skips, leaving an empty name.
    if (isStore && !trailing)
    {
        if (!temporary.Alloc(length + 2))
            return Common::LogError("StorageSystem::CPathHelper::InitializeNameAndPath", Common::kErrorOutOfMemory,
                                    nullptr);
        memcpy(temporary.Get(), path, length * sizeof(wchar_t));
        temporary.Get()[length] = separator;
        temporary.Get()[length + 1] = L'\0';
        path = temporary.Get();
    }
    return ToSplitPath(path, &m_block, &m_pathPart, &m_namePart);
}

void CPathHelper::Reset()
{
    // Both parts point into this block, so they are cleared along with it, and a second call finds
    // nothing to free.
    Free(m_block);
    m_block = nullptr;
    m_pathPart = nullptr;
    m_namePart = nullptr;
}

Common::ErrorCode QueryAllocAbsolutePathOf(IStorageItem* item, IStorageAllocator* allocator, wchar_t** out)
{
    if (!out)
        return Common::LogError("StorageSystem::CPathHelper::QueryAllocAbsolutePath", Common::kErrorInvalidParameter,
                                nullptr);
    auto join = [&]() -> Common::ErrorCode
    {
        std::vector<const wchar_t*> parts;
        size_t total = 0;
        for (IStorageItem* at = item; at; at = at->GetParent())
        {
            const wchar_t* name = at->GetName();
            const wchar_t* part = at->GetPath();
            parts.push_back(name);
            parts.push_back(part);
            total += (name ? wcslen(name) : 0) + (part ? wcslen(part) : 0);
        }
        auto* text = allocator ? static_cast<wchar_t*>(allocator->Alloc((total + 1) * sizeof(wchar_t))) : nullptr;
        if (!text)
            return Common::LogError("StorageSystem::CPathHelper::QueryAllocAbsolutePath", Common::kErrorOutOfMemory,
                                    nullptr);
        wchar_t* end = text;
        for (auto part = parts.rbegin(); part != parts.rend(); ++part)
        {
            if (!*part)
                continue;
            const size_t length = wcslen(*part);
            memcpy(end, *part, length * sizeof(wchar_t));
            end += length;
        }
        *end = L'\0';
        *out = text;
        return Common::kErrorNone;
    };
    return Common::GuardBoundary("StorageSystem::CPathHelper::QueryAllocAbsolutePath", join);
}

Common::ErrorCode CPathHelper::QueryAllocAbsolutePath(wchar_t** out)
{
    return QueryAllocAbsolutePathOf(m_owner, Allocator(), out);
}
} // namespace StorageSystem
