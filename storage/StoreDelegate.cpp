#include "storage/StoreDelegate.h"

#include "common/Boundary.h"
#include "common/Log.h"
#include "common/ScopedHandles.h"
#include "common/StringUtils.h"
#include "common/Version.h"
#include "storage/AccessMask.h"
#include "storage/DefaultAllocator.h"
#include "storage/EnumItems.h"
#include "storage/PathHelper.h"
#include "storage/RegistryStore.h"
#include "storage/RegistryValue.h"
#include "storage/StoreAllocator.h"
#include "storage/TypeIOHandlers.h"

#include <algorithm>
#include <new>

namespace StorageSystem
{
namespace Registry
{
namespace
{
constexpr DWORD kSubkeyNameCount = 256;  // a key name holds at most 255 characters
constexpr DWORD kValueNameCount = 16384; // a value name holds at most 16,383 characters
// Names of up to 63 characters fit the stack buffer with their terminator; a longer one moves the
// walk to the heap.
constexpr DWORD kFirstValueNameCount = 64;
// In milliseconds, as the timer queue takes it.
constexpr DWORD kPostponeDelay = 15;
// Tries are one Sleep(1) apart, so a pass gives up on the lock after roughly a second at the
// earliest.
constexpr int kLockTries = 1000;
constexpr int kYieldTries = 1000;

bool IsWindows8OrLater()
{
    // Version 6.2 is Windows 8, the first to know REG_NOTIFY_THREAD_AGNOSTIC; the change filter
    // and the work item flags must both follow this one answer.
    static const bool later = Common::IsVersionAtLeast(6, 2, 0);
    return later;
}

[[nodiscard]] Common::ErrorCode CreateFailed(HKEY parent, const wchar_t* subkey, LSTATUS status)
{
    Common::LogMessage(Common::kLogError, Common::kLogCategory,
                       L"Error while creating subkey '%s' of Registry key 0x%p", Common::OrNull(subkey),
                       static_cast<void*>(parent));
    return Common::LogSystemError("StorageSystem::Registry::CStoreDelegate::OpenOrCreateSubKey", status,
                                  "RegCreateKeyExW");
}
} // namespace

// ---- the key and its stores and values ----

IRegistryProperties* CStoreDelegate::RegistryProperties()
{
    // Open refuses a null result; OpenOrCreateSubKey goes on without security attributes.
    IStorageProperties* properties = GetStoreProperties(m_owner);
    return properties ? static_cast<IRegistryProperties*>(properties->QueryInterface(IRegistryProperties::kIid))
                      : nullptr;
}

Common::ErrorCode CStoreDelegate::Open(const KeyOpenParams* params, unsigned int flags)
{
    IStorageProperties* properties = GetStoreProperties(m_owner);
    IRegistryProperties* registry = RegistryProperties();
    if (!properties || !registry || !params)
        return Common::LogError("StorageSystem::Registry::CStoreDelegate::Open", Common::kErrorInvalidParameter,
                                nullptr);
    if (!m_lock)
        m_lock = properties->GetLock();
    const unsigned int access = AccessFromFlags(flags) | registry->GetAccessMask();
    HKEY key = nullptr;
    bool made = false;
    Common::ErrorCode result = OpenOrCreateSubKey(params->parent, params->subkey, flags, access, &key, &made);
    if (result != Common::kErrorNone)
        return result;
    if (flags & OpenFlags::CreateNew)
    {
        if (!RegisterCreatedKey(params->parent, params->subkey, key))
        {
            // Nobody can have written into it yet but this open; the open
            // fails with 1 whether or not the key could go.
            static_cast<void>(DeleteCreatedKey(key, nullptr));
            RegCloseKey(key);
            return Common::LogError("StorageSystem::Registry::CStoreDelegate::Open", Common::kErrorOutOfMemory,
                                    nullptr);
        }
        m_createdNew = true;
    }
    m_key = key;
    m_flags = flags & ~OpenFlags::CreateNew;
    m_access = access;
    m_madeByOpen = made;
    return Common::kErrorNone;
}

Common::ErrorCode CStoreDelegate::OpenOrCreateSubKey(HKEY parent, const wchar_t* subkey, unsigned int flags,
                                                     unsigned int access, HKEY* out, bool* made)
{
    if (made)
        *made = false;
    const bool createNew = (flags & OpenFlags::CreateNew) != 0;
    if (!createNew && !(flags & OpenFlags::Create))
    {
        HKEY key = nullptr;
        const LSTATUS status = RegOpenKeyExW(parent, subkey, 0, access, &key);
        if (status == ERROR_SUCCESS)
        {
            *out = key;
            return Common::kErrorNone;
        }
        if ((flags & OpenFlags::AllowMissing) && status == ERROR_FILE_NOT_FOUND)
            return Common::kErrorNotFound;
        Common::LogMessage(Common::kLogError, Common::kLogCategory,
                           L"Error while opening subkey '%s' of Registry key 0x%p", Common::OrNull(subkey),
                           static_cast<void*>(parent));
        return Common::LogSystemError("StorageSystem::Registry::CStoreDelegate::OpenOrCreateSubKey", status,
                                      "RegOpenKeyExW");
    }
    // Opens the key when it is there, as an open would, and makes it when not.
    IRegistryProperties* registry = RegistryProperties();
    SECURITY_ATTRIBUTES* security = registry ? registry->GetSecurityAttributes() : nullptr;
    const DWORD options = (flags & OpenFlags::Volatile) ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE;
    Common::CScopedKey key;
    DWORD disposition = 0;
    // Only a store created new is made volatile under a volatile key; a plain
    // create there fails as its flags ask.
    const LSTATUS status =
        createNew ? CreateKeyAsParentAllows(parent, subkey, options, access, security, key.Receive(), &disposition)
                  : RegCreateKeyExW(parent, subkey, 0, nullptr, options, access, security, key.Receive(), &disposition);
    if (status != ERROR_SUCCESS)
        return CreateFailed(parent, subkey, status);
    // Someone else's key: the caller decides what to do next.
    if (createNew && disposition != REG_CREATED_NEW_KEY)
        return Common::kErrorAlreadyExists;
    if (made)
        *made = disposition == REG_CREATED_NEW_KEY;
    *out = key.Detach();
    return Common::kErrorNone;
}

LSTATUS DeleteCreatedKey(HKEY key, const wchar_t* below)
{
    LSTATUS status = RegDeleteTreeW(key, below);
    // Without a subkey the tree's content went; the key itself goes through
    // its handle too, and so never another key of its name.
    if (status == ERROR_SUCCESS && !below)
        status = RegDeleteKeyExW(key, L"", KEY_WOW64_64KEY, 0);
    return status == ERROR_KEY_DELETED ? ERROR_FILE_NOT_FOUND : status;
}

Common::ErrorCode CStoreDelegate::OpenSubKey(HKEY parent, const wchar_t* subkey, HKEY* out)
{
    return OpenOrCreateSubKey(parent, subkey, m_flags, m_access, out);
}

Common::ErrorCode CStoreDelegate::OpenStore(const wchar_t* path, IStore** out, unsigned int flags)
{
    if (!path || !out)
        return Common::LogError("StorageSystem::Registry::CStoreDelegate::OpenStore", Common::kErrorInvalidParameter,
                                nullptr);
    // The native path is borrowed by the open parameters below, so this block has to live until
    // the new store's Open has returned.
    CAutoReleaseT<wchar_t> native(GetStoreAllocator(m_owner));
    Common::ErrorCode result = m_pathHelper->AllocReplace(path, native.Receive());
    if (result != Common::kErrorNone)
        return result;
    auto store = Common::CCountedRef<CStore>::Adopt(new (std::nothrow) CStore(m_owner));
    if (!store)
        return Common::LogError("StorageSystem::Registry::CStoreDelegate::OpenStore", Common::kErrorOutOfMemory,
                                nullptr);
    // The subkey is relative to this store's key. The caller's own spelling of the path travels
    // along beside the native one.
    const KeyOpenParams params = {m_key, native.Get(), path};
    result = store->Open(&params, flags);
    if (result != Common::kErrorNone)
        return result;
    *out = store.Detach();
    return Common::kErrorNone;
}

Common::ErrorCode CStoreDelegate::DeleteStore(const wchar_t* path)
{
    // An empty path would name this store itself and delete all it holds.
    if (!path || !*path)
        return Common::LogError("StorageSystem::Registry::CStoreDelegate::DeleteStore", Common::kErrorInvalidParameter,
                                nullptr);
    CAutoReleaseT<wchar_t> native(GetStoreAllocator(m_owner));
    Common::ErrorCode result = m_pathHelper->AllocReplace(path, native.Receive());
    if (result != Common::kErrorNone)
        return result;
    LSTATUS status = ERROR_SUCCESS;
    auto deleteCreated = [](HKEY created, const wchar_t* below) { return DeleteCreatedKey(created, below); };
    if (!CallAtCreatedKey(m_key, native.Get(), deleteCreated, &status))
        status = RegDeleteTreeW(m_key, native.Get());
    switch (status)
    {
    case ERROR_SUCCESS: return Common::kErrorNone;
    case ERROR_FILE_NOT_FOUND:
        return Common::LogError("StorageSystem::Registry::CStoreDelegate::DeleteStore", Common::kErrorNotFound,
                                L"Store '%s' was not found", path);
    case ERROR_ACCESS_DENIED:
        return Common::LogError("StorageSystem::Registry::CStoreDelegate::DeleteStore", Common::kErrorAccessDenied,
                                L"Access to store '%s' was denied", path);
    default:
        return Common::LogSystemError("StorageSystem::Registry::CStoreDelegate::DeleteStore", status, "RegDeleteTreeW");
    }
}

Common::ErrorCode CStoreDelegate::DeleteValue(const wchar_t* path)
{
    // Owns the memory behind the split path and is kept until the registry call is done. A null
    // path is left for SplitValuePath to judge.
    CAutoReleaseT<wchar_t> block(GetStoreAllocator(m_owner));
    const wchar_t* subkey = nullptr;
    const wchar_t* name = nullptr;
    Common::ErrorCode result = m_pathHelper->SplitValuePath(path, block.Receive(), &subkey, &name);
    if (result != Common::kErrorNone)
        return result;
    // A null subkey means that the value lies directly in this store's key.
    const LSTATUS status = RegDeleteKeyValueW(m_key, subkey, name);
    switch (status)
    {
    case ERROR_SUCCESS: return Common::kErrorNone;
    case ERROR_FILE_NOT_FOUND:
        return Common::LogError("StorageSystem::Registry::CStoreDelegate::DeleteValue", Common::kErrorNotFound,
                                L"Value '%s' was not found", path);
    case ERROR_ACCESS_DENIED:
        return Common::LogError("StorageSystem::Registry::CStoreDelegate::DeleteValue", Common::kErrorAccessDenied,
                                L"Access to value '%s' was denied", path);
    default:
        return Common::LogSystemError("StorageSystem::Registry::CStoreDelegate::DeleteValue", status,
                                      "RegDeleteKeyValueW");
    }
}

Common::ErrorCode CStoreDelegate::EnumStores(IEnumTarget* target)
{
    if (!target)
        return Common::LogError("StorageSystem::Registry::CStoreDelegate::EnumStores", Common::kErrorInvalidParameter,
                                nullptr);
    wchar_t name[kSubkeyNameCount];
    for (DWORD index = 0;; ++index)
    {
        DWORD count = kSubkeyNameCount;
        FILETIME written{};
        const LSTATUS status = RegEnumKeyExW(m_key, index, name, &count, nullptr, nullptr, nullptr, &written);
        if (status == ERROR_NO_MORE_ITEMS)
            return Common::kErrorNone;
        if (status != ERROR_SUCCESS)
        {
            Common::LogMessage(Common::kLogError, Common::kLogCategory,
                               L"Error while enumerating subkeys of Registry key %s",
                               Common::OrNull(m_owner->GetName()));
            return Common::LogSystemError("StorageSystem::Registry::CStoreDelegate::EnumStores", status,
                                          "RegEnumKeyExW");
        }
        CStoreEnumItem item(name, (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime);
        bool stop = false;
        const Common::ErrorCode result = CallTarget(target, &item, &stop);
        if (result != Common::kErrorNone)
            return result;
        if (stop)
            return Common::kErrorNone;
    }
}

Common::ErrorCode CStoreDelegate::EnumValues(IEnumTarget* target)
{
    if (!target)
        return Common::LogError("StorageSystem::Registry::CStoreDelegate::EnumValues", Common::kErrorInvalidParameter,
                                nullptr);
    wchar_t firstBuffer[kFirstValueNameCount];
    CAutoReleaseT<wchar_t> heap(GetDefaultAllocator());
    wchar_t* name = firstBuffer;
    DWORD capacity = kFirstValueNameCount;
    for (DWORD index = 0;;)
    {
        DWORD count = capacity;
        DWORD regType = 0;
        const LSTATUS status = RegEnumValueW(m_key, index, name, &count, nullptr, &regType, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS)
            return Common::kErrorNone;
        if (status == ERROR_MORE_DATA && !heap.Get())
        {
            if (!heap.Alloc(kValueNameCount))
                return Common::LogError("CAutoReleaseT<unsigned short>::Alloc", Common::kErrorOutOfMemory, nullptr);
            name = heap.Get();
            capacity = kValueNameCount;
            continue;
        }
        if (status != ERROR_SUCCESS)
            return Common::LogSystemError("StorageSystem::Registry::CStoreDelegate::EnumValues", status,
                                          "RegEnumValueW");
        // Every value is listed, also one of a type the storage cannot read
        // (it has no type then): another process may have written it.
        const NativeTypeRow* row = FindStoredTypeRow(regType);
        CValueEnumItem item(name, row ? row->type : nullptr, regType);
        bool stop = false;
        const Common::ErrorCode result = CallTarget(target, &item, &stop);
        if (result != Common::kErrorNone)
            return result;
        if (stop)
            return Common::kErrorNone;
        ++index;
    }
}

bool CStoreDelegate::IsEmpty()
{
    // Values of every type count, and a key that cannot be asked is not
    // taken for empty: its emptiness decides whether it may be deleted.
    DWORD subkeys = 0;
    DWORD values = 0;
    const LSTATUS status = RegQueryInfoKeyW(m_key.load(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                            &values, nullptr, nullptr, nullptr, nullptr);
    return status == ERROR_SUCCESS && subkeys == 0 && values == 0;
}

// Creates the value object for the type first, then splits the path and lets the value initialize
// itself from both. *out is written only after Initialize succeeded, so a caller never receives a
// half-opened value.
Common::ErrorCode CStoreDelegate::OpenValue(const wchar_t* path, IRegistryValue** out, unsigned int flags,
                                            const Common::ITypeInfo* type, const void* defaultData, size_t defaultSize)
{
    constexpr unsigned int kWriting = OpenFlags::Write | OpenFlags::Create | OpenFlags::ResetType;
    if (!out)
        return Common::LogError("StorageSystem::Registry::CStoreDelegate::OpenValue", Common::kErrorInvalidParameter,
                                nullptr);
    // Without a type a value can only be read, so an explicit request to write, create or reset is
    // refused before anything is created.
    if (!type && (flags & kWriting))
        return Common::LogError("StorageSystem::Registry::CStoreDelegate::OpenValue", Common::kErrorCannotOpen,
                                L"Write access denied for Registry key '%s'. You must specify a data type.",
                                Common::OrNull(path));
    Common::CCountedRef<IRegistryValue> value;
    const Common::ITypeInfo* nativeType = nullptr;
    Common::ErrorCode result = CreateValue(m_owner, type, value.Receive(), &nativeType);
    if (result != Common::kErrorNone)
        return result;

    CAutoReleaseT<wchar_t> block(GetStoreAllocator(m_owner));
    const wchar_t* subkey = nullptr;
    const wchar_t* name = nullptr;
    result = m_pathHelper->SplitValuePath(path, block.Receive(), &subkey, &name);
    if (result != Common::kErrorNone)
        return result;
    const ValueOpenParams params = {m_key, subkey, name, path, nativeType, defaultData, defaultSize};
    // An untyped value that inherits from a writable store drops to the store's other flags. With
    // store flags 0x30 (Read and Write) and value flags 0x1000 (Inherit), the result is 0x10, Read
    // alone. Inherit is cleared as well, or the store's write flags would be added again later.
    if (!type && (m_flags & kWriting) && (flags & OpenFlags::Inherit))
    {
        flags = (flags & ~(kWriting | OpenFlags::Inherit)) | (m_flags & ~(kWriting | OpenFlags::Inherit));
        Common::LogMessage(Common::kLogWarning, Common::kLogCategory,
                           L"WARNING: All access rights could not be inherited when opening Registry value '%s'",
                           Common::OrNull(path));
    }
    result = value->Initialize(&params, flags);
    // The split path is needed only during Initialize, so its block goes back on success and
    // failure alike.
    block.Reset();
    if (result != Common::kErrorNone)
        return result;
    *out = value.Detach();
    return Common::kErrorNone;
}

// ---- change notifications ----

void DeleteTimerQueueTimerSafe(HANDLE timer, HANDLE completionEvent)
{
    // The second argument decides the waiting: INVALID_HANDLE_VALUE returns after a running
    // callback has ended, null returns at once. A timer callback must pass null for its own timer,
    // since waiting for itself would never end. Other errors are retried up to 100 times, a
    // millisecond apart.
    for (int tries = 0; tries < 100; ++tries)
    {
        if (DeleteTimerQueueTimer(nullptr, timer, completionEvent))
            return;
        const DWORD error = GetLastError();
        // Deleted all the same; a callback still running finishes on its own.
        if (error == ERROR_IO_PENDING)
            return;
        Common::LogSystemError("DeleteTimerQueueTimerSafe", error, "DeleteTimerQueueTimer");
        Sleep(1);
    }
}

DWORD CStoreDelegate::GetChangeFilter()
{
    // Covers subkeys that come or go and values that are written or deleted. The thread-agnostic
    // bit keeps a request alive after the pool thread that made it has exited.
    static const DWORD filter =
        REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET | (IsWindows8OrLater() ? REG_NOTIFY_THREAD_AGNOSTIC : 0);
    return filter;
}

ULONG CStoreDelegate::GetWorkItemFlags()
{
    // Before Windows 8 a notification request is tied to its thread and signals when that thread
    // exits, so it has to be made on a persistent pool thread.
    static const ULONG flags = IsWindows8OrLater() ? WT_EXECUTEDEFAULT : WT_EXECUTEINPERSISTENTTHREAD;
    return flags;
}

CStoreDelegate::~CStoreDelegate()
{
    // Close stops the retries and closes the key but leaves the registered wait alone. That wait
    // is ended by ShutdownNotifications or by removing the last monitor, which has to happen
    // earlier.
    Close();
}

Common::CCriticalSection* CStoreDelegate::Lock()
{
    if (!m_lock)
    {
        IStorageProperties* properties = GetStoreProperties(m_owner);
        m_lock = properties ? properties->GetLock() : nullptr;
    }
    return m_lock;
}

void CStoreDelegate::Close()
{
    // A pass that would postpone itself now would only outlive the key.
    m_closing.store(true);
    StopRetries();
    // A change request still queued works on this key.
    WaitForPendingRequests();
    if (HKEY key = m_key.exchange(nullptr))
    {
        if (m_createdNew)
            UnregisterCreatedKey(key);
        m_createdNew = false;
        m_madeByOpen = false;
        ForgetValueSubkeys(key);
        RegCloseKey(key);
    }
    m_closing.store(false);
}

void CStoreDelegate::StopRetries()
{
    // Repeats because a callback that is still running can put a new timer into the slot. The
    // caller must first have set m_closing or cleared m_wait, which makes RegEventPostponeRequest
    // refuse new timers. Not to be called from a timer callback, whose own count would never reach
    // zero.
    for (;;)
    {
        // Whoever exchanges the handle out of the slot owns it and must delete it or put it back,
        // so no two threads delete the same timer.
        if (HANDLE timer = m_postponeTimer.exchange(nullptr))
            DeleteTimerQueueTimerSafe(timer, INVALID_HANDLE_VALUE);
        // A timer is in its slot or held by a running callback, which is counted
        // before it takes the timer out: the slot is looked at first.
        if (!m_postponeTimer.load() && m_timerCallbacks.load() == 0)
            return;
        Sleep(1);
    }
}

void CStoreDelegate::WaitForPendingRequests()
{
    // A request takes one registry call on a pool thread, far less than the
    // millisecond a sleep lasts at the least: yield first, then sleep.
    for (int tries = 0; m_pendingRequests.load() != 0; ++tries)
    {
        if (tries < kYieldTries)
            SwitchToThread();
        else
            Sleep(1);
    }
}

Common::ErrorCode CStoreDelegate::QueueMonitor(IStorageMonitor* monitor)
{
    Common::CCriticalSection* lock = Lock();
    if (!monitor || !lock)
        return Common::LogError("StorageSystem::Registry::CStoreDelegate::QueueMonitor", Common::kErrorInvalidParameter,
                                nullptr);
    Common::CLockGuard<Common::CCriticalSection> guard(*lock);
    const bool first = m_monitors.empty();
    if (std::find(m_monitors.begin(), m_monitors.end(), monitor) != m_monitors.end())
        return Common::LogError("StorageSystem::Registry::CStoreDelegate::QueueMonitor", Common::kErrorAlreadyExists,
                                nullptr);
    const Common::ErrorCode appended = Common::GuardBoundary("StorageSystem::Registry::CStoreDelegate::QueueMonitor",
                                                             [&]
                                                             {
                                                                 m_monitors.push_back(monitor);
                                                                 return Common::kErrorNone;
                                                             });
    if (appended != Common::kErrorNone)
        return appended;
    // Counted before the first request: a change that arrives while this
    // caller still holds the lock is then waited for, not dropped.
    m_monitorCount.fetch_add(1);
    if (first)
    {
        Common::ErrorCode result = InitializeNotif();
        const bool watching = result == Common::kErrorNone;
        if (watching)
        {
            m_requestWaiting.store(true);
            result = RequestNotif();
        }
        if (result != Common::kErrorNone)
        {
            m_monitorCount.fetch_sub(1);
            m_monitors.pop_back();
            if (watching)
                UnregisterWaitSafe();
            return result;
        }
    }
    return Common::kErrorNone;
}

Common::ErrorCode CStoreDelegate::UnqueueMonitor(IStorageMonitor* monitor)
{
    Common::CCriticalSection* lock = Lock();
    if (!lock)
        return Common::LogError("StorageSystem::Registry::CStoreDelegate::UnqueueMonitor",
                                Common::kErrorInvalidParameter, nullptr);
    Common::CLockGuard<Common::CCriticalSection> guard(*lock);
    auto found = std::find(m_monitors.begin(), m_monitors.end(), monitor);
    if (found == m_monitors.end())
        return Common::LogError("StorageSystem::Registry::CStoreDelegate::UnqueueMonitor", Common::kErrorNotFound,
                                nullptr);
    m_monitors.erase(found);
    // Has to drop before the wait is unregistered: this thread holds the lock while waiting for
    // running callbacks, and a callback trying for that lock gives up only when it sees a count of
    // 0.
    m_monitorCount.fetch_sub(1);
    if (m_monitors.empty())
        UnregisterWaitSafe();
    return Common::kErrorNone;
}

void CStoreDelegate::ShutdownNotifications()
{
    // Without a registered wait there is nothing to end, and the lock is not taken.
    Common::CCriticalSection* lock = m_wait.load() ? Lock() : nullptr;
    if (!lock)
        return;
    Common::CLockGuard<Common::CCriticalSection> guard(*lock);
    m_monitors.clear();
    // Zeroed before the wait is unregistered, for the same reason as in UnqueueMonitor: a pass
    // stuck on the lock held here must be able to leave.
    m_monitorCount.store(0);
    UnregisterWaitSafe();
}

Common::ErrorCode CStoreDelegate::InitializeNotif()
{
    // Auto-reset, so one signal starts one callback; a manual-reset event would stay signaled and
    // start callbacks without end.
    Common::CScopedHandle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!event)
        return Common::LogSystemError("StorageSystem::Registry::CStoreDelegate::InitializeNotif", GetLastError(),
                                      "CreateEventW");
    HANDLE wait = nullptr;
    // Registered without a once-only flag, so this single wait serves every later signal until it
    // is unregistered.
    if (!RegisterWaitForSingleObject(&wait, event.Get(), &WaitCallback, this, INFINITE, WT_EXECUTEDEFAULT))
        return Common::LogSystemError("StorageSystem::Registry::CStoreDelegate::InitializeNotif", GetLastError(),
                                      "RegisterWaitForSingleObject");
    // Published only once both handles exist, so a failure leaves both slots untouched. The event
    // must be in place before RequestNotif, because ChangeRequest does nothing without it.
    m_changeEvent.store(event.Detach());
    m_wait.store(wait);
    return Common::kErrorNone;
}

Common::ErrorCode CStoreDelegate::RequestNotif()
{
    // Counted before queueing, because the work item may run and count itself down before
    // QueueUserWorkItem returns.
    m_pendingRequests.fetch_add(1);
    if (!QueueUserWorkItem(&ChangeRequest, this, GetWorkItemFlags()))
    {
        const DWORD error = GetLastError();
        m_pendingRequests.fetch_sub(1);
        return Common::LogSystemError("StorageSystem::Registry::CStoreDelegate::RequestNotif", error,
                                      "QueueUserWorkItem");
    }
    // A change signals nothing until the request is registered: the caller,
    // which reads the store next, goes on only once it is.
    WaitForPendingRequests();
    return Common::kErrorNone;
}

DWORD CALLBACK CStoreDelegate::ChangeRequest(void* context)
{
    auto* self = static_cast<CStoreDelegate*>(context);
    // Without an event the watch is being shut down: nothing to ask for.
    HANDLE event = self->m_changeEvent.load();
    if (!event || RegNotifyChangeKeyValue(self->m_key.load(), TRUE, GetChangeFilter(), event, TRUE) != ERROR_SUCCESS)
        self->m_requestWaiting.store(false);
    self->m_pendingRequests.fetch_sub(1);
    return 0;
}

void CStoreDelegate::UnregisterWaitSafe()
{
    WaitForPendingRequests();
    HANDLE wait = m_wait.exchange(nullptr);
    Common::CScopedHandle event(m_changeEvent.exchange(nullptr));
    if (HANDLE timer = m_postponeTimer.exchange(nullptr))
        DeleteTimerQueueTimerSafe(timer, INVALID_HANDLE_VALUE);
    if (wait && !UnregisterWaitEx(wait, INVALID_HANDLE_VALUE))
        Common::LogSystemError("UnregisterWaitSafe", GetLastError(), "UnregisterWaitEx");
    // A pass that was running may have postponed itself or asked for the next
    // change once more; neither may outlive the watch.
    StopRetries();
    m_timerFired.store(0);
    WaitForPendingRequests();
    m_requestWaiting.store(false);
}

void CALLBACK CStoreDelegate::WaitCallback(void* context, BOOLEAN)
{
    auto* self = static_cast<CStoreDelegate*>(context);
    // The request that signalled is spent.
    self->m_requestWaiting.store(false);
    Common::GuardBoundary("StorageSystem::Registry::CStoreDelegate::WaitCallback", [self] { self->OnRegistryEvent(); });
}

void CALLBACK CStoreDelegate::TimerCallback(void* context, BOOLEAN)
{
    auto* self = static_cast<CStoreDelegate*>(context);
    // Counted before anything else: once the timer is out of its slot, this
    // count is all that keeps the store alive until the pass ends.
    self->m_timerCallbacks.fetch_add(1);
    Common::GuardBoundary("StorageSystem::Registry::CStoreDelegate::TimerCallback",
                          [self]
                          {
                              // The slot can be empty when the timer fires before its creator has
                              // stored the handle. The mark set then tells RegEventPostponeRequest
                              // that the handle it finds later has already fired.
                              if (HANDLE timer = self->m_postponeTimer.exchange(nullptr))
                                  DeleteTimerQueueTimerSafe(timer, nullptr);
                              else
                                  self->m_timerFired.store(1);
                              self->OnRegistryEvent();
                          });
    // Comes last, because StopRetries may return as soon as the count is 0 and the object may then
    // be destroyed.
    self->m_timerCallbacks.fetch_sub(1);
}

void CStoreDelegate::RequestNextChange()
{
    // One request waits at a time: each signal spends the one that gave it,
    // and a pass run by the retry timer finds the last one still waiting.
    // (Requests made from several threads each signal the next change, and
    // each signal makes a pass.)
    if (m_changeEvent.load() && !m_requestWaiting.exchange(true) && RequestNotif() != Common::kErrorNone)
        m_requestWaiting.store(false);
}

bool CStoreDelegate::WaitForLock(int* tries)
{
    for (; !m_lock || !m_lock->TryEnter(); ++*tries)
    {
        if (m_monitorCount.load() == 0)
            return false;
        if (*tries + 1 >= kLockTries)
        {
            Common::LogMessage(Common::kLogNote, Common::kLogCategory,
                               L"Could not process Registry event fast enough, postponing event handling");
            RequestNextChange();
            RegEventPostponeRequest();
            return false;
        }
        Sleep(1);
    }
    return true;
}

void CStoreDelegate::OnRegistryEvent()
{
    if (m_busyCount.fetch_add(1) != 0)
    {
        // A pass that has yet to ask for the next change asks for it once the
        // lock's holder is done; one that has asked may have spent its request
        // on this signal. While a writer holds the lock long, each of its
        // writes would otherwise make one more request and one more signal.
        const int phase = m_passPhase.load();
        if (phase != kPassLocking)
            RequestNextChange();
        // A pass that has yet to begin reading reads this change too.
        if (phase != kPassLocking && phase != kPassWaiting)
        {
            Common::LogMessage(Common::kLogNote, Common::kLogCategory,
                               L"Previous Registry event still being processed, postponing event handling");
            RegEventPostponeRequest();
        }
        m_busyCount.fetch_sub(1);
        return;
    }
    m_passPhase.store(kPassLocking);
    auto end = [this]
    {
        m_passPhase.store(kNoPass);
        m_busyCount.fetch_sub(1);
    };
    // The next change is asked for once a holder of the lock (this process's
    // writer, most often) is done, and before the monitors read: the writes
    // it makes meanwhile signal nothing more, and this pass reads them all.
    int tries = 0;
    if (!WaitForLock(&tries))
        return end();
    m_lock->Leave();
    m_passPhase.store(kPassWaiting);
    RequestNextChange();
    if (!WaitForLock(&tries))
        return end();
    m_passPhase.store(kPassReading);
    Common::GuardBoundary("StorageSystem::Registry::CStoreDelegate::OnRegistryEvent",
                          [this]
                          {
                              const std::vector<IStorageMonitor*> monitors = m_monitors;
                              for (IStorageMonitor* monitor : monitors)
                                  monitor->OnStorageChange(0);
                          });
    m_lock->Leave();
    end();
}

void CStoreDelegate::RegEventPostponeRequest()
{
    // Both ways of ending the watch are checked, because a timer made after this point would
    // outlive the wait or the key.
    if (!m_wait.load() || m_closing.load())
    {
        Common::LogMessage(Common::kLogNote, Common::kLogCategory,
                           L"Notifications are being shutdown. Request will not be postponed.");
        return;
    }
    // Reuses a timer that is still pending, so several postponed events collapse into one later
    // pass. The slot is empty while the handle is being worked on.
    if (HANDLE timer = m_postponeTimer.exchange(nullptr))
    {
        // Reads and clears the mark in one step. A one-shot timer that has fired cannot be set
        // again, so its handle is deleted and a new timer made.
        if (m_timerFired.exchange(0) == 0)
        {
            if (ChangeTimerQueueTimer(nullptr, timer, kPostponeDelay, 0))
            {
                // Another pass may have stored its own timer meanwhile. The slot holds one handle,
                // so the displaced timer is deleted, without waiting because this may be a timer
                // callback.
                if (HANDLE other = m_postponeTimer.exchange(timer))
                    DeleteTimerQueueTimerSafe(other, nullptr);
                return;
            }
            Common::LogSystemError("StorageSystem::Registry::CStoreDelegate::RegEventPostponeRequest", GetLastError(),
                                   "ChangeTimerQueueTimer");
        }
        DeleteTimerQueueTimerSafe(timer, nullptr);
    }
    HANDLE timer = nullptr;
    // Period 0 makes it fire once, 15 milliseconds from now, possibly before the handle reaches
    // the slot below.
    if (!CreateTimerQueueTimer(&timer, nullptr, &TimerCallback, this, kPostponeDelay, 0, WT_EXECUTEDEFAULT))
    {
        Common::LogSystemError("StorageSystem::Registry::CStoreDelegate::RegEventPostponeRequest", GetLastError(),
                               "CreateTimerQueueTimer");
        return;
    }
    if (HANDLE other = m_postponeTimer.exchange(timer))
        DeleteTimerQueueTimerSafe(other, nullptr);
}
} // namespace Registry
} // namespace StorageSystem
