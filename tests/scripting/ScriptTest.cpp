// One script on its own: the binding units, the built-ins, the uses clause,
// the export checks of the event procedures, runs, FINALIZATION and timers.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "ScriptFixtures.h"
#include "core/ThreadTimer.h"
#include "scripting/bindings/BindingUnits.h"
#include "support/TestUtil.h"

namespace korvex::testing {
namespace {

// A script and the lines it writes (from any thread).
struct TRunnable {
    explicit TRunnable(const std::string& source) {
        Script = std::make_unique<TScript>();
        Script->FileName = "events.pas";
        Script->OnWriteln = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(Mutex);
            Lines.push_back(line);
        };
        Compiled = Script->Compile(source, Messages);
    }
    bool Run(const TStringArray& params = {}) {
        TLockHold hold(GlobalCommandLock());
        TScript::TEntry entry(*Script);
        Script->SetParams(params);
        return Script->RunMain();
    }
    std::vector<std::string> Copy() {
        std::lock_guard<std::mutex> lock(Mutex);
        return Lines;
    }
    void Free() {
        TLockHold hold(GlobalCommandLock());
        Script.reset();
    }

    std::unique_ptr<TScript> Script;
    TStringArray Messages;
    bool Compiled = false;
    std::mutex Mutex;
    std::vector<std::string> Lines;
};

TEST(ScriptBindings, TheUnitsComeInDeclarationOrderAndTheirRowsFitTheirWrappers) {
    const std::vector<std::string> expected = {
        "uKsI_Object", "uKsI_Utils", "uKsI_ObjectNode", "uKsI_ScreenShot", "uKsI_StringFunctions", "uKsI_Writer",
        "uKsI_ThreadTimer", "uKsI_StringPair", "uKsI_VariablePair", "uKsI_Variables", "uKsI_Alias",
        "uKsI_BanFile", "uKsI_Enviroment", "uKsI_Command", "uKsI_GameClient", "uKsI_GameServer",
        "uKsI_GameTypes", "uKsI_Rcon", "uKsI_RconServer", "uKsI_Reader", "uKsI_FtpUploaderObject",
        "uKsI_ScriptObject", "uKsI_qvClient", "uKsI_qvClient2", "uKsI_qvServer", "uKsI_SystemLibrary",
        "uKsI_Timers"};
    // GetScripts is declared for scripts and bound to nothing.
    const std::vector<std::string> none, unboundGetScripts = {"uKsI_ScriptObject: GetScripts: no wrapper"};
    std::vector<std::string> names;
    for (const ks::TKsBindingUnit* unit : BindingUnits()) {
        names.emplace_back(unit->Name);
        EXPECT_EQ(ks::CheckBindingUnit(*unit), unit->Name == "uKsI_ScriptObject" ? unboundGetScripts : none)
            << unit->Name;
    }
    EXPECT_EQ(names, expected);
}

TEST(ScriptBuiltins, AnswerAsScriptsExpect) {
    struct Case {
        const char* Expression;
        const char* Line;
    };
    const Case cases[] = {
        {"ParamStr(0)", "events.pas"},
        {"ParamStr(1)", "first"},
        {"ParamStr(2)", "second"},
        {"ParamStr(ParamCount + 1)", ""},
        {"ParamStr(-1)", ""},
        {"IntToStr(ParamCount)", "2"},
        {"IntToStr(StrToInt('42'))", "42"},
        {"IntToStr(StrToInt(' -7'))", "-7"},
        {"IntToStr(StrToInt('$10'))", "16"},
        {"IntToStr(StrToInt('4x'))", "0"},
        {"IntToStr(StrToInt(''))", "0"},
        {"IntToStr(-2147483647 - 1)", "-2147483648"},
    };
    for (const Case& c : cases) {
        TRunnable script(std::string("begin Writeln(") + c.Expression + "); Writeln('after'); end.");
        ASSERT_TRUE(script.Compiled) << c.Expression << "\n" << Implode(script.Messages, "\n");
        ASSERT_TRUE(script.Run({"first", "second"})) << c.Expression << ": " << script.Script->Exec->ErrorText();
        EXPECT_EQ(script.Copy(), (std::vector<std::string>{c.Line, "after"})) << c.Expression;
    }
}

TEST(ScriptBuiltins, WritelnWithoutAHandlerGoesToStandardOutput) {
    TRunnable script("begin Writeln('to stdout'); end.");
    script.Script->OnWriteln = nullptr;
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(script.Run());
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("to stdout\n"), std::string::npos);
}

