#include "client/qvClientConnection.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/CritSection.h"
#include "client/ClientHandshake.h"
#include "client/qvClient.h"
#include "client/qvServer.h"
#include "core/Enviroment.h"
#include "core/Guards.h"
#include "core/ReaderNet.h"
#include "core/Writer.h"
#include "platform/Clock.h"
#include "platform/TcpServer.h"

namespace korvex {

namespace {

// A connection whose packets pile up beyond this is not reading: it is closed.
constexpr std::size_t kMaxQueuedBytes = 4 * 1024 * 1024;
// A client that takes nothing for this long is disconnected.
constexpr int kWriteTimeoutMs = 10000;
// What a closing connection still gives a peer for the frames queued before
// the close (the notice among them).
constexpr int kClosingWriteTimeoutMs = 1000;

std::string BigEndian(std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::uint32_t ReadBigEndian(const std::string& bytes) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[3]));
}

std::string Described(const std::exception& e) { return ExceptionClassName(e) + " " + ExceptionMessage(e); }

}  // namespace

// ---------------------------------------------------------------- TReaderQVServer

struct TReaderQVServer::TTable {
    static constexpr TCommand<TReaderQVServer> Rows[] = {
        {.Words = "floodprotection", .Count = AtMost(1, "Unkown parameter, use either enable/disable"),
         .Run = &TReaderQVServer::CmdFloodProtection, .Saved = &TReaderQVServer::SavedFloodProtection, .SaveAt = 1},
        {.Words = "help", .Run = &TReaderQVServer::CmdHelp},
    };
    static_assert(WellFormed(Rows));
};

TReaderQVServer::TReaderQVServer(int port, const std::string& bindIP)
    : TReaderConnection(false), FPort(port), FBindIP(bindIP), FLink(std::make_shared<TLink>()) {
    CreateAccessList();
    FLink->Listener = Handle();
    FLink->Log = SharedLog();
    std::shared_ptr<TLink> link = FLink;
    FServer = std::make_unique<platform::TcpServer>(
        bindIP, port,
        platform::TcpServer::Handlers{
            [link](platform::TcpConnection& socket) { Guarded(link, socket, [&] { AcceptClient(link, socket); }); },
            [link](platform::TcpConnection& socket) { Guarded(link, socket, [&] { Serve(socket); }); },
            [link](platform::TcpConnection& socket) {
                Guarded(link, socket, [&] { TReaderQVClient::ClientDisconnected(socket); });
            },
            [link](int failures, const std::string& error) { AcceptFailed(link, failures, error); }});
    FServer->SetActive(true);
    FEnabled = true;
}

TReaderQVServer::~TReaderQVServer() {
    FLink->Closing = true;
    {
        // Under the flood lock, so that a delay about to wait sees the flag.
        std::lock_guard<std::mutex> lock(FLink->FloodLock);
    }
    FLink->FloodWake.notify_all();
    FServer->StopListening();
    // Connections go without the notice, as when the socket server stops.
    for (const auto& socket : FServer->Connections())
        if (auto* connection = TObject::ResolveAs<TReaderQVClient>(socket->Tag.load())) connection->CloseForReboot();
    RetireServer(std::move(FServer));
}

void TReaderQVServer::SetEnabled(bool value) { SwitchListening(*FServer, FLink->Closing, value, FEnabled); }

void TReaderQVServer::ReadRaw(std::string& line) { line.clear(); }

void TReaderQVServer::WriteRaw(const std::string&) {}

std::string TReaderQVServer::Info() {
    return "qvServer, Listen on " + (FBindIP.empty() ? std::string() : FBindIP + ":") + std::to_string(FPort);
}

std::string TReaderQVServer::Settings() {
    std::string line = AddPrefix() + " qvServer " + std::to_string(FPort);
    if (!FBindIP.empty()) line += " " + FBindIP;
    return line + "\n" + BaseSettings() + "\n" + SettingsOf(*this, TTable::Rows, Path());
}

void TReaderQVServer::ProcessLine() {}

void TReaderQVServer::Close(std::string& message) {
    message = "Closed";
    CloseQuietly();
}

void TReaderQVServer::CloseQuietly() { delete this; }

std::string TReaderQVServer::Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) {
    if (auto reply = Dispatch(*this, TTable::Rows, {Cmd, Params, ParamStr})) return *reply;
    return TReaderConnection::Run(Cmd, Params, ParamStr);
}

