/*
 * Checks the descriptors of nodes and values: their identity, binary interface, defaults and
 * ranges. A definition is a struct of static members, and NodeDescriptorOf and ValueDescriptorOf
 * turn its type into a descriptor object, so a test states facts in a struct and reads them back
 * through the interface. GetDefault, GetMin and GetMax return a pointer to the data and report its
 * size in bytes through a parameter, which is why pointer and size are mostly checked together.
 * Two tests pin what callers compiled elsewhere depend on, the interface GUIDs and the slot
 * numbers.
 */
#include "datasystem/DataSystemInterfaces.h"
#include "tests/datasystem/TestModelDefs.h"
#include "tests/support/InterfaceIds.h"
#include "tests/support/SlotCall.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace DataSystemTest
{
namespace
{
// The text is written into a local buffer; returning a wstring copies it out before the buffer is
// gone.
std::wstring Text(const Common::GUID& guid)
{
    wchar_t buffer[Common::GUID::kTextLength];
    return Common::GUID::ToString(guid, buffer);
}

// Shares its name with Unique2 but not its GUID, so the tests can show that descriptors go by
// definition and not by name.
struct Unique1
{
    static constexpr const wchar_t* kGuid = L"{11111111-0000-0000-0000-000000000001}";
    static constexpr const wchar_t* kName = L"Twin";
    static constexpr uint32_t kFlags = kNodeInherit | kNodeWrite;
};
struct Unique2
{
    static constexpr const wchar_t* kGuid = L"{11111111-0000-0000-0000-000000000002}";
    static constexpr const wchar_t* kName = L"Twin";
    static constexpr uint32_t kFlags = 0;
};
// Counterpart of NullProvider: neither has a character to show, but this default is a real text
// and so has a size.
struct EmptyText
{
    using Type = unsigned short*;
    static constexpr const wchar_t* kGuid = L"{11111111-0000-0000-0000-000000000003}";
    static constexpr const wchar_t* kName = L"szEmpty";
    static constexpr const wchar_t* kDefault = L"";
};
struct NullProvider
{
    using Type = unsigned short*;
    static constexpr const wchar_t* kGuid = L"{11111111-0000-0000-0000-000000000004}";
    static constexpr const wchar_t* kName = L"szNull";
    static const wchar_t* Provide(uint64_t) { return nullptr; }
};
// Makes the index visible in the default. Indices up to 10 stay inside the declared range, as 10 *
// 10 = 100.
struct CountingProvider
{
    using Type = unsigned int;
    static constexpr const wchar_t* kGuid = L"{11111111-0000-0000-0000-000000000005}";
    static constexpr const wchar_t* kName = L"nByIndex";
    static unsigned int Provide(uint64_t index) { return static_cast<unsigned int>(index * 10); }
    static constexpr unsigned int kMin = 0, kMax = 100;
};
} // namespace

// The GUIDs of the contract, against their texts.
TEST(DataSystemInterfaces, GuidsMatchTheirTexts)
{
    // Each row sets the compiled constant against its written form, so a slip in either one shows.
    // The typed values need this most: their GUIDs differ only within the first group, where one
    // wrong digit could make two value types answer to the same id.
    const TestSupport::IdRow rows[] = {
        {"IItem", IItem::kIid, L"{00BBCDA2-D926-4033-B980-375EC93F383D}"},
        {"IStore", IStore::kIid, L"{36AD4D7D-5A26-456F-B8C4-5C7E8D82DDF4}"},
        {"IDataSystem", IDataSystem::kIid, L"{F2D04F0A-0BAB-4D85-9CDC-67B2A798754B}"},
        {"IValue", IValue::kIid, L"{4F8DF03D-4D96-421E-B46E-2CD3B253DD64}"},
        {"IItemIndexer", IItemIndexer::kIid, L"{19A5F29E-E973-43DF-9D38-49335CB4E653}"},
        {"IStoreInternal", IStoreInternal::kIid, L"{8973A422-5880-4DB4-99FB-34ACAD78D0A8}"},
        {"IItemInternal", IItemInternal::kIid, L"{EB550B49-0E3A-4941-B005-666AEAC0B14D}"},
        {"IInitializable", IInitializable::kIid, L"{D55B102C-6DF5-4C80-A955-00794CB38504}"},
        {"IStorageSystemItem", IStorageSystemItem::kIid, L"{7610AA25-A8E7-475A-B633-D54C3A1D9399}"},
        {"IStorageSystemStore", IStorageSystemStore::kIid, L"{7D9AA5B8-CFA0-4D10-A321-C69737913D53}"},
        {"IStorageSystemValue", IStorageSystemValue::kIid, L"{EDC263A5-2E81-4146-AF27-BE3ED9748AA9}"},
        {"IItemVectorStorage", IItemVectorStorage::kIid, L"{3E077F26-9A57-40CF-A418-82AAC5079439}"},
        {"IItemDescriptor", IItemDescriptor::kIid, L"{737293FB-4E7B-47E8-A064-4C80E2CC9E96}"},
        {"INodeDescriptor", INodeDescriptor::kIid, L"{7DF262F9-BF61-4FF7-AB0F-2E60EF504515}"},
        {"IValueDescriptor", IValueDescriptor::kIid, L"{E5E53B6F-73C0-48A4-AD08-00E52F413D4C}"},
        {"ITypedValue<int>", ITypedValue<int>::kIid, L"{7DF7E768-3D00-11E5-9A26-50E549C4ED27}"},
        {"ITypedValue<unsigned int>", ITypedValue<unsigned int>::kIid, L"{7DF7E769-3D00-11E5-9A26-50E549C4ED27}"},
        {"ITypedValue<unsigned long>", ITypedValue<unsigned long>::kIid, L"{7DF7E76B-3D00-11E5-9A26-50E549C4ED27}"},
        {"ITypedValue<unsigned long long>", ITypedValue<unsigned long long>::kIid,
         L"{7DF7E76D-3D00-11E5-9A26-50E549C4ED27}"},
        {"ITypedValue<float>", ITypedValue<float>::kIid, L"{7DF7E76E-3D00-11E5-9A26-50E549C4ED27}"},
        {"ITypedValue<bool>", ITypedValue<bool>::kIid, L"{7DF7E761-3D00-11E5-9A26-50E549C4ED27}"},
        {"ITypedValue<unsigned short*>", ITypedValue<unsigned short*>::kIid, L"{7DF7E771-3D00-11E5-9A26-50E549C4ED27}"},
        {"ITypedValue<Common::GUID>", ITypedValue<Common::GUID>::kIid, L"{7DF7E773-3D00-11E5-9A26-50E549C4ED27}"},
        {"ITypedValue<void*>", ITypedValue<void*>::kIid, L"{7DF7E760-3D00-11E5-9A26-50E549C4ED27}"},
    };
    TestSupport::ExpectIdsAsWritten(rows);
}

// What a foreign caller reaches through raw slots: the slot numbers of the contract.
TEST(DataSystemInterfaces, DescriptorSlotsAreTheContractsSlots)
{
    // The slots are called by number, past the compiler's knowledge of the class. Adding, removing
    // or reordering virtual functions would shift the numbers and break such callers, although
    // everything compiled together would still work. Slot 4 shows that the numbering is per
    // interface: it gives the flags of a node but the type of a value.
    INodeDescriptor* node = NodeDescriptorOf<Unique1>();
    EXPECT_EQ((TestSupport::CallSlot<const Common::GUID*>(node, 2)), node->GetGuid());
    EXPECT_STREQ((TestSupport::CallSlot<const wchar_t*>(node, 3)), L"Twin");
    EXPECT_EQ((TestSupport::CallSlot<uint32_t>(node, 4)), kNodeInherit | kNodeWrite);
    IValueDescriptor* value = ValueDescriptorOf<UIntDef>();
    EXPECT_EQ((TestSupport::CallSlot<const Common::ITypeInfo*>(value, 4)), Common::GetTypeInfo<unsigned int>());
    size_t size = 0;
    // The template arguments are the return type followed by the parameter types, which must match
    // the real function, since nothing else checks them in a call by slot number. The answer
    // points to the data, so it is cast to the value's type before it is read.
    EXPECT_EQ(*static_cast<const unsigned int*>(
                  TestSupport::CallSlot<const void*, uint64_t, size_t*>(value, 5, kNoIndex, &size)),
              50u);
    EXPECT_EQ(*static_cast<const unsigned int*>(TestSupport::CallSlot<const void*, size_t*>(value, 7, &size)), 100u);
}

TEST(Descriptors, OnePerDefinitionWithItsOwnGuid)
{
    INodeDescriptor* first = NodeDescriptorOf<Unique1>();
    INodeDescriptor* second = NodeDescriptorOf<Unique2>();
    // Compares addresses: asking twice for one definition must give the same object, which lets
    // callers compare descriptors by pointer.
    EXPECT_EQ(first, NodeDescriptorOf<Unique1>());
    EXPECT_NE(first, second);
    // The GUID's address has to be stable too, not only its content.
    EXPECT_EQ(first->GetGuid(), first->GetGuid());
    EXPECT_EQ(Text(*first->GetGuid()), L"{11111111-0000-0000-0000-000000000001}");
    EXPECT_EQ(Text(*second->GetGuid()), L"{11111111-0000-0000-0000-000000000002}");
    // Equal names do not merge the two descriptors.
    EXPECT_STREQ(first->GetName(), second->GetName());
}

TEST(Descriptors, KindsAnswerOnlyTheirOwnInterfaces)
{
    // A node and a value descriptor share the IItemDescriptor part, but neither may pass for the
    // other kind; the refusal is a null pointer.
    INodeDescriptor* node = NodeDescriptorOf<SettingsDef>();
    IValueDescriptor* value = ValueDescriptorOf<IntDef>();
    EXPECT_EQ(node->QueryInterface(IValueDescriptor::kIid), nullptr);
    EXPECT_EQ(value->QueryInterface(INodeDescriptor::kIid), nullptr);
    // The cast gives the address of the base part within the same object, which is what the query
    // has to return.
    EXPECT_EQ(node->QueryInterface(IItemDescriptor::kIid), static_cast<IItemDescriptor*>(node));
    EXPECT_EQ(value->QueryInterface(IItemDescriptor::kIid), static_cast<IItemDescriptor*>(value));
    EXPECT_EQ(node->QueryInterface(Common::IExtensible::kIid), static_cast<Common::IExtensible*>(node));
}

TEST(Descriptors, DefaultsBySizeAndIndex)
{
    size_t size = 0;
    // A literal is the same for every index.
    IValueDescriptor* literal = ValueDescriptorOf<IntDef>();
    // Compares the pointers, not the numbers: both calls must return the same stored literal.
    EXPECT_EQ(literal->GetDefault(0, &size), literal->GetDefault(kNoIndex, &size));
    EXPECT_EQ(size, 4u);
    // A provider is asked for the index given.
    IValueDescriptor* provided = ValueDescriptorOf<CountingProvider>();
    // Each result is read before the next call is made, so the test does not ask how long a
    // provided default stays valid.
    EXPECT_EQ(*static_cast<const unsigned int*>(provided->GetDefault(3, &size)), 30u);
    EXPECT_EQ(*static_cast<const unsigned int*>(provided->GetDefault(7, &size)), 70u);
    EXPECT_EQ(size, 4u);
    // NamedDef answers differently with and without an index. The sizes are bytes with the
    // terminator: "single" takes (6 + 1) * 2 = 14 and "element" (7 + 1) * 2 = 16.
    IValueDescriptor* named = ValueDescriptorOf<NamedDef>();
    EXPECT_STREQ(static_cast<const wchar_t*>(named->GetDefault(kNoIndex, &size)), L"single");
    EXPECT_EQ(size, 14u);
    EXPECT_STREQ(static_cast<const wchar_t*>(named->GetDefault(1, &size)), L"element");
    EXPECT_EQ(size, 16u);
    // An empty text is its terminator; a provider's null text has no bytes.
    EXPECT_STREQ(static_cast<const wchar_t*>(ValueDescriptorOf<EmptyText>()->GetDefault(kNoIndex, &size)), L"");
    EXPECT_EQ(size, 2u);
    // The size is set to 0 here although the pointer is null. GetMin and GetMax differ: they leave
    // the size alone when there is no range.
    EXPECT_EQ(ValueDescriptorOf<NullProvider>()->GetDefault(kNoIndex, &size), nullptr);
    EXPECT_EQ(size, 0u);
    const void* blob = ValueDescriptorOf<BlobDef>()->GetDefault(kNoIndex, &size);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(memcmp(blob, kBlobDefault, 4), 0);
    const void* guid = ValueDescriptorOf<GuidDef>()->GetDefault(kNoIndex, &size);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(*static_cast<const Common::GUID*>(guid), kGuidDefault);
}

TEST(Descriptors, RangesOfRangedTypesOnly)
{
    // An arbitrary start value that none of the unranged calls may change, so a caller must look
    // at the returned pointer and not at the size.
    size_t size = 99;
    // The casts give the list one element type, from which the loop variable is initialised.
    for (IValueDescriptor* unranged : {static_cast<IValueDescriptor*>(ValueDescriptorOf<TextDef>()),
                                       static_cast<IValueDescriptor*>(ValueDescriptorOf<GuidDef>()),
                                       static_cast<IValueDescriptor*>(ValueDescriptorOf<BlobDef>())})
    {
        EXPECT_EQ(unranged->GetMin(&size), nullptr);
        EXPECT_EQ(unranged->GetMax(&size), nullptr);
        EXPECT_EQ(size, 99u);
    }
    IValueDescriptor* flag = ValueDescriptorOf<BoolDef>();
    // A bool is handed out as a single byte holding 0 or 1, so it is read as unsigned char.
    EXPECT_EQ(*static_cast<const unsigned char*>(flag->GetMax(&size)), 1);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(*static_cast<const unsigned char*>(flag->GetMin(&size)), 0);
    IValueDescriptor* wide = ValueDescriptorOf<U64Def>();
    // The limit is above 4294967295, so a maximum cut to 32 bits would not compare equal.
    EXPECT_EQ(*static_cast<const unsigned long long*>(wide->GetMax(&size)), 1000000000000ull);
    EXPECT_EQ(size, 8u);
    // On Windows unsigned long is as wide as unsigned int, but it keeps a type info of its own.
    EXPECT_EQ(ValueDescriptorOf<ULongDef>()->GetType(), Common::GetTypeInfo<unsigned long>());
    // Texts are typed as unsigned short*, while the tests read them as wchar_t; both are 16 bits
    // wide on Windows.
    EXPECT_EQ(ValueDescriptorOf<TextDef>()->GetType(), Common::GetTypeInfo<unsigned short*>());
    EXPECT_EQ(ValueDescriptorOf<BlobDef>()->GetType(), Common::GetTypeInfo<void*>());
}
} // namespace DataSystemTest
