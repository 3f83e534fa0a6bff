// The emulated rcon ports on 127.0.0.1: raw bytes in and out, the challenge
// list, and stopping a port whose handler waits for the global command lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/CritSection.h"
#include "base/Exceptions.h"
#include "game/RconServer.h"
#include "platform/Clock.h"
#include "platform/TcpClient.h"
#include "platform/UdpClient.h"
#include "tests/support/FakeSourceServer.h"
#include "tests/support/TestUtil.h"

namespace korvex {
namespace {

using testsupport::FakeSourceServer;
using testsupport::WaitUntil;

const std::string kOob("\xFF\xFF\xFF\xFF", 4);
const std::string kNul(1, '\0');

// What a port's handler was called with, and what it answers.
struct Recorder {
    struct Call {
        std::string Password, Command, PeerIp;
        int PeerPort = 0;
    };
    void SetReply(const std::string& reply) {
        std::lock_guard<std::mutex> lock(Mutex);
        Reply = reply;
    }

    TOnRemoteCommand Handler() {
        return [this](TRconServer&, const std::string& password, const std::string& command, const std::string& ip,
                      int port, std::string& reply) {
            std::lock_guard<std::mutex> lock(Mutex);
            Calls.push_back({password, command, ip, port});
            reply = Reply;
        };
    }
    std::vector<Call> Taken() {
        std::lock_guard<std::mutex> lock(Mutex);
        return Calls;
    }

private:
    std::mutex Mutex;
    std::vector<Call> Calls;
    std::string Reply = "ok";
};

int LocalPort(const platform::UdpClient& client) { return ntohs(client.LocalAddress().sin_port); }

class GorvinPort : public ::testing::Test {
protected:
    GorvinPort() : Port(0, "127.0.0.1") { Port.SetOnRemoteCommand(Calls.Handler()); }

    platform::UdpClient Client() { return platform::UdpClient("127.0.0.1", Port.BoundPort()); }

    // The id of a challenge the port hands to `client`.
    static std::string Challenge(platform::UdpClient& client) {
        client.Send(kOob + "challenge rcon\n");
        auto answer = client.Receive(2000, 4096);
        if (!answer) return {};
        auto id = rcon::DecodeChallenge(*answer);
        return id ? *id : std::string();
    }

    static std::vector<std::string> Receive(platform::UdpClient& client, int waitMs = 300) {
        std::vector<std::string> datagrams;
        while (auto d = client.Receive(waitMs, 8192)) datagrams.push_back(*d);
        return datagrams;
    }

    Recorder Calls;  // outlives the port, whose thread calls it
    TGorvinServer Port;
};

TEST_F(GorvinPort, AnswersAChallengeRequestInAnyCase) {
    for (const char* request : {"challenge rcon\n", "CHALLENGE RCON\n", "Challenge Rcon"}) {
        auto client = Client();
        client.Send(kOob + request);
        auto answer = client.Receive(2000, 4096);
        ASSERT_TRUE(answer) << request;
        const std::string prefix = kOob + "challenge rcon ";
        ASSERT_EQ(answer->substr(0, prefix.size()), prefix);
        ASSERT_EQ(answer->substr(answer->size() - 2), "\n" + kNul);
        const std::string id = answer->substr(prefix.size(), answer->size() - prefix.size() - 2);
        ASSERT_FALSE(id.empty());
        EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
        EXPECT_LE(id.size(), 9u);
    }
    EXPECT_EQ(Port.ChallengeCount(), 3);
}

TEST_F(GorvinPort, RunsOneCommandPerChallengeFromTheAddressThatAskedForIt) {
    auto client = Client();
    auto other = Client();
    const std::string id = Challenge(client);
    ASSERT_FALSE(id.empty());
    const std::string command = kOob + "rcon " + id + " \"PW\" SAY Hello";

    other.Send(command);  // the right id from another port
    EXPECT_TRUE(Receive(other).empty());
    EXPECT_TRUE(Calls.Taken().empty());

    Calls.SetReply("line one\n\nline two");
    client.Send(command);
    EXPECT_EQ(Receive(client), (std::vector<std::string>{kOob + "lline one\nline two" + kNul + kNul}));
    auto calls = Calls.Taken();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Password, "pw");
    EXPECT_EQ(calls[0].Command, "say hello");
    EXPECT_EQ(calls[0].PeerIp, "127.0.0.1");
    EXPECT_EQ(calls[0].PeerPort, LocalPort(client));

