#pragma once

#include "common/ScopedHandles.h"
#include "storage/DefaultAllocator.h"
#include "storage/RegistryStorageSystem.h"
#include "tests/support/RegistryFixture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace StorageTest
{
// One reference on a storage item, released when it goes.
template <class T> using Ref = Common::CCountedRef<T>;

using SystemRef = Ref<StorageSystem::IStorageSystem>;
using StoreRef = Ref<StorageSystem::IStore>;
using ValueRef = Ref<StorageSystem::Registry::IRegistryValue>;

inline constexpr unsigned int kReadWrite = StorageSystem::OpenFlags::Read | StorageSystem::OpenFlags::Write;
inline constexpr unsigned int kCreate = kReadWrite | StorageSystem::OpenFlags::Create;

inline StorageSystem::Registry::OpenParams ParamsFor(const TestSupport::TempRegistryKey& key,
                                                     unsigned int storageFlags = 0)
{
    return {key.Root(),  key.Path().c_str(), KEY_WOW64_64KEY, nullptr, StorageSystem::GetDefaultAllocator(),
            storageFlags};
}

// Opens a storage system on the key; fails the test when it cannot.
inline SystemRef OpenSystem(const TestSupport::TempRegistryKey& key, unsigned int flags = kCreate,
                            Common::IFinalReleaseListener* listener = nullptr)
{
    // A failed open is recorded by EXPECT and does not end the test, so the caller may get back a
    // reference that was not filled.
    SystemRef system;
    const auto params = ParamsFor(key);
    EXPECT_EQ(StorageSystem::Registry::OpenStorageSystem(&params, system.Receive(), flags, listener, false), 0);
    return system;
}

// Collects the names (and registry types) a walk reports.
class CollectingTarget : public StorageSystem::IEnumTarget
{
public:
    Common::ErrorCode OnEnumeratedItem(Common::IExtensible* item, bool* stop) override
    {
        EXPECT_FALSE(*stop);
        auto* store =
            static_cast<StorageSystem::IStoreEnumItem*>(item->QueryInterface(StorageSystem::IStoreEnumItem::kIid));
        auto* value = static_cast<StorageSystem::Registry::IRegistryValueEnumItem*>(
            item->QueryInterface(StorageSystem::Registry::IRegistryValueEnumItem::kIid));
        if (store)
            names.emplace_back(store->GetName());
        if (auto* key = static_cast<StorageSystem::Registry::IRegistryStoreEnumItem*>(
                item->QueryInterface(StorageSystem::Registry::IRegistryStoreEnumItem::kIid)))
            writeTimes.push_back(key->GetLastWriteTime());
        if (value)
        {
            names.emplace_back(value->GetName());
            regTypes.push_back(value->GetRegType());
            types.push_back(value->GetType());
        }
        if (names.size() == stopAfter)
            *stop = true;
        return names.size() == failAfter ? failWith : 0;
    }

    std::vector<std::wstring> names;
    std::vector<unsigned int> regTypes;
    std::vector<uint64_t> writeTimes;
    std::vector<const Common::ITypeInfo*> types;
    size_t stopAfter = 0;
    size_t failAfter = 0;
    Common::ErrorCode failWith = 0;
};

using TestSupport::Bytes;
using TestSupport::RawTextBytes;
using TestSupport::TextBytes;

template <class T> Bytes BytesOf(const T& value)
{
    Bytes bytes(sizeof(T));
    memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

// ReadRealloc from buffers of each start capacity: kept (true) or replaced by
// one of exactly `size` bytes; every time the value's `size` bytes come back.
inline void ExpectBufferReuse(StorageSystem::Registry::IRegistryValue* value,
                              std::initializer_list<std::pair<size_t, bool>> starts, const Bytes& expected)
{
    StorageSystem::IStorageAllocator* allocator = StorageSystem::GetDefaultAllocator();
    for (const auto& [start, kept] : starts)
    {
        SCOPED_TRACE(start);
        // ReadRealloc may swap this buffer for another, so Free below takes whichever pointer came
        // back.
        void* buffer = allocator->Alloc(start);
        void* original = buffer;
        size_t capacity = start;
        size_t length = 0;
        ASSERT_EQ(value->ReadRealloc(&buffer, &capacity, &length), 0);
        EXPECT_EQ(buffer == original, kept);
        // For 6 expected bytes, a kept buffer of 16 still reports 16, while a replaced one reports
        // 6.
        EXPECT_EQ(capacity, kept ? start : expected.size());
        ASSERT_EQ(length, expected.size());
        EXPECT_EQ(memcmp(buffer, expected.data(), length), 0);
        allocator->Free(buffer);
    }
}

// A storage system on a private key under HKEY_CURRENT_USER.
class StorageTest : public ::testing::Test
{
protected:
    void SetUp() override { m_system = OpenSystem(m_key); }

    // Declared before m_system, so the reference is released first and the key object outlives it.
    TestSupport::TempRegistryKey m_key;
    SystemRef m_system;
};
} // namespace StorageTest
