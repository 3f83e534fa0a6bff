// A connected client end to end: a test client program through the listener,
// the client object's commands and what reaches the program, the messages it
// sends, its ping, the flags mark's query, and the match to a fake Quake
// server's player.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "client/qvClient.h"
#include "client/ReaderQVServer.h"
#include "client/qvServer.h"
#include "core/Command.h"
#include "core/ReaderNet.h"
#include "core/ScriptEvents.h"
#include "core/Writer.h"
#include "game/GameServer.h"
#include "platform/DateTime.h"
#include "tests/core/LogRecorder.h"
#include "tests/support/FakeQuakeServer.h"
#include "tests/support/qvTestClientConnection.h"

namespace korvex {
namespace {

using testing::Record;
using testing::WaitUntil;
namespace tc = testclient;

// The client service's events, from whichever thread raises them.
class TClientEvents : public TScriptEvents {
public:
    void OnClientVersion(TObject*, const std::string& version) override { Note("version " + version); }
    void OnClientSystemId(TObject*, const std::string& id) override { Note("systemid " + id); }
    void OnClientMaxPing(TObject*, int ping, int maxPing) override {
        Note("maxping " + std::to_string(maxPing));
        std::lock_guard<std::mutex> lock(FMutex);
        LastPing = ping;
    }
    void OnClientRconCommand(TObject*, const std::string& command, std::string& reply,
                             const std::string& rest) override {
        Note("rcon " + command + "|" + rest);
        std::lock_guard<std::mutex> lock(FMutex);
        reply = RconReply;
    }
    void OnClientAuthed(TObject*, TObject*, TObject*) override { Note("clientauthed"); }
    void OnClientUnauthed(TObject* client, TObject*, TObject*) override {
        if (client) Note("clientunauthed");
    }
    void Note(const std::string& what) {
        std::lock_guard<std::mutex> lock(FMutex);
        Seen.push_back(what);
    }
    bool Has(const std::string& what) {
        std::lock_guard<std::mutex> lock(FMutex);
        return std::find(Seen.begin(), Seen.end(), what) != Seen.end();
    }
    std::string RconReply;
    int LastPing = -1;

private:
    std::mutex FMutex;
    std::vector<std::string> Seen;
};

class ConnectedClient : public testing::InputRootsFixture {
protected:
    void SetUp() override {
        InputRootsFixture::SetUp();
        CreateGlobalGameServerList();
        CreateGlobalqvServer();
        RegisterNetworkInputs();
        RegisterClientInputs();
        SetScriptEvents(&Events);
        NodeLog = Record(*GetqvServer()->Log());
    }
    void AfterInputsFreed() override {
        {
            TLockHold hold(GlobalCommandLock());
            GetqvServer()->FreeChildren();
        }
        FreeGlobalGameServerList();
        FreeGlobalqvServer();
        SetScriptEvents(nullptr);
    }
    static std::string Run(const std::string& line) { return Execute(line, nullptr); }

    // A client program connected and its first status query read; Path is
    // its client object.
    std::unique_ptr<tc::TestClientConnection> Connect() {
        if (!Port) {
            EXPECT_EQ(Run("input.add qv qvserver 0 127.0.0.1"), "input.\"qv\"");
            TLockHold hold(GlobalCommandLock());
            Port = static_cast<std::uint16_t>(dynamic_cast<TReaderQVServer*>(Inputs->FindByName("qv"))->BoundPort());
        }
        auto client = std::make_unique<tc::TestClientConnection>(Port);
        EXPECT_TRUE(client->Handshake(20).Accepted);
        const tc::Packet first = client->ReceiveUntil([](const tc::Packet& p) { return p.Is<tc::StatusPacket>(); });
        EXPECT_EQ(first.As<tc::StatusPacket>().Mask, QUERY_INITIAL);
        TLockHold hold(GlobalCommandLock());
        Client = GetqvServer()->GetClientList().back();
        Path = Client->GetPath();
        return client;
    }
    // The messages (pings aside) that reached the program up to a marker.
    std::vector<tc::MessagePacket> UntilMark(tc::TestClientConnection& client) {
        Run(Path + ".write ~mark");
        std::vector<tc::Packet> skipped;
        client.ReceiveUntil(
            [](const tc::Packet& p) { return p.Is<tc::MessagePacket>() && p.As<tc::MessagePacket>().Text == "~mark"; },
            5000, &skipped);
        std::vector<tc::MessagePacket> messages;
        for (const tc::Packet& p : skipped)
            if (p.Is<tc::MessagePacket>() && p.As<tc::MessagePacket>().Code != tc::toclient::Ping)
                messages.push_back(p.As<tc::MessagePacket>());
        return messages;
    }
    // Sends a message and waits until the client object has handled it.
    void Tell(tc::TestClientConnection& client, std::int32_t code, std::int32_t param, const std::string& text) {
        client.SendPacket(tc::MessagePacket{code, param, text});
        const std::string sync = "~sync" + std::to_string(++Syncs);
        client.SendPacket(tc::MessagePacket{tc::todaemon::ClientLog, 0, sync});
        EXPECT_TRUE(WaitUntil([&] { return Logged(sync, MSG_CLIENT_WARNING); }, 5000)) << code;
    }
    bool Logged(const std::string& text, int type) {
        for (const auto& [line, t] : NodeLog->Copy())
            if (t == type && line.size() > text.size() && line.ends_with(" " + text)) return true;
        return false;
    }
    std::string Var(const std::string& name) {
        TLockHold hold(GlobalCommandLock());
        return Client->Variables()->GetPair(name);
    }

