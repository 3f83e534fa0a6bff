// The daemon's MySQL writer on a MariaDB server of the test's own: lines
// logged up to the shutdown are all stored, in order, before the daemon ends.
#include <chrono>
#include <string>

#include "DaemonFixture.h"
#include "support/MariaDbServer.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;
using testsupport::MariaDbServer;

class DaemonMySqlWriter : public DaemonFixture {};

TEST_F(DaemonMySqlWriter, ShutdownStoresEveryLineLoggedBeforeIt) {
    if (!MariaDbServer::Installed()) GTEST_SKIP() << "MariaDB is not installed (scripts/setup installs it)";
    MariaDbServer server;
    server.CreateUser("korvex", "pw1", "korvexlog");
    Start();
    Expect("log.add db mysql 127.0.0.1," + std::to_string(server.Port()) + ",korvex,pw1,korvexlog", "log.db");

    constexpr int kLines = 2000;
    std::string expected;
    for (int i = 0; i < kLines; ++i) {
        const std::string line = "line " + std::to_string(i) + " before the shutdown";
        Daemon->WriteLine("log.write " + line);
        expected += line + "\n";
        // The answers are read now and then, so that neither pipe fills up.
        if (i % 100 == 99) Expect("echo mark " + std::to_string(i), "mark " + std::to_string(i));
    }
    ShutdownCleanly(60s);
    EXPECT_EQ(server.Query("korvex", "pw1", "korvexlog", "SELECT message FROM Log ORDER BY id"), expected);
}

}  // namespace
}  // namespace korvex