std::string TReaderQVServer::CmdFloodProtection(const TCall& call) {
    if (!call.Params.empty()) {
        if (InsensitiveCompare(call.Params[0], "enable")) SetFloodProtection(true);
        else if (InsensitiveCompare(call.Params[0], "disable")) SetFloodProtection(false);
        else return "Unkown parameter, use either enable/disable";
    }
    return FloodProtection() ? "enabled" : "disabled";
}

std::string TReaderQVServer::CmdHelp(const TCall& call) {
    return TReaderConnection::Run(call.Cmd, call.Params, call.ParamStr) +
           "\nFloodProtection <enable/disable> Set usage of connection flood protection\n";
}

std::string TReaderQVServer::SavedFloodProtection() {
    return FloodProtection() ? "floodprotection enable" : "floodprotection disable";
}

bool TReaderQVServer::FloodProtection() const { return FLink->FloodProtection.load(); }

void TReaderQVServer::SetFloodProtection(bool on) { FLink->FloodProtection = on; }

int TReaderQVServer::BoundPort() const { return FServer ? FServer->BoundPort() : 0; }

void TReaderQVServer::SetFloodClock(TIterList::Clock clock) {
    std::lock_guard<std::mutex> lock(FLink->FloodLock);
    FLink->Flood = TIterList(std::move(clock));
}

void TReaderQVServer::LogLine(const std::shared_ptr<TLink>& link, const std::string& line, int messageType) {
    if (std::shared_ptr<TWriterList> log = link->Log.lock()) log->Writeln(line, messageType);
}

void TReaderQVServer::Guarded(const std::shared_ptr<TLink>& link, platform::TcpConnection& socket,
                              const std::function<void()>& step) {
    // What escapes a connection's own steps ends that connection, with a line.
    try {
        step();
    } catch (const std::exception& e) {
        LogLine(link, "Thread error " + ExceptionMessage(e));
        socket.Disconnect();
    } catch (...) {
        LogLine(link, "Thread error unknown error");
        socket.Disconnect();
    }
}

void TReaderQVServer::AcceptFailed(const std::shared_ptr<TLink>& link, int failures, const std::string& error) {
    ReportAcceptFailure(link->Log, failures, error);
}

bool TReaderQVServer::Admit(const std::shared_ptr<TLink>& link, const std::string& ip) {
    {
        TAbortableHold hold(link->Closing);
        if (!hold.Held()) return false;
        auto* listener = TObject::ResolveAs<TReaderQVServer>(link->Listener);
        if (!listener) return false;
        if (!PeerAllowed(*listener, ip, ip + ": Connection denied due IP address restriction.")) return false;
    }
    if (!link->FloodProtection) return true;
    int attempts = 0;
    {
        std::lock_guard<std::mutex> lock(link->FloodLock);
        link->Flood.Purge(FloodWindowSeconds);
        attempts = link->Flood.Touch(ip).Count;
    }
    const int delay = FloodDelaySeconds(attempts);
    const std::string flooding =
        ip + " is flooding with connection attempts (" + std::to_string(attempts) + " connections in 2 minutes), ";
    if (delay >= FloodRefuseSeconds) {
        LogLine(link, flooding + "disconnecting");
        return false;
    }
    if (delay > 0) {
        LogLine(link, flooding + "delaying connection for " + std::to_string(delay) + " seconds");
        // The wait ends early when the listener closes (or the daemon stops).
        std::unique_lock<std::mutex> lock(link->FloodLock);
        if (link->FloodWake.wait_for(lock, std::chrono::seconds(delay), [&] { return link->Closing.load(); }))
            return false;
    }
    return true;
}

