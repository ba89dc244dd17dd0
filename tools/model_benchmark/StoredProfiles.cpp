/*
 * Measures the state model with one number of stored profiles, beside plain loops that do the same
 * work. MeasureStoredProfiles writes the same profiles to the model's store and to a plain copy,
 * then times openings and releases; the last opened model also serves the adds and the changes.
 * The erasures follow, each run on a model of its own. Each step puts back the number of profiles
 * it found, because the next one relies on it. Both answers are checked in each run, and a wrong
 * one ends the measurement.
 */
#include "tools/model_benchmark/StoredProfiles.h"

#include "common/ScopedHandles.h"
#include "models/state/HalvornDataSystem.h"
#include "models/state/HalvornModel.h"
#include "tests/support/HandleProbe.h"
#include "tools/model_benchmark/Probes.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace ModelBench
{
namespace
{
using BenchMachine::g_calls;
using BenchMachine::Now;
using Models::HalvornModel;
using Models::RowOf;

// Longer than any update pass of the largest store the benchmark is run with.
constexpr double kGiveUp = 900;

// The registry names of the module's layout.
struct RegistryNames
{
    std::wstring profiles = RowOf<HalvornModel, "Profiles">.GuidText();
    // EntryName appends the bare index to this, so the separator is part of the prefix.
    std::wstring entryPrefix = std::wstring(RowOf<HalvornModel, "Profiles.Profile[n]">.GuidText()) + L", ";
    const wchar_t* friendlyName = RowOf<HalvornModel, "Profiles.Profile[n].szFriendlyName">.GuidText();
    const wchar_t* state = RowOf<HalvornModel, "Profiles.Profile[n].bState">.GuidText();
    const wchar_t* exePath = RowOf<HalvornModel, "Profiles.Profile[n].szFullPathExeName">.GuidText();
};
const RegistryNames& Names()
{
    // Built on first use, which is in MeasureStoredProfiles before anything is timed, so no sample
    // pays for it.
    static const RegistryNames names;
    return names;
}

// Fills up to five digits: 42 gives "00042", while 123456 stays whole. Below 100,000 the stored
// texts thus have one length whatever the number.
std::wstring Padded(int number)
{
    std::wstring text = std::to_wstring(number);
    return std::wstring(text.size() < 5 ? 5 - text.size() : 0, L'0') + text;
}

// The index is not padded here, unlike in the friendly names: 12 gives the prefix followed by
// "12".
std::wstring EntryName(int index)
{
    return Names().entryPrefix + std::to_wstring(index);
}

std::wstring FriendlyName(const wchar_t* prefix, int number)
{
    return prefix + Padded(number);
}

// With the prefix "Application " and number 7 the folder is "Application 00007".
std::wstring ExePath(const wchar_t* prefix, int number)
{
    return L"C:\\Program Files\\" + FriendlyName(prefix, number) + L"\\application.exe";
}

// The size is in bytes and counts the terminator, as REG_SZ wants: "Added 00003" has 11 characters
// and gives 24. The pointer leads into `text`, which must outlive its use.
const BYTE* TextBytes(const std::wstring& text, DWORD* size)
{
    *size = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    return reinterpret_cast<const BYTE*>(text.c_str());
}

// What a profile holds, as the plain loop keeps it.
struct RawProfile
{
    std::wstring friendlyName;
    DWORD state = 0;
    std::wstring exePath;
};

// Writes all three values even when one fails, since each call stands before the `&&` that joins
// it to the earlier result. The number of calls therefore does not depend on the outcome.
bool RawWriteProfile(HKEY entry, const std::wstring& name, DWORD state, const std::wstring& path)
{
    DWORD size = 0;
    const BYTE* bytes = TextBytes(name, &size);
    bool written = RegSetValueExW(entry, Names().friendlyName, 0, REG_SZ, bytes, size) == ERROR_SUCCESS;
    written = RegSetValueExW(entry, Names().state, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&state),
                             sizeof(state)) == ERROR_SUCCESS &&
              written;
    bytes = TextBytes(path, &size);
    return RegSetValueExW(entry, Names().exePath, 0, REG_SZ, bytes, size) == ERROR_SUCCESS && written;
}

// The entries of `indices` below `storeKey`, as the module writes them.
bool WriteProfiles(const std::wstring& storeKey, const std::vector<int>& indices)
{
    Common::CScopedKey store;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, storeKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, store.Receive(), nullptr) != ERROR_SUCCESS)
        return false;
    for (int i : indices)
    {
        Common::CScopedKey entry;
        // An existing key is opened instead of created, so the function serves both to fill a
        // store and to put erased profiles back. Odd entries get state 1 and even ones 0.
        if (RegCreateKeyExW(store.Get(), EntryName(i).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, entry.Receive(), nullptr) != ERROR_SUCCESS ||
            !RawWriteProfile(entry.Get(), FriendlyName(L"Application ", i), i % 2, ExePath(L"Application ", i)))
            return false;
    }
    return true;
}

