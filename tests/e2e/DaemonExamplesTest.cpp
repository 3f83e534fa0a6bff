// The examples the guides start from, run as an operator runs them: the
// daemon started on examples/settings.cfg (only its ports changed to this
// test's), each script of examples/scripts run with "script.run", a fake
// Quake 3 server in place of the game server and the test client program in
// place of a player's client. What each example does is what is checked.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/StringFunctions.h"
#include "e2e/DaemonFixture.h"
#include "support/ChildProcess.h"
#include "support/FakeQuakeServer.h"
#include "support/LineClient.h"
#include "support/TestUtil.h"
#include "support/qvTestClientProgram.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;
namespace tc = testclient;

std::string Example(const std::string& file) { return std::string(KORVEX_EXAMPLES) + "/" + file; }

struct TListedPlayer {
    std::string Name;
    int Ping;
};

// A status reply as ioquake3 prints it today (six columns, the colour reset
// before the address); the i-th player (from 1) has the client number
// i - 1 and the address 10.0.0.i.
std::string QuakeStatus(const std::vector<TListedPlayer>& players) {
    const auto padded = [](const std::string& text, std::size_t width, bool right) {
        const std::string blanks(width > text.size() ? width - text.size() : 0, ' ');
        return right ? blanks + text : text + blanks;
    };
    std::string text =
        "map: q3dm17\n"
        "cl score ping name            address                                 rate \n"
        "-- ----- ---- --------------- --------------------------------------- -----\n";
    for (std::size_t i = 0; i < players.size(); ++i)
        text += padded(std::to_string(i), 2, true) + "     0 " + padded(std::to_string(players[i].Ping), 4, true) + " " +
                padded(players[i].Name, 16, false) + "^7" + padded("10.0.0." + std::to_string(i + 1) + ":27960", 39, false) +
                " 25000\n";
    return text;
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

class DaemonExamples : public DaemonFixture {
protected:
    // Starts the daemon in the test's folder with "+load" of the example
    // settings, whose two ports become this test's.
    void StartOnTheSettings() {
        std::string settings = testsupport::ReadFile(Example("settings.cfg"));
        ASSERT_NE(settings.find("28960"), std::string::npos);
        ASSERT_NE(settings.find("27960"), std::string::npos);
        ReplaceAll(settings, "28960", std::to_string(TcpPort));
        ReplaceAll(settings, "27960", std::to_string(Game.Port()));
        const std::string file = Dir.File("settings.cfg");
        std::ofstream(file) << settings;
        Daemon = std::make_unique<testsupport::ChildProcess>(KORVEX_DAEMON, std::vector<std::string>{"+load " + file},
                                                             Dir.Path());
        ASSERT_TRUE(Daemon->WaitForLine("qvServer Korvex").has_value()) << Daemon->Errors();
        ASSERT_TRUE(Daemon->WaitForLine("timer.poll").has_value()) << Daemon->Output();
    }

    // The settings with the poll timer stopped, so that each pass is one
    // the test asks for; then the example script, its log on standard output.
    void RunScript(const std::string& name, const std::string& file, const std::string& params,
                   const std::string& started) {
        StartOnTheSettings();
        Expect("timer.poll.stop", "Stopped");
        Expect("script.run " + name + " " + Example("scripts/" + file) + (params.empty() ? "" : " " + params), started);
        Expect("script." + name + ".log.add out stdout", "log.out");
    }

    // One status pass that lists these players; the script's event has run
    // when its answer comes.
    void Pass(const std::vector<TListedPlayer>& players) {
        Game.SetStatusReply(QuakeStatus(players));
        Expect("gs.s1.status", "done.");
        Expect("gs.s1.count", std::to_string(players.size()));
    }

    bool Said(const std::string& line) { return Daemon->Output().find("\n" + line + "\n") != std::string::npos; }

    // The commands the game server received that start with `head`, in order.
    std::vector<std::string> Received(const std::string& head) const {
        std::vector<std::string> found;
        for (const std::string& command : Game.Commands())
            if (command.rfind(head, 0) == 0) found.push_back(command);
        return found;
    }
    bool ReceivedSoon(const std::string& command) const {
        return testsupport::WaitUntil(
            [&] {
                const auto all = Game.Commands();
                return std::find(all.begin(), all.end(), command) != all.end();
            },
            10000);
    }

    testsupport::TempDir Dir;
    testsupport::FakeQuakeServer Game;
    const int TcpPort = testsupport::FreePort();
};

TEST_F(DaemonExamples, TheSettingsGiveAPasswordedInputWritersAndAPolledServer) {
    Game.SetStatusReply(QuakeStatus({{"Alice", 40}, {"Bob", 60}}));
    StartOnTheSettings();
    // Every line of the file was a command the daemon took: its last answer
    // came and none of the answers is a refusal.
    ASSERT_TRUE(Daemon->WaitForLine("Started").has_value()) << Daemon->Output();
    for (const std::string& line : SplitLines(Daemon->Output())) {
        const std::string lower = LowerCaseAscii(line);
        for (const char* refusal : {"unknown command", "error", "bad param", "not found", "already", "failed", "wrong"})
            EXPECT_EQ(lower.find(refusal), std::string::npos) << line;
    }

    // The TCP input: the password before each command.
    testsupport::LineClient remote(TcpPort);
    remote.SendLine("secret echo hello");
    EXPECT_EQ(remote.ReadLine(), "hello\r\n");
    remote.SendLine("guess echo hello");
    EXPECT_EQ(remote.ReadLine(), "Wrong password\r\n");
    remote.SendLine("secret gs.s1.rconpassword");
    EXPECT_EQ(remote.ReadLine(), "\"secret\"\r\n");

    // The timer polls every 10 s, the first time 10 s after its start; its
    // passes fill the player list.
    Expect("timer.poll.interval", "\"10\"");
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
            // Before the first pass: "child with ID 2 not found".
            Daemon->WriteLine("gs.s1.[2].name");
            return Daemon->WaitForLine("Bob", 200ms).has_value();
        },
        30000))
        << Daemon->Output();
    Expect("gs.s1.count", "2");
    Expect("gs.s1.[1].name", "Alice");
    Expect("gs.s1.[2].ping", "\"60\"");

    // The file has the passes, time-stamped, with the console's and the TCP
    // input's lines; an answer that shows a password is logged masked.
    const std::string log = testsupport::ReadFile(Dir.File("qvkorvex.log"));
    const TStringArray lines = SplitLines(log);
    const auto logged = [&](const std::string& text) {
        for (const std::string& line : lines)
            if (line.size() > 20 && line.compare(20, text.size(), text) == 0 && line[4] == '-' && line[13] == ':')
                return true;
        return false;
    };
    EXPECT_TRUE(logged("echo hello")) << log;
    EXPECT_TRUE(logged("Wrong password")) << log;
    EXPECT_TRUE(logged("gs.s1.count")) << log;
    EXPECT_TRUE(logged("*****")) << log;
    EXPECT_TRUE(logged("Rcon status: ")) << log;
    ShutdownCleanly(5s);
}

