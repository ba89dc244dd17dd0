/*
 * Turns counted registry calls and timed samples into the benchmark's printed table. A
 * CCallSnapshot remembers the shared counters when it is made, and its methods report what has
 * been added since. PrintTable reduces the samples of each row to medians and compares them with
 * the raw side and with an earlier row of the same kind.
 */
#include "tools/model_benchmark/BenchRows.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace ModelBench
{
using BenchMachine::g_calls;
using BenchMachine::g_functions;

CCallSnapshot::CCallSnapshot() : m_total(g_calls.load())
{
    // Stored in the order of g_functions, since the methods below match counts to names by
    // position.
    for (const BenchMachine::FunctionCount& function : g_functions)
        m_functions.push_back(function.calls->load());
}

uint64_t CCallSnapshot::Total() const
{
    return g_calls.load() - m_total;
}

// Returns 0 for a name that is not counted as well as for one that was not called.
uint64_t CCallSnapshot::Of(const char* function) const
{
    for (size_t k = 0; k < m_functions.size(); ++k)
        if (strcmp(g_functions[k].name, function) == 0)
            return g_functions[k].calls->load() - m_functions[k];
    return 0;
}

// Lists only functions called since the snapshot, as name and count pairs. The function named by
// left is skipped; null skips none.
std::string CCallSnapshot::Breakdown(const char* left) const
{
    std::string text;
    for (size_t k = 0; k < m_functions.size(); ++k)
    {
        const uint64_t made = g_functions[k].calls->load() - m_functions[k];
        if (made == 0 || (left && strcmp(g_functions[k].name, left) == 0))
            continue;
        if (!text.empty())
            text += ' ';
        text += g_functions[k].name;
        text += ' ';
        text += std::to_string(made);
    }
    return text.empty() ? "no registry call" : text;
}

// Sorts calls and seconds separately, so the result may join values of two samples: (10, 3.0),
// (12, 1.0) and (20, 2.0) give 12 calls and 2.0 seconds.
Sample Median(const std::vector<Sample>& samples)
{
    if (samples.empty())
        return {};
    std::vector<uint64_t> calls;
    std::vector<double> seconds;
    for (const Sample& sample : samples)
    {
        calls.push_back(sample.calls);
        seconds.push_back(sample.seconds);
    }
    std::sort(calls.begin(), calls.end());
    std::sort(seconds.begin(), seconds.end());
    const size_t middle = samples.size() / 2;
    if (samples.size() % 2 == 1)
        return {calls[middle], seconds[middle]};
    // With an even number the two middle values are averaged; for calls this is whole-number
    // division, so 10 and 13 give 11.
    return {(calls[middle - 1] + calls[middle]) / 2, (seconds[middle - 1] + seconds[middle]) / 2};
}

namespace
{
std::string Ratio(double model, double raw)
{
    char text[32];
    if (raw <= 0)
        return "-";
    snprintf(text, sizeof(text), "%.2f", model / raw);
    return text;
}

// The power of the size with which time grows: from 2 ms at 100 to 8 ms at 200 it is log 4 / log
// 2, or 2.00. Without growth in size the divisor would be zero or negative, hence the dash.
std::string Exponent(double t2, double t1, int n2, int n1)
{
    char text[32];
    if (t1 <= 0 || t2 <= 0 || n1 <= 0 || n2 <= n1)
        return "-";
    snprintf(text, sizeof(text), "%.2f", std::log(t2 / t1) / std::log(static_cast<double>(n2) / n1));
    return text;
}
} // namespace

void PrintTable(const std::vector<Row>& rows)
{
    printf("%-15s %6s %3s %9s %9s %6s %11s %11s %6s %6s %6s %6s %8s\n", "measured", "size", "n", "calls", "raw",
           "ratio", "time ms", "raw ms", "ratio", "exp", "rawexp", "keys", "heap B");
    for (size_t r = 0; r < rows.size(); ++r)
    {
        const Row& row = rows[r];
        const Sample model = Median(row.model);
        const Sample raw = Median(row.raw);
        std::string exponent = "-";
        std::string rawExponent = "-";
        // Looks back for the nearest earlier row of the same kind that has a size, so rows of a
        // kind must come in growing order to get an exponent. Testing before the decrement keeps
        // the unsigned index from wrapping at row 0.
        for (size_t p = r; p-- > 0;)
        {
            const Row& previous = rows[p];
            if (previous.kind != row.kind || previous.profiles < 0 || row.profiles < 0)
                continue;
            exponent = Exponent(model.seconds, Median(previous.model).seconds, row.profiles, previous.profiles);
            rawExponent = Exponent(raw.seconds, Median(previous.raw).seconds, row.profiles, previous.profiles);
            break;
        }
        // A negative value means there is no figure to show; zero is printed as a real result.
        const std::string keys = row.keyHandles < 0 ? "-" : std::to_string(row.keyHandles);
        char heap[32] = "-";
        if (row.heapPerProfile >= 0)
            snprintf(heap, sizeof(heap), "%.0f", row.heapPerProfile);
        printf("%-15s %6s %3zu %9llu %9llu %6s %11.3f %11.3f %6s %6s %6s %6s %8s\n", row.kind.c_str(), row.size.c_str(),
               row.model.size(), static_cast<unsigned long long>(model.calls),
               static_cast<unsigned long long>(raw.calls),
               Ratio(static_cast<double>(model.calls), static_cast<double>(raw.calls)).c_str(), model.seconds * 1000,
               raw.seconds * 1000, Ratio(model.seconds, raw.seconds).c_str(), exponent.c_str(), rawExponent.c_str(),
               keys.c_str(), heap);
        for (const std::string& note : row.notes)
            printf("    %s\n", note.c_str());
    }
}
} // namespace ModelBench
