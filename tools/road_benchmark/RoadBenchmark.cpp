// Times the road of one new process through the profile module's pieces: find
// its profile in the "Profiles" store, sync the white list, find again, name it
// through the finder and add its profile, with 1,000 profiles in the store and
// 200 white-list entries, on the finder benchmark's large sample machine. Beside
// it a plain loop does the same registry and file work with the system's calls;
// both are printed side by side with the registry calls per compared profile.
// Registry calls are counted by redirecting this program's own imports of the
// registry functions, which the module's static libraries share.
//
//   wine-run hp_road_benchmark.exe [roads]
//
// It writes the machine-wide keys of the stores: run it alone, never beside the
// tests, in a prefix that holds no Steam or Epic entry of its own.

#include "common/ScopedHandles.h"
#include "common/StringUtils.h"
#include "models/state/HalvornDataSystem.h"
#include "profile_module/ProfilesStore.h"
#include "profile_module/WhiteList.h"
#include "profile_module/finder/InstalledAppFinder.h"
#include "storage/ProductStorage.h"
#include "tools/bench_machine/Clock.h"
#include "tools/bench_machine/RegistryCallCounter.h"
#include "tools/bench_machine/SampleMachine.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace BenchMachine;

constexpr int kStoredProfiles = 1000;
constexpr int kWhiteListEntries = 200;

// Path below the product key; Run joins the two to reach the store's profiles directly through the
// registry.
const wchar_t kProfilesKey[] = L"{703F89B6-57E8-4B2D-A4C1-F56E236D64FA}\\{3F2BF6E8-A7FC-11E5-8367-F07959607BB1}";
// The names of the three values RawAdd writes for a profile. RawFind compares the last one, the
// executable's path.
const wchar_t kFriendlyNameValue[] = L"{5B6749F1-B86D-11E5-A837-0800200C9A66}";
const wchar_t kStateValue[] = L"{5B6749F2-B86D-11E5-A837-0800200C9A66}";
const wchar_t kExePathValue[] = L"{5B677100-B86D-11E5-A837-0800200C9A66}";

// One white-list entry and the source that answers it.
enum class Source
{
    Uninstall,
    Steam,
    Package,
    Epic
};
struct ListedApp
{
    // The source decides which branch of RawAsk does the work. The id is 0 except for Steam, and
    // the index is the number of the sample entry from which RawAsk derives a folder or a hive.
    Source source;
    std::wstring key;
    uint64_t steamId;
    int index;
};

// Spread over the machine's sources in the shares of its sizes.
std::vector<ListedApp> ListedApps()
{
    std::vector<ListedApp> apps;
    for (int i = 0; i < kWhiteListEntries; ++i)
    {
        // Of every ten entries four are Uninstall, three Steam, two packages and one Epic, which
        // makes 80, 60, 40 and 20 of the 200.
        const int share = i % 10;
        if (share < 4)
        {
            // Stretches i over the whole source: with 400 entries, i = 101 gives index 202. The
            // multiplication has to come first, because 101 / 200 is 0 in integers. As i stays
            // below 200, the index stays below the source's size.
            const int index = i * kUninstallEntries / kWhiteListEntries;
            apps.push_back({Source::Uninstall, Numbered(L"HpBench", index), 0, index});
        }
        else if (share < 7)
        {
            // All Steam entries share one key, so the id is what tells them apart.
            const int index = i * kSteamGames / kWhiteListEntries;
            apps.push_back({Source::Steam, L"HpSteam", static_cast<uint64_t>(100000 + index), index});
        }
        else if (share < 9)
        {
            // The first quarter of the packages takes the M name and the rest the U name: of 100
            // packages, 0 to 24 are M. RawAsk splits at the same place to choose the hive, so the
            // two must change together.
            const int index = i * kPackages / kWhiteListEntries;
            apps.push_back(
                {Source::Package, Numbered(index < kPackages / 4 ? L"HpBench.M" : L"HpBench.U", index), 0, index});
        }
        else
        {
            const int index = i * kEpicManifests / kWhiteListEntries;
            apps.push_back({Source::Epic, Numbered(L"HpEpic", index), 0, index});
        }
    }
    return apps;
}

