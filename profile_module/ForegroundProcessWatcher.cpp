#include "profile_module/ForegroundProcessWatcher.h"

#include "common/Boundary.h"
#include "common/ScopedHandles.h"
#include "common/StringUtils.h"
#include "profile_module/FieldText.h"

#include <psapi.h>

#include <algorithm>
#include <cwchar>

using Common::ErrorCode;
using ProfileModule::ProcessPlatform;

namespace
{
constexpr size_t kMaxProcesses = 1024;
constexpr size_t kMaxModules = 1024;
constexpr DWORD kModuleNameLength = 260;
constexpr DWORD kRecordTextLength = 255;
// Every name is read into more room than a record holds, so that a whole name
// that fits a record never fills its buffer (IsWholeName). The device form of
// an image name is longer than the drive form stored, by at most the name of
// a device as a drive letter gives it.
constexpr DWORD kNameReadLength = kModuleNameLength + kRecordTextLength;
constexpr DWORD kQueryAndReadAccess = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;

// A name that fills its buffer may have been cut, and a cut path names another
// file: such a name counts as unreadable.
bool IsWholeName(DWORD length, DWORD count)
{
    // With a buffer of 255 characters, lengths 1 to 253 pass. A length of 254 fills the buffer up
    // to its terminator and cannot be told from a cut name; 0 means that the call failed.
    return length != 0 && length < count - 1;
}

// Terminates a name read whole into `name` and copies it into a record's
// field; false when it does not fit there.
bool TakeWholeName(wchar_t (&name)[kNameReadLength], DWORD length, wchar_t (&field)[kRecordTextLength])
{
    if (!IsWholeName(length, kNameReadLength))
        return false;
    name[length] = L'\0';
    return ProfileModule::FieldText::CopyWhole(field, name);
}

const wchar_t* AfterLastBackslash(const wchar_t* path)
{
    const wchar_t* last = wcsrchr(path, L'\\');
    return last ? last + 1 : path;
}

bool IsAudioModule(const wchar_t* fileName)
{
    wchar_t base[kNameReadLength];
    Common::CopyStringW(base, kNameReadLength, AfterLastBackslash(fileName));
    return wcscmp(Common::ToLowerW(base), L"audioses.dll") == 0;
}

// When the result is false, the code tells why: kErrorInvalidOperation if the listing failed,
// kErrorCannotRead if the id is not in it. When the result is true, the code also holds
// kErrorCannotRead and must be ignored.
bool IsListed(uint32_t processId, const ProcessPlatform& os, ErrorCode& code)
{
    DWORD ids[kMaxProcesses];
    DWORD bytes = 0;
    if (!os.enumProcesses(ids, sizeof(ids), &bytes))
    {
        code = Common::kErrorInvalidOperation;
        return false;
    }
    const DWORD* begin = ids;
    // The system reports bytes, not ids: 800 bytes are 200 ids. The cap keeps the search inside
    // the array.
    const DWORD* end = begin + std::min<size_t>(bytes / sizeof(DWORD), kMaxProcesses);
    code = Common::kErrorCannotRead;
    return std::find(begin, end, static_cast<DWORD>(processId)) != end;
}

[[nodiscard]] ErrorCode DescribeFromModules(HANDLE process, const HMODULE* modules, DWORD bytesNeeded,
                                            ProcessInfo* record, const ProcessPlatform& os)
{
    record->bModuleListRead = 1;
    record->bAudioModuleLoaded = 0;
    const size_t count = std::min<size_t>(bytesNeeded / sizeof(HMODULE), kMaxModules);
    for (size_t i = 0; i < count; ++i)
    {
        wchar_t fileName[kNameReadLength];
        DWORD length = os.getModuleFileNameEx(process, modules[i], fileName, kNameReadLength);
        if (!IsWholeName(length, kNameReadLength))
            continue;
        fileName[length] = L'\0';
        if (IsAudioModule(fileName))
            record->bAudioModuleLoaded = 1;
    }
    wchar_t exeName[kNameReadLength];
    wchar_t imagePath[kNameReadLength];
    const DWORD exeLength = os.getModuleBaseName(process, nullptr, exeName, kNameReadLength);
    const DWORD pathLength = os.getModuleFileNameEx(process, nullptr, imagePath, kNameReadLength);
    if (!TakeWholeName(exeName, exeLength, record->szExeName) ||
        !TakeWholeName(imagePath, pathLength, record->szImagePath))
        return Common::kErrorCannotRead;
    return Common::kErrorNone;
}

[[nodiscard]] ErrorCode DescribeFromImageName(HANDLE process, ProcessInfo* record, const ProcessPlatform& os)
{
    record->bModuleListRead = 0;
    record->bAudioModuleLoaded = 1;
    wchar_t imagePath[kNameReadLength];
    const DWORD length = os.getProcessImageFileName(process, imagePath, kNameReadLength);
    if (!IsWholeName(length, kNameReadLength))
        return Common::kErrorCannotRead;
    imagePath[length] = L'\0';
    // The drive form is what must fit the record.
    ProfileModule::MapDevicePathToDrive(imagePath, os);
    if (!ProfileModule::FieldText::CopyWhole(record->szImagePath, imagePath))
        return Common::kErrorCannotRead;
    Common::CopyStringW(record->szExeName, kRecordTextLength, AfterLastBackslash(record->szImagePath));
    return Common::kErrorNone;
}

[[nodiscard]] ErrorCode DescribeWithLimitedQuery(uint32_t processId, ProcessInfo* record, const ProcessPlatform& os)
{
    Common::CScopedHandle process(os.openProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process)
        return Common::kErrorCannotRead;
    record->bModuleListRead = 0;
    record->bAudioModuleLoaded = 1;
    wchar_t imagePath[kNameReadLength];
    DWORD length = kNameReadLength;
    if (!os.queryFullProcessImageName(process.Get(), 0, imagePath, &length) ||
        !TakeWholeName(imagePath, length, record->szImagePath))
        return Common::kErrorCannotRead;
    Common::CopyStringW(record->szExeName, kRecordTextLength, AfterLastBackslash(record->szImagePath));
    return Common::kErrorNone;
}

[[nodiscard]] ErrorCode Describe(uint32_t processId, ProcessInfo* record, const ProcessPlatform& os)
{
    ErrorCode code = Common::kErrorNone;
    if (!IsListed(processId, os, code))
        return code;
    Common::CScopedHandle process(os.openProcess(kQueryAndReadAccess, FALSE, processId));
    if (!process)
        return DescribeWithLimitedQuery(processId, record, os);
    HMODULE modules[kMaxModules];
    DWORD bytesNeeded = 0;
    if (os.enumProcessModulesEx(process.Get(), modules, sizeof(modules), &bytesNeeded, LIST_MODULES_ALL))
        return DescribeFromModules(process.Get(), modules, bytesNeeded, record, os);
    return DescribeFromImageName(process.Get(), record, os);
}
} // namespace