void TReaderQVServer::AcceptClient(const std::shared_ptr<TLink>& link, platform::TcpConnection& socket) {
    const std::string ip = socket.PeerIp();
    if (!Admit(link, ip)) {
        socket.Disconnect();
        return;
    }

    std::unique_ptr<TReaderQVClient> connection;
    {
        TAbortableHold hold(link->Closing);
        auto* listener = hold.Held() ? TObject::ResolveAs<TReaderQVServer>(link->Listener) : nullptr;
        if (!listener) {
            socket.Disconnect();
            return;
        }
        connection = std::make_unique<TReaderQVClient>(socket, listener->SharedLog());
        connection->SetName(connection->Info());
        // The listener's "password" and "defaultroot" change these under its lock.
        TLockHold own(listener->OwnLock());
        connection->Enviroment().Password = listener->Enviroment().Password;
        const std::string root = listener->DefaultRoot();
        connection->SetDefaultRoot(root);
        connection->Enviroment().SetRoot(root);
    }
    socket.Tag = connection->Handle();

    // Freed under the global lock, like every input another thread can find.
    auto refuse = [&](const std::string& line) {
        LogLine(link, line);
        socket.Tag = 0;
        {
            TLockHold hold(GlobalCommandLock());
            connection.reset();
        }
        socket.Disconnect();
    };

    try {
        connection->Handshake();
    } catch (const std::exception& e) {
        refuse(ip + ": Connection handshake error " + Described(e));
        return;
    }

    TLockHold hold(GlobalCommandLock());
    auto* listener = TObject::ResolveAs<TReaderQVServer>(link->Listener);
    TqvServer* node = GetqvServer();
    if (!listener || link->Closing || !node) {
        refuse(ip + ": Connection refused, the listener is closing");
        return;
    }
    TqvClient* client = nullptr;
    try {
        client = new TqvClient(*connection);
        connection->FClient = client->Handle();
    } catch (const std::exception& e) {
        connection->FClient = 0;
        connection->FNotice = false;
        refuse(ip + ": qvClient init error " + Described(e));
        return;
    }

    // From here the connection's own thread frees the connection and its
    // client (under the global lock), whatever fails below.
    TReaderQVClient* c = connection.release();
    const THandle clientHandle = client->Handle();
    try {
        c->SetEnabled(true);
        c->FChannel.Closing = false;
        // A name that is taken (a port the peer reused quickly) leaves the
        // connection unlisted; it works all the same.
        if (TReaderList* list = listener->Parent()) list->Add(c);
        node->Add(client);
        LogLine(link, c->Description() + " Connected", MSG_CLIENT_CONNECT);
        // The connect trigger may have dropped the client already.
        if (auto* still = TObject::ResolveAs<TqvClient>(clientHandle)) still->InitialQueries();
        c->FNotice = true;
    } catch (const std::exception& e) {
        LogLine(link, ip + ": qvClient initialization error " + Described(e));
        c->FNotice = false;
        c->CloseQuietly();
    }
}

void TReaderQVServer::Serve(platform::TcpConnection& socket) {
    // Only this thread frees the connection, so it stays valid here.
    auto* connection = TObject::ResolveAs<TReaderQVClient>(socket.Tag.load());
    if (!connection) {
        socket.Disconnect();
        return;
    }
    connection->ProcessLine();
}

// ---------------------------------------------------------------- TReaderQVClient

struct TReaderQVClient::TTable {
    static constexpr TCommand<TReaderQVClient> Rows[] = {
        {.Words = "qvclient", .Run = &TReaderQVClient::CmdQvClient},
        {.Words = "help", .Run = &TReaderQVClient::CmdHelp},
    };
    static_assert(WellFormed(Rows));
};

TReaderQVClient::TReaderQVClient(platform::TcpConnection& socket, std::shared_ptr<TWriterList> log)
    : TReaderConnection(false),
      FSocket(socket),
      FPeerIP(socket.PeerIp()),
      FPeerPort(socket.PeerPort()),
      FLocalIP(socket.LocalIp()),
      FLocalPort(socket.LocalPort()),
      FChannel(*this),
      FOutbox(kMaxQueuedBytes) {
    UseLog(std::move(log));
}

TReaderQVClient::~TReaderQVClient() {
    TLockHold hold(OwnLock());
    FClient = 0;
}

void TReaderQVClient::ReadRaw(std::string& line) { line.clear(); }

void TReaderQVClient::WriteRaw(const std::string& line) {
    // A client that is leaving gets nothing: a write to many connections goes
    // on past it, as it does past a plain TCP connection on its way out.
    if (Closing() || !FSocket.Connected()) return;
    // The write that finds the queue full still fails: the caller learns
    // that this client is being dropped.
    TMessagePacket packet(line, qvToClient::Write);
    packet.SendPacket(FChannel);
}

std::string TReaderQVClient::Info() {
    return "qvClient connection from " + FPeerIP + ":" + std::to_string(FPeerPort) + " to " + FLocalIP + ":" +
           std::to_string(FLocalPort);
}

std::string TReaderQVClient::Settings() { return {}; }

std::string TReaderQVClient::Description() const { return FPeerIP + ":" + std::to_string(FPeerPort); }

