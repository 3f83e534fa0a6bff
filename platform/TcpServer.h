// A TCP server: one listener thread per binding and one thread per accepted
// connection, which runs the connect handler, then the execute handler again
// and again while the connection lasts, then the disconnect handler. Our
// stand-in for the socket library's TCP server. A server given an
// OnReadable handler also has one reader thread, which reads for the
// connections whose threads wait for input (Handlers).
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/Socket.h"

namespace korvex::platform {

class TcpReactor;

class TcpConnection : public std::enable_shared_from_this<TcpConnection> {
public:
    TcpConnection(SocketFd socket, const sockaddr_in& peer, const sockaddr_in& local);
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Texts made once, at the accept: a port that names its peer per request
    // pays no formatting for it.
    const std::string& PeerIp() const { return FPeerIp; }
    int PeerPort() const;
    const std::string& LocalIp() const { return FLocalIp; }
    int LocalPort() const;

    bool Connected() const { return !FClosed.load(); }

    // One line ended by a line feed (a carriage return before it is dropped),
    // waiting at most timeoutMs: nothing on a time-out, the partial line kept
    // for the next call. Raises EConnectionClosed when the peer closed, and
    // ESocketError when a line grows past maxLineBytes (the connection is then
    // disconnected) or on any other failure.
    std::optional<std::string> ReadLine(int timeoutMs, std::size_t maxLineBytes = 65536);
    // Exactly count bytes within timeoutMs (EReadTimeout keeps what arrived).
    std::string ReadExact(std::size_t count, int timeoutMs);
    // Whatever is buffered or arrives within timeoutMs (at least one byte), or nothing.
    std::optional<std::string> ReadAvailable(int timeoutMs);
    // Whether bytes are buffered, waiting for them at most timeoutMs; false
    // on a time-out or a wake-up, without raising. Raises as ReadExact does
    // when the connection ends. On a server with an OnReadable handler this
    // thread sleeps meanwhile and the server's reader thread reads for it
    // (see TcpServer::Handlers).
    bool WaitForData(int timeoutMs);
    // What was received and not yet read. For the OnReadable handler (or the
    // connection's own thread): no other thread reads the connection then.
    std::string_view Buffered() const { return FBuffer; }

    // Writes every byte; raises EConnectionClosed / ESocketError. A peer that
    // takes nothing for timeoutMs is disconnected (ESocketError), so a client
    // that stops reading never keeps the writer, and the locks it holds, forever.
    void Write(const std::string& data, int timeoutMs = 10000);
    // What the socket takes at once of data, without waiting for the peer or
    // for a write in progress: the bytes written, 0 also when the connection
    // has failed (the next Write or read reports that).
    std::size_t WriteNow(std::string_view data);

    // Ends the connection: wakes a blocked read on the connection's thread,
    // which then sees it closed. Safe from any thread, any number of times;
    // takes only the connection's park lock (a leaf, held for moments).
    void Disconnect();
    // Makes a read in progress, or the next one, return as on a time-out,
    // so that the connection's thread looks at what was handed to it (lines
    // to send, a close request). Safe from any thread, whatever locks it
    // holds; waits for nothing but the park lock, as Disconnect. A wait on
    // the reader thread whose handler is running ends once the handler has.
    void Wake();

    // Free for the owner of the server: what this connection stands for.
    std::atomic<std::uint32_t> Tag{0};

private:
    friend class TcpReactor;
    friend class TcpServer;

    bool Fill(int timeoutMs);  // false on time-out or wake-up
    // One recv into FBuffer: false when nothing was there (flags
    // MSG_DONTWAIT); raises as the reads do when the connection ended.
    bool Receive(int flags);
    void TakeWake();  // clears a wake-up that the poll reported
    // WaitForData while the reader thread reads for this one.
    bool Park(int timeoutMs);
    // Ends a park at once (the reader thread's handler first finishes);
    // false when the connection's thread is not parked.
    bool HandBackIfParked();
    bool HandBackIfParkedLocked();  // holding FParkMutex

    SocketFd FSocket;
    SocketFd FWake;  // an eventfd; readable once Wake was called
    // Set by Wake before it writes FWake, cleared by the connection's thread
    // after it read FWake: a read that tries the socket before it polls
    // looks here first, so that input always at hand never hides a wake-up.
    std::atomic<bool> FWakePending{false};
    sockaddr_in FPeer;
    sockaddr_in FLocal;
    std::string FPeerIp;
    std::string FLocalIp;
    std::atomic<bool> FClosed{false};
    std::mutex FWriteMutex;
    std::string FBuffer;

