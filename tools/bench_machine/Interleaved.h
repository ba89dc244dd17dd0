#pragma once

// Two loops timed in turns (module, plain, module, plain...), so that a change
// of the machine's load falls on both alike: the medians of each and of the
// ratio of each pair, with the calls each made on the measuring thread.

#include "tools/bench_machine/Clock.h"
#include "tools/bench_machine/RegistryCallCounter.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace BenchMachine
{
// One timed run.
struct Sample
{
    double seconds;
    uint64_t registryCalls;
    uint64_t fileCalls;
};

template <class Work> Sample Measure(Work&& work)
{
    const uint64_t registry = t_calls[kRegistryCall];
    const uint64_t files = t_calls[kFileCall];
    const double start = Now();
    work();
    const double seconds = Now() - start;
    return {seconds, t_calls[kRegistryCall] - registry, t_calls[kFileCall] - files};
}

template <class T> T Median(std::vector<T> values)
{
    if (values.empty())
        return T();
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Comparison
{
    std::vector<Sample> module;
    std::vector<Sample> plain;

    template <class Field> double MedianOf(const std::vector<Sample>& samples, Field field) const
    {
        std::vector<double> values;
        for (const Sample& sample : samples)
            values.push_back(static_cast<double>(sample.*field));
        return Median(values);
    }
    double ModuleSeconds() const { return MedianOf(module, &Sample::seconds); }
    double PlainSeconds() const { return MedianOf(plain, &Sample::seconds); }
    // The median of the pairs' ratios: each pair ran under one load.
    double Ratio() const
    {
        std::vector<double> ratios;
        for (size_t i = 0; i < module.size() && i < plain.size(); ++i)
            ratios.push_back(module[i].seconds / plain[i].seconds);
        return Median(ratios);
    }
};

// Runs `module(i)` and `plain(i)` in turns for i from 0 to `rounds` - 1, after
// one run of each that is not measured; `settle()` runs unmeasured after every
// module run, so that what the module left running ends before the plain run.
template <class Module, class Plain, class Settle>
Comparison Interleave(int rounds, Module&& module, Plain&& plain, Settle&& settle)
{
    Comparison comparison;
    module(-1);
    settle();
    plain(-1);
    for (int i = 0; i < rounds; ++i)
    {
        comparison.module.push_back(Measure([&] { module(i); }));
        settle();
        comparison.plain.push_back(Measure([&] { plain(i); }));
    }
    return comparison;
}
} // namespace BenchMachine
