#pragma once

// What both models must do, written once over a model's case: each model's
// test file describes its model (Model below) and instantiates these tests
// for it with INSTANTIATE_TYPED_TEST_SUITE_P(<its suite>, EachModel, Model).
//
// A model case has:
//   Create(out, flags, desc): the model's creation;
//   kRootKey: its root key with flags 0, below the product key;
//   kFixedKeys, kStoredRows, kValueCounts: the keys, some values and the
//     number of values in each key that the fixed part makes on an empty key;
//   kWritersValue: a REG_DWORD value of the fixed part another writer changes;
//   kVectors: every item vector of the fixed part;
//   kChildOrder, kEntryChildren: the children of some stores and of an
//     entry, in construction order;
//   kPairs: pairs of paths and how their definitions are related;
//   kEntry: an item vector's entry as the model and another writer make it;
//   kFactory: an entry factory and the store it makes entries for;
//   kRootValue: the name of a value another writer keeps in the root key;
//   ExpectFixedPart(test), ExpectNewEntry(test, entry, entryKey) and
//     ExpectAnotherWritersEntry(test): what only this model shows there.

#include "tests/models/ModelFixture.h"

#include <gtest/gtest.h>

namespace ModelsTest
{
// An item vector: the store that holds it and its model GUID.
struct VectorCase
{
    const wchar_t* store;
    std::wstring guid;
};

// A store's children ("" for the root's) in construction order.
struct ChildOrderCase
{
    const wchar_t* store;
    std::vector<std::wstring> names;
};

// How the definitions of two paths are related.
enum class Definitions
{
    kOne,       // one descriptor, one GUID, one name
    kLikeNamed, // one name, two descriptors with GUIDs of their own
    kTwo,       // two descriptors
};

struct PathPair
{
    const wchar_t* first;
    const wchar_t* second;
    Definitions definitions;
};

// The value another writer changes between two creations.
struct WritersValue
{
    const wchar_t* path;
    std::wstring key; // below the root key
    std::wstring name;
    DWORD byDefault;
    DWORD written;
};

// An entry the model inserts and one another writer adds.
struct EntryCase
{
    const wchar_t* store;
    const wchar_t* name;       // the child name of the insertion
    std::wstring storeKey;     // below the root key
    std::wstring vector;       // the vector's model GUID
    const wchar_t* path;       // the inserted entry's item path
    const wchar_t* written;    // a wide-string member the model writes
    std::wstring writtenName;  // its registry value
    size_t values;             // the values of the entry's own key
    uint64_t othersIndex;      // the physical index of another writer's entry
    const wchar_t* othersPath; // the path of a wide-string member it writes, below the root
    std::wstring othersName;   // that member's registry value
};

struct FactoryCase
{
    const wchar_t* store;
    std::wstring guid;
    Common::ErrorCode (*create)(IStore* store, IItem** out);
};

template <class Model> class EachModel : public ModelRootTest
{
protected:
    friend Model;

    void Create(uint32_t flags = 0) { ASSERT_EQ(Model::Create(&m_root, flags, m_desc), 0); }
    auto Creation()
    {
        return [this](IDataSystem** root) { return Model::Create(root, 0, m_desc); };
    }
    uint64_t Count(const wchar_t* store, const std::wstring& model)
    {
        const Common::GUID guid = ParseModelGuid(model.c_str());
        return Store(store)->GetItemCount(&guid);
    }
    IItem* Insert(const wchar_t* store, const wchar_t* name)
    {
        IItem* entry = nullptr;
        EXPECT_EQ(Store(store)->InsertDefaultItemAs(name, &entry), 0);
        return entry;
    }
};

TYPED_TEST_SUITE_P(EachModel);

TYPED_TEST_P(EachModel, AnEmptyProductKeyGetsTheWholeFixedPartAndASecondCreationReadsItBack)
{
    using Model = TypeParam;
    const WritersValue& writers = Model::kWritersValue;
    const std::wstring writersKey = In({Model::kRootKey, writers.key});
    auto check = [&](const wchar_t* round)
    {
        SCOPED_TRACE(round);
        EXPECT_EQ(this->KeyTree(Model::kRootKey), Model::kFixedKeys);
        this->ExpectStored(Model::kRootKey, Model::kStoredRows, Model::kValueCounts, writers.path);
        for (const VectorCase& vector : Model::kVectors)
            EXPECT_EQ(this->Count(vector.store, vector.guid), 0u) << testing::PrintToString(vector.guid);
        Model::ExpectFixedPart(*this);
    };
    this->Create();
    check(L"first creation");
    EXPECT_EQ(this->Dword(this->Value(writersKey, writers.name)), writers.byDefault);

    // Another writer's value survives the next creation.
    this->TearDown();
    this->WriteDword(writersKey, writers.name, writers.written);
    this->Create();
    check(L"second creation");
    EXPECT_EQ(this->Dword(this->Value(writersKey, writers.name)), writers.written);
    EXPECT_EQ(*this->template Typed<unsigned int>(writers.path)->GetValue(), writers.written);
}

TYPED_TEST_P(EachModel, ChildrenAreBuiltInTableOrder)
{
    using Model = TypeParam;
    this->Create();
    for (const ChildOrderCase& order : Model::kChildOrder)
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(order.store)));
        IStore* store = *order.store ? this->Store(order.store) : this->m_root;
        ASSERT_NE(store, nullptr);
        EXPECT_EQ(ChildNames(store), order.names);
    }
    IItem* entry = this->Insert(Model::kEntry.store, Model::kEntry.name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(ChildNames(As<IStore>(entry)), Model::kEntryChildren);
}

