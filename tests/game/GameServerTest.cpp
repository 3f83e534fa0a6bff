// The game server list, game servers and players through their commands,
// without talking to any game server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GameFixtures.h"
#include "base/Exceptions.h"
#include "core/ObjectNode.h"

namespace korvex {
namespace {

using testing::GameServerFixture;

struct LineCase {
    const char* Line;
    std::string Answer;
};

class GameServerCommands : public GameServerFixture {
protected:
    void Expect(const std::vector<LineCase>& cases) {
        for (const auto& c : cases) EXPECT_EQ(Run(c.Line), c.Answer) << "line: " << c.Line;
    }
};

TEST_F(GameServerCommands, TheListAddsAndFindsServers) {
    Expect({
        {"gs.add", "bad parameter count"},
        {"gs.add a b", "bad parameter count"},
        {"gs.add srv1", "gameserver.srv1"},
        {"gameserver.add SRV1", "Server by that name already exists"},
        {"gs.add add", "gameserver.add"},
        {"gs.count", "2"},
        {"gs.list", "[1] srv1\n[2] add\n"},
        {"srv1.self", "gameserver.srv1"},
        {"SRV1.info", "[1] srv1 [ENABLED]"},
        {"gs.add.self", "gameserver.add"},
        {"gs.[2].self", "gameserver.add"},
        {"gs.srv1.nosuch", "Unknown command"},
        {"gs.nosuch", "Unknown command"},
        {"gs.AuthLevel", "\"11\""},
        {"gs.srv1.saywidth", "\"63\""},
        {"gs.srv1.saycommand", "\"Say\""},
        {"gs.srv1.name srv2", "Game Server name \"srv1\" changed to \"srv2\""},
        {"srv2.self", "gameserver.srv2"},
    });
}

TEST_F(GameServerCommands, RconAnswersWhatIsMissing) {
    Run("gs.add s1");
    Expect({
        {"gs.s1.rcon status", "Server IP not specified, use .IP variable"},
        {"gs.s1.say hello", "Command not sent: Server IP not specified, use .IP variable"},
        {"gs.s1.status", "Server IP not specified, use .IP variable"},
        {"gs.s1.ip 127.0.0.1", "variable \"ip\" set as \"127.0.0.1\""},
        {"gs.s1.rcon status", "Server Port not specified, use .Port variable"},
        {"gs.s1.port abc", "variable \"port\" set as \"abc\""},
        {"gs.s1.rconnb status", "Server Port not specified, use .Port variable"},
        {"gs.s1.port 0", "variable \"port\" set as \"0\""},
        {"gs.s1.rcon status", "Server Port not specified, use .Port variable"},
        {"gs.s1.port 27960", "variable \"port\" set as \"27960\""},
        {"gs.s1.rcon status", "Server Password not specified, use .RconPassword variable"},
        // The builder's text names the password: a status pass calls it a refusal.
        {"gs.s1.status", "Wrong password on s1"},
        {"gs.s1.rconpassword pw", "variable \"rconpassword\" set as \"pw\""},
        {"gs.s1.rcon status", "Unsupported game type"},
        {"gs.s1.gametype bf", "variable \"gametype\" set as \"bf\""},
        {"gs.s1.rcon status", "Unsupported game type"},
        {"gs.s1.rconnb status", "Unsupported game type"},
        {"gs.s1.say hello", "Command not sent: Unsupported game type"},
        {"gs.s1.status", "Unsupported game type"},
        {"gs.s1.disable", "disabled"},
        {"gs.s1.status", "server disabled"},
        {"gs.s1.status.nb", "server disabled"},
        {"gs.s1.status.NonBlocking", "server disabled"},
    });
}

TEST_F(GameServerCommands, APortOutsideTheRangeRaisesASocketError) {
    AddServer("s1", "q3", 70000);
    EXPECT_THROW(Run("gs.s1.rcon status"), ESocketError);
    Run("gs.s1.port -5");
    EXPECT_THROW(Run("gs.s1.status"), ESocketError);
}

TEST_F(GameServerCommands, TheIPIsStoredResolved) {
    SetHostResolver([](const std::string& host) -> std::string {
        if (host == "game.example") return "192.0.2.7";
        if (host == "192.0.2.7" || host == "127.0.0.1") return host;
        throw ESocketError("Could not resolve host '" + host + "'");
    });
    Run("gs.add s1");
    Expect({
        {"gs.s1.ip game.example", "variable \"ip\" set as \"game.example\""},
        {"gs.s1.ip", "\"192.0.2.7\""},
        {"gs.s1.var.set IP 127.0.0.1", "variable \"IP\" set as \"127.0.0.1\""},
        {"gs.s1.ip", "\"127.0.0.1\""},
    });
    EXPECT_THROW(Run("gs.s1.ip nowhere.example"), ESocketError);
    EXPECT_EQ(Run("gs.s1.ip"), "\"127.0.0.1\"");
    // Without the stand-in the system's resolver answers from the hosts file.
    SetHostResolver({});
    Run("gs.s1.ip localhost");
    EXPECT_EQ(Run("gs.s1.ip"), "\"127.0.0.1\"");
}

TEST_F(GameServerCommands, HelpRowsOfTheListAndAServer) {
    Run("gs.add s1");
    const std::string list = Run("gs.help");
    EXPECT_NE(list.find("[id]                           Return Server list by [ID]\n"
                        "add <name>                     Add a new game server\n"
                        "allHL                          Returns all Half-life servers\n"
                        "allHL2                         Returns all Half-life 2 servers\n"
                        "allET                          Returns all Enemy-Territory servers\n"
                        "allRTCW                        Returns all Return to castle wolfenstein servers\n"
                        "allCOD                         Returns all COD servers\n"
                        "allMOHAA                       Returns all MOHAA servers\n"
                        "allOTHER                       Returns all other servers\n"),
              std::string::npos)
        << list;
    const std::string server = Run("gs.s1.help");
    const std::string rows =
        "[id]                           Return Game Server by [ID]\n"
        "Status                         Query Status of server\n"
        "Status.nonblocking             Query Status of server, nonblocking call\n"
        "Rcon.<command>                 Send rcon command\n"
        "RconNB.<command>               Send rcon non-blocking (there is no result)\n"
        "AllAuthed                      Return all authed players\n"
        "AllUnauthed                    Return all unauthed players\n"
        "AllClient                      Return all qvclients of all authed players\n"
        "ip <address>                   Var: address\n"
        "port <port number>             Var: port\n"
        "GameType <hl/mohaa/cod/et/>    Var: game type\n"
        "RconPassword <password>        Var: rcon password\n"
        "Say <message>                  Say message to server\n"
        "SayCommand <cmd>               Var: Say command, default is \"say\"\n"
        "SayWidth <length>              Var: Maximum width of say message per row\n";
    ASSERT_GE(server.size(), rows.size());
    EXPECT_EQ(server.substr(server.size() - rows.size()), rows);
}

TEST_F(GameServerCommands, SettingsLoadBackAsTheyWereSaved) {
    AddServer("s1", "et", 27960, "pw");
    AddServer("s2", "hl", 27015, "other");
    Run("gs.s2.var.set OnStatus echo \"%server done\"");
    Run("gs.s2.disable");
    Run("gs.s2.log.add f file /dev/null");
    Run("gs.var.set OnBanned echo banned");
    // What a pass writes is not saved.
    List->FindByName("s1")->Variables()->SetPair(GS_MAP, "oa_dm1");
    List->FindByName("s1")->Variables()->SetPair(GS_PUBLICADDRESS, "1.2.3.4:27960");
    List->FindByName("s1")->Variables()->SetPair(GS_SERVERNAME, "my server");
    EXPECT_NE(Settings().find("// Game Server settings //\ngameserver.add s1\n"), std::string::npos) << Settings();
    const std::string saved = RemoveEmptyLines(List->Settings());
    EXPECT_NE(saved.find("gameserver.add s1\n"
                         "gameserver.add s2\n"
                         "gameserver.var.set \"AuthLevel\" \"11\"\n"
                         "gameserver.var.set \"OnBanned\" \"echo banned\"\n"
                         "// s1\n"
                         "gameserver.s1.name s1\n"),
              std::string::npos)
        << saved;
    EXPECT_NE(saved.find("gameserver.s1.var.set \"ServerName\" \"my server\"\n"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("oa_dm1"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("1.2.3.4"), std::string::npos) << saved;
    EXPECT_NE(saved.find("gameserver.s2.disable\n"), std::string::npos) << saved;

    FreeGlobalGameServerList();
    CreateGlobalGameServerList();
    List = GetGameServerList();
    for (const auto& line : SplitLines(saved)) Run(line);
    EXPECT_EQ(RemoveEmptyLines(List->Settings()), saved);
}

TEST_F(GameServerCommands, FindByAddress) {
    AddServer("s1", "q3", 27960);
    AddServer("s2", "q3", 27961);
    List->FindByName("s2")->Variables()->SetPair(GS_PUBLICADDRESS, "203.0.113.9:27961");
    TLockHold hold(GlobalCommandLock());
    const std::pair<const char*, const char*> cases[] = {
        {"127.0.0.1:27960", "s1"}, {"127.0.0.1:27961", "s2"}, {"203.0.113.9:27961", "s2"},
        {"127.0.0.1:27962", nullptr}, {"", nullptr}, {"127.0.0.1", nullptr},
    };
    for (auto [address, name] : cases) {
        TGameServer* found = List->FindByAddress(address);
        EXPECT_EQ(found ? found->Name() : std::string("none"), name ? name : "none") << address;
    }
    // An empty address never matches an empty "PublicAddress".
    List->FindByName("s1")->Variables()->SetPair(GS_PUBLICADDRESS, "");
    EXPECT_EQ(List->FindByAddress(""), nullptr);
}

TEST_F(GameServerCommands, TheGameSelectionsWalkTheirServers) {
    const std::pair<const char*, const char*> servers[] = {
        {"hl", "hl"}, {"hl2", "hl2"}, {"et", "et"}, {"rtcw", "rtcw"}, {"cod", "cod"},
        {"mohaa", "mohaa"}, {"q3", "q3"}, {"bf", "bf"}, {"none", ""},
    };
    for (auto [name, game] : servers) AddServer(name, game);
    auto block = [](int id, const std::string& name) {
        return "[" + std::to_string(id) + "] " + name + "\n    gameserver." + name + "\n\n";
    };
    Expect({
        {"gs.allhl.self", block(1, "hl")},
        {"gs.ALLHL2.self", block(2, "hl2")},
        {"gs.allet.self", block(3, "et")},
        {"gs.allrtcw.self", block(4, "rtcw")},
        {"gs.allcod.self", block(5, "cod")},
        {"gs.allmohaa.self", block(6, "mohaa")},
        {"gs.allother.self", block(7, "q3") + block(8, "bf") + block(9, "none")},
        // A walk whose command frees what it walks.
        {"gs.allother.destroy", "[7] q3\n    Destroyed\n\n[8] bf\n    Destroyed\n\n[9] none\n    Destroyed\n\n"},
        {"gs.allother.self", ""},
        {"gs.count", "6"},
    });
}

// A stand-in for a connected client's session, the far end of a player link.
class TSession : public TClientSession {
public:
    explicit TSession(const std::string& name) : TClientSession(false, {}) { SetName(name); }
    std::string TypeName() const override { return "Session"; }
    std::string Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) override {
        const std::string reply = TObjectLeaf::Run(Cmd, Params, ParamStr);
        return reply == NO_EXECUTE_REPLY ? "Unknown command" : reply;
    }
    bool MatchesPlayerName(const std::string&) override { return false; }
    void Authenticate(TGameClient*) override {}
    void Unauthenticate() override { SetGameClient(nullptr); }
    void Write(const std::string&) override {}
    bool IsConnected() override { return true; }
};

class Players : public GameServerCommands {
protected:
    void SetUp() override {
        GameServerFixture::SetUp();
        Server = AddServer("s1", "q3", 27960);
        Handle("s1", true,
               "map: q3dm17\n"
               "  0 5 50 Ann 0 10.0.0.1:27960 1 25000\n"
               "  1 6 60 Bob 0 10.0.0.2:27960 2 25000\n"
               "  2 7 70 Cy 0 10.0.0.3:27960 3 25000\n");
    }
    TGameServer* Server = nullptr;
};

TEST_F(Players, ALeafAnswersItsBuiltInCommandsOnly) {
    Expect({
        {"gs.s1.[1].self", "gameserver.s1.[1]"},
        {"gs.s1.Ann.self", "gameserver.s1.[1]"},
        {"gs.s1.[2].info", "[2] Bob"},
        {"gs.s1.[1].ping", "\"50\""},
        {"gs.s1.[1].var.name", "\"Ann\""},
        {"gs.s1.[1].ping 5", "Variable ping is read-only"},
        {"gs.s1.[1].var.set Online false", "Variable Online is read-only"},
        {"gs.s1.[1].name Zed", "Name change not allowed"},
        {"gs.s1.[1].destroy", "Unknown command"},
        {"gs.s1.[1].settings", ""},
        {"gs.s1.[1].log", "Unknown command"},
        {"gs.s1.[1].ping", "\"50\""},
    });
    EXPECT_EQ(Server->FindByName("Ann")->Variables()->Path, "gameserver.s1.[1].var");
    EXPECT_EQ(Server->GameClient(2), Server->FindByID(3));
    EXPECT_EQ(Server->GameClient(3), nullptr);
}

TEST_F(Players, TheUniqueIdWriterKeepsOnlyValidIds) {
    TGameClient* ann = Server->FindByName("Ann");
    const struct {
        const char* Id;
        const char* Field;
        const char* Variable;  // none: removed
    } cases[] = {
        {"STEAM_0:1:5", "STEAM_0:1:5", "STEAM_0:1:5"}, {"STEAM_ID_LAN", "STEAM_0:1:5", nullptr},
        {"", "", ""},                                  {"4294967295", "", nullptr},
        {"valve_id_lan", "", nullptr},                 {"00", "00", "00"},
    };
    for (const auto& c : cases) {
        ann->SetUniqueId(c.Id);
        EXPECT_EQ(ann->UniqueId(), c.Field) << c.Id;
        EXPECT_EQ(ann->Variables()->HasName(GC_UNIQUEID), c.Variable != nullptr) << c.Id;
        if (c.Variable) {
            EXPECT_EQ(ann->Variables()->GetPair(GC_UNIQUEID), c.Variable) << c.Id;
        }
    }
    ann->SetUserId(42);
    EXPECT_EQ(Run("gs.s1.[1].userid"), "\"42\"");
    EXPECT_EQ(Server->FindByUserID(42), ann);
    EXPECT_EQ(Server->FindByUniqueID("00"), ann);
    EXPECT_EQ(Server->FindByUniqueID("01"), nullptr);
}

TEST_F(Players, TheSelectionsFollowTheLink) {
    auto* session = new TSession("qvc7");
    Server->FindByName("Bob")->SetClient(session);
    Expect({
        {"gs.s1.allauthed.self", "[2] Bob\n    gameserver.s1.[2]\n\n"},
        {"gs.s1.allunauthed.self", "[1] Ann\n    gameserver.s1.[1]\n\n[3] Cy\n    gameserver.s1.[3]\n\n"},
        {"gs.s1.allqvc.self", "[0] qvc7\n    qvc7\n\n"},
        {"gs.s1.allclient.info", "[0] qvc7\n    qvc7\n\n"},
    });
    // A session that went away is no link.
    delete session;
    EXPECT_FALSE(Server->FindByName("Bob")->IsAuthed());
    EXPECT_EQ(Run("gs.s1.allclient.self"), "");
    EXPECT_EQ(Run("gs.s1.allunauthed.self"),
              "[1] Ann\n    gameserver.s1.[1]\n\n[2] Bob\n    gameserver.s1.[2]\n\n[3] Cy\n    gameserver.s1.[3]\n\n");
}

TEST_F(Players, FreeingTheServerFreesItsPlayers) {
    const THandle ann = Server->FindByName("Ann")->Handle();
    EXPECT_EQ(Run("gs.s1.destroy"), "Destroyed");
    EXPECT_EQ(TObject::Resolve(ann), nullptr);
    EXPECT_EQ(Run("gs.count"), "0");
}

}  // namespace
}  // namespace korvex
