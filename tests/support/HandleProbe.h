#pragma once

#include <cstddef>

namespace TestSupport
{
// The handles this process holds whose object type is `type` ("Key",
// "Event", ...), found by asking NtQueryObject about one handle value after
// another. GetProcessHandleCount cannot count them: under Wine it succeeds
// and always reports 0. Wine hands out the lowest free value, so the probe
// ends after 4,096 free values in a row.
int OpenHandles(const wchar_t* type);

// The busy blocks of every heap of the process (the runtime allocates from a
// heap of its own), found by walking each heap.
size_t HeapBlocks();
} // namespace TestSupport
