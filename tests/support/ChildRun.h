#pragma once

#include "common/ScopedHandles.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <string>

namespace TestSupport
{
// This test program again, in a process of its own, with only the tests
// `test` ("*": all) of the disabled suite `suite`: for what a process reads
// once, for what may crash or hang a process, and for a second process
// working on the same keys at the same time. It inherits the environment; a
// child still running when the run goes is ended. Name such a suite
// DISABLED_<name>Child: a plain run of the program passes over it, and CTest
// does not list it as a test of its own (tests/CMakeLists.txt). A suite or
// test name this program does not hold starts nothing: a child would pass
// without running a test.
class ChildSuiteRun
{
public:
    explicit ChildSuiteRun(const std::wstring& suite, const std::wstring& test = L"*")
    {
        wchar_t exe[MAX_PATH];
        if (!Holds(suite, test) || GetModuleFileNameW(nullptr, exe, MAX_PATH) == 0)
            return;
        std::wstring command =
            std::wstring(L"\"") + exe + L"\" --gtest_also_run_disabled_tests --gtest_filter=" + suite + L"." + test;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
            return;
        m_process.Reset(process.hProcess);
        CloseHandle(process.hThread);
    }
    ~ChildSuiteRun()
    {
        if (m_process && WaitForSingleObject(m_process.Get(), 0) == WAIT_TIMEOUT)
        {
            TerminateProcess(m_process.Get(), 1);
            WaitForSingleObject(m_process.Get(), INFINITE);
        }
    }
    ChildSuiteRun(const ChildSuiteRun&) = delete;
    ChildSuiteRun& operator=(const ChildSuiteRun&) = delete;

    bool Started() const { return static_cast<bool>(m_process); }
    // Whether the child ended within `milliseconds`.
    bool Ended(DWORD milliseconds) const
    {
        return m_process && WaitForSingleObject(m_process.Get(), milliseconds) == WAIT_OBJECT_0;
    }
    // The child's exit code once it ended within `milliseconds`; 1 otherwise.
    DWORD Wait(DWORD milliseconds = 60000)
    {
        DWORD exitCode = 1;
        if (Ended(milliseconds))
            GetExitCodeProcess(m_process.Get(), &exitCode);
        return exitCode;
    }

private:
    static bool Holds(const std::wstring& suite, const std::wstring& test)
    {
        const std::string narrowSuite(suite.begin(), suite.end());
        const std::string narrowTest(test.begin(), test.end());
        const testing::UnitTest& tests = *testing::UnitTest::GetInstance();
        for (int i = 0; i < tests.total_test_suite_count(); ++i)
        {
            const testing::TestSuite& held = *tests.GetTestSuite(i);
            if (narrowSuite != held.name())
                continue;
            for (int k = 0; k < held.total_test_count(); ++k)
                if (narrowTest == "*" || narrowTest == held.GetTestInfo(k)->name())
                    return true;
        }
        return false;
    }

    Common::CScopedHandle m_process;
};

// Runs the tests `test` of the disabled suite `suite` in a process of its
// own; they must pass within `timeLimit` milliseconds, or the child is ended
// and the test fails.
inline void ExpectDisabledSuitePassesInOwnProcess(const std::wstring& suite, DWORD timeLimit = 60000,
                                                  const std::wstring& test = L"*")
{
    ChildSuiteRun child(suite, test);
    ASSERT_TRUE(child.Started());
    if (!child.Ended(timeLimit))
        FAIL() << "the child process did not end within " << timeLimit << " ms";
    EXPECT_EQ(child.Wait(0), 0u);
}
} // namespace TestSupport
