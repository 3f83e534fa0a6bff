#include "tests/support/OpenArenaClient.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/TestUtil.h"

namespace korvex::testsupport {

namespace {

constexpr const char* kXvfbRun = "/usr/bin/xvfb-run";
constexpr const char* kSetpriv = "/usr/bin/setpriv";

bool Runs(const char* path) { return ::access(path, X_OK) == 0; }

// Whether any process of the group is still there.
bool GroupAlive(pid_t group) { return ::kill(-group, 0) == 0 || errno != ESRCH; }

}  // namespace

std::string OpenArenaClient::Missing() {
    if (!Runs(kProgram)) return std::string(kProgram) + " (package openarena)";
    if (!Runs(kXvfbRun) || !Runs("/usr/bin/Xvfb")) return "xvfb-run and Xvfb (package xvfb)";
    if (!Runs("/usr/bin/xauth")) return "xauth (package xauth)";
    if (!Runs(kSetpriv)) return kSetpriv;
    return {};
}

OpenArenaClient::OpenArenaClient(const std::string& name, int serverPort) {
    if (std::string missing = Missing(); !missing.empty())
        throw std::runtime_error(missing + " is not installed (scripts/setup installs it)");
    char pattern[] = "/tmp/korvex-openarena-client-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary directory");
    FHome = pattern;

    // The client's own wrapper runs it with the game's settings; setpriv makes
    // it die with xvfb-run. A small window, software GL's old renderer, few
    // frames: it only has to stay connected.
    std::vector<std::string> words = {kXvfbRun, "-a", "-e", FHome + "/xvfb.log",
                                      "-s", "-screen 0 640x480x24 -terminate",
                                      kSetpriv, "--pdeathsig", "KILL", kProgram,
                                      "+set", "cl_renderer", "opengl1",
                                      "+set", "r_mode", "0",
                                      "+set", "r_fullscreen", "0",
                                      "+set", "com_maxfps", "20",
                                      "+set", "s_initsound", "0",
                                      "+set", "cl_motd", "0",
                                      "+set", "cl_allowDownload", "0",
                                      "+set", "sv_master1", "",
                                      "+set", "sv_master2", "",
                                      "+set", "sv_master3", "",
                                      "+set", "sv_master4", "",
                                      "+set", "sv_master5", "",
                                      "+set", "name", name,
                                      "+connect", "127.0.0.1:" + std::to_string(serverPort)};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = {"HOME=" + FHome, "PATH=/usr/bin:/bin:/usr/games", "TMPDIR=" + FHome};
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string consolePath = FHome + "/console.log";

    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t parent = ::getpid();
    FPid = ::fork();
    if (FPid < 0) {
        ::close(input[0]);
        ::close(input[1]);
        throw std::runtime_error("fork failed");
    }
    if (FPid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(126);
        int console = ::open(consolePath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(input[0], 0);
        ::dup2(console, 1);
        ::dup2(console, 2);
        if (::chdir(FHome.c_str()) != 0) ::_exit(126);
        ::execve(kXvfbRun, argv.data(), envp.data());
        ::_exit(127);
    }
    // Set here too, so that a kill of the group cannot come before the child did.
    ::setpgid(FPid, FPid);
    ::close(input[0]);
    FInput = input[1];
}

OpenArenaClient::~OpenArenaClient() {
    Stop();
    std::error_code ignored;
    std::filesystem::remove_all(FHome, ignored);
}

void OpenArenaClient::Command(const std::string& line) {
    if (FInput < 0) return;
    const std::string text = line + "\n";
    // A client that ended has closed its end: what it printed tells why.
    [[maybe_unused]] ssize_t written = ::write(FInput, text.data(), text.size());
}

std::string OpenArenaClient::Console() const { return ReadFile(FHome + "/console.log"); }

std::string OpenArenaClient::XvfbLog() const { return ReadFile(FHome + "/xvfb.log"); }

bool OpenArenaClient::WaitForConsole(const std::string& text, int timeoutMs) const {
    return WaitUntil([&] { return Console().find(text) != std::string::npos; }, timeoutMs);
}

void OpenArenaClient::Stop() {
    if (FPid <= 0) return;
    Command("quit");
    ::close(FInput);
    FInput = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool reaped = false;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!reaped && ::waitpid(FPid, nullptr, WNOHANG) == FPid) reaped = true;
        // Xvfb, stopped by xvfb-run on its way out, may end a little later.
        if (reaped && !GroupAlive(FPid)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (GroupAlive(FPid)) ::kill(-FPid, SIGKILL);
    if (!reaped) ::waitpid(FPid, nullptr, 0);
    FPid = -1;
}

}  // namespace korvex::testsupport
