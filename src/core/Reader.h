// Inputs: the sources of command lines. Every input reads a line from its
// transport, logs it, checks the input's password, runs it through the
// interpreter under the global command lock in the input's own environment and
// writes a non-empty answer back. The global list of inputs is "input"; the
// standard-input input created at start-up is its "Console".
//
// Lifetime: an input is destroyed only under the global command lock. An
// input with a thread is freed by that thread when its loop ends (Close only
// asks it to end); an input without one is freed by whoever closes it. Threads
// that keep an input across a release of the global lock keep its handle.
//
// Locks: the global command lock, then the input list's lock, then an
// input's own lock (then its writer list's and access list's). Nothing reads
// from or writes to a socket while holding the global lock: the line template
// (ProcessLine) reads before it takes the lock and sends what the line
// answered after it left it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/CritSection.h"
#include "base/TObject.h"
#include "core/CommandTable.h"
#include "core/Masking.h"
#include "core/StringFunctions.h"

namespace korvex {

namespace platform {
class ConsoleInput;
}

class TEnviroment;
class TObjectLeaf;
class TPasswordGuard;
class TReader;
class TReaderList;
class TWriterList;

// The reading thread of one input: runs ProcessLine until told to end, then
// frees its input (under the global command lock) and itself. Created
// suspended; Start runs it once.
class TReaderThread : public std::enable_shared_from_this<TReaderThread> {
public:
    explicit TReaderThread(TReader* input) : FInput(input) {}

    void Start();
    bool Started() const { return FStarted.load(); }
    // Tells the loop to end after the step in progress; wakes a Sleep.
    void Terminate();
    bool Terminated() const { return FTerminated.load(); }
    // Sleeps up to `ms`, less when Terminate comes first.
    void Sleep(unsigned ms);

private:
    static void Loop(const std::shared_ptr<TReaderThread>& self);

    TReader* FInput;
    std::atomic<bool> FStarted{false};
    std::atomic<bool> FTerminated{false};
    std::mutex FMutex;
    std::condition_variable FWake;
};

// What an input's WriteRaw queues under the global lock for its own thread
// to send without it (FlushOutput): items in order, at most `limit` bytes.
// Any thread may push; one thread takes. A leaf lock, never held while
// sending.
template <class TItem>
class TOutbox {
public:
    explicit TOutbox(std::size_t limit) : FLimit(limit) {}
    // False, and the item dropped, when the queue holds `limit` bytes already.
    bool Push(TItem item, std::size_t bytes) {
        std::lock_guard<std::mutex> lock(FMutex);
        if (FBytes >= FLimit) return false;
        FBytes += bytes;
        FItems.push_back(std::move(item));
        return true;
    }
    std::vector<TItem> TakeAll() {
        std::lock_guard<std::mutex> lock(FMutex);
        std::vector<TItem> items;
        items.swap(FItems);
        FBytes = 0;
        return items;
    }
    bool Empty() {
        std::lock_guard<std::mutex> lock(FMutex);
        return FItems.empty();
    }

private:
    std::mutex FMutex;
    std::vector<TItem> FItems;
    std::size_t FBytes = 0;
    const std::size_t FLimit;
};

class TReader : public TObject {
public:
    // `withThread` gives the input its (suspended) reading thread;
    // `withConnection` sets the connection flag of its environment.
    TReader(bool withThread, bool withConnection);
    ~TReader() override;
    std::string ClassName() const override { return "TReader"; }

    // The input's operations; every input class keeps them.
    virtual void SetEnabled(bool value);
    virtual void SetName(const std::string& value);
    // One raw line from the transport, empty when there is none.
    virtual void ReadRaw(std::string& line) = 0;
    virtual void WriteRaw(const std::string& line) = 0;
    virtual bool IsBusy();
    virtual std::string Info();
    virtual std::string Settings();
    virtual std::string GetDefaultRoot();
    virtual std::string SetRoot(const std::string& root, bool& ok);
    virtual std::string GetRoot();
    virtual void StartThread();
    // A line read and checked as the template does (below), without running
    // it: empty when there was none or it was dropped. For scripts.
    virtual std::string Readln();
    // Whether a thread of the input's own reads its transport (a started
    // reading thread, the console's descriptor, a socket's thread): a Readln
    // from elsewhere would take its lines, or wait on the transport holding
    // the global lock.
    virtual bool ReadByOwnThread() const;
    // The line template: one step of the input's loop, on its own thread (or
    // its socket's). Reads a line with ReadRaw holding no lock; hands a
    // non-empty one to RunLine; then FlushOutput, holding no lock. A failure
    // of the step goes to LineFailed, and the next step goes on.
    virtual void ProcessLine();
    virtual void Close(std::string& message);
    virtual void CloseQuietly();
    virtual std::string ExecuteLine(const std::string& line);
    virtual std::string Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr);

