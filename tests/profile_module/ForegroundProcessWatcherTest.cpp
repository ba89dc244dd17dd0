#include "profile_module/ForegroundProcessWatcher.h"

#include "common/StringUtils.h"
#include "tests/profile_module/ProfileTestSupport.h"
#include "tests/profile_module/WindowChildProcess.h"
#include "tests/support/CaseNames.h"
#include "tests/support/Folders.h"

#include <psapi.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using ProfileModule::ProcessPlatform;
using ProfileModule::SystemProcessPlatform;
using ProfileTests::BringToFront;
using ProfileTests::ChildProcess;
using ProfileTests::WaitFor;

// Ids no Wine process has: the watcher cannot describe them and hands on their empty record.
constexpr DWORD kA = 0x7FFF0010;
constexpr DWORD kB = 0x7FFF0020;

// The foreground the fake platform reports: a window flag and its process id.
std::atomic<bool> g_hasWindow{false};
// Atomic because ticks can run on another thread while the test thread changes the foreground.
std::atomic<DWORD> g_foregroundId{0};
// When set, every tick sees a process it has not seen before.
std::atomic<bool> g_newProcessEveryTick{false};

HWND WINAPI FakeForegroundWindow()
{
    // No real window has to stand behind this value: FakeWindowProcessId ignores its window
    // argument, so a non-null handle is enough.
    return g_hasWindow ? reinterpret_cast<HWND>(static_cast<intptr_t>(0x1234)) : nullptr;
}

// With g_newProcessEveryTick set the id goes up before it is reported, so a start value of
// 0x7FFF2000 gives 0x7FFF2001 on the first call. Otherwise the id is reported as the test set it.
DWORD WINAPI FakeWindowProcessId(HWND, DWORD* processId)
{
    *processId = g_newProcessEveryTick ? ++g_foregroundId : g_foregroundId.load();
    // The real call returns a thread id, with zero for failure, so a nonzero value stands for
    // success.
    return 1;
}

// The calls not replaced here remain the system's, which is why the ids a test sets must belong to
// no running process.
ProcessPlatform FakeForegroundPlatform()
{
    ProcessPlatform platform = SystemProcessPlatform();
    platform.getForegroundWindow = FakeForegroundWindow;
    platform.getWindowThreadProcessId = FakeWindowProcessId;
    return platform;
}

// Keeps a copy of each record it is handed. With m_delay set it stays inside the call, which gives
// another thread time to act on the watcher meanwhile.
class RecordingListener : public IForegroundProcessListener
{
public:
    void OnForegroundProcessChanged(const ProcessInfo* record) override
    {
        // Raised before the record is stored: a test that sees the flag knows that a call has
        // begun, not that its record is already in the list.
        m_inCall = true;
        {
            // The lock covers the push but not the delay, so Records() can be read while a slow
            // call is still sleeping.
            std::lock_guard<std::mutex> guard(m_mutex);
            m_records.push_back(*record);
        }
        if (m_delay.count())
            std::this_thread::sleep_for(m_delay);
        m_inCall = false;
        // Counted last, so a count equal to the number of records means that no call is still on
        // its way out.
        ++m_finishedCalls;
    }

    // Returns a copy, since a tick on another thread may append while the test goes through the
    // records.
    std::vector<ProcessInfo> Records() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_records;
    }
    std::vector<DWORD> Ids() const
    {
        std::vector<DWORD> ids;
        for (const auto& record : Records())
            ids.push_back(record.uProcessId);
        return ids;
    }

    // Not atomic: set it before the first tick can reach the listener.
    std::chrono::milliseconds m_delay{0};
    std::atomic<bool> m_inCall{false};
    std::atomic<int> m_finishedCalls{0};

private:
    mutable std::mutex m_mutex;
    std::vector<ProcessInfo> m_records;
};

// An empty record is not all zeros: its flags say that the module list was read and held no audio
// module.
bool IsEmptyRecordOf(const ProcessInfo& record, DWORD id)
{
    return record.uProcessId == id && record.szExeName[0] == L'\0' && record.szImagePath[0] == L'\0' &&
           record.bModuleListRead == 1 && record.bAudioModuleLoaded == 0;
}

