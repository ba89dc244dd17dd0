#include "common/Extensible.h"

#include "common/Memory.h"
#include "common/ScopedHandles.h"

#include <windows.h>

#include <new>

namespace Common
{
namespace
{
// A table with what keeps it shared: the table one registration shorter,
// on which it is built and which it holds, and the tables built on it.
struct TableNode
{
    TableNode* parent;
    TableNode* firstChild;
    TableNode* nextSibling;
    // Objects and longer tables that hold it.
    size_t holders;
    InterfaceTable table;
    // The entries follow.
};

TableNode* NodeOf(const InterfaceTable* table)
{
    return reinterpret_cast<TableNode*>(reinterpret_cast<char*>(const_cast<InterfaceTable*>(table)) -
                                        offsetof(TableNode, table));
}

InterfaceTableEntry* EntriesOf(TableNode* node)
{
    return const_cast<InterfaceTableEntry*>(node->table.Entries());
}

// Constant-initialised, so that objects built and destroyed with the other
// statics find them.
SRWLOCK g_lock = SRWLOCK_INIT;
TableNode* g_roots = nullptr;

// True when `node` is `from` with `iid` at `offset`.
bool IsExtension(TableNode* node, const InterfaceTable* from, const GUID& iid, ptrdiff_t offset)
{
    const size_t fromCount = from ? from->count : 0;
    const InterfaceTableEntry* fromEntries = from ? from->Entries() : nullptr;
    const InterfaceTableEntry* entries = node->table.Entries();
    // The table of one more or one replaced entry; the same size only for a replacement.
    size_t k = 0;
    size_t j = 0;
    bool placed = false;
    while (k < node->table.count)
    {
        const InterfaceTableEntry& entry = entries[k];
        if (!placed && memcmp(&entry.iid, &iid, sizeof(GUID)) == 0)
        {
            if (entry.offset != offset)
                return false;
            placed = true;
            ++k;
            if (j < fromCount && memcmp(&fromEntries[j].iid, &iid, sizeof(GUID)) == 0)
                ++j;
            continue;
        }
        if (j >= fromCount || memcmp(&fromEntries[j], &entry, sizeof(entry)) != 0)
            return false;
        ++k;
        ++j;
    }
    return placed && j == fromCount;
}

void Unlink(TableNode* node)
{
    TableNode** at = node->parent ? &node->parent->firstChild : &g_roots;
    while (*at != node)
        at = &(*at)->nextSibling;
    *at = node->nextSibling;
}

// The table built on `parent` that is `from` with `iid` at `offset`, with one
// more holder; null when there is none. The caller holds the lock.
TableNode* TakeExtension(TableNode* parent, const InterfaceTable* from, const GUID& iid, ptrdiff_t offset)
{
    for (TableNode* child = parent ? parent->firstChild : g_roots; child; child = child->nextSibling)
    {
        if (IsExtension(child, from, iid, offset))
        {
            ++child->holders;
            return child;
        }
    }
    return nullptr;
}

using CScopedNode = CScopedHandleOf<TableNode*, NullObject<TableNode>, FreeHeap>;
} // namespace

const InterfaceTable* ExtendInterfaceTable(const InterfaceTable* from, const GUID& iid, ptrdiff_t offset)
{
    TableNode* parent = from ? NodeOf(from) : nullptr;
    {
        CScopedExclusiveLock lock(g_lock);
        if (TableNode* shared = TakeExtension(parent, from, iid, offset))
            return &shared->table;
    }

    const size_t fromCount = from ? from->count : 0;
    const InterfaceTableEntry* fromEntries = from ? from->Entries() : nullptr;
    const InterfaceTableEntry* at = fromEntries;
    while (at != fromEntries + fromCount && GuidKeyLess()(at->iid, iid))
        ++at;
    const bool replaces = at != fromEntries + fromCount && !GuidKeyLess()(iid, at->iid);
    const size_t count = fromCount + (replaces ? 0 : 1);
    CScopedNode node(static_cast<TableNode*>(AllocHeap(sizeof(TableNode) + count * sizeof(InterfaceTableEntry))));
    if (!node)
        throw std::bad_alloc();
    node.Get()->firstChild = nullptr;
    node.Get()->holders = 1;
    node.Get()->table.count = count;
    InterfaceTableEntry* entries = EntriesOf(node.Get());
    const size_t index = static_cast<size_t>(at - fromEntries);
    for (size_t k = 0; k < index; ++k)
        entries[k] = fromEntries[k];
    entries[index] = {iid, offset};
    for (size_t k = index + (replaces ? 1 : 0); k < fromCount; ++k)
        entries[k + (replaces ? 0 : 1)] = fromEntries[k];

    // Another thread may have built the same table meanwhile: this one goes
    // then, once the lock is let go.
    CScopedExclusiveLock lock(g_lock);
    if (TableNode* shared = TakeExtension(parent, from, iid, offset))
        return &shared->table;
    TableNode* built = node.Detach();
    built->parent = parent;
    if (parent)
        ++parent->holders;
    TableNode** head = parent ? &parent->firstChild : &g_roots;
    built->nextSibling = *head;
    *head = built;
    return &built->table;
}

void ReleaseInterfaceTable(const InterfaceTable* table)
{
    if (!table)
        return;
    TableNode* freed = nullptr;
    {
        CScopedExclusiveLock lock(g_lock);
        for (TableNode* node = NodeOf(table); node && --node->holders == 0;)
        {
            TableNode* parent = node->parent;
            Unlink(node);
            node->nextSibling = freed;
            freed = node;
            node = parent;
        }
    }
    while (TableNode* node = freed)
    {
        freed = node->nextSibling;
        FreeHeap(node);
    }
}
} // namespace Common
