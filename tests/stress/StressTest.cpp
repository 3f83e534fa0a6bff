// The daemon under churn and load: TCP clients send commands while the
// console closes, disables, destroys and re-adds the inputs under them (a
// client disables its own input too), game servers come and go while their
// status and rcon threads run (one of them against a port that never
// answers), timers create and destroy timers, client connections reset or
// stop mid-frame while their listener closes, an emulated rcon port is
// flooded while it is closed, and every run ends with "shutdown" or "reboot"
// in the middle of it all.
//
// Throughout, the console answers within 2 s (it sends no blocking status or
// rcon command, which hold the lock for their exchange), and every run ends
// with exit code 0 within the daemon's own bound: the shutdown steps, then at
// most 5 s for its threads.
//
// Bounded: KORVEX_STRESS_SECONDS of scenario time in all (default 16),
// daemon runs of KORVEX_STRESS_RUN_SECONDS (default 8), KORVEX_STRESS_CLIENTS
// TCP clients (default 8). `make stress` runs the long form.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/Exceptions.h"
#include "platform/UdpClient.h"
#include "support/ChildProcess.h"
#include "support/FakeQuakeServer.h"
#include "support/FakeUdpServer.h"
#include "support/LineClient.h"
#include "support/TestUtil.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::ChildProcess;

// What the console must keep to; the exchange-holding commands aside.
constexpr auto kConsoleAnswersWithin = 2s;
// Shutdown's steps plus its 5 s wait for threads, with room for a sanitizer build.
constexpr auto kExitWithin = 15s;

int EnvInt(const char* name, int fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    const int value = std::atoi(text);
    return value > 0 ? value : fallback;
}

// Connects to 127.0.0.1:port without any of our own socket layer; -1 when refused.
int RawConnect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Closes with a reset instead of the orderly end.
void ResetClose(int fd) {
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
}

// The load that runs beside the console until Stop.
class TLoad {
public:
    struct TPorts {
        int StableTcp, ChurnedTcp, ClientService, RconPort;
    };

    TLoad(TPorts ports, int clients) : FPorts(ports) {
        for (int i = 0; i < clients; ++i) FThreads.emplace_back([this, i] { TcpClient(i); });
        FThreads.emplace_back([this] { ClientConnections(); });
        FThreads.emplace_back([this] { RconFlood(); });
    }
    ~TLoad() { Stop(); }

    void Stop() {
        FStop = true;
        for (auto& t : FThreads)
            if (t.joinable()) t.join();
    }
    long Commands() const { return FCommands; }

private:
    // What the clients send: reads and writes of the tree, threads started
    // against a server that answers and one that never does, log lines. No
    // blocking status or rcon: those hold the lock for their whole exchange.
    static std::string ClientCommand(int client, long n) {
        static const char* const kCommands[] = {
            "echo hello",
            "var.set k%d v%ld",
            "var.k%d",
            "gs.list",
            "timer.count",
            "input.count",
            "log.write client %d line %ld",
            "gs.fast.status.nb",
            "gs.silent.status.nb",
            "gs.silent.say one two three four five six seven eight",
            "gs.silent.rconnb status",
            "timer.list",
            "gs.churn.status.nb",
            "input.list",
        };
        char text[128];
        std::snprintf(text, sizeof text, kCommands[n % std::size(kCommands)], client, n);
        return text;
    }

    void TcpClient(int client) {
        std::mt19937 random(static_cast<unsigned>(client * 7919 + 1));
        // Even clients stay on the input that only the shutdown closes.
        const bool churned = client % 2 == 1;
        const int port = churned ? FPorts.ChurnedTcp : FPorts.StableTcp;
        long n = 0;
        while (!FStop) {
            try {
                testsupport::LineClient line(port);
                for (int i = 0; i < 200 && !FStop; ++i, ++n) {
                    // Now and then a client of the churned input disables it.
                    const bool own = churned && random() % 97 == 0;
                    line.SendLine(own ? std::string("input.t2.disable") : ClientCommand(client, n));
                    ++FCommands;
                    if (!line.ReadLine(3000)) break;
                    if (random() % 4 == 0) std::this_thread::sleep_for(5ms);
                }
            } catch (const std::exception&) {
                // The input was closed under us: come back soon.
                std::this_thread::sleep_for(20ms);
            }
        }
    }

