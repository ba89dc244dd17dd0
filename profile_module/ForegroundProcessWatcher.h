#pragma once

#include "common/CriticalSection.h"
#include "common/ErrorCode.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <vector>

// What the watcher knows of one process.
struct ProcessInfo
{
    uint32_t uProcessId;
    wchar_t szExeName[255];
    wchar_t szImagePath[255];
    // 1 when the module list was read; 0 when it could not be.
    uint8_t bModuleListRead;
    // 1 when "audioses.dll" is loaded, and also whenever the module list could not be read.
    uint8_t bAudioModuleLoaded;

    // The record of a process that could not be described.
    static ProcessInfo Empty(uint32_t processId);
};

class IForegroundProcessListener
{
public:
    // Called on a timer-queue thread with the watcher's lock held, for every
    // change, unless taken out of the list before its turn.
    virtual void OnForegroundProcessChanged(const ProcessInfo* record) = 0;

protected:
    ~IForegroundProcessListener() = default;
};

namespace ProfileModule
{
// The system calls that describe processes and find the foreground window. The
// system's own are the default; a test hands in others to reach the roads that
// Wine never takes.
struct ProcessPlatform
{
    HWND(WINAPI* getForegroundWindow)();
    DWORD(WINAPI* getWindowThreadProcessId)(HWND window, DWORD* processId);
    BOOL(WINAPI* enumProcesses)(DWORD* ids, DWORD bytes, DWORD* bytesReturned);
    HANDLE(WINAPI* openProcess)(DWORD access, BOOL inherit, DWORD processId);
    BOOL(WINAPI* enumProcessModulesEx)(HANDLE process, HMODULE* modules, DWORD bytes, DWORD* bytesNeeded, DWORD filter);
    DWORD(WINAPI* getModuleFileNameEx)(HANDLE process, HMODULE module, wchar_t* name, DWORD count);
    DWORD(WINAPI* getModuleBaseName)(HANDLE process, HMODULE module, wchar_t* name, DWORD count);
    DWORD(WINAPI* getProcessImageFileName)(HANDLE process, wchar_t* name, DWORD count);
    BOOL(WINAPI* queryFullProcessImageName)(HANDLE process, DWORD flags, wchar_t* name, DWORD* count);
    DWORD(WINAPI* queryDosDevice)(const wchar_t* deviceName, wchar_t* targetPath, DWORD count);
};

const ProcessPlatform& SystemProcessPlatform();

// Turns a device path ("\Device\HarddiskVolume2\dir\a.exe") into a drive path
// ("z:\dir\a.exe") when a drive letter names that device; other paths stay.
void MapDevicePathToDrive(wchar_t* path, const ProcessPlatform& platform = SystemProcessPlatform());
} // namespace ProfileModule

// Fills the names and flags of `record` (not its id) for a running process:
// 0, 6 when the process is gone or cannot be described (a name that may have
// been cut or does not fit the record whole is not read), 12 when the
// processes cannot be listed. A caller starts from ProcessInfo::Empty.
[[nodiscard]] Common::ErrorCode GetProcessInfo(
    uint32_t processId, ProcessInfo* record,
    const ProfileModule::ProcessPlatform& platform = ProfileModule::SystemProcessPlatform());

// Tells its listeners, in order, about every change of the process that owns
// the foreground window, looked at every 50 ms on the system timer queue.
class CForegroundProcessWatcher
{
public:
    explicit CForegroundProcessWatcher(
        const ProfileModule::ProcessPlatform& platform = ProfileModule::SystemProcessPlatform());
    CForegroundProcessWatcher(const CForegroundProcessWatcher&) = delete;
    CForegroundProcessWatcher& operator=(const CForegroundProcessWatcher&) = delete;

    // A copy of the last record, taken under the lock.
    virtual ProcessInfo GetCurrentProcessInfo();
    // 0, or 4 when the list cannot grow.
    [[nodiscard]] virtual Common::ErrorCode AddListener(IForegroundProcessListener* listener);
    // Waits for a listener call in progress.
    virtual void RemoveListener(IForegroundProcessListener* listener);
    // The owner stops the watcher first: the timer is not deleted here.
    virtual ~CForegroundProcessWatcher();

    Common::ErrorCode ClearListeners();
    // 0, or the system's error code when the timer cannot be created. A
    // started watcher keeps its timer.
    [[nodiscard]] DWORD Start();
    // Waits for a running tick; no tick runs after it returns.
    Common::ErrorCode Stop();

    static void CALLBACK OnTimer(void* watcher, BOOLEAN timerFired);

private:
    void Tick();

    Common::CCriticalSection m_lock;
    std::vector<IForegroundProcessListener*> m_listeners;
    std::atomic<HANDLE> m_timer{nullptr};
    std::atomic<uint32_t> m_lastProcessId{0};
    ProcessInfo m_cache;
    // True while the cache holds the record of no process; written under the lock.
    std::atomic<bool> m_cacheIsEmpty{true};
    const ProfileModule::ProcessPlatform& m_platform;
};
