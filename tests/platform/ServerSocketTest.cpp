#include <gtest/gtest.h>

#include "support/TestUtil.h"

#include <arpa/inet.h>

#include <atomic>
#include <future>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "base/Exceptions.h"
#include "platform/Socket.h"
#include "platform/TcpClient.h"
#include "platform/TcpServer.h"
#include "platform/UdpClient.h"
#include "platform/UdpServer.h"

namespace korvex::platform {
namespace {

using namespace std::chrono_literals;

std::string ReadLineFrom(TcpClient& client) {
    std::string line;
    for (;;) {
        std::string c = client.ReadExact(1);
        if (c == "\n") return line;
        line += c;
    }
}

using testsupport::WaitUntil;

// A line server: answers every line with "<line>" and counts connects.
struct EchoServer {
    std::atomic<int> connects{0}, disconnects{0};
    std::atomic<int> errors{0};
    TcpServer server{"127.0.0.1", 0,
                     {[this](TcpConnection&) { ++connects; },
                      [this](TcpConnection& c) {
                          try {
                              if (auto line = c.ReadLine(200, 16)) c.Write("<" + *line + ">\r\n");
                          } catch (const EConnectionClosed&) {
                              throw;
                          } catch (const ESocketError&) {
                              ++errors;
                              throw;
                          }
                      },
                      [this](TcpConnection&) { ++disconnects; }}};
    EchoServer() { server.SetActive(true); }
};

TEST(TcpServer, LinesAcrossPartialReadsAndBothLineEnds) {
    EchoServer echo;
    TcpClient client;
    client.SetReadTimeout(2000);
    client.Connect("127.0.0.1", echo.server.BoundPort(), 2000);
    client.Write("a\r\nb\nc");
    EXPECT_EQ(ReadLineFrom(client), "<a>\r");
    EXPECT_EQ(ReadLineFrom(client), "<b>\r");
    std::this_thread::sleep_for(250ms);  // the server's read times out with "c" buffered
    client.Write("d\n\n");
    EXPECT_EQ(ReadLineFrom(client), "<cd>\r");
    EXPECT_EQ(ReadLineFrom(client), "<>\r");
    ASSERT_EQ(echo.server.Connections().size(), 1u);
    auto c = echo.server.Connections()[0];
    EXPECT_EQ(c->PeerIp(), "127.0.0.1");
    EXPECT_EQ(c->LocalPort(), echo.server.BoundPort());
    client.Disconnect();
    EXPECT_TRUE(WaitUntil([&] { return echo.disconnects == 1; }));
    EXPECT_TRUE(WaitUntil([&] { return echo.server.Connections().empty(); }));
}

TEST(TcpServer, AnOverlongLineClosesTheConnection) {
    EchoServer echo;
    TcpClient client;
    client.SetReadTimeout(2000);
    client.Connect("127.0.0.1", echo.server.BoundPort(), 2000);
    client.Write(std::string(40, 'x'));  // no line feed, past the 16-byte cap
    EXPECT_THROW(client.ReadExact(1), EConnectionClosed);
    EXPECT_TRUE(WaitUntil([&] { return echo.disconnects == 1; }));
    EXPECT_EQ(echo.errors, 1);
}

TEST(TcpServer, SwitchingOffEndsEveryConnectionAndFreesThePort) {
    EchoServer echo;
    int port = echo.server.BoundPort();
    std::vector<std::unique_ptr<TcpClient>> clients;
    for (int i = 0; i < 5; ++i) {
        clients.push_back(std::make_unique<TcpClient>());
        clients.back()->SetReadTimeout(2000);
        clients.back()->Connect("127.0.0.1", port, 2000);
    }
    ASSERT_TRUE(WaitUntil([&] { return echo.connects == 5; }));
    auto started = std::chrono::steady_clock::now();
    echo.server.SetActive(false);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
    EXPECT_EQ(echo.disconnects, 5);
    EXPECT_FALSE(echo.server.Active());
    for (auto& c : clients) EXPECT_THROW(c->ReadExact(1), EConnectionClosed);
    // On again, on the same port (address reuse).
    TcpServer again("127.0.0.1", port, {});
    EXPECT_NO_THROW(again.SetActive(true));
}

TEST(TcpServer, ABusyPortFailsToBind) {
    EchoServer echo;
    TcpServer second("127.0.0.1", echo.server.BoundPort(), {});
    EXPECT_THROW(second.SetActive(true), ESocketError);
    EXPECT_FALSE(second.Active());
    TcpServer bad("127.0.0.1", 70000, {});
    EXPECT_THROW(bad.SetActive(true), ESocketError);
}

TEST(TcpServer, AConnectionMaySwitchOffItsOwnServer) {
    std::promise<void> stopped;
    std::unique_ptr<TcpServer> server;
    server = std::make_unique<TcpServer>("127.0.0.1", 0, TcpServer::Handlers{nullptr, [&](TcpConnection& c) {
        if (auto line = c.ReadLine(200)) {
            server->SetActive(false);  // from the server's own thread: no self-wait
            stopped.set_value();
        }
    }, nullptr});
    server->SetActive(true);
    TcpClient client;
    client.Connect("127.0.0.1", server->BoundPort(), 2000);
    client.Write("stop\n");
    EXPECT_EQ(stopped.get_future().wait_for(2s), std::future_status::ready);
    EXPECT_FALSE(server->Active());
    server.reset();
}

TEST(TcpServer, StopListeningKeepsTheConnectionsUntilTheyAreJoined) {
    EchoServer echo;
    const int port = echo.server.BoundPort();
    TcpClient client;
    client.SetReadTimeout(2000);
    client.Connect("127.0.0.1", port, 2000);
    ASSERT_TRUE(WaitUntil([&] { return echo.connects == 1; }));
    echo.server.StopListening();
    EXPECT_FALSE(echo.server.Active());
    TcpClient late;
    EXPECT_THROW(late.Connect("127.0.0.1", port, 500), ESocketError);
    client.Write("still\n");
    EXPECT_EQ(ReadLineFrom(client), "<still>\r");
    echo.server.DisconnectAll();
    echo.server.JoinConnections();
    EXPECT_EQ(echo.disconnects, 1);
    EXPECT_TRUE(echo.server.Connections().empty());
}

TEST(TcpServer, AWriteToAPeerThatReadsNothingGivesUp) {
    std::promise<std::string> failure;
    TcpServer server("127.0.0.1", 0, {[&](TcpConnection& c) {
        try {
            for (int i = 0; i < 256; ++i) c.Write(std::string(1 << 20, 'x'), 200);
            failure.set_value("wrote everything");
        } catch (const ESocketError& e) {
            failure.set_value(e.Message);
        }
    }, nullptr, nullptr});
    server.SetActive(true);
    TcpClient client;  // connects and never reads
    client.Connect("127.0.0.1", server.BoundPort(), 2000);
    auto result = failure.get_future();
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(result.get(), "Write timed out: the peer takes no data");
}

// A line server whose waiting connections are read by the reader thread:
// lines starting with "r" are answered there, those starting with "s"
// swallowed there, the rest handled by the connection's own thread, which
// also counts the waits that ended without input. A connection's thread
// starts reading once `admitted`.
struct ReaderServer {
    std::atomic<int> disconnects{0}, emptyWaits{0}, ownLines{0}, swallowed{0};
    std::atomic<std::size_t> swallowedBytes{0};  // the last swallowed line's
    std::atomic<bool> admitted{true};
    std::atomic<std::thread::id> readerThread{};
    std::atomic<std::size_t> leftBuffered{0};  // by the handler, when it keeps the connection
    // Held by the reader thread's handler alone: expired once no reader thread is left.
    std::shared_ptr<int> handlerToken = std::make_shared<int>(0);
    int waitMs = -1;
    TcpServer server{"127.0.0.1", 0,
                     {[this](TcpConnection&) { WaitUntil([this] { return admitted.load(); }, 10000); },
                      [this](TcpConnection& c) {
                          if (!c.WaitForData(waitMs)) {
                              ++emptyWaits;
                              return;
                          }
                          if (auto line = c.ReadLine(2000)) {
                              ++ownLines;
                              c.Write("[" + *line + "]\n");
                          }
                      },
                      [this](TcpConnection&) { ++disconnects; }, nullptr,
                      [this, token = handlerToken](TcpConnection& c) {
                          readerThread = std::this_thread::get_id();
                          while (c.Buffered().find('\n') != std::string_view::npos) {
                              if (c.Buffered()[0] == 's') {
                                  swallowedBytes = c.ReadLine(0, 1 << 20)->size();
                                  ++swallowed;
                                  continue;
                              }
                              if (c.Buffered()[0] != 'r') return false;
                              c.Write("<" + *c.ReadLine(0) + ">\n");
                          }
                          leftBuffered = c.Buffered().size();
                          return true;
                      }}};
    explicit ReaderServer(int waitMs = -1) : waitMs(waitMs) { server.SetActive(true); }
};

TEST(TcpServer, TheReaderThreadReadsForAWaitingConnectionAndHandsItBack) {
    ReaderServer reader;
    TcpClient client;
    client.SetReadTimeout(2000);
    client.Connect("127.0.0.1", reader.server.BoundPort(), 2000);
    // Handled on the reader thread, also a line that comes in pieces.
    client.Write("r1\nr");
    client.Write("2\n");
    EXPECT_EQ(ReadLineFrom(client), "<r1>");
    EXPECT_EQ(ReadLineFrom(client), "<r2>");
    EXPECT_EQ(reader.ownLines, 0);
    EXPECT_NE(reader.readerThread.load(), std::thread::id{});
    // Refused there: the own thread goes on from what was buffered, and the
    // connection waits on the reader thread again afterwards.
    client.Write("own\n");
    EXPECT_EQ(ReadLineFrom(client), "[own]");
    client.Write("r3\n");
    EXPECT_EQ(ReadLineFrom(client), "<r3>");
    EXPECT_EQ(reader.ownLines, 1);
    // A wake-up ends the wait on the own thread as one without input, also
    // with part of a line buffered; the own thread then reads the rest.
    auto connections = reader.server.Connections();
    ASSERT_EQ(connections.size(), 1u);
    connections[0]->Wake();
    ASSERT_TRUE(WaitUntil([&] { return reader.emptyWaits == 1; }));
    client.Write("r4\n");
    EXPECT_EQ(ReadLineFrom(client), "<r4>");
    client.Write("r");
    ASSERT_TRUE(WaitUntil([&] { return reader.leftBuffered == 1; }));
    connections[0]->Wake();
    ASSERT_TRUE(WaitUntil([&] { return reader.emptyWaits == 2; }));
    client.Write("5\n");
    EXPECT_EQ(ReadLineFrom(client), "[r5]");
}

TEST(TcpServer, AWaitOnTheReaderThreadEndsOnItsTimeOut) {
    ReaderServer reader(20);
    TcpClient client;
    client.SetReadTimeout(2000);
    client.Connect("127.0.0.1", reader.server.BoundPort(), 2000);
    ASSERT_TRUE(WaitUntil([&] { return reader.emptyWaits >= 2; }));
    client.Write("r1\nown\n");
    EXPECT_EQ(ReadLineFrom(client), "<r1>");
    EXPECT_EQ(ReadLineFrom(client), "[own]");
}

TEST(TcpServer, ConnectionsWaitingOnTheReaderThreadEnd) {
    ReaderServer reader;
    const int port = reader.server.BoundPort();
    std::vector<std::unique_ptr<TcpClient>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<TcpClient>());
        clients.back()->SetReadTimeout(2000);
        clients.back()->Connect("127.0.0.1", port, 2000);
        clients.back()->Write("r\n");
        EXPECT_EQ(ReadLineFrom(*clients.back()), "<r>");
    }
    // The peer closes; the server disconnects one; the rest go when it is
    // switched off.
    clients[0]->Disconnect();
    ASSERT_TRUE(WaitUntil([&] { return reader.server.Connections().size() == 3; }));
    EXPECT_EQ(reader.disconnects, 1);
    auto connections = reader.server.Connections();
    connections[0]->Disconnect();
    ASSERT_TRUE(WaitUntil([&] { return reader.disconnects == 2; }));
    connections.clear();
    reader.server.SetActive(false);
    EXPECT_EQ(reader.disconnects, 4);
    EXPECT_TRUE(reader.server.Connections().empty());
    // On again: a new reader thread serves the new connections.
    reader.server.SetActive(true);
    TcpClient again;
    again.SetReadTimeout(2000);
    again.Connect("127.0.0.1", reader.server.BoundPort(), 2000);
    again.Write("r\n");
    EXPECT_EQ(ReadLineFrom(again), "<r>");
}

