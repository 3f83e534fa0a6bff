// A UDP server on 127.0.0.1 and a free port that answers each datagram with
// what its handler returns. The base of the fake game servers.
#pragma once

#include <netinet/in.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvex::testsupport {

struct Datagram {
    std::string Data;
    int DelayMs = 0;  // pause before this one goes out
};
using Datagrams = std::vector<Datagram>;

class FakeUdpServer {
public:
    using Handler = std::function<Datagrams(const std::string& request)>;

    explicit FakeUdpServer(Handler handler);
    ~FakeUdpServer();
    FakeUdpServer(const FakeUdpServer&) = delete;
    FakeUdpServer& operator=(const FakeUdpServer&) = delete;

    int Port() const { return FPort; }
    // Every datagram received, in order.
    std::vector<std::string> Requests() const;
    // Sends a datagram outside any exchange to whoever sent the last request.
    void SendToLastPeer(const std::string& data);

private:
    void Loop();

    Handler FHandler;
    int FSocket = -1;
    int FWake[2] = {-1, -1};
    int FPort = 0;
    mutable std::mutex FMutex;
    std::vector<std::string> FRequests;
    sockaddr_in FLastPeer{};
    std::thread FThread;
};

}  // namespace korvex::testsupport
