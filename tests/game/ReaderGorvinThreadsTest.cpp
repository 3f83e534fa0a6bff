// The emulated rcon input in process: its settings and info, the steps of
// its command handler (called as its port calls it), and closing it while a
// command waits for the global command lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/ReaderNet.h"
#include "game/Rcon.h"
#include "game/RconServer.h"
#include "game/ReaderGorvin.h"
#include "base/Exceptions.h"
#include "platform/TcpClient.h"
#include "tests/core/LogRecorder.h"
#include "tests/support/FakeSourceServer.h"
#include "tests/support/TestUtil.h"

namespace korvex {
namespace {

using testing::Record;
using testsupport::FakeSourceServer;

class ReaderGorvin : public testing::InputRootsFixture {
protected:
    void SetUp() override {
        InputRootsFixture::SetUp();
        RegisterNetworkInputs();
        RegisterRconInputs();
    }
    TReaderGorvin* Add(const std::string& name, const std::string& kind, const std::string& bind = "127.0.0.1") {
        const std::string answer = Execute("input.add " + name + " " + kind + " 0 " + bind, nullptr);
        EXPECT_EQ(answer, "input.\"" + name + "\"");
        TLockHold hold(GlobalCommandLock());
        return dynamic_cast<TReaderGorvin*>(Inputs->FindByName(name));
    }
    // What the handler answers, called as the port calls it.
    static std::string Send(TReaderGorvin* input, const std::string& password, const std::string& command,
                            const std::string& ip = "127.0.0.1") {
        std::string reply = "stale";
        input->RconPort().RunRemoteCommand(password, command, ip, 27015, reply);
        return reply;
    }
};

TEST_F(ReaderGorvin, SettingsAndInfoNameTheKindAndThePort) {
    for (const char* kind : {"gorvin", "dastri"}) {
        SCOPED_TRACE(kind);
        TReaderGorvin* input = Add(std::string("n") + kind, kind);
        ASSERT_TRUE(input);
        const std::string path = "input.\"n" + std::string(kind) + "\"";
        EXPECT_EQ(Execute(path + ".info", nullptr),
                  "Listener: Gorvin Listen, port: 0 Bind IP: 127.0.0.1 0 line(s) received and 0 line(s) sent [Disabled]");
        TLockHold hold(GlobalCommandLock());
        EXPECT_EQ(input->Settings().rfind("input.add n" + std::string(kind) + " " + kind + " 0 127.0.0.1\n" + path +
                                              ".disable\n",
                                          0),
                  0u)
            << input->Settings();
        EXPECT_EQ(dynamic_cast<TGorvinServer*>(&input->RconPort()) != nullptr, std::string(kind) == "gorvin");
    }
    EXPECT_EQ(Execute("input.add x gorvin", nullptr), "bad param count");
    EXPECT_EQ(Execute("input.add x dastri port", nullptr).rfind("Failed to create reader EConvertError", 0), 0u);
}

TEST_F(ReaderGorvin, TheHandlerChecksAddressEnabledAndPasswordBeforeItRuns) {
    TReaderGorvin* input = Add("hl", "gorvin");
    ASSERT_TRUE(input);
    auto log = Record(input->Log());
    EXPECT_EQ(Send(input, "pw", "echo x"), "") << "disabled";
    Execute("input.hl.enable", nullptr);
    EXPECT_EQ(Send(input, "pw", "echo x"), "x") << "no password: any is taken";
    EXPECT_EQ(Send(input, "pw", ""), "") << "empty command";

    Execute("input.hl.password Zq9", nullptr);
    EXPECT_EQ(Send(input, "zQ9", "echo y\n"), "y");  // as the npm Half-Life client sends it
    EXPECT_EQ(Send(input, "zq", "echo y"), "Wrong password");
    EXPECT_EQ(Send(input, "", "echo y"), "Wrong password");

    Execute("input.hl.access.deny 10.0.0.1", nullptr);
    EXPECT_EQ(Send(input, "zq9", "input.hl.password New1", "10.0.0.1"), "");
    EXPECT_EQ(Send(input, "zq9", "echo z", "10.0.0"), "");
    EXPECT_EQ(Send(input, "zq9", "input.hl.password New2"), "Password changed");

    EXPECT_TRUE(log->Has("Command input.hl.password ***** from 10.0.0.1 denied by IP address restriction"));
    EXPECT_TRUE(log->Has("ERROR: Unable to convert IP to numeric format"));
    EXPECT_TRUE(log->Has("127.0.0.1 echo y"));
    EXPECT_TRUE(log->Has("127.0.0.1 input.hl.password *****"));
    for (const auto& line : log->Texts()) EXPECT_EQ(line.find("New"), std::string::npos) << line;
    TLockHold hold(GlobalCommandLock());
    EXPECT_EQ(input->LinesRecv(), 6);  // every non-empty command from an admitted address
}

// Guessing the rcon password over either port, with a real client of its
// protocol: the fifth wrong password within a minute locks the address out
// (one line in the log), the right password included; another address is
// served as before.
TEST_F(ReaderGorvin, FiveWrongPasswordsLockTheAddressOut) {
    for (const std::string kind : {"gorvin", "dastri"}) {
        SCOPED_TRACE(kind);
        TReaderGorvin* input = Add("p" + kind, kind);
        ASSERT_TRUE(input);
        const std::string path = "input.p" + kind;
        Execute(path + ".enable", nullptr);
        Execute(path + ".password Right1", nullptr);
        auto log = Record(input->Log());
        const int port = input->RconPort().BoundPort();
        auto ask = [&](const std::string& password, const std::string& command) {
            std::string reply;
            if (kind == "gorvin") {
                TRconOptions options = TGorvin::DefaultOptions();
                options.ReplyWaitMs = 300;
                TGorvin("127.0.0.1", port, options).SendRCon(command, password, reply);
            } else {
                TDastri("127.0.0.1", port).SendRCon(command, password, reply);
            }
            return std::string(reply.c_str());  // the Half-Life reply ends in NULs
        };
        for (int i = 0; i < 4; ++i) EXPECT_EQ(ask("wrong" + std::to_string(i), "echo no"), "Wrong password");
        EXPECT_EQ(ask("Right1", "echo yes"), "yes");
        EXPECT_EQ(ask("wrong4", "echo no"), "Wrong password");
        EXPECT_EQ(ask("Right1", "echo yes"), "Wrong password");
        EXPECT_EQ(Send(input, "Right1", "echo other", "10.0.0.9"), "other");
        const std::string locked = "127.0.0.1: 5 wrong passwords within a minute, refused for the next 60 seconds";
        const auto texts = log->Texts();
        EXPECT_EQ(std::count(texts.begin(), texts.end(), locked), 1) << Implode(texts, "\n");
    }
}

// The Source port asks the input's access list before it reads anything: a
// denied peer never sees an authentication answer, and its connections,
// however many, are closed at once.
TEST_F(ReaderGorvin, TheSourcePortRefusesDeniedPeersBeforeTheyAuthenticate) {
    TReaderGorvin* input = Add("src", "dastri");
    ASSERT_TRUE(input);
    Execute("input.src.enable", nullptr);
    Execute("input.src.access.deny 127.0.0.1", nullptr);
    auto log = Record(input->Log());
    auto& port = dynamic_cast<TDastriServer&>(input->RconPort());
    std::vector<platform::TcpClient> peers(50);
    for (auto& peer : peers) {
        peer.Connect("127.0.0.1", port.BoundPort(), 2000);
        peer.SetReadTimeout(2000);
        try {
            peer.Write(FakeSourceServer::Encode(7, 3, "guess") + FakeSourceServer::Encode(8, 2, "echo in"));
        } catch (const EConnectionClosed&) {
            // Closed before the request went out: refused all the same.
        }
    }
    for (auto& peer : peers) EXPECT_THROW(peer.ReadExact(1), EConnectionClosed);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return port.ConnectionCount() == 0; }));
    const auto texts = log->Texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Connection from 127.0.0.1 denied by IP address restriction"), 50);
    EXPECT_FALSE(log->Has("127.0.0.1 echo in"));

    Execute("input.src.access.allowall", nullptr);
    std::string reply;
    EXPECT_TRUE(TDastri("127.0.0.1", port.BoundPort()).SendRCon("echo in", "any", reply));
    EXPECT_EQ(reply, "in");
}

