// The listener, a connection and the node in one process: the listener's
// commands and settings, the node's commands and illegal-file table, the
// client object's variables and triggers, and a client that reads nothing.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <regex>
#include <thread>

#include "client/qvClient.h"
#include "client/ReaderQVServer.h"
#include "client/qvClientConnection.h"
#include "client/qvServer.h"
#include "core/Command.h"
#include "core/ReaderNet.h"
#include "core/Writer.h"
#include "platform/TcpServer.h"
#include "tests/core/LogRecorder.h"
#include "tests/support/qvTestClientConnection.h"

namespace korvex {
namespace {

using testing::Record;
using testing::WaitUntil;
namespace tc = testclient;

class ClientService : public testing::InputRootsFixture {
protected:
    void SetUp() override {
        InputRootsFixture::SetUp();
        CreateGlobalqvServer();
        RegisterNetworkInputs();
        RegisterClientInputs();
        NodeLog = Record(*GetqvServer()->Log());
    }
    void AfterInputsFreed() override {
        {
            TLockHold hold(GlobalCommandLock());
            GetqvServer()->FreeChildren();
        }
        FreeGlobalqvServer();
    }
    static std::string Run(const std::string& line) { return Execute(line, nullptr); }

    TReaderQVServer* AddListener() {
        EXPECT_EQ(Run("input.add qv qvserver 0 127.0.0.1"), "input.\"qv\"");
        TLockHold hold(GlobalCommandLock());
        auto* listener = dynamic_cast<TReaderQVServer*>(Inputs->FindByName("qv"));
        ListenerLog = Record(listener->Log());
        return listener;
    }
    std::uint16_t PortOf(TReaderQVServer* listener) {
        TLockHold hold(GlobalCommandLock());
        return static_cast<std::uint16_t>(listener->BoundPort());
    }
    std::unique_ptr<tc::TestClientConnection> Accepted(std::uint16_t port) {
        auto client = std::make_unique<tc::TestClientConnection>(port);
        EXPECT_TRUE(client->Handshake(20).Accepted);
        const std::string connected = client->LocalAddress() + " Connected";
        EXPECT_TRUE(WaitUntil([&] { return ListenerLog->Has(connected); }, 5000));
        return client;
    }

