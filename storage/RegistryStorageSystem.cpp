/*
 * Creates a registry storage system and governs its end. OpenStorageSystem checks the parameters,
 * opens the key, optionally writes its DACL and attaches the listener last. The destructor runs
 * the reverse path: it stops notifications, closes the key and then tells the listener.
 */
#include "storage/RegistryStorageSystem.h"

#include "common/Log.h"
#include "common/ScopedHandles.h"

#include <new>

namespace StorageSystem
{
namespace Registry
{
Common::ErrorCode OpenStorageSystem(const OpenParams* params, IStorageSystem** out, unsigned int flags,
                                    Common::IFinalReleaseListener* listener, bool applySecurity)
{
    if (!params || !params->subkey || !params->allocator || !out)
        return Common::LogError("StorageSystem::Registry::OpenStorageSystem", Common::kErrorInvalidParameter, nullptr);
    // A copy, so the flag added below does not reach the caller's structure.
    OpenParams copy = *params;
    if (flags & OpenFlags::FloatsAsText)
    {
        copy.storageFlags |= kStorageFloatsAsText;
        Common::LogMessage(Common::kLogNote, Common::kLogCategory,
                           L"Note: floating-point values will be stored as strings in the registry");
    }
    // Adopt takes over the reference the new object starts with, so the early returns below
    // destroy it.
    auto system = Common::CCountedRef<CStorageSystem>::Adopt(new (std::nothrow) CStorageSystem(copy));
    if (!system)
        return Common::LogError("StorageSystem::Registry::OpenStorageSystem", Common::kErrorOutOfMemory, nullptr);
    const KeyOpenParams keyParams = {copy.root, copy.subkey, nullptr};
    Common::ErrorCode result = system->Open(&keyParams, flags);
    if (result != Common::kErrorNone)
        return result;
    if (applySecurity && copy.securityAttributes && copy.securityAttributes->lpSecurityDescriptor)
    {
        // The storage system's own handle has no right to change the DACL.
        Common::CScopedKey key;
        if (RegOpenKeyExW(copy.root, copy.subkey, 0, WRITE_DAC | KEY_WOW64_64KEY, key.Receive()) == ERROR_SUCCESS)
            RegSetKeySecurity(key.Get(), DACL_SECURITY_INFORMATION, copy.securityAttributes->lpSecurityDescriptor);
    }
    // Attached after everything that can fail, so an open that fails does not call the listener.
    system->SetFinalReleaseListener(listener);
    *out = system.Detach();
    return Common::kErrorNone;
}

CStorageSystem::CStorageSystem(const OpenParams& params) : AStoreBase<IStorageSystem>(nullptr), m_properties(params)
{
    RegisterInterfaceBase(IStorageSystem::kIid, static_cast<IStorageSystem*>(this));
    RegisterRegistryStore();
}

CStorageSystem::~CStorageSystem()
{
    // Done in this body because m_properties, which owns the lock the shutdown takes, still exists
    // here. It precedes Close so that no watch is left on the key being closed.
    m_delegate.ShutdownNotifications();
    if (m_opened)
        Close();
    // The object's memory is not yet freed, so the listener can drop an entry kept under this
    // address before the address is used again.
    if (m_listener)
        m_listener->OnFinalRelease(this);
}

Common::ErrorCode CStorageSystem::Open(const KeyOpenParams* params, unsigned int flags)
{
    return OpenLevel(params, flags, [&] { return m_properties.SetPath(params); });
}

void CStorageSystem::Close()
{
    m_opened = false;
    m_delegate.Close();
}
} // namespace Registry
} // namespace StorageSystem