std::vector<int> FirstIndices(int count)
{
    std::vector<int> indices(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        indices[static_cast<size_t>(i)] = i;
    return indices;
}

bool RawReadText(HKEY entry, const wchar_t* name, std::wstring& text)
{
    wchar_t buffer[MAX_PATH + 1] = {};
    // One character is held back, so the text ends in a null even when the stored one has none. A
    // longer text makes the query fail, and the profile counts as unreadable.
    DWORD size = sizeof(buffer) - sizeof(wchar_t);
    DWORD type = 0;
    if (RegQueryValueExW(entry, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return false;
    text.assign(buffer, size / sizeof(wchar_t));
    // The size read includes the stored terminator: 24 bytes make 12 characters, and 11 are left
    // once it is cut. Without this the comparisons with the expected names would fail.
    while (!text.empty() && text.back() == L'\0')
        text.pop_back();
    return true;
}

bool RawReadProfile(HKEY store, const wchar_t* name, RawProfile& profile)
{
    Common::CScopedKey entry;
    if (RegOpenKeyExW(store, name, 0, KEY_READ | KEY_WOW64_64KEY, entry.Receive()) != ERROR_SUCCESS)
        return false;
    DWORD size = sizeof(profile.state);
    // The results are joined only at the end, so a missing value does not keep the others from
    // being read.
    const bool state = RegQueryValueExW(entry.Get(), Names().state, nullptr, nullptr,
                                        reinterpret_cast<BYTE*>(&profile.state), &size) == ERROR_SUCCESS;
    const bool friendly = RawReadText(entry.Get(), Names().friendlyName, profile.friendlyName);
    return RawReadText(entry.Get(), Names().exePath, profile.exePath) && friendly && state;
}

// The plain opening of the store: open its key, enumerate the entries, open
// each and read its values, close.
void RawReadProfiles(const std::wstring& storeKey, std::vector<RawProfile>& profiles)
{
    Common::CScopedKey store;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, storeKey.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, store.Receive()) !=
        ERROR_SUCCESS)
        return;
    for (DWORD index = 0;; ++index)
    {
        wchar_t name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(store.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        RawProfile profile;
        // A profile that lacks a value is left out; the caller notices from the number read.
        if (RawReadProfile(store.Get(), name, profile))
            profiles.push_back(std::move(profile));
    }
}

// The names of the entries below an open store: one enumeration.
size_t RawCountNames(HKEY store)
{
    size_t names = 0;
    for (DWORD index = 0;; ++index)
    {
        wchar_t name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(store, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        ++names;
    }
    return names;
}

// What an update pass needs after one entry was written: one enumeration of
// the names, then that entry's values.
bool RawAnswer(const std::wstring& storeKey, const std::wstring& changed, RawProfile& profile)
{
    Common::CScopedKey store;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, storeKey.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, store.Receive()) !=
        ERROR_SUCCESS)
        return false;
    // The names are enumerated before the entry is read, and this is the part that grows with the
    // store. An empty store fails here without a read.
    return RawCountNames(store.Get()) > 0 && RawReadProfile(store.Get(), changed.c_str(), profile);
}

// What a pass needs to tell the entries that went: one enumeration of the names.
size_t RawCountEntries(const std::wstring& storeKey)
{
    Common::CScopedKey store;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, storeKey.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, store.Receive()) !=
        ERROR_SUCCESS)
        return 0;
    return RawCountNames(store.Get());
}

