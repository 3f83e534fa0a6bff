// The FTP reply and PASV codecs, and the client against a scripted server for
// what a well-behaved server never does (silence, intruders on the data port).
#include "platform/Ftp.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/FakeFloodingFtpServer.h"
#include "support/TestUtil.h"

namespace korvex::platform {
namespace {

using namespace std::string_literals;

std::string Repeat(const std::string& text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

std::vector<FtpReply> ParseAll(const std::string& bytes, bool byteByByte) {
    FtpReplyParser parser;
    if (byteByByte) {
        for (char c : bytes) parser.Feed(std::string_view(&c, 1));
    } else {
        parser.Feed(bytes);
    }
    std::vector<FtpReply> replies;
    while (auto reply = parser.Take()) replies.push_back(*reply);
    return replies;
}

struct ReplyCase {
    const char* Name;
    std::string Bytes;
    std::vector<std::pair<int, std::size_t>> Replies;  // code and number of lines
    std::string FirstDescribed;
};

TEST(FtpReplyParser, SplitsRepliesWhateverTheChunks) {
    const std::vector<ReplyCase> cases = {
        {"one line", "220 ready\r\n", {{220, 1}}, "220 ready"},
        {"bare line feed", "220 ready\n", {{220, 1}}, "220 ready"},
        {"code alone", "200\r\n", {{200, 1}}, "200"},
        {"multi-line", "220-Welcome\r\n to us\r\n220 ready\r\n", {{220, 3}}, "220 Welcome to us ready"},
        {"empty last line", "220-" + std::string(80, 'x') + "\r\n220 \r\n", {{220, 2}}, "220 " + std::string(80, 'x')},
        {"other codes inside", "220-a\r\n230 b\r\n220-c\r\n220 d\r\n", {{220, 4}}, "220 a 230 b c d"},
        {"two in one read", "331 password\r\n230 in\r\n", {{331, 1}, {230, 1}}, "331 password"},
        {"blank lines between", "\r\n\r\n221 bye\r\n", {{221, 1}}, "221 bye"},
        {"control characters", "550 a\x1b[2Jb\tc\r\n", {{550, 1}}, "550 a?[2Jb?c"},
        {"partial line kept", "257 made\r\n25", {{257, 1}}, "257 made"},
    };
    for (const ReplyCase& c : cases) {
        for (bool byteByByte : {false, true}) {
            SCOPED_TRACE(std::string(c.Name) + (byteByByte ? " (byte by byte)" : ""));
            auto replies = ParseAll(c.Bytes, byteByByte);
            ASSERT_EQ(replies.size(), c.Replies.size());
            for (std::size_t i = 0; i < replies.size(); ++i) {
                EXPECT_EQ(replies[i].Code, c.Replies[i].first);
                EXPECT_EQ(replies[i].Lines.size(), c.Replies[i].second);
            }
            EXPECT_EQ(replies[0].Describe(), c.FirstDescribed);
        }
    }
}

TEST(FtpReplyParser, RefusesWhatIsNoReplyAndWhatNeverEnds) {
    std::string manyLines = "220-start\r\n";
    for (std::size_t i = 0; i < kFtpMaxReplyLines; ++i) manyLines += "more\r\n";
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"words", "hello there\r\n"},
        {"two digits", "22 short\r\n"},
        {"class 6", "620 no such class\r\n"},
        {"letter in code", "2a0 x\r\n"},
        {"glued text", "220ready\r\n"},
        {"endless line", "220 " + std::string(kFtpMaxReplyLine + 1, 'a')},
        {"endless reply", manyLines},
        {"second reply bad", "200 ok\r\n<html>\r\n"},
        {"replies nobody takes", Repeat("200 ok\r\n", kFtpMaxReplyLines + 1)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        FtpReplyParser parser;
        EXPECT_THROW(parser.Feed(bytes), EFtpProtocolError);
    }
    // A line exactly at the limit is still a line, and the replies waiting
    // may hold as many lines as one reply may.
    EXPECT_EQ(ParseAll("220 " + std::string(kFtpMaxReplyLine - 4, 'a') + "\r\n", false).size(), 1u);
    EXPECT_EQ(ParseAll(Repeat("200 ok\r\n", kFtpMaxReplyLines), false).size(), kFtpMaxReplyLines);
    // What is taken no longer counts.
    FtpReplyParser parser;
    for (std::size_t i = 0; i < 4 * kFtpMaxReplyLines; ++i) {
        parser.Feed("200 ok\r\n");
        ASSERT_TRUE(parser.Take());
    }
}

TEST(FtpPasv, FindsTheFirstAddressAndPort) {
    struct Case {
        const char* Text;
        bool Found;
        std::array<std::uint8_t, 4> Host;
        std::uint16_t Port;
    };
    const std::vector<Case> cases = {
        {"227 Entering Passive Mode (127,0,0,1,4,1).", true, {127, 0, 0, 1}, 1025},
        {"227 =10,1,2,3,200,10", true, {10, 1, 2, 3}, 51210},
        {"227 1,2 then (192,168,0,9,0,21)", true, {192, 168, 0, 9}, 21},
        {"227 (010,000,000,001,255,255)", true, {10, 0, 0, 1}, 65535},
        {"227 (1,2,3,4,5)", false, {}, 0},
        {"227 (256,0,0,1,4,1)", false, {}, 0},
        {"227 (127,0,0,1,4,256)", false, {}, 0},
        {"227 (127,0,0,1,0,0)", false, {}, 0},
        {"227 (1234,0,0,1,4,1)", false, {}, 0},
        {"227 (127,0,0,1,4,1000)", false, {}, 0},
        {"227 (127,,0,1,4,1)", false, {}, 0},
        {"", false, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        auto address = ParsePasvReply(c.Text);
        ASSERT_EQ(address.has_value(), c.Found);
        if (!c.Found) continue;
        EXPECT_EQ(address->Host, c.Host);
        EXPECT_EQ(address->Port, c.Port);
    }
}

TEST(FtpPort, WritesAddressAndPortAndChecksArguments) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(1025);
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    EXPECT_EQ(FormatPortArgument(address), "127,0,0,1,4,1");

    for (const std::string& bad : {"a\r\nDELE x"s, "a\nb"s, "a\rb"s, "a\0b"s}) EXPECT_FALSE(IsSafeFtpArgument(bad));
    for (const std::string& good : {""s, "shots"s, "a b \"c\"/d"s}) EXPECT_TRUE(IsSafeFtpArgument(good));
}

// A server that answers each command line through `Answer`, on 127.0.0.1.
class ScriptedServer {
public:
    using Answer = std::function<std::string(const std::string& line, int control)>;

