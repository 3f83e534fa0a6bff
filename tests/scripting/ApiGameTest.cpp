// The script API of screenshots, ban files, players, game servers and game
// types: what the compiler is told, what each member answers a script, the
// player link written from a script, and objects a script keeps after their
// owner freed them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "ScriptFixtures.h"
#include "client/ScreenShot.h"
#include "core/Alias.h"
#include "core/Variables.h"
#include "core/Writer.h"
#include "game/GameClient.h"
#include "game/GameServer.h"
#include "platform/ThreadTracker.h"
#include "scripting/Script.h"
#include "tests/support/FakeHalfLifeServer.h"
#include "tests/support/OpenArenaServer.h"
#include "tests/support/StatusReplies.h"
#include "tests/support/TestUtil.h"

namespace korvex::testing {
namespace {

using testsupport::FakeHalfLifeServer;

// ---------------------------------------------------------------- what the compiler is told

struct TConstantCase {
    const char* Unit;
    const char* Name;
    std::variant<std::string, std::int32_t> Value;
};

const TConstantCase kConstants[] = {
    {"uKsI_GameClient", "GC_NAME", "Name"},
    {"uKsI_GameClient", "GC_UNIQUEID", "UniqueId"},
    {"uKsI_GameClient", "GC_USERID", "UserId"},
    {"uKsI_GameClient", "GC_INDEX", "Index"},
    {"uKsI_GameClient", "GC_SCORE", "Score"},
    {"uKsI_GameClient", "GC_PING", "Ping"},
    {"uKsI_GameClient", "GC_TIME", "Time"},
    {"uKsI_GameClient", "GC_LOSS", "Loss"},
    {"uKsI_GameClient", "GC_IP", "IP"},
    {"uKsI_GameClient", "GC_PORT", "Port"},
    {"uKsI_GameClient", "GC_AUTHVALUE", "AuthValue"},
    {"uKsI_GameClient", "GC_AUTHED", "Authenticated"},
    {"uKsI_GameClient", "GC_QPORT", "QPort"},
    {"uKsI_GameClient", "GC_LASTMSG", "LastMsg"},
    {"uKsI_GameClient", "GC_RATE", "Rate"},
    {"uKsI_GameClient", "GC_ONLINE", "Online"},
    {"uKsI_GameServer", "GS_SERVERNAME", "ServerName"},
    {"uKsI_GameServer", "GS_VERSION", "Version"},
    {"uKsI_GameServer", "GS_PUBLICADDRESS", "PublicAddress"},
    {"uKsI_GameServer", "GS_MAP", "Map"},
    {"uKsI_GameServer", "GS_PLAYERSSTRING", "PlayersString"},
    {"uKsI_GameServer", "GS_AUTHED", "Authed"},
    {"uKsI_GameServer", "GS_UNAUTHED", "Unauthed"},
    {"uKsI_GameServer", "GS_ONAUTHED", "OnPlayerAuthed"},
    {"uKsI_GameServer", "GS_ONUNAUTHED", "OnPlayerUnauthed"},
    {"uKsI_GameServer", "GS_ONSTATUS", "OnStatus"},
    {"uKsI_GameServer", "GS_ONWRONGPASSWORD", "OnWrongPassword"},
    {"uKsI_GameServer", "GS_ONBANNED", "OnBanned"},
    {"uKsI_GameServer", "GS_GAMETYPE", "GameType"},
    {"uKsI_GameServer", "GS_PORT", "Port"},
    {"uKsI_GameServer", "GS_IP", "IP"},
    {"uKsI_GameServer", "GS_RCONPASSWORD", "RconPassword"},
    {"uKsI_GameServer", "GS_PASSWORD", "Password"},
    {"uKsI_GameServer", "GS_SAYCOMMAND", "SayCommand"},
    {"uKsI_GameServer", "GS_SAYWIDTH", "SayWidth"},
    {"uKsI_GameServer", "RCON_FAILED", std::string(4, '\0') + "Failed"},
    {"uKsI_GameServer", "RCON_UNSUPPORTED_GAMETYPE", "Unsupported game type"},
    {"uKsI_GameServer", "DEFAULT_SAYWIDTH", 63},
    {"uKsI_GameServer", "DEFAULT_SAYCOMMAND", "Say"},
    {"uKsI_GameTypes", "GT_MOHAA", 2},
    {"uKsI_GameTypes", "GT_HL", 1},
    {"uKsI_GameTypes", "GT_BF", 3},
    {"uKsI_GameTypes", "GT_ET", 4},
    {"uKsI_GameTypes", "GT_COD", 5},
    {"uKsI_GameTypes", "GT_Q3", 6},
    {"uKsI_GameTypes", "GT_HL2", 7},
    {"uKsI_GameTypes", "GT_CSS", 8},
    {"uKsI_GameTypes", "GT_UNKNOWN", 0},
};

// A constant's listing line: LongInt in decimal, a String as a Pascal
// literal with NULs as #0 outside the quotes.
std::string ConstantLine(const TConstantCase& c) {
    if (const auto* number = std::get_if<std::int32_t>(&c.Value))
        return std::string("constant ") + c.Name + " LongInt " + std::to_string(*number);
    std::string literal, quoted;
    for (char ch : std::get<std::string>(c.Value)) {
        if (ch != '\0') {
            quoted += ch;
            continue;
        }
        if (!quoted.empty()) literal += "'" + quoted + "'";
        quoted.clear();
        literal += "#0";
    }
    if (!quoted.empty() || literal.empty()) literal += "'" + quoted + "'";
    return std::string("constant ") + c.Name + " String " + literal;
}

// Each unit's listing, typed from its description: the lines before its
// constants and those after.
struct TListingCase {
    const char* Unit;
    std::vector<std::string> Before;
    std::vector<std::string> After;
};

const TListingCase kListings[] = {
    {"uKsI_ScreenShot",
     {"class TScreenShot TObject",
      "property Size Integer 0",
      "skipped property ClientTime TDateTime 0",
      "skipped property Time TDateTime 0",
      "property Method Integer 0",
      "property Compression Integer 0",
      "property Height Integer 0",
      "property Width Integer 0",
      "method Function Complete : Boolean",
      "method Procedure WriteToFile( FileName : String)"},
     {}},
    {"uKsI_BanFile",
     {"class TBan TObject",
      "property HostName String 0",
      "property Wonid String 0",
      "property Reason String 0",
      "class TBanFile TObject",
      "property FileName String 1",
      "property Changed Boolean 1",
      "method Procedure AddIp( HostName : String; Reason : String; WonId : String)",
      "method Procedure AddId( WonId : String; Reason : String; HostName : String)",
      "method Function FindById( WonId : String) : TBan",
      "method Function FindByIp( HostName : String) : TBan",
      "method Procedure Clear",
      "method Procedure Load( Filename : String)",
      "method Procedure Save( Filename : String)",
      "method Constructor Create"},
     {}},
    {"uKsI_GameClient",
     {"placeholder TGameClientVariables TObject",
      "class TGameClient TObjectLeaf",
      "property RealName String 0",
      "property UniqueId String 0",
      "property UserId Integer 0",
      "property Variable TGameClientVariables 1",
      "property qvClient TObject 0",
      "property StatusIndex Integer 1",
      "method Procedure RunTrigger( Trigger : String)",
      "method Function IsAuthed : Boolean",
      "method Function Help : String",
      "method Function Settings : String",
      "method Function KickMe( const Reason : String) : String",
      "method Function Run( const Cmd, Params : TStringArray; ParamStr : String) : string",
      "method Constructor Create",
      "class TGameClientVariables TVariable"},
     {}},
    {"uKsI_GameServer",
     {"placeholder TGameServerList TObject",
      "placeholder TGameServerVariable TObject",
      "class TGameServerListVariable TVariable",
      "type TGameClientArray array of TGameClient",
      "class TGameServer TObjectNode",
      "property GameClient TGameClient integer 1",
      "property GameType Integer 0",
      "property Variable TGameServerVariable 1",
      "method Function GetPlayerList : TGameClientArray",
      "method Function FindByName( Name : String) : TGameClient",
      "method Function FindByID( ID : Integer) : TGameClient",
      "method Function FindByUserID( ID : Integer) : TGameClient",
      "method Function FindByUniqueID( ID : String) : TGameClient",
      "method Procedure RunTrigger( Trigger : String)",
      "method Function GetString( Name : String; DefaultValue : String) : string",
      "method Function GetInteger( Name : String; DefaultValue : Integer) : Integer",
      "method Function DoStatusBlocking : String",
      "method Function DoStatusNonBlocking : String",
      "method Function DoRcon( Cmd : String; var Response : String) : Boolean",
      "method Function DoRconNonBlocking( Cmd : String; var Response : String) : Boolean",
      "method Function DoRconNonBlockingList( const Cmd : TStringArray; var Response : String) : Boolean",
      "method Function DoSay( Msg : String; var Error : String) : Boolean",
      "method Function Settings : String",
      "method Function Run( const Cmd : TStringArray; const Params : TStringArray; ParamStr : String) : string",
      "method Function Help : String",
      "method Constructor Create",
      "class TGameServerList TObjectNode",
      "property Variable TGameServerListVariable 1",
      "property GameServer TGameServer integer 1",
      "method Function FindByName( Name : String) : TGameServer",
      "method Function FindByID( ID : Integer) : TGameServer",
      "method Function FindByAddress( const Address : String) : TGameServer",
      "method Function GetPath : String",
      "method Function Settings : String",
      "method Function Help : String",
      "method Function Run( const Cmd : TStringArray; const Params : TStringArray; ParamStr : String) : string",
      "class TGameServerVariable TVariable"},
     {"routine Function GetGameServerList : TGameServerList"}},
    {"uKsI_GameTypes",
     {},
     {"routine Function SupportedGameType( GameType : Integer) : Boolean",
      "routine Function GameTypeString( GameType : Integer) : String",
      "routine Function GameTypeValue( GameType : String) : Integer"}},
};

TEST(ApiGameListing, EachUnitTellsTheCompilerItsDeclarationsInOrder) {
    for (const TListingCase& c : kListings) {
        std::vector<std::string> expected = c.Before;
        for (const TConstantCase& constant : kConstants)
            if (std::string_view(constant.Unit) == c.Unit) expected.push_back(ConstantLine(constant));
        expected.insert(expected.end(), c.After.begin(), c.After.end());
        EXPECT_EQ(BindingUnitListing(c.Unit), expected) << c.Unit;
    }
}

// ---------------------------------------------------------------- the roots a game server needs

class ApiGame : public ScriptListFixture {
protected:
    void SetUp() override {
        TerminateRequested() = false;
        CreateGlobalAlias();
        CreateGlobalVariableList();
        CreateGlobalWriterList();
        CreateGlobalGameServerList();
        ScriptListFixture::SetUp();
    }
    void TearDown() override {
        ScriptListFixture::TearDown();
        FreeGlobalGameServerList();
        EXPECT_TRUE(platform::WaitForTrackedThreads(8000));
        FreeGlobalWriterList();
        FreeGlobalVariableList();
        FreeGlobalAlias();
    }

