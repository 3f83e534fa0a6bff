// Log outputs. Every log line goes through a writer list, which hands it with
// its message type to each of its writers, synchronously and under the list's
// own lock. The global list is "log"; every tree object and every input owns
// one more, named after its path with ".log". Lists are not chained.
//
// Writers are created by kind through "add"; the kinds that need other
// subsystems (the rcon writers, the MySQL writer) are registered by them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/CritSection.h"
#include "core/StringFunctions.h"
#include "base/TObject.h"

namespace korvex {

namespace platform {
class UdpSender;
}

// Message types carried by every log line.
inline constexpr int MSG_GENERAL = 0;
inline constexpr int MSG_LINE_RECEIVED = 2;
inline constexpr int MSG_LINE_SENT = 3;
inline constexpr int MSG_ERROR = 4;
inline constexpr int MSG_CLIENT_EVENT = 1001;
inline constexpr int MSG_CLIENT_WARNING = 1002;
inline constexpr int MSG_CLIENT_STATUS = 1003;
inline constexpr int MSG_CHECKSUMS = 1004;
inline constexpr int MSG_SCREENSHOT_TRANSFER = 1005;
inline constexpr int MSG_CLIENT_DISCONNECT = 1006;
inline constexpr int MSG_CLIENT_CONNECT = 1007;
inline constexpr int MSG_SYSTEM_ID = 1008;
inline constexpr int MSG_FTP_UPLOAD = 1100;
inline constexpr int MSG_SCRIPT_OUTPUT = 1200;

class TWriterList;

class TWriter : public TObject {
public:
    TWriter();
    ~TWriter() override;
    std::string ClassName() const override { return "TWriter"; }

    virtual std::string StampLine(const std::string& line);
    virtual void SetTimeStamp(bool value);
    virtual bool GetTimeStamp();
    virtual std::string Help();
    // Delivers one finished line.
    virtual void WriteRaw(const std::string& line, int messageType) = 0;
    virtual std::string Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr);
    virtual std::string Settings();
    virtual std::string Info();

    // Stamps the line when asked to and delivers it; a disabled writer drops it.
    void Writeln(const std::string& line, int messageType);
    // The list's path, a point and the name; the bare name outside a list.
    std::string Path() const;

    TWriterList* Parent = nullptr;
    int Id = 0;
    bool TimeStamp = false;
    std::string TimeStampString;
    std::string Name;
    bool Enabled = true;

protected:
    // The lines every writer ends its settings with.
    std::string BaseSettings();
    // The list's path and ".add " and the name: the start of a creation line.
    std::string AddPrefix() const;
    // Holds the lock of the owning list (nothing outside a list), so that a
    // writer's settings never change while it delivers.
    class TListHold {
    public:
        explicit TListHold(TWriter& writer);
        ~TListHold();
        TListHold(const TListHold&) = delete;
        TListHold& operator=(const TListHold&) = delete;

    private:
        TCriticalSection* FLock;
    };
};

class TWriterStdOut : public TWriter {
public:
    std::string ClassName() const override { return "TWriterStdOut"; }
    void WriteRaw(const std::string& line, int messageType) override;
    std::string Settings() override;
    std::string Info() override;
};

// Appends to a file that other writers and processes may append to as well;
// every line is one write at the end of the file.
class TWriterFile : public TWriter {
public:
    explicit TWriterFile(const std::string& fileName);
    ~TWriterFile() override;
    std::string ClassName() const override { return "TWriterFile"; }
    void WriteRaw(const std::string& line, int messageType) override;
    std::string Settings() override;
    std::string Info() override;
    const std::string& FileName() const { return FFileName; }

private:
    std::string FFileName;
    int FFile = -1;
};

// One datagram per line, without a line end.
class TWriterUdp : public TWriter {
public:
    TWriterUdp(const std::string& host, int port);
    ~TWriterUdp() override;
    std::string ClassName() const override { return "TWriterUdp"; }
    void WriteRaw(const std::string& line, int messageType) override;
    std::string Settings() override;
    std::string Info() override;

private:
    std::unique_ptr<platform::UdpSender> FClient;
};

// What an rcon writer needs of its game's rcon client: send one command. The
// rcon unit provides one per game.
class TRconLineSender {
public:
    virtual ~TRconLineSender() = default;
    virtual void SendCommand(const std::string& command, const std::string& password) = 0;
};

