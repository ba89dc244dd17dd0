/*
 * Runs a subkey's life on the shared level code: its path is parsed once the key is open, and
 * destruction closes what is left.
 */
#include "storage/RegistryStore.h"

namespace StorageSystem
{
namespace Registry
{
CStore::CStore(IStore* parent) : AStoreBase<IStore>(parent)
{
    RegisterRegistryStore();
}

CStore::~CStore()
{
    // Notifications stop before the key is closed.
    m_delegate.ShutdownNotifications();
    Close();
}

Common::ErrorCode CStore::Open(const KeyOpenParams* params, unsigned int flags)
{
    return OpenLevel(params, flags, [&] { return m_pathHelper.InitializeNameAndPath(params->storagePath); });
}

void CStore::Close()
{
    m_opened = false;
    m_pathHelper.Reset();
    m_delegate.Close();
}

} // namespace Registry
} // namespace StorageSystem
