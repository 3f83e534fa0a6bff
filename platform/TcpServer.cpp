#include "platform/TcpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <unordered_map>

#include "base/Exceptions.h"

namespace korvex::platform {

namespace {

std::string IpText(const sockaddr_in& a) {
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// TcpReactor: one reader thread for the parked connections of a server.
// Each connection's socket is in its epoll set edge-triggered: an event
// (new input) is this thread's while the connection's own thread is parked,
// and passed over while it is not; parking arms the socket again, which
// reports input that came meanwhile. The thread reads what is there, runs
// the handler, and keeps the connection or hands it back to its own thread.

class TcpReactor : public std::enable_shared_from_this<TcpReactor> {
public:
    explicit TcpReactor(TcpServer::ReadableHandler handler)
        : FHandler(std::move(handler)),
          FEpoll(::epoll_create1(EPOLL_CLOEXEC)),
          FStop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (!FEpoll.Valid() || !FStop.Valid())
            throw ESocketError("Could not create the reader's event set: " + ErrorText(errno));
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = kStopId;
        if (::epoll_ctl(FEpoll.Get(), EPOLL_CTL_ADD, FStop.Get(), &event) != 0)
            throw ESocketError("Could not create the reader's event set: " + ErrorText(errno));
    }

    void Start() {
        std::shared_ptr<TcpReactor> self = shared_from_this();
        FThread = std::thread([self] { self->Run(); });
    }

    // Ends the thread (not waited for when called from it); every parked
    // connection goes back to its own thread, and none parks again. By the
    // reactor's owner alone, holding no lock. Joins also a thread that
    // ended by itself (its wait failed), which marked the reactor stopped.
    void Stop() {
        bool wasStopped;
        {
            std::lock_guard<std::mutex> lock(FMutex);
            wasStopped = FStopped;
            FStopped = true;
        }
        const std::uint64_t one = 1;
        if (!wasStopped) {
            [[maybe_unused]] ssize_t n = ::write(FStop.Get(), &one, sizeof one);
        }
        if (FThread.joinable()) {
            if (FThread.get_id() == std::this_thread::get_id()) FThread.detach();
            else FThread.join();
        }
    }

    // From the connection's own thread, parked: input waiting now (or the
    // peer's close) and what comes next is this thread's to read. False
    // once stopped. Again (from this thread, input left in the socket) only
    // while it is watched.
    bool Arm(TcpConnection& c, bool again = false) {
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
        event.data.u64 = c.FReactorId;
        std::lock_guard<std::mutex> lock(FMutex);
        if (FStopped || (again && !c.FWatched)) return false;
        if (!c.FWatched) {
            FWatched[c.FReactorId] = c.weak_from_this();
            if (::epoll_ctl(FEpoll.Get(), EPOLL_CTL_ADD, c.FSocket.Get(), &event) != 0) {
                FWatched.erase(c.FReactorId);
                return false;
            }
            c.FWatched = true;
            return true;
        }
        return ::epoll_ctl(FEpoll.Get(), EPOLL_CTL_MOD, c.FSocket.Get(), &event) == 0;
    }

    // From the connection's own thread once it no longer waits for input.
    void Forget(TcpConnection& c) {
        std::lock_guard<std::mutex> lock(FMutex);
        if (!c.FWatched) return;
        FWatched.erase(c.FReactorId);
        ::epoll_ctl(FEpoll.Get(), EPOLL_CTL_DEL, c.FSocket.Get(), nullptr);
        c.FWatched = false;
    }

private:
    static constexpr std::uint64_t kStopId = 0;  // connection ids start at 1

    void Run() {
        epoll_event events[64];
        for (;;) {
            const int n = ::epoll_wait(FEpoll.Get(), events, 64, -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            bool stop = false;
            for (int i = 0; i < n; ++i) {
                if (events[i].data.u64 == kStopId) {
                    stop = true;
                    continue;
                }
                std::shared_ptr<TcpConnection> c;
                {
                    std::lock_guard<std::mutex> lock(FMutex);
                    auto it = FWatched.find(events[i].data.u64);
                    if (it != FWatched.end()) c = it->second.lock();
                }
                if (c) Serve(*c, events[i].events);
            }
            if (stop) break;
        }
        std::vector<std::shared_ptr<TcpConnection>> parked;
        {
            std::lock_guard<std::mutex> lock(FMutex);
            FStopped = true;
            for (auto& [id, weak] : FWatched)
                if (auto c = weak.lock()) parked.push_back(std::move(c));
        }
        for (auto& c : parked) c->HandBackIfParked();
    }

    void Serve(TcpConnection& c, std::uint32_t events) {
        {
            std::lock_guard<std::mutex> lock(c.FParkMutex);
            if (!c.FParked || c.FHandedBack) return;  // an event its thread took back
            c.FInHandler = true;
        }
        bool keep = !c.FClosed.load();
        bool more = false;  // a full read: the socket may hold more, with no new edge
        if (keep) {
            char chunk[8192];
            ssize_t n;
            do {
                n = ::recv(c.FSocket.Get(), chunk, sizeof chunk, MSG_DONTWAIT);
            } while (n < 0 && errno == EINTR);
            if (n > 0) {
                c.FBuffer.append(chunk, static_cast<std::size_t>(n));
                // A hang-up that came with this input gives no edge of its
                // own: armed again, it is reported at once, after the handler.
                more = n == static_cast<ssize_t>(sizeof chunk) || (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0;
            } else if (n == 0) {
                c.FReadEnded = -1;
                keep = false;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
                c.FReadEnded = errno;
                keep = false;
            }
        }
        if (keep && !c.FBuffer.empty()) {
            try {
                keep = FHandler(c);
            } catch (...) {
                // Its contract is not to raise; the connection's own thread
                // goes on from what is buffered, as if it had read it.
                keep = false;
            }
        }
        bool rearm = false;
        {
            std::lock_guard<std::mutex> lock(c.FParkMutex);
            c.FInHandler = false;
            if (!keep || c.FWakeRequested || c.FParkTimedOut) {
                c.FParkWoken = c.FWakeRequested || c.FParkTimedOut;
                c.FWakeRequested = false;
                c.FHandedBack = true;
                c.FParkWake.notify_one();
            } else {
                rearm = true;
            }
        }
        // Armed after the lock: an event that comes for a connection its
        // thread took back meanwhile is passed over above.
        if (rearm && more && !Arm(c, true)) c.HandBackIfParked();
    }

    TcpServer::ReadableHandler FHandler;
    SocketFd FEpoll;
    SocketFd FStop;
    std::thread FThread;
    std::mutex FMutex;  // a leaf: FWatched, FStopped and the epoll set's changes
    std::unordered_map<std::uint64_t, std::weak_ptr<TcpConnection>> FWatched;
    bool FStopped = false;
};

// ---------------------------------------------------------------------------
// TcpConnection

TcpConnection::TcpConnection(SocketFd socket, const sockaddr_in& peer, const sockaddr_in& local)
    : FSocket(std::move(socket)),
      FWake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      FPeer(peer),
      FLocal(local),
      FPeerIp(IpText(peer)),
      FLocalIp(IpText(local)) {
    if (!FWake.Valid()) throw ESocketError("Could not create a wake-up event: " + ErrorText(errno));
}

int TcpConnection::PeerPort() const { return ntohs(FPeer.sin_port); }
int TcpConnection::LocalPort() const { return ntohs(FLocal.sin_port); }

void TcpConnection::Disconnect() {
    if (FClosed.exchange(true)) return;
    // shutdown, not close: the descriptor stays valid for a thread inside poll.
    ::shutdown(FSocket.Get(), SHUT_RDWR);
    HandBackIfParked();
}

void TcpConnection::Wake() {
    // Under the park lock: a thread about to park reads the counter under it,
    // so it either finds this wake-up there or is parked and handed back.
    std::lock_guard<std::mutex> lock(FParkMutex);
    if (HandBackIfParkedLocked()) return;
    const std::uint64_t one = 1;
    FWakePending = true;
    // A full counter is as awake as it gets: nothing to report.
    [[maybe_unused]] ssize_t n = ::write(FWake.Get(), &one, sizeof one);
}

bool TcpConnection::HandBackIfParked() {
    std::lock_guard<std::mutex> lock(FParkMutex);
    return HandBackIfParkedLocked();
}

bool TcpConnection::HandBackIfParkedLocked() {
    if (!FParked || FHandedBack) return false;
    if (FInHandler) {
        FWakeRequested = true;  // the reactor hands it back after the handler
    } else {
        FHandedBack = true;
        FParkWoken = true;
        FParkWake.notify_one();
    }
    return true;
}

bool TcpConnection::Park(int timeoutMs) {
    {
        std::lock_guard<std::mutex> lock(FParkMutex);
        // A wake-up that came while this thread was not parked.
        std::uint64_t count;
        if (::read(FWake.Get(), &count, sizeof count) > 0) {
            FWakePending = false;
            return false;
        }
        // Disconnect marks the connection closed before it looks for a park.
        if (FClosed.load()) throw EConnectionClosed("Connection closed gracefully.");
        FParked = true;
        FHandedBack = false;
        FParkTimedOut = false;
        FParkWoken = false;
    }
    if (!FReactor->Arm(*this)) {
        // Its reader has stopped: this thread reads for itself from now on.
        {
            std::lock_guard<std::mutex> lock(FParkMutex);
            FParked = false;
        }
        FReactor->Forget(*this);
        FReactor.reset();
        return WaitForData(timeoutMs);
    }
    {
        std::unique_lock<std::mutex> lock(FParkMutex);
        auto back = [&] { return FHandedBack; };
        if (timeoutMs < 0) {
            FParkWake.wait(lock, back);
        } else if (!FParkWake.wait_for(lock, std::chrono::milliseconds(timeoutMs), back)) {
            // Taken back here, once a handler running for it has ended.
            FParkTimedOut = true;
            FParkWake.wait(lock, [&] { return FHandedBack || !FInHandler; });
            FHandedBack = true;
            FParkWoken = true;
        }
        FParked = false;
    }
    if (const int ended = std::exchange(FReadEnded, 0)) {
        if (ended == -1) {
            FClosed = true;
            throw EConnectionClosed("Connection closed gracefully.");
        }
        Disconnect();
        throw ESocketError("Socket Error # " + std::to_string(ended) + " " + ErrorText(ended));
    }
    if (FClosed.load() && FBuffer.empty()) throw EConnectionClosed("Connection closed gracefully.");
    // Woken (what was handed to it comes first, as after a wake-up in a
    // read), or handed what the handler left.
    return !FParkWoken && !FBuffer.empty();
}

bool TcpConnection::Receive(int flags) {
    char chunk[8192];
    for (;;) {
        ssize_t n = ::recv(FSocket.Get(), chunk, sizeof chunk, flags);
        if (n > 0) {
            FBuffer.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        if (n == 0 || FClosed.load()) {
            FClosed = true;
            throw EConnectionClosed("Connection closed gracefully.");
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
        int error = errno;
        Disconnect();
        throw ESocketError("Socket Error # " + std::to_string(error) + " " + ErrorText(error));
    }
}

bool TcpConnection::Fill(int timeoutMs) {
    if (FClosed.load()) throw EConnectionClosed("Connection closed gracefully.");
    // What is there already is taken without a poll first: a peer that
    // answers at once or sends its lines ahead costs one call per read. A
    // wake-up waiting goes first, as the poll would have it.
    if (!FWakePending.load() && Receive(MSG_DONTWAIT)) return true;
    pollfd fds[2] = {{FSocket.Get(), POLLIN, 0}, {FWake.Get(), POLLIN, 0}};
    int ready;
    do {
        ready = ::poll(fds, 2, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return false;
    if (ready > 0 && (fds[1].revents & POLLIN)) {
        TakeWake();
        if (!(fds[0].revents & (POLLIN | POLLERR | POLLHUP))) return false;
    }
    return Receive(0);
}

void TcpConnection::TakeWake() {
    std::uint64_t count;
    [[maybe_unused]] ssize_t n = ::read(FWake.Get(), &count, sizeof count);
    // Cleared after the counter: a wake-up in between leaves the counter
    // readable, which the next poll reports, and never a flag that stays
    // set with nothing behind it.
    FWakePending = false;
}

std::optional<std::string> TcpConnection::ReadLine(int timeoutMs, std::size_t maxLineBytes) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::size_t nl = FBuffer.find('\n');
        if (nl != std::string::npos) {
            std::string line = FBuffer.substr(0, nl);
            FBuffer.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.size() > maxLineBytes) {
                Disconnect();
                throw ESocketError("Line too long (over " + std::to_string(maxLineBytes) + " bytes)");
            }
            return line;
        }
        if (FBuffer.size() > maxLineBytes) {
            Disconnect();
            throw ESocketError("Line too long (over " + std::to_string(maxLineBytes) + " bytes)");
        }
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 && timeoutMs >= 0) return std::nullopt;
        if (!Fill(timeoutMs < 0 ? -1 : static_cast<int>(left))) return std::nullopt;
    }
}

std::string TcpConnection::ReadExact(std::size_t count, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (FBuffer.size() < count) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if ((left <= 0 && timeoutMs >= 0) || !Fill(timeoutMs < 0 ? -1 : static_cast<int>(left)))
            throw EReadTimeout("Read timed out.");
    }
    std::string out = FBuffer.substr(0, count);
    FBuffer.erase(0, count);
    return out;
}

bool TcpConnection::WaitForData(int timeoutMs) {
    if (!FBuffer.empty()) return true;
    if (!FReactor) return Fill(timeoutMs);
    if (FClosed.load()) throw EConnectionClosed("Connection closed gracefully.");
    return Park(timeoutMs);
}

std::optional<std::string> TcpConnection::ReadAvailable(int timeoutMs) {
    if (FBuffer.empty() && !Fill(timeoutMs)) return std::nullopt;
    std::string out = std::move(FBuffer);
    FBuffer.clear();
    return out;
}

void TcpConnection::Write(const std::string& data, int timeoutMs) {
    std::lock_guard<std::mutex> lock(FWriteMutex);
    std::size_t done = 0;
    while (done < data.size()) {
        if (FClosed.load()) throw EConnectionClosed("Connection closed gracefully.");
        ssize_t n = ::send(FSocket.Get(), data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // The time-out counts from the last progress: a slow reader is fine,
            // one that reads nothing at all is not.
            if (WaitFor(FSocket.Get(), POLLOUT, timeoutMs) == WaitResult::TimedOut) {
                Disconnect();
                throw ESocketError("Write timed out: the peer takes no data");
            }
            continue;
        }
        int error = errno;
        Disconnect();
        if (error == EPIPE || error == ECONNRESET) throw EConnectionClosed("Connection reset by peer.");
        throw ESocketError("Socket Error # " + std::to_string(error) + " " + ErrorText(error));
    }
}

std::size_t TcpConnection::WriteNow(std::string_view data) {
    std::unique_lock<std::mutex> lock(FWriteMutex, std::try_to_lock);
    if (!lock || FClosed.load()) return 0;
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(FSocket.Get(), data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    return done;
}

// ---------------------------------------------------------------------------
// TcpServer

struct TcpServer::Core {
    Handlers handlers;
    mutable std::mutex mutex;
    SocketFd listener;
    int wake[2] = {-1, -1};
    int boundPort = 0;
    bool active = false;
    std::thread listenerThread;
    // The reader of parked connections, while active with an OnReadable handler.
    std::shared_ptr<TcpReactor> reactor;
    struct Client {
        std::shared_ptr<TcpConnection> connection;
        std::thread thread;
    };
    std::map<std::uint64_t, Client> clients;
    std::uint64_t nextClient = 1;
    // Threads of clients that ended; joined by the listener or on stop.
    std::vector<std::thread> finished;

    ~Core() {
        for (int fd : wake)
            if (fd >= 0) ::close(fd);
    }

    void RunClient(std::uint64_t id, std::shared_ptr<TcpConnection> c) {
        try {
            if (handlers.OnConnect) handlers.OnConnect(*c);
            while (c->Connected()) {
                if (handlers.OnExecute) handlers.OnExecute(*c);
                else c->ReadAvailable(1000);
            }
        } catch (...) {
            // A handler that raises ends its connection, as a dropped peer
            // does; the handlers report their own failures (we have no log).
        }
        if (c->FReactor) c->FReactor->Forget(*c);
        c->Disconnect();
        try {
            if (handlers.OnDisconnect) handlers.OnDisconnect(*c);
        } catch (...) {
            // As above: the connection is gone either way, and its thread must end.
        }
        std::lock_guard<std::mutex> lock(mutex);
        auto it = clients.find(id);
        if (it != clients.end()) {
            if (it->second.thread.joinable()) finished.push_back(std::move(it->second.thread));
            clients.erase(it);
        }
    }

    void ReapFinished() {
        std::vector<std::thread> done;
        {
            std::lock_guard<std::mutex> lock(mutex);
            done.swap(finished);
        }
        for (auto& t : done)
            if (t.joinable()) {
                if (t.get_id() == std::this_thread::get_id()) t.detach();
                else t.join();
            }
    }

    // Tells the owner of a failed accept or of the first success after some.
    void ReportAccept(int failures, const std::string& error) {
        if (!handlers.OnAcceptFailure) return;
        try {
            handlers.OnAcceptFailure(failures, error);
        } catch (...) {
            // The report is the trace of the failure; one that fails itself
            // has nowhere left to go, and accepting goes on.
        }
    }

    void Listen(const std::shared_ptr<Core>& self) {
        constexpr int kFirstBackOffMs = 10;
        constexpr int kLongestBackOffMs = 1000;
        int failures = 0;
        int backOffMs = 0;
        for (;;) {
            pollfd fds[2] = {{listener.Get(), POLLIN, 0}, {wake[0], POLLIN, 0}};
            // After a failed accept the listening socket stays readable: wait
            // on the wake-up pipe alone for the back-off.
            int n = ::poll(backOffMs ? fds + 1 : fds, backOffMs ? 1 : 2, backOffMs ? backOffMs : 1000);
            if (n < 0 && errno != EINTR) break;
            if (fds[1].revents & POLLIN) break;
            ReapFinished();
            if (!backOffMs && (n <= 0 || !(fds[0].revents & POLLIN))) continue;
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            int fd = ::accept4(listener.Get(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
            auto failed = [&](const std::string& error) {
                if (++failures == 1) ReportAccept(1, error);
                backOffMs = backOffMs ? std::min(backOffMs * 2, kLongestBackOffMs) : kFirstBackOffMs;
            };
            if (fd < 0) {
                const int error = errno;
                // A peer that gave up in between, or nothing there after all.
                if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED) {
                    backOffMs = 0;
                    continue;
                }
                failed("Socket Error # " + std::to_string(error) + " " + ErrorText(error));
                continue;
            }
            sockaddr_in local{};
            len = sizeof local;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
            std::shared_ptr<TcpConnection> connection;
            try {
                connection = std::make_shared<TcpConnection>(SocketFd(fd), peer, local);
            } catch (const std::exception& e) {
                failed(e.what());  // the peer is dropped (its descriptor closed)
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex);
            if (!active) break;
            std::uint64_t id = nextClient++;
            connection->FReactor = reactor;
            connection->FReactorId = id;
            auto& slot = clients[id];
            slot.connection = connection;
            try {
                slot.thread = std::thread([self, id, connection] { self->RunClient(id, connection); });
            } catch (const std::exception& e) {
                clients.erase(id);  // no thread to be had: this peer is dropped
                failed(e.what());
                continue;
            }
            backOffMs = 0;
            if (failures > 0) {
                ReportAccept(failures, {});
                failures = 0;
            }
        }
    }
};

TcpServer::TcpServer(std::string bindHost, int port, Handlers handlers)
    : FBindHost(std::move(bindHost)), FPort(port), FCore(std::make_shared<Core>()) {
    FCore->handlers = std::move(handlers);
}

TcpServer::~TcpServer() {
    try {
        SetActive(false);
    } catch (...) {
        // Switching off only closes and joins; a destructor must not raise,
        // and what could fail here is the listener's close, which leaves
        // nothing behind.
    }
}

bool TcpServer::Active() const {
    std::lock_guard<std::mutex> lock(FCore->mutex);
    return FCore->active;
}

int TcpServer::BoundPort() const {
    std::lock_guard<std::mutex> lock(FCore->mutex);
    return FCore->boundPort;
}

std::vector<std::shared_ptr<TcpConnection>> TcpServer::Connections() const {
    std::lock_guard<std::mutex> lock(FCore->mutex);
    std::vector<std::shared_ptr<TcpConnection>> out;
    for (auto& [id, client] : FCore->clients) out.push_back(client.connection);
    return out;
}

void TcpServer::SetActive(bool active) {
    Core& core = *FCore;
    if (active) {
        std::unique_lock<std::mutex> lock(core.mutex);
        if (core.active) return;
        if (FPort < 0 || FPort > 65535) throw ESocketError("Invalid port " + std::to_string(FPort));
        // Non-blocking: a peer that gives up between poll and accept never
        // leaves the listener thread stuck in accept.
        SocketFd s = OpenSocket(SOCK_STREAM | SOCK_NONBLOCK);
        int one = 1;
        ::setsockopt(s.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(FPort));
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        if (!FBindHost.empty()) {
            address = MakeAddress(FBindHost, 1);  // the port is set below; 0 is allowed here
            address.sin_port = htons(static_cast<std::uint16_t>(FPort));
        }
        if (::bind(s.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(s.Get(), SOMAXCONN) != 0) {
            int error = errno;
            throw ESocketError("Could not bind socket. Address and port are already in use or not available (" +
                               ErrorText(error) + ")");
        }
        socklen_t len = sizeof address;
        ::getsockname(s.Get(), reinterpret_cast<sockaddr*>(&address), &len);
        if (core.wake[0] < 0 && ::pipe2(core.wake, O_CLOEXEC | O_NONBLOCK) != 0)
            throw ESocketError("Could not create the wake-up pipe: " + ErrorText(errno));
        char drain[16];
        while (::read(core.wake[0], drain, sizeof drain) > 0) {
        }
        // After StopListening the reader thread still serves the connections
        // accepted before: the new ones join it.
        std::shared_ptr<TcpReactor> started;
        if (core.handlers.OnReadable && !core.reactor) {
            started = std::make_shared<TcpReactor>(core.handlers.OnReadable);
            started->Start();
            core.reactor = started;
        }
        core.listener = std::move(s);
        core.boundPort = ntohs(address.sin_port);
        core.active = true;
        std::shared_ptr<Core> self = FCore;
        try {
            core.listenerThread = std::thread([self] { self->Listen(self); });
        } catch (...) {
            core.active = false;
            core.listener.Reset();
            core.boundPort = 0;
            if (started) core.reactor.reset();
            // Joined without the lock.
            lock.unlock();
            if (started) started->Stop();
            throw;
        }
        return;
    }

    StopListening();
    DisconnectAll();
    JoinConnections();
    std::shared_ptr<TcpReactor> reactor;
    {
        std::lock_guard<std::mutex> lock(core.mutex);
        if (!core.active) reactor = std::move(core.reactor);
    }
    if (reactor) reactor->Stop();
}

void TcpServer::StopListening() {
    Core& core = *FCore;
    std::thread listenerThread;
    {
        std::lock_guard<std::mutex> lock(core.mutex);
        if (!core.active) return;
        core.active = false;
        char c = 1;
        [[maybe_unused]] ssize_t n = ::write(core.wake[1], &c, 1);
        listenerThread = std::move(core.listenerThread);
    }
    // The listener thread runs no handler, so this wait is short and safe.
    if (listenerThread.joinable()) {
        if (listenerThread.get_id() == std::this_thread::get_id()) listenerThread.detach();
        else listenerThread.join();
    }
    std::lock_guard<std::mutex> lock(core.mutex);
    if (!core.active) {
        core.listener.Reset();
        core.boundPort = 0;
    }
}

void TcpServer::DisconnectAll() {
    std::lock_guard<std::mutex> lock(FCore->mutex);
    for (auto& [id, client] : FCore->clients) client.connection->Disconnect();
}

void TcpServer::JoinConnections() {
    Core& core = *FCore;
    std::vector<std::thread> threads;
    // Wait without the lock: the client threads take it on their way out.
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(core.mutex);
            for (auto& [id, client] : core.clients)
                if (client.thread.joinable()) threads.push_back(std::move(client.thread));
            for (auto& t : core.finished) threads.push_back(std::move(t));
            core.finished.clear();
        }
        if (threads.empty()) break;
        for (auto& t : threads) {
            if (t.get_id() == std::this_thread::get_id()) t.detach();  // our own caller
            else if (t.joinable()) t.join();
        }
        threads.clear();
    }
}

}  // namespace korvex::platform