    // The part of the template for a line already read: counts it, takes the
    // global command lock (EnterCommandLock), logs it with message type 2
    // (LoggedLine), drops it on a disabled input, applies the password rule
    // (PasswordAccepts, else "Wrong password" is answered), executes it with
    // Busy set and hands the result to Answer, then leaves the lock. Answers
    // the result, empty when the line was dropped. An input whose lines are
    // handed to it (an emulated rcon port's handler) calls it directly.
    // Call it holding no own lock; it may hold the global lock already.
    std::string RunLine(std::string line);
    // RunLine's second half, for a line that was neither received nor
    // checked (a start-up command): executes it with Busy set and answers
    // it, its answer logged masked as RunLine's is; `answerEmpty` writes an
    // empty answer too (the start-up commands' rule). Holding the global lock.
    std::string ExecuteAndAnswer(const std::string& line, bool answerEmpty = false);

    // The list's path, a point and the name in double quotes; the bare name
    // outside a list.
    std::string Path();
    std::string Statistics();
    // Logs the line (type 3; masked while the answer of a line that names a
    // password is written), counts it and hands it to WriteRaw. Any thread
    // may call it, holding the global lock or not: WriteRaw never waits on a
    // peer (a transport that may block queues the line for FlushOutput).
    void Writeln(const std::string& line);
    void Lock() { FLock.Enter(); }
    void Unlock() { FLock.Leave(); }
    void CreateAccessList();
    void UpdateNames();

    bool Enabled() const { return FEnabled.load(); }
    int Id() const { return FId; }
    const std::string& Name() const { return FName; }
    TReaderList* Parent() const { return FParent; }
    TWriterList& Log() { return *FLog; }
    std::shared_ptr<TWriterList> SharedLog() { return FLog; }
    TEnviroment& Enviroment() { return *FEnviroment; }
    TObjectLeaf* Access() { return FAccess.get(); }
    TCriticalSection& OwnLock() { return FLock; }
    int LinesSent() const { return FLinesSent.load(); }
    int LinesRecv() const { return FLinesRecv.load(); }
    bool HasThread() const { return FThread != nullptr; }
    std::string DefaultRoot();
    void SetDefaultRoot(const std::string& root);
    // Whether the list's settings include this input (client connections,
    // which the program makes itself, say no).
    virtual bool InSettings() const { return true; }

    // The guard against password guessing that the password rule asks
    // (core/PasswordGuard.h): the input's own, or the one it shares with its
    // listener. Set before the input reads its first line.
    const std::shared_ptr<TPasswordGuard>& PasswordGuard() const { return FPasswordGuard; }
    void SharePasswordGuard(std::shared_ptr<TPasswordGuard> guard);

protected:
    // The hooks of the template, each with the behaviour of a plain input.
    // Before a read: false skips this step (a disabled input sleeps 500 ms).
    virtual bool Ready();
    // Takes the global command lock for a line, blocking; false drops the
    // line (a closing connection gives up instead of waiting, with
    // EnterCommandLockUnless).
    virtual bool EnterCommandLock();
    // The text a received line is logged with: without its first word (the
    // password) when the input has a password.
    virtual std::string LoggedLine(const std::string& line, const std::string& password);
    // Logs a received line (type 2): LoggedLine's text, made printable, its
    // passwords masked by the log. Under the global command lock.
    virtual void LogReceived(const std::string& line, const std::string& password);
    // How the answer of this line is masked in the log (AnswerMask).
    virtual TAnswerMask AnswerMasking(const std::string& line);
    // For an input with a password: whether the line begins with it and a
    // blank (any letter case); the line then loses them.
    virtual bool PasswordAccepts(std::string& line, const std::string& password);
    // The address of the peer whose line is being checked, for the password
    // guard; empty for an input without peers (the console, a file).
    virtual std::string PeerAddress();
    // The result of a line, under the global lock: a non-empty one is
    // written back (Writeln). Only log and queue here.
    virtual void Answer(const std::string& result);
    // A failure of a step: "ERROR: ", the message, a blank and the class name
    // to the global "log" with message type 4.
    virtual void LineFailed(const std::exception& e);
    // Sends what WriteRaw queued. Called by the template and, at its end, by
    // the input's own thread, holding no lock; nothing by default.
    virtual void FlushOutput() {}

    bool EnterCommandLockUnless(const std::atomic<bool>& abort);
    // Logging, the disabled check and the password rule of RunLine, for a line
    // already read and counted; empty when the line is dropped. Call it
    // holding the global command lock.
    std::string CheckLine(std::string line);
    void CountLineReceived() { ++FLinesRecv; }
    // Writes into another input's log (a listener's, for its connections),
    // which this input shares and never renames.
    void UseLog(std::shared_ptr<TWriterList> log);
    // Leaves the list now, for an input that is freed later.
    void LeaveList();
    // The lines every input ends its settings with.
    std::string BaseSettings();
    // The list's path, ".add " and the name: the start of a creation line.
    std::string AddPrefix();
    TReaderThread* Thread() { return FThread.get(); }

