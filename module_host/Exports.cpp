// The library's exported entry points for the daemon.
#include "module_host/Exports.h"

#include "common/Boundary.h"
#include "module_host/ModuleTable.h"

#include <type_traits>

using namespace DynamicModuleHost;

extern "C" __declspec(dllexport) IDynamicModule* CreateModule(const wchar_t* name)
{
    // The table is fetched inside the lambda, so building it on a first call also runs under the
    // guard. The qualified name picks the worker that takes a table, not this export.
    return Common::GuardBoundary(
        "DynamicModuleHost::CreateModule",
        [&] { return DynamicModuleHost::CreateModule(GetLibraryModuleTable(), name); },
        static_cast<IDynamicModule*>(nullptr));
}

extern "C" __declspec(dllexport) Common::ErrorCode GetCLSIDFromModuleName(Common::GUID* out, const wchar_t* name)
{
    return Common::GuardBoundary(
        "DynamicModuleHost::GetCLSIDFromModuleName",
        [&] { return DynamicModuleHost::GetCLSIDFromModuleName(GetLibraryModuleTable(), out, name); });
}

extern "C" __declspec(dllexport) Common::ErrorCode GetModuleNames(wchar_t* buffer, unsigned int slotCount)
{
    return Common::GuardBoundary(
        "DynamicModuleHost::GetModuleNames",
        [&] { return DynamicModuleHost::GetModuleNames(GetLibraryModuleTable(), buffer, slotCount); });
}

// The table still points at the wrapper, and a later CreateModule for that name returns it again,
// so freeing it here would leave a dangling entry.
extern "C" __declspec(dllexport) void ReleaseModule(IDynamicModule*) {}

// Names exported as extern "C" carry no parameter types, so these checks stop the build when a
// signature departs from the header's.
static_assert(std::is_same_v<decltype(&::CreateModule), CreateModuleFunction>);
static_assert(std::is_same_v<decltype(&::GetCLSIDFromModuleName), GetCLSIDFromModuleNameFunction>);
static_assert(std::is_same_v<decltype(&::GetModuleNames), GetModuleNamesFunction>);
static_assert(std::is_same_v<decltype(&::ReleaseModule), ReleaseModuleFunction>);
