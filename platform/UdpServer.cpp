#include "platform/UdpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdint>
#include <memory>

#include "base/Exceptions.h"

namespace korvex::platform {

std::string UdpDatagram::PeerIp() const {
    // By hand: a port names the sender of every datagram, and the library's
    // formatter goes through printf.
    const std::uint32_t address = ntohl(Peer.sin_addr.s_addr);
    char text[INET_ADDRSTRLEN];
    char* out = text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned octet = (address >> shift) & 0xFF;
        if (octet >= 100) *out++ = static_cast<char>('0' + octet / 100);
        if (octet >= 10) *out++ = static_cast<char>('0' + octet / 10 % 10);
        *out++ = static_cast<char>('0' + octet % 10);
        if (shift) *out++ = '.';
    }
    return std::string(text, out);
}

int UdpDatagram::PeerPort() const { return ntohs(Peer.sin_port); }

UdpServer::UdpServer(std::string bindHost, int port) : FBindHost(std::move(bindHost)), FPort(port) {}

UdpServer::~UdpServer() {
    try {
        SetActive(false);
    } catch (...) {
        // Switching off only closes the socket and joins the listening
        // thread; a destructor must not raise, and nothing is left behind.
    }
}

bool UdpServer::Active() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FSocket.Valid();
}

int UdpServer::BoundPort() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FBoundPort;
}

void UdpServer::SetActive(bool active) {
    if (!active) {
        StopListening();
        std::lock_guard<std::mutex> lock(FMutex);
        FSocket.Reset();
        FBoundPort = 0;
        return;
    }
    std::lock_guard<std::mutex> lock(FMutex);
    if (FSocket.Valid()) return;
    if (FPort < 0 || FPort > 65535) throw ESocketError("Invalid port " + std::to_string(FPort));
    SocketFd s = OpenSocket(SOCK_DGRAM);
    // No SO_REUSEADDR: on Linux it would let a second UDP socket share the
    // port and steal its datagrams.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!FBindHost.empty()) address = MakeAddress(FBindHost, 1);
    address.sin_port = htons(static_cast<std::uint16_t>(FPort));
    if (::bind(s.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        int error = errno;
        throw ESocketError("Could not bind socket. Address and port are already in use or not available (" +
                           ErrorText(error) + ")");
    }
    socklen_t len = sizeof address;
    ::getsockname(s.Get(), reinterpret_cast<sockaddr*>(&address), &len);
    FBoundPort = ntohs(address.sin_port);
    FSocket = std::move(s);
}

std::optional<UdpDatagram> UdpServer::Receive(int timeoutMs, std::size_t maxBytes) {
    int fd;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        if (!FSocket.Valid()) throw ESocketError("UDP server is not active");
        fd = FSocket.Get();
    }
    if (WaitFor(fd, POLLIN, timeoutMs) == WaitResult::TimedOut) return std::nullopt;
    UdpDatagram d;
    d.Data.resize(maxBytes + 1);
    socklen_t len = sizeof d.Peer;
    ssize_t n = ::recvfrom(fd, d.Data.data(), d.Data.size(), MSG_DONTWAIT | MSG_TRUNC,
                           reinterpret_cast<sockaddr*>(&d.Peer), &len);
    if (n < 0) {
        if (errno == EAGAIN || errno == EINTR || errno == ECONNREFUSED) return std::nullopt;
        throw ESocketError("Socket Error # " + std::to_string(errno) + " " + ErrorText(errno));
    }
    if (static_cast<std::size_t>(n) > maxBytes)
        throw ESocketError("Datagram of " + std::to_string(n) + " bytes is longer than " + std::to_string(maxBytes));
    d.Data.resize(static_cast<std::size_t>(n));
    return d;
}

void UdpServer::SendTo(const std::string& data, const sockaddr_in& peer) {
    int fd;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        if (!FSocket.Valid()) throw ESocketError("UDP server is not active");
        fd = FSocket.Get();
    }
    ssize_t n = ::sendto(fd, data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&peer),
                         sizeof peer);
    if (n < 0) throw ESocketError("Socket Error # " + std::to_string(errno) + " " + ErrorText(errno));
    if (static_cast<std::size_t>(n) != data.size()) throw ESocketError("Not all bytes sent.");
}