std::wstring OwnImagePath()
{
    // A null module names the running program's own file, the path the descriptions are compared
    // with.
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

// The test's stand-in audio library, copied into a folder of its own under the
// system library's name in upper case.
std::wstring CopyAudioStandIn(const TestSupport::TempFolder& folder)
{
    const std::wstring copy = folder.Sub(L"AudioSes.DLL");
    std::filesystem::copy_file(TestSupport::ProgramFolder() + L"\\hp_audio_stand_in.dll", copy);
    return copy;
}

// ---------------------------------------------------------------------------
// Ticks driven one by one through the fake foreground.

struct TickStep
{
    bool hasWindow;
    DWORD processId;
};

struct TickCase
{
    const char* name;
    std::vector<TickStep> steps;
    // The ids each of the two listeners must have received, in order.
    std::vector<DWORD> reported;
    // The id the watcher's cached record must hold after the last step, 0 for none. It can differ
    // from the last reported id: after A, no window, A the listeners have heard of A once, yet the
    // cached id is 0.
    DWORD cachedId;
};

class ForegroundProcessWatcherTicks : public ::testing::TestWithParam<TickCase>
{
};

TEST_P(ForegroundProcessWatcherTicks, ReportEachChangeOnce)
{
    const TickCase& tickCase = GetParam();
    const ProcessPlatform platform = FakeForegroundPlatform();
    g_newProcessEveryTick = false;
    CForegroundProcessWatcher watcher(platform);
    RecordingListener first;
    RecordingListener second;
    ASSERT_EQ(watcher.AddListener(&first), 0);
    ASSERT_EQ(watcher.AddListener(&second), 0);

    for (const TickStep& step : tickCase.steps)
    {
        g_hasWindow = step.hasWindow;
        g_foregroundId = step.processId;
        CForegroundProcessWatcher::OnTimer(&watcher, TRUE);
    }

    EXPECT_EQ(first.Ids(), tickCase.reported);
    EXPECT_EQ(second.Ids(), tickCase.reported);
    for (const ProcessInfo& record : first.Records())
        EXPECT_TRUE(IsEmptyRecordOf(record, record.uProcessId));
    EXPECT_TRUE(IsEmptyRecordOf(watcher.GetCurrentProcessInfo(), tickCase.cachedId));
}

INSTANTIATE_TEST_SUITE_P(Table, ForegroundProcessWatcherTicks,
                         ::testing::Values(TickCase{"ABA", {{true, kA}, {true, kB}, {true, kA}}, {kA, kB, kA}, kA},
                                           TickCase{"ANoWindowA", {{true, kA}, {false, 0}, {true, kA}}, {kA}, 0},
                                           TickCase{"AProcessZeroA", {{true, kA}, {true, 0}, {true, kA}}, {kA}, 0},
                                           TickCase{"AAA", {{true, kA}, {true, kA}, {true, kA}}, {kA}, kA},
                                           TickCase{"NoWindowFirst", {{false, 0}, {true, kB}}, {kB}, kB}),
                         TestSupport::kCaseName);

TEST(ForegroundProcessWatcher, RemoveListenerTakesOutOneEntryAndClearListenersAll)
{
    const ProcessPlatform platform = FakeForegroundPlatform();
    g_newProcessEveryTick = false;
    g_hasWindow = true;
    CForegroundProcessWatcher watcher(platform);
    RecordingListener first;
    RecordingListener second;
    ASSERT_EQ(watcher.AddListener(&first), 0);
    ASSERT_EQ(watcher.AddListener(&second), 0);
    ASSERT_EQ(watcher.AddListener(&first), 0);
    watcher.RemoveListener(&first);
    g_foregroundId = kA;
    CForegroundProcessWatcher::OnTimer(&watcher, TRUE);
    EXPECT_EQ(first.Ids(), std::vector<DWORD>{kA});
    EXPECT_EQ(second.Ids(), std::vector<DWORD>{kA});
    watcher.ClearListeners();
    g_foregroundId = kB;
    CForegroundProcessWatcher::OnTimer(&watcher, TRUE);
    EXPECT_EQ(first.Records().size(), 1u);
}

// A listener that changes the list from inside its first call.
class ChangingListener : public RecordingListener
{
public:
    void OnForegroundProcessChanged(const ProcessInfo* record) override
    {
        // The record is stored before the list changes, so the call that makes the change is
        // itself in the records.
        RecordingListener::OnForegroundProcessChanged(record);
        // The exchange empties m_change before running it, so the change happens once, even if it
        // leads back into this listener.
        if (auto change = std::exchange(m_change, nullptr))
            change();
    }

    std::function<void()> m_change;
};

struct ListChangeCase
{
    const char* name;
    // What the first listener does to the watcher, itself and a second listener.
    void (*change)(CForegroundProcessWatcher& watcher, IForegroundProcessListener* self,
                   IForegroundProcessListener* second);
    // True lists the second listener from the start, behind the first, so the first makes its
    // change before the second's turn has come.
    bool secondListedFirst;
    std::vector<DWORD> firstReported;
    std::vector<DWORD> secondReported;
};

class ForegroundProcessWatcherListChanges : public ::testing::TestWithParam<ListChangeCase>
{
};

// Every listener that is listed when a change is reported hears of it, unless
// it is taken out before its turn; one added meanwhile hears of the next change.
TEST_P(ForegroundProcessWatcherListChanges, DuringACallMissNoListenerOfTheChange)
{
    const ListChangeCase& listCase = GetParam();
    const ProcessPlatform platform = FakeForegroundPlatform();
    g_newProcessEveryTick = false;
    g_hasWindow = true;
    CForegroundProcessWatcher watcher(platform);
    ChangingListener first;
    RecordingListener second;
    first.m_change = [&] { listCase.change(watcher, &first, &second); };
    ASSERT_EQ(watcher.AddListener(&first), 0);
    if (listCase.secondListedFirst)
    {
        ASSERT_EQ(watcher.AddListener(&second), 0);
    }

    for (DWORD id : {kA, kB})
    {
        g_foregroundId = id;
        CForegroundProcessWatcher::OnTimer(&watcher, TRUE);
    }
    EXPECT_EQ(first.Ids(), listCase.firstReported);
    EXPECT_EQ(second.Ids(), listCase.secondReported);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ForegroundProcessWatcherListChanges,
    ::testing::Values(ListChangeCase{"RemovesItself",
                                     [](CForegroundProcessWatcher& w, IForegroundProcessListener* self,
                                        IForegroundProcessListener*) { w.RemoveListener(self); },
                                     true,
                                     {kA},
                                     {kA, kB}},
                      ListChangeCase{"RemovesTheNextOne",
                                     [](CForegroundProcessWatcher& w, IForegroundProcessListener*,
                                        IForegroundProcessListener* second) { w.RemoveListener(second); },
                                     true,
                                     {kA, kB},
                                     {}},
                      ListChangeCase{"ClearsTheList",
                                     [](CForegroundProcessWatcher& w, IForegroundProcessListener*,
                                        IForegroundProcessListener*) { w.ClearListeners(); },
                                     true,
                                     {kA},
                                     {}},
                      ListChangeCase{"AddsAnother",
                                     [](CForegroundProcessWatcher& w, IForegroundProcessListener*,
                                        IForegroundProcessListener* second) { EXPECT_EQ(w.AddListener(second), 0); },
                                     false,
                                     {kA, kB},
                                     {kB}}),
    TestSupport::kCaseName);

// Ticks of the fake foreground that count their system calls.
std::atomic<int> g_countedCalls{0};

// Counting both calls tells a tick that stopped after asking for the window (one call) from one
// that went on to ask for its process id (two).
HWND WINAPI CountedForegroundWindow()
{
    ++g_countedCalls;
    return FakeForegroundWindow();
}

DWORD WINAPI CountedWindowProcessId(HWND window, DWORD* processId)
{
    ++g_countedCalls;
    return FakeWindowProcessId(window, processId);
}

// While a listener's call holds the watcher's lock, the cache is emptied from
// inside it: a tick of another thread that finds no foreground then ends at
// once instead of waiting for the lock, after the one call that asks.
TEST(ForegroundProcessWatcher, AnIdleTickTakesNoLockWhenTheCacheHoldsNoProcess)
{
    ProcessPlatform platform = FakeForegroundPlatform();
    platform.getForegroundWindow = CountedForegroundWindow;
    platform.getWindowThreadProcessId = CountedWindowProcessId;
    g_newProcessEveryTick = false;
    g_hasWindow = true;
    g_foregroundId = kA;
    CForegroundProcessWatcher watcher(platform);
    ChangingListener listener;
    std::atomic<bool> idleTickEnded{false};
    bool endedUnderTheLock = false;
    std::thread idle;
    listener.m_change = [&]
    {
        g_hasWindow = false;
        CForegroundProcessWatcher::OnTimer(&watcher, TRUE);
        g_countedCalls = 0;
        idle = std::thread(
            [&]
            {
                CForegroundProcessWatcher::OnTimer(&watcher, TRUE);
                idleTickEnded = true;
            });
        endedUnderTheLock = WaitFor([&] { return idleTickEnded.load(); }, 2000ms);
    };
    ASSERT_EQ(watcher.AddListener(&listener), 0);
    CForegroundProcessWatcher::OnTimer(&watcher, TRUE);
    idle.join();
    EXPECT_TRUE(endedUnderTheLock);
    EXPECT_EQ(g_countedCalls.load(), 1);
    EXPECT_TRUE(IsEmptyRecordOf(watcher.GetCurrentProcessInfo(), 0));
}

// ---------------------------------------------------------------------------
// The timer and the lock.

TEST(ForegroundProcessWatcher, ASecondStartLeavesNoTimerBehindStop)
{
    const ProcessPlatform platform = FakeForegroundPlatform();
    g_hasWindow = true;
    g_foregroundId = 0x7FFF2000;
    g_newProcessEveryTick = true;
    CForegroundProcessWatcher watcher(platform);
    RecordingListener listener;
    ASSERT_EQ(watcher.AddListener(&listener), 0);

    ASSERT_EQ(watcher.Start(), 0u);
    ASSERT_EQ(watcher.Start(), 0u);
    ASSERT_TRUE(WaitFor([&] { return listener.Records().size() >= 2; }));
    EXPECT_EQ(watcher.Stop(), 0);
    const size_t calls = listener.Records().size();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(listener.Records().size(), calls);
    g_newProcessEveryTick = false;

    // Stopped, it starts again.
    ASSERT_EQ(watcher.Start(), 0u);
    g_newProcessEveryTick = true;
    EXPECT_TRUE(WaitFor([&] { return listener.Records().size() > calls; }));
    EXPECT_EQ(watcher.Stop(), 0);
    g_newProcessEveryTick = false;
}

TEST(ForegroundProcessWatcher, StopWaitsForASlowListenerAndNoCallFollows)
{
    const ProcessPlatform platform = FakeForegroundPlatform();
    g_hasWindow = true;
    g_foregroundId = 0x7FFF1000;
    g_newProcessEveryTick = true;
    CForegroundProcessWatcher watcher(platform);
    RecordingListener listener;
    listener.m_delay = 300ms;
    ASSERT_EQ(watcher.AddListener(&listener), 0);

    ASSERT_EQ(watcher.Start(), 0u);
    ASSERT_TRUE(WaitFor([&] { return listener.m_inCall.load(); }));
    EXPECT_EQ(watcher.Stop(), 0);
    EXPECT_FALSE(listener.m_inCall);
    const size_t calls = listener.Records().size();
    EXPECT_EQ(listener.m_finishedCalls.load(), static_cast<int>(calls));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(listener.Records().size(), calls);
    g_newProcessEveryTick = false;
}

TEST(ForegroundProcessWatcher, RemoveListenerWaitsForACallInProgress)
{
    const ProcessPlatform platform = FakeForegroundPlatform();
    g_hasWindow = true;
    g_newProcessEveryTick = false;
    g_foregroundId = kA;
    CForegroundProcessWatcher watcher(platform);
    RecordingListener listener;
    listener.m_delay = 300ms;
    ASSERT_EQ(watcher.AddListener(&listener), 0);

    std::thread tick([&] { CForegroundProcessWatcher::OnTimer(&watcher, TRUE); });
    ASSERT_TRUE(WaitFor([&] { return listener.m_inCall.load(); }));
    watcher.RemoveListener(&listener);
    EXPECT_EQ(listener.m_finishedCalls.load(), 1);
    tick.join();
}

// ---------------------------------------------------------------------------
// Describing a process: the test's own, through each road.

BOOL WINAPI FailEnumProcesses(DWORD*, DWORD, DWORD*)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}
HANDLE WINAPI OpenOnlyLimited(DWORD access, BOOL inherit, DWORD id)
{
    // Compares the whole access mask: a request for any further right is refused, which forces the
    // description onto the limited handle.
    return access == PROCESS_QUERY_LIMITED_INFORMATION ? OpenProcess(access, inherit, id) : nullptr;
}
HANDLE WINAPI OpenNothing(DWORD, BOOL, DWORD)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
}
BOOL WINAPI FailEnumModules(HANDLE, HMODULE*, DWORD, DWORD*, DWORD)
{
    SetLastError(ERROR_PARTIAL_COPY);
    return FALSE;
}
// Fills the buffer as the system does with a name that does not fit.
DWORD WINAPI FillingMainModuleName(HANDLE process, HMODULE module, wchar_t* name, DWORD count)
{
    // Requests for a particular module still go to the system; the null module, meaning the main
    // program file, is the one that gets the overfull name.
    if (module)
        return K32GetModuleFileNameExW(process, module, name, count);
    // Fills the buffer to its last character and writes no terminator. The returned length equals
    // the buffer size, which is how the caller can tell that the name was cut.
    wmemset(name, L'x', count);
    return count;
}

