#pragma once

// A small model of every node kind, declared as the product's models are:
// one definition type per node, children as members in table order.
//
// TestRoot (inherit flags)
//   Settings (read, write, updates itself)
//     iValue int [-10, 10] = 3, uValue unsigned int [1, 100] = 50,
//     ulValue unsigned long [0, 1000] = 7, u64Value unsigned __int64 [0, 10^12] = 5,
//     fValue float [-1, 1] = 0.5, bValue bool [0, 1] = 1,
//     szValue wide string = "hello", szNamed wide string by provider,
//     guidValue GUID, blobValue blob (4 bytes),
//     nArray[4] int [0, 100] = 10,
//     Inner (takes its parent's key): nInner unsigned int [0, 9] = 1,
//     Slot[2] (no key of its own): nSlot unsigned int [0, 9] = 2
//     Entry[] vector (no key of their own): szName = "entry", nCount unsigned int [0, 1000] = 0
//   Scratch (read, write, volatile): nScratch unsigned int [0, 9] = 4

#include "datasystem/DataSystemRoot.h"
#include "datasystem/Indexers.h"
#include "datasystem/ItemVector.h"
#include "datasystem/ValueItem.h"
#include "storage/DefaultAllocator.h"
#include "storage/RegistryStorageSystem.h"
#include "tests/datasystem/TestModelDefs.h"
#include "tests/support/Query.h"
#include "tests/support/RegistryFixture.h"

#include <string>

namespace DataSystemTest
{
using TestSupport::As;
using TestSupport::ItemAt;

// The value of a key handle opened and closed at once: handles take the
// lowest free slot, so it moves when a handle was left open since.
inline HKEY FreeHandleSlot()
{
    HKEY key = nullptr;
    RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &key);
    RegCloseKey(key);
    return key;
}

template <class Def> using Single = CSingleItemIndexer<ValueItem<typename Def::Type>>;

class CInner : public CStoreItem
{
public:
    using CStoreItem::CStoreItem;
    Single<InnerValueDef> nInner{ValueDescriptorOf<InnerValueDef>(), this};
};

class CSlot : public CStoreItem
{
public:
    using CStoreItem::CStoreItem;
    Single<SlotValueDef> nSlot{ValueDescriptorOf<SlotValueDef>(), this};
};

class CEntry : public CStoreItem
{
public:
    using CStoreItem::CStoreItem;
    Single<EntryNameDef> szName{ValueDescriptorOf<EntryNameDef>(), this};
    Single<EntryCountDef> nCount{ValueDescriptorOf<EntryCountDef>(), this};
};

class CSettings : public CStoreItem
{
public:
    using CStoreItem::CStoreItem;
    Single<IntDef> iValue{ValueDescriptorOf<IntDef>(), this};
    Single<UIntDef> uValue{ValueDescriptorOf<UIntDef>(), this};
    Single<ULongDef> ulValue{ValueDescriptorOf<ULongDef>(), this};
    Single<U64Def> u64Value{ValueDescriptorOf<U64Def>(), this};
    Single<FloatDef> fValue{ValueDescriptorOf<FloatDef>(), this};
    Single<BoolDef> bValue{ValueDescriptorOf<BoolDef>(), this};
    Single<TextDef> szValue{ValueDescriptorOf<TextDef>(), this};
    Single<NamedDef> szNamed{ValueDescriptorOf<NamedDef>(), this};
    Single<GuidDef> guidValue{ValueDescriptorOf<GuidDef>(), this};
    Single<BlobDef> blobValue{ValueDescriptorOf<BlobDef>(), this};
    CItemArrayIndexer<ValueItem<int>, 4> nArray{ValueDescriptorOf<ArrayDef>(), this};
    CSingleItemIndexer<CInner> inner{NodeDescriptorOf<InnerDef>(), this};
    CItemArrayIndexer<CSlot, 2> slots{NodeDescriptorOf<SlotDef>(), this};
    CItemVectorIndexer<CEntry> entries{NodeDescriptorOf<EntryDef>(), this};
};

class CScratch : public CStoreItem
{
public:
    using CStoreItem::CStoreItem;
    Single<ScratchValueDef> nScratch{ValueDescriptorOf<ScratchValueDef>(), this};
};

// A root holding one store, of class `Store` as `StoreDef` describes it: the
// shape of a test's own small tree.
template <class Store, class StoreDef> class CSingleStoreRoot : public CDataSystem
{
public:
    CSingleStoreRoot(uint32_t flags, StorageSystem::IStore* store, IFinalReleaseListener* listener)
        : CDataSystem(NodeDescriptorOf<RootDef>(), flags, store, listener)
    {
    }
    CSingleItemIndexer<Store> child{NodeDescriptorOf<StoreDef>(), this};
};

class CTestRoot : public CDataSystem
{
public:
    CTestRoot(uint32_t flags, StorageSystem::IStore* store, IFinalReleaseListener* listener)
        : CDataSystem(NodeDescriptorOf<RootDef>(), flags, store, listener)
    {
    }
    CSingleItemIndexer<CSettings> settings{NodeDescriptorOf<SettingsDef>(), this};
    CSingleItemIndexer<CScratch> scratch{NodeDescriptorOf<ScratchDef>(), this};
};

// The keys of the root and of Settings below a model's key, named by their GUIDs.
inline const std::wstring kRoot = RootDef::kGuid;
inline const std::wstring kSettings = kRoot + L"\\" + SettingsDef::kGuid;

// Creates a model of class Root in root\path, as a model's creator does;
// *out carries the one reference.
template <class Root = CTestRoot> Common::ErrorCode CreateTestModel(HKEY rootKey, const std::wstring& path,
                                                                    uint32_t flags, IDataSystem** out,
                                                                    IFinalReleaseListener* listener = nullptr)
{
    const StorageSystem::Registry::OpenParams params{
        rootKey, path.c_str(), KEY_WOW64_64KEY, nullptr, StorageSystem::GetDefaultAllocator(), 0};
    Common::CCountedRef<StorageSystem::IStorageSystem> system;
    Common::ErrorCode result = StorageSystem::Registry::OpenStorageSystem(
        &params, system.Receive(),
        StorageSystem::OpenFlags::Read | StorageSystem::OpenFlags::Write | StorageSystem::OpenFlags::Create, nullptr,
        false);
    if (result != Common::kErrorNone)
        return result;
    flags = ApplyFriendlyStorageFlags(flags);
    INodeDescriptor* descriptor = NodeDescriptorOf<RootDef>();
    wchar_t rootStoreKey[128];
    result = FormatRootStorageKey(descriptor, flags, rootStoreKey, 128);
    if (result != Common::kErrorNone)
        return result;
    Common::CCountedRef<StorageSystem::IStore> rootStore;
    result = system->OpenStore(rootStoreKey, rootStore.Receive(), GetStorageOpenFlags(descriptor, flags));
    if (result != Common::kErrorNone)
        return result;
    auto* root = new Root(flags, rootStore.Get(), listener);
    return root->Open(out);
}

template <class Root = CTestRoot> Common::ErrorCode CreateTestModel(const TestSupport::TempRegistryKey& key,
                                                                    uint32_t flags, IDataSystem** out,
                                                                    IFinalReleaseListener* listener = nullptr)
{
    return CreateTestModel<Root>(key.Root(), key.Path(), flags, out, listener);
}
} // namespace DataSystemTest
