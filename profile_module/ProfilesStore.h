#pragma once

// The "Profiles" store of the state model: one profile per application, each
// an element "Profile" holding its friendly name, its executable's full path
// and its state.

#include "common/ErrorCode.h"
#include "datasystem/DataSystemInterfaces.h"

class CProfilesStore
{
public:
    // 0 with a handle on the root's "Profiles" store; the failing code, or 15
    // when the child is no store, with `out` null.
    static Common::ErrorCode Open(DataSystem::IDataSystem* root, CProfilesStore** out);

    // Deleting the handle releases nothing: the root and the store are borrowed.
    ~CProfilesStore() = default;
    CProfilesStore(const CProfilesStore&) = delete;
    CProfilesStore& operator=(const CProfilesStore&) = delete;

    // Always 0: `out` is the first profile in store order whose stored path
    // matches `path`, or null. The tree's lock is held across the whole walk,
    // so that an update pass cannot free a profile while it is looked at.
    Common::ErrorCode FindProfileByPath(const wchar_t* path, DataSystem::IStore** out);

    // Whether `child` is a profile whose stored executable path matches
    // `searchedPath`; the caller holds the tree's lock. Throws what the
    // standard library throws.
    static bool MatchesExecutablePath(const wchar_t* searchedPath, DataSystem::IItem* child);

    // A new profile with the friendly name, the full form of `path` (left
    // empty for an empty path) and the state: 0, or the failing code with the
    // new profile erased again (6 for a path whose full form does not fit 260
    // characters or names a device, such as "C:\App\con" does, 15 for a value
    // without its interface).
    Common::ErrorCode AddProfile(const wchar_t* friendlyName, const wchar_t* path, bool state);

    // Erases every profile whose stored path is not empty and names nothing
    // that exists: the enumeration's code (4 when the list cannot grow), in
    // which case nothing is erased.
    Common::ErrorCode PurgeMissingProfiles();

private:
    explicit CProfilesStore(DataSystem::IDataSystem* root) : m_root(root) {}

    Common::ErrorCode AddProfileLocked(const wchar_t* friendlyName, const wchar_t* path, bool state);
    Common::ErrorCode FillProfile(DataSystem::IStore* profile, const wchar_t* friendlyName, const wchar_t* path,
                                  bool state);

    DataSystem::IDataSystem* m_root;
    DataSystem::IStore* m_store = nullptr;
};
