// How long one entry into a script may run: the time bound ends a runaway
// execute, event, timer tick or port request (a timer or port whose event
// ran away is switched off, with one line in the script's log), nested
// entries end with the outermost, and an unload of the running script stops
// it at its next counted step. Bounds are short here so the tests are quick;
// no test measures how long anything took.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "ScriptFixtures.h"
#include "core/ThreadTimer.h"
#include "game/Rcon.h"
#include "game/RconServer.h"
#include "support/ChildProcess.h"
#include "support/FakeQuakeServer.h"
#include "support/TestUtil.h"

namespace korvex::testing {
namespace {

using namespace std::chrono_literals;

class ScriptBounds : public ScriptListFixture {
protected:
    TScriptObj* Find(const std::string& name) {
        TLockHold hold(GlobalCommandLock());
        return dynamic_cast<TScriptObj*>(Scripts()->FindObjectByName(name));
    }
    // Only the time bound (or a stop) can end a run of this script.
    void OnlyTime(TScriptObj* script, std::chrono::milliseconds bound) {
        TLockHold hold(GlobalCommandLock());
        script->Script->StepBudget = 0;
        script->Script->TimeBudget = bound;
    }
    // Collects the script's log lines from now on (under the global lock).
    void Collect(TScriptObj* script) {
        TLockHold hold(GlobalCommandLock());
        script->Script->OnWriteln = [this](const std::string& line) { Lines.push_back(line); };
    }
    std::vector<std::string> Seen() {
        TLockHold hold(GlobalCommandLock());
        return Lines;
    }

    std::vector<std::string> Lines;
};

TEST_F(ScriptBounds, ARunawayExecuteEndsAtTheTimeBound) {
    Load("spin", "var I: Integer; begin Writeln('spin'); while True do I := I + 1; end.");
    OnlyTime(Find("spin"), 30ms);
    EXPECT_EQ(Cmd("script.spin.execute"), "spin\nFailed to execute script: Script step limit reached");
    // The next execute has its whole time again.
    EXPECT_EQ(Cmd("script.spin.execute"), "spin\nFailed to execute script: Script step limit reached");
}

// An execute made inside another script's entry ends when the outer entry
// must: the inner script has no bound of its own here and would never end.
TEST_F(ScriptBounds, ANestedEntryEndsWithTheOutermost) {
    Load("inner", "begin while True do ; end.");
    TScriptObj* inner = Find("inner");
    ASSERT_NE(inner, nullptr);
    OnlyTime(inner, 0ms);
    TScriptObj* outer =
        LoadWithCommand("outer", "begin Writeln(RunCommand('script.inner.execute')); while True do ; end.");
    OnlyTime(outer, 30ms);
    // The inner run's answer may or may not be written before the outer run
    // stops too: the bound is looked at every few steps.
    const std::string reply = Cmd("script.outer.execute");
    const std::string limit = "Failed to execute script: Script step limit reached";
    ASSERT_GE(reply.size(), limit.size()) << reply;
    EXPECT_EQ(reply.substr(reply.size() - limit.size()), limit) << reply;
}

// A blocking exchange waits for the game server with the lock held; that
// wait has bounds of its own and is no running of the script. The bound on
// time however spent still ends a script that only waits.
TEST_F(ScriptBounds, WaitsForAGameServerCountOnlyTowardTheTotalBound) {
    testsupport::FakeQuakeServer fake;
    const std::string source =
        "var S: String; I: Integer;\n"
        "begin for I := 1 to 2 do TLumbra.Create('127.0.0.1', StrToInt(ParamStr(1))).SendRCon('status', 'secret', S);"
        " Writeln('done'); end.";
    Load("ask", source);
    TScriptObj* script = Find("ask");
    OnlyTime(script, 500ms);   // about half what the two exchanges wait
    const std::string port = std::to_string(fake.Port());
    EXPECT_EQ(Cmd("script.ask.execute " + port), "done\n");
    {
        TLockHold hold(GlobalCommandLock());
        script->Script->TotalTimeBudget = 30ms;
    }
    EXPECT_EQ(Cmd("script.ask.execute " + port), "Failed to execute script: Script step limit reached");
}

TEST_F(ScriptBounds, ARunawayTimerIsSwitchedOffWithOneLine) {
    Load("spin",
         "var T: TThreadTimer;\n"
         "procedure OnTimer(Timer: TThreadTimer); begin while True do ; end;\n"
         "procedure Initialization; begin T := CreateTimer; T.Interval := 5; T.Enabled := True; end;\n"
         "begin end.");
    TScriptObj* script = Find("spin");
    OnlyTime(script, 30ms);
    {
        // The first tick waits for the lock until the execute is done.
        TLockHold hold(GlobalCommandLock());
        ASSERT_EQ(Execute("script.spin.execute", nullptr), "");
        script->Script->OnWriteln = [this](const std::string& line) { Lines.push_back(line); };
    }
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !Seen().empty(); }, 10000));
    TLockHold hold(GlobalCommandLock());
    ASSERT_EQ(Lines.size(), 1u);
    EXPECT_EQ(Lines[0].rfind("Script spin: timer disabled, its ONTIMER ran past the step or time bound (", 0), 0u)
        << Lines[0];
    ASSERT_EQ(script->Script->Objects.size(), 1u);
    EXPECT_FALSE(static_cast<TThreadTimer&>(*script->Script->Objects[0]).Enabled());
}

TEST_F(ScriptBounds, ARunawayPortIsSwitchedOffAfterItsReply) {
    const int tcp = testsupport::FreePort();
    TScriptObj* script =
        LoadWithCommand("spin",
                        "var D: TRconServer;\n"
                        "procedure OnRconCommand(S: TObject; Pw, Cmd, Ip: String; Port: Integer; var Reply: String);\n"
                        "begin if Cmd = 'spin' then while True do ; Reply := 'ok'; end;\n"
                        "procedure Initialization; begin D := CreateDastriServer(StrToInt(ParamStr(1)), '127.0.0.1'); end;\n"
                        "begin end.");
    OnlyTime(script, 30ms);
    EXPECT_EQ(Cmd("script.spin.execute " + std::to_string(tcp)), "");
    Collect(script);
    auto ask = [&](const std::string& command, std::string& response) {
        try {
            TDastri client("127.0.0.1", tcp);
            return client.SendRCon(command, "pw", response);
        } catch (const std::exception& e) {
            response = ExceptionMessage(e);
            return false;
        }
    };
    std::string response;
    EXPECT_TRUE(ask("hello", response));
    EXPECT_EQ(response, "ok");
    ask("spin", response);
    auto portOn = [&] {
        TLockHold hold(GlobalCommandLock());
        return static_cast<TRconServer&>(*script->Script->Objects.at(0)).GetEnabled();
    };
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !portOn(); }, 10000));
    EXPECT_FALSE(ask("hello", response));
    const std::vector<std::string> lines = Seen();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Script spin: rcon port disabled, its ONRCONCOMMAND ran past the step or time bound (", 0),
              0u)
        << lines[0];
}

// Unloaded from inside its own run, a script goes no further than its next
// counted step (here the call after the unload), and is freed.
TEST_F(ScriptBounds, AScriptUnloadedWhileItRunsStopsAtItsNextStep) {
    TScriptObj* script =
        LoadWithCommand("me", "begin RunCommand('script.unload me'); Writeln('after'); while True do ; end.");
    OnlyTime(script, 0ms);   // nothing but the stop can end it
    EXPECT_EQ(Cmd("script.me.execute"), "Failed to execute script: Script stopped");
    EXPECT_EQ(Count(), 0);
}

}  // namespace
}  // namespace korvex::testing
