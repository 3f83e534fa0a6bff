#include "qvTestClientConnection.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/Clock.h"

namespace korvex::testclient {

namespace {

std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

int RemainingMs(std::uint64_t deadline) {
    const std::uint64_t now = platform::MonotonicMs();
    return now >= deadline ? 0 : static_cast<int>(deadline - now);
}

// Waits for `events`; false on time-out.
bool WaitFor(int fd, short events, std::uint64_t deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, RemainingMs(deadline));
        if (rc > 0) return true;
        if (rc == 0) return false;
        if (errno != EINTR) throw ESocketError(ErrnoText("poll"));
    }
}

}  // namespace

TestClientConnection::TestClientConnection(std::uint16_t port, int timeoutMs, std::string_view sourceIp) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw ESocketError(ErrnoText("socket"));
    if (!sourceIp.empty()) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        const std::string ip(sourceIp);
        if (::inet_pton(AF_INET, ip.c_str(), &source.sin_addr) != 1 ||
            (ntohl(source.sin_addr.s_addr) >> 24) != 127) {
            Close();
            throw ESocketError("Source address " + ip + " is not in 127.0.0.0/8");
        }
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
            const std::string msg = ErrnoText(("bind to " + ip).c_str());
            Close();
            throw ESocketError(msg);
        }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::uint64_t deadline = platform::MonotonicMs() + static_cast<std::uint64_t>(timeoutMs);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS) {
            const std::string msg = ErrnoText("connect to 127.0.0.1");
            Close();
            throw ESocketError(msg);
        }
        int err = 0;
        socklen_t len = sizeof err;
        if (!WaitFor(fd_, POLLOUT, deadline)) {
            Close();
            throw ESocketError("connect to 127.0.0.1:" + std::to_string(port) + " timed out");
        }
        ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            Close();
            throw ESocketError("connect to 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(err));
        }
    }
}

TestClientConnection::~TestClientConnection() { Close(); }

void TestClientConnection::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::string TestClientConnection::LocalAddress() const {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len) != 0) return {};
    char text[INET_ADDRSTRLEN] = {0};
    ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(local.sin_port));
}

void TestClientConnection::ShutdownWrite() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void TestClientConnection::SendBytes(std::string_view bytes, int timeoutMs) {
    if (fd_ < 0) throw ESocketError("Not connected");
    const std::uint64_t deadline = platform::MonotonicMs() + static_cast<std::uint64_t>(timeoutMs);
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(fd_, POLLOUT, deadline)) throw EReadTimeout("Send timed out");
            continue;
        }
        if (errno == EPIPE || errno == ECONNRESET) throw EConnectionClosed("Connection closed by the daemon");
        throw ESocketError(ErrnoText("send"));
    }
}

void TestClientConnection::FillBuffer(std::size_t count, std::uint64_t deadline) {
    if (fd_ < 0) throw ESocketError("Not connected");
    char chunk[16384];
    while (buffer_.size() < count) {
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) throw EConnectionClosed("Connection closed by the daemon");
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!WaitFor(fd_, POLLIN, deadline))
                throw EReadTimeout("Read timed out with " + std::to_string(buffer_.size()) + " of " +
                                   std::to_string(count) + " bytes");
            continue;
        }
        if (errno == ECONNRESET) throw EConnectionClosed("Connection reset by the daemon");
        throw ESocketError(ErrnoText("recv"));
    }
}

std::string TestClientConnection::ReadExact(std::size_t count, int timeoutMs) {
    FillBuffer(count, platform::MonotonicMs() + static_cast<std::uint64_t>(timeoutMs));
    std::string out = buffer_.substr(0, count);
    buffer_.erase(0, count);
    return out;
}

std::int32_t TestClientConnection::ReadInt32(int timeoutMs) { return testclient::ReadInt32BE(ReadExact(4, timeoutMs)); }

bool TestClientConnection::WaitForClose(int timeoutMs, std::string* received) {
    const std::uint64_t deadline = platform::MonotonicMs() + static_cast<std::uint64_t>(timeoutMs);
    for (;;) {
        try {
            FillBuffer(buffer_.size() + 1, deadline);
        } catch (const EConnectionClosed&) {
            if (received) *received += buffer_;
            buffer_.clear();
            return true;
        } catch (const EReadTimeout&) {
            if (received) *received += buffer_;
            buffer_.clear();
            return false;
        }
    }
}

// ---- Handshake ------------------------------------------------------------------

void TestClientConnection::SendVersionWord(std::uint32_t word) { SendBytes(Int32BE(static_cast<std::int32_t>(word))); }