TEST(ScriptCompile, OnlyTheUnitSystemMayBeUsed) {
    struct Case {
        const char* Source;
        bool Compiles;
        const char* Message;
    };
    const Case cases[] = {
        {"begin end.", true, ""},
        // SYSTEM is always used: naming it again is the compiler's duplicate.
        {"uses System; begin end.", false, "Duplicate identifier 'SYSTEM'"},
        {"uses Foo; begin end.", false, "Unknown identifier 'FOO'"},
        {"uses Classes, Foo; begin end.", false, "Unknown identifier 'CLASSES'"},
    };
    for (const Case& c : cases) {
        TScript script;
        TStringArray messages;
        EXPECT_EQ(script.Compile(c.Source, messages), c.Compiles) << c.Source;
        EXPECT_EQ(script.ByteCode.empty(), !c.Compiles) << c.Source;
        if (c.Compiles) continue;
        ASSERT_EQ(messages.size(), 1u) << c.Source;
        EXPECT_EQ(messages[0].rfind("[Error] ", 0), 0u) << messages[0];
        EXPECT_NE(messages[0].find(c.Message), std::string::npos) << messages[0];
    }
}

TEST(ScriptExportCheck, EventProceduresMustHaveTheirParameterLists) {
    struct Case {
        const char* Header;
        bool Compiles;
    };
    const Case cases[] = {
        {"procedure Initialization", true},
        {"procedure Initialization(A: Integer)", false},
        {"procedure Finalization", true},
        {"function Finalization: Integer", false},
        {"procedure OnClientConnected(Client: TqvClient)", true},
        {"procedure OnClientDisconnected(C: TqvClient)", true},
        {"procedure OnClientConnected(Client: TGameClient)", false},
        {"procedure OnClientA3D(Client: TqvClient)", true},
        {"procedure OnClientConnTrackUnavailable(Client: TqvClient)", true},
        {"procedure OnClientSystemId(Client: TqvClient; Id: String)", true},
        {"procedure OnClientVersion(Client: TqvClient; var Version: String)", false},
        {"procedure OnClientFileChecksum(Client: TqvClient; Sum: String)", true},
        {"procedure OnClientProcessChecksum(Client: TqvClient; Sum: String)", true},
        {"procedure OnClientAuthed(C: TqvClient; P: TGameClient; S: TGameServer)", true},
        {"procedure OnClientUnauthed(C: TqvClient; P: TGameClient; S: TGameServer)", true},
        {"procedure OnPlayerAuthed(C: TqvClient; P: TGameClient; S: TGameServer)", true},
        {"procedure OnPlayerUnauthed(C: TqvClient; S: TGameServer; P: TGameClient)", false},
        {"procedure OnClientMaxPing(Client: TqvClient; Ping, MaxPing: Integer)", true},
        {"procedure OnClientMaxPing(Client: TqvClient; Ping: Integer)", false},
        {"procedure OnClientMaxPing(Client: TqvClient; var Ping, MaxPing: Integer)", false},
        {"procedure OnClientShotCaptured(Client: TqvClient; Shot: TScreenShot)", true},
        {"procedure OnClientShotDownloaded(Client: TqvClient; Shot: TScreenShot; Rate: Integer)", true},
        {"procedure OnClientShotDownloadTooSlow(Client: TqvClient; Rate: Integer)", true},
        {"procedure OnClientIllegalFile(C: TqvClient; N: String; S, W: Integer; Sum: String; D: String)", true},
        {"procedure OnClientIllegalFile(C: TqvClient; N: String; S, W: Integer; Sum: String)", false},
        {"procedure OnGameServerStatus(Server: TGameServer)", true},
        {"procedure OnGameServerStatus(Server: TObject)", false},
        {"procedure OnCheatScan(Client: TqvClient; R: Integer)", true},
        {"procedure OnCheatScan(Client: TqvClient; R: String)", false},
        {"procedure OnProcessFound(C: TqvClient; I, N: Integer; Name: String; Size: Cardinal; Flags: Integer)", true},
        {"procedure OnProcessFound(C: TqvClient; I, N: Integer; Name: String; Size: Integer; Flags: Integer)", false},
        {"procedure OnClientRconCommand(C: TqvClient; Cmd: String; var Reply: String; Rest: String)", true},
        {"procedure OnClientRconCommand(C: TqvClient; Cmd: String; Reply: String; Rest: String)", false},
        {"procedure OnTimer(Timer: TThreadTimer)", true},
        {"procedure OnTimer", false},
        {"procedure OnRconCommand(S: TObject; Pw, Cmd, Ip: String; Port: Integer; var Reply: String)", true},
        {"procedure OnRconCommand(S: TObject; Pw, Cmd, Ip: String; Port: Integer; Reply: String)", false},
        {"procedure OnClientConnect(A, B: Integer)", true},   // no event of that name
    };
    for (const Case& c : cases) {
        const std::string source = std::string(c.Header) + "; begin end; begin end.";
        TScript script;
        TStringArray messages;
        EXPECT_EQ(script.Compile(source, messages), c.Compiles) << c.Header << "\n" << Implode(messages, "\n");
        if (!c.Compiles) {
            ASSERT_FALSE(messages.empty()) << c.Header;
            // The error is the last message; no module name.
            EXPECT_EQ(messages.back().rfind("[Error] (", 0), 0u) << messages.back();
            EXPECT_NE(messages.back().find("Type mismatch"), std::string::npos) << messages.back();
        }
    }
}

