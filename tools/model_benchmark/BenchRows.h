#pragma once

// The rows the model benchmark prints: for each thing measured, the runs of
// the model and of the plain loop, taken in turns, and their medians.

#include "tools/bench_machine/Clock.h"
#include "tools/bench_machine/RegistryCallCounter.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ModelBench
{
// One run: the registry calls made meanwhile by every thread of the process,
// and its seconds.
struct Sample
{
    uint64_t calls = 0;
    double seconds = 0;
};

// The registry calls made since it was taken, in all and per function.
class CCallSnapshot
{
public:
    CCallSnapshot();
    uint64_t Total() const;
    uint64_t Of(const char* function) const;
    // "RegCloseKey 13 RegOpenKeyExW 21 ...", the functions called since, except `left`.
    std::string Breakdown(const char* left = nullptr) const;

private:
    uint64_t m_total;
    std::vector<uint64_t> m_functions;
};

// Runs `work` once; the breakdown of its calls goes to `breakdown` when given.
template <class Work> Sample Measure(Work&& work, std::string* breakdown = nullptr)
{
    const CCallSnapshot before;
    const double start = BenchMachine::Now();
    work();
    const double seconds = BenchMachine::Now() - start;
    const Sample sample{before.Total(), seconds};
    if (breakdown)
        *breakdown = before.Breakdown();
    return sample;
}

struct Row
{
    Row(std::string kindOf, std::string sizeText, int count = -1)
        : kind(std::move(kindOf)), size(std::move(sizeText)), profiles(count)
    {
    }

    std::string kind;  // what was measured: "open", "release", ...
    std::string size;  // the column text: "empty", "filled" or the count of stored profiles
    int profiles = -1; // the count the growth exponent is taken over; -1 for none
    std::vector<Sample> model;
    std::vector<Sample> raw;
    int keyHandles = -1;            // registry key handles held by the open model; -1 when not probed
    double heapPerProfile = -1;     // heap bytes per stored profile; -1 when not taken
    std::vector<std::string> notes; // printed under the row
};

// The median calls and the median time, each taken on its own.
Sample Median(const std::vector<Sample>& samples);

// The table of every row; a row's growth exponent is taken from the row of the
// same kind before it that has a smaller count.
void PrintTable(const std::vector<Row>& rows);
} // namespace ModelBench