// One line per entry with four fields between bars: "Listed " and the key, the executable, the
// Steam id, and the key again. An Epic entry with key K becomes "Listed K|app.exe|0|K".
std::string WhiteListBytes(const std::vector<ListedApp>& apps)
{
    std::string bytes;
    for (const ListedApp& app : apps)
        bytes += "Listed " + Narrow(app.key) + "|" + (app.source == Source::Steam ? "game.exe" : "app.exe") + "|" +
                 std::to_string(app.steamId) + "|" + Narrow(app.key) + "\r\n";
    return bytes;
}

// The new processes of the roads live in other folders, so none of them matches a stored path.
std::wstring StoredPath(int i)
{
    return Numbered(L"C:\\HpBench\\Profiles\\App", i) + L"\\app.exe";
}

// ---------------------------------------------------------------------------
// The plain loop.

struct RawStore
{
    // The key RawFind walks, which is the module's own store, so both sides search the same
    // profiles.
    std::wstring profiles;
    // RawAdd writes below this separate key, so the plain roads do not lengthen the store they
    // walk.
    std::wstring added;
    int next = 0;
    // Counts the profiles RawFind looked at. It adds up over calls until Run sets it back to 0.
    uint64_t compared = 0;
};

// The first stored profile with this path in any case, as a walk over the keys.
bool RawFind(RawStore& store, const std::wstring& path)
{
    Common::CScopedKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, store.profiles.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key.Receive()) !=
        ERROR_SUCCESS)
        return false;
    wchar_t name[260];
    for (DWORD index = 0;; ++index)
    {
        // Set anew on each turn, because RegEnumKeyExW replaces it with the length of the name it
        // returned.
        DWORD length = 260;
        // The end of the list and any other failure both mean that no match was found.
        if (RegEnumKeyExW(key.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            return false;
        Common::CScopedKey profile;
        if (RegOpenKeyExW(key.Get(), name, 0, KEY_READ | KEY_WOW64_64KEY, profile.Receive()) != ERROR_SUCCESS)
            continue;
        // The buffer is zeroed and one character longer than the size passed to the query, so a
        // value stored without a terminator still ends.
        wchar_t stored[261] = {};
        DWORD bytes = sizeof(stored) - sizeof(wchar_t);
        // Counted before the read, so a profile without a path counts as well.
        ++store.compared;
        // CompareStringOrdinal gets TRUE to ignore case, and -1 for both lengths, which relies on
        // terminated strings.
        if (RegQueryValueExW(profile.Get(), kExePathValue, nullptr, nullptr, reinterpret_cast<BYTE*>(stored), &bytes) ==
                ERROR_SUCCESS &&
            CompareStringOrdinal(stored, -1, path.c_str(), -1, TRUE) == CSTR_EQUAL)
            return true;
    }
}

// Does the reads that answer one white-list entry at its source. Nothing is returned; file
// attributes go into g_sink so that their results are used. No result is kept for the next entry,
// so each entry pays for its own reads.
void RawAsk(const ListedApp& app, const std::vector<std::wstring>& libraries)
{
    switch (app.source)
    {
    case Source::Uninstall:
        // Tries the 32-bit machine view, the 64-bit machine view and then the user's hive, and
        // stops at the first one that has the key.
        for (const auto& [hive, view] :
             {std::pair{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY}, std::pair{HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY},
              std::pair{HKEY_CURRENT_USER, KEY_WOW64_64KEY}})
        {
            Common::CScopedKey key;
            if (RegOpenKeyExW(hive, (std::wstring(kUninstallKey) + L"\\" + app.key).c_str(), 0, KEY_READ | view,
                              key.Receive()) != ERROR_SUCCESS)
                continue;
            ReadValue(key.Get(), L"DisplayName");
            // Zeroed, with room left for a terminator, for the same reason as the path buffer in
            // RawFind.
            wchar_t folder[255] = {};
            DWORD bytes = sizeof(folder) - sizeof(wchar_t);
            if (RegQueryValueExW(key.Get(), L"InstallLocation", nullptr, nullptr, reinterpret_cast<BYTE*>(folder),
                                 &bytes) == ERROR_SUCCESS)
                g_sink += GetFileAttributesW(folder);
            // Leaves the loop over the hives; the break after the loop leaves the switch.
            break;
        }
        break;
    case Source::Steam:
    {
        const std::wstring steam = RawText(HKEY_LOCAL_MACHINE, kSteamKey, L"InstallPath");
        // Read for its cost alone: the folders searched below come from the libraries argument.
        RawRead(steam + L"\\steamapps\\libraryfolders.vdf");
        const std::wstring manifest = L"\\steamapps\\appmanifest_" + std::to_wstring(app.steamId) + L".acf";
        for (const std::wstring& library : libraries)
        {
            // The first library that holds the manifest ends the search. An entry in the third
            // library therefore costs two failed attribute checks before the one that succeeds.
            if (GetFileAttributesW((library + manifest).c_str()) == INVALID_FILE_ATTRIBUTES)
                continue;
            RawRead(library + manifest);
            g_sink += GetFileAttributesW((library + L"\\steamapps\\common\\" + Numbered(L"Game", app.index)).c_str());
            break;
        }
        break;
    }
    case Source::Package:
        RawKeyWalk(app.index < kPackages / 4 ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, kRepositoryKey, KEY_WOW64_64KEY,
                   L"PackageRootFolder", false);
        break;
    case Source::Epic:
    {
        // The folder name is appended directly, so the registry value has to end with a backslash.
        const std::wstring epic = RawText(HKEY_LOCAL_MACHINE, kEpicKey, L"AppDataPath");
        RawReadAll(epic + L"Manifests\\", L"*.item");
        g_sink += GetFileAttributesW(Numbered(L"C:\\HpBench\\Epic\\Game", app.index).c_str());
        break;
    }
    }
}

// Writes one profile as a numbered key with name, state and path. The number advances even when
// the key cannot be created, so no number is used twice.
void RawAdd(RawStore& store, const std::wstring& name, const std::wstring& path)
{
    Common::CScopedKey key;
    const std::wstring entry = store.added + L"\\" + std::to_wstring(store.next++);
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, entry.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr,
                        key.Receive(), nullptr) != ERROR_SUCCESS)
        return;
    // A REG_SZ size is in bytes and includes the terminator: "tool.exe" has 8 characters, so 18
    // bytes are written.
    RegSetValueExW(key.Get(), kFriendlyNameValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                   static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t)));
    const DWORD state = 0;
    RegSetValueExW(key.Get(), kStateValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&state), sizeof(state));
    RegSetValueExW(key.Get(), kExePathValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                   static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
}

