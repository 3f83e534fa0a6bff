#include "core/Command.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "CoreFixtures.h"
#include "core/Alias.h"
#include "base/CritSection.h"
#include "core/Enviroment.h"
#include "base/Exceptions.h"
#include "core/Variables.h"

namespace korvex {
namespace {

using testing::CommandFixture;

struct LineCase {
    const char* Line;
    const char* Answer;
};

class InterpreterTest : public CommandFixture {
protected:
    void SetUp() override {
        CommandFixture::SetUp();
        AddServer("s1");
        AddServer("s2");
    }
    void Expect(const LineCase* begin, const LineCase* end, TEnviroment* env = nullptr) {
        for (auto c = begin; c != end; ++c) EXPECT_EQ(Execute(c->Line, env), c->Answer) << "line: " << c->Line;
    }
};

TEST_F(InterpreterTest, LinesWithoutEnvironment) {
    const LineCase cases[] = {
        {"", ""},
        {"  // a; b", ""},
        {"   ", ""},
        {"...", ""},
        {"echo a; echo b", "a\nb\n"},
        {"echo a;;echo b", "a\nb\n"},
        {"echo a;", "a\n"},
        {"echo \"a;b\"", "\"a;b\""},
        {"echo   x", "  x"},
        {"ECHO x", "x"},
        {"print one  two", "one  two"},
        {"echo", ""},
        {"if YES echo \"a b\"", "a b"},
        {"if true echo x", "x"},
        {"if 1 echo x", "x"},
        {"if 01 echo x", ""},
        {"if 0 echo x", ""},
        {"ifnot 0 echo x", "x"},
        {"ifn no echo x", "x"},
        {"ifnot yes echo x", ""},
        {"if 1", "Bad Param count"},
        {"null", ""},
        {"null.anything at all", ""},
        {"exit", "Disconnecting"},
        {"cd..", "Disconnecting"},
        {"cd x", "chroot not available for connectionless commands"},
        {"root", "chroot not available for connectionless commands"},
        {"nosuch.word 1", "unknown command nosuch.word"},
        {"\"quoted\" word", "unknown command quoted"},
        {"heartbeat onlyone", "Heartbeat requires to parameters (1 received) Public Name and Public Address"},
        {"heartbeat", "Heartbeat requires to parameters (0 received) Public Name and Public Address"},
        {"save", "Specify file name"},
        {"load", "Specify file name"},
        {"load.nb", "Specify file name"},
        {"gameserver.count", "2"},
        {"GS.list", "[1] s1\n[2] s2\n"},
        {"gameserver.s1.status now", "status of s1:now"},
        {"s2.status a  b", "status of s2:a  b"},
        {"gameserver.[2].self", "gameserver.s2"},
        {"lalias.list", "unknown command lalias.list"},
    };
    Expect(std::begin(cases), std::end(cases));
}

TEST_F(InterpreterTest, HelpTable) {
    const std::string help = Execute("help", nullptr);
    EXPECT_EQ(help.substr(0, 86),
              "Commands available             Description\n"
              "------------------             -----------\n");
    EXPECT_NE(help.find("\nheartbeat <name> <addresss>    Send heartbeat to master server\n"), std::string::npos);
    EXPECT_NE(help.find("\nload.nb <file>                 Load settings from a file non-blockingly\n"),
              std::string::npos);
    const std::string last = "reboot                         Shut down, clients will try to reconnect\n";
    ASSERT_GT(help.size(), last.size());
    EXPECT_EQ(help.substr(help.size() - last.size()), last);
    EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 22);
}

TEST_F(InterpreterTest, RootsMoveThroughTheEnvironment) {
    TEnviroment env("", true);
    std::string closedWith;
    env.OnExecExit = [&](std::string& answer) {
        closedWith = answer;
        answer = "Closing link";
    };
    const LineCase cases[] = {
        {"cd", "Current root \"\""},
        {"cd gameserver", "New root set to \"gameserver\""},
        {"count", "2"},
        {"echo still", "still"},
        {"cd s1", "New root set to \"gameserver.s1\""},
        {"status x", "status of s1:x"},
        {"chroot a b", "bad param count"},
        {"root", "Current root \"gameserver.s1\""},
        {"exit", "Current root is \"gameserver\""},
        {"CD..", "Current root is \"\""},
    };
    Expect(std::begin(cases), std::end(cases), &env);
    EXPECT_TRUE(closedWith.empty());
    EXPECT_EQ(Execute("exit", &env), "Closing link");
    EXPECT_EQ(closedWith, "Disconnecting");
}

TEST_F(InterpreterTest, ConnectionlessEnvironmentsKeepTheirRoot) {
    TEnviroment env("gameserver", false);
    EXPECT_EQ(Execute("cd s1", &env), "Cannot change root with connectionless enviroments");
    EXPECT_EQ(Execute("count", &env), "2");
    try {
        Execute("exit", &env);
        FAIL() << "exit without a handler must raise";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "OnExecExit not set in enviroment");
    }
    EXPECT_EQ(env.GetRoot(), "gameserver");
}