    // A server of that game on 127.0.0.1, its status passed once.
    TGameServer* AddServer(const std::string& name, const std::string& game, int port) {
        EXPECT_EQ(Cmd("gs.add " + name), "gameserver." + name);
        const std::string path = "gs." + name + ".";
        Cmd(path + "ip 127.0.0.1");
        Cmd(path + "port " + std::to_string(port));
        Cmd(path + "rconpassword secret");
        Cmd(path + "gametype " + game);
        EXPECT_EQ(Cmd(path + "status"), "done.");
        TLockHold hold(GlobalCommandLock());
        return GetGameServerList()->FindByName(name);
    }

    // One script of these statements, each writing one line, after a
    // prelude; the script.run reply split into its lines.
    std::vector<std::string> RunLines(const std::string& vars, const std::string& prelude,
                                      const std::vector<std::string>& statements) {
        std::string source = "var " + vars + "\nbegin\n" + prelude + "\n";
        for (const std::string& statement : statements) source += "  " + statement + ";\n";
        return Lines(Run("lines", source + "end."));
    }
    static std::vector<std::string> Lines(const std::string& reply) {
        std::vector<std::string> lines;
        std::istringstream in(reply);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Loads and executes a script; the lines it writes from then on.
    std::shared_ptr<std::vector<std::string>> Listen(const std::string& name, const std::string& source,
                                                     const std::string& params = "") {
        Load(name, source);
        EXPECT_EQ(Cmd("script." + name + ".execute " + params), "");
        auto lines = std::make_shared<std::vector<std::string>>();
        TLockHold hold(GlobalCommandLock());
        auto* script = dynamic_cast<TScriptObj*>(Scripts()->FindObjectByName(name));
        script->Script->OnWriteln = [lines](const std::string& line) { lines->push_back(line); };
        return lines;
    }
};

struct TStatementCase {
    std::string Statement;
    std::string Line;
};

void ExpectLines(const std::vector<std::string>& lines, const std::vector<TStatementCase>& cases) {
    ASSERT_EQ(lines.size(), cases.size()) << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(lines[i], cases[i].Line) << cases[i].Statement;
}

std::vector<std::string> Statements(const std::vector<TStatementCase>& cases) {
    std::vector<std::string> statements;
    for (const TStatementCase& c : cases) statements.push_back(c.Statement);
    return statements;
}

TEST_F(ApiGame, ConstantsReachScriptsWithTheirValues) {
    std::vector<TStatementCase> cases;
    for (const TConstantCase& c : kConstants) {
        if (const auto* number = std::get_if<std::int32_t>(&c.Value))
            cases.push_back({std::string("Writeln(IntToStr(") + c.Name + "))", std::to_string(*number)});
        else
            cases.push_back({std::string("Writeln(") + c.Name + ")", std::get<std::string>(c.Value)});
    }
    ExpectLines(RunLines("N: Integer;", "", Statements(cases)), cases);
}

TEST_F(ApiGame, GameTypeRoutinesAnswerAsTheDaemonNamesGames) {
    const std::vector<TStatementCase> cases = {
        {"if SupportedGameType(GT_HL) then Writeln('yes') else Writeln('no')", "yes"},
        {"if SupportedGameType(GT_BF) then Writeln('yes') else Writeln('no')", "no"},
        {"if SupportedGameType(GT_CSS) then Writeln('yes') else Writeln('no')", "no"},
        {"Writeln(GameTypeString(GT_Q3))", "Quake3"},
        {"Writeln(GameTypeString(GT_CSS))", "Unknown"},
        {"Writeln(IntToStr(GameTypeValue('mohaa')))", "2"},
        {"Writeln(IntToStr(GameTypeValue('no such game')))", "0"},
    };
    ExpectLines(RunLines("N: Integer;", "", Statements(cases)), cases);
}

// ---------------------------------------------------------------- screenshots

TEST_F(ApiGame, AScreenShotFromAnEventAnswersItsMembersButNotItsTimes) {
    struct Compile {
        const char* Expression;
        bool Compiles;
    };
    const Compile compiles[] = {
        {"Shot.Width + Shot.Height + Shot.Size + Shot.Method + Shot.Compression", true},
        {"Shot.Time", false},
        {"Shot.ClientTime", false},
    };
    for (const Compile& c : compiles) {
        const std::string file = Files.Write("c.pas", std::string("var Shot: TScreenShot; D: Double; begin D := ") +
                                                          c.Expression + "; end.");
        EXPECT_EQ(Cmd("script.test " + file) == "no errors found.", c.Compiles) << c.Expression;
    }

    auto lines = Listen("shots",
                        "var Target: String;\n"
                        "procedure OnClientShotCaptured(C: TqvClient; Shot: TScreenShot);\n"
                        "begin\n"
                        "  Writeln(IntToStr(Shot.Width) + 'x' + IntToStr(Shot.Height) + ' ' +\n"
                        "          IntToStr(Shot.Size) + ' ' + IntToStr(Shot.Method) + ' ' + IntToStr(Shot.Compression));\n"
                        "  if Shot.Complete then Writeln('complete') else Writeln('partial');\n"
                        "  Shot.Width := Shot.Width * 2;\n"
                        "  Shot.WriteToFile(Target);\n"
                        "  Writeln('written');\n"
                        "end;\n"
                        "begin Target := ParamStr(1); end.",
                        Files.Path + "/shot.jpg");
    TScreenShot shot;
    shot.Width = 320;
    shot.Height = 200;
    shot.Method = 2;
    shot.Compression = 75;
    shot.Size = 4;
    shot.WriteChunk(0, "ab", 2);
    {
        TLockHold hold(GlobalCommandLock());
        EXPECT_THROW(ScriptEvents().OnClientShotCaptured(nullptr, &shot), Exception);
        EXPECT_EQ(*lines, (std::vector<std::string>{"320x200 4 2 75", "partial"}));
        shot.WriteChunk(2, "cd", 2);
        lines->clear();
        ScriptEvents().OnClientShotCaptured(nullptr, &shot);
    }
    EXPECT_EQ(*lines, (std::vector<std::string>{"640x200 4 2 75", "complete", "written"}));
    EXPECT_EQ(shot.Width, 1280);
    std::ifstream written(Files.Path + "/shot.jpg", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "abcd");
}

// ---------------------------------------------------------------- ban files

TEST_F(ApiGame, ABanFileScriptAddsFindsSavesAndLoads) {
    const std::string file = Files.Path + "/banned.cfg";
    const std::vector<TStatementCase> cases = {
        {"F.AddIp('10.0.0.1', 'wallhack', ''); F.AddIp('10.0.0.1', '', 'ignored'); B := F.FindByIp('10.0.0.1');"
         " Writeln(B.HostName + '/' + B.Reason + '/' + B.Wonid)",
         "10.0.0.1/wallhack/"},
        {"F.AddId('STEAM_0:1:5', 'aim;bot', 'host'); B := F.FindById('STEAM_0:1:5');"
         " Writeln(B.Wonid + '/' + B.Reason + '/' + B.HostName)",
         "STEAM_0:1:5/aim;bot/host"},
        {"if F.FindById('') = nil then Writeln('none') else Writeln('found')", "none"},
        {"if F.Changed then Writeln('changed') else Writeln('same')", "changed"},
        {"F.Save(ParamStr(1)); if F.Changed then Writeln('changed') else Writeln(F.FileName)", file},
        {"B.Reason := 'edited'; Writeln(F.FindById('STEAM_0:1:5').Reason)", "edited"},
        {"F.Clear; if Assigned(B) then Writeln('kept') else Writeln('nil')", "nil"},
        {"F.Load(''); Writeln(F.FindById('STEAM_0:1:5').Reason + '/' + F.FindByIp('10.0.0.1').Reason)",
         "host aim bot/wallhack"},
    };
    std::string source = "var F: TBanFile; B: TBan;\nbegin\n  F := TBanFile.Create;\n";
    for (const TStatementCase& c : cases) source += "  " + c.Statement + ";\n";
    ExpectLines(Lines(Run("bans", source + "end.", file)), cases);
    std::ifstream saved(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}),
              "addip 0 10.0.0.1 //wallhack\r\nbanid 0 STEAM_0:1:5 //host aim bot\r\n");
}

// ---------------------------------------------------------------- players and game servers

// A Half-Life server whose every answer ends at once (the client waits for
// no more) and whose status lists Players players.
FakeHalfLifeServer::Behaviour PromptServer(const std::shared_ptr<std::atomic<int>>& players) {
    FakeHalfLifeServer::Behaviour behaviour;
    behaviour.CommandAnswer = [players](const std::string& command) {
        return FakeHalfLifeServer::StatusAnswer(command == "status" ? testsupport::HalfLifeStatusText(*players)
                                                                    : "ran " + command);
    };
    return behaviour;
}

class ApiGameServer : public ApiGame {
protected:
    void SetUp() override {
        ApiGame::SetUp();
        Server = AddServer("hl", "hl", Hl.Port());
    }
    std::string Port() const { return std::to_string(Hl.Port()); }
    std::vector<std::string> ServerLines(const std::vector<TStatementCase>& cases) {
        return RunLines("L: TGameServerList; S: TGameServer; P: TGameClient; A: TGameClientArray; R: String;",
                        "  L := GetGameServerList; S := L.FindByName('hl'); P := S.FindByUserID(101);",
                        Statements(cases));
    }

