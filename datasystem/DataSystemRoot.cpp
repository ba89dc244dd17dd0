#include "datasystem/DataSystemRoot.h"

#include "common/Log.h"
#include "common/StringUtils.h"

#include <windows.h>

namespace DataSystem
{
namespace
{
bool IsFriendlyStorageRequested()
{
    static const bool requested = []
    {
        wchar_t value[8] = L"";
        // The call returns the length without the terminator when the value fits, else the size
        // needed. So 0 (unset or empty) and 8 or more both mean off; "true" gives 4.
        const DWORD length = GetEnvironmentVariableW(L"FriendlyDataSystemStorage", value, 8);
        if (length == 0 || length >= 8)
            return false;
        return _wcsicmp(value, L"true") == 0 || wcscmp(value, L"1") == 0;
    }();
    return requested;
}
} // namespace

uint32_t ApplyFriendlyStorageFlags(uint32_t flags)
{
    const uint32_t forced = IsFriendlyStorageRequested() ? uint32_t{kDataSystemFriendlyStorage} : 0u;
    // With the variable unset, flags 0x201 hold 0x200 where 0 is forced, so the change is logged
    // and 0x1 comes back.
    if ((flags & kDataSystemFriendlyStorage) == forced)
        return flags;
    Common::LogMessage(Common::kLogWarning, Common::kLogCategory,
                       L"WARNING: friendly storage flags modified: 0x%X replaced by 0x%X",
                       flags & kDataSystemFriendlyStorage, forced);
    return (flags & ~kDataSystemFriendlyStorage) | forced;
}

Common::ErrorCode FormatRootStorageKey(INodeDescriptor* root, uint32_t flags, wchar_t* buffer, uint64_t characters)
{
    if (flags & kDataSystemFriendlyNames)
    {
        Common::FormatW(buffer, static_cast<size_t>(characters), L"%s", root->GetName());
        return Common::kErrorNone;
    }
    return Common::GUID::ToString(*root->GetGuid(), buffer, static_cast<size_t>(characters));
}

uint32_t GetStorageOpenFlags(INodeDescriptor* root, uint32_t flags)
{
    const uint32_t nodeFlags = root->GetFlags();
    uint32_t open = StorageSystem::OpenFlags::Read;
    if (!(flags & kDataSystemReadOnly))
        open |= StorageSystem::OpenFlags::ReadWrite;
    if (nodeFlags & kNodeVolatile)
        open |= StorageSystem::OpenFlags::Volatile;
    if (flags & kDataSystemFloatsAsText)
        open |= StorageSystem::OpenFlags::FloatsAsText;
    if (nodeFlags & kNodeOwnKey)
        open |= StorageSystem::OpenFlags::OwnKey;
    return open;
}

IDataSystem* CRootDelegate::GetDataSystem()
{
    return static_cast<IDataSystem*>(m_owner);
}

CDataSystem::CDataSystem(INodeDescriptor* descriptor, uint32_t flags, StorageSystem::IStore* rootStore,
                         IFinalReleaseListener* listener)
    : CStoreBase(descriptor, nullptr), m_flags(ApplyFriendlyStorageFlags(flags)), m_listener(listener),
      m_storagePart(this), m_rootStore(rootStore)
{
    RegisterInterfaceBase(IDataSystem::kIid, static_cast<IDataSystem*>(this));
    // The storage interfaces are answered by a member, not a base, so these pointers hold good
    // just as long as the root does.
    RegisterInterfaceBase(IStorageSystemItem::kIid, static_cast<IStorageSystemItem*>(&m_storagePart));
    RegisterInterfaceBase(IStorageSystemStore::kIid, static_cast<IStorageSystemStore*>(&m_storagePart));
}

Common::CCriticalSection* CDataSystem::GetLock()
{
    StorageSystem::IStorageSystem* system = m_rootStore ? m_rootStore->GetStorageSystem() : nullptr;
    return system ? system->GetProperties()->GetLock() : nullptr;
}

namespace
{
DWORD WINAPI EndTreeLater(void* context)
{
    Common::GuardBoundary("DataSystem::CDataSystem::Destroy",
                          [context] { static_cast<CDataSystem*>(context)->EndLater(); });
    return 0;
}
} // namespace

void CDataSystem::Destroy()
{
    // The caller holds the tree's lock: an update pass, in which a synchronous
    // monitor let the tree go, or the caller's own hold. The pass goes on
    // using the tree, and the storage's wait or timer callback that may have
    // started it uses the storage, which ending the tree would free after
    // waiting for that very callback. The tree ends on a pool thread instead,
    // once the lock is free and the callback has returned.
    Common::CCriticalSection* lock = GetLock();
    if (lock && lock->IsHeldByCallingThread())
    {
        if (m_endPosted.exchange(true))
            return;
        if (!QueueUserWorkItem(&EndTreeLater, this, WT_EXECUTEDEFAULT))
        {
            // Ending it here would free what the caller still uses: it stays.
            m_endPosted.store(false);
            Common::LogSystemError("DataSystem::CDataSystem::Destroy", GetLastError(), "QueueUserWorkItem");
        }
        return;
    }
    End();
}

void CDataSystem::EndLater()
{
    bool taken = false;
    {
        CTreeLockScope scope(GetLock());
        m_endPosted.store(false);
        // Taken again since it was let go: its next last release ends it.
        taken = m_delegate.RefCount() != 0;
    }
    if (!taken)
        End();
}

void CDataSystem::End()
{
    if (m_listener && !m_told.exchange(true))
        m_listener->OnFinalRelease(this);
    if (m_state.fetch_or(kStateClosing) & kStateClosing)
        return;
    {
        // A pass already running on a pool thread ends before the tree does.
        CTreeLockScope scope(GetLock());
        if (m_state.fetch_and(~kStateInitialised) & kStateInitialised)
            m_delegate.Uninitialize();
    }
    DeletingDestructor(1);
}

Common::ErrorCode CDataSystem::Open(IDataSystem** out)
{
    const Common::ErrorCode result = InitItem();
    if (result != Common::kErrorNone)
    {
        Release();
        return result;
    }
    *out = this;
    return Common::kErrorNone;
}
} // namespace DataSystem
