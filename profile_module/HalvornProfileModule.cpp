#include "profile_module/HalvornProfileModule.h"

#include "common/Boundary.h"
#include "common/Log.h"
#include "models/settings/HalvornChannelsDataSystem.h"
#include "models/settings/HalvornChannelsModel.h"
#include "models/state/HalvornDataSystem.h"
#include "storage/ProductIdentity.h"

#include <utility>

namespace
{
using CLock = Common::CLockGuard<Common::CCriticalSection>;

constexpr char kInitComponents[] = "CHalvornProfileModule::InitComponents";

// Set to false on every foreground change, looked up by its path text.
constexpr const Models::TableRow& kTestMode = Models::RowOf<Models::HalvornChannelsModel, "CommonGraphics.bTestMode">;

ProductDesc ProductDescriptor()
{
    ProductDesc desc;
    // Without the product's information the descriptor keeps its defaults.
    static_cast<void>(DataSystem::GetProductDesc(desc));
    return desc;
}
} // namespace

CHalvornProfileModule* CHalvornProfileModule::GetInstance()
{
    static CHalvornProfileModule instance;
    return &instance;
}

CHalvornProfileModule::CHalvornProfileModule() : AModule(L"HalvornProfile", L"Halvorn Profile") {}

CHalvornProfileModule::~CHalvornProfileModule()
{
    // The daemon uninitialises the module before it unloads the library. What
    // a skipped OnUninit left is let go, not released: the statics a model's
    // release uses were built after the module object and are gone already.
    m_whiteList.Detach();
    m_profiles.Detach();
    m_state.Detach();
    m_settings.Detach();
}

void* CHalvornProfileModule::DeletingDestructor(unsigned int flags)
{
    return AModule::DeletingDestructor(flags);
}

Common::ErrorCode CHalvornProfileModule::HandleEvent(const Daemon::ModuleEvent* event)
{
    return AModule::HandleEvent(event);
}

void* CHalvornProfileModule::GetExtension1()
{
    // The cast is needed because the result is a void pointer: with several base classes the
    // handler's part can lie at another address than the object, and the caller could not correct
    // for that.
    return static_cast<Daemon::IModuleEventHandler*>(this);
}

Common::ErrorCode CHalvornProfileModule::OnInit()
{
    Common::CCountedRef<DataSystem::IDataSystem> state;
    const Common::ErrorCode code = Models::CreateHalvornDataSystem(state.Receive(), 0, ProductDescriptor(), nullptr);
    if (code != Common::kErrorNone)
        return code;
    const Common::ErrorCode componentsCode = InitComponents(state.Get());
    if (componentsCode == Common::kErrorNone)
        m_state = std::move(state);
    return componentsCode;
}

// The parts become the module's only when every step has succeeded: until
// then local owners hold them, so that a failure releases what was made, last
// first, before the caller releases the state root.
Common::ErrorCode CHalvornProfileModule::InitComponents(DataSystem::IDataSystem* state)
{
    Common::CCountedRef<DataSystem::IDataSystem> settings;
    Common::ErrorCode code =
        Models::CreateHalvornChannelsDataSystem(settings.Receive(), 0, ProductDescriptor(), nullptr, nullptr);
    if (code != Common::kErrorNone)
        return code;
    Common::CScopedObject<CProfilesStore> profiles;
    code = CProfilesStore::Open(state, profiles.Receive());
    if (code != Common::kErrorNone)
        return code;
    Common::CScopedObject<CWhiteList> whiteList;
    code = CWhiteList::Create(profiles.Get(), whiteList.Receive());
    if (code != Common::kErrorNone)
        return code;
    m_companion = FindModule(kCompanionModuleClassId);
    m_processEvents = m_companion
                          ? static_cast<IProcessEventSource*>(m_companion->QueryInterface(IProcessEventSource::kIid))
                          : nullptr;
    if (!m_companion)
        code = Common::LogError(kInitComponents, Common::kErrorNotFound, nullptr);
    else if (!m_processEvents)
        code = Common::LogError(kInitComponents, Common::kErrorUnavailable, nullptr);
    if (code != Common::kErrorNone)
    {
        m_watcher.ClearListeners();
        return code;
    }
    m_settings = std::move(settings);
    m_profiles.Reset(profiles.Detach());
    m_whiteList.Reset(whiteList.Detach());
    return Common::kErrorNone;
}

