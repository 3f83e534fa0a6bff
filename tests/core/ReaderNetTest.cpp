#include "core/ReaderNet.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>

#include "LogRecorder.h"
#include "core/Alias.h"
#include "core/Command.h"
#include "base/Exceptions.h"
#include "core/Variables.h"
#include "core/Writer.h"
#include "platform/TcpServer.h"
#include "platform/ThreadTracker.h"
#include "platform/UdpClient.h"
#include "platform/UdpServer.h"
#include "support/ChildProcess.h"
#include "support/LineClient.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;
using testing::Record;
using testing::WaitUntil;
using testsupport::LineClient;

bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

struct TConnectionView {
    int Id = 0;
    std::string Name;
    int PeerPort = 0;
};

class NetInputTest : public testing::InputRootsFixture {
protected:
    void SetUp() override {
        InputRootsFixture::SetUp();
        RegisterNetworkInputs();
    }
    void TearDown() override {
        InputRootsFixture::TearDown();
        RegisterReaderKind("tcp", {});
        RegisterReaderKind("udp", {});
        for (const char* selection : {"tcp", "udp", "tcpconnection"}) RegisterReaderClass(selection, {});
        SetAccessListFactory({});
    }

    // Adds and enables a listener on a port the system picks; answers the port.
    int AddTcp(const std::string& name = "t") {
        EXPECT_EQ(Execute("input.add " + name + " tcp 0 127.0.0.1", nullptr), "input.\"" + name + "\"");
        EXPECT_EQ(Execute("input." + name + ".enable", nullptr), "enabled");
        TLockHold hold(GlobalCommandLock());
        auto* tcp = dynamic_cast<TReaderTcp*>(Inputs->FindByName(name));
        return tcp ? tcp->BoundPort() : 0;
    }
    // On a fixed port: switched off and on again, it must come back on the same one.
    int AddUdp(const std::string& name = "u") {
        const std::string port = std::to_string(testsupport::FreePort(true));
        EXPECT_EQ(Execute("input.add " + name + " udp " + port + " 127.0.0.1", nullptr), "input.\"" + name + "\"");
        EXPECT_EQ(Execute("input." + name + ".enable", nullptr), "enabled");
        TLockHold hold(GlobalCommandLock());
        auto* udp = dynamic_cast<TReaderUdp*>(Inputs->FindByName(name));
        return udp ? udp->BoundPort() : 0;
    }
    std::shared_ptr<testing::TRecordedLines> RecordInput(const std::string& name) {
        TLockHold hold(GlobalCommandLock());
        return Record(Inputs->FindByName(name)->Log());
    }
    std::vector<TConnectionView> Connections() {
        TLockHold hold(GlobalCommandLock());
        std::vector<TConnectionView> views;
        for (int i = 0; TReader* input = Inputs->Reader(i); ++i)
            if (auto* c = dynamic_cast<TReaderTcpConnection*>(input)) views.push_back({c->Id(), c->Name(), c->PeerPort()});
        return views;
    }
    std::string Var(const std::string& name) {
        TLockHold hold(GlobalCommandLock());
        return GetGlobalVariableList()->GetPair(name);
    }
    // Lines received by the input of that id.
    int LinesReceived(int id) {
        TLockHold hold(GlobalCommandLock());
        TReader* input = Inputs->FindByID(id);
        return input ? input->LinesRecv() : -1;
    }
    // A line and its answer, which must come.
    static std::string Ask(LineClient& client, const std::string& line) {
        client.SendLine(line);
        return client.ReadLine().value_or("(no answer)");
    }

};