void UdpServer::StartListening(std::function<void(const UdpDatagram&)> handler, std::size_t maxBytes) {
    std::lock_guard<std::mutex> lock(FMutex);
    if (FListener.joinable() || !FSocket.Valid()) return;
    // The thread owns a duplicate of the socket and its own stop flag, so a
    // handler that stops (and frees) the server never leaves it on freed memory.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    FStop = stop;
    auto socket = std::make_shared<SocketFd>(::fcntl(FSocket.Get(), F_DUPFD_CLOEXEC, 0));
    if (!socket->Valid()) throw ESocketError("Could not duplicate the socket: " + ErrorText(errno));
    FListenerSocket = socket;
    // The thread waits in the read itself, up to 100 ms at a time before it
    // looks at its stop flag, and takes every datagram waiting by then in
    // the same call: a busy port spends one system call on a burst, an idle
    // one one per datagram. (Receive polls and never blocks, so the time-out
    // on the shared socket does not reach it.)
    const timeval wait{0, 100000};
    if (::setsockopt(socket->Get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0)
        throw ESocketError("Could not set the read time-out: " + ErrorText(errno));
    FListener = std::thread([socket, stop, handler = std::move(handler), maxBytes] {
        constexpr unsigned kBurst = 16;
        // A read for more than one datagram looks at the queue again after
        // the first, which costs a datagram that comes alone a good part of
        // its answer's time: while they come alone (a read for several got
        // one), only every kProbeEvery-th read asks for more than one.
        constexpr unsigned kProbeEvery = 4;
        bool bursts = false;
        unsigned reads = 0;
        const std::size_t slot = maxBytes + 1;
        std::string buffer(kBurst * slot, '\0');
        sockaddr_in peers[kBurst];
        iovec pieces[kBurst];
        mmsghdr messages[kBurst];
        // One datagram object for all: its text keeps its room from one
        // datagram to the next.
        UdpDatagram d;
        for (unsigned i = 0; i < kBurst; ++i) {
            pieces[i] = {buffer.data() + i * slot, slot};
            messages[i] = {};
            messages[i].msg_hdr.msg_name = &peers[i];
            messages[i].msg_hdr.msg_iov = &pieces[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        while (!stop->load()) {
            // The read writes back only the address lengths (and lengths and flags).
            for (unsigned i = 0; i < kBurst; ++i) messages[i].msg_hdr.msg_namelen = sizeof peers[i];
            const unsigned want = bursts || ++reads % kProbeEvery == 0 ? kBurst : 1;
            const int n = ::recvmmsg(socket->Get(), messages, want, MSG_WAITFORONE | MSG_TRUNC, nullptr);
            if (want > 1 && n > 0) bursts = n > 1;
            for (int i = 0; i < n && !stop->load(); ++i) {
                try {
                    if (messages[i].msg_len > maxBytes) continue;
                    d.Peer = peers[i];
                    d.Data.assign(buffer.data() + static_cast<std::size_t>(i) * slot, messages[i].msg_len);
                    handler(d);
                } catch (...) {
                    // A bad datagram or a failing handler never ends the port;
                    // the handlers report their own failures (this layer has
                    // no log).
                }
            }
        }
    });
}

void UdpServer::StopListening() {
    std::thread listener;
    std::shared_ptr<SocketFd> socket;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        if (FStop) FStop->store(true);
        FStop.reset();
        listener = std::move(FListener);
        socket = std::move(FListenerSocket);
    }
    if (!listener.joinable()) return;
    if (listener.get_id() == std::this_thread::get_id()) {
        // Called from a handler: the thread reads its stop flag before it
        // touches the socket again, so its duplicate may go now. Kept until
        // the thread ends, it would hold the port against a new bind.
        if (socket) socket->Reset();
        listener.detach();
    } else {
        listener.join();
    }
}

}  // namespace korvex::platform
