/*
 * Formats errors and messages into shared buffers and sends the lines that pass the threshold to
 * the debugger output, an open log file and a sink. LogError and LogSystemError build their text
 * and end in LogMessage, which does the filtering and writing. They share one state, built on
 * first use, behind a re-entrant lock, since these functions call each other while holding it.
 * ReleaseLoggerAtUnload must come last, as it deletes that lock.
 */
#include "common/Log.h"

#include "common/StringUtils.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <new>

namespace Common
{
namespace
{
constexpr size_t kMessageSize = 256;
constexpr size_t kErrorLineSize = 512;
constexpr size_t kTextSize = 2048;
constexpr size_t kDebugLineSize = 2048;
constexpr size_t kSystemTextSize = 2048;
// The 32 extra units hold the counter, time, tabs, line feed and terminator around a full text:
// usually 2047 + 18 + 2, which fits in 2080.
constexpr size_t kFileLineSize = kTextSize + 32;
// A UTF-16 unit takes at most three bytes in UTF-8.
constexpr size_t kFileBytesSize = kFileLineSize * 3;

// Everything the logger keeps. It is built on first use and never destroyed, so
// that any other static may still log while the library unloads.
struct LoggerState
{
    CRITICAL_SECTION lock;
    int threshold = kLogWarning;
    wchar_t* filePath = nullptr;
    FILE* file = nullptr;
    ILogSink* sink = nullptr;
    unsigned int fileLineCounter = 0;
    int debuggerPresent = -1; // asked of the system once
    wchar_t message[kMessageSize];
    wchar_t errorLine[kErrorLineSize];
    wchar_t text[kTextSize];
    wchar_t debugLine[kDebugLineSize];
    wchar_t systemText[kSystemTextSize];
    wchar_t fileLine[kFileLineSize];
    char fileBytes[kFileBytesSize];
};

bool g_loggerBuilt = false;

LoggerState& State()
{
    // Placement into static storage registers no destructor for the state, and the local static
    // below is initialized once even when threads race for it.
    alignas(LoggerState) static unsigned char storage[sizeof(LoggerState)];
    static LoggerState* state = []
    {
        auto* created = new (storage) LoggerState();
        InitializeCriticalSectionAndSpinCount(&created->lock, 0);
        g_loggerBuilt = true;
        return created;
    }();
    return *state;
}

// Ownership is counted per thread, so a nested LoggerLock, as when LogError calls LogMessage,
// enters at once and gives back only its own level.
class LoggerLock
{
public:
    LoggerLock() : m_state(State())
    {
        if (!TryEnterCriticalSection(&m_state.lock))
            EnterCriticalSection(&m_state.lock);
    }
    ~LoggerLock() { LeaveCriticalSection(&m_state.lock); }
    LoggerLock(const LoggerLock&) = delete;
    LoggerLock& operator=(const LoggerLock&) = delete;

