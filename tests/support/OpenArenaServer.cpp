#include "tests/support/OpenArenaServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/UdpClient.h"
#include "support/TestUtil.h"

namespace korvex::testsupport {

namespace {

// A UDP port that was free a moment ago.
int FreeUdpPort() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace

bool OpenArenaServer::Installed() { return ::access(kProgram, X_OK) == 0; }

OpenArenaServer::OpenArenaServer(std::string password, std::vector<std::pair<std::string, std::string>> settings)
    : FPassword(std::move(password)), FSettings(std::move(settings)) {
    if (!Installed()) throw std::runtime_error(std::string(kProgram) + " is not installed (scripts/setup installs it)");
    char pattern[] = "/tmp/korvex-openarena-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary directory");
    FHome = pattern;
    // The engine moves to the next port when ours was taken meanwhile; then
    // it does not answer where we look and we try another.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (Start(FreeUdpPort()) && WaitUntilAnswering(15000)) return;
        Stop();
    }
    std::string log = Log();
    std::filesystem::remove_all(FHome);
    throw std::runtime_error("openarena-server did not come up:\n" + log);
}

OpenArenaServer::~OpenArenaServer() {
    Stop();
    std::error_code ignored;
    std::filesystem::remove_all(FHome, ignored);
}

std::string OpenArenaServer::Log() const {
    std::ifstream in(FHome + "/server.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool OpenArenaServer::Start(int port) {
    FPort = port;
    // Only the loopback address, IPv4, LAN mode (no heartbeats) and no master
    // servers: the server never sends anywhere but to us.
    std::vector<std::string> words = {kProgram,
                                      "+set", "dedicated", "1",
                                      "+set", "net_enabled", "1",
                                      "+set", "net_ip", "127.0.0.1",
                                      "+set", "net_port", std::to_string(port),
                                      "+set", "sv_master1", "",
                                      "+set", "sv_master2", "",
                                      "+set", "sv_master3", "",
                                      "+set", "sv_master4", "",
                                      "+set", "sv_master5", "",
                                      "+set", "rconpassword", FPassword};
    for (const auto& [name, value] : FSettings) words.insert(words.end(), {"+set", name, value});
    words.insert(words.end(), {"+map", "oa_dm1"});
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = {"HOME=" + FHome, "PATH=/usr/bin:/bin:/usr/games"};
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string logPath = FHome + "/server.log";
    const pid_t parent = ::getpid();

    FPid = ::fork();
    if (FPid < 0) return false;
    if (FPid == 0) {
        // Ends with us, also when a test dies without cleaning up.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(126);
        int null = ::open("/dev/null", O_RDONLY);
        int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(null, 0);
        ::dup2(log, 1);
        ::dup2(log, 2);
        if (::chdir(FHome.c_str()) != 0) ::_exit(126);
        ::execve(kProgram, argv.data(), envp.data());
        ::_exit(127);
    }
    return true;
}

bool OpenArenaServer::WaitUntilAnswering(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    platform::UdpClient probe("127.0.0.1", FPort);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(FPid, &status, WNOHANG) == FPid) {
            FPid = -1;
            return false;
        }
        probe.Send(std::string("\xFF\xFF\xFF\xFFgetinfo probe", 17));
        // Until its socket is open the kernel refuses at once; after that the
        // answer comes when the map has loaded.
        auto answer = probe.Receive(500, 4096);
        if (answer && answer->find("infoResponse") != std::string::npos) return true;
        if (!answer) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void OpenArenaServer::Stop() {
    StopProcess(FPid, 2000);
}

}  // namespace korvex::testsupport
