#include "platform/TcpClient.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "base/Exceptions.h"

namespace korvex::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until deadline (0 when past); -1 when there is none.
int MsLeft(bool bounded, Clock::time_point deadline) {
    if (!bounded) return -1;
    auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return rest > 0 ? static_cast<int>(rest) : 0;
}

}  // namespace

void TcpClient::Connect(const std::string& host, int port, int timeoutMs, const std::string& sourceIp) {
    Disconnect();
    sockaddr_in peer = MakeAddress(host, port);
    sockaddr_in source{};
    if (!sourceIp.empty()) {
        source = MakeAddress(sourceIp, 1);
        source.sin_port = 0;  // any
    }
    FSocket = ConnectWithin(peer, timeoutMs, sourceIp.empty() ? nullptr : &source);
    FPeerText = AddressText(peer);
    FBuffer.clear();
}

void TcpClient::Disconnect() {
    if (FSocket.Valid()) ::shutdown(FSocket.Get(), SHUT_RDWR);
    FSocket.Reset();
    FBuffer.clear();
}

void TcpClient::RequireConnected() const {
    if (!FSocket.Valid()) throw EConnectionClosed("Not connected");
}

void TcpClient::Write(const std::string& data) {
    RequireConnected();
    SendAll(FSocket.Get(), data, FReadTimeoutMs, FPeerText);
}

void TcpClient::Fill(std::size_t wanted, int timeoutMs) {
    const bool bounded = timeoutMs >= 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(bounded ? timeoutMs : 0);
    char chunk[16384];
    while (FBuffer.size() < wanted) {
        ssize_t got = ::recv(FSocket.Get(), chunk, sizeof chunk, 0);
        if (got > 0) {
            FBuffer.append(chunk, static_cast<std::size_t>(got));
            continue;
        }
        if (got == 0) throw EConnectionClosed("Connection to " + FPeerText + " closed by the peer");
        int error = errno;
        if (error == EINTR) continue;
        if (error == ECONNRESET) throw EConnectionClosed("Connection to " + FPeerText + " reset by the peer");
        if (error != EAGAIN && error != EWOULDBLOCK) {
            throw ESocketError("Could not read from " + FPeerText + ": " + ErrorText(error));
        }
        if (WaitFor(FSocket.Get(), POLLIN, MsLeft(bounded, deadline)) == WaitResult::TimedOut) {
            throw EReadTimeout("Read from " + FPeerText + " timed out after " + std::to_string(timeoutMs) + " ms");
        }
    }
}

std::string TcpClient::ReadExact(std::size_t count) {
    RequireConnected();
    Fill(count, FReadTimeoutMs);
    std::string out = FBuffer.substr(0, count);
    FBuffer.erase(0, count);
    return out;
}

void TcpClient::Skip(std::size_t count) {
    RequireConnected();
    while (count > 0) {
        if (FBuffer.empty()) Fill(1, FReadTimeoutMs);
        std::size_t take = std::min(count, FBuffer.size());
        FBuffer.erase(0, take);
        count -= take;
    }
}

}  // namespace korvex::platform
