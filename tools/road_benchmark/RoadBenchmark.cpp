// Times the road of one new process through the profile module's pieces: find
// its profile in the "Profiles" store, sync the white list, find again, name it
// through the finder and add its profile, with 200 white-list entries over the
// four sources on the finder benchmark's large sample machine, every
// application installed with its executable in its folder, and 1,000 (or as
// many as asked) profiles stored besides those of the white list. Beside it a
// plain loop does the work that the road's answers need with the system's
// calls: the finder's questions as the plain finder answers them, look-ups in
// the profiles held in memory in the form they are compared in, and the add's
// key and values. The two run in turns, the whole road and then each part of
// it alone; the store's update pass that a module's add sets off runs out
// before the plain loop's turn. Registry and file calls are counted on the
// measuring thread by redirecting this program's own imports, which the
// module's static libraries share.
//
//   wine-run hp_road_benchmark.exe [roads [stored profiles...]]
//
// It writes the machine-wide keys of the stores: run it alone, never beside the
// tests, in a prefix that holds no Steam or Epic entry of its own.

#include "common/CriticalSection.h"
#include "common/ScopedHandles.h"
#include "common/StringUtils.h"
#include "models/state/HalvornDataSystem.h"
#include "profile_module/ProfilesStore.h"
#include "profile_module/WhiteList.h"
#include "profile_module/finder/InstalledAppFinder.h"
#include "storage/ProductStorage.h"
#include "tools/bench_machine/Clock.h"
#include "tools/bench_machine/Interleaved.h"
#include "tools/bench_machine/PlainFinder.h"
#include "tools/bench_machine/RegistryCallCounter.h"
#include "tools/bench_machine/SampleMachine.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace BenchMachine;

constexpr int kWhiteListEntries = 200;
// Entries that no source knows, per kind of miss.
constexpr int kMissingEntries = 20;

const wchar_t kProfilesKey[] = L"{703F89B6-57E8-4B2D-A4C1-F56E236D64FA}\\{3F2BF6E8-A7FC-11E5-8367-F07959607BB1}";
const wchar_t kProfileKeyPrefix[] = L"{5026F826-A7FC-11E5-8367-F07959607BB1}, ";
// The names of the three values RawAdd writes for a profile. RawFind compares the last one, the
// executable's path.
const wchar_t kFriendlyNameValue[] = L"{5B6749F1-B86D-11E5-A837-0800200C9A66}";
const wchar_t kStateValue[] = L"{5B6749F2-B86D-11E5-A837-0800200C9A66}";
const wchar_t kExePathValue[] = L"{5B677100-B86D-11E5-A837-0800200C9A66}";

// One white-list entry as the plain loop asks it.
struct Listed
{
    Source source;
    Plain::Entry entry;
};

// Spread over the machine's sources in the shares of its sizes, each source's
// entries spread over its applications.
std::vector<Listed> ListedApps(const SampleMachine& machine)
{
    const std::vector<SampleApp> apps[] = {machine.Apps(Source::Uninstall), machine.Apps(Source::Steam),
                                           machine.Apps(Source::Package), machine.Apps(Source::Epic)};
    std::vector<Listed> listed;
    for (int i = 0; i < kWhiteListEntries; ++i)
    {
        const int share = i % 10;
        const Source source = share < 4   ? Source::Uninstall
                              : share < 7 ? Source::Steam
                              : share < 9 ? Source::Package
                                          : Source::Epic;
        const std::vector<SampleApp>& of = apps[static_cast<int>(source)];
        const SampleApp& app = of[static_cast<size_t>(i) * of.size() / kWhiteListEntries];
        listed.push_back({source, {app.key, app.steamId, app.exeName, L"Listed " + app.key}});
    }
    return listed;
}

