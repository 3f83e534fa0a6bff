// A blocking client-program connection to a daemon's client listener on
// 127.0.0.1, for end-to-end tests. Every read takes a time-out in milliseconds
// and raises EReadTimeout when it runs out (bytes already read stay buffered, so
// the next read resumes), EConnectionClosed when the daemon has closed, and
// ESocketError for anything else; protocol faults raise EClientProtocol.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qvTestClientHandshake.h"
#include "qvTestClientPackets.h"

namespace korvex::testclient {

class TestClientConnection {
public:
    static constexpr int DefaultTimeoutMs = 5000;
    // A frame from the daemon longer than this is taken as a fault.
    static constexpr std::int32_t MaxIncomingFrame = 16 << 20;

    struct HandshakeOutcome {
        std::int32_t Answer = 0;  // the integer the daemon wrote back
        bool Accepted = false;    // Answer equalled our version and the block arrived
    };

    // Connects to 127.0.0.1:port within the time-out, from sourceIp when given
    // (any address of 127.0.0.0/8, so that tests of per-address rules such as
    // the flood guard or an access list do not share one address).
    explicit TestClientConnection(std::uint16_t port, int timeoutMs = DefaultTimeoutMs,
                                  std::string_view sourceIp = {});
    ~TestClientConnection();
    TestClientConnection(const TestClientConnection&) = delete;
    TestClientConnection& operator=(const TestClientConnection&) = delete;

    // Raw bytes.
    void SendBytes(std::string_view bytes, int timeoutMs = DefaultTimeoutMs);
    std::string ReadExact(std::size_t count, int timeoutMs = DefaultTimeoutMs);
    std::int32_t ReadInt32(int timeoutMs = DefaultTimeoutMs);  // big-endian
    // True when the daemon closes the connection within the time-out; bytes that
    // arrive meanwhile (and buffered ones) go to *received when given.
    bool WaitForClose(int timeoutMs = DefaultTimeoutMs, std::string* received = nullptr);
    void ShutdownWrite();
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    // "ip:port" of our end, as the daemon names the connection.
    std::string LocalAddress() const;

    // The whole handshake: version word, answer, and when accepted the block,
    // after which the connection's ciphers are set up.
    HandshakeOutcome Handshake(std::int32_t version, std::string_view handshakeKeyText = DefaultHandshakeKey(),
                               int timeoutMs = DefaultTimeoutMs);
    // Its steps, for tests that stop half-way.
    void SendVersionWord(std::uint32_t word);
    const HandshakeKeys& ReadHandshakeBlock(std::string_view handshakeKeyText = DefaultHandshakeKey(),
                                            int timeoutMs = DefaultTimeoutMs);
    void UseKeys(const HandshakeKeys& keys);
    bool HasSession() const { return session_ != nullptr; }
    const HandshakeKeys& Keys() const;
    const ClientCipherSession& Session() const;

    // Frames, after the handshake.
    void SendPacket(const PacketBody& body, std::int32_t flags = 0);
    void SendPlaintext(std::string_view plaintext);
    // Raw frames, for the daemon's checks: a bare length with nothing after
    // it, and a whole frame sent in two parts with a pause between them, in
    // which `duringPause` runs.
    void SendFrameLength(std::uint32_t length);
    void SendPlaintextSplit(std::string_view plaintext, std::size_t firstBytes, const std::function<void()>& duringPause);
    // One frame's ciphertext (length checked: 1..MaxIncomingFrame, whole blocks).
    std::string ReceiveCiphertext(int timeoutMs = DefaultTimeoutMs);
    std::string ReceivePlaintext(int timeoutMs = DefaultTimeoutMs);
    Packet ReceivePacket(int timeoutMs = DefaultTimeoutMs);
    // While set, every ping (message 22) that a Receive* call reads is answered
    // with its value at once, as the client program does, and skipped unless
    // the caller is after it.
    void SetEchoPings(bool echo) { echoPings_ = echo; }
    int PingsEchoed() const { return pingsEchoed_; }

    // Reads packets until one matches; the others go to *skipped when given.
    Packet ReceiveUntil(const std::function<bool(const Packet&)>& match, int timeoutMs = DefaultTimeoutMs,
                        std::vector<Packet>* skipped = nullptr);
    MessagePacket ReceiveMessage(std::int32_t code, int timeoutMs = DefaultTimeoutMs,
                                 std::vector<Packet>* skipped = nullptr);

private:
    // Fills the buffer to `count` bytes or throws; the deadline is absolute (ms).
    void FillBuffer(std::size_t count, std::uint64_t deadline);

    int fd_ = -1;
    std::string buffer_;
    std::optional<std::int32_t> pendingLength_;
    std::optional<HandshakeKeys> keys_;
    std::unique_ptr<ClientCipherSession> session_;
    bool echoPings_ = false;
    int pingsEchoed_ = 0;
};

}  // namespace korvex::testclient
