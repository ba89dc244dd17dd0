// Creates and releases each model on an empty and on a filled product key,
// beside a raw loop that makes the registry calls the model needs (open or
// create each key, read or write each value), and prints the ratios of
// registry calls and of time. Registry calls are counted by redirecting this
// program's own imports of the registry functions.

#include "models/settings/HalvornChannelsDataSystem.h"
#include "models/state/HalvornDataSystem.h"
#include "storage/ProductStorage.h"
#include "tools/bench_machine/Clock.h"
#include "tools/bench_machine/RegistryCallCounter.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
using namespace BenchMachine;

// Capture fills the path in full from HKEY_LOCAL_MACHINE, so RawLoop can pass it on without a
// prefix.
struct KeyRecord
{
    std::wstring path; // below the product key
    bool isVolatile;
};
struct ValueRecord
{
    // Index into Layout::keys; RawLoop uses the same index for its list of open handles.
    size_t key;
    std::wstring name;
    DWORD type;
    std::vector<BYTE> data;
};

// What a model stored, read back once, outside the measurement.
struct Layout
{
    // A parent stands before its children, because Capture records a key before it descends.
    std::vector<KeyRecord> keys;
    std::vector<ValueRecord> values;
};

// Finds out by trying: Windows refuses a non-volatile subkey under a volatile key with
// ERROR_CHILD_MUST_BE_VOLATILE. Any other failure counts as not volatile.
bool IsVolatile(const std::wstring& path)
{
    HKEY probe = nullptr;
    const std::wstring child = path + L"\\probe";
    const LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, child.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &probe, nullptr);
    if (status == ERROR_SUCCESS)
    {
        // The probe key has to go again at once, or Capture would list it as a child of the key it
        // is about to enumerate.
        RegCloseKey(probe);
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, child.c_str(), KEY_WOW64_64KEY, 0);
    }
    return status == ERROR_CHILD_MUST_BE_VOLATILE;
}

// Walks the tree depth first and appends to the layout. A key that cannot be opened adds nothing,
// and neither does anything below it.
void Capture(const std::wstring& path, Layout& layout)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return;
    // Taken before the push, so it is the position the new record is about to get.
    const size_t index = layout.keys.size();
    layout.keys.push_back({path, IsVolatile(path)});
    for (DWORD k = 0;; ++k)
    {
        wchar_t name[256];
        // Both sizes are set anew on each turn, because RegEnumValueW replaces them with the
        // lengths it returned. The walk expects names of up to 255 characters and data of up to
        // 4096 bytes; any status but success ends it.
        DWORD length = 256;
        BYTE data[4096];
        DWORD size = sizeof(data);
        DWORD type = 0;
        if (RegEnumValueW(key, k, name, &length, nullptr, &type, data, &size) != ERROR_SUCCESS)
            break;
        layout.values.push_back({index, name, type, std::vector<BYTE>(data, data + size)});
    }
    // The names are collected first so that this key can be closed before the recursion; one
    // handle is open per level at most while enumerating, and none is held during the descent.
    std::vector<std::wstring> children;
    for (DWORD k = 0;; ++k)
    {
        wchar_t name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(key, k, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        children.push_back(name);
    }
    RegCloseKey(key);
    for (const std::wstring& child : children)
        Capture(path + L"\\" + child, layout);
}

// Opens or creates every key and reads or writes every value, as the model must.
void RawLoop(const Layout& layout, bool filled)
{
    // Handle k belongs to layout.keys[k], which is how a value finds its key below.
    std::vector<HKEY> keys(layout.keys.size());
    // Parents come first here. RegCreateKeyExW would create a missing parent along with the child,
    // and the parent would then not get the volatility recorded for it.
    for (size_t k = 0; k < layout.keys.size(); ++k)
    {
        const KeyRecord& record = layout.keys[k];
        if (filled)
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, record.path.c_str(), 0, KEY_READ | KEY_WRITE | KEY_WOW64_64KEY, &keys[k]);
        else
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, record.path.c_str(), 0, nullptr,
                            record.isVolatile ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE,
                            KEY_READ | KEY_WRITE | KEY_WOW64_64KEY, nullptr, &keys[k], nullptr);
    }
    for (const ValueRecord& value : layout.values)
    {
        if (filled)
        {
            // As large as the buffer in Capture, so a captured value fits.
            BYTE data[4096];
            DWORD size = sizeof(data);
            DWORD type = 0;
            RegQueryValueExW(keys[value.key], value.name.c_str(), nullptr, &type, data, &size);
        }
        else
        {
            RegSetValueExW(keys[value.key], value.name.c_str(), 0, value.type, value.data.data(),
                           static_cast<DWORD>(value.data.size()));
        }
    }
    for (HKEY key : keys)
        RegCloseKey(key);
}

struct Measure
{
    uint64_t calls;
    double seconds;
};

// Returns the mean per round. The preparation stays outside both the clock and the call count. The
// calls are divided as integers: 1,210 calls in 20 rounds give 60.
Measure Run(int rounds, const std::function<void()>& prepare, const std::function<void()>& work)
{
    Measure total{0, 0};
    for (int round = 0; round < rounds; ++round)
    {
        prepare();
        // The counter runs on through the whole program, so the work's share is the difference of
        // two readings.
        const uint64_t before = g_calls.load();
        const double start = Now();
        work();
        total.seconds += Now() - start;
        total.calls += g_calls.load() - before;
    }
    total.seconds /= rounds;
    total.calls /= rounds;
    return total;
}
} // namespace

