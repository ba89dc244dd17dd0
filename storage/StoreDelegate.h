#pragma once

#include "storage/RegistryOpenParams.h"
#include "storage/StorageInterfaces.h"

#include <windows.h>

#include <atomic>
#include <vector>

namespace StorageSystem
{
class CPathHelper;

namespace Registry
{
// Deletes a timer of the default timer queue, with up to 100 tries; the
// completion event is null (no wait) or INVALID_HANDLE_VALUE (wait for a
// running callback).
void DeleteTimerQueueTimerSafe(HANDLE timer, HANDLE completionEvent);

// Deletes what lies `below` (null: the whole key) a key made by a
// OpenFlags::CreateNew open, through that key's handle: a key of that name
// made by somebody else after it was deleted stays. A deleted key answers
// ERROR_FILE_NOT_FOUND.
[[nodiscard]] LSTATUS DeleteCreatedKey(HKEY key, const wchar_t* below);

// The key of one store or storage system, the operations on it and its
// change notifications.
class CStoreDelegate
{
public:
    CStoreDelegate(IStore* owner, CPathHelper* pathHelper) : m_owner(owner), m_pathHelper(pathHelper) {}
    ~CStoreDelegate();
    CStoreDelegate(const CStoreDelegate&) = delete;
    CStoreDelegate& operator=(const CStoreDelegate&) = delete;

    [[nodiscard]] Common::ErrorCode Open(const KeyOpenParams* params, unsigned int flags);
    // With Create, one RegCreateKeyExW opens the key or makes it; *made
    // (may be null) tells which. With OpenFlags::CreateNew its answer tells
    // whether this call made the key: 13 without a line when it did not; under
    // a volatile key that key is made volatile, whatever the flags say. A key
    // made gets the storage system's security attributes.
    [[nodiscard]] Common::ErrorCode OpenOrCreateSubKey(HKEY parent, const wchar_t* subkey, unsigned int flags,
                                                       unsigned int access, HKEY* out, bool* made = nullptr);
    // Stops a pending postponement, waiting for a timer callback that runs,
    // and closes the key; the watch stays until the last monitor is unqueued.
    void Close();

    [[nodiscard]] Common::ErrorCode EnumStores(IEnumTarget* target);
    [[nodiscard]] Common::ErrorCode OpenStore(const wchar_t* path, IStore** out, unsigned int flags);
    [[nodiscard]] Common::ErrorCode DeleteStore(const wchar_t* path);
    [[nodiscard]] Common::ErrorCode EnumValues(IEnumTarget* target);
    [[nodiscard]] Common::ErrorCode OpenValue(const wchar_t* path, IRegistryValue** out, unsigned int flags,
                                              const Common::ITypeInfo* type, const void* defaultData,
                                              size_t defaultSize);
    [[nodiscard]] Common::ErrorCode DeleteValue(const wchar_t* path);
    bool IsEmpty();
    // While a monitor is queued the key's subtree is watched; after each
    // change every monitor is called on a pool thread with the storage lock
    // held. The watch is in place when QueueMonitor returns, and each pass
    // watches again before it calls the monitors, so no change goes unheard.
    [[nodiscard]] Common::ErrorCode QueueMonitor(IStorageMonitor* monitor);
    [[nodiscard]] Common::ErrorCode UnqueueMonitor(IStorageMonitor* monitor);
    [[nodiscard]] Common::ErrorCode OpenSubKey(HKEY parent, const wchar_t* subkey, HKEY* out);
    // Drops every monitor still queued and ends the watch, so that no callback
    // outlives the store. Runs while the storage lock still exists.
    void ShutdownNotifications();

    unsigned int GetFlags() const { return m_flags; }
    HKEY GetKey() const { return m_key; }
    // The open found no key and made it.
    bool IsKeyMadeByOpen() const { return m_madeByOpen; }

    // REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, agnostic of the
    // asking thread from Windows 8 on.
    static DWORD GetChangeFilter();
    // Default work items from Windows 8 on, else the persistent thread, which
    // outlives the requests it makes.
    static ULONG GetWorkItemFlags();

private:
    IRegistryProperties* RegistryProperties();
    Common::CCriticalSection* Lock();

    [[nodiscard]] Common::ErrorCode InitializeNotif();
    [[nodiscard]] Common::ErrorCode RequestNotif();
    void UnregisterWaitSafe();
    // Deletes the postpone timer, waiting for its callback, until no timer is
    // left and no timer callback runs.
    void StopRetries();
    void WaitForPendingRequests();
    void OnRegistryEvent();
    void RegEventPostponeRequest();
    static DWORD CALLBACK ChangeRequest(void* context);
    // Registers a change request unless one is waiting.
    void RequestNextChange();
    // Takes the lock, trying for about a second in all (`tries` counts on);
    // false when nobody is left to tell or the pass was postponed.
    bool WaitForLock(int* tries);
    static void CALLBACK WaitCallback(void* context, BOOLEAN timedOut);
    static void CALLBACK TimerCallback(void* context, BOOLEAN timedOut);

    IStore* m_owner;
    CPathHelper* m_pathHelper;
    unsigned int m_flags = 0;
    std::atomic<HKEY> m_key{nullptr};
    unsigned int m_access = 0;
    // The key was made by this open (OpenFlags::CreateNew) and is registered as such.
    bool m_createdNew = false;
    bool m_madeByOpen = false;
    Common::CCriticalSection* m_lock = nullptr;

    std::atomic<unsigned long long> m_monitorCount{0};
    std::atomic<unsigned long long> m_busyCount{0};
    std::vector<IStorageMonitor*> m_monitors;
    std::atomic<HANDLE> m_changeEvent{nullptr};
    std::atomic<HANDLE> m_wait{nullptr};
    std::atomic<HANDLE> m_postponeTimer{nullptr};
    std::atomic<unsigned int> m_timerFired{0};
    std::atomic<unsigned int> m_pendingRequests{0};
    // A change request is registered and has not signalled yet.
    std::atomic<bool> m_requestWaiting{false};
    // What the handling pass that counts as busy does: set by that pass only.
    enum PassPhase : int
    {
        kNoPass,      // none, or one that is starting or ending
        kPassLocking, // waits for the lock's holder, then asks for the next change itself
        kPassWaiting, // has asked, waits for the lock: its monitors read everything from then on
        kPassReading,
    };
    std::atomic<int> m_passPhase{kNoPass};
    std::atomic<unsigned int> m_timerCallbacks{0};
    std::atomic<bool> m_closing{false};
};
} // namespace Registry
} // namespace StorageSystem
