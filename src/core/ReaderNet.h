// The network inputs: a TCP listener with one input per accepted connection
// (one command per line, every answer written back, an empty one as an empty
// line) and a UDP input (one command per datagram, the answer to its sender).
// Every one checks its peers against its access list, "<path>.access".
//
// Sockets are read and written only without the global command lock: what a
// connection or the UDP input answers, and what other threads write to them
// ("write", the shutdown's farewell), is queued under the lock and sent by
// the input's own thread after it left it, in order. A peer that reads
// nothing stalls only its own connection, which is closed once its queue
// passes 4 MiB or a write makes no progress for 10 s.
//
// Lifetime of a listener and its connections:
// - A connection's input lives on the server's thread of that connection: it
//   is created there by the accept handler and freed there by the disconnect
//   handler, under the global command lock. Closing it only marks it and
//   wakes its thread, which sends what is queued (the answer of the line it
//   is executing) and disconnects.
// - The listener is freed by Close, under the global command lock. It never
//   waits there for a connection thread (those threads may be waiting for the
//   very lock): it stops listening, marks its connections and hands the server
//   to a tracked thread that waits for them without any lock. Connection
//   threads reach their listener only by handle, under the global lock.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Reader.h"

namespace korvex {

namespace platform {
class TcpConnection;
class TcpServer;
class UdpServer;
}  // namespace platform

class TIPRanges;
class TReaderTcpConnection;

// The peer check every network input makes (the client listener too): false,
// with a line in the input's log, when the address does not convert or its
// access list refuses it (`denied` is that line). An input without an access
// list admits everybody. Any thread: it takes only the access list's and the
// log's own locks. `denied` makes that line only when it is needed (an
// input that masks the command in it pays nothing for an admitted peer).
bool PeerAllowed(TReader& input, const std::string& peerIp, const std::function<std::string()>& denied);
bool PeerAllowed(TReader& input, const std::string& peerIp, const std::string& denied);
// The check itself, for a caller that holds the access list apart from its
// input: the log line that refuses the peer, empty when it is admitted
// (access none: everybody).
std::string AccessRefusal(TIPRanges* access, const std::string& peerIp, const std::function<std::string()>& denied);
// The end of a listener's socket server whose listening socket is closed and
// whose connections were told to close: a tracked thread lets them end (each
// sends what it queued) for up to 2 s, then cuts the rest and waits for their
// threads, holding no lock. Call it holding the global command lock.
void RetireServer(std::unique_ptr<platform::TcpServer> server);
// A listener thread's report of failed accepts, into the listener's log
// (see platform::TcpServer::AcceptFailureHandler).
void ReportAcceptFailure(const std::weak_ptr<TWriterList>& listenerLog, int failures, const std::string& error);
// A listener's enable and disable: starts or stops its listening socket and
// leaves in `enabled` whether it listens. A closing listener is not started
// again; a start that fails leaves it disabled and raises.
void SwitchListening(platform::TcpServer& server, bool closing, bool listen, std::atomic<bool>& enabled);

// Every connection has a thread of its own and may stay idle as long as it
// likes (an operator's session), so the listener serves at most
// MaxConnections at once, at most MaxPerAddress of them from one address:
// past either a new connection is closed at once, the first of a streak of
// refusals and its end logged.
class TReaderTcp : public TReaderConnection {
public:
    static constexpr int MaxConnections = 128;
    static constexpr int MaxPerAddress = 32;

    // Binds the port once and lets it go again, so a port that cannot be
    // bound fails here; the listener starts disabled.
    TReaderTcp(int port, const std::string& bindHost);
    ~TReaderTcp() override;
    std::string ClassName() const override { return "TReaderTcp"; }

    void SetEnabled(bool value) override;
    void ReadRaw(std::string& line) override;
    void WriteRaw(const std::string& line) override;
    bool IsBusy() override;
    std::string Info() override;
    std::string Settings() override;
    // Frees the listener; the message is "Closing".
    void Close(std::string& message) override;

    // Ends every connection (last to first); the listener keeps accepting. A
    // connection whose own line is running ends once it has been answered.
    // Waits for no connection: each ends on its own thread.
    void DisconnectAll();

    int Port() const { return FPort; }
    const std::string& BindHost() const { return FBindHost; }
    // The port actually listened on (0 while disabled).
    int BoundPort() const;
    int ConnectionCount();
    // For tests: other caps, for the connections that come after.
    void SetConnectionCaps(int total, int perAddress);

private:
    friend class TReaderTcpConnection;
    // What the server's threads share with the listener: they outlive it.
    struct TLink {
        THandle Listener = 0;
        std::atomic<bool> Closing{false};
        // The listener's log, for the listener thread's reports.
        std::weak_ptr<TWriterList> Log;
    };

    static void Accept(const std::shared_ptr<TLink>& link, platform::TcpConnection& socket);
    // A failed accept begins a streak (`error` set) or one ends (`error` empty).
    static void AcceptFailed(const std::shared_ptr<TLink>& link, int failures, const std::string& error);
    static void Serve(platform::TcpConnection& socket);
    static void Disconnected(platform::TcpConnection& socket);

