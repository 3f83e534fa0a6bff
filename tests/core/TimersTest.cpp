#include "core/Timers.h"

#include <gtest/gtest.h>

#include <iterator>
#include <thread>

#include "LogRecorder.h"
#include "core/Alias.h"
#include "core/Command.h"
#include "core/Variables.h"
#include "core/Writer.h"
#include "platform/ThreadTracker.h"

namespace korvex {
namespace {

using testing::Record;
using testing::WaitUntil;

struct LineCase {
    const char* Line;
    const char* Answer;
};

class TimersTest : public ::testing::Test {
protected:
    void SetUp() override {
        CreateGlobalAlias();
        CreateGlobalVariableList();
        CreateGlobalWriterList();
        CreateGlobalTimerList();
        Log = Record(*GetTimerList()->Log());
    }
    void TearDown() override {
        FreeGlobalTimerList();
        EXPECT_TRUE(platform::WaitForTrackedThreads(3000));
        FreeGlobalWriterList();
        FreeGlobalVariableList();
        FreeGlobalAlias();
    }

    std::string Run(const std::string& line) { return Execute(line, nullptr); }
    void Expect(const LineCase* begin, const LineCase* end) {
        for (auto c = begin; c != end; ++c) EXPECT_EQ(Run(c->Line), c->Answer) << "line: " << c->Line;
    }
    TTimeri* Timer(const std::string& name) {
        TLockHold hold(GlobalCommandLock());
        return dynamic_cast<TTimeri*>(GetTimerList()->FindObjectByName(name));
    }
    // Adds a timer that fires every `ms` milliseconds.
    TTimeri* AddFast(const std::string& name, int count, const std::string& command, int ms) {
        EXPECT_EQ(Run("timer.add " + name + " " + std::to_string(count) + " 1 " + command), "timer." + name);
        TTimeri* timer = Timer(name);
        TLockHold hold(GlobalCommandLock());
        timer->SetIntervalMs(ms);
        return timer;
    }
    int Timers() {
        TLockHold hold(GlobalCommandLock());
        return GetTimerList()->Count();
    }
    std::string Var(const std::string& name) {
        TLockHold hold(GlobalCommandLock());
        return GetGlobalVariableList()->GetPair(name);
    }