    LoggerState& operator*() const { return m_state; }
    LoggerState* operator->() const { return &m_state; }

private:
    LoggerState& m_state;
};

const wchar_t* ErrorText(int code)
{
    switch (code)
    {
    case 0: return L"no error";
    case 1: return L"out of memory";
    case 2: return L"unknown system error";
    case 3: return L"error in a third party framework";
    case 4: return L"STL exception";
    case 5: return L"cannot open resource";
    case 6: return L"cannot read resource";
    case 7: return L"cannot write to resource";
    case 8: return L"access denied";
    case 9: return L"the operation timed out";
    case 10: return L"argument is out of bounds";
    case 11: return L"invalid parameter";
    case 12: return L"invalid operation in this context";
    case 13: return L"resource or object already exists";
    case 14: return L"resource or object not found";
    case 15: return L"this feature is not supported";
    case 16: return L"unavailable resource, function or feature";
    case 20: return L"this feature has not been implemented yet";
    case 21: return L"the code section should not be reached";
    case 22: return L"generic error";
    default: return L"deprecated or unknown error code";
    }
}

// Caller holds the lock.
void WriteDebugOutput(LoggerState& state, const wchar_t* text)
{
    FormatW(state.debugLine, kDebugLineSize, L"%s\n", text);
    OutputDebugStringW(state.debugLine);
}

void TrimLineBreaks(wchar_t* line)
{
    size_t length = wcslen(line);
    while (length > 0 && (line[length - 1] == L'\r' || line[length - 1] == L'\n'))
        line[--length] = L'\0';
}

// Caller holds the lock.
void WriteFileLine(LoggerState& state, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatVW(state.fileLine, kFileLineSize, format, args);
    va_end(args);
    // The file is written as bytes: a text stream stops at the first character
    // the C locale cannot convert and drops the rest of the line with its line
    // feed. Each line goes whole, in UTF-8, with the CR LF of a text file.
    for (const wchar_t* part = state.fileLine;;)
    {
        // For "a\nb\n" this writes a, CR LF, b, CR LF and ends on an empty last part; text without
        // a final line feed gets none.
        const wchar_t* end = wcschr(part, L'\n');
        const size_t length = end ? static_cast<size_t>(end - part) : wcslen(part);
        if (length > 0)
        {
            const int bytes = WideCharToMultiByte(CP_UTF8, 0, part, static_cast<int>(length), state.fileBytes,
                                                  static_cast<int>(kFileBytesSize), nullptr, nullptr);
            fwrite(state.fileBytes, 1, static_cast<size_t>(bytes > 0 ? bytes : 0), state.file);
        }
        if (!end)
            break;
        fwrite("\r\n", 1, 2, state.file);
        part = end + 1;
    }
    fflush(state.file);
}

// Caller holds the lock.
void CloseLogFile(LoggerState& state)
{
    if (state.file)
    {
        wchar_t dashes[81];
        for (size_t i = 0; i < 80; ++i)
            dashes[i] = L'-';
        dashes[80] = L'\0';
        LocalTimeInfo now;
        GetLocalTimeInfo(&now);
        WriteFileLine(state, L"%s\n", dashes);
        WriteFileLine(state, L"Log stopped %s\n", now.text);
        fclose(state.file);
        state.file = nullptr;
    }
    free(state.filePath);
    state.filePath = nullptr;
}

// Closes the log file when the library unloads; the logger itself stays.
struct LogFileCloser
{
    constexpr LogFileCloser() = default;
    ~LogFileCloser()
    {
        if (g_loggerBuilt)
            SetLogFile(nullptr);
    }
} g_logFileCloser;
} // namespace

// Enters and leaves the section by hand: a LoggerLock would leave it in its destructor, after
// DeleteCriticalSection. With no logger built it returns first, since State would build one.
void ReleaseLoggerAtUnload()
{
    if (!g_loggerBuilt)
        return;
    LoggerState& state = State();
    EnterCriticalSection(&state.lock);
    CloseLogFile(state);
    LeaveCriticalSection(&state.lock);
    DeleteCriticalSection(&state.lock);
}

// With a format the line reads "Error 11 in function F: bad"; without one the code's own text is
// used, as in "Error 11 (invalid parameter) in function F". Code 2 without a format calls this
// function again with a format, so the recursion is one level deep.
int LogError(const char* function, int code, const wchar_t* format, ...)
{
    // Read before the lock and the formatting, whose own system calls could change the thread's
    // last error.
    const unsigned long lastError = GetLastError();
    LoggerLock state;
    function = OrNull(function);

    if (format)
    {
        va_list args;
        va_start(args, format);
        FormatVW(state->message, kMessageSize, format, args);
        va_end(args);
        FormatW(state->errorLine, kErrorLineSize, L"Error %d in function %S: %s", code, function, state->message);
    }
    else if (code == kErrorSystem)
    {
        const wchar_t* text = GetSystemErrorText(lastError);
        return LogError(function, kErrorSystem, L"System error %d: %s", static_cast<int>(lastError), text);
    }
    else
    {
        FormatW(state->errorLine, kErrorLineSize, L"Error %d (%s) in function %S", code, ErrorText(code), function);
    }

    // System error texts usually end in CR LF, which would otherwise add a blank line to the
    // output.
    TrimLineBreaks(state->errorLine);
    if (state->debuggerPresent < 0)
        state->debuggerPresent = IsDebuggerPresent() ? 1 : 0;
    if (!state->debuggerPresent)
        WriteDebugOutput(*state, state->errorLine);
    // Passed as an argument, since a percent sign in the line would be read as a conversion if it
    // were the format.
    LogMessage(kLogError, kLogCategory, L"%s", state->errorLine);
    return code;
}

int LogSystemError(const char* function, unsigned long error, const char* api)
{
    // Held until LogError has copied the text out of the shared systemText buffer, which another
    // thread's lookup could overwrite.
    LoggerLock state;
    const wchar_t* text = GetSystemErrorText(error);
    if (api)
        return LogError(function, kErrorSystem, L"%S raised error %d: %s", api, static_cast<int>(error), text);
    return LogError(function, kErrorSystem, L"System error %d: %s", static_cast<int>(error), text);
}

void LogMessage(int level, const char* category, const wchar_t* format, ...)
{
    LoggerLock state;
    // With the default threshold of 2, levels 1 and 2 pass and 3 is dropped before any formatting.
    if (state->threshold < level || !format)
        return;

    va_list args;
    va_start(args, format);
    FormatVW(state->text, kTextSize, format, args);
    va_end(args);

    // A threshold of 0 mutes debugger and file even for a level of 0 or less, but the sink still
    // gets the line.
    if (state->threshold != 0)
    {
        WriteDebugOutput(*state, state->text);
        if (state->file)
        {
            LocalTimeInfo now;
            GetLocalTimeInfo(&now);
            // The counter starts at 00000000, advances only for lines written here and is not
            // reset when another file is opened.
            WriteFileLine(*state, L"%08d\t%02d:%02d:%02d\t%s\n", static_cast<int>(state->fileLineCounter++), now.hour,
                          now.minute, now.second, state->text);
        }
    }
    if (state->sink)
        state->sink->Write(state->text, category);
}

unsigned long GetLastSystemError()
{
    return GetLastError();
}

const wchar_t* GetSystemErrorText(unsigned long error)
{
    LoggerLock state;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0x400,
                                  state->systemText, kSystemTextSize, nullptr);
    if (length == 0)
        CopyStringW(state->systemText, kSystemTextSize, L"Unknown system error");
    return state->systemText;
}

