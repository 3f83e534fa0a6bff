#include "support/ChildProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>

extern char** environ;

namespace korvex::testsupport {

namespace {

void SetCloexecNonblock(int fd) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& workDir, const std::vector<std::string>& env) {
    int in[2], out[2], err[2];
    if (::pipe(in) || ::pipe(out) || ::pipe(err)) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());

    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    // An entry of `env` replaces the inherited variable of its name (the C
    // library takes the first of two entries of one name).
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::set<std::string> given;
    for (const auto& e : env) given.insert(nameOf(e));
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e)
        if (!given.count(nameOf(*e))) envStore.emplace_back(*e);
    envStore.insert(envStore.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    // The child must not inherit our blocked signal mask (tests may block some).
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    int rc = posix_spawn(&FPid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    }
    FIn = in[1];
    FOut = out[0];
    FErr = err[0];
    ::fcntl(FIn, F_SETFD, FD_CLOEXEC);
    SetCloexecNonblock(FOut);
    SetCloexecNonblock(FErr);
}

ChildProcess::~ChildProcess() {
    if (!FExit) {
        ::kill(FPid, SIGKILL);
        ReapIfExited(true);
    }
    for (int fd : {FIn, FOut, FErr})
        if (fd >= 0) ::close(fd);
}

void ChildProcess::Write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size() && FIn >= 0) {
        ssize_t n = ::write(FIn, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // the child closed its input: what it printed tells why
        }
        done += static_cast<std::size_t>(n);
    }
}

void ChildProcess::CloseStdin() {
    if (FIn >= 0) ::close(FIn);
    FIn = -1;
}

void ChildProcess::Pump(int timeoutMs) {
    pollfd fds[2] = {{FOut, POLLIN, 0}, {FErr, POLLIN, 0}};
    int nfds = 0;
    pollfd active[2];
    for (auto& f : fds)
        if (f.fd >= 0) active[nfds++] = f;
    if (nfds == 0) {
        if (timeoutMs > 0) ::usleep(static_cast<useconds_t>(timeoutMs) * 1000);
        return;
    }
    if (::poll(active, static_cast<nfds_t>(nfds), timeoutMs) <= 0) return;
    for (int k = 0; k < nfds; ++k) {
        if (!(active[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        int& fd = active[k].fd == FOut ? FOut : FErr;
        std::string& sink = active[k].fd == FOut ? FStdout : FStderr;
        char buffer[8192];
        for (;;) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                sink.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0) {
                ::close(fd);
                fd = -1;
            }
            break;
        }
    }
}

std::optional<std::string> ChildProcess::WaitForLine(const std::string& needle, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::size_t hit = FStdout.find(needle, FMark);
        if (hit != std::string::npos) {
            std::size_t end = FStdout.find('\n', hit);
            if (end != std::string::npos || FOut < 0) {
                if (end == std::string::npos) end = FStdout.size();
                std::size_t begin = FStdout.rfind('\n', hit);
                begin = begin == std::string::npos || begin < FMark ? FMark : begin + 1;
                std::string line = FStdout.substr(begin, end - begin);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                FMark = end < FStdout.size() ? end + 1 : end;
                return line;
            }
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return std::nullopt;
        if (FOut < 0 && FErr < 0) return std::nullopt;
        Pump(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()));
    }
}

std::string ChildProcess::Output() {
    Pump(0);
    return FStdout;
}

std::string ChildProcess::Errors() {
    Pump(0);
    return FStderr;
}

void ChildProcess::Signal(int sig) {
    if (!FExit) ::kill(FPid, sig);
}

void ChildProcess::ReapIfExited(bool block) {
    if (FExit) return;
    int status = 0;
    pid_t r = ::waitpid(FPid, &status, block ? 0 : WNOHANG);
    if (r == FPid) FExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::optional<int> ChildProcess::WaitExit(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        ReapIfExited(false);
        if (FExit) {
            Pump(0);
            return FExit;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        Pump(10);
    }
}

int FreePort(bool udp) {
    int fd = ::socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "korvex-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    FPath = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
}

}  // namespace korvex::testsupport
