#pragma once

#include <windows.h>

namespace BenchMachine
{
// Seconds on the performance counter, for timing the benchmarks' runs.
inline double Now()
{
    LARGE_INTEGER counter;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}
} // namespace BenchMachine