TqvClient* TReaderQVClient::Client() const { return TObject::ResolveAs<TqvClient>(FClient.load()); }

void TReaderQVClient::Handshake() {
    const std::uint32_t word = ReadBigEndian(FSocket.ReadExact(4, ReadTimeoutMs));
    const std::int32_t version = ClientVersionOfWord(word);
    if (!ClientVersionAccepted(version, TqvServer::ClientMinVersion, TqvServer::ClientMaxVersion)) {
        FSocket.Write(BigEndian(TqvServer::ClientDownloadVersion), ReadTimeoutMs);
        throw EqvClientConnect(WrongVersionText(version, TqvServer::ClientMinVersion, TqvServer::ClientMaxVersion));
    }
    FSocket.Write(BigEndian(version), ReadTimeoutMs);
    FClientVersion = version;
    std::string block = NewHandshakeBlock();
    THandshakeKeys keys = SealHandshakeBlock(block);
    std::memset(block.data(), 0, block.size());
    FChannel.SetKeys(keys.ReceivingKey, keys.SendingKey);
    std::memset(keys.ReceivingKey.data(), 0, keys.ReceivingKey.size());
    std::memset(keys.SendingKey.data(), 0, keys.SendingKey.size());
    FSocket.Write(keys.Encrypted, ReadTimeoutMs);
}

std::string TReaderQVClient::ReadFrameBytes(std::size_t count) { return FSocket.ReadExact(count, IdleReadTimeoutMs); }

void TReaderQVClient::QueueFrame(std::string frame) {
    if (!FSocket.Connected()) throw ESocketError("Disconnecting connection");
    const std::size_t bytes = frame.size();
    if (!FOutbox.Push(std::move(frame), bytes)) {
        // Called under the write lock: the line is written by the
        // connection's own thread (LineFailed), which the disconnect wakes.
        FOverflowed = true;
        FNotice = false;
        FChannel.Closing = true;
        FSocket.Disconnect();
        throw ESocketError("Disconnecting connection: its packets pile up unread");
    }
    if (std::this_thread::get_id() != FThreadId.load()) FSocket.Wake();
}

void TReaderQVClient::FlushOutput() { Flush(); }

void TReaderQVClient::Flush() {
    for (;;) {
        std::vector<std::string> frames = FOutbox.TakeAll();
        if (frames.empty()) return;
        std::string data;
        for (auto& frame : frames) data += frame;
        struct TWriting {
            std::atomic<std::uint64_t>& Since;
            explicit TWriting(std::atomic<std::uint64_t>& since) : Since(since) { Since = platform::MonotonicMs(); }
            ~TWriting() { Since = 0; }
        } writing(FWritingSince);
        try {
            FSocket.Write(data, FChannel.Closing ? kClosingWriteTimeoutMs : kWriteTimeoutMs);
        } catch (const EConnectionClosed&) {
            throw;
        } catch (const ESocketError& e) {
            // The peer took nothing for the whole time-out.
            Log().Writeln(Description() + " Connection closed: " + e.Message, MSG_GENERAL);
            throw;
        }
    }
}

bool TReaderQVClient::Ready() {
    FThreadId = std::this_thread::get_id();
    if (!FChannel.Closing) return true;
    try {
        Flush();
    } catch (const std::exception&) {
        // A peer that is gone or takes nothing: it is disconnected next either
        // way, and a closing connection's write is no error.
    }
    FSocket.Disconnect();
    return false;
}

void TReaderQVClient::ProcessLine() {
    if (!Ready()) return;
    try {
        FlushOutput();
        // Woken to send (a ping, say): back to the flush without raising a
        // read time-out, which costs more than the ping itself.
        if (!FSocket.WaitForData(IdleReadTimeoutMs)) return;
        std::unique_ptr<TCustomPacket> packet = TCustomPacket::ReceivePacket(FChannel);
        Received(*packet);
        FlushOutput();
    } catch (const std::exception& e) {
        LineFailed(e);
    } catch (...) {
        LineFailed(Exception("unknown error"));
    }
}

void TReaderQVClient::Received(TCustomPacket& packet) {
    TLockHold global(GlobalCommandLock());
    TLockHold own(OwnLock());
    CountLineReceived();
    TqvClient* client = Client();
    if (!client) {
        CloseQuietly();
        return;
    }
    client->HandlePacket(packet);
    // Handling may have ended the client; look it up again.
    if (FChannel.ClientFlags.load() != 0)
        if (TqvClient* still = Client()) still->SetFlagsMark(true);
}

