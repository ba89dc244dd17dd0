#include "datasystem/ItemVector.h"

#include "common/Boundary.h"
#include "common/Log.h"
#include "common/StringUtils.h"

#include <windows.h>

#include <vector>

namespace DataSystem
{
namespace
{
// Collects every index offered.
class SimpleIndexEnumTarget final : public IIndexEnumTarget
{
public:
    Common::ErrorCode OnEnumeratedItem(uint64_t index, bool*) override
    {
        return Common::GuardBoundary("DataSystem::SimpleIndexEnumTarget::OnEnumeratedItem",
                                     [&]() -> Common::ErrorCode
                                     {
                                         indices.insert(index);
                                         return Common::kErrorNone;
                                     });
    }
    std::set<uint64_t> indices;
};

// Sorts the indices found in storage into those known before (moved to
// present) and new ones; what stays in known has vanished.
class CIndexChangeEnumerator final : public IIndexEnumTarget
{
public:
    explicit CIndexChangeEnumerator(const std::set<uint64_t>& known) : known(known) {}
    Common::ErrorCode OnEnumeratedItem(uint64_t index, bool*) override
    {
        return Common::GuardBoundary("DataSystem::CIndexChangeEnumerator::OnEnumeratedItem",
                                     [&]() -> Common::ErrorCode
                                     {
                                         if (known.erase(index))
                                             present.insert(index);
                                         else
                                             added.insert(index);
                                         return Common::kErrorNone;
                                     });
    }
    std::set<uint64_t> known;
    std::set<uint64_t> present;
    std::set<uint64_t> added;
};

IInitializable* InitializableOf(IItem* item)
{
    return static_cast<IInitializable*>(item->QueryInterface(IInitializable::kIid));
}
} // namespace

CItemVectorIndexerDelegate::CItemVectorIndexerDelegate(IStore* parent, IItemDescriptor* model, IItemFactory* factory)
    : m_parent(parent), m_storage(static_cast<IItemVectorStorage*>(parent->QueryInterface(IItemVectorStorage::kIid))),
      m_model(model), m_factory(factory)
{
    IDataSystem* dataSystem = parent->GetDataSystem();
    if (dataSystem && (dataSystem->GetFlags() & kDataSystemLocalOn))
        Common::LogMessage(Common::kLogWarning, Common::kLogCategory,
                           L"WARNING: Item insert/release notifications are not supported yet in LOCAL_ON mode");
}

CItemVectorIndexerDelegate::~CItemVectorIndexerDelegate()
{
    m_created.Reset();
    while (!m_entries.empty())
    {
        IItem* entry = std::prev(m_entries.end())->second;
        Forget(entry);
        InternalOf(entry)->Destroy();
    }
}

void CItemVectorIndexerDelegate::RebuildLogical()
{
    m_logical.clear();
    uint64_t rank = 0;
    for (const auto& entry : m_entries)
        m_logical[entry.second] = rank++;
}

void CItemVectorIndexerDelegate::RefreshPaths()
{
    for (const auto& entry : m_entries)
        InternalOf(entry.second)->RefreshPath();
}

Common::ErrorCode CItemVectorIndexerDelegate::Record(uint64_t index, IItem* entry)
{
    return Common::GuardBoundary("DataSystem::CItemVectorIndexerDelegate::CreateEntry",
                                 [&]() -> Common::ErrorCode
                                 {
                                     m_present.insert(index);
                                     m_entries[index] = entry;
                                     m_physical[entry] = index;
                                     if (m_highest == kNoIndex || m_highest < index)
                                         m_highest = index;
                                     RebuildLogical();
                                     return Common::kErrorNone;
                                 });
}

void CItemVectorIndexerDelegate::Forget(IItem* entry)
{
    auto found = m_physical.find(entry);
    if (found == m_physical.end())
        return;
    const uint64_t index = found->second;
    m_physical.erase(found);
    m_entries.erase(index);
    m_present.erase(index);
    Common::GuardBoundary("DataSystem::CItemVectorIndexerDelegate::Forget", [&] { RebuildLogical(); });
}

void CItemVectorIndexerDelegate::Remove(IItem* entry)
{
    IItemInternal* internal = InternalOf(entry);
    internal->Orphan(nullptr);
    Forget(entry);
    // Nobody holds it or anything below it: gone now, without a round trip
    // through the root's count.
    if (internal->GetRefCount() == 0)
        internal->Destroy();
}

void CItemVectorIndexerDelegate::Discard(uint64_t index, IItem* entry)
{
    Forget(entry);
    // A record that failed half-way may still name the entry.
    auto found = m_entries.find(index);
    if (found != m_entries.end() && found->second == entry)
    {
        m_entries.erase(found);
        m_present.erase(index);
    }
    // It leaves the tree now, also when a running pass puts its end off.
    IItemInternal* internal = InternalOf(entry);
    internal->Orphan(nullptr);
    internal->Destroy();
}

Common::ErrorCode CItemVectorIndexerDelegate::CreateEntry(uint64_t index, bool existing, IItem** out)
{
    IItem* entry = nullptr;
    Common::ErrorCode result = m_factory->CreateItem(&entry);
    if (result != Common::kErrorNone)
        return result;
    InternalOf(entry)->SetStorageMode(existing ? 1 : 0);
    result = Record(index, entry);
    if (result != Common::kErrorNone)
    {
        Discard(index, entry);
        return result;
    }
    IInitializable* initializable = InitializableOf(entry);
    result = initializable->Init();
    for (int retry = 0; retry < 25 && result != Common::kErrorNone; ++retry)
    {
        Common::LogMessage(Common::kLogWarning, Common::kLogCategory,
                           L"Failed to initialize new instance of item '%s', retrying...", m_model->GetName());
        Sleep(1);
        result = initializable->Init();
    }
    if (result != Common::kErrorNone)
    {
        Discard(index, entry);
        return result;
    }
    RefreshPaths();
    *out = entry;
    return Common::kErrorNone;
}

Common::ErrorCode CItemVectorIndexerDelegate::Initialize()
{
    if (!m_storage)
        return Common::LogError("DataSystem::CItemVectorIndexerDelegate::Initialize", Common::kErrorInvalidOperation,
                                nullptr);
    IDataSystem* dataSystem = m_parent->GetDataSystem();
    m_lock.store(dataSystem ? dataSystem->GetLock() : nullptr);
    SimpleIndexEnumTarget present;
    Common::ErrorCode result = m_storage->EnumIndices(m_model, &present);
    for (auto index = present.indices.begin(); result == Common::kErrorNone && index != present.indices.end(); ++index)
    {
        IItem* entry = nullptr;
        result = CreateEntry(*index, true, &entry);
    }
    if (result != Common::kErrorNone)
    {
        while (!m_entries.empty())
            Remove(std::prev(m_entries.end())->second);
        m_lock.store(nullptr);
    }
    return result;
}

void CItemVectorIndexerDelegate::Uninitialize()
{
    m_created.Reset();
    while (!m_entries.empty())
        Remove(std::prev(m_entries.end())->second);
    m_lock.store(nullptr);
}

uint64_t CItemVectorIndexerDelegate::GetItemCount()
{
    CTreeLockScope scope(m_lock.load());
    return m_present.size();
}

Common::ErrorCode CItemVectorIndexerDelegate::Enumerate(IItemEnumTarget* target)
{
    CTreeLockScope scope(m_lock.load());
    std::vector<IItem*> entries;
    for (const auto& entry : m_entries)
        entries.push_back(entry.second);
    for (IItem* entry : entries)
    {
        bool stop = false;
        const Common::ErrorCode result = target->OnEnumeratedItem(entry, &stop);
        if (result != Common::kErrorNone)
            return result;
        if (stop)
            break;
    }
    return Common::kErrorNone;
}

Common::ErrorCode CItemVectorIndexerDelegate::GetItem(uint64_t index, IItem** out)
{
    CTreeLockScope scope(m_lock.load());
    if (index == kNoIndex)
        return Common::LogError("DataSystem::CItemVectorIndexerDelegate::GetItem", Common::kErrorOutOfBounds,
                                L"Trying to access item vector '%s' without index", m_model->GetName());
    if (index >= m_entries.size())
        return Common::LogError("DataSystem::CItemVectorIndexerDelegate::GetItem", Common::kErrorOutOfBounds, nullptr);
    auto entry = m_entries.begin();
    std::advance(entry, static_cast<ptrdiff_t>(index));
    *out = entry->second;
    return Common::kErrorNone;
}

Common::ErrorCode CItemVectorIndexerDelegate::InsertDefaultItem(IItem** out)
{
    CTreeLockScope scope(m_lock.load());
    if (!m_storage)
        return Common::kErrorInvalidOperation;
    // The add before this one is over.
    m_created.Reset();
    uint64_t index = 0;
    Common::CCountedRef<StorageSystem::IStore> created;
    Common::ErrorCode result = m_storage->CreateIndex(m_model, &index, m_highest, created.Receive());
    if (result != Common::kErrorNone)
        return result;
    result = CreateEntry(index, false, out);
    if (result != Common::kErrorNone)
    {
        // While the created key is held, this deletes that key and no other.
        m_storage->DeleteIndex(m_model, index);
        return result;
    }
    m_created = std::move(created);
    return Common::kErrorNone;
}

Common::ErrorCode CItemVectorIndexerDelegate::EraseEntry(IItem* entry, bool deleteStorage)
{
    auto found = m_physical.find(entry);
    if (found == m_physical.end())
        return Common::LogError("DataSystem::CItemVectorIndexerDelegate::EraseItem", Common::kErrorInvalidParameter,
                                L"Item '%s' not found - was probably deleted", Common::OrNull(entry->GetPath()));
    const uint64_t index = found->second;
    Remove(entry);
    RefreshPaths();
    if (deleteStorage && m_storage)
        m_storage->DeleteIndex(m_model, index);
    m_created.Reset();
    return Common::kErrorNone;
}

Common::ErrorCode CItemVectorIndexerDelegate::EraseItem(IItem* item)
{
    CTreeLockScope scope(m_lock.load());
    return EraseEntry(item, true);
}

void CItemVectorIndexerDelegate::Complete(void* argument)
{
    const uint64_t index = reinterpret_cast<uintptr_t>(argument);
    auto found = m_entries.find(index);
    if (found != m_entries.end())
        EraseEntry(found->second, false);
}

Common::ErrorCode CItemVectorIndexerDelegate::ResetToDefault(uint32_t flags)
{
    CTreeLockScope scope(m_lock.load());
    if (!(flags & 1))
    {
        std::vector<IItem*> entries;
        for (const auto& entry : m_entries)
            entries.push_back(entry.second);
        for (IItem* entry : entries)
            entry->ResetToDefault(flags);
        return Common::kErrorNone;
    }
    while (!m_entries.empty())
        EraseEntry(m_entries.begin()->second, true);
    return Common::kErrorNone;
}

Common::ErrorCode CItemVectorIndexerDelegate::DispatchEvent(CStoreMonitorDispatchList* list,
                                                            CNotificationCompletionList* completions)
{
    CTreeLockScope scope(m_lock.load());
    if (!m_storage)
        return Common::kErrorNone;
    m_created.Reset();
    CIndexChangeEnumerator changes(m_present);
    Common::ErrorCode result = m_storage->EnumIndices(m_model, &changes);
    if (result != Common::kErrorNone)
        return result;
    for (uint64_t index : changes.known)
    {
        auto found = m_entries.find(index);
        if (found == m_entries.end())
            continue;
        // A walk by position passes over a key when a key in front of it goes
        // meanwhile: an entry counts as vanished only when its key is gone.
        if (m_storage->HasIndex(m_model, index))
            continue;
        IItem* entry = found->second;
        completions->Queue(this, reinterpret_cast<void*>(static_cast<uintptr_t>(index)));
        list->OnItemErase(entry, completions);
        if (auto* store = static_cast<IStore*>(entry->QueryInterface(IStore::kIid)))
            StoreInternalOf(store)->NotifyErased(completions);
    }
    for (uint64_t index : changes.added)
    {
        IItem* entry = nullptr;
        const Common::ErrorCode created = CreateEntry(index, true, &entry);
        if (created != Common::kErrorNone)
        {
            result = created;
            continue;
        }
        list->OnItemInsert(entry, completions);
    }
    return result;
}

uint64_t CItemVectorIndexerDelegate::GetItemIndex(IItem* item)
{
    CTreeLockScope scope(m_lock.load());
    auto found = m_logical.find(item);
    if (found == m_logical.end())
    {
        Common::LogError("DataSystem::CItemVectorIndexerDelegate::GetItemIndex", Common::kErrorInvalidParameter,
                         L"Item '%s' not found - was probably deleted", Common::OrNull(item->GetPath()));
        return kNoIndex;
    }
    return found->second;
}

uint64_t CItemVectorIndexerDelegate::GetItemPhysicalIndex(IItem* item)
{
    CTreeLockScope scope(m_lock.load());
    auto found = m_physical.find(item);
    if (found == m_physical.end())
    {
        Common::LogError("DataSystem::CItemVectorIndexerDelegate::GetItemPhysicalIndex", Common::kErrorInvalidParameter,
                         L"Item '%s' not found - was probably deleted", Common::OrNull(item->GetPath()));
        return kNoIndex;
    }
    return found->second;
}
} // namespace DataSystem
