#pragma once

#include "common/ScopedHandles.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <string>

namespace TestSupport
{
// This test program again, in a process of its own, with only the disabled
// suite `suite`: for what a process reads once, and for a second process
// working on the same keys at the same time. It inherits the environment.
class ChildSuiteRun
{
public:
    explicit ChildSuiteRun(const std::wstring& suite)
    {
        wchar_t exe[MAX_PATH];
        if (GetModuleFileNameW(nullptr, exe, MAX_PATH) == 0)
            return;
        std::wstring command =
            std::wstring(L"\"") + exe + L"\" --gtest_also_run_disabled_tests --gtest_filter=" + suite + L".*";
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
            TerminateProcess(m_process.Get(), 1);
    }
    ChildSuiteRun(const ChildSuiteRun&) = delete;
    ChildSuiteRun& operator=(const ChildSuiteRun&) = delete;

    bool Started() const { return static_cast<bool>(m_process); }
    // The child's exit code once it ended within `milliseconds`; 1 otherwise.
    DWORD Wait(DWORD milliseconds = 60000)
    {
        DWORD exitCode = 1;
        if (m_process && WaitForSingleObject(m_process.Get(), milliseconds) == WAIT_OBJECT_0)
            GetExitCodeProcess(m_process.Get(), &exitCode);
        return exitCode;
    }

private:
    Common::CScopedHandle m_process;
};

// Runs the disabled suite `suite` in a process of its own; it must pass.
inline void ExpectDisabledSuitePassesInOwnProcess(const std::wstring& suite)
{
    ChildSuiteRun child(suite);
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.Wait(), 0u);
}
} // namespace TestSupport
