#include "common/Extensible.h"

#include "tests/support/SlotCall.h"

#include <gtest/gtest.h>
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
