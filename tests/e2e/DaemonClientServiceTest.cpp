// The client service on the real daemon, driven by the test client: the
// listener's handshake, its refusals and flood guard, frames in both
// directions, closing and shutdown, the connect trigger and the node.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/Exceptions.h"
#include "support/ChildProcess.h"
#include "support/TestUtil.h"
#include "support/qvTestClientConnection.h"
#include "support/qvTestClientSwarm.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;
using testclient::MessagePacket;
using testclient::TestClientConnection;
using testsupport::ChildProcess;

constexpr auto kExitWithin = 3s;

class DaemonClientService : public ::testing::Test {
protected:
    void SetUp() override {
        Daemon = std::make_unique<ChildProcess>(KORVEX_DAEMON, std::vector<std::string>{});
        ASSERT_TRUE(Daemon->WaitForLine("qvServer Korvex").has_value()) << Daemon->Errors();
        Port = testsupport::FreePort();
        Expect("input.add qv qvserver " + std::to_string(Port) + " 127.0.0.1", "input.\"qv\"");
        LogFile = Dir.File("qv.log");
        Expect("input.qv.log.add f file " + LogFile, "input.\"qv\".log.f");
    }
    void TearDown() override {
        if (Daemon && !Exited) ShutdownCleanly();
    }
    void Expect(const std::string& line, const std::string& answer, std::chrono::milliseconds within = 5s) {
        Daemon->WriteLine(line);
        EXPECT_TRUE(Daemon->WaitForLine(answer, within).has_value())
            << "after " << line << " no " << answer << "\n" << Daemon->Output() << Daemon->Errors();
    }
    void ShutdownCleanly() {
        Daemon->WriteLine("shutdown");
        const auto code = Daemon->WaitExit(kExitWithin);
        Exited = true;
        ASSERT_TRUE(code.has_value()) << "still running\n" << Daemon->Output();
        EXPECT_EQ(*code, 0) << Daemon->Output() << Daemon->Errors();
    }
    // The command again and again until its answer holds `answer` (what it
    // reports may come from another thread a moment later).
    void ExpectSoon(const std::string& line, const std::string& answer) {
        bool seen = false;
        for (int i = 0; i < 50 && !seen; ++i) {
            Daemon->WriteLine(line);
            seen = Daemon->WaitForLine(answer, 100ms).has_value();
        }
        EXPECT_TRUE(seen) << "after " << line << " no " << answer << "\n" << Daemon->Output();
    }
    std::string Log() { return testsupport::ReadFile(LogFile); }
    bool WaitForLog(const std::string& text, int ms = 5000) {
        return testsupport::WaitUntil([&] { return Log().find(text) != std::string::npos; }, ms);
    }
    std::unique_ptr<TestClientConnection> Accepted(const std::string& sourceIp = {}) {
        auto client = std::make_unique<TestClientConnection>(static_cast<std::uint16_t>(Port), 5000, sourceIp);
        const auto outcome = client->Handshake(20);
        EXPECT_TRUE(outcome.Accepted) << "answer " << outcome.Answer;
        // Set up in full (listed, in the node, its trigger run) once this is logged.
        EXPECT_TRUE(WaitForLog(client->LocalAddress() + " Connected")) << Log();
        return client;
    }
    // The "host:port" the daemon calls a test connection by.
    static std::string Peer(TestClientConnection& c) { return c.LocalAddress(); }

    testsupport::TempDir Dir;
    std::unique_ptr<ChildProcess> Daemon;
    int Port = 0;
    std::string LogFile;
    bool Exited = false;
};

TEST_F(DaemonClientService, AClientOfTheRightVersionIsAcceptedAndListed) {
    auto client = Accepted();
    const std::string peer = Peer(*client);
    Expect("qvServer.count", "1");
    Expect("qvServer.list", "[1] qvClient connection from " + peer + " to 127.0.0.1:" + std::to_string(Port));
    Expect("input.allqvc.info", "qvClient connection from " + peer);
    // The listener's own lines.
    Expect("input.qv.info", "qvServer, Listen on 127.0.0.1:" + std::to_string(Port));
    Expect("input.qv.floodprotection", "enabled");
}

TEST_F(DaemonClientService, AnotherVersionIsToldToDownloadAndRefused) {
    TestClientConnection client(static_cast<std::uint16_t>(Port));
    const auto outcome = client.Handshake(19);
    EXPECT_FALSE(outcome.Accepted);
    EXPECT_EQ(outcome.Answer, 20);
    EXPECT_TRUE(client.WaitForClose(3000));
    EXPECT_TRUE(WaitForLog(": Connection handshake error EqvClientConnect Wrong version 2.9 version 3.0..3.0"))
        << Log();
    ExpectSoon("qvServer.count", "0");
}