const HandshakeKeys& TestClientConnection::ReadHandshakeBlock(std::string_view handshakeKeyText, int timeoutMs) {
    UseKeys(KeysFromEncryptedBlock(ReadExact(HandshakeBlockSize, timeoutMs), handshakeKeyText));
    return *keys_;
}

void TestClientConnection::UseKeys(const HandshakeKeys& keys) {
    keys_ = keys;
    session_ = std::make_unique<ClientCipherSession>(keys.MakeSession());
}

TestClientConnection::HandshakeOutcome TestClientConnection::Handshake(std::int32_t version,
                                                                        std::string_view handshakeKeyText,
                                                                        int timeoutMs) {
    const std::uint64_t deadline = platform::MonotonicMs() + static_cast<std::uint64_t>(timeoutMs);
    SendBytes(VersionHello(version), timeoutMs);
    HandshakeOutcome outcome;
    outcome.Answer = ReadInt32(RemainingMs(deadline));
    if (outcome.Answer != version) return outcome;
    ReadHandshakeBlock(handshakeKeyText, RemainingMs(deadline));
    outcome.Accepted = true;
    return outcome;
}

const HandshakeKeys& TestClientConnection::Keys() const {
    if (!keys_) throw EClientProtocol("No handshake keys yet");
    return *keys_;
}

const ClientCipherSession& TestClientConnection::Session() const {
    if (!session_) throw EClientProtocol("No handshake keys yet");
    return *session_;
}

// ---- Frames ---------------------------------------------------------------------

void TestClientConnection::SendPacket(const PacketBody& body, std::int32_t flags) {
    SendBytes(Session().SealPacket(body, flags));
}

void TestClientConnection::SendPlaintext(std::string_view plaintext) { SendBytes(Session().SealFrame(plaintext)); }

void TestClientConnection::SendFrameLength(std::uint32_t length) { SendBytes(Int32BE(static_cast<std::int32_t>(length))); }

void TestClientConnection::SendPlaintextSplit(std::string_view plaintext, std::size_t firstBytes,
                                              const std::function<void()>& duringPause) {
    const std::string frame = Session().SealFrame(plaintext);
    const std::size_t first = std::min(firstBytes, frame.size());
    SendBytes(std::string_view(frame).substr(0, first));
    if (duringPause) duringPause();
    SendBytes(std::string_view(frame).substr(first));
}

std::string TestClientConnection::ReceiveCiphertext(int timeoutMs) {
    const std::uint64_t deadline = platform::MonotonicMs() + static_cast<std::uint64_t>(timeoutMs);
    if (!pendingLength_) {
        const std::int32_t length = ReadInt32(timeoutMs);
        if (length <= 0 || length > MaxIncomingFrame || length % static_cast<std::int32_t>(CipherBlockSize) != 0)
            throw EClientProtocol("Daemon sent a frame length of " + std::to_string(length));
        pendingLength_ = length;
    }
    std::string ciphertext = ReadExact(static_cast<std::size_t>(*pendingLength_), RemainingMs(deadline));
    pendingLength_.reset();
    return ciphertext;
}

std::string TestClientConnection::ReceivePlaintext(int timeoutMs) {
    return Session().OpenCiphertext(ReceiveCiphertext(timeoutMs));
}

Packet TestClientConnection::ReceivePacket(int timeoutMs) { return DecodePlaintext(ReceivePlaintext(timeoutMs)); }

Packet TestClientConnection::ReceiveUntil(const std::function<bool(const Packet&)>& match, int timeoutMs,
                                          std::vector<Packet>* skipped) {
    const std::uint64_t deadline = platform::MonotonicMs() + static_cast<std::uint64_t>(timeoutMs);
    for (;;) {
        Packet p = ReceivePacket(RemainingMs(deadline));
        if (match(p)) return p;
        if (echoPings_) {
            auto* m = std::get_if<MessagePacket>(&p.Body);
            if (m && m->Code == toclient::Ping) {
                SendPacket(MessagePacket{todaemon::PingEcho, m->Param, ""});
                ++pingsEchoed_;
                continue;
            }
        }
        if (skipped) skipped->push_back(std::move(p));
    }
}

MessagePacket TestClientConnection::ReceiveMessage(std::int32_t code, int timeoutMs, std::vector<Packet>* skipped) {
    return ReceiveUntil(
               [code](const Packet& p) {
                   auto* m = std::get_if<MessagePacket>(&p.Body);
                   return m && m->Code == code;
               },
               timeoutMs, skipped)
        .As<MessagePacket>();
}

}  // namespace korvex::testclient
