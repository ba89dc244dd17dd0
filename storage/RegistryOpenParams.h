#pragma once

#include "storage/StorageInterfaces.h"

#include <windows.h>

namespace StorageSystem
{
namespace Registry
{
// The caller's description of a storage system.
struct OpenParams
{
    HKEY root; // a predefined key
    const wchar_t* subkey;
    unsigned int accessMask; // added to every key opened
    SECURITY_ATTRIBUTES* securityAttributes;
    IStorageAllocator* allocator; // not owned; outlives the storage system
    unsigned int storageFlags;
};

// What the open of one store level works on.
struct KeyOpenParams
{
    HKEY parent;
    const wchar_t* subkey;      // native, backslash-separated
    const wchar_t* storagePath; // as the caller of OpenStore gave it; null for the storage system
};
} // namespace Registry
} // namespace StorageSystem
