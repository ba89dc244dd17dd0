/*
 * Reads back what a model stored and replays it as plain registry calls. Capture walks a key tree
 * into a Layout, whose value records name their key by its index in `keys`, so that list must keep
 * its order. RecordWatches collects the change requests made meanwhile through a hook and a list
 * guarded by one lock, and MarkWatched joins them to the captured keys by path. RawLoop then needs
 * nothing but the marked Layout.
 */
#include "tools/model_benchmark/ModelLayout.h"

#include "tools/bench_machine/RegistryCallCounter.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace ModelBench
{
namespace
{
// The system's name of an open key, "\REGISTRY\MACHINE\..." for one below
// HKEY_LOCAL_MACHINE; empty when it cannot be told.
std::wstring KeyName(HKEY key)
{
    using QueryKey = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    constexpr int kKeyNameInformation = 3;
    // Looked up once; when the function is not found the pointer stays null and each name comes
    // back empty.
    static const QueryKey queryKey = reinterpret_cast<QueryKey>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryKey")));
    // The answer: the name's length in bytes, then the name without terminator.
    alignas(ULONG) BYTE information[sizeof(ULONG) + 2048 * sizeof(wchar_t)];
    ULONG returned = 0;
    if (!queryKey || queryKey(key, kKeyNameInformation, information, sizeof(information), &returned) != 0)
        return {};
    ULONG bytes = 0;
    memcpy(&bytes, information, sizeof(bytes));
    // The length read from the answer is used only when the bytes returned really cover it.
    if (returned < sizeof(ULONG) + bytes)
        return {};
    std::wstring name(bytes / sizeof(wchar_t), L'\0');
    memcpy(name.data(), information + sizeof(ULONG), name.size() * sizeof(wchar_t));
    return name;
}

bool SameName(const std::wstring& one, const std::wstring& other)
{
    // Registry names ignore case, hence TRUE; the ordinal comparison does not depend on the user's
    // locale.
    return CompareStringOrdinal(one.c_str(), static_cast<int>(one.size()), other.c_str(),
                                static_cast<int>(other.size()), TRUE) == CSTR_EQUAL;
}

// Guards the pointer below, since the hook may run on any thread; a null pointer means nobody is
// recording.
std::mutex g_recordLock;
std::vector<WatchRequest>* g_recorded = nullptr;

void Record(HKEY key, BOOL subtree, DWORD filter, HANDLE, BOOL)
{
    // The closing backslash belongs to the prefix: "\REGISTRY\MACHINE\Software\X" becomes
    // "Software\X", the form Capture keeps. A name outside this root is cleared.
    static const std::wstring kMachine = L"\\REGISTRY\\MACHINE\\";
    std::wstring name = KeyName(key);
    if (name.size() > kMachine.size() && SameName(name.substr(0, kMachine.size()), kMachine))
        name.erase(0, kMachine.size());
    else
        name.clear();
    // The name is worked out before the lock is taken, so threads wait for each other only while
    // the list grows.
    const std::lock_guard<std::mutex> held(g_recordLock);
    if (g_recorded)
        g_recorded->push_back({std::move(name), subtree, filter});
}

// Does nothing: RawLoop needs a wait to be registered, not an answer to it.
void CALLBACK Signalled(void*, BOOLEAN) {}

// Finds out by trying: Windows refuses a non-volatile key below a volatile one with its own error
// code. When the attempt succeeds the new child is deleted at once, before Capture lists the
// subkeys.
bool IsVolatile(const std::wstring& path)
{
    HKEY probe = nullptr;
    const std::wstring child = path + L"\\probe";
    const LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, child.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &probe, nullptr);
    if (status == ERROR_SUCCESS)
    {
        RegCloseKey(probe);
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, child.c_str(), KEY_WOW64_64KEY, 0);
    }
    return status == ERROR_CHILD_MUST_BE_VOLATILE;
}
} // namespace

void Capture(const std::wstring& path, Layout& layout)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return;
    // An index, not a pointer, since the recursion below makes the vector grow and move.
    const size_t index = layout.keys.size();
    layout.keys.push_back({path, IsVolatile(path)});
    for (DWORD k = 0;; ++k)
    {
        wchar_t name[256];
        // The call overwrites the length, so it is set anew for each name.
        DWORD length = 256;
        BYTE data[4096];
        DWORD size = sizeof(data);
        DWORD type = 0;
        if (RegEnumValueW(key, k, name, &length, nullptr, &type, data, &size) != ERROR_SUCCESS)
            break;
        layout.values.push_back({index, name, type, std::vector<BYTE>(data, data + size)});
    }
    // The names are gathered first so that the key is closed before the recursion and no level
    // keeps a handle open.
    std::vector<std::wstring> children;
    for (DWORD k = 0;; ++k)
    {
        wchar_t name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(key, k, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        children.push_back(name);
    }
    RegCloseKey(key);
    for (const std::wstring& child : children)
        Capture(path + L"\\" + child, layout);
}

