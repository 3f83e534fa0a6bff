#include "platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace korvex::platform {

namespace {

// Waits for the children we started, with WNOHANG sweeps while there are any
// and no wake-ups at all while there are none. waitpid is called for our own
// pids only, so other code of the process may wait for its children itself.
class Reaper {
public:
    void Track(pid_t pid) {
        std::lock_guard<std::mutex> lock(FMutex);
        FChildren.push_back(pid);
        if (!FThread.joinable()) FThread = std::thread([this] { Loop(); });
        FWake.notify_all();
    }

    int Count() {
        std::lock_guard<std::mutex> lock(FMutex);
        return static_cast<int>(FChildren.size());
    }

    bool WaitAll(std::uint32_t timeoutMs) {
        std::unique_lock<std::mutex> lock(FMutex);
        return FReaped.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return FChildren.empty(); });
    }

private:
    void Loop() {
        std::unique_lock<std::mutex> lock(FMutex);
        for (;;) {
            if (FChildren.empty())
                FWake.wait(lock, [this] { return !FChildren.empty(); });
            else
                FWake.wait_for(lock, std::chrono::milliseconds(10));
            Sweep();
        }
    }

    void Sweep() {
        const auto before = FChildren.size();
        FChildren.erase(std::remove_if(FChildren.begin(), FChildren.end(),
                                       [](pid_t pid) {
                                           int status = 0;
                                           pid_t r = ::waitpid(pid, &status, WNOHANG);
                                           // ECHILD: someone reaped it already (SIGCHLD ignored, say).
                                           return r == pid || (r < 0 && errno != EINTR);
                                       }),
                        FChildren.end());
        if (FChildren.size() != before) FReaped.notify_all();
    }

    std::mutex FMutex;
    std::condition_variable FWake;
    std::condition_variable FReaped;
    std::vector<pid_t> FChildren;
    std::thread FThread;
};

// Lives as long as the process: children may outlive every other object, and
// the reaper thread must never see its state destroyed under it at exit.
Reaper& TheReaper() {
    static Reaper* reaper = new Reaper;
    return *reaper;
}

std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

std::vector<std::string> ChildEnvironment(const SpawnOptions& options) {
    std::vector<std::string> result;
    auto dropped = [&](const std::string& name) {
        for (const auto& r : options.RemoveEnvironment)
            if (r == name) return true;
        for (const auto& s : options.SetEnvironment)
            if (NameOf(s) == name) return true;
        return false;
    };
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        if (!dropped(NameOf(entry))) result.push_back(std::move(entry));
    }
    for (const auto& s : options.SetEnvironment) result.push_back(s);
    return result;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& t : texts) pointers.push_back(t.data());
    pointers.push_back(nullptr);
    return pointers;
}