    std::shared_ptr<std::atomic<int>> Players = std::make_shared<std::atomic<int>>(2);
    FakeHalfLifeServer Hl{PromptServer(Players)};
    TGameServer* Server = nullptr;
};

TEST_F(ApiGameServer, AServerAnswersItsMembersAsItsCommandsDo) {
    const std::vector<TStatementCase> cases = {
        {"Writeln(L.GetPath)", "gameserver"},
        {"if L.FindByID(1) = S then Writeln('by id')", "by id"},
        {"if L.FindByAddress('127.0.0.1:" + Port() + "') = S then Writeln('by address')", "by address"},
        {"if (L.GameServer[0] = S) and not Assigned(L.GameServer[1]) then Writeln('by index')", "by index"},
        {"if Assigned(L.FindByName('none')) then Writeln('?') else Writeln('no server')", "no server"},
        {"A := S.GetPlayerList; Writeln(IntToStr(GetArrayLength(A)) + ' ' + A[1].RealName)", "2 Player 2"},
        {"Writeln(S.GameClient[0].RealName + '/' + S.FindByName('Player 2').RealName)", "Player 1/Player 2"},
        {"Writeln(S.FindByID(2).RealName + '/' + S.FindByUniqueID('steam_0:1:1002').RealName)", "Player 2/Player 2"},
        {"if not Assigned(S.GameClient[2]) and not Assigned(S.FindByUserID(7)) then Writeln('no player')",
         "no player"},
        {"Writeln(IntToStr(S.GameType))", "1"},
        {"Writeln(S.GetString(GS_SAYCOMMAND, 'x') + ' ' + S.GetString('Nothing', 'fallback'))", "Say fallback"},
        {"Writeln(IntToStr(S.GetInteger(GS_SAYWIDTH, 0) + S.GetInteger('Nothing', 7)))", "70"},
        {"if S.DoRcon('echo hi', R) then Writeln(R)", std::string("ran echo hi\0", 12)},
        {"if S.DoRconNonBlocking('echo nb', R) then Writeln(R)", "OK"},
        {"if S.DoSay('hello there', R) then Writeln(R)", "OK"},
        {"Writeln(S.DoStatusBlocking)", "done."},
        {"Writeln(S.DoStatusNonBlocking)", "non-blocking call"},
        {"if S.DoRconNonBlockingList(Explode('echo a;echo b', ';', '\"'), R) then Writeln(R)", "OK"},
        {"Writeln(S.Run(Explode('status', '.', '\"'), Explode('', ' ', '\"'), ''))", "done."},
        {"Writeln(L.Run(Explode('add', '.', '\"'), Explode('s9', ' ', '\"'), 's9'))", "gameserver.s9"},
        {"Writeln(IntToStr(S.Variable.VarInteger[GS_SAYWIDTH]) + ' ' + L.Variable.GetPair('AuthLevel'))", "63 11"},
        {"S.RunTrigger('var.set trig %server'); Writeln('triggered')", "triggered"},
        {"Writeln(Copy(S.Settings, 1, 5))", "// hl"},
        {"if Pos('Say <message>', S.Help) > 0 then Writeln('help')", "help"},
        {"S.GameType := GT_Q3; Writeln(IntToStr(S.GameType) + ' ' + S.GetString(GS_GAMETYPE, '')); S.GameType := GT_HL",
         "6 Quake3"},
    };
    ExpectLines(ServerLines(cases), cases);
    EXPECT_EQ(Cmd("var.trig.noquotes"), "gameserver.hl");
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Hl.Commands().size() >= 9; }, 5000));
    const std::vector<std::string> sent = Hl.Commands();
    EXPECT_NE(std::find(sent.begin(), sent.end(), "echo nb"), sent.end());
    for (const char* command : {"Say hello there", "echo a", "echo b"})
        EXPECT_NE(std::find(sent.begin(), sent.end(), command), sent.end()) << command;
}