// The plain add: create the entry's key, new, and write its values.
bool RawAdd(const std::wstring& storeKey, int index, const std::wstring& name, const std::wstring& path)
{
    Common::CScopedKey entry;
    // The key must be new: opening an entry left from an earlier run would succeed too, but would
    // not be an add.
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, (storeKey + L"\\" + EntryName(index)).c_str(), 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, entry.Receive(),
                        &disposition) != ERROR_SUCCESS ||
        disposition != REG_CREATED_NEW_KEY)
        return false;
    // State 0 is the counterpart of the false that ModelAdd sets.
    return RawWriteProfile(entry.Get(), name, 0, path);
}

// Finds an item by its path below `store` and asks it for the interface T. A null store or an
// unknown path gives null, so callers can look up several items in a row and test the results
// together.
template <class T> T* Child(DataSystem::IStore* store, const wchar_t* path)
{
    DataSystem::IItem* item = nullptr;
    if (!store || store->GetItemByPath(path, &item) != Common::kErrorNone || !item)
        return nullptr;
    return static_cast<T*>(item->QueryInterface(T::kIid));
}

using CTextValue = DataSystem::ITypedValue<unsigned short*>;
using CBoolValue = DataSystem::ITypedValue<bool>;

// One profile with its three values through the model, the caller holding
// the tree's lock, as the module adds one.
Common::ErrorCode ModelAdd(DataSystem::IStore* profiles, const std::wstring& name, const std::wstring& path,
                           DataSystem::IItem** out)
{
    DataSystem::IItem* item = nullptr;
    Common::ErrorCode code = profiles->InsertDefaultItemAs(RowOf<HalvornModel, "Profiles.Profile[n]">.Name(), &item);
    if (code != Common::kErrorNone)
        return code;
    *out = item;
    // Should the item not be a store, Child passes the null on and the test of the three values
    // catches it.
    auto* entry = static_cast<DataSystem::IStore*>(item->QueryInterface(DataSystem::IStore::kIid));
    CTextValue* friendlyName =
        Child<CTextValue>(entry, RowOf<HalvornModel, "Profiles.Profile[n].szFriendlyName">.Name());
    CTextValue* exePath = Child<CTextValue>(entry, RowOf<HalvornModel, "Profiles.Profile[n].szFullPathExeName">.Name());
    CBoolValue* state = Child<CBoolValue>(entry, RowOf<HalvornModel, "Profiles.Profile[n].bState">.Name());
    if (!friendlyName || !exePath || !state)
        return Common::kErrorNotSupported;
    code = friendlyName->SetValue(name.c_str());
    if (code == Common::kErrorNone)
        code = exePath->SetValue(path.c_str());
    if (code == Common::kErrorNone)
        code = state->SetValue(false);
    return code;
}

uint64_t ProfileCount(DataSystem::IStore* profiles)
{
    return profiles->GetItemCount(&RowOf<HalvornModel, "Profiles.Profile[n]">.guid);
}

// Returns false so that a failed check can report itself and end the measurement in one statement.
bool Wrong(const char* what, int count)
{
    fprintf(stderr, "WRONG ANSWER with %d stored profiles: %s\n", count, what);
    return false;
}

// Takes seconds: 0.0125 is shown as "12.500 ms" after the label.
std::string Milliseconds(const char* what, double seconds)
{
    char text[96];
    snprintf(text, sizeof(text), "%s %.3f ms", what, seconds * 1000);
    return text;
}

// What stays the same through all measurements of one store size. The entries are numbered from 0
// to count - 1, so `count` is also the first free index, which the plain add uses.
struct Context
{
    int count;
    int repetitions;
    std::wstring profilesKey;
    // The plain loop's copy of the store, below the same product key, so that deleting that key
    // clears both.
    std::wstring rawKey;
};