TEST_F(ReaderGorvin, LogsEachCommandAndItsAnswerAsTheInputsLogMasksThem) {
    TReaderGorvin* input = Add("hl", "gorvin");
    ASSERT_TRUE(input);
    Execute("input.hl.enable", nullptr);
    Execute("var.set rconpassword s3cret", nullptr);
    Execute("alias.add setpw input.hl.password", nullptr);
    auto log = Record(input->Log());
    struct TCase {
        const char* Command;
        const char* Received;
        const char* Sent;
    };
    const TCase cases[] = {
        {"echo x", "127.0.0.1 echo x", "x"},
        {" echo\ty\n", "127.0.0.1 echo?y", nullptr},  // trimmed, then made printable
        {"var.set rconpassword n3w", "127.0.0.1 var.set rconpassword *****", nullptr},
        {"var.rconpassword", "127.0.0.1 var.rconpassword", "*****"},  // the answer shows it
        {"echo a; input.hl.password Pw2", "127.0.0.1 echo a; input.hl.password *****", "*****"},
        // An alias that sets a password is known only under the global lock.
        {"setpw Pw3", "127.0.0.1 setpw *****", nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Command);
        const std::size_t before = log->Copy().size();
        Send(input, "", c.Command);
        const auto lines = log->Copy();
        ASSERT_GT(lines.size(), before);
        EXPECT_EQ(lines[before], std::make_pair(std::string(c.Received), MSG_LINE_RECEIVED));
        if (c.Sent) {
            EXPECT_EQ(lines.back(), std::make_pair(std::string(c.Sent), MSG_LINE_SENT));
        }
    }
    for (const auto& line : log->Texts()) {
        EXPECT_EQ(line.find("n3w"), std::string::npos) << line;
        EXPECT_EQ(line.find("Pw2"), std::string::npos) << line;
        EXPECT_EQ(line.find("Pw3"), std::string::npos) << line;
    }
}

TEST_F(ReaderGorvin, ClosingFreesTheInputWhileACommandWaitsForTheLock) {
    TReaderGorvin* input = Add("src", "dastri");
    ASSERT_TRUE(input);
    Execute("input.src.enable", nullptr);
    platform::TcpClient client;
    client.Connect("127.0.0.1", input->RconPort().BoundPort(), 2000);
    client.SetReadTimeout(2000);
    {
        TLockHold hold(GlobalCommandLock());
        client.Write(testsupport::FakeSourceServer::Encode(4, 2, "echo late"));
        ASSERT_TRUE(testing::WaitUntil([&] { return input->LinesRecv() == 1; }));
        // The port's thread gives up its wait, so closing returns at once.
        EXPECT_EQ(Execute("input.src.close", nullptr), "src Closed");
    }
    EXPECT_THROW(client.ReadExact(1), ESocketError);
    EXPECT_EQ(Execute("input.count", nullptr), "0");
}

}  // namespace
}  // namespace korvex
