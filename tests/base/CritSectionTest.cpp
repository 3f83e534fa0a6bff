#include "base/CritSection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace korvex {
namespace {

bool TryFromOtherThread(TCriticalSection& lock) {
    return std::async(std::launch::async, [&] {
               bool got = lock.TryEnter();
               if (got) lock.Leave();
               return got;
           })
        .get();
}

TEST(CritSection, ReentrantHoldsMustAllBeLeft) {
    TCriticalSection lock;
    lock.Enter();
    lock.Enter();
    EXPECT_FALSE(TryFromOtherThread(lock));
    lock.Leave();
    EXPECT_FALSE(TryFromOtherThread(lock));
    lock.Leave();
    EXPECT_TRUE(TryFromOtherThread(lock));
}

TEST(CritSection, EnterUnlessAborted) {
    TCriticalSection lock;
    std::atomic<bool> abort{true};
    EXPECT_FALSE(lock.EnterUnlessAborted(abort));  // free lock, flag set: not taken
    EXPECT_TRUE(TryFromOtherThread(lock));

    abort = false;
    lock.Enter();
    auto waiter = std::async(std::launch::async, [&] { return lock.EnterUnlessAborted(abort); });
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    abort = true;
    EXPECT_FALSE(waiter.get());
    lock.Leave();

    abort = false;
    auto taker = std::async(std::launch::async, [&] {
        bool got = lock.EnterUnlessAborted(abort);
        if (got) lock.Leave();
        return got;
    });
    EXPECT_TRUE(taker.get());
}

TEST(CritSection, EnterBothSameLockAndOppositeOrders) {
    TCriticalSection a, b;
    TCriticalSection::EnterBoth(a, a);
    a.Leave();
    EXPECT_FALSE(TryFromOtherThread(a));
    a.Leave();
    EXPECT_TRUE(TryFromOtherThread(a));

    std::atomic<int> done{0};
    auto worker = [&](TCriticalSection& x, TCriticalSection& y) {
        for (int i = 0; i < 200; ++i) {
            TCriticalSection::EnterBoth(x, y);
            x.Leave();
            y.Leave();
        }
        ++done;
    };
    std::thread t1(worker, std::ref(a), std::ref(b));
    std::thread t2(worker, std::ref(b), std::ref(a));
    t1.join();
    t2.join();
    EXPECT_EQ(done, 2);
}

TEST(CritSection, GlobalCommandLockIsOneInstance) {
    EXPECT_EQ(&GlobalCommandLock(), &GlobalCommandLock());
    TLockHold hold(GlobalCommandLock());
    EXPECT_FALSE(TryFromOtherThread(GlobalCommandLock()));
}

TEST(CritSection, KnowsWhetherTheCallingThreadHoldsIt) {
    TCriticalSection lock;
    EXPECT_FALSE(lock.HeldByCurrentThread());
    lock.Enter();
    lock.Enter();
    lock.Leave();
    EXPECT_TRUE(lock.HeldByCurrentThread());
    bool seenElsewhere = true;
    std::thread([&] { seenElsewhere = lock.HeldByCurrentThread(); }).join();
    EXPECT_FALSE(seenElsewhere);
    lock.Leave();
    EXPECT_FALSE(lock.HeldByCurrentThread());
    ASSERT_TRUE(lock.TryEnter());
    EXPECT_TRUE(lock.HeldByCurrentThread());
    lock.Leave();
}

}  // namespace
}  // namespace korvex