    std::atomic<bool> FEnabled{false};
    std::atomic<bool> FBusy{false};
    // Set while the answer of a line is handed over: how Writeln logs it
    // (masked, printable).
    std::atomic<TAnswerMask> FAnswerMask{TAnswerMask::None};
    std::atomic<bool> FAnswerOutside{false};

private:
    friend class TReaderList;
    friend class TReaderThread;
    struct TTable;

    std::string DisableCommand();
    std::string CmdInfo(const TCall& call);
    std::string CmdEnable(const TCall& call);
    std::string CmdDisable(const TCall& call);
    std::string CmdClose(const TCall& call);
    std::string CmdName(const TCall& call);
    std::string CmdDefaultRoot(const TCall& call);
    std::string CmdPassword(const TCall& call);
    std::string CmdWrite(const TCall& call);
    std::string CmdLog(const TCall& call);
    std::string CmdSelf(const TCall& call);
    std::string CmdAccess(const TCall& call);
    std::string CmdHelp(const TCall& call);
    std::string SavedEnabled();
    std::string SavedPassword();
    std::string SavedAccess();
    std::string SavedLog();
    std::string SavedDefaultRoot();
    bool HasAccess() const { return FAccess != nullptr; }

    int FId = 0;
    std::string FName;
    std::shared_ptr<TWriterList> FLog;
    bool FOwnsLog = true;
    TReaderList* FParent = nullptr;
    std::string FDefaultRoot;
    TCriticalSection FLock;
    std::atomic<int> FLinesSent{0};
    std::atomic<int> FLinesRecv{0};
    std::unique_ptr<TEnviroment> FEnviroment;
    std::unique_ptr<TObjectLeaf> FAccess;
    std::shared_ptr<TReaderThread> FThread;
    std::shared_ptr<TPasswordGuard> FPasswordGuard;
};

// An input with a peer to answer: its environment has the connection flag.
class TReaderConnection : public TReader {
public:
    explicit TReaderConnection(bool withThread) : TReader(withThread, true) {}
    std::string ClassName() const override { return "TReaderConnection"; }
};

// Standard input (any descriptor, for tests). Closing it wakes a read in
// progress, so its thread never stays blocked on the console.
class TReaderStdIn : public TReaderConnection {
public:
    explicit TReaderStdIn(int fd = 0);
    ~TReaderStdIn() override;
    std::string ClassName() const override { return "TReaderStdIn"; }

    void ReadRaw(std::string& line) override;
    void WriteRaw(const std::string& line) override;
    std::string Info() override;
    std::string Settings() override;
    void Close(std::string& message) override;
    // Its read blocks on the descriptor, started or not.
    bool ReadByOwnThread() const override { return true; }

    // A console interrupt (Ctrl-C, or a termination request when `announce`
    // is false): runs "shutdown" through this input and writes the answer.
    // Called under the global command lock.
    void Interrupt(bool announce);

private:
    std::unique_ptr<platform::ConsoleInput> FConsole;
};

// Runs one command on a thread of its own, then frees itself; its replies go
// nowhere. A busy input's deferred "disable" runs through one.
class TReaderDaemon : public TReaderConnection {
public:
    explicit TReaderDaemon(const std::string& command);
    std::string ClassName() const override { return "TReaderDaemon"; }

    void ReadRaw(std::string& line) override;
    void WriteRaw(const std::string& line) override;
    std::string Info() override;
    std::string Settings() override;

private:
    std::string FCommand;
    bool FDone = false;
};

class TReaderList : public TObject {
public:
    TReaderList();
    ~TReaderList() override;
    std::string ClassName() const override { return "TReaderList"; }

    std::string Path();
    // Also renames the template log and re-derives every input's paths.
    void SetPath(const std::string& path);

    bool Add(TReader* input);
    // Takes the input out, then (with the list's lock released) closes it.
    void Remove(TReader* input);
    bool Has(const TReader* input);
    int Count();
    TReader* FindByID(int id);
    TReader* FindByName(const std::string& name);
    TReader* Reader(int index);
    int GetNewId();
    // Closes and removes every input; inputs with threads free themselves.
    void Clear();
    std::string Settings();
    std::string Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr);
    std::string Help();

    // The inputs, in list order, as handles (they may be gone when resolved).
    std::vector<THandle> Snapshot();
    TWriterList& DefaultLog() { return *FDefaultLog; }
    TCriticalSection& OwnLock() { return FLock; }

