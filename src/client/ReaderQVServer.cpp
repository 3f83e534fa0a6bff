#include "client/ReaderQVServer.h"

#include <chrono>

#include "base/CritSection.h"
#include "client/qvClient.h"
#include "client/qvClientConnection.h"
#include "client/qvServer.h"
#include "core/Enviroment.h"
#include "core/Guards.h"
#include "core/IPRanges.h"
#include "core/ReaderNet.h"
#include "core/Writer.h"
#include "platform/TcpServer.h"

namespace korvex {

namespace {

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
    FLink->FrameDeadlineMs = TReaderQVClient::FrameDeadlineMs;
    CreateAccessList();
    FLink->Access = dynamic_cast<TIPRanges*>(Access());
    FLink->Listener = Handle();
    FLink->Log = SharedLog();
    std::shared_ptr<TLink> link = FLink;
    FServer = std::make_unique<platform::TcpServer>(
        bindIP, port,
        platform::TcpServer::Handlers{
            [link](platform::TcpConnection& socket) {
                ++link->Open;  // the disconnect handler, which runs for every connection, counts it off
                Guarded(link, socket, [&] { AcceptClient(link, socket); });
            },
            [link](platform::TcpConnection& socket) { Guarded(link, socket, [&] { Serve(socket); }); },
            [link](platform::TcpConnection& socket) {
                Guarded(link, socket, [&] { TReaderQVClient::ClientDisconnected(socket); });
                --link->Open;
            },
            [link](int failures, const std::string& error) { AcceptFailed(link, failures, error); },
            [](platform::TcpConnection& socket) { return ServeArrived(socket); }});
    FServer->SetActive(true);
    FEnabled = true;
}

TReaderQVServer::~TReaderQVServer() {
    {
        // A check under way ends before the list is freed with the input.
        std::lock_guard<std::mutex> lock(FLink->AccessLock);
        FLink->Access = nullptr;
        FLink->Gone = true;
    }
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

void TReaderQVServer::SetMaxConnections(int count) { FLink->MaxOpen = count; }

void TReaderQVServer::SetFrameDeadlineMs(int ms) { FLink->FrameDeadlineMs = ms; }

int TReaderQVServer::ConnectionCount() const { return FLink->Open.load(); }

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
    std::string refused;
    {
        std::lock_guard<std::mutex> lock(link->AccessLock);
        if (link->Gone || link->Closing.load()) return false;
        refused =
            AccessRefusal(link->Access, ip, [&] { return ip + ": Connection denied due IP address restriction."; });
    }
    if (!refused.empty()) {
        LogLine(link, refused, MSG_GENERAL);
        return false;
    }
    const int cap = link->MaxOpen.load();
    if (link->Open.load() > cap) {
        if (link->TurnedAway++ == 0)
            LogLine(link, ip + ": Connection refused, " + std::to_string(cap) + " client connections are open");
        return false;
    }
    if (const int away = link->TurnedAway.exchange(0))
        LogLine(link, "Taking client connections again after " + std::to_string(away) + " refused");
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
        connection->FFrameDeadlineMs = link->FrameDeadlineMs.load();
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

bool TReaderQVServer::ServeArrived(platform::TcpConnection& socket) {
    // Its thread waits for input and it alone frees the connection.
    auto* connection = TObject::ResolveAs<TReaderQVClient>(socket.Tag.load());
    return connection && connection->ProcessArrived();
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
