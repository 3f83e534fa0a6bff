// Script events through the sink the list registers: every event with its
// arguments in order, text from outside as scripts receive it, the shared
// reply of the client's rcon command, dispatch order, errors, and which
// scripts a dispatch reaches.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "ScriptFixtures.h"
#include "client/ScreenShot.h"
#include "core/ThreadTimer.h"
#include "core/Variables.h"
#include "game/GameClient.h"
#include "game/GameServer.h"

namespace korvex::testing {
namespace {

// Tells the objects apart by class (the client stands in as a thread timer:
// a real session needs a connection).
const char* const kKind =
    "function K(O: TObject): String;\n"
    "begin\n"
    "  if O = nil then Result := 'nil'\n"
    "  else if O is TGameServer then Result := 'server'\n"
    "  else if O is TGameClient then Result := 'player'\n"
    "  else if O is TScreenShot then Result := 'shot'\n"
    "  else if O is TThreadTimer then Result := 'client'\n"
    "  else Result := '?';\n"
    "end;\n";

const char* const kEveryEvent =
    "procedure OnClientConnected(C: TqvClient); begin Writeln('connected ' + K(C)); end;\n"
    "procedure OnClientDisconnected(C: TqvClient); begin Writeln('disconnected ' + K(C)); end;\n"
    "procedure OnClientConnTrackUnavailable(C: TqvClient); begin Writeln('conntrack ' + K(C)); end;\n"
    "procedure OnClientA3D(C: TqvClient); begin Writeln('a3d ' + K(C)); end;\n"
    "procedure OnClientSystemId(C: TqvClient; S: String); begin Writeln('systemid ' + K(C) + ' ' + S); end;\n"
    "procedure OnClientVersion(C: TqvClient; S: String); begin Writeln('version ' + K(C) + ' ' + S); end;\n"
    "procedure OnClientFileChecksum(C: TqvClient; S: String); begin Writeln('file ' + K(C) + ' ' + S); end;\n"
    "procedure OnClientProcessChecksum(C: TqvClient; S: String); begin Writeln('process ' + K(C) + ' ' + S); end;\n"
    "procedure OnClientAuthed(C: TqvClient; P: TGameClient; S: TGameServer);\n"
    "  begin Writeln('authed ' + K(C) + ' ' + K(P) + ' ' + K(S)); end;\n"
    "procedure OnClientUnauthed(C: TqvClient; P: TGameClient; S: TGameServer);\n"
    "  begin Writeln('unauthed ' + K(C) + ' ' + K(P) + ' ' + K(S)); end;\n"
    "procedure OnPlayerAuthed(C: TqvClient; P: TGameClient; S: TGameServer);\n"
    "  begin Writeln('playerauthed ' + K(C) + ' ' + K(P) + ' ' + K(S)); end;\n"
    "procedure OnPlayerUnauthed(C: TqvClient; P: TGameClient; S: TGameServer);\n"
    "  begin Writeln('playerunauthed ' + K(C) + ' ' + K(P) + ' ' + K(S)); end;\n"
    "procedure OnClientMaxPing(C: TqvClient; Ping, MaxPing: Integer);\n"
    "  begin Writeln('maxping ' + K(C) + ' ' + IntToStr(Ping) + ' ' + IntToStr(MaxPing)); end;\n"
    "procedure OnClientShotCaptured(C: TqvClient; Shot: TScreenShot); begin Writeln('captured ' + K(C) + ' ' + K(Shot)); end;\n"
    "procedure OnClientShotDownloaded(C: TqvClient; Shot: TScreenShot; Rate: Integer);\n"
    "  begin Writeln('downloaded ' + K(C) + ' ' + K(Shot) + ' ' + IntToStr(Rate)); end;\n"
    "procedure OnClientShotDownloadTooSlow(C: TqvClient; Rate: Integer); begin Writeln('tooslow ' + K(C) + ' ' + IntToStr(Rate)); end;\n"
    "procedure OnClientIllegalFile(C: TqvClient; Name: String; Size, Wav: Integer; Sum: String; Date: String);\n"
    "  begin Writeln('illegal ' + K(C) + ' ' + Name + ' ' + IntToStr(Size) + ' ' + IntToStr(Wav) + ' ' + Sum + ' ' + Date); end;\n"
    "procedure OnGameServerStatus(S: TGameServer); begin Writeln('status ' + K(S)); end;\n"
    "procedure OnCheatScan(C: TqvClient; R: Integer); begin Writeln('cheatscan ' + K(C) + ' ' + IntToStr(R)); end;\n"
    "procedure OnProcessFound(C: TqvClient; I, N: Integer; Name: String; Size: Cardinal; Flags: Integer);\n"
    "  begin Writeln('processfound ' + K(C) + ' ' + IntToStr(I) + ' ' + IntToStr(N) + ' ' + Name + ' ' +\n"
    "    IntToStr(Size) + ' ' + IntToStr(Flags)); end;\n"
    "procedure OnClientRconCommand(C: TqvClient; Cmd: String; var Reply: String; Rest: String);\n"
    "  begin Writeln('rcon ' + K(C) + ' ' + Cmd + ' ' + Rest); Reply := Reply + '<' + Cmd + '>'; end;\n"
    "begin end.";

class ScriptEvents : public ScriptListFixture {
protected:
    // Loads and executes; the lines the script writes from then on.
    std::shared_ptr<std::vector<std::string>> Listen(const std::string& name, const std::string& source) {
        Load(name, source);
        EXPECT_EQ(Cmd("script." + name + ".execute"), "");
        auto lines = std::make_shared<std::vector<std::string>>();
        TLockHold hold(GlobalCommandLock());
        auto* script = dynamic_cast<TScriptObj*>(Scripts()->FindObjectByName(name));
        script->Script->OnWriteln = [lines](const std::string& line) { lines->push_back(line); };
        return lines;
    }
    // Raised as the daemon raises events: under the lock, through the sink.
    void Raise(const std::function<void(TScriptEvents&)>& event) {
        TLockHold hold(GlobalCommandLock());
        event(korvex::ScriptEvents());
    }

