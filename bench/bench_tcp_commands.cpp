// Command round trips per second over a TCP input ("echo x" and its answer),
// with 1 and 16 connections, next to a minimal thread-per-connection line
// echo server on the same machine in the same run: what the command path
// (global lock, logging, interpreter) costs on top of the sockets. Both sides
// get the same clients and the same bytes, and take turns in slices.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/Alias.h"
#include "core/Command.h"
#include "base/CritSection.h"
#include "core/ReaderNet.h"
#include "core/Variables.h"
#include "core/Writer.h"
#include "platform/ThreadTracker.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRunFor = std::chrono::milliseconds(2000);
constexpr int kSlices = 4;

int Connect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
    return fd;
}

bool WriteAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads up to and including the next line feed; false when the peer closed.
bool ReadLine(int fd, std::string& buffer, std::string& line) {
    for (;;) {
        std::size_t nl = buffer.find('\n');
        if (nl != std::string::npos) {
            line = buffer.substr(0, nl + 1);
            buffer.erase(0, nl + 1);
            return true;
        }
        char chunk[4096];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

struct TTrips {
    long Count = 0;
    double Seconds = 0;
    double PerSecond() const { return Seconds > 0 ? static_cast<double>(Count) / Seconds : 0; }
};

// `connections` clients send "echo x" and wait for each answer, all at once,
// for `runFor`.
TTrips RoundTrips(int port, int connections, std::chrono::milliseconds runFor) {
    std::atomic<bool> go{false}, stop{false};
    std::atomic<int> connected{0};
    std::atomic<long> total{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < connections; ++i) {
        clients.emplace_back([&] {
            // Named, so that a profile tells the clients from the servers.
            pthread_setname_np(pthread_self(), "rt-client");
            int fd = Connect(port);
            std::string buffer, line;
            long count = 0;
            ++connected;
            go.wait(false);
            while (!stop) {
                if (!WriteAll(fd, "echo x\n") || !ReadLine(fd, buffer, line)) break;
                ++count;
            }
            total += count;
            ::close(fd);
        });
    }
    while (connected < connections) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Every server thread has its connection before the clock starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto started = Clock::now();
    go = true;
    go.notify_all();
    std::this_thread::sleep_for(runFor);
    stop = true;
    for (auto& c : clients) c.join();
    return {total.load(), std::chrono::duration<double>(Clock::now() - started).count()};
}

// The baseline: one thread per connection, each line written back with CRLF.
class EchoServer {
public:
    EchoServer() {
        FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(FListener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(FListener, 64) != 0)
            throw std::runtime_error("echo server cannot listen");
        socklen_t len = sizeof address;
        ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &len);
        FPort = ntohs(address.sin_port);
        FAcceptor = std::thread([this] {
            for (;;) {
                int fd = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) return;
                FConnections.emplace_back([fd] {
                    pthread_setname_np(pthread_self(), "echo-server");
                    std::string buffer, line;
                    while (ReadLine(fd, buffer, line)) {
                        line.pop_back();
                        if (!WriteAll(fd, line + "\r\n")) break;
                    }
                    ::close(fd);
                });
            }
        });
    }
    ~EchoServer() {
        ::shutdown(FListener, SHUT_RDWR);
        FAcceptor.join();
        ::close(FListener);
        for (auto& t : FConnections) t.join();  // their clients have closed
    }
    int Port() const { return FPort; }

private:
    int FListener = -1;
    int FPort = 0;
    std::thread FAcceptor;
    std::vector<std::thread> FConnections;
};

}  // namespace

// No arguments: both sides, 1 and 16 connections. "korvex N" or "echo N":
// that side alone with N connections, for a profiler to look at one side.
int main(int argc, char** argv) {
    using namespace korvex;
    const std::string only = argc > 1 ? argv[1] : "";
    const int onlyConnections = argc > 2 ? std::atoi(argv[2]) : 16;
    if (!only.empty() && only != "korvex" && only != "echo") {
        std::fprintf(stderr, "usage: %s [korvex|echo connections]\n", argv[0]);
        return 2;
    }
    CreateGlobalAlias();
    CreateGlobalVariableList();
    CreateGlobalWriterList();
    CreateGlobalReaderList();
    RegisterNetworkInputs();
    Execute("input.add bench tcp 0 127.0.0.1", nullptr);
    Execute("input.bench.enable", nullptr);
    int port = 0;
    {
        TLockHold hold(GlobalCommandLock());
        port = dynamic_cast<TReaderTcp*>(GetReaderList()->FindByName("bench"))->BoundPort();
    }

    std::printf("TCP command round trips (\"echo x\"), %lld ms per figure\n",
                static_cast<long long>(kRunFor.count()));
    if (!only.empty()) {
        TTrips trips;
        if (only == "korvex") {
            trips = RoundTrips(port, onlyConnections, kRunFor);
        } else {
            EchoServer server;
            trips = RoundTrips(server.Port(), onlyConnections, kRunFor);
        }
        std::printf("%s, %d connection(s): %.0f rt/s\n", only.c_str(), onlyConnections, trips.PerSecond());
    } else {
        std::printf("%-12s %16s %16s %8s\n", "connections", "qvKorvex rt/s", "echo server rt/s", "ratio");
        for (int connections : {1, 16}) {
            // The two sides take turns in short slices, each first every
            // other time, so that a machine whose load changes during the
            // figure weighs on both alike.
            EchoServer server;
            TTrips korvex, echo;
            for (int slice = 0; slice < kSlices; ++slice) {
                for (int side = 0; side < 2; ++side) {
                    const bool korvexNow = (side == 0) == (slice % 2 == 0);
                    const TTrips t = RoundTrips(korvexNow ? port : server.Port(), connections, kRunFor / kSlices);
                    TTrips& sum = korvexNow ? korvex : echo;
                    sum.Count += t.Count;
                    sum.Seconds += t.Seconds;
                }
            }
            std::printf("%-12d %16.0f %16.0f %8.3f\n", connections, korvex.PerSecond(), echo.PerSecond(),
                        korvex.PerSecond() / echo.PerSecond());
        }
    }

    FreeGlobalReaderList();
    platform::WaitForTrackedThreads(5000);
    FreeGlobalWriterList();
    FreeGlobalVariableList();
    FreeGlobalAlias();
    return 0;
}