    // Connections to the client service that say too little or reset.
    void ClientConnections() {
        std::mt19937 random(17);
        while (!FStop) {
            const int fd = RawConnect(FPorts.ClientService);
            if (fd < 0) {
                std::this_thread::sleep_for(10ms);
                continue;
            }
            std::string bytes(1 + random() % 40, '\0');
            for (char& c : bytes) c = static_cast<char>(random());
            ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (random() % 2) std::this_thread::sleep_for(std::chrono::milliseconds(random() % 30));
            if (random() % 2)
                ResetClose(fd);
            else
                ::close(fd);
        }
    }

    // The emulated rcon port takes datagrams whether it listens or not.
    void RconFlood() {
        try {
            platform::UdpClient udp("127.0.0.1", FPorts.RconPort);
            const std::string ask[] = {"\xff\xff\xff\xff" "challenge rcon\n", "\xff\xff\xff\xff" "rcon 1 pw status\n",
                                       "garbage"};
            for (long n = 0; !FStop; ++n) {
                try {
                    udp.Send(ask[n % 3]);
                } catch (const std::exception&) {
                    // Refused while the port is closed: keep flooding.
                }
                if (n % 2 == 0) std::this_thread::sleep_for(1ms);
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << "flood: " << ExceptionMessage(e);
        }
    }

    TPorts FPorts;
    std::atomic<bool> FStop{false};
    std::atomic<long> FCommands{0};
    std::vector<std::thread> FThreads;
};

struct TRunFigures {
    long ClientCommands = 0;
    long ConsoleCommands = 0;
    double Seconds = 0;
    Clock::duration SlowestAnswer{};
};

class Stress : public ::testing::Test {
protected:
    // Sends a console command and waits for its marker; fails past the bound.
    void Console(const std::string& line) {
        Daemon->WriteLine(line);
        Probe(line);
    }
    void Probe(const std::string& after) {
        const std::string marker = "probe-" + std::to_string(++FProbes);
        const auto sent = Clock::now();
        Daemon->WriteLine("echo " + marker);
        const auto answer = Daemon->WaitForLine(marker, 10s);
        const auto took = Clock::now() - sent;
        Figures.SlowestAnswer = std::max(Figures.SlowestAnswer, took);
        ++Figures.ConsoleCommands;
        ASSERT_TRUE(answer.has_value()) << "no answer after " << after << "\n" << Tail();
        EXPECT_LE(took, kConsoleAnswersWithin)
            << "the console took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
            << " ms after " << after;
    }
    std::string Tail() {
        const std::string out = Daemon->Output();
        return out.substr(out.size() > 3000 ? out.size() - 3000 : 0) + Daemon->Errors();
    }

    // One step of the console's churn; `step` counts up through the run.
    void Churn(long step, const TLoad::TPorts& ports) {
        const std::string t2 = std::to_string(ports.ChurnedTcp);
        const std::string qv = std::to_string(ports.ClientService);
        const std::string rp = std::to_string(ports.RconPort);
        switch (step % 12) {
            case 0: Console("input.t2.enable"); break;
            case 1: Console("input.t2.close"); break;
            case 2:
                Console("input.t2.destroy");
                Console("input.add t2 tcp " + t2 + " 127.0.0.1");
                Console("input.t2.log.add db mysql h,1,u,p,d");
                Console("input.t2.enable");
                break;
            case 3:
                Console("gs.add churn");
                Console("gs.churn.ip 127.0.0.1");
                Console("gs.churn.port " + std::to_string(step % 24 < 12 ? Silent->Port() : Fast->Port()));
                Console("gs.churn.rconpassword secret");
                Console("gs.churn.gametype q3");
                Console("gs.churn.status.nb");
                Console("gs.churn.say a b c d e f g h i j k l m n o p");
                break;
            case 4: Console("input.qv.disable"); break;
            case 5: Console("input.qv.enable"); break;
            case 6: Console("input.rp.close"); break;
            case 7:
                Console("input.rp.destroy");
                Console("input.add rp gorvin " + rp + " 127.0.0.1");
                Console("input.rp.enable");
                break;
            case 8: Console("gs.churn.destroy"); break;
            case 9:
                Console("input.qv.destroy");
                Console("input.add qv qvserver " + qv + " 127.0.0.1");
                Console("input.qv.enable");
                break;
            case 10:
                Console("timer.maker.destroy");
                Console("timer.add maker 0 1 timer.add kid 1 1 timer.kid.destroy");
                Console("timer.maker.start");
                break;
            case 11: Console("input.rp.enable"); break;
        }
    }