TEST(TcpServer, TheReaderThreadReadsTheLastInputAndTheHangUpThatCameWithIt) {
    // A short line, and one that takes several reads.
    for (const std::size_t length : {std::size_t{1}, std::size_t{50000}}) {
        SCOPED_TRACE(length);
        ReaderServer reader;
        reader.admitted = false;
        TcpClient client;
        client.SetReadTimeout(2000);
        client.Connect("127.0.0.1", reader.server.BoundPort(), 2000);
        // The line and the hang-up wait in the socket when the connection's
        // thread first waits: one edge reports both.
        client.Write("s" + std::string(length - 1, 'x') + "\n");
        client.Disconnect();
        ASSERT_TRUE(WaitUntil([&] { return reader.server.Connections().size() == 1; }));
        reader.admitted = true;
        EXPECT_TRUE(WaitUntil([&] { return reader.disconnects == 1; }, 10000));
        EXPECT_EQ(reader.swallowed, 1);
        EXPECT_EQ(reader.swallowedBytes, length);
        EXPECT_EQ(reader.ownLines, 0);
    }
}

TEST(TcpServer, AWakeUpAsTheConnectionGoesBackToWaitIsNotLost) {
    ReaderServer reader;
    TcpClient client;
    client.SetReadTimeout(2000);
    client.Connect("127.0.0.1", reader.server.BoundPort(), 2000);
    client.Write("r\n");
    EXPECT_EQ(ReadLineFrom(client), "<r>");
    auto connections = reader.server.Connections();
    ASSERT_EQ(connections.size(), 1u);
    // Each wake-up comes the moment the previous wait ended, while the
    // thread is on its way into the next one.
    for (int i = 1; i <= 3000; ++i) {
        connections[0]->Wake();
        const auto giveUp = std::chrono::steady_clock::now() + 10s;
        while (reader.emptyWaits < i && std::chrono::steady_clock::now() < giveUp) {
        }
        ASSERT_EQ(reader.emptyWaits, i) << "wake-up " << i << " was lost";
    }
}