    client.Send(command);  // the challenge is used up
    EXPECT_TRUE(Receive(client).empty());
    EXPECT_EQ(Calls.Taken().size(), 1u);
    EXPECT_EQ(Port.ChallengeCount(), 0);
}

TEST_F(GorvinPort, DropsWhatItCannotUse) {
    auto client = Client();
    const std::string id = Challenge(client);
    const std::vector<std::string> dropped = {
        kOob + "rcon 1 pw status",                                    // no such challenge
        kOob + "rcon " + id,                                          // no password, no command
        kOob + "getstatus",                                           // another request
        kOob + "challenge rcon" + std::string(4096, ' '),             // over 4096 bytes
        kOob + "rcon " + id + " pw status" + std::string(4090, ' '),  // over 4096 bytes
    };
    for (const auto& d : dropped) client.Send(d);
    EXPECT_TRUE(Receive(client).empty());
    EXPECT_TRUE(Calls.Taken().empty());
    EXPECT_EQ(Port.ChallengeCount(), 1);  // still there for the real command

    Calls.SetReply("");  // an empty reply sends nothing
    client.Send(kOob + "rcon " + id + " pw status");
    EXPECT_TRUE(Receive(client).empty());
    EXPECT_EQ(Calls.Taken().size(), 1u);
}

TEST_F(GorvinPort, SplitsALongReplyIntoDatagrams) {
    auto client = Client();
    Calls.SetReply(std::string(3000, 'x'));
    client.Send(kOob + "rcon " + Challenge(client) + " pw status");
    auto datagrams = Receive(client);
    ASSERT_EQ(datagrams.size(), 3u);
    EXPECT_EQ(datagrams[0], kOob + "l" + std::string(1389, 'x') + kNul + kNul);
    EXPECT_EQ(datagrams[2], kOob + "l" + std::string(222, 'x') + kNul + kNul);
}

TEST_F(GorvinPort, AHandlerThatRaisesEndsOnlyItsDatagram) {
    Port.SetOnRemoteCommand([](TRconServer&, const std::string&, const std::string& command, const std::string&, int,
                               std::string& reply) {
        if (command == "fail") throw Exception("handler failed");
        reply = "fine";
    });
    auto client = Client();
    client.Send(kOob + "rcon " + Challenge(client) + " pw fail");
    EXPECT_TRUE(Receive(client).empty());
    EXPECT_EQ(Port.HandlerErrors(), 1);
    client.Send(kOob + "rcon " + Challenge(client) + " pw ok");
    EXPECT_EQ(Receive(client), (std::vector<std::string>{kOob + "lfine" + kNul + kNul}));
}

TEST_F(GorvinPort, DisablingStopsTheAnswersAndEnablingBringsThemBack) {
    const int port = Port.BoundPort();
    EXPECT_TRUE(Port.GetEnabled());
    Port.SetEnabled(false);
    EXPECT_FALSE(Port.GetEnabled());
    EXPECT_TRUE(Port.Stopping());
    platform::UdpClient client("127.0.0.1", port);
    client.Send(kOob + "challenge rcon\n");
    EXPECT_FALSE(client.Receive(300, 4096));

    Port.SetEnabled(true);
    ASSERT_NE(Port.BoundPort(), 0);
    auto again = Client();
    EXPECT_FALSE(Challenge(again).empty());
}

// A port whose challenges age on a clock the test turns.
class TAgedPort : public TUdpRconServer {
public:
    TAgedPort() : TUdpRconServer(0, "127.0.0.1") {}
    std::uint64_t Now = 1000000;

protected:
    std::uint64_t ClockMs() override { return Now; }
};

TEST(TUdpRconServer, EveryEleventhRequestPurgesChallengesOlderThanAMinute) {
    TAgedPort port;
    const std::string old = port.NewChallenge("127.0.0.1", 1)->Id();
    port.Now += 30000;
    const std::string young = port.NewChallenge("127.0.0.1", 2)->Id();
    port.Now += 30001;  // `old` is now past 60 s, `young` is not
    for (int i = 3; i <= 10; ++i) port.NewChallenge("127.0.0.1", i);
    EXPECT_EQ(port.ChallengeCount(), 10);
    EXPECT_TRUE(port.FindChallenge(old));

    port.NewChallenge("127.0.0.1", 11);  // the eleventh request
    EXPECT_FALSE(port.FindChallenge(old));
    EXPECT_TRUE(port.FindChallenge(young));
    EXPECT_EQ(port.ChallengeCount(), 10);

    port.Now += 60001;
    port.PurgeChallenges();
    EXPECT_EQ(port.ChallengeCount(), 0);
}

TEST(TUdpRconServer, KeepsAtMost1024ChallengesDroppingTheOldest) {
    TAgedPort port;
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < TUdpRconServer::kMaxChallenges + 2; ++i)
        ids.push_back(port.NewChallenge("127.0.0.1", 1000 + static_cast<int>(i))->Id());
    EXPECT_EQ(port.ChallengeCount(), static_cast<int>(TUdpRconServer::kMaxChallenges));
    EXPECT_FALSE(port.FindChallenge(ids[0]));
    EXPECT_FALSE(port.FindChallenge(ids[1]));
    EXPECT_TRUE(port.FindChallenge(ids[2]));
    EXPECT_TRUE(port.FindChallenge(ids.back()));

