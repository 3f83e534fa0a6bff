// The script API of the command timers (uKsI_Timers) and of the scripts
// themselves (uKsI_ScriptObject), through "script.run" against the live
// lists "timer" and "Script".
#include <gtest/gtest.h>

#include "ScriptFixtures.h"
#include "core/Alias.h"
#include "core/Timers.h"
#include "core/Variables.h"
#include "core/Writer.h"
#include "platform/ThreadTracker.h"
#include "support/TestUtil.h"

namespace korvex::testing {
namespace {

// What the compiler is told of timers and scripts, typed from the units'
// descriptions. The script list's dispatchers that name TqvClient come
// before any unit declares it, so the compiler drops them.
TEST(ApiTimersListing, EveryCompileHalfCallInOrder) {
    const std::string run = "Function Run( const Cmd, Params : TStringArray; ParamStr : String) : string";
    EXPECT_EQ(BindingUnitListing("uKsI_Timers"), (std::vector<std::string>{
                                                     "placeholder TTimerVariables TObject",
                                                     "class TTimeri TObjectLeaf",
                                                     "property Variable TTimerVariables 1",
                                                     "property Interval Integer 0",
                                                     "property Count Integer 0",
                                                     "property Command String 0",
                                                     "property DestroyWhenDone Boolean 0",
                                                     "method Procedure Writeln( Line : String; MessageType : Integer)",
                                                     "method Function Settings : String",
                                                     "method Function Info : String",
                                                     "method Function Help : String",
                                                     "method " + run,
                                                     "method Constructor Create",
                                                     "class TTimerList TObjectNode",
                                                     "property Timer TTimeri Integer 1",
                                                     "method " + run,
                                                     "method Function Settings : String",
                                                     "method Function Info : String",
                                                     "method Function Help : String",
                                                     "method Constructor Create",
                                                     "class TTimerVariables TVariable",
                                                     "constant TV_INTERVAL String 'Interval'",
                                                     "constant TV_COUNT String 'RepeatCount'",
                                                     "constant TV_COMMAND String 'Command'",
                                                     "constant TV_DESTROYWHENDONE String 'DestroyWhenDone'",
                                                     "routine Function GetTimerList : TTimerList",
                                                 }));
    EXPECT_EQ(BindingUnitListing("uKsI_ScriptObject"),
              (std::vector<std::string>{
                  "placeholder TScriptObj TObject",
                  "class TScriptList TObjectNode",
                  "property Script TScriptObj integer 1",
                  "skipped method Procedure OnClientConnected( Client : TqvClient)",
                  "skipped method Procedure OnClientDisconnected( Client : TqvClient)",
                  "skipped method Procedure OnClientSystemId( Client : TqvClient; SystemID : String)",
                  "skipped method Procedure OnClientAuthed( Client : TqvClient; Player : TGameClient; Server : "
                  "TGameServer)",
                  "skipped method Procedure OnClientUnauthed( Client : TqvClient; Player : TGameClient; Server : "
                  "TGameServer)",
                  "skipped method Procedure OnClientVersion( Client : TqvClient; Version : String)",
                  "skipped method Procedure OnClientMaxPing( Client : TqvClient; Ping, MaxPing : Integer)",
                  "skipped method Procedure OnClientConnTrackUnavailable( Client : TqvClient)",
                  "skipped method Procedure OnClientShotCaptured( Client : TqvClient; Shotinfo : TScreenShot)",
                  "skipped method Procedure OnClientShotDownloaded( Client : TqvClient; Shotinfo : TScreenShot; "
                  "Rate : Integer)",
                  "skipped method Procedure OnClientShotDownloadTooSlow( Client : TqvClient; Rate : Integer)",
                  "skipped method Procedure OnClientIllegalFile( Client : TqvClient; FileName : String; FileSize, "
                  "WavLength : Integer; FileChecksum : String; FileDate : String)",
                  "skipped method Procedure OnClientA3D( Client : TqvClient)",
                  "skipped method Procedure OnClientFileChecksum( Client : TqvClient; Checksum : String)",
                  "skipped method Procedure OnClientProcessChecksum( Client : TqvClient; Checksum : String)",
                  "skipped method Procedure OnPlayerAuthed( Client : TqvClient; Player : TGameClient; Server : "
                  "TGameServer)",
                  "skipped method Procedure OnPlayerUnauthed( Client : TqvClient; Player : TGameClient; Server : "
                  "TGameServer)",
                  "method Procedure OnGameServerStatus( Server : TGameServer)",
                  "skipped method Procedure OnProcessFound( Client : TqvClient; Index : Integer; Count : integer; "
                  "Name : String; Size : Cardinal; Flags : Integer)",
                  "skipped method Procedure OnCheatScan( Client : TqvClient; Result : Integer)",
                  "method Constructor Create",
                  "class TScriptObj TObjectLeaf",
                  "method Constructor create( const filename : String; const AScript : String)",
                  "routine Function GetScripts : TScriptList",
              }));
}

class ApiTimers : public ScriptListFixture {
protected:
    void SetUp() override {
        CreateGlobalAlias();
        CreateGlobalVariableList();
        CreateGlobalWriterList();
        CreateGlobalTimerList();
        ScriptListFixture::SetUp();
    }
    void TearDown() override {
        ScriptListFixture::TearDown();
        FreeGlobalTimerList();
        EXPECT_TRUE(platform::WaitForTrackedThreads(3000));
        FreeGlobalWriterList();
        FreeGlobalVariableList();
        FreeGlobalAlias();
    }
    TTimeri* Timer(const std::string& name) {
        TLockHold hold(GlobalCommandLock());
        return dynamic_cast<TTimeri*>(GetTimerList()->FindObjectByName(name));
    }
};

// Each text member answers what the host object answers.
TEST_F(ApiTimers, TextMembersAnswerAsTheHost) {
    ASSERT_EQ(Cmd("timer.add t1 3 5 echo a"), "timer.t1");
    TTimeri* timer = Timer("t1");
    ASSERT_NE(timer, nullptr);
    std::string info, help, settings, listInfo, listHelp, listSettings;
    {
        TLockHold hold(GlobalCommandLock());
        info = timer->Info();
        help = timer->Help();
        settings = timer->Settings();
        listInfo = GetTimerList()->Info();
        listHelp = GetTimerList()->Help();
        listSettings = GetTimerList()->Settings();
    }
    struct Case {
        const char* Expression;
        std::string Answer;
    };
    const Case cases[] = {
        {"GetTimerList.Timer[0].Info", info},          {"GetTimerList.Timer[0].Help", help},
        {"GetTimerList.Timer[0].Settings", settings},  {"GetTimerList.Info", listInfo},
        {"GetTimerList.Help", listHelp},               {"GetTimerList.Settings", listSettings},
        {"TV_INTERVAL + TV_COUNT + TV_COMMAND + TV_DESTROYWHENDONE", "IntervalRepeatCountCommandDestroyWhenDone"},
    };
    for (const Case& c : cases) {
        const std::string source = std::string("begin Writeln(") + c.Expression + "); end.";
        EXPECT_EQ(Run("s", source), c.Answer + "\n") << c.Expression;
        Cmd("script.unload s");
    }
}

TEST_F(ApiTimers, ScriptsReadAndSetATimersSettings) {
    ASSERT_EQ(Cmd("timer.add t1 3 5 echo a"), "timer.t1");
    const std::string reply = Run("s", R"(
var t: TTimeri;
begin
  t := GetTimerList.Timer[0];
  Writeln(IntToStr(t.Interval) + ' ' + IntToStr(t.Count) + ' ' + t.Command);
  if t.DestroyWhenDone then Writeln('destroy when done');
  if t.Variable <> nil then Writeln('variables');
  if GetTimerList.Timer[1] = nil then Writeln('none at 1');
  t.Interval := 7;
  t.Count := 2;
  t.Command := 'echo b';
  t.DestroyWhenDone := False;
  t.Writeln('from a script', 0);
end.)");
    EXPECT_EQ(reply, "5 3 echo a\ndestroy when done\nvariables\nnone at 1\n");
    TTimeri* timer = Timer("t1");
    ASSERT_NE(timer, nullptr);
    TLockHold hold(GlobalCommandLock());
    EXPECT_EQ(timer->Interval(), 7);
    EXPECT_EQ(timer->ThreadTimer().Interval(), 7000);
    EXPECT_EQ(timer->Count(), 2);
    EXPECT_EQ(timer->Command(), "echo b");
    EXPECT_FALSE(timer->DestroyWhenDone());
    EXPECT_EQ(timer->Variables()->GetPair(TV_DESTROYWHENDONE), "False");
}

TEST_F(ApiTimers, RunAnswersAsTheTimerCommands) {
    ASSERT_EQ(Cmd("timer.add t1 3 5 var.attach hits x"), "timer.t1");
    const std::string reply = Run("r", R"(
var none: TStringArray; t: TTimeri;
begin
  t := GetTimerList.Timer[0];
  Writeln(t.Run(Explode('execute', ' ', '"'), none, ''));
  Writeln(t.Run(Explode('stop', ' ', '"'), none, ''));
  Writeln(GetTimerList.Run(Explode('add', ' ', '"'), Explode('t2 1 5 echo b', ' ', '"'), 't2 1 5 echo b'));
  Writeln(GetTimerList.Run(Explode('frobnicate', ' ', '"'), none, ''));
end.)");
    EXPECT_EQ(reply, "variable \"hits\" set as \"x\"\nStopped\ntimer.t2\nUnknown command\n");
    TLockHold hold(GlobalCommandLock());
    EXPECT_EQ(GetGlobalVariableList()->GetPair("hits"), "x");
    EXPECT_EQ(GetTimerList()->Count(), 2);
}

// The timer's own variables answer as a timer's: made by the script or read
// from a timer.
TEST_F(ApiTimers, TimerVariablesRefuseWhatATimerDoesNotHold) {
    ASSERT_EQ(Cmd("timer.add t1 3 5 echo a"), "timer.t1");
    const std::size_t handles = TObject::LiveCount();
    const std::string reply = Run("v", R"(
var v: TTimerVariables;
begin
  v := TTimerVariables.Create;
  Writeln(v.IsVariableAllowed('Nope', '1') + '|' + v.IsVariableAllowed('interval', '2s') + '|' +
          v.IsVariableAllowed('RepeatCount', '3') + '|');
  Writeln(GetTimerList.Timer[0].Variable.IsVariableAllowed('Nope', '1'));
end.)");
    EXPECT_EQ(reply, "Unknown variable|Bad numeric value||\nUnknown variable\n");
    EXPECT_EQ(Cmd("script.unload v"), "v destroyed");
    EXPECT_EQ(TObject::LiveCount(), handles);
}

// A script's timer runs its command on its own thread and, its count run
// out, frees itself; the script then finds nothing left to free.
TEST_F(ApiTimers, AScriptsTimerFiresAndFreesItself) {
    const std::size_t handles = TObject::LiveCount();
    Load("t", R"(
var t: TTimeri;
begin
  t := TTimeri.Create;
  t.Interval := 1;
  t.Count := 1;
  t.Command := 'var.attach hits x';
  t.Enabled := True;
  if t.Enabled then Writeln('started');
end.)");
    std::size_t withTimer = 0;
    {
        // Measured before the first firing, a second away.
        TLockHold hold(GlobalCommandLock());
        ASSERT_EQ(Execute("script.t.execute", nullptr), "started\n");
        withTimer = TObject::LiveCount();
    }
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        TLockHold hold(GlobalCommandLock());
        return GetGlobalVariableList()->GetPair("hits") == "x" && TObject::LiveCount() < withTimer;
    }, 10000));
    EXPECT_EQ(Cmd("script.unload t"), "t destroyed");
    EXPECT_EQ(TObject::LiveCount(), handles);
    TLockHold hold(GlobalCommandLock());
    EXPECT_EQ(GetGlobalVariableList()->GetPair("hits"), "x");
}

