// Measures what a user of the models waits for, each beside a plain loop that
// makes only the registry calls the answer needs, the two run in turns (model,
// plain, model, plain...) so that a change of load cannot swing the ratio, and
// prints the medians:
// - each model created and released on an empty and on a filled product key;
// - the state model with stored profiles (largest / 100, largest / 10 and
//   largest, written beforehand in the module's own layout): its opening and
//   its release, one add through the model and the pass its own change notice
//   starts, the pass after another writer changed one profile, and many
//   profiles leaving the store: every second one and the first half erased
//   one by one under the tree's lock, as the module's purge erases them, with
//   the pass the erasure's change notice starts; all of them by a reset; every
//   second one deleted by another writer, removed by the store's update pass.
// Per row: registry calls and time of the model and of the plain loop with
// their ratios, the growth exponent of the time from the row of the next
// smaller store, the registry key handles an open model holds and its heap
// bytes per stored profile. Registry calls are counted by redirecting this
// program's own imports of the registry functions, which the module's static
// layers share; the other writer calls the registry through pointers of its
// own and is not counted.
//
//   wine-run hp_model_benchmark.exe [repetitions [largest]]
//
// repetitions: runs of each measurement with the largest store (default 3);
// smaller stores get three times as many, the empty and filled keys seven
// times as many. largest: the largest store (default 10,000 profiles).
// It writes below a product key of its own; run it alone, never beside the tests.

#include "models/settings/HalvornChannelsDataSystem.h"
#include "models/settings/HalvornChannelsModel.h"
#include "models/state/HalvornDataSystem.h"
#include "models/state/HalvornModel.h"
#include "storage/ProductStorage.h"
#include "tests/support/HandleProbe.h"
#include "tools/model_benchmark/BenchRows.h"
#include "tools/model_benchmark/ModelLayout.h"
#include "tools/model_benchmark/Probes.h"
#include "tools/model_benchmark/StoredProfiles.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace
{
using namespace ModelBench;

struct Model
{
    const char* name;
    const wchar_t* rootKey;
    std::function<Common::ErrorCode(DataSystem::IDataSystem**)> create;
};

// Creation and release of one model on an empty and on a filled product key;
// what the model stores goes to `layout`.
bool MeasureEmptyAndFilled(const Model& model, const std::wstring& productKey, int repetitions, std::vector<Row>& rows,
                           Layout& layout)
{
    auto wipe = [&] { RegDeleteTreeW(HKEY_LOCAL_MACHINE, productKey.c_str()); };
    // One creation outside the measurement builds the statics and the layout,
    // and tells the keys the model watches.
    wipe();
    DataSystem::IDataSystem* root = nullptr;
    Common::ErrorCode created = Common::kErrorNone;
    const std::vector<WatchRequest> watches = RecordWatches(
        [&]
        {
            created = model.create(&root);
            if (created == Common::kErrorNone)
                root->Release();
        });
    if (created != Common::kErrorNone)
    {
        fprintf(stderr, "%s: creation failed\n", model.name);
        return false;
    }
    Capture(productKey + L"\\" + model.rootKey, layout);
    if (!MarkWatched(layout, watches))
    {
        fprintf(stderr, "%s: the plain loop cannot watch what the model watches\n", model.name);
        return false;
    }
    const double items = static_cast<double>(layout.keys.size() + layout.values.size());

    bool right = true;
    auto createAndRelease = [&]
    {
        DataSystem::IDataSystem* created = nullptr;
        if (model.create(&created) == Common::kErrorNone)
            created->Release();
        else
            right = false;
    };
    for (bool filled : {false, true})
    {
        Row row{model.name, filled ? "filled" : "empty"};
        // The plain loop starts from the product key, as the model's storage does.
        auto prepare = [&](bool plain)
        {
            if (filled)
                return;
            wipe();
            if (!plain)
                return;
            HKEY key = nullptr;
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, productKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                            nullptr, &key, nullptr);
            RegCloseKey(key);
        };
        std::string breakdown;
        for (int rep = 0; rep < repetitions; ++rep)
        {
            prepare(false);
            row.model.push_back(Measure(createAndRelease, &breakdown));
            prepare(true);
            row.raw.push_back(Measure([&] { RawLoop(layout, filled); }));
        }
        // The handles held while it is open, from one more creation.
        prepare(false);
        const int keysBefore = TestSupport::OpenHandles(L"Key");
        root = nullptr;
        if (model.create(&root) != Common::kErrorNone)
            return false;
        row.keyHandles = TestSupport::OpenHandles(L"Key") - keysBefore;
        root->Release();

        char perItem[128];
        snprintf(perItem, sizeof(perItem), "%zu keys, %zu values, %zu watched; calls per key and value: %.2f",
                 layout.keys.size(), layout.values.size(), layout.watched,
                 static_cast<double>(Median(row.model).calls) / items);
        row.notes.push_back(perItem);
        row.notes.push_back("last run: " + breakdown);
        rows.push_back(std::move(row));
    }
    if (!right)
        fprintf(stderr, "%s: a creation failed\n", model.name);
    return right;
}