TEST(TcpServer, StopListeningAndOnAgainKeepOneReaderThreadThatEndsWithTheServer) {
    auto reader = std::make_unique<ReaderServer>();
    std::weak_ptr<int> handler = reader->handlerToken;
    reader->handlerToken.reset();
    TcpClient before;
    before.SetReadTimeout(2000);
    before.Connect("127.0.0.1", reader->server.BoundPort(), 2000);
    before.Write("r1\n");
    EXPECT_EQ(ReadLineFrom(before), "<r1>");
    reader->server.StopListening();
    reader->server.SetActive(true);
    TcpClient after;
    after.SetReadTimeout(2000);
    after.Connect("127.0.0.1", reader->server.BoundPort(), 2000);
    after.Write("r2\n");
    EXPECT_EQ(ReadLineFrom(after), "<r2>");
    before.Write("r3\n");
    EXPECT_EQ(ReadLineFrom(before), "<r3>");
    reader.reset();
    EXPECT_TRUE(handler.expired()) << "a reader thread outlived its server";
}

TEST(TcpServer, WriteNowTakesWhatTheSocketTakesAndNeverWaits) {
    std::promise<std::pair<std::size_t, std::size_t>> small;
    std::promise<std::size_t> big, closed;
    TcpServer server("127.0.0.1", 0, {[&](TcpConnection& c) {
        small.set_value({c.WriteNow("hello"), 5});
        // The peer reads nothing from here on: the socket fills, and the
        // write answers what went in instead of waiting.
        const std::string block(64 << 20, 'x');
        big.set_value(c.WriteNow(block));
        c.Disconnect();
        closed.set_value(c.WriteNow("more"));
    }, nullptr, nullptr});
    server.SetActive(true);
    TcpClient client;
    client.SetReadTimeout(2000);
    client.Connect("127.0.0.1", server.BoundPort(), 2000);
    auto [sent, size] = small.get_future().get();
    EXPECT_EQ(sent, size);
    EXPECT_EQ(client.ReadExact(5), "hello");
    // A guard against a write that waits, not a measure: a sanitizer build on
    // a loaded machine takes seconds to make and hand over 64 MiB.
    auto partial = big.get_future();
    ASSERT_EQ(partial.wait_for(60s), std::future_status::ready);
    const std::size_t taken = partial.get();
    EXPECT_GT(taken, 0u);
    EXPECT_LT(taken, std::size_t{64} << 20);
    EXPECT_EQ(closed.get_future().get(), 0u);
}