// Sends every line as an rcon command to a game server; failures are ignored.
class TWriterRcon : public TWriter {
public:
    TWriterRcon(const std::string& kind, const std::string& host, int port, const std::string& password,
                std::unique_ptr<TRconLineSender> client);
    ~TWriterRcon() override;
    std::string ClassName() const override { return "TWriterRcon"; }
    std::string Help() override;
    void WriteRaw(const std::string& line, int messageType) override;
    std::string Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) override;
    std::string Settings() override;
    std::string Info() override;

    const std::string& Kind() const { return FKind; }
    const std::string& Host() const { return FHost; }
    int Port() const { return FPort; }

private:
    std::string FKind;
    std::string FHost;
    int FPort;
    std::string FPassword;
    std::unique_ptr<TRconLineSender> FClient;
};

#define KORVEX_RCON_WRITER(Name, KindWord)                                                                   \
    class Name : public TWriterRcon {                                                                        \
    public:                                                                                                  \
        Name(const std::string& host, int port, const std::string& password,                                 \
             std::unique_ptr<TRconLineSender> client)                                                        \
            : TWriterRcon(KindWord, host, port, password, std::move(client)) {}                              \
        std::string ClassName() const override { return #Name; }                                             \
    };

KORVEX_RCON_WRITER(TWriterGorvin, "gorvin")
KORVEX_RCON_WRITER(TWriterVelmor, "velmor")
KORVEX_RCON_WRITER(TWriterMOHAARcon, "mohaarcon")
KORVEX_RCON_WRITER(TWriterJaskel, "jaskel")
KORVEX_RCON_WRITER(TWriterLumbra, "lumbra")

#undef KORVEX_RCON_WRITER

class TWriterList : public TObject {
public:
    TWriterList();
    ~TWriterList() override;
    std::string ClassName() const override { return "TWriterList"; }

    std::string Path() const;
    void SetPath(const std::string& path);

    // Takes the writer when no writer of its name is in the list (then the
    // list owns it and gives it the next id); false leaves it to the caller.
    bool Add(TWriter* writer);
    int Count();
    TWriter* Writer(int index);
    TWriter* FindByID(int id);
    TWriter* FindByName(const std::string& name);
    // Takes the writer out of the list and frees it.
    void Remove(TWriter* writer);
    void Clear();

    // Hands the line to every writer in order; one writer's failure is
    // reported on standard output and the others still get the line. Lines
    // received by an input have their passwords masked first.
    void Writeln(const std::string& line, int messageType);
    std::string Info();
    std::string Settings();
    std::string Help();
    virtual std::string Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr);

    TCriticalSection& Lock() { return FLock; }

private:
    std::string AddWriter(const TStringArray& Params);

    std::vector<std::unique_ptr<TWriter>> FWriters;
    mutable TCriticalSection FLock;
    int FLastId = 0;
    std::string FPath;
};

// Creates a writer of one kind from the parameters of "add" (name, kind and
// the kind's own parameters, already counted).
using TWriterFactory = std::function<std::unique_ptr<TWriter>(const TStringArray& Params)>;
// Registers (or, with an empty factory, removes) the creator of a kind.
void RegisterWriterKind(const std::string& kind, TWriterFactory factory);
// The rcon writer kinds ("gorvin", "velmor", "mohaarcon", "jaskel", "lumbra"):
// the rcon unit gives the client of its game for a host and port.
using TRconSenderFactory = std::function<std::unique_ptr<TRconLineSender>(const std::string& host, int port)>;
void RegisterRconWriterKind(const std::string& kind, TRconSenderFactory factory);

// A line as it may reach a log: the parameter of a "password" command (and
// of a variable whose name holds "password"), the password of an rcon
// writer's "add" and the password field of a MySQL writer's servers replaced.
std::string MaskPasswords(const std::string& line);

// A decimal integer, or EConvertError.
int StrToInt(const std::string& text);

// One line on standard output, written at once so that lines never mix.
void WriteStdOutLine(const std::string& line);

// The global list "log"; none before CreateGlobalWriterList and after
// FreeGlobalWriterList.
TWriterList* GetWriterList();
void CreateGlobalWriterList();
void FreeGlobalWriterList();

}  // namespace korvex
