/*
 * Serves interface queries and class id lookups, and on each state-change notice reads the watched
 * module's state, records it and then passes it to the reaction, if set.
 */
#include "tools/standin_daemon/StandInDaemonManager.h"

#include "tools/standin_daemon/RawSlots.h"

namespace StandIn
{
void* CDaemonManager::QueryInterface(const Common::GUID& iid)
{
    if (iid == Daemon::IDaemonManager::kIid || iid == Common::IExtensible::kIid)
        return AsRequester();
    return nullptr;
}

Daemon::IModule* CDaemonManager::FindModule(const Common::GUID& classId)
{
    // With duplicate ids, the module added first wins.
    for (const auto& [id, module] : m_modules)
        if (id == classId)
            return module;
    return nullptr;
}

int CDaemonManager::OnModuleStateChanged()
{
    // Recorded as 0 while nothing is watched.
    const uint32_t state = m_watched ? ModuleCall::GetState(m_watched) : 0;
    m_noticeStates.push_back(state);
    if (m_reaction)
        m_reaction(state);
    return 0;
}

void CDaemonManager::AddModule(const Common::GUID& classId, Daemon::IModule* module)
{
    m_modules.emplace_back(classId, module);
}
} // namespace StandIn