TEST(UdpDatagram, NamesItsSenderInDottedDecimal) {
    const struct {
        std::uint32_t Address;
        const char* Text;
    } cases[] = {
        {0x00000000u, "0.0.0.0"},         {0x7F000001u, "127.0.0.1"},   {0x0A0009FFu, "10.0.9.255"},
        {0xC0A8640Au, "192.168.100.10"}, {0xFFFFFFFFu, "255.255.255.255"}, {0x01631400u, "1.99.20.0"},
    };
    for (const auto& c : cases) {
        UdpDatagram d;
        d.Peer.sin_addr.s_addr = htonl(c.Address);
        EXPECT_EQ(d.PeerIp(), c.Text);
    }
}

TEST(UdpServer, ReceivesAnswersAndRefusesOverlongDatagrams) {
    UdpServer server("127.0.0.1", 0);
    EXPECT_THROW(server.Receive(10, 100), ESocketError);  // not active yet
    server.SetActive(true);
    EXPECT_FALSE(server.Receive(10, 100).has_value());
    UdpClient client("127.0.0.1", server.BoundPort());
    client.Send("status");
    auto d = server.Receive(1000, 100);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->Data, "status");
    EXPECT_EQ(d->PeerIp(), "127.0.0.1");
    server.SendTo("ok\n", d->Peer);
    EXPECT_EQ(client.Receive(1000, 100).value_or(""), "ok\n");
    client.Send(std::string(101, 'x'));
    EXPECT_THROW(server.Receive(1000, 100), ESocketError);
    client.Send("next");
    EXPECT_EQ(server.Receive(1000, 100)->Data, "next");  // the long one is gone
    UdpServer busy("127.0.0.1", server.BoundPort());
    // A second socket on the same port would steal its datagrams: refused.
    EXPECT_THROW(busy.SetActive(true), ESocketError);
}

