#include "base/CritSection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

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

void WaitUntilQueued(TCriticalSection& lock, std::size_t count) {
    while (lock.Waiting() < count) std::this_thread::yield();
}

// Waiters get the lock in the order they asked, whichever way they wait; one
// that gives up leaves the line without holding up the rest.
TEST(CritSection, WaitersAreServedInTheOrderTheyAsked) {
    TCriticalSection lock;
    std::atomic<bool> keep{false}, giveUp{false};
    std::mutex orderMutex;
    std::vector<int> order;
    const auto record = [&](int who) {
        std::lock_guard<std::mutex> hold(orderMutex);
        order.push_back(who);
    };
    lock.Enter();
    std::vector<std::thread> threads;
    std::size_t queued = 0;
    const auto add = [&](auto body) {
        threads.emplace_back(body);
        WaitUntilQueued(lock, ++queued);
    };
    add([&] { lock.Enter(); record(0); lock.Leave(); });
    add([&] { if (lock.EnterUnlessAborted(keep)) { record(1); lock.Leave(); } });
    add([&] { if (lock.EnterUnlessAborted(giveUp)) { record(-1); lock.Leave(); } });
    add([&] { lock.Enter(); lock.Enter(); record(3); lock.Leave(); lock.Leave(); });
    add([&] { if (lock.EnterUnlessAborted(keep)) { record(4); lock.Leave(); } });
    giveUp = true;
    while (lock.Waiting() != queued - 1) std::this_thread::yield();
    EXPECT_FALSE(TryFromOtherThread(lock));  // held, and waiters in line
    lock.Leave();
    for (auto& t : threads) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 3, 4}));
    EXPECT_TRUE(TryFromOtherThread(lock));
}

// A holder that leaves and enters again at once stands behind a waiter that
// has been first in line long enough for the lock to be handed to it.
TEST(CritSection, LeavingAndEnteringAgainQueuesBehindAWaiter) {
    TCriticalSection lock;
    std::atomic<bool> waiterHeldIt{false};
    lock.Enter();
    std::thread waiter([&] {
        lock.Enter();
        waiterHeldIt = true;
        lock.Leave();
    });
    WaitUntilQueued(lock, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));  // first in line for longer than 50 ms
    lock.Leave();
    lock.Enter();
    EXPECT_TRUE(waiterHeldIt);
    lock.Leave();
    waiter.join();
}

// Threads that enter every way at once, some holding long enough for a line
// to form: each hold is alone, and none is left waiting for a release that
// already happened.
TEST(CritSection, EveryWaiterGetsItUnderChurn) {
    TCriticalSection lock;
    const std::atomic<bool> never{false};
    constexpr int kThreads = 8, kRounds = 150;
    int inside = 0, total = 0;
    bool overlapped = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                if ((t + i) % 2 == 0) {
                    ASSERT_TRUE(lock.EnterUnlessAborted(never));
                } else {
                    lock.Enter();
                }
                overlapped = overlapped || ++inside != 1;
                ++total;
                if (i % 25 == t) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                --inside;
                lock.Leave();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(total, kThreads * kRounds);
    EXPECT_EQ(lock.Waiting(), 0u);
    EXPECT_TRUE(TryFromOtherThread(lock));
}

// More threads than the lock can serve by watching alone, holds of a few
// instructions and a few long ones: waiters watch, sleep on the word, are
// woken and are taken over by threads that never slept, while TryEnter
// takes the lock between them. A TryEnter never gets a held lock, and a
// released one is never left marked held.
TEST(CritSection, ShortHoldsWithSleepersAndTryEnter) {
    TCriticalSection lock;
    const std::atomic<bool> never{false};
    const int threadCount = static_cast<int>(std::max(4u, 2 * std::thread::hardware_concurrency()));
    constexpr int kRounds = 400;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<long> total{0}, tries{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                switch ((t + i) % 3) {
                case 0:
                    lock.Enter();
                    break;
                case 1:
                    ASSERT_TRUE(lock.EnterUnlessAborted(never));
                    break;
                default:
                    while (!lock.TryEnter()) {
                        ++tries;
                        std::this_thread::yield();
                    }
                }
                if (inside.fetch_add(1) != 0) overlapped = true;
                ++total;
                // Now and then a hold long enough that the watchers sleep.
                if (i % 97 == t % 97) std::this_thread::sleep_for(std::chrono::microseconds(300));
                inside.fetch_sub(1);
                lock.Leave();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(total, static_cast<long>(threadCount) * kRounds);
    EXPECT_EQ(lock.Waiting(), 0u);
    EXPECT_TRUE(TryFromOtherThread(lock));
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