TEST_F(DaemonExamples, TheGreetingWelcomesWhoJoinsAfterTheFirstPass) {
    RunScript("greeting", "greeting.pas", "\"Welcome to the test,\"", "greeting players with \"Welcome to the test,\"");
    Pass({{"Alice", 40}});
    Pass({{"Alice", 40}, {"Bob", 50}});
    ASSERT_TRUE(ReceivedSoon("Say Welcome to the test, Bob!")) << testing::PrintToString(Game.Commands());
    Pass({{"Alice", 40}, {"Bob", 50}});
    Pass({{"Bob", 50}});
    Pass({{"Bob", 50}, {"Alice", 40}});
    ASSERT_TRUE(ReceivedSoon("Say Welcome to the test, Alice!"));
    // Alice was there at the first pass; Bob stayed.
    EXPECT_EQ(Received("Say "),
              (std::vector<std::string>{"Say Welcome to the test, Bob!", "Say Welcome to the test, Alice!"}));
    ShutdownCleanly(5s);
}

TEST_F(DaemonExamples, TheHighPingKickerKicksAtTheThirdPollInARow) {
    RunScript("highping", "highping.pas", "250", "kicking after 3 polls over 250 ms");
    // Bob is over the limit in every poll, Carol in two, then under it, then
    // over it twice again: only Bob reaches three in a row.
    Pass({{"Alice", 40}, {"Bob", 400}, {"Carol", 300}});
    Pass({{"Alice", 40}, {"Bob", 400}, {"Carol", 300}});
    Pass({{"Alice", 40}, {"Bob", 400}, {"Carol", 100}});
    // The event's line comes before the pass's answer.
    EXPECT_TRUE(Said("kicked Bob from s1, ping 400: ran clientkick 1")) << Daemon->Output();
    EXPECT_EQ(Received("clientkick"), std::vector<std::string>{"clientkick 1"});
    Pass({{"Alice", 40}, {"Carol", 300}});
    Pass({{"Alice", 40}, {"Carol", 300}});
    EXPECT_EQ(Received("clientkick"), std::vector<std::string>{"clientkick 1"});
    Pass({{"Alice", 40}, {"Carol", 300}});
    EXPECT_TRUE(Said("kicked Carol from s1, ping 300: ran clientkick 1")) << Daemon->Output();
    EXPECT_EQ(Received("clientkick"), (std::vector<std::string>{"clientkick 1", "clientkick 1"}));
    ShutdownCleanly(5s);
}