TEST_F(NetInputTest, ATcpSessionAnswersEveryLineAndTheListenerLogsTheConnection) {
    const int port = AddTcp();
    auto log = RecordInput("t");
    LineClient client(port);
    EXPECT_EQ(Ask(client, "echo a"), "a\r\n");
    client.Send("null\n");  // a bare line feed ends a line too; no output gives an empty line
    EXPECT_EQ(client.ReadLine(), "\r\n");
    client.Send("echo  b c\n");
    EXPECT_EQ(client.ReadLine(), " b c\r\n");

    const auto connections = Connections();
    ASSERT_EQ(connections.size(), 1u);
    const TConnectionView c = connections[0];
    const std::string peer = "127.0.0.1:" + std::to_string(c.PeerPort);
    const std::string id = "input.[" + std::to_string(c.Id) + "]";
    EXPECT_EQ(c.Name, "Connection from " + peer + " to 127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(Execute(id + ".info", nullptr),
              "Listener: Tcp connection from " + peer + " to 127.0.0.1:" + std::to_string(port) +
                  " 3 line(s) received and 3 line(s) sent [Enabled]");
    // Its log is the listener's, under the listener's path.
    EXPECT_EQ(Execute(id + ".log.self", nullptr), "input.\"t\".log");
    EXPECT_EQ(Execute("input.alltcp.self", nullptr), "[1] t\n    input.\"t\"\n\n");
    EXPECT_EQ(Execute("input.alltcpconnection.self", nullptr),
              "[" + std::to_string(c.Id) + "] " + c.Name + "\n    input.\"" + c.Name + "\"\n\n");
    EXPECT_EQ(Inputs->Settings().find("Connection"), std::string::npos) << "connections save nothing";
    EXPECT_EQ(Execute("input.t", nullptr), "Listener: Tcp Listen, port: 0 Bind IP: 127.0.0.1 0 line(s) received and "
                                           "0 line(s) sent [Enabled]");

    client.Socket().Disconnect();
    ASSERT_TRUE(WaitUntil([&] { return Connections().empty(); }));
    EXPECT_EQ(Execute("input.list", nullptr), "[1] t\n");
    const std::vector<std::pair<std::string, int>> expected = {
        {"Connection from " + peer + " established", MSG_GENERAL},
        {"echo a", MSG_LINE_RECEIVED},
        {"a", MSG_LINE_SENT},
        {"null", MSG_LINE_RECEIVED},
        {"", MSG_LINE_SENT},
        {"echo  b c", MSG_LINE_RECEIVED},
        {" b c", MSG_LINE_SENT},
        {"Connection " + peer + " disconnected", MSG_GENERAL},
    };
    EXPECT_EQ(log->Copy(), expected);
}

TEST_F(NetInputTest, ConnectionsTakeTheListenersPasswordAndRootAndExitCloses) {
    const int port = AddTcp();
    EXPECT_EQ(Execute("input.t.password Sekrit42", nullptr), "Password changed");
    EXPECT_EQ(Execute("input.t.defaultroot var", nullptr), "Default root changed to \"var\"");
    auto log = RecordInput("t");
    LineClient client(port);
    EXPECT_EQ(Ask(client, "set x 1"), "Wrong password\r\n");
    EXPECT_EQ(Var("x"), "");
    EXPECT_EQ(Ask(client, "sekrit42 set x 1"), "variable \"x\" set as \"1\"\r\n");
    EXPECT_EQ(Var("x"), "1");
    EXPECT_EQ(Ask(client, "Sekrit42 exit"), "Closing connection\r\n");
    EXPECT_TRUE(client.WaitClosed());
    ASSERT_TRUE(WaitUntil([&] { return Connections().empty(); }));
    EXPECT_TRUE(log->Has("set x 1"));
    for (const auto& line : log->Texts()) EXPECT_EQ(LowerCaseAscii(line).find("sekrit"), std::string::npos) << line;
}

// Guessing the password: the fifth wrong one within a minute locks the
// address out of the input for a minute (one line in its log), the right
// password included, whatever connection it comes over; four typos before
// the right one change nothing.
TEST_F(NetInputTest, FiveWrongPasswordsLockTheAddressOut) {
    for (const std::string kind : {"tcp", "udp"}) {
        SCOPED_TRACE(kind);
        const std::string name = "g" + kind;
        const int port = kind == "tcp" ? AddTcp(name) : AddUdp(name);
        EXPECT_EQ(Execute("input." + name + ".password Right1", nullptr), "Password changed");
        auto log = RecordInput(name);
        std::unique_ptr<platform::UdpClient> udp;
        if (kind == "udp") udp = std::make_unique<platform::UdpClient>("127.0.0.1", port);
        // Each line over a connection of its own: the listener counts them all.
        auto ask = [&](const std::string& line) -> std::string {
            if (udp) {
                udp->Send(line);
                return Trim(udp->Receive(2000, 8192).value_or("(no answer)"));
            }
            LineClient client(port);
            return Trim(Ask(client, line));
        };
        for (int i = 0; i < 4; ++i) EXPECT_EQ(ask("wrong" + std::to_string(i) + " echo no"), "Wrong password");
        EXPECT_EQ(ask("Right1 echo yes"), "yes");
        EXPECT_EQ(ask("wrong4 echo no"), "Wrong password");
        EXPECT_EQ(ask("Right1 echo yes"), "Wrong password");
        EXPECT_EQ(ask("wrong5 echo no"), "Wrong password");
        const std::string locked = "127.0.0.1: 5 wrong passwords within a minute, refused for the next 60 seconds";
        const auto texts = log->Texts();
        EXPECT_EQ(std::count(texts.begin(), texts.end(), locked), 1) << Implode(texts, "\n");
    }
}

