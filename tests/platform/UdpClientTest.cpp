#include "platform/UdpClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace korvex::platform {
namespace {

// A plain socket on 127.0.0.1 and a free port, standing in for a peer.
struct Peer {
    Peer() {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~Peer() { Close(); }
    void Close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    std::string Take(sockaddr_in* from = nullptr) {
        char buffer[70000];
        sockaddr_in f{};
        socklen_t n = sizeof f;
        ssize_t got = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&f), &n);
        if (from) *from = f;
        return got < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(got));
    }
    void SendTo(const sockaddr_in& to, const std::string& data) {
        ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    int fd = -1;
    int port = 0;
};

long MsSince(std::chrono::steady_clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

TEST(UdpClient, ExchangesDatagramsWithItsPeer) {
    Peer peer;
    UdpClient client("127.0.0.1", peer.port);
    client.Send(std::string("ping\0x", 6));
    sockaddr_in from{};
    EXPECT_EQ(peer.Take(&from), std::string("ping\0x", 6));
    peer.SendTo(from, "pong");
    EXPECT_EQ(client.Receive(1000, 4096), std::optional<std::string>("pong"));
}

TEST(UdpClient, ALongerDatagramIsCutToTheBuffer) {
    Peer peer;
    UdpClient client("127.0.0.1", peer.port);
    client.Send("hello");
    sockaddr_in from{};
    peer.Take(&from);
    peer.SendTo(from, std::string(5000, 'x'));
    peer.SendTo(from, "next");
    EXPECT_EQ(client.Receive(1000, 4096), std::string(4096, 'x'));
    EXPECT_EQ(client.Receive(1000, 4096), std::optional<std::string>("next"));
}

TEST(UdpClient, DatagramsFromAnyOtherSourceAreNotTaken) {
    Peer peer, stranger;
    UdpClient client("127.0.0.1", peer.port);
    client.Send("hello");
    sockaddr_in from{};
    peer.Take(&from);
    stranger.SendTo(from, "spoofed");
    EXPECT_EQ(client.Receive(200, 4096), std::nullopt);
}

TEST(UdpClient, WaitsTheWholeTimeOutForSilence) {
    Peer peer;
    UdpClient client("127.0.0.1", peer.port);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Receive(250, 4096), std::nullopt);
    EXPECT_GE(MsSince(start), 250);
}

// The kernel's "port unreachable" ends the wait as nothing, and the next
// send still goes out.
TEST(UdpClient, AnUnreachablePeerCountsAsNoDatagram) {
    Peer peer;
    const int port = peer.port;
    peer.Close();
    UdpClient client("127.0.0.1", port);
    client.Send("anyone?");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Receive(2000, 4096), std::nullopt);
    EXPECT_LT(MsSince(start), 1500);
    EXPECT_NO_THROW(client.Send("still there?"));
    EXPECT_NO_THROW(client.Send("and again"));
}

TEST(UdpClient, BadAddressesAndOversizedDatagramsRaise) {
    EXPECT_THROW(UdpClient("", 27960), ESocketError);
    EXPECT_THROW(UdpClient("127.0.0.1", 0), ESocketError);
    EXPECT_THROW(UdpClient("127.0.0.1", 65536), ESocketError);
    Peer peer;
    UdpClient client("127.0.0.1", peer.port);
    try {
        client.Send(std::string(70000, 'a'));
        FAIL() << "no error";
    } catch (const ESocketError& e) {
        EXPECT_EQ(e.ClassName(), "ESocketError");
        EXPECT_NE(e.Message.find("127.0.0.1"), std::string::npos) << e.Message;
    }
}

TEST(UdpClient, TheSocketIsClosedOnExec) {
    Peer peer;
    UdpClient client("localhost", peer.port);
    EXPECT_TRUE(::fcntl(client.NativeHandle(), F_GETFD) & FD_CLOEXEC);
    EXPECT_NE(client.LocalAddress().sin_port, 0);
}

}  // namespace
}  // namespace korvex::platform
