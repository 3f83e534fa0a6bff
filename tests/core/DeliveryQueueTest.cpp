#include "core/DeliveryQueue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/ThreadTracker.h"

namespace korvex {
namespace {

// A delivery that holds its thread until the test opens the gate, and records
// what it was given.
class TGatedOutput {
public:
    void Deliver(int item) {
        std::unique_lock<std::mutex> lock(FMutex);
        FStarted = true;
        FChanged.notify_all();
        FChanged.wait(lock, [&] { return FOpen; });
        FDelivered.push_back(item);
    }
    void WaitStarted() {
        std::unique_lock<std::mutex> lock(FMutex);
        FChanged.wait(lock, [&] { return FStarted; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(FMutex);
        FOpen = true;
        FChanged.notify_all();
    }
    void Close() {
        std::lock_guard<std::mutex> lock(FMutex);
        FOpen = FStarted = false;
    }
    std::vector<int> Delivered() {
        std::lock_guard<std::mutex> lock(FMutex);
        return FDelivered;
    }

private:
    std::mutex FMutex;
    std::condition_variable FChanged;
    bool FOpen = false;
    bool FStarted = false;
    std::vector<int> FDelivered;
};

class DeliveryQueue : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_TRUE(platform::WaitForTrackedThreads(10000)); }

    // Holds the thread on item 0 and fills the queue with 1..count behind it.
    void FillBehindABusyDelivery(TDeliveryQueue<int>& queue, int from, int count) {
        Output->Close();
        queue.Push(from);
        Output->WaitStarted();
        for (int i = 1; i <= count; ++i) queue.Push(from + i);
    }

    std::shared_ptr<TGatedOutput> Output = std::make_shared<TGatedOutput>();
};

TEST_F(DeliveryQueue, AFullQueueDropsTheOldestAndSaysSoAtTheStartAndTheEndOfAStreak) {
    TDeliveryQueue<int> queue([out = Output](int& item) { out->Deliver(item); }, "Writer w", 3);
    ::testing::internal::CaptureStdout();
    // 0 is being delivered; 1 and 2 go, 3, 4, 5 stay.
    FillBehindABusyDelivery(queue, 0, 5);
    Output->Open();
    ASSERT_TRUE(queue.WaitIdle(10000));
    EXPECT_EQ(Output->Delivered(), (std::vector<int>{0, 3, 4, 5}));
    EXPECT_EQ(queue.Dropped(), 2u);
    // The thread caught up: the next overflow is a new streak.
    FillBehindABusyDelivery(queue, 10, 4);
    Output->Open();
    ASSERT_TRUE(queue.WaitIdle(10000));
    EXPECT_EQ(Output->Delivered(), (std::vector<int>{0, 3, 4, 5, 10, 12, 13, 14}));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Writer w: 3 lines wait, the oldest are dropped\n"
              "Writer w: working again, 2 line(s) lost in all\n"
              "Writer w: 3 lines wait, the oldest are dropped\n"
              "Writer w: working again, 1 line(s) lost in all\n");
}

TEST_F(DeliveryQueue, ItemsArriveInOrderAndAFailingOneIsReportedWithoutEndingTheThread) {
    std::vector<int> seen;  // only the queue's thread writes it until WaitIdle
    TDeliveryQueue<int> queue(
        [&seen](int& item) {
            if (item == 2) throw Exception("refused");
            seen.push_back(item);
        },
        "Writer w");
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < 50; ++i) queue.Push(i);
    ASSERT_TRUE(queue.WaitIdle(10000));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Writer w: ERROR Exception refused\n");
    ASSERT_EQ(seen.size(), 49u);
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i - 1], seen[i]);
    EXPECT_EQ(queue.Dropped(), 0u);
}

TEST_F(DeliveryQueue, TheOwnerLeavesWithoutWaitingAndWhatWaitedIsNeverDelivered) {
    {
        TDeliveryQueue<int> queue([out = Output](int& item) { out->Deliver(item); }, "Writer w");
        FillBehindABusyDelivery(queue, 0, 3);
    }  // would hang here if the owner waited for the delivery in progress
    Output->Open();
    ASSERT_TRUE(platform::WaitForTrackedThreads(10000));
    EXPECT_EQ(Output->Delivered(), std::vector<int>{0});
}

// The batch form gets everything that waited, in order, up to its bound.
TEST_F(DeliveryQueue, BatchesTakeWhatWaitedInOrderUpToTheirBound) {
    std::mutex mutex;
    std::vector<std::vector<int>> batches;  // guarded by mutex
    TDeliveryQueue<int> queue(
        [&](std::vector<int>& items) {
            if (items.front() == 0) Output->Deliver(0);  // holds the thread while 1..7 queue up
            std::lock_guard<std::mutex> lock(mutex);
            batches.push_back(items);
        },
        "Writer w", {.Capacity = 100, .MaxBatch = 3});
    FillBehindABusyDelivery(queue, 0, 7);
    Output->Open();
    ASSERT_TRUE(queue.WaitIdle(10000));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(batches, (std::vector<std::vector<int>>{{0}, {1, 2, 3}, {4, 5, 6}, {7}}));
}

// With a drain time the thread delivers what still waits after its owner left.
TEST_F(DeliveryQueue, AnOwnerWithADrainTimeLeavesWhatWaitsToBeDelivered) {
    {
        TDeliveryQueue<int> queue(
            [out = Output](std::vector<int>& items) {
                for (int item : items) out->Deliver(item);
            },
            "Writer w", {.DrainMs = 60000});
        FillBehindABusyDelivery(queue, 0, 3);
    }  // does not wait for the thread
    Output->Open();
    ASSERT_TRUE(platform::WaitForTrackedThreads(10000));
    EXPECT_EQ(Output->Delivered(), (std::vector<int>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace korvex
