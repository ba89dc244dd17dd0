#pragma once

#include "common/Log.h"

#include <mutex>
#include <string>
#include <vector>

namespace TestSupport
{
// Raises the logger's threshold and records every line that passes it, with
// its category, while it lives. Restores the previous settings afterwards.
class LogCapture : public Common::ILogSink
{
public:
    explicit LogCapture(int threshold = 5);
    ~LogCapture() override;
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
