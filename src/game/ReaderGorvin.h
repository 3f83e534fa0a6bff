// The emulated rcon input (kinds "gorvin" and "dastri"): an input that owns a
// Half-Life or Source rcon port (game/RconServer.h) and runs the commands
// that reach it through the interpreter, after its own address and password
// checks, with the line template of every input (RunLine).
//
// Threads and lifetime:
// - Commands arrive on the port's threads, several at once for a Source port;
//   each waits for the global command lock by the abortable enter and gives up
//   (empty reply) once the input is closing or its port is stopping.
// - The input is freed under the global command lock by Close, which frees the
//   port and waits for its threads (woken, they only finish a send). Closed by
//   a command that came in on its own port, it leaves the list at once and is
//   freed on that port thread after the reply has gone out.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "core/Reader.h"

namespace korvex {

class TRconServer;

class TReaderGorvin : public TReader {
public:
    enum class TPortKind { Gorvin, Dastri };

    // Creates the port (a port that cannot be bound fails here); the port
    // answers at once, the input starts disabled.
    TReaderGorvin(TPortKind kind, int port, const std::string& bindHost);
    ~TReaderGorvin() override;
    std::string ClassName() const override { return "TReaderGorvin"; }

    void ReadRaw(std::string& line) override;
    // Collects the answer for the client when called on the thread of the
    // command being served; nothing otherwise (no peer to talk to).
    void WriteRaw(const std::string& line) override;
    std::string Info() override;
    std::string Settings() override;
    // "Closed"; frees the input (after the reply, when asked from its own port).
    void Close(std::string& message) override;
    void CloseQuietly() override;

    TPortKind Kind() const { return FKind; }
    // "gorvin" or "dastri".
    const char* KindWord() const;
    int Port() const { return FPort; }
    const std::string& BindHost() const { return FBindHost; }
    bool Closing() const { return FClosing.load(); }
    TRconServer& RconPort() { return *FRconPort; }

protected:
    bool EnterCommandLock() override;
    std::string LoggedLine(const std::string& line, const std::string& password) override;
    bool PasswordAccepts(std::string& line, const std::string& password) override;
    std::string PeerAddress() override;

private:
    struct TRequest;
    // The port's OnRemoteCommand.
    void HandleCommand(const std::string& password, const std::string& command, const std::string& peerIp,
                       int peerPort, std::string& reply);
    // The request this thread serves for this input, if any.
    TRequest* CurrentRequest();

    // The innermost request the calling thread serves, for any input.
    static thread_local TRequest* FServing;

    TPortKind FKind;
    int FPort;
    std::string FBindHost;
    std::atomic<bool> FClosing{false};
    std::unique_ptr<TRconServer> FRconPort;
};

// Registers the kinds "gorvin" and "dastri" and the selections "allrcon" and
// "allgorvin".
void RegisterRconInputs();

}  // namespace korvex
