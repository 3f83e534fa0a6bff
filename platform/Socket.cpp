#include "platform/Socket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/Exceptions.h"
#include "platform/Net.h"

namespace korvex::platform {

SocketFd& SocketFd::operator=(SocketFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
}

int SocketFd::Release() {
    int fd = FFd;
    FFd = -1;
    return fd;
}

void SocketFd::Reset(int fd) {
    if (FFd >= 0) ::close(FFd);
    FFd = fd;
}

SocketFd OpenSocket(int type) {
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) throw ESocketError("Could not open a socket: " + ErrorText(errno));
    return SocketFd(fd);
}

sockaddr_in MakeAddress(const std::string& host, int port) {
    if (port < 1 || port > 65535) throw ESocketError("Invalid port " + std::to_string(port));
    std::string dotted = ResolveHostIPv4(host);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, dotted.c_str(), &address.sin_addr) != 1) {
        throw ESocketError("Invalid address '" + host + "'");
    }
    return address;
}

std::string AddressText(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

std::string ErrorText(int error) {
    char buffer[256] = {0};
    // The GNU strerror_r answers a pointer that may or may not be the buffer.
    return ::strerror_r(error, buffer, sizeof buffer);
}

SocketFd ConnectWithin(const sockaddr_in& peer, int timeoutMs, const sockaddr_in* source) {
    SocketFd socket = OpenSocket(SOCK_STREAM | SOCK_NONBLOCK);
    const std::string peerText = AddressText(peer);
    if (source && ::bind(socket.Get(), reinterpret_cast<const sockaddr*>(source), sizeof *source) != 0)
        throw ESocketError("Could not bind to " + AddressText(*source) + ": " + ErrorText(errno));
    if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        if (errno != EINPROGRESS) throw ESocketError("Could not connect to " + peerText + ": " + ErrorText(errno));
        if (WaitFor(socket.Get(), POLLOUT, timeoutMs) == WaitResult::TimedOut) {
            throw ESocketError("Could not connect to " + peerText + ": timed out after " +
                               std::to_string(timeoutMs) + " ms");
        }
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(socket.Get(), SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) throw ESocketError("Could not connect to " + peerText + ": " + ErrorText(error));
    }
    return socket;
}

void SendAll(int fd, std::string_view data, int timeoutMs, const std::string& peerText) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t sent = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (sent >= 0) {
            done += static_cast<std::size_t>(sent);
            continue;
        }
        int error = errno;
        if (error == EINTR) continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            if (WaitFor(fd, POLLOUT, timeoutMs) == WaitResult::TimedOut) {
                throw EReadTimeout("Write to " + peerText + " timed out");
            }
            continue;
        }
        if (error == EPIPE || error == ECONNRESET) {
            throw EConnectionClosed("Connection to " + peerText + " closed by the peer");
        }
        throw ESocketError("Could not write to " + peerText + ": " + ErrorText(error));
    }
}

WaitResult WaitFor(int fd, short events, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        int left = -1;
        if (timeoutMs >= 0) {
            auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            left = rest > 0 ? static_cast<int>(rest) : 0;
        }
        pollfd p{fd, events, 0};
        int rc = ::poll(&p, 1, left);
        if (rc > 0) return WaitResult::Ready;
        if (rc == 0) return WaitResult::TimedOut;
        if (errno != EINTR) throw ESocketError("Waiting on a socket failed: " + ErrorText(errno));
    }
}

}  // namespace korvex::platform
