#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/Exceptions.h"
#include "platform/UdpClient.h"
#include "e2e/DaemonFixture.h"
#include "support/ChildProcess.h"
#include "support/LineClient.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::LineClient;

constexpr auto kExitWithin = 2s;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

class DaemonNetwork : public DaemonFixture {
protected:
    void AddListener(const std::string& kind, int port) {
        Expect("input.add n " + kind + " " + std::to_string(port) + " 127.0.0.1", "input.\"n\"");
        Expect("input.n.enable", "enabled");
    }
    void ShutdownCleanly() {
        DaemonFixture::ShutdownCleanly(kExitWithin);
        if (HasFatalFailure()) return;
        EXPECT_NE(Daemon->Output().find("Waiting for all threads to finish\n"), std::string::npos);
    }
    static std::string Ask(LineClient& client, const std::string& line) {
        client.SendLine(line);
        return client.ReadLine().value_or("(no answer)");
    }

    testsupport::TempDir Dir;
};

TEST_F(DaemonNetwork, ATcpSessionWithAndWithoutPasswordKeepsThePasswordOutOfTheLog) {
    Start();
    const int port = testsupport::FreePort();
    AddListener("tcp", port);
    const std::string logFile = Dir.File("tcp.log");
    Expect("input.n.log.add f file " + logFile, "input.\"n\".log.f");

    LineClient open(port);
    EXPECT_EQ(Ask(open, "echo open"), "open\r\n");
    EXPECT_EQ(Ask(open, "null"), "\r\n");

    Expect("input.n.password Zq9Secret", "Password changed");
    LineClient guarded(port);
    EXPECT_EQ(Ask(guarded, "echo nopass"), "Wrong password\r\n");
    EXPECT_EQ(Ask(guarded, "zq9SECRET echo guarded"), "guarded\r\n");
    EXPECT_EQ(Ask(guarded, "Zq9Secret var.set seen yes"), "variable \"seen\" set as \"yes\"\r\n");
    Expect("var.seen", "yes");
    EXPECT_EQ(Ask(guarded, "Zq9Secret exit"), "Closing connection\r\n");
    EXPECT_TRUE(guarded.WaitClosed());
    ShutdownCleanly();

    const std::string log = ReadFile(logFile);
    // A line of an input with a password is logged without its first word.
    for (const char* text : {"established", "echo open", "nopass", "echo guarded", "var.set seen yes",
                             "Wrong password", "disconnected"})
        EXPECT_NE(log.find(text), std::string::npos) << text << " not in\n" << log;
    EXPECT_EQ(Lower(log).find("zq9secret"), std::string::npos) << log;
}

TEST_F(DaemonNetwork, UdpCommandsAreAnsweredToTheirSender) {
    Start();
    const int port = testsupport::FreePort(true);
    AddListener("udp", port);
    platform::UdpClient client("127.0.0.1", port);
    client.Send("echo over udp");
    EXPECT_EQ(client.Receive(2000, 8192).value_or("(none)"), "over udp\n");
    client.Send("var.set via udp");
    EXPECT_EQ(client.Receive(2000, 8192).value_or("(none)"), "variable \"via\" set as \"udp\"\n");
    Expect("var.via", "udp");
    Expect("input.n.access.denyall", "done");
    client.Send("var.set via denied");
    EXPECT_FALSE(client.Receive(300, 8192).has_value());
    Expect("var.via", "udp");
    ShutdownCleanly();
}

TEST_F(DaemonNetwork, SavedSettingsLoadIntoAFreshDaemon) {
    const std::string file = Dir.File("saved.cfg");
    const int port = testsupport::FreePort();
    Start();
    Expect("alias.add greet echo hello there", "Alias \"greet\" created as \"echo hello there\"");
    Expect("var.set colour deep blue", "variable \"colour\" set as \"deep blue\"");
    AddListener("tcp", port);
    Expect("input.n.access.deny 10.1.2.3", "done");
    Daemon->WriteLine("save " + file);
    ShutdownCleanly();
    const std::string saved = ReadFile(file);
    ASSERT_NE(saved.find("// Alias Settings //"), std::string::npos) << saved;

    Start();
    Expect("greet", "unknown command greet");
    Expect("load " + file, "Alias \"greet\" set as \"echo hello there\"");
    Expect("greet", "hello there");
    Expect("var.colour", "deep blue");
    Expect("input.n.access.test 10.1.2.3", "10.1.2.3 is not allowed");
    LineClient client(port);
    EXPECT_EQ(Ask(client, "echo restored"), "restored\r\n");
    ShutdownCleanly();
}

TEST_F(DaemonNetwork, ABackgroundLoadRunsOnItsOwnAndAnswersNowhere) {
    const std::string file = Dir.File("bg.cfg");
    std::ofstream(file) << "var.set first first-done\necho from-the-file\nvar.set second second-done\n";
    Start();
    Expect("load.nb " + file, "Loading file " + file);
    bool done = false;
    for (int i = 0; i < 50 && !done; ++i) {
        Daemon->WriteLine("var.second");
        done = Daemon->WaitForLine("second-done", 100ms).has_value();
    }
    EXPECT_TRUE(done) << Daemon->Output();
    Expect("var.first", "first-done");
    // The background input frees itself after its last line.
    bool freed = false;
    for (int i = 0; i < 50 && !freed; ++i) {
        Daemon->WriteLine("var.eval inputs input.count");
        const auto line = Daemon->WaitForLine("\"inputs\"");
        freed = line && line->size() >= 4 && line->compare(line->size() - 4, 4, " \"1\"") == 0;
        if (!freed) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(freed) << Daemon->Output();
    ShutdownCleanly();
    EXPECT_EQ(Daemon->Output().find("from-the-file"), std::string::npos);
}

TEST_F(DaemonNetwork, AListenerClosedWhileAClientSendsWithoutPause) {
    Start();
    const int port = testsupport::FreePort();
    AddListener("tcp", port);
    std::atomic<int> answers{0};
    std::atomic<bool> ended{false};
    std::thread sender([&] {
        try {
            LineClient client(port);
            for (;;) {
                client.SendLine("echo x");
                if (!client.ReadLine(3000)) break;
                ++answers;
            }
        } catch (const std::exception&) {
            // The connection ended: "ended" and the answers counted are what is checked.
        }
        ended = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (answers < 200 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_GE(answers, 200);
    Expect("input.n.close", "n Closing");
    sender.join();
    EXPECT_TRUE(ended);
    Expect("input.list", "[1] Console");
    Expect("echo still here", "still here");
    ShutdownCleanly();
}

TEST_F(DaemonNetwork, ShutdownEndsInTimeWhileClientsSend) {
    Start();
    const int port = testsupport::FreePort();
    AddListener("tcp", port);
    LineClient idle(port);
    EXPECT_EQ(Ask(idle, "echo idle"), "idle\r\n");
    std::atomic<int> answers{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < 4; ++i) {
        senders.emplace_back([&] {
            try {
                LineClient client(port);
                for (;;) {
                    client.SendLine("echo busy");
                    if (!client.ReadLine(3000)) return;
                    ++answers;
                }
            } catch (const std::exception&) {
                // The connection ended: only the answers counted matter here.
            }
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (answers < 400 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_GE(answers, 400);
    ShutdownCleanly();
    for (auto& t : senders) t.join();
    // Every input hears the farewell before its connection ends.
    EXPECT_EQ(idle.ReadLine(), "Rebooting server\r\n");
    EXPECT_TRUE(idle.WaitClosed());
}

}  // namespace
}  // namespace korvex
