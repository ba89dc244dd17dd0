#pragma once

#include "storage/RegistryOpenParams.h"
#include "storage/StorageInterfaces.h"
#include "storage/StoreAllocator.h"

#include <windows.h>

namespace StorageSystem
{
namespace Registry
{
// The properties object inside a storage system.
class CProperties final : public Common::CExtensible<IRegistryProperties>
{
public:
    explicit CProperties(const OpenParams& params);

    unsigned int GetCapabilities() override;
    IStorageAllocator* GetAllocator() override { return m_allocator; }
    // Points into this object, so whoever caches it, as the store delegates do, must stop using it
    // before the storage system's members are destroyed.
    Common::CCriticalSection* GetLock() override { return &m_lock; }
    Common::ErrorCode EnumTypes(IEnumTarget* target) override;
    unsigned int GetTypeMatchFlags() override { return Common::kStorageTypeMatchFlags; }
    wchar_t GetNativeSeparator() override { return L'\\'; }
    SECURITY_ATTRIBUTES* GetSecurityAttributes() override { return m_securityAttributes; }
    unsigned int GetAccessMask() override { return m_accessMask; }
    // Borrowed from m_displayPath; a later SetPath may invalidate it.
    const wchar_t* GetDisplayPath() override { return m_displayPath.Get(); }
    unsigned int GetStorageFlags() override { return m_storageFlags; }

    // Keeps the display path of a predefined root; 11 for any other root.
    [[nodiscard]] Common::ErrorCode SetPath(const KeyOpenParams* params);

private:
    unsigned int m_accessMask;
    // Not owned, like the allocator below.
    SECURITY_ATTRIBUTES* m_securityAttributes;
    IStorageAllocator* m_allocator;
    Common::CCriticalSection m_lock;
    CAutoReleaseT<wchar_t> m_displayPath;
    unsigned int m_storageFlags;
};
} // namespace Registry
} // namespace StorageSystem