LocalTimeInfo* GetLocalTimeInfo(LocalTimeInfo* out)
{
    LoggerLock state;
    time_t now = time(nullptr);
    const tm* local = localtime(&now);
    tm copy{};
    // When the conversion fails, copy stays zeroed, and the caller gets the year 1900 with an
    // empty date text.
    if (local)
        copy = *local;
    out->second = copy.tm_sec;
    out->minute = copy.tm_min;
    out->hour = copy.tm_hour;
    out->dayOfMonth = copy.tm_mday;
    out->month = copy.tm_mon;
    out->year = copy.tm_year;
    out->weekday = copy.tm_wday;
    out->dayOfYear = copy.tm_yday;
    out->daylight = copy.tm_isdst;
    const wchar_t* date = local ? _wasctime(&copy) : nullptr;
    CopyStringW(out->text, 25, date ? date : L"");
    // A date text is 24 characters and a line feed; the terminator at index 24 takes the line
    // feed's place.
    out->text[24] = L'\0';
    // The CRT counts years from 1900, so 126 becomes 2026; month stays zero-based, December being
    // 11.
    out->year += 1900;
    return out;
}

bool SetLogFile(const wchar_t* path)
{
    LoggerLock state;
    // The old file is closed before the new one is tried, so a failed open leaves no log file at
    // all.
    CloseLogFile(*state);
    if (!path)
        return true;
    // Append mode keeps earlier lines; binary mode keeps the CRT from turning the written CR LF
    // into CR CR LF.
    state->file = _wfopen(path, L"ab");
    if (!state->file)
        return false;
    state->filePath = _wcsdup(path);
    return true;
}

int SetLogThresholdForTesting(int threshold)
{
    LoggerLock state;
    int previous = state->threshold;
    state->threshold = threshold;
    return previous;
}

// The sink is borrowed: the logger never deletes it, so it must stay alive until it is replaced.
ILogSink* SetLogSinkForTesting(ILogSink* sink)
{
    LoggerLock state;
    ILogSink* previous = state->sink;
    state->sink = sink;
    return previous;
}
} // namespace Common