// The check text each event row makes from its parameters is the one the
// compiler hands over for a procedure declared with them (named afresh: a
// dispatcher's may be called Result, a script procedure's may not).
TEST(ScriptExportCheck, EveryEventDeclaredAsItsRowWritesItCompiles) {
    for (const TScriptEventRow& row : ScriptEventRows()) {
        const auto parameters = script_event_detail::ParseParameters(ScriptEventSource(row.Event).Parameters);
        ASSERT_TRUE(parameters.Valid) << row.Name;
        std::string list;
        for (std::size_t i = 0; i < parameters.Count; ++i)
            list += (i ? "; " : "(") + std::string(parameters.Items[i].ByRef ? "var " : "") + "P" + std::to_string(i) +
                    ": " + std::string(parameters.Items[i].Type);
        const std::string source =
            "procedure " + std::string(ScriptEventSource(row.Event).Procedure) + list + (list.empty() ? "" : ")") +
            "; begin end; begin end.";
        TScript script;
        TStringArray messages;
        EXPECT_TRUE(script.Compile(source, messages)) << source << "\n" << row.Check << "\n" << Implode(messages, "\n");
    }
}

TEST(ScriptRun, EveryRunStartsWithFreshGlobals) {
    TRunnable script("var N: Integer; begin N := N + 1; Writeln(IntToStr(N)); end.");
    ASSERT_TRUE(script.Compiled);
    EXPECT_TRUE(script.Run());
    EXPECT_TRUE(script.Run());
    EXPECT_EQ(script.Copy(), (std::vector<std::string>{"1", "1"}));
}

