#pragma once

#include "module_host/DaemonManager.h"
#include "module_host/DaemonModule.h"

#include <functional>
#include <utility>
#include <vector>

namespace StandIn
{
// The daemon's module manager: finds the daemon's modules by class id and
// records the state of the module it drives at each state-change notice.
class CDaemonManager final : public Daemon::IDaemonManager
{
public:
    CDaemonManager() = default;
    ~CDaemonManager() = default;
    CDaemonManager(const CDaemonManager&) = delete;
    CDaemonManager& operator=(const CDaemonManager&) = delete;

    // The daemon owns its manager: no module destroys it.
    void* DeletingDestructor(unsigned int) override { return this; }
    void* QueryInterface(const Common::GUID& iid) override;
    Daemon::IModule* FindModule(const Common::GUID& classId) override;
    int Reserved3() override { return 0; }
    int OnModuleStateChanged() override;

    void AddModule(const Common::GUID& classId, Daemon::IModule* module);
    // The module whose state each notice records.
    void Watch(void* module) { m_watched = module; }
    const std::vector<uint32_t>& NoticeStates() const { return m_noticeStates; }
    // Runs inside each notice after its state is recorded, as a daemon reacting to it would.
    void OnNotice(std::function<void(uint32_t state)> reaction) { m_reaction = std::move(reaction); }
    // The manager as the requester of the daemon's requests.
    void* AsRequester() { return static_cast<Common::IExtensible*>(this); }

private:
    std::vector<std::pair<Common::GUID, Daemon::IModule*>> m_modules;
    void* m_watched = nullptr;
    std::vector<uint32_t> m_noticeStates;
    std::function<void(uint32_t)> m_reaction;
};
} // namespace StandIn
