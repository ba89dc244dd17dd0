#include "profile_module/WhiteList.h"

#include "common/Boundary.h"
#include "profile_module/WhiteListFile.h"
#include "profile_module/WhiteListText.h"

#include <cstddef>
#include <memory>
#include <new>

Common::ErrorCode CWhiteList::Create(CProfilesStore* profiles, CWhiteList** out)
{
    *out = nullptr;
    std::unique_ptr<CWhiteList> list(new (std::nothrow) CWhiteList(profiles));
    if (!list)
        return Common::kErrorOutOfMemory;
    list->Load();
    *out = list.release();
    return Common::kErrorNone;
}

void CWhiteList::Load()
{
    Load(ProfileModule::GetModuleDirectory());
}

void CWhiteList::Load(const wchar_t* moduleDirectory)
{
    // A store that cannot be listed keeps every profile: the list is read all the same.
    static_cast<void>(m_profiles->PurgeMissingProfiles());
    // A list that cannot be read whole is no list: the module works without it.
    Common::GuardBoundary("CWhiteList::Load",
                          [&]
                          {
                              ProfileModule::WhiteListText::CWhiteListEntries entries;
                              // A failure keeps the entries parsed before it: the module works with them.
                              static_cast<void>(ProfileModule::ReadWhiteList(moduleDirectory, entries));
                              m_entries.swap(entries);
                              return Common::kErrorNone;
                          });
}

Common::ErrorCode CWhiteList::SyncToProfiles()
{
    for (size_t index = 0; index < m_entries.size(); ++index)
    {
        WhiteAppEntry entry = m_entries.At(index);
        if (!ProfileModule::WhiteListText::CanBeSearched(entry))
            continue;
        InstalledAppRecord record{};
        if (m_finder.FindByWhiteListRecord(&entry, &record) != Common::kErrorNone)
            continue;
        for (const wchar_t* path : {record.szExecutablePath, record.szSecondExecutablePath})
        {
            DataSystem::IStore* found = nullptr;
            if (!*path)
                continue;
            // Always 0: `found` answers.
            static_cast<void>(m_profiles->FindProfileByPath(path, &found));
            // A profile that cannot be added is asked for again at the next sync.
            if (!found)
                static_cast<void>(m_profiles->AddProfile(record.szDisplayName, path, true));
        }
    }
    return Common::kErrorNone;
}
