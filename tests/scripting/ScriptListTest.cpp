// The node "Script" and its scripts through the command interpreter:
// answers, load against run, unloading from the main block and from
// INITIALIZATION, scripts freed while they run, settings, file limits.
#include <gtest/gtest.h>

#include <unistd.h>

#include "ScriptFixtures.h"
#include "support/TestUtil.h"

namespace korvex::testing {
namespace {

using ScriptList = ScriptListFixture;

const char* const kHello = "begin Writeln('hello ' + ParamStr(1)); end.";

TEST_F(ScriptList, AnswersOfTheListCommands) {
    const std::string good = Files.Write("good.pas", kHello);
    const std::string bad = Files.Write("bad.pas", "begin Writeln('x') end");
    const std::string empty = Files.Write("empty.pas", "");
    const std::string missing = Files.Path + "/missing.pas";
    ASSERT_EQ(Cmd("script.load a " + good), "Loaded " + good + " successfully");
    struct Case {
        std::string Line;
        std::string Answer;
    };
    const Case cases[] = {
        {"script.load a " + good, "name \"a\" already in use"},
        {"script.run a " + good, "name \"a\" already in use"},
        {"script.load b", "Bad param count"},
        {"script.load b " + good + " x", "Bad param count"},
        {"script.run b", "Bad param count"},
        {"script.unload", "Bad param count"},
        {"script.unload a b", "Bad param count"},
        {"script.test", "Bad param count"},
        {"script.unload zz", "name \"zz\" not found"},
        {"script.test " + good, "no errors found."},
        {"script.test " + empty, "Failed to load " + empty + ", empty file"},
        {"script.test " + missing, "Failed to load " + missing + " No such file or directory"},
        {"script.load b " + empty, "Failed to load " + empty + ", empty file"},
        {"script.load b " + missing, "Failed to load " + missing + " No such file or directory"},
        {"script.frobnicate", "Unknown command"},
        {"script.count", "1"},
        {"script.a.list", ""},
        {"script.a.list x", "Bad param count"},
        {"script.a.run", "Bad param count"},
        {"script.a.run Foo 1", "[unimplemented]"},
        {"script.a.frobnicate", "Unknown command"},
        {"script.a.execute you", "hello you\n"},
        {"script.a.info", "[1] a [ENABLED] "},
    };
    for (const Case& c : cases) EXPECT_EQ(Cmd(c.Line), c.Answer) << c.Line;
    const std::string failed = Cmd("script.load b " + bad);
    EXPECT_EQ(failed.rfind("Compilation of " + bad + " failed: [Error] ", 0), 0u) << failed;
    const std::string tested = Cmd("script.test " + bad);
    EXPECT_EQ(tested.rfind("[Error] (1:", 0), 0u) << tested;
    EXPECT_EQ(Cmd("script.count"), "1");   // the failed loads changed nothing
    EXPECT_EQ(Cmd("script.unload A"), "A destroyed");
    EXPECT_EQ(Cmd("script.count"), "0");
}

TEST_F(ScriptList, HelpListsTheCommandsInColumns) {
    const std::string help = Cmd("script.help");
    EXPECT_NE(help.find("load <name> <filename>         Load and compile a script\n"
                        "run <name> <filename> [params] Load and compile and run a script\n"
                        "unload <name>                  Unload a script\n"
                        "test <filename>                Load, compile and test a script file\n"),
              std::string::npos)
        << help;
    Load("a", kHello);
    const std::string own = Cmd("script.a.help");
    EXPECT_NE(own.find("execute [params]               Run the script\n"
                       "list                           List all procedures\n"
                       "run <proc name> [params]       Run a procedure\n"),
              std::string::npos)
        << own;
}

TEST_F(ScriptList, LoadCompilesOnlyAndEveryExecuteStartsAfresh) {
    const char* source =
        "var Runs: Integer;\n"
        "procedure Initialization; begin Writeln('init ' + IntToStr(Runs)); end;\n"
        "begin Runs := Runs + 1; Writeln('main ' + ParamStr(1)); end.";
    EXPECT_EQ(Run("r", source, "one"), "main one\ninit 1\n");
    Load("l", source);
    EXPECT_EQ(Cmd("script.l.execute two"), "main two\ninit 1\n");
    EXPECT_EQ(Cmd("script.l.execute three"), "main three\ninit 1\n");
    EXPECT_EQ(Cmd("script.count"), "2");
}

TEST_F(ScriptList, UnloadAndErrorTakeEffectAtTheEndOfTheRun) {
    struct Case {
        const char* Source;
        const char* Reply;
        bool Gone;
    };
    const Case cases[] = {
        {"begin Writeln('bye'); Unload; Writeln('still'); end.", "bye\nstill\n", true},
        {"begin Writeln('a'); Error('stop'); end.", "a\nFailed to execute script: stop", true},
        {"procedure Initialization; begin Writeln('i'); Error('stop'); end; begin Writeln('m'); end.",
         "m\ni\nError: stop", true},
        {"var S: String; begin Readln(S); end.", "Failed to execute script: READLN", false},
        {"begin Writeln('stays'); end.", "stays\n", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run("s", c.Source), c.Reply) << c.Source;
        EXPECT_EQ(Cmd("script.count"), c.Gone ? "0" : "1") << c.Source;
        if (!c.Gone) Cmd("script.unload s");
        Load("s", c.Source);
        EXPECT_EQ(Cmd("script.s.execute"), c.Reply) << c.Source;
        EXPECT_EQ(Cmd("script.count"), c.Gone ? "0" : "1") << c.Source;
        if (!c.Gone) Cmd("script.unload s");
    }
}

TEST_F(ScriptList, SettingsLoadAndExecuteEveryScriptAgain) {
    const std::string spaced = Files.Write("with blank;semi.pas", kHello);
    EXPECT_EQ(Cmd("script.load never \"" + spaced + "\"").rfind("Loaded", 0), 0u);
    Load("ran", kHello);
    Cmd("script.ran.execute \"two words\" x");
    const std::string settings = Cmd("script.settings");
    EXPECT_NE(settings.find("// never\nscript.load never \"" + spaced + "\"\n"), std::string::npos) << settings;
    EXPECT_NE(settings.find("script.never.execute \n"), std::string::npos) << settings;
    EXPECT_NE(settings.find("script.ran.execute \"two words\" \"x\"\n"), std::string::npos) << settings;

    Cmd("script.unload never");
    Cmd("script.unload ran");
    for (const std::string& line : SplitLines(settings))
        if (!line.empty() && line.rfind("//", 0) != 0) Cmd(line);
    EXPECT_EQ(Cmd("script.count"), "2");
    EXPECT_EQ(Cmd("script.settings"), settings);
}

TEST_F(ScriptList, SourcesWithoutEndOrOverSixteenMegabytesAreRefused) {
    const std::string big = Files.Write("big.pas", "");
    ASSERT_EQ(::truncate(big.c_str(), kMaxScriptSource + 1), 0);
    const std::string justFits = Files.Write("fits.pas", "");
    ASSERT_EQ(::truncate(justFits.c_str(), kMaxScriptSource), 0);
    EXPECT_EQ(Cmd("script.load big " + big), "Failed to load " + big + " File too large");
    EXPECT_EQ(Cmd("script.test /dev/zero"), "Failed to load /dev/zero File too large");
    // All NUL characters: read whole, then refused by the compiler.
    EXPECT_EQ(Cmd("script.test " + justFits).find("File too large"), std::string::npos);
}

TEST_F(ScriptList, FileNamesKeepTheirSpellingAndReadWithEitherDelimiter) {
    const std::string file = Files.Write("back.pas", kHello);
    const std::string typed = Files.Path + "\\back.pas";
    EXPECT_EQ(Cmd("script.run b \"" + typed + "\" x"), "hello x\n");
    EXPECT_NE(Cmd("script.settings").find("script.load b " + typed + "\n"), std::string::npos);
}

TEST_F(ScriptList, ARunawayScriptEndsAtItsStepLimitWhateverItCatches) {
    struct Case {
        const char* Source;
        const char* Reply;
    };
    const Case cases[] = {
        {"begin Writeln('spin'); while True do ; end.", "spin\nFailed to execute script: Script step limit reached"},
        {"begin try while True do ; except Writeln('caught'); end; end.",
         "Failed to execute script: Script step limit reached"},
        {"procedure Initialization; begin try repeat until False; finally Writeln('finally'); end; end;\n"
         "begin end.",
         "Error: Script step limit reached"},
        // The main block and INITIALIZATION share one budget.
        {"var I: Integer;\n"
         "procedure Initialization; var J: Integer; begin for J := 1 to 600 do ; Writeln('init done'); end;\n"
         "begin for I := 1 to 600 do ; Writeln('main done'); end.",
         "main done\nError: Script step limit reached"},
    };
    for (const Case& c : cases) {
        Load("spin", c.Source);
        {
            TLockHold hold(GlobalCommandLock());
            dynamic_cast<TScriptObj*>(Scripts()->FindObjectByName("spin"))->Script->StepBudget = 1000;
        }
        EXPECT_EQ(Cmd("script.spin.execute"), c.Reply) << c.Source;
        // The next execute has its whole budget again.
        EXPECT_EQ(Cmd("script.spin.execute"), c.Reply) << c.Source;
        Cmd("script.unload spin");
    }
}

TEST_F(ScriptList, ARunawayEventProcedureEndsTheDispatchWithTheStepLimit) {
    Load("spin", "procedure OnGameServerStatus(S: TGameServer); begin while True do ; end; begin end.");
    Cmd("script.spin.execute");
    TLockHold hold(GlobalCommandLock());
    dynamic_cast<TScriptObj*>(Scripts()->FindObjectByName("spin"))->Script->StepBudget = 1000;
    try {
        Scripts()->OnGameServerStatus(nullptr);
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "Script step limit reached");
    }
}

// ---------------------------------------------------------------- freed while running

TEST_F(ScriptList, AScriptUnloadedFromItsOwnRunIsFreedWhenTheRunEnds) {
    // The run goes on only to its next counted step: the call that would
    // write the unload's answer.
    LoadWithCommand("me",
                    "begin Writeln(RunCommand('script.unload me')); Writeln(RunCommand('script.count'));"
                    " Writeln('after'); end.");
    EXPECT_EQ(Cmd("script.me.execute"), "Failed to execute script: Script stopped");
    EXPECT_EQ(Count(), 0);
}

TEST_F(ScriptList, ABusyScriptIsNotExecutedAgain) {
    LoadWithCommand("me",
                    "procedure Initialization; begin Writeln(RunCommand('script.me.execute')); end;\n"
                    "begin end.");
    EXPECT_EQ(Cmd("script.me.execute"), "Failed to execute script: script is busy\n");
}

TEST_F(ScriptList, AScriptDestroyedFromItsOwnEventLeavesTheListAtOnce) {
    LoadWithCommand("me",
                    "procedure OnGameServerStatus(Server: TGameServer);\n"
                    "begin Writeln(RunCommand('script.me.destroy')); Writeln(RunCommand('script.count')); end;\n"
                    "procedure Finalization; begin Writeln('final'); end;\n"
                    "begin end.");
    Load("other", "procedure OnGameServerStatus(Server: TGameServer); begin Writeln('other'); end; begin end.");
    Cmd("script.me.execute");
    Cmd("script.other.execute");
    TLockHold hold(GlobalCommandLock());
    TScriptObj* other = Scripts()->GetScript(1);
    std::vector<std::string> seen;
    other->Script->OnWriteln = [&seen](const std::string& line) { seen.push_back(line); };
    Scripts()->OnGameServerStatus(nullptr);
    EXPECT_EQ(Scripts()->Count(), 1);
    EXPECT_EQ(seen, std::vector<std::string>{"other"});
    Scripts()->OnGameServerStatus(nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{"other", "other"}));
}

TEST_F(ScriptList, AScriptDestroyedFromItsOwnTimerGoes) {
    LoadWithCommand("me",
                    "procedure OnTimer(Timer: TThreadTimer); begin RunCommand('script.me.destroy'); end;\n"
                    "var T: TThreadTimer;\n"
                    "procedure Initialization; begin T := CreateTimer; T.Interval := 2; T.Enabled := True; end;\n"
                    "begin end.");
    EXPECT_EQ(Cmd("script.me.execute"), "");
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Count() == 0; }));
}

}  // namespace
}  // namespace korvex::testing
