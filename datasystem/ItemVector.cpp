#include "datasystem/ItemVector.h"

#include "common/Boundary.h"
#include "common/Log.h"
#include "common/StringUtils.h"

#include <windows.h>

#include <algorithm>
#include <vector>

namespace DataSystem
{
namespace
{
struct StoredIndex
{
    uint64_t index;
    uint64_t writeTime;
};

// Collects every index offered, with its key's time, in the order offered
// (ascending).
class CIndexTimes final : public IIndexTimeEnumTarget
{
public:
    explicit CIndexTimes(const char* function) : m_function(function) {}
    Common::ErrorCode OnEnumeratedItem(uint64_t index, uint64_t writeTime, bool*) override
    {
        return Common::GuardBoundary(m_function,
                                     [&]() -> Common::ErrorCode
                                     {
                                         found.push_back({index, writeTime});
                                         return Common::kErrorNone;
                                     });
    }
    std::vector<StoredIndex> found;

private:
    const char* m_function;
};

IInitializable* InitializableOf(IItem* item)
{
    return static_cast<IInitializable*>(item->QueryInterface(IInitializable::kIid));
}

void OfferKeyWriteTime(IItem* entry, uint64_t writeTime)
{
    if (auto* storage = static_cast<IStorageSystemStore*>(entry->QueryInterface(IStorageSystemStore::kIid)))
        storage->OfferKeyWriteTime(writeTime);
}
} // namespace

// A parent that does not offer IItemVectorStorage leaves m_storage null. Initialize and
// InsertDefaultItem then fail with kErrorInvalidOperation, and DispatchEvent does nothing.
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
        IItem* entry = m_entries.back().item;
        Forget(entry);
        InternalOf(entry)->Destroy();
    }
}

size_t CItemVectorIndexerDelegate::Slot(uint64_t index) const
{
    auto found = std::lower_bound(m_entries.begin(), m_entries.end(), index,
                                  [](const Entry& entry, uint64_t value) { return entry.index < value; });
    return found != m_entries.end() && found->index == index && found->item
               ? static_cast<size_t>(found - m_entries.begin())
               : m_entries.size();
}

std::vector<IItem*> CItemVectorIndexerDelegate::Present() const
{
    std::vector<IItem*> entries;
    entries.reserve(Count());
    for (const Entry& entry : m_entries)
        if (entry.item)
            entries.push_back(entry.item);
    return entries;
}

void CItemVectorIndexerDelegate::Squeeze()
{
    if (m_holes == 0)
        return;
    std::erase_if(m_entries, [](const Entry& entry) { return !entry.item; });
    m_holes = 0;
}

size_t CItemVectorIndexerDelegate::Rank(uint64_t index)
{
    Squeeze();
    return Slot(index);
}

Common::ErrorCode CItemVectorIndexerDelegate::Record(uint64_t index, IItem* entry)
{
    return Common::GuardBoundary("DataSystem::CItemVectorIndexerDelegate::CreateEntry",
                                 [&]() -> Common::ErrorCode
                                 {
                                     m_physical.emplace(entry, index);
                                     try
                                     {
                                         if (m_entries.empty() || m_entries.back().index < index)
                                             m_entries.push_back({index, entry});
                                         else
                                         {
                                             // One before others: their ranks move up.
                                             Squeeze();
                                             auto at = std::lower_bound(m_entries.begin(), m_entries.end(), index,
                                                                        [](const Entry& held, uint64_t value)
                                                                        { return held.index < value; });
                                             m_entries.insert(at, {index, entry});
                                             NoteRanksMoved();
                                         }
                                     }
                                     catch (...)
                                     {
                                         m_physical.erase(entry);
                                         throw;
                                     }
                                     if (m_highest == kNoIndex || m_highest < index)
                                         m_highest = index;
                                     return Common::kErrorNone;
                                 });
}

void CItemVectorIndexerDelegate::Forget(IItem* entry)
{
    auto found = m_physical.find(entry);
    if (found == m_physical.end())
        return;
    const size_t slot = Slot(found->second);
    m_physical.erase(found);
    if (slot == m_entries.size())
        return;
    if (slot + 1 == m_entries.size())
    {
        // The last one moves no other; the holes before it close up.
        m_entries.pop_back();
        while (!m_entries.empty() && !m_entries.back().item)
        {
            m_entries.pop_back();
            --m_holes;
        }
        return;
    }
    m_entries[slot].item = nullptr;
    ++m_holes;
    NoteRanksMoved();
    if (m_holes * 2 > m_entries.size())
        Squeeze();
}

// Orphans the entry before forgetting it. An entry with references left is not destroyed here; it
// lives on outside the vector and the tree.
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

void CItemVectorIndexerDelegate::Discard(IItem* entry)
{
    Forget(entry);
    // It leaves the tree now, also when a running pass puts its end off.
    IItemInternal* internal = InternalOf(entry);
    internal->Orphan(nullptr);
    internal->Destroy();
}

