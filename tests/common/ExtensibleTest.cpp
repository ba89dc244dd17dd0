#include "common/Extensible.h"

#include "tests/support/HandleProbe.h"
#include "tests/support/SlotCall.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace
{
class ISample : public Common::IExtensible
{
public:
    static constexpr Common::GUID kIid = {0x11112222, 0x3333, 0x4444, {1, 2, 3, 4, 5, 6, 7, 8}};
    virtual int Value() = 0;

protected:
    ~ISample() = default;
};
} // namespace

COMMON_EXTENSIBLE_NAME(ISample, "class ISample");

using TestSupport::CallSlot;

namespace
{
constexpr Common::GUID kLastByte = {0x11112222, 0x3333, 0x4444, {1, 2, 3, 4, 5, 6, 7, 9}};
constexpr Common::GUID kData3 = {0x11112222, 0x3333, 0x4445, {1, 2, 3, 4, 5, 6, 7, 8}};

int g_destroyed = 0;

class CSample : public Common::CExtensible<ISample>
{
public:
    CSample()
    {
        RegisterInterfaceBase(ISample::kIid, static_cast<ISample*>(this));
        RegisterInterfaceBase(kLastByte, &m_first);
        RegisterInterfaceBase(kLastByte, &m_second);
    }
    ~CSample() override { ++g_destroyed; }
    int Value() override { return 42; }

    int m_first = 1;
    int m_second = 2;
};
} // namespace

TEST(CExtensible, AnswersQueriesFromItsMap)
{
    CSample sample;
    Common::IExtensible* base = &sample;
    EXPECT_EQ(base->QueryInterface(Common::IExtensible::kIid), static_cast<Common::IExtensible*>(&sample));
    EXPECT_EQ(static_cast<ISample*>(base->QueryInterface(ISample::kIid))->Value(), 42);
    // A second registration of one GUID wins.
    EXPECT_EQ(base->QueryInterface(kLastByte), &sample.m_second);
    // GUIDs that differ in one byte are distinct keys.
    EXPECT_EQ(base->QueryInterface(kData3), nullptr);
    EXPECT_EQ(base->QueryInterface({0x11112222, 0x3333, 0x4444, {1, 2, 3, 4, 5, 6, 7, 7}}), nullptr);
}

// The map keeps its entries in key order, whatever order they come in: GUIDs
// that differ in their first and in their last eight bytes, registered out of order.
TEST(CExtensible, FindsEveryEntryWhateverTheRegistrationOrder)
{
    class CMany : public Common::CExtensible<ISample>
    {
    public:
        explicit CMany(const std::vector<Common::GUID>& iids)
        {
            for (size_t i = 0; i < iids.size(); ++i)
                RegisterInterfaceBase(iids[i], &slots[i]);
        }
        int Value() override { return 0; }
        int slots[24] = {};
    };
    std::vector<Common::GUID> iids;
    for (uint32_t i = 0; i < 24; ++i)
    {
        const uint32_t scrambled = (i * 7) % 24;
        iids.push_back({0x5000 + (scrambled % 3),
                        static_cast<uint16_t>(scrambled / 3),
                        0,
                        {0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(scrambled)}});
    }
    CMany many(iids);
    for (size_t i = 0; i < iids.size(); ++i)
    {
        EXPECT_EQ(many.QueryInterface(iids[i]), &many.slots[i]) << i;
        Common::GUID neighbour = iids[i];
        neighbour.Data4[7] += 100;
        EXPECT_EQ(many.QueryInterface(neighbour), nullptr) << i;
    }
    EXPECT_EQ(many.QueryInterface(Common::IExtensible::kIid), static_cast<Common::IExtensible*>(&many));
}

TEST(CExtensible, KeepsTheForeignSlotLayout)
{
    g_destroyed = 0;
    auto* sample = new CSample;
    void* object = static_cast<Common::IExtensible*>(sample);
    // Slot 1 is the query, slot 2 the first operation of the interface.
    EXPECT_EQ(CallSlot<void*>(object, 1, &ISample::kIid), static_cast<ISample*>(sample));
    EXPECT_EQ(CallSlot<int>(object, 2), 42);
    // Slot 0 is the deleting destructor: bit 0 frees, and it returns the object.
    EXPECT_EQ(CallSlot<void*>(object, 0, 1u), object);
    EXPECT_EQ(g_destroyed, 1);

    alignas(CSample) unsigned char storage[sizeof(CSample)];
    auto* placed = new (storage) CSample;
    EXPECT_EQ(CallSlot<void*>(static_cast<Common::IExtensible*>(placed), 0, 0u), static_cast<void*>(storage));
    EXPECT_EQ(g_destroyed, 2);
}

namespace
{
// Registers its members in an order of its own, or a pointer elsewhere.
class CVariant : public Common::CExtensible<ISample>
{
public:
    CVariant(bool reversed, int* elsewhere)
    {
        RegisterInterfaceBase(reversed ? kData3 : kLastByte, &m_first);
        RegisterInterfaceBase(reversed ? kLastByte : kData3, elsewhere ? static_cast<void*>(elsewhere) : &m_second);
    }
    int Value() override { return 7; }
    int m_first = 1;
    int m_second = 2;
};
} // namespace

// Objects whose registrations are the same share one map: a thousand of them
// take no block of their own, and each answers with its own members.
TEST(CExtensible, ObjectsOfOneClassShareTheirMap)
{
    std::vector<CSample> samples(1);
    const size_t before = TestSupport::HeapBlocks();
    std::vector<CSample> many(1000);
    // The vector's own block, and a few shared maps at most.
    EXPECT_LE(TestSupport::HeapBlocks(), before + 8);
    for (CSample& sample : many)
    {
        ASSERT_EQ(sample.QueryInterface(kLastByte), &sample.m_second);
        ASSERT_EQ(sample.QueryInterface(ISample::kIid), static_cast<ISample*>(&sample));
    }
}

// Objects built and destroyed on several threads at once, with maps alike and
// maps of their own, each answer with what they registered.
TEST(CExtensible, MapsBuiltOnManyThreadsAnswerEachObject)
{
    auto work = [](bool* right)
    {
        int elsewhere[4] = {};
        for (int round = 0; round < 2000; ++round)
        {
            const bool reversed = round % 3 == 0;
            int* other = round % 5 == 0 ? &elsewhere[round % 4] : nullptr;
            auto variant = std::make_unique<CVariant>(reversed, other);
            const Common::GUID& firstIid = reversed ? kData3 : kLastByte;
            const Common::GUID& secondIid = reversed ? kLastByte : kData3;
            if (variant->QueryInterface(firstIid) != &variant->m_first ||
                variant->QueryInterface(secondIid) != (other ? static_cast<void*>(other) : &variant->m_second) ||
                variant->QueryInterface(ISample::kIid) != nullptr)
                return;
        }
        *right = true;
    };
    bool results[4] = {};
    std::vector<std::thread> threads;
    for (bool& result : results)
        threads.emplace_back(work, &result);
    for (std::thread& thread : threads)
        thread.join();
    for (bool result : results)
        EXPECT_TRUE(result);
}