TEST_F(DaemonClientService, ASilentClientIsRefusedAfterTheHandshakeTimeOut) {
    TestClientConnection client(static_cast<std::uint16_t>(Port));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.WaitForClose(8000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 4500ms);
    EXPECT_TRUE(WaitForLog(": Connection handshake error EReadTimeout")) << Log();
}

TEST_F(DaemonClientService, WriteArrivesAsConsoleMessageAndCloseSendsTheNotice) {
    auto client = Accepted();
    Expect("input.allqvc.write hello client", "");
    EXPECT_EQ(client->ReceiveMessage(testclient::toclient::Console).Text, "hello client");
    const auto start = std::chrono::steady_clock::now();
    Expect("input.allqvc.close", "Closing Connection");
    const MessagePacket notice = client->ReceiveMessage(testclient::toclient::Closing);
    EXPECT_EQ(notice.Text, "Closing connection (forced)");
    EXPECT_TRUE(client->WaitForClose(3000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "closing waited for a read time-out";
    EXPECT_TRUE(WaitForLog(" Connection disconnected.")) << Log();
    ExpectSoon("qvServer.count", "0");
}

TEST_F(DaemonClientService, ShutdownSaysRebootingAndClosesWithoutTheNotice) {
    auto client = Accepted();
    const auto start = std::chrono::steady_clock::now();
    ShutdownCleanly();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kExitWithin);
    std::vector<MessagePacket> messages;
    try {
        for (;;) {
            const testclient::Packet p = client->ReceivePacket(3000);
            if (auto* m = std::get_if<MessagePacket>(&p.Body)) messages.push_back(*m);
        }
    } catch (const EConnectionClosed&) {
        // The daemon closed the connection: the messages before it are checked below.
    }
    bool farewell = false;
    for (const auto& m : messages) {
        EXPECT_NE(m.Code, testclient::toclient::Closing) << "a reboot closes without the notice";
        farewell = farewell || (m.Code == testclient::toclient::Console && m.Text == "Rebooting server");
    }
    EXPECT_TRUE(farewell);
}

TEST_F(DaemonClientService, BadFramesAreLoggedAndEndTheConnection) {
    struct Case {
        const char* name;
        std::function<void(TestClientConnection&)> send;
        std::string logged;
    };
    using testclient::EncodeRawPlaintext;
    using testclient::TypeWordWithBits;
    auto le = [](std::initializer_list<std::int32_t> v) {
        std::string out;
        for (auto x : v) testclient::AppendInt32LE(out, x);
        return out;
    };
    const std::vector<Case> cases = {
        {"length 0", [](TestClientConnection& c) { c.SendFrameLength(0); }, "(EPacket) Empty packet"},
        {"past the limit", [](TestClientConnection& c) { c.SendFrameLength(1048577); },
         "(EPacket) Packet size too large 1048577"},
        {"top bit", [](TestClientConnection& c) { c.SendFrameLength(0x80000000u); },
         "(EPacket) Packet size too large 2147483648"},
        {"two million", [](TestClientConnection& c) { c.SendFrameLength(2000000); },
         "(EPacket) Packet size too large 2000000"},
        {"type 9", [](TestClientConnection& c) { c.SendPlaintext(EncodeRawPlaintext(TypeWordWithBits(9), 0, 0, "")); },
         "(EPacket) Unknown packet from client\n"},
        {"type 14",
         [](TestClientConnection& c) { c.SendPlaintext(EncodeRawPlaintext(TypeWordWithBits(14), 0, 0, "")); },
         "(EPacket) Unknown packet from client."},
        {"type 20",
         [](TestClientConnection& c) { c.SendPlaintext(EncodeRawPlaintext(TypeWordWithBits(20), 0, 0, "")); },
         "(EPacket) Unknown packet from client."},
        {"type 32",
         [](TestClientConnection& c) { c.SendPlaintext(EncodeRawPlaintext(TypeWordWithBits(32), 0, 0, "")); },
         "(EPacket) Unknown packet from client\n"},
        {"count past the end",
         [&](TestClientConnection& c) {
             c.SendPlaintext(EncodeRawPlaintext(TypeWordWithBits(16), 0, 0, le({2, 0, 100000}) + "short"));
         },
         "(EPacket) Packet too short"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An address of its own each, so the flood guard stays out of it.
        auto client = Accepted("127.0.2." + std::to_string(++n));
        const std::string peer = Peer(*client);
        c.send(*client);
        EXPECT_TRUE(client->WaitForClose(3000));
        EXPECT_TRUE(WaitForLog(peer + " Error in execute " + c.logged)) << Log();
    }
    ExpectSoon("qvServer.count", "0");
}

TEST_F(DaemonClientService, AFrameSplitByAPauseArrivesAndWhatIsSentMeanwhileGoesOut) {
    auto client = Accepted();
    const std::string frame =
        testclient::EncodePlaintext(MessagePacket{testclient::todaemon::ClientLog, 0, "slowly"});
    client->SendPlaintextSplit(frame, 10, [&] {
        // The daemon is in the middle of the frame: a packet for the client
        // wakes it, goes out, and the frame goes on where it stopped.
        std::this_thread::sleep_for(300ms);
        Expect("input.allqvc.write mid-frame", "");
        EXPECT_EQ(client->ReceiveMessage(testclient::toclient::Console).Text, "mid-frame");
    });
    ExpectSoon("input.allqvc.info", "1 line(s) received");
    ExpectSoon("qvServer.count", "1");
}

TEST_F(DaemonClientService, TheAccessListRefusesAnAddress) {
    Expect("input.qv.access.deny 127.0.3.7", "done");
    TestClientConnection refused(static_cast<std::uint16_t>(Port), 5000, "127.0.3.7");
    EXPECT_TRUE(refused.WaitForClose(3000));
    EXPECT_TRUE(WaitForLog("127.0.3.7: Connection denied due IP address restriction.")) << Log();
    auto allowed = Accepted("127.0.3.8");
    ExpectSoon("qvServer.count", "1");
}

TEST_F(DaemonClientService, ElevenQuickAttemptsFromOneAddress) {
    std::vector<std::unique_ptr<TestClientConnection>> attempts;
    for (int i = 0; i < 11; ++i)
        attempts.push_back(std::make_unique<TestClientConnection>(static_cast<std::uint16_t>(Port), 5000, "127.0.4.1"));
    EXPECT_TRUE(WaitForLog("127.0.4.1 is flooding with connection attempts (11 connections in 2 minutes), disconnecting"))
        << Log();
    for (int n = 5; n <= 10; ++n) {
        const int delay = (n - 4) * (n - 4);
        EXPECT_TRUE(WaitForLog("127.0.4.1 is flooding with connection attempts (" + std::to_string(n) +
                               " connections in 2 minutes), delaying connection for " + std::to_string(delay) +
                               " seconds"))
            << Log();
    }
    // Another address is not held up, and a shutdown cuts the delays short.
    auto other = Accepted("127.0.4.2");
    ExpectSoon("qvServer.count", "1");
    const auto start = std::chrono::steady_clock::now();
    ShutdownCleanly();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kExitWithin);
}

TEST_F(DaemonClientService, WithoutTheFloodGuardNothingIsDelayedAndTheSettingIsSaved) {
    Expect("input.qv.floodprotection maybe", "Unkown parameter, use either enable/disable");
    Expect("input.qv.floodprotection disable", "disabled");
    testclient::TestClientSwarm swarm({static_cast<std::uint16_t>(Port), 20, {}, {"127.0.5.1"}, true});
    swarm.Open(12);
    swarm.Pump(5000, [&] { return swarm.GetStats().Accepted == 12; });
    EXPECT_EQ(swarm.GetStats().Accepted, 12u) << swarm.GetStats().LastError;
    ExpectSoon("qvServer.count", "12");
    EXPECT_EQ(Log().find("flooding"), std::string::npos) << Log();
    Expect("settings", "input.\"qv\".floodprotection disable");
    swarm.CloseAll();
}

TEST_F(DaemonClientService, TriggersSeeTheClientAndTheNodeLoadsIllegalFiles) {
    Expect("qvServer.var.set OnConnect var.set connected %client", "variable \"OnConnect\" set as");
    Expect("qvServer.var.set OnDisconnect var.set gone %client", "variable \"OnDisconnect\" set as");
    auto client = Accepted();
    ExpectSoon("var.connected", "qvServer.[1]");
    client->Close();
    ExpectSoon("var.gone", "qvServer.[1]");
    Expect("qvServer.LoadIllegalFiles echo a.dll 100 abc,b.dll 200", "Checksum file loaded");
    Expect("qvServer.ShotWidth", "9999");
}

}  // namespace
}  // namespace korvex