ProcessInfo ProcessInfo::Empty(uint32_t processId)
{
    // Zeroing makes both names empty strings. The flags read as a module list without audio, so
    // they do not reveal a failed description; the empty path does.
    ProcessInfo record{};
    record.uProcessId = processId;
    record.bModuleListRead = 1;
    record.bAudioModuleLoaded = 0;
    return record;
}

// On failure the names are cleared but the flags stay as the failed attempt set them, which is why
// Tick goes back to ProcessInfo::Empty.
ErrorCode GetProcessInfo(uint32_t processId, ProcessInfo* record, const ProcessPlatform& platform)
{
    ErrorCode code = Describe(processId, record, platform);
    if (code != Common::kErrorNone)
    {
        // Never hand on a half-written name.
        record->szExeName[0] = L'\0';
        record->szImagePath[0] = L'\0';
    }
    return code;
}

namespace ProfileModule
{
const ProcessPlatform& SystemProcessPlatform()
{
    // Filled by position, in the order of the fields. The module file name and module base name
    // calls share a signature, so swapping those two would still compile.
    static const ProcessPlatform platform = {
        GetForegroundWindow,        GetWindowThreadProcessId, K32EnumProcesses,      OpenProcess,
        K32EnumProcessModulesEx,    K32GetModuleFileNameExW,  K32GetModuleBaseNameW, K32GetProcessImageFileNameW,
        QueryFullProcessImageNameW, QueryDosDeviceW,
    };
    return platform;
}

void MapDevicePathToDrive(wchar_t* path, const ProcessPlatform& platform)
{
    if (path[0] != L'\\')
        return;
    // The third backslash ends the device name: in "\Device\HarddiskVolume2\dir\a.exe" it stands
    // at index 23, so the prefix is 23 characters long.
    const wchar_t* second = wcschr(path + 1, L'\\');
    const wchar_t* third = second ? wcschr(second + 1, L'\\') : nullptr;
    if (!third)
        return;
    const size_t prefixLength = static_cast<size_t>(third - path);
    wchar_t drive[3] = L"a:";
    for (wchar_t letter = L'a'; letter <= L'z'; ++letter)
    {
        drive[0] = letter;
        wchar_t device[kModuleNameLength] = {};
        if (platform.queryDosDevice(drive, device, kModuleNameLength) == 0)
            continue;
        device[kModuleNameLength - 1] = L'\0';
        // The lengths must agree too, or the drive of "HarddiskVolume1" would claim a path on
        // "HarddiskVolume10". The system may write several strings, the current mapping first;
        // wcslen stops after that one.
        if (wcslen(device) == prefixLength && wcsncmp(device, path, prefixLength) == 0)
        {
            // The drive is never longer than the device prefix it replaces.
            wmemmove(path + 2, third, wcslen(third) + 1);
            // The tail "\dir\a.exe" now starts at index 2, so letter and colon complete
            // "z:\dir\a.exe".
            path[0] = letter;
            path[1] = L':';
            return;
        }
    }
}
} // namespace ProfileModule

