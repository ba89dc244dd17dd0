#pragma once

#include "common/ErrorCode.h"
#include "common/Extensible.h"
#include "module_host/DaemonModule.h"
#include "module_host/ExtensionProvider.h"
#include "module_host/ModuleEventHandler.h"

#include <cstdint>
#include <vector>

COMMON_EXTENSIBLE_NAME(Daemon::IModule, "class Daemon::IModule");

namespace Daemon
{
// Bit 0 of a dependency's flags: the module also works without it.
inline constexpr uint32_t kDependencyOptional = 1;

struct DependencyRecord
{
    Common::GUID classId;
    IModule* module;          // borrowed from the daemon; null until found
    Common::GUID interfaceId; // all zero when no interface is wanted
    void** out;               // where the wanted interface goes, or null
    uint32_t flags;
};

// Collects the dependencies a module declares from EnumDependencies.
class DependencyEnumTarget final
{
public:
    // Slot 0, in the Microsoft shape: destroy, free when bit 0 of `flags` is set, return this.
    virtual void* DeletingDestructor(unsigned int flags);
    // Slot 1: called by a module's EnumDependencies, once per dependency:
    // appends a record; without `out` no interface is wanted.
    virtual Common::ErrorCode RegisterDependency(const Common::GUID& classId, const Common::GUID& interfaceId,
                                                 void** out, uint32_t flags);

    std::vector<DependencyRecord>& Records() { return m_records; }

private:
    std::vector<DependencyRecord> m_records;
};

// What a concrete module supplies. Every hook of AModule itself answers 0.
class IModuleHooks
{
public:
    virtual void* DeletingDestructor(unsigned int flags) = 0;
    // On the first Init, after the dependencies are initialised.
    virtual Common::ErrorCode OnInit() = 0;
    // On the last Uninit; the result is not looked at.
    virtual Common::ErrorCode OnUninit() = 0;
    // On the first Start, after the dependencies are started.
    virtual Common::ErrorCode OnStart() = 0;
    // On the last Stop; the result is not looked at.
    virtual Common::ErrorCode OnStop() = 0;
    virtual intptr_t OnNotify(intptr_t argument) = 0;
    virtual void* GetExtension0() = 0;
    virtual void* GetExtension1() = 0;
    virtual void* GetExtension2() = 0;
    virtual void* GetExtension3() = 0;
    virtual void* GetExtension4() = 0;
    // Declares the modules this one needs, on the first Init.
    virtual Common::ErrorCode EnumDependencies(DependencyEnumTarget* target) = 0;

protected:
    ~IModuleHooks() = default;
};

// The base of every daemon module: names, state, counted requests, dependencies,
// extensions and the request trace. Only a count's step between 0 and 1 runs
// hooks, touches the dependencies and tells the manager. The daemon serialises
// the requests on one module, so nothing here takes a lock. No exception leaves
// a request: a hook that throws fails as if it had answered code 4.
class AModule : public Common::CExtensible<IModule>, public IExtensionProvider, public IModuleHooks
{
public:
    // Neither name is copied; without a friendly name the name serves.
    AModule(const wchar_t* name, const wchar_t* friendlyName);
    ~AModule() override = default;

    void* DeletingDestructor(unsigned int flags) override;

    void SetManager(IDaemonManager* manager) override;
    const wchar_t* GetName() override;
    const wchar_t* GetFriendlyName() override;
    uint32_t GetState() override;
    Common::ErrorCode Init(Common::IExtensible* requester) override;
    void Uninit(Common::IExtensible* requester) override;
    Common::ErrorCode Start(Common::IExtensible* requester) override;
    void Stop(Common::IExtensible* requester) override;
    intptr_t Notify(intptr_t first, intptr_t second) override;

    void* GetExtension(uint32_t id) override;

    Common::ErrorCode OnInit() override { return Common::kErrorNone; }
    Common::ErrorCode OnUninit() override { return Common::kErrorNone; }
    Common::ErrorCode OnStart() override { return Common::kErrorNone; }
    Common::ErrorCode OnStop() override { return Common::kErrorNone; }
    intptr_t OnNotify(intptr_t) override { return 0; }
    void* GetExtension0() override { return nullptr; }
    void* GetExtension1() override { return nullptr; }
    void* GetExtension2() override { return nullptr; }
    void* GetExtension3() override { return nullptr; }
    void* GetExtension4() override { return nullptr; }
    Common::ErrorCode EnumDependencies(DependencyEnumTarget*) override { return Common::kErrorNone; }

    // The daemon's module with that class id; null without one or without a manager.
    IModule* FindModule(const Common::GUID& classId);

protected:
    // The event handler's work, for a module that offers one as extension 1.
    [[nodiscard]] Common::ErrorCode HandleEvent(const ModuleEvent* event);

private:
    static constexpr uint32_t kDependenciesLoaded = 1;

    IModule* Self() { return this; }
    void LogRequest(const wchar_t* request, Common::IExtensible* requester);
    void NotifyManager();

    // The requests after their trace. Start and Stop serve events 5 and 6 as
    // well; `operation` names the request in the report of a hook that throws.
    [[nodiscard]] Common::ErrorCode CountInit();
    void CountUninit();
    [[nodiscard]] Common::ErrorCode CountStart(const char* operation);
    void CountStop(const char* operation);
    void RunStopTransition(const char* operation);

    [[nodiscard]] Common::ErrorCode LoadDependencies();
    [[nodiscard]] Common::ErrorCode CollectDependencies();
    [[nodiscard]] Common::ErrorCode InitDependencies();
    void UninitDependencies();
    void StopDependencies();
    void DropDependencies();

    IDaemonManager* m_manager = nullptr;
    const wchar_t* m_name;
    const wchar_t* m_friendlyName;
    std::vector<DependencyRecord> m_dependencies;
    uint32_t m_flags = 0;
    int32_t m_initCount = 0;
    int32_t m_startCount = 0;
    // Set once OnInit has succeeded, cleared as the last Uninit begins: the Init
    // notice goes out before the count rises, and the daemon may start the
    // module from inside it, but not from inside the last Uninit's stop notice.
    bool m_initialised = false;
};

// A daemon reaches a module's extension provider from its module interface by
// the Microsoft layout of the classes above: the module interface's vtable
// pointer and the 16-byte interface map of the first base come first, and
// each base follows the one before it at pointer alignment.
inline constexpr size_t kExtensionProviderOffset = 24;
static_assert(sizeof(Common::CExtensible<IModule>) == kExtensionProviderOffset);
static_assert(sizeof(IExtensionProvider) == sizeof(void*) && alignof(IExtensionProvider) == alignof(void*));
static_assert(kExtensionProviderOffset % alignof(IExtensionProvider) == 0);
} // namespace Daemon
