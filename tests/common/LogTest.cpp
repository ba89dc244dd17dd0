/*
 * Pins down the exact text that the logging calls hand to the debugger stream, to a sink and to a
 * log file. Most LogError and LogSystemError cases are rows of a table: Observe runs the row's
 * call with both captures in place, and one parameterised test compares what they gathered. The
 * file tests go through LogToFile, which opens a log, lets the test write and closes it before
 * reading it back. The threshold and the current log file are shared by all logging calls, so the
 * tests put captures or a file in place before the calls they check.
 */
#include "common/Log.h"

#include "common/StringUtils.h"
#include "tests/support/CaseNames.h"
#include "tests/support/DebugStreamCapture.h"
#include "tests/support/Folders.h"
#include "tests/support/LogCapture.h"

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>

using TestSupport::DebugStreamCapture;
using TestSupport::LogCapture;
using TestSupport::Narrow;
using TestSupport::PrintTo;

namespace
{
// What a log file of its own holds once `write` has logged to it and it is
// closed, read in `mode`.
void LogToFile(const std::function<void()>& write, std::ios::openmode mode, std::stringstream& content)
{
    TestSupport::TempFolder folder;
    const std::wstring path = folder.Sub(L"log.txt");
    // A failed assertion only returns from this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop as well. That is also why the content is an out parameter:
    // ASSERT macros need a void function.
    ASSERT_TRUE(Common::SetLogFile(path.c_str()));
    write();
    // Closing must come before reading, because it writes the closing lines that the tests expect
    // at the end of the content.
    ASSERT_TRUE(Common::SetLogFile(nullptr));
    // Declared after the folder, the stream is destroyed first and has let go of the file when the
    // folder's destructor runs.
    std::ifstream file(path.c_str(), mode);
    content << file.rdbuf();
}

// Asks Windows for the expected text at run time, because its wording depends on the system's
// language. A code without a message gives the fallback text that the UnknownSystemError row
// spells out.
std::wstring SystemText(DWORD error)
{
    wchar_t buffer[2048];
    DWORD length = FormatMessageW(0x1200, nullptr, error, 0x400, buffer, 2048, nullptr);
    std::wstring text = length ? std::wstring(buffer, length) : L"Unknown system error";
    // System messages end in a line break, while a logged line has its trailing breaks dropped, so
    // the expected text must lose them too.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n'))
        text.pop_back();
    return text;
}

// The line of one LogError call as the debugger stream and the sink see it.
struct Observed
{
    int result;
    // Entries keep their trailing line feed; the lines in the sink have none.
    std::vector<std::string> stream;
    std::vector<std::wstring> sink;
};

// Both captures are set up before the call and live only until the return, so the lists hold the
// output of this one call.
template <class Call> Observed Observe(Call call)
{
    LogCapture sink(Common::kLogWarning);
    DebugStreamCapture stream;
    int result = call();
    return {result, stream.Texts(), sink.Lines()};
}
} // namespace

struct LogErrorCase
{
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    int (*call)();
    // The expected return value. LogError returns the code it was given; the LogSystemError rows
    // expect 2 whatever system error they pass.
    int code;
    std::wstring line;
};

class LogErrorLines : public ::testing::TestWithParam<LogErrorCase>
{
};

TEST_P(LogErrorLines, WritesTheLineTwiceToTheStreamAndOnceToTheSink)
{
    const auto& c = GetParam();
    Observed seen = Observe(c.call);
    EXPECT_EQ(seen.result, c.code);
    // No debugger is attached: the line goes to the stream directly and again
    // through the level-1 message.
    std::string expected = Narrow(c.line) + "\n";
    EXPECT_EQ(seen.stream, (std::vector<std::string>{expected, expected}));
    EXPECT_EQ(seen.sink, (std::vector<std::wstring>{c.line}));
}