// Adds through the model, then lets the pass its own change notice starts
// run out; the plain loop adds to a copy of the store beside the model's keys
// and reads what that pass needs. Each added profile is erased again, so that
// every add meets the same count.
bool MeasureAdds(const Context& context, DataSystem::IDataSystem* state, Row& add, Row& pass)
{
    DataSystem::IStore* profiles = Child<DataSystem::IStore>(state, RowOf<HalvornModel, "Profiles">.Path());
    if (!profiles)
        return Wrong("no \"Profiles\" store", context.count);
    Common::CCriticalSection& lock = *state->GetLock();
    for (int i = 0; i < context.repetitions; ++i)
    {
        fprintf(stderr, "  %d profiles: add %d of %d\n", context.count, i + 1, context.repetitions);
        const std::wstring name = FriendlyName(L"Added ", i);
        const std::wstring path = ExePath(L"Added ", i);
        DataSystem::IItem* entry = nullptr;
        const CCallSnapshot before;
        const double start = Now();
        // The lock is held until the add's calls have been read. An update pass needs it too, so
        // the calls of the pass cannot mix with those of the add.
        lock.Enter();
        const Common::ErrorCode code = ModelAdd(profiles, name, path, &entry);
        // The notification's re-arms on pool threads meanwhile belong to its pass.
        const uint64_t rearms = before.Of("RegNotifyChangeKeyValue");
        // With 12 calls in all, 2 of them re-arms, the add is charged 10 and the other 2 go to the
        // pass below.
        const uint64_t added = before.Total() - rearms;
        const std::string breakdown = before.Breakdown("RegNotifyChangeKeyValue");
        // Taken before the lock is given up; a pass that starts at once would otherwise lose its
        // first calls.
        const CCallSnapshot afterAdd;
        const uint64_t callsThen = g_calls.load();
        lock.Leave();
        const double end = Now();
        add.model.push_back({added, end - start});
        // When no further call comes this returns `end`, and the pass counts as 0 seconds.
        const double settled = AwaitSettled(lock, end, callsThen);
        pass.model.push_back({afterAdd.Total() + rearms, settled - end});
        if (code != Common::kErrorNone)
            return Wrong("the add through the model failed", context.count);
        if (i == 0)
        {
            add.notes.push_back("first run: " + breakdown);
            pass.notes.push_back("first run: " + afterAdd.Breakdown() + ", and " + std::to_string(rearms) +
                                 " re-arms of the change notice while the add held the lock");
        }
        {
            // Looks only after the pass has run, so an entry that the pass lost or listed twice
            // would show in the count. The block frees the lock again before the plain loop is
            // measured.
            Common::CLockGuard<Common::CCriticalSection> held(lock);
            if (ProfileCount(profiles) != static_cast<uint64_t>(context.count) + 1)
                return Wrong("the model does not hold the added profile once", context.count);
        }

        RawProfile read;
        bool rawRight = false;
        add.raw.push_back(Measure([&] { rawRight = RawAdd(context.rawKey, context.count, name, path); }));
        // `rawRight` stands last so that the answer is measured even after a failed add.
        pass.raw.push_back(
            Measure([&] { rawRight = RawAnswer(context.rawKey, EntryName(context.count), read) && rawRight; }));
        if (!rawRight || read.friendlyName != name)
            return Wrong("the plain add failed", context.count);
        // The copy must be back at `count` entries, or the next RawAdd would find its key already
        // there and fail.
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, (context.rawKey + L"\\" + EntryName(context.count)).c_str(),
                        KEY_WOW64_64KEY, 0);

        lock.Enter();
        entry->Erase();
        // Read under the lock, so that the wait below covers the calls of the pass the erasure
        // starts. They would otherwise fall into the next add's snapshot.
        const uint64_t erased = g_calls.load();
        lock.Leave();
        AwaitSettled(lock, Now(), erased);
    }
    return true;
}

