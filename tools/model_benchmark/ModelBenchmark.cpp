// Measures what a user of the models waits for, each beside a plain loop that
// makes only the registry calls the answer needs, the two run in turns (model,
// plain, model, plain...) so that a change of load cannot swing the ratio, and
// prints the medians: each model created and released on an empty and on a
// filled product key. Per row: registry calls and time of the model and of
// the plain loop with their ratios and the registry key handles an open model
// holds. Registry calls are counted by redirecting this program's own imports
// of the registry functions, which the module's static layers share.
//
//   wine-run model_benchmark.exe [repetitions]
//
// repetitions: runs of each measurement (default 21).
// It writes below a product key of its own; run it alone, never beside the tests.

#include "models/settings/HalvornChannelsDataSystem.h"
#include "models/settings/HalvornChannelsModel.h"
#include "models/state/HalvornDataSystem.h"
#include "models/state/HalvornModel.h"
#include "storage/ProductStorage.h"
#include "tools/model_benchmark/BenchRows.h"
#include "tools/model_benchmark/ModelLayout.h"
#include "tools/model_benchmark/Probes.h"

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
    // One creation outside the measurement builds the statics and the layout.
    wipe();
    DataSystem::IDataSystem* root = nullptr;
    if (model.create(&root) != Common::kErrorNone)
    {
        fprintf(stderr, "%s: creation failed\n", model.name);
        return false;
    }
    root->Release();
    Capture(productKey + L"\\" + model.rootKey, layout);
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
        const int keysBefore = KeyHandles();
        root = nullptr;
        if (model.create(&root) != Common::kErrorNone)
            return false;
        row.keyHandles = KeyHandles() - keysBefore;
        root->Release();

        char perItem[96];
        snprintf(perItem, sizeof(perItem), "%zu keys, %zu values; calls per key and value: %.2f", layout.keys.size(),
                 layout.values.size(), static_cast<double>(Median(row.model).calls) / items);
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
    const int repetitions = argc > 1 ? std::max(1, atoi(argv[1])) : 21;

    const std::wstring product = L"ModelBenchmark-" + std::to_wstring(GetCurrentProcessId());
    SetEnvironmentVariableW(L"HP_PRODUCT_INFO_QUERY", product.c_str());
    ProductDesc desc;
    desc.company = L"HalvornTests";
    desc.product = product;
    const std::wstring productKey = ProductStorageSystem::BuildProductKeyPath(ResolveProductDesc(desc));
    BenchMachine::CountRegistryCalls();

    const Model models[] = {
        {"settings", Models::HalvornChannelsModel::kRoot.guid,
         [&](DataSystem::IDataSystem** out)
         { return Models::CreateHalvornChannelsDataSystem(out, 0, desc, nullptr, nullptr); }},
        {"state", Models::HalvornModel::kRoot.guid,
         [&](DataSystem::IDataSystem** out) { return Models::CreateHalvornDataSystem(out, 0, desc, nullptr); }},
    };
    std::vector<Row> rows;
    bool right = true;
    for (const Model& model : models)
    {
        fprintf(stderr, "%s model: empty and filled product key\n", model.name);
        Layout layout;
        right = MeasureEmptyAndFilled(model, productKey, repetitions, rows, layout) && right;
    }

    printf("Models on an empty and a filled product key; medians of n runs taken in turns with the plain loop.\n"
           "keys: registry key handles the open model holds (handles of type Key probed with NtQueryObject, before "
           "and while open).\n\n");
    PrintTable(rows);
    RemoveProduct(productKey);
    return right ? 0 : 1;
}
