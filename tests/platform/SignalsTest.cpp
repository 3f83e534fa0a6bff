#include "platform/Signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <future>

namespace korvex::platform {
namespace {

TEST(Signals, TermAndIntReachTheHandlerThreadAndPipeIsIgnored) {
    PrepareProcessSignals();
    std::promise<int> first, second;
    int count = 0;
    StartSignalThread([&](int sig) {
        if (count++ == 0) first.set_value(sig);
        else if (count == 2) second.set_value(sig);
    });
    ::kill(::getpid(), SIGTERM);
    auto f1 = first.get_future();
    ASSERT_EQ(f1.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_EQ(f1.get(), SIGTERM);
    ::kill(::getpid(), SIGINT);
    auto f2 = second.get_future();
    ASSERT_EQ(f2.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_EQ(f2.get(), SIGINT);
    ::kill(::getpid(), SIGPIPE);  // would end the process if not ignored
    StopSignalThread();
    StopSignalThread();  // twice is harmless
}

}  // namespace
}  // namespace korvex::platform
