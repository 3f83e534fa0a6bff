// The emulated rcon inputs of the real daemon against real rcon clients: the
// npm packages rcon (Half-Life over UDP, Source over TCP) and rcon-srcds
// (Source), and our own gorvin and dastri tools.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/Exceptions.h"
#include "core/StringFunctions.h"
#include "game/RconProtocol.h"
#include "platform/TcpClient.h"
#include "platform/UdpClient.h"
#include "e2e/DaemonFixture.h"
#include "support/ChildProcess.h"
#include "support/TestUtil.h"
#include "support/ToolRunner.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::ReadFile;
using testsupport::RunTool;

// What a client printed for each command: "REPLY <json>", "ERROR ...", "TIMEOUT".
std::vector<std::string> Peer(const std::string& client, int port, const std::string& password,
                              const std::vector<std::string>& commands) {
    std::vector<std::string> args = {KORVEX_RCON_PEER, client, std::to_string(port), password};
    args.insert(args.end(), commands.begin(), commands.end());
    const auto result = RunTool(KORVEX_NODE, args, "", 20000);
    std::vector<std::string> lines;
    for (const auto& line : SplitLines(result.Out)) lines.push_back(line);
    if (lines.empty()) lines.push_back("(nothing) " + result.Err);
    return lines;
}

std::string Json(const std::string& text) { return "REPLY \"" + text + "\""; }

// The npm rcon package adds a line feed to Half-Life commands and leaves
// one NUL of the answer's end: what it prints for a reply.
std::string HalfLifeReply(const std::string& text) { return "REPLY \"" + text + "\\u0000\""; }

class DaemonRconPorts : public DaemonFixture {
protected:
    // Adds and enables an rcon input on a free port; answers the port.
    int AddPort(const std::string& name, const std::string& kind) {
        const int port = testsupport::FreePort(kind == "gorvin");
        Expect("input.add " + name + " " + kind + " " + std::to_string(port) + " 127.0.0.1",
               "input.\"" + name + "\"");
        Expect("input." + name + ".enable", "enabled");
        return port;
    }
    void ShutdownCleanly() { DaemonFixture::ShutdownCleanly(3s); }
    // What "input.<selection>.self" answers.
    std::string Selected(const std::string& selection) {
        Expect("echo begin-" + selection, "begin-" + selection);
        const std::size_t from = Daemon->Output().size();
        Daemon->WriteLine("input." + selection + ".self");
        Expect("echo end-" + selection, "end-" + selection);
        const std::string out = Daemon->Output();
        return out.substr(from, out.rfind("end-" + selection) - from);
    }
    // What a tool printed after its banner. The Half-Life client keeps the
    // two NULs that end every reply datagram; they are dropped here.
    static std::string Tool(const char* path, int port, const std::string& password, const std::string& command) {
        const auto result = RunTool(path, {"127.0.0.1", std::to_string(port), password, command});
        auto lines = SplitLines(result.Out);
        if (lines.size() < 2) return "(nothing) " + result.Out + result.Err;
        std::string text = lines[1];
        std::erase(text, '\0');
        return text;
    }

    testsupport::TempDir Dir;
};

TEST_F(DaemonRconPorts, EveryClientRunsCommandsThroughBothKinds) {
    Start();
    const int hl = AddPort("hl", "gorvin");
    const int src = AddPort("src", "dastri");
    Expect("var.set colour blue", "variable \"colour\" set as \"blue\"");

    const std::string blue = "\\\"blue\\\"";  // "blue" with its quotes, as JSON
    EXPECT_EQ(Peer("rcon-udp", hl, "any", {"var.colour", "echo Two Words"}),
              (std::vector<std::string>{HalfLifeReply(blue), HalfLifeReply("two words")}));
    EXPECT_EQ(Peer("rcon-tcp", src, "any", {"var.colour", "echo Two Words"}),
              (std::vector<std::string>{Json(blue), Json("Two Words")}));
    EXPECT_EQ(Peer("srcds", src, "any", {"var.colour", "echo " + std::string(3000, 'y')}),
              (std::vector<std::string>{Json(blue), Json(std::string(3000, 'y'))}));
    EXPECT_EQ(Tool(GORVIN_PATH, hl, "any", "var.colour"), "\"blue\"");
    EXPECT_EQ(Tool(DASTRI_PATH, src, "any", "var.colour"), "\"blue\"");

    // Several lines and a long reply over Half-Life datagrams.
    EXPECT_EQ(Tool(GORVIN_PATH, hl, "any", "echo " + std::string(3000, 'z')), std::string(3000, 'z'));

    EXPECT_EQ(Selected("allrcon"), "[3] src\n    input.\"src\"\n\n[2] hl\n    input.\"hl\"\n\n\n");
    EXPECT_EQ(Selected("allgorvin"), "[2] hl\n    input.\"hl\"\n\n\n");
    ShutdownCleanly();
}