// GetScripts is declared and bound to nothing: the script compiles, then
// its byte code does not load.
TEST_F(ApiTimers, GetScriptsCompilesAndFailsToLoad) {
    const std::string source = "begin if GetScripts = nil then Writeln('nil'); end.";
    EXPECT_EQ(Cmd("script.test " + Files.Write("g.pas", source)), "no errors found.");
    EXPECT_EQ(Run("g", source), "Failed to execute script: GETSCRIPTS");
}

// Timers and timer lists a script makes are its own: never the global list,
// freed by destroy or with the script.
TEST_F(ApiTimers, TimersAScriptMakesAreFreedWithIt) {
    const std::size_t handles = TObject::LiveCount();
    const std::string reply = Run("m", R"(
var t: TTimeri; l: TTimerList;
begin
  t := TTimeri.Create;
  t.Interval := 1;
  t.Command := 'echo made';
  Writeln(t.Info);
  t.destroy;
  TTimeri.Create.Count := 4;
  l := TTimerList.Create;
  Writeln(l.Info);
  if l <> GetTimerList then Writeln('not the global');
end.)");
    EXPECT_EQ(reply,
              "Disabled Timer \"\" running command \"echo made\" every 1 seconds\n"
              "Timer list, 0 timer(s)\nnot the global\n");
    EXPECT_EQ(Cmd("script.unload m"), "m destroyed");
    EXPECT_EQ(TObject::LiveCount(), handles);
    EXPECT_EQ(Cmd("timer"), "Timer list, 0 timer(s)");
}

