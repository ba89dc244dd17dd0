#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace TestSupport
{
// Records every text handed to the debugger output stream by any thread of the
// process while it lives, exactly as sent (Wine sends wide text as ANSI, so
// tests keep their messages ASCII). One capture at a time.
class DebugStreamCapture
{
public:
    DebugStreamCapture();
    ~DebugStreamCapture();
    DebugStreamCapture(const DebugStreamCapture&) = delete;
    DebugStreamCapture& operator=(const DebugStreamCapture&) = delete;

    std::vector<std::string> Texts() const;
    // All texts joined, in order.
    std::string Joined() const;
    void Clear();

private:
    static long __stdcall Handler(void* exceptionPointers);
    void Add(std::string text);

    void* m_handler = nullptr;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_texts;
};

// Narrow form of a wide text, for comparing with captured output and for
// messages: ASCII stays as it is, any other character becomes '?'. On the
// ASCII texts tests use it is the text itself, so two texts compare alike
// narrowed exactly when they are alike.
std::string Narrow(const std::wstring& text);
} // namespace TestSupport
