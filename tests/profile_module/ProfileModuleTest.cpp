// The module as the daemon meets it: the built library loaded by the stand-in
// daemon, its models opened for a product of the test's own.
#include "profile_module/HalvornProfileModule.h"
#include "tests/profile_module/ProfileStoreFixture.h"
#include "tests/profile_module/WindowChildProcess.h"
#include "tests/support/DebugStreamCapture.h"
#include "tests/support/HandleProbe.h"
#include "tools/standin_daemon/CompanionModule.h"
#include "tools/standin_daemon/ModuleLibrary.h"
#include "tools/standin_daemon/RawSlots.h"
#include "tools/standin_daemon/StandInDaemonManager.h"

#include <windows.h>

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace ProfileTests
{
namespace
{
namespace ModuleCall = StandIn::ModuleCall;

// A null module handle asks for the file of the running program. The library is loaded into this
// same process, so this is the path a profile must hold after GetCurrentProcessId() is reported.
std::wstring OwnImagePath()
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

// Cuts after the last backslash: "C:\T\a.exe" gives "a.exe". Without a backslash rfind gives npos,
// and npos + 1 wraps to 0, so the whole text is kept.
std::wstring OwnFileName()
{
    const std::wstring path = OwnImagePath();
    return path.substr(path.rfind(L'\\') + 1);
}

class HalvornProfileModule : public ProfilesStore
{
protected:
    HalvornProfileModule()
    {
        SetEnvironmentVariableW(L"HP_PRODUCT_INFO_COMPANY", m_desc.company.c_str());
        SetEnvironmentVariableW(L"HP_PRODUCT_INFO_PRODUCT", m_desc.product.c_str());
    }
    ~HalvornProfileModule() override
    {
        SetEnvironmentVariableW(L"HP_PRODUCT_INFO_COMPANY", nullptr);
        SetEnvironmentVariableW(L"HP_PRODUCT_INFO_PRODUCT", nullptr);
    }
    void SetUp() override
    {
        ProfilesStore::SetUp();
        manager.AddModule(kCompanionModuleClassId, &companion);
        ASSERT_TRUE(Load()) << GetLastError();
    }
    void TearDown() override
    {
        library.Free();
        ProfilesStore::TearDown();
    }

    // Also called by the reload test. The module pointer belongs to the loaded library, so it is
    // fetched anew on each load, and the new module gets its manager before Init can run.
    bool Load()
    {
        if (!library.Load(StandIn::PathBesideExecutable(L"HalvornProfile.dll").c_str()))
            return false;
        module = StandIn::WrapperCall::GetModule(library.CreateModule(L"HalvornProfile"));
        ModuleCall::SetManager(module, &daemon());
        return true;
    }
    StandIn::CDaemonManager& daemon() { return manager; }
    void* Requester() { return manager.AsRequester(); }
    // Init comes before Start, which is refused with 12 otherwise. An ASSERT leaves only this
    // helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to end the test as well.
    void StartModule()
    {
        ASSERT_EQ(ModuleCall::Init(module, Requester()), 0);
        ASSERT_EQ(ModuleCall::Start(module, Requester()), 0);
    }
    void StopModule()
    {
        ModuleCall::Stop(module, Requester());
        ModuleCall::Uninit(module, Requester());
    }

    // The order of these members matters: they are destroyed in reverse, so the library goes
    // first, then the manager the module points to, then the companion the manager points to.
    StandIn::CCompanionModule companion;
    StandIn::CDaemonManager manager;
    StandIn::CModuleLibrary library;
    void* module = nullptr;
};

TEST_F(HalvornProfileModule, InitWithoutTheCompanionOrItsProcessEventsFailsOnceAndLeavesNothingOpen)
{
    StandIn::CCompanionModule silent(false);
    StandIn::CDaemonManager withoutCompanion;
    StandIn::CDaemonManager withSilentCompanion;
    withSilentCompanion.AddModule(kCompanionModuleClassId, &silent);
    const struct
    {
        StandIn::CDaemonManager* manager;
        int code;
        const wchar_t* line;
    } cases[] = {
        {&withoutCompanion, 14,
         L"Error 14 (resource or object not found) in function "
         L"CHalvornProfileModule::InitComponents"},
        {&withSilentCompanion, 16,
         L"Error 16 (unavailable resource, function or feature) in function "
         L"CHalvornProfileModule::InitComponents"},
    };
    const int keyHandlesBefore = TestSupport::OpenHandles(L"Key");
    for (const auto& c : cases)
    {
        TestSupport::DebugStreamCapture stream;
        ModuleCall::SetManager(module, c.manager);
        EXPECT_EQ(ModuleCall::Init(module, c.manager->AsRequester()), c.code);
        EXPECT_EQ(ModuleCall::GetState(module), 0u);
        // Both models were opened and are released again.
        EXPECT_EQ(TestSupport::OpenHandles(L"Key"), keyHandlesBefore);
        const std::string line = TestSupport::Narrow(c.line) + "\n";
        EXPECT_EQ(stream.Joined(), line + line);
        // Nothing of the failed Init runs: a start is refused.
        EXPECT_EQ(ModuleCall::Start(module, c.manager->AsRequester()), 12);
    }
    ModuleCall::SetManager(module, &manager);
    ASSERT_NO_FATAL_FAILURE(StartModule());
    EXPECT_EQ(ModuleCall::GetState(module), 2u);
    StopModule();
    EXPECT_EQ(ModuleCall::GetState(module), 0u);
}

TEST_F(HalvornProfileModule, AReportedProcessGetsOneProfileNamedByItsFileWithoutTheEligibilityQuestion)
{
    companion.SetDefaultEligibility(0);
    ASSERT_NO_FATAL_FAILURE(StartModule());
    const std::vector<StoredProfile> expected = {{OwnFileName(), OwnImagePath(), 0}};
    EXPECT_EQ(companion.ReportProcess(GetCurrentProcessId()), 1u);
    EXPECT_EQ(companion.ReportProcess(GetCurrentProcessId()), 1u);
    // A process that is not running cannot be described and gets nothing.
    EXPECT_EQ(companion.ReportProcess(0xFFFFFFF0u), 1u);
    EXPECT_EQ(Stored(), expected);
    StopModule();
}

const std::wstring kCommonGraphicsKey =
    L"{D0FE5C3A-52D3-4C1A-BDDB-8A88A6D3D0A5}\\{26CFA914-6513-4828-A53D-7BA35D9C2F72}";
const wchar_t kTestModeValue[] = L"{6F815DE1-797D-11E5-BE28-50E549C4ED27}";

TEST_F(HalvornProfileModule, AForegroundProcessGetsAProfileOnlyWhenTheCompanionAcceptsItAndTestModeGoesOff)
{
    ChildProcess refused(L"");
    ChildProcess eligible(L"");
    ASSERT_TRUE(refused.WaitUntilIdle());
    ASSERT_TRUE(eligible.WaitUntilIdle());
    HWND refusedWindow = refused.Window();
    HWND eligibleWindow = eligible.Window();
    ASSERT_NE(refusedWindow, nullptr);
    ASSERT_NE(eligibleWindow, nullptr);
    companion.SetEligibility(refused.Id(), 2);
    companion.SetEligibility(eligible.Id(), 1);
    ASSERT_NO_FATAL_FAILURE(StartModule());

    for (HWND window : {refusedWindow, eligibleWindow})
    {
        WriteDword(kCommonGraphicsKey, kTestModeValue, 1);
        ASSERT_TRUE(BringToFront(window));
        EXPECT_TRUE(WaitFor([&] { return Dword(Value(kCommonGraphicsKey, kTestModeValue)) == 0; }))
            << "window of " << (window == eligibleWindow ? "the eligible" : "the refused") << " process";
    }
    ASSERT_TRUE(WaitFor([&] { return !Stored().empty(); }));
    StopModule();
    EXPECT_EQ(Stored(), (std::vector<StoredProfile>{{L"hp_window_child.exe", eligible.Image(), 0}}));
}

TEST_F(HalvornProfileModule, OneProcessReportedByTheWatcherAndFromManyThreadsAtOnceGetsExactlyOneProfile)
{
    ChildProcess child(L"");
    ASSERT_TRUE(child.WaitUntilIdle());
    HWND window = child.Window();
    ASSERT_NE(window, nullptr);
    companion.SetEligibility(child.Id(), 1);
    ASSERT_NO_FATAL_FAILURE(StartModule());
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < 12; ++i)
        threads.emplace_back(
            [&]
            {
                WaitForSingleObject(go, INFINITE);
                companion.ReportProcess(child.Id());
            });
    SetEvent(go);
    EXPECT_TRUE(BringToFront(window));
    for (auto& thread : threads)
        thread.join();
    CloseHandle(go);
    StopModule();
    EXPECT_EQ(Stored(), (std::vector<StoredProfile>{{L"hp_window_child.exe", child.Image(), 0}}));
}

// The module object of this test program itself, to hand it records no
// process of this machine has.
TEST_F(HalvornProfileModule, AProcessWithoutAnImagePathGetsNoProfile)
{
    CHalvornProfileModule* own = CHalvornProfileModule::GetInstance();
    own->SetManager(&manager);
    ASSERT_EQ(own->Init(static_cast<Common::IExtensible*>(manager.AsRequester())), 0);
    ProcessInfo blank = ProcessInfo::Empty(GetCurrentProcessId());
    wcscpy(blank.szExeName, L"blank.exe");
    ProcessInfo described = blank;
    wcscpy(described.szImagePath, L"C:\\Blank\\blank.exe");
    for (int report = 0; report < 2; ++report)
        EXPECT_EQ(own->EnsureProfileForProcess(&blank), 14);
    EXPECT_EQ(own->EnsureProfileForProcess(&described), 0);
    EXPECT_EQ(own->EnsureProfileForProcess(&described), 0);
    own->Uninit(static_cast<Common::IExtensible*>(manager.AsRequester()));
    EXPECT_EQ(Stored(), (std::vector<StoredProfile>{{L"blank.exe", L"C:\\Blank\\blank.exe", 0}}));
}

TEST_F(HalvornProfileModule, NoListenerCallReachesTheModuleAfterStopReturns)
{
    ASSERT_NO_FATAL_FAILURE(StartModule());
    std::atomic<bool> stopped = false;
    std::atomic<bool> done = false;
    std::atomic<int> callsAfterStop = 0;
    std::atomic<int> reports = 0;
    std::thread reporter(
        [&]
        {
            while (!done)
            {
                const bool wasStopped = stopped;
                const size_t called = companion.ReportProcess(GetCurrentProcessId());
                ++reports;
                if (wasStopped && called)
                    ++callsAfterStop;
                Sleep(1);
            }
        });
    while (reports < 20)
        Sleep(1);
    ModuleCall::Stop(module, Requester());
    stopped = true;
    const int atStop = reports;
    while (reports < atStop + 20)
        Sleep(1);
    ModuleCall::Uninit(module, Requester());
    Sleep(20);
    done = true;
    reporter.join();
    EXPECT_EQ(callsAfterStop, 0);
    EXPECT_EQ(Stored().size(), 1u);
}

TEST_F(HalvornProfileModule, ProfilesOutliveASecondLifeCycleAndAReloadOfTheLibrary)
{
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        if (round == 2)
        {
            ASSERT_TRUE(library.Free());
            ASSERT_TRUE(Load());
        }
        ASSERT_NO_FATAL_FAILURE(StartModule());
        companion.ReportProcess(GetCurrentProcessId());
        StopModule();
        EXPECT_EQ(Stored(), (std::vector<StoredProfile>{{OwnFileName(), OwnImagePath(), 0}}));
    }
}
} // namespace
} // namespace ProfileTests