TEST(UdpServer, ListeningThreadAnswersAndMayStopItself) {
    auto server = std::make_unique<UdpServer>("127.0.0.1", 0);
    server->SetActive(true);
    std::promise<void> stopped;
    server->StartListening(
        [&](const UdpDatagram& d) {
            server->SendTo("re:" + d.Data, d.Peer);
            if (d.Data == "stop") {
                server->StopListening();
                stopped.set_value();
            }
        },
        64);
    UdpClient client("127.0.0.1", server->BoundPort());
    client.Send("one");
    EXPECT_EQ(client.Receive(1000, 64).value_or(""), "re:one");
    client.Send("stop");
    EXPECT_EQ(client.Receive(1000, 64).value_or(""), "re:stop");
    EXPECT_EQ(stopped.get_future().wait_for(2s), std::future_status::ready);
    server.reset();  // the detached thread must not touch the freed server
    std::this_thread::sleep_for(150ms);
}

// A port switched off from its own request may be switched on again from
// another thread while that request is still finishing.
TEST(UdpServer, APortStoppedByItsOwnHandlerMayBeBoundAgainAtOnce) {
    auto server = std::make_unique<UdpServer>("127.0.0.1", 0);
    server->SetActive(true);
    const int port = server->BoundPort();
    // The handler goes on running on a detached thread: it holds what it
    // touches after stopping, and the test waits for it to end.
    auto off = std::make_shared<std::promise<void>>();
    auto reopened = std::make_shared<std::promise<void>>();
    auto done = std::make_shared<std::promise<void>>();
    std::shared_future<void> reopenedFuture = reopened->get_future().share();
    UdpServer* raw = server.get();
    server->StartListening(
        [raw, off, reopenedFuture, done](const UdpDatagram&) {
            raw->SetActive(false);
            off->set_value();
            reopenedFuture.wait_for(2s);  // the handler is still running meanwhile
            done->set_value();
        },
        64);
    UdpClient client("127.0.0.1", port);
    client.Send("stop");
    ASSERT_EQ(off->get_future().wait_for(2s), std::future_status::ready);
    UdpServer again("127.0.0.1", port);
    EXPECT_NO_THROW(again.SetActive(true));
    reopened->set_value();
    EXPECT_EQ(done->get_future().wait_for(2s), std::future_status::ready);
    server.reset();
    std::this_thread::sleep_for(150ms);  // the thread ends after its handler returns
}

}  // namespace
}  // namespace korvex::platform
