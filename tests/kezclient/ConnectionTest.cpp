// The blocking test client against a scripted stand-in daemon on 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "tests/support/qvTestClientConnection.h"

using namespace korvex::testclient;

namespace {

const std::string kKey = "stand-in daemon handshake key, forty-eight chars";

// One listening socket on an ephemeral loopback port; Accept hands out the
// connection with a read time-out so a broken test cannot hang.
class StandInDaemon {
public:
    StandInDaemon() {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_, 4) != 0)
            throw korvex::ESocketError("stand-in daemon cannot listen");
        socklen_t len = sizeof addr;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~StandInDaemon() {
        if (peer_ >= 0) ::close(peer_);
        ::close(listen_);
    }
    std::uint16_t Port() const { return port_; }

    void Accept() {
        peer_ = ::accept(listen_, nullptr, nullptr);
        timeval tv{3, 0};
        ::setsockopt(peer_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    void Send(const std::string& bytes) { ::send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    std::string Read(std::size_t n) {
        std::string out;
        char buf[4096];
        while (out.size() < n) {
            const ssize_t got = ::recv(peer_, buf, std::min(sizeof buf, n - out.size()), 0);
            if (got <= 0) throw korvex::EConnectionClosed("stand-in daemon lost the client");
            out.append(buf, static_cast<std::size_t>(got));
        }
        return out;
    }
    void Hangup() {
        ::close(peer_);
        peer_ = -1;
    }

    // The daemon's half of an accepted handshake; answers the keys it made.
    HandshakeKeys AcceptHandshake() {
        const auto word = static_cast<std::uint32_t>(ReadInt32BE(Read(4)));
        Send(Int32BE(VersionFromWord(word)));
        std::string block(HandshakeBlockSize, '\0');
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 97 + 13) % 255);
        Send(SealHandshakeBlockAsDaemon(block, kKey));
        return KeysFromBlock(block);
    }

private:
    int listen_ = -1;
    int peer_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace

TEST(TestClientConnection, HandshakeThenPacketsBothWays) {
    StandInDaemon daemon;
    std::promise<std::string> clientPlaintext;
    std::thread server([&] {
        daemon.Accept();
        const HandshakeKeys keys = daemon.AcceptHandshake();
        const ClientCipherSession s = keys.MakeSession();
        daemon.Send(s.DaemonSealFrame(EncodePlaintext(StatusPacket{0x1F, 0, "", 0, "", "", {}, {}})));
        daemon.Send(s.DaemonSealFrame(EncodePlaintext(MessagePacket{toclient::Ping, 1234, ""})));
        const std::int32_t length = ReadInt32BE(daemon.Read(4));
        clientPlaintext.set_value(s.DaemonOpenCiphertext(daemon.Read(static_cast<std::size_t>(length))));
    });

    TestClientConnection client(daemon.Port());
    const auto outcome = client.Handshake(20, kKey);
    EXPECT_TRUE(outcome.Accepted);
    EXPECT_EQ(outcome.Answer, 20);
    EXPECT_EQ(client.Keys().Block.find('\xFF'), std::string::npos);

    std::vector<Packet> skipped;
    const MessagePacket ping = client.ReceiveMessage(toclient::Ping, 3000, &skipped);
    EXPECT_EQ(ping.Param, 1234);
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].As<StatusPacket>().Mask, 0x1F);
    EXPECT_EQ(skipped[0].BodyLength, 40);

    client.SendPacket(MessagePacket{todaemon::PingEcho, ping.Param, ""});
    auto got = clientPlaintext.get_future();
    ASSERT_EQ(got.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const Packet echo = DecodePlaintext(got.get());
    EXPECT_EQ(echo.As<MessagePacket>(), (MessagePacket{todaemon::PingEcho, 1234, ""}));
    server.join();
}

TEST(TestClientConnection, RefusedVersionGetsTheDownloadVersionAndTheClose) {
    StandInDaemon daemon;
    std::thread server([&] {
        daemon.Accept();
        daemon.Read(4);
        daemon.Send(Int32BE(30));
        daemon.Hangup();
    });
    TestClientConnection client(daemon.Port());
    const auto outcome = client.Handshake(19, kKey);
    EXPECT_FALSE(outcome.Accepted);
    EXPECT_EQ(outcome.Answer, 30);
    EXPECT_TRUE(client.WaitForClose(3000));
    EXPECT_FALSE(client.HasSession());
    server.join();
}

TEST(TestClientConnection, ATimedOutFrameResumesOnTheNextRead) {
    StandInDaemon daemon;
    std::promise<void> timedOut;
    std::thread server([&, wait = timedOut.get_future()]() mutable {
        daemon.Accept();
        const ClientCipherSession s = daemon.AcceptHandshake().MakeSession();
        const std::string frame = s.DaemonSealFrame(EncodePlaintext(MessagePacket{0, 0, "split across a time-out"}));
        daemon.Send(frame.substr(0, 2));  // half the length prefix
        wait.wait();
        daemon.Send(frame.substr(2, 10));
        daemon.Send(frame.substr(12));
    });
    TestClientConnection client(daemon.Port());
    ASSERT_TRUE(client.Handshake(20, kKey).Accepted);
    EXPECT_THROW(client.ReceivePacket(100), korvex::EReadTimeout);
    timedOut.set_value();
    EXPECT_EQ(client.ReceivePacket(3000).As<MessagePacket>().Text, "split across a time-out");
    server.join();
}

TEST(TestClientConnection, BadFrameLengthsFromTheDaemonAreFaults) {
    for (std::int32_t length : {0, 13, -8}) {
        StandInDaemon daemon;
        std::thread server([&] {
            daemon.Accept();
            daemon.AcceptHandshake();
            daemon.Send(Int32BE(length) + std::string(16, 'x'));
        });
        TestClientConnection client(daemon.Port());
        ASSERT_TRUE(client.Handshake(20, kKey).Accepted);
        EXPECT_THROW(client.ReceivePacket(3000), EClientProtocol) << length;
        server.join();
    }
}

TEST(TestClientConnection, ConnectingToAClosedPortFails) {
    std::uint16_t port;
    {
        StandInDaemon gone;
        port = gone.Port();
    }
    EXPECT_THROW(TestClientConnection(port, 1000), korvex::ESocketError);
}
