/*
 * Runs the life cycle of a daemon module with two counters, one for Init and one for Start, so
 * that several requesters can share it. The first Init collects the dependencies through
 * EnumDependencies, initialises them, fetches the interfaces asked for and then calls OnInit; the
 * first Start starts the dependencies before OnStart. The last Stop and the last Uninit go the
 * opposite way: the module's own hook first, then the dependencies from last to first. A step that
 * fails undoes the steps before it, so the counter stays at zero. The manager is told of each
 * completed transition and finds modules by class ID.
 */
#include "module_host/AModule.h"

#include "common/Boundary.h"
#include "common/Log.h"
#include "common/StringUtils.h"
#include "module_host/DaemonManager.h"

#include <windows.h>

#include <cstdlib>

namespace Daemon
{
namespace
{
using Common::ErrorCode;
using Common::OrNull;

// As large as _MAX_FNAME, so a file name split off by _wsplitpath_s fits whole.
constexpr size_t kHostNameSize = 256;

// The operations as their failures are reported.
constexpr const char kInit[] = "Daemon::AModule::Init";
constexpr const char kUninit[] = "Daemon::AModule::Uninit";
constexpr const char kStart[] = "Daemon::AModule::Start";
constexpr const char kStop[] = "Daemon::AModule::Stop";
constexpr const char kNotify[] = "Daemon::AModule::Notify";
// Passed on to CountStart and CountStop, so that a hook run because of an event is reported under
// HandleEvent and not under Start or Stop.
constexpr const char kHandleEvent[] = "Daemon::AModule::HandleEvent";

// Returned by value, so the text belongs to the caller and two GUIDs can be formatted for one
// message.
struct GuidText
{
    wchar_t text[Common::GUID::kTextLength];
};

GuidText TextOf(const Common::GUID& guid)
{
    GuidText result;
    // A GUID that cannot be formatted still gives a printable text, so the callers can log it
    // without a check of their own.
    if (Common::GUID::ToString(guid, result.text, Common::GUID::kTextLength) != Common::kErrorNone)
        Common::CopyStringW(result.text, Common::GUID::kTextLength, L"[unkwnon class ID]");
    return result;
}

// The file name of the process's executable, without folder and extension.
const wchar_t* HostName()
{
    struct Text
    {
        wchar_t text[kHostNameSize];
    };
    // Worked out on the first call and kept for the process, so the returned pointer stays valid.
    // A path such as C:\Tools\host.exe gives "host".
    static const Text host = []
    {
        Text result{};
        wchar_t path[MAX_PATH];
        wchar_t fileName[_MAX_FNAME];
        // A path that fills the buffer was cut: its file name would be wrong.
        const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
        // GetModuleFileNameW returns 0 on failure and the buffer size when it had to cut the path,
        // so MAX_PATH - 1 is the longest length accepted.
        if (length == 0 || length >= MAX_PATH ||
            _wsplitpath_s(path, nullptr, 0, nullptr, 0, fileName, _MAX_FNAME, nullptr, 0) != 0)
            Common::CopyStringW(result.text, kHostNameSize, L"unknown");
        else
            Common::FormatW(result.text, kHostNameSize, L"%s%s%s%s", L"", L"", fileName, L"");
        return result;
    }();
    return host.text;
}
} // namespace

// Bit 0 of flags decides whether the memory is freed too; without it the object is just destroyed
// and its storage stays with the caller. The returned pointer is then a bare address and must not
// be used as an object.
void* DependencyEnumTarget::DeletingDestructor(unsigned int flags)
{
    if (flags & 1)
        delete this;
    else
        this->~DependencyEnumTarget();
    return this;
}

// Just records the request; the module is looked up in CollectDependencies and *out is written in
// InitDependencies. The variable behind out must therefore live as long as the dependency is held,
// because UninitDependencies writes to it again. With a null out no interface is wanted: the ID is
// left blank and the dependency is merely initialised and started.
ErrorCode DependencyEnumTarget::RegisterDependency(const Common::GUID& classId, const Common::GUID& interfaceId,
                                                   void** out, uint32_t flags)
{
    return Common::GuardBoundary(
        "DependencyEnumTarget::RegisterDependency",
        [&]
        {
            m_records.push_back({classId, nullptr, out ? interfaceId : Common::GUID{}, out, flags});
            return Common::kErrorNone;
        });
}

AModule::AModule(const wchar_t* name, const wchar_t* friendlyName)
    : m_name(name), m_friendlyName(friendlyName ? friendlyName : name)
{
    // Registers the object under IModule::kIid, the ID by which LogRequest recognises a requester
    // as a module.
    RegisterInterfaceBase(IModule::kIid, Self());
}

void* AModule::DeletingDestructor(unsigned int flags)
{
    return CExtensible::DeletingDestructor(flags);
}

// Needed before Init if the module has dependencies: without a manager FindModule returns null,
// and a required dependency then makes Init fail.
void AModule::SetManager(IDaemonManager* manager)
{
    m_manager = manager;
}

const wchar_t* AModule::GetName()
{
    return m_name;
}

const wchar_t* AModule::GetFriendlyName()
{
    return m_friendlyName;
}

// The start count is tested first, since a started module is initialised as well. With two Inits
// and one Start the state is started; after the matching Stop it is initialised.
uint32_t AModule::GetState()
{
    if (m_startCount > 0)
        return kModuleStateStarted;
    return m_initCount > 0 ? kModuleStateInitialised : kModuleStateNone;
}

// Each successful call adds one to the init count and is to be balanced by an Uninit; a failed
// call adds nothing. The work is done in CountInit.
ErrorCode AModule::Init(Common::IExtensible* requester)
{
    return Common::GuardBoundary(kInit,
                                 [&]
                                 {
                                     LogRequest(L"Init", requester);
                                     return CountInit();
                                 });
}

void AModule::Uninit(Common::IExtensible* requester)
{
    Common::GuardBoundary(kUninit,
                          [&]
                          {
                              LogRequest(L"Uninit", requester);
                              CountUninit();
                          });
}

// Needs a successful Init first. Successful calls are counted like those of Init and balanced by
// Stop, though the last Uninit also stops a module that is still started.
ErrorCode AModule::Start(Common::IExtensible* requester)
{
    return Common::GuardBoundary(kStart,
                                 [&]
                                 {
                                     LogRequest(L"Start", requester);
                                     return CountStart(kStart);
                                 });
}

void AModule::Stop(Common::IExtensible* requester)
{
    Common::GuardBoundary(kStop,
                          [&]
                          {
                              LogRequest(L"Stop", requester);
                              CountStop(kStop);
                          });
}

// Just the second argument reaches OnNotify; the first is ignored.
intptr_t AModule::Notify(intptr_t, intptr_t second)
{
    return Common::GuardBoundary(kNotify, [&] { return OnNotify(second); });
}

// IDs 0 to 4 each have a hook of their own. Another ID is logged as an invalid parameter and
// answered with null.
void* AModule::GetExtension(uint32_t id)
{
    switch (id)
    {
    case 0: return GetExtension0();
    case 1: return GetExtension1();
    case 2: return GetExtension2();
    case 3: return GetExtension3();
    case 4: return GetExtension4();
    default:
        Common::LogError("Daemon::AModule::GetExtension", Common::kErrorInvalidParameter,
                         L"Asking for unknown extension %d", static_cast<int>(id));
        return nullptr;
    }
}

IModule* AModule::FindModule(const Common::GUID& classId)
{
    return m_manager ? m_manager->FindModule(classId) : nullptr;
}

// Start and stop events use the same counters as Start and Stop, with the module itself as
// requester, so a start event needs a stop event or a Stop call to balance it. Other codes succeed
// without effect. The event must not be null.
ErrorCode AModule::HandleEvent(const ModuleEvent* event)
{
    return Common::GuardBoundary(kHandleEvent,
                                 [&]() -> ErrorCode
                                 {
                                     switch (event->code)
                                     {
                                     case kModuleEventStart:
                                         LogRequest(L"Start", Self());
                                         return CountStart(kHandleEvent);
                                     case kModuleEventStop:
                                         LogRequest(L"Stop", Self());
                                         CountStop(kHandleEvent);
                                         return Common::kErrorNone;
                                     default: return Common::kErrorNone;
                                     }
                                 });
}

void AModule::LogRequest(const wchar_t* request, Common::IExtensible* requester)
{
    const wchar_t* requesterName = L"unknown object";
    if (requester)
    {
        // Asks for the module interface first because that yields a name. A null requester, or one
        // that is neither module nor manager, is logged as "unknown object".
        if (auto* module = static_cast<IModule*>(requester->QueryInterface(IModule::kIid)))
            requesterName = OrNull(module->GetName());
        else if (requester->QueryInterface(IDaemonManager::kIid))
            requesterName = L"daemon manager";
    }
    Common::LogMessage(Common::kLogTrace, Common::kLogCategory, L"%s: %s request on module %s (0x%p) from %s (0x%p)",
                       HostName(), request, OrNull(m_name), static_cast<void*>(Self()), requesterName,
                       static_cast<void*>(requester));
}

// The notice carries no state, so a manager that calls GetState during it sees the counters of
// that moment: still none on the first Init, already started on the first Start. Without a manager
// nothing happens.
void AModule::NotifyManager()
{
    if (m_manager)
        m_manager->OnModuleStateChanged();
}

ErrorCode AModule::CountInit()
{
    // Later calls are merely counted; dependencies and OnInit are left alone until the count has
    // returned to zero.
    if (m_initCount != 0)
    {
        ++m_initCount;
        return Common::kErrorNone;
    }
    // A failure here needs no undoing, since CollectDependencies fills m_dependencies only once it
    // has succeeded.
    ErrorCode code = LoadDependencies();
    if (code != Common::kErrorNone)
        return code;
    code = InitDependencies();
    if (code != Common::kErrorNone)
    {
        // InitDependencies has already uninitialised what it had initialised, so just the list is
        // left to drop. The next Init then collects it afresh.
        DropDependencies();
        return code;
    }
    code = Common::GuardBoundary(kInit, [this] { return OnInit(); });
    if (code != Common::kErrorNone)
    {
        // All dependencies are initialised at this point and must be released before the list is
        // cleared. OnUninit is not called, because OnInit did not succeed.
        UninitDependencies();
        DropDependencies();
        return code;
    }
    // Set before the notice, so that a Start made by the manager while handling it is accepted
    // although the init count is still 0.
    m_initialised = true;
    // The manager still sees the previous state while it handles the notice.
    NotifyManager();
    ++m_initCount;
    return Common::kErrorNone;
}

void AModule::CountUninit()
{
    // A surplus Uninit is ignored, which keeps the count from wrapping or going below zero.
    if (m_initCount == 0)
        return;
    if (m_initCount == 1)
    {
        // Whatever the stop notice makes the daemon ask, the module is on its
        // way out: a Start from inside it is refused.
        m_initialised = false;
        if (m_startCount > 0)
        {
            // Cleared at once, whatever its value: with three Starts outstanding OnStop still runs
            // once, and a Stop made from inside it finds 0 and returns.
            m_startCount = 0;
            RunStopTransition(kUninit);
        }
    }
    if (--m_initCount != 0)
        return;
    // OnUninit comes before the dependencies are released, so the module can still use the
    // interface pointers that UninitDependencies sets to null.
    Common::GuardBoundary(kUninit, [this] { OnUninit(); });
    UninitDependencies();
    DropDependencies();
    NotifyManager();
}

ErrorCode AModule::CountStart(const char* operation)
{
    // A module whose OnInit has not succeeded has nothing to start.
    if (!m_initialised)
        return Common::LogError(kStart, Common::kErrorInvalidOperation, nullptr);
    if (m_startCount != 0)
    {
        ++m_startCount;
        return Common::kErrorNone;
    }
    // Dependencies start in the order in which they were registered, before the module's own
    // OnStart. The optional flag plays no part here: an optional dependency that was initialised
    // must also start, or the whole Start fails.
    for (size_t i = 0; i < m_dependencies.size(); ++i)
    {
        const ErrorCode code = m_dependencies[i].module->Start(Self());
        if (code != Common::kErrorNone)
        {
            // Stops just those already started, last first. If the dependency at index 2 fails, 1
            // and then 0 are stopped, and 2 itself is not.
            while (i-- > 0)
                m_dependencies[i].module->Stop(Self());
            return code;
        }
    }
    const ErrorCode code = Common::GuardBoundary(operation, [this] { return OnStart(); });
    if (code != Common::kErrorNone)
    {
        // OnStart failed after all dependencies had started, so all of them are stopped; OnStop is
        // not called.
        StopDependencies();
        return code;
    }
    // Raised before the notice, unlike the init count, so the manager already sees the module as
    // started.
    ++m_startCount;
    NotifyManager();
    return Common::kErrorNone;
}

void AModule::CountStop(const char* operation)
{
    if (m_startCount == 0)
        return;
    // The count is already 0 when OnStop runs, so GetState no longer reports the module as started
    // there. After two Starts the first Stop just lowers the count to 1.
    if (--m_startCount == 0)
        RunStopTransition(operation);
}

// The caller must have brought m_startCount to 0. OnStop runs while the dependencies are still
// started, and its outcome is not looked at before they are stopped.
void AModule::RunStopTransition(const char* operation)
{
    Common::GuardBoundary(operation, [this] { OnStop(); });
    StopDependencies();
    NotifyManager();
}

ErrorCode AModule::LoadDependencies()
{
    // A flag is used because an empty list is ambiguous: it may mean that nothing was collected
    // yet or that the module has no dependencies.
    if (m_flags & kDependenciesLoaded)
        return Common::kErrorNone;
    return Common::GuardBoundary("Daemon::AModule::LoadDependencies", [this] { return CollectDependencies(); });
}

ErrorCode AModule::CollectDependencies()
{
    DependencyEnumTarget target;
    const ErrorCode code = EnumDependencies(&target);
    if (code != Common::kErrorNone)
        return code;
    std::vector<DependencyRecord>& records = target.Records();
    for (DependencyRecord& record : records)
    {
        record.module = FindModule(record.classId);
        if (record.module)
            continue;
        const GuidText classText = TextOf(record.classId);
        // Returns before m_dependencies or the loaded flag is touched, so a later Init looks for
        // the modules again.
        if (!(record.flags & kDependencyOptional))
            return Common::LogError("Daemon::AModule::LoadDependencies", Common::kErrorNotFound,
                                    L"Module %s requires dependent module %s, which was not found in the "
                                    L"daemon. Update your daemon module list accordingly.",
                                    OrNull(m_name), classText.text);
        Common::LogMessage(Common::kLogNote, Common::kLogCategory, L"Optional dependency %s not found for module %s",
                           classText.text, OrNull(m_name));
    }
    // Takes out the optional dependencies that were not found, so that the later loops can call
    // each record's module without testing it for null. The out variable of such a record is not
    // written.
    std::erase_if(records, [](const DependencyRecord& record) { return !record.module; });
    m_dependencies = std::move(records);
    m_flags |= kDependenciesLoaded;
    return Common::kErrorNone;
}

ErrorCode AModule::InitDependencies()
{
    // The index advances only after a success: erasing a record moves the next one to the same
    // index. If the optional record at 1 of three fails, the former record 2 is tried at 1 next.
    for (size_t i = 0; i < m_dependencies.size();)
    {
        const ErrorCode code = m_dependencies[i].module->Init(Self());
        if (code == Common::kErrorNone)
        {
            ++i;
            continue;
        }
        if (m_dependencies[i].flags & kDependencyOptional)
        {
            m_dependencies.erase(m_dependencies.begin() + static_cast<ptrdiff_t>(i));
            continue;
        }
        // A required dependency failed, so those before it are uninitialised in reverse order. No
        // out variable has been written yet.
        while (i-- > 0)
            m_dependencies[i].module->Uninit(Self());
        return code;
    }
    // Interfaces are fetched in a second pass, once all dependencies are initialised, so that each
    // module is asked after its own Init has succeeded.
    for (DependencyRecord& record : m_dependencies)
    {
        if (!record.out)
            continue;
        if (void* found = record.module->QueryInterface(record.interfaceId))
        {
            *record.out = found;
            continue;
        }
        const GuidText interfaceText = TextOf(record.interfaceId);
        const wchar_t* dependencyName = OrNull(record.module->GetName());
        // The module exists but lacks the interface: the variable becomes null, which the owner
        // must test for, and the dependency stays initialised and in the list.
        if (record.flags & kDependencyOptional)
        {
            *record.out = nullptr;
            Common::LogMessage(Common::kLogNote, Common::kLogCategory,
                               L"Optional interface %s not found in daemon module %s for module %s.",
                               interfaceText.text, dependencyName, OrNull(m_name));
            continue;
        }
        // The first pass is complete here, so the whole list can be released. This also clears the
        // out variables filled earlier in this loop.
        UninitDependencies();
        return Common::LogError("Daemon::AModule::InitDependencies", Common::kErrorNotFound,
                                L"Module %s requires interface %s, which was not found in daemon module %s.",
                                OrNull(m_name), interfaceText.text, dependencyName);
    }
    return Common::kErrorNone;
}

// Reverse of the order of initialisation, so a dependency registered later is released before an
// earlier one. The records stay in the list until DropDependencies.
void AModule::UninitDependencies()
{
    for (auto record = m_dependencies.rbegin(); record != m_dependencies.rend(); ++record)
    {
        // Cleared before the dependency's Uninit, so the owner holds no pointer into a module that
        // may be shutting down.
        if (record->out)
            *record->out = nullptr;
        record->module->Uninit(Self());
    }
}

void AModule::StopDependencies()
{
    for (auto record = m_dependencies.rbegin(); record != m_dependencies.rend(); ++record)
        record->module->Stop(Self());
}

void AModule::DropDependencies()
{
    m_dependencies.clear();
    // Without this the next Init would take the emptied list for a loaded one and run without its
    // dependencies.
    m_flags &= ~kDependenciesLoaded;
}
} // namespace Daemon