// Follows the steps of moduleRoad in Run in the same order, so that the two times can be compared.
// For a new path both finds miss, and the road runs to its end.
void RawRoad(RawStore& store, const std::vector<ListedApp>& apps, const std::vector<std::wstring>& libraries,
             const std::wstring& path)
{
    if (RawFind(store, path))
        return;
    for (const ListedApp& app : apps)
        RawAsk(app, libraries);
    // The second search stands for the one the module makes after its sync, which may have added
    // the path.
    if (RawFind(store, path))
        return;
    // Counterpart of the finder's search by path: one plain pass over the sources.
    RawPass(libraries);
    RawAdd(store, L"tool.exe", path);
}

// ---------------------------------------------------------------------------

struct Measure
{
    double seconds;
    // The calls of the last road, not a median.
    uint64_t calls;
};

// The median time and the calls of one road, for a new process's path each time.
template <class Road> Measure MedianRoad(int roads, const wchar_t* prefix, Road&& road)
{
    std::vector<double> times;
    uint64_t calls = 0;
    for (int i = 0; i < roads; ++i)
    {
        // Each road needs a path of its own. With a repeated one, the second road would find the
        // profile added by the first and stop early.
        const std::wstring path = Numbered(prefix, i) + L"\\tool.exe";
        const uint64_t before = g_calls.load();
        const double start = Now();
        road(path);
        times.push_back(Now() - start);
        // Overwritten on each turn, so the last road's count remains.
        calls = g_calls.load() - before;
    }
    std::sort(times.begin(), times.end());
    // The middle element exists because main asks for at least one road.
    return {times[times.size() / 2], calls};
}

// Returns 0 when the key cannot be opened, just as for an empty store.
size_t ProfileCount(const std::wstring& profilesKey)
{
    Common::CScopedKey key;
    DWORD subkeys = 0;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, profilesKey.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key.Receive()) ==
        ERROR_SUCCESS)
        RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr);
    return subkeys;
}

