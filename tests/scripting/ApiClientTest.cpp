// The client service as scripts see it: the units' listings, the constants,
// the members of a connected client and of the node driven by real client
// programs through the listener, the player link written from a script, and
// clients that leave while a script still holds them.
#include <gtest/gtest.h>

#include "ScriptFixtures.h"
#include "client/ClientCheckCodec.h"
#include "client/ReaderQVServer.h"
#include "client/qvClient.h"
#include "client/qvServer.h"
#include "core/ReaderNet.h"
#include "game/GameServer.h"
#include "tests/core/LogRecorder.h"
#include "tests/support/qvTestClientConnection.h"
#include "tests/support/qvTestClientProgram.h"

namespace korvex::testing {
namespace {

namespace tc = testclient;
using M = tc::MessagePacket;

// The listener on a free port, the node, the game-server list and the
// script list; each test connects the client programs it needs.
class ClientApi : public InputRootsFixture {
protected:
    void SetUp() override {
        InputRootsFixture::SetUp();
        CreateGlobalGameServerList();
        CreateGlobalqvServer();
        CreateGlobalScriptList();
        RegisterNetworkInputs();
        RegisterClientInputs();
        NodeLog = Record(*GetqvServer()->Log());
        ASSERT_EQ(Cmd("input.add qv qvserver 0 127.0.0.1"), "input.\"qv\"");
        Cmd("input.qv.floodprotection disable");
        TLockHold hold(GlobalCommandLock());
        Port = static_cast<std::uint16_t>(dynamic_cast<TReaderQVServer*>(Inputs->FindByName("qv"))->BoundPort());
    }
    void AfterInputsFreed() override {
        FreeGlobalScriptList();
        {
            TLockHold hold(GlobalCommandLock());
            GetqvServer()->FreeChildren();
        }
        FreeGlobalGameServerList();
        FreeGlobalqvServer();
    }
    static std::string Cmd(const std::string& line) { return Execute(line, nullptr); }

    // A client program past the handshake and its first query, answering pings.
    std::unique_ptr<tc::TestClientConnection> Connect() {
        const std::size_t before = ClientCount();
        auto client = std::make_unique<tc::TestClientConnection>(Port);
        EXPECT_TRUE(client->Handshake(20).Accepted);
        client->ReceiveUntil([](const tc::Packet& p) { return p.Is<tc::StatusPacket>(); });
        client->SetEchoPings(true);
        EXPECT_TRUE(WaitUntil([&] { return ClientCount() == before + 1; }, 5000));
        return client;
    }
    static std::size_t ClientCount() {
        TLockHold hold(GlobalCommandLock());
        return GetqvServer()->GetClientList().size();
    }
    static TqvClient* ClientAt(int index) { return GetqvServer()->GetClient(index); }

    // script.run of a source: its Writeln lines, or its failure. The
    // script is unloaded afterwards (FINALIZATION, its objects freed).
    std::string RunScript(const std::string& source) {
        const std::string reply = Cmd("script.run s " + Files.Write("s.pas", source));
        Cmd("script.unload s");
        return reply;
    }
    // What reached the program (pings aside) up to a marker.
    std::vector<tc::Packet> UntilMark(tc::TestClientConnection& client) {
        {
            TLockHold hold(GlobalCommandLock());
            ClientAt(0)->Write("~mark");
        }
        std::vector<tc::Packet> skipped, sent;
        client.ReceiveUntil([](const tc::Packet& p) { return p.Is<M>() && p.As<M>().Text == "~mark"; }, 5000,
                            &skipped);
        for (const tc::Packet& p : skipped)
            if (!p.Is<M>() || p.As<M>().Code != tc::toclient::Ping) sent.push_back(p);
        return sent;
    }
    std::vector<M> MessagesUntilMark(tc::TestClientConnection& client) {
        std::vector<M> messages;
        for (const tc::Packet& p : UntilMark(client))
            if (p.Is<M>()) messages.push_back(p.As<M>());
        return messages;
    }

