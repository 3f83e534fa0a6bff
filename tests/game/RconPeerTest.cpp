// The Quake-engine rcon clients against a real Quake 3 engine server
// (openarena-server). Each case starts its own server and stays well within
// the engine's rcon rate limit.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "game/Rcon.h"
#include "tests/support/OpenArenaServer.h"

namespace korvex {
namespace {

using testsupport::OpenArenaServer;

struct Client {
    const char* Name;
    std::function<std::unique_ptr<TRcon>(int port, const TRconOptions&)> Make;
};

const Client kClients[] = {
    {"TVelmor", [](int port, const TRconOptions& o) { return std::make_unique<TVelmor>("127.0.0.1", port, o); }},
    {"TLumbra", [](int port, const TRconOptions& o) { return std::make_unique<TLumbra>("127.0.0.1", port, o); }},
    {"TJaskel", [](int port, const TRconOptions& o) { return std::make_unique<TJaskel>("127.0.0.1", port, o); }},
};

class OpenArenaRcon : public ::testing::Test {
protected:
    static void SetUpTestSuite() { FServer = std::make_unique<OpenArenaServer>("peer-secret"); }
    static void TearDownTestSuite() { FServer.reset(); }

    // The server answers at once; a short wait for the end of its reply keeps
    // the cases quick (the tools' tests use the full wait on this server).
    static std::unique_ptr<TRcon> Make(const Client& client) {
        TRconOptions options = TVelmor::DefaultOptions();
        options.ReplyWaitMs = 300;
        return client.Make(FServer->Port(), options);
    }

    static std::unique_ptr<OpenArenaServer> FServer;
};

std::unique_ptr<OpenArenaServer> OpenArenaRcon::FServer;

TEST_F(OpenArenaRcon, TheRightPasswordRunsTheCommand) {
    for (const Client& client : kClients) {
        std::string reply;
        ASSERT_TRUE(Make(client)->SendRCon("status", FServer->Password(), reply)) << client.Name << ": " << reply;
        EXPECT_NE(reply.find("map: oa_dm1"), std::string::npos) << client.Name << ": " << reply;
        EXPECT_EQ(reply.find("\xFF\xFF\xFF\xFF"), std::string::npos) << client.Name;
    }
}

TEST_F(OpenArenaRcon, AWrongPasswordFails) {
    for (const Client& client : kClients) {
        std::string reply;
        EXPECT_FALSE(Make(client)->SendRCon("status", "not-the-password", reply)) << client.Name;
        EXPECT_EQ(reply, "Bad rconpassword.\n") << client.Name;
    }
}

// cvarlist fills several datagrams; the reply joins them without their headers.
TEST_F(OpenArenaRcon, AReplyOfSeveralDatagramsIsJoined) {
    for (const Client& client : kClients) {
        std::string reply;
        ASSERT_TRUE(Make(client)->SendRCon("cvarlist", FServer->Password(), reply)) << client.Name;
        EXPECT_GT(reply.size(), 4096u) << client.Name;
        EXPECT_EQ(reply.find("print\n"), std::string::npos) << client.Name;
        EXPECT_NE(reply.find("rconpassword"), std::string::npos) << client.Name;
        EXPECT_NE(reply.find("total cvars"), std::string::npos) << client.Name;
    }
}

TEST_F(OpenArenaRcon, SayTakesTheRestOfTheCommandUnquoted) {
    for (const Client& client : kClients) {
        std::string reply;
        ASSERT_TRUE(Make(client)->SendRCon("say the match starts soon", FServer->Password(), reply)) << client.Name;
        EXPECT_NE(reply.find("the match starts soon"), std::string::npos) << client.Name << ": " << reply;
    }
}

// The daemon's own wait of one second, once, against the real server.
TEST_F(OpenArenaRcon, TheDefaultWaitCollectsTheWholeReply) {
    TLumbra rcon("127.0.0.1", FServer->Port());
    std::string reply;
    ASSERT_TRUE(rcon.SendRCon("cvarlist", FServer->Password(), reply));
    EXPECT_NE(reply.find("total cvars"), std::string::npos);
}

}  // namespace
}  // namespace korvex
