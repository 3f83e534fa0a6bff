// One 256 KiB screenshot pulled by the release daemon from a scripted client
// program, at packet size 8192 and upload rate 81920 B/s: the rate reached,
// next to a loop in this program that keeps the same pace (one piece at once,
// then one per timer interval) and does nothing else.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/TcpServer.h"
#include "support/ChildProcess.h"
#include "support/qvTestClientProgram.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kShotBytes = 256 * 1024;
constexpr int kPacketSize = 8192;
constexpr int kUploadRate = 81920;

std::string DaemonPath() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "qvKorvex").string();
}

double Rate(double seconds) { return seconds > 0 ? kShotBytes / seconds : 0; }

// The pace alone: pieces of the packet size, the first at once, the others
// one interval apart.
double PacedLoopSeconds() {
    const auto interval = std::chrono::milliseconds(kPacketSize * 999 / kUploadRate);
    const auto start = Clock::now();
    for (int requested = kPacketSize; requested < kShotBytes; requested += kPacketSize)
        std::this_thread::sleep_for(interval);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
    const int port = [] {
        korvex::platform::TcpServer probe("127.0.0.1", 0, {});
        probe.SetActive(true);
        return probe.BoundPort();
    }();
    korvex::testsupport::ChildProcess daemon(
        DaemonPath(), {"+qvServer.var.set", "ShotPacketSize", std::to_string(kPacketSize), "+qvServer.var.set",
                       "ShotUploadRate", std::to_string(kUploadRate), "+input.add", "qv", "qvserver",
                       std::to_string(port), "127.0.0.1", "+input.qv.floodprotection", "disable"});
    if (!daemon.WaitForLine("disabled", std::chrono::seconds(10))) {
        std::printf("bench_shot_pull: the daemon did not start\n%s%s\n", daemon.Output().c_str(),
                    daemon.Errors().c_str());
        return 1;
    }

    using korvex::testclient::TestClientProgram;
    double seconds = 0;
    std::size_t pieces = 0;
    {
        TestClientProgram client(static_cast<std::uint16_t>(port));
        TestClientProgram::Shot shot;
        shot.Image.resize(kShotBytes);
        for (int i = 0; i < kShotBytes; ++i) shot.Image[static_cast<std::size_t>(i)] = static_cast<char>(i * 7);
        client.SetShot(shot);
        const std::size_t before = client.Received().size();
        const auto start = Clock::now();
        client.Announce();
        if (!client.WaitFor(TestClientProgram::IsAcknowledgement, 60000, before)) {
            std::printf("bench_shot_pull: the shot was not completed (%zu pieces served)\n", client.PiecesServed());
            return 1;
        }
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        pieces = client.PiecesServed();
    }
    daemon.WriteLine("shutdown");
    daemon.WaitExit(std::chrono::seconds(10));

    const double paced = PacedLoopSeconds();
    std::printf("bench_shot_pull: %d KiB, packet size %d, upload rate %d B/s\n", kShotBytes / 1024, kPacketSize,
                kUploadRate);
    std::printf("  qvKorvex      %zu pieces in %.3f s, %.0f B/s\n", pieces, seconds, Rate(seconds));
    std::printf("  paced loop    %.3f s, %.0f B/s\n", paced, Rate(paced));
    std::printf("  ratio         %.3f\n", paced > 0 ? paced / seconds : 0.0);
    return 0;
}
