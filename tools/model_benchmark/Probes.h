#pragma once

// What the benchmark asks of the process outside its measurements: the
// registry key handles it holds.

namespace ModelBench
{
// The open handles of this process whose object type is "Key", probed handle
// value by handle value with NtQueryObject (Wine hands out the lowest free
// value; the probe ends after 4,096 free values in a row).
int KeyHandles();
} // namespace ModelBench