// Entries that no source knows: without a Steam id, or with one that no library holds.
std::vector<Listed> MissingApps(bool steam)
{
    std::vector<Listed> missing;
    for (int i = 0; i < kMissingEntries; ++i)
    {
        const std::wstring key = Numbered(steam ? L"HpSteamMissing" : L"HpMissing", i);
        missing.push_back(
            {Source::Steam, {key, steam ? static_cast<uint64_t>(900000 + i) : 0, L"app.exe", L"Missing " + key}});
    }
    return missing;
}

std::vector<Listed> Of(const std::vector<Listed>& listed, Source source)
{
    std::vector<Listed> of;
    for (const Listed& app : listed)
        if (app.source == source)
            of.push_back(app);
    return of;
}

std::string WhiteListBytes(const std::vector<Listed>& listed)
{
    std::string bytes;
    for (const Listed& app : listed)
        bytes += Narrow(app.entry.displayName) + "|" + Narrow(app.entry.exeName) + "|" +
                 std::to_string(app.entry.steamId) + "|" + Narrow(app.entry.key) + "\r\n";
    return bytes;
}

std::wstring StoredPath(const std::wstring& root, int i)
{
    return root + Numbered(L"\\Profiles\\App", i) + L"\\app.exe";
}

// ---------------------------------------------------------------------------
// The plain loop.

// The profiles, each kept in the form it is compared in, made once when it is
// stored: the full path lower-cased, the file name without extension, and the
// lower-cased folder.
class PlainProfiles
{
public:
    explicit PlainProfiles(std::wstring key) : m_key(std::move(key)) {}

    void Keep(const std::wstring& path) { m_stored.push_back(FormOf(path)); }

    // The first stored profile of the path: the same full path in any case, or
    // the same file name in a folder whose text the path's folder holds.
    bool Find(const std::wstring& path) const
    {
        wchar_t full[MAX_PATH];
        const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
        if (length == 0 || length >= MAX_PATH)
            return false;
        const Form searched = FormOf(full);
        for (const Form& stored : m_stored)
            if (stored.lowered == searched.lowered ||
                (stored.stem == searched.stem && searched.folder.find(stored.folder) != std::wstring::npos))
                return true;
        return false;
    }

    void Add(const std::wstring& name, const std::wstring& path)
    {
        wchar_t full[MAX_PATH];
        const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
        if (length == 0 || length >= MAX_PATH)
            return;
        Common::CScopedKey key;
        const std::wstring entry = m_key + L"\\" + std::to_wstring(m_next++);
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, entry.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr,
                            key.Receive(), nullptr) != ERROR_SUCCESS)
            return;
        SetText(key.Get(), kFriendlyNameValue, name);
        const DWORD state = 0;
        RegSetValueExW(key.Get(), kStateValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&state), sizeof(state));
        SetText(key.Get(), kExePathValue, full);
        Keep(full);
    }

    static void SetText(HKEY key, const wchar_t* name, const std::wstring& text)
    {
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }

private:
    struct Form
    {
        std::wstring lowered;
        std::wstring stem;
        std::wstring folder;
    };

    static Form FormOf(const std::wstring& path)
    {
        const std::wstring lowered = Plain::AsciiLowered(path);
        const size_t slash = path.find_last_of(L'\\');
        const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
        const size_t dot = name.find_last_of(L'.');
        return {lowered, dot == std::wstring::npos || dot == 0 ? name : name.substr(0, dot),
                slash == std::wstring::npos ? L"" : lowered.substr(0, slash)};
    }

    std::wstring m_key;
    int m_next = 0;
    std::vector<Form> m_stored;
};

void PlainSync(PlainProfiles& profiles, const std::vector<Listed>& listed)
{
    for (const Listed& app : listed)
    {
        Plain::Answer answer;
        if (!Plain::ByEntry(app.entry, answer))
            continue;
        for (const std::wstring* path : {&answer.executable, &answer.secondExecutable})
            if (!path->empty() && !profiles.Find(*path))
                profiles.Add(answer.displayName, *path);
    }
}

