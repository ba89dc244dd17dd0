/*
 * Checks the aligned and heap allocators, the byte copy and the lookup of the module that holds
 * the code.
 */
#include "common/Memory.h"

#include "common/Module.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>

TEST(MemoryAllocAligned, GivesWritableBlocksOnEveryAlignment)
{
    // The alignments include 3 and 24, so rounding with a bit mask, which needs a power of two,
    // would fail here. Size 0 must still give a block of its own.
    for (size_t alignment : {1, 2, 3, 4, 8, 16, 24, 32, 64, 128, 256, 512, 1024, 2048, 4096})
    {
        for (size_t size : {0, 1, 7, 100, 5000})
        {
            void* block = Common::AllocAligned(size, alignment);
            ASSERT_NE(block, nullptr) << alignment << " " << size;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u) << alignment;
            memset(block, 0xAB, size);
            Common::FreeAligned(block);
        }
    }
    Common::FreeAligned(nullptr);
}

TEST(MemoryAllocAligned, GivesNullWhenTheSizeCannotBeServed)
{
    // Adding the alignment to such a size wraps around: SIZE_MAX + 16 is 15. An unchecked sum
    // would give a tiny block for a huge request.
    EXPECT_EQ(Common::AllocAligned(SIZE_MAX, 16), nullptr);
    EXPECT_EQ(Common::AllocAligned(SIZE_MAX - 16, 16), nullptr);
    EXPECT_EQ(Common::AllocAligned(16, SIZE_MAX), nullptr);
}

TEST(MemoryHeapBlocks, AllocateCopyAndFree)
{
    void* block = Common::AllocHeap(32);
    ASSERT_NE(block, nullptr);
    const char text[] = "0123456789";
    EXPECT_EQ(Common::CopyBytes(block, text, sizeof text), block);
    EXPECT_EQ(memcmp(block, text, sizeof text), 0);
    EXPECT_TRUE(Common::FreeHeap(block));
}

TEST(GetCurrentModuleHandle, IsTheModuleThatHoldsTheCode)
{
    // Linked into the test program, the code's module is the program itself.
    EXPECT_EQ(GetCurrentModuleHandle(), GetModuleHandleW(nullptr));
}
