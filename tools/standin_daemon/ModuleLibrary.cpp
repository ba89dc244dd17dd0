/*
 * Loads a module library and resolves its four entry points, giving up the library if one is
 * missing. Load first frees what is already held. The calls through the entry points check no
 * pointer, so they need a successful Load.
 */
#include "tools/standin_daemon/ModuleLibrary.h"

#include <vector>

namespace StandIn
{
namespace
{
template <class Function> bool Resolve(HMODULE library, const char* name, Function& out)
{
    out = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    return out != nullptr;
}
} // namespace

bool CModuleLibrary::Load(const wchar_t* path)
{
    if (!Free())
        return false;
    m_library = LoadLibraryW(path);
    if (!m_library)
        return false;
    if (Resolve(m_library, "CreateModule", m_createModule) &&
        Resolve(m_library, "GetCLSIDFromModuleName", m_getClassId) &&
        Resolve(m_library, "GetModuleNames", m_getModuleNames) && Resolve(m_library, "ReleaseModule", m_releaseModule))
        return true;
    // Saved because Free may overwrite the error that the failed lookup left.
    const DWORD error = GetLastError();
    Free();
    SetLastError(error);
    return false;
}

bool CModuleLibrary::Free()
{
    if (!m_library)
        return true;
    if (!FreeLibrary(m_library))
        return false;
    // Cleared only after the system agreed, so a refused free keeps the handle for another try.
    m_library = nullptr;
    m_createModule = nullptr;
    m_getClassId = nullptr;
    m_getModuleNames = nullptr;
    m_releaseModule = nullptr;
    return true;
}

std::wstring PathBesideExecutable(const wchar_t* fileName)
{
    std::vector<wchar_t> path(MAX_PATH);
    DWORD length;
    // A result equal to the buffer size means truncation, so 260 characters grow to 520.
    while ((length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()))) >= path.size())
        path.resize(path.size() * 2);
    std::wstring folder(path.data(), length);
    // Keeps the separator; without one, npos + 1 wraps to 0 and the folder becomes empty.
    folder.erase(folder.find_last_of(L"\\/") + 1);
    return folder + fileName;
}
} // namespace StandIn
