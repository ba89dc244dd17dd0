/*
 * Checks the lock from two threads: the test thread holds it while a second one tries or waits. An
 * Enter or a successful TryEnter adds a level that the same thread must undo with a Leave.
 */
#include "common/CriticalSection.h"

#include <future>
#include <gtest/gtest.h>

TEST(CCriticalSection, IsReentrantAndRefusesOtherThreadsUntilFullyLeft)
{
    Common::CCriticalSection lock;
    auto tryFromOtherThread = [&]
    {
        return std::async(std::launch::async,
                          [&]
                          {
                              bool taken = lock.TryEnter();
                              // Given back on this thread, or the lock would stay held after the
                              // thread ends.
                              if (taken)
                                  lock.Leave();
                              return taken;
                          })
            .get();
    };

    lock.Enter();
    EXPECT_TRUE(lock.TryEnter());
    lock.Enter();
    EXPECT_FALSE(tryFromOtherThread());
    lock.Leave();
    lock.Leave();
    // Three levels less two leaves one, so others are still refused.
    EXPECT_FALSE(tryFromOtherThread());
    lock.Leave();
    EXPECT_TRUE(tryFromOtherThread());
}

TEST(CCriticalSection, BlocksAnotherThreadUntilLeft)
{
    Common::CCriticalSection lock;
    lock.Enter();
    std::promise<void> entered;
    std::thread other(
        [&]
        {
            lock.Enter();
            entered.set_value();
            lock.Leave();
        });
    auto done = entered.get_future();
    // The promise is set after Enter returns, so a timeout means the other thread has not got
    // through.
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    lock.Leave();
    EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    other.join();
}
