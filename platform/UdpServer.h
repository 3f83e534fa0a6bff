// A bound UDP socket that receives datagrams from anyone and answers them:
// read by its owner's thread (the UDP command input) or by a listening thread
// of its own (the emulated Half-Life rcon port). Our stand-in for the socket
// library's UDP server.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/Socket.h"

namespace korvex::platform {

struct UdpDatagram {
    std::string Data;
    sockaddr_in Peer{};
    std::string PeerIp() const;
    int PeerPort() const;
};

class UdpServer {
public:
    UdpServer(std::string bindHost, int port);
    ~UdpServer();
    UdpServer(const UdpServer&) = delete;
    UdpServer& operator=(const UdpServer&) = delete;

    // On binds the port (raising ESocketError when it cannot be bound), off
    // stops a listening thread and closes the socket.
    void SetActive(bool active);
    bool Active() const;
    int Port() const { return FPort; }
    const std::string& BindHost() const { return FBindHost; }
    int BoundPort() const;

    // Waits up to timeoutMs for one datagram. Nothing when none came. A
    // datagram longer than maxBytes is dropped and raises ESocketError.
    std::optional<UdpDatagram> Receive(int timeoutMs, std::size_t maxBytes);
    void SendTo(const std::string& data, const sockaddr_in& peer);

    // Runs `handler` on a thread of the server's for every datagram (longer
    // ones than maxBytes are dropped). StopListening waits for the thread
    // unless called from it; then it closes the thread's socket at once, so
    // the port may be bound again before the thread has ended.
    void StartListening(std::function<void(const UdpDatagram&)> handler, std::size_t maxBytes);
    void StopListening();

private:
    std::string FBindHost;
    int FPort;
    mutable std::mutex FMutex;
    SocketFd FSocket;
    int FBoundPort = 0;
    std::shared_ptr<std::atomic<bool>> FStop;
    std::shared_ptr<SocketFd> FListenerSocket;   // the listening thread's duplicate
    std::thread FListener;
};

}  // namespace korvex::platform
