#include "core/ReaderNet.h"

#include <algorithm>

#include "base/CritSection.h"
#include "core/Enviroment.h"
#include "core/Guards.h"
#include "base/Exceptions.h"
#include "core/IPRanges.h"
#include "core/Writer.h"
#include "platform/Clock.h"
#include "platform/TcpServer.h"
#include "platform/ThreadTracker.h"
#include "platform/UdpServer.h"

namespace korvex {

namespace {

constexpr int kTcpReadTimeoutMs = 1000;
constexpr int kUdpReadTimeoutMs = 10;

// A closing connection gives a peer that reads nothing this long for what
// was queued before the close; an open one the writer's usual ten seconds.
constexpr int kClosingWriteTimeoutMs = 1000;
constexpr int kWriteTimeoutMs = 10000;
// A connection whose answers pile up beyond this is not read: it is closed.
constexpr std::size_t kMaxQueuedBytes = 4 * 1024 * 1024;
// How long a freed listener lets its connections end on their own (each
// sends what it has queued) before it cuts the rest.
constexpr int kConnectionsEndWithinMs = 2000;

}  // namespace

std::string AccessRefusal(TIPRanges* access, const std::string& peerIp, const std::function<std::string()>& denied) {
    if (!access) return {};
    std::uint32_t number = 0;
    if (!IPToNumber(peerIp, number)) return "ERROR: Unable to convert IP to numeric format";
    if (!access->IsAllowed(number)) return denied();
    return {};
}

bool PeerAllowed(TReader& input, const std::string& peerIp, const std::function<std::string()>& denied) {
    const std::string refused = AccessRefusal(dynamic_cast<TIPRanges*>(input.Access()), peerIp, denied);
    if (refused.empty()) return true;
    input.Log().Writeln(refused, MSG_GENERAL);
    return false;
}

bool PeerAllowed(TReader& input, const std::string& peerIp, const std::string& denied) {
    return PeerAllowed(input, peerIp, [&] { return denied; });
}

std::string ListenInfo(const char* kind, int port, const std::string& bindHost) {
    std::string info = std::string(kind) + " Listen, port: " + std::to_string(port);
    if (!bindHost.empty()) info += " Bind IP: " + bindHost;
    return info;
}

std::string CreationLine(const std::string& prefix, const char* kind, int port, const std::string& bindHost) {
    std::string line = prefix + " " + kind + " " + std::to_string(port);
    if (!bindHost.empty()) line += " " + bindHost;
    return line + SeparatorChar;
}

void RetireServer(std::unique_ptr<platform::TcpServer> owned) {
    // The connection threads may be waiting for the global lock that our
    // caller holds: they are waited for elsewhere, without any lock.
    std::shared_ptr<platform::TcpServer> server(std::move(owned));
    try {
        platform::StartTrackedThread([server] {
            // The command that freed the listener (maybe on one of its own
            // connections) answers under the global lock: let it finish first.
            { TLockHold barrier(GlobalCommandLock()); }
            // Every connection was told to close: each sends what it queued
            // (a farewell, that very answer) and ends; the rest are cut.
            for (int waited = 0; !server->Connections().empty() && waited < kConnectionsEndWithinMs; waited += 10)
                platform::SleepMs(10);
            server->SetActive(false);
        });
    } catch (const std::exception& e) {
        // No thread to be had: leave the server to its threads rather than
        // wait for them here.
        WriteStdOutLine("Error " + ExceptionClassName(e) + " " + ExceptionMessage(e));
        new std::shared_ptr<platform::TcpServer>(std::move(server));
    }
}

void ReportAcceptFailure(const std::weak_ptr<TWriterList>& listenerLog, int failures, const std::string& error) {
    // On the listener thread, which must not wait for the global lock: the
    // listener's log is reached by its own, shared, writer list.
    std::shared_ptr<TWriterList> log = listenerLog.lock();
    if (!log) return;
    if (error.empty())
        log->Writeln("Accepting connections again after " + std::to_string(failures) + " failed attempt(s)", MSG_GENERAL);
    else
        log->Writeln("Accepting a connection failed: " + error + "; trying again", MSG_GENERAL);
}

void SwitchListening(platform::TcpServer& server, bool closing, bool listen, std::atomic<bool>& enabled) {
    if (listen) {
        if (closing) return;
        try {
            server.SetActive(true);
        } catch (...) {
            enabled = false;
            throw;  // the caller's command answers with the bind error
        }
    } else {
        server.StopListening();
    }
    enabled = server.Active();
}

// ---------------------------------------------------------------- TReaderTcp

TReaderTcp::TReaderTcp(int port, const std::string& bindHost)
    : TReaderConnection(false), FPort(port), FBindHost(bindHost), FLink(std::make_shared<TLink>()) {
    CreateAccessList();
    FLink->Listener = Handle();
    FLink->Log = SharedLog();
    std::shared_ptr<TLink> link = FLink;
    FServer = std::make_unique<platform::TcpServer>(
        bindHost, port,
        platform::TcpServer::Handlers{[link](platform::TcpConnection& socket) { Accept(link, socket); },
                                      [](platform::TcpConnection& socket) { Serve(socket); },
                                      [](platform::TcpConnection& socket) { Disconnected(socket); },
                                      [link](int failures, const std::string& error) {
                                          AcceptFailed(link, failures, error);
                                      }});
    FServer->SetActive(true);
    // A peer that connected in between is refused by the accept handler: the
    // listener is disabled.
    FServer->StopListening();
}

TReaderTcp::~TReaderTcp() {
    FLink->Closing = true;
    DisconnectAll();
    // Only closes the listening socket: waits for no handler.
    FServer->StopListening();
    RetireServer(std::move(FServer));
    TLockHold hold(OwnLock());
    FConnections.clear();
}

void TReaderTcp::SetEnabled(bool value) {
    SwitchListening(*FServer, FLink->Closing, value, FEnabled);
    if (!value) DisconnectAll();
}

void TReaderTcp::ReadRaw(std::string& line) { line.clear(); }

void TReaderTcp::WriteRaw(const std::string&) {}

bool TReaderTcp::IsBusy() {
    TLockHold hold(OwnLock());
    return std::any_of(FConnections.begin(), FConnections.end(),
                       [](TReaderTcpConnection* c) { return c->IsBusy(); });
}

std::string TReaderTcp::Info() { return ListenInfo("Tcp", FPort, FBindHost); }

std::string TReaderTcp::Settings() { return CreationLine(AddPrefix(), "tcp", FPort, FBindHost) + BaseSettings(); }

void TReaderTcp::Close(std::string& message) {
    message = "Closing";
    delete this;
}


int TReaderTcp::BoundPort() const { return FServer ? FServer->BoundPort() : 0; }

int TReaderTcp::ConnectionCount() {
    TLockHold hold(OwnLock());
    return static_cast<int>(FConnections.size());
}

bool TReaderTcp::Admits(const std::string& peerIp) {
    return PeerAllowed(*this, peerIp, "Connection from " + peerIp + " denied by IP address restriction");
}

bool TReaderTcp::HasPlaceFor(const std::string& peerIp) {
    std::string told;
    bool admitted = false;
    {
        TLockHold own(OwnLock());
        const auto fromPeer = std::count_if(FConnections.begin(), FConnections.end(),
                                            [&](TReaderTcpConnection* c) { return c->PeerIp() == peerIp; });
        const bool full = static_cast<int>(FConnections.size()) >= FMaxConnections;
        admitted = !full && fromPeer < FMaxPerAddress;
        if (admitted) {
            if (FTurnedAway > 0) told = "Taking connections again after " + std::to_string(FTurnedAway) + " refused";
            FTurnedAway = 0;
        } else if (FTurnedAway++ == 0) {
            told = "Connection from " + peerIp + " refused: " +
                   (full ? std::to_string(FMaxConnections) + " connections are open"
                         : std::to_string(FMaxPerAddress) + " connections from it are open");
        }
    }
    if (!told.empty()) Log().Writeln(told, MSG_GENERAL);
    return admitted;
}

void TReaderTcp::SetConnectionCaps(int total, int perAddress) {
    TLockHold own(OwnLock());
    FMaxConnections = total;
    FMaxPerAddress = perAddress;
}

void TReaderTcp::DisconnectAll() {
    TLockHold hold(OwnLock());
    for (auto it = FConnections.rbegin(); it != FConnections.rend(); ++it) (*it)->CloseQuietly();
}

void TReaderTcp::Forget(TReaderTcpConnection* connection) {
    TLockHold hold(OwnLock());
    FConnections.erase(std::remove(FConnections.begin(), FConnections.end(), connection), FConnections.end());
}

void TReaderTcp::Accept(const std::shared_ptr<TLink>& link, platform::TcpConnection& socket) {
    // A socket left without an input is disconnected by Serve.
    TAbortableHold hold(link->Closing);
    if (!hold.Held()) return;
    auto* listener = TObject::ResolveAs<TReaderTcp>(link->Listener);
    if (!listener || !listener->Enabled()) return;
    if (!listener->Admits(socket.PeerIp())) return;
    if (!listener->HasPlaceFor(socket.PeerIp())) return;

    auto connection = std::make_unique<TReaderTcpConnection>(socket, listener->Handle(), listener->SharedLog());
    connection->SetName("Connection from " + connection->PeerText() + " to " + connection->Ip() + ":" +
                        std::to_string(connection->Port()));
    {
        TLockHold own(listener->OwnLock());
        connection->Enviroment().Password = listener->Enviroment().Password;
        connection->SharePasswordGuard(listener->PasswordGuard());
        const std::string root = listener->DefaultRoot();
        connection->SetDefaultRoot(root);
        connection->Enviroment().SetRoot(root);
    }
    // A name that is taken (a port the peer reused quickly) leaves the
    // connection unlisted; it works all the same.
    if (TReaderList* list = listener->Parent()) list->Add(connection.get());
    {
        TLockHold own(listener->OwnLock());
        listener->FConnections.push_back(connection.get());
    }
    listener->Log().Writeln("Connection from " + connection->PeerText() + " established", MSG_GENERAL);
    connection->SetEnabled(true);
    socket.Tag = connection->Handle();
    connection.release();
}

void TReaderTcp::Serve(platform::TcpConnection& socket) {
    // Only this thread frees the connection's input, so it stays valid here.
    auto* connection = TObject::ResolveAs<TReaderTcpConnection>(socket.Tag.load());
    if (!connection) {
        socket.Disconnect();
        return;
    }
    connection->ProcessLine();
}

void TReaderTcp::AcceptFailed(const std::shared_ptr<TLink>& link, int failures, const std::string& error) {
    ReportAcceptFailure(link->Log, failures, error);
}

void TReaderTcp::Disconnected(platform::TcpConnection& socket) {
    const THandle handle = socket.Tag.exchange(0);
    if (!handle) return;
    TLockHold hold(GlobalCommandLock());
    auto* connection = TObject::ResolveAs<TReaderTcpConnection>(handle);
    if (!connection) return;
    connection->Log().Writeln("Connection " + connection->PeerText() + " disconnected", MSG_GENERAL);
    delete connection;
}

// ---------------------------------------------------------------- TReaderTcpConnection

TReaderTcpConnection::TReaderTcpConnection(platform::TcpConnection& socket, THandle listener,
                                           std::shared_ptr<TWriterList> log)
    : TReaderConnection(false),
      FSocket(socket),
      FListener(listener),
      FPeerIp(socket.PeerIp()),
      FPeerPort(socket.PeerPort()),
      FIp(socket.LocalIp()),
      FPort(socket.LocalPort()),
      FOutbox(kMaxQueuedBytes) {
    UseLog(std::move(log));
}

TReaderTcpConnection::~TReaderTcpConnection() {
    if (auto* listener = TObject::ResolveAs<TReaderTcp>(FListener)) listener->Forget(this);
}

void TReaderTcpConnection::ReadRaw(std::string& line) {
    line.clear();
    if (auto received = FSocket.ReadLine(kTcpReadTimeoutMs)) line = std::move(*received);
}

void TReaderTcpConnection::WriteRaw(const std::string& line) {
    // A peer that has gone gets nothing; its connection is on its way out.
    if (!FSocket.Connected()) return;
    std::string text = line + "\r\n";
    const std::size_t bytes = text.size();
    if (!FOutbox.Push(std::move(text), bytes)) {
        if (!FClosing) Log().Writeln("Connection " + PeerText() + " closed: it reads none of its answers", MSG_GENERAL);
        CloseQuietly();
        return;
    }
    // The connection's own thread sends it when its line is done; any other
    // writer wakes it.
    if (std::this_thread::get_id() != FThreadId.load()) FSocket.Wake();
}

std::string TReaderTcpConnection::Info() {
    return "Tcp connection from " + PeerText() + " to " + FIp + ":" + std::to_string(FPort);
}

std::string TReaderTcpConnection::Settings() { return {}; }

bool TReaderTcpConnection::Ready() {
    FThreadId = std::this_thread::get_id();
    if (!FClosing) return true;
    try {
        Flush();
    } catch (const std::exception&) {
        // A peer that is gone or takes nothing: it is disconnected next
        // either way, and a closing connection's write is no error.
    }
    FSocket.Disconnect();
    return false;
}

bool TReaderTcpConnection::EnterCommandLock() {
    // A connection that is closed while it waits drops its line.
    return EnterCommandLockUnless(FClosing);
}

void TReaderTcpConnection::Answer(const std::string& result) {
    // Every answer goes back, an empty one as an empty line.
    Writeln(result);
}

void TReaderTcpConnection::LineFailed(const std::exception& e) {
    CloseQuietly();
    // The peer's orderly close is no error.
    if (!dynamic_cast<const EConnectionClosed*>(&e)) LogError(e);
}

void TReaderTcpConnection::FlushOutput() { Flush(); }

void TReaderTcpConnection::Flush() {
    for (;;) {
        // Marked before anything is taken: a close from now on cuts a write
        // that sticks, and one before it is seen in the time-out below.
        TFlagHold writing(FWriting);
        std::vector<std::string> queued = FOutbox.TakeAll();
        if (queued.empty()) return;
        std::string data;
        for (auto& text : queued) data += text;
        // A peer that takes nothing for the time-out is disconnected.
        FSocket.Write(data, FClosing ? kClosingWriteTimeoutMs : kWriteTimeoutMs);
    }
}

void TReaderTcpConnection::Close(std::string& message) {
    const bool connected = FSocket.Connected();
    CloseQuietly();
    message = connected ? "Closing connection" : "";
}

void TReaderTcpConnection::CloseQuietly() {
    SetEnabled(false);
    FClosing = true;
    // Its own thread sends what is queued (the answer of the line it is
    // executing) and disconnects; one that is stuck writing to a peer that
    // takes nothing would keep the close waiting for the write's time-out.
    if (FWriting)
        FSocket.Disconnect();
    else
        FSocket.Wake();
}

std::string TReaderTcpConnection::PeerText() const { return FPeerIp + ":" + std::to_string(FPeerPort); }

// ---------------------------------------------------------------- TReaderUdp

TReaderUdp::TReaderUdp(int port, const std::string& bindHost)
    : TReader(true, false),
      FPort(port),
      FBindHost(bindHost),
      FServer(std::make_unique<platform::UdpServer>(bindHost, port)),
      FOutbox(kMaxQueuedBytes) {
    CreateAccessList();
    FServer->SetActive(true);
}

TReaderUdp::~TReaderUdp() {
    std::lock_guard<std::mutex> lock(FServerMutex);
    try {
        FServer->SetActive(false);
    } catch (const std::exception& e) {
        // Switching off only closes the socket; a destructor must not raise.
        WriteStdOutLine("Error " + ExceptionClassName(e) + " " + ExceptionMessage(e));
    }
}

void TReaderUdp::SetEnabled(bool value) {
    std::lock_guard<std::mutex> lock(FServerMutex);
    if (!value) FEnabled = false;
    FServer->SetActive(value);
    FEnabled = value;
}

void TReaderUdp::ReadRaw(std::string& line) {
    line.clear();
    std::optional<platform::UdpDatagram> datagram;
    {
        std::lock_guard<std::mutex> lock(FServerMutex);
        if (!FServer->Active()) return;
        // A longer datagram raises here and is not executed.
        datagram = FServer->Receive(kUdpReadTimeoutMs, kMaxDatagram);
    }
    if (!datagram) return;
    const std::string peerIp = datagram->PeerIp();
    if (!PeerAllowed(*this, peerIp, "Command from " + peerIp + " denied by IP address restriction")) return;
    FSenderIp = peerIp;
    {
        std::lock_guard<std::mutex> lock(FSenderMutex);
        FSender = datagram->Peer;
        FHasSender = true;
    }
    line = std::move(datagram->Data);
}

void TReaderUdp::WriteRaw(const std::string& line) {
    sockaddr_in sender{};
    {
        std::lock_guard<std::mutex> lock(FSenderMutex);
        if (!FHasSender) return;
        sender = FSender;
    }
    std::string datagram = !line.empty() && line.back() == '\n' ? line : line + "\n";
    const std::size_t bytes = datagram.size();
    // A datagram may be lost on the way anyway; one that does not fit the
    // queue is counted and told on the next send.
    if (!FOutbox.Push({std::move(datagram), sender}, bytes)) ++FDropped;
}

void TReaderUdp::FlushOutput() {
    if (const int dropped = FDropped.exchange(0))
        Log().Writeln(std::to_string(dropped) + " answer(s) dropped: the output queue was full", MSG_GENERAL);
    // One datagram that cannot go (too long for UDP, say) costs only itself:
    // the answers queued beside it still go out.
    int failed = 0;
    std::string lastError;
    for (auto& [datagram, sender] : FOutbox.TakeAll()) {
        std::lock_guard<std::mutex> lock(FServerMutex);
        if (!FServer->Active()) break;   // disabled: there is no socket to answer from
        try {
            FServer->SendTo(datagram, sender);
        } catch (const std::exception& e) {
            ++failed;
            lastError = ExceptionClassName(e) + " " + ExceptionMessage(e);
        }
    }
    if (failed) Log().Writeln(std::to_string(failed) + " answer(s) could not be sent: " + lastError, MSG_GENERAL);
}

std::string TReaderUdp::Info() { return ListenInfo("Udp", FPort, FBindHost); }

std::string TReaderUdp::Settings() { return CreationLine(AddPrefix(), "udp", FPort, FBindHost) + BaseSettings(); }

int TReaderUdp::BoundPort() {
    std::lock_guard<std::mutex> lock(FServerMutex);
    return FServer->BoundPort();
}

// ---------------------------------------------------------------- registration

std::vector<TReaderKind> NetworkInputKinds() {
    return {
        PortReaderKind("tcp", "TReaderTcp", {"add <name> tcp <port> [ip]", "Add tcp port listener", 20},
                       [](int port, const std::string& bindHost) -> std::unique_ptr<TReader> {
                           return std::make_unique<TReaderTcp>(port, bindHost);
                       },
                       {{"alltcp", {"allTcp", "Return all tcp listeners", 20}, "tcp"},
                        {"alltcpconnection", {"allTcpConnection", "Return all tcp connections", 40}, "tcpconnection"}}),
        PortReaderKind("udp", "TReaderUdp", {"add <name> udp <port> [ip]", "Add udp port listener", 30},
                       [](int port, const std::string& bindHost) -> std::unique_ptr<TReader> {
                           return std::make_unique<TReaderUdp>(port, bindHost);
                       },
                       {{"alludp", {"allUdp", "Return all udp listeners", 30}, "udp"}}),
    };
}

void RegisterNetworkInputs() {
    SetAccessListFactory([] { return std::unique_ptr<TObjectLeaf>(std::make_unique<TIPRanges>()); });
    for (TReaderKind& kind : NetworkInputKinds()) RegisterReaderKind(std::move(kind));
    RegisterReaderClass("tcp", [](const TReader& r) { return dynamic_cast<const TReaderTcp*>(&r) != nullptr; });
    RegisterReaderClass("udp", [](const TReader& r) { return dynamic_cast<const TReaderUdp*>(&r) != nullptr; });
    RegisterReaderClass("tcpconnection",
                        [](const TReader& r) { return dynamic_cast<const TReaderTcpConnection*>(&r) != nullptr; });
}

}  // namespace korvex