    // One daemon from start to its exit, churned and loaded for `seconds`.
    void Run(int seconds, int clients, bool reboot) {
        const TLoad::TPorts ports{testsupport::FreePort(), testsupport::FreePort(), testsupport::FreePort(),
                                  testsupport::FreePort(true)};
        Daemon = std::make_unique<ChildProcess>(KORVEX_DAEMON, std::vector<std::string>{});
        ASSERT_TRUE(Daemon->WaitForLine("qvServer Korvex").has_value()) << Daemon->Errors();
        const std::string setup[] = {
            "var.sql_command true",
            "input.add t1 tcp " + std::to_string(ports.StableTcp) + " 127.0.0.1",
            "input.t1.enable",
            // Every line the clients send goes to a game server that never answers.
            "input.t1.log.add rw lumbra 127.0.0.1 " + std::to_string(Silent->Port()) + " pw",
            "input.add t2 tcp " + std::to_string(ports.ChurnedTcp) + " 127.0.0.1",
            "input.t2.log.add db mysql h,1,u,p,d",
            "input.t2.enable",
            "input.add qv qvserver " + std::to_string(ports.ClientService) + " 127.0.0.1",
            "input.qv.enable",
            "input.add rp gorvin " + std::to_string(ports.RconPort) + " 127.0.0.1",
            "input.rp.enable",
            "gs.add fast",
            "gs.fast.ip 127.0.0.1",
            "gs.fast.port " + std::to_string(Fast->Port()),
            "gs.fast.rconpassword secret",
            "gs.fast.gametype q3",
            "gs.add silent",
            "gs.silent.ip 127.0.0.1",
            "gs.silent.port " + std::to_string(Silent->Port()),
            "gs.silent.rconpassword secret",
            "gs.silent.gametype q3",
            "timer.add maker 0 1 timer.add kid 1 1 timer.kid.destroy",
            "timer.maker.start",
            "timer.add starter 0 1 timer.kid.start",
            "timer.starter.start",
            "timer.add poll 0 1 gs.silent.status.nb",
            "timer.poll.start",
        };
        for (const auto& line : setup) {
            Console(line);
            if (HasFatalFailure()) return;
        }

        const auto start = Clock::now();
        TLoad load(ports, clients);
        for (long step = 0; Clock::now() - start < std::chrono::seconds(seconds); ++step) {
            Churn(step, ports);
            if (HasFatalFailure()) break;
            std::this_thread::sleep_for(50ms);
        }
        // In the middle of it all: the load goes on while the daemon ends.
        Daemon->WriteLine(reboot ? "reboot" : "shutdown");
        const auto code = Daemon->WaitExit(kExitWithin);
        Figures.Seconds += std::chrono::duration<double>(Clock::now() - start).count();
        load.Stop();
        Figures.ClientCommands += load.Commands();
        ASSERT_TRUE(code.has_value()) << "still running after " << (reboot ? "reboot" : "shutdown") << "\n" << Tail();
        EXPECT_EQ(*code, 0) << Tail();
        EXPECT_NE(Daemon->Output().find("Waiting for all threads to finish\n"), std::string::npos) << Tail();
        for (const char* report : {"Sanitizer", "runtime error"})
            EXPECT_EQ(Daemon->Errors().find(report), std::string::npos) << Daemon->Errors();
        Daemon.reset();
    }

    std::unique_ptr<testsupport::FakeQuakeServer> Fast = std::make_unique<testsupport::FakeQuakeServer>();
    std::unique_ptr<testsupport::FakeUdpServer> Silent = std::make_unique<testsupport::FakeUdpServer>(
        [](const std::string&) { return testsupport::Datagrams{}; });
    std::unique_ptr<ChildProcess> Daemon;
    TRunFigures Figures;
    long FProbes = 0;
};

TEST_F(Stress, TheConsoleKeepsAnsweringUnderChurnAndLoad) {
    const int total = EnvInt("KORVEX_STRESS_SECONDS", 16);
    const int perRun = std::min(total, EnvInt("KORVEX_STRESS_RUN_SECONDS", 8));
    const int clients = EnvInt("KORVEX_STRESS_CLIENTS", 8);
    bool reboot = false;
    for (int done = 0; done < total && !HasFailure(); done += perRun, reboot = !reboot) Run(perRun, clients, reboot);
    const double seconds = Figures.Seconds > 0 ? Figures.Seconds : 1;
    std::printf("stress: %d clients, %.1f minutes, %.0f client commands/s, %.0f console commands/s, "
                "slowest console answer %lld ms\n",
                clients, seconds / 60, static_cast<double>(Figures.ClientCommands) / seconds,
                static_cast<double>(Figures.ConsoleCommands) / seconds,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Figures.SlowestAnswer).count()));
}

}  // namespace
}  // namespace korvex