TEST_F(NetInputTest, TheAccessListRefusesTcpPeersBeforeTheyGetAnInput) {
    const int port = AddTcp();
    auto log = RecordInput("t");
    EXPECT_EQ(Execute("input.t.access.deny 127.0.0.1", nullptr), "done");
    {
        LineClient refused(port);
        EXPECT_TRUE(refused.WaitClosed());
    }
    EXPECT_TRUE(Connections().empty());
    EXPECT_EQ(log->Texts(), std::vector<std::string>{"Connection from 127.0.0.1 denied by IP address restriction"});
    EXPECT_EQ(Execute("input.t.access.allowall", nullptr), "done");
    LineClient admitted(port);
    EXPECT_EQ(Ask(admitted, "echo in"), "in\r\n");
}

// Connections stay as long as their peers like: past the listener's cap, or
// its share for one address, a new one is closed at once, so one peer cannot
// keep the others out; a streak of refusals is logged at its start and end.
TEST_F(NetInputTest, ConnectionsPastTheCapsAreClosedAtOnce) {
    const int port = AddTcp();
    auto log = RecordInput("t");
    {
        TLockHold hold(GlobalCommandLock());
        dynamic_cast<TReaderTcp*>(Inputs->FindByName("t"))->SetConnectionCaps(3, 2);
    }
    std::vector<std::unique_ptr<LineClient>> held;
    for (int i = 0; i < 2; ++i) {
        held.push_back(std::make_unique<LineClient>(port, "127.0.0.1", "127.0.0.2"));
        EXPECT_EQ(Ask(*held.back(), "echo held"), "held\r\n");
    }
    for (int i = 0; i < 3; ++i) {
        LineClient extra(port, "127.0.0.1", "127.0.0.2");
        EXPECT_TRUE(extra.WaitClosed()) << i;
    }
    LineClient other(port, "127.0.0.1", "127.0.0.3");
    EXPECT_EQ(Ask(other, "echo in"), "in\r\n");
    {
        LineClient past(port, "127.0.0.1", "127.0.0.4");
        EXPECT_TRUE(past.WaitClosed());
    }
    held.front().reset();
    ASSERT_TRUE(WaitUntil([&] { return Connections().size() == 2; }));
    LineClient again(port, "127.0.0.1", "127.0.0.2");
    EXPECT_EQ(Ask(again, "echo again"), "again\r\n");

    std::vector<std::string> told;
    for (const std::string& line : log->Texts())
        if (line.find("refused") != std::string::npos || StartsWith(line, "Taking")) told.push_back(line);
    EXPECT_EQ(told, (std::vector<std::string>{"Connection from 127.0.0.2 refused: 2 connections from it are open",
                                              "Taking connections again after 3 refused",
                                              "Connection from 127.0.0.4 refused: 3 connections are open",
                                              "Taking connections again after 1 refused"}));
}

