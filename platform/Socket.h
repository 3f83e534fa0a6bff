// Pieces every socket of ours shares: an owning file descriptor, IPv4
// addresses built from a host text and a port, and waits with a time-out.
#pragma once

#include <netinet/in.h>

#include <string>
#include <string_view>

namespace korvex::platform {

// Owns one socket descriptor and closes it once.
class SocketFd {
public:
    SocketFd() = default;
    explicit SocketFd(int fd) : FFd(fd) {}
    ~SocketFd() { Reset(); }
    SocketFd(SocketFd&& other) noexcept : FFd(other.Release()) {}
    SocketFd& operator=(SocketFd&& other) noexcept;
    SocketFd(const SocketFd&) = delete;
    SocketFd& operator=(const SocketFd&) = delete;

    int Get() const { return FFd; }
    bool Valid() const { return FFd >= 0; }
    int Release();
    void Reset(int fd = -1);

private:
    int FFd = -1;
};

// A new IPv4 socket of the given type (SOCK_DGRAM, SOCK_STREAM), close-on-exec.
// Raises ESocketError when the system has none to give.
SocketFd OpenSocket(int type);

// The address of host (a dotted address or a name, looked up as IPv4) and port.
// Raises ESocketError for a name that does not resolve or a port outside 1..65535.
sockaddr_in MakeAddress(const std::string& host, int port);

// "a.b.c.d:port"
std::string AddressText(const sockaddr_in& address);

// The system's text for an errno value.
std::string ErrorText(int error);

enum class WaitResult { Ready, TimedOut };

// A non-blocking TCP connection to peer, established within timeoutMs, from
// the local address `source` when one is given (port 0: any).
// Raises ESocketError when the peer refuses or the time runs out.
SocketFd ConnectWithin(const sockaddr_in& peer, int timeoutMs, const sockaddr_in* source = nullptr);

// Writes every byte to a non-blocking socket; each wait for room gives up
// after timeoutMs (negative: no end). Raises EConnectionClosed when the peer
// has gone, EReadTimeout when it takes nothing, ESocketError else; peerText
// names the peer in the message.
void SendAll(int fd, std::string_view data, int timeoutMs, const std::string& peerText);

// Waits until fd is readable (events POLLIN) or writable (POLLOUT), or until
// timeoutMs have passed; an error or hang-up state counts as ready, so the next
// call on the socket reports it. A negative time-out waits without end.
WaitResult WaitFor(int fd, short events, int timeoutMs);

}  // namespace korvex::platform
