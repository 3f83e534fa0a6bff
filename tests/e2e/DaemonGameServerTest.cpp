// The daemon with a game server: configured on the console, polled blocking
// and on its own thread against a fake Half-Life server, saved and loaded
// into a fresh daemon.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "e2e/DaemonFixture.h"
#include "support/ChildProcess.h"
#include "support/FakeHalfLifeServer.h"
#include "support/FakeSourceServer.h"
#include "support/FakeUdpServer.h"
#include "support/LineClient.h"
#include "support/StatusReplies.h"
#include "support/TestUtil.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

class DaemonGameServer : public DaemonFixture {
protected:
    void ShutdownCleanly() { DaemonFixture::ShutdownCleanly(5s); }
    // The Half-Life server hl1 on a local port.
    void AddHalfLifeServer(int port) {
        Expect("gs.add hl1", "gameserver.hl1");
        Expect("gs.hl1.ip 127.0.0.1", "set as");
        Expect("gs.hl1.port " + std::to_string(port), "set as");
        Expect("gs.hl1.gametype hl", "set as \"hl\"");
    }

    testsupport::TempDir Dir;
};

TEST_F(DaemonGameServer, PollsAHalfLifeServerAndKeepsItsSettings) {
    testsupport::FakeHalfLifeServer fake;
    fake.SetStatusReply(testsupport::HalfLifeStatusText(2));
    const std::string logFile = Dir.File("hl1.log");
    const std::string settings = Dir.File("game.cfg");

    Start();
    Expect("gs.add hl1", "gameserver.hl1");
    Expect("gs.hl1.ip localhost", "set as \"localhost\"");
    Expect("gs.hl1.port " + std::to_string(fake.Port()), "set as");
    Expect("gs.hl1.rconpassword secret", "set as \"secret\"");
    Expect("gs.hl1.gametype hl", "set as \"hl\"");
    Expect("gs.hl1.ip", "\"127.0.0.1\"");
    Expect("gs.hl1.log.add f file " + logFile, "log.f");
    Expect("hl1.status", "done.");
    Expect("gs.hl1.count", "2");
    Expect("gs.hl1.[2].name", "Player 2");
    Expect("gs.hl1.servername", "\"canned hl server\"");
    Expect("gs.hl1.status.nb", "non-blocking call");
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return testsupport::ReadFile(logFile).find("Rcon status: done.") != std::string::npos; }, 8000))
        << testsupport::ReadFile(logFile);
    Expect("save " + settings, "written");
    ShutdownCleanly();

    Start();
    Expect("load " + settings, "gameserver.hl1");
    Expect("gs.hl1.count", "0");
    Expect("gs.hl1.status", "done.");
    Expect("gs.hl1.[1].name", "Player 1");
    ShutdownCleanly();
    EXPECT_EQ(fake.Commands().size(), 3u);
}

// A server that never answers: a "say" of many lines and a "status.nb" are
// still talking to it when shutdown comes, and end within one wait for a
// reply instead of holding the process past its wait for threads.
TEST_F(DaemonGameServer, ShutdownEndsExchangesWithAServerThatNeverAnswers) {
    testsupport::FakeUdpServer silent([](const std::string&) { return testsupport::Datagrams{}; });
    Start();
    Expect("gs.add q", "gameserver.q");
    Expect("gs.q.ip 127.0.0.1", "set as");
    Expect("gs.q.port " + std::to_string(silent.Port()), "set as");
    Expect("gs.q.rconpassword secret", "set as");
    Expect("gs.q.gametype q3", "set as");
    Expect("gs.q.saywidth 10", "set as");
    Expect("gs.q.say one two three four five six seven eight nine ten eleven twelve thirteen fourteen", "Command Sent");
    Expect("gs.q.status.nb", "non-blocking call");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return silent.Requests().size() >= 2; }, 8000));
    Daemon->WriteLine("shutdown");
    // The bound every shutdown of these tests keeps; the say alone would take
    // one second per line.
    const auto code = Daemon->WaitExit(2500ms);
    ASSERT_TRUE(code.has_value()) << "still running\n" << Daemon->Output();
    EXPECT_EQ(*code, 0);
    EXPECT_LT(silent.Requests().size(), 6u);
}

