#pragma once

// Counts the registry calls a benchmark program makes, by pointing the
// program's own imports of the registry functions at counting stand-ins.
// Everything the program links statically (the module's layers) calls through
// those imports, so the count covers them.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

namespace BenchMachine
{
inline std::atomic<uint64_t> g_calls{0};

// Calls per registry function, for the breakdown of one creation.
struct FunctionCount
{
    const char* name;
    std::atomic<uint64_t>* calls;
};
inline std::vector<FunctionCount> g_functions;

template <class Signature, int Id> struct Hook;
template <class R, class... A, int Id> struct Hook<R (*)(A...), Id>
{
    static inline R (*original)(A...) = nullptr;
    static inline std::atomic<uint64_t> calls{0};
    static R Call(A... arguments)
    {
        g_calls.fetch_add(1, std::memory_order_relaxed);
        calls.fetch_add(1, std::memory_order_relaxed);
        return original(arguments...);
    }
};

// Points this program's import of `name` at `replacement`.
template <class H> void Redirect(const char* name)
{
    auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* module = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); module->Name;
         ++module)
    {
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->OriginalFirstThunk);
        auto* thunks = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++thunks)
        {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (strcmp(reinterpret_cast<const char*>(byName->Name), name) != 0)
                continue;
            DWORD protection = 0;
            VirtualProtect(&thunks->u1.Function, sizeof(thunks->u1.Function), PAGE_READWRITE, &protection);
            H::original = reinterpret_cast<decltype(H::original)>(thunks->u1.Function);
            thunks->u1.Function = reinterpret_cast<ULONG_PTR>(&H::Call);
            VirtualProtect(&thunks->u1.Function, sizeof(thunks->u1.Function), protection, &protection);
            g_functions.push_back({name, &H::calls});
        }
    }
}

#define HP_COUNT_CALLS(function) Redirect<Hook<decltype(&function), __LINE__>>(#function)

inline void CountRegistryCalls()
{
    HP_COUNT_CALLS(RegCloseKey);
    HP_COUNT_CALLS(RegCreateKeyExW);
    HP_COUNT_CALLS(RegDeleteKeyValueW);
    HP_COUNT_CALLS(RegDeleteTreeW);
    HP_COUNT_CALLS(RegEnumKeyExW);
    HP_COUNT_CALLS(RegEnumValueW);
    HP_COUNT_CALLS(RegGetValueW);
    HP_COUNT_CALLS(RegNotifyChangeKeyValue);
    HP_COUNT_CALLS(RegOpenKeyExW);
    HP_COUNT_CALLS(RegQueryInfoKeyW);
    HP_COUNT_CALLS(RegQueryValueExW);
    HP_COUNT_CALLS(RegSetKeyValueW);
    HP_COUNT_CALLS(RegSetValueExW);
}
} // namespace BenchMachine