void PlainRoad(PlainProfiles& profiles, const std::vector<Listed>& listed, const std::wstring& path)
{
    if (profiles.Find(path))
        return;
    PlainSync(profiles, listed);
    if (profiles.Find(path))
        return;
    Plain::Answer answer;
    profiles.Add(Plain::ByPath(path, answer) ? answer.displayName : L"tool.exe", path);
}

// ---------------------------------------------------------------------------

// Writes the profiles as the model stores them, before the model opens.
void WriteStoredProfiles(const std::wstring& profilesKey, const std::vector<std::wstring>& paths,
                         const std::vector<std::wstring>& names, DWORD state, int& index)
{
    for (size_t i = 0; i < paths.size(); ++i, ++index)
    {
        Common::CScopedKey key;
        const std::wstring entry = profilesKey + L"\\" + kProfileKeyPrefix + std::to_wstring(index);
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, entry.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr,
                            key.Receive(), nullptr) != ERROR_SUCCESS)
            continue;
        PlainProfiles::SetText(key.Get(), kFriendlyNameValue, names[i]);
        RegSetValueExW(key.Get(), kStateValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&state), sizeof(state));
        PlainProfiles::SetText(key.Get(), kExePathValue, paths[i]);
    }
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

// The store's update passes, which the module's own writes set off on pool
// threads: waited out, so that they load neither the plain loop's turn nor the
// next measured one. Quiet means no registry call for a while and the tree's
// lock free.
struct Background
{
    DataSystem::IDataSystem* root;
    uint64_t calls = 0;
    double seconds = 0;
    int passes = 0;

    void Settle()
    {
        constexpr DWORD kQuietMs = 60;
        const uint64_t before = g_calls.load();
        const double start = Now();
        for (;;)
        {
            const uint64_t seen = g_calls.load();
            Sleep(kQuietMs);
            {
                Common::CLockGuard<Common::CCriticalSection> lock(*root->GetLock());
            }
            if (g_calls.load() == seen)
                break;
        }
        const uint64_t made = g_calls.load() - before;
        if (made != 0)
        {
            calls += made;
            seconds += Now() - start - kQuietMs / 1000.0;
            ++passes;
        }
    }
};

void PrintHeader()
{
    printf("  %-34s %10s %10s %7s %18s %18s\n", "", "module ms", "plain ms", "ratio", "module reg/file",
           "plain reg/file");
}

void PrintComparison(const char* name, const Comparison& c)
{
    char module[32];
    char plain[32];
    snprintf(module, sizeof(module), "%.0f/%.0f", c.MedianOf(c.module, &Sample::registryCalls),
             c.MedianOf(c.module, &Sample::fileCalls));
    snprintf(plain, sizeof(plain), "%.0f/%.0f", c.MedianOf(c.plain, &Sample::registryCalls),
             c.MedianOf(c.plain, &Sample::fileCalls));
    printf("  %-34s %10.2f %10.2f %7.2f %18s %18s\n", name, c.ModuleSeconds() * 1000, c.PlainSeconds() * 1000,
           c.Ratio(), module, plain);
}