// Removes the product's key, and the company's when nothing else is left in it.
void RemoveProduct(const std::wstring& productKey)
{
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, productKey.c_str());
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, productKey.c_str(), KEY_WOW64_64KEY, 0);
    const std::wstring company = productKey.substr(0, productKey.rfind(L'\\'));
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, company.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return;
    DWORD subkeys = 1;
    DWORD values = 1;
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                     nullptr);
    RegCloseKey(key);
    if (subkeys == 0 && values == 0)
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, company.c_str(), KEY_WOW64_64KEY, 0);
}
} // namespace

int main(int argc, char** argv)
{
    const int repetitions = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const int largest = argc > 2 ? std::max(100, atoi(argv[2])) : 10000;

    const std::wstring product = L"ModelBenchmark-" + std::to_wstring(GetCurrentProcessId());
    SetEnvironmentVariableW(L"HP_PRODUCT_INFO_QUERY", product.c_str());
    StoredProfilesSetup setup;
    setup.desc.company = L"HalvornTests";
    setup.desc.product = product;
    setup.productKey = ProductStorageSystem::BuildProductKeyPath(ResolveProductDesc(setup.desc));
    BenchMachine::CountRegistryCalls();

    const ProductDesc& desc = setup.desc;
    const Model models[] = {
        {"settings", Models::HalvornChannelsModel::kRoot.guid,
         [&](DataSystem::IDataSystem** out)
         { return Models::CreateHalvornChannelsDataSystem(out, 0, desc, nullptr, nullptr); }},
        {"state", Models::HalvornModel::kRoot.guid,
         [&](DataSystem::IDataSystem** out) { return Models::CreateHalvornDataSystem(out, 0, desc, nullptr); }},
    };
    std::vector<Row> rows;
    bool right = true;
    Layout settingsLayout;
    Layout* layouts[] = {&settingsLayout, &setup.stateLayout};
    for (size_t m = 0; m < 2; ++m)
    {
        fprintf(stderr, "%s model: empty and filled product key\n", models[m].name);
        right = MeasureEmptyAndFilled(models[m], setup.productKey, 7 * repetitions, rows, *layouts[m]) && right;
    }

    std::vector<Row> stored;
    for (int count : {largest / 100, largest / 10, largest})
    {
        if (!right)
            break;
        right = MeasureStoredProfiles(setup, count, count == largest ? repetitions : 3 * repetitions, stored);
    }
    // Each kind's rows together, from the smallest store up, so that each
    // exponent reads from the row above it.
    for (const char* kind : {"open", "release", "add", "pass after add", "change pass", "erase alternate",
                             "pass after erase", "erase front", "reset erase", "vanished pass"})
        for (Row& row : stored)
            if (row.kind == kind)
                rows.push_back(std::move(row));

    printf("Models on an empty and a filled product key, and the state model with %d, %d and %d stored profiles "
           "(%d runs with the largest store); medians of n runs taken in turns with the plain loop.\n"
           "The plain loop opens or creates the model's keys, reads or writes its values and watches the keys the "
           "model watches, as the model does (an event, a wait on it and an asynchronous change request each, ended "
           "before the keys are closed).\n"
           "exp, rawexp: growth exponent of the model's and the plain loop's time from the row above.\n"
           "keys: registry key handles the open model holds (handles of type Key probed with NtQueryObject, before "
           "and while open).\nheap B: heap bytes per stored profile (busy blocks of every heap by HeapWalk, before "
           "and while open, divided by the count).\nadd: the model's calls on the adding thread; its own change "
           "notice's pass follows as \"pass after add\", timed to its last registry call.\nchange pass: timed from "
           "another writer's change to the model's value reading it.\n",
           largest / 100, largest / 10, largest, repetitions);
    printf("erase alternate, erase front: IItem::Erase of every second profile, of the first half, under the "
           "tree's lock; the plain loop deletes each key (RegDeleteTreeW).\nreset erase: ResetToDefault(1) of the "
           "store.\nvanished pass: the store's update pass after another writer deleted every second profile; the "
           "plain loop enumerates the names left.\n\n");
    PrintTable(rows);
    RemoveProduct(setup.productKey);
    return right ? 0 : 1;
}
