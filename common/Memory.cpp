/*
 * Serves blocks from the process heap; an aligned block keeps its raw address just below itself,
 * so it must go back through FreeAligned and not FreeHeap.
 */
#include "common/Memory.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace Common
{
void* AllocHeap(size_t size)
{
    return HeapAlloc(GetProcessHeap(), 0, size);
}

bool FreeHeap(void* block)
{
    return HeapFree(GetProcessHeap(), 0, block) != FALSE;
}

void* AllocAligned(size_t size, size_t alignment)
{
    if (alignment == 0)
        alignment = 1;
    // The raw address is kept in the 8 bytes below the aligned block.
    constexpr size_t kHeader = sizeof(void*);
    size_t total = 0;
    if (__builtin_add_overflow(size, alignment, &total) || __builtin_add_overflow(total, kHeader - 1, &total))
        return nullptr;
    void* raw = AllocHeap(total);
    if (!raw)
        return nullptr;
    uintptr_t first = reinterpret_cast<uintptr_t>(raw) + kHeader;
    // Division instead of a mask also serves alignments that are no power of two. Raw 0x1000 with
    // alignment 16 gives first 0x1008 and aligned 0x1010, with raw kept at 0x1008.
    uintptr_t aligned = (first + alignment - 1) / alignment * alignment;
    reinterpret_cast<void**>(aligned)[-1] = raw;
    return reinterpret_cast<void*>(aligned);
}

void FreeAligned(void* block)
{
    if (block)
        FreeHeap(static_cast<void**>(block)[-1]);
}

void* CopyBytes(void* destination, const void* source, size_t size)
{
    // A size of zero touches neither pointer, so both may then be null.
    if (size != 0)
        memcpy(destination, source, size);
    return destination;
}
} // namespace Common
