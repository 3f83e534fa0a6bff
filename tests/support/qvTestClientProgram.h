// A client program on a thread of its own, scripted by the test. It answers the
// daemon the way the client program does: a ping is echoed at once, a shot
// request is answered by an announcement of the shot it was given, every piece
// request by those bytes of the image, a status query, a digest query and a
// cheat scan by the answers it was given. On demand it misbehaves (a piece at
// the wrong offset, a piece without data, more bytes than asked for, no answer
// at all). Everything the daemon sends is recorded in order, each packet once
// it has been answered.
//
// Thread-safe: the test sets answers and sends packets while the program's
// thread reads; sends are serialised, so frames stay whole.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qvTestClientConnection.h"

namespace korvex::testclient {

class TestClientProgram {
public:
    enum class PieceFault { None, WrongOffset, NoData, Surplus, Silence };

    struct Shot {
        std::string Image;
        std::int32_t Width = 640, Height = 480, Compression = 25;
        double Time = 45000.5;  // the capture time (days since 1899-12-30)
        // The size announced; none: the image's.
        std::optional<std::int32_t> AnnouncedSize;
    };

    // Connects and shakes hands (throws when refused), then starts serving.
    explicit TestClientProgram(std::uint16_t port, std::int32_t version = 20);
    ~TestClientProgram();
    TestClientProgram(const TestClientProgram&) = delete;
    TestClientProgram& operator=(const TestClientProgram&) = delete;

    // What the next shot request captures; without one, requests go unanswered.
    void SetShot(Shot shot);
    void SetPieceFault(PieceFault fault);
    // The answer to a status query (given the query); none: no answer.
    void SetStatusAnswer(std::function<std::optional<StatusPacket>(const StatusPacket&)> answer);
    // The answer to a digest query.
    void SetDigests(const Digest& process, const Digest& file);
    // The message sent back for a cheat scan; none: no answer.
    void SetScanAnswer(std::optional<MessagePacket> answer);
    void SetEchoPings(bool echo);

    void Send(const PacketBody& body, std::int32_t flags = 0);
    // Announces the shot it holds without being asked.
    void Announce();

    // A copy of what the daemon sent so far.
    std::vector<Packet> Received() const;
    // The first packet from `from` on that matches, within the time-out.
    std::optional<Packet> WaitFor(const std::function<bool(const Packet&)>& match, int timeoutMs = 5000,
                                  std::size_t from = 0) const;
    // Waits until `done` holds for the packets received so far.
    bool WaitUntil(const std::function<bool(const std::vector<Packet>&)>& done, int timeoutMs = 5000) const;
    // Whether the daemon closed the connection (waits up to the time-out).
    bool WaitClosed(int timeoutMs = 5000) const;
    bool Closed() const;

    std::size_t PiecesServed() const { return piecesServed_.load(); }
    std::string LocalAddress() const { return localAddress_; }
    TestClientConnection& Connection() { return connection_; }

    // Shorthands for matching.
    static bool IsMessage(const Packet& p, std::int32_t code);
    static bool IsImageRequest(const Packet& p);
    static bool IsAcknowledgement(const Packet& p);  // Offset -1, Count -1

private:
    void Serve();
    void Answer(const Packet& p);
    void AnswerPiece(const ImagePacket& request);
    void SendLocked(const PacketBody& body, std::int32_t flags = 0);
    QVPacket AnnouncementLocked(std::int32_t method) const;

    TestClientConnection connection_;
    std::string localAddress_;
    mutable std::mutex lock_;  // everything below but the atomics
    mutable std::condition_variable changed_;
    std::mutex sendLock_;
    std::vector<Packet> received_;
    std::optional<Shot> shot_;
    PieceFault fault_ = PieceFault::None;
    std::function<std::optional<StatusPacket>(const StatusPacket&)> statusAnswer_;
    std::optional<ProcessPacket> digests_;
    std::optional<MessagePacket> scanAnswer_;
    bool echoPings_ = true;
    bool closed_ = false;
    std::atomic<std::size_t> piecesServed_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace korvex::testclient
