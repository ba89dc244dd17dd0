#pragma once

// What a model's table (models/ModelTable.h) becomes, derived from its rows at
// compile time: one descriptor per definition, the node classes (one per
// store definition; the values' one per value type, as their descriptors tell
// them apart), the store content classes, the vector factories and the root
// class. Only the models' own sources build on it.

#include "datasystem/DataSystemRoot.h"
#include "datasystem/Indexers.h"
#include "datasystem/ItemVector.h"
#include "datasystem/ValueItem.h"
#include "models/ModelTable.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

namespace Models
{
inline constexpr unsigned char kZeroBlob[8] = {};

// The default as the descriptor takes it.
template <class T> constexpr auto DefaultAs(const Default& d)
{
    if constexpr (std::is_same_v<T, unsigned short*>)
        return d.text;
    else if constexpr (std::is_same_v<T, Common::GUID>)
        return Common::GUID{};
    else if constexpr (std::is_same_v<T, void*>)
        return DataSystem::BlobData{kZeroBlob, sizeof(kZeroBlob)};
    else
        return NumberAs<T>(d.number);
}

template <class T> constexpr auto BoundAs(const Range& range, bool high)
{
    if constexpr (DataSystem::ValueTypeTraits<T>::kRanged)
        return NumberAs<T>(high ? range.max : range.min);
    else
        return 0;
}

template <class M> struct RootDef
{
    static constexpr const wchar_t* kGuid = M::kRoot.guid;
    static constexpr const wchar_t* kName = M::kRoot.name;
    static constexpr uint32_t kFlags = M::kRoot.flags;
};

template <class M, size_t I> struct StoreDef
{
    static constexpr const Row& kRow = M::kRows[I];
    static constexpr const wchar_t* kGuid = kRow.guid;
    static constexpr Text kNameText = NameOf(kRow.path);
    static constexpr const wchar_t* kName = kNameText.c;
    static constexpr uint32_t kFlags = kRow.kind.flags;
};

template <class M, size_t I> struct ValueDef
{
    static constexpr const Row& kRow = M::kRows[I];
    using Type = typename TypeOfKind<kRow.kind.type>::Type;
    static constexpr const wchar_t* kGuid = kRow.guid;
    static constexpr Text kNameText = NameOf(kRow.path);
    static constexpr const wchar_t* kName = kNameText.c;
    static constexpr auto kDefault = DefaultAs<Type>(kRow.def);
    static constexpr auto kMin = BoundAs<Type>(kRow.range, false);
    static constexpr auto kMax = BoundAs<Type>(kRow.range, true);
    static const wchar_t* Provide(uint64_t index) requires(kRow.def.form == Default::kProvider)
    {
        return kRow.def.provider(index);
    }
};

// ---- node, content and root classes ----

template <class M, size_t I> class CContent;

// The node of a value: its indexer and its item. The descriptor tells the
// nodes of one type apart, so one class serves every definition of that
// type; it is built once, in models/ValueNodes.cpp, for each type a table may
// name.
template <class T> class CValueNode final : public DataSystem::CSingleItemIndexer<DataSystem::ValueItem<T>>
{
public:
    CValueNode(DataSystem::ValueDescriptorFor<T>* descriptor, DataSystem::IStore* store);
    ~CValueNode() override;
};

// The node of a fixed array of values: its indexer and its N items.
template <class T, size_t N> class CValueArrayNode final
    : public DataSystem::CItemArrayIndexer<DataSystem::ValueItem<T>, N>
{
public:
    CValueArrayNode(DataSystem::ValueDescriptorFor<T>* descriptor, DataSystem::IStore* store)
        : DataSystem::CItemArrayIndexer<DataSystem::ValueItem<T>, N>(descriptor, store)
    {
    }
    ~CValueArrayNode() override = default;
};

// The node class of the definition at row I (its canonical row) and its descriptor.
template <class M, size_t I, NodeKind = M::kRows[I].kind.node> struct NodeOfDefinition
{
    using Type = CValueNode<typename ValueDef<M, I>::Type>;
    static auto* Descriptor() { return DataSystem::ValueDescriptorOf<ValueDef<M, I>>(); }
};
template <class M, size_t I> struct NodeOfDefinition<M, I, NodeKind::kValueArray>
{
    using Type = CValueArrayNode<typename ValueDef<M, I>::Type, M::kRows[I].kind.count>;
    static auto* Descriptor() { return DataSystem::ValueDescriptorOf<ValueDef<M, I>>(); }
};
template <class M, size_t I> struct NodeOfDefinition<M, I, NodeKind::kStore>
{
    using Type = DataSystem::CSingleItemIndexer<CContent<M, I>>;
    static DataSystem::INodeDescriptor* Descriptor() { return DataSystem::NodeDescriptorOf<StoreDef<M, I>>(); }
};
template <class M, size_t I> struct NodeOfDefinition<M, I, NodeKind::kStoreArray>
{
    using Type = DataSystem::CItemArrayIndexer<CContent<M, I>, M::kRows[I].kind.count>;
    static DataSystem::INodeDescriptor* Descriptor() { return DataSystem::NodeDescriptorOf<StoreDef<M, I>>(); }
};
template <class M, size_t I> struct NodeOfDefinition<M, I, NodeKind::kVector>
{
    using Type = DataSystem::CItemVectorIndexer<CContent<M, I>>;
    static DataSystem::INodeDescriptor* Descriptor() { return DataSystem::NodeDescriptorOf<StoreDef<M, I>>(); }
};

// Row I's node: the one of its definition.
template <class M, size_t I> using NodeOf = NodeOfDefinition<M, Tree<M>::kCanonical[I]>;

// The children of row P (or of the root) from the K-th on, each built after
// the one before it and destroyed before it.
template <class M, size_t P, size_t K = 0, bool = (K < Tree<M>::ChildCount(P))> struct Members
{
    static constexpr size_t kChild = Tree<M>::Child(P, K);
    explicit Members(DataSystem::IStore* store) : head(NodeOf<M, kChild>::Descriptor(), store), tail(store) {}
    typename NodeOf<M, kChild>::Type head;
    Members<M, P, K + 1> tail;
};
template <class M, size_t P, size_t K> struct Members<M, P, K, false>
{
    explicit Members(DataSystem::IStore*) {}
};

// The content of a store, of each element of a fixed array of stores and of
// each entry of an item vector.
template <class M, size_t I> class CContent : public DataSystem::CStoreItem
{
public:
    CContent(DataSystem::INodeDescriptor* descriptor, DataSystem::IStore* parent)
        : DataSystem::CStoreItem(descriptor, parent), m_children(this)
    {
    }
    ~CContent() override = default;
    static DataSystem::INodeDescriptor* Descriptor() { return NodeOfDefinition<M, I>::Descriptor(); }

private:
    Members<M, I> m_children;
};

// Members of a table that breaks a rule would only repeat its fault.
template <class M> using RootMembers =
    std::conditional_t<kTableKeepsItsRules<M>, Members<M, Tree<M>::kRootIndex>, Members<M, 0, 0, false>>;

template <class M> class CModelRoot : public DataSystem::CDataSystem
{
public:
    CModelRoot(uint32_t flags, StorageSystem::IStore* rootStore, DataSystem::IFinalReleaseListener* listener)
        : DataSystem::CDataSystem(Descriptor(), flags, rootStore, listener), m_children(this)
    {
    }
    ~CModelRoot() override = default;
    static DataSystem::INodeDescriptor* Descriptor() { return DataSystem::NodeDescriptorOf<RootDef<M>>(); }

private:
    RootMembers<M> m_children;
};

// The entry class of the item vector at `path`.
template <class M, PathText P> using EntryOf = CContent<M, Tree<M>::kCanonical[RowOf<M, P>.index]>;

// The CreateItem of an item vector whose entries are `Entry`, as its own
// factory runs it: a new entry with the store that holds the vector as
// parent, not yet in the vector and not initialised.
template <class Entry>
[[nodiscard]] Common::ErrorCode CreateVectorEntry(DataSystem::IStore* parent, DataSystem::IItem** out)
{
    DataSystem::CItemFactory<Entry, DataSystem::INodeDescriptor> factory(Entry::Descriptor(), parent);
    return factory.CreateItem(out);
}

// Allocates the root zero-filled, builds it (the data-system level, then
// every node in table order) and initialises it. On success *out holds the
// root with one reference; on failure nothing of it is left, *out is
// untouched and, when the root key `rootKey` was empty before, the keys and
// values the initialisation made below it are removed with it. The caller
// keeps its own reference to the root store.
template <class Root>
[[nodiscard]] Common::ErrorCode BuildModelRoot(const char* function, DataSystem::IDataSystem** out, uint32_t flags,
                                               StorageSystem::IStore* rootStore, const wchar_t* rootKey,
                                               DataSystem::IFinalReleaseListener* listener)
{
    struct FreeMemory
    {
        void operator()(void* memory) const { ::operator delete(memory); }
    };
    return Common::GuardBoundary(function,
                                 [&]() -> Common::ErrorCode
                                 {
                                     const bool wasEmpty = rootStore->IsEmpty();
                                     std::unique_ptr<void, FreeMemory> memory(
                                         ::operator new(sizeof(Root), std::nothrow));
                                     if (!memory)
                                         return Common::LogError(function, Common::kErrorOutOfMemory, nullptr);
                                     memset(memory.get(), 0, sizeof(Root));
                                     Root* root = new (memory.get()) Root(flags, rootStore, listener);
                                     memory.release();
                                     const Common::ErrorCode result = root->Open(out);
                                     StorageSystem::IStore* parent = rootStore->GetParent();
                                     if (result != Common::kErrorNone && wasEmpty && parent)
                                         parent->DeleteStore(rootKey);
                                     return result;
                                 });
}
} // namespace Models