// Another writer changes the friendly name of the profile in the middle with
// plain calls from a thread of its own, which the call counter does not see:
// the model's pass runs on a pool thread; the model's time ends when its value
// reads the new text. The plain loop reads what that pass needs.
bool MeasureChanges(const Context& context, DataSystem::IDataSystem* state, Row& change)
{
    // With 100 profiles this is number 50.
    const int changed = context.count / 2;
    const std::wstring path = L"Profiles.Profile[" + std::to_wstring(changed) + L"].szFriendlyName";
    CTextValue* value = Child<CTextValue>(state, path.c_str());
    if (!value)
        return Wrong("no friendly name in the middle profile", context.count);
    Common::CCriticalSection& lock = *state->GetLock();
    const std::wstring entryKey = context.profilesKey + L"\\" + EntryName(changed);
    // Its calls bypass the counter, so what `before` counts below comes from the model's side
    // alone.
    const UncountedRegistry writer;
    std::vector<Sample> passes;
    for (int i = 0; i < context.repetitions; ++i)
    {
        fprintf(stderr, "  %d profiles: change %d of %d\n", context.count, i + 1, context.repetitions);
        const std::wstring text = FriendlyName(L"Changed ", i);
        const CCallSnapshot before;
        double written = 0;
        bool wrote = false;
        std::thread other(
            [&]
            {
                HKEY key = nullptr;
                if (writer.openKey(HKEY_LOCAL_MACHINE, entryKey.c_str(), 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key) !=
                    ERROR_SUCCESS)
                    return;
                DWORD size = 0;
                const BYTE* bytes = TextBytes(text, &size);
                wrote = writer.setValue(key, Names().friendlyName, 0, REG_SZ, bytes, size) == ERROR_SUCCESS;
                // The clock is read right after the write, so closing the key is not part of the
                // model's time.
                written = Now();
                writer.closeKey(key);
            });
        // Both `wrote` and `written` are set by the other thread and may be read only after this.
        other.join();
        if (!wrote)
            return Wrong("the other writer could not write", context.count);
        double seen = 0;
        for (;;)
        {
            // The lock is taken and given up on each turn: the text is compared while no pass can
            // change it, and between turns the pass gets its chance to run.
            lock.Enter();
            const wchar_t* read = value->GetValue();
            const bool updated = read && text == read;
            lock.Leave();
            if (updated)
            {
                seen = Now();
                break;
            }
            if (Now() - written > kGiveUp)
                return Wrong("the model never read the other writer's change", context.count);
            // Gives up no more than the time slice, so that the moment the new text is seen is not
            // blurred by a sleep of a millisecond or more.
            Sleep(0);
        }
        const double settled = AwaitSettled(lock, seen, g_calls.load());
        change.model.push_back({before.Total(), seen - written});
        // Only the seconds of these samples are used. Written at 10.000, seen at 10.020 and last
        // call at 10.050 gives the row 20 ms and the note's median 50 ms.
        passes.push_back({0, std::max(settled, seen) - written});
        if (i == 0)
            change.notes.push_back("first run: " + before.Breakdown());

        RawProfile read;
        bool rawRight = false;
        // Reads the model's own store, not the copy, since the change was written only there.
        change.raw.push_back(Measure([&] { rawRight = RawAnswer(context.profilesKey, EntryName(changed), read); }));
        if (!rawRight || read.friendlyName != text)
            return Wrong("the plain loop did not read the change", context.count);
    }
    change.notes.push_back(Milliseconds("the pass ends (median)", Median(passes).seconds) + " after the write");
    return true;
}

// The plain erasure: open the store's key, delete each entry's key with all it holds.
bool RawErase(const std::wstring& storeKey, const std::vector<int>& indices)
{
    Common::CScopedKey store;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, storeKey.c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, store.Receive()) !=
        ERROR_SUCCESS)
        return false;
    bool erased = true;
    // The deletion stands before the `&&`, so one failure does not stop the rest. Given a name,
    // RegDeleteTreeW removes that key itself along with what is below it.
    for (int i : indices)
        erased = RegDeleteTreeW(store.Get(), EntryName(i).c_str()) == ERROR_SUCCESS && erased;
    return erased;
}

// The store's profiles in its order, as the module's purge collects them.
class CProfileCollector final : public DataSystem::IItemEnumTarget
{
public:
    Common::ErrorCode OnEnumeratedItem(DataSystem::IItem* item, bool*) override
    {
        items.push_back(item);
        return Common::kErrorNone;
    }
    // Plain pointers into the model, to be used while the lock under which they were gathered is
    // still held.
    std::vector<DataSystem::IItem*> items;
};

