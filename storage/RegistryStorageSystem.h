#pragma once

#include "storage/RegistryOpenParams.h"
#include "storage/RegistryProperties.h"
#include "storage/RegistryStore.h"
#include "storage/StorageInterfaces.h"

namespace StorageSystem
{
namespace Registry
{
// Opens the storage system on root\subkey; *out carries one reference. The
// listener (may be null) hears of its final release.
[[nodiscard]] Common::ErrorCode OpenStorageSystem(const OpenParams* params, IStorageSystem** out, unsigned int flags,
                                                  Common::IFinalReleaseListener* listener, bool applySecurity);

// The root of the tree: an open key under a predefined root.
class CStorageSystem final : public AStoreBase<IStorageSystem>
{
public:
    explicit CStorageSystem(const OpenParams& params);
    ~CStorageSystem() override;

    IStorageSystem* GetStorageSystem() override { return this; }
    IStore* GetParent() override { return nullptr; }
    const wchar_t* GetName() override { return L"/"; }
    const wchar_t* GetPath() override { return nullptr; }
    IStorageProperties* GetProperties() override { return &m_properties; }

    virtual Common::ErrorCode Open(const KeyOpenParams* params, unsigned int flags);
    virtual void Close();

    // Told of the final release; kept only once the storage system is open.
    void SetFinalReleaseListener(Common::IFinalReleaseListener* listener) { m_listener = listener; }

private:
    CProperties m_properties;
    Common::IFinalReleaseListener* m_listener = nullptr;
};
} // namespace Registry
} // namespace StorageSystem