TYPED_TEST_P(EachModel, OneDefinitionIsOneDescriptorAndLikeNamedDefinitionsAreTwo)
{
    using Model = TypeParam;
    this->Create();
    ASSERT_NE(this->Insert(Model::kEntry.store, Model::kEntry.name), nullptr);
    for (const PathPair& p : Model::kPairs)
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(p.first) + L" / " + p.second));
        IItem* first = this->Item(p.first);
        IItem* second = this->Item(p.second);
        ASSERT_TRUE(first && second);
        EXPECT_NE(first, second);
        const bool one = p.definitions == Definitions::kOne;
        EXPECT_EQ(first->GetDescriptor() == second->GetDescriptor(), one);
        if (p.definitions == Definitions::kTwo)
            continue;
        EXPECT_EQ(memcmp(first->GetModelGuid(), second->GetModelGuid(), sizeof(Common::GUID)) == 0, one);
        EXPECT_STREQ(first->GetName(), second->GetName());
    }
    // A second instance shares the first one's descriptors.
    IDataSystem* other = nullptr;
    ASSERT_EQ(Model::Create(&other, 0, this->m_desc), 0);
    const wchar_t* path = Model::kWritersValue.path;
    EXPECT_EQ(ItemAt(other, path)->GetDescriptor(), this->Item(path)->GetDescriptor());
    EXPECT_EQ(other->GetDescriptor(), this->m_root->GetDescriptor());
    other->Release();
}

TYPED_TEST_P(EachModel, EntriesAreInsertedErasedAndLoadedFromAnotherWriter)
{
    using Model = TypeParam;
    const EntryCase& c = Model::kEntry;
    this->Create();
    IItem* entry = this->Insert(c.store, c.name);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->GetPath(), c.path);
    IStore* entryStore = As<IStore>(entry);
    auto* written = As<ITypedValue<unsigned short*>>(ItemAt(entryStore, c.written));
    ASSERT_NE(written, nullptr);
    EXPECT_STREQ(written->GetValue(), L"");
    ASSERT_EQ(written->SetValue(L"Written"), 0);
    EXPECT_EQ(std::wstring(ItemAt(entryStore, c.written)->GetPath()), std::wstring(c.path) + L"." + c.written);

    const std::wstring entryKey = In({Model::kRootKey, c.storeKey, c.vector + L", 0"});
    EXPECT_EQ(this->Text(this->Value(entryKey, c.writtenName)), L"Written");
    EXPECT_EQ(this->ValueCount(entryKey), c.values);
    Model::ExpectNewEntry(*this, entryStore, entryKey);

    ASSERT_EQ(entry->Erase(), 0);
    EXPECT_FALSE(this->HasKey(entryKey));
    EXPECT_EQ(this->Count(c.store, c.vector), 0u);

    // Another process adds an entry: the store follows by itself.
    this->WriteText(In({Model::kRootKey, c.storeKey, c.vector + L", " + std::to_wstring(c.othersIndex)}), c.othersName,
                    L"Others");
    ASSERT_TRUE(WaitFor([&] { return this->Count(c.store, c.vector) == 1; }));
    EXPECT_STREQ(this->template Typed<unsigned short*>(c.othersPath)->GetValue(), L"Others");
    EXPECT_EQ(this->Item(c.othersPath)->GetParent()->GetPhysicalIndex(), c.othersIndex);
    Model::ExpectAnotherWritersEntry(*this);
}

