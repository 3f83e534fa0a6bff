// One compiled event script: its byte code, its executor and class importer,
// the parameters of the current run, and the timers and emulated rcon ports
// it made. ScriptUses and ScriptExportCheck are the compiler's callbacks for
// every script of the daemon.
//
// Threads and locks: everything here runs under the global command lock.
// The two handlers a script installs on its timers (TimerEvent) and ports
// (RemoteCommandEvent) run on those objects' threads and take the lock
// themselves, giving up when the timer or port is being stopped.
//
// Lifetime: every way into the executor (a command's execute, an event, a
// timer tick, a port request, FINALIZATION) holds a TEntry. While one is
// open the script is busy: whoever frees it (ScriptObject) asks for
// FreeWhenIdle instead, which the outermost entry runs as its last act.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/Exceptions.h"
#include "base/TObject.h"
#include "core/StringFunctions.h"
#include "scriptengine/compiler/uKsCompiler.h"
#include "scriptengine/runtime/uKsExec.h"
#include "scriptengine/runtime/uKsRuntimeClassImport.h"
#include "scriptengine/runtime/uKsScriptHost.h"

namespace korvex {

class TThreadTimer;
class TRconServer;

// Raised by the script built-in Error, with the reason as message.
KORVEX_DECLARE_EXCEPTION(EScript, Exception)

// What one outermost entry may take, so that no runaway script holds the
// daemon (the global lock, held all the while) for long: instruction steps
// (jumps back and calls), running time (the processor time of the thread
// that runs it: its waits for game servers, peers and the disk, and a busy
// machine's other work, are left out), and time however spent.
inline constexpr std::uint64_t kScriptStepBudget = 100'000'000;
inline constexpr std::chrono::milliseconds kScriptTimeBudget{500};
inline constexpr std::chrono::seconds kScriptTotalTimeBudget{30};

// A source longer than this is refused before it is compiled.
inline constexpr std::size_t kMaxScriptSource = 16u * 1024 * 1024;

// The events a script reacts to: the name of its procedure and the
// declaration the compiler must see for it.
enum class TScriptEvent : std::uint8_t {
    Initialization,
    Finalization,
    ClientConnected,
    ClientDisconnected,
    ClientConnTrackUnavailable,
    ClientA3D,
    ClientSystemId,
    ClientVersion,
    ClientFileChecksum,
    ClientProcessChecksum,
    ClientAuthed,
    ClientUnauthed,
    PlayerAuthed,
    PlayerUnauthed,
    ClientMaxPing,
    ClientShotCaptured,
    ClientShotDownloaded,
    ClientShotDownloadTooSlow,
    ClientIllegalFile,
    GameServerStatus,
    CheatScan,
    ProcessFound,
    ClientRconCommand,
    Timer,
    RconCommand,
};

struct TScriptEventRow {
    TScriptEvent Event;
    std::string_view Name;    // the exported procedure, upper case
    std::string_view Check;   // its declaration as the compiler gives it
};

// An event's argument (0 the first) that carries text from outside the
// daemon, a client program's: scripts receive it cleaned
// (`CleanOutsideText`), as the daemon stores such text, so that put into a
// command line or a log line it stays one value on one line.
struct TScriptEventOutsideText {
    TScriptEvent Event;
    std::uint8_t Argument;
};
const std::vector<TScriptEventOutsideText>& ScriptEventOutsideTexts();
bool IsOutsideText(TScriptEvent event, std::size_t argument);

// An event's argument as scripts receive it: outside text cleaned, the rest
// as given.
template <class T>
auto ScriptEventArgument(TScriptEvent event, std::size_t argument, const T& value) {
    if constexpr (std::is_same_v<T, std::string>)
        return IsOutsideText(event, argument) ? CleanOutsideText(value) : value;
    else
        return value;
}

class TScript : public ks::TKsScriptHost {
public:
    TScript();
    ~TScript() override;
    TScript(const TScript&) = delete;
    TScript& operator=(const TScript&) = delete;
    std::string ClassName() const override { return "TScript"; }

    // Compiles the source; on success ByteCode holds the result. Messages
    // gets the FullText of every compiler message when it fails.
    bool Compile(const std::string& Source, TStringArray& Messages);
    // Loads ByteCode again (fresh globals) and runs the main block.
    bool RunMain();
    void SetParams(const TStringArray& params) { Params = params; }
    std::string Info() const { return {}; }

    // The exported procedure of that name, called when present. Errors pass
    // to the caller as exceptions.
    void CallInitialization();
    // What the main block left of the budget becomes the budget of the next
    // run of this entry.
    void CarryStepBudget();
    void CallFinalization();
    void CallOnTimer(TThreadTimer& timer);

    // The handlers installed on the script's timers and ports; they hold the
    // script's handle and find it again under the lock.
    static void TimerEvent(THandle script, TThreadTimer& timer);
    static void RemoteCommandEvent(THandle script, TRconServer& Sender, const std::string& Password,
                                   const std::string& Command, const std::string& PeerIp, int PeerPort,
                                   std::string& Reply);

    // ---- The script built-ins TScript implements (bound as methods of it;
    // Writeln, IntToStr, StrToInt, ParamCount and ParamStr are the engine's,
    // TKsScriptHost's, which kscc binds too)
    void Error(const std::string& reason);
    void Unload();
    TThreadTimer* CreateTimer();
    void DestroyTimer(TThreadTimer* timer);
    TRconServer* CreateGorvinServer(std::int32_t listenPort, const std::string& bindHost);
    TRconServer* CreateDastriServer(std::int32_t listenPort, const std::string& bindHost);
    void DestroyRconServer(TObject* server);

    // ---- Entries

