/*
 * Opens product stores under a registry path built from a descriptor, either in a storage system
 * of the caller's own or in one shared through a process-wide cache. Both routes end in
 * CreateStorageSystem, which turns scope and descriptor into a root key and a path for the
 * registry layer. The cache makes itself the final-release listener of what it creates, and the
 * storage system's destructor calls back to remove the entry. One lock covers lookup, creation and
 * removal.
 */
#include "storage/ProductStorage.h"

#include "common/Boundary.h"
#include "common/Log.h"
#include "common/ScopedHandles.h"
#include "storage/DefaultAllocator.h"
#include "storage/RegistryStorageSystem.h"

namespace ProductStorageSystem
{
namespace
{
HKEY RootOf(unsigned int scope)
{
    return scope == kScopeMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// Compares the raw values, not the key they lead to. Scopes 0 and 2 both open the user's root, and
// key-path flags 0 and 2 both give a path without a suffix, yet they count as different keys and
// get separate storage systems.
bool SameKey(const CSharedStorageSystemHandler::Key& a, const CSharedStorageSystemHandler::Key& b)
{
    return a.scope == b.scope && a.mode == b.mode && a.desc == b.desc;
}
} // namespace

// For version "1"."6", flags 1 append "_1", flags 3 append "_1.6", and flags 5 or 7 append one
// backslash because the separator is tested first. Without bit 1 the other bits have no effect.
std::wstring BuildProductKeyPath(const ProductDesc& desc)
{
    std::wstring path = L"Software\\" + desc.company + L"\\" + desc.product;
    if (desc.keyPathFlags & kKeyPathVersion)
    {
        if (desc.keyPathFlags & kKeyPathSeparator)
            path += L"\\";
        else if (desc.keyPathFlags & kKeyPathMinorVersion)
            path += L"_" + desc.majorVersion + L"." + desc.minorVersion;
        else
            path += L"_" + desc.majorVersion;
    }
    return path;
}

Common::CSecurityAttributes& GetDefaultSecurityAttributes()
{
    // Static because a storage system keeps the raw pointer taken from this object, not a copy of
    // the attributes.
    static Common::CSecurityAttributes attributes(Common::kAccessAll, Common::kAccessAll, Common::kAccessAll,
                                                  Common::kAccessNone, Common::kAccessAll);
    return attributes;
}

Common::ErrorCode CreateStorageSystem(unsigned int scope, StorageSystem::IStorageSystem** out, const ProductDesc& desc,
                                      unsigned int mode, Common::IFinalReleaseListener* listener,
                                      SECURITY_ATTRIBUTES* security, bool applySecurity)
{
    auto open = [&]
    {
        // Built inside the guarded lambda because the string work can throw. The parameters borrow
        // this buffer, which lasts until the open has returned.
        const std::wstring path = BuildProductKeyPath(desc);
        const StorageSystem::Registry::OpenParams params = {
            RootOf(scope),
            path.c_str(),
            KEY_WOW64_64KEY,
            security ? security : GetDefaultSecurityAttributes().Get(),
            StorageSystem::GetDefaultAllocator(),
            0,
        };
        return StorageSystem::Registry::OpenStorageSystem(&params, out, mode, listener, applySecurity);
    };
    return Common::GuardBoundary("ProductStorageSystem::CreateStorageSystem", open);
}

Common::ErrorCode CreateStore(unsigned int scope, const wchar_t* storeName, StorageSystem::IStore** out,
                              const ProductDesc& desc, unsigned int mode, Common::IFinalReleaseListener* listener,
                              SECURITY_ATTRIBUTES* security)
{
    Common::CCountedRef<StorageSystem::IStorageSystem> system;
    const Common::ErrorCode result =
        CreateStorageSystem(scope, system.Receive(), desc, mode, listener, security, false);
    if (result != Common::kErrorNone)
        return result;
    return system->OpenStore(storeName, out, mode);
}

Common::ErrorCode QueryStorageSystem(unsigned int scope, StorageSystem::IStorageSystem** out, const ProductDesc& desc,
                                     unsigned int mode)
{
    return Common::GuardBoundary(
        "ProductStorageSystem::QueryStorageSystem",
        [&] {
            // The braces follow the field order of Key, scope then mode. Both are unsigned int, so
            // a swap would compile unnoticed.
            return CSharedStorageSystemHandler::Instance().QueryStorageSystem({scope, mode, desc}, out);
        });
}

Common::ErrorCode QueryStore(unsigned int scope, const wchar_t* storeName, StorageSystem::IStore** out,
                             const ProductDesc& desc, unsigned int mode)
{
    Common::CCountedRef<StorageSystem::IStorageSystem> system;
    const Common::ErrorCode result = QueryStorageSystem(scope, system.Receive(), desc, mode);
    if (result != Common::kErrorNone)
        return result;
    return system->OpenStore(storeName, out, mode);
}

CSharedStorageSystemHandler& CSharedStorageSystemHandler::Instance()
{
    static CSharedStorageSystemHandler handler;
    return handler;
}

Common::ErrorCode CSharedStorageSystemHandler::QueryStorageSystem(const Key& key, StorageSystem::IStorageSystem** out)
{
    if (!out)
        return Common::LogError("ProductStorageSystem::CSharedStorageSystemHandler::QueryStorageSystem",
                                Common::kErrorInvalidParameter, nullptr);
    // Held across creation as well as lookup, so two threads asking for the same key cannot both
    // create a storage system.
    Common::CLockGuard<Common::CCriticalSection> guard(m_lock);
    for (const auto& [system, entry] : m_systems)
    {
        // A storage system whose last reference is gone is being destroyed on
        // another thread; its entry goes as soon as this lock is free.
        if (SameKey(entry, key) && static_cast<StorageSystem::Registry::CStorageSystem*>(system)->AddRefUnlessZero())
        {
            *out = system;
            return Common::kErrorNone;
        }
    }
    Common::CCountedRef<StorageSystem::IStorageSystem> created;
    Common::ErrorCode result =
        CreateStorageSystem(key.scope, created.Receive(), key.desc, key.mode, this, nullptr, false);
    if (result != Common::kErrorNone)
        return result;
    result = Common::GuardBoundary("ProductStorageSystem::CSharedStorageSystemHandler::QueryStorageSystem",
                                   [&]
                                   {
                                       // Recorded before the reference is handed out: if the
                                       // insertion throws, created still owns the storage system
                                       // and releases it, and *out stays unwritten.
                                       m_systems.emplace(created.Get(), key);
                                       return Common::kErrorNone;
                                   });
    if (result != Common::kErrorNone)
        return result;
    *out = created.Detach();
    return Common::kErrorNone;
}

void CSharedStorageSystemHandler::OnFinalRelease(StorageSystem::IStorageSystem* object)
{
    Common::CLockGuard<Common::CCriticalSection> guard(m_lock);
    // The map is keyed by IStorageSystem pointers, so the object is asked for that interface
    // first. Erasing a null or unrecorded pointer changes nothing.
    auto* system =
        object
            ? static_cast<StorageSystem::IStorageSystem*>(object->QueryInterface(StorageSystem::IStorageSystem::kIid))
            : nullptr;
    Common::LogMessage(Common::kLogNote, Common::kLogCategory,
                       L"Final release on the product StorageSystem, resetting shared pointer");
    m_systems.erase(system);
}
} // namespace ProductStorageSystem
