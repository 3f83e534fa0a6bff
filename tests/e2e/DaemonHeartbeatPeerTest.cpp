// The "heartbeat" command of the real daemon against a real HTTP server
// (python3's http.server), with the game servers it announces.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/HttpRecorder.h"
#include "support/TestUtil.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::HttpRecorder;

class DaemonHeartbeat : public ::testing::Test {
protected:
    void SetUp() override {
        Daemon = std::make_unique<ChildProcess>(KORVEX_DAEMON, std::vector<std::string>{});
        ASSERT_TRUE(Daemon->WaitForLine("qvServer Korvex").has_value()) << Daemon->Errors();
    }
    void TearDown() override {
        Daemon->WriteLine("shutdown");
        const auto code = Daemon->WaitExit(3s);
        ASSERT_TRUE(code.has_value()) << "still running\n" << Daemon->Output();
        EXPECT_EQ(*code, 0);
    }
    // The console's answer line that holds `needle`, after `line`.
    std::string Ask(const std::string& line, const std::string& needle) {
        Daemon->WriteLine(line);
        auto answer = Daemon->WaitForLine(needle, 10s);
        EXPECT_TRUE(answer.has_value()) << "after " << line << " no " << needle << "\n" << Daemon->Output();
        return answer.value_or("");
    }
    void AddServer(const std::string& name, const std::string& ip, const std::string& port, bool enabled) {
        Ask("gameserver.add " + name, "gameserver." + name);
        if (!ip.empty()) Ask("gameserver." + name + ".set IP " + ip, "set as");
        if (!port.empty()) Ask("gameserver." + name + ".set Port " + port, "set as");
        Ask("gameserver." + name + (enabled ? ".enable" : ".disable"), enabled ? "enabled" : "disabled");
    }

    std::unique_ptr<ChildProcess> Daemon;
    HttpRecorder Server;
};

TEST_F(DaemonHeartbeat, AnnouncesTheEnabledServersWithBothEscapes) {
    Ask("var.set HeartBeatAddress " + Server.Url("/qvclient/heartbeat.php"), "set as");
    Ask("echo none yet", "none yet");
    EXPECT_EQ(Ask("heartbeat lonely 10.0.0.1:1", "Heartbeat: "),
              "Heartbeat: OK /qvclient/heartbeat.php?name=lonely&addr=10.0.0.1:1&servers=");
    AddServer("s1", "1.2.3.4", "27015", true);
    AddServer("s2", "", "27016", true);   // ":27016" is listed
    AddServer("s3", "", "", true);        // a lone ":" is not
    AddServer("s4", "9.9.9.9", "1", false);
    EXPECT_EQ(Ask("heartbeat \"My Server #1\" \"1.2.3.4:27015 x\"", "Heartbeat: "),
              "Heartbeat: OK /qvclient/heartbeat.php?name=My%20Server%20%231&addr=1.2.3.4:27015%20x"
              "&servers=1.2.3.4:27015,:27016");
    auto first = Server.NextRequest();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Line, "GET /qvclient/heartbeat.php?name=lonely&addr=10.0.0.1:1&servers= HTTP/1.1");
    EXPECT_EQ(first->UserAgent, "qvServer");
}

TEST_F(DaemonHeartbeat, AFailedRequestIsTheCommandsError) {
    Ask("var.set HeartBeatAddress " + Server.Url("/error"), "set as");
    const std::string answer = Ask("heartbeat n a", "ERROR: ");
    EXPECT_NE(answer.find("EHttpError"), std::string::npos) << answer;
    EXPECT_EQ(Ask("echo still here", "still here"), "still here");
}

// The master server's answer is the command's answer as it came; the
// console's log holds it on one line.
TEST_F(DaemonHeartbeat, TheAnswerStaysOneLineInTheLog) {
    testsupport::TempDir dir;
    const std::string log = dir.File("console.log");
    Ask("input.Console.log.add f file " + log, "log.f");
    Ask("var.set HeartBeatAddress " + Server.Url("/forged"), "set as");
    EXPECT_EQ(Ask("heartbeat n a", "Heartbeat: "), "Heartbeat: OK");
    Ask("echo done", "done");
    const std::string logged = testsupport::ReadFile(log);
    EXPECT_NE(logged.find("Heartbeat: OK?FORGED: a line of its own"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("\nFORGED"), std::string::npos) << logged;
}

}  // namespace
}  // namespace korvex