// The roads by which many entries leave a vector.
enum class EraseRoad
{
    Each,     // IItem::Erase of each under the tree's lock, as the module's purge erases
    Reset,    // ResetToDefault(1) of the store: every entry
    Vanished, // another writer deleted their keys; the store's update pass removes the entries
};

// One way to empty part of a store. The positions chosen by `takes` also serve as entry numbers in
// the key names, so the model's order and the numbering must agree for the keys written back to be
// those erased.
struct ErasePattern
{
    const char* kind;
    EraseRoad road;
    // Whether the profile at `position` of `count` goes.
    bool (*takes)(int position, int count);
};

// With 5 profiles, "erase alternate" takes 0, 2 and 4 and leaves 2, while "erase front" takes 0
// and 1 and leaves 3. The benchmark's main picks the rows by these kind texts, so a text changed
// here must change there as well. The first entry is also the one whose following pass is timed.
const ErasePattern kErasePatterns[] = {
    {"erase alternate", EraseRoad::Each, [](int position, int) { return position % 2 == 0; }},
    {"erase front", EraseRoad::Each, [](int position, int count) { return position < count / 2; }},
    {"reset erase", EraseRoad::Reset, [](int, int) { return true; }},
    {"vanished pass", EraseRoad::Vanished, [](int position, int) { return position % 2 == 0; }},
};

