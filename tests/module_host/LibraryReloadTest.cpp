#include "common/ScopedHandles.h"
#include "tests/module_host/TestModule.h"
#include "tests/support/HandleProbe.h"
#include "tools/standin_daemon/CompanionModule.h"
#include "tools/standin_daemon/ModuleLibrary.h"
#include "tools/standin_daemon/RawSlots.h"
#include "tools/standin_daemon/StandInDaemonManager.h"

#include <tlhelp32.h>
#include <windows.h>

#include <algorithm>
#include <gtest/gtest.h>
#include <malloc.h>
#include <thread>
#include <vector>

namespace
{
namespace ModuleCall = StandIn::ModuleCall;

// What a library can leave behind in its host when it is freed.
struct Footprint
{
    unsigned int freeTlsSlots = 0;
    std::vector<HANDLE> freeHandleSlots;
    size_t busyHeapBytes = 0;
    size_t committedPrivateBytes = 0;
    unsigned int threads = 0;
};

// Threads of this process: the system's thread pool adds and ends workers of
// its own, each with its stack and handles, as the load of the machine asks.
unsigned int CountThreads()
{
    unsigned int count = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        count += entry.th32OwnerProcessID == GetCurrentProcessId();
    CloseHandle(snapshot);
    return count;
}

// Takes every free TLS slot to count them, and gives them back.
unsigned int CountFreeTlsSlots()
{
    std::vector<DWORD> taken;
    for (DWORD slot; (slot = TlsAlloc()) != TLS_OUT_OF_INDEXES;)
        taken.push_back(slot);
    for (DWORD slot : taken)
        TlsFree(slot);
    return static_cast<unsigned int>(taken.size());
}

// The values of handles opened and closed at once. New handles take the lowest
// free slots, so the values change when a handle was left open since; the
// system's handle count is not kept by every host.
std::vector<HANDLE> FreeHandleSlots()
{
    std::vector<HANDLE> handles;
    for (int i = 0; i < 16; ++i)
        handles.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    for (HANDLE handle : handles)
        CloseHandle(handle);
    return handles;
}

size_t CommittedPrivateBytes()
{
    size_t total = 0;
    MEMORY_BASIC_INFORMATION region;
    for (const char* address = nullptr; VirtualQuery(address, &region, sizeof region) == sizeof region;
         address = static_cast<const char*>(region.BaseAddress) + region.RegionSize)
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            total += region.RegionSize;
    return total;
}

// The TLS count comes first: the system sets up a thread's room for the
// higher slots on the thread's first use of one.
Footprint Measure()
{
    Footprint footprint;
    footprint.freeTlsSlots = CountFreeTlsSlots();
    footprint.freeHandleSlots = FreeHandleSlots();
    footprint.busyHeapBytes = TestSupport::BusyHeap(GetProcessHeap()).dataBytes +
                              TestSupport::BusyHeap(reinterpret_cast<HANDLE>(_get_heap_handle())).dataBytes;
    footprint.committedPrivateBytes = CommittedPrivateBytes();
    footprint.threads = CountThreads();
    return footprint;
}

class LibraryReload : public testing::Test
{
protected:
    bool Load() { return library.Load(StandIn::PathBesideExecutable(L"HalvornProfile.dll").c_str()); }

    // One visit of the daemon: every entry point, the module's whole life
    // cycle, exceptions caught inside the library, unload.
    void Cycle()
    {
        ASSERT_TRUE(Load()) << GetLastError();
        wchar_t names[DynamicModuleHost::kModuleNameSlot];
        ASSERT_EQ(library.GetModuleNames(names, 1), 0);
        Common::GUID classId{};
        ASSERT_EQ(library.GetCLSIDFromModuleName(&classId, names), 0);
        void* wrapper = library.CreateModule(names);
        ASSERT_NE(wrapper, nullptr);
        void* module = StandIn::WrapperCall::GetModule(wrapper);
        StandIn::CDaemonManager manager;
        manager.AddModule(kCompanionModuleClassId, &companion);
        ModuleCall::SetManager(module, &manager);
        // The library catches the exceptions, on this thread and on one that
        // ends before the unload: each has its runtime's thread-local record.
        ModuleHostTest::CThrowingObject faulty;
        ASSERT_EQ(ModuleCall::Init(module, &faulty), 4);
        int onOtherThread = 0;
        std::thread([&] { onOtherThread = ModuleCall::Init(module, &faulty); }).join();
        ASSERT_EQ(onOtherThread, 4);
        ASSERT_EQ(ModuleCall::Init(module, manager.AsRequester()), 0);
        ASSERT_EQ(ModuleCall::Start(module, manager.AsRequester()), 0);
        ModuleCall::Stop(module, manager.AsRequester());
        ModuleCall::Uninit(module, manager.AsRequester());
        library.ReleaseModule(wrapper);
        ASSERT_TRUE(library.Free());
    }

