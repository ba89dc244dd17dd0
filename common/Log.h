#pragma once

#include "common/ErrorCode.h"

namespace Common
{
// Log levels.
enum : int
{
    kLogError = 1,
    kLogWarning = 2,
    kLogNote = 3,
    kLogTrace = 4,
    kLogTypeMatch = 5,
};

// The category every caller of the system passes to LogMessage.
inline constexpr const char kLogCategory[] = "Quorvel";

// Receives every line that passes the threshold, with the logger lock held.
class ILogSink
{
public:
    // Slot 0: never called; whoever sets the sink owns it.
    virtual void* DeletingDestructor(unsigned int) { return this; }
    // Slot 1.
    virtual void Write(const wchar_t* text, const char* category) = 0;

protected:
    ~ILogSink() = default;
};

// Broken-down local time and its date text ("Sat Dec 19 11:47:12 2026").
struct LocalTimeInfo
{
    int second;
    int minute;
    int hour;
    int dayOfMonth;
    int month;
    int year; // full year
    int weekday;
    int dayOfYear;
    int daylight;
    wchar_t text[25];
};

// Reports a failure of `function` with `code` and an optional message
// ("%s" wide, "%S" narrow); returns `code`. Code 2 without a message logs the
// calling thread's last system error.
int LogError(const char* function, int code, const wchar_t* format, ...);

// Reports that the system call `api` (may be null) failed with `error`; returns 2.
int LogSystemError(const char* function, unsigned long error, const char* api);

// Writes one line when `level` is at most the threshold (2 unless a test changes it).
void LogMessage(int level, const char* category, const wchar_t* format, ...);

unsigned long GetLastSystemError();

// The system's text for `error`, in a process-wide buffer valid until the next call.
const wchar_t* GetSystemErrorText(unsigned long error);

LocalTimeInfo* GetLocalTimeInfo(LocalTimeInfo* out);

// Opens (or with null, closes) the log file; the closing lines are written
// when it is closed or at unload. Returns false when the file cannot be opened.
bool SetLogFile(const wchar_t* path);

// The library's last step as it is unloaded, once every other static of it is
// gone: closes the log file and deletes the logger's lock. Nothing logs after it.
void ReleaseLoggerAtUnload();

// For tests only: the production threshold is 2 and there is no sink.
// Each returns the previous setting.
int SetLogThresholdForTesting(int threshold);
ILogSink* SetLogSinkForTesting(ILogSink* sink);
} // namespace Common
