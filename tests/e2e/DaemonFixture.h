// The daemon as a child process on its default settings, driven through its
// console: what the end-to-end tests share.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace korvex {

class DaemonFixture : public ::testing::Test {
protected:
    void Start() {
        Daemon = std::make_unique<testsupport::ChildProcess>(KORVEX_DAEMON, std::vector<std::string>{});
        ASSERT_TRUE(Daemon->WaitForLine("qvServer Korvex").has_value()) << Daemon->Errors();
    }
    void Expect(const std::string& line, const std::string& answer) {
        Daemon->WriteLine(line);
        EXPECT_TRUE(Daemon->WaitForLine(answer).has_value())
            << "after " << line << " no " << answer << "\n" << Daemon->Output() << Daemon->Errors();
    }
    void ShutdownCleanly(std::chrono::milliseconds within) {
        Daemon->WriteLine("shutdown");
        const auto code = Daemon->WaitExit(within);
        ASSERT_TRUE(code.has_value()) << "still running\n" << Daemon->Output();
        EXPECT_EQ(*code, 0) << Daemon->Output() << Daemon->Errors();
    }

    std::unique_ptr<testsupport::ChildProcess> Daemon;
};

}  // namespace korvex