// Many entries leave the store by each road, each run on a freshly opened
// model; the plain loop deletes the same keys of its copy (or, for the pass,
// enumerates the names left). The keys erased are written again after each
// run. "pass after erase": the pass the erasure's own change notice starts.
bool MeasureErasures(const StoredProfilesSetup& setup, const Context& context, std::vector<Row>& rows)
{
    const int count = context.count;
    const std::string size = std::to_string(count);
    Row after{"pass after erase", size, count};
    for (const ErasePattern& pattern : kErasePatterns)
    {
        Row row{pattern.kind, size, count};
        std::vector<int> chosen;
        for (int position = 0; position < count; ++position)
            if (pattern.takes(position, count))
                chosen.push_back(position);
        const uint64_t left = static_cast<uint64_t>(count) - chosen.size();
        // True for the first pattern only, so `after` is filled by one pattern and moved into
        // `rows` once.
        const bool passAfter = pattern.road == EraseRoad::Each && &pattern == &kErasePatterns[0];
        for (int rep = 0; rep < context.repetitions; ++rep)
        {
            fprintf(stderr, "  %d profiles: %s %d of %d\n", count, pattern.kind, rep + 1, context.repetitions);
            // Keys written again just now would count as unsettled when the
            // model reads them and make its update pass read their values.
            Sleep(200);
            DataSystem::IDataSystem* state = nullptr;
            if (Models::CreateHalvornDataSystem(&state, 0, setup.desc, nullptr) != Common::kErrorNone)
                return Wrong("the state model cannot be opened", count);
            DataSystem::IStore* profiles = Child<DataSystem::IStore>(state, RowOf<HalvornModel, "Profiles">.Path());
            if (!profiles)
            {
                state->Release();
                return Wrong("no \"Profiles\" store", count);
            }
            Common::CCriticalSection& lock = *state->GetLock();
            // Held from here until the erasure has been timed and its calls counted, so that no
            // update pass comes between and the collected items stay those of the store.
            lock.Enter();
            CProfileCollector collector;
            const DataSystem::EnumItemsFilter childStores{0, &DataSystem::IStore::kIid, nullptr};
            profiles->EnumItems(&collector, &childStores);
            std::vector<DataSystem::IItem*> taken;
            for (int position : chosen)
                if (static_cast<size_t>(position) < collector.items.size())
                    taken.push_back(collector.items[static_cast<size_t>(position)]);
            // For the vanished road the keys are deleted here, before the snapshot, so these calls
            // are not charged to the model. The lock keeps the pass started by the change notice
            // from removing the entries before the timed Update does.
            if (collector.items.size() != static_cast<size_t>(count) ||
                (pattern.road == EraseRoad::Vanished && !RawErase(context.profilesKey, chosen)))
            {
                lock.Leave();
                state->Release();
                return Wrong("the store is not as written", count);
            }
            bool erased = true;
            const CCallSnapshot before;
            const double start = Now();
            switch (pattern.road)
            {
            case EraseRoad::Each:
                for (DataSystem::IItem* item : taken)
                    erased = item->Erase() == Common::kErrorNone && erased;
                break;
            case EraseRoad::Reset: erased = profiles->ResetToDefault(1) == Common::kErrorNone; break;
            // The pass is run directly on this thread, so its time holds no wait for a notice.
            case EraseRoad::Vanished: erased = profiles->Update() == Common::kErrorNone; break;
            }
            const double end = Now();
            // The change notice's re-arms on pool threads meanwhile belong to the pass after.
            const uint64_t rearms = before.Of("RegNotifyChangeKeyValue");
            row.model.push_back({before.Total() - rearms, end - start});
            if (rep == 0)
                row.notes.push_back("first run: " + before.Breakdown("RegNotifyChangeKeyValue"));
            const CCallSnapshot afterErase;
            const uint64_t callsThen = g_calls.load();
            lock.Leave();
            const double released = Now();
            // Waits for the roads whose pass is not reported too, so that the count and the
            // release below meet a model at rest.
            const double settled = AwaitSettled(lock, released, callsThen);
            if (passAfter)
            {
                after.model.push_back({afterErase.Total() + rearms, settled - released});
                if (rep == 0)
                    after.notes.push_back("first run: " + afterErase.Breakdown() + ", and " + std::to_string(rearms) +
                                          " re-arms of the change notice while the erasure held the lock");
            }
            uint64_t remaining = 0;
            {
                Common::CLockGuard<Common::CCriticalSection> held(lock);
                remaining = ProfileCount(profiles);
            }
            // Released before the result is tested, so a failure leaves no model open, and before
            // the keys are written back, so this model does not react to them.
            state->Release();
            if (!erased || remaining != left)
                return Wrong("the model did not erase the profiles asked for", count);

            size_t names = 0;
            // Here the deletion is only preparation, and the enumeration that finds the names gone
            // is measured. On the other roads the deletion itself is the plain work.
            if (pattern.road == EraseRoad::Vanished)
            {
                erased = RawErase(context.rawKey, chosen);
                row.raw.push_back(Measure([&] { names = RawCountEntries(context.rawKey); }));
            }
            else
            {
                row.raw.push_back(Measure([&] { erased = RawErase(context.rawKey, chosen); }));
                if (passAfter)
                    after.raw.push_back(Measure([&] { names = RawCountEntries(context.rawKey); }));
                else
                    names = RawCountEntries(context.rawKey);
            }
            if (!erased || names != left)
                return Wrong("the plain loop did not erase the profiles asked for", count);
            // Both stores need their profiles back, since the next run checks for `count` of them
            // before it erases.
            if (!WriteProfiles(context.profilesKey, chosen) || !WriteProfiles(context.rawKey, chosen))
                return Wrong("the erased profiles cannot be written again", count);
        }
        char taking[96];
        snprintf(taking, sizeof(taking), "%zu of %d profiles go", chosen.size(), count);
        row.notes.push_back(taking);
        rows.push_back(std::move(row));
        if (passAfter)
            rows.push_back(std::move(after));
    }
    return true;
}
} // namespace