void TReaderQVClient::LineFailed(const std::exception& e) {
    // A read time-out leaves the frame's length stored; the next step goes on.
    if (dynamic_cast<const EReadTimeout*>(&e)) return;
    if (FOverflowed.exchange(false))
        Log().Writeln(Description() + " Connection closed: more than 4 MiB of packets wait unread", MSG_GENERAL);
    FNotice = false;
    if (!dynamic_cast<const ESocketError*>(&e))
        Log().Writeln(Description() + " Error in execute (" + ExceptionClassName(e) + ") " + ExceptionMessage(e),
                      MSG_ERROR);
    CloseQuietly();
}

void TReaderQVClient::Close(std::string& message) {
    message = "Closing Connection";
    CloseQuietly();
}

void TReaderQVClient::CloseQuietly() {
    if (FSocket.Connected() && FNotice.exchange(false)) {
        try {
            TMessagePacket notice(RS_CLOSING_FORCED, qvToClient::Closing);
            notice.SendPacket(FChannel);
        } catch (const std::exception&) {
            // Closing already: the client has gone or is going without it.
        }
    }
    SetEnabled(false);
    FChannel.Closing = true;
    // Its own thread writes what is queued (the notice) and disconnects. One
    // that has been writing for longer than a closing connection may is
    // stuck on a client that takes nothing: that one is cut at once. (Cutting
    // every write in progress would lose the notice behind a frame that was
    // just going out.)
    const std::uint64_t since = FWritingSince.load();
    if (since != 0 && platform::MonotonicMs() - since > static_cast<std::uint64_t>(kClosingWriteTimeoutMs))
        FSocket.Disconnect();
    else
        FSocket.Wake();
}

void TReaderQVClient::CloseForReboot() {
    FNotice = false;
    CloseQuietly();
}

void TReaderQVClient::Drop() { CloseQuietly(); }

std::string TReaderQVClient::Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) {
    if (auto reply = Dispatch(*this, TTable::Rows, {Cmd, Params, ParamStr})) return *reply;
    return TReaderConnection::Run(Cmd, Params, ParamStr);
}

std::string TReaderQVClient::CmdQvClient(const TCall& call) {
    TqvClient* client = Client();
    if (!client) return "Client not found";
    return client->Run(call.Rest(), call.Params, call.ParamStr);
}

std::string TReaderQVClient::CmdHelp(const TCall& call) {
    return TReaderConnection::Run(call.Cmd, call.Params, call.ParamStr) +
           HelpLine("qvClient", "Returns the qvclient on this connection");
}

void TReaderQVClient::ClientDisconnected(platform::TcpConnection& socket) {
    const THandle handle = socket.Tag.exchange(0);
    if (!handle) return;
    TLockHold hold(GlobalCommandLock());
    auto* connection = TObject::ResolveAs<TReaderQVClient>(handle);
    if (!connection) return;
    connection->FChannel.Closing = true;
    // The client object first: its disconnect trigger may still look at the
    // connection.
    if (auto* client = TObject::ResolveAs<TqvClient>(connection->FClient.exchange(0))) delete client;
    {
        TLockHold own(connection->OwnLock());
        connection->Log().Writeln(connection->Description() + " Connection disconnected.", MSG_CLIENT_DISCONNECT);
    }
    delete connection;
}

// ---------------------------------------------------------------- registration

void RegisterClientInputs() {
    RegisterReaderKind(PortReaderKind(
        "qvserver qv qvs", "TReaderQVServer", {"add <name> qvServer <port>[ip]", "Add listener for qvServer connection", 60},
        [](int port, const std::string& bindAddress) -> std::unique_ptr<TReader> {
            return std::make_unique<TReaderQVServer>(port, bindAddress);
        },
        {{"allqvserver allqvs", {"allQVServer", "Return all qvServer connection listeners", 50}, "qvserver"},
         {"allqvclient allqvc", {"allQVClient", "Return all qvClient connections", 60}, "qvclient"}}));
    RegisterReaderClass("qvserver",
                        [](const TReader& input) { return dynamic_cast<const TReaderQVServer*>(&input) != nullptr; });
    RegisterReaderClass("qvclient",
                        [](const TReader& input) { return dynamic_cast<const TReaderQVClient*>(&input) != nullptr; });
}

}  // namespace korvex