struct DescribeCase
{
    const char* name;
    // Null leaves the system's calls in place; otherwise it replaces the one call whose failure
    // the case is about.
    void (*adapt)(ProcessPlatform&);
    DWORD processId; // 0: the test's own process
    // What GetProcessInfo must return. With a nonzero code the two flags below are not compared.
    Common::ErrorCode code;
    uint8_t moduleListRead;
    uint8_t audioModuleLoaded;
};

class ForegroundProcessWatcherDescribeOwnProcess : public ::testing::TestWithParam<DescribeCase>
{
};

TEST_P(ForegroundProcessWatcherDescribeOwnProcess, FillsNamesAndFlagsByTheRoadTaken)
{
    const DescribeCase& describeCase = GetParam();
    ProcessPlatform platform = SystemProcessPlatform();
    if (describeCase.adapt)
        describeCase.adapt(platform);
    const DWORD id = describeCase.processId ? describeCase.processId : GetCurrentProcessId();

    ProcessInfo record = ProcessInfo::Empty(id);
    ASSERT_EQ(GetProcessInfo(id, &record, platform), describeCase.code);
    EXPECT_EQ(record.uProcessId, id);
    if (describeCase.code != 0)
    {
        EXPECT_STREQ(record.szExeName, L"");
        EXPECT_STREQ(record.szImagePath, L"");
        return;
    }
    const std::wstring own = OwnImagePath();
    EXPECT_TRUE(Common::ArePathsEqual(record.szImagePath, own.c_str())) << record.szImagePath;
    EXPECT_EQ(_wcsicmp(record.szExeName, own.substr(own.find_last_of(L'\\') + 1).c_str()), 0) << record.szExeName;
    EXPECT_EQ(record.bModuleListRead, describeCase.moduleListRead);
    EXPECT_EQ(record.bAudioModuleLoaded, describeCase.audioModuleLoaded);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ForegroundProcessWatcherDescribeOwnProcess,
    ::testing::Values(
        DescribeCase{"ModuleList", nullptr, 0, 0, 1, 0},
        DescribeCase{"ModuleListUnreadable", [](ProcessPlatform& p) { p.enumProcessModulesEx = FailEnumModules; }, 0, 0,
                     0, 1},
        DescribeCase{"OnlyLimitedQuery", [](ProcessPlatform& p) { p.openProcess = OpenOnlyLimited; }, 0, 0, 0, 1},
        DescribeCase{"CannotBeOpened", [](ProcessPlatform& p) { p.openProcess = OpenNothing; }, 0, 6, 0, 0},
        DescribeCase{"ImagePathFillsItsBuffer",
                     [](ProcessPlatform& p) { p.getModuleFileNameEx = FillingMainModuleName; }, 0, 6, 0, 0},
        DescribeCase{"NotRunning", nullptr, 0x7FFF0000, 6, 0, 0},
        DescribeCase{"ProcessesCannotBeListed", [](ProcessPlatform& p) { p.enumProcesses = FailEnumProcesses; }, 0, 12,
                     0, 0}),
    TestSupport::kCaseName);

