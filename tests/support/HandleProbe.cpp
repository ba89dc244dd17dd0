#include "tests/support/HandleProbe.h"

#include <windows.h>

#include <cwchar>
#include <vector>
#include <winternl.h>

namespace TestSupport
{
int OpenHandles(const wchar_t* type)
{
    const size_t typeLength = wcslen(type);
    int count = 0;
    int free = 0;
    for (ULONG_PTR value = 4; free < 4096; value += 4)
    {
        alignas(8) BYTE buffer[1024];
        ULONG length = 0;
        if (!NT_SUCCESS(
                NtQueryObject(reinterpret_cast<HANDLE>(value), ObjectTypeInformation, buffer, sizeof(buffer), &length)))
        {
            ++free;
            continue;
        }
        free = 0;
        const auto* info = reinterpret_cast<const PUBLIC_OBJECT_TYPE_INFORMATION*>(buffer);
        if (info->TypeName.Length == typeLength * sizeof(wchar_t) &&
            wcsncmp(info->TypeName.Buffer, type, typeLength) == 0)
            ++count;
    }
    return count;
}

size_t HeapBlocks()
{
    std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr) + 16);
    heaps.resize(GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data()));
    size_t blocks = 0;
    for (HANDLE heap : heaps)
    {
        if (!HeapLock(heap))
            continue;
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heap, &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
                ++blocks;
        HeapUnlock(heap);
    }
    return blocks;
}
} // namespace TestSupport
