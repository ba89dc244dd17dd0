#include "tests/support/InterfaceIds.h"

#include "storage/RegistryStorageSystem.h"
#include "tests/storage/StorageFixture.h"

#include <windows.h>

#include <cstring>
#include <gtest/gtest.h>
#include <objbase.h>

using namespace StorageTest;

namespace
{
// The identifier a text names, as the platform reads GUID texts.
::GUID Parsed(const wchar_t* text)
{
    ::GUID guid = {};
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(IIDFromString(text, &guid), S_OK) << text;
    return guid;
}

// As the contracts write them.
const TestSupport::IdRow kIdRows[] = {
    {"Common::IExtensible", Common::IExtensible::kIid, L"{076AA9D6-96C6-49E8-9525-AE5BEC6BA03F}"},
    {"StorageSystem::IStorageItem", StorageSystem::IStorageItem::kIid, L"{2932E3C7-1C54-4795-B3CC-9A6A72B1A20B}"},
    {"StorageSystem::IStore", StorageSystem::IStore::kIid, L"{5621150E-8418-4968-9E0B-43507600A7D1}"},
    {"StorageSystem::IStorageSystem", StorageSystem::IStorageSystem::kIid, L"{89850AC3-23AE-4460-9985-770C77D6CC7C}"},
    {"StorageSystem::IStorageProperties", StorageSystem::IStorageProperties::kIid,
     L"{B85AF94E-D2D1-4ABB-ABF9-E43D8676D8B7}"},
    {"StorageSystem::Registry::IRegistryProperties", StorageSystem::Registry::IRegistryProperties::kIid,
     L"{5E2CF091-9C4D-40C0-B820-5EC68EAAB37A}"},
    {"StorageSystem::Registry::IRegistryStore", StorageSystem::Registry::IRegistryStore::kIid,
     L"{B340A26D-74C2-4538-BA1B-8E57D79F7122}"},
    {"StorageSystem::Registry::IRegistryValue", StorageSystem::Registry::IRegistryValue::kIid,
     L"{7C311C24-7A93-418E-B9DD-63AC16694862}"},
    {"StorageSystem::IStoreEnumItem", StorageSystem::IStoreEnumItem::kIid, L"{B1BC339F-71AB-44B6-BB2A-F5AD2FD23F15}"},
    {"StorageSystem::IValueEnumItem", StorageSystem::IValueEnumItem::kIid, L"{2BBC49FE-05CB-4A1A-81AC-5B3E6199DA9E}"},
    {"StorageSystem::Registry::IRegistryValueEnumItem", StorageSystem::Registry::IRegistryValueEnumItem::kIid,
     L"{703F56DB-DBD2-47E8-90E3-6FBBFC984F36}"},
    {"StorageSystem::ITypeEnumItem", StorageSystem::ITypeEnumItem::kIid, L"{D799BA0B-778F-49FC-AC43-9E6760CFDA50}"},
    {"StorageSystem::ISerializer", StorageSystem::ISerializer::kIid, L"{361034AA-9D64-49E2-991D-6228148133C0}"},
};
} // namespace

TEST(StorageInterfaces, AreTheContractsOwn)
{
    TestSupport::ExpectIdsAsWritten(kIdRows);
}

TEST(StorageInterfaces, FindTheStorageObjectsTheContractNames)
{
    TestSupport::TempRegistryKey key;
    SystemRef system = OpenSystem(key);
    StoreRef store;
    ASSERT_EQ(system->OpenStore(L"s", store.Receive(), kCreate), 0);
    ValueRef value;
    ASSERT_EQ(store->OpenValue(L"v", value.Receive(), kCreate, Common::GetTypeInfo<unsigned long>(), nullptr, 0), 0);
    auto query = [](Common::IExtensible* object, const wchar_t* text)
    {
        const ::GUID parsed = Parsed(text);
        Common::GUID id;
        memcpy(&id, &parsed, sizeof(id));
        return object->QueryInterface(id);
    };

    EXPECT_EQ(query(system.Get(), L"{89850AC3-23AE-4460-9985-770C77D6CC7C}"), system.Get());
    EXPECT_NE(query(system.Get(), L"{B340A26D-74C2-4538-BA1B-8E57D79F7122}"), nullptr);
    EXPECT_EQ(query(store.Get(), L"{5621150E-8418-4968-9E0B-43507600A7D1}"), store.Get());
    EXPECT_EQ(query(store.Get(), L"{B340A26D-74C2-4538-BA1B-8E57D79F7122}"),
              store->QueryInterface(StorageSystem::Registry::IRegistryStore::kIid));
    EXPECT_NE(query(store.Get(), L"{B340A26D-74C2-4538-BA1B-8E57D79F7122}"), nullptr);
    EXPECT_EQ(query(value.Get(), L"{7C311C24-7A93-418E-B9DD-63AC16694862}"), value.Get());
    EXPECT_EQ(query(system->GetProperties(), L"{5E2CF091-9C4D-40C0-B820-5EC68EAAB37A}"), system->GetProperties());
}
