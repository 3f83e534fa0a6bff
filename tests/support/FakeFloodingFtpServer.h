// A hostile FTP server on 127.0.0.1 and a free port: it greets ("220 hi"),
// answers the log-in (USER 331, PASS 230, TYPE 200) and then, from the chosen
// point on, sends reply lines nobody asked for ("220 x" unless told another)
// as fast as the client takes them, without end, until the client closes the
// connection. Sessions are served one after the other; each floods the same
// way.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace korvex::testsupport {

class FakeFloodingFtpServer {
public:
    enum class FloodFrom {
        Greeting,  // right behind the greeting, before any command
        LoggedIn,  // once the answer to TYPE has gone out
        Asked,     // logged in, once the test calls StartFlood
    };

    explicit FakeFloodingFtpServer(FloodFrom from, std::string line = "220 x");
    ~FakeFloodingFtpServer();
    FakeFloodingFtpServer(const FakeFloodingFtpServer&) = delete;
    FakeFloodingFtpServer& operator=(const FakeFloodingFtpServer&) = delete;

    int Port() const { return FPort; }
    void StartFlood();
    // Ends every session and the server; the destructor does it too.
    void Stop();
    // Sessions whose flood the client ended by closing the connection.
    int ClosedByClient() const { return FClosedByClient.load(); }
    // Bytes of the flood that the socket has taken so far, over all sessions.
    std::uint64_t BytesSent() const { return FBytesSent.load(); }

private:
    void Loop();
    void Serve(int connection);
    // Until the client closes (true) or the server stops (false).
    bool Flood(int connection);
    // False when the server is stopping.
    bool WaitFor(int fd, short events);

    FloodFrom FFrom;
    std::string FLine;
    int FListener = -1;
    int FWake[2] = {-1, -1};
    int FGo[2] = {-1, -1};
    int FPort = 0;
    std::atomic<bool> FStopped{false};
    std::atomic<int> FClosedByClient{0};
    std::atomic<std::uint64_t> FBytesSent{0};
    std::thread FThread;
};

}  // namespace korvex::testsupport
