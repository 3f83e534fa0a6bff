// Game servers against a real Quake 3 engine server (openarena-server),
// administered as each of the Quake-engine games whose rcon it speaks. No
// one plays on it, so the passes here have no players (a real player is in
// tests/e2e/DaemonRealPlayerPeerTest.cpp).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "GameFixtures.h"
#include "tests/support/OpenArenaServer.h"
#include "tests/support/TestUtil.h"

namespace korvex {
namespace {

using testing::GameServerFixture;
using testsupport::OpenArenaServer;
using testsupport::WaitUntil;

const char* const kGames[] = {"q3", "et", "cod"};

class OpenArenaGameServer : public GameServerFixture {
protected:
    static void SetUpTestSuite() { FServer = std::make_unique<OpenArenaServer>("peer-secret"); }
    static void TearDownTestSuite() { FServer.reset(); }

    TGameServer* Add(const std::string& game, const std::string& password = "peer-secret") {
        return AddServer(game, game, FServer->Port(), password);
    }
    static bool ServerLogged(const std::string& text) {
        return WaitUntil([&] { return FServer->Log().find(text) != std::string::npos; }, 5000);
    }

    static std::unique_ptr<OpenArenaServer> FServer;
};

std::unique_ptr<OpenArenaServer> OpenArenaGameServer::FServer;

TEST_F(OpenArenaGameServer, RconAndRconNb) {
    for (const char* game : kGames) {
        SCOPED_TRACE(game);
        Add(game);
        const std::string path = std::string("gs.") + game;
        EXPECT_NE(Run(path + ".rcon status").find("map: oa_dm1"), std::string::npos);
        EXPECT_EQ(Run(path + ".rconnb.set korvex_" + game + " 1"), "OK");
        EXPECT_TRUE(ServerLogged(std::string("Rcon from 127.0.0.1: set korvex_") + game + " 1"));
    }
}

TEST_F(OpenArenaGameServer, AWrongPasswordIsTold) {
    Run("var.set refused \"\"");
    Run("gs.var.set OnWrongPassword var.attach refused %server,");
    for (const char* game : kGames) {
        SCOPED_TRACE(game);
        Add(game, "not-the-password");
        const std::string path = std::string("gs.") + game;
        EXPECT_EQ(Run(path + ".rcon status"), "Bad rconpassword.\n");
        EXPECT_EQ(Run(path + ".status"), std::string("Wrong password on ") + game);
    }
    EXPECT_EQ(Run("var.refused.noquotes"), "gameserver.q3,gameserver.et,gameserver.cod,");
}

TEST_F(OpenArenaGameServer, StatusPassesWithoutPlayers) {
    for (const char* game : kGames) {
        SCOPED_TRACE(game);
        TGameServer* server = Add(game);
        auto log = testing::Record(*server->Log());
        const std::string path = std::string("gs.") + game;
        EXPECT_EQ(Run(path + ".status"), "done.");
        EXPECT_EQ(Run(path + ".map"), "\"oa_dm1\"");
        EXPECT_EQ(Run(path + ".count"), "0");
        EXPECT_EQ(Run(path + ".status.nb"), "non-blocking call");
        EXPECT_TRUE(WaitUntil([&] { return log->Has("Rcon status: done."); }, 5000));
    }
}

TEST_F(OpenArenaGameServer, SayWrapsTheMessageIntoOneCommandPerLine) {
    for (const char* game : kGames) {
        SCOPED_TRACE(game);
        Add(game);
        const std::string path = std::string("gs.") + game;
        Run(path + ".saywidth 24");
        EXPECT_EQ(Run(path + ".say the " + game + " match starts in five minutes, " + game), "Command Sent");
        EXPECT_TRUE(ServerLogged(std::string("Rcon from 127.0.0.1: Say the ") + game + " match starts in\n"));
        EXPECT_TRUE(ServerLogged(std::string("Rcon from 127.0.0.1: Say five minutes, ") + game + "\n"));
    }
}

// What a script's greeting sends when the player's name holds a command:
// the console logs the one say, whole, and runs nothing else.
TEST_F(OpenArenaGameServer, ASayLineIsOneCommandOnTheConsole) {
    TGameServer* server = Add("q3");
    std::string error;
    {
        TLockHold hold(GlobalCommandLock());
        ASSERT_TRUE(server->DoSay("Welcome, \"Evil\nset korvex_said 1\";set korvex_said 2", error)) << error;
    }
    // The console logs the words of the command without their quotes.
    const std::string said = "Rcon from 127.0.0.1: Say Welcome, Evil set korvex_said 1 set korvex_said 2\n";
    EXPECT_TRUE(ServerLogged(said)) << FServer->Log();
    EXPECT_NE(Run("gs.q3.rcon korvex_said").find("unknown command: korvex_said"), std::string::npos);
    const std::string log = FServer->Log();
    std::size_t says = 0;
    for (std::size_t at = 0; (at = log.find("Rcon from 127.0.0.1: Say Welcome", at)) != std::string::npos; ++at) ++says;
    EXPECT_EQ(says, 1u) << log;
}

}  // namespace
}  // namespace korvex
