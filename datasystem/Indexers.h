/*
 * Keeps a store's fixed children inside the indexer itself, so look-up and enumeration hand out
 * addresses that stay put as long as the indexer lives. Creation registers the indexer with the
 * store through the base class and then builds the items; inserting and erasing are left to the
 * base.
 */
#pragma once

// Indexers of model children that exist with their store: a single item and
// a fixed array of N elements. The items are members, built with the
// indexer's descriptor and with the store that holds them as parent, after
// the indexer registered itself, and destroyed before it unregisters.

#include "datasystem/ItemDelegate.h"

#include <cstddef>
#include <new>

namespace DataSystem
{
template <class Item> class CSingleItemIndexer : public CItemIndexer
{
public:
    template <class Descriptor> CSingleItemIndexer(Descriptor* descriptor, IStore* store)
        : CItemIndexer(descriptor, store), m_item(descriptor, store)
    {
    }

    uint64_t GetItemCount() override { return kNoIndex; }
    Common::ErrorCode Enumerate(IItemEnumTarget* target) override
    {
        bool stop = false;
        return target->OnEnumeratedItem(&m_item, &stop);
    }
    Common::ErrorCode GetItem(uint64_t index, IItem** out) override
    {
        // A single item has no position: index 0 is refused as well, and kNoIndex is the one index
        // that finds it.
        if (index != kNoIndex)
            return Common::kErrorOutOfBounds;
        *out = &m_item;
        return Common::kErrorNone;
    }
    uint64_t GetItemIndex(IItem*) override { return kNoIndex; }

    Item& Get() { return m_item; }

private:
    Item m_item;
};

template <class Item, size_t N> class CItemArrayIndexer : public CItemIndexer
{
public:
    static_assert(N > 0);

    template <class Descriptor> CItemArrayIndexer(Descriptor* descriptor, IStore* store)
        : CItemIndexer(descriptor, store)
    {
        for (size_t k = 0; k < N; ++k)
        {
            // Built in place, since the items need constructor arguments and a plain member array
            // would want a default constructor.
            m_elements[k] = new (ElementStorage(k)) Item(descriptor, store);
            ++m_built;
        }
    }
    ~CItemArrayIndexer() override
    {
        while (m_built > 0)
        {
            // Counted down first, so an element asking for its index while it is being destroyed
            // already gets kNoIndex.
            --m_built;
            m_elements[m_built]->~Item();
        }
    }

    uint64_t GetItemCount() override { return N; }
    Common::ErrorCode Enumerate(IItemEnumTarget* target) override
    {
        for (size_t k = 0; k < N; ++k)
        {
            // Starts false for each element; a stop ends the walk but still counts as success.
            bool stop = false;
            const Common::ErrorCode result = target->OnEnumeratedItem(m_elements[k], &stop);
            if (result != Common::kErrorNone)
                return result;
            if (stop)
                break;
        }
        return Common::kErrorNone;
    }
    Common::ErrorCode GetItem(uint64_t index, IItem** out) override
    {
        if (index >= N)
            return Common::kErrorOutOfBounds;
        *out = m_elements[index];
        return Common::kErrorNone;
    }
    uint64_t GetItemIndex(IItem* item) override
    {
        // Bounded by m_built, not N, so the search compares finished elements alone.
        for (size_t k = 0; k < m_built; ++k)
            if (static_cast<IItem*>(m_elements[k]) == item)
                return k;
        return kNoIndex;
    }

    Item& operator[](size_t index) { return *m_elements[index]; }

private:
    void* ElementStorage(size_t index) { return m_storage + index * sizeof(Item); }

    alignas(Item) unsigned char m_storage[N * sizeof(Item)];
    Item* m_elements[N] = {};
    size_t m_built = 0;
};
} // namespace DataSystem