TEST_F(NetInputTest, UdpCommandsAnswersAndTheAccessList) {
    const int port = AddUdp();
    auto log = RecordInput("u");
    auto global = Record(*GetWriterList());
    platform::UdpClient client("127.0.0.1", port);
    auto ask = [&](const std::string& datagram) {
        client.Send(datagram);
        return client.Receive(2000, 8192).value_or("(no answer)");
    };
    EXPECT_EQ(ask("echo hi"), "hi\n");
    EXPECT_EQ(ask("echo a;echo b"), "a\nb\n") << "one datagram, one line feed at its end";
    EXPECT_EQ(ask("input.u.write x"), "Cannot write to input with out a connection\n");
    const std::string longest = "echo " + std::string(TReaderUdp::kMaxDatagram - 5, 'x');
    EXPECT_EQ(ask(longest), std::string(TReaderUdp::kMaxDatagram - 5, 'x') + "\n");
    client.Send(longest + "x");  // one byte too long: not executed
    EXPECT_TRUE(WaitUntil([&] { return !global->Copy().empty(); }));
    EXPECT_EQ(global->Copy().front().second, MSG_ERROR);
    EXPECT_TRUE(StartsWith(global->Copy().front().first, "ERROR: ")) << global->Copy().front().first;
    EXPECT_EQ(ask("echo after"), "after\n");

    EXPECT_EQ(Execute("input.u.access.denyall", nullptr), "done");
    const std::size_t before = log->Copy().size();
    for (int i = 0; i < 3; ++i) client.Send("var.set denied 1");
    EXPECT_FALSE(client.Receive(300, 8192).has_value());
    std::this_thread::sleep_for(50ms);  // and nothing more while nothing comes
    const auto lines = log->Copy();
    ASSERT_EQ(lines.size(), before + 3);
    for (std::size_t i = before; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], std::make_pair(std::string("Command from 127.0.0.1 denied by IP address restriction"),
                                           MSG_GENERAL));
    EXPECT_EQ(Var("denied"), "");

    EXPECT_EQ(Execute("input.u.access.allowall", nullptr), "done");
    EXPECT_EQ(Execute("input.u.disable", nullptr), "disabled");
    client.Send("echo off");
    EXPECT_FALSE(client.Receive(200, 8192).has_value());
    EXPECT_EQ(Execute("input.u.enable", nullptr), "enabled");
    EXPECT_EQ(ask("echo on"), "on\n");
}

TEST_F(NetInputTest, ASilentConnectionStaysUntilClosedAndThenEndsAtOnce) {
    LineClient client(AddTcp());
    EXPECT_EQ(Ask(client, "echo here"), "here\r\n");
    std::this_thread::sleep_for(1200ms);  // longer than a read waits
    EXPECT_EQ(Ask(client, "echo still"), "still\r\n");
    const auto connections = Connections();
    ASSERT_EQ(connections.size(), 1u);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Execute("input.[" + std::to_string(connections[0].Id) + "].close", nullptr),
              connections[0].Name + " Closing connection");
    EXPECT_TRUE(client.WaitClosed(1500));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
    EXPECT_TRUE(WaitUntil([&] { return Connections().empty(); }));
}

TEST_F(NetInputTest, AConnectionThatClosesItsListenerIsAnsweredFirst) {
    const int port = AddTcp();
    LineClient other(port);
    EXPECT_EQ(Ask(other, "echo other"), "other\r\n");
    LineClient client(port);
    EXPECT_EQ(Ask(client, "input.t.close"), "t Closing\r\n");
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_TRUE(other.WaitClosed());
    EXPECT_TRUE(WaitUntil([&] { return Inputs->Count() == 0; }));
    // The port is free again at once.
    EXPECT_EQ(Execute("input.add t tcp " + std::to_string(port) + " 127.0.0.1", nullptr), "input.\"t\"");
    EXPECT_EQ(Execute("input.t.enable", nullptr), "enabled");
    LineClient again(port);
    EXPECT_EQ(Ask(again, "echo again"), "again\r\n");
}

TEST_F(NetInputTest, DisablesFromAConnectionWaitForItsAnswer) {
    const int port = AddTcp();
    {
        // The connection disables itself: answered, then it runs nothing more.
        LineClient client(port);
        ASSERT_EQ(Ask(client, "echo x"), "x\r\n");
        const std::string id = "input.[" + std::to_string(Connections().at(0).Id) + "]";
        EXPECT_EQ(Ask(client, id + ".disable"), "disabled\r\n");
        ASSERT_TRUE(WaitUntil([&] { return EndsWith(Execute(id, nullptr), "[Disabled]"); }));
        client.SendLine("var.set ran 1");
        EXPECT_FALSE(client.ReadLine(300).has_value());
        EXPECT_EQ(Var("ran"), "");
    }
    ASSERT_TRUE(WaitUntil([&] { return Connections().empty(); }));
    // A connection disables its listener: answered, then the listener stops
    // and takes its connections with it.
    LineClient client(port);
    EXPECT_EQ(Ask(client, "input.t.disable"), "disabled\r\n");
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_TRUE(WaitUntil([&] { return EndsWith(Execute("input.t", nullptr), "[Disabled]"); }));
    EXPECT_THROW(LineClient refused(port), ESocketError);
    EXPECT_EQ(Execute("input.t.enable", nullptr), "enabled");
    TLockHold hold(GlobalCommandLock());
    LineClient back(dynamic_cast<TReaderTcp*>(Inputs->FindByName("t"))->BoundPort());
}

