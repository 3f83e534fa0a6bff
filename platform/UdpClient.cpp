#include "platform/UdpClient.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <vector>

namespace korvex::platform {

UdpClient::UdpClient(const std::string& host, int port)
    : FHost(host), FPort(port), FPeer(MakeAddress(host, port)), FSocket(OpenSocket(SOCK_DGRAM)) {
    if (::connect(FSocket.Get(), reinterpret_cast<const sockaddr*>(&FPeer), sizeof FPeer) != 0) {
        throw ESocketError("Could not set the UDP peer " + AddressText(FPeer) + ": " + ErrorText(errno));
    }
}

sockaddr_in UdpClient::LocalAddress() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(FSocket.Get(), reinterpret_cast<sockaddr*>(&local), &length);
    return local;
}

void UdpClient::Send(const std::string& data) {
    // A refusal reported by the kernel belongs to an earlier datagram, so the
    // send is tried once more before it counts as failed.
    for (int attempt = 0;; ++attempt) {
        ssize_t sent = ::send(FSocket.Get(), data.data(), data.size(), MSG_NOSIGNAL);
        if (sent >= 0) {
            if (static_cast<std::size_t>(sent) != data.size()) {
                throw ENotAllBytesSent("Not all bytes sent to " + AddressText(FPeer) + ": " + std::to_string(sent) +
                                       " of " + std::to_string(data.size()));
            }
            return;
        }
        int error = errno;
        if (error == EINTR || (error == ECONNREFUSED && attempt == 0)) continue;
        throw ESocketError("Could not send to " + AddressText(FPeer) + ": " + ErrorText(error));
    }
}

std::optional<std::string> UdpClient::Receive(int timeoutMs, std::size_t maxBytes) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<char> buffer(maxBytes > 0 ? maxBytes : 1);
    for (;;) {
        auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (WaitFor(FSocket.Get(), POLLIN, rest > 0 ? static_cast<int>(rest) : 0) == WaitResult::TimedOut) {
            return std::nullopt;
        }
        ssize_t got = ::recv(FSocket.Get(), buffer.data(), maxBytes, MSG_DONTWAIT);
        if (got >= 0) return std::string(buffer.data(), static_cast<std::size_t>(got));
        int error = errno;
        if (error == ECONNREFUSED) return std::nullopt;
        if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK) continue;
        throw ESocketError("Could not receive from " + AddressText(FPeer) + ": " + ErrorText(error));
    }
}

}  // namespace korvex::platform
