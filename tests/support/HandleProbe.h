#pragma once

#include <windows.h>

#include <cstddef>

namespace TestSupport
{
// The handles this process holds whose object type is `type` ("Key",
// "Event", ...), found by asking NtQueryObject about one handle value after
// another. GetProcessHandleCount cannot count them: under Wine it succeeds
// and always reports 0. Wine hands out the lowest free value, so the probe
// ends after 4,096 free values in a row.
int OpenHandles(const wchar_t* type);

// The busy blocks of a heap, found by walking it: their count, the bytes
// handed out in them and the heap's own bytes beside them.
struct HeapUse
{
    size_t blocks = 0;
    size_t dataBytes = 0;
    size_t overheadBytes = 0;
};
HeapUse BusyHeap(HANDLE heap);
// The same over every heap of the process (the runtime allocates from a heap
// of its own).
HeapUse BusyHeaps();

// The busy blocks of every heap of the process.
inline size_t HeapBlocks()
{
    return BusyHeaps().blocks;
}
} // namespace TestSupport