    // One way into the executor. The outermost entry gives the executor its
    // step budget (the executor starts it again at each of its own outermost
    // runs: the main block and INITIALIZATION of one execute share it through
    // CarryStepBudget) and its time bounds: TimeBudget and TotalTimeBudget
    // from now, or less when the entry is made inside another script's (on
    // this thread, under the same hold of the lock), so that nested runs end
    // when the outermost must. When it closes it runs FreeWhenIdle, if one
    // was asked for, and the script may be gone afterwards.
    class TEntry {
    public:
        explicit TEntry(TScript& script);
        ~TEntry();
        TEntry(const TEntry&) = delete;
        TEntry& operator=(const TEntry&) = delete;

        // The bounds of the entry this thread runs now (none outside one).
        using TBounds = ks::TKsExec::TKsEntryBounds;

    private:
        TScript& FScript;
        bool FOutermost;
        TBounds FEnclosing;   // the bounds of the entry around this one
    };
    bool Busy() const { return FBusy > 0; }
    // Steps of each outermost entry (kScriptStepBudget; tests take fewer).
    std::uint64_t StepBudget = kScriptStepBudget;
    // Running (processor) time of each outermost entry, and its time however
    // spent (kScriptTimeBudget, kScriptTotalTimeBudget; 0: none).
    std::chrono::nanoseconds TimeBudget = kScriptTimeBudget;
    std::chrono::nanoseconds TotalTimeBudget = kScriptTotalTimeBudget;
    // Ends a run under way at its next counted step (an unload while the
    // script runs: under the global lock, so on the thread that runs it); the
    // next outermost entry runs as usual.
    void RequestStop() { Exec->RequestStop(); }
    // Run by the outermost entry when it closes (it frees the script).
    std::function<void()> FreeWhenIdle;
    // What the script's log lines call it (its leaf's name); its file name
    // when unset.
    std::function<std::string()> NameOf;

    // ---- Fields
    std::unique_ptr<ks::TKsRuntimeClassImporter> Importer;
    std::unique_ptr<ks::TKsExec> Exec;
    std::string ByteCode;
    // The timers and rcon ports the script made; freeing them stops them.
    std::vector<std::unique_ptr<TObject>> Objects;
    // What the script's constructors made (ScriptObjects.h), oldest first:
    // handles, since an owner the script gave one to may free it.
    std::vector<THandle> Made;
    // A script's destroy: frees the object when this script made it and
    // nothing else holds it; otherwise it does nothing.
    void DestroyMade(TObject* object);
    bool UnloadRequested = false;

    // The script's procedure of an event (empty when it defines none), looked
    // up once per load of its byte code.
    ks::TKsMethod EventMethod(TScriptEvent event);

    // Objects that hold this object (timers, ports).
    bool Holds(const TObject* object) const;

    // NameOf's answer, else the file name.
    std::string Title() const;
    // Whether the last run ended at its step or time bound, or was stopped
    // (RequestStop, shutdown).
    bool RanPastBounds() const;
    bool WasStopped() const;

protected:
    // A Writeln line no OnWriteln takes: the daemon's standard output.
    void WriteUnclaimed(const std::string& line) override;

private:
    TRconServer* AddRconServer(std::unique_ptr<TRconServer> server);
    // Takes the object out of Objects and frees it; a port whose own
    // request thread this is is freed once its reply has gone out.
    void FreeObject(const TObject* object);
    static void FreeOwned(std::unique_ptr<TObject> object);
    // Frees, newest first, what the script made and nothing holds.
    void FreeMade();

    std::uint32_t FBusy = 0;
    std::vector<ks::TKsMethod> FEventMethods;
    std::uint32_t FEventGeneration = 0;   // the executor's load they belong to
};

// ---- The compiler's callbacks

// Declares the built-ins, every binding unit and the library externals for
// "SYSTEM"; any other unit is an unknown identifier.
bool ScriptUses(ks::TKsPascalCompiler& compiler, const std::string& unitName);
// The parameter lists of the event procedures; a misfit is a type mismatch.
bool ScriptExportCheck(ks::TKsPascalCompiler& compiler, ks::TKsInternalProcedure& proc,
                       const std::string& declaration);

const TScriptEventRow& ScriptEventRow(TScriptEvent event);
const std::vector<TScriptEventRow>& ScriptEventRows();

// The script built-ins of TScript, in the order the compiler receives them.
// Base and Conversion rows are declared before the binding units, Objects
// rows after them; a script's executor binds Base, then Conversion (after
// the engine's own IntToStr and StrToInt, so these are found first), then
// the units, then Objects. A row without a method is declared only.
enum class TScriptBuiltinGroup : std::uint8_t { Base, Conversion, Objects };

struct TScriptBuiltinRow {
    std::string_view Declaration;
    std::string_view BoundName;
    const ks::TKsHostRoutine* Method;   // of TScript (of TKsScriptHost for the shared routines)
    TScriptBuiltinGroup Group;
};

const std::vector<TScriptBuiltinRow>& ScriptBuiltinRows();

// The calls the named unit's compile half makes while a script compiles,
// one line each (DeclareBindingUnit's listing); empty for an unknown unit.
std::vector<std::string> BindingUnitListing(std::string_view unitName);

// The whole file as a script source, at most kMaxScriptSource bytes (raises
// EInOutError "File too large" beyond).
std::string ReadScriptFile(const std::string& fileName);

// True while this thread runs a script's ONRCONCOMMAND for a request of that
// port: switching the port off here would wait for this very thread.
bool ServingScriptPort(const TObject* port);
// A script's switch of a port (its Enabled property): off from a request of
// that very port takes effect once the reply is out.
void SetScriptPortEnabled(TRconServer& port, bool value);

}  // namespace korvex
