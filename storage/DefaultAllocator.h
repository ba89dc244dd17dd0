#pragma once

#include "storage/StorageInterfaces.h"

namespace StorageSystem
{
// 32-byte aligned blocks from the process heap.
class CDefaultAllocator final : public IStorageAllocator
{
public:
    constexpr CDefaultAllocator() = default;
    void* Alloc(size_t size) override;
    void Free(void* block) override;
};

// One object, valid from load to unload.
IStorageAllocator* GetDefaultAllocator();
} // namespace StorageSystem