TEST_F(DaemonRconPorts, APasswordADisabledInputAndDenyAllKeepCommandsOut) {
    Start();
    const int src = AddPort("src", "dastri");
    const int hl = AddPort("hl", "gorvin");
    const std::string log = Dir.File("rcon.log");
    Expect("input.src.log.add f file " + log, "input.\"src\".log.f");
    Expect("input.hl.log.add f file " + log, "input.\"hl\".log.f");

    Expect("input.src.password Zq9Secret", "Password changed");
    Expect("input.hl.password Zq9Secret", "Password changed");
    EXPECT_EQ(Peer("rcon-tcp", src, "wrong", {"var.set a 1"}), (std::vector<std::string>{Json("Wrong password")}));
    EXPECT_EQ(Peer("srcds", src, "ZQ9SECRET", {"var.set a 2"}),
              (std::vector<std::string>{Json("variable \\\"a\\\" set as \\\"2\\\"")}));
    EXPECT_EQ(Tool(GORVIN_PATH, hl, "Zq9Secret", "var.a"), "\"2\"");
    EXPECT_EQ(Tool(GORVIN_PATH, hl, "nope", "var.a"), "Wrong password");

    // The password of a command reaches the log masked, address in front or not.
    EXPECT_EQ(Peer("rcon-tcp", src, "Zq9Secret", {"input.src.password Hidden77"}),
              (std::vector<std::string>{Json("Password changed")}));

    // A disabled input runs nothing and answers nothing; the port stays up.
    Expect("input.hl.disable", "disabled");
    platform::UdpClient client("127.0.0.1", hl);
    client.Send(rcon::EncodeChallengeRequest());
    auto challenge = rcon::DecodeChallenge(client.Receive(2000, 4096).value_or(""));
    ASSERT_TRUE(challenge);
    client.Send(rcon::EncodeHalfLifeCommand(*challenge, "Zq9Secret", "var.set a 3"));
    EXPECT_FALSE(client.Receive(500, 4096));
    Expect("var.a", "\"2\"");

    // A denied peer is closed before it is read: it never authenticates.
    Expect("input.src.access.denyall", "done");
    const auto denied = Peer("rcon-tcp", src, "Hidden77", {"input.src.password Again99"});
    ASSERT_EQ(denied.size(), 1u);
    EXPECT_EQ(denied[0].rfind("ERROR ", 0), 0u) << denied[0];
    ShutdownCleanly();

    const std::string text = ReadFile(log);
    for (const char* line : {"127.0.0.1 var.set a 2", "127.0.0.1 input.src.password *****",
                             "Connection from 127.0.0.1 denied by IP address restriction"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " not in\n" << text;
    for (const char* secret : {"Hidden77", "Again99", "Zq9Secret"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
}

TEST_F(DaemonRconPorts, SavedSettingsRecreateBothKinds) {
    const std::string file = Dir.File("saved.cfg");
    Start();
    const int hl = AddPort("hl", "gorvin");
    const int src = AddPort("src", "dastri");
    Expect("input.src.password Zq9Secret", "Password changed");
    Expect("save " + file, "written");
    ShutdownCleanly();
    const std::string saved = ReadFile(file);
    EXPECT_NE(saved.find("input.add hl gorvin " + std::to_string(hl) + " 127.0.0.1\r\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("input.add src dastri " + std::to_string(src) + " 127.0.0.1\r\n"), std::string::npos)
        << saved;

    Start();
    Expect("load " + file, "input.\"src\"");
    Expect("input.src.info", "Gorvin Listen, port: " + std::to_string(src) + " Bind IP: 127.0.0.1");
    // A Source port again, not a Half-Life one, with its password.
    EXPECT_EQ(Tool(DASTRI_PATH, src, "zq9secret", "echo source"), "source");
    EXPECT_EQ(Tool(GORVIN_PATH, hl, "x", "echo half-life"), "half-life");
    ShutdownCleanly();
}

TEST_F(DaemonRconPorts, AnInputClosedFromItsOwnPortAnswersFirst) {
    Start();
    const int src = AddPort("src", "dastri");
    const int hl = AddPort("hl", "gorvin");
    EXPECT_EQ(Peer("rcon-tcp", src, "x", {"input.src.close"}), (std::vector<std::string>{Json("src Closed")}));
    EXPECT_EQ(Tool(GORVIN_PATH, hl, "x", "input.hl.close"), "hl Closed");
    Expect("input.count", "1");
    platform::TcpClient gone;
    EXPECT_THROW(gone.Connect("127.0.0.1", src, 1000), ESocketError) << "the Source port is closed";
    ShutdownCleanly();
}

TEST_F(DaemonRconPorts, ClosingWhileAClientKeepsSending) {
    Start();
    const int src = AddPort("src", "dastri");
    ChildProcess sender(KORVEX_NODE, {KORVEX_RCON_PEER, "srcds", std::to_string(src), "x", "--repeat", "echo x"});
    ASSERT_TRUE(sender.WaitForLine("SENDING", 10s)) << sender.Output() << sender.Errors();
    Expect("input.src.close", "src Closed");
    EXPECT_TRUE(sender.WaitExit(10s).has_value()) << sender.Output();
    const std::string ended = sender.Output();
    EXPECT_TRUE(ended.find("ERROR") != std::string::npos || ended.find("TIMEOUT") != std::string::npos) << ended;
    Expect("input.count", "1");
    Expect("echo still here", "still here");
    ShutdownCleanly();
}

}  // namespace
}  // namespace korvex