    TThreadTimer Client;
    TGameClient Player;
    TGameServer Server;
    TScreenShot Shot;
};

TEST_F(ScriptEvents, EveryEventReachesItsProcedureWithItsArgumentsInOrder) {
    auto lines = Listen("every", std::string(kKind) + kEveryEvent);
    TObject* c = &Client;
    TObject* p = &Player;
    TObject* s = &Server;
    TObject* shot = &Shot;
    struct Case {
        std::function<void(TScriptEvents&)> Event;
        std::string Line;
    };
    const Case cases[] = {
        {[&](TScriptEvents& e) { e.OnClientConnected(c); }, "connected client"},
        {[&](TScriptEvents& e) { e.OnClientDisconnected(c); }, "disconnected client"},
        {[&](TScriptEvents& e) { e.OnClientConnTrackUnavailable(c); }, "conntrack client"},
        {[&](TScriptEvents& e) { e.OnClientA3D(c); }, "a3d client"},
        {[&](TScriptEvents& e) { e.OnClientSystemId(c, "sys"); }, "systemid client sys"},
        {[&](TScriptEvents& e) { e.OnClientVersion(c, "1.2"); }, "version client 1.2"},
        {[&](TScriptEvents& e) { e.OnClientFileChecksum(c, "f0"); }, "file client f0"},
        {[&](TScriptEvents& e) { e.OnClientProcessChecksum(c, "p0"); }, "process client p0"},
        {[&](TScriptEvents& e) { e.OnClientAuthed(c, p, s); }, "authed client player server"},
        {[&](TScriptEvents& e) { e.OnClientUnauthed(nullptr, p, s); }, "unauthed nil player server"},
        {[&](TScriptEvents& e) { e.OnPlayerAuthed(c, p, s); }, "playerauthed client player server"},
        {[&](TScriptEvents& e) { e.OnPlayerUnauthed(nullptr, p, s); }, "playerunauthed nil player server"},
        {[&](TScriptEvents& e) { e.OnClientMaxPing(c, 250, 200); }, "maxping client 250 200"},
        {[&](TScriptEvents& e) { e.OnClientShotCaptured(c, shot); }, "captured client shot"},
        {[&](TScriptEvents& e) { e.OnClientShotDownloaded(c, shot, 77); }, "downloaded client shot 77"},
        {[&](TScriptEvents& e) { e.OnClientShotDownloadTooSlow(c, 3); }, "tooslow client 3"},
        {[&](TScriptEvents& e) { e.OnClientIllegalFile(c, "x.wav", 10, 20, "ab", "2026-01-02"); },
         "illegal client x.wav 10 20 ab 2026-01-02"},
        {[&](TScriptEvents& e) { e.OnGameServerStatus(s); }, "status server"},
        {[&](TScriptEvents& e) { e.OnCheatScan(c, -1); }, "cheatscan client -1"},
        {[&](TScriptEvents& e) { e.OnProcessFound(c, 2, 9, "cheat.exe", 4096, 5); },
         "processfound client 2 9 cheat.exe 4096 5"},
    };
    for (const Case& one : cases) {
        lines->clear();
        Raise(one.Event);
        EXPECT_EQ(*lines, std::vector<std::string>{one.Line}) << one.Line;
    }
    std::string reply = "start";
    lines->clear();
    Raise([&](TScriptEvents& e) { e.OnClientRconCommand(c, "kick", reply, "rest"); });
    EXPECT_EQ(*lines, std::vector<std::string>{"rcon client kick rest"});
    EXPECT_EQ(reply, "start<kick>");
}

// Text from a client program reaches scripts as the daemon stores it: put
// into a command it stays one command, written to the log one line. The
// daemon's own texts beside it pass as they are.
TEST_F(ScriptEvents, OutsideTextArrivesCleanedAtEveryEventThatCarriesIt) {
    CreateGlobalVariableList();
    auto lines = Listen("outside",
                        "procedure Seen(S: String); begin Execute('echo ' + S, nil); Writeln(S); end;\n"
                        "procedure OnClientSystemId(C: TqvClient; S: String); begin Seen(S); end;\n"
                        "procedure OnClientVersion(C: TqvClient; S: String); begin Seen(S); end;\n"
                        "procedure OnClientIllegalFile(C: TqvClient; Name: String; Size, Wav: Integer; Sum: String;\n"
                        "  Date: String); begin Seen(Name); Seen(Sum); Seen(Date); end;\n"
                        "procedure OnProcessFound(C: TqvClient; I, N: Integer; Name: String; Size: Cardinal;\n"
                        "  Flags: Integer); begin Seen(Name); end;\n"
                        "procedure OnClientRconCommand(C: TqvClient; Cmd: String; var Reply: String; Rest: String);\n"
                        "  begin Seen(Cmd); Seen(Rest); end;\n"
                        "begin end.");
    const std::string hostile = "a.exe; var.set pwned yes\r\nforged \"q\" 'q' `q`";
    const std::string stored = "a.exe_ var.set pwned yes__forged _q_ _q_ _q_";
    TObject* c = &Client;
    std::string reply;
    const struct {
        TScriptEvent Event;
        std::size_t Argument;
        std::function<void(TScriptEvents&)> Raise;
        std::vector<std::string> Lines;
    } cases[] = {
        {TScriptEvent::ClientSystemId, 1, [&](TScriptEvents& e) { e.OnClientSystemId(c, hostile); }, {stored}},
        {TScriptEvent::ClientVersion, 1, [&](TScriptEvents& e) { e.OnClientVersion(c, hostile); }, {stored}},
        {TScriptEvent::ClientIllegalFile, 1,
         [&](TScriptEvents& e) { e.OnClientIllegalFile(c, hostile, 1, 2, "ab", "2026-01-02 10:00:00"); },
         {stored, "ab", "2026-01-02 10:00:00"}},
        {TScriptEvent::ClientIllegalFile, 4,
         [&](TScriptEvents& e) { e.OnClientIllegalFile(c, "x.wav", 1, 2, hostile, ""); }, {"x.wav", stored, ""}},
        {TScriptEvent::ProcessFound, 3, [&](TScriptEvents& e) { e.OnProcessFound(c, 0, 1, hostile, 10, 0); },
         {stored}},
        {TScriptEvent::ClientRconCommand, 1,
         [&](TScriptEvents& e) { e.OnClientRconCommand(c, hostile, reply, "rest"); }, {stored, "rest"}},
        {TScriptEvent::ClientRconCommand, 3,
         [&](TScriptEvents& e) { e.OnClientRconCommand(c, "status", reply, hostile); }, {"status", stored}},
    };
    std::set<std::pair<TScriptEvent, std::size_t>> tested;
    for (const auto& one : cases) {
        SCOPED_TRACE(std::string(ScriptEventRow(one.Event).Name) + " " + std::to_string(one.Argument));
        tested.emplace(one.Event, one.Argument);
        lines->clear();
        Raise(one.Raise);
        EXPECT_EQ(*lines, one.Lines);
        EXPECT_EQ(Cmd("var.pwned"), "Unset variable");
    }
    // Every argument the list cleans has its case above.
    std::set<std::pair<TScriptEvent, std::size_t>> listed;
    for (const TScriptEventOutsideText& row : ScriptEventOutsideTexts()) listed.emplace(row.Event, row.Argument);
    EXPECT_EQ(tested, listed);
    FreeGlobalVariableList();
}

TEST_F(ScriptEvents, ScriptsAreCalledInLoadOrderAndShareTheRconReply) {
    const char* tail =
        "procedure OnClientConnected(C: TqvClient); begin Writeln('connected'); end;\n"
        "procedure OnClientRconCommand(C: TqvClient; Cmd: String; var Reply: String; Rest: String);\n"
        "  begin Reply := Reply + Copy(ParamStr(0), Length(ParamStr(0)) - 4, 1); end;\n"
        "begin end.";
    auto first = Listen("a", tail);
    Load("silent", "begin end.");
    auto second = Listen("b", tail);
    Load("never", "procedure OnClientConnected(C: TqvClient); begin Error('not executed'); end; begin end.");
    Raise([&](TScriptEvents& e) { e.OnClientConnected(&Client); });
    EXPECT_EQ(*first, std::vector<std::string>{"connected"});
    EXPECT_EQ(*second, std::vector<std::string>{"connected"});
    std::string reply;
    Raise([&](TScriptEvents& e) { e.OnClientRconCommand(&Client, "x", reply, ""); });
    EXPECT_EQ(reply, "ab");
}

TEST_F(ScriptEvents, AnErrorEndsTheDispatchAndReachesTheRaiser) {
    auto first = Listen("a", "procedure OnClientVersion(C: TqvClient; V: String); begin Error('bad ' + V); end; begin end.");
    auto second = Listen("b", "procedure OnClientVersion(C: TqvClient; V: String); begin Writeln(V); end; begin end.");
    try {
        Raise([&](TScriptEvents& e) { e.OnClientVersion(&Client, "1.0"); });
        ADD_FAILURE() << "no exception";
    } catch (const EScript& e) {
        EXPECT_EQ(e.Message, "bad 1.0");
    }
    EXPECT_TRUE(second->empty());
}

TEST_F(ScriptEvents, AScriptLoadedDuringADispatchWaitsForTheNextEvent) {
    const std::string late =
        Files.Write("late.pas", "procedure OnGameServerStatus(S: TGameServer); begin Writeln('late'); end; begin end.");
    LoadWithCommand("loader",
                    "procedure OnGameServerStatus(S: TGameServer);\n"
                    "begin Writeln(RunCommand('script.run late " + late + "')); end;\n"
                    "begin end.");
    Cmd("script.loader.execute");
    TLockHold hold(GlobalCommandLock());
    std::vector<std::string> seen;
    Scripts()->OnGameServerStatus(&Server);
    auto* script = dynamic_cast<TScriptObj*>(Scripts()->FindObjectByName("late"));
    ASSERT_NE(script, nullptr);
    script->Script->OnWriteln = [&seen](const std::string& line) { seen.push_back(line); };
    EXPECT_TRUE(seen.empty());
    Scripts()->OnGameServerStatus(&Server);
    EXPECT_EQ(seen, std::vector<std::string>{"late"});
}

// An event the host raises while a dispatch is under way (here from a
// script's Writeln, one or two levels deep) walks the scripts itself; the
// outer dispatch then goes on to its remaining scripts, each event reaching
// every script once; a plain event afterwards reaches each once again.
TEST_F(ScriptEvents, AnEventRaisedDuringADispatchLeavesTheOuterOneItsScripts) {
    const char* source =
        "procedure OnGameServerStatus(S: TGameServer); begin Writeln('status'); end;\n"
        "procedure OnClientConnected(C: TqvClient); begin Writeln('connected'); end;\n"
        "procedure OnClientVersion(C: TqvClient; V: String); begin Writeln('version ' + V); end;\n"
        "begin end.";
    std::vector<std::string> log;
    // Who raises the connect at its status line, and who the version at
    // its connect line ("" for nobody); whether a script is loaded first
    // (the inner dispatch then walks one more than the outer one).
    std::string connectAt, versionAt;
    bool nesting = true, loadFirst = false;
    const char* const names[] = {"a", "b", "c"};
    for (const char* name : names) {
        Load(name, source);
        EXPECT_EQ(Cmd(std::string("script.") + name + ".execute"), "");
        TLockHold hold(GlobalCommandLock());
        auto* script = dynamic_cast<TScriptObj*>(Scripts()->FindObjectByName(name));
        ASSERT_NE(script, nullptr);
        const std::string who = name;
        script->Script->OnWriteln = [&, who](const std::string& line) {
            log.push_back(who + ":" + line);
            if (!nesting) return;
            if (line == "status" && who == connectAt) {
                if (loadFirst) {
                    Load("late", source);
                    Cmd("script.late.execute");
                }
                Scripts()->OnClientConnected(&Client);
            }
            if (line == "connected" && who == versionAt) Scripts()->OnClientVersion(&Client, "v");
        };
    }
    struct Case {
        const char* connectAt;
        const char* versionAt;
        bool loadFirst;
        std::vector<std::string> expected;
    };
    // The late script writes nowhere the log sees; the last case loads it.
    const Case cases[] = {
        {"a", "", false, {"a:status", "a:connected", "b:connected", "c:connected", "b:status", "c:status"}},
        {"c", "", false, {"a:status", "b:status", "c:status", "a:connected", "b:connected", "c:connected"}},
        {"b", "c", false, {"a:status", "b:status", "a:connected", "b:connected", "c:connected", "a:version v",
                           "b:version v", "c:version v", "c:status"}},
        {"a", "a", false, {"a:status", "a:connected", "a:version v", "b:version v", "c:version v", "b:connected",
                           "c:connected", "b:status", "c:status"}},
        {"a", "", true, {"a:status", "a:connected", "b:connected", "c:connected", "b:status", "c:status"}},
    };
    for (const Case& c : cases) {
        connectAt = c.connectAt;
        versionAt = c.versionAt;
        loadFirst = c.loadFirst;
        nesting = true;
        log.clear();
        Raise([&](TScriptEvents& e) { e.OnGameServerStatus(&Server); });
        EXPECT_EQ(log, c.expected) << c.connectAt << " / " << c.versionAt;
        nesting = false;
        log.clear();
        Raise([&](TScriptEvents& e) { e.OnGameServerStatus(&Server); });
        EXPECT_EQ(log, (std::vector<std::string>{"a:status", "b:status", "c:status"})) << c.connectAt;
    }
    EXPECT_EQ(Count(), 4);
}

TEST_F(ScriptEvents, NothingHappensWithoutTheList) {
    FreeGlobalScriptList();
    Raise([&](TScriptEvents& e) { e.OnGameServerStatus(&Server); });
    CreateGlobalScriptList();
}

}  // namespace
}  // namespace korvex::testing
