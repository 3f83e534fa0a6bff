// The client listener: input kind "qvserver" (also "qv" and "qvs"). It
// accepts client-program connections, each one a TReaderQVClient
// (client/qvClientConnection.h, which draws a connection's life and its
// locks). The listener's flood lock guards its flood list alone.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "client/FloodProtection.h"
#include "core/Reader.h"

namespace korvex {

namespace platform {
class TcpConnection;
class TcpServer;
}  // namespace platform

class TIPRanges;
class TReaderQVClient;

class TReaderQVServer : public TReaderConnection {
public:
    // Listens at once (a port that cannot be bound fails here); enabled.
    TReaderQVServer(int port, const std::string& bindIP);
    ~TReaderQVServer() override;
    std::string ClassName() const override { return "TReaderQVServer"; }

    // Off stops taking connections (those open go on); on listens again.
    void SetEnabled(bool value) override;
    void ReadRaw(std::string& line) override;
    void WriteRaw(const std::string& line) override;
    std::string Info() override;
    std::string Settings() override;
    void ProcessLine() override;
    // CloseQuietly; the message is "Closed".
    void Close(std::string& message) override;
    // Stops listening, closes every connection without the notice and frees
    // the listener; the connection threads are waited for elsewhere, holding
    // no lock. Call it holding the global command lock.
    void CloseQuietly() override;
    std::string Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) override;

    bool FloodProtection() const;
    void SetFloodProtection(bool on);
    int Port() const { return FPort; }
    const std::string& BindIP() const { return FBindIP; }
    // The port actually listened on (0 while disabled).
    int BoundPort() const;

    // The flood guard's clock, for tests (steady milliseconds).
    void SetFloodClock(TIterList::Clock clock);

    // Client connections open at once, in all (the flood guard bounds those
    // of one address): one more is refused at once, with a line in the log
    // when a streak of refusals starts and when it ends.
    static constexpr int MaxConnections = 512;
    // For tests: another cap, another frame deadline (TReaderQVClient::
    // FrameDeadlineMs), both for the connections that come after.
    void SetMaxConnections(int count);
    void SetFrameDeadlineMs(int ms);
    // Connections open, those being refused or set up included.
    int ConnectionCount() const;

private:
    friend class TReaderQVClient;
    struct TTable;
    // What the server's threads share with the listener: they outlive it.
    struct TLink {
        THandle Listener = 0;
        std::atomic<bool> Closing{false};
        std::atomic<bool> FloodProtection{true};
        std::weak_ptr<TWriterList> Log;
        // The listener's access list, which a new connection asks before
        // anything else without the global lock (a flood of connections
        // would queue there, ahead of every command): under AccessLock, and
        // Gone once the listener goes.
        std::mutex AccessLock;
        TIPRanges* Access = nullptr;
        bool Gone = false;
        // The flood list, under its own lock, and the wake-up of flood delays.
        std::mutex FloodLock;
        TIterList Flood;
        std::condition_variable FloodWake;
        // Connections whose threads run (counted by the connect and the
        // disconnect handler), the cap, the refusals since the last one
        // admitted, and the frame deadline new connections get.
        std::atomic<int> Open{0};
        std::atomic<int> MaxOpen{MaxConnections};
        std::atomic<int> TurnedAway{0};
        std::atomic<int> FrameDeadlineMs;
    };

    static void AcceptClient(const std::shared_ptr<TLink>& link, platform::TcpConnection& socket);
    static void Serve(platform::TcpConnection& socket);
    // On the socket server's reader thread; false: the connection's thread goes on.
    static bool ServeArrived(platform::TcpConnection& socket);
    static void AcceptFailed(const std::shared_ptr<TLink>& link, int failures, const std::string& error);
    // Access list and flood guard; false when the peer is refused.
    static bool Admit(const std::shared_ptr<TLink>& link, const std::string& ip);
    static void LogLine(const std::shared_ptr<TLink>& link, const std::string& line, int messageType = 0);
    // Runs a handler of the socket server; a failure is "Thread error" in the log.
    static void Guarded(const std::shared_ptr<TLink>& link, platform::TcpConnection& socket,
                        const std::function<void()>& step);

    std::string CmdFloodProtection(const TCall& call);
    std::string CmdHelp(const TCall& call);
    std::string SavedFloodProtection();

    int FPort;
    std::string FBindIP;
    std::shared_ptr<TLink> FLink;
    std::unique_ptr<platform::TcpServer> FServer;
};

// The kind "qvserver" (with "qv" and "qvs") and the selections "allqvServer"
// / "allqvs" and "allqvClient" / "allqvc": the input list creates the
// listener and its selections reach the listeners and connections.
void RegisterClientInputs();

}  // namespace korvex