// Stopping a listener while its connection threads wait for the global lock:
// it must neither wait for them under the lock nor lose them.
TEST_F(NetInputTest, StoppingAListenerWhileItsConnectionsWaitForTheLock) {
    const std::pair<const char*, std::function<void(TReaderList&)>> stops[] = {
        {"destroy", [](TReaderList&) { EXPECT_EQ(Execute("input.t.destroy", nullptr), "t Closing"); }},
        {"close", [](TReaderList&) { EXPECT_EQ(Execute("input.t.close", nullptr), "t Closing"); }},
        {"disable", [](TReaderList&) { EXPECT_EQ(Execute("input.t.disable", nullptr), "disabled"); }},
        {"clear", [](TReaderList& list) { list.Clear(); }},
    };
    for (const auto& [word, stop] : stops) {
        SCOPED_TRACE(word);
        const int port = AddTcp();
        std::vector<std::unique_ptr<LineClient>> clients;
        for (int i = 0; i < 4; ++i) {
            clients.push_back(std::make_unique<LineClient>(port));
            ASSERT_EQ(Ask(*clients.back(), "echo ready"), "ready\r\n");
        }
        const auto started = std::chrono::steady_clock::now();
        {
            TLockHold hold(GlobalCommandLock());
            for (auto& c : clients) c->SendLine("var.set late 1");
            std::this_thread::sleep_for(50ms);  // every connection thread now waits for the lock
            stop(*Inputs);
        }
        for (auto& c : clients) EXPECT_TRUE(c->WaitClosed(2000));
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
        EXPECT_TRUE(WaitUntil([&] { return Connections().empty(); }));
        EXPECT_TRUE(platform::WaitForTrackedThreads(2000));
        EXPECT_EQ(Var("late"), "") << "a closing connection drops the line it waited with";
        Inputs->Clear();
    }
}

TEST_F(NetInputTest, ClearingTheListEndsConnectionsThatSendWithoutPause) {
    const int port = AddTcp();
    std::atomic<int> answered{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < 4; ++i) {
        senders.emplace_back([&, i] {
            try {
                LineClient client(port);
                for (;;) {
                    client.SendLine("var.set loop" + std::to_string(i) + " " + std::to_string(answered.load()));
                    if (!client.ReadLine(3000)) return;
                    ++answered;
                }
            } catch (const std::exception&) {
                // the end of the connection
            }
        });
    }
    ASSERT_TRUE(WaitUntil([&] { return answered > 100; }));
    const auto started = std::chrono::steady_clock::now();
    {
        TLockHold hold(GlobalCommandLock());
        Inputs->Clear();
    }
    for (auto& t : senders) t.join();
    EXPECT_TRUE(platform::WaitForTrackedThreads(2000));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_TRUE(Connections().empty());
}

TEST_F(NetInputTest, SettingsOfNetworkInputsRecreateThem) {
    for (const char* kind : {"tcp", "udp"}) {
        SCOPED_TRACE(kind);
        const std::string port = std::to_string(testsupport::FreePort(std::string(kind) == "udp"));
        const std::string info = std::string(kind) == "tcp" ? "Tcp Listen, port: " : "Udp Listen, port: ";
        EXPECT_EQ(Execute("input.add n " + std::string(kind) + " " + port + " 127.0.0.1", nullptr), "input.\"n\"");
        Execute("input.n.password pw", nullptr);
        Execute("input.n.access.deny 10.0.0.1", nullptr);
        const std::string settings = Inputs->Settings();
        EXPECT_EQ(settings, "\ninput.add n " + std::string(kind) + " " + port +
                                " 127.0.0.1\ninput.\"n\".disable\ninput.\"n\".password \"pw\"\n\n"
                                "input.\"n\".access.deny 10.0.0.1\n\n");
        EXPECT_EQ(Execute("input.n.close", nullptr), std::string(kind) == "tcp" ? "n Closing" : "n Closing link");
        ASSERT_TRUE(WaitUntil([&] { return Inputs->Count() == 0; }));
        for (const auto& line : SplitLines(settings)) Execute(line, nullptr);
        EXPECT_TRUE(StartsWith(Execute("input.n", nullptr), "Listener: " + info + port + " Bind IP: 127.0.0.1 "));
        EXPECT_EQ(Execute("input.n.access.test 10.0.0.1", nullptr), "10.0.0.1 is not allowed");
        EXPECT_EQ(Execute("input.n.password", nullptr), "Password is set");
        EXPECT_EQ(Inputs->Settings(), settings);
        Execute("input.n.close", nullptr);
        ASSERT_TRUE(WaitUntil([&] { return Inputs->Count() == 0; }));
    }
}