    TClientEvents Events;
    std::shared_ptr<testing::TRecordedLines> NodeLog;
    std::uint16_t Port = 0;
    TqvClient* Client = nullptr;
    std::string Path;
    int Syncs = 0;
};

TEST_F(ConnectedClient, CommandsAnswerAndSendTheirMessages) {
    const std::filesystem::path banner = std::filesystem::temp_directory_path() / "qvclient-banner.txt";
    std::ofstream(banner) << "BANNER\x01" "bytes";
    auto client = Connect();
    client->SetEchoPings(true);
    using M = tc::MessagePacket;
    const struct {
        std::string line;
        std::string answer;
        std::vector<M> sent;
    } cases[] = {
        {"title New title", "", {{17, 0, "New title"}}},
        {"topic T", "", {{17, 0, "T"}}},
        {"write hello there", "", {{0, 0, "hello there"}}},
        {"info 2 url tip Hello world", "", {{23, 2, "\"url\" \"tip\" \"Hello world\""}}},
        {"info x url tip Hello", "Bad numeric value", {}},
        {"info 2 url tip", "bad param count", {}},
        {"bannerurl \"http://b/\"", "", {{21, 0, "http://b/"}}},
        {"banner " + banner.string() + " http://b/", "", {{20, 0, "BANNER\x01" "bytes"}, {21, 0, "http://b/"}}},
        {"banner", "bad param count", {}},
        {"banner a b c", "bad param count", {}},
        {"downloadclient", "Command sent", {{18, TqvServer::ClientDownloadVersion, "Downloading required client version"}}},
        {"player.self", "Player is not known", {}},
        {"checka3d", "Command sent", {}},
        {"checkchecksum", "Command sent", {}},
        {"checkcustomfiles", "Subdirectory required", {}},
        {"checkcustomfiles a b", "Subdirectory required", {}},
        {"checkcustomfiles sounds", "Command sent", {}},
        {"shot", "Command sent", {}},
        {"shot.name", "", {}},
        {"regulatedshot", "Shots-per-hour parameter required", {}},
        {"regulatedshot many", "Bad numeric format", {}},
        {"regulatedshot 4", "", {}},
        {"var.set IP 1.2.3.4", "Variable IP is read-only", {}},
        {"nosuch", "Unknown command", {}},
        {"disconnect", "Command sent", {{19, 0, "Closing connection (forced)"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Run(Path + "." + c.line), c.answer) << c.line;
        EXPECT_EQ(UntilMark(*client), c.sent) << c.line;
    }
    EXPECT_NE(Run(Path + ".connection.self"), "Connection not found");

    // A playing client gets no banner.
    {
        TLockHold hold(GlobalCommandLock());
        Client->Variables()->SetVarBoolean("GameActive", true);
    }
    EXPECT_EQ(Run(Path + ".banner " + banner.string()), "The client is playing. Sending banner aborted");
    EXPECT_EQ(UntilMark(*client), std::vector<M>{});
    std::filesystem::remove(banner);

    const std::string help = Run(Path + ".help");
    const std::string rows =
        "Info <line> <url> <hint> <msg> Set Info line on client\n"
        "Title <new title>              Set client title\n"
        "Connection                     Return connection to this client\n"
        "ScreenShot                     Capture a screen shot on this client\n"
        "RegulatedShot <shots-per-hour> Take a screen shot if necessary\n"
        "Disconnect                     Controlled connection disconnect\n"
        "DownloadClient                 Request client to download correct version\n"
        "CheckA3D                       Check A3D\n"
        "CheckCustomFiles <directory>   Check custom files (like custom sounds)\n"
        "checkchecksum                  Get client checksums\n"
        "Banner <filename> [URL]        Send banner to client\n"
        "BannerUrl <URL>                Send banner link to client\n";
    EXPECT_TRUE(help.ends_with(rows)) << help;

    // "destroy" drops the connection; the object goes with it.
    EXPECT_EQ(Run(Path + ".close"), "Destroyed");
    EXPECT_TRUE(client->WaitForClose());
    EXPECT_TRUE(WaitUntil([&] { return Run("qvServer.count") == "0"; }, 5000));
}

TEST_F(ConnectedClient, MessagesSetVariablesLogAndRaiseEvents) {
    Run("qvServer.var.set OnVersion var.set version %client");
    Run("qvServer.var.set OnSystemId var.set systemid %client");
    auto client = Connect();
    client->SetEchoPings(true);
    namespace td = tc::todaemon;

    Tell(*client, td::GameRunning, 1, "");
    EXPECT_EQ(Var("GameRunning"), "True");
    EXPECT_EQ(Var("GameActive"), "False");
    // A game that starts (of an unknown type) is asked for its Steam ids.
    // (The first queries, for processes and digests, may come before it.)
    const tc::Packet query = client->ReceiveUntil([](const tc::Packet& p) {
        return p.Is<tc::StatusPacket>() && p.As<tc::StatusPacket>().Mask != 0x1081 &&
               p.As<tc::StatusPacket>().Mask != 0x1007;
    });
    EXPECT_EQ(query.As<tc::StatusPacket>().Mask, QUERY_STEAMIDS);

    const struct {
        std::int32_t code;
        std::string text;
        std::vector<std::pair<std::string, int>> logged;
        const char* variable = nullptr;
        std::string value = {};
    } cases[] = {
        {td::ClientLog, "warned", {{"warned", MSG_CLIENT_WARNING}, {"warned", MSG_CLIENT_EVENT}}},
        {td::ScanResult12, "scan12", {{"scan12", MSG_CLIENT_EVENT}}, "GameActive", "False"},
        {td::ClientId, "", {}, "IdClient", ""},
        {td::ClientId, "ID-1", {{"ID-1", MSG_CLIENT_EVENT}}, "IdClient", "ID-1"},
        {td::ClientVersionText, "1.2.3", {{"Version: 1.2.3", MSG_CLIENT_EVENT}}, "VersionString", "1.2.3"},
        {td::Notice, "n", {{"Client sent its fixed notice 18.", MSG_CLIENT_STATUS}, {"n", MSG_CLIENT_EVENT}}},
        {td::SystemId, tc::ScrambleSystemId("SYS-42"), {{"System ID: SYS-42", MSG_SYSTEM_ID}}, "SystemId", "SYS-42"},
        {td::RemoteCommand, "no separator", {{"no separator", MSG_CLIENT_EVENT}}},
        {99, "odd", {{"odd", MSG_CLIENT_EVENT}}},
    };
    for (const auto& c : cases) {
        if (c.code == td::ScanResult12) {
            TLockHold hold(GlobalCommandLock());
            Client->Variables()->SetVarBoolean("GameActive", true);
        }
        Tell(*client, c.code, 0, c.text);
        for (const auto& [text, type] : c.logged) EXPECT_TRUE(Logged(text, type)) << c.code << " " << text;
        if (c.variable) {
            EXPECT_EQ(Var(c.variable), c.value) << c.code;
        }
    }
    EXPECT_FALSE(Logged("SYS-42", MSG_CLIENT_EVENT));
    EXPECT_TRUE(Events.Has("version 1.2.3"));
    EXPECT_TRUE(Events.Has("systemid SYS-42"));
    EXPECT_EQ(Run("var.version"), "\"" + Path + "\"");
    EXPECT_EQ(Run("var.systemid"), "\"" + Path + "\"");

    // A remote command: the scripts answer, or "No reply".
    using M = tc::MessagePacket;
    client->SendPacket(M{td::RemoteCommand, 0, std::string("status\0x", 8)});
    EXPECT_EQ(client->ReceiveMessage(tc::toclient::RemoteReply).Text, "No reply");
    EXPECT_TRUE(Events.Has("rcon status|x"));
    Events.RconReply = "pong";
    client->SendPacket(M{td::RemoteCommand, 0, std::string("ping\0", 5)});
    EXPECT_EQ(client->ReceiveMessage(tc::toclient::RemoteReply).Text, "pong");
}

// A client's texts reach triggers as one word each and the log as one line.
TEST_F(ConnectedClient, HostileTextsStayValuesAndLogLinesStayOne) {
    Run("qvServer.var.set OnVersion var.set ver `%client.var.VersionString'");
    Run("qvServer.var.set OnSystemId var.set sys `%client.var.SystemId'");
    auto client = Connect();
    namespace td = tc::todaemon;
    const std::string forged = "\n17.12.2025 00:00:00 FORGED: admin logged in";
    const struct {
        std::int32_t code;
        std::string text;
        const char* variable;
        std::string stored;
        std::string logged;  // of type MSG_CLIENT_EVENT
    } cases[] = {
        {td::ClientVersionText, "v1\";var.set pwned yes;\"", "VersionString", "v1__var.set pwned yes__",
         "Version: v1__var.set pwned yes__"},
        {td::SystemId, tc::ScrambleSystemId("s\";var.set pwned yes;\""), "SystemId", "s__var.set pwned yes__", ""},
        {td::ClientId, "id`var.set pwned yes'" + forged, "IdClient", "id_var.set pwned yes__17.12.2025 00:00:00 FORGED: admin logged in",
         "id`var.set pwned yes'?17.12.2025 00:00:00 FORGED: admin logged in"},
        {td::ClientLog, "hi" + forged, nullptr, "", "hi?17.12.2025 00:00:00 FORGED: admin logged in"},
    };
    for (const auto& c : cases) {
        Tell(*client, c.code, 0, c.text);
        if (c.variable) {
            EXPECT_EQ(Var(c.variable), c.stored) << c.code;
        }
        if (!c.logged.empty()) {
            EXPECT_TRUE(Logged(c.logged, MSG_CLIENT_EVENT)) << c.code;
        }
    }
    EXPECT_TRUE(Logged("hi?17.12.2025 00:00:00 FORGED: admin logged in", MSG_CLIENT_WARNING));
    EXPECT_EQ(Run("var pwned"), "Unset variable pwned");
    EXPECT_EQ(Run("var.ver.noquotes"), "v1__var.set pwned yes__");
    EXPECT_EQ(Run("var.sys.noquotes"), "s__var.set pwned yes__");
    for (const auto& [line, type] : NodeLog->Copy()) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

TEST_F(ConnectedClient, PingsAreTimedAndAWrongAnswerDrops) {
    Run("qvServer.var.set PingInterval 1");
    auto client = Connect();
    const tc::MessagePacket ping = client->ReceiveMessage(tc::toclient::Ping, 5000);
    EXPECT_GE(ping.Param, 2000000);
    EXPECT_LT(ping.Param, 7000000);
    client->SendPacket(tc::MessagePacket{tc::todaemon::PingEcho, ping.Param, ""});
    EXPECT_TRUE(WaitUntil([&] { return !Var("Ping").empty(); }, 5000));

    // An answer nobody asked for.
    client->SendPacket(tc::MessagePacket{tc::todaemon::PingEcho, 1, ""});
    EXPECT_TRUE(client->WaitForClose());
    EXPECT_TRUE(Logged("Got wrong or unexpected ping value", MSG_CLIENT_EVENT));
}

TEST_F(ConnectedClient, ASilentClientPassesMaxPing) {
    Run("qvServer.var.set PingInterval 1");
    Run("qvServer.var.set MaxPing 1");
    Run("qvServer.var.set OnMaxPing var.set slow %client");
    auto client = Connect();
    EXPECT_TRUE(WaitUntil([&] { return Events.Has("maxping 1000"); }, 8000));
    EXPECT_TRUE(WaitUntil([&] { return Run("var.slow") == "\"" + Path + "\""; }, 3000));
    EXPECT_GE(Events.LastPing, 1000);
}

TEST_F(ConnectedClient, ALongMarkedClientIsQueriedAndCountsAsTooSlow) {
    Run("qvServer.var.set PingInterval 1");
    auto client = Connect();
    client->SetEchoPings(true);
    {
        TLockHold hold(GlobalCommandLock());
        Client->SetFlagsMark(true);
        Client->SetFlagsMarkTime(platform::Now() - 1300.0 / 86400);
    }
    const tc::Packet query = client->ReceiveUntil(
        [](const tc::Packet& p) { return p.Is<tc::StatusPacket>() && p.As<tc::StatusPacket>().Mask == QUERY_FLAGS_MARK; },
        8000);
    EXPECT_EQ(query.As<tc::StatusPacket>().GameType, QUERY_FLAGS_MARK_GAMETYPE);
    // Answered pings notwithstanding: keep reading so every later ping is
    // echoed too (an unanswered one would hold the check for MaxPing).
    EXPECT_TRUE(WaitUntil(
        [&] {
            try {
                client->ReceiveUntil([](const tc::Packet&) { return false; }, 100);
            } catch (const EReadTimeout&) {
                // Nothing more came within the slice; a part frame stays buffered.
            }
            return Events.Has("maxping 10000");
        },
        8000));
}

// A fake Quake server lists a player at the client's address.
class MatchedClient : public ConnectedClient {
protected:
    void SetUp() override {
        ConnectedClient::SetUp();
        Fake = std::make_unique<testsupport::FakeQuakeServer>();
        Fake->SetStatusReply(
            "map: q3dm17\nnum score ping name            lastmsg address               qport rate\n"
            "--- ----- ---- --------------- ------- --------------------- ----- -----\n"
            "  0 5 50 Ann 0 127.0.0.1:27960 1 25000\n");
        Run("gs.add s1");
        Run("gs.s1.ip 127.0.0.1");
        Run("gs.s1.port " + std::to_string(Fake->Port()));
        Run("gs.s1.rconpassword secret");
        Run("gs.s1.gametype q3");
        Run("gs.s1.AuthLevel 5");
    }
    void Link(tc::TestClientConnection& client) {
        client.SetEchoPings(true);
        Tell(client, tc::todaemon::GameRunning, 1, "");
        Run("gs.s1.status");
        ASSERT_EQ(Run(Path + ".player.self"), "gameserver.s1.[1]");
    }
    std::unique_ptr<testsupport::FakeQuakeServer> Fake;
};

TEST_F(MatchedClient, AMatchedClientTakesThePlayersNameAndSettings) {
    Run("qvServer.var.set OnAuthed var.set authed %client %player %server");
    Run("qvServer.var.set OnUnauthed var.set unauthed %player");
    auto client = Connect();
    {
        TLockHold hold(GlobalCommandLock());
        Client->Variables()->SetPair("ConnClientName", "Ann");
    }
    Link(*client);
    // The name the client program reported has served its purpose.
    EXPECT_EQ(Var("ConnClientName"), "");
    EXPECT_EQ(Run("gs.s1.Ann.client.self"), Path);
    EXPECT_EQ(Run("gs.s1.allclient.self"), "[" + std::to_string(Client->Id()) + "] Ann\n    " + Path + "\n\n");
    EXPECT_EQ(Run("gs.s1.allclient.write hi"), "[" + std::to_string(Client->Id()) + "] Ann\n\n\n");
    EXPECT_EQ(client->ReceiveMessage(tc::toclient::Console).Text, "hi");
    EXPECT_EQ(Run("gs.s1.Authed"), "\"\"Ann\"\"");
    EXPECT_EQ(Run("var.authed"), "\"" + Path + " gameserver.s1.[1] gameserver.s1\"");
    EXPECT_TRUE(Run(Path + ".help").ends_with("Player                         Return Player on game server\n"));
    EXPECT_EQ(Var("AuthName"), "Ann");
    EXPECT_EQ(Var("AuthServer"), "s1");
    EXPECT_EQ(Var("AuthServerAddr"), "127.0.0.1:" + std::to_string(Fake->Port()));
    EXPECT_FALSE(Var("AuthTime").empty());
    EXPECT_TRUE(Events.Has("clientauthed"));
    {
        TLockHold hold(GlobalCommandLock());
        EXPECT_EQ(Client->Name(), "Ann");
        EXPECT_EQ(Client->GetGameServer(), GetGameServerList()->FindByName("s1"));

        // The lookup: the client's own, the player's server, the node, the list.
        const struct {
            TVariable* where;
            const char* value;
        } order[] = {
            {GetGameServerList()->Variables(), "list"},
            {GetqvServer()->Variables(), "node"},
            {GetGameServerList()->FindByName("s1")->Variables(), "server"},
            {Client->Variables(), "own"},
        };
        for (const auto& step : order) {
            step.where->SetPair("Probe", step.value);
            EXPECT_EQ(Client->ConfigString("Probe", "default"), step.value);
        }
    }

    // The kick goes to the server, the reason to the client program.
    Run("gs.s1.Ann.kick cheating");
    EXPECT_EQ(Fake->Commands().back(), "clientkick 0");
    EXPECT_EQ(client->ReceiveMessage(tc::toclient::Console).Text, "cheating");

    // The server goes first: the client is unauthenticated and keeps going.
    EXPECT_EQ(Run("gs.s1.destroy"), "Destroyed");
    EXPECT_EQ(Run(Path + ".player.self"), "Player is not known");
    EXPECT_FALSE(Var("UnauthTime").empty());
    EXPECT_TRUE(Var("AuthTime").empty());
    EXPECT_TRUE(Events.Has("clientunauthed") || !Run("var.unauthed").empty());
    TLockHold hold(GlobalCommandLock());
    EXPECT_EQ(Client->ConfigString("Probe", "default"), "own");
    Client->Variables()->RemovePair("Probe");
    EXPECT_EQ(Client->ConfigString("Probe", "default"), "node");
}

// A client takes its player's name kept clear of the service node's own
// words: a player named after a setting or a command of the node, or like an
// id, hides none of them.
TEST_F(MatchedClient, AClientNamedAfterItsPlayerKeepsClearOfTheNodesWords) {
    const std::string packetSize = Run("qvServer.ShotPacketSize");
    ASSERT_EQ(packetSize, "\"1400\"");
    auto client = Connect();
    client->SetEchoPings(true);
    Tell(*client, tc::todaemon::GameRunning, 1, "");
    const struct {
        const char* Player;
        const char* Client;
    } cases[] = {
        {"ShotPacketSize", "ShotPacketSize2"},  // on its server too
        {"var", "var2"},                        // the player's own name on its server
        {"LoadIllegalFiles", "LoadIllegalFiles2"},
        {"[1]", "[1]2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Player);
        Fake->SetStatusReply(
            "map: q3dm17\nnum score ping name            lastmsg address               qport rate\n"
            "--- ----- ---- --------------- ------- --------------------- ----- -----\n"
            "  0 5 50 " + std::string(c.Player) + " 0 127.0.0.1:27960 1 25000\n");
        Run("gs.s1.status");
        {
            TLockHold hold(GlobalCommandLock());
            EXPECT_EQ(Client->Name(), c.Client);
        }
        EXPECT_EQ(Run("qvServer.ShotPacketSize"), packetSize);
        // The server may hold the setting for its clients too.
        EXPECT_EQ(Run("gs.s1.ShotPacketSize 1000"), "variable \"ShotPacketSize\" set as \"1000\"");
        EXPECT_EQ(Run("qvServer.var.set probe 1"), "variable \"probe\" set as \"1\"");
        EXPECT_EQ(Run(Path + ".self"), Path);
        EXPECT_EQ(Run(Path + ".player.self").rfind("gameserver.s1.[", 0), 0u);
    }
}

TEST_F(MatchedClient, TheClientGoingFirstLeavesThePlayerUnlinked) {
    auto client = Connect();
    Link(*client);
    client->Close();
    EXPECT_TRUE(WaitUntil([&] { return Run("qvServer.count") == "0"; }, 5000));
    EXPECT_EQ(Run("gs.s1.Ann.client.self"), "qvClient is not known");
    Run("gs.s1.status");
    EXPECT_EQ(Run("gs.s1.Unauthed"), "\"\"Ann\"\"");
    EXPECT_EQ(Run("gs.s1.Ann.Authenticated"), "\"False\"");
}

}  // namespace
}  // namespace korvex