TYPED_TEST_P(EachModel, FactoriesMakeDistinctEntriesOutsideTheVector)
{
    using Model = TypeParam;
    const FactoryCase& c = Model::kFactory;
    this->Create();
    IStore* store = this->Store(c.store);
    IItem* first = nullptr;
    IItem* second = nullptr;
    ASSERT_EQ(c.create(store, &first), 0);
    ASSERT_EQ(c.create(store, &second), 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->GetParent(), store);
    EXPECT_EQ(second->GetParent(), store);
    EXPECT_EQ(this->Count(c.store, c.guid), 0u);
    first->DeletingDestructor(1);
    second->DeletingDestructor(1);
}

TYPED_TEST_P(EachModel, CreationFlagsChooseScopeAndStorage)
{
    using Model = TypeParam;
    {
        SCOPED_TRACE("0: the machine's key, mode 0x270");
        this->Create();
        EXPECT_EQ(RootOpenMode(this->m_root), 0x270u);
        EXPECT_TRUE(this->HasKey(Model::kRootKey));
        this->TearDown();
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, this->Key(L"").c_str());
    }
    {
        SCOPED_TRACE("0x2000: the current user's key");
        this->Create(Models::kCreateCurrentUser);
        EXPECT_FALSE(this->KeyTree(Model::kRootKey, HKEY_CURRENT_USER).empty());
        EXPECT_FALSE(this->HasKey(Model::kRootKey));
        this->TearDown();
    }
    {
        SCOPED_TRACE("0x1000: the shared storage system");
        this->Create(Models::kCreateSharedStorage);
        IDataSystem* second = nullptr;
        ASSERT_EQ(Model::Create(&second, Models::kCreateSharedStorage, this->m_desc), 0);
        EXPECT_EQ(second->GetLock(), this->m_root->GetLock());
        second->Release();
        IDataSystem* own = nullptr;
        ASSERT_EQ(Model::Create(&own, 0, this->m_desc), 0);
        EXPECT_NE(own->GetLock(), this->m_root->GetLock());
        own->Release();
    }
}

// The last release closes the model's storage: no key handle stays open.
TYPED_TEST_P(EachModel, TheLastReleaseClosesWhatTheCreationOpened)
{
    this->Create();
    this->TearDown();
    const int keyHandlesBefore = OpenHandles(L"Key");
    this->Create();
    this->TearDown();
    EXPECT_EQ(OpenHandles(L"Key"), keyHandlesBefore);
}

TYPED_TEST_P(EachModel, AFailedCreationLeavesNothingBehind)
{
    using Model = TypeParam;
    // Statics of the first creation (the product library, descriptors) stay for the process.
    this->Create();
    this->TearDown();
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, this->Key(L"").c_str());

    this->ExpectFailedCreationsLeaveNothing(Model::kRootKey, this->Creation());

    // A root key that held another writer's data keeps it, and gains no key.
    this->CreateVolatileKey(Model::kRootKey);
    this->WriteRaw(Model::kRootKey, Model::kRootValue, REG_SZ, L"other", sizeof(L"other"), REG_OPTION_VOLATILE);
    IDataSystem* root = nullptr;
    EXPECT_NE(Model::Create(&root, 0, this->m_desc), 0);
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(this->Text(this->Value(Model::kRootKey, Model::kRootValue)), L"other");
    EXPECT_EQ(this->ValueCount(Model::kRootKey), 1u);
    EXPECT_EQ(this->KeyTree(Model::kRootKey), std::set<std::wstring>{});
}

REGISTER_TYPED_TEST_SUITE_P(EachModel, AnEmptyProductKeyGetsTheWholeFixedPartAndASecondCreationReadsItBack,
                            ChildrenAreBuiltInTableOrder, OneDefinitionIsOneDescriptorAndLikeNamedDefinitionsAreTwo,
                            EntriesAreInsertedErasedAndLoadedFromAnotherWriter,
                            FactoriesMakeDistinctEntriesOutsideTheVector, CreationFlagsChooseScopeAndStorage,
                            TheLastReleaseClosesWhatTheCreationOpened, AFailedCreationLeavesNothingBehind);
} // namespace ModelsTest
