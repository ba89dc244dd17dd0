#include "profile_module/ProfilesStore.h"

#include "common/Boundary.h"
#include "common/CriticalSection.h"
#include "models/state/HalvornModel.h"
#include "profile_module/DeviceNames.h"
#include "profile_module/ProfilePathMatch.h"

#include <windows.h>

#include <memory>
#include <new>
#include <vector>

namespace
{
using CTreeLock = Common::CLockGuard<Common::CCriticalSection>;

// The rows of the state model that the store reaches.
template <Models::PathText P> constexpr const Models::TableRow& kRow = Models::RowOf<Models::HalvornModel, P>;
constexpr const Models::TableRow& kProfilesRow = kRow<"Profiles">;
constexpr const Models::TableRow& kProfileRow = kRow<"Profiles.Profile[n]">;
constexpr const Models::TableRow& kFriendlyNameRow = kRow<"Profiles.Profile[n].szFriendlyName">;
constexpr const Models::TableRow& kExePathRow = kRow<"Profiles.Profile[n].szFullPathExeName">;
constexpr const Models::TableRow& kStateRow = kRow<"Profiles.Profile[n].bState">;

using CTextValue = DataSystem::ITypedValue<unsigned short*>;
using CBoolValue = DataSystem::ITypedValue<bool>;

template <class T> T* As(DataSystem::IItem* item)
{
    return item ? static_cast<T*>(item->QueryInterface(T::kIid)) : nullptr;
}

// The child at `path` with the interface T: 0, the look-up's code, or 15.
template <class T> [[nodiscard]] Common::ErrorCode ChildAs(DataSystem::IStore* store, const wchar_t* path, T** out)
{
    DataSystem::IItem* item = nullptr;
    const Common::ErrorCode code = store->GetItemByPath(path, &item);
    if (code != Common::kErrorNone)
        return code;
    *out = As<T>(item);
    return *out ? Common::kErrorNone : Common::kErrorNotSupported;
}

const DataSystem::EnumItemsFilter kChildStores{0, &DataSystem::IStore::kIid, nullptr};

// The profiles of the store in store order.
class CProfileCollector final : public DataSystem::IItemEnumTarget
{
public:
    Common::ErrorCode OnEnumeratedItem(DataSystem::IItem* item, bool*) override
    {
        DataSystem::IStore* profile = As<DataSystem::IStore>(item);
        if (!profile)
            return Common::kErrorNone;
        return Common::GuardBoundary(
            "CProfilesStore::PurgeMissingProfiles",
            [&]
            {
                profiles.push_back(profile);
                return Common::kErrorNone;
            },
            Common::kErrorStlException);
    }
    std::vector<DataSystem::IStore*> profiles;
};

// The stored path of a child that is a profile, or null. Read by the value's
// model, which finds it among the profile's values without making the name
// of each.
const wchar_t* StoredPathOf(DataSystem::IItem* child)
{
    DataSystem::IStore* profile = As<DataSystem::IStore>(child);
    const DataSystem::ItemModelPath exePathModel{&kExePathRow.guid, DataSystem::kNoIndex, nullptr};
    DataSystem::IItem* item = nullptr;
    if (!profile || profile->GetItem(&exePathModel, &item) != Common::kErrorNone)
        return nullptr;
    CTextValue* stored = As<CTextValue>(item);
    return stored ? stored->GetValue() : nullptr;
}
} // namespace

// Stops at the first profile that matches, keeping the form of each stored
// path it compares.
class CProfilesStore::CProfileFinder final : public DataSystem::IItemEnumTarget
{
public:
    CProfileFinder(const ProfileModule::CSearchedPath& searched, StoredPaths& known, uint32_t lookUp)
        : m_searched(searched), m_known(known), m_lookUp(lookUp)
    {
    }
    Common::ErrorCode OnEnumeratedItem(DataSystem::IItem* item, bool* stop) override
    {
        const bool matches = Common::GuardBoundary(
            "CProfilesStore::FindProfileByPath", [&] { return Matches(item); }, false);
        if (matches)
        {
            found = As<DataSystem::IStore>(item);
            *stop = true;
        }
        return Common::kErrorNone;
    }
    DataSystem::IStore* found = nullptr;
    // The profiles whose stored path was compared.
    size_t compared = 0;

private:
    bool Matches(DataSystem::IItem* item)
    {
        const wchar_t* text = StoredPathOf(item);
        if (!text)
            return false;
        auto known = m_known.find(item);
        if (known == m_known.end())
            known = m_known.emplace(item, KnownPath{ProfileModule::CStoredPath(text), 0}).first;
        else if (!known->second.form.IsMadeFrom(text))
            known->second.form = ProfileModule::CStoredPath(text);
        known->second.lookUp = m_lookUp;
        ++compared;
        return ProfileModule::MatchesStoredPath(m_searched, known->second.form);
    }

    const ProfileModule::CSearchedPath& m_searched;
    StoredPaths& m_known;
    uint32_t m_lookUp;
};