std::vector<WatchRequest> RecordWatches(const std::function<void()>& work)
{
    std::vector<WatchRequest> requests;
    {
        const std::lock_guard<std::mutex> held(g_recordLock);
        g_recorded = &requests;
    }
    // The list is in place before the hook is set, and the hook is taken down before the list is
    // withdrawn. A call still inside Record at that moment finds, under the lock, either the list
    // or null.
    BenchMachine::NotifyHook::observer.store(&Record);
    work();
    BenchMachine::NotifyHook::observer.store(nullptr);
    const std::lock_guard<std::mutex> held(g_recordLock);
    g_recorded = nullptr;
    return requests;
}

bool MarkWatched(Layout& layout, const std::vector<WatchRequest>& requests)
{
    bool right = true;
    for (const WatchRequest& request : requests)
    {
        KeyRecord* found = nullptr;
        for (KeyRecord& key : layout.keys)
            if (SameName(key.path, request.path))
                found = &key;
        if (!found)
        {
            fprintf(stderr, "a watched key is not among the model's keys: \"%ls\"\n", request.path.c_str());
            right = false;
        }
        else if (!found->watched)
        {
            // The first request marks the key and an identical second one changes nothing, so
            // `watched` counts keys, not requests.
            found->watched = true;
            found->watchSubtree = request.subtree;
            found->watchFilter = request.filter;
            ++layout.watched;
        }
        else if (found->watchSubtree != request.subtree || found->watchFilter != request.filter)
        {
            fprintf(stderr, "a key is watched in two ways: \"%ls\"\n", request.path.c_str());
            right = false;
        }
    }
    return right;
}

void RawLoop(const Layout& layout, bool filled)
{
    std::vector<HKEY> keys(layout.keys.size());
    // The layout lists parents before their children, so each key is created with its own
    // volatility and not as a side effect of a deeper path.
    for (size_t k = 0; k < layout.keys.size(); ++k)
    {
        const KeyRecord& record = layout.keys[k];
        if (filled)
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, record.path.c_str(), 0, KEY_READ | KEY_WRITE | KEY_WOW64_64KEY, &keys[k]);
        else
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, record.path.c_str(), 0, nullptr,
                            record.isVolatile ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE,
                            KEY_READ | KEY_WRITE | KEY_WOW64_64KEY, nullptr, &keys[k], nullptr);
    }
    for (const ValueRecord& value : layout.values)
    {
        if (filled)
        {
            BYTE data[4096];
            DWORD size = sizeof(data);
            DWORD type = 0;
            RegQueryValueExW(keys[value.key], value.name.c_str(), nullptr, &type, data, &size);
        }
        else
        {
            RegSetValueExW(keys[value.key], value.name.c_str(), 0, value.type, value.data.data(),
                           static_cast<DWORD>(value.data.size()));
        }
    }
    // The watches, once what they follow has been read: KEY_READ holds KEY_NOTIFY.
    struct Watch
    {
        HANDLE event;
        HANDLE wait;
    };
    std::vector<Watch> watches;
    watches.reserve(layout.watched);
    for (size_t k = 0; k < layout.keys.size(); ++k)
    {
        const KeyRecord& record = layout.keys[k];
        if (!record.watched)
            continue;
        Watch watch{CreateEventW(nullptr, FALSE, FALSE, nullptr), nullptr};
        // The wait stands before the change request is made; TRUE in that request makes it return
        // at once and signal the event later.
        RegisterWaitForSingleObject(&watch.wait, watch.event, &Signalled, nullptr, INFINITE, WT_EXECUTEDEFAULT);
        RegNotifyChangeKeyValue(keys[k], record.watchSubtree, record.watchFilter, watch.event, TRUE);
        watches.push_back(watch);
    }
    for (const Watch& watch : watches)
    {
        // INVALID_HANDLE_VALUE waits for running callbacks to end; only then may the event be
        // closed.
        UnregisterWaitEx(watch.wait, INVALID_HANDLE_VALUE);
        CloseHandle(watch.event);
    }
    for (HKEY key : keys)
        RegCloseKey(key);
}
} // namespace ModelBench
