#include "tests/support/FakeFloodingFtpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace korvex::testsupport {

FakeFloodingFtpServer::FakeFloodingFtpServer(FloodFrom from, std::string line)
    : FFrom(from), FLine(std::move(line) + "\r\n") {
    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FListener < 0 || ::pipe2(FWake, O_CLOEXEC) != 0 || ::pipe2(FGo, O_CLOEXEC) != 0)
        throw std::runtime_error("flooding FTP server: no socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(FListener, 8) != 0)
        throw std::runtime_error("flooding FTP server: bind failed");
    socklen_t length = sizeof address;
    ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length);
    FPort = ntohs(address.sin_port);
    FThread = std::thread([this] { Loop(); });
}

FakeFloodingFtpServer::~FakeFloodingFtpServer() {
    Stop();
    ::close(FListener);
    for (int fd : {FWake[0], FWake[1], FGo[0], FGo[1]}) ::close(fd);
}

void FakeFloodingFtpServer::Stop() {
    if (FStopped.exchange(true)) return;
    char stop = 1;
    (void)!::write(FWake[1], &stop, 1);
    FThread.join();
}

void FakeFloodingFtpServer::StartFlood() {
    char go = 1;
    (void)!::write(FGo[1], &go, 1);
}

bool FakeFloodingFtpServer::WaitFor(int fd, short events) {
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {FWake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) return false;
        if (fds[0].revents != 0) return true;
    }
}

void FakeFloodingFtpServer::Loop() {
    while (WaitFor(FListener, POLLIN)) {
        const int connection = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0) continue;
        Serve(connection);
        ::close(connection);
    }
}

void FakeFloodingFtpServer::Serve(int connection) {
    const std::string greeting = "220 hi\r\n";
    if (::send(connection, greeting.data(), greeting.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(greeting.size()))
        return;
    if (FFrom != FloodFrom::Greeting) {
        std::string pending;
        char chunk[512];
        for (bool loggedIn = false; !loggedIn;) {
            if (!WaitFor(connection, POLLIN)) return;
            const ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return;
            if (got < 0) continue;
            pending.append(chunk, static_cast<std::size_t>(got));
            for (std::size_t end; (end = pending.find("\r\n")) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 2);
                std::string answer = "500 what\r\n";
                if (line.rfind("USER", 0) == 0) answer = "331 say it\r\n";
                if (line.rfind("PASS", 0) == 0) answer = "230 in\r\n";
                if (line.rfind("TYPE", 0) == 0) {
                    answer = "200 binary\r\n";
                    loggedIn = true;
                }
                if (::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) return;
            }
        }
    }
    if (FFrom == FloodFrom::Asked) {
        if (!WaitFor(FGo[0], POLLIN)) return;
        char go;
        (void)!::read(FGo[0], &go, 1);
    }
    if (Flood(connection)) ++FClosedByClient;
}

bool FakeFloodingFtpServer::Flood(int connection) {
    std::string lines;
    while (lines.size() < 4096) lines += FLine;
    // Each send goes on where the last one stopped, so that every line stays
    // whole.
    std::size_t at = 0;
    for (;;) {
        const ssize_t sent = ::send(connection, lines.data() + at, lines.size() - at, MSG_NOSIGNAL);
        if (sent >= 0) {
            FBytesSent += static_cast<std::uint64_t>(sent);
            at = (at + static_cast<std::size_t>(sent)) % FLine.size();
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EPIPE || errno == ECONNRESET) return true;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (!WaitFor(connection, POLLOUT)) return false;
    }
}

}  // namespace korvex::testsupport
