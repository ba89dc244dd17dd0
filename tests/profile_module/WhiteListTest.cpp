#include "profile_module/WhiteList.h"

#include "tests/profile_module/ProfileStoreFixture.h"
#include "tests/support/Folders.h"
#include "tests/support/RegistryFixture.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <string>

namespace ProfileTests
{
namespace
{
const std::wstring kUninstallKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

class WhiteList : public ProfilesStore
{
protected:
    // A library's folder below the temporary one, its white list beside it.
    std::wstring LibraryFolder() const { return m_folder.Sub(L"lib\\"); }
    void WriteWhiteList(const std::string& bytes) const { m_folder.WriteFile(L"Configurator\\WhiteApps.dat", bytes); }
    void Install(const std::wstring& key, const std::wstring& displayName, const std::wstring& location)
    {
        m_keys.SetString(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, kUninstallKey + key, L"DisplayName", displayName);
        m_keys.SetString(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, kUninstallKey + key, L"InstallLocation", location);
    }

    TestSupport::TempFolder m_folder;
    TestSupport::ScopedRegistryKeys m_keys;
};

TEST_F(WhiteList, WithoutAFileTheListIsEmptyAndVanishedProfilesAreRemovedAllTheSame)
{
    m_folder.WriteFile(L"kept.exe", "MZ");
    ASSERT_NO_FATAL_FAILURE(WriteProfile(m_folder.Sub(L"kept.exe").c_str()));
    ASSERT_NO_FATAL_FAILURE(WriteProfile(m_folder.Sub(L"gone.exe").c_str()));
    for (const wchar_t* directory : {LibraryFolder().c_str(), L""})
    {
        CWhiteList list(m_handle.get());
        list.Load(directory);
        EXPECT_TRUE(list.Entries().empty());
        EXPECT_EQ(Stored(), (std::vector<StoredProfile>{{L"", m_folder.Sub(L"kept.exe"), 1}}));
        EXPECT_EQ(list.SyncToProfiles(), 0);
    }
}

TEST_F(WhiteList, SyncGivesEveryInstalledExecutableOneProfileOnce)
{
    m_folder.WriteFile(L"apps\\tool\\bin\\tool.exe", "MZ");
    m_folder.WriteFile(L"apps\\tool\\x64\\tool.exe", "MZ");
    m_folder.WriteFile(L"apps\\other\\other.exe", "MZ");
    Install(L"HpWhiteTool", L"White Tool", m_folder.Sub(L"apps\\tool"));
    Install(L"HpWhiteOther", L"Other", m_folder.Sub(L"apps\\other"));
    Install(L"HpWhiteAny", L"Any", m_folder.Sub(L"apps"));
    // Not installed, a wildcard, a path and devices, which the system finds
    // in every folder, name nothing; the other application's profile is
    // already there.
    WriteWhiteList("Tool|tool.exe|0|HpWhiteTool\r\n"
                   "Missing|missing.exe|0|HpWhiteMissing\n"
                   "Any|*.exe|0|HpWhiteAny\n"
                   "Sub|tool\\tool.exe|0|HpWhiteAny\n"
                   "Console|con|0|HpWhiteAny\n"
                   "Null|NUL.exe|0|HpWhiteTool\n"
                   "Other|other.exe|0|HpWhiteOther\n");
    ASSERT_EQ(m_handle->AddProfile(L"Mine", m_folder.Sub(L"apps\\other\\other.exe").c_str(), false), 0);

    CWhiteList list(m_handle.get());
    list.Load(LibraryFolder().c_str());
    ASSERT_EQ(list.Entries().size(), 7u);
    const std::vector<StoredProfile> expected = {
        {L"Mine", m_folder.Sub(L"apps\\other\\other.exe"), 0},
        {L"White Tool", m_folder.Sub(L"apps\\tool\\bin\\tool.exe"), 1},
        {L"White Tool", m_folder.Sub(L"apps\\tool\\x64\\tool.exe"), 1},
    };
    for (int sync = 0; sync < 2; ++sync)
    {
        EXPECT_EQ(list.SyncToProfiles(), 0);
        EXPECT_EQ(Stored(), expected) << "sync " << sync;
    }
}
} // namespace
} // namespace ProfileTests
