#pragma once

#include "storage/StorageInterfaces.h"

namespace StorageSystem
{
// "/": the separator of storage paths.
wchar_t GetPathSeparator();
// The characters no value name may hold, in the order they are checked.
const wchar_t* GetForbiddenPathCharacters();

// From the storage system down to the item: each path part and name, in a
// new text from `allocator`.
[[nodiscard]] Common::ErrorCode QueryAllocAbsolutePathOf(IStorageItem* item, IStorageAllocator* allocator,
                                                         wchar_t** out);

// The name and path of one store, value or storage system, and the path
// rules of the storage. Its texts come from the storage allocator.
class CPathHelper
{
public:
    explicit CPathHelper(IStorageItem* owner) : m_owner(owner) {}
    ~CPathHelper() { Reset(); }
    CPathHelper(const CPathHelper&) = delete;
    CPathHelper& operator=(const CPathHelper&) = delete;

    // From the storage system down to the owner: each path part and name.
    virtual Common::ErrorCode QueryAllocAbsolutePath(wchar_t** out);

    // 11 when a value path holds a forbidden character; null passes.
    [[nodiscard]] Common::ErrorCode CheckPath(const wchar_t* path);
    // A copy in which every "/" is the native separator.
    [[nodiscard]] Common::ErrorCode AllocReplace(const wchar_t* path, wchar_t** out);
    // Splits into a new block: the part in front of the name (ending with
    // "/", or null) and the name. One leading "/" is skipped.
    [[nodiscard]] Common::ErrorCode ToSplitPath(const wchar_t* path, wchar_t** block, const wchar_t** pathPart,
                                                const wchar_t** namePart);
    // CheckPath, ToSplitPath, then both parts in native form: a registry
    // subkey ending with a backslash (or null) and a value name.
    [[nodiscard]] Common::ErrorCode SplitValuePath(const wchar_t* path, wchar_t** block, const wchar_t** pathPart,
                                                   const wchar_t** namePart);
    // The owner's own name and path, from the path it was opened with.
    [[nodiscard]] Common::ErrorCode InitializeNameAndPath(const wchar_t* path);
    void Reset();

    const wchar_t* GetPathPart() const { return m_pathPart; }
    const wchar_t* GetNamePart() const { return m_namePart; }

    void Free(void* block);

private:
    IStorageProperties* Properties();
    IStorageAllocator* Allocator();
    wchar_t* AllocText(size_t characters);
    wchar_t NativeSeparator();

    wchar_t* m_block = nullptr;
    const wchar_t* m_pathPart = nullptr;
    const wchar_t* m_namePart = nullptr;
    IStorageItem* m_owner;
    // Taken on first need: the owner is not built yet when its helper is.
    IStorageProperties* m_properties = nullptr;
    IStorageAllocator* m_allocator = nullptr;
};
} // namespace StorageSystem