TEST_F(DaemonExamples, TheJoinLoggerWritesJoinsAndLeavesToItsFile) {
    RunScript("joinlog", "joinlog.pas", "", "logging joins and leaves");
    Expect("script.joinlog.log.add players file players.log", "log.players");
    Expect("script.joinlog.log.players.TimeStamp enable", "enabled");
    Pass({{"Alice", 40}});
    Pass({{"Alice", 40}, {"Bob", 50}});
    Pass({{"Bob", 50}});
    Pass({});
    ShutdownCleanly(5s);

    std::vector<std::string> texts;
    for (const std::string& line : SplitLines(testsupport::ReadFile(Dir.File("players.log")))) {
        if (line.empty()) continue;
        ASSERT_GT(line.size(), 20u) << line;
        EXPECT_EQ(line[4], '-') << line;  // "yyyy-mm-dd hh:nn:ss "
        texts.push_back(line.substr(20));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"join s1 \"Alice\" 10.0.0.1", "join s1 \"Bob\" 10.0.0.2",
                                                "leave s1 \"Alice\"", "leave s1 \"Bob\""}));
}

TEST_F(DaemonExamples, TimedMessagesTakeTurnsAndACommandAddsOne) {
    StartOnTheSettings();
    Expect("timer.poll.stop", "Stopped");
    std::ofstream(Dir.File("messages.txt")) << "First message\nSecond message\n";
    Expect("var.set messageinterval 1", "set as \"1\"");
    const std::string script = Example("scripts/timedmessages.pas");
    Expect("script.run messages " + script, "a message every 1 s");
    Expect("script.messages.log.add out stdout", "log.out");
    const auto says = [&](std::size_t count) {
        return testsupport::WaitUntil([&] { return Received("Say ").size() >= count; }, 15000);
    };
    ASSERT_TRUE(says(3)) << testing::PrintToString(Game.Commands());
    const auto first = Received("Say ");
    EXPECT_EQ(std::vector<std::string>(first.begin(), first.begin() + 3),
              (std::vector<std::string>{"Say First message", "Say Second message", "Say First message"}));

    // Added, it is in the file and in the turns, which start again at the first.
    Expect("script.messages.execute add Third message", "added: Third message");
    EXPECT_EQ(testsupport::ReadFile(Dir.File("messages.txt")), "First message\nSecond message\nThird message\n");
    const std::size_t before = Received("Say ").size();
    ASSERT_TRUE(says(before + 3));
    const auto all = Received("Say ");
    EXPECT_EQ(std::vector<std::string>(all.begin() + before, all.begin() + before + 3),
              (std::vector<std::string>{"Say First message", "Say Second message", "Say Third message"}));
    // The settings file runs the last execute again: nothing is added twice.
    Expect("script.messages.execute add Third message", "already there: Third message");
    ShutdownCleanly(5s);
}

TEST_F(DaemonExamples, AConnectingClientsShotIsSavedOnceItsGameRuns) {
    StartOnTheSettings();
    const int port = testsupport::FreePort();
    Expect("input.add qv qvserver " + std::to_string(port) + " 127.0.0.1", "input.\"qv\"");
    Expect("script.run connectshot " + Example("scripts/connectshot.pas") + " shots",
           "saving a shot of every new client in shots");
    Expect("script.connectshot.log.add out stdout", "log.out");

    tc::TestClientProgram program(static_cast<std::uint16_t>(port));
    std::string image(3000, '\0');
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 31 + 7);
    tc::TestClientProgram::Shot shot;
    shot.Image = image;
    program.SetShot(shot);
    // Connected, but its game does not run: no shot is asked for yet.
    Expect("qvServer.count", "1");
    program.Send(tc::MessagePacket{tc::todaemon::GameRunning, 1, ""});

    const auto saved = Daemon->WaitForLine("shot of 127.0.0.1: ", 30s);
    ASSERT_TRUE(saved.has_value()) << Daemon->Output();
    const std::string path = saved->substr(saved->find(": ") + 2);
    EXPECT_EQ(path.rfind("shots/127.0.0.1-", 0), 0u) << path;
    EXPECT_EQ(testsupport::ReadFile(Dir.File(path)), image);
    // One shot per connection.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Dir.File("shots"))) files += entry.is_regular_file();
    EXPECT_EQ(files, 1u);
    ShutdownCleanly(5s);
}

}  // namespace
}  // namespace korvex
