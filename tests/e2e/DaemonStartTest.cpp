#include <gtest/gtest.h>

#include "support/ChildProcess.h"

namespace korvex {
namespace {

using testsupport::ChildProcess;

TEST(DaemonStart, PrintsTheBanner) {
    ChildProcess daemon(KORVEX_DAEMON, {});
    EXPECT_TRUE(daemon.WaitForLine("qvServer Korvex").has_value()) << daemon.Output() << daemon.Errors();
}

}  // namespace
}  // namespace korvex
