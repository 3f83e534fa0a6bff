// The six rcon tools as their own processes against fake servers: banners,
// usage lines, output, exit codes and the tools' own time-outs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/FakeHalfLifeServer.h"
#include "tests/support/FakeMohaaServer.h"
#include "tests/support/FakeQuakeServer.h"
#include "tests/support/FakeSourceServer.h"
#include "tests/support/FakeUdpServer.h"
#include "tests/support/ToolRunner.h"

namespace korvex {
namespace {

using testsupport::Datagrams;
using testsupport::FakeHalfLifeServer;
using testsupport::FakeMohaaServer;
using testsupport::FakeQuakeServer;
using testsupport::FakeSourceServer;
using testsupport::RunTool;
using testsupport::ToolResult;

const std::string OOB("\xFF\xFF\xFF\xFF", 4);
const std::string kCredit = " rcontool by the qvKorvex developers\n";
const std::string kUsageRcon = "Usage: rcon <server address> <server port> <rcon password> <command>\n";
const std::string kUsageRcontool = "Usage: rcontool <server address> <server port> <rcon password> <command>\n";
const std::string kUsageFenlow = "Usage: rcon <server address> <server port> <rcon password>\n";

struct Tool {
    const char* Name;
    const char* Path;
    std::string Banner;
    std::string Usage;
    int Arguments;
};

void PrintTo(const Tool& t, std::ostream* os) { *os << t.Name; }

const Tool kTools[] = {
    {"velmor", VELMOR_PATH, "Enemy Territory" + kCredit, kUsageRcon, 4},
    {"dastri", DASTRI_PATH, "Half-life 2" + kCredit, kUsageRcontool, 4},
    {"fenlow", FENLOW_PATH, "Mohaa" + kCredit, kUsageFenlow, 3},
    {"gorvin", GORVIN_PATH, "Half-life" + kCredit, kUsageRcontool, 4},
    {"jaskel", JASKEL_PATH, "CoD" + kCredit, kUsageRcon, 4},
    {"lumbra", LUMBRA_PATH, "Quake 3" + kCredit, kUsageRcon, 4},
};

class EveryTool : public ::testing::TestWithParam<Tool> {};

// Any other count than the tool's own gets the banner and the usage line,
// and nothing is sent anywhere.
TEST_P(EveryTool, AWrongArgumentCountPrintsTheUsageLine) {
    const Tool& tool = GetParam();
    testsupport::FakeUdpServer watcher([](const std::string&) { return Datagrams{}; });
    const std::string port = std::to_string(watcher.Port());
    std::vector<std::vector<std::string>> wrong = {{}, {"127.0.0.1", port}, {"127.0.0.1", port, "pw", "cmd", "extra"}};
    wrong.push_back(tool.Arguments == 4 ? std::vector<std::string>{"127.0.0.1", port, "pw"}
                                        : std::vector<std::string>{"127.0.0.1", port, "pw", "cmd"});
    for (const auto& args : wrong) {
        ToolResult r = RunTool(tool.Path, args);
        EXPECT_EQ(r.Out, tool.Banner + tool.Usage) << args.size() << " arguments";
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_EQ(r.Err, "");
    }
    EXPECT_TRUE(watcher.Requests().empty());
}

// A port that is not a number escapes as an unhandled error: exit code 1.
TEST_P(EveryTool, APortThatIsNotANumberEndsWithExitCodeOne) {
    const Tool& tool = GetParam();
    std::vector<std::string> args = {"127.0.0.1", "27o15", "pw", "status"};
    args.resize(static_cast<std::size_t>(tool.Arguments));
    ToolResult r = RunTool(tool.Path, args);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Out, tool.Banner);
    EXPECT_NE(r.Err.find("EConvertError"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("'27o15' is not a valid integer value"), std::string::npos) << r.Err;
}

INSTANTIATE_TEST_SUITE_P(Tools, EveryTool, ::testing::ValuesIn(kTools),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------
// gorvin

TEST(Gorvin, PrintsTheReplyWithFollowUpsJoinedAsTheyCame) {
    FakeHalfLifeServer::Behaviour behaviour;
    behaviour.CommandAnswer = [](const std::string&) {
        return Datagrams{{OOB + "lfirst "}, {OOB + "lsecond "}, {OOB + "lthird"}};
    };
    FakeHalfLifeServer server(behaviour);
    ToolResult r = RunTool(GORVIN_PATH, {"127.0.0.1", std::to_string(server.Port()), "secret", "users"});
    EXPECT_EQ(r.Out, "Half-life" + kCredit + "first second third\n");
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(server.Commands(), std::vector<std::string>{"users"});
}

TEST(Gorvin, PrintsABadPasswordReplyAsAnswer) {
    FakeHalfLifeServer server;
    ToolResult r = RunTool(GORVIN_PATH, {"127.0.0.1", std::to_string(server.Port()), "wrong", "users"});
    EXPECT_EQ(r.Out, "Half-life" + kCredit + "Bad rcon_password.\n" + std::string(1, '\0') + "\n");
    EXPECT_EQ(r.ExitCode, 0);
}

// The server answers the challenge but not the command: the reply is what
// it held, after the tool's one-second wait.
TEST(Gorvin, AnUnansweredCommandPrintsFailedAfterOneSecond) {
    FakeHalfLifeServer::Behaviour behaviour;
    behaviour.ChallengeAnswer = Datagrams{{OOB + "lwait for it"}, {FakeHalfLifeServer::ChallengeDatagram("77")}};
    behaviour.Challenge = "77";
    behaviour.CommandAnswer = [](const std::string&) { return Datagrams{}; };
    FakeHalfLifeServer server(behaviour);
    ToolResult r = RunTool(GORVIN_PATH, {"127.0.0.1", std::to_string(server.Port()), "secret", "status"});
    EXPECT_EQ(r.Out, "Half-life" + kCredit + "failed Challenge expected " + OOB + "lwait for it received\n");
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_GE(r.ElapsedMs, 1000);
    // Shorter than the daemon's 3.5 s wait; the tool's own start-up, slow
    // under the sanitizers on a busy machine, is taken off first.
    ToolResult quick = RunTool(GORVIN_PATH, {});
    EXPECT_LT(r.ElapsedMs - quick.ElapsedMs, 3000);
    EXPECT_EQ(server.Commands().size(), 1u);
}

// ---------------------------------------------------------------------------
// dastri

TEST(Dastri, PrintsTheCommandsOutput) {
    FakeSourceServer server;
    ToolResult r = RunTool(DASTRI_PATH, {"127.0.0.1", std::to_string(server.Port()), "secret", "sv_gravity 600"});
    EXPECT_EQ(r.Out, "Half-life 2" + kCredit + "ran sv_gravity 600\n");
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_TRUE(server.Malformed().empty());
}

TEST(Dastri, AWrongPasswordPrintsFailed) {
    FakeSourceServer server;
    ToolResult r = RunTool(DASTRI_PATH, {"127.0.0.1", std::to_string(server.Port()), "wrong", "status"});
    EXPECT_EQ(r.Out, "Half-life 2" + kCredit + "failed Bad rconpassword.\n");
    EXPECT_EQ(r.ExitCode, 0);
}

// The tool keeps at most 8202 bytes of a packet.
TEST(Dastri, AReplyPacketIsCutAtTheToolsLimit) {
    FakeSourceServer::Behaviour behaviour;
    behaviour.ExecAnswer = [](std::int32_t id, const std::string&) {
        std::string body(8202 - 8 - 1, 'x');
        return std::vector<std::string>{FakeSourceServer::Encode(id, 0, body + "TAIL")};
    };
    FakeSourceServer server(behaviour);
    ToolResult r = RunTool(DASTRI_PATH, {"127.0.0.1", std::to_string(server.Port()), "secret", "cvarlist"});
    // The kept bytes end before the body's NUL: the reply is what was kept.
    EXPECT_EQ(r.Out, "Half-life 2" + kCredit + std::string(8202 - 8 - 1, 'x') + "T\n");
    EXPECT_EQ(r.ExitCode, 0);
}

TEST(Dastri, ARefusedConnectionEndsWithExitCodeOne) {
    int port;
    {
        FakeSourceServer gone;
        port = gone.Port();
    }
    ToolResult r = RunTool(DASTRI_PATH, {"127.0.0.1", std::to_string(port), "secret", "status"});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Out, "Half-life 2" + kCredit);
    EXPECT_NE(r.Err.find("ESocketError"), std::string::npos) << r.Err;
}

TEST(Dastri, AServerThatStopsAnsweringEndsWithExitCodeOneAfterTheToolsTimeOut) {
    FakeSourceServer server({"secret", {}, {}, /*Silent=*/true, false, {}});
    ToolResult r = RunTool(DASTRI_PATH, {"127.0.0.1", std::to_string(server.Port()), "secret", "status"});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find("EReadTimeout"), std::string::npos) << r.Err;
    EXPECT_GE(r.ElapsedMs, 2500);
    // The tool's start-up under the sanitizers on a busy machine can take
    // most of a second; take it off so only the wait itself is compared
    // with the client's default of 3500 ms.
    ToolResult quick = RunTool(DASTRI_PATH, {});
    EXPECT_LT(r.ElapsedMs - quick.ElapsedMs, 3400);
}

// ---------------------------------------------------------------------------
// fenlow

TEST(Fenlow, SendsStatusThenEveryInputLine) {
    FakeMohaaServer server;
    ToolResult r = RunTool(FENLOW_PATH, {"127.0.0.1", std::to_string(server.Port()), "secret"}, "status\nmaplist\n");
    EXPECT_EQ(r.Out, "Mohaa" + kCredit + "ran status\nran status\nran maplist\n");
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(server.Commands(), (std::vector<std::string>{"status", "status", "maplist"}));
}

// The first reply is printed as it is, a bad password too; an unanswered
// line prints "failed" and the line itself; a last line without its line
// feed still counts.
TEST(Fenlow, FailuresAndRefusals) {
    FakeMohaaServer::Behaviour behaviour;
    behaviour.Password = "other";
    FakeMohaaServer refusing(behaviour);
    ToolResult r = RunTool(FENLOW_PATH, {"127.0.0.1", std::to_string(refusing.Port()), "secret"}, "kick 3");
    EXPECT_EQ(r.Out, "Mohaa" + kCredit + "Bad rconpassword.\n\nBad rconpassword.\n\n");
    EXPECT_EQ(r.ExitCode, 0);

    behaviour.Password = "secret";
    behaviour.CommandAnswer = [](const std::string& command) {
        return command == "status" ? Datagrams{{FakeMohaaServer::Print("ok")}} : Datagrams{};
    };
    FakeMohaaServer quiet(behaviour);
    r = RunTool(FENLOW_PATH, {"127.0.0.1", std::to_string(quiet.Port()), "secret"}, "say hello all\r\n");
    EXPECT_EQ(r.Out, "Mohaa" + kCredit + "ok\nfailed say hello all\n");
    EXPECT_EQ(quiet.Commands(), (std::vector<std::string>{"status", "say hello all"}));
}

TEST(Fenlow, AStatusThatFailsIsPrintedWithoutFailed) {
    testsupport::FakeUdpServer silent([](const std::string&) { return Datagrams{}; });
    ToolResult r = RunTool(FENLOW_PATH, {"127.0.0.1", std::to_string(silent.Port()), "secret"});
    EXPECT_EQ(r.Out, "Mohaa" + kCredit + "\n");
    EXPECT_EQ(r.ExitCode, 0);
}

// ---------------------------------------------------------------------------
// The Quake-engine tools (the real server has its own tests)

TEST(Velmor, ASilentServerGivesAnEmptyLine) {
    testsupport::FakeUdpServer silent([](const std::string&) { return Datagrams{}; });
    ToolResult r = RunTool(VELMOR_PATH, {"127.0.0.1", std::to_string(silent.Port()), "secret", "status"});
    EXPECT_EQ(r.Out, "Enemy Territory" + kCredit + "\n");
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_GE(r.ElapsedMs, 1000);
}

TEST(Jaskel, SendsTheFourthArgumentAsTheCommand) {
    FakeQuakeServer server;
    ToolResult r = RunTool(JASKEL_PATH, {"127.0.0.1", std::to_string(server.Port()), "secret", "map mp_carentan"});
    EXPECT_EQ(r.Out, "CoD" + kCredit + "ran map mp_carentan\n");
    EXPECT_EQ(server.Requests(), std::vector<std::string>{OOB + "rcon secret map mp_carentan" + std::string(1, '\0')});
}

}  // namespace
}  // namespace korvex
