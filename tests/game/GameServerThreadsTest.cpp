// Status passes, "rconnb" and "say" against the fake game servers: the
// blocking pass on the command's thread, the others on their own threads.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "GameFixtures.h"
#include "base/Exceptions.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FakeHalfLifeServer.h"
#include "tests/support/FakeMohaaServer.h"
#include "tests/support/FakeQuakeServer.h"
#include "tests/support/FakeSourceServer.h"
#include "tests/support/StatusReplies.h"
#include "tests/support/TestUtil.h"

namespace korvex {
namespace {

using testing::GameServerFixture;
using testsupport::Datagrams;
using testsupport::FakeHalfLifeServer;
using testsupport::FakeMohaaServer;
using testsupport::FakeQuakeServer;
using testsupport::FakeSourceServer;
using testsupport::WaitUntil;

// A fake of the game that answers "status" with the canned reply of `players`.
struct FakeGame {
    std::shared_ptr<void> Server;
    int Port = 0;
    std::function<std::vector<std::string>()> Commands;
};

struct GameCase {
    const char* Name;
    const char* GameType;
    std::function<FakeGame()> Start;
    std::string FirstPlayer;
};

void PrintTo(const GameCase& c, std::ostream* os) { *os << c.Name; }

constexpr int kPlayers = 3;

template <class Fake>
FakeGame Serve(const std::string& status) {
    auto fake = std::make_shared<Fake>();
    fake->SetStatusReply(status);
    return {fake, fake->Port(), [fake] { return fake->Commands(); }};
}

FakeGame ServeSource() {
    auto fake = std::make_shared<FakeSourceServer>();
    fake->SetStatusReply(testsupport::SourceStatusText(kPlayers));
    return {fake, fake->Port(), [fake] {
                std::vector<std::string> commands;
                for (const auto& packet : fake->Received())
                    if (packet.Type == 2) commands.push_back(packet.Body);
                return commands;
            }};
}

std::vector<GameCase> Games() {
    using testsupport::QuakeLayout;
    const std::string quake = testsupport::QuakeStatusText(kPlayers);
    return {
        {"HalfLife", "hl", [] { return Serve<FakeHalfLifeServer>(testsupport::HalfLifeStatusText(kPlayers)); },
         "Player 1"},
        {"Source", "hl2", ServeSource, "Player 1"},
        {"Quake3", "q3", [quake] { return Serve<FakeQuakeServer>(quake); }, "Player 1^7"},
        {"EnemyTerritory", "et", [quake] { return Serve<FakeQuakeServer>(quake); }, "Player 1^7"},
        {"CallOfDutyWithGuids", "cod",
         [] { return Serve<FakeQuakeServer>(testsupport::QuakeStatusText(kPlayers, QuakeLayout::Guid)); }, "Player 1^7"},
        {"OpenArenaSixColumns", "q3",
         [] { return Serve<FakeQuakeServer>(testsupport::QuakeStatusText(kPlayers, QuakeLayout::SixColumns)); },
         "Player 1"},
        {"Mohaa", "mohaa", [quake] { return Serve<FakeMohaaServer>(quake); }, "Player 1^7"},
    };
}

class StatusOfEachGame : public GameServerFixture, public ::testing::WithParamInterface<GameCase> {};

TEST_P(StatusOfEachGame, BlockingAndNonBlockingPasses) {
    const GameCase& c = GetParam();
    FakeGame fake = c.Start();
    TGameServer* server = AddServer("s1", c.GameType, fake.Port);
    auto log = testing::Record(*server->Log());

    EXPECT_EQ(Run("gs.s1.status"), "done.");
    EXPECT_EQ(Run("gs.s1.count"), std::to_string(kPlayers));
    EXPECT_EQ(Run("gs.s1.[1].realname"), "Unknown command");
    EXPECT_EQ(server->FindByID(1)->RealName, c.FirstPlayer);
    EXPECT_EQ(Run("gs.s1.[3].ip.noquotes"), "10.0.0.3");

    server->FindByID(2)->Release();  // the next pass brings it back as a new player
    EXPECT_EQ(Run("gs.s1.status.nb"), "non-blocking call");
    ASSERT_TRUE(WaitUntil([&] { return log->Has("Rcon status: done."); }, 5000)) << Implode(log->Texts(), "\n");
    EXPECT_EQ(log->Copy().back().second, MSG_CLIENT_STATUS);
    TLockHold hold(GlobalCommandLock());
    EXPECT_EQ(server->Count(), kPlayers);
    EXPECT_NE(server->FindByID(4), nullptr);
    EXPECT_EQ(fake.Commands(), (std::vector<std::string>{"status", "status"}));
}

INSTANTIATE_TEST_SUITE_P(Fakes, StatusOfEachGame, ::testing::ValuesIn(Games()),
                         [](const auto& info) { return std::string(info.param.Name); });

// A say line is one command on every game's console, whatever the message
// holds: a script greeting a player named "Evil;quit" sends no "quit".
class SayOfEachGame : public GameServerFixture, public ::testing::WithParamInterface<GameCase> {};

TEST_P(SayOfEachGame, ALineNeverCarriesASecondCommand) {
    FakeGame fake = GetParam().Start();
    TGameServer* server = AddServer("s1", GetParam().GameType, fake.Port);
    std::string error;
    {
        TLockHold hold(GlobalCommandLock());
        // The line feed inside quotes survives the word wrap; NUL, ";" and it
        // would each end the command.
        ASSERT_TRUE(server->DoSay(std::string("Welcome, \"Evil\nquit\";kick all\0x", 31), error)) << error;
    }
    ASSERT_TRUE(WaitUntil([&] { return !fake.Commands().empty(); }, 5000));
    EXPECT_EQ(fake.Commands(), (std::vector<std::string>{"Say Welcome, \"Evil quit\" kick all x"}));
}

INSTANTIATE_TEST_SUITE_P(Fakes, SayOfEachGame, ::testing::ValuesIn(Games()),
                         [](const auto& info) { return std::string(info.param.Name); });

class GameServerThreads : public GameServerFixture {};

TEST_F(GameServerThreads, RconNbAndSayReachTheServer) {
    FakeQuakeServer fake;
    AddServer("s1", "q3", fake.Port());
    auto sent = [&](std::size_t n) { return WaitUntil([&] { return fake.Commands().size() >= n; }, 5000); };

    EXPECT_EQ(Run("gs.s1.rconnb.map q3dm1"), "OK");
    ASSERT_TRUE(sent(1));
    Run("gs.s1.saywidth 10");
    EXPECT_EQ(Run("gs.s1.say aaaa bbbb cccc dddd"), "Command Sent");
    ASSERT_TRUE(sent(3));
    Run("gs.s1.saywidth abc");  // no number: the default width
    Run("gs.s1.var.remove SayCommand");
    Run("gs.var.set SayCommand say_team");  // the list's value serves the server
    EXPECT_EQ(Run("gs.s1.say aaaa bbbb cccc dddd"), "Command Sent");
    ASSERT_TRUE(sent(4));
    EXPECT_EQ(fake.Commands(), (std::vector<std::string>{"map q3dm1", "Say aaaa bbbb", "Say cccc dddd",
                                                         "say_team aaaa bbbb cccc dddd"}));
}

TEST_F(GameServerThreads, TheGlobalLockIsFreeWhileAStatusThreadTalks) {
    FakeQuakeServer fake({"secret", [](const std::string&) -> Datagrams {
                              return {{FakeQuakeServer::Print(testsupport::QuakeStatusText(1)), 400}};
                          }});
    TGameServer* server = AddServer("s1", "q3", fake.Port());
    auto log = testing::Record(*server->Log());
    EXPECT_EQ(Run("gs.s1.status.nb"), "non-blocking call");
    ASSERT_TRUE(WaitUntil([&] { return !fake.Commands().empty(); }));
    ASSERT_TRUE(GlobalCommandLock().TryEnter());
    GlobalCommandLock().Leave();
    EXPECT_TRUE(WaitUntil([&] { return log->Has("Rcon status: done."); }, 5000));
}

// A blocking rcon holds the global lock for its exchange: against a server
// that never stops sending, the exchange ends at its deadline (a Half-Life
// server dripping follow-ups) or its byte cap (a Source server announcing
// 2,000,000,000 bytes and flooding), with the server's defaults, and a
// command of another user that waited for the lock is answered.
TEST_F(GameServerThreads, ABlockingRconToAServerThatKeepsSendingEndsAndOthersAreAnswered) {
    struct Row {
        const char* GameType;
        std::function<std::pair<std::shared_ptr<void>, int>()> Start;
        const char* Cut;
    };
    const Row rows[] = {
        {"hl",
         [] {
             FakeHalfLifeServer::Behaviour behaviour;
             behaviour.CommandAnswer = [](const std::string&) {
                 Datagrams drip{{FakeHalfLifeServer::Print("first")}};
                 for (int i = 0; i < 300; ++i) drip.push_back({FakeHalfLifeServer::Print("#"), 500});
                 return drip;
             };
             auto fake = std::make_shared<FakeHalfLifeServer>(behaviour);
             return std::pair<std::shared_ptr<void>, int>(fake, fake->Port());
         },
         "the exchange reached its deadline of 10000 ms"},
        {"hl2",
         [] {
             FakeSourceServer::Behaviour behaviour;
             behaviour.ExecAnswer = [](std::int32_t id, const std::string&) {
                 return std::vector<std::string>{
                     FakeSourceServer::EncodeRaw(2000000000, id, 0, std::string("first") + std::string(1, '\0'))};
             };
             behaviour.Drip = {std::string(60 * 1024, '#'), 0, false};
             auto fake = std::make_shared<FakeSourceServer>(behaviour);
             return std::pair<std::shared_ptr<void>, int>(fake, fake->Port());
         },
         "the answer passed 4194304 bytes"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.GameType);
        auto [fake, port] = row.Start();
        TGameServer* server = AddServer("s1", row.GameType, port);
        auto log = testing::Record(*server->Log());
        std::atomic<bool> rconDone{false}, otherDone{false};
        std::string reply, other;
        std::thread rcon([&] {
            reply = Run("gs.s1.rcon status");
            rconDone = true;
        });
        // The other user comes while the exchange holds the lock (or after it
        // ended already).
        auto rconHeldTheLock = [&] {
            if (!GlobalCommandLock().TryEnter()) return true;
            GlobalCommandLock().Leave();
            return rconDone.load();
        };
        ASSERT_TRUE(WaitUntil(rconHeldTheLock, 5000));
        std::thread user([&] {
            other = Run("gs.count");
            otherDone = true;
        });
        const bool answered = WaitUntil([&] { return otherDone.load(); }, 60000);
        fake.reset();  // a server still sending would keep the exchange going
        rcon.join();
        user.join();
        EXPECT_TRUE(answered);
        EXPECT_EQ(other, "1");
        EXPECT_EQ(reply.rfind("first", 0), 0u) << reply.substr(0, 40);
        EXPECT_TRUE(log->Has("Rcon answer cut short: " + std::string(row.Cut))) << Implode(log->Texts(), "\n");
        Run("gs.s1.destroy");
    }
}

// A Half-Life status answer of `players` players all named "a", in print
// datagrams of whole lines as a server splits a long answer, paced so that
// the socket's buffer never drops one.
Datagrams SameNamedPlayers(int players) {
    std::string text =
        "hostname: h\nversion : v\ntcp/ip  : 1.2.3.4:27015\nmap     : m\nplayers : many\n"
        "#      name userid uniqueid frag time ping loss adr\n";
    Datagrams answer;
    for (int i = 1; i <= players; ++i) {
        text += "# " + std::to_string(i) + " \"a\" " + std::to_string(100 + i) + " STEAM_0:1:" + std::to_string(i) +
                " 0 1:00 5 0 10.0.0.1:27005\n";
        if (text.size() > 1300) answer.push_back({FakeHalfLifeServer::Print(std::exchange(text, {})), 2});
    }
    if (!text.empty()) answer.push_back({FakeHalfLifeServer::Print(text), 2});
    answer.push_back({std::string("\xFF\xFF\xFF\xFF", 4), 2});
    return answer;
}

// Thousands of players of one name: each pass takes the first players up to
// the cap, names them a, a2, a3, ... and ends, so another user's command is
// answered; the next pass finds the same players.
TEST_F(GameServerThreads, ThousandsOfOneNameAreCutAtTheCapAndThePassEnds) {
    constexpr int kListed = 2000;
    FakeHalfLifeServer fake({.ChallengeAnswer = std::nullopt, .CommandAnswer = [](const std::string&) { return SameNamedPlayers(kListed); }});
    TGameServer* server = AddServer("s1", "hl", fake.Port());
    auto log = testing::Record(*server->Log());
    std::string list;
    for (std::size_t i = 1; i <= kMaxStatusPlayers; ++i)
        list += "[" + std::to_string(i) + "] a" + (i > 1 ? std::to_string(i) : std::string()) + "\n";
    const std::string skipped = "Status answer lists 2000 players: the 1488 after the first 512 are skipped";

    std::string other;
    std::thread user([&] {
        if (WaitUntil([&] { return !fake.Commands().empty(); }, 5000)) other = Run("echo another user");
    });
    EXPECT_EQ(Run("gs.s1.status"), "done.");
    user.join();
    EXPECT_EQ(other, "another user");
    EXPECT_EQ(Run("gs.s1.list"), list);
    EXPECT_EQ(log->Texts(), std::vector<std::string>{skipped});

    EXPECT_EQ(Run("gs.s1.status.nb"), "non-blocking call");
    ASSERT_TRUE(WaitUntil([&] { return log->Has("Rcon status: done."); }, 30000)) << Implode(log->Texts(), "\n");
    EXPECT_EQ(Run("echo another user"), "another user");
    EXPECT_EQ(Run("gs.s1.list"), list);
    EXPECT_EQ(log->Texts(), (std::vector<std::string>{skipped, skipped, "Rcon status: done."}));
}

TEST_F(GameServerThreads, AServerGoneDuringTheExchangeIsNotUpdated) {
    FakeQuakeServer fake({"secret", [](const std::string&) -> Datagrams {
                              return {{FakeQuakeServer::Print(testsupport::QuakeStatusText(1)), 300}};
                          }});
    AddServer("s1", "q3", fake.Port());
    auto main = testing::Record(*GetWriterList());
    EXPECT_EQ(Run("gs.s1.status.nb"), "non-blocking call");
    ASSERT_TRUE(WaitUntil([&] { return !fake.Commands().empty(); }));
    EXPECT_EQ(Run("gs.s1.destroy"), "Destroyed");
    EXPECT_TRUE(platform::WaitForTrackedThreads(5000));
    EXPECT_TRUE(main->Texts().empty());
}

TEST_F(GameServerThreads, AStatusThreadWhoseTriggerFreesTheServerLogsToTheMainLog) {
    FakeQuakeServer fake;
    fake.SetStatusReply(testsupport::QuakeStatusText(2));
    AddServer("s1", "q3", fake.Port());
    Run("gs.s1.var.set OnStatus gs.s1.destroy");
    auto main = testing::Record(*GetWriterList());
    EXPECT_EQ(Run("gs.s1.status.nb"), "non-blocking call");
    ASSERT_TRUE(WaitUntil([&] { return main->Has("Rcon status: done."); }, 5000)) << Implode(main->Texts(), "\n");
    EXPECT_EQ(Run("gs.count"), "0");
}

TEST_F(GameServerThreads, ASourceServerThatRefusesTheConnection) {
    const int closed = testsupport::FreePort();
    TGameServer* server = AddServer("s1", "hl2", closed);
    auto log = testing::Record(*server->Log());
    // Blocking, the refusal is the command's error; on the thread it is the
    // pass's failed exchange, told in the log.
    EXPECT_THROW(Run("gs.s1.status"), ESocketError);
    EXPECT_THROW(Run("gs.s1.rconnb status"), ESocketError);
    EXPECT_EQ(Run("gs.s1.status.nb"), "non-blocking call");
    ASSERT_TRUE(WaitUntil([&] { return !log->Texts().empty(); }, 5000));
    EXPECT_EQ(log->Texts()[0].rfind("Rcon status: ", 0), 0u) << log->Texts()[0];
    EXPECT_NE(log->Texts()[0].find(std::to_string(closed)), std::string::npos) << log->Texts()[0];
}

TEST_F(GameServerThreads, AStatusThreadReportsWhatIsMissing) {
    Run("gs.add s1");
    auto log = testing::Record(*List->FindByName("s1")->Log());
    Run("gs.s1.status.nb");
    ASSERT_TRUE(WaitUntil([&] { return !log->Texts().empty(); }, 5000));
    EXPECT_EQ(log->Texts(), (std::vector<std::string>{"Rcon status: Server IP not specified, use .IP variable"}));
}

}  // namespace
}  // namespace korvex