Common::ErrorCode CHalvornProfileModule::OnStart()
{
    // The daemon's event 5 can reach a module that was never initialised.
    if (!m_whiteList || !m_processEvents)
        return Common::kErrorInvalidOperation;
    // Without a timer the module runs without foreground reports.
    static_cast<void>(m_watcher.Start());
    Common::ErrorCode code = m_watcher.AddListener(this);
    if (code != Common::kErrorNone)
    {
        m_watcher.Stop();
        return code;
    }
    code = m_processEvents->RegisterListener(this);
    if (code == Common::kErrorNone)
    {
        {
            CLock lock(m_profileLock);
            code = m_whiteList.Get()->SyncToProfiles();
        }
        if (code == Common::kErrorNone)
            return code;
        // Unregistering waits for a report in progress, which may be waiting
        // for the profile lock: it is let go first.
        m_processEvents->UnregisterListener(this);
    }
    m_watcher.RemoveListener(this);
    m_watcher.Stop();
    return code;
}

Common::ErrorCode CHalvornProfileModule::OnStop()
{
    // The pointer is null when initialisation did not get as far as the companion.
    if (m_processEvents)
        m_processEvents->UnregisterListener(this);
    m_watcher.RemoveListener(this);
    m_watcher.Stop();
    return Common::kErrorNone;
}

Common::ErrorCode CHalvornProfileModule::OnUninit()
{
    m_watcher.ClearListeners();
    m_whiteList.Reset();
    m_profiles.Reset();
    m_state.Reset();
    m_settings.Reset();
    return Common::kErrorNone;
}

void CHalvornProfileModule::OnForegroundProcessChanged(const ProcessInfo* record)
{
    Common::GuardBoundary("CHalvornProfileModule::OnForegroundProcessChanged",
                          [&]
                          {
                              DataSystem::IItem* item = nullptr;
                              if (m_settings->GetItemByPath(kTestMode.Path(), &item) == Common::kErrorNone && item)
                              {
                                  auto* testMode = static_cast<DataSystem::ITypedValue<bool>*>(
                                      item->QueryInterface(DataSystem::ITypedValue<bool>::kIid));
                                  // A test mode that cannot be cleared does not hold the report up.
                                  if (testMode)
                                      static_cast<void>(testMode->SetValue(false));
                              }
                              if (m_processEvents->IsProcessEligible(record->uProcessId) != 1)
                                  return;
                              // The listener has no one to tell of a profile left unmade.
                              static_cast<void>(EnsureProfileForProcess(record));
                          });
}

int CHalvornProfileModule::OnProcessEvent(const ProcessEvent* event)
{
    Common::GuardBoundary("CHalvornProfileModule::OnProcessEvent",
                          [&]
                          {
                              ProcessInfo record = ProcessInfo::Empty(event->uProcessId);
                              if (GetProcessInfo(event->uProcessId, &record) == Common::kErrorNone)
                                  // The companion is told 0 whatever became of the profile.
                                  static_cast<void>(EnsureProfileForProcess(&record));
                          });
    return 0;
}

Common::ErrorCode CHalvornProfileModule::EnsureProfileForProcess(const ProcessInfo* record)
{
    return Common::GuardBoundary("CHalvornProfileModule::EnsureProfileForProcess",
                                 [&]
                                 {
                                     // Such a profile would never be found nor purged: each report
                                     // of the process would add another.
                                     if (!record->szImagePath[0])
                                         return static_cast<Common::ErrorCode>(Common::kErrorNotFound);
                                     // Covers the lookup and the addition together: reports of one
                                     // process from the timer and from the companion could
                                     // otherwise both find nothing and add two profiles.
                                     CLock lock(m_profileLock);
                                     return EnsureProfileLocked(record);
                                 });
}

Common::ErrorCode CHalvornProfileModule::EnsureProfileLocked(const ProcessInfo* record)
{
    DataSystem::IStore* found = nullptr;
    // Always 0: `found` answers.
    static_cast<void>(m_profiles.Get()->FindProfileByPath(record->szImagePath, &found));
    if (found)
        return Common::kErrorNone;
    // Always 0: each entry that cannot be answered or added is passed over.
    static_cast<void>(m_whiteList.Get()->SyncToProfiles());
    // Always 0, as above.
    static_cast<void>(m_profiles.Get()->FindProfileByPath(record->szImagePath, &found));
    if (found)
        return Common::kErrorNone;
    InstalledAppRecord application{};
    const wchar_t* name = record->szExeName;
    if (m_finder.FindByExecutablePath(record->szImagePath, &application) == Common::kErrorNone)
        name = application.szDisplayName;
    return m_profiles.Get()->AddProfile(name, record->szImagePath, false);
}