Common::ErrorCode CItemVectorIndexerDelegate::CreateEntry(uint64_t index, bool existing, uint64_t keyTime, IItem** out)
{
    IItem* entry = nullptr;
    Common::ErrorCode result = m_factory->CreateItem(&entry);
    if (result != Common::kErrorNone)
        return result;
    InternalOf(entry)->SetStorageMode(existing ? kStorageExists : kStorageNew);
    result = Record(index, entry);
    if (result != Common::kErrorNone)
    {
        Discard(entry);
        return result;
    }
    if (keyTime != 0)
        OfferKeyWriteTime(entry, keyTime);
    IInitializable* initializable = InitializableOf(entry);
    result = initializable->Init();
    for (int retry = 0; retry < 25 && result != Common::kErrorNone; ++retry)
    {
        Common::LogMessage(Common::kLogWarning, Common::kLogCategory,
                           L"Failed to initialize new instance of item '%s', retrying...", m_model->GetName());
        Sleep(1);
        if (keyTime != 0)
            OfferKeyWriteTime(entry, keyTime);
        result = initializable->Init();
    }
    if (result != Common::kErrorNone)
    {
        Discard(entry);
        return result;
    }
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
    CIndexTimes present("DataSystem::SimpleIndexEnumTarget::OnEnumeratedItem");
    Common::ErrorCode result = m_storage->EnumIndexTimes(m_model, &present);
    for (auto found = present.found.begin(); result == Common::kErrorNone && found != present.found.end(); ++found)
    {
        IItem* entry = nullptr;
        result = CreateEntry(found->index, true, found->writeTime, &entry);
    }
    if (result != Common::kErrorNone)
    {
        while (!m_entries.empty())
            Remove(m_entries.back().item);
        m_lock.store(nullptr);
    }
    return result;
}

void CItemVectorIndexerDelegate::Uninitialize()
{
    m_created.Reset();
    while (!m_entries.empty())
        Remove(m_entries.back().item);
    m_lock.store(nullptr);
}

uint64_t CItemVectorIndexerDelegate::GetItemCount()
{
    CTreeLockScope scope(m_lock.load());
    return Count();
}

Common::ErrorCode CItemVectorIndexerDelegate::Enumerate(IItemEnumTarget* target)
{
    CTreeLockScope scope(m_lock.load());
    const std::vector<IItem*> entries = Present();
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
    if (index >= Count())
        return Common::LogError("DataSystem::CItemVectorIndexerDelegate::GetItem", Common::kErrorOutOfBounds, nullptr);
    Squeeze();
    *out = m_entries[static_cast<size_t>(index)].item;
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
    result = CreateEntry(index, false, 0, out);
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
    const size_t slot = Slot(index);
    if (slot < m_entries.size())
        EraseEntry(m_entries[slot].item, false);
}

Common::ErrorCode CItemVectorIndexerDelegate::ResetToDefault(uint32_t flags)
{
    CTreeLockScope scope(m_lock.load());
    if (!(flags & 1))
    {
        const std::vector<IItem*> entries = Present();
        for (IItem* entry : entries)
            entry->ResetToDefault(flags);
        return Common::kErrorNone;
    }
    // Every entry goes, first to last.
    const std::vector<IItem*> entries = Present();
    for (IItem* entry : entries)
        EraseEntry(entry, true);
    return Common::kErrorNone;
}

Common::ErrorCode CItemVectorIndexerDelegate::DispatchEvent(CStoreMonitorDispatchList* list,
                                                            CNotificationCompletionList* completions)
{
    CTreeLockScope scope(m_lock.load());
    if (!m_storage)
        return Common::kErrorNone;
    m_created.Reset();
    CIndexTimes stored("DataSystem::CIndexChangeEnumerator::OnEnumeratedItem");
    Common::ErrorCode result = m_storage->EnumIndexTimes(m_model, &stored);
    if (result != Common::kErrorNone)
        return result;
    // Both lists ascend: the entries not found vanished, the indices not held are new.
    std::vector<uint64_t> missed;
    std::vector<StoredIndex> added;
    size_t held = 0;
    Squeeze();
    for (const StoredIndex& found : stored.found)
    {
        for (; held < m_entries.size() && m_entries[held].index < found.index; ++held)
            missed.push_back(m_entries[held].index);
        if (held < m_entries.size() && m_entries[held].index == found.index)
            OfferKeyWriteTime(m_entries[held++].item, found.writeTime);
        else
            added.push_back(found);
    }
    for (; held < m_entries.size(); ++held)
        missed.push_back(m_entries[held].index);
    for (uint64_t index : missed)
    {
        const size_t position = Slot(index);
        if (position == m_entries.size())
            continue;
        // A walk by position passes over a key when a key in front of it goes
        // meanwhile: an entry counts as vanished only when its key is gone.
        if (m_storage->HasIndex(m_model, index))
            continue;
        IItem* entry = m_entries[position].item;
        completions->Queue(this, reinterpret_cast<void*>(static_cast<uintptr_t>(index)));
        list->OnItemErase(entry, completions);
        if (auto* store = static_cast<IStore*>(entry->QueryInterface(IStore::kIid)))
            StoreInternalOf(store)->NotifyErased(completions);
    }
    for (const StoredIndex& found : added)
    {
        // A monitor told of an earlier change may have made it meanwhile.
        if (Slot(found.index) != m_entries.size())
            continue;
        IItem* entry = nullptr;
        const Common::ErrorCode created = CreateEntry(found.index, true, found.writeTime, &entry);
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
    auto found = m_physical.find(item);
    if (found == m_physical.end())
    {
        Common::LogError("DataSystem::CItemVectorIndexerDelegate::GetItemIndex", Common::kErrorInvalidParameter,
                         L"Item '%s' not found - was probably deleted", Common::OrNull(item->GetPath()));
        return kNoIndex;
    }
    return Rank(found->second);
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
