#pragma once

#include "module_host/Exports.h"

#include <windows.h>

#include <string>

namespace StandIn
{
// A module library loaded by the daemon, with its four entry points. It owns
// the library handle and frees it when it goes.
class CModuleLibrary
{
public:
    CModuleLibrary() = default;
    ~CModuleLibrary() { Free(); }
    CModuleLibrary(const CModuleLibrary&) = delete;
    CModuleLibrary& operator=(const CModuleLibrary&) = delete;

    // False when the library cannot be loaded or lacks an entry point; the
    // system error is then GetLastError's.
    bool Load(const wchar_t* path);
    // False when the system refuses to free it; true when nothing is loaded.
    bool Free();
    bool IsLoaded() const { return m_library != nullptr; }

    void* CreateModule(const wchar_t* name) const { return m_createModule(name); }
    Common::ErrorCode GetCLSIDFromModuleName(Common::GUID* out, const wchar_t* name) const
    {
        return m_getClassId(out, name);
    }
    Common::ErrorCode GetModuleNames(wchar_t* buffer, unsigned int slotCount) const
    {
        return m_getModuleNames(buffer, slotCount);
    }
    void ReleaseModule(void* wrapper) const
    {
        m_releaseModule(static_cast<DynamicModuleHost::IDynamicModule*>(wrapper));
    }

private:
    HMODULE m_library = nullptr;
    DynamicModuleHost::CreateModuleFunction m_createModule = nullptr;
    DynamicModuleHost::GetCLSIDFromModuleNameFunction m_getClassId = nullptr;
    DynamicModuleHost::GetModuleNamesFunction m_getModuleNames = nullptr;
    DynamicModuleHost::ReleaseModuleFunction m_releaseModule = nullptr;
};

// The full path of `fileName` in the folder of the running executable.
std::wstring PathBesideExecutable(const wchar_t* fileName);
} // namespace StandIn
