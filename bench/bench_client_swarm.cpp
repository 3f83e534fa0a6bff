// A thousand client programs on the release daemon's client listener (flood
// guard off): the daemon's resident memory with none and with all of them,
// its CPU while they sit connected for 30 s (answering its pings), and
// handshakes per second next to a minimal thread-per-connection server in
// this program that does the same handshake and nothing else.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "client/ClientHandshake.h"
#include "client/qvClientChannel.h"
#include "client/qvClientPackets.h"
#include "platform/TcpServer.h"
#include "support/ChildProcess.h"
#include "support/qvTestClientSwarm.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kClients = 1000;
constexpr int kHoldSeconds = 30;

std::string DaemonPath() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "qvKorvex").string();
}

// Resident memory of a process in KiB.
long RssKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// User and system CPU time of a process, in clock ticks.
long CpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return utime + stime;
}

// The one-minute load average: the figures follow the machine's load.
std::string LoadAverage() {
    std::ifstream loadavg("/proc/loadavg");
    std::string first;
    loadavg >> first;
    return first;
}

struct SwarmResult {
    std::size_t Accepted = 0;
    double HandshakesPerSecond = 0;
    std::string Error;
};

SwarmResult ConnectAll(korvex::testclient::TestClientSwarm& swarm) {
    swarm.Open(kClients);
    swarm.Pump(60000, [&] { return swarm.GetStats().Accepted + swarm.GetStats().Closed >= kClients; });
    const auto& stats = swarm.GetStats();
    SwarmResult result;
    result.Accepted = stats.Accepted;
    result.Error = stats.LastError;
    const double seconds = static_cast<double>(stats.LastAcceptMs - stats.FirstOpenMs) / 1000.0;
    if (seconds > 0) result.HandshakesPerSecond = static_cast<double>(stats.Accepted) / seconds;
    return result;
}

// The anchor: the handshake alone on a thread per connection, no tree, no
// lock, no log.
class HandshakeOnlyServer : public korvex::IFrameTransport {
public:
    HandshakeOnlyServer()
        : FServer("127.0.0.1", 0,
                  korvex::platform::TcpServer::Handlers{[this](korvex::platform::TcpConnection& c) { Handshake(c); },
                                                        [](korvex::platform::TcpConnection& c) { c.ReadAvailable(1000); },
                                                        {}, {}}) {
        FServer.SetActive(true);
    }
    ~HandshakeOnlyServer() override { FServer.SetActive(false); }
    int Port() const { return FServer.BoundPort(); }

    std::string ReadFrameBytes(std::size_t) override { return {}; }
    void QueueFrame(std::string) override {}

private:
    void Handshake(korvex::platform::TcpConnection& c) {
        const std::string word = c.ReadExact(4, 5000);
        std::uint32_t w = 0;
        for (char b : word) w = (w << 8) | static_cast<std::uint8_t>(b);
        const std::int32_t v = korvex::ClientVersionOfWord(w);
        const std::string answer{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                                 static_cast<char>(v)};
        c.Write(answer, 5000);
        const korvex::THandshakeKeys keys = korvex::SealHandshakeBlock(korvex::NewHandshakeBlock());
        korvex::TPacketChannel channel(*this);
        channel.SetKeys(keys.ReceivingKey, keys.SendingKey);
        c.Write(keys.Encrypted, 5000);
    }

    korvex::platform::TcpServer FServer;
};

}  // namespace

int main() {
    using korvex::testclient::TestClientSwarm;
    const std::size_t limit = TestClientSwarm::RaiseDescriptorLimit();
    if (limit < 2 * kClients + 64) {
        std::printf("bench_client_swarm: needs %zu descriptors, has %zu\n", 2 * kClients + 64, limit);
        return 1;
    }

    double anchorRate = 0;
    {
        HandshakeOnlyServer anchor;
        TestClientSwarm swarm({static_cast<std::uint16_t>(anchor.Port()), 20, {}, {}, true});
        const SwarmResult r = ConnectAll(swarm);
        anchorRate = r.HandshakesPerSecond;
        swarm.CloseAll();
    }

    const int port = [] {
        korvex::platform::TcpServer probe("127.0.0.1", 0, {});
        probe.SetActive(true);
        return probe.BoundPort();
    }();
    korvex::testsupport::ChildProcess daemon(
        DaemonPath(), {"+input.add", "qv", "qvserver", std::to_string(port), "127.0.0.1", "+input.qv.floodprotection",
                       "disable"});
    if (!daemon.WaitForLine("disabled", std::chrono::seconds(10))) {
        std::printf("bench_client_swarm: the daemon did not start\n%s%s\n", daemon.Output().c_str(),
                    daemon.Errors().c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long rssIdle = RssKiB(daemon.Pid());

    TestClientSwarm swarm({static_cast<std::uint16_t>(port), 20, {}, {}, true});
    const SwarmResult r = ConnectAll(swarm);
    swarm.Pump(2000);  // the last connections join the node
    const long ticksBefore = CpuTicks(daemon.Pid());
    const auto holdStart = Clock::now();
    swarm.Pump(kHoldSeconds * 1000);
    const double held = std::chrono::duration<double>(Clock::now() - holdStart).count();
    const long ticks = CpuTicks(daemon.Pid()) - ticksBefore;
    const long rssFull = RssKiB(daemon.Pid());
    const std::size_t stillOpen = swarm.OpenCount();
    const auto pings = swarm.GetStats().PingsEchoed;
    swarm.CloseAll();
    daemon.WriteLine("shutdown");
    daemon.WaitExit(std::chrono::seconds(10));

    const double cpu = 100.0 * static_cast<double>(ticks) / (held * static_cast<double>(::sysconf(_SC_CLK_TCK)));
    std::printf("bench_client_swarm: %zu clients, flood guard off, load %s\n", kClients, LoadAverage().c_str());
    std::printf("  accepted                 %zu (still connected after %d s: %zu)%s%s\n", r.Accepted, kHoldSeconds,
                stillOpen, r.Error.empty() ? "" : ", last error: ", r.Error.c_str());
    std::printf("  RSS, no clients          %.1f MiB\n", static_cast<double>(rssIdle) / 1024.0);
    std::printf("  RSS, %zu clients        %.1f MiB (goal: under 48 MiB)\n", kClients,
                static_cast<double>(rssFull) / 1024.0);
    std::printf("  CPU while they idle      %.2f %% of one core over %.0f s, %zu pings answered (goal: under 1 %%)\n",
                cpu, held, pings);
    std::printf("  handshakes/s             qvKorvex %.0f, handshake-only server %.0f, ratio %.2f\n",
                r.HandshakesPerSecond, anchorRate, anchorRate > 0 ? r.HandshakesPerSecond / anchorRate : 0.0);
    return 0;
}