// A script's own script list dispatches to its own children only, and never
// takes the events from "Script".
TEST_F(ApiTimers, AScriptsOwnScriptListIsNoEventSink) {
    Load("listener", "procedure OnGameServerStatus(S: TGameServer); begin Writeln('heard'); end; begin end.");
    ASSERT_EQ(Cmd("script.listener.execute"), "");
    const std::size_t handles = TObject::LiveCount();
    const std::string reply = Run("maker", R"(
var l: TScriptList; o: TScriptObj;
begin
  l := TScriptList.Create;
  o := TScriptObj.create('inner.pas', 'begin Writeln(''inner''); end.');
  if l.Script[0] = nil then Writeln('empty');
  l.OnGameServerStatus(nil);
  Writeln('dispatched');
end.)");
    EXPECT_EQ(reply, "empty\ndispatched\n");
    EXPECT_EQ(Cmd("script.unload maker"), "maker destroyed");
    EXPECT_EQ(TObject::LiveCount(), handles);
    std::vector<std::string> heard;
    TLockHold hold(GlobalCommandLock());
    ASSERT_EQ(&ScriptEvents(), static_cast<TScriptEvents*>(Scripts()));
    Scripts()->GetScript(0)->Script->OnWriteln = [&heard](const std::string& line) { heard.push_back(line); };
    ScriptEvents().OnGameServerStatus(nullptr);
    EXPECT_EQ(heard, std::vector<std::string>{"heard"});
}

TEST_F(ApiTimers, AScriptObjectThatDoesNotCompileFailsItsMaker) {
    const std::size_t handles = TObject::LiveCount();
    const std::string reply = Run("bad", "begin TScriptObj.create('x.pas', 'begin x end'); Writeln('went on'); end.");
    EXPECT_EQ(reply.rfind("Failed to execute script: [Error] ", 0), 0u) << reply;
    EXPECT_EQ(reply.find("went on"), std::string::npos) << reply;
    EXPECT_EQ(Cmd("script.unload bad"), "bad destroyed");
    EXPECT_EQ(TObject::LiveCount(), handles);
}

}  // namespace
}  // namespace korvex::testing