// A message follows the function name after a colon, and without one the code's description stands
// in parentheses. Code 2 without a message is different: it reports the last system error instead.
// In message formats %s takes a wide text and %S a narrow one.
INSTANTIATE_TEST_SUITE_P(
    Table, LogErrorLines,
    ::testing::Values(
        LogErrorCase{"Message",
                     [] { return Common::LogError("Common::GUID::StringToGuid", 11, L"Guid string bad format"); }, 11,
                     L"Error 11 in function Common::GUID::StringToGuid: Guid string bad format"},
        LogErrorCase{"MessageWithArguments",
                     [] { return Common::LogError("F::G", 7, L"%s and %S, %d", L"wide", "narrow", -3); }, 7,
                     L"Error 7 in function F::G: wide and narrow, -3"},
        LogErrorCase{
            "NoMessage",
            [] { return Common::LogError("StorageSystem::Registry::CStoreDelegate::UnqueueMonitor", 14, nullptr); }, 14,
            L"Error 14 (resource or object not found) in function "
            L"StorageSystem::Registry::CStoreDelegate::UnqueueMonitor"},
        LogErrorCase{"UnknownCode", [] { return Common::LogError("F", 23, nullptr); }, 23,
                     L"Error 23 (deprecated or unknown error code) in function F"},
        LogErrorCase{"NegativeCode", [] { return Common::LogError("F", -1, nullptr); }, -1,
                     L"Error -1 (deprecated or unknown error code) in function F"},
        LogErrorCase{"CodeZero", [] { return Common::LogError("F", 0, nullptr); }, 0,
                     L"Error 0 (no error) in function F"},
        LogErrorCase{"TrailingLineBreaksDropped", [] { return Common::LogError("F", 3, L"text\r\n\n"); }, 3,
                     L"Error 3 in function F: text"},
        LogErrorCase{"LastSystemError",
                     []
                     {
                         // Set directly before the call, since any Windows call in between could
                         // replace the last error.
                         SetLastError(5);
                         return Common::LogError("F", 2, nullptr);
                     },
                     2, L"Error 2 in function F: System error 5: " + SystemText(5)},
        LogErrorCase{"SystemErrorWithCall",
                     [] {
                         // The system error is passed in here, so the thread's last error plays no
                         // part. The named call replaces the words "System error 5" with
                         // "RegOpenKeyExW raised error 5".
                         return Common::LogSystemError("StorageSystem::Registry::CStoreDelegate::OpenOrCreateSubKey", 5,
                                                       "RegOpenKeyExW");
                     },
                     2,
                     L"Error 2 in function StorageSystem::Registry::CStoreDelegate::OpenOrCreateSubKey: "
                     L"RegOpenKeyExW raised error 5: " +
                         SystemText(5)},
        LogErrorCase{"SystemErrorWithoutCall", [] { return Common::LogSystemError("F", 2, nullptr); }, 2,
                     L"Error 2 in function F: System error 2: " + SystemText(2)},
        LogErrorCase{"UnknownSystemError", [] { return Common::LogSystemError("F", 0x2FFFFFFF, "Api"); }, 2,
                     L"Error 2 in function F: Api raised error 805306367: Unknown system error"},
        LogErrorCase{"NullFunction", [] { return Common::LogError(nullptr, 12, nullptr); }, 12,
                     L"Error 12 (invalid operation in this context) in function (null)"}),
    TestSupport::kCaseName);

// The two limits apply one after the other: the formatted message is cut first, then the whole
// line with its prefix.
TEST(LogError, CutsTheMessageAt255AndTheLineAt511Characters)
{
    const std::wstring message(300, L'm');
    Observed seen = Observe([&] { return Common::LogError("F", 1, L"%s", message.c_str()); });
    EXPECT_EQ(seen.sink.at(0), L"Error 1 in function F: " + std::wstring(255, L'm'));

    // The prefix "Error 1 in function " takes 20 characters, so 491 of the 600 letters remain and
    // the message is lost entirely.
    const std::string function(600, 'f');
    seen = Observe([&] { return Common::LogError(function.c_str(), 1, L"x"); });
    EXPECT_EQ(seen.sink.at(0), (L"Error 1 in function " + std::wstring(600, L'f')).substr(0, 511));
    // The line feed is added after the cut: 511 characters plus one.
    EXPECT_EQ(seen.stream.at(0).size(), 512u);
}

