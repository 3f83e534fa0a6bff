// The rcon writer kinds of the writer lists ("gorvin", "velmor", "mohaarcon",
// "jaskel", "lumbra"): each sends every log line as one rcon command to a
// game server through the rcon client of its game.
//
// A writer's WriteRaw only queues the line (core/DeliveryQueue.h): its own
// thread sends the lines in order, one exchange at a time, bounded by the
// client's own time-outs, holding no daemon lock, so a game server that is
// slow or down stalls no thread that logs. A failed send loses that line for
// this writer; the first failure of a streak and the end of the streak are
// written to standard output with the reason, never with the password.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/DeliveryQueue.h"
#include "core/Writer.h"

namespace korvex {

// What an rcon writer needs of its game's rcon client: send one command,
// raising when it could not be sent or was refused.
class TRconLineSender {
public:
    virtual ~TRconLineSender() = default;
    virtual void SendCommand(const std::string& command, const std::string& password) = 0;
};

class TWriterRcon : public TWriter {
public:
    // `className` is what the writer reports (the kind's record has it).
    TWriterRcon(const std::string& kind, const std::string& host, int port, const std::string& password,
                std::unique_ptr<TRconLineSender> client, std::string className = "TWriterRcon");
    ~TWriterRcon() override;
    std::string ClassName() const override { return FClassName; }
    std::string Help() override;
    void WriteRaw(const std::string& line, int messageType) override;
    std::string Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) override;
    std::string Settings() override;
    std::string Info() override;

    const std::string& Kind() const { return FKind; }
    const std::string& Host() const { return FHost; }
    int Port() const { return FPort; }
    // True once every line queued so far has been sent or given up (within
    // timeoutMs); a writer without a client has nothing to wait for.
    bool WaitSent(std::uint32_t timeoutMs);
    // Lines dropped because too many waited.
    std::uint64_t DroppedLines() const;

private:
    struct TTable;
    struct TTarget;
    std::string CmdPassword(const TCall& call);
    std::string CmdHost(const TCall& call);
    std::string CmdPort(const TCall& call);
    std::string Label() const;

    std::string FKind;
    std::string FHost;
    int FPort;
    std::string FPassword;
    std::string FClassName;
    // What the writer's thread sends with; shared with that thread.
    std::shared_ptr<TTarget> FTarget;
    std::unique_ptr<TDeliveryQueue<std::string>> FQueue;
};

// Makes the client of a writer for host and port (raising for a host that
// does not resolve, say).
using TRconSenderFactory = std::function<std::unique_ptr<TRconLineSender>(const std::string& host, int port)>;

// Registers one of the five kinds with the facts of its game (class name,
// help row; "add <name> <kind> <host> <port> <password>", the password being
// parameter 4) and writers whose clients `factory` makes. An empty factory
// leaves the kind known but creating nothing.
void RegisterRconWriterKind(const std::string& kind, TRconSenderFactory factory);

// Registers the five kinds with the rcon clients of their games; the daemon
// calls it once at start-up (calling it again changes nothing).
void RegisterRconWriters();

}  // namespace korvex
