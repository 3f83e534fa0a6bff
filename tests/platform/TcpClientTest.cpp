#include "platform/TcpClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/Exceptions.h"

namespace korvex::platform {
namespace {

struct Listener {
    explicit Listener(int backlog = 4) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, backlog);
        socklen_t n = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~Listener() {
        if (peer >= 0) ::close(peer);
        ::close(fd);
    }
    void Accept() { peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
    void Send(const std::string& data) { ::send(peer, data.data(), data.size(), MSG_NOSIGNAL); }
    void ClosePeer() {
        ::close(peer);
        peer = -1;
    }
    int fd = -1;
    int peer = -1;
    int port = 0;
};

long MsSince(std::chrono::steady_clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

TEST(TcpClient, ReadsExactCountsAcrossSegments) {
    Listener server;
    TcpClient client;
    client.Connect("127.0.0.1", server.port, 1000);
    client.SetReadTimeout(1000);
    server.Accept();
    server.Send("abcdefgh");
    server.Send("ij");
    EXPECT_EQ(client.ReadExact(3), "abc");
    client.Skip(4);
    EXPECT_EQ(client.ReadExact(3), "hij");
}

// Bytes that came before a time-out are not lost: the next read has them.
TEST(TcpClient, AReadTimeOutKeepsWhatArrived) {
    Listener server;
    TcpClient client;
    client.Connect("127.0.0.1", server.port, 1000);
    client.SetReadTimeout(200);
    server.Accept();
    server.Send("ab");
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(client.ReadExact(4), EReadTimeout);
    EXPECT_GE(MsSince(start), 200);
    server.Send("cd");
    EXPECT_EQ(client.ReadExact(4), "abcd");
}

TEST(TcpClient, APeerThatClosesRaisesConnectionClosed) {
    Listener server;
    TcpClient client;
    client.Connect("127.0.0.1", server.port, 1000);
    client.SetReadTimeout(1000);
    server.Accept();
    server.Send("x");
    server.ClosePeer();
    EXPECT_THROW(client.ReadExact(2), EConnectionClosed);
    // Writing to the gone peer raises instead of killing us with SIGPIPE.
    EXPECT_THROW(
        {
            for (int i = 0; i < 100; ++i) client.Write(std::string(65536, 'w'));
        },
        ESocketError);
}

TEST(TcpClient, ARefusedConnectionRaises) {
    int port;
    {
        Listener gone;
        port = gone.port;
    }
    TcpClient client;
    try {
        client.Connect("127.0.0.1", port, 1000);
        FAIL() << "connected";
    } catch (const ESocketError& e) {
        EXPECT_NE(e.Message.find("refused"), std::string::npos) << e.Message;
    }
    EXPECT_FALSE(client.Connected());
    EXPECT_THROW(client.ReadExact(1), EConnectionClosed);
}

// A listener whose queue is full drops new handshakes, so the connect can
// only end by its time-out.
TEST(TcpClient, AConnectThatGetsNoAnswerTimesOut) {
    Listener server(0);
    std::vector<TcpClient> queued(8);
    int filled = 0;
    for (auto& c : queued) {
        try {
            c.Connect("127.0.0.1", server.port, 200);
            ++filled;
        } catch (const ESocketError&) {
            break;   // the queue is full: what the loop looks for
        }
    }
    ASSERT_LT(filled, 8) << "the listener's queue never filled";
    TcpClient client;
    auto start = std::chrono::steady_clock::now();
    try {
        client.Connect("127.0.0.1", server.port, 300);
        FAIL() << "connected";
    } catch (const ESocketError& e) {
        EXPECT_NE(e.Message.find("timed out"), std::string::npos) << e.Message;
    }
    EXPECT_GE(MsSince(start), 300);
}

}  // namespace
}  // namespace korvex::platform
