#pragma once

// The state model of a product of the test's own, with its "Profiles" store
// read back from the registry.

#include "models/state/HalvornDataSystem.h"
#include "profile_module/ProfilesStore.h"
#include "tests/models/ModelFixture.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace ProfileTests
{
inline const std::wstring kStateRootKey = L"{703F89B6-57E8-4B2D-A4C1-F56E236D64FA}";
inline const std::wstring kProfilesKey = kStateRootKey + L"\\{3F2BF6E8-A7FC-11E5-8367-F07959607BB1}";
// An index follows the comma and space to make the key of one profile, for example the prefix and
// "100".
inline const std::wstring kProfileKeyPrefix = L"{5026F826-A7FC-11E5-8367-F07959607BB1}, ";
inline const wchar_t kFriendlyNameValue[] = L"{5B6749F1-B86D-11E5-A837-0800200C9A66}";
inline const wchar_t kStateValue[] = L"{5B6749F2-B86D-11E5-A837-0800200C9A66}";
inline const wchar_t kExePathValue[] = L"{5B677100-B86D-11E5-A837-0800200C9A66}";

// One profile as the registry holds it.
struct StoredProfile
{
    std::wstring name;
    std::wstring path;
    DWORD state;
    bool operator==(const StoredProfile&) const = default;
};

// gtest finds this by the argument's namespace, so it must stay beside StoredProfile. Failures
// then show the three fields and not raw bytes.
inline void PrintTo(const StoredProfile& p, std::ostream* out)
{
    *out << testing::PrintToString(p.name) << " " << testing::PrintToString(p.path) << " " << p.state;
}

class ProfilesStore : public ModelsTest::ModelTest
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(Models::CreateHalvornDataSystem(&m_root, 0, m_desc, nullptr), 0);
        CProfilesStore* handle = nullptr;
        ASSERT_EQ(CProfilesStore::Open(m_root, &handle), 0);
        // Ownership passes to the unique_ptr only after Open has succeeded.
        m_handle.reset(handle);
    }
    void TearDown() override
    {
        // The store handle goes before the data system it was opened on. TearDown also runs after
        // a failed SetUp, so m_root may still be null.
        m_handle.reset();
        if (m_root)
            m_root->Release();
    }

    // The profiles in the registry, by their keys' order.
    std::vector<StoredProfile> Stored() const
    {
        std::vector<StoredProfile> profiles;
        for (const std::wstring& key : KeyTree(kProfilesKey))
        {
            const std::wstring entry = kProfilesKey + L"\\" + key;
            profiles.push_back({Text(Value(entry, kFriendlyNameValue)), Text(Value(entry, kExePathValue)),
                                Dword(Value(entry, kStateValue))});
        }
        return profiles;
    }

    // A profile written as another tool may write it: the path as it is.
    void WriteProfile(const wchar_t* path)
    {
        DataSystem::IItem* entry = nullptr;
        DataSystem::IStore* profiles = ModelsTest::As<DataSystem::IStore>(ModelsTest::ItemAt(m_root, L"Profiles"));
        // Only the path is set afterwards. The name and the state keep their defaults, which read
        // back as an empty name and state 1.
        ASSERT_EQ(profiles->InsertDefaultItemAs(L"Profile", &entry), 0);
        auto* exePath = ModelsTest::As<DataSystem::ITypedValue<unsigned short*>>(
            ModelsTest::ItemAt(ModelsTest::As<DataSystem::IStore>(entry), L"szFullPathExeName"));
        ASSERT_EQ(exePath->SetValue(path), 0);
    }

    DataSystem::IDataSystem* m_root = nullptr;
    std::unique_ptr<CProfilesStore> m_handle;
};
} // namespace ProfileTests
