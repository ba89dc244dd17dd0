// A stand-in for the daemon: loads a module library, lists, identifies and
// creates its modules through the entry points, finds each one's event handler
// as the daemon does and drives it through SetManager, Init, Start, Stop and
// Uninit by the contract's slots, printing every step and its result.
#include "common/StringUtils.h"
#include "tools/standin_daemon/CompanionModule.h"
#include "tools/standin_daemon/ModuleLibrary.h"
#include "tools/standin_daemon/RawSlots.h"
#include "tools/standin_daemon/StandInDaemonManager.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
using namespace StandIn;

constexpr unsigned int kNameSlots = 16;

void Print(const wchar_t* format, ...)
{
    wchar_t line[1024];
    va_list args;
    va_start(args, format);
    Common::FormatVW(line, 1024, format, args);
    va_end(args);
    char narrow[4096];
    const int length = WideCharToMultiByte(CP_UTF8, 0, line, -1, narrow, sizeof(narrow), nullptr, nullptr);
    if (length > 0)
    {
        fwrite(narrow, 1, static_cast<size_t>(length - 1), stdout);
        fputc('\n', stdout);
    }
}

std::wstring FullPath(const wchar_t* path)
{
    wchar_t full[MAX_PATH];
    const DWORD length = GetFullPathNameW(path, MAX_PATH, full, nullptr);
    return length > 0 && length < MAX_PATH ? std::wstring(full, length) : std::wstring(path);
}

std::wstring GuidText(const Common::GUID& guid)
{
    wchar_t text[Common::GUID::kTextLength];
    return Common::GUID::ToString(guid, text);
}

// One module from its name to its last Uninit; false when a step fails.
bool DriveModule(const CModuleLibrary& library, const wchar_t* name, CDaemonManager& manager,
                 CCompanionModule& companion)
{
    Common::GUID classId{};
    const int classResult = library.GetCLSIDFromModuleName(&classId, name);
    Print(L"GetCLSIDFromModuleName(%s): %d, %s", name, classResult, GuidText(classId).c_str());

    void* wrapper = library.CreateModule(name);
    if (!wrapper)
    {
        Print(L"CreateModule(%s): no module", name);
        return false;
    }
    Print(L"CreateModule(%s): wrapper 0x%p, interface version 0x%08X", name, wrapper,
          WrapperCall::GetInterfaceVersion(wrapper));
    void* module = WrapperCall::GetModule(wrapper);
    Print(L"GetModule: module 0x%p, name %s, friendly name %s, state %u", module,
          Common::OrNull(ModuleCall::GetName(module)), Common::OrNull(ModuleCall::GetFriendlyName(module)),
          ModuleCall::GetState(module));

    // Found as the daemon finds it, by the layout it was compiled with.
    void* handler = GetExtension(ExtensionProviderOf(module), Daemon::kExtensionEventHandler);
    Print(L"GetExtension(%u): event handler 0x%p", Daemon::kExtensionEventHandler, handler);

    manager.Watch(module);
    void* requester = manager.AsRequester();
    // Each call is named before it runs, so that the notices it sends stand under it.
    Print(L"SetManager");
    ModuleCall::SetManager(module, &manager);
    Print(L"  state %u", ModuleCall::GetState(module));

    Print(L"Init");
    const int initResult = ModuleCall::Init(module, requester);
    Print(L"  result %d, state %u", initResult, ModuleCall::GetState(module));
    if (initResult != 0)
        return false;
    Print(L"Start");
    const int startResult = ModuleCall::Start(module, requester);
    Print(L"  result %d, state %u", startResult, ModuleCall::GetState(module));
    if (startResult == 0)
    {
        // The companion reports the daemon's own process, as it reports the processes it watches.
        const DWORD self = GetCurrentProcessId();
        Print(L"Companion reports process %u: %u listener(s) called", static_cast<unsigned int>(self),
              static_cast<unsigned int>(companion.ReportProcess(self)));
        Print(L"Stop");
        ModuleCall::Stop(module, requester);
        Print(L"  state %u", ModuleCall::GetState(module));
    }
    Print(L"Uninit");
    ModuleCall::Uninit(module, requester);
    Print(L"  state %u", ModuleCall::GetState(module));
    manager.Watch(nullptr);

    library.ReleaseModule(wrapper);
    Print(L"ReleaseModule: done");
    return classResult == 0 && startResult == 0;
}
} // namespace

int wmain(int argc, wchar_t** argv)
{
    const std::wstring path = argc > 1 ? FullPath(argv[1]) : PathBesideExecutable(L"HalvornProfile.dll");

    CCompanionModule companion;
    CDaemonManager manager;
    manager.AddModule(kCompanionModuleClassId, &companion);
    manager.OnNotice([](uint32_t state) { Print(L"  notice OnModuleStateChanged: state %u", state); });
    Print(L"Daemon modules: %s %s", companion.GetName(), GuidText(kCompanionModuleClassId).c_str());

    CModuleLibrary library;
    if (!library.Load(path.c_str()))
    {
        Print(L"LoadLibraryW(%s): error %u", path.c_str(), static_cast<unsigned int>(GetLastError()));
        return 1;
    }
    Print(L"LoadLibraryW(%s): loaded", path.c_str());

    std::vector<wchar_t> names(kNameSlots * DynamicModuleHost::kModuleNameSlot, L'\0');
    const int namesResult = library.GetModuleNames(names.data(), kNameSlots);
    Print(L"GetModuleNames(%u slots): %d", kNameSlots, namesResult);
    bool succeeded = namesResult == 0;
    for (unsigned int i = 0; i < kNameSlots && succeeded; ++i)
    {
        const wchar_t* name = names.data() + DynamicModuleHost::kModuleNameSlot * i;
        if (!*name)
            break;
        Print(L"  slot %u: %s", i, name);
        succeeded = DriveModule(library, name, manager, companion);
    }

    const bool freed = library.Free();
    Print(L"FreeLibrary: %s", freed ? L"freed" : L"failed");
    succeeded = succeeded && freed;
    Print(succeeded ? L"Every step succeeded" : L"A step failed");
    fflush(stdout);
    return succeeded ? 0 : 1;
}
