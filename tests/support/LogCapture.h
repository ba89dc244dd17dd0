#pragma once

#include "common/Log.h"

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport
{
// Raises the logger's threshold and records every line that passes it, with
// its category, while it lives. Restores the previous settings afterwards.
class LogCapture : public Common::ILogSink
{
public:
    explicit LogCapture(int threshold = 5);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void Write(const wchar_t* text, const char* category) override;

    std::vector<std::wstring> Lines() const;
    // Lines that contain `part`.
    std::vector<std::wstring> LinesWith(const std::wstring& part) const;
    // Whether any line contains `part`.
    bool Contains(const std::wstring& part) const;
    std::vector<std::string> Categories() const;
    void Clear();

private:
    int m_previousThreshold;
    Common::ILogSink* m_previousSink;
    mutable std::mutex m_mutex;
    std::vector<std::wstring> m_lines;
    std::vector<std::string> m_categories;
};

// A capture that also hands each line to `action` as it is written: on the
// logging thread, inside the call that logs, with the logger's lock held (the
// action must not log). A test acts there at the moment the code reaches a
// line, as another process might at that moment.
class LogTrigger : public LogCapture
{
public:
    explicit LogTrigger(std::function<void(const std::wstring& line)> action, int threshold = 5)
        : LogCapture(threshold), m_action(std::move(action))
    {
    }
    void Write(const wchar_t* text, const char* category) override
    {
        LogCapture::Write(text, category);
        m_action(text ? text : L"");
    }

private:
    std::function<void(const std::wstring&)> m_action;
};

// Restores the logger's threshold when it goes out of scope.
class ScopedLogThreshold
{
public:
    explicit ScopedLogThreshold(int threshold) : m_previous(Common::SetLogThresholdForTesting(threshold)) {}
    ~ScopedLogThreshold() { Common::SetLogThresholdForTesting(m_previous); }
    ScopedLogThreshold(const ScopedLogThreshold&) = delete;
    ScopedLogThreshold& operator=(const ScopedLogThreshold&) = delete;

private:
    int m_previous;
};
} // namespace TestSupport
