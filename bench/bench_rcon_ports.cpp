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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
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

// `clients` connected peers that run `exchange` back to back while their
// side's turn lasts. The two sides of a figure take turns in short rounds
// (ABBA), so a change of the machine's load in the middle of a figure falls
// on both alike.
class Peers {
public:
    Peers(int port, int type, int clients, Exchange exchange, const std::function<void(int)>& prepare = {})
        : FExchange(std::move(exchange)) {
        for (int i = 0; i < clients; ++i) {
            threads.emplace_back([this, port, type, prepare] {
                int fd = Connect(port, type);
                if (prepare) prepare(fd);
                std::string buffer;
                for (;;) {
                    ++FIdle;
                    while (FState == kPaused) std::this_thread::sleep_for(std::chrono::microseconds(200));
                    --FIdle;
                    if (FState == kQuit) break;
                    long count = 0;
                    while (FState == kRunning && FExchange(fd, buffer)) ++count;
                    FCount += count;
                    if (FState == kRunning) break;  // the peer went away
                }
                ::close(fd);
            });
        }
        WaitIdle();
    }
    ~Peers() {
        FState = kQuit;
        for (auto& t : threads) t.join();
    }

    // One turn of `length`: the answers and the seconds it took, up to the
    // last exchange in progress as it ended.
    double Turn(std::chrono::milliseconds length) {
        FCount = 0;
        const auto started = Clock::now();
        FState = kRunning;
        std::this_thread::sleep_for(length);
        FState = kPaused;
        WaitIdle();
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        FAnswers += FCount.load();
        FSeconds += seconds;
        return static_cast<double>(FCount.load()) / seconds;
    }
    double Rate() const { return FSeconds > 0 ? static_cast<double>(FAnswers) / FSeconds : 0.0; }

private:
    void WaitIdle() {
        while (FIdle.load() != static_cast<int>(threads.size())) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

    enum { kPaused, kRunning, kQuit };
    Exchange FExchange;
    std::atomic<int> FState{kPaused};
    std::atomic<int> FIdle{0};
    std::atomic<long> FCount{0};
    long FAnswers = 0;
    double FSeconds = 0;
    std::vector<std::thread> threads;
};

constexpr int kRounds = 40;

struct TSideBySide {
    double A = 0, B = 0;  // answers per second over all turns
    double Ratio = 0;     // A / B: the median of the rounds' ratios
};

// Both sides over kRunFor each, in ABBA rounds of short turns. The median of
// the rounds' ratios is the figure: a round that a burst of the machine's
// load fell on moves it no more than any other round.
TSideBySide SideBySide(Peers& a, Peers& b) {
    const auto turn = kRunFor / (2 * kRounds);
    std::vector<double> ratios;
    for (int round = 0; round < kRounds; ++round) {
        double rateA = 0, rateB = 0;
        if (round % 2) {
            rateB += b.Turn(turn);
            rateA += a.Turn(turn);
            rateA += a.Turn(turn);
            rateB += b.Turn(turn);
        } else {
            rateA += a.Turn(turn);
            rateB += b.Turn(turn);
            rateB += b.Turn(turn);
            rateA += a.Turn(turn);
        }
        if (rateB > 0) ratios.push_back(rateA / rateB);
    }
    std::sort(ratios.begin(), ratios.end());
    const double median = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
    return {a.Rate(), b.Rate(), median};
}

// One side alone for kRunFor: what `perf` looks at.
double Alone(Peers& peers) {
    peers.Turn(kRunFor);
    return peers.Rate();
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

// Without arguments every figure, side by side. With "<side> <clients>"
// (side: source, tcp, port or echo) that side alone, for `perf`.
int main(int argc, char** argv) {
    using namespace korvex;
    const std::string alone = argc > 2 ? argv[1] : "";
    const int aloneClients = argc > 2 ? std::atoi(argv[2]) : 0;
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

    if (alone == "source" || alone == "tcp") {
        Peers peers(alone == "tcp" ? tcpPort : sourcePort, SOCK_STREAM, aloneClients,
                    alone == "tcp" ? Exchange(LineExchange) : Exchange(SourceExchange),
                    alone == "tcp" ? std::function<void(int)>() : authenticate);
        std::printf("%s input, %d connections: %.0f round trips/s\n", alone.c_str(), aloneClients, Alone(peers));
    } else if (alone.empty()) {
        std::printf("\"echo x\" round trips, %lld ms per figure, in turns of %lld ms\n",
                    static_cast<long long>(kRunFor.count()), static_cast<long long>((kRunFor / (2 * kRounds)).count()));
        std::printf("%-12s %18s %18s %8s\n", "connections", "Source input rt/s", "TCP input rt/s", "median ratio");
        for (int connections : {1, 16}) {
            Peers source(sourcePort, SOCK_STREAM, connections, SourceExchange, authenticate);
            Peers tcp(tcpPort, SOCK_STREAM, connections, LineExchange);
            const TSideBySide r = SideBySide(source, tcp);
            std::printf("%-12d %18.0f %18.0f %8.3f\n", connections, r.A, r.B, r.Ratio);
        }
    }

    if (alone.empty() || alone == "port" || alone == "echo") {
        TGorvinServer port(0, "127.0.0.1");
        for (std::size_t i = 0; i < TUdpRconServer::kMaxChallenges; ++i) port.NewChallenge("127.0.0.1", 1);
        UdpEcho echo;
        if (!alone.empty()) {
            Peers peers(alone == "echo" ? echo.Port() : port.BoundPort(), SOCK_DGRAM, aloneClients, ChallengeExchange);
            std::printf("%s, %d clients: %.0f answers/s\n", alone.c_str(), aloneClients, Alone(peers));
        } else {
            std::printf("\nHalf-Life challenges answered, list full (%d live), %lld ms per figure, in turns\n",
                        port.ChallengeCount(), static_cast<long long>(kRunFor.count()));
            std::printf("%-12s %18s %18s %8s\n", "clients", "port answers/s", "UDP echo/s", "median ratio");
            for (int clients : {1, 4}) {
                Peers answered(port.BoundPort(), SOCK_DGRAM, clients, ChallengeExchange);
                Peers echoed(echo.Port(), SOCK_DGRAM, clients, ChallengeExchange);
                const TSideBySide r = SideBySide(answered, echoed);
                std::printf("%-12d %18.0f %18.0f %8.3f\n", clients, r.A, r.B, r.Ratio);
            }
        }
    }

    FreeGlobalReaderList();
    platform::WaitForTrackedThreads(5000);
    FreeGlobalWriterList();
    FreeGlobalVariableList();
    FreeGlobalAlias();
    return 0;
}
