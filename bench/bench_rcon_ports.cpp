// The emulated rcon ports, each next to its anchor in the same run:
// - "echo x" round trips per second over a Source rcon input (kind "dastri")
//   next to the same over a TCP input, 1 and 16 connections: what the Source
//   framing and the port cost against the line protocol;
// - challenges answered per second by a Half-Life port whose challenge list
//   is full (1024 live, so every request also drops the oldest), next to a
//   minimal UDP echo server answering the same datagrams.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/CritSection.h"
#include "core/Alias.h"
#include "core/Command.h"
#include "core/Reader.h"
#include "core/ReaderNet.h"
#include "core/Variables.h"
#include "core/Writer.h"
#include "game/RconProtocol.h"
#include "game/RconServer.h"
#include "game/ReaderGorvin.h"
#include "platform/ThreadTracker.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRunFor = std::chrono::milliseconds(2000);

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int Connect(int port, int type) {
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(port);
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

bool ReadExact(int fd, std::string& buffer, std::size_t count, std::string& out) {
    while (buffer.size() < count) {
        char chunk[4096];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    out = buffer.substr(0, count);
    buffer.erase(0, count);
    return true;
}

// One exchange on a connected socket; false when the peer is gone.
using Exchange = std::function<bool(int fd, std::string& buffer)>;

bool LineExchange(int fd, std::string& buffer) {
    if (!WriteAll(fd, "echo x\n")) return false;
    std::string line;
    for (;;) {
        std::size_t nl = buffer.find('\n');
        if (nl != std::string::npos) {
            buffer.erase(0, nl + 1);
            return true;
        }
        char chunk[4096];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

bool SourceExchange(int fd, std::string& buffer) {
    static const std::string request = korvex::rcon::EncodeSourcePacket(7, korvex::rcon::kSourceExec, "echo x");
    if (!WriteAll(fd, request)) return false;
    std::string size;
    if (!ReadExact(fd, buffer, 4, size)) return false;
    std::uint32_t n = 0;
    std::memcpy(&n, size.data(), 4);
    std::string rest;
    return ReadExact(fd, buffer, n, rest);
}

bool ChallengeExchange(int fd, std::string&) {
    static const std::string request = korvex::rcon::EncodeChallengeRequest();
    if (::send(fd, request.data(), request.size(), 0) < 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) return false;
    char answer[512];
    return ::recv(fd, answer, sizeof answer, 0) > 0;
}

// `clients` peers run `exchange` back to back for kRunFor; answers per second.
double Rate(int port, int type, int clients, const Exchange& exchange, const std::function<void(int)>& prepare = {}) {
    std::atomic<bool> go{false}, stop{false};
    std::atomic<long> total{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&] {
            int fd = Connect(port, type);
            if (prepare) prepare(fd);
            std::string buffer;
            long count = 0;
            while (!go) std::this_thread::yield();
            while (!stop && exchange(fd, buffer)) ++count;
            total += count;
            ::close(fd);
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto started = Clock::now();
    go = true;
    std::this_thread::sleep_for(kRunFor);
    stop = true;
    for (auto& t : threads) t.join();
    return static_cast<double>(total.load()) / std::chrono::duration<double>(Clock::now() - started).count();
}

// The anchor of the challenge figure: answers every datagram at once.
class UdpEcho {
public:
    UdpEcho() {
        FSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = Loopback(0);
        if (::bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("UDP echo cannot bind");
        socklen_t len = sizeof address;
        ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &len);
        FPort = ntohs(address.sin_port);
        FThread = std::thread([this] {
            char data[4096];
            while (!FStop) {
                pollfd p{FSocket, POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0) continue;
                sockaddr_in peer{};
                socklen_t len = sizeof peer;
                ssize_t n = ::recvfrom(FSocket, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&peer), &len);
                if (n > 0) ::sendto(FSocket, data, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&peer), len);
            }
        });
    }
    ~UdpEcho() {
        FStop = true;
        FThread.join();
        ::close(FSocket);
    }
    int Port() const { return FPort; }

private:
    int FSocket = -1;
    int FPort = 0;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

int BoundPortOf(const std::string& name) {
    using namespace korvex;
    TLockHold hold(GlobalCommandLock());
    TReader* input = GetReaderList()->FindByName(name);
    if (auto* tcp = dynamic_cast<TReaderTcp*>(input)) return tcp->BoundPort();
    if (auto* rcon = dynamic_cast<TReaderGorvin*>(input)) return rcon->RconPort().BoundPort();
    throw std::runtime_error("no input " + name);
}

}  // namespace

int main() {
    using namespace korvex;
    CreateGlobalAlias();
    CreateGlobalVariableList();
    CreateGlobalWriterList();
    CreateGlobalReaderList();
    RegisterNetworkInputs();
    RegisterRconInputs();
    Execute("input.add tcpbench tcp 0 127.0.0.1", nullptr);
    Execute("input.tcpbench.enable", nullptr);
    Execute("input.add srcbench dastri 0 127.0.0.1", nullptr);
    Execute("input.srcbench.enable", nullptr);
    const int tcpPort = BoundPortOf("tcpbench");
    const int sourcePort = BoundPortOf("srcbench");
    const auto authenticate = [](int fd) {
        std::string buffer;
        WriteAll(fd, rcon::EncodeSourcePacket(1, rcon::kSourceAuth, ""));
        std::string size, rest;
        ReadExact(fd, buffer, 4, size);
        ReadExact(fd, buffer, 10, rest);
    };

    std::printf("\"echo x\" round trips, %lld ms per figure\n", static_cast<long long>(kRunFor.count()));
    std::printf("%-12s %18s %18s %8s\n", "connections", "Source input rt/s", "TCP input rt/s", "ratio");
    for (int connections : {1, 16}) {
        const double source = Rate(sourcePort, SOCK_STREAM, connections, SourceExchange, authenticate);
        const double tcp = Rate(tcpPort, SOCK_STREAM, connections, LineExchange);
        std::printf("%-12d %18.0f %18.0f %8.3f\n", connections, source, tcp, source / tcp);
    }

    {
        TGorvinServer port(0, "127.0.0.1");
        for (std::size_t i = 0; i < TUdpRconServer::kMaxChallenges; ++i) port.NewChallenge("127.0.0.1", 1);
        UdpEcho echo;
        std::printf("\nHalf-Life challenges answered, list full (%d live), %lld ms per figure\n",
                    port.ChallengeCount(), static_cast<long long>(kRunFor.count()));
        std::printf("%-12s %18s %18s %8s\n", "clients", "port answers/s", "UDP echo/s", "ratio");
        for (int clients : {1, 4}) {
            const double answered = Rate(port.BoundPort(), SOCK_DGRAM, clients, ChallengeExchange);
            const double echoed = Rate(echo.Port(), SOCK_DGRAM, clients, ChallengeExchange);
            std::printf("%-12d %18.0f %18.0f %8.3f\n", clients, answered, echoed, answered / echoed);
        }
    }

    FreeGlobalReaderList();
    platform::WaitForTrackedThreads(5000);
    FreeGlobalWriterList();
    FreeGlobalVariableList();
    FreeGlobalAlias();
    return 0;
}