    // Exact comparisons of the address that asked.
    auto last = port.FindChallenge(ids.back());
    EXPECT_TRUE(port.CheckChallenge(last->Id(), "127.0.0.1", last->PeerPort()));
    EXPECT_FALSE(port.CheckChallenge(last->Id(), "127.0.0.2", last->PeerPort()));
    EXPECT_FALSE(port.CheckChallenge(last->Id(), "127.0.0.1", last->PeerPort() + 1));
    port.RemoveChallenge(last->Id());
    EXPECT_FALSE(port.FindChallenge(last->Id()));
    EXPECT_EQ(last->Id(), ids.back());  // a challenge held stays valid
}

// One sender asking without pause fills the list: from its share on it loses
// its own oldest, never the challenge another sender still has to use.
TEST(TUdpRconServer, AFloodingSenderLosesItsOwnChallengesNotAnothers) {
    TAgedPort port;
    const std::string admin = port.NewChallenge("127.0.0.1", 27015)->Id();
    std::string newest;
    for (std::size_t i = 0; i < 3 * TUdpRconServer::kMaxChallenges; ++i)
        newest = port.NewChallenge("127.0.0.5", 1000 + static_cast<int>(i % 60000))->Id();
    EXPECT_EQ(port.ChallengeCount(), static_cast<int>(TUdpRconServer::kMaxChallenges));
    EXPECT_TRUE(port.CheckChallenge(admin, "127.0.0.1", 27015));
    EXPECT_TRUE(port.FindChallenge(newest));

    // Another asks while the list is full: the flooder pays for that too.
    const std::string second = port.NewChallenge("127.0.0.2", 27016)->Id();
    for (std::size_t i = 0; i < TUdpRconServer::kMaxChallenges; ++i) port.NewChallenge("127.0.0.5", 7);
    EXPECT_TRUE(port.CheckChallenge(second, "127.0.0.2", 27016));
    EXPECT_TRUE(port.CheckChallenge(admin, "127.0.0.1", 27015));
    EXPECT_EQ(port.ChallengeCount(), static_cast<int>(TUdpRconServer::kMaxChallenges));
}

