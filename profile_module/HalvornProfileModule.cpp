/*
 * Keeps a profile for each executable path that is reported to it. Initialisation builds the data
 * systems, the profiles store and the white list and finds the companion module; starting then
 * connects the two sources of reports, the foreground watcher and the companion's process events.
 * Both end in EnsureProfileForProcess, possibly on different threads, so m_profileLock guards the
 * store and the white list there. OnInit must succeed before OnStart can, and OnStop belongs
 * before OnUninit, since the reports use the objects that OnUninit deletes.
 */
#include "profile_module/HalvornProfileModule.h"

#include "common/Boundary.h"
#include "common/Log.h"
#include "models/settings/HalvornChannelsDataSystem.h"
#include "models/state/HalvornDataSystem.h"
#include "storage/ProductIdentity.h"

namespace
{
using CLock = Common::CLockGuard<Common::CCriticalSection>;

constexpr char kInitComponents[] = "CHalvornProfileModule::InitComponents";

// The pointer is taken by reference and nulled, so a repeated call does nothing.
template <class T> void ReleaseRoot(T*& root)
{
    if (root)
        root->Release();
    root = nullptr;
}

template <class T> void DeleteField(T*& field)
{
    delete field;
    field = nullptr;
}

// The filling's result is not looked at: without the product's information
// the descriptor keeps its defaults.
ProductDesc ProductDescriptor()
{
    ProductDesc desc;
    DataSystem::GetProductDesc(desc);
    return desc;
}
} // namespace

CHalvornProfileModule* CHalvornProfileModule::GetInstance()
{
    static CHalvornProfileModule instance;
    return &instance;
}

CHalvornProfileModule::CHalvornProfileModule() : AModule(L"HalvornProfile", L"Halvorn Profile") {}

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
    const Common::ErrorCode code = Models::CreateHalvornDataSystem(&m_state, 0, ProductDescriptor(), nullptr);
    if (code != Common::kErrorNone)
        return code;
    // InitComponents undoes its own steps when it fails, so only the state model made here is left
    // to release.
    const Common::ErrorCode componentsCode = InitComponents();
    if (componentsCode != Common::kErrorNone)
        ReleaseRoot(m_state);
    return componentsCode;
}

// Each nested step relies on the one outside it, and a failure unwinds them from the inside out:
// if the white list cannot be created, the store is deleted and then the settings are released.
Common::ErrorCode CHalvornProfileModule::InitComponents()
{
    Common::ErrorCode code =
        Models::CreateHalvornChannelsDataSystem(&m_settings, 0, ProductDescriptor(), nullptr, nullptr);
    if (code != Common::kErrorNone)
        return code;
    code = CProfilesStore::Open(m_state, &m_profiles);
    if (code == Common::kErrorNone)
    {
        code = CWhiteList::Create(m_profiles, &m_whiteList);
        if (code == Common::kErrorNone)
        {
            m_companion = FindModule(kCompanionModuleClassId);
            m_processEvents =
                m_companion ? static_cast<IProcessEventSource*>(m_companion->QueryInterface(IProcessEventSource::kIid))
                            : nullptr;
            // The companion is required: its absence gives kErrorNotFound, a companion without the
            // event interface kErrorUnavailable, and either fails the initialisation.
            if (!m_companion)
                code = Common::LogError(kInitComponents, Common::kErrorNotFound, nullptr);
            else if (!m_processEvents)
                code = Common::LogError(kInitComponents, Common::kErrorUnavailable, nullptr);
            if (code == Common::kErrorNone)
                return code;
            m_watcher.ClearListeners();
            DeleteField(m_whiteList);
        }
        DeleteField(m_profiles);
    }
    ReleaseRoot(m_settings);
    return code;
}

Common::ErrorCode CHalvornProfileModule::OnStart()
{
    // The daemon's event 5 can reach a module that was never initialised.
    if (!m_whiteList || !m_processEvents)
        return Common::kErrorInvalidOperation;
    // Without a timer the module runs without foreground reports.
    m_watcher.Start();
    Common::ErrorCode code = m_watcher.AddListener(this);
    if (code != Common::kErrorNone)
    {
        m_watcher.Stop();
        return code;
    }
    // A failure takes back what was done before it: a refused registration still removes the
    // watcher's listener and stops the timer.
    code = m_processEvents->RegisterListener(this);
    if (code == Common::kErrorNone)
    {
        // Reports can already arrive from both sources at this point, so the first synchronisation
        // needs the lock as well.
        CLock lock(m_profileLock);
        code = m_whiteList->SyncToProfiles();
        if (code == Common::kErrorNone)
            return code;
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
    // The order is the reverse of the building: the white list was created on the store, and the
    // store was opened on the state model.
    m_watcher.ClearListeners();
    DeleteField(m_whiteList);
    DeleteField(m_profiles);
    ReleaseRoot(m_state);
    ReleaseRoot(m_settings);
    return Common::kErrorNone;
}

void CHalvornProfileModule::OnForegroundProcessChanged(const ProcessInfo* record)
{
    Common::GuardBoundary("CHalvornProfileModule::OnForegroundProcessChanged",
                          [&]
                          {
                              // Each foreground change sets this setting to false. If the item is
                              // missing or holds no bool, the step is passed over and the profile
                              // is still looked after.
                              DataSystem::IItem* item = nullptr;
                              if (m_settings->GetItemByPath(L"CommonGraphics.bTestMode", &item) == Common::kErrorNone &&
                                  item)
                              {
                                  auto* testMode = static_cast<DataSystem::ITypedValue<bool>*>(
                                      item->QueryInterface(DataSystem::ITypedValue<bool>::kIid));
                                  if (testMode)
                                      testMode->SetValue(false);
                              }
                              // Anything but 1 ends the report. The test comes after the setting
                              // is written, so a process that does not qualify still resets it.
                              if (m_processEvents->IsProcessEligible(record->uProcessId) != 1)
                                  return;
                              EnsureProfileForProcess(record);
                          });
}

// Takes only the id from the event and describes the process anew. One that is gone by then is
// dropped, and eligibility is not asked on this road.
int CHalvornProfileModule::OnProcessEvent(const ProcessEvent* event)
{
    Common::GuardBoundary("CHalvornProfileModule::OnProcessEvent",
                          [&]
                          {
                              ProcessInfo record = ProcessInfo::Empty(event->uProcessId);
                              if (GetProcessInfo(event->uProcessId, &record) == Common::kErrorNone)
                                  EnsureProfileForProcess(&record);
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

// The caller holds m_profileLock.
Common::ErrorCode CHalvornProfileModule::EnsureProfileLocked(const ProcessInfo* record)
{
    DataSystem::IStore* found = nullptr;
    m_profiles->FindProfileByPath(record->szImagePath, &found);
    if (found)
        return Common::kErrorNone;
    // The synchronisation can bring in a profile for this very path, so the lookup is repeated
    // before one is added. Its own result is not looked at: a failure only means that the second
    // lookup decides.
    m_whiteList->SyncToProfiles();
    m_profiles->FindProfileByPath(record->szImagePath, &found);
    if (found)
        return Common::kErrorNone;
    InstalledAppRecord application{};
    // The file name serves unless an installed application supplies a display name. Both texts
    // live until AddProfile returns.
    const wchar_t* name = record->szExeName;
    if (m_finder.FindByExecutablePath(record->szImagePath, &application) == Common::kErrorNone)
        name = application.szDisplayName;
    return m_profiles->AddProfile(name, record->szImagePath, false);
}