TEST_F(NetInputTest, PortsThatCannotBeBoundFailAtAddOrEnable) {
    platform::TcpServer tcpTaken("127.0.0.1", 0, {});
    tcpTaken.SetActive(true);
    platform::UdpServer udpTaken("127.0.0.1", 0);
    udpTaken.SetActive(true);
    const struct {
        std::string Line;
        std::string Reply;
    } cases[] = {
        {"input.add x tcp 70000", "Failed to create reader ESocketError Invalid port 70000"},
        {"input.add x udp 70000", "Failed to create reader ESocketError Invalid port 70000"},
        {"input.add x tcp " + std::to_string(tcpTaken.BoundPort()) + " 127.0.0.1",
         "Failed to create reader ESocketError Could not bind socket"},
        {"input.add x udp " + std::to_string(udpTaken.BoundPort()) + " 127.0.0.1",
         "Failed to create reader ESocketError Could not bind socket"},
    };
    for (const auto& c : cases) EXPECT_TRUE(StartsWith(Execute(c.Line, nullptr), c.Reply)) << c.Line;
    EXPECT_EQ(Inputs->Count(), 0);

    // A listener lets its port go until it is enabled; taken in between, the
    // enable fails and the listener stays disabled.
    const int port = testsupport::FreePort();
    EXPECT_EQ(Execute("input.add x tcp " + std::to_string(port) + " 127.0.0.1", nullptr), "input.\"x\"");
    platform::TcpServer squatter("127.0.0.1", port, {});
    ASSERT_NO_THROW(squatter.SetActive(true));
    // The error passes to the input that ran the command, which answers it.
    EXPECT_THROW(Execute("input.x.enable", nullptr), ESocketError);
    EXPECT_TRUE(EndsWith(Execute("input.x", nullptr), "[Disabled]"));
    squatter.SetActive(false);
    EXPECT_EQ(Execute("input.x.enable", nullptr), "enabled");
}

TEST_F(NetInputTest, AnOverlongLineEndsTheConnectionWithAnError) {
    const int port = AddTcp();
    auto global = Record(*GetWriterList());
    LineClient client(port);
    client.Send(std::string(70000, 'x'));
    EXPECT_TRUE(client.WaitClosed());
    ASSERT_TRUE(WaitUntil([&] { return !global->Copy().empty(); }));
    EXPECT_EQ(global->Copy().front(), std::make_pair(std::string("ERROR: Line too long (over 65536 bytes) ESocketError"),
                                                     MSG_ERROR));
    EXPECT_TRUE(WaitUntil([&] { return Connections().empty(); }));
}

TEST_F(NetInputTest, DisconnectAllEndsTheConnectionsButKeepsListening) {
    const int port = AddTcp();
    LineClient a(port), b(port);
    EXPECT_EQ(Ask(a, "echo a"), "a\r\n");
    EXPECT_EQ(Ask(b, "echo b"), "b\r\n");
    {
        TLockHold hold(GlobalCommandLock());
        dynamic_cast<TReaderTcp*>(Inputs->FindByName("t"))->DisconnectAll();
    }
    EXPECT_TRUE(a.WaitClosed());
    EXPECT_TRUE(b.WaitClosed());
    LineClient c(port);
    EXPECT_EQ(Ask(c, "echo c"), "c\r\n");
}

