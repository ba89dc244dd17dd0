/*
 * Stands in as the logger's sink while the object lives and stores what it is handed, text and
 * category in two lists that share an index. One mutex guards both lists, and the readers return
 * copies, so logging may go on while a test inspects a result.
 */
#include "tests/support/LogCapture.h"

namespace TestSupport
{
LogCapture::LogCapture(int threshold)
    : m_previousThreshold(Common::SetLogThresholdForTesting(threshold)),
      m_previousSink(Common::SetLogSinkForTesting(this))
{
}

LogCapture::~LogCapture()
{
    Common::SetLogSinkForTesting(m_previousSink);
    Common::SetLogThresholdForTesting(m_previousThreshold);
}

void LogCapture::Write(const wchar_t* text, const char* category)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A null becomes an empty entry, which keeps both lists the same length.
    m_lines.emplace_back(text ? text : L"");
    m_categories.emplace_back(category ? category : "");
}

std::vector<std::wstring> LogCapture::Lines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

std::vector<std::wstring> LogCapture::LinesWith(const std::wstring& part) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::wstring> found;
    for (const auto& line : m_lines)
        if (line.find(part) != std::wstring::npos)
            found.push_back(line);
    return found;
}

bool LogCapture::Contains(const std::wstring& part) const
{
    // Takes no lock here: LinesWith locks the mutex, which is not recursive.
    return !LinesWith(part).empty();
}

std::vector<std::string> LogCapture::Categories() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_categories;
}

void LogCapture::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
    m_categories.clear();
}
} // namespace TestSupport
