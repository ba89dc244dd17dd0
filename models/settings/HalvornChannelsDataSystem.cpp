#include "models/settings/HalvornChannelsDataSystem.h"

#include "models/ModelClasses.h"
#include "models/settings/HalvornChannelsModel.h"
#include "storage/ProductStorage.h"

namespace Models
{
namespace
{
using CHalvornChannelsDataSystem = CModelRoot<HalvornChannelsModel>;
using CSkinEntry = EntryOf<HalvornChannelsModel, "Skins.Skin[n]">;
} // namespace

// Index 1 gives "Bass Only"; 4 and above fall back to "Signal", so no index reads past the table.
// The strings are static, and callers must not free them.
const wchar_t* GetDefaultSignalName(uint64_t index)
{
    static const wchar_t* const kNames[] = {L"Full Range", L"Bass Only", L"Medium Only", L"Treble Only"};
    return index < std::size(kNames) ? kNames[index] : L"Signal";
}

Common::ErrorCode BuildHalvornChannelsDataSystem(DataSystem::IDataSystem** out, StorageSystem::IStorageSystem* system,
                                                 uint32_t flags, DataSystem::IFinalReleaseListener* listener)
{
    // Rejects null pointers before the storage is touched; `listener` is not checked and may reach
    // BuildModelRoot as null.
    if (!out || !system)
        return Common::LogError("BuildHalvornChannelsDataSystem", Common::kErrorInvalidParameter, nullptr);
    const uint32_t applied = DataSystem::ApplyFriendlyStorageFlags(flags);
    DataSystem::INodeDescriptor* root = CHalvornChannelsDataSystem::Descriptor();
    wchar_t key[256];
    // The key is derived from the root descriptor and the applied flags, and must fit the
    // 256-character buffer whose size is passed along.
    Common::ErrorCode result = DataSystem::FormatRootStorageKey(root, applied, key, 256);
    if (result != Common::kErrorNone)
        return result;
    Common::CCountedRef<StorageSystem::IStore> store;
    result = system->OpenStore(key, store.Receive(), DataSystem::GetStorageOpenFlags(root, applied));
    if (result != Common::kErrorNone)
        return result;
    return BuildModelRoot<CHalvornChannelsDataSystem>("BuildHalvornChannelsDataSystem", out, applied, store.Get(), key,
                                                      listener);
}

Common::ErrorCode CreateHalvornChannelsDataSystem(DataSystem::IDataSystem** out, uint32_t flags, ProductDesc desc,
                                                  DataSystem::IFinalReleaseListener* listener,
                                                  SECURITY_ATTRIBUTES* security)
{
    return Common::GuardBoundary(
        "CreateHalvornChannelsDataSystem",
        [&]() -> Common::ErrorCode
        {
            const ProductDesc resolved = ResolveProductDesc(desc);
            const uint32_t applied = DataSystem::ApplyFriendlyStorageFlags(flags);
            const unsigned int mode =
                DataSystem::GetStorageOpenFlags(CHalvornChannelsDataSystem::Descriptor(), applied);
            // Without kCreateCurrentUser the scope is the machine's.
            const unsigned int scope =
                (applied & kCreateCurrentUser) ? ProductStorageSystem::kScopeUser : ProductStorageSystem::kScopeMachine;
            Common::CCountedRef<StorageSystem::IStorageSystem> system;
            Common::ErrorCode result = Common::kErrorNone;
            // Both branches use the same scope, product and mode. Only the creating branch can
            // pass `security` on, so the shared one refuses a non-null descriptor instead of
            // dropping it.
            if (applied & kCreateSharedStorage)
            {
                // The shared storage system's keys already have their security.
                if (security)
                    return Common::kErrorInvalidOperation;
                result = ProductStorageSystem::QueryStorageSystem(scope, system.Receive(), resolved, mode);
            }
            else
            {
                result = ProductStorageSystem::CreateStorageSystem(scope, system.Receive(), resolved, mode, nullptr,
                                                                   security, false);
            }
            if (result != Common::kErrorNone)
                return result;
            // The storage choice is finished, so its flags are masked out: shared plus
            // current-user alone becomes 0. The build step works out its own open mode from this
            // reduced value, while `mode` above was computed with the flags still set.
            return BuildHalvornChannelsDataSystem(
                out, system.Get(), applied & ~(kCreateSharedStorage | kCreateCurrentUser | kCreateIgnored), listener);
        });
}

Common::ErrorCode CreateSkinEntry(DataSystem::IStore* skins, DataSystem::IItem** out)
{
    return CreateVectorEntry<CSkinEntry>(skins, out);
}
} // namespace Models