TEST(ForegroundProcessWatcherDescribeOwnProcess, SeesTheAudioModuleUnderAnyCaseOnlyWhileItIsLoaded)
{
    TestSupport::TempFolder folder;
    const std::wstring audio = CopyAudioStandIn(folder);
    ProcessInfo record = ProcessInfo::Empty(GetCurrentProcessId());
    ASSERT_EQ(GetProcessInfo(GetCurrentProcessId(), &record), 0);
    EXPECT_EQ(record.bAudioModuleLoaded, 0);

    HMODULE module = LoadLibraryW(audio.c_str());
    ASSERT_NE(module, nullptr);
    record = ProcessInfo::Empty(GetCurrentProcessId());
    ASSERT_EQ(GetProcessInfo(GetCurrentProcessId(), &record), 0);
    EXPECT_EQ(record.bModuleListRead, 1);
    EXPECT_EQ(record.bAudioModuleLoaded, 1);
    FreeLibrary(module);

    record = ProcessInfo::Empty(GetCurrentProcessId());
    ASSERT_EQ(GetProcessInfo(GetCurrentProcessId(), &record), 0);
    EXPECT_EQ(record.bAudioModuleLoaded, 0);
}

// ---------------------------------------------------------------------------
// Device paths.

DWORD WINAPI FakeDosDevice(const wchar_t* drive, wchar_t* target, DWORD count)
{
    const wchar_t* device = nullptr;
    // Knows lower-case letters alone, so the mapping has to ask with these, and the expected drive
    // paths in the table are lower-case too.
    switch (drive[0])
    {
    case L'c': device = L"\\Device\\HarddiskVolume1"; break;
    // Begins with the whole name of drive c's device, so a bare prefix comparison would take paths
    // on this volume for paths on c.
    case L'd': device = L"\\Device\\HarddiskVolume10"; break;
    case L'z': device = L"\\Device\\HarddiskVolume2"; break;
    default: SetLastError(ERROR_FILE_NOT_FOUND); return 0;
    }
    const size_t length = wcslen(device);
    // Room is needed for the name and two terminators: the 23 characters of drive c's device need
    // a buffer of at least 25.
    if (length + 2 > count)
        return 0;
    wmemcpy(target, device, length);
    // QueryDosDevice returns a list of strings: one null ends the name, the second ends the list,
    // and the returned length counts both.
    target[length] = target[length + 1] = L'\0';
    return static_cast<DWORD>(length + 2);
}