TEST_F(ApiGameServer, APlayerAnswersItsMembers) {
    const std::vector<TStatementCase> cases = {
        {"Writeln(P.RealName + ' ' + IntToStr(P.UserId) + ' ' + P.UniqueId + ' ' + IntToStr(P.StatusIndex))",
         "Player 1 101 steam_0:1:1001 1"},
        {"if P.IsAuthed or Assigned(P.qvClient) then Writeln('linked') else Writeln('alone')", "alone"},
        {"Writeln(P.Variable.GetPair(GC_PING) + ' ' + P.Variable.GetPair(GC_NAME))", "21 Player 1"},
        {"Writeln(P.Run(Explode('kick', '.', '\"'), Explode('so long', ' ', '\"'), 'so long'))",
         std::string("ran kick # 101 so long\0", 23)},
        {"if Assigned(P.Variable) and Assigned(S.Variable) and Assigned(L.Variable) then Writeln('variables')",
         "variables"},
        {"P.UniqueId := 'STEAM_ID_LAN'; Writeln(P.UniqueId)", "steam_0:1:1001"},
        {"P.UniqueId := 'STEAM_0:0:42'; if S.FindByUniqueID('STEAM_0:0:42') = P then Writeln(P.UniqueId)",
         "STEAM_0:0:42"},
        {"P.UserId := 300; if S.FindByUserID(300) = P then Writeln('user id')", "user id"},
        {"P.RealName := 'Renamed'; Writeln(S.GameClient[0].RealName)", "Renamed"},
        {"Writeln(P.KickMe('bye'))", std::string("ran kick # 300 bye\0", 19)},
        {"P.RunTrigger('var.set ptrig %player'); Writeln('triggered')", "triggered"},
        {"Writeln('[' + P.Settings + ']')", "[]"},
        {"if Pos('Kick <reason>', P.Help) > 0 then Writeln('help')", "help"},
        {"Writeln(TGameClient.Create.KickMe('bye'))", "unknown server"},
    };
    ExpectLines(ServerLines(cases), cases);
    EXPECT_EQ(Cmd("var.ptrig.noquotes"), "gameserver.hl.[1]");
}