// A TCP peer that pipelines blocking polls of a slow server holds the global
// lock for one poll at a time; the console, waiting meanwhile, is answered
// after that one, not after all of them.
TEST_F(DaemonGameServer, TheConsoleIsAnsweredBetweenPipelinedBlockingPolls) {
    constexpr int kPolls = 10;
    std::atomic<int> asked{0}, answered{0};
    std::atomic<bool> slow{true};
    testsupport::FakeHalfLifeServer::Behaviour behaviour;
    behaviour.CommandAnswer = [&](const std::string&) {
        ++asked;
        if (slow) std::this_thread::sleep_for(300ms);
        ++answered;
        return testsupport::FakeHalfLifeServer::StatusAnswer(testsupport::HalfLifeStatusText(1));
    };
    testsupport::FakeHalfLifeServer fake(behaviour);

    Start();
    Expect("gs.add hl1", "gameserver.hl1");
    Expect("gs.hl1.ip 127.0.0.1", "set as");
    Expect("gs.hl1.port " + std::to_string(fake.Port()), "set as");
    Expect("gs.hl1.rconpassword secret", "set as \"secret\"");
    Expect("gs.hl1.gametype hl", "set as \"hl\"");
    const int port = testsupport::FreePort();
    Expect("input.add n tcp " + std::to_string(port) + " 127.0.0.1", "input.\"n\"");
    Expect("input.n.enable", "enabled");

    testsupport::LineClient peer(port);
    std::string polls;
    for (int i = 0; i < kPolls; ++i) polls += "gs.hl1.status\r\n";
    peer.Send(polls);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return asked.load() >= 1; }, 5000));
    Daemon->WriteLine("echo between the polls");
    ASSERT_TRUE(Daemon->WaitForLine("between the polls", 30s).has_value()) << Daemon->Output();
    EXPECT_LE(answered.load(), 1);

    slow = false;
    EXPECT_TRUE(testsupport::WaitUntil([&] { return answered.load() == kPolls; }, 10000));
    ShutdownCleanly();
}

// What a game server or an rcon peer sends reaches the logs one line per
// entry: a status answer in the server's log, in a blocking poll's answer
// and in a timer's result, the body of a Source rcon command and its answer.
TEST_F(DaemonGameServer, APeersTextStaysOneLinePerLogEntry) {
    testsupport::FakeHalfLifeServer::Behaviour behaviour;
    behaviour.CommandAnswer = [](const std::string&) {
        return testsupport::FakeHalfLifeServer::StatusAnswer("a\nFORGED: a status line\n");
    };
    testsupport::FakeHalfLifeServer fake(behaviour);
    const std::string consoleLog = Dir.File("console.log"), serverLog = Dir.File("hl1.log"), rconLog = Dir.File("src.log"),
                      timerLog = Dir.File("timer.log");
    const int rconPort = testsupport::FreePort();

    Start();
    Expect("input.Console.log.add f file " + consoleLog, "log.f");
    AddHalfLifeServer(fake.Port());
    Expect("gs.hl1.rconpassword secret", "set as");
    Expect("gs.hl1.log.add f file " + serverLog, "log.f");
    Expect("gs.hl1.status", "Status error, got back too few lines");
    Expect("gs.hl1.status.nb", "non-blocking call");
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return testsupport::ReadFile(serverLog).find("Rcon status: ") != std::string::npos; }, 8000));
    Expect("timer.log.add f file " + timerLog, "log.f");
    Expect("timer.add t 1 1 gs.hl1.status", "timer.t");
    Expect("timer.t.start", "Started");
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return testsupport::ReadFile(timerLog).find("Result: ") != std::string::npos; }, 8000));

    Expect("input.add src dastri " + std::to_string(rconPort) + " 127.0.0.1", "input.\"src\"");
    Expect("input.src.enable", "enabled");
    Expect("input.src.log.add f file " + rconLog, "log.f");
    testsupport::LineClient peer(rconPort);
    peer.Send(testsupport::FakeSourceServer::Encode(1, 3, "") +
              testsupport::FakeSourceServer::Encode(2, 2, "echo a\nFORGED: an rcon line"));
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return testsupport::ReadFile(rconLog).find("a?FORGED: an rcon line\n") != std::string::npos; }, 8000))
        << testsupport::ReadFile(rconLog);
    Expect("echo done", "done");
    ShutdownCleanly();

    for (const std::string& file : {consoleLog, serverLog, rconLog, timerLog}) {
        const std::string logged = testsupport::ReadFile(file);
        EXPECT_NE(logged.find("?FORGED"), std::string::npos) << file << "\n" << logged;
        EXPECT_EQ(logged.find("\nFORGED"), std::string::npos) << file << "\n" << logged;
    }
}