TEST(LogMessage, PassesOnlyLevelsUpToTheThreshold)
{
    DebugStreamCapture stream;
    Common::LogMessage(3, "Quorvel", L"note %d", 1);
    // Level 2 does pass the threshold, as the next call shows; it is the null format that keeps
    // this one silent.
    Common::LogMessage(2, "Quorvel", nullptr);
    EXPECT_TRUE(stream.Texts().empty());

    Common::LogMessage(2, "Quorvel", L"Warning: type signness does not match");
    EXPECT_EQ(stream.Texts(), (std::vector<std::string>{"Warning: type signness does not match\n"}));

    {
        // Raises the threshold to 5. A message of level 5 then passes, so the threshold itself is
        // included.
        LogCapture sink(5);
        stream.Clear();
        Common::LogMessage(5, "Quorvel", L"match %s", L"detail");
        EXPECT_EQ(sink.Lines(), (std::vector<std::wstring>{L"match detail"}));
        EXPECT_EQ(sink.Categories(), (std::vector<std::string>{"Quorvel"}));
        EXPECT_EQ(stream.Texts(), (std::vector<std::string>{"match detail\n"}));
    }
    {
        // Threshold 0 writes nothing to the stream, yet the sink still sees level 0.
        LogCapture sink(0);
        stream.Clear();
        Common::LogMessage(0, "Quorvel", L"quiet");
        EXPECT_TRUE(stream.Texts().empty());
        EXPECT_EQ(sink.Lines(), (std::vector<std::wstring>{L"quiet"}));
    }
}

// Here the cut takes the line feed as well: 3000 characters come out as 2047 letters and nothing
// after them.
TEST(LogMessage, CutsTheStreamLineAt2047Characters)
{
    DebugStreamCapture stream;
    const std::wstring text(3000, L'a');
    Common::LogMessage(1, "Quorvel", L"%s", text.c_str());
    ASSERT_EQ(stream.Texts().size(), 1u);
    EXPECT_EQ(stream.Texts()[0], std::string(2047, 'a'));
}

TEST(LogFile, NumbersLinesAndWritesTheClosingLines)
{
    std::stringstream content;
    ASSERT_NO_FATAL_FAILURE(LogToFile(
        []
        {
            Common::LogMessage(2, "Quorvel", L"first");
            Common::LogError("F", 11, L"second");
        },
        std::ios::in, content));

    // Reading in text mode turns CR LF into a plain line feed, so the pattern needs no carriage
    // returns. Numbering starts at zero, and an error takes one line in the file although it
    // reaches the stream twice. The seconds pattern leaves room for a leap second.
    std::regex expected("00000000\t([01][0-9]|2[0-3]):[0-5][0-9]:[0-6][0-9]\tfirst\n"
                        "00000001\t[0-9]{2}:[0-9]{2}:[0-9]{2}\tError 11 in function F: second\n" +
                        std::string(80, '-') +
                        "\n"
                        "Log stopped [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [0-9]{4}\n");
    EXPECT_TRUE(std::regex_match(content.str(), expected)) << content.str();
}

// A character the C locale has no byte for used to end its line there, and
// the next line went on where it stopped.
TEST(LogFile, WritesEachLineWholeInUtf8WithCrLf)
{
    std::stringstream content;
    ASSERT_NO_FATAL_FAILURE(LogToFile(
        []
        {
            // These characters need two, three and four bytes in UTF-8; the last is a surrogate
            // pair in the wide text and must come out as one sequence.
            Common::LogMessage(2, "Quorvel", L"caf\u00E9 \u4E2D\u6587 \U0001F600 end");
            // An inner line feed also becomes CR LF, but the second part gets no number or time of
            // its own.
            Common::LogMessage(2, "Quorvel", L"two\nparts");
            Common::LogMessage(2, "Quorvel", L"next");
        },
        std::ios::binary, content));

    const std::string head = "[0-9]{8}\t[0-9]{2}:[0-9]{2}:[0-9]{2}\t";
    std::regex expected(head + "caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80 end\r\n" + head +
                        "two\r\nparts\r\n" + head + "next\r\n" + std::string(80, '-') +
                        "\r\nLog stopped [^\r\n]{24}\r\n");
    EXPECT_TRUE(std::regex_match(content.str(), expected)) << content.str();
}

TEST(LogLocalTimeInfo, HasTheFullYearAndTheDateTextWithoutLineFeed)
{
    Common::LocalTimeInfo info{};
    EXPECT_EQ(Common::GetLocalTimeInfo(&info), &info);
    EXPECT_GE(info.year, 2024);
    // The form is "Www Mmm dd hh:mm:ss yyyy": 24 characters, with the four digits of the year
    // starting at position 20.
    EXPECT_EQ(wcslen(info.text), 24u);
    EXPECT_TRUE(info.hour >= 0 && info.hour <= 23);
    EXPECT_EQ(std::wstring(info.text).substr(20), std::to_wstring(info.year));
}
