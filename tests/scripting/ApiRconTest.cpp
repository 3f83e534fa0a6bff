// The script API of the rcon clients, the rcon ports and their challenges,
// the FTP destinations and the process id: scripts run by "script.run"
// against the fake game servers, a real Quake 3 server and a real FTP
// server, ports switched from their own requests, and objects a script keeps
// past their end.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "ScriptFixtures.h"
#include "client/FtpUploaderObject.h"
#include "game/Rcon.h"
#include "platform/ThreadTracker.h"
#include "scripting/Script.h"
#include "support/ChildProcess.h"
#include "support/FakeHalfLifeServer.h"
#include "support/FakeMohaaServer.h"
#include "support/FtpTestServer.h"
#include "support/OpenArenaServer.h"
#include "support/TestUtil.h"

namespace korvex::testing {
namespace {

using testsupport::FakeHalfLifeServer;
using testsupport::FakeMohaaServer;

class ApiRcon : public ScriptListFixture {
protected:
    void SetUp() override {
        ScriptListFixture::SetUp();
        CreateGlobalFtpUploadList();
    }
    void TearDown() override {
        {
            TLockHold hold(GlobalCommandLock());
            GetFtpUploadList()->FreeChildren();
        }
        FreeGlobalFtpUploadList();
        ScriptListFixture::TearDown();
        EXPECT_TRUE(platform::WaitForTrackedThreads(5000));
    }
    // script.run's reply; the script is gone afterwards.
    std::string RunOnce(const std::string& source, const std::string& params = "") {
        const std::string name = "t" + std::to_string(++FRuns);
        const std::string reply = Run(name, source, params);
        Cmd("script.unload " + name);
        return reply;
    }

private:
    int FRuns = 0;
};

// ---------------------------------------------------------------- listings

TEST(ApiRconListing, TheUnitsDeclareWhatScriptsSee) {
    const std::string sendRCon = "method Function SendRCon( Cmd, Password : String; var Response : String) : Boolean";
    EXPECT_EQ(BindingUnitListing("uKsI_Rcon"), (std::vector<std::string>{
                                                   "class TRcon TObject",
                                                   "method Constructor Create( Server : String; Port : Integer)",
                                                   sendRCon,
                                                   "class TGorvin TRcon",
                                                   sendRCon,
                                                   "class TMOHAARcon TRcon",
                                                   sendRCon,
                                                   "class TVelmor TRcon",
                                                   sendRCon,
                                                   "class TJaskel TRcon",
                                                   sendRCon,
                                                   "class TLumbra TVelmor",
                                                   "class TBFRCON TRcon",
                                                   sendRCon,
                                               }));
    EXPECT_EQ(BindingUnitListing("uKsI_RconServer"),
              (std::vector<std::string>{
                  "class TChallenge TObject",
                  "property Id String 1",
                  "property Data String 0",
                  "property PeerIp String 0",
                  "property PeerPort Integer 0",
                  "method Function ChallengeAge : TDateTime",
                  "method Constructor Create",
                  "class TRconServer TObject",
                  "skipped property OnRemoteCommand TOnRemoteCommand 0",
                  "property Enabled Boolean 0",
                  "method Constructor Create( ListenPort : Integer; BindHost : String)",
              }));
    EXPECT_EQ(BindingUnitListing("uKsI_FtpUploaderObject"),
              (std::vector<std::string>{
                  "placeholder TFtpUpload TObject",
                  "class TFtpUploadList TObjectNode",
                  "property FtpUpload TFtpUpload integer 1",
                  "method Constructor Create",
                  "class TFtpUpload TObjectLeaf",
                  "method Constructor create( Server : String; Port : Integer; User, password : String; Passive : "
                  "Boolean; Dir : String)",
                  "routine Function GetFtpUploadList : TFtpUploadList",
              }));
    EXPECT_EQ(BindingUnitListing("uKsI_SystemLibrary"),
              std::vector<std::string>{"routine Function GetProcessID : Cardinal"});
}

// ---------------------------------------------------------------- rcon clients

// Makes Class, holds it in a variable of type Var, sends ParamStr(2) with the
// password ParamStr(3) and writes the result and the reply.
std::string ExchangeScript(const std::string& var, const std::string& cls) {
    return "var R: " + var + "; S: String; Ok: Boolean;\n"
           "begin\n"
           "  R := " + cls + ".Create('127.0.0.1', StrToInt(ParamStr(1)));\n"
           "  S := 'before';\n"
           "  Ok := R.SendRCon(ParamStr(2), ParamStr(3), S);\n"
           "  Writeln(IntToStr(Ord(Ok)) + ' ' + S);\n"
           "end.";
}

TEST_F(ApiRcon, EachGameClassRunsItsOwnExchangeAlsoThroughATRconVariable) {
    FakeHalfLifeServer hl;
    FakeMohaaServer mohaa;
    FakeMohaaServer bf({.Kind = FakeMohaaServer::Dialect::Battlefield, .Password = "secret", .CommandAnswer = nullptr});
    struct Case {
        const char* Var;
        const char* Class;
        int Port;
        const char* Password;
        std::string Reply;
    };
    const std::string nul(1, '\0');
    const Case cases[] = {
        {"TGorvin", "TGorvin", hl.Port(), "secret", "1 ran status" + nul},
        {"TRcon", "TGorvin", hl.Port(), "nope", "0 Bad rcon_password.\n" + nul},
        {"TRcon", "TMOHAARcon", mohaa.Port(), "secret", "1 ran status"},
        {"TMOHAARcon", "TMOHAARcon", mohaa.Port(), "nope", "0 Bad rconpassword.\n"},
        // Battlefield's datagram has no blank before its NUL: the fake's
        // reading of it shows which exchange went out.
        // Its reply stays as collected, and a collected reply is a success.
        {"TRcon", "TBFRCON", bf.Port(), "secret", "1 print\nran status"},
        {"TBFRCON", "TBFRCON", bf.Port(), "nope", "1 print\nBad rconpassword.\n"},
        {"TRcon", "TMOHAARcon", bf.Port(), "secret", "1 ran status "},
        // The base class sends nothing and leaves the reply as it was.
        {"TRcon", "TRcon", mohaa.Port(), "secret", "0 before"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RunOnce(ExchangeScript(c.Var, c.Class), std::to_string(c.Port) + " status " + c.Password),
                  c.Reply + "\n")
            << c.Var << " := " << c.Class << " " << c.Password;
    EXPECT_TRUE(mohaa.Malformed().empty());
}

TEST_F(ApiRcon, QuakeEngineClassesTalkToARealServer) {
    if (!testsupport::OpenArenaServer::Installed()) GTEST_SKIP() << "openarena-server is not installed";
    testsupport::OpenArenaServer server("rconpw");
    const std::string source =
        "procedure Ask(R: TRcon; Password: String);\n"
        "var S: String; Ok: Boolean;\n"
        "begin\n"
        "  S := 'before';\n"
        "  Ok := R.SendRCon('status', Password, S);\n"
        "  if Copy(S, 1, 5) = 'map: ' then S := 'status';\n"
        "  Writeln(IntToStr(Ord(Ok)) + ' ' + S);\n"
        "end;\n"
        "var Port: Integer;\n"
        "begin\n"
        "  Port := StrToInt(ParamStr(1));\n"
        "  Ask(TLumbra.Create('127.0.0.1', Port), 'rconpw');\n"
        "  Ask(TVelmor.Create('127.0.0.1', Port), 'rconpw');\n"
        "  Ask(TJaskel.Create('127.0.0.1', Port), 'rconpw');\n"
        "  Ask(TLumbra.Create('127.0.0.1', Port), 'wrong');\n"
        "end.";
    EXPECT_EQ(RunOnce(source, std::to_string(server.Port())),
              "1 status\n1 status\n1 status\n0 Bad rconpassword.\n\n")
        << server.Log();
}

TEST_F(ApiRcon, ConstructorErrorsReachTheScript) {
    const char* source =
        "begin\n"
        "  try TGorvin.Create('127.0.0.1', 70000); except Writeln(ExceptionToString(ExceptionType, ExceptionParam)); end;\n"
        "  try TRcon.Create('127.0.0.1', -1); except Writeln(ExceptionToString(ExceptionType, ExceptionParam)); end;\n"
        "end.";
    EXPECT_EQ(RunOnce(source), "Invalid port 70000\nInvalid port -1\n");
}

// ---------------------------------------------------------------- ports and challenges

TEST_F(ApiRcon, ChallengesMadeByAScriptKeepWhatItSets) {
    // The language folds a constant 1 / 24 as an integer quotient (0): 1.0 keeps it real.
    const char* source =
        "var C: TChallenge;\n"
        "begin\n"
        "  C := TChallenge.Create;\n"
        "  C.Data := 'reply'#0'x'; C.PeerIp := '10.0.0.1'; C.PeerPort := 27015;\n"
        "  Writeln('[' + C.Id + '] ' + C.Data + ' ' + C.PeerIp + ':' + IntToStr(C.PeerPort));\n"
        "  if (C.ChallengeAge >= 0) and (C.ChallengeAge < 1.0 / 24) then Writeln('young');\n"
        "end.";
    EXPECT_EQ(RunOnce(source), std::string("[] reply\0x 10.0.0.1:27015\nyoung\n", 32));
}

TEST_F(ApiRcon, APortOfNoProtocolRaisesAbstractError) {
    const char* source =
        "var S: TRconServer;\n"
        "begin\n"
        "  S := TRconServer.Create(0, '127.0.0.1');\n"
        "  try S.Enabled := True; except Writeln(ExceptionToString(ExceptionType, ExceptionParam)); end;\n"
        "  try if S.Enabled then Writeln('on'); except Writeln(ExceptionToString(ExceptionType, ExceptionParam)); end;\n"
        "end.";
    EXPECT_EQ(RunOnce(source), "Abstract Error\nAbstract Error\n");
}

// A port switched off from its own request answers that request and then
// stops listening; switched off and on again it stays on; the other port is
// switched at once, from either port's thread.
const char* const kSwitchScript =
    "var G, D: TRconServer;\n"
    "function Mine(S: TObject): TRconServer; begin if S = G then Result := G else Result := D; end;\n"
    "function Other(S: TObject): TRconServer; begin if S = G then Result := D else Result := G; end;\n"
    "procedure OnRconCommand(S: TObject; Pw, Cmd, Ip: String; Port: Integer; var Reply: String);\n"
    "begin\n"
    "  if Cmd = 'off' then Mine(S).Enabled := False\n"
    "  else if Cmd = 'offon' then begin Mine(S).Enabled := False; Mine(S).Enabled := True; end\n"
    "  else if Cmd = 'other' then Other(S).Enabled := False\n"
    "  else if Cmd = 'on' then Other(S).Enabled := True;\n"
    "  Reply := Cmd + ' ' + IntToStr(Ord(Mine(S).Enabled)) + IntToStr(Ord(Other(S).Enabled));\n"
    "end;\n"
    "procedure Initialization;\n"
    "begin\n"
    "  G := CreateGorvinServer(StrToInt(ParamStr(1)), '127.0.0.1');\n"
    "  D := CreateDastriServer(StrToInt(ParamStr(2)), '127.0.0.1');\n"
    "end;\n"
    "begin end.";

std::string Ask(TRcon& client, const std::string& command) {
    std::string response;
    try {
        if (!client.SendRCon(command, "pw", response)) response = "false: " + response;
    } catch (const std::exception& e) {
        response = ExceptionMessage(e);
    }
    std::erase(response, '\0');  // Half-Life reply datagrams end with two NULs
    return response;
}

bool Refused(int port) {
    try {
        TDastri probe("127.0.0.1", port);
        return false;
    } catch (const ESocketError&) {
        return true;
    }
}

TEST_F(ApiRcon, PortsAreSwitchedFromTheirOwnRequests) {
    const int udp = testsupport::FreePort(true);
    const int tcp = testsupport::FreePort();
    Load("me", kSwitchScript);
    ASSERT_EQ(Cmd("script.me.execute " + std::to_string(udp) + " " + std::to_string(tcp)), "");
    TRconOptions quick = TGorvin::DefaultOptions();
    quick.ReplyWaitMs = 300;  // the port answers in one datagram
    TGorvin gorvin("127.0.0.1", udp, quick);
    auto dastri = std::make_unique<TDastri>("127.0.0.1", tcp);
    // Replies: the command, then Enabled of the asked port and of the other.
    EXPECT_EQ(Ask(gorvin, "offon"), "offon 11");
    EXPECT_EQ(Ask(gorvin, "off"), "off 01");
    EXPECT_EQ(Ask(*dastri, "state"), "state 10");
    EXPECT_EQ(Ask(*dastri, "on"), "on 11");
    EXPECT_EQ(Ask(gorvin, "hello"), "hello 11");

    EXPECT_EQ(Ask(*dastri, "off"), "off 01");
    dastri.reset();
    // Switched off from its own request: once the reply is out.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Refused(tcp); }));
    EXPECT_EQ(Ask(gorvin, "on"), "on 11");

    dastri = std::make_unique<TDastri>("127.0.0.1", tcp);
    EXPECT_EQ(Ask(*dastri, "other"), "other 10");
    EXPECT_EQ(Ask(*dastri, "on"), "on 11");
    EXPECT_EQ(Ask(gorvin, "other"), "other 10");
    dastri.reset();
    EXPECT_TRUE(Refused(tcp));
    Cmd("script.unload me");
}

// ---------------------------------------------------------------- FTP destinations

TEST_F(ApiRcon, FtpDestinationsTakeOnlySafeTexts) {
    struct Case {
        const char* Args;
        const char* Reply;
    };
    const Case cases[] = {
        {"'127.0.0.1', 21, 'u', 'p', True, 'pub/'", "made\n"},
        {"'127.0.0.1'#10'STOR x', 21, 'u', 'p', True, 'pub/'", "Bad parameter value\n"},
        {"'127.0.0.1', 21, 'u'#13, 'p', False, 'pub/'", "Bad parameter value\n"},
        {"'127.0.0.1', 21, 'u', 'p'#0, True, 'pub/'", "Bad parameter value\n"},
        {"'127.0.0.1', 21, 'u', 'p', True, 'pub/'#13#10'DELE a'", "Bad parameter value\n"},
    };
    for (const Case& c : cases) {
        const std::string source = std::string("var U: TFtpUpload;\nbegin\n  try U := TFtpUpload.create(") + c.Args +
                                   "); Writeln('made'); except Writeln(ExceptionToString(ExceptionType, ExceptionParam)); end;\n"
                                   "end.";
        EXPECT_EQ(RunOnce(source), c.Reply) << c.Args;
    }
}

TEST_F(ApiRcon, TheGlobalListAndItsDestinationsAreLive) {
    EXPECT_EQ(Cmd("ftpupload.add s1 127.0.0.1 21 u pw passive pub/"), "ftpupload.s1");
    const char* source =
        "var L: TFtpUploadList;\n"
        "begin\n"
        "  L := GetFtpUploadList;\n"
        "  if L.FtpUpload[0] <> nil then Writeln('s1');\n"
        "  if L.FtpUpload[1] = nil then Writeln('none at 1');\n"
        "  if L.FtpUpload[-1] = nil then Writeln('none at -1');\n"
        "end.";
    EXPECT_EQ(RunOnce(source), "s1\nnone at 1\nnone at -1\n");
}

// The destination a script made goes to pyftpdlib with the script's values;
// added to the global list, the list holds it, so the script's end leaves it
// alone; one the script kept for itself goes with the script.
TEST_F(ApiRcon, AScriptMadeDestinationUploadsFromTheTree) {
    if (!testsupport::FtpTestServer::Installed()) GTEST_SKIP() << "pyftpdlib is not installed";
    testsupport::FtpTestServer server;
    testsupport::TempDir local;
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(local.Path());  // "upload" names files relative to the daemon's folder
    std::ofstream("a.txt", std::ios::binary) << "one\r\ntwo";
    const char* source =
        "var U, Own: TFtpUpload;\n"
        "begin\n"
        "  U := TFtpUpload.create('127.0.0.1', StrToInt(ParamStr(1)), 'korvex', 'pw', True, 'pub/');\n"
        "  Own := TFtpUpload.create('127.0.0.1', StrToInt(ParamStr(1)), 'korvex', 'pw', False, 'own/');\n"
        "  U.Name := 'made';\n"
        "  if GetFtpUploadList.Add(U) then Writeln(GetFtpUploadList.FtpUpload[0].Name);\n"
        "  Writeln(Execute('ftpupload.made.upload a.txt', nil));\n"
        "end.";
    EXPECT_EQ(RunOnce(source, std::to_string(server.Port())), "made\n\n");
    EXPECT_NE(Cmd("ftpupload.made.info").find(" ftp://korvex@127.0.0.1:" + std::to_string(server.Port()) + "/pub/ "),
              std::string::npos);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return server.FileAt("pub/a.txt") == "one\r\ntwo"; }, 10000))
        << server.Log();
    EXPECT_EQ(Cmd("ftpupload.made.upload a.txt"), "");  // still there after the script
    EXPECT_TRUE(server.WaitForCommand("STOR a.txt", 10000, 2)) << server.Log();
    std::filesystem::current_path(previous);
}

