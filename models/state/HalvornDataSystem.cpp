#include "models/state/HalvornDataSystem.h"

#include "models/ModelClasses.h"
#include "models/state/HalvornModel.h"
#include "storage/ProductStorage.h"

namespace Models
{
namespace
{
using CHalvornDataSystem = CModelRoot<HalvornModel>;
using CFeedbackSessionEntry = EntryOf<HalvornModel, "Feedback.FeedbackSession[n]">;
using CSessionEntry = EntryOf<HalvornModel, "Sessions.Session[n]">;
using CProfileEntry = EntryOf<HalvornModel, "Profiles.Profile[n]">;
} // namespace

const wchar_t* GetHalvornDataSystemStoreName(uint32_t flags)
{
    DataSystem::INodeDescriptor* root = CHalvornDataSystem::Descriptor();
    if (flags & DataSystem::kDataSystemFriendlyNames)
        return root->GetName();
    // Formatted on the first call that gets here and kept in a static, so the returned pointer
    // stays valid. 39 characters hold the 38 of a GUID in braces plus the terminating zero.
    static const struct GuidText
    {
        explicit GuidText(const Common::GUID& guid) { Common::GUID::ToString(guid, text, 39); }
        wchar_t text[39] = {};
    } guidText(*root->GetGuid());
    return guidText.text;
}

Common::ErrorCode OpenHalvornDataSystemStore(uint32_t flags, StorageSystem::IStore** out, ProductDesc desc)
{
    const ProductDesc resolved = ResolveProductDesc(desc);
    const wchar_t* key = GetHalvornDataSystemStoreName(flags);
    unsigned int mode = StorageSystem::OpenFlags::ReadWrite;
    if (flags & DataSystem::kDataSystemFloatsAsText)
        mode |= StorageSystem::OpenFlags::FloatsAsText;
    const unsigned int scope =
        (flags & kCreateCurrentUser) ? ProductStorageSystem::kScopeUser : ProductStorageSystem::kScopeMachine;
    if (flags & kCreateSharedStorage)
        return ProductStorageSystem::QueryStore(scope, key, out, resolved, mode);
    return ProductStorageSystem::CreateStore(scope, key, out, resolved, mode, nullptr, nullptr);
}

Common::ErrorCode CreateHalvornDataSystem(DataSystem::IDataSystem** out, uint32_t flags, ProductDesc desc,
                                          DataSystem::IFinalReleaseListener* listener)
{
    return Common::GuardBoundary(
        "CreateHalvornDataSystem",
        [&]
        {
            // Holds the reference from the open call and gives it up when the lambda returns,
            // after a failed build as well as after success.
            Common::CCountedRef<StorageSystem::IStore> store;
            const Common::ErrorCode result = OpenHalvornDataSystemStore(flags, store.Receive(), desc);
            if (result != Common::kErrorNone)
                return result;
            return BuildModelRoot<CHalvornDataSystem>("CreateHalvornDataSystem", out, flags, store.Get(),
                                                      GetHalvornDataSystemStoreName(flags), listener);
        });
}

Common::ErrorCode CreateFeedbackSessionEntry(DataSystem::IStore* feedback, DataSystem::IItem** out)
{
    return CreateVectorEntry<CFeedbackSessionEntry>(feedback, out);
}

Common::ErrorCode CreateSessionEntry(DataSystem::IStore* sessions, DataSystem::IItem** out)
{
    return CreateVectorEntry<CSessionEntry>(sessions, out);
}

Common::ErrorCode CreateProfileEntry(DataSystem::IStore* profiles, DataSystem::IItem** out)
{
    return CreateVectorEntry<CProfileEntry>(profiles, out);
}
} // namespace Models
