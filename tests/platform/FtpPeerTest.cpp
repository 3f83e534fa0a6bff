// The FTP client against a real server, Debian's pyftpdlib.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Ftp.h"
#include "support/ChildProcess.h"
#include "support/FtpTestServer.h"
#include "support/TestUtil.h"

namespace korvex::platform {
namespace {

using namespace std::string_literals;
using testsupport::FtpTestServer;
using testsupport::FtpTestServerOptions;

class FtpPeer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!FtpTestServer::Installed()) GTEST_SKIP() << "pyftpdlib is not installed";
    }
    // Every byte value, line ends of both kinds: anything but a binary
    // transfer changes them.
    std::string WriteLocal(const std::string& name, std::size_t repeat = 64) {
        std::string content;
        for (std::size_t r = 0; r < repeat; ++r) {
            for (int b = 0; b < 256; ++b) content += static_cast<char>(b);
            content += "\r\n\n";
        }
        std::ofstream(Local.File(name), std::ios::binary) << content;
        return content;
    }

    testsupport::TempDir Local;
};

TEST_F(FtpPeer, StoresBinaryFilesInBothModes) {
    for (bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        FtpTestServer server;
        const std::string content = WriteLocal("a.bin");
        FtpClient client("127.0.0.1", server.Port(), "korvex", "pw", passive);
        client.Connect();
        EXPECT_TRUE(client.Connected());
        client.ChangeDir("/");
        client.MakeDir("d");
        client.ChangeDir("d");
        client.Store(Local.File("a.bin"), "a.bin");
        client.Noop();
        client.Disconnect();
        EXPECT_FALSE(client.Connected());
        EXPECT_EQ(server.FileAt("d/a.bin"), content);
        ASSERT_TRUE(server.WaitForCommand("QUIT", 3000));
        auto commands = server.Commands();
        ASSERT_EQ(commands.size(), 10u);
        const std::vector<std::string> expected = {"USER korvex", "PASS ******", "TYPE I", "CWD /", "MKD d", "CWD d"};
        EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + 6), expected);
        EXPECT_EQ(commands[6].substr(0, 4), passive ? "PASV" : "PORT");
        EXPECT_EQ(commands[7], "STOR a.bin");
        EXPECT_EQ(commands[8], "NOOP");
        EXPECT_EQ(commands[9], "QUIT");
    }
}

// A greeting too long for one line comes as "220-text" and "220 ".
TEST_F(FtpPeer, LogsInAfterAMultiLineGreeting) {
    FtpTestServerOptions options;
    options.Banner = "Welcome to the screenshot archive of the league; uploads only, please be nice";
    ASSERT_GT(options.Banner.size(), 75u);
    FtpTestServer server(options);
    FtpClient client("127.0.0.1", server.Port(), "korvex", "pw", true);
    client.Connect();
    EXPECT_TRUE(client.Connected());
}

// The server names 10.255.255.1 in its PASV reply; we connect to the host
// we logged in to all the same.
TEST_F(FtpPeer, PassiveDataGoesToTheControlPeerNotToTheAnnouncedAddress) {
    FtpTestServerOptions options;
    options.Masquerade = "10.255.255.1";
    FtpTestServer server(options);
    const std::string content = WriteLocal("m.bin", 4);
    FtpTimeouts timeouts;
    timeouts.ConnectMs = 2000;
    FtpClient client("127.0.0.1", server.Port(), "korvex", "pw", true, timeouts);
    client.Connect();
    client.Store(Local.File("m.bin"), "m.bin");
    EXPECT_EQ(server.FileAt("m.bin"), content);
    EXPECT_NE(server.Log().find("(10,255,255,1,"), std::string::npos);
}

