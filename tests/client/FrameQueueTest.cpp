// The outgoing frame queue: order, bounds and failures, with a write function
// that the test controls.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/Exceptions.h"
#include "client/FrameQueue.h"
#include "tests/support/TestUtil.h"

using namespace korvex;
using korvex::testsupport::WaitUntil;

namespace {

// A socket stand-in: records frames; can be made to block or to fail.
struct Sink {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> written;
    bool blocked = false;
    bool fail = false;
    std::vector<std::string> failures;

    FrameQueue::WriteFn Write() {
        return [this](const std::string& f) {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [this] { return !blocked; });
            if (fail) throw ESocketError("Write timed out: the peer takes no data");
            written.push_back(f);
        };
    }
    FrameQueue::FailFn Failed() {
        return [this](const std::string& why) {
            std::lock_guard<std::mutex> lock(m);
            failures.push_back(why);
        };
    }
    void Block(bool on) {
        {
            std::lock_guard<std::mutex> lock(m);
            blocked = on;
        }
        cv.notify_all();
    }
    std::size_t Written() {
        std::lock_guard<std::mutex> lock(m);
        return written.size();
    }
    std::size_t Failures() {
        std::lock_guard<std::mutex> lock(m);
        return failures.size();
    }
};

}  // namespace

TEST(FrameQueue, FramesGoOutInOrderAndTheDrainHandlerRunsAfterTheLast) {
    Sink sink;
    FrameQueue q(sink.Write(), sink.Failed());
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(q.Push("frame " + std::to_string(i)));
    std::atomic<bool> drained{false};
    std::size_t writtenAtDrain = 0;
    q.CloseAfterDrain([&] {
        writtenAtDrain = sink.Written();
        drained = true;
    });
    EXPECT_FALSE(q.Push("late")) << "a closed queue takes nothing more";
    ASSERT_TRUE(WaitUntil([&] { return drained.load(); }));
    EXPECT_EQ(writtenAtDrain, 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(sink.written[i], "frame " + std::to_string(i));
    EXPECT_EQ(sink.Failures(), 0u);

    // Closing again once the writer has ended runs the handler at once.
    bool again = false;
    q.CloseAfterDrain([&] { again = true; });
    EXPECT_TRUE(again);
}

TEST(FrameQueue, AStalledPeerNeverHoldsTheSenderAndOverflowFailsOnce) {
    Sink sink;
    sink.Block(true);
    FrameQueue q(sink.Write(), sink.Failed(), 1000);
    ASSERT_TRUE(q.Push(std::string(10, 'a')));  // taken by the writer, which now blocks
    ASSERT_TRUE(WaitUntil([&] { return q.QueuedBytes() == 0; }));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(q.Push(std::string(100, 'b')));
    EXPECT_EQ(q.QueuedBytes(), 1000u);
    EXPECT_FALSE(q.Push("x")) << "past the limit";
    EXPECT_TRUE(q.Failed());
    EXPECT_FALSE(q.Push("y"));
    EXPECT_EQ(sink.Failures(), 1u);
    EXPECT_NE(sink.failures[0].find("outgoing queue full"), std::string::npos);
    sink.Block(false);
    // Only the frame in flight reaches the peer; the rest was dropped.
    std::atomic<bool> drained{false};
    q.CloseAfterDrain([&] { drained = true; });
    ASSERT_TRUE(WaitUntil([&] { return drained.load(); }));
    EXPECT_EQ(sink.Written(), 1u);
}

TEST(FrameQueue, AFailedWriteEndsTheQueueAndIsReportedOnce) {
    Sink sink;
    sink.fail = true;
    FrameQueue q(sink.Write(), sink.Failed());
    ASSERT_TRUE(q.Push("one"));
    ASSERT_TRUE(WaitUntil([&] { return sink.Failures() == 1; }));
    EXPECT_FALSE(q.Push("two"));
    EXPECT_NE(sink.failures[0].find("Write timed out"), std::string::npos);
    EXPECT_EQ(sink.Failures(), 1u);
}

TEST(FrameQueue, DestructionWaitsOnlyForTheFrameInFlight) {
    Sink sink;
    sink.Block(true);
    auto q = std::make_unique<FrameQueue>(sink.Write(), sink.Failed());
    q->Push("in flight");
    q->Push("dropped");
    ASSERT_TRUE(WaitUntil([&] { return q->QueuedBytes() == std::string("dropped").size(); }));
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        sink.Block(false);
    });
    q.reset();
    release.join();
    EXPECT_EQ(sink.written, std::vector<std::string>{"in flight"});
}