    // The server's reader thread, when it has an OnReadable handler; only
    // the connection's own thread changes it.
    std::shared_ptr<TcpReactor> FReactor;
    std::uint64_t FReactorId = 0;
    bool FWatched = false;  // known to the reactor (the own thread's)
    // Who reads: while FParked (and not FHandedBack) the reactor may, and
    // the own thread waits on FParkWake; FBuffer passes between them under
    // FParkMutex, a leaf lock.
    std::mutex FParkMutex;
    std::condition_variable FParkWake;
    bool FParked = false;
    bool FHandedBack = false;
    bool FInHandler = false;
    bool FWakeRequested = false;  // a wake-up during the handler
    bool FParkTimedOut = false;   // the own thread waits for the handler's end
    bool FParkWoken = false;      // handed back by a wake-up or the time-out, not for input
    int FReadEnded = 0;           // what the reactor's read met: -1 the peer closed, else errno
};

class TcpServer {
public:
    using Handler = std::function<void(TcpConnection&)>;
    // Told on the listener thread when accepting fails (descriptors run out,
    // say): once when a streak of failures begins, with the system's text and
    // a count of 1, and once when the next accept succeeds, with the number
    // of failures and an empty text. Meanwhile the listener waits between
    // attempts, longer each time up to a second, instead of spinning on a
    // socket that stays readable. It must not wait for a lock whose holder
    // may stop the server (the global command lock).
    using AcceptFailureHandler = std::function<void(int failures, const std::string& error)>;
    // With one, a connection's thread that waits in WaitForData sleeps, and
    // one reader thread of the server (epoll) receives for every such
    // connection and runs this with the bytes buffered, so an idle
    // connection's input costs no wake-up of its own thread. True: done,
    // the thread goes on waiting (leave no input it could act on buffered:
    // it runs again only when more arrives); false: WaitForData returns on
    // the connection's thread, which goes on from what is buffered.
    //
    // It runs while the connection's thread waits, one connection at a
    // time: the connection (and what its own thread alone frees) lives
    // until it returns, a Disconnect or Wake meanwhile takes effect after
    // it, and the peer's hang-up is reported after the input that came with
    // it. It reads only what is buffered (the socket is the reader thread's)
    // and must not wait for a peer; it must not raise. It may wait for the
    // global command lock, stalling every waiting connection's input
    // meanwhile; it must not switch its server off or wait for a connection's
    // thread (those wait for it). The reader thread starts with the first
    // SetActive(true), serves on across StopListening, and is stopped and
    // joined by SetActive(false) after the connections' threads.
    using ReadableHandler = std::function<bool(TcpConnection&)>;
    struct Handlers {
        Handler OnConnect = {};
        Handler OnExecute = {};
        Handler OnDisconnect = {};
        AcceptFailureHandler OnAcceptFailure = {};
        ReadableHandler OnReadable = {};
    };

    // Nothing is bound until SetActive(true). An empty bindHost binds every address.
    TcpServer(std::string bindHost, int port, Handlers handlers);
    ~TcpServer();  // switches the server off
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    // On: binds (address reuse) and listens, raising ESocketError when the port
    // cannot be bound. Off: StopListening, DisconnectAll, then JoinConnections.
    void SetActive(bool active);
    // Closes the listening socket and ends the listener thread; connections
    // already accepted go on. Waits for no handler, so any thread may call it
    // whatever locks it holds.
    void StopListening();
    // Disconnects every connection; their threads then run OnDisconnect.
    void DisconnectAll();
    // Waits for the thread of every connection, also after StopListening;
    // call it without holding any lock those threads' handlers take. Called
    // from one of the server's own connection threads, that thread is not
    // waited for (it ends after its handler returns).
    void JoinConnections();
    bool Active() const;
    int Port() const { return FPort; }
    const std::string& BindHost() const { return FBindHost; }
    // The port actually bound (differs from Port() when Port() is 0).
    int BoundPort() const;

    std::vector<std::shared_ptr<TcpConnection>> Connections() const;

private:
    struct Core;
    std::string FBindHost;
    int FPort;
    std::shared_ptr<Core> FCore;
};

}  // namespace korvex::platform
