#include "core/ReaderNet.h"

#include <algorithm>

#include "base/CritSection.h"
#include "core/Enviroment.h"
#include "base/Exceptions.h"
#include "core/IPRanges.h"
#include "core/Writer.h"
#include "platform/TcpServer.h"
#include "platform/ThreadTracker.h"
#include "platform/UdpServer.h"

namespace korvex {

namespace {

constexpr int kTcpReadTimeoutMs = 1000;
constexpr int kUdpReadTimeoutMs = 10;

// The global command lock, entered unless `abort` is set first; left on exit.
class TAbortableHold {
public:
    explicit TAbortableHold(const std::atomic<bool>& abort) : FHeld(GlobalCommandLock().EnterUnlessAborted(abort)) {}
    ~TAbortableHold() {
        if (FHeld) GlobalCommandLock().Leave();
    }
    TAbortableHold(const TAbortableHold&) = delete;
    TAbortableHold& operator=(const TAbortableHold&) = delete;
    bool Held() const { return FHeld; }

private:
    bool FHeld;
};

struct TBusyFlag {
    explicit TBusyFlag(std::atomic<bool>& busy) : Busy(busy) { Busy = true; }
    ~TBusyFlag() { Busy = false; }
    std::atomic<bool>& Busy;
};


// The peer check every network input makes; `denied` is the log line of a
// refusal. Inputs without an access list admit everybody.
bool PeerAllowed(TReader& input, const std::string& peerIp, const std::string& denied) {
    auto* access = dynamic_cast<TIPRanges*>(input.Access());
    if (!access) return true;
    std::uint32_t number = 0;
    if (!IPToNumber(peerIp, number)) {
        input.Log().Writeln("ERROR: Unable to convert IP to numeric format", MSG_GENERAL);
        return false;
    }
    if (!access->IsAllowed(number)) {
        input.Log().Writeln(denied, MSG_GENERAL);
        return false;
    }
    return true;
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

}  // namespace

// ---------------------------------------------------------------- TReaderTcp

TReaderTcp::TReaderTcp(int port, const std::string& bindHost)
    : TReaderConnection(false), FPort(port), FBindHost(bindHost), FLink(std::make_shared<TLink>()) {
    CreateAccessList();
    FLink->Listener = Handle();
    std::shared_ptr<TLink> link = FLink;
    FServer = std::make_unique<platform::TcpServer>(
        bindHost, port,
        platform::TcpServer::Handlers{[link](platform::TcpConnection& socket) { Accept(link, socket); },
                                      [](platform::TcpConnection& socket) { Serve(socket); },
                                      [](platform::TcpConnection& socket) { Disconnected(socket); }});
    FServer->SetActive(true);
    // A peer that connected in between is refused by the accept handler: the
    // listener is disabled.
    FServer->StopListening();
}

TReaderTcp::~TReaderTcp() {
    FLink->Closing = true;
    DisconnectAll();
    try {
        FServer->StopListening();
    } catch (...) {
    }
    // The connection threads may be waiting for the global lock that our
    // caller holds: they are waited for elsewhere, without any lock.
    std::shared_ptr<platform::TcpServer> server(std::move(FServer));
    try {
        platform::StartTrackedThread([server] {
            // The command that freed the listener (maybe on one of its own
            // connections) answers under the global lock: let it finish first.
            { TLockHold barrier(GlobalCommandLock()); }
            server->SetActive(false);
        });
    } catch (...) {
        // No thread to be had: leave the server to its threads rather than
        // wait for them here.
        new std::shared_ptr<platform::TcpServer>(std::move(server));
    }
    TLockHold hold(OwnLock());
    FConnections.clear();
}

void TReaderTcp::SetEnabled(bool value) {
    if (value) {
        if (FLink->Closing) return;
        try {
            FServer->SetActive(true);
        } catch (...) {
            FEnabled = false;
            throw;
        }
    } else {
        FServer->StopListening();
        DisconnectAll();
    }
    FEnabled = FServer->Active();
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

    auto connection = std::make_unique<TReaderTcpConnection>(socket, listener->Handle(), listener->SharedLog());
    connection->SetName("Connection from " + connection->PeerText() + " to " + connection->Ip() + ":" +
                        std::to_string(connection->Port()));
    {
        TLockHold own(listener->OwnLock());
        connection->Enviroment().Password = listener->Enviroment().Password;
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
      FPort(socket.LocalPort()) {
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
    FSocket.Write(line + "\r\n");
}

std::string TReaderTcpConnection::Info() {
    return "Tcp connection from " + PeerText() + " to " + FIp + ":" + std::to_string(FPort);
}

std::string TReaderTcpConnection::Settings() { return {}; }

void TReaderTcpConnection::ProcessLine() {
    if (FClosing) {
        FSocket.Disconnect();
        return;
    }
    try {
        std::string line;
        ReadRaw(line);
        if (line.empty()) return;
        CountLineReceived();
        // Abortable: a closing connection never stays blocked on the lock.
        TAbortableHold hold(FClosing);
        if (!hold.Held()) return;
        line = CheckLine(std::move(line));
        if (line.empty()) return;
        TBusyFlag busy(FBusy);
        // Every answer goes back, an empty one as an empty line.
        Writeln(ExecuteLine(line));
    } catch (const EConnectionClosed&) {
        CloseQuietly();
    } catch (const std::exception& e) {
        CloseQuietly();
        LogError(e);
    } catch (...) {
        CloseQuietly();
        LogError(Exception("unknown error"));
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
    // The line being executed is answered first; its next step disconnects.
    if (!IsBusy()) FSocket.Disconnect();
}

std::string TReaderTcpConnection::PeerText() const { return FPeerIp + ":" + std::to_string(FPeerPort); }

// ---------------------------------------------------------------- TReaderUdp

TReaderUdp::TReaderUdp(int port, const std::string& bindHost)
    : TReader(true, false), FPort(port), FBindHost(bindHost), FServer(std::make_unique<platform::UdpServer>(bindHost, port)) {
    CreateAccessList();
    FServer->SetActive(true);
}

TReaderUdp::~TReaderUdp() {
    std::lock_guard<std::mutex> lock(FServerMutex);
    try {
        FServer->SetActive(false);
    } catch (...) {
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
    const std::string datagram = !line.empty() && line.back() == '\n' ? line : line + "\n";
    std::lock_guard<std::mutex> lock(FServerMutex);
    if (!FServer->Active()) return;
    FServer->SendTo(datagram, sender);
}

std::string TReaderUdp::Info() { return ListenInfo("Udp", FPort, FBindHost); }

std::string TReaderUdp::Settings() { return CreationLine(AddPrefix(), "udp", FPort, FBindHost) + BaseSettings(); }

int TReaderUdp::BoundPort() {
    std::lock_guard<std::mutex> lock(FServerMutex);
    return FServer->BoundPort();
}

// ---------------------------------------------------------------- registration

std::vector<TReaderKind> NetworkInputKinds() {
    TReaderKind tcp;
    tcp.Words = "tcp";
    tcp.ClassName = "TReaderTcp";
    tcp.MinParams = 3;
    tcp.MaxParams = 4;
    tcp.Help = {"add <name> tcp <port> [ip]", "Add tcp port listener", 20};
    tcp.Factory = PortKind([](int port, const std::string& bindHost) -> std::unique_ptr<TReader> {
        return std::make_unique<TReaderTcp>(port, bindHost);
    });
    tcp.Selections = {{"alltcp", {"allTcp", "Return all tcp listeners", 20}, "tcp"},
                      {"alltcpconnection", {"allTcpConnection", "Return all tcp connections", 40}, "tcpconnection"}};
    TReaderKind udp;
    udp.Words = "udp";
    udp.ClassName = "TReaderUdp";
    udp.MinParams = 3;
    udp.MaxParams = 4;
    udp.Help = {"add <name> udp <port> [ip]", "Add udp port listener", 30};
    udp.Factory = PortKind([](int port, const std::string& bindHost) -> std::unique_ptr<TReader> {
        return std::make_unique<TReaderUdp>(port, bindHost);
    });
    udp.Selections = {{"alludp", {"allUdp", "Return all udp listeners", 30}, "udp"}};
    return {tcp, udp};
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
