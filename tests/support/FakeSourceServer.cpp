#include "tests/support/FakeSourceServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace korvex::testsupport {

namespace {

std::string Le32(std::int32_t value) {
    auto v = static_cast<std::uint32_t>(value);
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

std::int32_t ReadLe32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return static_cast<std::int32_t>(v);
}

void SendAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

FakeSourceServer::FakeSourceServer() : FakeSourceServer(Behaviour{}) {}

FakeSourceServer::FakeSourceServer(Behaviour behaviour) : FBehaviour(std::move(behaviour)) {
    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FListener < 0 || ::pipe2(FWake, O_CLOEXEC) != 0) throw std::runtime_error("fake Source server: no socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(FListener, 8) != 0) {
        throw std::runtime_error("fake Source server: bind failed");
    }
    socklen_t length = sizeof address;
    ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length);
    FPort = ntohs(address.sin_port);
    FThread = std::thread([this] { Loop(); });
}

FakeSourceServer::~FakeSourceServer() {
    char stop = 1;
    (void)!::write(FWake[1], &stop, 1);
    FThread.join();
    ::close(FListener);
    ::close(FWake[0]);
    ::close(FWake[1]);
}

std::vector<FakeSourceServer::Packet> FakeSourceServer::Received() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FReceived;
}

std::vector<std::string> FakeSourceServer::Malformed() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FMalformed;
}

int FakeSourceServer::Connections() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FConnections;
}

std::string FakeSourceServer::Encode(std::int32_t id, std::int32_t type, const std::string& body,
                                     const std::string& second) {
    std::string rest = body + std::string(1, '\0') + second + std::string(1, '\0');
    return EncodeRaw(static_cast<std::int32_t>(8 + rest.size()), id, type, rest);
}

std::string FakeSourceServer::EncodeRaw(std::int32_t size, std::int32_t id, std::int32_t type, const std::string& rest) {
    return Le32(size) + Le32(id) + Le32(type) + rest;
}

void FakeSourceServer::Loop() {
    for (;;) {
        pollfd fds[2] = {{FListener, POLLIN, 0}, {FWake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) return;
        int connection = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        {
            std::lock_guard<std::mutex> lock(FMutex);
            ++FConnections;
        }
        Serve(connection);
        ::close(connection);
    }
}

// False when the peer closed or the server is stopping.
bool FakeSourceServer::ReadAll(int connection, std::string& out, std::size_t count) {
    out.clear();
    char buffer[4096];
    while (out.size() < count) {
        pollfd fds[2] = {{connection, POLLIN, 0}, {FWake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) return false;
        std::size_t want = std::min(sizeof buffer, count - out.size());
        ssize_t n = ::recv(connection, buffer, want, 0);
        if (n <= 0) return false;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

void FakeSourceServer::Serve(int connection) {
    bool authenticated = false;
    for (;;) {
        std::string head;
        if (!ReadAll(connection, head, 4)) return;
        const std::int32_t size = ReadLe32(head, 0);
        if (size < 10 || size > 1 << 20) {
            std::lock_guard<std::mutex> lock(FMutex);
            FMalformed.push_back("size " + std::to_string(size));
            return;
        }
        std::string rest;
        if (!ReadAll(connection, rest, static_cast<std::size_t>(size))) return;
        Packet packet;
        packet.Size = size;
        packet.Id = ReadLe32(rest, 0);
        packet.Type = ReadLe32(rest, 4);
        std::size_t bodyEnd = rest.find('\0', 8);
        bool wellFormed = bodyEnd != std::string::npos && bodyEnd + 2 == rest.size() && rest.back() == '\0';
        if (wellFormed) {
            packet.Body = rest.substr(8, bodyEnd - 8);
            packet.Second = rest.substr(bodyEnd + 1, rest.size() - bodyEnd - 2);
        }
        {
            std::lock_guard<std::mutex> lock(FMutex);
            FReceived.push_back(packet);
            if (!wellFormed) FMalformed.push_back(rest);
            if (packet.Type == 2 && !authenticated) FMalformed.push_back("execute before authentication");
        }
        if (FBehaviour.CloseOnRequest) return;
        if (FBehaviour.Silent) continue;
        std::vector<std::string> answer;
        if (packet.Type == 3) {
            const bool ok = packet.Body == FBehaviour.Password;
            authenticated = ok;
            if (FBehaviour.AuthAnswer) {
                answer = FBehaviour.AuthAnswer(packet.Id, ok);
            } else {
                answer = {Encode(packet.Id, 0, ""), Encode(ok ? packet.Id : -1, 2, "")};
            }
        } else if (packet.Type == 2) {
            if (FBehaviour.ExecAnswer) {
                answer = FBehaviour.ExecAnswer(packet.Id, packet.Body);
            } else if (std::string status = StatusReply(); packet.Body == "status" && !status.empty()) {
                answer = {Encode(packet.Id, 0, status)};
            } else {
                answer = {Encode(packet.Id, 0, "ran " + packet.Body)};
            }
        }
        for (const std::string& bytes : answer) SendAll(connection, bytes);
        const bool dripNow = !FBehaviour.Drip.Piece.empty() &&
                             (packet.Type == 3) == FBehaviour.Drip.AfterAuth && (packet.Type == 3 || packet.Type == 2);
        if (dripNow) {
            DripUntilGone(connection);
            return;
        }
    }
}

bool FakeSourceServer::SendOrStop(int connection, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        pollfd fds[2] = {{connection, POLLOUT, 0}, {FWake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) return false;
        ssize_t n = ::send(connection, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void FakeSourceServer::DripUntilGone(int connection) {
    for (;;) {
        if (FBehaviour.Drip.DelayMs > 0) {
            pollfd wake{FWake[0], POLLIN, 0};
            if (::poll(&wake, 1, FBehaviour.Drip.DelayMs) > 0) return;
        }
        if (!SendOrStop(connection, FBehaviour.Drip.Piece)) return;
    }
}

}  // namespace korvex::testsupport