// Removes the product's key, and the company's when nothing else is left in it.
void RemoveProduct(const std::wstring& productKey)
{
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, productKey.c_str());
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, productKey.c_str(), KEY_WOW64_64KEY, 0);
    // Cuts off the last part of the path: A\B\C gives A\B.
    const std::wstring company = productKey.substr(0, productKey.rfind(L'\\'));
    Common::CScopedKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, company.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key.Receive()) !=
        ERROR_SUCCESS)
        return;
    // Starting at 1 keeps the company key when the query fails.
    DWORD subkeys = 1;
    DWORD values = 1;
    RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                     nullptr, nullptr);
    // The handle is closed before the key it refers to is deleted.
    key.Reset();
    if (subkeys == 0 && values == 0)
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, company.c_str(), KEY_WOW64_64KEY, 0);
}

// Sets up the machine, the store and the white list, measures both roads, prints the table and
// returns the exit code. The product key is left to main, which removes it after every outcome,
// early returns included.
int Run(int roads, const std::wstring& root, const ProductDesc& desc, const std::wstring& productKey)
{
    SampleMachine machine(1.0, root);
    const std::vector<std::wstring> libraries = {root + L"\\Steam", root + L"\\Library00001", root + L"\\Library00002"};
    const std::vector<ListedApp> apps = ListedApps();
    // The white-list file goes into a folder beside the Module path that is handed to Load below.
    CreateDirectoryW((root + L"\\Configurator").c_str(), nullptr);
    WriteFile(root + L"\\Configurator\\WhiteApps.dat", WhiteListBytes(apps));

    DataSystem::IDataSystem* state = nullptr;
    if (Models::CreateHalvornDataSystem(&state, 0, desc, nullptr) != Common::kErrorNone)
    {
        fprintf(stderr, "The state model cannot be created.\n");
        return 1;
    }
    CProfilesStore* opened = nullptr;
    if (CProfilesStore::Open(state, &opened) != Common::kErrorNone)
    {
        // The store did not open, so the state model is the one thing to give back here.
        state->Release();
        fprintf(stderr, "The \"Profiles\" store cannot be opened.\n");
        return 1;
    }
    // Owns the store from here on; the white list and the lambdas below use it through plain
    // pointers or references.
    std::unique_ptr<CProfilesStore> profiles(opened);
    CWhiteList whiteList(profiles.get());
    whiteList.Load((root + L"\\Module\\").c_str());
    for (int i = 0; i < kStoredProfiles; ++i)
        profiles->AddProfile(Numbered(L"Stored ", i).c_str(), StoredPath(i).c_str(), false);
    // What the white list adds, it adds on the first sync; the roads meet the store it leaves.
    whiteList.SyncToProfiles();
    const std::wstring profilesKey = productKey + L"\\" + kProfilesKey;
    // The baseline for the final check, taken after the first sync so that the profiles it added
    // are not charged to the roads.
    const size_t before = ProfileCount(profilesKey);

    // Shared by all roads, so what it keeps from the warm-up serves the measured ones.
    CInstalledAppFinder finder;
    auto moduleRoad = [&](const std::wstring& path)
    {
        // Stays null when nothing is found. The roads test this pointer and not the returned code.
        DataSystem::IStore* found = nullptr;
        profiles->FindProfileByPath(path.c_str(), &found);
        if (found)
            return;
        whiteList.SyncToProfiles();
        profiles->FindProfileByPath(path.c_str(), &found);
        if (found)
            return;
        InstalledAppRecord application{};
        // The file name is used when the finder does not know the program.
        const wchar_t* name = L"tool.exe";
        if (finder.FindByExecutablePath(path.c_str(), &application) == Common::kErrorNone)
            name = application.szDisplayName;
        profiles->AddProfile(name, path.c_str(), false);
    };
    // The counters keep their defaults of 0.
    RawStore raw{profilesKey, productKey + L"\\HpRoadBenchmarkRaw"};
    auto rawRoad = [&](const std::wstring& path) { RawRoad(raw, apps, libraries, path); };

    // One road each outside the measurement warms the caches of both.
    moduleRoad(L"C:\\HpBench\\Warm\\Module\\tool.exe");
    // The warm-up paths differ from the measured ones, so those still miss. The module's warm-up
    // road adds a profile of its own, which the final check has to include.
    rawRoad(L"C:\\HpBench\\Warm\\Raw\\tool.exe");
    const Measure measured = MedianRoad(roads, L"C:\\HpBench\\NewModule", moduleRoad);
    // Drops the comparisons of the warm-up road, so that the average below covers the measured
    // roads alone.
    raw.compared = 0;
    const Measure plain = MedianRoad(roads, L"C:\\HpBench\\NewRaw", rawRoad);
    // Each plain road searches the whole store twice: with 1,006 profiles this is 2,012. The
    // module's row is divided by the same number, since its own comparisons are not counted.
    const double compared = static_cast<double>(raw.compared) / roads;
    const size_t after = ProfileCount(profilesKey);

    // One find that misses, alone: the store's share of the road.
    auto callsOf = [](auto&& work)
    {
        const uint64_t start = g_calls.load();
        work();
        return g_calls.load() - start;
    };
    DataSystem::IStore* missed = nullptr;
    // A path that is not stored forces the search to the end of the store, the longest case.
    const uint64_t moduleFind = callsOf([&] { profiles->FindProfileByPath(L"C:\\HpNowhere\\tool.exe", &missed); });
    raw.compared = 0;
    const uint64_t rawFind = callsOf([&] { RawFind(raw, L"C:\\HpNowhere\\tool.exe"); });
    // At least 1, so that an empty store does not lead to a division by zero.
    const double findCompared = static_cast<double>(std::max<uint64_t>(raw.compared, 1));

    printf("Road of one new process: %d stored profiles (%zu after the first sync), %d white-list entries (%zu "
           "read),\n%d Uninstall entries, %d Steam games, %d packages, %d Epic manifests; median of %d roads.\n\n",
           kStoredProfiles, before, kWhiteListEntries, whiteList.Entries().size(), kUninstallEntries, kSteamGames,
           kPackages, kEpicManifests, roads);
    printf("  %-12s %10s %16s %26s\n", "", "time ms", "registry calls", "calls per compared profile");
    printf("  %-12s %10.2f %16llu %26.2f\n", "module", measured.seconds * 1000,
           static_cast<unsigned long long>(measured.calls), static_cast<double>(measured.calls) / compared);
    printf("  %-12s %10.2f %16llu %26.2f\n", "plain loop", plain.seconds * 1000,
           static_cast<unsigned long long>(plain.calls), static_cast<double>(plain.calls) / compared);
    printf("  %-12s %10.2f %16.2f\n", "ratio", measured.seconds / plain.seconds,
           static_cast<double>(measured.calls) / static_cast<double>(plain.calls));
    printf("  %-12s %10s %16llu %26.2f\n", "module find", "", static_cast<unsigned long long>(moduleFind),
           static_cast<double>(moduleFind) / findCompared);
    printf("  %-12s %10s %16llu %26.2f\n", "plain find", "", static_cast<unsigned long long>(rawFind),
           static_cast<double>(rawFind) / findCompared);
    printf("\n%.0f profiles compared per road (two finds that miss); the module's roads added %zu profiles.\n",
           compared, after - before);
    printf("A find alone compares %.0f profiles.\n", findCompared);
    // The extra one is the warm-up road: 5 measured roads must add 6 profiles.
    const bool right = after - before == static_cast<size_t>(roads) + 1;
    if (!right)
        printf("WRONG ANSWER: every road should add exactly one profile.\n");

    // The store was opened from the state model, so it goes first.
    profiles.reset();
    state->Release();
    return right ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    const int roads = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    if (HasGameStoresOfItsOwn())
    {
        fprintf(stderr, "This machine has Steam or Epic entries of its own; the benchmark leaves them alone.\n");
        return 1;
    }
    const std::wstring product = L"RoadBenchmark-" + std::to_wstring(GetCurrentProcessId());
    // Set before the product is resolved, because the product information library answers from
    // this variable.
    SetEnvironmentVariableW(L"HP_PRODUCT_INFO_QUERY", product.c_str());
    ProductDesc desc;
    desc.company = L"HalvornTests";
    desc.product = product;
    const std::wstring productKey = ProductStorageSystem::BuildProductKeyPath(ResolveProductDesc(desc));
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring root = std::wstring(temp) + L"hp-road-benchmark-" + std::to_wstring(GetCurrentProcessId());

    // Starts before Run, which takes every call count from differences of g_calls.
    CountRegistryCalls();
    const int result = Run(roads, root, desc, productKey);
    // By now Run has returned, and its store and state model are released.
    RemoveProduct(productKey);
    return result;
}
