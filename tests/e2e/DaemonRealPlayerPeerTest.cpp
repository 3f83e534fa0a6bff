// The daemon with a real player: Debian's OpenArena client connected to the
// real openarena-server, the daemon polling the server with a timer as an
// operator sets it up. The player is listed with what the server reports of
// it, follows a rename, hears a say and is kicked by its leaf name.
//
// The program runs in a network namespace of its own with only the loopback
// (entered before the first test), so neither peer can reach a master server
// or anything beyond the machine; where none can be made, the test is skipped.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/StringFunctions.h"
#include "e2e/DaemonFixture.h"
#include "support/LoopbackNetwork.h"
#include "support/OpenArenaClient.h"
#include "support/OpenArenaServer.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;
using testsupport::OpenArenaClient;
using testsupport::OpenArenaServer;

class LoopbackOnlyNetwork : public ::testing::Environment {
public:
    void SetUp() override { Why = testsupport::EnterLoopbackOnlyNetwork(); }
    static inline std::string Why;
};

[[maybe_unused]] const auto* const kNetwork = ::testing::AddGlobalTestEnvironment(new LoopbackOnlyNetwork);

class DaemonRealPlayer : public DaemonFixture {
protected:
    void SetUp() override {
        if (!LoopbackOnlyNetwork::Why.empty())
            GTEST_SKIP() << "no network namespace of our own with only the loopback: " << LoopbackOnlyNetwork::Why;
        if (!OpenArenaServer::Installed())
            GTEST_SKIP() << "openarena-server is not installed (scripts/setup installs it)";
        if (std::string missing = OpenArenaClient::Missing(); !missing.empty())
            GTEST_SKIP() << missing << " is not installed (scripts/setup installs it)";
    }

    // The daemon's whole answer to one command: the lines up to the answer of
    // an "echo" sent after it.
    std::string Ask(const std::string& command) {
        const std::string marker = "--- end of answer " + std::to_string(++FAsked) + " ---";
        const std::size_t from = Daemon->Output().size();
        Daemon->WriteLine(command);
        Daemon->WriteLine("echo " + marker);
        if (!Daemon->WaitForLine(marker, 10s)) return "(no answer)";
        const std::string output = Daemon->Output();
        std::string answer = output.substr(from, output.find(marker, from) - from);
        while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
        return answer;
    }

    // Asks until the answer is `expected` (the timer's passes bring it) or
    // the time is up; answers the last answer.
    std::string AnswerBecomes(const std::string& command, const std::string& expected,
                              std::chrono::seconds within = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        std::string answer = Ask(command);
        while (answer != expected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(100ms);
            answer = Ask(command);
        }
        return answer;
    }

    int FAsked = 0;
};

TEST_F(DaemonRealPlayer, IsListedRenamedGreetedAndKicked) {
    // Renames are held back 10 s by default; one is part of the test.
    OpenArenaServer server("peer-secret", {{"g_minNameChangePeriod", "0"}});
    Start();
    Expect("gs.add oa", "gameserver.oa");
    Expect("gs.oa.ip 127.0.0.1", "set as");
    Expect("gs.oa.port " + std::to_string(server.Port()), "set as");
    Expect("gs.oa.rconpassword peer-secret", "set as");
    Expect("gs.oa.gametype q3", "set as");
    Expect("timer.add poll 0 1 gs.oa.status.nb", "timer.poll");
    Expect("timer.poll.start", "Started");
    EXPECT_EQ(Ask("gs.oa.count"), "0");

    OpenArenaClient client("Real Player", server.Port());
    // Its name holds a blank: the six-column line cuts it by word places.
    ASSERT_EQ(AnswerBecomes("gs.oa.[1].name", "Real Player", 60s), "Real Player")
        << "\n--- client:\n" << client.Console() << client.XvfbLog() << "\n--- server:\n" << server.Log();
    EXPECT_EQ(Ask("gs.oa.count"), "1");
    EXPECT_EQ(Ask("gs.oa.[1].ip"), "\"127.0.0.1\"");
    EXPECT_EQ(Ask("gs.oa.[1].port"), "\"\"");  // the engine prints no port for a client on its own host
    EXPECT_EQ(Ask("gs.oa.[1].index"), "\"0\"");
    EXPECT_EQ(Ask("gs.oa.[1].score"), "\"0\"");
    std::int32_t ping = -1;
    const std::string pingAnswer = Ask("gs.oa.[1].ping");
    EXPECT_TRUE(TryStrToInt(TrimWSQuoteStr(pingAnswer), ping) && ping >= 0 && ping < 1000) << pingAnswer;
    std::int32_t rate = -1;
    const std::string rateAnswer = Ask("gs.oa.[1].rate");
    EXPECT_TRUE(TryStrToInt(TrimWSQuoteStr(rateAnswer), rate) && rate > 0) << rateAnswer;
    EXPECT_EQ(Ask("gs.oa.[1].qport"), "Unknown command");  // the layout has no qport column

    EXPECT_EQ(Ask("gs.oa.say Hello from the admin"), "Command Sent");
    EXPECT_TRUE(client.WaitForConsole("Hello from the admin", 10000)) << client.Console();

    // A new name is a new player: the old leaf goes with the pass that no
    // longer lists it.
    client.Command("name RealPlayer");
    ASSERT_EQ(AnswerBecomes("gs.oa.RealPlayer.name", "RealPlayer"), "RealPlayer") << client.Console();
    EXPECT_EQ(AnswerBecomes("gs.oa.count", "1"), "1");
    EXPECT_EQ(Ask("gs.oa.[1].name"), "child with ID 1 not found");

    // The answer is what the server printed while it dropped the client.
    const std::string kicked = Ask("gs.oa.RealPlayer.kick");
    EXPECT_NE(kicked.find("RealPlayer^7 was kicked"), std::string::npos) << kicked;
    EXPECT_NE(kicked.find("ClientDisconnect: 0"), std::string::npos) << kicked;
    EXPECT_TRUE(client.WaitForConsole("RealPlayer^7 was kicked", 10000)) << client.Console();
    EXPECT_EQ(AnswerBecomes("gs.oa.count", "0"), "0");
    EXPECT_EQ(Ask("gs.oa.RealPlayer.name"), "Unknown command");

    client.Stop();
    ShutdownCleanly(5s);
}

}  // namespace
}  // namespace korvex
