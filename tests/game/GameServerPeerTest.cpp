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

}  // namespace
}  // namespace korvex
