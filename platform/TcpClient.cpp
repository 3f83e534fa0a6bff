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

void TcpClient::Connect(const std::string& host, int port, int timeoutMs) {
    Disconnect();
    sockaddr_in peer = MakeAddress(host, port);
    SocketFd socket = OpenSocket(SOCK_STREAM | SOCK_NONBLOCK);
    std::string peerText = AddressText(peer);
    if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        if (errno != EINPROGRESS) {
            throw ESocketError("Could not connect to " + peerText + ": " + ErrorText(errno));
        }
        if (WaitFor(socket.Get(), POLLOUT, timeoutMs) == WaitResult::TimedOut) {
            throw ESocketError("Could not connect to " + peerText + ": timed out after " +
                               std::to_string(timeoutMs) + " ms");
        }
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(socket.Get(), SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) throw ESocketError("Could not connect to " + peerText + ": " + ErrorText(error));
    }
    FSocket = std::move(socket);
    FPeerText = peerText;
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
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t sent = ::send(FSocket.Get(), data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (sent >= 0) {
            done += static_cast<std::size_t>(sent);
            continue;
        }
        int error = errno;
        if (error == EINTR) continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            if (WaitFor(FSocket.Get(), POLLOUT, FReadTimeoutMs) == WaitResult::TimedOut) {
                throw EReadTimeout("Write to " + FPeerText + " timed out");
            }
            continue;
        }
        if (error == EPIPE || error == ECONNRESET) {
            throw EConnectionClosed("Connection to " + FPeerText + " closed by the peer");
        }
        throw ESocketError("Could not write to " + FPeerText + ": " + ErrorText(error));
    }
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
