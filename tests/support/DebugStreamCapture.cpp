/*
 * Collects debugger output by catching the exceptions that Windows raises to carry it. The
 * constructor claims the single active slot and registers a process-wide handler; the handler
 * finds the capture through that slot and stores the text, on whichever thread raised it. A mutex
 * guards the stored texts, so they can be read while other threads still write.
 */
#include "tests/support/DebugStreamCapture.h"

#include <windows.h>

#include <atomic>
#include <stdexcept>

namespace TestSupport
{
namespace
{
constexpr DWORD kPrintException = 0x40010006;     // narrow text
constexpr DWORD kPrintExceptionWide = 0x4001000A; // wide text, raised first by Windows 10
std::atomic<DebugStreamCapture*> g_active{nullptr};
} // namespace

std::string Narrow(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text)
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

DebugStreamCapture::DebugStreamCapture()
{
    DebugStreamCapture* expected = nullptr;
    // A second capture throws before it registers a handler. Its destructor then does not run, so
    // the first capture keeps its slot.
    if (!g_active.compare_exchange_strong(expected, this))
        throw std::logic_error("one DebugStreamCapture at a time");
    m_handler = AddVectoredExceptionHandler(1, reinterpret_cast<PVECTORED_EXCEPTION_HANDLER>(&Handler));
}

DebugStreamCapture::~DebugStreamCapture()
{
    // The handler goes first, so that the slot is not given up while it is still registered.
    RemoveVectoredExceptionHandler(m_handler);
    g_active.store(nullptr);
}

long __stdcall DebugStreamCapture::Handler(void* pointers)
{
    auto* record = static_cast<EXCEPTION_POINTERS*>(pointers)->ExceptionRecord;
    DebugStreamCapture* active = g_active.load();
    // The text pointer is the second parameter, so a record with fewer than two is passed on
    // unread.
    if (!active || record->NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    if (record->ExceptionCode == kPrintException)
    {
        const char* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
        active->Add(text ? text : "");
        // Resuming here ends the search, so the print exception goes no further.
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    if (record->ExceptionCode == kPrintExceptionWide)
    {
        const wchar_t* text = reinterpret_cast<const wchar_t*>(record->ExceptionInformation[1]);
        active->Add(Narrow(text ? text : L""));
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

void DebugStreamCapture::Add(std::string text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_texts.push_back(std::move(text));
}

std::vector<std::string> DebugStreamCapture::Texts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_texts;
}

std::string DebugStreamCapture::Joined() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string joined;
    for (const auto& text : m_texts)
        joined += text;
    return joined;
}

void DebugStreamCapture::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_texts.clear();
}
} // namespace TestSupport
