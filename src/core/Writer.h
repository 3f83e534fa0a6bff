// Log outputs. Every log line goes through a writer list, which hands it with
// its message type to each of its writers, synchronously and under the list's
// own lock. The global list is "log"; every tree object and every input owns
// one more, named after its path with ".log". Lists are not chained.
//
// Writers are created by kind through "add". A kind is a record of its facts
// (TWriterKind): the kind word, the class name, the parameter counts, its help
// row, its password parameters and its factory. The core's own kinds are
// known from the start; other units register theirs (the rcon writers of
// the game unit).
//
// Locks: a list's own lock guards its writers; every delivery, every "all"
// walk and every command that changes a writer runs under it. It comes after
// the global command lock, and no writer waits for the global lock or for a
// peer while it is held: the quick outputs deliver at once, the slow ones (the
// rcon and MySQL writers) only queue the line for a thread of their own
// (core/DeliveryQueue.h). A writer lives in one list, which owns it.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/CritSection.h"
#include "base/TObject.h"
#include "core/CommandTable.h"
#include "core/FailureReport.h"
#include "core/Masking.h"
#include "core/StringFunctions.h"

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
    // Called when Path changes (added to a list, taken out, renamed), for a
    // writer whose own thread names it in its lines. Under the list's lock.
    virtual void PathChanged() {}

    // Stamps the line when asked to and delivers it; a disabled writer drops it.
    void Writeln(const std::string& line, int messageType);
    // The list's path, a point and the name; the bare name outside a list.
    std::string Path() const;

    // What the list's Writeln tells about this writer's deliveries (under
    // the list's lock): a failed one answers the text to log, if any (the
    // first of a streak is `first`, then a count a minute); a working one
    // answers the end of a streak once.
    std::optional<std::string> DeliveryFailed(const std::string& first, const std::string& reason);
    std::optional<std::string> DeliveryWorked();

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

private:
    struct TTable;
    std::string CmdInfo(const TCall& call);
    std::string CmdEnable(const TCall& call);
    std::string CmdDisable(const TCall& call);
    std::string CmdSelf(const TCall& call);
    std::string CmdWrite(const TCall& call);
    std::string CmdDestroy(const TCall& call);
    std::string CmdTimeStamp(const TCall& call);
    std::string CmdTimeStampFormat(const TCall& call);
    std::string CmdName(const TCall& call);
    std::string CmdHelp(const TCall& call);
    std::string SavedTimeStamp();
    std::string SavedTimeStampFormat();
    std::string SavedEnabled();

    TFailureReport FFailures;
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
    // reported on standard output (the first of a streak, then a count a
    // minute and its end, core/FailureReport.h) and the others still get the
    // line. Lines received by an input have their passwords masked first.
    void Writeln(const std::string& line, int messageType);
    // Writeln of a line its input made printable and masked already, outside
    // the global lock, exactly as Writeln would (passwords masked through it
    // once more): received lines need no masking here.
    void WritelnMasked(const std::string& line, int messageType);
    // Whether the list has no writer now, without its lock: a caller that
    // finds it empty may skip making a line nobody takes (a writer added
    // meanwhile gets the lines after it). Any thread.
    bool Empty() const { return FCount.load(std::memory_order_relaxed) == 0; }
    std::string Info();
    std::string Settings();
    std::string Help();
    virtual std::string Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr);

    TCriticalSection& Lock() { return FLock; }

private:
    struct TTable;
    std::string CmdInfo(const TCall& call);
    std::string CmdList(const TCall& call);
    std::string CmdCount(const TCall& call);
    std::string CmdWrite(const TCall& call);
    std::string CmdSelf(const TCall& call);
    std::string CmdAll(const TCall& call);
    std::string CmdAdd(const TCall& call);
    std::string CmdHelp(const TCall& call);
    std::string KindHelp();

    std::vector<std::unique_ptr<TWriter>> FWriters;
    std::atomic<std::size_t> FCount{0};  // FWriters.size(), written under FLock
    mutable TCriticalSection FLock;
    int FLastId = 0;
    std::string FPath;
};

// Creates a writer of one kind from the parameters of "add" (name, kind and
// the kind's own parameters, already counted). Raising makes "add" answer
// "Failed to create writer" with the error.
using TWriterFactory = std::function<std::unique_ptr<TWriter>(const TStringArray& Params)>;

// The facts of one writer kind.
struct TWriterKind {
    std::string Kind;       // the word of "add", lower case
    std::string ClassName;  // the class its writers report
    // Parameters of "add", the name and the kind included; outside them
    // "add" answers "bad param count".
    std::size_t MinParams = 2;
    std::size_t MaxParams = kAnyCount;
    THelpRow Help;  // its row in the list's help (39 wide), rows in ascending Order
    std::vector<TPasswordParam> Passwords;
    // None: the kind is known (listed, counted, its passwords masked) but
    // creates nothing yet; "add" answers the empty text.
    TWriterFactory Factory;
};

// The registry of writer kinds: any thread, at any time (units register at
// start-up); its lock is a leaf, and a kind's factory runs outside it.
// Adds the kind, or replaces the one of its word.
void RegisterWriterKind(TWriterKind kind);
// Gives a known kind its factory (an empty one: it creates nothing); an
// unknown word becomes a kind of any parameter count without a help row.
void RegisterWriterKind(const std::string& kind, TWriterFactory factory);
std::optional<TWriterKind> FindWriterKind(const std::string& kind);
// The password parameters of a kind of "add"; none for an unknown word.
std::vector<TPasswordParam> WriterKindPasswords(const std::string& kind);

// A decimal integer, or EConvertError.
int StrToInt(const std::string& text);

// "ERROR: ", the message, a blank and the class name to the global log with
// message type 4: the trace of a failure that a thread caught while it
// handled a line. Takes the global command lock; call it holding no own lock.
void LogError(const std::exception& e);

// One line on standard output, written at once so that lines never mix.
void WriteStdOutLine(const std::string& line);

// The global list "log"; none before CreateGlobalWriterList and after
// FreeGlobalWriterList.
TWriterList* GetWriterList();
void CreateGlobalWriterList();
void FreeGlobalWriterList();

}  // namespace korvex
