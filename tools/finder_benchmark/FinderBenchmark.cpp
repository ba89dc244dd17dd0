// Builds sample machines of growing size in the registry and a temporary
// folder, every application installed with its executable in its folder, and
// times the finder's questions on each against the plain finder, which makes
// only the registry and file calls that each answer needs; the two run in
// turns and their answers are compared. A miss by path is also set against
// one plain pass that reads every registry value and file of the sources
// once. The sample machine is removed again at the end.
//
//   wine-run hp_finder_benchmark.exe [repetitions [largest scale]]
//
// It writes the machine-wide keys of the stores: run it alone, never beside
// the tests, in a prefix that holds no Steam or Epic entry of its own.

#include "common/StringUtils.h"
#include "profile_module/finder/InstalledAppFinder.h"
#include "tools/bench_machine/Interleaved.h"
#include "tools/bench_machine/PlainFinder.h"
#include "tools/bench_machine/RegistryCallCounter.h"
#include "tools/bench_machine/SampleMachine.h"

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

namespace
{
using namespace BenchMachine;

struct Question
{
    const char* name;
    std::wstring path;
    Plain::Entry entry;
    // 0 when the question must be answered, 14 when it must not.
    Common::ErrorCode expected;
};

void PrintRow(const char* name, const char* kind, const Comparison& c, bool right)
{
    printf("  %-16s %-8s %10.2f %10.2f %7.2f %9.0f/%-6.0f %9.0f/%-6.0f%s\n", name, kind, c.ModuleSeconds() * 1000,
           c.PlainSeconds() * 1000, c.Ratio(), c.MedianOf(c.module, &Sample::registryCalls),
           c.MedianOf(c.module, &Sample::fileCalls), c.MedianOf(c.plain, &Sample::registryCalls),
           c.MedianOf(c.plain, &Sample::fileCalls), right ? "" : "  WRONG ANSWER");
}
} // namespace

int main(int argc, char** argv)
{
    const int repetitions = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const double largest = argc > 2 ? atof(argv[2]) : 4;
    if (HasGameStoresOfItsOwn())
    {
        fprintf(stderr, "This machine has Steam or Epic entries of its own; the benchmark leaves them alone.\n");
        return 1;
    }
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring root = std::wstring(temp) + L"hp-finder-benchmark-" + std::to_wstring(GetCurrentProcessId());
    CountRegistryCalls();
    CountFileCalls();

    std::vector<double> scales;
    for (double scale : {0.25, 0.5, 1.0, 2.0, 4.0})
        if (scale <= largest)
            scales.push_back(scale);
    std::vector<double> missByPath;
    std::vector<double> rawTimes;
    bool allRight = true;
    printf("Times in ms, medians of %d runs in turns; ratio = median of finder / plain finder per pair; calls are "
           "registry/file.\n",
           repetitions);
    for (double scale : scales)
    {
        SampleMachine machine(scale, root, true);
        const Questions& q = machine.GetQuestions();
        auto entry = [](const std::wstring& key, uint64_t steamId, const wchar_t* exeName) {
            return Plain::Entry{key, steamId, exeName, L"Bench"};
        };
        const Question questions[] = {
            {"uninstall first", q.uninstallFirstPath, entry(q.uninstallFirstKey, 0, L"app.exe"), 0},
            {"uninstall last", q.uninstallLastPath, entry(q.uninstallLastKey, 0, L"app.exe"), 0},
            {"steam first", q.steamFirstPath, entry(L"HpSteam", q.steamFirstId, L"game.exe"), 0},
            {"steam last", q.steamLastPath, entry(L"HpSteam", q.steamLastId, L"game.exe"), 0},
            {"package first", q.packageFirstPath, entry(q.packageFirstKey, 0, L"app.exe"), 0},
            {"package last", q.packageLastPath, entry(q.packageLastKey, 0, L"app.exe"), 0},
            {"epic first", q.epicFirstPath, entry(q.epicFirstKey, 0, L"app.exe"), 0},
            {"epic last", q.epicLastPath, entry(q.epicLastKey, 0, L"app.exe"), 0},
            {"miss", L"C:\\HpNowhere\\Tools\\tool.exe", entry(L"HpNowhere", 999999, L"app.exe"), 14},
        };

        // One plain pass, in turns with a miss by path of the finder.
        CInstalledAppFinder finder;
        InstalledAppRecord record;
        const Comparison pass = Interleave(
            repetitions, [&](int) { finder.FindByExecutablePath(L"C:\\HpNowhere\\Tools\\tool.exe", &record); },
            [&](int) { RawPass(machine.Libraries()); }, [] {});
        rawTimes.push_back(pass.PlainSeconds());
        missByPath.push_back(pass.ModuleSeconds());

        printf("\nMachine x%.2f: %d Uninstall entries, %d Steam games, %d packages, %d Epic manifests; one plain pass "
               "of everything %.1f ms, a miss by path %.2f times it\n",
               scale, static_cast<int>(kUninstallEntries * scale), static_cast<int>(kSteamGames * scale),
               static_cast<int>(kPackages * scale), static_cast<int>(kEpicManifests * scale),
               pass.PlainSeconds() * 1000, pass.Ratio());
        printf("  %-16s %-8s %10s %10s %7s %16s %16s\n", "question", "by", "finder", "plain", "ratio", "finder calls",
               "plain calls");
        for (const Question& question : questions)
        {
            Common::ErrorCode pathCode = 0;
            bool pathRight = true;
            Plain::Answer answer;
            const Comparison byPath = Interleave(
                repetitions,
                [&](int)
                {
                    pathCode = finder.FindByExecutablePath(question.path.c_str(), &record);
                    pathRight = pathRight && pathCode == question.expected;
                },
                [&](int)
                {
                    const bool found = Plain::ByPath(question.path, answer);
                    pathRight = pathRight && Plain::SameAnswer(pathCode == Common::kErrorNone, record, found, answer);
                },
                [] {});
            Common::ErrorCode entryCode = 0;
            bool entryRight = true;
            const Comparison byEntry = Interleave(
                repetitions,
                [&](int)
                {
                    WhiteAppEntry white = Plain::ToWhiteEntry<WhiteAppEntry>(question.entry);
                    entryCode = finder.FindByWhiteListRecord(&white, &record);
                    entryRight = entryRight && entryCode == question.expected &&
                                 (entryCode != 0 || record.szExecutablePath[0] != L'\0');
                },
                [&](int)
                {
                    const bool found = Plain::ByEntry(question.entry, answer);
                    entryRight =
                        entryRight && Plain::SameAnswer(entryCode == Common::kErrorNone, record, found, answer);
                },
                [] {});
            PrintRow(question.name, "path", byPath, pathRight);
            PrintRow("", "entry", byEntry, entryRight);
            allRight = allRight && pathRight && entryRight;
        }
    }

    printf("\nGrowth of a miss by path (time exponent from one machine to the next, 1 is linear):\n");
    for (size_t i = 1; i < scales.size(); ++i)
    {
        const double size = std::log(scales[i] / scales[i - 1]);
        printf("  x%.2f -> x%.2f: finder %.2f, plain pass %.2f\n", scales[i - 1], scales[i],
               std::log(missByPath[i] / missByPath[i - 1]) / size, std::log(rawTimes[i] / rawTimes[i - 1]) / size);
    }
    return allRight ? 0 : 1;
}