TEST_F(ApiGameServer, HostErrorsReachTheScriptWithTheirMessages) {
    const std::string folder = Files.Path;
    const struct {
        std::string Statement;
        std::string Reply;
    } cases[] = {
        {"Writeln(IntToStr(S.GetInteger(GS_SAYCOMMAND, 0)))",
         "Failed to execute script: 'Say' is not a valid integer value"},
        {"TBanFile.Create.Load('" + folder + "')", "Failed to execute script: Is a directory"},
        {"TBanFile.Create.Save('" + folder + "/no/such/dir/bans.cfg')",
         "Failed to execute script: No such file or directory"},
    };
    int n = 0;
    for (const auto& c : cases)
        EXPECT_EQ(Run("error" + std::to_string(n++),
                      "var S: TGameServer;\nbegin\n  S := GetGameServerList.FindByName('hl');\n  " + c.Statement +
                          ";\n  Writeln('not reached');\nend."),
                  c.Reply)
            << c.Statement;
}

// Made by a script and added to the list, a server is one like "add" makes;
// the list takes servers only, a server players only; what nothing holds
// goes with the script.
TEST_F(ApiGameServer, AScriptMadeServerInTheListWorksLikeOneAdded) {
    const std::vector<TStatementCase> cases = {
        {"S := TGameServer.Create; S.Name := 's2'; if GetGameServerList.Add(S) then Writeln(S.Path)", "gameserver.s2"},
        {"P := TGameClient.Create; if GetGameServerList.Add(P) then Writeln('in the list') else Writeln('refused')",
         "refused"},
        {"if S.Add(P) then Writeln(P.Path)", "gameserver.s2.[1]"},
        {"Loose := TGameServer.Create; Loose.Name := 'loose'; Writeln(Loose.DoStatusBlocking)",
         "Server IP not specified, use .IP variable"},
    };
    ExpectLines(RunLines("S, Loose: TGameServer; P: TGameClient;", "", Statements(cases)), cases);
    Cmd("script.unload lines");
    EXPECT_EQ(Cmd("gs.s2.count"), "1");
    EXPECT_NE(Cmd("gs.settings").find("gameserver.add s2\n"), std::string::npos);
    for (const std::string& setting :
         std::vector<std::string>{"ip 127.0.0.1", "port " + Port(), "rconpassword secret", "gametype hl"})
        Cmd("gs.s2." + setting);
    EXPECT_EQ(Cmd("gs.s2.status"), "done.");
    EXPECT_EQ(Cmd("gs.s2.count"), "2");
}