struct DeviceCase
{
    const wchar_t* path;
    const wchar_t* mapped;
};

class ForegroundProcessWatcherDevicePaths : public ::testing::TestWithParam<DeviceCase>
{
};

TEST_P(ForegroundProcessWatcherDevicePaths, BecomeDrivePathsWhenALetterNamesTheDevice)
{
    ProcessPlatform platform = SystemProcessPlatform();
    platform.queryDosDevice = FakeDosDevice;
    wchar_t path[255];
    Common::CopyStringW(path, 255, GetParam().path);
    ProfileModule::MapDevicePathToDrive(path, platform);
    EXPECT_STREQ(path, GetParam().mapped);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ForegroundProcessWatcherDevicePaths,
    ::testing::Values(DeviceCase{L"\\Device\\HarddiskVolume1\\dir\\a.exe", L"c:\\dir\\a.exe"},
                      DeviceCase{L"\\Device\\HarddiskVolume10\\a.exe", L"d:\\a.exe"},
                      DeviceCase{L"\\Device\\HarddiskVolume2\\x", L"z:\\x"},
                      DeviceCase{L"\\Device\\HarddiskVolume1\\", L"c:\\"},
                      DeviceCase{L"\\Device\\HarddiskVolume3\\a.exe", L"\\Device\\HarddiskVolume3\\a.exe"},
                      DeviceCase{L"\\Device\\HarddiskVolume1", L"\\Device\\HarddiskVolume1"},
                      DeviceCase{L"\\\\Device\\HarddiskVolume1\\a", L"\\\\Device\\HarddiskVolume1\\a"},
                      DeviceCase{L"C:\\dir\\a.exe", L"C:\\dir\\a.exe"}, DeviceCase{L"", L""}));