TEST(ScriptRun, FailuresLeaveTheirTextWithTheExecutor) {
    struct Case {
        const char* Source;
        const char* ErrorParam;
        bool UnloadRequested;
    };
    const Case cases[] = {
        // Unbound: a binding would block under the global lock.
        {"var S: String; begin Readln(S); end.", "READLN", false},
        {"begin Writeln('x'); Error('stop'); Writeln('not reached'); end.", "stop", true},
        {"begin Unload; end.", "", true},
    };
    for (const Case& c : cases) {
        TRunnable script(c.Source);
        ASSERT_TRUE(script.Compiled) << c.Source;
        EXPECT_EQ(script.Run(), *c.ErrorParam == '\0') << c.Source;
        EXPECT_EQ(script.Script->Exec->ErrorParam(), c.ErrorParam) << c.Source;
        EXPECT_EQ(script.Script->UnloadRequested, c.UnloadRequested) << c.Source;
    }
}

TEST(ScriptFinalization, RunsOnceWhenFreedAndItsErrorIsOnlyLogged) {
    TRunnable script(
        "var T: TThreadTimer;\n"
        "procedure Finalization; begin Writeln('final'); Error('bye'); end;\n"
        "begin T := CreateTimer; end.");
    ASSERT_TRUE(script.Compiled) << Implode(script.Messages, "\n");
    ASSERT_TRUE(script.Run());
    ASSERT_EQ(script.Script->Objects.size(), 1u);
    const THandle timer = script.Script->Objects[0]->Handle();
    auto lines = std::make_shared<std::vector<std::string>>();
    script.Script->OnWriteln = [lines](const std::string& line) { lines->push_back(line); };
    script.Free();
    EXPECT_EQ(*lines, (std::vector<std::string>{"final", "EScript error in FINALIZATION bye"}));
    EXPECT_EQ(TObject::Resolve(timer), nullptr);
}

TEST(ScriptFinalization, ALoadedScriptThatNeverRanHasNoneToCall) {
    TRunnable script("procedure Finalization; begin Writeln('final'); end; begin end.");
    ASSERT_TRUE(script.Compiled);
    script.Free();
    EXPECT_TRUE(script.Lines.empty());
}

const char* const kTimerScript =
    "var T: TThreadTimer; Ticks: Integer;\n"
    "procedure OnTimer(Timer: TThreadTimer);\n"
    "begin\n"
    "  Ticks := Ticks + 1;\n"
    "  Writeln('tick ' + IntToStr(Ticks) + ' ' + IntToStr(Timer.Interval));\n"
    "  if Ticks = 2 then DestroyTimer(Timer);\n"
    "  if Ticks = 1 then Error('once');\n"
    "end;\n"
    "begin T := CreateTimer; T.Interval := 5; T.Enabled := True; end.";

TEST(ScriptTimer, TicksReachOnTimerUntilTheHandlerFreesItsOwnTimer) {
    TRunnable script(kTimerScript);
    ASSERT_TRUE(script.Compiled) << Implode(script.Messages, "\n");
    ASSERT_TRUE(script.Run()) << script.Script->Exec->ErrorText();
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        TLockHold hold(GlobalCommandLock());
        return script.Script->Objects.empty();
    }));
    // No third tick: the timer went with its second one.
    testsupport::WaitUntil([] { return false; }, 50);
    EXPECT_EQ(script.Copy(), (std::vector<std::string>{"tick 1 5", "EScript error in timer event once", "tick 2 5"}));
    script.Free();
}

TEST(ScriptTimer, FreeingTheScriptStopsATimerThatWaitsForTheLock) {
    TRunnable script(
        "var T: TThreadTimer;\n"
        "procedure OnTimer(Timer: TThreadTimer); begin Writeln('tick'); end;\n"
        "begin T := CreateTimer; T.Interval := 1; T.Enabled := True; end.");
    ASSERT_TRUE(script.Compiled);
    ASSERT_TRUE(script.Run());
    {
        TLockHold hold(GlobalCommandLock());
        // The timer fires meanwhile and waits for the lock this thread holds.
        testsupport::WaitUntil([] { return false; }, 20);
        script.Script.reset();
    }
    const std::size_t seen = script.Copy().size();
    testsupport::WaitUntil([] { return false; }, 20);
    EXPECT_EQ(script.Copy().size(), seen);
}

}  // namespace
}  // namespace korvex::testing