// A kick reason is put into the command unquoted: CR, LF, NUL and ";" in it
// must not make a second command, from a script or from the command.
TEST_F(ApiGameServer, AKickReasonStaysOneCommand) {
    EXPECT_EQ(ServerLines({{"Writeln(P.KickMe('cheat;quit'#13#10'x'#0'y'))", ""}}).size(), 1u);
    EXPECT_EQ(Hl.Commands().back(), "kick # 101 cheat quit  x y");
    Cmd("gs.hl.[1].kick \"a;b\"");
    EXPECT_EQ(Hl.Commands().back(), "kick # 101 \"a b\"");
}

// The walk of an ONGAMESERVERSTATUS over a real status pass: every player's
// numbers and name read in turn, the name into one variable each time (its
// text in the block it had, but never in one another variable shares).
TEST_F(ApiGameServer, AStatusWalkReadsEachPlayersValuesInTurn) {
    *Players = 12;
    const std::vector<std::string> lines = RunLines(
        "S: TGameServer; A: TGameClientArray; V: TGameClientVariables; I, T: Integer; N, K, Last: String;",
        "  S := GetGameServerList.FindByName('hl');",
        {"Writeln(S.DoStatusBlocking)",
         "A := S.GetPlayerList; T := 0; for I := 0 to GetArrayLength(A) - 1 do begin V := A[I].Variable; "
         "T := T + V.VarInteger[GC_SCORE] + V.VarInteger[GC_PING]; if I = 1 then K := Last; "
         "Last := V.GetPair(GC_NAME); N := N + Last + ',' end; Writeln(IntToStr(T) + '/' + K + '/' + Last)",
         "Writeln(N)"});
    std::string names;
    for (int i = 1; i <= 12; ++i) names += testsupport::CannedPlayerName(i) + ",";
    EXPECT_EQ(lines, (std::vector<std::string>{"done.", "396/Player 1/Player 12", names}));
}

