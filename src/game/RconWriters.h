// The rcon writer kinds of the writer lists ("gorvin", "velmor", "mohaarcon",
// "jaskel", "lumbra"): each sends every log line as one rcon command to a
// game server through the rcon client of its game.
//
// A writer delivers under its list's lock on the thread that logs (the list's
// contract, core/Writer.h): one exchange at a time, bounded by the client's
// own time-outs. A failed send loses that line for this writer; the first
// failure of a streak and the end of the streak are written to standard
// output with the reason, never with the password.
#pragma once

#include <functional>
#include <memory>
#include <string>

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
    // Lines lost since the last one that went through (0 while sends work).
    int FailedLines() const { return FFailedLines; }

private:
    struct TTable;
    std::string CmdPassword(const TCall& call);
    std::string CmdHost(const TCall& call);
    std::string CmdPort(const TCall& call);
    void Failed(const std::string& reason);

    std::string FKind;
    std::string FHost;
    int FPort;
    std::string FPassword;
    std::unique_ptr<TRconLineSender> FClient;
    std::string FClassName;
    int FFailedLines = 0;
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