    std::shared_ptr<testing::TRecordedLines> Log;
};

TEST_F(TimersTest, ListCommands) {
    const LineCase cases[] = {
        {"timer", "Timer list, 0 timer(s)"},
        {"timer.add", "bad parameter count"},
        {"timer.add t x", "bad numeric value"},
        {"timer.add t 1 2s echo", "bad numeric value"},
        // Its milliseconds would wrap into a negative interval: a timer firing every 10 ms.
        {"timer.add t 1 2147484 echo", "bad numeric value"},
        {"timer.add t 1 -2147484 echo", "bad numeric value"},
        {"timer.count", "0"},
        {"timer.add t 3 2 echo  hi there", "timer.t"},
        {"timer.add T", "Timer by that name already exists"},
        {"timer.add bare", "timer.bare"},
        {"timer.info", "Timer list, 2 timer(s)"},
        {"timer.list", "[1] t\n[2] bare\n"},
        {"timer.[2].self", "timer.bare"},
        {"timer.nosuch", "Unknown command"},
        {"timer.t", "Disabled Timer \"t\" running command \"echo hi there\" every 2 seconds 3 time(s)"},
        {"timer.bare", "Disabled Timer \"bare\" running command \"\" every 0 seconds"},
        {"timer.all.stop", "[1] t\n    Stopped\n\n[2] bare\n    Stopped\n\n"},
    };
    Expect(std::begin(cases), std::end(cases));
    const std::string help = Run("timer.help");
    const std::string last = "Add <name> <count> <interval> <cmd>  Create a timer that executes given command\n";
    EXPECT_EQ(help.substr(help.size() - last.size()), last);
}

TEST_F(TimersTest, AnIntervalTooLongForTheTimerIsCappedNeverWrapped) {
    ASSERT_EQ(Run("timer.add c 0 1 echo x"), "timer.c");
    TTimeri* timer = Timer("c");
    TLockHold hold(GlobalCommandLock());
    for (int seconds : {kMaxTimerIntervalSeconds + 1, INT32_MAX}) {
        timer->SetInterval(seconds);
        EXPECT_EQ(timer->Interval(), kMaxTimerIntervalSeconds) << seconds;
        EXPECT_EQ(Run("timer.c.interval"), "\"" + std::to_string(kMaxTimerIntervalSeconds) + "\"");
    }
}

TEST_F(TimersTest, TimerCommandsAndVariables) {
    const LineCase cases[] = {
        {"timer.add n", "timer.n"},
        {"timer.n.start", "Timer did not start"},
        {"timer.n.interval 5", "variable \"interval\" set as \"5\""},
        {"timer.n.start", "Timer did not start"},
        {"timer.n.interval x", "Bad numeric value"},
        {"timer.n.interval 2147484", "Bad numeric value"},
        {"timer.n.interval 2147483", "variable \"interval\" set as \"2147483\""},
        {"timer.n", "Disabled Timer \"n\" running command \"\" every 2147483 seconds"},
        {"timer.n.interval 5", "variable \"interval\" set as \"5\""},
        {"timer.n.repeatcount 2x", "Bad numeric value"},
        {"timer.n.count 3", "variable \"RepeatCount\" set as \"3\""},
        {"timer.n.count", "\"3\""},
        {"timer.n.foo 1", "Unknown variable"},
        {"timer.n.nosuch", "Unknown command"},
        {"timer.n.command echo x", "variable \"command\" set as \"echo x\""},
        {"timer.n.repeatcount 2", "variable \"repeatcount\" set as \"2\""},
        {"timer.n.execute", "x"},
        {"timer.n.repeatcount", "\"2\""},
        {"timer.n", "Disabled Timer \"n\" running command \"echo x\" every 5 seconds 2 time(s)"},
        {"timer.n.start 4", "Started"},
        {"timer.n", "Timer \"n\" running command \"echo x\" every 5 seconds 4 time(s)"},
        {"timer.n.start", "Started"},
        {"timer.n.stop", "Stopped"},
        {"timer.n.stop", "Stopped"},
        {"timer.n.name m", "timer name \"n\" changed to \"m\""},
        {"timer.m.self", "timer.m"},
    };
    Expect(std::begin(cases), std::end(cases));
    // Enabling an enabled timer starts nothing twice.
    EXPECT_EQ(Log->Texts(), std::vector<std::string>{"Timer \"n\" Started, interval: 5 count: 4 command:\"echo x\""});

    const std::string help = Run("timer.m.help");
    EXPECT_NE(help.find("\nStart [count]                  Start and run timer count times\n"), std::string::npos);
    EXPECT_NE(help.find("\nExecute                        Run associated command once\n"), std::string::npos);
    EXPECT_NE(help.find("\ndestroy                        Remove this timer\n"), std::string::npos);

    EXPECT_EQ(Run("timer.m.destroy"), "Destroyed");
    EXPECT_EQ(Log->Texts().back(), "Timer \"m\" Destroyed");
    EXPECT_EQ(Timers(), 0);
}

TEST_F(TimersTest, SettingsRecreateARunningTimer) {
    Run("timer.add s 3 60 echo \"a b\"");
    Run("timer.s.start");
    const std::string settings = Run("timer.s.settings");
    EXPECT_EQ(settings,
              "timer.add s 3 60 \"echo a b\"\ntimer.s.name s\ntimer.s.var.set \"DestroyWhenDone\" \"True\"\n"
              "timer.s.enable\n");
    const std::string dump = Settings();
    EXPECT_NE(dump.find("// Timer settings //\n"), std::string::npos);
    EXPECT_NE(dump.find(settings), std::string::npos);

    Run("timer.s.destroy");
    for (const auto& line : SplitLines(settings)) Run(line);
    EXPECT_EQ(Run("timer.s"), "Timer \"s\" running command \"echo a b\" every 60 seconds 3 time(s)");
}

TEST_F(TimersTest, ThreeFiringsThenTheTimerFreesItself) {
    AddFast("f", 3, "var.attach hits x", 30);
    EXPECT_EQ(Run("timer.f.start"), "Started");
    ASSERT_TRUE(WaitUntil([&] { return Timers() == 0; }));
    const std::string result = "Timer \"f\" Result: \"variable \"hits\" set as \"x\"\"";
    const std::vector<std::string> expected = {
        "Timer \"f\" Started, interval: 0 count: 3 command:\"var.attach hits x\"",
        "Timer \"f\" Executing \"var.attach hits x\"",
        result,
        "Timer \"f\" Executing \"var.attach hits x\"",
        result,
        "Timer \"f\" Executing \"var.attach hits x\"",
        result,
        "Timer \"f\" Stopped.",
        "Timer \"f\" Destroyed",
    };
    EXPECT_EQ(Log->Texts(), expected);
    EXPECT_EQ(Var("hits"), "xxx");
}

TEST_F(TimersTest, WithoutDestroyWhenDoneTheTimerStopsWithCountOne) {
    TTimeri* timer = AddFast("f", 2, "var.attach hits x", 20);
    {
        TLockHold hold(GlobalCommandLock());
        timer->SetDestroyWhenDone(false);
    }
    Run("timer.f.start");
    ASSERT_TRUE(WaitUntil([&] { return Log->Has("Timer \"f\" Stopped."); }));
    EXPECT_EQ(Run("timer.f.repeatcount"), "\"1\"");
    EXPECT_EQ(Run("timer.f").rfind("Disabled ", 0), 0u);
    EXPECT_EQ(Var("hits"), "xx");
    {
        TLockHold hold(GlobalCommandLock());
        timer->SetIntervalMs(20);  // "timer.f.repeatcount" set it again from the variable
    }
    EXPECT_EQ(Run("timer.f.start 3"), "Started");
    ASSERT_TRUE(WaitUntil([&] { return Var("hits") == "xxxxx" && !Timer("f")->Enabled(); }));
    EXPECT_EQ(Timers(), 1);
}

TEST_F(TimersTest, AFailingCommandIsLoggedAndTheTimerGoesOn) {
    AddFast("f", 2, "load nosuch.cfg", 20);
    Run("timer.f.start");
    ASSERT_TRUE(WaitUntil([&] { return Timers() == 0; }));
    const auto texts = Log->Texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(),
                         "Timer \"f\" Result: \"ERROR: Loading settings files is not available EInvalidOperation\""),
              2);
}