TEST_F(ApiGameServer, APlayerKeptAcrossAPassThatRemovesItIsNil) {
    *Players = 1;
    const std::vector<std::string> lines = RunLines(
        "S: TGameServer; P: TGameClient; A: TGameClientArray;",
        "  S := GetGameServerList.FindByName('hl'); P := S.FindByUserID(102); A := S.GetPlayerList;",
        {"Writeln(P.RealName)", "Writeln(S.DoStatusBlocking)",
         "if Assigned(P) or Assigned(A[1]) then Writeln('still there') else Writeln('nil')",
         "Writeln(IntToStr(GetArrayLength(A)) + ' ' + A[0].RealName)", "Writeln(P.RealName)"});
    ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "Player 2");
    EXPECT_EQ(lines[1], "done.");
    EXPECT_EQ(lines[2], "nil");
    EXPECT_EQ(lines[3], "2 Player 1");
    // The call on the freed player fails; it reaches no memory.
    EXPECT_EQ(lines[4].rfind("Failed to execute script:", 0), 0u) << lines[4];
}

// A client-service session as the players see one; counts what the
// matching pass would have it do.
class TFakeSession : public TClientSession {
public:
    explicit TFakeSession(const std::string& name) : TClientSession(false, VariableClassOf<TVariable>()) {
        SetName(name);
    }
    std::string TypeName() const override { return "Session"; }
    bool MatchesPlayerName(const std::string&) override { return false; }
    void Authenticate(TGameClient*) override { ++Told; }
    void Unauthenticate() override { ++Told; }
    void Write(const std::string&) override { ++Told; }
    bool IsConnected() override { return true; }
    int Told = 0;
};

