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

std::uint32_t ReadBigEndian(std::string_view bytes) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[3]));
}

}  // namespace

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

std::string TReaderQVClient::ReadFrameBytes(std::size_t count) {
    const std::uint64_t now = platform::MonotonicMs();
    if (FFrameStart == 0) FFrameStart = now;
    const std::uint64_t deadline = FFrameStart + static_cast<std::uint64_t>(std::max(FFrameDeadlineMs, 0));
    const int left = now >= deadline ? 0 : static_cast<int>(std::min<std::uint64_t>(deadline - now, IdleReadTimeoutMs));
    try {
        return FSocket.ReadExact(count, left);
    } catch (const EReadTimeout&) {
        if (platform::MonotonicMs() < deadline) throw;  // the frame goes on at the next step
        throw EPacket("Packet not complete within " + std::to_string(FFrameDeadlineMs) + " ms of its first byte");
    }
}

void TReaderQVClient::NoteFrameStart() {
    if (FFrameStart == 0 && (!FSocket.Buffered().empty() || FChannel.PendingLength() != -1))
        FFrameStart = platform::MonotonicMs();
}

void TReaderQVClient::QueueFrame(std::string frame) {
    if (!FSocket.Connected()) throw ESocketError("Disconnecting connection");
    // The pinger's frame goes out from its own thread when nothing waits
    // ahead of it: the connection's thread is not woken to send it.
    if (SendAtOnce(frame)) return;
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

bool TReaderQVClient::SendAtOnce(std::string& frame) {
    // On the connection's own thread the flush after the step sends it; a
    // thread holding the global lock does no socket I/O.
    if (std::this_thread::get_id() == FThreadId.load() || GlobalCommandLock().HeldByCurrentThread()) return false;
    std::unique_lock<std::mutex> sending(FSendLock, std::try_to_lock);
    // Frames go out in the order they were sealed: not past a flush in
    // progress or frames queued before this one.
    if (!sending || !FOutbox.Empty()) return false;
    const std::size_t sent = FSocket.WriteNow(frame);
    if (sent == frame.size()) return true;
    frame.erase(0, sent);
    return false;
}

void TReaderQVClient::FlushOutput() { Flush(); }

void TReaderQVClient::Flush() {
    for (;;) {
        std::lock_guard<std::mutex> sending(FSendLock);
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
        // A frame begun is read on, to its deadline; otherwise wait for one.
        const bool inFrame = FFrameStart != 0 || FChannel.PendingLength() != -1;
        if (!inFrame && !FSocket.WaitForData(IdleReadTimeoutMs)) return;
        NoteFrameStart();
        std::unique_ptr<TCustomPacket> packet = TCustomPacket::ReceivePacket(FChannel);
        FFrameStart = 0;
        Received(*packet);
        FlushOutput();
    } catch (const std::exception& e) {
        LineFailed(e);
    } catch (...) {
        LineFailed(Exception("unknown error"));
    }
}

bool TReaderQVClient::FrameBuffered() const {
    const std::string_view buffered = FSocket.Buffered();
    std::uint32_t length;
    std::size_t needed = 0;
    if (FChannel.PendingLength() != -1) {
        length = static_cast<std::uint32_t>(FChannel.PendingLength());
    } else {
        if (buffered.size() < 4) return false;
        length = ReadBigEndian(buffered);
        needed = 4;
    }
    // A length the step refuses is refused at once, not after its bytes.
    if (length == 0 || length > static_cast<std::uint32_t>(MaxFrameLength)) return true;
    return buffered.size() >= needed + length;
}

bool TReaderQVClient::ProcessArrived() {
    try {
        while (!FChannel.Closing && FOutbox.Empty()) {
            NoteFrameStart();
            if (!FrameBuffered()) break;
            std::unique_ptr<TCustomPacket> packet = TCustomPacket::ReceivePacket(FChannel);
            FFrameStart = 0;
            Received(*packet);
        }
        // What was queued meanwhile, and a close, are the own thread's; so is
        // a frame begun and not whole, which it reads to the frame's deadline.
        return !FChannel.Closing && FOutbox.Empty() && FFrameStart == 0;
    } catch (const std::exception& e) {
        LineFailed(e);
    } catch (...) {
        LineFailed(Exception("unknown error"));
    }
    return false;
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

}  // namespace korvex