TEST(TUdpRconServer, FindsEveryListedChallengeThroughDropsAndRemovalsInAnyOrder) {
    TAgedPort port;
    std::deque<std::string> listed;  // oldest first, as the port keeps them
    std::vector<std::string> gone;
    std::mt19937 pick(7);
    for (int step = 0; step < 20000; ++step) {
        if (listed.size() == TUdpRconServer::kMaxChallenges) {
            gone.push_back(listed.front());
            listed.pop_front();
        }
        listed.push_back(port.NewChallenge("127.0.0.1", step)->Id());
        if (step % 3 == 0) {  // one out of the middle, as a served command takes its own
            const std::size_t i = pick() % listed.size();
            port.RemoveChallenge(listed[i]);
            gone.push_back(listed[i]);
            listed.erase(listed.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (step % 1000 != 999) continue;
        ASSERT_EQ(port.ChallengeCount(), static_cast<int>(listed.size()));
        for (const std::string& id : listed) ASSERT_TRUE(port.FindChallenge(id)) << id << " at step " << step;
        const std::set<std::string> live(listed.begin(), listed.end());
        for (const std::string& id : gone)  // unless the same number was drawn again
            if (!live.count(id)) {
                ASSERT_FALSE(port.FindChallenge(id)) << id << " at step " << step;
            }
        gone.clear();
    }
}

// A handler that waits for the global command lock the way inputs do: by the
// abortable enter, giving up once its port is stopping.
void WaitForTheLock(TRconServer& port, std::atomic<int>& waiting, std::atomic<int>& gaveUp, std::string& reply) {
    ++waiting;
    if (!GlobalCommandLock().EnterUnlessAborted(port.Stopping())) {
        ++gaveUp;
        return;
    }
    reply = "ran";
    GlobalCommandLock().Leave();
}

TEST(RconPortStop, AUdpPortStopsWhileItsHandlerWaitsForTheGlobalLock) {
    std::atomic<int> waiting{0}, gaveUp{0};
    auto port = std::make_unique<TGorvinServer>(0, "127.0.0.1");
    port->SetOnRemoteCommand([&](TRconServer& p, const std::string&, const std::string&, const std::string&, int,
                                 std::string& reply) { WaitForTheLock(p, waiting, gaveUp, reply); });
    platform::UdpClient client("127.0.0.1", port->BoundPort());
    client.Send(kOob + "challenge rcon\n");
    auto id = rcon::DecodeChallenge(client.Receive(2000, 4096).value_or(""));
    ASSERT_TRUE(id);

    TLockHold hold(GlobalCommandLock());
    client.Send(kOob + "rcon " + *id + " pw status");
    ASSERT_TRUE(WaitUntil([&] { return waiting == 1; }));
    port.reset();  // under the global lock, as a command frees it
    EXPECT_EQ(gaveUp, 1);
    EXPECT_FALSE(client.Receive(100, 4096));
}

TEST(RconPortStop, ASourcePortStopsWhileItsHandlerWaitsForTheGlobalLock) {
    std::atomic<int> waiting{0}, gaveUp{0};
    auto port = std::make_unique<TDastriServer>(0, "127.0.0.1");
    port->SetOnRemoteCommand([&](TRconServer& p, const std::string&, const std::string&, const std::string&, int,
                                 std::string& reply) { WaitForTheLock(p, waiting, gaveUp, reply); });
    platform::TcpClient idle, busy;
    idle.Connect("127.0.0.1", port->BoundPort(), 2000);
    busy.Connect("127.0.0.1", port->BoundPort(), 2000);
    busy.SetReadTimeout(2000);
    idle.SetReadTimeout(2000);

    TLockHold hold(GlobalCommandLock());
    busy.Write(FakeSourceServer::Encode(5, 2, "status"));
    ASSERT_TRUE(WaitUntil([&] { return waiting == 1; }));
    port->SetEnabled(false);
    EXPECT_EQ(gaveUp, 1);
    EXPECT_FALSE(port->GetEnabled());
    EXPECT_THROW(busy.ReadExact(1), EConnectionClosed);
    EXPECT_THROW(idle.ReadExact(1), EConnectionClosed);
    port.reset();
}

// A handler that frees its own port, as an input closed by a command from its
// own port does: the reply still goes out, and nothing touches the freed port.
TEST(RconPortStop, AHandlerFreesItsOwnPortAfterTheReply) {
    for (bool source : {false, true}) {
        SCOPED_TRACE(source ? "Source" : "Half-Life");
        std::unique_ptr<TRconServer> port;
        if (source)
            port = std::make_unique<TDastriServer>(0, "127.0.0.1");
        else
            port = std::make_unique<TGorvinServer>(0, "127.0.0.1");
        std::atomic<bool> freed{false};
        port->SetOnRemoteCommand([&](TRconServer&, const std::string&, const std::string&, const std::string&, int,
                                     std::string& reply) {
            reply = "Closed";
            ASSERT_TRUE(TRconServer::AfterReply([&] {
                TLockHold hold(GlobalCommandLock());
                port.reset();
                freed = true;
            }));
        });
        const int at = port->BoundPort();
        if (source) {
            platform::TcpClient client;
            client.Connect("127.0.0.1", at, 2000);
            client.SetReadTimeout(2000);
            client.Write(FakeSourceServer::Encode(9, 2, "input.x.close"));
            const std::string header = client.ReadExact(12);
            EXPECT_EQ(header.substr(4, 8), std::string("\x09\0\0\0\0\0\0\0", 8));
            EXPECT_EQ(client.ReadExact(8), "Closed" + kNul + kNul);
        } else {
            platform::UdpClient client("127.0.0.1", at);
            client.Send(kOob + "challenge rcon\n");
            auto id = rcon::DecodeChallenge(client.Receive(2000, 4096).value_or(""));
            ASSERT_TRUE(id);
            client.Send(kOob + "rcon " + *id + " pw input.x.close");
            EXPECT_EQ(client.Receive(2000, 4096), kOob + "lClosed" + kNul + kNul);
        }
        EXPECT_TRUE(WaitUntil([&] { return freed.load(); }));
        TLockHold hold(GlobalCommandLock());
        EXPECT_FALSE(port);
    }
    EXPECT_FALSE(TRconServer::AfterReply([] {}));  // outside a request
}

class DastriPort : public ::testing::Test {
protected:
    DastriPort() : Port(0, "127.0.0.1") { Port.SetOnRemoteCommand(Calls.Handler()); }

    platform::TcpClient Connect(const std::string& from = {}) {
        platform::TcpClient client;
        client.Connect("127.0.0.1", Port.BoundPort(), 2000, from);
        client.SetReadTimeout(2000);
        return client;
    }
    // One whole packet as it came: size, id, type, body, second string.
    static std::string ReadPacket(platform::TcpClient& client) {
        std::string size = client.ReadExact(4);
        const auto n = static_cast<std::uint32_t>(static_cast<unsigned char>(size[0])) |
                       static_cast<std::uint32_t>(static_cast<unsigned char>(size[1])) << 8 |
                       static_cast<std::uint32_t>(static_cast<unsigned char>(size[2])) << 16 |
                       static_cast<std::uint32_t>(static_cast<unsigned char>(size[3])) << 24;
        return size + client.ReadExact(n);
    }
    // The port ended the connection (an orderly close, or a reset when it
    // left bytes unread).
    static bool Closed(platform::TcpClient& client) {
        try {
            client.ReadExact(1);
        } catch (const EReadTimeout&) {
            return false;
        } catch (const ESocketError&) {
            return true;
        }
        return false;
    }

    Recorder Calls;
    TDastriServer Port;
};

TEST_F(DastriPort, AuthenticatesEveryPasswordThenRunsCommandsWithIt) {
    auto client = Connect();
    client.Write(FakeSourceServer::Encode(77, 3, "Secret"));
    EXPECT_EQ(ReadPacket(client), FakeSourceServer::Encode(77, 2, ""));

    Calls.SetReply("hostname: test");
    client.Write(FakeSourceServer::Encode(78, 2, "  \"status\"  "));
    EXPECT_EQ(ReadPacket(client), FakeSourceServer::Encode(78, 0, "hostname: test"));
    auto calls = Calls.Taken();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Password, "Secret");  // as sent: the handler compares
    EXPECT_EQ(calls[0].Command, "status");
    EXPECT_EQ(calls[0].PeerIp, "127.0.0.1");

    // Other types get no answer; a long reply goes out in one packet; an
    // empty one as an empty body.
    client.Write(FakeSourceServer::Encode(79, 0, ""));
    Calls.SetReply(std::string(100000, 'r'));
    client.Write(FakeSourceServer::Encode(80, 2, "big"));
    EXPECT_EQ(ReadPacket(client), FakeSourceServer::Encode(80, 0, std::string(100000, 'r')));
    Calls.SetReply("");
    client.Write(FakeSourceServer::Encode(81, 2, "quiet"));
    EXPECT_EQ(ReadPacket(client), FakeSourceServer::Encode(81, 0, ""));
}

TEST_F(DastriPort, APacketSizeOutOfRangeClosesTheConnection) {
    for (std::int32_t size : {9, 0, -1, 82021}) {
        SCOPED_TRACE(size);
        auto client = Connect();
        // What follows would run as a command if the port read on.
        client.Write(FakeSourceServer::EncodeRaw(size, 1, 2, "") + FakeSourceServer::Encode(2, 2, "status"));
        EXPECT_TRUE(Closed(client));
    }
    EXPECT_TRUE(Calls.Taken().empty());
}

TEST_F(DastriPort, AHandlerThatRaisesClosesItsConnectionOnly) {
    Port.SetOnRemoteCommand([](TRconServer&, const std::string&, const std::string&, const std::string&, int,
                               std::string&) { throw Exception("handler failed"); });
    auto client = Connect();
    client.Write(FakeSourceServer::Encode(1, 2, "status"));
    EXPECT_TRUE(Closed(client));
    EXPECT_EQ(Port.HandlerErrors(), 1);

    Port.SetOnRemoteCommand(Calls.Handler());
    auto next = Connect();
    next.Write(FakeSourceServer::Encode(2, 2, "status"));
    EXPECT_EQ(ReadPacket(next), FakeSourceServer::Encode(2, 0, "ok"));
}

TEST_F(DastriPort, DisablingClosesTheConnectionsAndEnablingListensAgain) {
    auto client = Connect();
    Port.SetEnabled(false);
    EXPECT_FALSE(Port.GetEnabled());
    EXPECT_TRUE(Closed(client));
    Port.SetEnabled(true);
    auto next = Connect();
    next.Write(FakeSourceServer::Encode(3, 2, "status"));
    EXPECT_EQ(ReadPacket(next), FakeSourceServer::Encode(3, 0, "ok"));
}

TEST_F(DastriPort, APeerTheCheckRefusesIsClosedUnanswered) {
    std::atomic<bool> admit{false};
    std::vector<std::string> asked;
    std::mutex mutex;
    Port.SetPeerCheck([&](const std::string& ip) {
        std::lock_guard<std::mutex> lock(mutex);
        asked.push_back(ip);
        return admit.load();
    });
    auto refused = Connect();
    refused.Write(FakeSourceServer::Encode(1, 3, "any") + FakeSourceServer::Encode(2, 2, "status"));
    EXPECT_TRUE(Closed(refused));  // no authentication answer first
    EXPECT_TRUE(Calls.Taken().empty());
    admit = true;
    auto admitted = Connect();
    admitted.Write(FakeSourceServer::Encode(3, 3, "any"));
    EXPECT_EQ(ReadPacket(admitted), FakeSourceServer::Encode(3, 2, ""));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(asked, (std::vector<std::string>{"127.0.0.1", "127.0.0.1"}));
}

// A connection that stays silent, or leaves a packet unfinished, is closed
// after the login time-out before its first authenticate packet and after the
// idle time-out from then on; one that keeps talking stays.
TEST_F(DastriPort, SilentConnectionsAreClosedBeforeAndAfterAuthentication) {
    Port.SetLimits({.MaxConnections = 32, .LoginTimeoutMs = 300, .IdleTimeoutMs = 600});
    auto silent = Connect();
    auto unfinished = Connect();
    unfinished.Write(FakeSourceServer::Encode(1, 3, "pw").substr(0, 10));
    auto commandOnly = Connect();  // a command is no authentication
    commandOnly.Write(FakeSourceServer::Encode(2, 2, "status"));
    EXPECT_EQ(ReadPacket(commandOnly), FakeSourceServer::Encode(2, 0, "ok"));
    auto talking = Connect();
    talking.Write(FakeSourceServer::Encode(3, 3, "pw"));
    EXPECT_EQ(ReadPacket(talking), FakeSourceServer::Encode(3, 2, ""));
    for (int i = 0; i < 4; ++i) {  // 1.2 s in all: past both time-outs
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        talking.Write(FakeSourceServer::Encode(10 + i, 2, "status"));
        EXPECT_EQ(ReadPacket(talking), FakeSourceServer::Encode(10 + i, 0, "ok"));
    }
    EXPECT_TRUE(Closed(silent));
    EXPECT_TRUE(Closed(unfinished));
    EXPECT_TRUE(Closed(commandOnly));
    EXPECT_TRUE(Closed(talking)) << "silent after its last packet";
    EXPECT_TRUE(WaitUntil([&] { return Port.ConnectionCount() == 0; }));
}

// Past the cap every new connection is closed at once and holds nothing;
// the first refusal and the end of the streak are told.
TEST_F(DastriPort, ConnectionsPastTheCapAreClosedAtOnce) {
    std::vector<std::string> told;
    std::mutex mutex;
    Port.SetNotice([&](const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        told.push_back(line);
    });
    Port.SetLimits({.MaxConnections = 3, .LoginTimeoutMs = 10000, .IdleTimeoutMs = 10000});
    std::vector<platform::TcpClient> open;
    for (int i = 0; i < 3; ++i) open.push_back(Connect());
    ASSERT_TRUE(WaitUntil([&] { return Port.ConnectionCount() == 3; }));
    for (int i = 0; i < 20; ++i) {
        auto extra = Connect();
        extra.Write(FakeSourceServer::Encode(1, 3, "pw"));
        EXPECT_TRUE(Closed(extra)) << i;
    }
    EXPECT_TRUE(WaitUntil([&] { return Port.ConnectionCount() == 3; }));
    open.front().Disconnect();
    ASSERT_TRUE(WaitUntil([&] { return Port.ConnectionCount() == 2; }));
    auto next = Connect();
    next.Write(FakeSourceServer::Encode(2, 3, "pw"));
    EXPECT_EQ(ReadPacket(next), FakeSourceServer::Encode(2, 2, ""));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(told, (std::vector<std::string>{"Connection from 127.0.0.1 refused: 3 connections are open",
                                               "Taking connections again after 20 refused"}));
}

// Any password authenticates, so one address could fill every place and
// keep it with a packet now and then: each address has a share, refused past
// it (told once), and the others still get in.
TEST_F(DastriPort, OneAddressTakesNoMoreThanItsShare) {
    std::vector<std::string> told;
    std::mutex mutex;
    Port.SetNotice([&](const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        told.push_back(line);
    });
    Port.SetLimits({.MaxConnections = 6, .MaxPerAddress = 2, .LoginTimeoutMs = 10000, .IdleTimeoutMs = 10000});
    std::vector<platform::TcpClient> holders;
    for (int i = 0; i < 2; ++i) {
        holders.push_back(Connect("127.0.0.2"));
        holders.back().Write(FakeSourceServer::Encode(i, 3, "a guess"));
        EXPECT_EQ(ReadPacket(holders.back()), FakeSourceServer::Encode(i, 2, ""));
    }
    for (int i = 0; i < 5; ++i) {
        auto extra = Connect("127.0.0.2");
        extra.Write(FakeSourceServer::Encode(1, 3, "a guess") + FakeSourceServer::Encode(2, 2, "status"));
        EXPECT_TRUE(Closed(extra)) << i;
    }
    auto admin = Connect("127.0.0.3");
    admin.Write(FakeSourceServer::Encode(7, 3, "pw") + FakeSourceServer::Encode(8, 2, "status"));
    EXPECT_EQ(ReadPacket(admin), FakeSourceServer::Encode(7, 2, ""));
    EXPECT_EQ(ReadPacket(admin), FakeSourceServer::Encode(8, 0, "ok"));
    EXPECT_EQ(Calls.Taken().size(), 1u);

    holders.front().Disconnect();
    ASSERT_TRUE(WaitUntil([&] { return Port.ConnectionCount() == 2; }));
    auto again = Connect("127.0.0.2");
    again.Write(FakeSourceServer::Encode(9, 3, "pw"));
    EXPECT_EQ(ReadPacket(again), FakeSourceServer::Encode(9, 2, ""));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(told, (std::vector<std::string>{"Connection from 127.0.0.2 refused: 2 connections from it are open"}));
}

}  // namespace
}  // namespace korvex