TEST_F(FtpPeer, RefusalsCarryTheServersReply) {
    FtpTestServerOptions options;
    options.Users.push_back({"reader", "rpw", "elr"});
    FtpTestServer server(options);
    WriteLocal("r.bin", 1);
    std::filesystem::create_directory(server.Root() + "/exists");

    struct Case {
        const char* Name;
        const char* User;
        const char* Password;
        std::function<void(FtpClient&)> Step;
        int Code;
        bool StillConnected;
    };
    const std::vector<Case> cases = {
        {"wrong password", "korvex", "nope", [](FtpClient&) {}, 530, false},
        {"existing directory", "korvex", "pw", [](FtpClient& c) { c.MakeDir("exists"); }, 550, true},
        {"missing directory", "korvex", "pw", [](FtpClient& c) { c.ChangeDir("missing"); }, 550, true},
        {"read-only user", "reader", "rpw", [&](FtpClient& c) { c.Store(Local.File("r.bin"), "r.bin"); }, 550, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        FtpClient client("127.0.0.1", server.Port(), c.User, c.Password, true);
        try {
            client.Connect();
            c.Step(client);
            ADD_FAILURE() << "no refusal";
        } catch (const EFtpError& e) {
            EXPECT_EQ(e.Code, c.Code);
            EXPECT_EQ(e.Message.substr(0, 4), std::to_string(c.Code) + " ");
            EXPECT_GT(e.Message.size(), 5u);
        }
        EXPECT_EQ(client.Connected(), c.StillConnected);
    }
    EXPECT_FALSE(server.Exists("r.bin"));
}

TEST_F(FtpPeer, AMissingLocalFileSendsNothing) {
    FtpTestServer server;
    FtpClient client("127.0.0.1", server.Port(), "korvex", "pw", true);
    client.Connect();
    EXPECT_THROW(client.Store(Local.File("missing.jpg"), "missing.jpg"), EFOpenError);
    EXPECT_THROW(client.Store(Local.Path(), "dir.jpg"), EFOpenError);
    EXPECT_TRUE(client.Connected());
    client.Noop();
    for (const std::string& command : server.Commands()) {
        EXPECT_EQ(command.find("PASV"), std::string::npos);
        EXPECT_EQ(command.find("STOR"), std::string::npos);
    }
}

// The server's idle time-out says 421 and closes; the client notices
// without being asked to send anything.
TEST_F(FtpPeer, AServerThatTimedOutLeavesTheClientDisconnected) {
    FtpTestServerOptions options;
    options.IdleTimeoutS = 1;
    FtpTestServer server(options);
    FtpClient client("127.0.0.1", server.Port(), "korvex", "pw", true);
    client.Connect();
    EXPECT_TRUE(client.Connected());
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !client.Connected(); }, 5000));
    client.Connect();
    EXPECT_TRUE(client.Connected());
    EXPECT_EQ(server.Sessions(), 2);
}

// A name with a line end would end our command and start the next one.
TEST_F(FtpPeer, ArgumentsWithLineEndsAreNeverSent) {
    FtpTestServer server;
    WriteLocal("x.bin", 1);
    FtpClient client("127.0.0.1", server.Port(), "korvex", "pw", true);
    client.Connect();
    for (const std::string& bad : {"x\r\nDELE y"s, "x\nRMD y"s, "x\0SITE y"s}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(client.MakeDir(bad), EFtpBadArgument);
        EXPECT_THROW(client.ChangeDir(bad), EFtpBadArgument);
        EXPECT_THROW(client.Store(Local.File("x.bin"), bad), EFtpBadArgument);
    }
    EXPECT_TRUE(client.Connected());
    client.Noop();

    FtpClient injected("127.0.0.1", server.Port(), "korvex", "pw\r\nDELE y", true);
    EXPECT_THROW(injected.Connect(), EFtpBadArgument);
    EXPECT_EQ(server.Sessions(), 1);
    const std::vector<std::string> expected = {"USER korvex", "PASS ******", "TYPE I", "NOOP"};
    EXPECT_EQ(server.Commands(), expected);
}

}  // namespace
}  // namespace korvex::platform
