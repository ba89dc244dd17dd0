#pragma once

// The "Profiles" store of the state model: one profile per application, each
// an element "Profile" holding its friendly name, its executable's full path
// and its state.

#include "common/ErrorCode.h"
#include "datasystem/DataSystemInterfaces.h"
#include "profile_module/ProfilePathMatch.h"

#include <cstdint>
#include <unordered_map>

class CProfilesStore
{
public:
    // 0 with a handle on the root's "Profiles" store; the failing code, or 15
    // when the child is no store, with `out` null.
    [[nodiscard]] static Common::ErrorCode Open(DataSystem::IDataSystem* root, CProfilesStore** out);

    // Deleting the handle releases nothing: the root and the store are borrowed.
    ~CProfilesStore() = default;
    CProfilesStore(const CProfilesStore&) = delete;
    CProfilesStore& operator=(const CProfilesStore&) = delete;

    // Always 0: `out` is the first profile in store order whose stored path
    // matches `path`, or null. The tree's lock is held across the whole walk,
    // so that an update pass cannot free a profile while it is looked at. The
    // searched path is made comparable once and each stored one when its text
    // is new (see m_storedPaths), so the walk makes no system call for a
    // stored full path.
    [[nodiscard]] Common::ErrorCode FindProfileByPath(const wchar_t* path, DataSystem::IStore** out);

    // A new profile with the friendly name, the full form of `path` (left
    // empty for an empty path) and the state: 0, or the failing code with the
    // new profile erased again (6 for a path whose full form does not fit 260
    // characters or names a device, such as "C:\App\con" does, 15 for a value
    // without its interface).
    [[nodiscard]] Common::ErrorCode AddProfile(const wchar_t* friendlyName, const wchar_t* path, bool state);

    // Erases every profile whose stored path is not empty and names nothing
    // that exists: the enumeration's code (4 when the list cannot grow), in
    // which case nothing is erased.
    [[nodiscard]] Common::ErrorCode PurgeMissingProfiles();

private:
    explicit CProfilesStore(DataSystem::IDataSystem* root) : m_root(root) {}

    // FindProfileByPath under the tree's lock; throws what the standard library throws.
    DataSystem::IStore* FindLocked(const wchar_t* path);
    [[nodiscard]] Common::ErrorCode AddProfileLocked(const wchar_t* friendlyName, const wchar_t* path, bool state);
    [[nodiscard]] Common::ErrorCode FillProfile(DataSystem::IStore* profile, const wchar_t* friendlyName,
                                                const wchar_t* path, bool state);

    class CProfileFinder;

    // A stored path made comparable, with the look-up that last met it.
    struct KnownPath
    {
        ProfileModule::CStoredPath form;
        uint32_t lookUp;
    };
    using StoredPaths = std::unordered_map<const DataSystem::IItem*, KnownPath>;

    DataSystem::IDataSystem* m_root;
    DataSystem::IStore* m_store = nullptr;
    // Each profile's stored path made comparable, by the profile's item. An
    // entry serves only while the profile's stored text is the one it was
    // made from: a text another writer changed, or a profile erased and
    // another made at its address, gets a new form at its next comparison.
    // Entries of profiles that are gone leave with the next look-up that
    // meets every profile. An entry of a full path takes about 110 bytes and
    // the text's two bytes a character with its terminator (212 bytes for a
    // path of 48 characters). Used only under the tree's lock.
    StoredPaths m_storedPaths;
    uint32_t m_lookUps = 0;
};