TEST_F(TimersTest, ACommandThatDestroysItsOwnTimer) {
    AddFast("s", 0, "timer.s.destroy", 20);
    Run("timer.s.start");
    ASSERT_TRUE(WaitUntil([&] { return Timers() == 0; }));
    const std::vector<std::string> expected = {
        "Timer \"s\" Started, interval: 0 count: 0 command:\"timer.s.destroy\"",
        "Timer \"s\" Executing \"timer.s.destroy\"",
        "Timer \"s\" Destroyed",
    };
    EXPECT_EQ(Log->Texts(), expected);
}

TEST_F(TimersTest, ACommandThatStopsItsOwnTimer) {
    AddFast("s", 0, "timer.s.stop", 10);
    Run("timer.s.start");
    ASSERT_TRUE(WaitUntil([&] { return Log->Has("Timer \"s\" Result: \"Stopped\""); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const auto texts = Log->Texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Timer \"s\" Executing \"timer.s.stop\""), 1);
    EXPECT_FALSE(Timer("s")->Enabled());
}

TEST_F(TimersTest, AFiringThatWaitsForTheLockGivesUpWhenItsTimerIsFreedOrStopped) {
    for (const char* command : {"destroy", "stop"}) {
        SCOPED_TRACE(command);
        AddFast("w", 0, "var.attach hits x", 10);
        {
            TLockHold hold(GlobalCommandLock());  // another input's long command
            Run("timer.w.start");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the firing now waits for the lock
            Run(std::string("timer.w.") + command);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        EXPECT_EQ(Var("hits"), "");
        EXPECT_FALSE(Log->Has("Timer \"w\" Executing \"var.attach hits x\""));
        Run("timer.w.destroy");
    }
}

TEST_F(TimersTest, FreeingTheListStopsRunningTimers) {
    AddFast("a", 0, "var.attach hits x", 10);
    AddFast("b", 0, "var.attach hits y", 10);
    Run("timer.all.start");
    ASSERT_TRUE(WaitUntil([&] { return Var("hits").size() >= 4; }));
    FreeGlobalTimerList();
    EXPECT_TRUE(platform::WaitForTrackedThreads(2000));
    EXPECT_EQ(Run("timer"), "unknown command timer");
    CreateGlobalTimerList();  // for TearDown
}

}  // namespace
}  // namespace korvex
