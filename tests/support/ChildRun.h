#pragma once

#include "common/ScopedHandles.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <string>

namespace TestSupport
{
// Runs this test program again in a process of its own, with only the tests
// `test` ("*": all) of the disabled suite `suite`, for what a process reads
// once or what may crash or hang a process; it must pass within `timeLimit`
// milliseconds, or it is ended and fails.
inline void ExpectDisabledSuitePassesInOwnProcess(const std::wstring& suite, DWORD timeLimit = 60000,
                                                  const std::wstring& test = L"*")
{
    wchar_t exe[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
    std::wstring command =
        std::wstring(L"\"") + exe + L"\" --gtest_also_run_disabled_tests --gtest_filter=" + suite + L"." + test;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    Common::CScopedHandle processHandle(process.hProcess);
    Common::CScopedHandle threadHandle(process.hThread);
    if (WaitForSingleObject(process.hProcess, timeLimit) != WAIT_OBJECT_0)
    {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
        FAIL() << "the child process did not end within " << timeLimit << " ms";
    }
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    EXPECT_EQ(exitCode, 0u);
}
} // namespace TestSupport
