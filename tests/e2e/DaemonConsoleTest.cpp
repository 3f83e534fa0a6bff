#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "support/ChildProcess.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

// Every shutdown must end the process this quickly.
constexpr auto kExitWithin = 2s;

class DaemonConsole : public ::testing::Test {
protected:
    void Start(const std::vector<std::string>& args = {}) {
        Daemon = std::make_unique<ChildProcess>(KORVEX_DAEMON, args);
        ASSERT_TRUE(Daemon->WaitForLine("qvServer Korvex").has_value()) << Daemon->Errors();
    }
    // Sends a line and waits for a line of the answer.
    void Expect(const std::string& line, const std::string& answer) {
        Daemon->WriteLine(line);
        EXPECT_TRUE(Daemon->WaitForLine(answer).has_value())
            << "after " << line << " no " << answer << "\n" << Daemon->Output() << Daemon->Errors();
    }
    void ExpectLine(const std::string& answer) {
        EXPECT_TRUE(Daemon->WaitForLine(answer).has_value()) << "no " << answer << "\n" << Daemon->Output() << Daemon->Errors();
    }
    void ExpectCleanExit() {
        const auto code = Daemon->WaitExit(kExitWithin);
        ASSERT_TRUE(code.has_value()) << "still running\n" << Daemon->Output();
        EXPECT_EQ(*code, 0) << Daemon->Output() << Daemon->Errors();
        EXPECT_NE(Daemon->Output().find("Waiting for all threads to finish\n"), std::string::npos);
    }

    std::unique_ptr<ChildProcess> Daemon;
};

TEST_F(DaemonConsole, StartupCommandsRunInOrderBeforeTheConsoleReads) {
    Start({"+var", "set", "a", "1", "+echo", "hello"});
    ExpectLine("variable \"set\" set as \"a 1\"");
    ExpectLine("hello");
    Expect("var set", "a 1");
    Daemon->Signal(SIGTERM);
    ExpectCleanExit();
}

TEST_F(DaemonConsole, APlusInsideAnArgumentSeparatesCommands) {
    Start({"echo", "a+b"});
    ExpectLine("a");
    ExpectLine("unknown command b");
    Daemon->Signal(SIGTERM);
    ExpectCleanExit();
}

TEST_F(DaemonConsole, ConsoleCommandsAndReplies) {
    Start();
    Expect("help", "Commands available             Description");
    ExpectLine("reboot                         Shut down, clients will try to reconnect");
    Expect("input.list", "[1] Console");
    Expect("input.Console", "Listener: Standard Input Reader 3 line(s) received and");
    Expect("input.Console.self", "input.\"Console\"");
    Expect("nosuch.word 1", "unknown command nosuch.word");
    Expect("input.add x stdin", "input.\"x\"");
    Expect("input.count", "2");
    Expect("settings", "input.add Console stdin");
    ExpectLine("input.\"Console\".enable");
    ExpectLine("input.add x stdin");
    ExpectLine("input.\"x\".disable");
    Daemon->WriteLine("shutdown");
    ExpectCleanExit();
}

TEST_F(DaemonConsole, ATimerFiresItsCountThenFreesItself) {
    Start({"+timer.log.add o stdout", "+timer.add", "t", "2", "1", "echo", "tick", "+timer.t.start"});
    ExpectLine("Timer \"t\" Started, interval: 1 count: 2 command:\"echo tick\"");
    for (int i = 0; i < 2; ++i) {
        ExpectLine("Timer \"t\" Executing \"echo tick\"");
        ExpectLine("Timer \"t\" Result: \"tick\"");
    }
    ExpectLine("Timer \"t\" Stopped.");
    ExpectLine("Timer \"t\" Destroyed");
    Expect("timer", "Timer list, 0 timer(s)");
    Daemon->WriteLine("shutdown");
    ExpectCleanExit();
}

TEST_F(DaemonConsole, ShutdownAndRebootRunOnShutdownAndTellEveryInput) {
    for (const char* word : {"shutdown", "reboot"}) {
        SCOPED_TRACE(word);
        Start({"+var.set", "OnShutdown", "\"echo", "bye\"", "+input.add", "x", "stdin", "+timer.add", "t", "0", "1",
               "echo", "x", "+timer.t.start"});
        Expect("echo ready", "ready");
        Daemon->WriteLine(word);
        ExpectLine("bye");
        ExpectLine("Rebooting server");  // the second input
        ExpectLine("Rebooting server");  // the console
        ExpectCleanExit();
        EXPECT_EQ(Daemon->Output().find("Starting Shutdown Procedure"), std::string::npos);
    }
}

TEST_F(DaemonConsole, ControlCShutsDown) {
    Start();
    Expect("echo ready", "ready");
    Daemon->Signal(SIGINT);
    ExpectLine("Control-C hit, Shutting down");
    ExpectLine("Starting Shutdown Procedure");
    ExpectLine("Rebooting server");
    ExpectCleanExit();
}

// A hang-up or quit ends the daemon as a termination does: through the whole
// shutdown, never cut short by the signal's default action.
TEST_F(DaemonConsole, EveryEndingSignalRunsTheCleanShutdown) {
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(sig);
        Start({"+input.add", "x", "stdin"});
        Expect("echo ready", "ready");
        Daemon->Signal(sig);
        ExpectLine("Starting Shutdown Procedure");
        ExpectLine("Rebooting server");
        ExpectCleanExit();
    }
}

TEST_F(DaemonConsole, TerminationShutsDownEvenWithTheConsoleDisabled) {
    Start();
    // The console's own "disable" waits for its line, then takes effect.
    Expect("input.Console.disable", "disabled");
    std::this_thread::sleep_for(200ms);
    Daemon->WriteLine("echo not-run");
    std::this_thread::sleep_for(100ms);
    Daemon->Signal(SIGTERM);
    ExpectLine("Starting Shutdown Procedure");
    ExpectCleanExit();
    EXPECT_EQ(Daemon->Output().find("not-run"), std::string::npos);
}

TEST_F(DaemonConsole, EndOfStandardInputEndsOnlyTheConsole) {
    Start({"+timer.log.add o stdout", "+timer.add", "t", "0", "1", "echo", "alive", "+timer.t.start"});
    Expect("echo ready", "ready");
    Daemon->CloseStdin();
    ExpectLine("Timer \"t\" Result: \"alive\"");  // still running, without its console
    EXPECT_FALSE(Daemon->WaitExit(100ms).has_value());
    Daemon->Signal(SIGINT);
    ExpectLine("Control-C hit, Shutting down");
    ExpectLine("Starting Shutdown Procedure");
    ExpectCleanExit();
}

}  // namespace
}  // namespace korvex
