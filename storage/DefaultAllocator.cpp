#include "storage/DefaultAllocator.h"

#include "common/Memory.h"

namespace StorageSystem
{
namespace
{
// Constant-initialised, so that it serves from before any other static is
// built until after the last one is gone.
constinit CDefaultAllocator g_defaultAllocator;
} // namespace

void* CDefaultAllocator::Alloc(size_t size)
{
    return Common::AllocAligned(size, 32);
}

void CDefaultAllocator::Free(void* block)
{
    Common::FreeAligned(block);
}

IStorageAllocator* GetDefaultAllocator()
{
    return &g_defaultAllocator;
}
} // namespace StorageSystem
