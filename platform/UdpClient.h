// A UDP client socket bound to one peer: the system picks the local port and
// the socket is connected to the peer's address, so the kernel drops datagrams
// from any other source. Our stand-in for the socket library's UDP client.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <optional>
#include <string>

#include "base/Exceptions.h"
#include "platform/Socket.h"

namespace korvex::platform {

// A datagram that left only in part.
KORVEX_DECLARE_EXCEPTION(ENotAllBytesSent, ESocketError)

class UdpClient {
public:
    // Resolves host, opens the socket and connects it to host:port at once.
    // Raises ESocketError (unknown host, bad port, no socket).
    UdpClient(const std::string& host, int port);

    const std::string& Host() const { return FHost; }
    int Port() const { return FPort; }
    // The local address the system chose.
    sockaddr_in LocalAddress() const;
    int NativeHandle() const { return FSocket.Get(); }

    // Sends data as one datagram. Raises ENotAllBytesSent when it cannot go out
    // whole, ESocketError on any other failure.
    void Send(const std::string& data);

    // Waits up to timeoutMs for one datagram and answers at most maxBytes of it
    // (the rest of a longer one is lost). Nothing arrived: std::nullopt. A "port
    // unreachable" report of the peer counts as nothing.
    std::optional<std::string> Receive(int timeoutMs, std::size_t maxBytes);

private:
    std::string FHost;
    int FPort;
    sockaddr_in FPeer{};
    SocketFd FSocket;
};

}  // namespace korvex::platform