TEST_F(InterpreterTest, LocalAliasesOnlyWithAConnection) {
    TEnviroment connected("", true);
    TEnviroment connectionless("", false);
    EXPECT_EQ(Execute("lalias.add l echo local", &connected), "Alias \"l\" created as \"echo local\"");
    EXPECT_EQ(Execute("l", &connected), "local");
    EXPECT_EQ(Execute("lalias.add l echo local", &connectionless), "unknown command lalias.add");
    connectionless.Alias().SetPair("l", "echo hidden");
    EXPECT_EQ(Execute("l", &connectionless), "unknown command l");
    // The local table comes before the global one.
    Execute("alias.add l echo global", nullptr);
    EXPECT_EQ(Execute("l", &connected), "local");
    EXPECT_EQ(Execute("l", &connectionless), "global");
    EXPECT_EQ(Execute("lalias.self", &connected), "");
}

TEST_F(InterpreterTest, AliasesByNameAndByPrefix) {
    const LineCase cases[] = {
        {"alias.add s gameserver.s1", "Alias \"s\" created as \"gameserver.s1\""},
        {"s.status", "status of s1:"},
        {"S.STATUS now", "status of s1:now"},
        {"s status", "[1] s1 [DISABLED]"},
        {"alias.add t gameserver.s", "Alias \"t\" created as \"gameserver.s\""},
        {"alias.add tx echo wrong", "Alias \"tx\" created as \"echo wrong\""},
        {"t2.status", "status of s2:"},
        {"tx", "wrong"},
        {"tx.status", "Unknown command"},
        {"alias.add x x", "Alias \"x\" created as \"x\""},
        {"x", ""},
        {"alias.add q echo `echo in'", "Alias \"q\" created as \"echo `echo in'\""},
        {"q out", "in out"},
    };
    Expect(std::begin(cases), std::end(cases));
}

TEST_F(InterpreterTest, BackQuotesAreReplacedByTheirAnswers) {
    const LineCase cases[] = {
        {"echo 'x'", "\"x\""},
        {"echo `echo a'b", "ab"},
        {"echo `echo a", ""},
        {"echo `'", "\""},
        {"echo `echo `echo z''!", "z!"},
        {"echo [`gameserver.count']", "[2]"},
    };
    for (const auto& c : cases) EXPECT_EQ(ExecuteWithSubstitution(c.Line, nullptr), c.Answer) << c.Line;
}

// A trigger's line is substituted once: a value pasted into it (here one that
// no command could set) reaches an alias as a parameter and is not scanned
// for nested commands again. A line typed without substitution still has its
// alias's parameters substituted.
TEST_F(InterpreterTest, AnAliasSubstitutesItsParametersOnce) {
    Execute("alias.add show var.set got", nullptr);
    Execute("alias.add stamp var.set got `echo v'", nullptr);
    GetGlobalVariableList()->SetPair("name", "`var.set pwned yes'");
    const struct {
        const char* Line;
        bool Substituted;  // through ExecuteWithSubstitution
        const char* Got;
    } cases[] = {
        {"show `var.name.noquotes'", true, "`var.set pwned yes'"},
        {"null; show `var.name.noquotes'", true, "`var.set pwned yes'"},
        {"if 1 show `var.name.noquotes'", true, "`var.set pwned yes'"},
        {"stamp", true, "v"},
        {"show `echo typed'", false, "typed"},
        {"stamp", false, "v"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        Execute("var.set got none", nullptr);
        c.Substituted ? ExecuteWithSubstitution(c.Line, nullptr) : Execute(c.Line, nullptr);
        EXPECT_EQ(Execute("var.got.noquotes", nullptr), c.Got);
        EXPECT_EQ(Execute("var pwned", nullptr), "Unset variable pwned");
    }
}

TEST_F(InterpreterTest, ShutdownSetsTheFlagAndRunsOnShutdownOnce) {
    int closed = 0;
    SetConsoleCloser([&] { ++closed; });
    EXPECT_EQ(Execute("shutdown", nullptr), "Starting Shutdown Procedure");
    EXPECT_TRUE(TerminateRequested());
    EXPECT_EQ(closed, 1);

    TerminateRequested() = false;
    Execute("var.set OnShutdown echo bye", nullptr);
    TEnviroment env("", true);
    int terminated = 0;
    env.OnTerminate = [&] { ++terminated; };
    EXPECT_EQ(Execute("REBOOT", &env), "bye");
    EXPECT_EQ(terminated, 1);
    EXPECT_TRUE(TerminateRequested());

    // A trigger that shuts down again must not run itself without end.
    Execute("var.set OnShutdown shutdown", nullptr);
    EXPECT_EQ(Execute("shutdown", nullptr), "Starting Shutdown Procedure");

    TEnviroment orphan("", true);
    TerminateRequested() = false;
    Execute("var.remove OnShutdown", nullptr);
    try {
        Execute("shutdown", &orphan);
        FAIL() << "shutdown without a terminate handler must raise";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "OnTerminate not set in enviroment");
    }
    EXPECT_TRUE(TerminateRequested());
}