int main()
{
    const std::wstring product = L"ModelBenchmark-" + std::to_wstring(GetCurrentProcessId());
    // The product information library reads this variable on every call, so it is set before
    // anything below can ask for the product.
    SetEnvironmentVariableW(L"HP_PRODUCT_INFO_QUERY", product.c_str());
    ProductDesc desc;
    desc.company = L"HalvornTests";
    desc.product = product;
    const std::wstring productKey = ProductStorageSystem::BuildProductKeyPath(ResolveProductDesc(desc));
    // Has to come before the first measurement, since g_calls is what Run takes its counts from.
    CountRegistryCalls();

    // The root key names the subtree below the product key that Capture reads back. The lambdas
    // refer to desc, which therefore has to outlive the table.
    struct Model
    {
        const char* name;
        const wchar_t* rootKey;
        std::function<Common::ErrorCode(DataSystem::IDataSystem**)> create;
    } models[] = {
        {"settings", L"{D0FE5C3A-52D3-4C1A-BDDB-8A88A6D3D0A5}",
         [&](DataSystem::IDataSystem** out)
         { return Models::CreateHalvornChannelsDataSystem(out, 0, desc, nullptr, nullptr); }},
        {"state", L"{703F89B6-57E8-4B2D-A4C1-F56E236D64FA}",
         [&](DataSystem::IDataSystem** out) { return Models::CreateHalvornDataSystem(out, 0, desc, nullptr); }},
    };
    const int rounds = 20;
    // The result is ignored, so a product key that does not exist yet is no obstacle.
    auto wipe = [&] { RegDeleteTreeW(HKEY_LOCAL_MACHINE, productKey.c_str()); };
    int failures = 0;
    printf("%-8s %-6s %6s %6s %8s %8s %7s %10s %10s %7s\n", "model", "key", "keys", "values", "calls", "raw", "ratio",
           "time ms", "raw ms", "ratio");
    for (const Model& model : models)
    {
        // One creation outside the measurement builds the statics and the layout.
        wipe();
        DataSystem::IDataSystem* root = nullptr;
        // A model that fails here has no layout to compare with, so it is skipped and makes the
        // exit code 1.
        if (model.create(&root) != Common::kErrorNone)
        {
            printf("%s: creation failed\n", model.name);
            ++failures;
            continue;
        }
        // Released first, so that the capture sees what stays in the registry once the model is
        // gone.
        root->Release();
        Layout layout;
        Capture(productKey + L"\\" + model.rootKey, layout);
        // Divisor of the calls per item: 10 keys and 30 values with 80 calls print 2.00.
        const double items = static_cast<double>(layout.keys.size() + layout.values.size());

        auto createAndRelease = [&]
        {
            DataSystem::IDataSystem* created = nullptr;
            if (model.create(&created) == Common::kErrorNone)
                created->Release();
            else
                ++failures;
        };
        // The order matters. The filled pass does not wipe; it works on the tree that the last
        // creation of the empty pass left behind.
        for (bool filled : {false, true})
        {
            auto prepare = [&]
            {
                if (!filled)
                    wipe();
            };
            const Measure measured = Run(rounds, prepare, createAndRelease);
            // The raw loop starts from the product key, as the model's storage does.
            auto rawPrepare = [&]
            {
                if (!filled)
                {
                    wipe();
                    // This key is created in the preparation, so neither its creation nor its
                    // closing is charged to the raw loop.
                    HKEY key = nullptr;
                    RegCreateKeyExW(HKEY_LOCAL_MACHINE, productKey.c_str(), 0, nullptr, 0,
                                    KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr);
                    RegCloseKey(key);
                }
            };
            const Measure raw = Run(rounds, rawPrepare, [&] { RawLoop(layout, filled); });
            printf("%-8s %-6s %6zu %6zu %8llu %8llu %7.2f %10.3f %10.3f %7.2f\n", model.name,
                   filled ? "filled" : "empty", layout.keys.size(), layout.values.size(),
                   static_cast<unsigned long long>(measured.calls), static_cast<unsigned long long>(raw.calls),
                   static_cast<double>(measured.calls) / static_cast<double>(raw.calls), measured.seconds * 1000,
                   raw.seconds * 1000, measured.seconds / raw.seconds);
            printf("%-8s %-6s calls per key and value: %.2f; one creation:", "", "",
                   static_cast<double>(measured.calls) / items);
            // Needed again for the empty case, because the last round of the raw loop has just
            // filled the tree.
            prepare();
            // One reading per counted function, in the order of g_functions, so that index k pairs
            // the two readings below.
            std::vector<uint64_t> before;
            for (const FunctionCount& function : g_functions)
                before.push_back(function.calls->load());
            createAndRelease();
            // Functions whose count did not move are left out of the line.
            for (size_t k = 0; k < g_functions.size(); ++k)
                if (const uint64_t made = g_functions[k].calls->load() - before[k])
                    printf(" %s %llu", g_functions[k].name, static_cast<unsigned long long>(made));
            printf("\n");
        }
    }
    wipe();
    // A company key left empty goes with the product key.
    const std::wstring company = productKey.substr(0, productKey.rfind(L'\\'));
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, company.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS)
    {
        // Both start at 1, so a failed query leaves the company key in place.
        DWORD subkeys = 1;
        DWORD values = 1;
        RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                         nullptr);
        RegCloseKey(key);
        if (subkeys == 0 && values == 0)
            RegDeleteKeyExW(HKEY_LOCAL_MACHINE, company.c_str(), KEY_WOW64_64KEY, 0);
    }
    return failures == 0 ? 0 : 1;
}
