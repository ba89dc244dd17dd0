#pragma once

// Counts the registry calls a benchmark program makes, by pointing the
// program's own imports of the registry functions at counting stand-ins.
// Everything the program links statically (the module's layers) calls through
// those imports, so the count covers them. The file-system calls the finder
// and the profiles make can be counted the same way, apart.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

namespace BenchMachine
{
// Every thread's registry calls.
inline std::atomic<uint64_t> g_calls{0};
// Every thread's file-system calls, once CountFileCalls has run.
inline std::atomic<uint64_t> g_fileCalls{0};

// What the calling thread made: work measured on one thread leaves out what
// pool threads do meanwhile.
enum CallKind
{
    kRegistryCall,
    kFileCall,
};
inline thread_local uint64_t t_calls[2] = {};

// Calls per registry function, for the breakdown of one creation.
struct FunctionCount
{
    const char* name;
    std::atomic<uint64_t>* calls;
};
inline std::vector<FunctionCount> g_functions;

template <class Signature, int Id, CallKind Kind = kRegistryCall> struct Hook;
template <class R, class... A, int Id, CallKind Kind> struct Hook<R (*)(A...), Id, Kind>
{
    static inline R (*original)(A...) = nullptr;
    static inline std::atomic<uint64_t> calls{0};
    // Sees every call before it is made, while set: a recording outside the
    // measurement, on whichever thread calls.
    static inline std::atomic<void (*)(A...)> observer{nullptr};
    static R Call(A... arguments)
    {
        (Kind == kRegistryCall ? g_calls : g_fileCalls).fetch_add(1, std::memory_order_relaxed);
        // Reaching thread-local data may reset the last error, which a caller
        // may still read after its previous call.
        const DWORD error = GetLastError();
        ++t_calls[Kind];
        SetLastError(error);
        calls.fetch_add(1, std::memory_order_relaxed);
        if (void (*observe)(A...) = observer.load())
        {
            observe(arguments...);
            SetLastError(error);
        }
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

// The change requests' hook, whose observer tells which keys are watched.
using NotifyHook = Hook<decltype(&RegNotifyChangeKeyValue), 0>;

#define HP_COUNT_CALLS(function) Redirect<Hook<decltype(&function), __LINE__>>(#function)
#define HP_COUNT_FILE_CALLS(function) Redirect<Hook<decltype(&function), __LINE__, kFileCall>>(#function)

inline void CountRegistryCalls()
{
    HP_COUNT_CALLS(RegCloseKey);
    HP_COUNT_CALLS(RegCreateKeyExW);
    HP_COUNT_CALLS(RegDeleteKeyValueW);
    HP_COUNT_CALLS(RegDeleteTreeW);
    HP_COUNT_CALLS(RegEnumKeyExW);
    HP_COUNT_CALLS(RegEnumValueW);
    HP_COUNT_CALLS(RegGetValueW);
    Redirect<NotifyHook>("RegNotifyChangeKeyValue");
    HP_COUNT_CALLS(RegOpenKeyExW);
    HP_COUNT_CALLS(RegQueryInfoKeyW);
    HP_COUNT_CALLS(RegQueryValueExW);
    HP_COUNT_CALLS(RegSetKeyValueW);
    HP_COUNT_CALLS(RegSetValueExW);
}

// The calls that read folders and files or make paths absolute.
inline void CountFileCalls()
{
    HP_COUNT_FILE_CALLS(CloseHandle);
    HP_COUNT_FILE_CALLS(CreateFileW);
    HP_COUNT_FILE_CALLS(FindClose);
    HP_COUNT_FILE_CALLS(FindFirstFileW);
    HP_COUNT_FILE_CALLS(FindNextFileW);
    HP_COUNT_FILE_CALLS(GetFileAttributesW);
    HP_COUNT_FILE_CALLS(GetFileSizeEx);
    HP_COUNT_FILE_CALLS(GetFullPathNameW);
    HP_COUNT_FILE_CALLS(ReadFile);
}
} // namespace BenchMachine
