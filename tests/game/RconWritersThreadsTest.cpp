#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/CritSection.h"
#include "core/Writer.h"
#include "game/RconWriters.h"
#include "platform/ThreadTracker.h"
#include "tests/core/CoreFixtures.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;

// A game server that takes each line only once the test opens the gate (or,
// should nobody open it, after a while), noting where and when it was sent.
struct TGate {
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Open = false;
    struct TSent {
        std::string Line;
        std::thread::id Thread;
        bool GateWasOpen;
    };
    std::vector<TSent> Sent;
};

class TGatedRcon : public TRconLineSender {
public:
    explicit TGatedRcon(std::shared_ptr<TGate> gate) : FGate(std::move(gate)) {}
    void SendCommand(const std::string& command, const std::string&) override {
        std::unique_lock<std::mutex> lock(FGate->Mutex);
        const bool open = FGate->Changed.wait_for(lock, 5s, [&] { return FGate->Open; });
        FGate->Sent.push_back({command, std::this_thread::get_id(), open});
    }

private:
    std::shared_ptr<TGate> FGate;
};

class RconWriterThreads : public testing::CommandFixture {
protected:
    void SetUp() override {
        CommandFixture::SetUp();
        CreateGlobalWriterList();
        RegisterRconWriterKind("gorvin", [gate = Gate](const std::string&, int) {
            return std::make_unique<TGatedRcon>(gate);
        });
    }
    void TearDown() override {
        FreeGlobalWriterList();
        RegisterRconWriterKind("gorvin", {});
        EXPECT_TRUE(platform::WaitForTrackedThreads(10000));
        CommandFixture::TearDown();
    }
    TWriterRcon& Writer(const std::string& name) {
        return dynamic_cast<TWriterRcon&>(*GetWriterList()->FindByName(name));
    }

    std::shared_ptr<TGate> Gate = std::make_shared<TGate>();
};

// A slow game server holds neither the thread that logs nor its locks: the
// lines wait for the writer's own thread, which sends them in order.
TEST_F(RconWriterThreads, LinesAreSentInOrderFromTheWritersOwnThread) {
    ASSERT_EQ(Execute("log.add hl gorvin 127.0.0.1 27015 pw", nullptr), "log.hl");
    {
        TLockHold hold(GlobalCommandLock());
        for (const char* line : {"one", "two", "three"}) GetWriterList()->Writeln(line, MSG_GENERAL);
    }
    {
        std::lock_guard<std::mutex> lock(Gate->Mutex);
        Gate->Open = true;
        Gate->Changed.notify_all();
    }
    ASSERT_TRUE(Writer("hl").WaitSent(20000));
    std::lock_guard<std::mutex> lock(Gate->Mutex);
    ASSERT_EQ(Gate->Sent.size(), 3u);
    const char* expected[] = {"one", "two", "three"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Gate->Sent[i].Line, expected[i]);
        EXPECT_NE(Gate->Sent[i].Thread, std::this_thread::get_id());
        EXPECT_TRUE(Gate->Sent[i].GateWasOpen) << "the line was sent before the logging thread went on";
    }
}

// A writer destroyed while its thread waits for a server leaves at once; its
// thread ends after that exchange, without sending what still waited.
TEST_F(RconWriterThreads, ADestroyedWriterDoesNotWaitForItsExchange) {
    ASSERT_EQ(Execute("log.add hl gorvin 127.0.0.1 27015 pw", nullptr), "log.hl");
    for (const char* line : {"one", "two"}) GetWriterList()->Writeln(line, MSG_GENERAL);
    EXPECT_EQ(Execute("log.hl.destroy", nullptr), "hl destoyed");
    {
        std::lock_guard<std::mutex> lock(Gate->Mutex);
        EXPECT_TRUE(Gate->Sent.empty()) << "destroy waited for the exchange";
        Gate->Open = true;
        Gate->Changed.notify_all();
    }
    ASSERT_TRUE(platform::WaitForTrackedThreads(10000));
    std::lock_guard<std::mutex> lock(Gate->Mutex);
    ASSERT_LE(Gate->Sent.size(), 1u);
    if (!Gate->Sent.empty()) {
        EXPECT_EQ(Gate->Sent[0].Line, "one");
    }
}

}  // namespace
}  // namespace korvex