    ScriptedServer(std::string greeting, Answer answer) : FGreeting(std::move(greeting)), FAnswer(std::move(answer)) {
        FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(FListener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(FListener, 2);
        socklen_t n = sizeof a;
        ::getsockname(FListener, reinterpret_cast<sockaddr*>(&a), &n);
        Port = ntohs(a.sin_port);
        FThread = std::thread([this] { Serve(); });
    }
    ~ScriptedServer() {
        ::shutdown(FListener, SHUT_RDWR);
        if (FControl >= 0) ::shutdown(FControl, SHUT_RDWR);
        FThread.join();
        ::close(FListener);
        if (FControl >= 0) ::close(FControl);
    }

    int Port = 0;
    std::vector<std::string> Lines;  // read after the client is done

private:
    void Serve() {
        FControl = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (FControl < 0) return;
        Send(FGreeting);
        std::string buffer;
        char chunk[512];
        for (;;) {
            ssize_t got = ::recv(FControl, chunk, sizeof chunk, 0);
            if (got <= 0) return;
            buffer.append(chunk, static_cast<std::size_t>(got));
            for (std::size_t nl; (nl = buffer.find("\r\n")) != std::string::npos;) {
                std::string line = buffer.substr(0, nl);
                buffer.erase(0, nl + 2);
                Lines.push_back(line);
                Send(FAnswer(line, FControl));
            }
        }
    }
    void Send(const std::string& text) {
        if (!text.empty()) ::send(FControl, text.data(), text.size(), MSG_NOSIGNAL);
    }

    std::string FGreeting;
    Answer FAnswer;
    int FListener = -1;
    int FControl = -1;
    std::thread FThread;
};

// Connects from `source` to 127.0.0.1:port.
int ConnectFrom(const char* source, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string LoggedIn(const std::string& line, int = -1) {
    if (line.rfind("USER", 0) == 0) return "230 in\r\n";
    if (line == "TYPE I") return "200 binary\r\n";
    return {};
}

TEST(FtpClientScripted, ASilentServerTimesOutAndLeavesTheClientClosed) {
    ScriptedServer server("220 hi\r\n", [](const std::string& line, int) {
        return line.rfind("USER", 0) == 0 ? "331 say it\r\n" : "";  // PASS is never answered
    });
    FtpTimeouts timeouts;
    timeouts.ReplyMs = 300;
    FtpClient client("127.0.0.1", server.Port, "u", "p", true, timeouts);
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(client.Connect(), EReadTimeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_FALSE(client.Connected());
}

// The owner's stop request ends a wait for a reply long before its time-out.
TEST(FtpClientScripted, AStopRequestEndsTheWaitForAReply) {
    std::atomic<bool> waiting{false};
    ScriptedServer server("220 hi\r\n", [&](const std::string& line, int) {
        if (line.rfind("PASS", 0) == 0) waiting = true;
        return line.rfind("USER", 0) == 0 ? "331 say it\r\n" : "";  // PASS is never answered
    });
    auto stop = std::make_shared<std::atomic<bool>>(false);
    FtpClient client("127.0.0.1", server.Port, "u", "p", true);  // a reply may take 30 s
    client.SetStop(stop);
    auto connected = std::async(std::launch::async, [&] { client.Connect(); });
    while (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop->store(true);
    ASSERT_EQ(connected.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    try {
        connected.get();
        ADD_FAILURE() << "connected";
    } catch (const ESocketError& e) {
        EXPECT_EQ(e.Message, "The FTP exchange was stopped");
    }
    EXPECT_FALSE(client.Connected());
}

TEST(FtpClientScripted, GreetingsOtherThanReadyAreRefusals) {
    for (const char* greeting : {"421 Too many connections\r\n", "530 Not for you\r\n"}) {
        SCOPED_TRACE(greeting);
        ScriptedServer server(greeting, LoggedIn);
        FtpClient client("127.0.0.1", server.Port, "u", "p", true);
        try {
            client.Connect();
            ADD_FAILURE() << "connected";
        } catch (const EFtpError& e) {
            EXPECT_EQ(e.Message, std::string(greeting).substr(0, std::string(greeting).size() - 2));
        }
        EXPECT_FALSE(client.Connected());
    }
}

// In active mode whoever reaches our data port first is not trusted: a
// connection from another address is closed and the server's is taken.
TEST(FtpClientScripted, ActiveModeTakesTheDataConnectionOnlyFromTheServer) {
    std::string received;
    int dataPort = 0;
    ScriptedServer server("220 hi\r\n", [&](const std::string& line, int control) -> std::string {
        if (line.rfind("PORT ", 0) == 0) {
            int h[4], p1, p2;
            if (std::sscanf(line.c_str() + 5, "%d,%d,%d,%d,%d,%d", &h[0], &h[1], &h[2], &h[3], &p1, &p2) != 6)
                return "501 bad\r\n";
            dataPort = p1 * 256 + p2;
            return "200 ok\r\n";
        }
        if (line == "STOR a.bin") {
            ::send(control, "150 go\r\n", 8, MSG_NOSIGNAL);
            int intruder = ConnectFrom("127.0.0.2", dataPort);
            if (intruder < 0) return "425 no intruder connection\r\n";
            ::send(intruder, "junk", 4, MSG_NOSIGNAL);
            int data = ConnectFrom("127.0.0.1", dataPort);
            char chunk[4096];
            // The intruder's connection is closed by the client, never read.
            for (ssize_t got; (got = ::recv(data, chunk, sizeof chunk, 0)) > 0;)
                received.append(chunk, static_cast<std::size_t>(got));
            ::close(data);
            ::close(intruder);
            return "226 done\r\n";
        }
        return LoggedIn(line);
    });
    testsupport::TempDir dir;
    const std::string file = dir.File("a.bin");
    const std::string content = "line\r\n\0binary"s;
    std::ofstream(file, std::ios::binary) << content;
    FtpClient client("127.0.0.1", server.Port, "u", "p", false);
    client.Connect();
    client.Store(file, "a.bin");
    EXPECT_EQ(received, content);
    EXPECT_EQ(client.RefusedDataPeers(), 1);
    EXPECT_TRUE(client.Connected());
}

TEST(FtpClientScripted, AReplyOfClosingEndsTheConnection) {
    ScriptedServer server("220 hi\r\n", [](const std::string& line, int control) -> std::string {
        if (line == "NOOP") {
            ::send(control, "421 Timeout\r\n", 13, MSG_NOSIGNAL);
            ::shutdown(control, SHUT_WR);
            return {};
        }
        return LoggedIn(line);
    });
    FtpClient client("127.0.0.1", server.Port, "u", "p", true);
    client.Connect();
    try {
        client.Noop();
        ADD_FAILURE() << "NOOP answered";
    } catch (const EFtpError& e) {
        EXPECT_EQ(e.Code, 421);
        EXPECT_EQ(e.Message, "421 Timeout");
    }
    EXPECT_FALSE(client.Connected());
}

using testsupport::FakeFloodingFtpServer;

// Runs `exchange` on a thread of its own; a client that never stops reading
// is caught by the bound (the fake stops, which lets the exchange end).
template <class F>
auto Bounded(FakeFloodingFtpServer& server, F exchange) {
    auto done = std::async(std::launch::async, exchange);
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the client kept on reading the flood";
        server.Stop();
    }
    return done.get();
}

// A server that says "220 x" (or longer lines) unasked and without end: the
// client reads a bounded amount, then closes the connection as broken, and
// says why. Short lines fill the queue of replies first, long ones the lines
// or the bytes dropped before a command.
TEST(FtpClientFlooded, AServerThatNeverStopsTalkingIsClosedAsBroken) {
    using From = FakeFloodingFtpServer::FloodFrom;
    const struct {
        const char* Name;
        From When;
        std::string Line;
    } cases[] = {
        {"behind the greeting", From::Greeting, "220 x"},
        {"after the log-in", From::LoggedIn, "220 x"},
        {"while connected", From::Asked, "220 x"},
        {"long lines", From::Asked, "220 " + std::string(100, 'x')},
        {"very long lines", From::Asked, "220 " + std::string(2000, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FakeFloodingFtpServer server(c.When, c.Line);
        FtpClient client("127.0.0.1", server.Port(), "u", "p", true);
        const std::string refusal = Bounded(server, [&]() -> std::string {
            try {
                client.Connect();
                if (c.When == From::Asked) {
                    server.StartFlood();
                    // More waiting than may be dropped, so the first command finds it.
                    testsupport::WaitUntil([&] { return server.BytesSent() > 2 * kFtpMaxUnaskedBytes; }, 10000);
                }
                for (int command = 0; command < 100000; ++command) client.Noop();
                return "never refused";
            } catch (const EFtpProtocolError& e) {
                return e.Message;
            }
        });
        EXPECT_THAT(refusal, ::testing::AnyOf(::testing::HasSubstr("more than 512 lines or 65536 bytes unasked"),
                                              ::testing::HasSubstr("More than 512 lines of FTP replies waiting")));
        EXPECT_FALSE(client.Connected());
        EXPECT_TRUE(testsupport::WaitUntil([&] { return server.ClosedByClient() == 1; }, 10000));
    }
}

// Shutdown does not wait for a flood to be read: with unasked bytes waiting
// and the stop asked for, the client closes instead of reading on.
TEST(FtpClientFlooded, AStopRequestEndsTheReadingOfUnaskedReplies) {
    FakeFloodingFtpServer server(FakeFloodingFtpServer::FloodFrom::Asked);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    FtpClient client("127.0.0.1", server.Port(), "u", "p", true);
    client.SetStop(stop);
    client.Connect();
    server.StartFlood();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return server.BytesSent() > 0; }, 10000));
    stop->store(true);
    EXPECT_FALSE(Bounded(server, [&] { return client.Connected(); }));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return server.ClosedByClient() == 1; }, 10000));
}

}  // namespace
}  // namespace korvex::platform