CForegroundProcessWatcher::CForegroundProcessWatcher(const ProcessPlatform& platform)
    : m_cache(ProcessInfo::Empty(0)), m_platform(platform)
{
}

CForegroundProcessWatcher::~CForegroundProcessWatcher()
{
    ClearListeners();
}

ProcessInfo CForegroundProcessWatcher::GetCurrentProcessInfo()
{
    Common::CLockGuard<Common::CCriticalSection> guard(m_lock);
    return m_cache;
}

// The list keeps bare pointers and does not look for duplicates: a listener added twice is called
// twice for a change, and each removal takes out one entry.
ErrorCode CForegroundProcessWatcher::AddListener(IForegroundProcessListener* listener)
{
    Common::CLockGuard<Common::CCriticalSection> guard(m_lock);
    try
    {
        m_listeners.push_back(listener);
    }
    catch (const std::exception&)
    {
        return Common::kErrorStlException;
    }
    return Common::kErrorNone;
}

void CForegroundProcessWatcher::RemoveListener(IForegroundProcessListener* listener)
{
    Common::CLockGuard<Common::CCriticalSection> guard(m_lock);
    auto found = std::find(m_listeners.begin(), m_listeners.end(), listener);
    if (found != m_listeners.end())
        m_listeners.erase(found);
}

ErrorCode CForegroundProcessWatcher::ClearListeners()
{
    Common::CLockGuard<Common::CCriticalSection> guard(m_lock);
    m_listeners.clear();
    return Common::kErrorNone;
}

DWORD CForegroundProcessWatcher::Start()
{
    // A started watcher keeps its one timer: a second one would tick on after
    // Stop, on a watcher that may be gone.
    if (m_timer.load())
        return ERROR_SUCCESS;
    HANDLE timer = nullptr;
    if (!CreateTimerQueueTimer(&timer, nullptr, OnTimer, this, 50, 50, 0))
        return GetLastError();
    HANDLE none = nullptr;
    // Two calls at once can both get past the first check. The one that finds the slot filled
    // deletes its own timer and waits for that timer's callbacks.
    if (!m_timer.compare_exchange_strong(none, timer))
        DeleteTimerQueueTimer(nullptr, timer, INVALID_HANDLE_VALUE);
    return ERROR_SUCCESS;
}

// The exchange empties the slot, so a repeated call deletes nothing. Because the deletion waits
// for a running tick, a listener must not call this from inside its own call: it would wait for
// itself.
ErrorCode CForegroundProcessWatcher::Stop()
{
    HANDLE timer = m_timer.exchange(nullptr);
    if (timer)
        DeleteTimerQueueTimer(nullptr, timer, INVALID_HANDLE_VALUE);
    return Common::kErrorNone;
}

void CALLBACK CForegroundProcessWatcher::OnTimer(void* watcher, BOOLEAN)
{
    Common::GuardBoundary("CForegroundProcessWatcher::OnTimer",
                          [watcher] { static_cast<CForegroundProcessWatcher*>(watcher)->Tick(); });
}

void CForegroundProcessWatcher::Tick()
{
    HWND window = m_platform.getForegroundWindow();
    DWORD processId = 0;
    if (window)
        m_platform.getWindowThreadProcessId(window, &processId);
    if (processId == 0)
    {
        // Most ticks of an idle desktop find the record of no process already
        // stored: they end without the lock.
        if (m_cacheIsEmpty.load(std::memory_order_acquire))
            return;
        Common::CLockGuard<Common::CCriticalSection> guard(m_lock);
        m_cache = ProcessInfo::Empty(0);
        m_cacheIsEmpty.store(true, std::memory_order_release);
        return;
    }
    // Ticks overlap: the exchange lets exactly one of them report a change.
    if (m_lastProcessId.exchange(processId) == processId)
        return;

    // Described before the lock is taken, so that slow system calls do not hold up those who read
    // the cache or change the list.
    ProcessInfo record = ProcessInfo::Empty(processId);
    if (GetProcessInfo(processId, &record, m_platform) != Common::kErrorNone)
        record = ProcessInfo::Empty(processId);

    // Held until the last listener has returned; a reader on another thread waits that long.
    Common::CLockGuard<Common::CCriticalSection> guard(m_lock);
    m_cacheIsEmpty.store(false, std::memory_order_release);
    // Stored before the calls, so a listener that asks the watcher gets the new record.
    m_cache = record;
    // A listener may change the list from inside its call: every listener of
    // the moment of the change is called, unless it was taken out before its
    // turn (its owner may have freed it).
    const std::vector<IForegroundProcessListener*> listeners = m_listeners;
    for (IForegroundProcessListener* listener : listeners)
    {
        if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
            continue;
        Common::GuardBoundary("CForegroundProcessWatcher::OnTimer",
                              [listener, &record] { listener->OnForegroundProcessChanged(&record); });
    }
}
