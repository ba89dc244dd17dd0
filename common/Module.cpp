/*
 * Finds the module by an address inside it, and falls back on the linker's image base symbol when
 * the lookup fails.
 */
#include "common/Module.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

HMODULE GetCurrentModuleHandle()
{
    HMODULE module = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&GetCurrentModuleHandle), &module))
        return module;
    return reinterpret_cast<HMODULE>(&__ImageBase);
}
