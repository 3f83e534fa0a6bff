#include "tests/support/MariaDbServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/ChildProcess.h"
#include "support/TestUtil.h"

namespace korvex::testsupport {

namespace {

constexpr const char* kServer = "/usr/sbin/mariadbd";
constexpr const char* kInstall = "/usr/bin/mariadb-install-db";
constexpr const char* kClient = "/usr/bin/mariadb";

// Durability costs time and a test database needs none.
const std::vector<std::string> kFastStorage = {
    "--innodb-flush-method=nosync", "--innodb-doublewrite=0", "--innodb-flush-log-at-trx-commit=0",
    "--innodb-buffer-pool-size=16M", "--innodb-log-file-size=4M"};

// A text literal of SQL.
std::string SqlText(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

bool MariaDbServer::Installed() {
    return ::access(kServer, X_OK) == 0 && ::access(kInstall, X_OK) == 0 && ::access(kClient, X_OK) == 0;
}

MariaDbServer::MariaDbServer() {
    if (!Installed()) throw std::runtime_error("MariaDB is not installed (scripts/setup installs it)");
    char pattern[] = "/tmp/korvex-mariadb-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary directory");
    FDir = pattern;

    // Temporary tables of its own: servers set up at once would clash in /tmp.
    std::filesystem::create_directory(FDir + "/tmp");
    std::vector<std::string> install = {"--no-defaults", "--datadir=" + FDir + "/data", "--tmpdir=" + FDir + "/tmp",
                                        "--auth-root-authentication-method=normal", "--user=root",
                                        "--skip-test-db", "--skip-name-resolve"};
    install.insert(install.end(), kFastStorage.begin(), kFastStorage.end());
    ChildProcess installer(kInstall, install);
    auto rc = installer.WaitExit(std::chrono::seconds(90));
    if (rc != 0) {
        const std::string out = installer.Output() + installer.Errors();
        std::filesystem::remove_all(FDir);
        throw std::runtime_error("mariadb-install-db failed:\n" + out);
    }
    // A port taken by someone else meanwhile makes the server stop; try another.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (Start() && WaitUntilAnswering(30000)) return;
        Stop();
    }
    const std::string log = Log();
    std::filesystem::remove_all(FDir);
    throw std::runtime_error("mariadbd did not come up:\n" + log);
}

MariaDbServer::~MariaDbServer() {
    Stop();
    std::error_code ignored;
    std::filesystem::remove_all(FDir, ignored);
}

std::string MariaDbServer::Log() const { return ReadAll(FDir + "/server.log"); }

bool MariaDbServer::Start() {
    FPort = FreePort();
    std::vector<std::string> words = {kServer,
                                      "--no-defaults",
                                      "--datadir=" + FDir + "/data",
                                      "--tmpdir=" + FDir + "/tmp",
                                      "--socket=" + FDir + "/sock",
                                      "--port=" + std::to_string(FPort),
                                      "--bind-address=127.0.0.1",
                                      "--skip-name-resolve",
                                      "--user=root",
                                      "--pid-file=" + FDir + "/server.pid",
                                      "--log-error=" + FDir + "/server.log"};
    words.insert(words.end(), kFastStorage.begin(), kFastStorage.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();

    FPid = ::fork();
    if (FPid < 0) return false;
    if (FPid == 0) {
        // Ends with us, also when a test dies without cleaning up.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(126);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(kServer, argv.data());
        ::_exit(127);
    }
    return true;
}

bool MariaDbServer::WaitUntilAnswering(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(FPid, &status, WNOHANG) == FPid) {
            FPid = -1;
            return false;
        }
        try {
            if (RootQuery("SELECT 1") == "1\n") return true;
        } catch (const std::runtime_error&) {
            // Not listening yet.
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void MariaDbServer::Stop() {
    StopProcess(FPid, 10000);
}

std::string MariaDbServer::Client(const std::vector<std::string>& args, const std::string& password) {
    std::vector<std::string> env;
    if (!password.empty()) env.push_back("MYSQL_PWD=" + password);
    ChildProcess client(kClient, args, {}, env);
    client.CloseStdin();
    auto rc = client.WaitExit(std::chrono::seconds(30));
    if (rc != 0) throw std::runtime_error("mariadb client failed: " + client.Errors());
    return client.Output();
}

std::string MariaDbServer::RootQuery(const std::string& sql) {
    return Client({"--no-defaults", "--socket=" + FDir + "/sock", "--user=root", "--batch", "--raw",
                   "--skip-column-names", "--execute=" + sql},
                  {});
}

std::string MariaDbServer::Query(const std::string& user, const std::string& password, const std::string& database,
                                 const std::string& sql) {
    return Client({"--no-defaults", "--protocol=tcp", "--host=127.0.0.1", "--port=" + std::to_string(FPort),
                   "--user=" + user, "--batch", "--raw", "--skip-column-names", "--execute=" + sql, database},
                  password);
}

void MariaDbServer::CreateUser(const std::string& user, const std::string& password, const std::string& database) {
    const std::string who = SqlText(user) + "@'127.0.0.1'";
    RootQuery("CREATE DATABASE `" + database + "`; CREATE USER " + who + " IDENTIFIED BY " + SqlText(password) +
              "; GRANT ALL ON `" + database + "`.* TO " + who + ";");
}

}  // namespace korvex::testsupport