// posix_spawn's two attribute objects, destroyed whatever happens.
struct SpawnSetup {
    SpawnSetup() {
        posix_spawn_file_actions_init(&Actions);
        posix_spawnattr_init(&Attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&Actions);
        posix_spawnattr_destroy(&Attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    posix_spawn_file_actions_t Actions;
    posix_spawnattr_t Attributes;
};

}  // namespace

namespace {

// Starts the child; `stderrFd` (when >= 0) becomes its standard error.
pid_t Launch(const std::string& program, const std::vector<std::string>& args, const SpawnOptions& options,
             int stderrFd, std::string& error) {
    error.clear();
    if (program.empty()) {
        error = "no program given";
        return -1;
    }
    SpawnSetup setup;
    int rc = posix_spawn_file_actions_addopen(&setup.Actions, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&setup.Actions, 1, "/dev/null", O_WRONLY, 0);
    if (rc == 0 && stderrFd >= 0)
        rc = posix_spawn_file_actions_adddup2(&setup.Actions, stderrFd, 2);
    else if (rc == 0 && options.NullStderr)
        rc = posix_spawn_file_actions_addopen(&setup.Actions, 2, "/dev/null", O_WRONLY, 0);
    // Our descriptors are opened close-on-exec; this closes the rest as well,
    // so a child never holds a socket or file of ours.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.Actions, 3);

    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.Attributes, &none);
    // SIGPIPE is ignored here; ignored signals would stay ignored in the child.
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.Attributes, &all);
    if (rc == 0) rc = posix_spawnattr_setpgroup(&setup.Attributes, 0);
    if (rc == 0)
        rc = posix_spawnattr_setflags(&setup.Attributes,
                                      POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    if (rc != 0) {
        error = std::string("cannot prepare the start of ") + program + ": " + std::strerror(rc);
        return -1;
    }

    std::vector<std::string> argStore;
    argStore.reserve(args.size() + 1);
    argStore.push_back(program);
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<std::string> envStore = ChildEnvironment(options);
    std::vector<char*> argv = Pointers(argStore);
    std::vector<char*> envp = Pointers(envStore);

    pid_t pid = -1;
    rc = posix_spawnp(&pid, program.c_str(), &setup.Actions, &setup.Attributes, argv.data(), envp.data());
    if (rc != 0) {
        error = "cannot start " + program + ": " + std::strerror(rc);
        return -1;
    }
    return pid;
}

// A descriptor that is closed however the scope ends.
struct Fd {
    int Value = -1;
    ~Fd() { Reset(); }
    void Reset() {
        if (Value >= 0) ::close(Value);
        Value = -1;
    }
};

void Record(RunResult& result, int status) {
    if (WIFEXITED(status)) result.ExitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.Signal = WTERMSIG(status);
}

}  // namespace

pid_t spawnProcess(const std::string& program, const std::vector<std::string>& args, const SpawnOptions& options,
                   std::string& error) {
    const pid_t pid = Launch(program, args, options, -1, error);
    if (pid > 0) TheReaper().Track(pid);
    return pid;
}

RunResult runProcess(const std::string& program, const std::vector<std::string>& args, const SpawnOptions& options,
                     std::uint32_t timeoutMs) {
    RunResult result;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        result.Error = std::string("cannot start ") + program + ": " + std::strerror(errno);
        return result;
    }
    Fd readEnd{fds[0]};
    Fd writeEnd{fds[1]};
    const pid_t pid = Launch(program, args, options, writeEnd.Value, result.Error);
    writeEnd.Reset();
    if (pid < 0) return result;
    result.Started = true;

    // The child's end is seen on a pidfd where the kernel has them; else the
    // wait looks again every few milliseconds.
    Fd childFd{static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool exited = false;
    int status = 0;
    for (;;) {
        if (!exited) {
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid || (r < 0 && errno != EINTR)) exited = true;
        }
        // Done when it ended and its standard error is read to the end (a
        // grandchild holding the pipe open does not keep us past the deadline).
        if (exited && readEnd.Value < 0) break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd polls[2];
        nfds_t count = 0;
        if (readEnd.Value >= 0) polls[count++] = {readEnd.Value, POLLIN, 0};
        if (!exited && childFd.Value >= 0) polls[count++] = {childFd.Value, POLLIN, 0};
        const bool blind = !exited && childFd.Value < 0;
        const int wait = static_cast<int>(blind ? std::min<long long>(left.count(), 5) : left.count());
        const int n = ::poll(polls, count, wait);
        if (n < 0 && errno != EINTR) break;
        if (readEnd.Value >= 0 && count > 0 && (polls[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buffer[1024];
            const ssize_t got = ::read(readEnd.Value, buffer, sizeof buffer);
            if (got > 0) {
                const std::size_t room = kRunErrorBytes - std::min(kRunErrorBytes, result.Errors.size());
                result.Errors.append(buffer, std::min(room, static_cast<std::size_t>(got)));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                readEnd.Reset();
            }
        }
    }
    if (!exited) {
        result.TimedOut = true;
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    Record(result, status);
    return result;
}

int runningChildCount() { return TheReaper().Count(); }

bool waitForChildren(std::uint32_t timeoutMs) { return TheReaper().WaitAll(timeoutMs); }

}  // namespace korvex::platform