// A script keeps the list across its end, and a destination of it; it asks
// about them from requests of its own port. Nil comparisons see the handles
// kept; a call through one that is gone fails as a call on nil would.
TEST_F(ApiRcon, KeptListsAreNeverUsedOnceFreed) {
    const char* source =
        "var D: TRconServer; U: TFtpUpload; L: TFtpUploadList;\n"
        "procedure OnRconCommand(S: TObject; Pw, Cmd, Ip: String; Port: Integer; var Reply: String);\n"
        "begin\n"
        "  if Cmd = 'keep' then L := GetFtpUploadList;\n"
        "  Reply := Cmd + ' ' + IntToStr(Ord(GetFtpUploadList <> nil));\n"
        "  try\n"
        "    U := L.FtpUpload[0];\n"
        "    Reply := Reply + IntToStr(Ord(U <> nil));\n"
        "  except\n"
        "    Reply := Reply + ' ' + ExceptionToString(ExceptionType, ExceptionParam);\n"
        "  end;\n"
        "end;\n"
        "procedure Initialization; begin D := CreateDastriServer(StrToInt(ParamStr(1)), '127.0.0.1'); end;\n"
        "begin end.";
    const int tcp = testsupport::FreePort();
    EXPECT_EQ(Cmd("ftpupload.add s1 127.0.0.1 21 u pw passive pub/"), "ftpupload.s1");
    Load("keeper", source);
    ASSERT_EQ(Cmd("script.keeper.execute " + std::to_string(tcp)), "");
    TDastri dastri("127.0.0.1", tcp);
    EXPECT_EQ(Ask(dastri, "keep"), "keep 11");
    EXPECT_EQ(Cmd("ftpupload.s1.destroy"), "Destroyed");
    EXPECT_EQ(Ask(dastri, "destroyed"), "destroyed 10");
    FreeGlobalFtpUploadList();
    EXPECT_EQ(Ask(dastri, "freed"), "freed 0 Could not call proc");
    CreateGlobalFtpUploadList();
    EXPECT_EQ(Ask(dastri, "again"), "again 1 Could not call proc");  // the old list stays gone
    Cmd("script.unload keeper");
}

// ---------------------------------------------------------------- the process id

TEST_F(ApiRcon, GetProcessIDIsTheDaemons) {
    EXPECT_EQ(RunOnce("begin Writeln(IntToStr(GetProcessID)); end."), std::to_string(::getpid()) + "\n");
}

}  // namespace
}  // namespace korvex::testing