// A blocking socket on 127.0.0.1:port, for peers that misbehave.
int RawConnection(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

// A peer that sends line after line and reads none of the answers fills its
// socket: from then on only its own connection waits, never the console.
TEST_F(NetInputTest, APeerThatReadsNoAnswerStallsOnlyItsOwnConnection) {
    const int port = AddTcp();
    const int fd = RawConnection(port);
    ASSERT_GE(fd, 0);
    // A small receive window, so the daemon's side fills soon even on a slow,
    // loaded machine.
    const int window = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    std::thread flood([fd] {
        // Long answers fill the daemon's send buffer in a few thousand lines,
        // which a sanitizer build under load still gets through in seconds.
        const std::string line = "echo " + std::string(2000, 'x') + "\n";
        std::string batch;
        for (int i = 0; i < 100; ++i) batch += line;
        // 20,000 lines, or until the socket is shut below.
        for (int i = 0; i < 200; ++i)
            for (std::size_t done = 0; done < batch.size();) {
                const ssize_t n = ::send(fd, batch.data() + done, batch.size() - done, MSG_NOSIGNAL);
                if (n <= 0) return;
                done += static_cast<std::size_t>(n);
            }
    });
    // An assertion that fails below must not leave the flood thread joinable.
    struct TFloodEnd {
        int fd;
        std::thread& thread;
        void End() {
            if (fd < 0) return;
            ::shutdown(fd, SHUT_RDWR);
            thread.join();
            ::close(fd);
            fd = -1;
        }
        ~TFloodEnd() { End(); }
    } floodEnd{fd, flood};
    ASSERT_TRUE(WaitUntil([&] { return Connections().size() == 1; }));
    const int id = Connections()[0].Id;
    // Stalled: the connection reads no more, its answers have nowhere to go.
    int last = -1;
    ASSERT_TRUE(WaitUntil([&] {
        const int now = LinesReceived(id);
        const bool still = now == last && now > 0;
        last = now;
        if (!still) std::this_thread::sleep_for(200ms);
        return still;
    }, 60000));
    auto slowest = std::chrono::steady_clock::duration::zero();
    for (int i = 0; i < 20; ++i) {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(Execute("echo console", nullptr), "console");
        slowest = std::max(slowest, std::chrono::steady_clock::now() - started);
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_LT(slowest, 1s);
    floodEnd.End();
    EXPECT_TRUE(WaitUntil([&] { return Connections().empty(); }, 15000));
}

// Out of descriptors, the listener cannot accept: it says so once, waits
// between attempts instead of spinning on the readable socket, and takes the
// peer once descriptors are free again.
TEST_F(NetInputTest, AFailedAcceptIsToldOnceAndRetriedWithoutSpinning) {
    const int port = AddTcp();
    auto log = RecordInput("t");
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = 512;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    for (int fd; (fd = ::dup(0)) >= 0;) filler.push_back(fd);
    ASSERT_FALSE(filler.empty());
    ::close(filler.back());
    filler.pop_back();
    const int client = RawConnection(port);  // the free descriptor; the handshake needs no accept
    ASSERT_GE(client, 0);

    const auto failedLine = [&] {
        int n = 0;
        for (const auto& text : log->Texts()) n += text.rfind("Accepting a connection failed: ", 0) == 0;
        return n;
    };
    const auto cpuUs = [] {
        rusage r{};
        ::getrusage(RUSAGE_SELF, &r);
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000L + r.ru_utime.tv_usec + r.ru_stime.tv_usec;
    };
    // Measured while no descriptor is free; told after they are (a failing
    // check needs descriptors of its own).
    const bool told = WaitUntil([&] { return failedLine() == 1; });
    const long before = cpuUs();
    std::this_thread::sleep_for(500ms);
    const long spent = cpuUs() - before;
    for (int fd : filler) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    ASSERT_TRUE(told);
    EXPECT_LT(spent, 200000L) << "the listener spins on the readable socket";

    ASSERT_TRUE(WaitUntil([&] { return Connections().size() == 1; }));
    EXPECT_EQ(failedLine(), 1);
    EXPECT_TRUE(WaitUntil([&] {
        for (const auto& text : log->Texts())
            if (text.rfind("Accepting connections again after ", 0) == 0) return true;
        return false;
    }));
    const std::string line = "echo back\n";
    ASSERT_EQ(::send(client, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
    char answer[16] = {};
    EXPECT_EQ(::recv(client, answer, sizeof answer, 0), 6);
    EXPECT_EQ(std::string(answer), "back\r\n");
    ::close(client);
}

}  // namespace
}  // namespace korvex
