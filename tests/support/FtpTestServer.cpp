#include "support/FtpTestServer.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "support/ChildProcess.h"
#include "support/TestUtil.h"

namespace korvex::testsupport {

namespace {

constexpr const char* kPython = "/usr/bin/python3";

std::vector<std::string> LogLines(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

bool FtpTestServer::Installed() {
    return ::access(kPython, X_OK) == 0 &&
           std::filesystem::exists("/usr/lib/python3/dist-packages/pyftpdlib/__init__.py");
}

FtpTestServer::FtpTestServer(FtpTestServerOptions options) : FDir(std::make_unique<TempDir>()) {
    if (!Installed()) throw std::runtime_error("pyftpdlib is not installed (scripts/setup installs it)");
    FRoot = FDir->File("root");
    std::filesystem::create_directory(FRoot);
    std::vector<std::string> args = {KORVEX_FTP_SERVER_SCRIPT, "--root", FRoot, "--port-file", FDir->File("port"),
                                     "--log", FDir->File("server.log"), "--end-with-stdin"};
    for (const FtpTestUser& user : options.Users) {
        args.push_back("--user");
        args.push_back(user.Name + ":" + user.Password + ":" + user.Permissions);
    }
    if (!options.Banner.empty()) args.insert(args.end(), {"--banner", options.Banner});
    if (options.IdleTimeoutS > 0) args.insert(args.end(), {"--idle-timeout", std::to_string(options.IdleTimeoutS)});
    if (!options.Masquerade.empty()) args.insert(args.end(), {"--masquerade", options.Masquerade});
    FProcess = std::make_unique<ChildProcess>(kPython, args);
    const std::string portFile = FDir->File("port");
    bool up = WaitUntil(
        [&] { return std::filesystem::exists(portFile) || FProcess->WaitExit(std::chrono::milliseconds(0)); }, 15000);
    if (!up || !std::filesystem::exists(portFile)) {
        throw std::runtime_error("pyftpdlib did not come up: " + FProcess->Errors());
    }
    FPort = std::stoi(ReadFile(portFile));
}

FtpTestServer::~FtpTestServer() = default;

const std::string& FtpTestServer::Root() const { return FRoot; }

std::string FtpTestServer::FileAt(const std::string& relative) const { return ReadFile(FRoot + "/" + relative); }

bool FtpTestServer::Exists(const std::string& relative) const {
    return std::filesystem::exists(FRoot + "/" + relative);
}

std::string FtpTestServer::Log() const { return ReadFile(FDir->File("server.log")); }

std::vector<std::string> FtpTestServer::Commands() const {
    std::vector<std::string> commands;
    for (const std::string& line : LogLines(Log())) {
        std::size_t at = line.find("] <- ");
        if (at != std::string::npos) commands.push_back(line.substr(at + 5));
    }
    return commands;
}

int FtpTestServer::Sessions() const {
    int sessions = 0;
    for (const std::string& line : LogLines(Log()))
        if (line.find("FTP session opened") != std::string::npos) ++sessions;
    return sessions;
}

bool FtpTestServer::WaitForCommand(const std::string& command, int ms, int count) const {
    return WaitUntil(
        [&] {
            auto all = Commands();
            return std::count(all.begin(), all.end(), command) >= count;
        },
        ms);
}

}  // namespace korvex::testsupport
