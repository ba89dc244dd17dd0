#pragma once

// The applications that get a profile as soon as they are installed, read from
// "WhiteApps.dat" beside the library when the module initialises.

#include "common/ErrorCode.h"
#include "profile_module/ProfilesStore.h"
#include "profile_module/WhiteListText.h"
#include "profile_module/finder/InstalledAppFinder.h"

class CWhiteList
{
public:
    // 0 with a list loaded from beside the library (a missing or unreadable
    // file leaves it empty); 1 when it cannot be made. The handle is borrowed.
    [[nodiscard]] static Common::ErrorCode Create(CProfilesStore* profiles, CWhiteList** out);

    explicit CWhiteList(CProfilesStore* profiles) : m_profiles(profiles) {}
    CWhiteList(const CWhiteList&) = delete;
    CWhiteList& operator=(const CWhiteList&) = delete;

    // Removes the profiles whose executable is gone, then reads the list
    // beside the library.
    void Load();
    // The same beside a library in `moduleDirectory` (with its trailing
    // backslash); an empty folder reads nothing.
    void Load(const wchar_t* moduleDirectory);

    // Always 0: every executable of every installed white-listed application
    // gets a profile with its state on, unless one matches it already. Called
    // under the module's profile lock: the finder serves one call at a time.
    [[nodiscard]] Common::ErrorCode SyncToProfiles();

    const ProfileModule::WhiteListText::CWhiteListEntries& Entries() const { return m_entries; }

private:
    CInstalledAppFinder m_finder;
    ProfileModule::WhiteListText::CWhiteListEntries m_entries;
    CProfilesStore* m_profiles;
};