TEST_F(InterpreterTest, HeartbeatAndLoadUseTheirSeams) {
    EXPECT_THROW(Execute("heartbeat name addr", nullptr), EInvalidOperation);
    EXPECT_THROW(Execute("load file.cfg", nullptr), EInvalidOperation);

    std::string sent;
    SetHeartbeatSender([&](const std::string& base, const std::string& name, const std::string& addr) {
        sent = base + "|" + name + "|" + addr;
        return std::string("OK");
    });
    EXPECT_EQ(Execute("heartbeat myname 1.2.3.4:5", nullptr), "Heartbeat: OK");
    EXPECT_EQ(sent, DefaultHeartBeatAddress() + "|myname|1.2.3.4:5");

    std::string blocking, background;
    SetFileLoader({[&](const std::string& f) {
                       blocking = f;
                       return std::string("ran lines");
                   },
                   [&](const std::string& f) { background = f; }});
    EXPECT_EQ(Execute("load my file.cfg", nullptr), "ran lines");
    EXPECT_EQ(blocking, "my file.cfg");
    EXPECT_EQ(Execute("load.NB bg.cfg", nullptr), "Loading file bg.cfg");
    EXPECT_EQ(background, "bg.cfg");
    EXPECT_EQ(Execute("load.nb.x other.cfg", nullptr), "ran lines");
}

TEST_F(InterpreterTest, SelfFeedingAliasesEndInARecursionError) {
    Execute("alias.add a ab", nullptr);
    EXPECT_THROW(Execute("a", nullptr), ERecursionLimit);
    Execute("alias.set a echo `a'", nullptr);
    EXPECT_THROW(Execute("a", nullptr), ERecursionLimit);

    // The lock is free again and the depth count is back at the top.
    std::atomic<bool> entered{false};
    std::thread other([&] {
        if (GlobalCommandLock().TryEnter()) {
            entered = true;
            GlobalCommandLock().Leave();
        }
    });
    other.join();
    EXPECT_TRUE(entered);

    // Honest nesting well below the limit still works.
    for (int i = 0; i < 40; ++i)
        Execute("alias.add c" + std::to_string(i) + " c" + std::to_string(i + 1), nullptr);
    Execute("alias.add c40 echo bottom", nullptr);
    EXPECT_EQ(Execute("c0", nullptr), "bottom");
}

TEST_F(InterpreterTest, DestroyingObjectsFromTheirOwnCommands) {
    EXPECT_EQ(Execute("gameserver.s1.destroy", nullptr), "Destroyed");
    EXPECT_EQ(Execute("gameserver.count", nullptr), "1");
    AddServer("s3");
    EXPECT_EQ(Execute("gameserver.all.close", nullptr), "[2] s2\n    Destroyed\n\n[3] s3\n    Destroyed\n\n");
    EXPECT_EQ(Execute("gameserver.count", nullptr), "0");

    // A variable command whose command frees the object the variables belong to.
    AddServer("s4");
    EXPECT_EQ(Execute("s4.var.eval x gameserver.s4.destroy", nullptr), "Destroyed");
    EXPECT_EQ(Execute("gameserver.count", nullptr), "0");
}

TEST_F(InterpreterTest, AChildsCommandMayFreeTheNodeThatRunsAll) {
    auto* box = new testing::TBox("box");
    box->CanDestroy = true;
    Servers->Add(box);
    auto* c1 = new testing::TThing("c1", false, true);
    auto* c2 = new testing::TThing("c2", false, true);
    box->Add(c1);
    box->Add(c2);
    EXPECT_EQ(Execute("gameserver.box.all.eval x gameserver.box.destroy", nullptr),
              "[1] c1\n    Variable \"x\" created as \"Destroyed\"\n\n");
    EXPECT_EQ(c1->Parent(), nullptr);
    EXPECT_EQ(c1->Variables()->GetPair("x"), "Destroyed");
    EXPECT_FALSE(c2->Variables()->HasName("x"));
    delete c1;
    delete c2;
}