Common::ErrorCode CProfilesStore::Open(DataSystem::IDataSystem* root, CProfilesStore** out)
{
    *out = nullptr;
    std::unique_ptr<CProfilesStore> handle(new (std::nothrow) CProfilesStore(root));
    if (!handle)
        return Common::kErrorOutOfMemory;
    const Common::ErrorCode code = ChildAs(root, kProfilesRow.Path(), &handle->m_store);
    if (code != Common::kErrorNone)
        return code;
    *out = handle.release();
    return Common::kErrorNone;
}

Common::ErrorCode CProfilesStore::FindProfileByPath(const wchar_t* path, DataSystem::IStore** out)
{
    *out = nullptr;
    if (!path)
        return Common::kErrorNone;
    CTreeLock lock(*m_root->GetLock());
    Common::GuardBoundary("CProfilesStore::FindProfileByPath", [&] { *out = FindLocked(path); });
    return Common::kErrorNone;
}

DataSystem::IStore* CProfilesStore::FindLocked(const wchar_t* path)
{
    const ProfileModule::CSearchedPath searched(path);
    CProfileFinder finder(searched, m_storedPaths, ++m_lookUps);
    m_store->EnumItems(&finder, &kChildStores);
    // A miss compared every profile: the entries it did not meet are those of
    // profiles that are gone.
    if (!finder.found && m_storedPaths.size() > finder.compared)
        std::erase_if(m_storedPaths, [&](const auto& entry) { return entry.second.lookUp != m_lookUps; });
    return finder.found;
}

Common::ErrorCode CProfilesStore::AddProfile(const wchar_t* friendlyName, const wchar_t* path, bool state)
{
    // Held from the insertion to the last write, so that an update pass
    // cannot free the new profile while it is being filled.
    CTreeLock lock(*m_root->GetLock());
    return AddProfileLocked(friendlyName, path, state);
}

Common::ErrorCode CProfilesStore::AddProfileLocked(const wchar_t* friendlyName, const wchar_t* path, bool state)
{
    DataSystem::IItem* confirmed = nullptr;
    const DataSystem::ItemModelPath modelPath{&kProfilesRow.guid, DataSystem::kNoIndex, nullptr};
    Common::ErrorCode code = m_root->GetItem(&modelPath, &confirmed);
    if (code != Common::kErrorNone)
        return code;
    if (!As<DataSystem::IStore>(confirmed))
        return Common::kErrorNotSupported;
    DataSystem::IStore* profiles = nullptr;
    code = ChildAs(m_root, kProfilesRow.Path(), &profiles);
    if (code != Common::kErrorNone)
        return code;

    DataSystem::IItem* entry = nullptr;
    code = profiles->InsertDefaultItemAs(kProfileRow.Name(), &entry);
    if (code != Common::kErrorNone)
        return code;
    DataSystem::IStore* profile = As<DataSystem::IStore>(entry);
    code = profile ? FillProfile(profile, friendlyName, path, state) : Common::kErrorNotSupported;
    if (code != Common::kErrorNone)
        entry->Erase();
    return code;
}

Common::ErrorCode CProfilesStore::FillProfile(DataSystem::IStore* profile, const wchar_t* friendlyName,
                                              const wchar_t* path, bool state)
{
    CTextValue* name = nullptr;
    Common::ErrorCode code = ChildAs(profile, kFriendlyNameRow.Name(), &name);
    if (code == Common::kErrorNone)
        code = name->SetValue(friendlyName);
    if (code != Common::kErrorNone)
        return code;

    if (path && *path)
    {
        CTextValue* exePath = nullptr;
        code = ChildAs(profile, kExePathRow.Name(), &exePath);
        if (code != Common::kErrorNone)
            return code;
        wchar_t full[MAX_PATH];
        const DWORD length = GetFullPathNameW(path, MAX_PATH, full, nullptr);
        if (length == 0 || length >= MAX_PATH || ProfileModule::IsDevicePath(full))
            return Common::kErrorCannotRead;
        code = exePath->SetValue(full);
        if (code != Common::kErrorNone)
            return code;
    }

    CBoolValue* stateValue = nullptr;
    code = ChildAs(profile, kStateRow.Name(), &stateValue);
    if (code == Common::kErrorNone)
        code = stateValue->SetValue(state);
    return code;
}

Common::ErrorCode CProfilesStore::PurgeMissingProfiles()
{
    // Held across the collection, the reads, the tests and the erasures: an
    // update pass on a pool thread could otherwise free a collected profile.
    CTreeLock lock(*m_root->GetLock());
    CProfileCollector collector;
    const Common::ErrorCode code = m_store->EnumItems(&collector, &kChildStores);
    if (code != Common::kErrorNone)
        return code;
    for (DataSystem::IStore* profile : collector.profiles)
    {
        const wchar_t* stored = StoredPathOf(profile);
        if (stored && *stored && GetFileAttributesW(stored) == INVALID_FILE_ATTRIBUTES)
            profile->Erase();
    }
    return code;
}