// ---------------------------------------------------------------------------
// Names as long as a record holds, and longer, on each road.

// The image of the described process in its drive form.
std::wstring g_longImage;

// Copies as the system does: a name that does not fit is cut to the buffer,
// terminator included, and the count copied is returned.
DWORD CopyCutToFit(const std::wstring& text, wchar_t* name, DWORD count)
{
    const size_t length = std::min<size_t>(text.size(), count - 1);
    wmemcpy(name, text.data(), length);
    name[length] = L'\0';
    return static_cast<DWORD>(length);
}
DWORD WINAPI LongMainModuleName(HANDLE process, HMODULE module, wchar_t* name, DWORD count)
{
    return module ? K32GetModuleFileNameExW(process, module, name, count) : CopyCutToFit(g_longImage, name, count);
}
DWORD WINAPI LongMainModuleBaseName(HANDLE process, HMODULE module, wchar_t* name, DWORD count)
{
    return module ? K32GetModuleBaseNameW(process, module, name, count)
                  : CopyCutToFit(g_longImage.substr(g_longImage.rfind(L'\\') + 1), name, count);
}
// The device form is longer than the drive form by the device's name.
DWORD WINAPI LongDeviceImageName(HANDLE, wchar_t* name, DWORD count)
{
    return CopyCutToFit(L"\\Device\\HarddiskVolume2" + g_longImage.substr(2), name, count);
}
BOOL WINAPI LongFullImageName(HANDLE, DWORD, wchar_t* name, DWORD* count)
{
    if (g_longImage.size() >= *count)
    {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    *count = CopyCutToFit(g_longImage, name, *count);
    return TRUE;
}

struct LongNameCase
{
    const char* name;
    void (*road)(ProcessPlatform&);
    size_t length;
    Common::ErrorCode code;
};

class ForegroundProcessWatcherDescribeLongNames : public ::testing::TestWithParam<LongNameCase>
{
};

// A record holds 254 characters and the terminator: a whole name of that
// length is taken, a longer one is never cut into another file's name.
TEST_P(ForegroundProcessWatcherDescribeLongNames, TakeAWholeNameThatFitsTheRecordAndNoLongerOne)
{
    const LongNameCase& longCase = GetParam();
    ProcessPlatform platform = SystemProcessPlatform();
    platform.queryDosDevice = FakeDosDevice;
    longCase.road(platform);
    const std::wstring exeName = L"tool.exe";
    g_longImage = L"z:\\" + std::wstring(longCase.length - 4 - exeName.size(), L'p') + L"\\" + exeName;
    ASSERT_EQ(g_longImage.size(), longCase.length);

    ProcessInfo record = ProcessInfo::Empty(GetCurrentProcessId());
    ASSERT_EQ(GetProcessInfo(GetCurrentProcessId(), &record, platform), longCase.code);
    EXPECT_EQ(record.szImagePath, longCase.code ? L"" : g_longImage);
    EXPECT_EQ(record.szExeName, longCase.code ? L"" : exeName);
}

void ModulesRoad(ProcessPlatform& p)
{
    p.getModuleFileNameEx = LongMainModuleName;
    p.getModuleBaseName = LongMainModuleBaseName;
}
void ImageFileNameRoad(ProcessPlatform& p)
{
    p.enumProcessModulesEx = FailEnumModules;
    p.getProcessImageFileName = LongDeviceImageName;
}
void LimitedQueryRoad(ProcessPlatform& p)
{
    p.openProcess = OpenOnlyLimited;
    p.queryFullProcessImageName = LongFullImageName;
}

INSTANTIATE_TEST_SUITE_P(Table, ForegroundProcessWatcherDescribeLongNames,
                         ::testing::Values(LongNameCase{"ModulesFull", ModulesRoad, 254, 0},
                                           LongNameCase{"ModulesOneOver", ModulesRoad, 255, 6},
                                           LongNameCase{"ModulesFarOver", ModulesRoad, 2000, 6},
                                           LongNameCase{"ImageFileNameFull", ImageFileNameRoad, 254, 0},
                                           LongNameCase{"ImageFileNameOneOver", ImageFileNameRoad, 255, 6},
                                           LongNameCase{"ImageFileNameFarOver", ImageFileNameRoad, 2000, 6},
                                           LongNameCase{"LimitedQueryFull", LimitedQueryRoad, 254, 0},
                                           LongNameCase{"LimitedQueryOneOver", LimitedQueryRoad, 255, 6},
                                           LongNameCase{"LimitedQueryFarOver", LimitedQueryRoad, 2000, 6}),
                         TestSupport::kCaseName);

// ---------------------------------------------------------------------------
// Real processes: helper windows in the foreground, and a suspended child.

TEST(ForegroundProcessWatcherOnRealWindows, ReportsEachForegroundChangeWithItsDescription)
{
    TestSupport::TempFolder folder;
    const std::wstring audio = CopyAudioStandIn(folder);
    ChildProcess a(L"\"" + audio + L"\"");
    ChildProcess b(L"");
    ASSERT_NE(a.Id(), 0u);
    ASSERT_NE(b.Id(), 0u);
    ASSERT_TRUE(a.WaitUntilIdle());
    ASSERT_TRUE(b.WaitUntilIdle());
    HWND windowA = a.Window();
    HWND windowB = b.Window();
    ASSERT_NE(windowA, nullptr);
    ASSERT_NE(windowB, nullptr);

    CForegroundProcessWatcher watcher;
    RecordingListener listener;
    ASSERT_EQ(watcher.AddListener(&listener), 0);
    ASSERT_TRUE(BringToFront(windowA));
    ASSERT_EQ(watcher.Start(), 0u);
    ASSERT_TRUE(WaitFor([&] { return listener.Records().size() == 1; }));
    for (HWND next : {windowB, windowA})
    {
        const size_t before = listener.Records().size();
        ASSERT_TRUE(BringToFront(next));
        ASSERT_TRUE(WaitFor([&] { return listener.Records().size() == before + 1; }));
    }
    std::this_thread::sleep_for(150ms);
    watcher.Stop();

    const std::vector<ProcessInfo> records = listener.Records();
    ASSERT_EQ(listener.Ids(), (std::vector<DWORD>{a.Id(), b.Id(), a.Id()}));
    for (const ProcessInfo& record : records)
    {
        EXPECT_STREQ(record.szExeName, L"hp_window_child.exe");
        EXPECT_TRUE(Common::ArePathsEqual(record.szImagePath, a.Image().c_str())) << record.szImagePath;
        EXPECT_EQ(record.bModuleListRead, 1);
        EXPECT_EQ(record.bAudioModuleLoaded, record.uProcessId == a.Id() ? 1 : 0);
    }
    const ProcessInfo cached = watcher.GetCurrentProcessInfo();
    EXPECT_EQ(cached.uProcessId, a.Id());
}

TEST(ForegroundProcessWatcherDescribeRealProcess, SuspendedChildIsDescribedByItsDriveMappedImageName)
{
    ChildProcess child(L"", CREATE_SUSPENDED);
    ASSERT_NE(child.Id(), 0u);
    ProcessInfo record = ProcessInfo::Empty(child.Id());
    ASSERT_EQ(GetProcessInfo(child.Id(), &record), 0);
    EXPECT_EQ(record.bModuleListRead, 0);
    EXPECT_EQ(record.bAudioModuleLoaded, 1);
    EXPECT_EQ(record.szImagePath[1], L':') << record.szImagePath;
    EXPECT_TRUE(Common::ArePathsEqual(record.szImagePath, child.Image().c_str())) << record.szImagePath;
    EXPECT_STREQ(record.szExeName, L"hp_window_child.exe");
}
} // namespace
