// Builds sample machines of growing size in the registry and a temporary
// folder, times the finder's questions on each against a plain pass that reads
// the same registry values and files once each, prints both side by side, and
// removes the sample machine again.
//
//   wine-run hp_finder_benchmark.exe [repetitions [largest scale]]
//
// It writes the machine-wide keys of the stores: run it alone, never beside
// the tests, in a prefix that holds no Steam or Epic entry of its own.

#include "common/ScopedHandles.h"
#include "profile_module/finder/InstalledAppFinder.h"
#include "tools/bench_machine/Clock.h"
#include "tools/bench_machine/SampleMachine.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <initializer_list>
#include <string>
#include <vector>

namespace
{
using namespace BenchMachine;

// Runs the work repetitions + 1 times and returns the middle time of the timed runs. It needs at
// least one repetition, because an empty list has no middle element; main raises smaller arguments
// to 1.
template <class Work> double MedianSeconds(int repetitions, Work&& work)
{
    // This run is left out of the samples, so that first-use costs such as cold caches do not
    // count.
    work();
    std::vector<double> times;
    for (int i = 0; i < repetitions; ++i)
    {
        const double start = Now();
        work();
        times.push_back(Now() - start);
    }
    std::sort(times.begin(), times.end());
    // With 5 samples this is index 2, the true middle; with 4 it is also index 2, the upper of the
    // two middle values.
    return times[times.size() / 2];
}

// A question is asked either by path or by key and Steam id; the fields of the other form stay
// empty or 0.
struct Question
{
    const char* name;
    std::wstring path;
    std::wstring key;
    uint64_t steamId;
    // 0 when the question must be answered, 14 when it must not.
    Common::ErrorCode expected;
};

WhiteAppEntry EntryOf(const Question& question)
{
    // The zeroed record matters: wcsncpy adds no terminator when the key fills all 255 characters.
    WhiteAppEntry entry = {};
    wcsncpy(entry.szKey, question.key.c_str(), 255);
    entry.uSteamAppId = question.steamId;
    wcscpy(entry.szExeName, L"game.exe");
    wcscpy(entry.szDisplayName, L"Bench");
    return entry;
}
} // namespace

