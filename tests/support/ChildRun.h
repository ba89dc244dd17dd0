#pragma once

#include "common/ScopedHandles.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <string>

namespace TestSupport
{
// Runs this test program again in a process of its own, with only the
// disabled suite `suite`, for what a process reads once; it must pass.
inline void ExpectDisabledSuitePassesInOwnProcess(const std::wstring& suite)
{
    wchar_t exe[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
    std::wstring command =
        std::wstring(L"\"") + exe + L"\" --gtest_also_run_disabled_tests --gtest_filter=" + suite + L".*";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    Common::CScopedHandle processHandle(process.hProcess);
    Common::CScopedHandle threadHandle(process.hThread);
    ASSERT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    EXPECT_EQ(exitCode, 0u);
}
} // namespace TestSupport
