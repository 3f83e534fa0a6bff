#include "platform/UdpSender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/Exceptions.h"
#include "platform/Net.h"

namespace korvex::platform {

UdpSender::UdpSender(const std::string& host, int port) : FHost(host), FPort(port) {
    if (port < 1 || port > 65535) throw ESocketError("Invalid UDP port " + std::to_string(port));
    FAddress = ResolveHostIPv4(host);
    FSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (FSocket < 0) throw ESocketError(std::string("Cannot open UDP socket: ") + std::strerror(errno));
}

UdpSender::~UdpSender() {
    if (FSocket >= 0) ::close(FSocket);
}

void UdpSender::Send(const std::string& datagram) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(FPort));
    ::inet_pton(AF_INET, FAddress.c_str(), &to.sin_addr);
    ssize_t sent;
    do {
        sent = ::sendto(FSocket, datagram.data(), datagram.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
                        sizeof to);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0)
        throw ESocketError("UDP send to " + FHost + ":" + std::to_string(FPort) + " failed: " + std::strerror(errno));
}

}  // namespace korvex::platform
