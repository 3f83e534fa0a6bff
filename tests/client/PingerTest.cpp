#include <gtest/gtest.h>

#include "support/TestUtil.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <memory>
#include <vector>

#include "client/Pinger.h"
#include "platform/Clock.h"

namespace korvex {
namespace {

using testsupport::WaitUntil;

// Pingers whose ticks send nothing and wait for no answer: each counts its ticks.
struct CountingPingers {
    std::vector<std::unique_ptr<std::atomic<int>>> Ticks;
    std::vector<std::unique_ptr<TPinger>> Pingers;

    explicit CountingPingers(int count) {
        for (int i = 0; i < count; ++i) {
            Ticks.push_back(std::make_unique<std::atomic<int>>(0));
            std::atomic<int>& ticks = *Ticks.back();
            Pingers.push_back(std::make_unique<TPinger>(
                1, TPinger::THandlers{[&ticks] {
                                          ++ticks;
                                          return TPinger::TTick{.LimitMs = 1000};
                                      },
                                      [] { return TPinger::TOutstanding{}; }, [](std::int64_t, std::int64_t) {}}));
        }
        for (auto& p : Pingers) p->Start();
    }
    bool AllTicked(int atLeast) const {
        for (std::size_t i = 0; i < Pingers.size(); ++i)
            if (Pingers[i] && *Ticks[i] < atLeast) return false;
        return true;
    }
};

TEST(Pinger, PingersLeavingFromAnywhereInTheScheduleLeaveTheOthersTicking) {
    CountingPingers pingers(64);
    ASSERT_TRUE(WaitUntil([&] { return pingers.AllTicked(2); }, 10000));
    // Out from the middle, the front and the end of the schedule, and new
    // ones in the places they left.
    for (std::size_t i = 0; i < pingers.Pingers.size(); i += 3) pingers.Pingers[i].reset();
    std::vector<int> atRemoval;
    for (std::size_t i = 0; i < pingers.Pingers.size(); i += 3) atRemoval.push_back(*pingers.Ticks[i]);
    CountingPingers later(16);
    const int before = *pingers.Ticks[1];
    ASSERT_TRUE(WaitUntil([&] { return pingers.AllTicked(before + 3) && later.AllTicked(3); }, 10000));
    for (std::size_t i = 0, k = 0; i < pingers.Pingers.size(); i += 3, ++k)
        EXPECT_EQ(*pingers.Ticks[i], atRemoval[k]) << "pinger " << i << " ticked after it was freed";
}

// The pinger thread sleeps until the earliest due time; what becomes due
// sooner meanwhile must wake it: a new pinger, and an answer that ends a
// tick's wait for its ping.
TEST(Pinger, WhatBecomesDueSoonerWakesTheThreadThatSleepsForLater) {
    const auto farTick = [] { return TPinger::TTick{.LimitMs = 1000}; };
    TPinger far(600000, {farTick, [] { return TPinger::TOutstanding{}; }, [](std::int64_t, std::int64_t) {}});
    far.Start();
    // Long enough for the thread to be asleep for the later time, not for correctness.
    const auto asleep = [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };
    asleep();

    // A ping that waits ten minutes for its answer, until it is answered.
    std::atomic<int> ticks{0};
    std::atomic<std::uint64_t> sentMs{0};
    std::atomic<int> pastLimit{0};
    TPinger waiting(1, {[&] {
                            ++ticks;
                            sentMs = platform::MonotonicMs();
                            return TPinger::TTick{.LimitMs = 600000};
                        },
                        [&] { return TPinger::TOutstanding{.SentMs = sentMs.load()}; },
                        [&](std::int64_t, std::int64_t) { ++pastLimit; }});
    waiting.Start();
    ASSERT_TRUE(WaitUntil([&] { return ticks == 1; }, 10000)) << "a new pinger due sooner did not wake the thread";
    for (int answer = 1; answer <= 3; ++answer) {
        asleep();
        sentMs = 0;
        waiting.Answered();
        ASSERT_TRUE(WaitUntil([&] { return ticks == answer + 1; }, 10000)) << "answer " << answer << " woke nothing";
    }
    EXPECT_EQ(pastLimit, 0);
}

}  // namespace
}  // namespace korvex
