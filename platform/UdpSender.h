// A UDP socket that sends datagrams to one host and port (IPv4): our stand-in
// for the socket library's UDP client as the log writers use it.
#pragma once

#include <string>

namespace korvex::platform {

class UdpSender {
public:
    // Resolves the host and opens the socket (close-on-exec). Raises
    // ESocketError when the host does not resolve or the port is out of range.
    UdpSender(const std::string& host, int port);
    ~UdpSender();
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;

    // One datagram with exactly these bytes. Raises ESocketError on failure.
    void Send(const std::string& datagram);

    const std::string& Host() const { return FHost; }
    int Port() const { return FPort; }

private:
    std::string FHost;
    int FPort;
    std::string FAddress;
    int FSocket = -1;
};

}  // namespace korvex::platform