    std::uint16_t Port = 0;
    std::shared_ptr<TRecordedLines> NodeLog;
    TScriptFolder Files;
};

// A script whose main block has C, the first client, and N, the node.
std::string WithFirstClient(const std::string& body) {
    return "var C: TqvClient; N: TqvServer; L: TqvClientArray;\n"
           "begin N := GetqvServer; C := N.Client[0];\n" +
           body + "\nend.";
}

// The compile halves, typed from the units' descriptions: what the compiler
// is given, in order, with every constant's spelling and value, and the one
// member it drops (GetLog names TWriterList, which no unit declares).
// QC_TIME_AUTHED is "TimeAuthed", the name the client stores the time under.
TEST(ClientApiListing, EachUnitDeclaresWhatItsDescriptionLists) {
    const struct {
        const char* Unit;
        const char* Lines;
    } units[] = {
        {"uKsI_qvClient", R"(placeholder TqvClientVariables TObject
type TShotStatus ( sNone, sDownloading, sComplete )
class TqvClient TObjectLeaf
property Variable TqvClientVariables 1
property GameClient TGameClient 0
property GameClientValue Integer 0
method Function GetValue( Name : String) : String
method Function GetGameServer : TObject
method Function SaveShot( const Filename : String) : String
method Procedure Writeln( Line : String; MessageType : Integer)
method Function Info : String
method Function qvServer : TObject
method Procedure RunTrigger( const Trigger : String)
method Function ConfigString( Name : String; DefaultValue : String) : String
method Function ConfigInteger( Name : String; DefaultValue : Integer) : Integer
method Function Settings : String
method Function Help : String
method Function Run( const Cmd, Params : TStringArray; ParamStr : String) : string
method Function IsAuthed : Boolean
method Procedure SetTitle( Title : String)
method Procedure Write( Line : String)
method Procedure SendBanner( const filename : String)
method Procedure SendBannerURL( const URL : String)
method Procedure SendInfo( const Line : Integer; const Msg, Url, Tip : String)
method Procedure QueryStatus( Flags : Integer)
method Procedure QueryA3D
method Procedure QueryProcesses( FullScan : Boolean)
method Procedure QueryCustomSounds( SubDirectory : String)
method Procedure QueryProcessChecksum
method Procedure ScanCheats( const SearchFor : TStringArray; FastScan : Boolean; DelayedScan : Boolean)
method Procedure RequestDisconnect
method Procedure RequestToDownloadVersion( Version : Integer)
method Procedure RequestScreenshot
method Function RegulatedScreenshots( ShotsPerHour : Double) : boolean
method Procedure SendPing
class TqvClientVariables TVariable
method Function IsVariableAllowed( Name, Value : String) : String
constant QC_NAME String 'Name'
constant QC_IDCLIENT String 'IdClient'
constant QC_IDSERVER String 'IdServer'
constant QC_IP String 'IP'
constant QC_PORT String 'Port'
constant QC_SERVERIP String 'ServerIP'
constant QC_SERVERPORT String 'ServerPort'
constant QC_WINE String 'Wine-mode'
constant QC_GAMEACTIVE String 'GameActive'
constant QC_GAMERUNNING String 'GameRunning'
constant QC_GAMETYPE String 'GameType'
constant QC_SYSTEMID String 'SystemId'
constant QC_ONSYSTEMID String 'OnSystemId'
constant QC_ONAUTHED String 'OnAuthed'
constant QC_ONUNAUTHED String 'OnUnauthed'
constant QC_UNIQUEID String 'UniqueId'
constant QC_ONCONNECT String 'OnConnect'
constant QC_ONDISCONNECT String 'OnDisconnect'
constant QC_ONVERSION String 'OnVersion'
constant QC_AUTH_TIME String 'AuthTime'
constant QC_TIME_AUTHED String 'TimeAuthed'
constant QC_UNAUTH_TIME String 'UnauthTime'
constant QC_AUTH_SERVER String 'AuthServer'
constant QC_AUTH_SERVERADDR String 'AuthServerAddr'
constant QC_AUTH_NAME String 'AuthName'
constant QC_PINGINTERVAL String 'PingInterval'
constant QC_DEFAULT_PINGINTERVAL LongInt 10
constant QC_MAXPING String 'MaxPing'
constant QC_DEFAULT_MAXPING LongInt 10
constant QC_ONMAXPING String 'OnMaxPing'
constant QC_LASTPING String 'Ping'
constant QC_ONCONNTRACKERUNAVAILABLE String 'OnConnTrackerUnavailable'
constant QC_SHOT_CAPTURED String 'ShotsCaptured'
constant QC_SHOT_DOWNLOADED String 'ShotsDownloaded'
constant QC_SHOT_CAPTUREMETHOD String 'ShotCaptureMethod'
constant QC_SHOT_RATE String 'ShotLastTransferRate'
constant QC_SHOT_ONCAPTURED String 'OnShotCaptured'
constant QC_SHOT_ONDOWNLOADED String 'OnShotDownloaded'
constant QC_SHOT_ONTOOSLOW String 'OnMinimumRate'
constant QC_SHOT_LASTSHOTFILE String 'LastShotFile'
constant QC_CONN_SERVER String 'ConnServer'
constant QC_CONN_LOCALADDRESS String 'ConnLocalAddress'
constant QC_CONN_PUBLICADDRESS String 'ConnPublicAddress'
constant QC_CONN_LOCALIP String 'ConnLocalIP'
constant QC_CONN_PUBLICIP String 'ConnPublicIP'
constant QC_CONN_LOCALPORT String 'ConnLocalPort'
constant QC_CONN_PUBLICPORT String 'ConnPublicPort'
constant QC_CONN_CLIENTTIME String 'ConnClientTime'
constant QC_CONN_TIME String 'ConnTime'
constant QC_CONN_USERID String 'ConnUserId'
constant QC_CONN_TRACKED String 'ConnTracked'
constant QC_CONN_TRACKER String 'ConnTrackerAvailable'
constant QC_PROCESSCHECKSUM String 'ProcessChecksum'
constant QC_FILECHECKSUM String 'FileChecksum'
constant QC_LEGALPROCESSCHECKSUM String 'LegalProcessChecksum'
constant QC_LEGALFILECHECKSUM String 'LegalFileChecksum'
constant QC_ONILLEGALPROCESSCHECKSUM String 'OnIllegalProcessChecksum'
constant QC_ONILLEGALFILECHECKSUM String 'OnIllegalFileChecksum'
constant QC_CHEATNAME String 'CheatName'
constant QC_CHEATTYPE String 'CheatType'
constant QC_TIME_CONNECTED String 'TimeConnected'
constant QC_VERSIONSTR String 'VersionString'
constant QC_VERSION String 'Version'
constant QC_CUSTOMDLL String 'CustomDLLs'
constant QC_PRECACHEPOSSIBLE String 'PrecachePossible'
constant QC_CUSTOMFILES String 'CustomFiles'
constant QC_ONCUSTOMFILES String 'OnCustomFiles'
constant QC_ONILLEGALFILE String 'OnIllegalFile'
constant QC_ILLEGALFILE String 'FoundIllegalFile'
constant QC_ILLEGALFILESIZE String 'FoundIllegalFileSize'
constant QC_ILLEGALWAVLENGTH String 'FoundIllegalWavLength'
constant QC_ILLEGALFILECHECKSUM String 'FoundIllegalFileChecksum'
constant QC_ILLEGALFILETIME String 'FoundIllegalFileTime'
constant QC_ONILLEGALFILES String 'OnIllegalFiles'
constant QC_ILLEGALFILES String 'FoundIllegalFiles'
constant QC_A3D String 'a3d'
constant QC_ONA3D String 'OnA3D'
constant QC_W9X String 'w9x')"},
        {"uKsI_qvClient2", R"(class TqvClient TObjectLeaf
method Procedure QueryProcessChecksum_( FileStart, FileStop, ProcessStart, ProcessStop: Integer );)"},
        {"uKsI_qvServer", R"(placeholder TqvServerVariables TObject
type TqvClientArray array of TqvClient
class TqvServer TObjectNode
property Variable TqvServerVariables 1
property Client TQVClient Integer 1
method Function GetPath : String
skipped method Function GetLog : TWriterList
method Function ClientMinVersion : Integer
method Function ClientMaxVersion : Integer
method Function ClientDownloadVersion : Integer
method Function GetClientList : TqvClientArray
method Function LoadIllegalFiles( FileList : String) : string
method Function FindByID( Id : Integer) : TqvClient
method Function FindByName( Name : String) : TqvClient
method Function FindByIP( IP : String) : TqvClient
method Function GetHelp( Cmd : String) : String
method Function Help : String
method Function Run( const Cmd, Params : TStringArray; ParamStr : String) : string
method Function Settings : String
method Constructor Create
class TqvServerVariables TVariable
method Procedure SetPair( Name : String; Value : String)
constant QVS_SHOT_PACKETSIZE String 'ShotPacketSize'
constant QVS_SHOT_WIDTH String 'ShotWidth'
constant QVS_SHOT_HEIGHT String 'ShotHeight'
constant QVS_SHOT_COMPRESSION String 'ShotCompression'
constant QVS_SHOT_UPLOADRATE String 'ShotUploadRate'
constant QVS_SHOT_MINIMUMRATE String 'ShotMinimumRate'
constant QVS_DEFAULT_UPLOADRATE LongInt 1024
constant QVS_DEFAULT_MINIMUMRATE LongInt 256
constant QVS_DEFAULT_PACKETSIZE LongInt 128
routine Function GetqvServer : TqvServer)"},
    };
    for (const auto& u : units) EXPECT_EQ(BindingUnitListing(u.Unit), SplitLines(u.Lines)) << u.Unit;
}

TEST_F(ClientApi, ClientMembersSendTheirMessagesToTheProgram) {
    const std::string banner = Files.Write("banner.txt", std::string("BANNER\x01" "bytes"));
    auto program = Connect();
    const struct {
        std::string Body;
        std::string Reply;
        std::vector<M> Sent;
    } cases[] = {
        {"C.Write('hello there');", "", {{tc::toclient::Console, 0, "hello there"}}},
        {"C.SetTitle('New title');", "", {{tc::toclient::Title, 0, "New title"}}},
        {"C.SendInfo(2, 'Hello world', 'url', 'tip');", "", {{tc::toclient::InfoLine, 2, "\"url\" \"tip\" \"Hello world\""}}},
        {"C.SendBannerURL(' \"http://b/\" ');", "", {{tc::toclient::BannerLink, 0, "http://b/"}}},
        {"C.SendBanner('" + banner + "');", "", {{tc::toclient::Banner, 0, "BANNER\x01" "bytes"}}},
        {"C.SendBanner('');", "", {{tc::toclient::Banner, 0, ""}}},
        {"C.RequestToDownloadVersion(N.ClientDownloadVersion);", "",
         {{tc::toclient::DownloadVersion, 20, "Downloading required client version"}}},
        // A file that cannot be read is the script's exception; nothing is sent.
        {"try C.SendBanner('" + Files.Path + "/none.txt'); except Writeln('refused'); end;", "refused\n", {}},
        {"C.RequestDisconnect;", "", {{tc::toclient::Closing, 0, "Closing connection (forced)"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RunScript(WithFirstClient(c.Body)), c.Reply) << c.Body;
        EXPECT_EQ(MessagesUntilMark(*program), c.Sent) << c.Body;
    }
}

// The queries, one line per packet (pings aside): a status query's mask and
// file-list text, a digest query's ranges, a message's code and text.
TEST_F(ClientApi, ClientQueriesReachTheProgram) {
    auto program = Connect();
    auto sent = [&] {
        std::vector<std::string> lines;
        for (const tc::Packet& p : UntilMark(*program)) {
            if (p.Is<tc::StatusPacket>())
                lines.push_back("status " + std::to_string(p.As<tc::StatusPacket>().Mask) + " " +
                                p.As<tc::StatusPacket>().FileListText);
            else if (p.Is<tc::ProcessPacket>())
                lines.push_back("digests " + std::to_string(p.As<tc::ProcessPacket>().FileStart) + "-" +
                                std::to_string(p.As<tc::ProcessPacket>().FileStop) + " " +
                                std::to_string(p.As<tc::ProcessPacket>().ProcessStart) + "-" +
                                std::to_string(p.As<tc::ProcessPacket>().ProcessStop));
            else if (p.Is<tc::SearchPacket>())
                lines.push_back("scan " + Implode(p.As<tc::SearchPacket>().Patterns, ",") + " " +
                                std::to_string(p.As<tc::SearchPacket>().Options));
            else if (p.Is<M>())
                lines.push_back("message " + std::to_string(p.As<M>().Code));
        }
        return lines;
    };
    sent();  // what the connection's first queries left
    const auto status = [](std::int32_t mask, const std::string& text = "") {
        return "status " + std::to_string(mask) + " " + text;
    };
    const struct {
        std::string Body;
        std::vector<std::string> Sent;
    } cases[] = {
        {"C.QueryStatus(5);", {status(5)}},
        {"C.QueryA3D;", {status(qvQuery::A3D)}},
        {"C.QueryProcesses(False);", {status(qvQuery::Processes)}},
        {"C.QueryProcesses(True);", {status(qvQuery::ProcessesFull)}},
        {"C.QueryCustomSounds('sounds');", {status(qvQuery::CustomSounds, "sounds")}},
        {"C.QueryProcessChecksum;", {status(qvQuery::ProcessChecksum), "digests 400-65500 400-65500"}},
        // The second unit's method on the same class.
        {"C.QueryProcessChecksum_(1, 2, 3, 4);", {status(qvQuery::ProcessChecksum), "digests 1-2 3-4"}},
        {"C.ScanCheats(Explode('aim,wall', ',', '\"'), True, False);", {"scan aim,wall 0"}},
        {"C.ScanCheats(Explode('aim', ',', '\"'), False, True);", {"scan aim 4"}},
        {"C.Run(Explode('title', ' ', '\"'), Explode('New', ' ', '\"'), 'New');", {"message 17"}},
        {"C.RequestScreenshot;", {}},  // the game is not running
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RunScript(WithFirstClient(c.Body)), "") << c.Body;
        EXPECT_EQ(sent(), c.Sent) << c.Body;
    }
    const int echoed = program->PingsEchoed();
    RunScript(WithFirstClient("C.SendPing;"));
    sent();
    EXPECT_GT(program->PingsEchoed(), echoed);
}

TEST_F(ClientApi, ClientMembersAnswerWithTheLiveClient) {
    auto program = Connect();
    std::string info, path;
    {
        TLockHold hold(GlobalCommandLock());
        info = ClientAt(0)->Info();
        path = ClientAt(0)->GetPath();
    }
    const struct {
        std::string Body;
        std::string Reply;
    } cases[] = {
        {"Writeln(C.GetValue(QC_IP));", "127.0.0.1\n"},
        // The node's variable where the client has none.
        {"Writeln(C.GetValue(QVS_SHOT_WIDTH));", "9999\n"},
        {"Writeln(C.GetValue('Nothing') + '.');", ".\n"},
        {"Writeln(IntToStr(C.ConfigInteger(QVS_SHOT_PACKETSIZE, QVS_DEFAULT_PACKETSIZE)));", "1400\n"},
        {"Writeln(IntToStr(C.ConfigInteger('Nothing', QC_DEFAULT_MAXPING)));", "10\n"},
        {"Writeln(C.ConfigString('Nothing', 'fallback'));", "fallback\n"},
        {"Writeln(C.Info);", info + "\n"},
        {"Writeln(C.Settings + '.');", ".\n"},
        {"if C.IsAuthed then Writeln('authed') else Writeln('not authed');", "not authed\n"},
        {"if C.GameClient = nil then Writeln('no player');", "no player\n"},
        {"if C.GetGameServer = nil then Writeln('no server');", "no server\n"},
        {"if C.qvServer = N then Writeln('its node');", "its node\n"},
        {"C.GameClientValue := 7; Writeln(IntToStr(C.GameClientValue));", "7\n"},
        {"Writeln(C.Variable.IsVariableAllowed(QC_IP, 'x'));", "Variable IP is read-only\n"},
        // Read-only to commands, the variables take a script's direct set.
        {"C.Variable.SetPair('Mine', 'x'); Writeln(C.GetValue('Mine') + ' ' + C.Variable.GetPair(QC_IP));",
         "x 127.0.0.1\n"},
        {"Writeln(C.SaveShot('" + Files.Path + "/x.jpg'));", "No shot available\n"},
        {"if not C.RegulatedScreenshots(4) then Writeln('no player to pace');", "no player to pace\n"},
        {"C.RunTrigger('var.set ran %client');", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(RunScript(WithFirstClient(c.Body)), c.Reply) << c.Body;
    EXPECT_TRUE(RunScript(WithFirstClient("Writeln(C.Help);")).ends_with("Send banner link to client\n\n"));

    EXPECT_EQ(Cmd("var.ran"), "\"" + path + "\"");
    RunScript(WithFirstClient("C.Writeln('a line of its own', 1001);"));
    EXPECT_TRUE(NodeLog->Has("127.0.0.1 a line of its own")) << Implode(NodeLog->Texts(), "|");
}

TEST_F(ClientApi, NodeMembersAnswerLiveClientsOrNil) {
    auto program = Connect();
    const struct {
        std::string Body;
        std::string Reply;
    } cases[] = {
        {"Writeln(IntToStr(N.ClientMinVersion) + IntToStr(N.ClientMaxVersion) + IntToStr(N.ClientDownloadVersion));",
         "202020\n"},
        {"Writeln(N.GetPath);", "qvServer\n"},
        {"if N.FindByIP('127.0.0.1') = C then Writeln('found');", "found\n"},
        {"if N.FindByIP('10.0.0.1') = nil then Writeln('nil');", "nil\n"},
        {"if N.FindByID(9999) = nil then Writeln('nil');", "nil\n"},
        {"if N.FindByName('nobody') = nil then Writeln('nil');", "nil\n"},
        {"if N.Client[1] = nil then Writeln('nil');", "nil\n"},
        {"if N.Client[-1] = nil then Writeln('nil');", "nil\n"},
        {"L := N.GetClientList; Writeln(IntToStr(GetArrayLength(L))); if L[0] = C then Writeln('same');", "1\nsame\n"},
        {"Writeln(N.LoadIllegalFiles('a.dll 100 abc' + #10 + 'x.dll big'));",
         "Error on line \"x.dll big\" 'big' is not a valid integer value\nChecksum file loaded\n"},
        // The direct set: the node's variables allow every name.
        {"N.Variable.SetPair(QVS_SHOT_WIDTH, '640'); Writeln(IntToStr(C.ConfigInteger(QVS_SHOT_WIDTH, 0)));", "640\n"},
        {"if GetqvServer = N then Writeln('global');", "global\n"},
        {"Writeln(N.Run(Explode('count', ' ', '\"'), Explode('', ' ', '\"'), ''));", "1\n"},
        {"Writeln(N.Run(Explode('nosuch', ' ', '\"'), Explode('', ' ', '\"'), ''));", "Unknown command\n"},
    };
    const struct {
        std::string Body;
        std::string Reply;
    } made[] = {
        // The script's own node and variables: never the global, freed with the script.
        {"var S: TqvServer; begin S := TqvServer.Create;\n"
         "if (S <> GetqvServer) and (S.Client[0] = nil) then Writeln(S.GetPath + ' of its own'); end.",
         "qvServer of its own\n"},
        {"var S: TqvServer; begin S := TqvServer.Create; S.destroy; S := TqvServer.Create; end.", ""},
        // A live client stays the global node's alone.
        {"var S: TqvServer; begin S := TqvServer.Create; if not S.Add(GetqvServer.Client[0]) then Writeln('refused'); "
         "end.",
         "refused\n"},
        {"var V: TqvClientVariables; begin V := TqvClientVariables.Create; Writeln(V.IsVariableAllowed('x', 'y')); "
         "end.",
         "Variable x is read-only\n"},
        {"var V: TqvServerVariables; begin V := TqvServerVariables.Create; V.SetPair('a', 'b'); end.", ""},
    };
    for (const auto& c : made) EXPECT_EQ(RunScript(c.Body), c.Reply) << c.Body;
    for (const auto& c : cases) EXPECT_EQ(RunScript(WithFirstClient(c.Body)), c.Reply) << c.Body;
    std::string help, varHelp, settings;
    {
        TLockHold hold(GlobalCommandLock());
        EXPECT_EQ(GetClientSessionList(), GetqvServer());
        EXPECT_EQ(GetqvServer()->IllegalFiles().Find("a.dll")->Checksum, "abc");
        help = GetqvServer()->Help();
        varHelp = GetqvServer()->GetHelp("var");
        settings = std::to_string(GetqvServer()->Settings().size());
    }
    EXPECT_EQ(RunScript(WithFirstClient("Writeln(N.Help);")), help + "\n");
    EXPECT_EQ(RunScript(WithFirstClient("Writeln(N.GetHelp('var'));")), varHelp + "\n");
    EXPECT_EQ(RunScript(WithFirstClient("Writeln(IntToStr(Length(N.Settings)));")), settings + "\n");
}

// Writing the link from a script: the former partners of both sides let go
// without a word or a trigger, both sides then name each other; nil clears
// both; another class changes nothing.
TEST_F(ClientApi, TheLinkWrittenFromAScriptStaysOneRelation) {
    auto first = Connect();
    auto second = Connect();
    Cmd("qvServer.var.set OnUnauthed var.set unauthed %client");
    TGameClient* p1 = nullptr;
    TGameClient* p2 = nullptr;
    TqvClient* a = nullptr;
    TqvClient* b = nullptr;
    auto link = [](TqvClient* client, TGameClient* player) {
        client->SetGameClient(player);
        player->SetClient(client);
    };
    {
        TLockHold hold(GlobalCommandLock());
        a = ClientAt(0);
        b = ClientAt(1);
        p1 = new TGameClient;
        p1->SetName("P1");
        p2 = new TGameClient;
        p2->SetName("P2");
        link(a, p1);
        link(b, p2);
    }
    const std::string both = "var A, B: TqvClient;\nbegin A := GetqvServer.Client[0]; B := GetqvServer.Client[1];\n";
    const struct {
        std::string Body;
        std::string Reply;
        TGameClient* AHas;
        TqvClient* P1Has;
        TGameClient* BHas;
        TqvClient* P2Has;
    } cases[] = {
        {"A.GameClient := B.GameClient; if (A.GameClient <> nil) and (B.GameClient = nil) then Writeln('moved');", "moved\n", p2,
         nullptr, nullptr, a},
        {"A.GameClient := nil; if A.GameClient = nil then Writeln('cleared');", "cleared\n", nullptr, nullptr,
         nullptr, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RunScript(both + c.Body + "\nend."), c.Reply) << c.Body;
        TLockHold hold(GlobalCommandLock());
        EXPECT_EQ(a->GameClient(), c.AHas) << c.Body;
        EXPECT_EQ(p1->Client(), c.P1Has) << c.Body;
        EXPECT_EQ(b->GameClient(), c.BHas) << c.Body;
        EXPECT_EQ(p2->Client(), c.P2Has) << c.Body;
    }
    {
        TLockHold hold(GlobalCommandLock());
        link(a, p1);
    }
    const std::string reply = RunScript(both + "A.GameClient := TGameClient(A.qvServer);\nend.");
    EXPECT_NE(reply.find("Invalid class typecast"), std::string::npos) << reply;
    TLockHold hold(GlobalCommandLock());
    EXPECT_EQ(a->GameClient(), p1);
    EXPECT_EQ(p1->Client(), a);
    // Nothing ran the sessions' own unlinking.
    EXPECT_FALSE(a->Variables()->HasName(QC_UNAUTH_TIME));
    EXPECT_FALSE(b->Variables()->HasName(QC_UNAUTH_TIME));
    EXPECT_FALSE(GetGlobalVariableList()->HasName("unauthed"));
    delete p1;
    delete p2;
}

// The authenticated time is where its constant says.
TEST_F(ClientApi, TheAuthenticatedTimeIsFoundByItsConstant) {
    auto program = Connect();
    {
        TLockHold hold(GlobalCommandLock());
        TGameClient player;
        player.SetName("P");
        ClientAt(0)->Authenticate(&player);
        ClientAt(0)->Unauthenticate();
    }
    EXPECT_EQ(RunScript(WithFirstClient("if C.GetValue(QC_TIME_AUTHED) <> '' then Writeln('found');")), "found\n");
}

// A script keeps the first client and a snapshot of the list past the
// client's disconnect; the next client's connect finds them gone (nil).
TEST_F(ClientApi, AClientKeptPastItsDisconnectIsGone) {
    const std::string source =
        "var Kept: TqvClient; Snapshot: TqvClientArray;\n"
        "procedure OnClientConnected(Client: TqvClient);\n"
        "begin\n"
        "  if Kept = nil then Writeln('none kept');\n"
        "  if Kept = Client then Writeln('kept is new');\n"
        "  try Writeln('kept ' + Kept.GetValue(QC_IP)); except Writeln('kept failed'); end;\n"
        "  try Writeln('snapshot ' + Snapshot[0].GetValue(QC_IP)); except Writeln('snapshot failed'); end;\n"
        "  if GetqvServer.FindByIP('127.0.0.1') = Client then Writeln('found the new one');\n"
        "end;\n"
        "begin Kept := GetqvServer.Client[0]; Snapshot := GetqvServer.GetClientList; end.";
    auto first = Connect();
    Cmd("script.load k " + Files.Write("k.pas", source));
    EXPECT_EQ(Cmd("script.k.execute"), "");
    std::shared_ptr<TRecordedLines> lines;
    {
        TLockHold hold(GlobalCommandLock());
        lines = Record(*Scripts()->FindObjectByName("k")->Log());
    }
    first->Close();
    EXPECT_TRUE(WaitUntil([&] { return ClientCount() == 0; }, 5000));
    auto second = Connect();
    EXPECT_TRUE(WaitUntil([&] { return lines->Texts().size() >= 4; }, 5000));
    EXPECT_EQ(lines->Texts(),
              (std::vector<std::string>{"none kept", "kept failed", "snapshot failed", "found the new one"}));
}

// A script asks a client program for a shot and saves it from its own
// event, with the live client and shot.
TEST_F(ClientApi, AScriptTakesAShotAndSavesItFromItsEvent) {
    const std::string source =
        "procedure OnClientShotCaptured(Client: TqvClient; Shotinfo: TScreenShot);\n"
        "begin Writeln('captured by ' + Client.GetValue(QC_IP)); end;\n"
        "procedure OnClientShotDownloaded(Client: TqvClient; Shotinfo: TScreenShot; Rate: Integer);\n"
        "begin\n"
        "  Writeln('saved ' + Client.SaveShot('" + Files.Path + "/%ip.jpg'));\n"
        "  if Rate > 0 then Writeln('downloaded ' + Client.GetValue(QC_SHOT_LASTSHOTFILE));\n"
        "end;\n"
        "begin GetqvServer.Client[0].RequestScreenshot; end.";
    tc::TestClientProgram program(Port);
    std::string image(1000, '\0');
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 31 + 7);
    tc::TestClientProgram::Shot shot;
    shot.Image = image;
    program.SetShot(shot);
    ASSERT_TRUE(WaitUntil([&] { return ClientCount() == 1; }, 5000));
    program.Send(tc::MessagePacket{tc::todaemon::GameRunning, 1, ""});
    ASSERT_TRUE(WaitUntil([&] {
        TLockHold hold(GlobalCommandLock());
        return ClientAt(0)->Variables()->VarBoolean(QC_GAMERUNNING);
    }, 5000));

    Cmd("script.load shot " + Files.Write("shot.pas", source));
    std::shared_ptr<TRecordedLines> lines;
    {
        TLockHold hold(GlobalCommandLock());
        lines = Record(*Scripts()->FindObjectByName("shot")->Log());
    }
    EXPECT_EQ(Cmd("script.shot.execute"), "");
    const std::string file = Files.Path + "/127.0.0.1.jpg";
    EXPECT_TRUE(WaitUntil([&] { return lines->Texts().size() >= 3; }, 10000));
    EXPECT_EQ(lines->Texts(), (std::vector<std::string>{"captured by 127.0.0.1", "saved " + file, "downloaded " + file}));
    EXPECT_EQ(testsupport::ReadFile(file), image);
}

// What a client program names (its version, a process, a file's checksum)
// reaches a script's events as the daemon stores it: a script that puts it
// into a command line runs one command, and its log lines stay lines.
TEST_F(ClientApi, AClientsTextsCannotRunCommandsThroughAScriptsEvents) {
    const std::string source =
        "procedure Seen(What, S: String); begin Execute('echo ' + S, nil); Writeln(What + ' ' + S); end;\n"
        "procedure OnClientVersion(Client: TqvClient; Version: String); begin Seen('version', Version); end;\n"
        "procedure OnProcessFound(Client: TqvClient; Index: Integer; Count: integer; Name: String;\n"
        "  Size: Cardinal; Flags: Integer); begin Seen('process', Name); end;\n"
        "procedure OnClientIllegalFile(Client: TqvClient; FileName: String; FileSize, WavLength: Integer;\n"
        "  FileChecksum: String; FileDate: String); begin Seen('checksum', FileChecksum); end;\n"
        "begin end.";
    Cmd("script.load e " + Files.Write("e.pas", source));
    EXPECT_EQ(Cmd("script.e.execute"), "");
    std::shared_ptr<TRecordedLines> lines;
    {
        TLockHold hold(GlobalCommandLock());
        lines = Record(*Scripts()->FindObjectByName("e")->Log());
        GetqvServer()->LoadIllegalFiles("bad.dll\n");
    }
    auto client = Connect();
    client->SendPacket(M{tc::todaemon::ClientVersionText, 0, "1.0; var.set pwned1 yes\r\nforged"});
    tc::StatusPacket status;
    status.Flags = 0x80 | 0x100;  // a process list and a file list
    status.Processes = {{"a.exe; var.set pwned2 yes\r\nforged", 4096, 0}};
    status.FileListText = "bad.dll,5,0,abc; var.set pwned3 yes";
    client->SendPacket(status);
    ASSERT_TRUE(WaitUntil([&] { return lines->Texts().size() >= 3; }, 5000));
    EXPECT_EQ(lines->Texts(), (std::vector<std::string>{"version 1.0_ var.set pwned1 yes__forged",
                                                        "process a.exe_ var.set pwned2 yes__forged",
                                                        "checksum abc_ var.set pwned3 yes"}));
    for (const char* name : {"pwned1", "pwned2", "pwned3"}) EXPECT_EQ(Cmd(std::string("var.") + name), "Unset variable");
}

}  // namespace
}  // namespace korvex::testing