int main(int argc, char** argv)
{
    // Text that is not a number becomes 0 in atoi and is then raised to 1.
    const int repetitions = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const double largest = argc > 2 ? atof(argv[2]) : 4;
    if (HasGameStoresOfItsOwn())
    {
        fprintf(stderr, "This machine has Steam or Epic entries of its own; the benchmark leaves them alone.\n");
        return 1;
    }
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // GetTempPathW ends its result with a backslash, so the folder name follows directly. The
    // process id keeps runs apart.
    const std::wstring root = std::wstring(temp) + L"hp-finder-benchmark-" + std::to_wstring(GetCurrentProcessId());

    // Kept in ascending order, since the growth table compares neighbours. A limit below 0.25
    // leaves the list empty, and then just the headings are printed.
    std::vector<double> scales;
    for (double scale : {0.25, 0.5, 1.0, 2.0, 4.0})
        if (scale <= largest)
            scales.push_back(scale);
    // This list and the next gain one element per scale, so index i means the same machine in all
    // three.
    std::vector<double> missByPath;
    std::vector<double> rawTimes;
    printf("Times in ms, median of %d; ratio = finder / plain pass of the same registry values and files.\n",
           repetitions);
    for (double scale : scales)
    {
        // The machine lives for one pass of the loop and is destroyed before the next size is
        // built.
        SampleMachine machine(scale, root);
        const Questions& q = machine.GetQuestions();
        std::vector<std::wstring> libraries = {root + L"\\Steam", root + L"\\Library00001", root + L"\\Library00002"};
        // This one time is the divisor of every ratio printed for this machine.
        const double raw = MedianSeconds(repetitions, [&] { RawPass(libraries); });
        rawTimes.push_back(raw);

        // Row i here and row i of byEntry share one output line under this table's name, so both
        // need the same order and length. The miss must stay last, because the growth table takes
        // its time from the last row.
        const Question byPath[] = {
            {"uninstall first", q.uninstallFirstPath, L"", 0, 0},
            {"uninstall last", q.uninstallLastPath, L"", 0, 0},
            {"steam first", q.steamFirstPath, L"", 0, 0},
            {"steam last", q.steamLastPath, L"", 0, 0},
            {"package first", q.packageFirstPath, L"", 0, 0},
            {"package last", q.packageLastPath, L"", 0, 0},
            {"epic first", q.epicFirstPath, L"", 0, 0},
            {"epic last", q.epicLastPath, L"", 0, 0},
            {"miss", L"C:\\HpNowhere\\Tools\\tool.exe", L"", 0, 14},
        };
        // The two Steam rows carry the same key and differ in the id alone.
        const Question byEntry[] = {
            {"uninstall first", L"", q.uninstallFirstKey, 0, 0},
            {"uninstall last", L"", q.uninstallLastKey, 0, 0},
            {"steam first", L"", L"HpSteam", q.steamFirstId, 0},
            {"steam last", L"", L"HpSteam", q.steamLastId, 0},
            {"package first", L"", q.packageFirstKey, 0, 0},
            {"package last", L"", q.packageLastKey, 0, 0},
            {"epic first", L"", q.epicFirstKey, 0, 0},
            {"epic last", L"", q.epicLastKey, 0, 0},
            {"miss", L"", L"HpNowhere", 999999, 14},
        };

        printf("\nMachine x%.2f: %d Uninstall entries, %d Steam games, %d packages, %d Epic manifests; plain pass "
               "%.1f ms\n",
               scale, static_cast<int>(kUninstallEntries * scale), static_cast<int>(kSteamGames * scale),
               static_cast<int>(kPackages * scale), static_cast<int>(kEpicManifests * scale), raw * 1000);
        printf("  %-16s %12s %7s   %12s %7s\n", "question", "by path ms", "ratio", "by entry ms", "ratio");
        // One finder serves all rows of a machine, so whatever it keeps from one question is there
        // for the next.
        CInstalledAppFinder finder;
        for (size_t i = 0; i < std::size(byPath); ++i)
        {
            InstalledAppRecord record;
            Common::ErrorCode pathCode = 0;
            // The code is overwritten on each run, so the check below sees the answer of the last
            // one.
            const double pathTime = MedianSeconds(
                repetitions, [&] { pathCode = finder.FindByExecutablePath(byPath[i].path.c_str(), &record); });
            WhiteAppEntry entry = EntryOf(byEntry[i]);
            Common::ErrorCode entryCode = 0;
            const double entryTime =
                MedianSeconds(repetitions, [&] { entryCode = finder.FindByWhiteListRecord(&entry, &record); });
            // The mark appears when either of the two answers differs from the expected code; it
            // does not change the exit code.
            printf("  %-16s %12.2f %7.2f   %12.2f %7.2f%s\n", byPath[i].name, pathTime * 1000, pathTime / raw,
                   entryTime * 1000, entryTime / raw,
                   pathCode != byPath[i].expected || entryCode != byEntry[i].expected ? "  WRONG ANSWER" : "");
            if (i + 1 == std::size(byPath))
                missByPath.push_back(pathTime);
        }
    }

    printf("\nGrowth of a miss by path (time exponent from one machine to the next, 1 is linear):\n");
    for (size_t i = 1; i < scales.size(); ++i)
    {
        // The exponent is log(time ratio) / log(size ratio). When the size doubles, 10 ms growing
        // to 20 ms gives 1, and 10 ms growing to 40 ms gives 2.
        const double size = std::log(scales[i] / scales[i - 1]);
        printf("  x%.2f -> x%.2f: finder %.2f, plain pass %.2f\n", scales[i - 1], scales[i],
               std::log(missByPath[i] / missByPath[i - 1]) / size, std::log(rawTimes[i] / rawTimes[i - 1]) / size);
    }
    return 0;
}
