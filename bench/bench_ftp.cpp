// Upload rate of our FTP client (platform/Ftp) next to `curl -T`, both storing
// the same 64 MiB file on the same pyftpdlib server in the same run, rounds
// taken in turn. Each round is a whole session: connect, log in, store, quit.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/Ftp.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kFileBytes = 64u << 20;
constexpr int kRounds = 5;

pid_t Spawn(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    std::vector<std::string> copy = words;
    for (auto& w : copy) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + words[0]);
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// pyftpdlib on 127.0.0.1; stopped when the bench ends.
struct Server {
    explicit Server(const std::string& dir) {
        std::filesystem::create_directories(dir + "/root");
        const std::string portFile = dir + "/port";
        Pid = Spawn({"/usr/bin/python3", KORVEX_FTP_SERVER_SCRIPT, "--root", dir + "/root", "--port-file", portFile,
                     "--log", dir + "/server.log", "--user", "bench:pw:elradfmwMT"});
        for (int i = 0; i < 1500 && !std::filesystem::exists(portFile); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(portFile);
        if (!(in >> Port)) throw std::runtime_error("pyftpdlib did not come up (is python3-pyftpdlib installed?)");
    }
    ~Server() {
        ::kill(Pid, SIGTERM);
        Wait(Pid);
    }
    pid_t Pid = -1;
    int Port = 0;
};

double MiBPerSecond(Clock::duration took) {
    return static_cast<double>(kFileBytes) / (1 << 20) / std::chrono::duration<double>(took).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    char pattern[] = "/tmp/korvex-bench-ftp-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const std::string dir = pattern;
    int rc = 0;
    try {
        const std::string file = dir + "/upload.bin";
        {
            std::mt19937_64 random(42);
            std::vector<std::uint64_t> block(kFileBytes / 8);
            for (auto& word : block) word = random();
            std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(block.data()), kFileBytes);
        }
        Server server(dir);
        const std::string url = "ftp://bench:pw@127.0.0.1:" + std::to_string(server.Port) + "/";
        std::vector<double> ours, curl;
        for (int round = 0; round < kRounds; ++round) {
            auto start = Clock::now();
            korvex::platform::FtpClient client("127.0.0.1", server.Port, "bench", "pw", true);
            client.Connect();
            client.Store(file, "ours.bin");
            client.Disconnect();
            ours.push_back(MiBPerSecond(Clock::now() - start));

            start = Clock::now();
            if (Wait(Spawn({"curl", "--silent", "--show-error", "-T", file, url + "curl.bin"})) != 0)
                throw std::runtime_error("curl failed");
            curl.push_back(MiBPerSecond(Clock::now() - start));
            std::printf("round %d: platform/Ftp %7.1f MiB/s   curl -T %7.1f MiB/s\n", round + 1, ours.back(),
                        curl.back());
        }
        if (std::filesystem::file_size(dir + "/root/ours.bin") != kFileBytes ||
            std::filesystem::file_size(dir + "/root/curl.bin") != kFileBytes)
            throw std::runtime_error("an upload came out short");
        std::printf("median of %d rounds, 64 MiB each: platform/Ftp %.1f MiB/s, curl -T %.1f MiB/s, ratio %.2f\n",
                    kRounds, Median(ours), Median(curl), Median(ours) / Median(curl));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_ftp: %s\n", e.what());
        rc = 1;
    }
    std::filesystem::remove_all(dir);
    return rc;
}
