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

HeapUse BusyHeap(HANDLE heap)
{
    HeapUse use;
    if (!HeapLock(heap))
        return use;
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heap, &entry))
        if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
        {
            ++use.blocks;
            use.dataBytes += entry.cbData;
            use.overheadBytes += entry.cbOverhead;
        }
    HeapUnlock(heap);
    return use;
}

HeapUse BusyHeaps()
{
    std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr) + 16);
    heaps.resize(GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data()));
    HeapUse total;
    for (HANDLE heap : heaps)
    {
        const HeapUse use = BusyHeap(heap);
        total.blocks += use.blocks;
        total.dataBytes += use.dataBytes;
        total.overheadBytes += use.overheadBytes;
    }
    return total;
}
} // namespace TestSupport