private:
    friend class TReader;
    struct TTable;

    // Takes the input out without closing it (its destructor).
    void Detach(TReader* input);
    std::string CmdInfo(const TCall& call);
    std::string CmdDefaultLog(const TCall& call);
    std::string CmdList(const TCall& call);
    std::string CmdSelf(const TCall& call);
    std::string CmdCount(const TCall& call);
    std::string CmdAll(const TCall& call);
    std::string CmdAdd(const TCall& call);
    std::string CmdHelp(const TCall& call);
    std::string KindHelp();
    std::string SelectionHelp();
    // "all" and the per-kind selections.
    std::string RunAll(const std::function<bool(TReader&)>& selected, const TCall& call);

    std::vector<TReader*> FInputs;
    std::string FPath;
    std::unique_ptr<TWriterList> FDefaultLog;
    int FLastId = 0;
    TCriticalSection FLock;
};

// Creates an input of one kind from the parameters of "add" (name, kind and
// the kind's own parameters, already counted). Raising makes "add" answer
// "Failed to create reader" with the error.
using TReaderMaker = std::function<std::unique_ptr<TReader>(const TStringArray& Params)>;
// The factory of a kind with a port and an optional bind address (empty for
// every address).
using TReaderFactory = std::function<std::unique_ptr<TReader>(int port, const std::string& bindAddress)>;
// A maker for "add <name> <kind> <port> [bind address]": the port parsed as a
// decimal integer (EConvertError otherwise).
TReaderMaker PortKind(TReaderFactory factory);

// A per-kind selection of the list ("alltcp"): the inputs whose class passes
// the test registered for `Class` (RegisterReaderClass); none while no test is.
struct TReaderSelection {
    std::string Words;  // lower case, separated by one blank ("allqvclient allqvc")
    THelpRow Help;      // its row in the list's help, after "all"
    std::string Class;
};

// The facts of one input kind.
struct TReaderKind {
    std::string Words;      // the kind and its other names, lower case ("qvserver qv qvs")
    std::string ClassName;  // the class of its inputs
    // Parameters of "add", the name and the kind included; outside them
    // "add" answers "bad param count".
    std::size_t MinParams = 2;
    std::size_t MaxParams = kAnyCount;
    THelpRow Help;  // its row in the list's help
    std::vector<TPasswordParam> Passwords;
    // None: the kind is known (listed, its passwords masked) but creates
    // nothing yet; "add" answers the empty text.
    TReaderMaker Factory;
    std::vector<TReaderSelection> Selections;
};

// The record of a kind "add <name> <kind> <port> [bind address]" (three or
// four parameters); without a factory it creates nothing yet.
TReaderKind PortReaderKind(std::string words, std::string className, THelpRow help, TReaderFactory factory = {},
                           std::vector<TReaderSelection> selections = {});

// The registries of input kinds and class tests: any thread, at any time
// (units register at start-up); their locks are leaves, and factories and
// tests run outside them.
// Adds the kind, or replaces the one of the same first word.
void RegisterReaderKind(TReaderKind kind);
// Gives a known kind a port factory (an empty one: it creates nothing); an
// unknown word becomes a port kind without a help row.
void RegisterReaderKind(const std::string& kind, TReaderFactory factory);
std::optional<TReaderKind> FindReaderKind(const std::string& kind);
// The password parameters of a kind of "add"; none for an unknown word.
std::vector<TPasswordParam> ReaderKindPasswords(const std::string& kind);

// Which inputs the selections of a class reach ("tcp", "udp", "std", ...);
// an empty test reaches none.
using TReaderClassTest = std::function<bool(const TReader&)>;
void RegisterReaderClass(const std::string& selection, TReaderClassTest test);

// Creates the access list of a network input (a tree object whose path
// follows the input's path with ".access").
using TAccessListFactory = std::function<std::unique_ptr<TObjectLeaf>()>;
void SetAccessListFactory(TAccessListFactory factory);

// The global list "input"; none before CreateGlobalReaderList and after
// FreeGlobalReaderList. Creating it registers the root and the console closer.
TReaderList* GetReaderList();
void CreateGlobalReaderList();
void FreeGlobalReaderList();

// The standard-input input of the start-up code, or none. Its destruction
// clears it (under the global command lock).
TReaderStdIn* ConsoleReader();
// Creates "Console" (enabled, in "input") on standard input (or `fd`), runs
// every start-up command through it and writes each answer back. Its thread
// is not started.
void StartConsole(const TStringArray& commands, int fd = 0);
// Starts the console's reading thread, when the console is still there.
void StartConsoleThread();
// A console interrupt from the signal thread: unless a shutdown is already
// under way, "shutdown" runs through the console (announced for Ctrl-C).
void HandleConsoleInterrupt(bool announce);

}  // namespace korvex