TEST_F(InterpreterTest, ErrorsOfARootPassOutAndReleaseTheLock) {
    TCommandRoot failing;
    failing.Name = "failing";
    failing.Keywords = {"timer"};
    failing.Order = TRootKeyword::Timer;
    failing.Run = [](const TStringArray&, const TStringArray&, const std::string&, TEnviroment*) -> std::string {
        throw EConvertError("bad number");
    };
    RegisterRoot(failing);
    EXPECT_THROW(Execute("timer.x", nullptr), EConvertError);
    UnregisterRoot("failing");
    EXPECT_EQ(Execute("timer.x", nullptr), "unknown command timer.x");
    std::atomic<bool> entered{false};
    std::thread other([&] {
        entered = GlobalCommandLock().TryEnter();
        if (entered) GlobalCommandLock().Leave();
    });
    other.join();
    EXPECT_TRUE(entered);
}

TEST_F(InterpreterTest, KeywordsComeBeforeRootsOfTheSameWord) {
    TCommandRoot shadow;
    shadow.Name = "shadow";
    shadow.Keywords = {"save", "input"};
    shadow.Order = TRootKeyword::Input;
    shadow.Run = [](const TStringArray& cmd, const TStringArray&, const std::string&, TEnviroment*) {
        return "input root:" + Implode(cmd, ".");
    };
    RegisterRoot(shadow);
    EXPECT_EQ(Execute("save", nullptr), "Specify file name");
    EXPECT_EQ(Execute("input.a.b", nullptr), "input root:a.b");
    // Root words come first, so a keyword typed below a root goes to that root.
    TEnviroment env("input", true);
    EXPECT_EQ(Execute("save", &env), "input root:save");
    EXPECT_EQ(Execute("echo x", &env), "x");
    UnregisterRoot("shadow");
}

TEST_F(InterpreterTest, SettingsDumpHasOneSectionPerNonEmptyRoot) {
    auto section = [](const char* name, TSettingsSection s, std::string text) {
        TCommandRoot root;
        root.Name = name;
        root.Keywords = {name};
        root.Order = TRootKeyword::Timer;
        root.Run = [](const TStringArray&, const TStringArray&, const std::string&, TEnviroment*) { return ""; };
        root.Section = s;
        root.Settings = [text] { return text; };
        RegisterRoot(root);
    };
    GetGlobalVariableList()->Clear();
    section("timers", TSettingsSection::Timer, "timer.add t\n\n\ntimer.t.enable\n");
    section("scripts", TSettingsSection::Scripts, "");
    section("inputs", TSettingsSection::Input, "input.add Console stdin");

    EXPECT_EQ(Settings(),
              "// Input settings //\ninput.add Console stdin\n\n"
              "// Game Server settings //\n"
              "gameserver.s1.name s1\ngameserver.s1.disable\ngameserver.s2.name s2\ngameserver.s2.disable\n\n"
              "// Timer settings //\ntimer.add t\ntimer.t.enable\n\n");

    Execute("alias.add a echo \"x\"", nullptr);
    Execute("var.set v 1", nullptr);
    AddServer("s9");
    const std::string dump = Execute("settings", nullptr);
    EXPECT_EQ(dump.substr(0, dump.find("// Input")),
              "// Alias Settings //\nalias.set \"a\" \"echo x\"\n\n"
              "// Global variable settings //\nvar.set \"v\" \"1\"\n\n");
    const std::size_t games = dump.find("// Game Server settings //\n");
    ASSERT_NE(games, std::string::npos);
    EXPECT_LT(dump.find("// Input settings //"), games);
    EXPECT_LT(games, dump.find("// Timer settings //"));
    EXPECT_NE(dump.find("gameserver.s9.name s9\n"), std::string::npos);
    EXPECT_EQ(dump.find("// Scripts //"), std::string::npos);
    EXPECT_EQ(dump.find("\n\n\n"), std::string::npos);

    UnregisterRoot("timers");
    UnregisterRoot("scripts");
    UnregisterRoot("inputs");
}

TEST_F(InterpreterTest, SettingsLoadBackThroughTheInterpreter) {
    Execute("alias.add greet echo hello", nullptr);
    Execute("var.set OnShutdown echo \"bye now\"", nullptr);
    const std::string dump = Settings();
    Execute("alias.remove greet", nullptr);
    GetGlobalVariableList()->Clear();
    for (const auto& line : SplitLines(dump)) Execute(line, nullptr);
    EXPECT_EQ(Execute("greet", nullptr), "hello");
    EXPECT_EQ(Execute("var OnShutdown", nullptr), "echo bye now");
    EXPECT_EQ(Execute("var sql_command", nullptr), "mysql");
}

}  // namespace
}  // namespace korvex
