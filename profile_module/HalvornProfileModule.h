#pragma once

#include "common/CriticalSection.h"
#include "common/Guid.h"
#include "common/ScopedHandles.h"
#include "datasystem/DataSystemInterfaces.h"
#include "module_host/AModule.h"
#include "module_host/ModuleEventHandler.h"
#include "module_host/ProcessEventSource.h"
#include "profile_module/ForegroundProcessWatcher.h"
#include "profile_module/ProfilesStore.h"
#include "profile_module/WhiteList.h"
#include "profile_module/finder/InstalledAppFinder.h"

// The library's one daemon module: one profile per application in the state
// model's "Profiles" store, for the installed white-listed applications and
// for every qualifying process that comes to the foreground or that the
// companion module reports. It exists once per process, built on first use and
// destroyed when the library is unloaded.
class CHalvornProfileModule : public Daemon::AModule,
                              public Daemon::IModuleEventHandler,
                              public IForegroundProcessListener,
                              public IProcessEventListener
{
public:
    static constexpr Common::GUID kClassId = {
        0xCA6B39D0, 0xA891, 0x11E5, {0x83, 0x68, 0xF0, 0x79, 0x59, 0x60, 0x7B, 0xB1}};

    static CHalvornProfileModule* GetInstance();

    void* DeletingDestructor(unsigned int flags) override;
    Common::ErrorCode HandleEvent(const Daemon::ModuleEvent* event) override;

    Common::ErrorCode OnInit() override;
    Common::ErrorCode OnUninit() override;
    Common::ErrorCode OnStart() override;
    Common::ErrorCode OnStop() override;
    void* GetExtension1() override;

    // On a timer-queue thread, under the watcher's lock.
    void OnForegroundProcessChanged(const ProcessInfo* record) override;
    // On the companion module's thread; always 0.
    int OnProcessEvent(const ProcessEvent* event) override;

    // Makes sure that the process's executable has a profile: 0 when it has
    // one or got one, else the failing code; 14 for a process without an
    // image path, which no profile could ever be found for.
    [[nodiscard]] Common::ErrorCode EnsureProfileForProcess(const ProcessInfo* record);

private:
    CHalvornProfileModule();
    ~CHalvornProfileModule() override;

    [[nodiscard]] Common::ErrorCode InitComponents(DataSystem::IDataSystem* state);
    [[nodiscard]] Common::ErrorCode EnsureProfileLocked(const ProcessInfo* record);

    CForegroundProcessWatcher m_watcher;
    Daemon::IModule* m_companion = nullptr;
    IProcessEventSource* m_processEvents = nullptr;
    Common::CScopedObject<CProfilesStore> m_profiles;
    Common::CCountedRef<DataSystem::IDataSystem> m_state;
    Common::CCountedRef<DataSystem::IDataSystem> m_settings;
    CInstalledAppFinder m_finder;
    Common::CScopedObject<CWhiteList> m_whiteList;
    // Serialises every change of the "Profiles" store made by the module, and
    // the use of both finders.
    Common::CCriticalSection m_profileLock;
};
