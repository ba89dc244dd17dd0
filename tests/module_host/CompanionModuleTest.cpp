#include "tools/standin_daemon/CompanionModule.h"

#include "module_host/ProcessEventSource.h"
#include "tools/standin_daemon/RawSlots.h"

#include <windows.h>

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
namespace SourceCall = StandIn::SourceCall;

// Records the ids it is told of; with `hold` set it stays in its call until released.
class CListener final : public IProcessEventListener
{
public:
    int OnProcessEvent(const ProcessEvent* event) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ids.push_back(event->uProcessId);
        }
        // The lock is already released here, so Ids() does not block while a call is being held.
        if (hold)
        {
            SetEvent(entered);
            WaitForSingleObject(release, INFINITE);
        }
        return 0;
    }
    std::vector<uint32_t> Ids()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ids;
    }

    bool hold = false;
    // Both events are manual-reset and stay set once set, so a wait that begins late still passes.
    HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~CListener()
    {
        CloseHandle(entered);
        CloseHandle(release);
    }

private:
    std::mutex m_mutex;
    std::vector<uint32_t> m_ids;
};

void* SourceOf(StandIn::CCompanionModule& companion)
{
    // The cast selects the IModule part before the raw call; the companion's other bases may lie
    // at other addresses.
    return StandIn::ModuleCall::QueryInterface(static_cast<Daemon::IModule*>(&companion), IProcessEventSource::kIid);
}

TEST(CompanionModule, AnswersItsProcessEventSourceOnlyWhenItOffersIt)
{
    StandIn::CCompanionModule offering;
    StandIn::CCompanionModule silent(false);
    EXPECT_EQ(SourceOf(offering), static_cast<IProcessEventSource*>(&offering));
    EXPECT_EQ(SourceOf(silent), nullptr);
}

TEST(CompanionModule, AnswersEligibilityAsScripted)
{
    StandIn::CCompanionModule companion;
    void* source = SourceOf(companion);
    companion.SetEligibility(10, 1);
    companion.SetEligibility(11, 2);
    const struct
    {
        uint8_t defaultAnswer;
        uint32_t processId;
        uint8_t answer;
    } cases[] = {{0, 10, 1}, {0, 11, 2}, {0, 12, 0}, {1, 12, 1}, {1, 11, 2}};
    for (const auto& c : cases)
    {
        // The default decides only for ids without a scripted answer: 12 follows it from 0 to 1,
        // while 11 stays at 2 under both.
        companion.SetDefaultEligibility(c.defaultAnswer);
        EXPECT_EQ(SourceCall::IsProcessEligible(source, c.processId), c.answer) << c.processId;
    }
}

TEST(CompanionModule, ReportsToRegisteredListenersOnly)
{
    StandIn::CCompanionModule companion;
    void* source = SourceOf(companion);
    CListener first;
    CListener second;
    EXPECT_EQ(SourceCall::RegisterListener(source, static_cast<IProcessEventListener*>(&first)), 0);
    // A repeated registration returns 0 but adds no second entry: the report of 42 counts two
    // calls, and `first` records 42 once.
    EXPECT_EQ(SourceCall::RegisterListener(source, static_cast<IProcessEventListener*>(&first)), 0);
    EXPECT_EQ(SourceCall::RegisterListener(source, static_cast<IProcessEventListener*>(&second)), 0);
    EXPECT_EQ(companion.ReportProcess(42), 2u);
    SourceCall::UnregisterListener(source, static_cast<IProcessEventListener*>(&second));
    EXPECT_EQ(companion.ReportProcess(43), 1u);
    EXPECT_EQ(first.Ids(), (std::vector<uint32_t>{42, 43}));
    EXPECT_EQ(second.Ids(), (std::vector<uint32_t>{42}));
}

TEST(CompanionModule, UnregisterWaitsForACallInProgressAndNoCallFollows)
{
    StandIn::CCompanionModule companion;
    void* source = SourceOf(companion);
    CListener listener;
    listener.hold = true;
    SourceCall::RegisterListener(source, static_cast<IProcessEventListener*>(&listener));

    std::thread reporter([&] { companion.ReportProcess(7); });
    // Once this event is set the reporter is inside OnProcessEvent, so the unregister started
    // below overlaps that call.
    ASSERT_EQ(WaitForSingleObject(listener.entered, 5000), WAIT_OBJECT_0);
    std::atomic<bool> unregistered = false;
    std::thread unregistering(
        [&]
        {
            SourceCall::UnregisterListener(source, static_cast<IProcessEventListener*>(&listener));
            unregistered = true;
        });
    // Gives an unregister that does not wait the time to return and set the flag, which the next
    // check would then catch.
    Sleep(100);
    EXPECT_FALSE(unregistered);
    SetEvent(listener.release);
    reporter.join();
    unregistering.join();
    EXPECT_TRUE(unregistered);
    // `hold` is still true but `release` stays set, so a stray call would show in the ids instead
    // of hanging the test.
    EXPECT_EQ(companion.ReportProcess(8), 0u);
    EXPECT_EQ(listener.Ids(), (std::vector<uint32_t>{7}));
}
} // namespace