    // Whether the access list lets the peer in; a refusal is logged.
    bool Admits(const std::string& peerIp);
    // Whether the caps leave the peer a place (under the own lock); the
    // first refusal of a streak is logged, and the streak's end.
    bool HasPlaceFor(const std::string& peerIp);
    void Forget(TReaderTcpConnection* connection);

    int FPort;
    std::string FBindHost;
    std::shared_ptr<TLink> FLink;
    std::unique_ptr<platform::TcpServer> FServer;
    std::vector<TReaderTcpConnection*> FConnections;  // under the own lock
    int FMaxConnections = MaxConnections;             // under the own lock
    int FMaxPerAddress = MaxPerAddress;               // under the own lock
    int FTurnedAway = 0;                              // under the own lock
};

class TReaderTcpConnection : public TReaderConnection {
public:
    // `log` is the listener's log, which the connection writes into.
    TReaderTcpConnection(platform::TcpConnection& socket, THandle listener, std::shared_ptr<TWriterList> log);
    ~TReaderTcpConnection() override;
    std::string ClassName() const override { return "TReaderTcpConnection"; }

    // One line, waiting at most 1000 ms (less when woken); empty on a time-out.
    void ReadRaw(std::string& line) override;
    // Queues the line and CRLF for the connection's thread and wakes it;
    // nothing once the socket is gone. A connection whose answers pile up
    // unread is closed.
    void WriteRaw(const std::string& line) override;
    std::string Info() override;
    std::string Settings() override;
    // "Closing connection" while the socket is connected, else empty.
    void Close(std::string& message) override;
    // Disables the input and marks it closing; its thread sends what is
    // queued (the answer of a line it is executing) and disconnects.
    void CloseQuietly() override;
    // The socket's thread reads it.
    bool ReadByOwnThread() const override { return true; }

    const std::string& PeerIp() const { return FPeerIp; }
    int PeerPort() const { return FPeerPort; }
    const std::string& Ip() const { return FIp; }
    int Port() const { return FPort; }
    bool Closing() const { return FClosing.load(); }
    // "ip:port" of the peer.
    std::string PeerText() const;

protected:
    // A closing connection sends what is queued and disconnects.
    bool Ready() override;
    bool EnterCommandLock() override;
    std::string PeerAddress() override { return FPeerIp; }
    // Every result, an empty one as an empty line.
    void Answer(const std::string& result) override;
    // Closes the connection; anything but the peer's own close is logged.
    void LineFailed(const std::exception& e) override;
    void FlushOutput() override;

private:
    void Flush();

    platform::TcpConnection& FSocket;
    THandle FListener;
    std::string FPeerIp;
    int FPeerPort;
    std::string FIp;
    int FPort;
    std::atomic<bool> FClosing{false};
    std::atomic<bool> FWriting{false};
    std::atomic<std::thread::id> FThreadId{};  // the socket's thread, once it runs a step
    TOutbox<std::string> FOutbox;
};

class TReaderUdp : public TReader {
public:
    // Binds the port (a port that cannot be bound fails here); the input
    // starts disabled.
    TReaderUdp(int port, const std::string& bindHost);
    ~TReaderUdp() override;
    std::string ClassName() const override { return "TReaderUdp"; }

    // Switches the socket to match; a failure to bind leaves it disabled.
    void SetEnabled(bool value) override;
    // One datagram of at most 4096 bytes, waiting at most 10 ms.
    void ReadRaw(std::string& line) override;
    // One datagram to the last admitted sender, ended by a line feed; queued
    // for the input's thread.
    void WriteRaw(const std::string& line) override;
    std::string Info() override;
    std::string Settings() override;

    int Port() const { return FPort; }
    const std::string& BindHost() const { return FBindHost; }
    int BoundPort();

    static constexpr std::size_t kMaxDatagram = 4096;

protected:
    void FlushOutput() override;
    // The sender of the datagram being run (only the input's thread reads).
    std::string PeerAddress() override { return FSenderIp; }

private:
    int FPort;
    std::string FBindHost;
    std::string FSenderIp;
    // Held while the reading thread waits on the socket (10 ms at most), so
    // that switching the socket never pulls it away under a read or a send.
    std::mutex FServerMutex;
    std::unique_ptr<platform::UdpServer> FServer;
    std::mutex FSenderMutex;
    sockaddr_in FSender{};
    bool FHasSender = false;
    TOutbox<std::pair<std::string, sockaddr_in>> FOutbox;
    std::atomic<int> FDropped{0};
};

// "<kind> Listen, port: <port>", and " Bind IP: <address>" when one is set.
std::string ListenInfo(const char* kind, int port, const std::string& bindHost);
// A listening input's creation line: the prefix, the kind, the port and the
// bind address when one is set, then a line feed.
std::string CreationLine(const std::string& prefix, const char* kind, int port, const std::string& bindHost);

// The kinds "tcp" and "udp" with their selections "alltcp", "alludp" and
// "alltcpconnection". The input list knows them from the start;
// RegisterNetworkInputs lets it create them, lets the selections reach their
// inputs and gives every network input its access list (TIPRanges).
std::vector<TReaderKind> NetworkInputKinds();
void RegisterNetworkInputs();

}  // namespace korvex