    ModuleHostTest::ScopedTestProduct product;
    StandIn::CCompanionModule companion;
    StandIn::CModuleLibrary library;
};

// A daemon that loads and frees the library for as long as it runs must not
// run out of anything: each cycle used to keep a TLS slot, handles and the C++
// runtime's 73 KiB exception pool, and the 1,086th load failed.
TEST_F(LibraryReload, LeavesNoTlsSlotHandleOrMemoryBehind)
{
    // The product's information library is the product's, loaded by the
    // module on each Init and freed with it; its stand-in's runtime keeps a
    // TLS slot and its exception pool of each copy. The host holds it here,
    // so that what is measured is this library's alone.
    Common::CScopedLibrary productInfo(LoadLibraryW(StandIn::PathBesideExecutable(L"ProductInfo.dll").c_str()));
    ASSERT_TRUE(productInfo.Get() != nullptr) << GetLastError();
    // The host's own one-time work (loading the system libraries the library uses) comes first.
    for (int i = 0; i < 3; ++i)
        ASSERT_NO_FATAL_FAILURE(Cycle());
    const Footprint before = Measure();
    constexpr int kCycles = 600;
    for (int i = 0; i < kCycles; ++i)
        ASSERT_NO_FATAL_FAILURE(Cycle()) << "cycle " << i;
    const Footprint after = Measure();

    EXPECT_EQ(after.freeTlsSlots, before.freeTlsSlots);
    // A handle left per cycle would take every probed slot. Under a heavy load
    // the host now and then opens a handle of its own for good during the
    // cycles, and each worker its thread pool added since holds some, so a
    // few slots may go without the library's doing.
    const size_t addedThreads = after.threads > before.threads ? after.threads - before.threads : 0;
    // A thread left per cycle would show as hundreds.
    EXPECT_LE(addedThreads, 4u) << before.threads << " threads before, " << after.threads << " after";
    size_t taken = 0;
    for (HANDLE slot : before.freeHandleSlots)
        taken +=
            std::find(after.freeHandleSlots.begin(), after.freeHandleSlots.end(), slot) == after.freeHandleSlots.end();
    EXPECT_LE(taken, 2u + 2 * addedThreads) << "handle slots free before the cycles and taken after them";
    // Less than a byte per cycle; the rest is the heaps' own bookkeeping.
    EXPECT_LT(after.busyHeapBytes, before.busyHeapBytes + kCycles)
        << before.busyHeapBytes << " before, " << after.busyHeapBytes << " after";
    // A pool worker's stack and thread block take about 3 MiB here.
    EXPECT_LT(after.committedPrivateBytes, before.committedPrivateBytes + (1 + 4 * addedThreads) * 1024 * 1024)
        << before.committedPrivateBytes << " before, " << after.committedPrivateBytes << " after, " << addedThreads
        << " thread(s) added";
}

// Thread-local data of the library, such as its runtime's record of the
// exceptions in flight, goes with the thread, not only with the library.
TEST_F(LibraryReload, ThreadsThatEndLeaveNoThreadLocalDataBehind)
{
    ASSERT_TRUE(Load()) << GetLastError();
    void* module = StandIn::WrapperCall::GetModule(library.CreateModule(nullptr));
    ModuleHostTest::CThrowingObject faulty;
    auto catchOnNewThread = [&]
    {
        int result = 0;
        std::thread([&] { result = ModuleCall::Init(module, &faulty); }).join();
        return result;
    };
    ASSERT_EQ(catchOnNewThread(), 4);
    const Footprint before = Measure();
    constexpr int kThreads = 300;
    for (int i = 0; i < kThreads; ++i)
        ASSERT_EQ(catchOnNewThread(), 4);
    const Footprint after = Measure();
    EXPECT_LT(after.busyHeapBytes, before.busyHeapBytes + kThreads)
        << before.busyHeapBytes << " before, " << after.busyHeapBytes << " after";
    ASSERT_TRUE(library.Free());
}

// The first call builds the module table and the objects behind it; when
// twelve threads make it at once, every one waits for the one construction.
TEST_F(LibraryReload, TwelveThreadsMakingTheFirstCallAtOnceGetTheOneModule)
{
    constexpr int kThreads = 12;
    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE(round);
        ASSERT_TRUE(Load()) << GetLastError();
        HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::vector<void*> wrappers(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back(
                [&, i]
                {
                    WaitForSingleObject(go, INFINITE);
                    wrappers[i] = library.CreateModule(nullptr);
                });
        Sleep(5);
        SetEvent(go);
        for (auto& thread : threads)
            thread.join();
        CloseHandle(go);
        ASSERT_NE(wrappers[0], nullptr);
        for (void* wrapper : wrappers)
            EXPECT_EQ(wrapper, wrappers[0]);
        EXPECT_STREQ(ModuleCall::GetName(StandIn::WrapperCall::GetModule(wrappers[0])), L"HalvornProfile");
        ASSERT_TRUE(library.Free());
    }
}
} // namespace
