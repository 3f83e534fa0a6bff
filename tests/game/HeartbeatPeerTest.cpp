// The heartbeat's GET against a real HTTP server (python3's http.server).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/Exceptions.h"
#include "game/Heartbeat.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HttpRecorder.h"

namespace korvex {
namespace {

using testsupport::HttpRecorder;

TEST(HeartbeatFetch, SendsTheRequestWithItsUserAgentAndAnswersTheBody) {
    HttpRecorder server;
    const std::string url = HeartbeatUrl(server.Url("/qvclient/heartbeat.php"), "My Server #1", "1.2.3.4:27015",
                                         "5.6.7.8:27015");
    EXPECT_EQ(FetchHeartbeat(url),
              "OK /qvclient/heartbeat.php?name=My%20Server%20%231&addr=1.2.3.4:27015&servers=5.6.7.8:27015");
    auto request = server.NextRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->Line,
              "GET /qvclient/heartbeat.php?name=My%20Server%20%231&addr=1.2.3.4:27015&servers=5.6.7.8:27015 HTTP/1.1");
    EXPECT_EQ(request->UserAgent, "qvServer");
}

TEST(HeartbeatFetch, FollowsARedirect) {
    HttpRecorder server;
    EXPECT_EQ(FetchHeartbeat(server.Url("/moved/qvclient/heartbeat.php?name=x")), "OK /qvclient/heartbeat.php?name=x");
    ASSERT_TRUE(server.NextRequest());
    auto second = server.NextRequest();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Line, "GET /qvclient/heartbeat.php?name=x HTTP/1.1");
    EXPECT_EQ(second->UserAgent, "qvServer");
}

TEST(HeartbeatFetch, AnErrorStatusOrNoServerRaises) {
    HttpRecorder server;
    EXPECT_THROW(FetchHeartbeat(server.Url("/error")), EHttpError);
    EXPECT_THROW(FetchHeartbeat("http://127.0.0.1:" + std::to_string(testsupport::FreePort()) + "/h"), EHttpError);
}

TEST(HeartbeatFetch, TheAnswerIsKeptUpToItsCapAndALargerOneFails) {
    HttpRecorder server;
    EXPECT_EQ(FetchHeartbeat(server.Url("/big" + std::to_string(HEARTBEAT_MAX_REPLY))).size(), HEARTBEAT_MAX_REPLY);
    for (std::size_t size : {HEARTBEAT_MAX_REPLY + 1, std::size_t{300} << 20}) {
        try {
            FetchHeartbeat(server.Url("/big" + std::to_string(size)));
            ADD_FAILURE() << size << " bytes were taken";
        } catch (const EHttpError& e) {
            EXPECT_EQ(ExceptionMessage(e), "Answer larger than 65536 bytes");
        }
    }
}

TEST(HeartbeatFetch, ARequestThatNeverEndsIsCutAfterTheTotalTimeOut) {
    HttpRecorder server;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(FetchHeartbeat(server.Url("/drip")), EHttpError);
    const auto took = std::chrono::steady_clock::now() - start;
    // The bytes keep coming faster than the read time-out; only the whole bound ends it.
    EXPECT_GE(took, std::chrono::milliseconds(HEARTBEAT_TOTAL_TIMEOUT_MS - 200));
    EXPECT_LT(took, std::chrono::milliseconds(HEARTBEAT_TOTAL_TIMEOUT_MS + 3000));
}

}  // namespace
}  // namespace korvex
