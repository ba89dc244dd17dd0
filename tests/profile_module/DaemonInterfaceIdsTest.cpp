#include "module_host/DaemonManager.h"
#include "module_host/DaemonModule.h"
#include "module_host/ProcessEventSource.h"
#include "profile_module/HalvornProfileModule.h"
#include "tests/support/InterfaceIds.h"

#include <gtest/gtest.h>

namespace
{
// As the daemon's contracts write them.
const TestSupport::IdRow kIdRows[] = {
    {"Daemon::IModule", Daemon::IModule::kIid, L"{8E335B81-9F5F-490B-A521-97E31A3BD135}"},
    {"Daemon::IDaemonManager", Daemon::IDaemonManager::kIid, L"{132D536B-C701-4544-838C-90B5E2CD39FA}"},
    {"companion module class", kCompanionModuleClassId, L"{84127A2A-C5E7-4B47-9F8A-05B9BC14968E}"},
    {"process-event source", IProcessEventSource::kIid, L"{978543C2-D554-4438-8563-98EF96E32E44}"},
    {"CHalvornProfileModule class", CHalvornProfileModule::kClassId, L"{CA6B39D0-A891-11E5-8368-F07959607BB1}"},
};
} // namespace

TEST(DaemonModuleIds, AreTheDaemonContractsOwn)
{
    TestSupport::ExpectIdsAsWritten(kIdRows);
}
