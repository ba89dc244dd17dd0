#pragma once

// Helper processes that own a window, brought to the foreground by the tests.

#include "tests/support/Folders.h"
#include "tests/support/ProcessWindow.h"

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

namespace ProfileTests
{
using namespace std::chrono_literals;

template <class Condition> inline bool WaitFor(Condition condition, std::chrono::milliseconds timeout = 5000ms)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A running "hp_window_child.exe" with the arguments, ended with the object.
class ChildProcess
{
public:
    explicit ChildProcess(const std::wstring& arguments, DWORD flags = 0)
    {
        m_image = TestSupport::ProgramFolder() + L"\\hp_window_child.exe";
        std::wstring commandLine = L"\"" + m_image + L"\" " + arguments;
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        if (!CreateProcessW(m_image.c_str(), commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                            &startup, &m_info))
            m_info = {};
    }
    ~ChildProcess()
    {
        if (!m_info.hProcess)
            return;
        TerminateProcess(m_info.hProcess, 0);
        WaitForSingleObject(m_info.hProcess, 5000);
        CloseHandle(m_info.hThread);
        CloseHandle(m_info.hProcess);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    DWORD Id() const { return m_info.dwProcessId; }
    // Once its start-up (window creation and its own foreground request) is over.
    bool WaitUntilIdle() const { return WaitForInputIdle(m_info.hProcess, 5000) == 0; }
    const std::wstring& Image() const { return m_image; }

    // The child's top-level window, once it has one.
    HWND Window() const
    {
        HWND found = nullptr;
        WaitFor([&] { return (found = TestSupport::FindVisibleWindowOf(Id())) != nullptr; });
        return found;
    }

private:
    std::wstring m_image;
    PROCESS_INFORMATION m_info = {};
};

// A new window may still take the foreground after its process went idle: ask
// until the window has held it for a while.
inline bool BringToFront(HWND window)
{
    auto since = std::chrono::steady_clock::now();
    return WaitFor(
        [&]
        {
            if (GetForegroundWindow() != window)
            {
                SetForegroundWindow(window);
                since = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - since > 250ms;
        });
}

} // namespace ProfileTests