int Run(int roads, int storedProfiles, const SampleMachine& machine, const std::wstring& root)
{
    const std::wstring product =
        L"RoadBenchmark-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(storedProfiles);
    SetEnvironmentVariableW(L"HP_PRODUCT_INFO_QUERY", product.c_str());
    ProductDesc desc;
    desc.company = L"HalvornTests";
    desc.product = product;
    const std::wstring productKey = ProductStorageSystem::BuildProductKeyPath(ResolveProductDesc(desc));
    const std::wstring profilesKey = productKey + L"\\" + kProfilesKey;

    const std::vector<Listed> listed = ListedApps(machine);
    int failures = 0;
    // Every white-listed executable has its profile already, as after the
    // first sync of an earlier run: the roads meet the store it leaves.
    std::vector<std::wstring> listedPaths;
    std::vector<std::wstring> listedNames;
    for (const Listed& app : listed)
    {
        Plain::Answer answer;
        if (!Plain::ByEntry(app.entry, answer) || answer.executable.empty())
        {
            printf("WRONG MACHINE: %ls is not installed.\n", app.entry.key.c_str());
            ++failures;
            continue;
        }
        for (const std::wstring& path : {answer.executable, answer.secondExecutable})
            if (!path.empty())
                listedPaths.push_back(path), listedNames.push_back(answer.displayName);
    }
    std::vector<std::wstring> storedPaths;
    std::vector<std::wstring> storedNames;
    for (int i = 0; i < storedProfiles; ++i)
        storedPaths.push_back(StoredPath(root, i)), storedNames.push_back(Numbered(L"Stored ", i));
    int index = 0;
    WriteStoredProfiles(profilesKey, storedPaths, storedNames, 0, index);
    WriteStoredProfiles(profilesKey, listedPaths, listedNames, 1, index);
    PlainProfiles plainProfiles(productKey + L"\\HpRoadBenchmarkPlain");
    for (const std::vector<std::wstring>* paths : {&storedPaths, &listedPaths})
        for (const std::wstring& path : *paths)
            plainProfiles.Keep(path);

    printf("\n%d stored profiles and %zu of the white list; %d white-list entries, %d Uninstall entries, %d Steam "
           "games, %d packages, %d Epic manifests, all installed; medians of %d.\n",
           storedProfiles, listedPaths.size(), kWhiteListEntries, kUninstallEntries, kSteamGames, kPackages,
           kEpicManifests, roads);
    DataSystem::IDataSystem* state = nullptr;
    const double openStart = Now();
    if (Models::CreateHalvornDataSystem(&state, 0, desc, nullptr) != Common::kErrorNone)
    {
        fprintf(stderr, "The state model cannot be created.\n");
        RemoveProduct(productKey);
        return 1;
    }
    printf("The state model opened in %.1f s.\n", Now() - openStart);
    CProfilesStore* opened = nullptr;
    if (CProfilesStore::Open(state, &opened) != Common::kErrorNone)
    {
        state->Release();
        RemoveProduct(productKey);
        fprintf(stderr, "The \"Profiles\" store cannot be opened.\n");
        return 1;
    }
    std::unique_ptr<CProfilesStore> profiles(opened);

    // The whole list, each source's part of it, and lists that no source knows.
    struct List
    {
        const char* name;
        std::vector<Listed> listed;
        std::unique_ptr<CWhiteList> whiteList;
    };
    List lists[] = {
        {"sync, whole list", listed, nullptr},
        {"sync, Uninstall entries", Of(listed, Source::Uninstall), nullptr},
        {"sync, Steam entries", Of(listed, Source::Steam), nullptr},
        {"sync, package entries", Of(listed, Source::Package), nullptr},
        {"sync, Epic entries", Of(listed, Source::Epic), nullptr},
        {"sync, unknown entries", MissingApps(false), nullptr},
        {"sync, unknown Steam ids", MissingApps(true), nullptr},
    };
    for (List& list : lists)
    {
        const std::wstring folder = root + L"\\Lists\\" + std::to_wstring(&list - lists);
        CreateDirectoryW((root + L"\\Lists").c_str(), nullptr);
        CreateDirectoryW(folder.c_str(), nullptr);
        CreateDirectoryW((folder + L"\\Configurator").c_str(), nullptr);
        WriteFile(folder + L"\\Configurator\\WhiteApps.dat", WhiteListBytes(list.listed));
        list.whiteList = std::make_unique<CWhiteList>(profiles.get());
        list.whiteList->Load((folder + L"\\Module\\").c_str());
    }
    CWhiteList& whiteList = *lists[0].whiteList;
    Background background{state};
    background.Settle();

    const size_t before = ProfileCount(profilesKey);
    DataSystem::IStore* found = nullptr;
    // Always 0: `found` answers.
    static_cast<void>(
        profiles->FindProfileByPath(storedPaths.empty() ? listedPaths[0].c_str() : storedPaths[0].c_str(), &found));
    // The list's last line break ends an empty line, which makes no entry.
    if (before != storedPaths.size() + listedPaths.size() || !found || whiteList.Entries().size() != listed.size())
    {
        printf("WRONG STORE: %zu profiles stored, %zu white-list entries read; a stored profile %s.\n", before,
               whiteList.Entries().size(), found ? "is found" : "is not found");
        ++failures;
    }
    // Always 0: the count of profiles answers.
    static_cast<void>(whiteList.SyncToProfiles());
    background.Settle();
    const size_t synced = ProfileCount(profilesKey);
    if (synced != before)
    {
        printf("WRONG ANSWER: the first sync added %zu profiles where every executable had one.\n", synced - before);
        ++failures;
    }

    CInstalledAppFinder finder;
    auto newPath = [](const wchar_t* prefix, int i) { return Numbered(prefix, i + 1) + L"\\tool.exe"; };
    auto moduleRoad = [&](int i)
    {
        const std::wstring path = newPath(L"C:\\HpBench\\NewModule", i);
        DataSystem::IStore* known = nullptr;
        // The module's road, which looks at no code of these three but `known`.
        static_cast<void>(profiles->FindProfileByPath(path.c_str(), &known));
        if (known)
            return;
        static_cast<void>(whiteList.SyncToProfiles());
        static_cast<void>(profiles->FindProfileByPath(path.c_str(), &known));
        if (known)
            return;
        InstalledAppRecord application{};
        const wchar_t* name = L"tool.exe";
        if (finder.FindByExecutablePath(path.c_str(), &application) == Common::kErrorNone)
            name = application.szDisplayName;
        // The module hands the add's code on to no one who looks at it.
        static_cast<void>(profiles->AddProfile(name, path.c_str(), false));
    };
    auto plainRoad = [&](int i) { PlainRoad(plainProfiles, listed, newPath(L"C:\\HpBench\\NewPlain", i)); };
    auto settle = [&] { background.Settle(); };
    const Comparison road = Interleave(roads, moduleRoad, plainRoad, settle);
    const size_t afterRoads = ProfileCount(profilesKey);
    if (afterRoads - synced != static_cast<size_t>(roads) + 1)
    {
        printf("WRONG ANSWER: %d roads added %zu profiles.\n", roads + 1, afterRoads - synced);
        ++failures;
    }
    const uint64_t roadPassCalls = background.passes ? background.calls / background.passes : 0;
    const double roadPassSeconds = background.passes ? background.seconds / background.passes : 0;

    printf("\n");
    PrintHeader();
    PrintComparison("road of one new process", road);

    // The parts alone. The sync adds nothing: every executable has its profile.
    for (const List& list : lists)
    {
        CWhiteList& part = *list.whiteList;
        const Comparison sync = Interleave(
            roads, [&](int) { static_cast<void>(part.SyncToProfiles()); },
            [&](int) { PlainSync(plainProfiles, list.listed); }, [] {});
        char name[64];
        snprintf(name, sizeof(name), "%s (%zu)", list.name, list.listed.size());
        PrintComparison(name, sync);
        if (&list != lists)
            printf("  %-34s %10.3f %10.3f\n", "  per entry", sync.ModuleSeconds() * 1000 / list.listed.size(),
                   sync.PlainSeconds() * 1000 / list.listed.size());
    }
    if (ProfileCount(profilesKey) != afterRoads)
    {
        printf("WRONG ANSWER: a sync added profiles where every executable had one.\n");
        ++failures;
    }

    int wrong = 0;
    const Comparison naming = Interleave(
        roads,
        [&](int i)
        {
            InstalledAppRecord record{};
            const Common::ErrorCode code =
                finder.FindByExecutablePath(newPath(L"C:\\HpBench\\NameModule", i).c_str(), &record);
            wrong += code != 14;
        },
        [&](int i)
        {
            Plain::Answer answer;
            wrong += Plain::ByPath(newPath(L"C:\\HpBench\\NamePlain", i), answer);
        },
        [] {});
    PrintComparison("naming (no source knows it)", naming);
    const Comparison find = Interleave(
        roads,
        [&](int i)
        {
            DataSystem::IStore* miss = nullptr;
            // Always 0: `miss` answers.
            static_cast<void>(profiles->FindProfileByPath(newPath(L"C:\\HpBench\\FindModule", i).c_str(), &miss));
            wrong += miss != nullptr;
        },
        [&](int i) { wrong += plainProfiles.Find(newPath(L"C:\\HpBench\\FindPlain", i)); }, [] {});
    PrintComparison("find in the store, a miss", find);
    const Comparison add = Interleave(
        roads,
        [&](int i)
        { wrong += profiles->AddProfile(L"tool.exe", newPath(L"C:\\HpBench\\AddModule", i).c_str(), false) != 0; },
        [&](int i) { plainProfiles.Add(L"tool.exe", newPath(L"C:\\HpBench\\AddPlain", i)); }, settle);
    PrintComparison("add", add);
    if (wrong)
    {
        printf("WRONG ANSWER: %d answers of the parts differ from what the machine holds.\n", wrong);
        ++failures;
    }

    // The same questions, the same answers.
    int differ = 0;
    for (const std::vector<Listed>* of :
         std::initializer_list<const std::vector<Listed>*>{&listed, &lists[5].listed, &lists[6].listed})
        for (const Listed& app : *of)
        {
            WhiteAppEntry entry = Plain::ToWhiteEntry<WhiteAppEntry>(app.entry);
            InstalledAppRecord record{};
            const Common::ErrorCode code = finder.FindByWhiteListRecord(&entry, &record);
            Plain::Answer answer;
            const bool plainFound = Plain::ByEntry(app.entry, answer);
            if (!Plain::SameAnswer(code == Common::kErrorNone, record, plainFound, answer))
            {
                printf("DIFFERENT ANSWERS for %ls: module %d \"%ls\" \"%ls\", plain %d \"%ls\" \"%ls\"\n",
                       app.entry.key.c_str(), code, record.szDisplayName, record.szExecutablePath, plainFound,
                       answer.displayName.c_str(), answer.executable.c_str());
                ++differ;
            }
        }
    failures += differ;

    printf("\nBackground: each module road's add sets off an update pass of %llu registry calls over %.0f ms, waited "
           "out before the plain loop's turn.\n",
           static_cast<unsigned long long>(roadPassCalls), roadPassSeconds * 1000);

    for (List& list : lists)
        list.whiteList.reset();
    profiles.reset();
    state->Release();
    RemoveProduct(productKey);
    return failures;
}
} // namespace

int main(int argc, char** argv)
{
    const int roads = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.push_back(std::max(0, atoi(argv[i])));
    if (sizes.empty())
        sizes.push_back(1000);
    if (HasGameStoresOfItsOwn())
    {
        fprintf(stderr, "This machine has Steam or Epic entries of its own; the benchmark leaves them alone.\n");
        return 1;
    }
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring root = std::wstring(temp) + L"hp-road-benchmark-" + std::to_wstring(GetCurrentProcessId());

    CountRegistryCalls();
    CountFileCalls();
    int failures = 0;
    {
        SampleMachine machine(1.0, root, true);
        // The stored profiles' executables exist: the white list's load keeps them.
        CreateDirectoryW((root + L"\\Profiles").c_str(), nullptr);
        const int largest = *std::max_element(sizes.begin(), sizes.end());
        for (int i = 0; i < largest; ++i)
        {
            const std::wstring path = StoredPath(root, i);
            CreateDirectoryW(path.substr(0, path.rfind(L'\\')).c_str(), nullptr);
            WriteFile(path, "MZ");
        }
        printf("Road of one new process on the installed sample machine.\n");
        for (int size : sizes)
            failures += Run(roads, size, machine, root);
    }
    return failures == 0 ? 0 : 1;
}