// Expects `setup.stateLayout` to be captured and marked already, because the plain opening replays
// it, and a `count` above 0, because the heap figure is divided by it.
bool MeasureStoredProfiles(const StoredProfilesSetup& setup, int count, int repetitions, std::vector<Row>& rows)
{
    const std::wstring rootKey = setup.productKey + L"\\" + HalvornModel::kRoot.guid;
    const Context context{count, repetitions, rootKey + L"\\" + Names().profiles,
                          setup.productKey + L"\\HpModelBenchmarkPlainCopy"};

    // The store: the model's keys and defaults from one creation, then the profiles.
    fprintf(stderr, "%d profiles: writing the store\n", count);
    // Clears the plain copy along with the model's keys, so nothing from a store of another size
    // is counted.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, setup.productKey.c_str());
    DataSystem::IDataSystem* state = nullptr;
    if (Models::CreateHalvornDataSystem(&state, 0, setup.desc, nullptr) != Common::kErrorNone)
        return Wrong("the state model cannot be created", count);
    // The model is closed before the profiles are written, so none is there to react to the new
    // keys.
    state->Release();
    if (!WriteProfiles(context.profilesKey, FirstIndices(count)) || !WriteProfiles(context.rawKey, FirstIndices(count)))
        return Wrong("the store cannot be written", count);

    const std::string size = std::to_string(count);
    Row open{"open", size, count};
    Row release{"release", size, count};
    Row add{"add", size, count};
    Row pass{"pass after add", size, count};
    Row change{"change pass", size, count};
    bool right = true;
    for (int rep = 0; rep < repetitions && right; ++rep)
    {
        fprintf(stderr, "  %d profiles: opening %d of %d\n", count, rep + 1, repetitions);
        const bool first = rep == 0;
        // Handles and heap are probed around the first opening only, and outside its timed part.
        const int keysBefore = first ? TestSupport::OpenHandles(L"Key") : 0;
        const size_t heapBefore = first ? HeapBytes() : 0;
        Common::ErrorCode code = Common::kErrorNone;
        std::string breakdown;
        state = nullptr;
        open.model.push_back(
            Measure([&] { code = Models::CreateHalvornDataSystem(&state, 0, setup.desc, nullptr); }, &breakdown));
        if (code != Common::kErrorNone)
            return Wrong("the state model cannot be opened", count);
        if (first)
        {
            open.keyHandles = TestSupport::OpenHandles(L"Key") - keysBefore;
            // The subtraction is done in double, so a heap that shrank gives a negative figure
            // instead of a huge unsigned one. A growth of 12,000,000 bytes with 10,000 profiles
            // gives 1200.
            open.heapPerProfile = (static_cast<double>(HeapBytes()) - static_cast<double>(heapBefore)) / count;
            open.notes.push_back("first run: " + breakdown);
        }
        DataSystem::IStore* profiles = Child<DataSystem::IStore>(state, RowOf<HalvornModel, "Profiles">.Path());
        // From here on a wrong answer only clears `right` instead of returning, so that the model
        // is still released at the end of the turn.
        if (!profiles || ProfileCount(profiles) != static_cast<uint64_t>(count))
            right = Wrong("the model does not list every stored profile", count);

        std::vector<RawProfile> read;
        open.raw.push_back(Measure(
            [&]
            {
                RawLoop(setup.stateLayout, true);
                RawReadProfiles(context.profilesKey, read);
            }));
        if (read.size() != static_cast<size_t>(count))
            right = Wrong("the plain loop does not read every stored profile", count);

        // Adds and changes wait for the last opened model, so that every opening measured here
        // reads the store as it was written: the changes leave the middle profile with another
        // name.
        if (right && rep == repetitions - 1)
            right = MeasureAdds(context, state, add, pass) && MeasureChanges(context, state, change);

        release.model.push_back(Measure([&] { state->Release(); }, &breakdown));
        // Swapping with an empty vector gives the memory back, whereas clear() would keep the
        // vector's own block.
        release.raw.push_back(Measure([&] { std::vector<RawProfile>().swap(read); }));
        if (first)
            release.notes.push_back("first run: " + breakdown);
    }
    // Comes after the loop, when its last model is released, because each erasure run opens its
    // own.
    if (right)
        right = MeasureErasures(setup, context, rows);
    open.notes.push_back("plain loop: the model's keys and values as on a filled key, watching its " +
                         std::to_string(setup.stateLayout.watched) + " watched keys, then the profiles");
    release.notes.push_back("plain loop: frees what it read");
    // Reached after a failed check inside the loop as well, so the samples taken until then are
    // still printed. The order does not matter here, as main groups the rows by kind.
    rows.push_back(std::move(open));
    rows.push_back(std::move(release));
    rows.push_back(std::move(add));
    rows.push_back(std::move(pass));
    rows.push_back(std::move(change));
    return right;
}
} // namespace ModelBench
