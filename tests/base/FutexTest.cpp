#include "base/Futex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace korvex {
namespace {

// Longer than any test may take: a wait that came back only after it would
// hang the test instead of passing it.
constexpr std::uint64_t kForever = 600000;

TEST(Futex, AWordThatNoLongerHoldsTheExpectedValueReturnsAtOnce) {
    std::atomic<std::uint32_t> word{7};
    for (const std::uint32_t expected : {0u, 6u, 8u, 0xFFFFFFFFu})
        EXPECT_TRUE(FutexWait(word, expected, kForever)) << expected;
}

TEST(Futex, AWaitThatNobodyEndsRunsOutOfTime) {
    std::atomic<std::uint32_t> word{0};
    // Nobody asleep: nobody woken, and nothing kept for the wait below.
    EXPECT_EQ(FutexWake(word, 8), 0);
    // A spurious wake-up answers true; the time running out is what ends it.
    int tries = 0;
    while (FutexWait(word, 0, 1) && ++tries < 1000) {
    }
    EXPECT_LT(tries, 1000);
}

TEST(Futex, AWakeAfterTheWordChangedReachesTheWaiter) {
    constexpr std::uint32_t kRounds = 20;
    std::atomic<std::uint32_t> word{0};
    std::atomic<std::uint32_t> waiting{0};   // the round the waiter waits to end
    std::thread waiter([&] {
        for (std::uint32_t round = 0; round < kRounds; ++round) {
            waiting = round + 1;
            // As every caller does: read, decide, wait, read again. A wake
            // that did not reach it would leave it here for good.
            for (std::uint32_t seen; (seen = word.load()) == round;) FutexWait(word, seen, kForever);
        }
    });
    for (std::uint32_t round = 0; round < kRounds; ++round) {
        while (waiting.load() != round + 1) std::this_thread::yield();
        // Long enough for the waiter to be asleep mostly, not for
        // correctness: changed first, then woken, it cannot miss the change.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        word.store(round + 1);
        FutexWake(word);
    }
    waiter.join();
    EXPECT_EQ(word.load(), kRounds);
}

}  // namespace
}  // namespace korvex
