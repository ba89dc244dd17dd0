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
    m_profiles->PurgeMissingProfiles();
    // A list that cannot be read whole is no list: the module works without it.
    Common::GuardBoundary("CWhiteList::Load",
                          [&]
                          {
                              ProfileModule::WhiteListText::CWhiteListEntries entries;
                              ProfileModule::ReadWhiteList(moduleDirectory, entries);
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
            m_profiles->FindProfileByPath(path, &found);
            if (!found)
                m_profiles->AddProfile(record.szDisplayName, path, true);
        }
    }
    return Common::kErrorNone;
}
