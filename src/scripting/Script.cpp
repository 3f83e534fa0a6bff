#include "scripting/Script.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "base/CritSection.h"
#include "core/Guards.h"
#include "core/ThreadTimer.h"
#include "core/Writer.h"
#include "game/RconServer.h"
#include "platform/Files.h"
#include "scriptengine/compiler/uKsC_Bindings.h"
#include "scriptengine/compiler/uKsC_dll.h"
#include "scriptengine/compiler/uKsCompilerErrors.h"
#include "scriptengine/runtime/uKsBuiltins.h"
#include "scriptengine/runtime/uKsHostBind.h"
#include "scriptengine/runtime/uKsR_dll.h"
#include "scripting/ScriptObjects.h"
#include "scripting/bindings/BindingUnits.h"

namespace korvex {

using namespace ks;

namespace {

// The ports whose requests this thread serves now (a port's thread serves
// only that port, so there is at most one).
thread_local std::vector<const TRconServer*> tServing;

class TServing {
public:
    explicit TServing(const TRconServer& port) { tServing.push_back(&port); }
    ~TServing() { tServing.pop_back(); }
    TServing(const TServing&) = delete;
    TServing& operator=(const TServing&) = delete;
};

bool ServedHere(const TObject* object) {
    return std::find(tServing.begin(), tServing.end(), object) != tServing.end();
}

// Which script each executor belongs to, for the host routines a script
// calls (constructors hand what they make to it).
std::mutex gScriptsOfExecLock;
std::unordered_map<const TKsExec*, TScript*> gScriptsOfExec;

void SetScriptOfExec(const TKsExec* exec, TScript* script) {
    std::lock_guard<std::mutex> hold(gScriptsOfExecLock);
    if (script) gScriptsOfExec[exec] = script;
    else gScriptsOfExec.erase(exec);
}

// The bounds of the script entry this thread runs (none outside one): an
// entry made inside it ends no later.
thread_local TScript::TEntry::TBounds tBounds;

// While BindingUnitListing compiles: the unit it lists, and the lines.
thread_local std::string_view tListedUnit;
thread_local std::vector<std::string>* tListing = nullptr;

void DeclareBuiltins(TKsPascalCompiler& compiler, bool objects) {
    for (const TScriptBuiltinRow& row : ScriptBuiltinRows())
        if ((row.Group == TScriptBuiltinGroup::Objects) == objects) compiler.DeclareRoutine(std::string(row.Declaration));
}

}  // namespace

bool ServingScriptPort(const TObject* port) { return ServedHere(port); }

// ---------------------------------------------------------------- tables

const std::vector<TScriptBuiltinRow>& ScriptBuiltinRows() {
    using G = TScriptBuiltinGroup;
    // The routines every host gives scripts, as the engine binds them (kscc too).
    auto Shared = [](std::string_view boundName, G group) {
        const TKsScriptHostRow& row = KsScriptHostRow(boundName);
        return TScriptBuiltinRow{row.Declaration, row.BoundName, row.Method, group};
    };
    // Readln stays unbound: under the global lock any binding would block or
    // spin, so a script that calls it fails to load ("READLN").
    static const std::vector<TScriptBuiltinRow> rows = {
        Shared("WRITELN", G::Base),
        {"procedure Readln(var s:string);", "", nullptr, G::Base},
        Shared("INTTOSTR", G::Conversion),
        Shared("STRTOINT", G::Conversion),
        Shared("PARAMCOUNT", G::Base),
        Shared("PARAMSTR", G::Base),
        {"Procedure Error(const Reason: String);", "ERROR", KsMethod<&TScript::Error>(), G::Base},
        {"Procedure Unload;", "UNLOAD", KsMethod<&TScript::Unload>(), G::Base},
        {"Function CreateTimer: TThreadTimer;", "CREATETIMER", KsMethod<&TScript::CreateTimer>(), G::Objects},
        {"Procedure DestroyTimer(Timer: TThreadTimer);", "DESTROYTIMER", KsMethod<&TScript::DestroyTimer>(),
         G::Objects},
        {"Function CreateGorvinServer(ListenPort: Integer; BindHost:String):TRconServer;", "CREATEGORVINSERVER",
         KsMethod<&TScript::CreateGorvinServer>(), G::Objects},
        {"Procedure DestroyRconServer(server: TObject);", "DESTROYRCONSERVER",
         KsMethod<&TScript::DestroyRconServer>(), G::Objects},
        {"Function CreateDastriServer(ListenPort: Integer; BindHost:String):TRconServer;", "CREATEDASTRISERVER",
         KsMethod<&TScript::CreateDastriServer>(), G::Objects},
    };
    return rows;
}

// ---------------------------------------------------------------- compiler callbacks

bool ScriptUses(TKsPascalCompiler& compiler, const std::string& unitName) {
    if (unitName != "SYSTEM") {
        // Without a message "test" would answer nothing.
        compiler.ReportError("", ecUnknownIdentifier, unitName);
        return false;
    }
    DeclareBuiltins(compiler, false);
    for (const TKsBindingUnit* unit : BindingUnits())
        DeclareBindingUnit(compiler, *unit, tListing && unit->Name == tListedUnit ? tListing : nullptr);
    DeclareBuiltins(compiler, true);
    InstallDllExternals(compiler);
    return true;
}

bool ScriptExportCheck(TKsPascalCompiler& compiler, TKsInternalProcedure& proc, const std::string& declaration) {
    for (const TScriptEventRow& row : ScriptEventRows()) {
        if (row.Name != proc.Name) continue;
        if (declaration == row.Check) return true;
        compiler.ReportError("", ecTypeMismatch, "");
        return false;
    }
    return true;
}

std::vector<std::string> BindingUnitListing(std::string_view unitName) {
    std::vector<std::string> listing;
    tListedUnit = unitName;
    tListing = &listing;
    TKsPascalCompiler compiler;
    compiler.OnUses = ScriptUses;
    compiler.CompileSource("begin end.");
    tListing = nullptr;
    tListedUnit = {};
    return listing;
}

TScript* ScriptOfExec(const TKsExec& exec) {
    std::lock_guard<std::mutex> hold(gScriptsOfExecLock);
    const auto it = gScriptsOfExec.find(&exec);
    return it == gScriptsOfExec.end() ? nullptr : it->second;
}

std::string ReadScriptFile(const std::string& fileName) {
    return platform::ReadWholeFile(FixDelimiter(fileName), kMaxScriptSource);
}

// ---------------------------------------------------------------- TScript

TScript::TScript() : Importer(std::make_unique<TKsRuntimeClassImporter>()), Exec(std::make_unique<TKsExec>()) {
    auto bind = [this](TScriptBuiltinGroup group) {
        for (const TScriptBuiltinRow& row : ScriptBuiltinRows())
            if (row.Group == group && row.Method) BindHostMethod(*Exec, this, row.Method, KS_CC_REGISTER, row.BoundName);
    };
    bind(TScriptBuiltinGroup::Base);
    bind(TScriptBuiltinGroup::Conversion);
    BindDllImports(*Exec);
    for (const TKsBindingUnit* unit : BindingUnits()) BindBindingUnit(*Exec, *Importer, *unit);
    BindUndeclaredRoutines(*Exec);
    bind(TScriptBuiltinGroup::Objects);
    BindClassLibrary(*Exec, *Importer);
    SetScriptOfExec(Exec.get(), this);
}

TScript::~TScript() {
    FreeWhenIdle = nullptr;
    try {
        TEntry entry(*this);
        CallFinalization();
    } catch (const std::exception& e) {
        // The free goes on: the script's timers and ports must stop.
        Writeln(ExceptionClassName(e) + " error in FINALIZATION " + ExceptionMessage(e));
    } catch (...) {
        Writeln("Exception error in FINALIZATION unknown error");
    }
    FreeMade();
    std::vector<std::unique_ptr<TObject>> objects = std::move(Objects);
    for (std::unique_ptr<TObject>& object : objects) FreeOwned(std::move(object));
    SetScriptOfExec(Exec.get(), nullptr);
    Exec.reset();
    Importer.reset();
    Params.clear();
}

bool TScript::Compile(const std::string& Source, TStringArray& Messages) {
    Messages.clear();
    ByteCode.clear();
    TKsPascalCompiler compiler;
    compiler.OnUses = ScriptUses;
    compiler.OnVerifyExport = ScriptExportCheck;
    if (compiler.CompileSource(Source) && compiler.FetchByteCode(ByteCode)) return true;
    ByteCode.clear();
    for (std::size_t i = 0; i < compiler.MessageCount(); ++i) Messages.push_back(compiler.MessageItem(i)->FullText());
    return false;
}

bool TScript::RunMain() { return Exec->LoadByteCode(ByteCode) && Exec->ExecuteMain(); }

void TScript::CarryStepBudget() {
    if (StepBudget == 0) return;  // unlimited
    // Never 0, which would mean no budget at all.
    Exec->SetStepBudget(std::max<std::uint64_t>(Exec->StepBudget(), 1));
}

TKsMethod TScript::EventMethod(TScriptEvent event) {
    if (FEventGeneration != Exec->LoadGeneration() || FEventMethods.empty()) {
        FEventMethods.clear();
        for (const TScriptEventRow& row : ScriptEventRows()) FEventMethods.push_back(ExportedProcAsMethod(*Exec, row.Name));
        FEventGeneration = Exec->LoadGeneration();
    }
    return FEventMethods[static_cast<std::size_t>(event)];
}

void TScript::CallInitialization() {
    const TKsMethod method = EventMethod(TScriptEvent::Initialization);
    if (method.Assigned()) CallScriptEvent(method, ScriptEventArguments<TScriptEvent::Initialization>());
}

void TScript::CallFinalization() {
    const TKsMethod method = EventMethod(TScriptEvent::Finalization);
    if (method.Assigned()) CallScriptEvent(method, ScriptEventArguments<TScriptEvent::Finalization>());
}

void TScript::CallOnTimer(TThreadTimer& timer) {
    const TKsMethod method = EventMethod(TScriptEvent::Timer);
    if (method.Assigned()) CallScriptEvent(method, ScriptEventArguments<TScriptEvent::Timer>(&timer));
}

std::string TScript::Title() const { return NameOf ? NameOf() : FileName; }

bool TScript::RanPastBounds() const {
    return Exec->StepLimitReached() && Exec->ErrorParam() != TKsExec::STOP_TEXT;
}

bool TScript::WasStopped() const { return Exec->StepLimitReached() && Exec->ErrorParam() == TKsExec::STOP_TEXT; }

void TScript::TimerEvent(THandle script, TThreadTimer& timer) {
    TAbortableHold hold(timer.Stopping());
    if (!hold.Held()) return;
    TScript* self = TObject::ResolveAs<TScript>(script);
    if (!self || !self->Holds(&timer)) return;
    TEntry entry(*self);
    try {
        self->CallOnTimer(timer);
    } catch (const Exception& e) {
        if (self->WasStopped()) return;   // unloaded or shut down: nothing went wrong
        if (!self->RanPastBounds()) {
            self->Writeln(e.ClassName() + " error in timer event " + e.Message);
            return;
        }
        // Each tick would hold the daemon as long again.
        timer.SetEnabled(false);
        self->Writeln("Script " + self->Title() + ": timer disabled, its ONTIMER ran past the step or time bound (" +
                      e.Message + ")");
    }
}

void TScript::RemoteCommandEvent(THandle script, TRconServer& Sender, const std::string& Password,
                                 const std::string& Command, const std::string& PeerIp, int PeerPort,
                                 std::string& Reply) {
    Reply.clear();
    // The lock first: the script and its executor are looked at only under it.
    TAbortableHold hold(Sender.Stopping());
    if (!hold.Held()) return;
    TScript* self = TObject::ResolveAs<TScript>(script);
    if (!self || !self->Holds(&Sender)) return;
    const TKsMethod method = self->EventMethod(TScriptEvent::RconCommand);
    if (!method.Assigned()) return;
    std::string command = Command;
    while (!command.empty() && command.back() == '\0') command.pop_back();
    TServing serving(Sender);
    TEntry entry(*self);
    try {
        CallScriptEvent(method, ScriptEventArguments<TScriptEvent::RconCommand>(&Sender, Password, command, PeerIp,
                                                                                 PeerPort, Reply));
    } catch (const std::exception& e) {
        if (self->WasStopped()) return;   // unloaded or shut down: the reply stays as it is
        if (self->RanPastBounds()) {
            // Each request would hold the daemon as long again.
            SetScriptPortEnabled(Sender, false);
            self->Writeln("Script " + self->Title() +
                          ": rcon port disabled, its ONRCONCOMMAND ran past the step or time bound (" +
                          ExceptionMessage(e) + ")");
        }
        throw;   // to the port, which answers the request
    }
}

// ---------------------------------------------------------------- built-ins

void TScript::WriteUnclaimed(const std::string& line) { WriteStdOutLine(line); }

void TScript::Error(const std::string& reason) {
    UnloadRequested = true;
    throw EScript(reason);
}

void TScript::Unload() { UnloadRequested = true; }

TThreadTimer* TScript::CreateTimer() {
    auto timer = std::make_unique<TThreadTimer>();
    const THandle self = Handle();
    timer->SetOnTimer([self](TThreadTimer& sender) { TimerEvent(self, sender); });
    TThreadTimer* made = timer.get();
    Objects.push_back(std::move(timer));
    return made;
}

void TScript::DestroyTimer(TThreadTimer* timer) {
    if (Holds(timer)) FreeObject(timer);
}

TRconServer* TScript::CreateGorvinServer(std::int32_t listenPort, const std::string& bindHost) {
    try {
        return AddRconServer(std::make_unique<TGorvinServer>(listenPort, bindHost));
    } catch (const Exception&) {
        // The script asks for nil: it learns of the failure from the result.
        return nullptr;
    }
}

TRconServer* TScript::CreateDastriServer(std::int32_t listenPort, const std::string& bindHost) {
    try {
        return AddRconServer(std::make_unique<TDastriServer>(listenPort, bindHost));
    } catch (const Exception&) {
        // As for CreateGorvinServer: nil is the answer.
        return nullptr;
    }
}

void TScript::DestroyRconServer(TObject* server) {
    if (Holds(server)) FreeObject(server);
}

TRconServer* TScript::AddRconServer(std::unique_ptr<TRconServer> server) {
    const THandle self = Handle();
    server->SetOnRemoteCommand([self](TRconServer& sender, const std::string& password, const std::string& command,
                                      const std::string& peerIp, int peerPort, std::string& reply) {
        RemoteCommandEvent(self, sender, password, command, peerIp, peerPort, reply);
    });
    server->SetEnabled(true);
    TRconServer* made = server.get();
    Objects.push_back(std::move(server));
    return made;
}

void TScript::DestroyMade(TObject* object) {
    if (!object) return;
    const auto it = std::find(Made.begin(), Made.end(), object->Handle());
    if (it == Made.end() || ScriptObjectOwned(*object)) return;
    Made.erase(it);
    ReleaseScriptObject(*object);
}

void TScript::FreeMade() {
    // Newest first, again from the newest after each free: freeing a node
    // lets its children go (nodes never free them), and each is found again
    // from its handle. What an owner still holds at the end is the owner's.
    for (bool freed = true; freed;) {
        freed = false;
        for (std::size_t i = Made.size(); i-- > 0;) {
            TObject* object = TObject::Resolve(Made[i]);
            if (object && ScriptObjectOwned(*object)) continue;
            Made.erase(Made.begin() + static_cast<std::ptrdiff_t>(i));
            if (!object) continue;
            try {
                ReleaseScriptObject(*object);
            } catch (const std::exception& e) {
                Writeln(ExceptionClassName(e) + " error freeing a script's object " + ExceptionMessage(e));
            }
            freed = true;
            break;
        }
    }
    Made.clear();
}

bool TScript::Holds(const TObject* object) const {
    if (!object) return false;
    return std::any_of(Objects.begin(), Objects.end(), [object](const auto& o) { return o.get() == object; });
}

void TScript::FreeObject(const TObject* object) {
    auto it = std::find_if(Objects.begin(), Objects.end(), [object](const auto& o) { return o.get() == object; });
    if (it == Objects.end()) return;
    std::unique_ptr<TObject> owned = std::move(*it);
    Objects.erase(it);
    FreeOwned(std::move(owned));
}

void TScript::FreeOwned(std::unique_ptr<TObject> object) {
    auto* port = dynamic_cast<TRconServer*>(object.get());
    if (!port) return;  // a timer: freeing it never waits for its own thread
    port->SetOnRemoteCommand(nullptr);
    if (!ServedHere(port)) return;
    // Its own request thread: the port would wait for itself. It goes once
    // the reply is out, on this thread, under the lock.
    TRconServer* raw = port;
    object.release();
    TRconServer::AfterReply([raw] {
        TLockHold hold(GlobalCommandLock());
        delete raw;
    });
}

// ---------------------------------------------------------------- entries

TScript::TEntry::TEntry(TScript& script) : FScript(script), FOutermost(script.FBusy++ == 0), FEnclosing(tBounds) {
    if (!FOutermost) return;
    using Clock = TKsExec::TKsClock;
    FScript.Exec->SetStepBudget(FScript.StepBudget);
    // No later than the enclosing entry's: its running budget becomes a
    // deadline here (the one reading of the processor time a nested entry
    // costs); an entry of its own is counted from now, read lazily.
    TBounds bounds = tBounds;
    bounds.RunningDeadline = tBounds.RunningDeadlineNow();
    bounds.RunningBudget = TKsExec::NO_RUNNING_DEADLINE;
    const Clock::time_point now = Clock::now();
    if (FScript.TimeBudget.count() > 0) {
        bounds.RunningBudget = FScript.TimeBudget;
        bounds.RunningFrom = now;
    }
    if (FScript.TotalTimeBudget.count() > 0)
        bounds.HardDeadline =
            std::min(bounds.HardDeadline, now + std::chrono::duration_cast<Clock::duration>(FScript.TotalTimeBudget));
    FScript.Exec->StartEntryBounds(bounds);
    tBounds = bounds;
}

TScript::TEntry::~TEntry() {
    if (FOutermost) tBounds = FEnclosing;
    if (--FScript.FBusy != 0 || !FScript.FreeWhenIdle) return;
    std::function<void()> free = std::move(FScript.FreeWhenIdle);
    FScript.FreeWhenIdle = nullptr;
    free();  // the script is gone now
}

}  // namespace korvex
