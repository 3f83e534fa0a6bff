#include "platform/Process.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "support/TestUtil.h"
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/ChildProcess.h"

namespace korvex::platform {
namespace {

using testsupport::TempDir;

using testsupport::ReadFile;

// Waits (bounded) until the file exists and holds `marker` at its end.
std::string WaitForFile(const std::string& path, const std::string& marker = "END\n") {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        std::string text = ReadFile(path);
        if (text.size() >= marker.size() && text.compare(text.size() - marker.size(), marker.size(), marker) == 0)
            return text.substr(0, text.size() - marker.size());
        if (std::chrono::steady_clock::now() > deadline) return "(no file " + path + ")";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A shell script as the child: `body` runs with the spawned arguments in "$@".
pid_t SpawnShell(const std::string& body, std::vector<std::string> args, const SpawnOptions& options = {}) {
    std::vector<std::string> all = {"-c", body, "child"};
    all.insert(all.end(), args.begin(), args.end());
    std::string error;
    pid_t pid = spawnProcess("sh", all, options, error);
    EXPECT_GT(pid, 0) << error;
    return pid;
}

TEST(SpawnProcess, ArgumentsReachTheChildUnchangedAndWithoutAShell) {
    TempDir dir;
    const std::string marker = dir.File("injected");
    const std::vector<std::string> args = {"two words",
                                           "quote\" and ' apostrophe",
                                           "; touch " + marker,
                                           "$(touch " + marker + ")",
                                           "`touch " + marker + "`",
                                           "",
                                           "line\nbreak",
                                           "back\\slash *"};
    const std::string out = dir.File("args");
    SpawnShell("for a in \"$@\"; do printf '[%s]' \"$a\"; done > " + out + "; echo END >> " + out, args);
    std::string expected;
    for (const auto& a : args) expected += "[" + a + "]";
    EXPECT_EQ(WaitForFile(out), expected);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(SpawnProcess, ChildGetsNullInputAndOutputAndNoDescriptorOfOurs) {
    TempDir dir;
    // Opened without close-on-exec on purpose: the child must not get it all the same.
    int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    int leaky = ::fcntl(sock, F_DUPFD, 100);
    ASSERT_GE(leaky, 100);
    const std::string out = dir.File("fds");
    // Read through command substitutions, so /proc/$$ shows the shell's own 0 and 1.
    SpawnShell("i=$(readlink /proc/$$/fd/0); o=$(readlink /proc/$$/fd/1); f=$(ls /proc/$$/fd);"
               " printf '%s\\n%s\\n%s\\nEND\\n' \"$i\" \"$o\" \"$f\" > " + out,
               {});
    const std::string text = WaitForFile(out);
    std::istringstream lines(text);
    std::string in, outTarget;
    std::getline(lines, in);
    std::getline(lines, outTarget);
    EXPECT_EQ(in, "/dev/null");
    EXPECT_EQ(outTarget, "/dev/null");
    std::string fd;
    int count = 0;
    for (; std::getline(lines, fd); ++count) EXPECT_NE(fd, std::to_string(leaky)) << text;
    EXPECT_GE(count, 3) << text;
    ::close(leaky);
    ::close(sock);
}

TEST(SpawnProcess, EnvironmentIsSetAndRemovedAsAsked) {
    TempDir dir;
    ASSERT_EQ(::setenv("KORVEX_TEST_INHERITED", "inherited", 1), 0);
    ASSERT_EQ(::setenv("KORVEX_TEST_REMOVED", "removed", 1), 0);
    ASSERT_EQ(::setenv("KORVEX_TEST_REPLACED", "old", 1), 0);
    SpawnOptions options;
    options.RemoveEnvironment = {"KORVEX_TEST_REMOVED"};
    options.SetEnvironment = {"KORVEX_TEST_REPLACED=new value", "KORVEX_TEST_ADDED=a=b"};
    const std::string out = dir.File("env");
    SpawnShell("{ env | grep ^KORVEX_TEST_ | sort; echo END; } > " + out, {}, options);
    EXPECT_EQ(WaitForFile(out),
              "KORVEX_TEST_ADDED=a=b\nKORVEX_TEST_INHERITED=inherited\nKORVEX_TEST_REPLACED=new value\n");
    ::unsetenv("KORVEX_TEST_INHERITED");
    ::unsetenv("KORVEX_TEST_REMOVED");
    ::unsetenv("KORVEX_TEST_REPLACED");
}

TEST(SpawnProcess, ChildStartsWithDefaultSignalsInItsOwnProcessGroup) {
    TempDir dir;
    // The daemon ignores SIGPIPE and blocks signals on its threads; the
    // client must not inherit either.
    auto previous = ::signal(SIGPIPE, SIG_IGN);
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &block, &old);
    const std::string out = dir.File("status");
    pid_t pid = SpawnShell("{ grep -E '^Sig(Blk|Ign)' /proc/self/status; cut -d' ' -f5 /proc/$$/stat; echo END; } > " + out, {});
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::signal(SIGPIPE, previous);
    std::istringstream lines(WaitForFile(out));
    std::string blocked, ignored, group;
    std::getline(lines, blocked);
    std::getline(lines, ignored);
    std::getline(lines, group);
    // The C library keeps its own real-time signals (32, 33) as it likes;
    // the ordinary ones must all be back to normal.
    auto ordinary = [](const std::string& line) {
        return std::stoull(line.substr(line.find('\t') + 1), nullptr, 16) & 0x7fffffffull;
    };
    EXPECT_EQ(ordinary(blocked), 0u) << blocked;
    EXPECT_EQ(ordinary(ignored), 0u) << ignored;
    EXPECT_EQ(std::stoi(group), pid);
}

TEST(SpawnProcess, FinishedChildrenAreReapedAndRunningOnesNotWaitedFor) {
    std::vector<pid_t> pids;
    for (int i = 0; i < 20; ++i) pids.push_back(SpawnShell("exit 3", {}));

    // Starting does not wait for the child.
    const auto start = std::chrono::steady_clock::now();
    pid_t sleeper = SpawnShell("exec sleep 30", {});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (runningChildCount() > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(runningChildCount(), 1);
    for (pid_t pid : pids) {
        // Reaped: no zombie is left, so the pid is no longer our child.
        errno = 0;
        EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
        EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
    }
    EXPECT_FALSE(waitForChildren(50));
    ::kill(sleeper, SIGKILL);
    EXPECT_TRUE(waitForChildren(10000));
    EXPECT_EQ(runningChildCount(), 0);
}

TEST(SpawnProcess, UnknownProgramAnswersAnErrorAndLeavesNoChild) {
    std::string error;
    EXPECT_EQ(spawnProcess("korvex-no-such-program", {"x"}, {}, error), -1);
    EXPECT_NE(error.find("korvex-no-such-program"), std::string::npos) << error;
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    EXPECT_EQ(spawnProcess("", {}, {}, error), -1);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(runningChildCount(), 0);
}

// runProcess waits for the end and tells how it came.
TEST(RunProcess, TellsHowTheChildEnded) {
    const struct {
        const char* Name;
        std::string Program;
        std::vector<std::string> Args;
        bool Started;
        bool TimedOut;
        int ExitStatus;
        int Signal;
        std::string Errors;
    } cases[] = {
        {"success", "sh", {"-c", "echo out; exit 0"}, true, false, 0, 0, ""},
        {"exit status and stderr", "sh", {"-c", "echo 'ERROR 1146 (42S02) at line 3: x' >&2; exit 1"}, true, false,
         1, 0, "ERROR 1146 (42S02) at line 3: x\n"},
        {"killed by a signal", "sh", {"-c", "kill -TERM $$"}, true, false, -1, SIGTERM, ""},
        // The shell's child keeps the group busy: the whole group goes.
        {"time-out", "sh", {"-c", "sleep 30 & wait"}, true, true, -1, SIGKILL, ""},
        {"cannot start", "korvex-no-such-program", {}, false, false, -1, 0, ""},
    };
    for (const auto& c : cases) {
        const RunResult r = runProcess(c.Program, c.Args, {}, c.TimedOut ? 300 : 20000);
        EXPECT_EQ(r.Started, c.Started) << c.Name;
        EXPECT_EQ(r.TimedOut, c.TimedOut) << c.Name;
        EXPECT_EQ(r.ExitStatus, c.ExitStatus) << c.Name;
        EXPECT_EQ(r.Signal, c.Signal) << c.Name;
        EXPECT_EQ(r.Errors, c.Errors) << c.Name;
        EXPECT_EQ(r.Succeeded(), c.ExitStatus == 0) << c.Name;
        if (!c.Started) {
            EXPECT_NE(r.Error.find("No such file"), std::string::npos) << r.Error;
        }
    }
    // Each child was reaped by runProcess itself.
    EXPECT_EQ(runningChildCount(), 0);
}

TEST(RunProcess, KeepsOnlyTheStartOfAFloodOnStandardError) {
    const RunResult r = runProcess("sh", {"-c", "head -c 1000000 /dev/zero | tr '\\0' x >&2; exit 2"}, {}, 20000);
    EXPECT_EQ(r.ExitStatus, 2);
    EXPECT_EQ(r.Errors, std::string(kRunErrorBytes, 'x'));
}

}  // namespace
}  // namespace korvex::platform
