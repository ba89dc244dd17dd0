#pragma once

#include "common/SecurityAttributes.h"
#include "storage/ProductIdentity.h"
#include "storage/StorageInterfaces.h"

#include <map>
#include <string>

namespace ProductStorageSystem
{
// The scope of a product's storage: the machine's key, or the user's.
enum : unsigned int
{
    kScopeUser = 0, // and every value but 1
    kScopeMachine = 1,
};

// Key-path flags of a product descriptor.
enum : uint32_t
{
    kKeyPathVersion = 1,      // "_" and the major version
    kKeyPathMinorVersion = 2, // then "." and the minor version
    kKeyPathSeparator = 4,    // instead of the version: a single backslash
};

// "Software\<company>\<product>" with the suffix the key-path flags choose.
std::wstring BuildProductKeyPath(const ProductDesc& desc);

// All rights for interactive users, administrators, the local service and,
// except on Windows 7, all application packages. Built on first use.
Common::CSecurityAttributes& GetDefaultSecurityAttributes();

// A storage system of the caller's own on the product key; `security` null
// means the default security attributes. *out carries one reference.
[[nodiscard]] Common::ErrorCode CreateStorageSystem(unsigned int scope, StorageSystem::IStorageSystem** out,
                                                    const ProductDesc& desc, unsigned int mode,
                                                    Common::IFinalReleaseListener* listener,
                                                    SECURITY_ATTRIBUTES* security, bool applySecurity);
// The store `storeName` in a storage system of its own; the store keeps it alive.
[[nodiscard]] Common::ErrorCode CreateStore(unsigned int scope, const wchar_t* storeName, StorageSystem::IStore** out,
                                            const ProductDesc& desc, unsigned int mode,
                                            Common::IFinalReleaseListener* listener, SECURITY_ATTRIBUTES* security);
// The one storage system shared per scope, mode and descriptor until its
// final release.
[[nodiscard]] Common::ErrorCode QueryStorageSystem(unsigned int scope, StorageSystem::IStorageSystem** out,
                                                   const ProductDesc& desc, unsigned int mode);
// The store `storeName` in the shared storage system.
[[nodiscard]] Common::ErrorCode QueryStore(unsigned int scope, const wchar_t* storeName, StorageSystem::IStore** out,
                                           const ProductDesc& desc, unsigned int mode);

// The process-wide cache behind QueryStorageSystem. It holds no reference:
// an entry goes when its storage system's final release tells it so.
class CSharedStorageSystemHandler final : public Common::IFinalReleaseListener
{
public:
    struct Key
    {
        unsigned int scope;
        unsigned int mode;
        ProductDesc desc;
    };

    static CSharedStorageSystemHandler& Instance();

    [[nodiscard]] Common::ErrorCode QueryStorageSystem(const Key& key, StorageSystem::IStorageSystem** out);
    void OnFinalRelease(StorageSystem::IStorageSystem* object) override;

private:
    CSharedStorageSystemHandler() = default;

    Common::CCriticalSection m_lock;
    std::map<StorageSystem::IStorageSystem*, Key> m_systems;
};
} // namespace ProductStorageSystem
