#pragma once

#include <cstddef>

namespace Common
{
// Process-heap blocks; null when none is available.
void* AllocHeap(size_t size);
bool FreeHeap(void* block);

// A block whose address is a multiple of `alignment`; null when none is
// available or the size cannot be served. A null block is accepted by FreeAligned.
void* AllocAligned(size_t size, size_t alignment);
void FreeAligned(void* block);

void* CopyBytes(void* destination, const void* source, size_t size);
} // namespace Common