TEST_F(ApiGameServer, WritingTheLinkKeepsOneRelationOnBothSides) {
    TFakeSession first("first"), second("second");
    TGameClient* one = nullptr;
    TGameClient* two = nullptr;
    auto link = [](TGameClient* player, TFakeSession& session) {
        player->SetClient(&session);
        session.SetGameClient(player);
    };
    // Who names whom, seen from all four.
    auto relation = [&] {
        auto name = [](TObjectLeaf* o) { return o ? o->Name() : std::string("-"); };
        return name(one->Client()) + " " + name(two->Client()) + " " + name(first.GameClient()) + " " +
               name(second.GameClient());
    };
    struct Case {
        const char* Statement;
        const char* Relation;   // one's client, two's, first's player, second's
        const char* Reply;
    };
    const Case cases[] = {
        {"One.qvClient := Two.qvClient", "second - - Player 1", ""},
        {"One.qvClient := One.qvClient", "first second Player 1 Player 2", ""},
        {"Two.qvClient := nil", "first - Player 1 -", ""},
        {"One.qvClient := GetGameServerList", "first second Player 1 Player 2",
         "Failed to execute script: Invalid class typecast"},
    };
    for (const Case& c : cases) {
        {
            TLockHold hold(GlobalCommandLock());
            one = Server->FindByUserID(101);
            two = Server->FindByUserID(102);
            ASSERT_TRUE(one && two);
            LinkPlayerAndSession(one, nullptr);
            LinkPlayerAndSession(two, nullptr);
            link(one, first);
            link(two, second);
        }
        EXPECT_EQ(Run("link" + std::to_string(&c - cases),
                      std::string("var S: TGameServer; One, Two: TGameClient;\n"
                                  "begin\n"
                                  "  S := GetGameServerList.FindByName('hl'); One := S.FindByUserID(101); "
                                  "Two := S.FindByUserID(102);\n  ") +
                          c.Statement + ";\nend."),
                  c.Reply)
            << c.Statement;
        TLockHold hold(GlobalCommandLock());
        EXPECT_EQ(relation(), c.Relation) << c.Statement;
    }
    // No word and no trigger: the next matching pass tells them.
    EXPECT_EQ(first.Told + second.Told, 0);
    TLockHold hold(GlobalCommandLock());
    LinkPlayerAndSession(one, nullptr);
    LinkPlayerAndSession(two, nullptr);
}

// ---------------------------------------------------------------- a real Quake 3 server

class ApiGamePeer : public ApiGame {
protected:
    static void SetUpTestSuite() { FServer = std::make_unique<testsupport::OpenArenaServer>("secret"); }
    static void TearDownTestSuite() { FServer.reset(); }
    static std::unique_ptr<testsupport::OpenArenaServer> FServer;
};

std::unique_ptr<testsupport::OpenArenaServer> ApiGamePeer::FServer;

TEST_F(ApiGamePeer, AScriptRconsSaysAndPollsAQuakeServer) {
    AddServer("q3", "q3", FServer->Port());
    const std::vector<TStatementCase> cases = {
        {"if S.DoRcon('status', R) and (Pos('map: oa_dm1', R) > 0) then Writeln('status reply')", "status reply"},
        {"if S.DoSay('hello from a script', R) then Writeln(R)", "OK"},
        {"Writeln(S.DoStatusBlocking + ' ' + S.GetString(GS_MAP, ''))", "done. oa_dm1"},
    };
    ExpectLines(RunLines("S: TGameServer; R: String;", "  S := GetGameServerList.FindByName('q3');", Statements(cases)),
                cases);
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return FServer->Log().find("Rcon from 127.0.0.1: Say hello from a script\n") != std::string::npos; },
        5000));
}

}  // namespace
}  // namespace korvex::testing
