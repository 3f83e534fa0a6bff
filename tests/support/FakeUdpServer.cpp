#include "tests/support/FakeUdpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace korvex::testsupport {

FakeUdpServer::FakeUdpServer(Handler handler) : FHandler(std::move(handler)) {
    FSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (FSocket < 0 || ::pipe2(FWake, O_CLOEXEC) != 0) throw std::runtime_error("fake UDP server: no socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("fake UDP server: bind failed");
    }
    socklen_t length = sizeof address;
    ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &length);
    FPort = ntohs(address.sin_port);
    FThread = std::thread([this] { Loop(); });
}

FakeUdpServer::~FakeUdpServer() {
    char stop = 1;
    (void)!::write(FWake[1], &stop, 1);
    FThread.join();
    ::close(FSocket);
    ::close(FWake[0]);
    ::close(FWake[1]);
}

std::vector<std::string> FakeUdpServer::Requests() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FRequests;
}

void FakeUdpServer::SendToLastPeer(const std::string& data) {
    sockaddr_in peer;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        peer = FLastPeer;
    }
    ::sendto(FSocket, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
}

void FakeUdpServer::Loop() {
    std::vector<char> buffer(65536);
    for (;;) {
        pollfd fds[2] = {{FSocket, POLLIN, 0}, {FWake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) return;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        ssize_t got = ::recvfrom(FSocket, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&peer), &length);
        if (got < 0) continue;
        std::string request(buffer.data(), static_cast<std::size_t>(got));
        {
            std::lock_guard<std::mutex> lock(FMutex);
            FRequests.push_back(request);
            FLastPeer = peer;
        }
        for (const Datagram& d : FHandler(request)) {
            if (d.DelayMs > 0) {
                // Stay stoppable while pausing.
                pollfd wake{FWake[0], POLLIN, 0};
                if (::poll(&wake, 1, d.DelayMs) > 0) return;
            }
            ::sendto(FSocket, d.Data.data(), d.Data.size(), 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
        }
    }
}

}  // namespace korvex::testsupport
