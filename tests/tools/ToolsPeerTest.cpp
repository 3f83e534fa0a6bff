// velmor, lumbra and jaskel against a real Quake 3 engine server.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/OpenArenaServer.h"
#include "tests/support/ToolRunner.h"

namespace korvex {
namespace {

using testsupport::OpenArenaServer;
using testsupport::RunTool;
using testsupport::ToolResult;

struct QuakeTool {
    const char* Name;
    const char* Path;
    std::string Banner;
};

const QuakeTool kTools[] = {
    {"velmor", VELMOR_PATH, "Enemy Territory rcontool by the qvKorvex developers"},
    {"lumbra", LUMBRA_PATH, "Quake 3 rcontool by the qvKorvex developers"},
    {"jaskel", JASKEL_PATH, "CoD rcontool by the qvKorvex developers"},
};

// One server for the three tools of each case; they run side by side, which
// keeps well within the engine's rcon rate limit.
class QuakeToolsOnOpenArena : public ::testing::Test {
protected:
    static void SetUpTestSuite() { FServer = std::make_unique<OpenArenaServer>("tool-secret"); }
    static void TearDownTestSuite() { FServer.reset(); }

    static std::vector<ToolResult> RunAll(const std::string& password, const std::string& command) {
        std::vector<std::future<ToolResult>> running;
        for (const QuakeTool& tool : kTools) {
            running.push_back(std::async(std::launch::async, [&tool, password, command] {
                return RunTool(tool.Path, {"127.0.0.1", std::to_string(FServer->Port()), password, command});
            }));
        }
        std::vector<ToolResult> results;
        for (auto& r : running) results.push_back(r.get());
        return results;
    }

    static std::unique_ptr<OpenArenaServer> FServer;
};

std::unique_ptr<OpenArenaServer> QuakeToolsOnOpenArena::FServer;

TEST_F(QuakeToolsOnOpenArena, PrintTheStatus) {
    auto results = RunAll(FServer->Password(), "status");
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].ExitCode, 0) << kTools[i].Name;
        EXPECT_EQ(results[i].Out.rfind(kTools[i].Banner + "\nmap: oa_dm1\n", 0), 0u) << results[i].Out;
    }
}

// The tools print the server's refusal as an answer, not as a failure.
TEST_F(QuakeToolsOnOpenArena, PrintABadPasswordReplyWithoutFailed) {
    auto results = RunAll("not-the-password", "status");
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].ExitCode, 0) << kTools[i].Name;
        EXPECT_EQ(results[i].Out, kTools[i].Banner + "\nBad rconpassword.\n\n");
    }
}

TEST_F(QuakeToolsOnOpenArena, PrintALongReplyWhole) {
    auto results = RunAll(FServer->Password(), "cvarlist");
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].ExitCode, 0) << kTools[i].Name;
        EXPECT_GT(results[i].Out.size(), 4096u) << kTools[i].Name;
        EXPECT_NE(results[i].Out.find("total cvars"), std::string::npos) << kTools[i].Name;
        EXPECT_EQ(results[i].Out.find("\xFF\xFF\xFF\xFF"), std::string::npos) << kTools[i].Name;
    }
}

TEST_F(QuakeToolsOnOpenArena, SayWhatTheyAreGiven) {
    auto results = RunAll(FServer->Password(), "say server restarts in five minutes");
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].ExitCode, 0) << kTools[i].Name;
        EXPECT_NE(results[i].Out.find("server restarts in five minutes"), std::string::npos) << results[i].Out;
    }
}

}  // namespace
}  // namespace korvex
