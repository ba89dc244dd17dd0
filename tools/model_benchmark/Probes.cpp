/*
 * Looks at the process from outside the measurements: heap use, the moment the registry calls
 * stop, and registry functions fetched by address.
 */
#include "tools/model_benchmark/Probes.h"

#include "tests/support/HandleProbe.h"
#include "tools/bench_machine/Clock.h"
#include "tools/bench_machine/RegistryCallCounter.h"

namespace ModelBench
{
namespace
{
// Seconds without a new call.
constexpr double kSettled = 0.25;

template <class Function> void Resolve(Function& function, const char* name)
{
    function = reinterpret_cast<Function>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"advapi32.dll"), name)));
}
} // namespace

size_t HeapBytes()
{
    const TestSupport::HeapUse use = TestSupport::BusyHeaps();
    return use.dataBytes + use.overheadBytes;
}

double AwaitSettled(Common::CCriticalSection& lock, double since, uint64_t callsThen)
{
    // Starting from the caller's count catches calls made before the first turn of the loop.
    uint64_t seen = callsThen;
    double last = since;
    double quietSince = since;
    for (;;)
    {
        // A running update pass holds the lock from its start to its end.
        lock.Enter();
        lock.Leave();
        const double now = BenchMachine::Now();
        const uint64_t calls = BenchMachine::g_calls.load();
        if (calls != seen)
        {
            // A new call restarts the quiet time; with kSettled at 0.25, a last call noticed at
            // 2.0 s is returned just after 2.25 s, as 2.0.
            seen = calls;
            last = now;
            quietSince = now;
        }
        else if (now - quietSince > kSettled)
        {
            return last;
        }
        Sleep(1);
    }
}

UncountedRegistry::UncountedRegistry()
{
    Resolve(openKey, "RegOpenKeyExW");
    Resolve(setValue, "RegSetValueExW");
    Resolve(closeKey, "RegCloseKey");
}
} // namespace ModelBench
