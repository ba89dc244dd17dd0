#include "datasystem/StorageBinding.h"

#include "common/Boundary.h"
#include "common/Log.h"
#include "common/StringUtils.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <map>
#include <set>
#include <utility>

namespace DataSystem
{
namespace
{
constexpr uint64_t kIndexLimit = 0xFFFFFFFFull;
// ", 4294967295": the room a model key leaves for the largest index.
constexpr size_t kIndexSuffixLength = 12;

// Registry key times, in 100-nanosecond units since 1601, are compared at the
// default tick of the system clock (15.625 ms), as the registry stamps them
// on Windows, so that a finer clock gives the same answers. A key time counts
// as past only 100 ms after it: the time a write gets may lag the clock.
constexpr uint64_t kClockTick = 156250;
constexpr uint64_t kSettledAfter = 1000000;

uint64_t CurrentTime()
{
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// An item without a data system counts as having no flags, which gives it GUID keys and no reuse
// of indices.
uint32_t DataSystemFlagsOf(IItem* item)
{
    IDataSystem* dataSystem = item->GetDataSystem();
    return dataSystem ? dataSystem->GetFlags() : 0;
}

// The text every key of the model begins with: its GUID text, written into
// `guid`, or with kDataSystemFriendlyNames its name.
const wchar_t* ModelKey(const IItemDescriptor* model, uint32_t dataSystemFlags,
                        wchar_t (&guid)[Common::GUID::kTextLength])
{
    auto* descriptor = const_cast<IItemDescriptor*>(model);
    if (dataSystemFlags & kDataSystemFriendlyNames)
        return descriptor->GetName();
    Common::GUID::ToString(*descriptor->GetGuid(), guid);
    return guid;
}

// True when the key of each of the model's entries, up to the largest index, fits a key name.
bool EntryKeysFit(const wchar_t* modelKey)
{
    return wcslen(modelKey) + kIndexSuffixLength < kStorageKeyCount;
}

// A model whose descriptor also offers INodeDescriptor describes a store, so its entries are
// storage stores; the entries of other models are storage values.
bool IsStoreModel(const IItemDescriptor* model)
{
    return const_cast<IItemDescriptor*>(model)->QueryInterface(INodeDescriptor::kIid) != nullptr;
}

// An entry name is the model key, ", " and the index in canonical decimal
// digits, nothing else; the model key compares as the registry compares names.
bool ParseEntryName(const wchar_t* name, const wchar_t* modelKey, uint64_t* index)
{
    // With model key "Foo", the name "foo, 12" gives 12, while "Foo,12", "Foo, " and "Foo, 012"
    // are refused. Refusing leading zeros keeps one name per index, so formatting the result gives
    // back the same key apart from letter case.
    const size_t keyLength = wcslen(modelKey);
    // The order of the tests keeps the reads inside the name: a match over keyLength characters
    // proves the name is at least that long, and the blank is looked at only after the comma was
    // found. A null name is refused here, which the enumerator relies on.
    if (!name || _wcsnicmp(name, modelKey, keyLength) != 0 || name[keyLength] != L',' || name[keyLength + 1] != L' ')
        return false;
    const wchar_t* digits = name + keyLength + 2;
    if (*digits == L'\0' || (digits[0] == L'0' && digits[1] != L'\0'))
        return false;
    uint64_t value = 0;
    for (const wchar_t* c = digits; *c; ++c)
    {
        if (*c < L'0' || *c > L'9')
            return false;
        // Cannot overflow: the value is at most 0xFFFFFFFF before each step, so ten times that
        // plus a digit still fits in 64 bits. The check below then stops at the first digit that
        // goes past the limit.
        value = value * 10 + static_cast<uint64_t>(*c - L'0');
        if (value > kIndexLimit)
            return false;
    }
    *index = value;
    return true;
}

// Turns the names of a storage walk into the indices of one model.
class CStorageSystemIndexEnumerator final : public StorageSystem::IEnumTarget
{
public:
    CStorageSystemIndexEnumerator(const wchar_t* modelKey, bool stores, std::vector<FoundIndex>* indices)
        : m_modelKey(modelKey), m_stores(stores), m_indices(indices)
    {
    }
    Common::ErrorCode OnEnumeratedItem(Common::IExtensible* item, bool*) override
    {
        return Common::GuardBoundary(
            "DataSystem::CStorageSystemIndexEnumerator::OnEnumeratedItem",
            [&]() -> Common::ErrorCode
            {
                const wchar_t* name = nullptr;
                uint64_t writeTime = 0;
                if (m_stores)
                {
                    if (auto* store = static_cast<StorageSystem::IStoreEnumItem*>(
                            item->QueryInterface(StorageSystem::IStoreEnumItem::kIid)))
                        name = store->GetName();
                    if (auto* key = static_cast<StorageSystem::Registry::IRegistryStoreEnumItem*>(
                            item->QueryInterface(StorageSystem::Registry::IRegistryStoreEnumItem::kIid)))
                        writeTime = key->GetLastWriteTime();
                }
                else if (auto* value = static_cast<StorageSystem::IValueEnumItem*>(
                             item->QueryInterface(StorageSystem::IValueEnumItem::kIid)))
                {
                    name = value->GetName();
                }
                uint64_t index = 0;
                if (ParseEntryName(name, m_modelKey, &index))
                    m_indices->push_back({index, writeTime});
                return Common::kErrorNone;
            });
    }

private:
    const wchar_t* m_modelKey;
    bool m_stores;
    std::vector<FoundIndex>* m_indices;
};

// Indices as ranges [first, end): an add gives them out in ascending order,
// so they stay few.
class CIndexRanges
{
public:
    bool Contains(uint64_t index) const
    {
        auto range = m_ranges.upper_bound(index);
        return range != m_ranges.begin() && index < std::prev(range)->second;
    }
    // Where the range that holds `index` ends; `index` when none holds it.
    uint64_t EndOfRangeAt(uint64_t index) const
    {
        auto range = m_ranges.upper_bound(index);
        return range != m_ranges.begin() && index < std::prev(range)->second ? std::prev(range)->second : index;
    }
    // One past the highest index held; 0 when none is.
    uint64_t End() const { return m_ranges.empty() ? 0 : std::prev(m_ranges.end())->second; }
    // Throws what the standard library throws.
    void Add(uint64_t index)
    {
        if (Contains(index))
            return;
        auto next = m_ranges.find(index + 1);
        uint64_t end = index + 1;
        if (next != m_ranges.end())
        {
            end = next->second;
            m_ranges.erase(next);
        }
        auto range = m_ranges.upper_bound(index);
        if (range != m_ranges.begin() && std::prev(range)->second == index)
            std::prev(range)->second = end;
        else
            m_ranges.emplace(index, end);
    }

private:
    std::map<uint64_t, uint64_t> m_ranges;
};

// The indices given out per model, shared by every vector and every tree of the process.
struct NextIndexTable
{
    Common::CCriticalSection lock;
    std::map<Common::GUID, CIndexRanges, Common::GuidKeyLess> given;
};

bool IsPresent(const std::vector<FoundIndex>& present, uint64_t index)
{
    auto found = std::lower_bound(present.begin(), present.end(), index,
                                  [](const FoundIndex& entry, uint64_t value) { return entry.index < value; });
    return found != present.end() && found->index == index;
}

// The smallest index from `from` on that is neither present nor taken; above
// the limit when there is none.
uint64_t FirstFreeIndex(uint64_t from, const std::vector<FoundIndex>& present, const CIndexRanges& taken)
{
    uint64_t index = from;
    while (index <= kIndexLimit)
    {
        const uint64_t end = taken.EndOfRangeAt(index);
        if (end != index)
            index = end;
        else if (IsPresent(present, index))
            ++index;
        else
            break;
    }
    return index;
}

NextIndexTable& GetNextIndexTable()
{
    static NextIndexTable table;
    return table;
}

// The next index an add of `model` tries, recorded as taken: in the add's own
// `tried` when indices are reused, else as given out by this process. Above
// the limit when none is left. Throws what the standard library throws.
uint64_t TakeIndex(const IItemDescriptor* model, const std::vector<FoundIndex>& present, uint64_t highestKnown,
                   bool reuse, CIndexRanges& tried)
{
    if (reuse)
    {
        const uint64_t index = FirstFreeIndex(0, present, tried);
        if (index <= kIndexLimit)
            tried.Add(index);
        return index;
    }
    uint64_t index = present.empty() ? 0 : present.back().index + 1;
    if (highestKnown != kNoIndex && index < highestKnown + 1)
        index = highestKnown + 1;
    NextIndexTable& table = GetNextIndexTable();
    Common::CLockGuard<Common::CCriticalSection> guard(table.lock);
    CIndexRanges& given = table.given[*const_cast<IItemDescriptor*>(model)->GetGuid()];
    index = FirstFreeIndex(std::max(index, given.End()), present, given);
    // Past the last number an entry key can carry: the smallest one free in
    // storage that this process has not given out.
    if (index > kIndexLimit)
        index = FirstFreeIndex(0, present, given);
    if (index <= kIndexLimit)
        given.Add(index);
    return index;
}
} // namespace

Common::ErrorCode FormatModelStorageKey(const IItemDescriptor* model, uint32_t dataSystemFlags, uint64_t index,
                                        wchar_t* buffer, size_t count)
{
    wchar_t guid[Common::GUID::kTextLength];
    const wchar_t* key = ModelKey(model, dataSystemFlags, guid);
    const int written = index != kNoIndex ? Common::FormatW(buffer, count, L"%s, %u", key, static_cast<uint32_t>(index))
                                          : Common::FormatW(buffer, count, L"%s", key);
    // A cut key would name another item's storage, or none.
    if (written < 0)
        return Common::LogError("DataSystem::FormatModelStorageKey", Common::kErrorOutOfBounds,
                                L"The storage key would be longer than %u characters for model '%s'",
                                static_cast<uint32_t>(count - 1), const_cast<IItemDescriptor*>(model)->GetName());
    return Common::kErrorNone;
}

Common::ErrorCode FormatItemStorageKey(IItem* item, wchar_t* buffer, size_t count)
{
    return FormatModelStorageKey(item->GetDescriptor(), DataSystemFlagsOf(item), item->GetPhysicalIndex(), buffer,
                                 count);
}

// ---- storage part ----

Common::ErrorCode CStorageSystemItemDelegate::QueryAllocStorageSystemPath(wchar_t** path,
                                                                          StorageSystem::IStore** storageStore,
                                                                          IStore** ownerStore)
{
    auto* ownStorage = static_cast<IStorageSystemStore*>(m_owner->QueryInterface(IStorageSystemStore::kIid));
    if (ownStorage && ownStorage->GetOwnStorageStore())
    {
        wchar_t* text = nullptr;
        const Common::ErrorCode result = AllocString(2, &text);
        if (result != Common::kErrorNone)
            return result;
        wcscpy(text, L"/");
        *path = text;
        *storageStore = ownStorage->GetOwnStorageStore();
        *ownerStore = static_cast<IStore*>(m_owner);
        return Common::kErrorNone;
    }
    IStore* parent = m_owner->GetParent();
    auto* parentStorage =
        parent ? static_cast<IStorageSystemItem*>(parent->QueryInterface(IStorageSystemItem::kIid)) : nullptr;
    if (!parentStorage || !parentStorage->GetStorageSystemPath())
        return Common::LogError("DataSystem::CStorageSystemItemDelegate::QueryAllocStorageSystemPath",
                                Common::kErrorUnreachable, nullptr);
    wchar_t key[kStorageKeyCount];
    Common::ErrorCode result = FormatItemStorageKey(m_owner, key, kStorageKeyCount);
    if (result != Common::kErrorNone)
        return result;
    const wchar_t* parentPath = parentStorage->GetStorageSystemPath();
    const bool store = m_owner->QueryInterface(IStore::kIid) != nullptr;
    const size_t length = wcslen(parentPath) + wcslen(key) + (store ? 1 : 0);
    wchar_t* text = nullptr;
    result = AllocString(length + 1, &text);
    if (result != Common::kErrorNone)
        return result;
    Common::FormatW(text, length + 1, L"%s%s%s", parentPath, key, store ? L"/" : L"");
    *path = text;
    *storageStore = parentStorage->GetStorageStore();
    *ownerStore = parentStorage->GetOwnerStore();
    return Common::kErrorNone;
}

// Results go into locals first, so a failed call leaves the earlier binding as it was. The
// allocated path passes to m_path; the two store pointers are borrowed and must be cleared before
// the key they come from is released.
Common::ErrorCode CStorageSystemItemDelegate::Bind()
{
    wchar_t* path = nullptr;
    StorageSystem::IStore* store = nullptr;
    IStore* owner = nullptr;
    const Common::ErrorCode result = QueryAllocStorageSystemPath(&path, &store, &owner);
    if (result != Common::kErrorNone)
        return result;
    m_path.Reset(path);
    m_storageStore = store;
    m_ownerStore = owner;
    return Common::kErrorNone;
}

const wchar_t* CStorageSystemItemDelegate::PathOnDemand()
{
    if (m_path || !m_storageStore)
        return m_path.Get();
    wchar_t* path = nullptr;
    StorageSystem::IStore* store = nullptr;
    IStore* owner = nullptr;
    if (QueryAllocStorageSystemPath(&path, &store, &owner) == Common::kErrorNone)
        m_path.Reset(path);
    return m_path.Get();
}

void CStorageSystemItemDelegate::Unbind()
{
    m_path.Reset();
    m_storageStore = nullptr;
    m_ownerStore = nullptr;
}

void CStorageSystemItemDelegate::SetStorageMode(uint32_t mode)
{
    if (mode == kStorageNew)
        m_extraOpenFlags = 0;
    else if (mode == kStorageExists)
        m_extraOpenFlags = StorageSystem::OpenFlags::AllowMissing;
    if (mode == kStorageNew || mode == kStorageExists)
        m_storageNew = mode == kStorageNew;
}

bool CStorageSystemItemDelegate::TakeStorageNew()
{
    return std::exchange(m_storageNew, false);
}

Common::ErrorCode CStoreStorageMonitor::OnStorageChange(unsigned int reason)
{
    // Reason 0 alone starts an update; notifications with another reason are accepted and ignored.
    if (reason != 0)
        return Common::kErrorNone;
    return Common::GuardBoundary("DataSystem::CStorageSystemStoreDelegate::OnStorageChange",
                                 [&] { return m_store->Update(); });
}

// ---- storage-bound store ----

CStorageSystemStoreDelegate::CStorageSystemStoreDelegate(IItem* owner, INodeDescriptor* descriptor, IStore* parent)
    : CStoreDelegate(owner, descriptor, parent), m_storage(owner), m_storageMonitor(static_cast<IStore*>(owner))
{
    namespace Open = StorageSystem::OpenFlags;
    const uint32_t flags = descriptor->GetFlags();
    if (flags & kNodeWrite)
        m_ownOpenFlags = Open::ReadWrite;
    else if (flags & kNodeRead)
        m_ownOpenFlags = Open::Read;
    if (flags & kNodeVolatile)
        m_ownOpenFlags |= Open::Volatile;
    if (flags & kNodeOwnKey)
        m_ownOpenFlags |= Open::OwnKey;
    IDataSystem* dataSystem = parent ? parent->GetDataSystem() : nullptr;
    if (dataSystem && (dataSystem->GetFlags() & kDataSystemReadOnly))
        m_ownOpenFlags &= ~static_cast<uint32_t>(Open::WriteAccess);
}

Common::ErrorCode CStorageSystemStoreDelegate::OpenOwnKey()
{
    if (!m_parent || !m_ownOpenFlags)
        return Common::kErrorNone;
    auto* parentStorage = static_cast<IStorageSystemStore*>(m_parent->QueryInterface(IStorageSystemStore::kIid));
    StorageSystem::IStore* parentKey = parentStorage ? parentStorage->GetOwnStorageStore() : nullptr;
    // A key of its own needs a parent with a key of its own to open it in.
    if (!parentKey)
        return Common::LogError("DataSystem::CStorageSystemStoreDelegate::Initialize", Common::kErrorUnreachable,
                                nullptr);
    wchar_t key[kStorageKeyCount];
    Common::ErrorCode result = FormatItemStorageKey(m_owner, key, kStorageKeyCount);
    if (result == Common::kErrorNone)
        result = parentKey->OpenStore(key, m_ownStore.Receive(), m_ownOpenFlags | m_storage.ExtraOpenFlags());
    if (result != Common::kErrorNone)
        return result;
    // A key made by this open holds nothing yet: everything below it is new.
    auto* origin =
        static_cast<StorageSystem::IStoreOrigin*>(m_ownStore->QueryInterface(StorageSystem::IStoreOrigin::kIid));
    if (origin && origin->IsKeyMadeByOpen())
        CStoreDelegate::SetStorageMode(kStorageNew);
    return Common::kErrorNone;
}

void CStorageSystemStoreDelegate::TakeRightsAndModes()
{
    if (!m_ownStore)
    {
        IStore* owner = m_storage.OwnerStore();
        auto* ownerStorage = static_cast<IStorageSystemStore*>(owner->QueryInterface(IStorageSystemStore::kIid));
        m_rights = owner->GetAccessRights();
        m_caps = owner->GetNotificationCaps() & ~kCapsQueuesMonitor;
        m_childMode = ownerStorage ? ownerStorage->GetChildStorageMode() : kModeNone;
        return;
    }
    m_rights = kRightsOwnKey;
    const uint32_t dataFlags = GetDataSystem() ? GetDataSystem()->GetFlags() : 0;
    StorageSystem::IStorageSystem* system = m_ownStore->GetStorageSystem();
    const unsigned int storageCaps = system ? system->GetProperties()->GetCapabilities() : 0;
    const uint32_t storeFlags = GetStoreFlags();
    const bool selfUpdating = (storeFlags & kNodeSelfUpdate) && !(dataFlags & kDataSystemNoAutoUpdate) &&
                              (storageCaps & StorageSystem::kCapabilityNotifications);
    m_caps = kCapsInsertErase;
    if (storeFlags & kNodeVolatile)
        m_caps |= kCapsVolatile;
    if (selfUpdating)
    {
        m_caps |= kCapsSelfUpdating | kCapsValueChange;
        if (!m_parent || !(m_parent->GetNotificationCaps() & kCapsSelfUpdating))
            m_caps |= kCapsQueuesMonitor;
        m_childMode = kModeLoadOnce;
        if (!(dataFlags & kDataSystemLocalOn))
            m_childMode |= kModeCacheWrites;
    }
    else
    {
        m_childMode = kModeLoadOnce | kModeReadAlways | kModeCacheWrites;
    }
}

void CStorageSystemStoreDelegate::UndoBinding()
{
    m_rights = 0;
    m_caps = 0;
    m_childMode = kModeLoadOnce;
    m_storage.Unbind();
    m_ownStore.Reset();
}

Common::ErrorCode CStorageSystemStoreDelegate::Initialize()
{
    // A store that could not file a child opens nothing.
    if (m_attachError != Common::kErrorNone)
        return m_attachError;
    // Its values are read from here on.
    const uint64_t readStart = CurrentTime();
    Common::ErrorCode result = OpenOwnKey();
    if (result != Common::kErrorNone)
        return result;
    result = m_storage.Bind();
    if (result != Common::kErrorNone)
    {
        m_ownStore.Reset();
        return result;
    }
    TakeRightsAndModes();
    m_storageValues.ForEach([this](const auto& value) { value.second->SetStorageMode(m_childMode); });
    result = CStoreDelegate::Initialize();
    if (result != Common::kErrorNone)
    {
        UndoBinding();
        return result;
    }
    // Its children have their paths now; the path of a store inside its
    // owner's key is built again when it is asked for.
    if (!m_ownStore)
        m_storage.ForgetPath();
    if (m_caps & kCapsQueuesMonitor)
    {
        result = m_ownStore->QueueMonitor(&m_storageMonitor);
        if (result != Common::kErrorNone)
        {
            CStoreDelegate::Uninitialize();
            UndoBinding();
            return result;
        }
    }
    uint64_t keyTime = 0;
    const bool offered = TakeOfferedKeyTime(&keyTime);
    m_readKeyTime = keyTime;
    m_readStart = offered && keyTime != 0 ? readStart : 0;
    m_readPass = CUpdatePassScope::Current();
    return Common::kErrorNone;
}

void CStorageSystemStoreDelegate::Uninitialize()
{
    if ((m_caps & kCapsQueuesMonitor) && m_ownStore)
        m_ownStore->UnqueueMonitor(&m_storageMonitor);
    CStoreDelegate::Uninitialize();
    m_caps = 0;
    m_childMode = kModeLoadOnce;
    m_rights = 0;
    m_storage.Unbind();
    m_ownStore.Reset();
    m_offeredPass = 0;
    m_readStart = 0;
    m_readPass = 0;
    m_gonePass = 0;
}

void CStorageSystemStoreDelegate::SetStorageMode(uint32_t mode)
{
    // Affects how the own key is opened at the next Initialize; a key already open is not touched.
    // The mode for the children, m_childMode, is separate and does not change here.
    m_storage.SetStorageMode(mode);
    CStoreDelegate::SetStorageMode(mode);
}

Common::ErrorCode CStorageSystemStoreDelegate::Attach(IItem* child)
{
    Common::ErrorCode result = CStoreDelegate::Attach(child);
    if (result != Common::kErrorNone)
        return result;
    auto* value = static_cast<IValue*>(child->QueryInterface(IValue::kIid));
    if (!value || child->QueryInterface(IStore::kIid))
        return Common::kErrorNone;
    auto* storage = static_cast<IStorageSystemValue*>(child->QueryInterface(IStorageSystemValue::kIid));
    if (!storage)
        return Common::kErrorNone;
    storage->SetStorageMode(m_childMode);
    result = m_storageValues.Add(value, storage);
    if (result != Common::kErrorNone)
    {
        CStoreDelegate::Detach(child);
        m_attachError = result;
    }
    return result;
}

void CStorageSystemStoreDelegate::Detach(IItem* child)
{
    if (auto* value = static_cast<IValue*>(child->QueryInterface(IValue::kIid)))
        m_storageValues.Remove(value);
    CStoreDelegate::Detach(child);
}

void CStorageSystemStoreDelegate::OfferKeyWriteTime(uint64_t writeTime)
{
    m_offeredKeyTime = writeTime;
    m_offeredPass = CUpdatePassScope::Current() + 1;
}

void CStorageSystemStoreDelegate::NoteKeyGone()
{
    m_gonePass = CUpdatePassScope::Current();
}

bool CStorageSystemStoreDelegate::TakeOfferedKeyTime(uint64_t* writeTime)
{
    // An offer from a pass that ended before it reached this store says
    // nothing about the key now.
    const bool offered = m_offeredPass == CUpdatePassScope::Current() + 1;
    m_offeredPass = 0;
    if (offered)
        *writeTime = m_offeredKeyTime;
    return offered;
}

bool CStorageSystemStoreDelegate::ValuesUnchangedSince(uint64_t keyTime, uint64_t now) const
{
    // The key was last written well before that read began, so a later write
    // would have given it a later time; a clock set back since proves nothing.
    return keyTime != 0 && m_readStart != 0 && keyTime / kClockTick == m_readKeyTime / kClockTick &&
           m_readKeyTime + kSettledAfter < m_readStart && now >= m_readStart;
}

Common::ErrorCode CStorageSystemStoreDelegate::DispatchEvent(CStoreMonitorDispatchList* list,
                                                             CNotificationCompletionList* completions)
{
    CStoreDelegate::DispatchEvent(list, completions);
    const uint64_t pass = CUpdatePassScope::Current();
    // A key found gone takes its subkeys with it: no read below it can succeed.
    const bool gone = pass != 0 && m_gonePass == pass;
    if (gone)
    {
        CChildWalk stores(*this);
        stores.Stores(
            [](const auto& store)
            {
                if (auto* storage =
                        static_cast<IStorageSystemStore*>(store.first->QueryInterface(IStorageSystemStore::kIid)))
                    storage->NoteKeyGone();
                return false;
            });
    }
    if (!(m_caps & kCapsValueChange))
        return Common::kErrorNone;
    // The values of a store's key change only with the key's time: a vector's
    // entry whose key kept its time since they were read keeps them, and one
    // made from storage in this very pass has just read them. Values in
    // subkeys belong to child stores, which read theirs.
    uint64_t keyTime = 0;
    const bool offered = TakeOfferedKeyTime(&keyTime);
    const uint64_t readStart = CurrentTime();
    if ((pass != 0 && m_readPass == pass) || (offered && ValuesUnchangedSince(keyTime, readStart)))
        return Common::kErrorNone;
    bool readAll = true;
    // A monitor may erase vector entries meanwhile: every value attached when
    // the walk began and still attached is refreshed.
    m_storageValues.Walk(
        [&](const auto& entry)
        {
            IValue* value = entry.first;
            IStorageSystemValue* storage = entry.second;
            bool changed = false;
            if (gone || storage->Refresh(&changed) != Common::kErrorNone)
            {
                readAll = false;
                Common::LogMessage(
                    Common::kLogNote, Common::kLogCategory,
                    L"Failed to update value '%s'. The value was probably deleted, trying with next one.",
                    Common::OrNull(value->GetPath()));
                return false;
            }
            if (changed)
                list->OnValueChange(value, completions);
            return false;
        });
    if (!readAll)
    {
        m_readStart = 0;
        return Common::kErrorNone;
    }
    m_readPass = pass;
    if (offered && keyTime != 0)
    {
        m_readKeyTime = keyTime;
        m_readStart = readStart;
    }
    return Common::kErrorNone;
}

// ---- the storage side of item vectors ----

Common::ErrorCode CStorageSystemStoreDelegate::OpenIndexStore(uint32_t flags,
                                                              Common::CCountedRef<StorageSystem::IStore>* out)
{
    if (m_ownStore)
    {
        *out = m_ownStore;
        return Common::kErrorNone;
    }
    StorageSystem::IStore* store = m_storage.StorageStore();
    const wchar_t* path = m_storage.PathOnDemand();
    if (!store || !path)
        return Common::LogError("DataSystem::CStorageSystemStoreDelegate::OpenIndexStore",
                                Common::kErrorInvalidOperation, nullptr);
    if (*path == L'/')
        ++path;
    return store->OpenStore(path, out->Receive(), flags);
}

Common::ErrorCode CStorageSystemStoreDelegate::CheckEntryKeys(const IItemDescriptor* model, const wchar_t* modelKey)
{
    // Refused rather than cut: entries under a cut name would share their keys.
    if (!EntryKeysFit(modelKey))
        return Common::LogError("DataSystem::CStorageSystemStoreDelegate::ReadIndices", Common::kErrorOutOfBounds,
                                L"The entries' storage keys would be longer than %u characters for model '%s'",
                                static_cast<uint32_t>(kStorageKeyCount - 1),
                                const_cast<IItemDescriptor*>(model)->GetName());
    return Common::kErrorNone;
}

Common::ErrorCode CStorageSystemStoreDelegate::ReadIndices(const IItemDescriptor* model, const wchar_t* modelKey,
                                                           StorageSystem::IStore* store,
                                                           std::vector<FoundIndex>* indices)
{
    Common::ErrorCode result = CheckEntryKeys(model, modelKey);
    if (result != Common::kErrorNone)
        return result;
    std::vector<FoundIndex> found;
    const bool stores = IsStoreModel(model);
    CStorageSystemIndexEnumerator target(modelKey, stores, &found);
    result = stores ? store->EnumStores(&target) : store->EnumValues(&target);
    if (result != Common::kErrorNone)
        return result;
    // The walk goes by name: "{key}, 10" comes before "{key}, 2".
    std::sort(found.begin(), found.end(), [](const FoundIndex& a, const FoundIndex& b) { return a.index < b.index; });
    found.erase(std::unique(found.begin(), found.end(),
                            [](const FoundIndex& a, const FoundIndex& b) { return a.index == b.index; }),
                found.end());
    *indices = std::move(found);
    return Common::kErrorNone;
}

Common::ErrorCode CStorageSystemStoreDelegate::EnumIndexTimes(const IItemDescriptor* model,
                                                              IIndexTimeEnumTarget* target)
{
    // A model whose entry keys cannot be named has no entries; inserting says why.
    wchar_t guid[Common::GUID::kTextLength];
    const wchar_t* modelKey = ModelKey(model, DataSystemFlagsOf(m_owner), guid);
    if (!EntryKeysFit(modelKey))
        return Common::kErrorNone;
    Common::CCountedRef<StorageSystem::IStore> store;
    std::vector<FoundIndex> indices;
    if (OpenIndexStore(StorageSystem::OpenFlags::Read, &store) != Common::kErrorNone ||
        ReadIndices(model, modelKey, store.Get(), &indices) != Common::kErrorNone)
        return Common::kErrorNone;
    for (const FoundIndex& found : indices)
    {
        bool stop = false;
        const Common::ErrorCode result = target->OnEnumeratedItem(found.index, found.writeTime, &stop);
        if (result != Common::kErrorNone)
            return result;
        if (stop)
            break;
    }
    return Common::kErrorNone;
}

Common::ErrorCode CStorageSystemStoreDelegate::EnumIndices(const IItemDescriptor* model, IIndexEnumTarget* target)
{
    class CIndexOnly final : public IIndexTimeEnumTarget
    {
    public:
        explicit CIndexOnly(IIndexEnumTarget* target) : m_target(target) {}
        Common::ErrorCode OnEnumeratedItem(uint64_t index, uint64_t, bool* stop) override
        {
            return m_target->OnEnumeratedItem(index, stop);
        }

    private:
        IIndexEnumTarget* m_target;
    } indexOnly(target);
    return EnumIndexTimes(model, &indexOnly);
}

namespace
{
// The next index an add tries (TakeIndex), announced; 10 when none is left
// that an entry key can carry.
[[nodiscard]] Common::ErrorCode NextCandidate(const IItemDescriptor* model, const std::vector<FoundIndex>& present,
                                              uint64_t highestKnown, bool reuse, CIndexRanges& tried,
                                              uint64_t* candidate)
{
    const Common::ErrorCode result =
        Common::GuardBoundary("DataSystem::CStorageSystemStoreDelegate::CreateIndex",
                              [&]() -> Common::ErrorCode
                              {
                                  *candidate = TakeIndex(model, present, highestKnown, reuse, tried);
                                  return Common::kErrorNone;
                              });
    if (result != Common::kErrorNone)
        return result;
    // Entry keys carry 32-bit numbers: a larger one would name another entry's key.
    if (*candidate > kIndexLimit)
        return Common::LogError("DataSystem::CStorageSystemStoreDelegate::CreateIndex", Common::kErrorOutOfBounds,
                                nullptr);
    Common::LogMessage(Common::kLogNote, Common::kLogCategory, L"New index created for model '%s': %u",
                       const_cast<IItemDescriptor*>(model)->GetName(), static_cast<uint32_t>(*candidate));
    return Common::kErrorNone;
}

// Creates the entry key of `index` in `store`; 13, without a line, when the
// key exists (another writer made it).
[[nodiscard]] Common::ErrorCode CreateEntryKey(StorageSystem::IStore* store, const IItemDescriptor* model,
                                               uint32_t dataSystemFlags, uint64_t index,
                                               StorageSystem::IStore** created)
{
    wchar_t name[kStorageKeyCount];
    const Common::ErrorCode result = FormatModelStorageKey(model, dataSystemFlags, index, name, kStorageKeyCount);
    if (result != Common::kErrorNone)
        return result;
    return store->OpenStore(name, created,
                            StorageSystem::OpenFlags::Read | StorageSystem::OpenFlags::CreateNew |
                                (store->GetFlags() & StorageSystem::OpenFlags::Volatile));
}
} // namespace

Common::ErrorCode CStorageSystemStoreDelegate::CreateIndex(const IItemDescriptor* model, uint64_t* newIndex,
                                                           uint64_t highestKnown, StorageSystem::IStore** key)
{
    constexpr unsigned int kTries = 64;
    Common::CCountedRef<StorageSystem::IStore> store;
    const uint32_t dataSystemFlags = DataSystemFlagsOf(m_owner);
    wchar_t guid[Common::GUID::kTextLength];
    const wchar_t* modelKey = ModelKey(model, dataSystemFlags, guid);
    Common::ErrorCode result = OpenIndexStore(StorageSystem::OpenFlags::Read | StorageSystem::OpenFlags::Write, &store);
    if (result == Common::kErrorNone)
        result = CheckEntryKeys(model, modelKey);
    if (result != Common::kErrorNone)
        return result;
    const bool stores = IsStoreModel(model);
    const bool reuse = (dataSystemFlags & kDataSystemReuseIndices) != 0;
    // A new key's creation tells whether its index is free: an add goes by
    // what the tree and the process know, and reads the indices present only
    // once it met a key another writer made, to go on above them. Values are
    // not created here, and the smallest free index needs them all.
    std::vector<FoundIndex> present;
    bool presentRead = false;
    auto readPresent = [&]() -> Common::ErrorCode
    {
        if (std::exchange(presentRead, true))
            return Common::kErrorNone;
        return ReadIndices(model, modelKey, store.Get(), &present);
    };
    if (!stores || reuse)
    {
        result = readPresent();
        if (result != Common::kErrorNone)
            return result;
    }
    // The indices this add tried, where no process-wide record is kept.
    CIndexRanges tried;
    for (unsigned int tries = 0; tries < kTries; ++tries)
    {
        uint64_t candidate = 0;
        result = NextCandidate(model, present, highestKnown, reuse, tried, &candidate);
        if (result != Common::kErrorNone)
            return result;
        // The entry is this add's only when this add made its key; a value has none.
        Common::CCountedRef<StorageSystem::IStore> created;
        if (stores)
        {
            result = CreateEntryKey(store.Get(), model, dataSystemFlags, candidate, created.Receive());
            if (result == Common::kErrorAlreadyExists)
            {
                result = readPresent();
                if (result != Common::kErrorNone)
                    return result;
                continue;
            }
            if (result != Common::kErrorNone)
                return result;
        }
        *newIndex = candidate;
        *key = created.Detach();
        return Common::kErrorNone;
    }
    return Common::LogError("DataSystem::CStorageSystemStoreDelegate::CreateIndex", Common::kErrorSystem,
                            L"No new entry for model '%s': the keys of the %u indices tried were made by others",
                            const_cast<IItemDescriptor*>(model)->GetName(), kTries);
}

Common::ErrorCode CStorageSystemStoreDelegate::DeleteIndex(const IItemDescriptor* model, uint64_t index)
{
    wchar_t key[kStorageKeyCount];
    Common::ErrorCode result = FormatModelStorageKey(model, DataSystemFlagsOf(m_owner), index, key, kStorageKeyCount);
    if (result != Common::kErrorNone)
        return result;
    Common::CCountedRef<StorageSystem::IStore> store;
    result = OpenIndexStore(StorageSystem::OpenFlags::Read | StorageSystem::OpenFlags::Write, &store);
    if (result != Common::kErrorNone)
        return result;
    return IsStoreModel(model) ? store->DeleteStore(key) : store->DeleteValue(key);
}

bool CStorageSystemStoreDelegate::HasIndex(const IItemDescriptor* model, uint64_t index)
{
    Common::CCountedRef<StorageSystem::IStore> store;
    if (OpenIndexStore(StorageSystem::OpenFlags::Read, &store) != Common::kErrorNone)
        return true;
    if (!IsStoreModel(model))
    {
        // Values have no silent open: one more walk.
        wchar_t guid[Common::GUID::kTextLength];
        const wchar_t* modelKey = ModelKey(model, DataSystemFlagsOf(m_owner), guid);
        std::vector<FoundIndex> present;
        return ReadIndices(model, modelKey, store.Get(), &present) != Common::kErrorNone || IsPresent(present, index);
    }
    wchar_t name[kStorageKeyCount];
    if (FormatModelStorageKey(model, DataSystemFlagsOf(m_owner), index, name, kStorageKeyCount) != Common::kErrorNone)
        return true;
    Common::CCountedRef<StorageSystem::IStore> entry;
    return store->OpenStore(name, entry.Receive(),
                            StorageSystem::OpenFlags::Read | StorageSystem::OpenFlags::AllowMissing |
                                (store->GetFlags() & StorageSystem::OpenFlags::Volatile)) != Common::kErrorNotFound;
}
} // namespace DataSystem
