/*
 * Runs small lambdas through GuardBoundary and checks what comes back and what is logged. A lambda
 * that returns has its result handed on. One that throws yields the failure value, 4 where the
 * caller names none, and leaves one log line.
 */
#include "common/Boundary.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

using TestSupport::LogCapture;

namespace
{
// With no base class it escapes a handler for std::exception, so the log can only say "unknown
// exception".
struct NotAStandardException
{
};
} // namespace

TEST(GuardBoundary, TurnsEveryEscapingExceptionIntoCode4AndOneLine)
{
    LogCapture log;
    EXPECT_EQ(Common::GuardBoundary("Tests::Standard", []() -> int { throw std::runtime_error("boom"); }), 4);
    EXPECT_EQ(Common::GuardBoundary("Tests::Foreign", []() -> int { throw NotAStandardException{}; }), 4);
    EXPECT_EQ(log.Lines(), (std::vector<std::wstring>{
                               L"Error 4 in function Tests::Standard: STL exception: boom",
                               L"Error 4 in function Tests::Foreign: STL exception: unknown exception",
                           }));
}

TEST(GuardBoundary, PassesResultsThroughAndAnswersTheFailureValueOfItsCaller)
{
    LogCapture log;
    int value = 7;
    EXPECT_EQ(Common::GuardBoundary("Tests::Fine", [] { return 0; }), 0);
    EXPECT_EQ(Common::GuardBoundary(
                  "Tests::Pointer", [&] { return &value; }, static_cast<int*>(nullptr)),
              &value);
    EXPECT_EQ(Common::GuardBoundary(
                  "Tests::Pointer", []() -> int* { throw std::bad_alloc(); }, static_cast<int*>(nullptr)),
              nullptr);
    bool ran = false;
    Common::GuardBoundary("Tests::Void", [&] { ran = true; });
    Common::GuardBoundary("Tests::Void", [] { throw 1; });
    EXPECT_TRUE(ran);
    // The two lines come from bad_alloc and throw 1; the three lambdas that return add none.
    EXPECT_EQ(log.Lines().size(), 2u);
}