    std::shared_ptr<testing::TRecordedLines> NodeLog, ListenerLog;
};

TEST_F(ClientService, TheListenersCommandsAndSettings) {
    AddListener();
    const struct {
        const char* line;
        const char* answer;
    } cases[] = {
        {"input.qv.floodprotection", "enabled"},
        {"input.qv.floodprotection disable", "disabled"},
        {"input.qv.floodprotection", "disabled"},
        {"input.qv.floodprotection ENABLE", "enabled"},
        {"input.qv.floodprotection maybe", "Unkown parameter, use either enable/disable"},
        {"input.qv.floodprotection enable now", "Unkown parameter, use either enable/disable"},
        {"input.qv.info", "Listener: qvServer, Listen on 127.0.0.1:0 0 line(s) received and 0 line(s) sent [Enabled]"},
        {"input.qv.nosuch", "unknown Command"},
        {"input.allqvs.self", "[1] qv\n    input.\"qv\"\n\n"},
        {"input.allqvc.self", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Run(c.line), c.answer) << c.line;

    const std::string help = Run("input.qv.help");
    EXPECT_EQ(help.rfind(HelpHeader(), 0), 0u);
    const std::string tail = "\nFloodProtection <enable/disable> Set usage of connection flood protection\n";
    EXPECT_EQ(help.substr(help.size() - tail.size()), tail) << help;

    Run("input.qv.floodprotection disable");
    const std::string settings = Run("settings");
    EXPECT_NE(settings.find("input.add qv qvServer 0 127.0.0.1\ninput.\"qv\".enable\n"), std::string::npos) << settings;
    EXPECT_NE(settings.find("input.\"qv\".floodprotection disable\n"), std::string::npos) << settings;
}

TEST_F(ClientService, DisablingStopsNewConnectionsAndEnablingResumes) {
    TReaderQVServer* listener = AddListener();
    const std::uint16_t first = PortOf(listener);
    auto client = Accepted(first);
    EXPECT_EQ(Run("input.qv.disable"), "disabled");
    EXPECT_THROW(tc::TestClientConnection(first, 1000), ESocketError);
    EXPECT_EQ(Run("qvServer.count"), "1") << "the open connection goes on";
    EXPECT_EQ(Run("input.qv.enable"), "enabled");
    auto again = Accepted(PortOf(listener));
    EXPECT_EQ(Run("qvServer.count"), "2");
}

TEST_F(ClientService, TheConnectionReachesItsClientAndIsNoPartOfTheSettings) {
    auto client = Accepted(PortOf(AddListener()));
    const std::string peer = client->LocalAddress();
    const std::string listed = Run("input.list");
    EXPECT_NE(listed.find("[2] qvClient connection from " + peer), std::string::npos) << listed;
    EXPECT_EQ(Run("input.[2].qvclient.self"), "qvServer.[1]");
    EXPECT_EQ(Run("qvServer.[1].connection.self"), "input.\"qvClient connection from " + peer + " to 127.0.0.1:" +
                                                         std::to_string(PortOf(dynamic_cast<TReaderQVServer*>(
                                                             Inputs->FindByName("qv")))) +
                                                         "\"");
    const std::string help = Run("input.[2].help");
    EXPECT_NE(help.find("\nqvClient                       Returns the qvclient on this connection\n"), std::string::npos);
    EXPECT_EQ(Run("settings").find("qvClient connection"), std::string::npos);
    EXPECT_EQ(Run("input.[2].settings"), "unknown Command");
}

TEST_F(ClientService, ARefusedAddressIsTurnedAwayWhileTheGlobalLockIsHeld) {
    // A flood of connections to refuse must not queue on the global lock
    // ahead of every command: the access list and the flood guard are asked
    // without it.
    TReaderQVServer* listener = AddListener();
    const std::uint16_t port = PortOf(listener);
    EXPECT_EQ(Run("input.qv.access.deny 127.0.3.7"), "done");
    std::vector<std::unique_ptr<tc::TestClientConnection>> flood;
    TLockHold hold(GlobalCommandLock());
    tc::TestClientConnection denied(port, 5000, "127.0.3.7");
    EXPECT_TRUE(denied.WaitForClose(10000));
    EXPECT_TRUE(WaitUntil([&] { return ListenerLog->Has("127.0.3.7: Connection denied due IP address restriction."); },
                          5000));
    // The eleventh in two minutes from one address is cut (the others wait:
    // for the lock, or out their delays until the listener goes). Which of
    // the connections counts eleventh is up to their threads.
    for (int i = 0; i < 11; ++i) flood.push_back(std::make_unique<tc::TestClientConnection>(port, 5000, "127.0.3.9"));
    EXPECT_TRUE(WaitUntil(
        [&] {
            return ListenerLog->Has(
                "127.0.3.9 is flooding with connection attempts (11 connections in 2 minutes), disconnecting");
        },
        10000));
    EXPECT_TRUE(WaitUntil(
        [&] {
            for (auto& c : flood)
                if (c->WaitForClose(1)) return true;
            return false;
        },
        10000));
}

TEST_F(ClientService, ASenderUnderTheGlobalLockNeverWaitsForAClientThatReadsNothing) {
    auto client = Accepted(PortOf(AddListener()));
    const std::string peer = client->LocalAddress();
    const std::string line(64 * 1024, 'x');
    bool refused = false;
    {
        TLockHold hold(GlobalCommandLock());
        TReader* connection = Inputs->FindByID(2);
        ASSERT_NE(connection, nullptr);
        // Far more than the socket buffers and the 4 MiB queue hold.
        for (int i = 0; i < 400 && !refused; ++i) {
            try {
                connection->Writeln(line);
            } catch (const ESocketError&) {
                refused = true;
            }
        }
    }
    // Had a send waited for the socket it would have timed out there instead:
    // the queue filled because every send returned at once.
    EXPECT_TRUE(refused);
    EXPECT_TRUE(WaitUntil(
        [&] { return ListenerLog->Has(peer + " Connection closed: more than 4 MiB of packets wait unread"); }, 5000));
    EXPECT_TRUE(WaitUntil([&] { return ListenerLog->Has(peer + " Connection disconnected."); }, 5000));
    EXPECT_EQ(Run("qvServer.count"), "0");
}

// A frame must be whole within its deadline of its first byte (here 1 s
// instead of 30): a client that leaves one unfinished, or drips it, is
// closed with a line in the log and holds its memory no longer; a frame
// split by a shorter pause arrives.
TEST_F(ClientService, AFrameNotWholeWithinItsDeadlineEndsTheConnection) {
    TReaderQVServer* listener = AddListener();
    listener->SetFrameDeadlineMs(1000);
    Run("input.qv.floodprotection disable");
    const std::uint16_t port = PortOf(listener);
    struct Case {
        const char* Name;
        std::function<void(tc::TestClientConnection&)> Send;
    };
    const Case cases[] = {
        {"a 1 MiB frame 8 bytes short",
         [](tc::TestClientConnection& c) {
             c.SendFrameLength(1 << 20);
             c.SendBytes(std::string((1 << 20) - 8, 'x'));
         }},
        {"a bare length", [](tc::TestClientConnection& c) { c.SendFrameLength(4096); }},
        {"half a length", [](tc::TestClientConnection& c) { c.SendBytes(std::string(2, '\0')); }},
        {"a frame dripping 8 bytes every 100 ms",
         [](tc::TestClientConnection& c) {
             c.SendFrameLength(4096);
             for (int i = 0; i < 100; ++i) {
                 try {
                     c.SendBytes(std::string(8, 'x'));
                 } catch (const ESocketError&) {
                     return;  // closed
                 }
                 std::this_thread::sleep_for(std::chrono::milliseconds(100));
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto client = Accepted(port);
        const std::string peer = client->LocalAddress();
        c.Send(*client);
        EXPECT_TRUE(client->WaitForClose(10000));
        EXPECT_TRUE(WaitUntil(
            [&] {
                return ListenerLog->Has(peer +
                                        " Error in execute (EPacket) Packet not complete within 1000 ms of its first byte");
            },
            5000));
        EXPECT_TRUE(WaitUntil([&] { return Run("qvServer.count") == "0"; }, 5000));
    }

    auto honest = Accepted(port);
    const std::string frame = tc::EncodePlaintext(tc::MessagePacket{tc::todaemon::ClientLog, 0, "slowly"});
    honest->SendPlaintextSplit(frame, 10, [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
    EXPECT_TRUE(WaitUntil([&] { return Run("input.allqvc.info").find(" 1 line(s) received") != std::string::npos; }, 5000))
        << Run("input.allqvc.info");
    EXPECT_EQ(Run("qvServer.count"), "1");
}

// Past the cap every new client connection is refused at once (the streak
// told once, and its end); the flood guard is off, so only the cap decides.
TEST_F(ClientService, ClientConnectionsPastTheCapAreRefused) {
    TReaderQVServer* listener = AddListener();
    listener->SetMaxConnections(3);
    Run("input.qv.floodprotection disable");
    const std::uint16_t port = PortOf(listener);
    std::vector<std::unique_ptr<tc::TestClientConnection>> open;
    for (int i = 0; i < 3; ++i) open.push_back(Accepted(port));
    for (int i = 0; i < 10; ++i) {
        tc::TestClientConnection extra(port);
        EXPECT_TRUE(extra.WaitForClose(5000)) << i;
    }
    EXPECT_TRUE(WaitUntil([&] { return listener->ConnectionCount() == 3; }, 5000));
    EXPECT_EQ(Run("qvServer.count"), "3");
    open.front()->Close();
    ASSERT_TRUE(WaitUntil([&] { return listener->ConnectionCount() == 2; }, 5000));
    auto next = Accepted(port);
    EXPECT_EQ(Run("qvServer.count"), "3");
    const auto texts = ListenerLog->Texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "127.0.0.1: Connection refused, 3 client connections are open"), 1);
    EXPECT_TRUE(ListenerLog->Has("Taking client connections again after 10 refused"));
}

TEST_F(ClientService, TheNodesCommandsAndIllegalFiles) {
    const struct {
        const char* line;
        const char* answer;
    } cases[] = {
        {"qvServer.self", "qvServer"},
        {"qv.count", "0"},
        {"qvS.info", "qvServer"},
        {"qvserver.ShotPacketSize", "\"1400\""},
        {"qvServer.ShotWidth", "\"9999\""},
        {"qvServer.ShotHeight", "\"9999\""},
        {"qvServer.ShotCompression", "\"25\""},
        {"qvServer.ShotUploadRate", "\"3000\""},
        {"qvServer.var.set OnConnect echo hi", "variable \"OnConnect\" set as \"echo hi\""},
        {"qvServer.nosuch", "Unknown command"},
        {"qvServer.LoadIllegalFiles echo a.dll 100 abc,x.dll big", "Error on line \"x.dll big\" 'big' is not a valid "
                                                                   "integer value\nChecksum file loaded"},
    };
    for (const auto& c : cases) EXPECT_EQ(Run(c.line), c.answer) << c.line;
    // More path words after it: not the load command, and the table stays.
    EXPECT_NE(Run("qvServer.LoadIllegalFiles.more echo b.dll"), "Checksum file loaded");
    {
        TLockHold hold(GlobalCommandLock());
        EXPECT_NE(GetqvServer()->IllegalFiles().Find("a.dll"), nullptr);
        EXPECT_EQ(GetqvServer()->IllegalFiles().Find("b.dll"), nullptr);
    }
    const std::string settings = Run("settings");
    EXPECT_NE(settings.find("// qvServer settings //\n"), std::string::npos) << settings;
    EXPECT_NE(settings.find("qvServer.var.set \"OnConnect\" \"echo hi\"\n"), std::string::npos) << settings;
}

TEST(IllegalFiles, ListsLoadIntoTheTableByLowerCaseName) {
    TLockHold hold(GlobalCommandLock());
    TqvServer node;
    struct Entry {
        const char* name;
        std::int32_t size;
        const char* checksum;
    };
    const struct {
        const char* list;
        std::vector<Entry> entries;
        const char* report;
    } cases[] = {
        {"a.dll 100 abc\r\nB.DLL 200\n", {{"a.dll", 100, "abc"}, {"b.dll", 200, ""}}, "Checksum file loaded"},
        {"x.dll big", {}, "Error on line \"x.dll big\" 'big' is not a valid integer value\nChecksum file loaded"},
        {"one.exe,,  ,two.exe 5 AB,one.exe 7", {{"one.exe", 7, ""}, {"two.exe", 5, "ab"}}, "Checksum file loaded"},
        {"", {}, "Checksum file loaded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        node.LoadIllegalFiles("stale.dll 1 z");
        EXPECT_EQ(node.LoadIllegalFiles(c.list), c.report);
        EXPECT_EQ(node.IllegalFiles().Count(), static_cast<int>(c.entries.size()));
        for (const auto& e : c.entries) {
            const TIllegalFileNode* found = node.IllegalFiles().Find(e.name);
            ASSERT_NE(found, nullptr) << e.name;
            EXPECT_EQ(found->Size, e.size);
            EXPECT_EQ(found->Checksum, e.checksum);
        }
    }
}

// A client object over a connection whose socket is one end of a pair.
class ClientObject : public testing::InputRootsFixture {
protected:
    void SetUp() override {
        InputRootsFixture::SetUp();
        CreateGlobalqvServer();
        NodeLog = Record(*GetqvServer()->Log());
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        Peer = fds[1];
        sockaddr_in peer{}, local{};
        peer.sin_family = local.sin_family = AF_INET;
        peer.sin_addr.s_addr = htonl(0x0A000001);  // 10.0.0.1
        peer.sin_port = htons(4711);
        local.sin_addr.s_addr = htonl(0x0A000002);
        local.sin_port = htons(28960);
        Socket = std::make_unique<platform::TcpConnection>(platform::SocketFd(fds[0]), peer, local);
        TLockHold hold(GlobalCommandLock());
        Connection = new TReaderQVClient(*Socket, std::make_shared<TWriterList>());
        Client = new TqvClient(*Connection);
    }
    void AfterInputsFreed() override {
        {
            TLockHold hold(GlobalCommandLock());
            if (TObject::ResolveAs<TqvClient>(ClientHandle())) delete Client;
            delete Connection;
        }
        FreeGlobalqvServer();
        ::close(Peer);
    }
    THandle ClientHandle() const { return Client ? Client->Handle() : 0; }
    static std::string Run(const std::string& line) { return Execute(line, nullptr); }
    void Join() {
        TLockHold hold(GlobalCommandLock());
        GetqvServer()->Add(Client);
    }

    int Peer = -1;
    std::unique_ptr<platform::TcpConnection> Socket;
    TReaderQVClient* Connection = nullptr;
    TqvClient* Client = nullptr;
    std::shared_ptr<testing::TRecordedLines> NodeLog;
};

TEST_F(ClientObject, ItsVariablesAreTheDaemonsToWrite) {
    Join();
    const struct {
        const char* line;
        const char* answer;
    } cases[] = {
        {"qvServer.[1].self", "qvServer.[1]"},
        {"qvServer.[1].IP", "\"10.0.0.1\""},
        {"qvServer.[1].Port", "\"4711\""},
        {"qvServer.[1].ServerIP", "\"10.0.0.2\""},
        {"qvServer.[1].ServerPort", "\"28960\""},
        {"qvServer.[1].var.set IP 1.2.3.4", "Variable IP is read-only"},
        {"qvServer.[1].var.set Anything x", "Variable Anything is read-only"},
        {"qvServer.[1].nosuch", "Unknown command"},
        {"qvServer.list", "[1] qvClient connection from 10.0.0.1:4711 to 10.0.0.2:28960\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(Run(c.line), c.answer) << c.line;

    TLockHold hold(GlobalCommandLock());
    TVariable& vars = *Client->Variables();
    vars.SetPair("UniqueId", "STEAM_0:1:1234");
    vars.SetPair("UniqueId", "STEAM_ID_LAN");
    EXPECT_FALSE(vars.HasName("UniqueId"));
    vars.SetPair("SteamIDs", "hidden");
    vars.SetPair("Shown", "yes");
    const std::string list = Client->Run({"var", "list"}, {}, "");
    EXPECT_NE(list.find("\"Shown\""), std::string::npos);
    EXPECT_EQ(list.find("SteamIDs"), std::string::npos);
}

TEST_F(ClientObject, SettingsComeFromTheClientThenTheNodeThenTheDefault) {
    Join();
    TLockHold hold(GlobalCommandLock());
    EXPECT_EQ(Client->ConfigString("PingInterval", "10"), "10");
    GetqvServer()->Variables()->SetPair("PingInterval", "20");
    EXPECT_EQ(Client->ConfigString("PingInterval", "10"), "20");
    Client->Variables()->SetPair("PingInterval", "30");
    EXPECT_EQ(Client->ConfigInteger("PingInterval", 10), 30);
    Client->Variables()->SetPair("PingInterval", "soon");
    EXPECT_EQ(Client->ConfigInteger("PingInterval", 10), 10);
}

TEST_F(ClientObject, TriggersFillInThePlaceholdersAndLogTheirFailures) {
    Join();
    {
        TLockHold hold(GlobalCommandLock());
        Client->RunTrigger("var.set seen %CLIENT %time %date %player %server");
    }
    const std::string seen = Run("var.seen");
    EXPECT_TRUE(std::regex_match(seen, std::regex(R"("qvServer\.\[1\] \d\d\.\d\d\.\d\d \d{1,2}\.\d{1,2}\.\d{4} null null")")))
        << seen;
    {
        TLockHold hold(GlobalCommandLock());
        Client->RunTrigger("load /no/such/file");
    }
    bool logged = false;
    for (const auto& [line, type] : NodeLog->Copy())
        logged = logged || (type == MSG_CLIENT_EVENT &&
                            line.find("10.0.0.1 Trigger \"load /no/such/file\" Error: ") == 0);
    EXPECT_TRUE(logged);
}

TEST_F(ClientObject, JoiningRunsOnConnectAndLeavingRunsOnDisconnect) {
    Run("qvServer.var.set OnConnect var.set connected %client");
    Run("qvServer.var.set OnDisconnect var.set left %client");
    Join();
    EXPECT_EQ(Run("var.connected"), "\"qvServer.[1]\"");
    {
        TLockHold hold(GlobalCommandLock());
        delete Client;
        Client = nullptr;
    }
    EXPECT_EQ(Run("var.left"), "\"qvServer.[1]\"");
    EXPECT_EQ(Run("qvServer.count"), "0");
}

TEST_F(ClientObject, DestroyDropsTheConnectionAndLeavesTheClientToIt) {
    Join();
    EXPECT_EQ(Run("qvServer.[1].destroy"), "Destroyed");
    EXPECT_TRUE(Connection->Closing());
    EXPECT_EQ(Run("qvServer.count"), "1");
    EXPECT_EQ(Run("qvServer.[1].connection.self"), "Connection not found");
}

TEST_F(ClientObject, TheFlagsMarkStaysOnceSet) {
    TLockHold hold(GlobalCommandLock());
    constexpr std::uint32_t mark = 0x80000;
    EXPECT_EQ(Client->FlagsMark() & mark, 0u);
    Client->SetFlagsMark(false);
    EXPECT_EQ(Client->FlagsMark() & mark, 0u);
    EXPECT_EQ(Client->FlagsMarkTime(), 0);
    Client->SetFlagsMark(true);
    EXPECT_NE(Client->FlagsMark() & mark, 0u);
    const double firstSet = Client->FlagsMarkTime();
    EXPECT_GT(firstSet, 0);
    for (int i = 0; i < 20; ++i) {
        Client->SetFlagsMark(i % 2 == 0);
        EXPECT_NE(Client->FlagsMark() & mark, 0u);
        EXPECT_LT(Client->FlagsMark() & ~mark, 524288000u);
        EXPECT_EQ(Client->FlagsMarkTime(), firstSet);
    }
}

TEST_F(ClientObject, APlayersNameMatchesTheClientsNameWithItsTags) {
    TLockHold hold(GlobalCommandLock());
    EXPECT_FALSE(Client->MatchesPlayerName("Bob"));
    Client->Variables()->SetPair("ConnClientName", "Bob");
    const struct {
        const char* name;
        bool matches;
    } cases[] = {
        {"Bob", true},         {"bob", false},          {"", false},         {"Bo", false},
        {"[qv-AC] Bob", true}, {"(3)Bob", true},        {"(9)Bob", true},    {"(10)Bob", false},
        {"(0)Bob", false},     {"[qv-AC] (1)Bob", true}, {"(1)[qv-AC] Bob", false}, {"Bob ", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Client->MatchesPlayerName(c.name), c.matches) << c.name;
}

}  // namespace
}  // namespace korvex
