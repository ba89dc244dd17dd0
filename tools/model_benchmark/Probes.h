#pragma once

// What the benchmark asks of the process outside its measurements: the bytes
// its heaps hold, the end of a tree's change handling, and registry calls that
// the call counter does not see (another writer's). The key handles it holds
// are counted by the tests' probe (tests/support/HandleProbe.h).

#include "common/CriticalSection.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace ModelBench
{
// The bytes of the busy blocks of every heap of the process, their overhead
// included (HeapWalk).
size_t HeapBytes();

// Waits until the tree's change handling has ended: its lock free and no
// registry call for a quarter of a second. Returns when the last call after
// `since` was seen (the counter stood at `callsThen` at `since`), or `since`
// when none came.
double AwaitSettled(Common::CCriticalSection& lock, double since, uint64_t callsThen);

// The registry functions called through pointers of their own, so that the
// call counter does not see them: another writer's calls.
struct UncountedRegistry
{
    UncountedRegistry();
    LSTATUS(WINAPI* openKey)(HKEY, LPCWSTR, DWORD, REGSAM, PHKEY);
    LSTATUS(WINAPI* setValue)(HKEY, LPCWSTR, DWORD, DWORD, const BYTE*, DWORD);
    LSTATUS(WINAPI* closeKey)(HKEY);
};
} // namespace ModelBench