// The passwords typed on the console, inside the commands that run a
// command (now, or later as a trigger or a timer), sent to a game server as
// its settings or shown by a settings dump, reach the logs masked; the
// answers stay as they are.
TEST_F(DaemonGameServer, TheConsoleLogHoldsNoPassword) {
    testsupport::FakeHalfLifeServer fake({.Password = "PwC3", .ChallengeAnswer = std::nullopt, .CommandAnswer = nullptr});
    const std::string consoleLog = Dir.File("console.log");
    const std::string timerLog = Dir.File("timer.log");
    Start();
    Expect("input.Console.log.add f file " + consoleLog, "log.f");
    Expect("timer.log.add f file " + timerLog, "log.f");
    AddHalfLifeServer(fake.Port());
    const struct {
        const char* Line;
        const char* Answer;
    } lines[] = {
        {"if 1 gameserver.hl1.rconpassword PwB2", "set as \"PwB2\""},
        {"ifnot 0 gameserver.hl1.rconpassword", "\"PwB2\""},
        {"if yes gs.hl1.var.set RconPassword PwC3", "set as \"PwC3\""},
        {"gameserver.hl1.rcon rcon_password PwD4", "ran rcon_password PwD4"},
        {"gameserver.hl1.rcon sv_password PwE5", "ran sv_password PwE5"},
        {"ftpupload.add up 127.0.0.1 21 user PwF6 passive /shots", "ftpupload.up"},
        {"settings", "gameserver.add hl1"},
        {"gameserver.hl1.settings", "// hl1"},
        {"gameserver.hl1.var.list", "=\"PwC3\""},
        {"ftpupload.settings", "ftpupload.add up"},
        {"gameserver.hl1.rcon rcon_password\tPwG7", "ran rcon_password"},
        // Stored command lines that set a password, and what shows them.
        {"gameserver.hl1.OnStatusFailed gameserver.hl1.rconpassword PwH8", "set as"},
        {"gameserver.hl1.var.OnStatusFailed", "PwH8"},
        {"timer.add t 1 3600 echo tick", "timer.t"},
        {"timer.t.command gs.hl1.var.set RconPassword PwI9", "set as"},
        {"timer.t.info", "PwI9"},
        {"timer.t.start", "Started"},
        {"alias.add setpw gameserver.hl1.rconpassword", "created as"},
        {"setpw PwJ0", "set as"},
    };
    for (const auto& line : lines) Expect(line.Line, line.Answer);
    Expect("echo done", "done");
    ShutdownCleanly();
    const std::string logged = testsupport::ReadFile(consoleLog) + testsupport::ReadFile(timerLog);
    EXPECT_NE(logged.find("if 1 gameserver.hl1.rconpassword *****"), std::string::npos) << logged;
    for (const char* password : {"PwB2", "PwC3", "PwD4", "PwE5", "PwF6", "PwG7", "PwH8", "PwI9", "PwJ0"})
        EXPECT_EQ(logged.find(password), std::string::npos) << password << "\n" << logged;
}

}  // namespace
}  // namespace korvex
