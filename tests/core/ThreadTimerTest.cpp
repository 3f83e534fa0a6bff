#include "core/ThreadTimer.h"

#include <gtest/gtest.h>

#include "support/TestUtil.h"

#include <atomic>
#include <future>
#include <thread>

#include "base/CritSection.h"
#include "platform/Clock.h"
#include "platform/ThreadTracker.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;

using testsupport::WaitUntil;

TEST(ThreadTimer, FiresWhileEnabledAndNotWhileDisabled) {
    std::atomic<int> fired{0};
    TThreadTimer timer;
    timer.SetInterval(20);
    timer.SetOnTimer([&](TThreadTimer&) { ++fired; });
    EXPECT_FALSE(timer.Enabled());
    timer.SetEnabled(true);
    ASSERT_TRUE(WaitUntil([&] { return fired >= 3; }));
    timer.SetEnabled(false);
    std::this_thread::sleep_for(30ms);  // a firing already past its test may still finish
    int stopped = fired;
    std::this_thread::sleep_for(80ms);
    EXPECT_EQ(fired, stopped);
    timer.SetEnabled(true);  // the same thread again, not a second one
    ASSERT_TRUE(WaitUntil([&] { return fired >= stopped + 2; }));
}

TEST(ThreadTimer, IntervalZeroFiresEveryTenMilliseconds) {
    std::atomic<int> fired{0};
    TThreadTimer timer;
    timer.SetOnTimer([&](TThreadTimer&) { ++fired; });
    timer.SetEnabled(true);
    std::this_thread::sleep_for(105ms);
    EXPECT_GE(fired, 3);
    EXPECT_LE(fired, 11);
}

TEST(ThreadTimer, ARaisingHandlerKeepsTheTimerGoing) {
    std::atomic<int> fired{0};
    TThreadTimer timer;
    timer.SetInterval(10);
    timer.SetOnTimer([&](TThreadTimer&) {
        ++fired;
        throw std::runtime_error("boom");
    });
    timer.SetEnabled(true);
    EXPECT_TRUE(WaitUntil([&] { return fired >= 3; }));
}

TEST(ThreadTimer, FreeingWaitsForARunningHandler) {
    std::atomic<bool> inside{false}, finished{false};
    auto timer = std::make_unique<TThreadTimer>();
    timer->SetInterval(10);
    timer->SetOnTimer([&](TThreadTimer&) {
        inside = true;
        std::this_thread::sleep_for(60ms);
        finished = true;
    });
    timer->SetEnabled(true);
    ASSERT_TRUE(WaitUntil([&] { return inside.load(); }));
    timer.reset();
    EXPECT_TRUE(finished);
}

TEST(ThreadTimer, AHandlerMayFreeItsOwnTimer) {
    std::promise<void> done;
    auto* timer = new TThreadTimer;
    timer->SetInterval(10);
    timer->SetOnTimer([&](TThreadTimer& self) {
        delete &self;  // must not wait for itself
        done.set_value();
    });
    timer->SetEnabled(true);
    EXPECT_EQ(done.get_future().wait_for(2s), std::future_status::ready);
    EXPECT_TRUE(platform::WaitForTrackedThreads(2000));
}

TEST(ThreadTimer, AHandlerWaitingForTheGlobalLockGivesUpWhenFreed) {
    std::atomic<bool> waiting{false}, ranCommand{false}, gaveUp{false};
    auto timer = std::make_unique<TThreadTimer>();
    timer->SetInterval(10);
    timer->SetOnTimer([&](TThreadTimer& self) {
        waiting = true;
        if (!GlobalCommandLock().EnterUnlessAborted(self.Stopping())) {
            gaveUp = true;
            return;
        }
        ranCommand = true;
        GlobalCommandLock().Leave();
    });
    {
        TLockHold hold(GlobalCommandLock());  // another input is busy
        timer->SetEnabled(true);
        ASSERT_TRUE(WaitUntil([&] { return waiting.load(); }));
        timer.reset();  // under the lock, as a "destroy" command would
    }
    EXPECT_TRUE(gaveUp);
    EXPECT_FALSE(ranCommand);
}

TEST(ThreadTimer, ANewHandlerNeverWaitsForARunningOne) {
    std::atomic<bool> waiting{false};
    std::atomic<int> second{0};
    TThreadTimer timer;
    timer.SetInterval(10);
    timer.SetOnTimer([&](TThreadTimer& self) {
        waiting = true;
        if (GlobalCommandLock().EnterUnlessAborted(self.Stopping())) GlobalCommandLock().Leave();
    });
    {
        TLockHold hold(GlobalCommandLock());  // the handler now waits for this lock
        timer.SetEnabled(true);
        ASSERT_TRUE(WaitUntil([&] { return waiting.load(); }));
        timer.SetOnTimer([&](TThreadTimer&) { ++second; });  // must not wait for the first
    }
    EXPECT_TRUE(WaitUntil([&] { return second >= 2; }));
}

TEST(ThreadTimer, AllTimerThreadsEndAfterTheirTimers) {
    {
        TThreadTimer a, b;
        a.SetEnabled(true);
        b.SetInterval(1000);
        b.SetEnabled(true);
    }
    EXPECT_TRUE(platform::WaitForTrackedThreads(2000));
    EXPECT_EQ(platform::TrackedThreadCount(), 0);
}

}  // namespace
}  // namespace korvex
