#include "module_host/DaemonManager.h"
#include "module_host/DaemonModule.h"
#include "module_host/ProcessEventSource.h"
#include "profile_module/HalvornProfileModule.h"

#include <windows.h>

#include <cstring>
#include <gtest/gtest.h>
#include <objbase.h>
#include <string>

namespace
{
struct IdRow
{
    const char* name;
    const Common::GUID& id;
    const wchar_t* text; // as the daemon's contract writes it
};

const IdRow kIdRows[] = {
    {"Daemon::IModule", Daemon::IModule::kIid, L"{8E335B81-9F5F-490B-A521-97E31A3BD135}"},
    {"Daemon::IDaemonManager", Daemon::IDaemonManager::kIid, L"{132D536B-C701-4544-838C-90B5E2CD39FA}"},
    {"companion module class", kCompanionModuleClassId, L"{84127A2A-C5E7-4B47-9F8A-05B9BC14968E}"},
    {"process-event source", IProcessEventSource::kIid, L"{978543C2-D554-4438-8563-98EF96E32E44}"},
    {"CHalvornProfileModule class", CHalvornProfileModule::kClassId, L"{CA6B39D0-A891-11E5-8368-F07959607BB1}"},
};
} // namespace

TEST(InterfaceIds, AreTheDaemonContractsOwn)
{
    for (const IdRow& row : kIdRows)
    {
        SCOPED_TRACE(row.name);
        ::GUID expected = {};
        ASSERT_EQ(IIDFromString(row.text, &expected), S_OK);
        wchar_t found[40] = {};
        StringFromGUID2(reinterpret_cast<const ::GUID&>(row.id), found, 40);
        EXPECT_EQ(memcmp(&row.id, &expected, sizeof(expected)), 0) << ::testing::PrintToString(std::wstring(found));
    }
}
