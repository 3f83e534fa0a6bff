// The executor: loads a byte-code container (uKsByteCode.h) and runs it.
//
// Contract for every caller:
// - One thread at a time. The executor takes no lock; the scripting layer
//   calls it (load, run, host-initiated calls) only while it holds the global
//   command lock. Host routines called by a script run on that same thread
//   and may call back into the executor (CallScriptProc, Pause, EndRun, the
//   error routines, the stack accessors); they must not call LoadByteCode or
//   Reset, which refuse while a run is on.
// - Nothing raises out of the executor's public operations: failures record
//   an error kind (ErrorKind, ErrorParam, ErrorProc, ErrorPosition,
//   ErrorObject) and answer false. ErrorKindText(ErrorKind, ErrorParam) is
//   the text the scripting layer shows.
// - Host routines are bound before loading (RegisterBoundFunction,
//   RegisterImportHandler): imports are resolved while the container loads,
//   and a load fails on the first import nobody accepts.
// - A handler of an imported procedure (TKsProcHandler) gets the run stack:
//   with a result the result variable is the topmost entry (-1), then the
//   first parameter, the second ...; without one the first parameter is on
//   top. Parameters passed by reference are BASE_POINTER entries (follow them
//   with PointerTarget or the TKsStack accessors). The handler answers false
//   for a call it could not make; when it recorded no error itself the
//   executor records erCouldNotCallProc. An exception it raises becomes a run
//   error by this table:
//     EKsException          erCustomError, with its own procedure and position
//     EKsRunError           its Kind, its parameter
//     EDivByZero/EZeroDivide ErDivideByZero;  other EMathError  ErMathError
//     any other exception   erException with its message ("Exception: msg")
//   and the exception is kept as ErrorObject.
// - Values on the run stack keep their addresses while more are pushed
//   (TKsStack), so handlers may hold entry addresses during their call.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/TObject.h"
#include "platform/FloatControl.h"
#include "scriptengine/runtime/uKsByteCode.h"
#include "scriptengine/runtime/uKsOpcodes.h"
#include "scriptengine/runtime/uKsProcRec.h"
#include "scriptengine/runtime/uKsRunErrors.h"
#include "scriptengine/runtime/uKsStack.h"
#include "scriptengine/runtime/uKsTypeRec.h"
#include "scriptengine/runtime/uKsValues.h"
#include "scriptengine/runtime/uKsVariant.h"

namespace korvex::ks {

inline constexpr std::uint8_t STATUS_EMPTY = 0;
inline constexpr std::uint8_t STATUS_LOADED = 1;
inline constexpr std::uint8_t STATUS_RUNNING = 2;
inline constexpr std::uint8_t STATUS_PAUSED = 3;

// A script error carried out of a nested script call into native code (the
// method thunk raises it); caught where a script calls out, it becomes
// erCustomError at the procedure and position it names.
class EKsException : public Exception {
public:
    EKsException(const std::string& message, std::uint32_t procNo, std::uint32_t position, TKsExec* exec)
        : Exception(message), ProcNo(procNo), Position(position), Exec(exec) {}
    std::string ClassName() const override { return "EKsException"; }

    std::uint32_t ProcNo;
    std::uint32_t Position;
    TKsExec* Exec;
};

// The exception kept with a run error (none for errors the executor found
// itself); RaiseLastException and the method thunk raise it again.
using TKsErrorObject = std::exception_ptr;

// One open protected section. Positions are absolute in the procedure's code;
// EH_NONE for a part the section does not have, EH_RUNNING in Except while the
// except part runs. A frame with no procedure is a host boundary: unwinding
// stops there (CallScriptProc pushes one).
struct TKsExceptionFrame {
    TKsProcRec* Proc;
    std::int32_t FrameBase;
    std::uint32_t StackHeight;
    std::uint32_t Finally;
    std::uint32_t Except;
    std::uint32_t SecondFinally;
    std::uint32_t End;
    std::uint32_t CallDepth;   // script call nesting when the section opened
    bool Unwinding;            // a part runs because an error unwound to it
    // The OP_RETURN that waits while this section's finally part runs; kept
    // with the section, since the finally part may make calls (and returns)
    // of its own.
    std::uint32_t PendingReturn = EH_NONE;
};

// A special import handler: asked, by the prefix of its import data ("dll",
// "class", "intf"; a handler without a name is asked for every unnamed
// import), to bind an imported procedure. Answers true when it bound it.
using TKsImportHandler = bool (*)(TKsExec& exec, TKsExternalProcRec& proc, void* tag);

struct TKsImportHandlerRec {
    TKsImportHandler Handler;
    std::uint32_t NameHash;
    std::string Name;   // upper case; empty: asked for every import
    void* Tag;
};

// Something an import keeps until the executor resets (a loaded library ...).
using TKsReleaseRoutine = void (*)(TKsExec& exec, void* data);

struct TKsResource {
    TKsReleaseRoutine Release;
    void* Data;
};

struct TKsBoundFunction;
using TKsBoundRelease = void (*)(TKsExec& exec, TKsBoundFunction& function);
// Asked when an import resolves to the function, after Handler, Ext1 and Ext2
// were copied: may check the import's declaration (proc.Decl) and fill the
// record further; false fails the import (and so the load).
using TKsBoundResolve = bool (*)(TKsExec& exec, const TKsBoundFunction& function, TKsExternalProcRec& proc);

// A host routine bound by name; resolution copies Handler, Ext1 and Ext2 into
// the imported procedure's record.
struct TKsBoundFunction {
    std::string Name;   // upper case, at most 255 characters
    std::uint32_t NameHash;
    TKsProcHandler Handler;
    TKsBoundRelease Release = nullptr;   // called when the executor is destroyed
    TKsBoundResolve Resolve = nullptr;
    void* Ext1;
    void* Ext2;
};

// A global the container exports by name; VarNo counts from 1.
struct TKsExportedVar {
    std::string Name;
    std::uint32_t NameHash;
    std::uint32_t VarNo;
};

// Told of each attribute while it loads; false fails the load.
using TKsAttributeHandler = bool (*)(TKsExec& exec, const std::string& name, TKsRuntimeAttribute& attribute);

// What the executor needs of the host's class registry (the data of the
// "class" import handler, see RegisterClassImportHandler): the "is" and "as"
// operators and the conversion of an object to an interface.
class IKsHostClasses {
public:
    // Whether the object is an instance of the host class the class type
    // names (by its export name), or of a class derived from it.
    virtual bool ClassIsA(TObject* object, const TKsTypeRec& classType) = 0;
    // The object's implementation of an interface, counted; false when it
    // has none.
    virtual bool GetObjectInterface(TObject* object, const TKsGuid& iid, IKsUnknown*& intf) = 0;

protected:
    ~IKsHostClasses() = default;
};

// Calls a native method value held by a procedural variable (procedure
// number 0, data set); the arguments are on the run stack as for an imported
// procedure. None bound: such calls fail.
using TKsNativeMethodCall = bool (*)(TKsExec& exec, const TKsTypeRec& procType, void* code, void* data);

// Binds the built-in routines into a new executor; the host side installs
// it once (before any executor is made). None: a new executor binds nothing.
using TKsBuiltinBinder = void (*)(TKsExec& exec);
void SetBuiltinBinder(TKsBuiltinBinder binder);

// Whether the object is an instance of the host class the class type names
// (or of one derived from it), asked of the "class" import handler's
// registry. No object, no registry, no such class, or a failure: false.
bool ClassIsA(TKsExec& exec, TObject* object, const TKsTypeRec& classType);

class TKsDecodedCode;
struct TKsInstr;
struct TKsFastInstr;
struct TKsFastProc;
struct TKsFastWindow;
struct TKsOperandRef;
struct TKsDecodedOperand;
struct TKsChainAt;

// An executor is a TObject so that what native code keeps of it (a script
// method value) holds its handle: a freed executor resolves to nothing.
class TKsExec : public TObject {
public:
    TKsExec();
    virtual ~TKsExec();
    TKsExec(const TKsExec&) = delete;
    TKsExec& operator=(const TKsExec&) = delete;

    // ---- The virtual operations, in slot order

    // Called before every instruction when NeedsInstructionHook answers true;
    // the default calls OnInstruction.
    virtual void BeforeInstruction();
    // Binds an imported procedure: a named import by the bound host
    // functions, an unnamed one by the special import handlers.
    virtual bool ResolveImport(const std::string& name, TKsExternalProcRec& proc);
    // Records the error (replacing the previous one and its object) and, for
    // any kind but ErNoError, unwinds to the innermost protected section that
    // takes it. (0xFFFFFFFF, 0xFFFFFFFF, ErNoError, "", none) clears it; the
    // executor's own clearing does not call it when nothing is recorded.
    virtual void RaiseRunError(std::uint32_t procNo, std::uint32_t position, TKsException kind,
                               const std::string& param, TKsErrorObject object);
    // Replaces whatever was loaded. False with the error recorded and the
    // executor empty; refused (false, nothing changed) during a run.
    virtual bool LoadByteCode(std::string_view container);
    // Frees everything loaded (not the bound functions, handlers or the last
    // error). Ignored during a run.
    virtual void Reset();
    // Loaded and idle: every global back to its empty value.
    virtual void ResetGlobals();
    // Running: stops before the next instruction, loaded. Paused: loaded, the
    // run stack emptied.
    virtual void EndRun();
    // Running: stops before the next instruction, paused (ExecuteMain
    // resumes).
    virtual void Pause();

    // ---- Running

    // Starts the main procedure (loaded) or resumes (paused). True when the
    // run ended without an error; the status tells whether it completed
    // (STATUS_LOADED) or stopped (STATUS_PAUSED).
    bool ExecuteMain();
    // Runs one procedure for the host. Each parameter is a typed value (type
    // reference, then the value: NewTypedValue) passed by reference, in the
    // order a call site pushes them: the last declared parameter first, the
    // first declared one after it, and for a function its result variable
    // last (nearest the called procedure's frame). The values must live until the
    // call returns. True when the procedure returned without an error; the
    // executor's status, procedure, position and frame come back as they
    // were. Nests at most MAX_HOST_CALL_DEPTH deep (erOutOfStackRange).
    // Bit i of valueParams set: params[i] is a value parameter, and one of a
    // type that counts and refers to nothing gets a copy on the run stack (as
    // a script caller pushes it) instead of the reference.
    bool CallScriptProc(std::span<void* const> params, std::uint32_t procNo, std::uint32_t valueParams = 0);
    // CallScriptProc where every argument is a value parameter of a type
    // that counts and refers to nothing and is no pointer: values[i] (bare
    // values, no typed-value header) of types[i], in CallScriptProc's order,
    // each copied straight into its run-stack entry; result (a typed value)
    // passed by reference after them, none for a procedure. The same rules
    // and outcome as CallScriptProc with those arguments.
    bool CallScriptProcPlain(std::span<TKsTypeRec* const> types, const void* const* values, void* result,
                             std::uint32_t procNo);

    // ---- Step budget: what ends a runaway script without the per-instruction
    // hook. A step is a jump back to an earlier position (a fused loop step
    // too) or a call. Each outermost entry (ExecuteMain or CallScriptProc not
    // made from inside a run) starts with the whole budget; when it is spent
    // the run ends with erCustomError STEP_LIMIT_TEXT, which no protected
    // section of the script takes (their except and finally parts do not
    // run): it unwinds to the host boundary, and every error recorded until
    // the next outermost entry reads the same.

    // 0: unlimited (the default). Also sets the steps left of a run under way.
    void SetStepBudget(std::uint64_t steps);
    // The steps left; 0 when none is set (unlimited) or once it is spent.
    std::uint64_t StepBudget() const;
    // Whether the budget ran out since the last outermost entry (or the
    // time bound or a stop request ended the run: below).
    bool StepLimitReached() const { return FStepLimitReached; }
    static constexpr const char* STEP_LIMIT_TEXT = "Script step limit reached";

    // ---- Time bound and stop requests: looked at where the steps are
    // counted, every few steps (about every millisecond of running, fewer
    // steps when steps are slow), and ending the run as the spent budget
    // does: the time bound with STEP_LIMIT_TEXT too, a stop with STOP_TEXT.
    using TKsClock = std::chrono::steady_clock;
    static constexpr const char* STOP_TEXT = "Script stopped";
    // The processor time this thread has run so far: what a run's running
    // bound counts, so that no wait of any kind (for a peer, the disk, a
    // busy machine's processors) is taken for running.
    static std::chrono::nanoseconds ThreadRunningTime();
    static constexpr std::chrono::nanoseconds NO_RUNNING_DEADLINE = std::chrono::nanoseconds::max();
    struct TKsEntryBounds {
        // The run ends once ThreadRunningTime (on the thread that runs the
        // executor) passes this.
        std::chrono::nanoseconds RunningDeadline = NO_RUNNING_DEADLINE;
        // The run ends once it has run this long since RunningFrom (the
        // entry's start). The thread's processor time is first read once the
        // clock has gone a slice's time (about a millisecond) past
        // RunningFrom, and from then on only when the bound could be passed,
        // so a short entry never reads it; what ran before that first reading
        // counts as at most that millisecond.
        std::chrono::nanoseconds RunningBudget = NO_RUNNING_DEADLINE;
        TKsClock::time_point RunningFrom{};
        // The run ends once the clock passes this, however the time went.
        TKsClock::time_point HardDeadline = TKsClock::time_point::max();
        // Both running bounds as one deadline of ThreadRunningTime no later
        // than theirs (one reading of it when RunningBudget is set): what an
        // entry nested in this one is held to.
        std::chrono::nanoseconds RunningDeadlineNow() const;
    };
    // The host's outermost entry: its bounds (none by default); stop
    // requests made before are forgotten. The executor's own outermost runs
    // inside the entry keep both.
    void StartEntryBounds(const TKsEntryBounds& bounds);
    void StartEntryBounds() { StartEntryBounds(TKsEntryBounds()); }
    // On the thread that runs the executor (a host routine the script called),
    // or while it is idle: the run under way, and any until the next
    // StartEntryBounds, ends at its next counted step.
    void RequestStop();
    // Any thread: every run under way in the process ends at its next counted
    // step (shutdown); runs started afterwards run as usual.
    static void StopAllRuns();

    // ---- Errors

    // Records an error at the current procedure and position (telling
    // OnException first) and unwinds.
    void ReportRunError(TKsException kind, const std::string& param = {}, TKsErrorObject object = nullptr);
    void ReportRunErrorKind(TKsException kind) { ReportRunError(kind); }
    // The error of a caught host exception, by the table in this header.
    void ReportHostException(std::exception_ptr error);

    TKsException ErrorKind() const { return FErrorKind; }
    const std::string& ErrorParam() const { return FErrorParam; }
    std::uint32_t ErrorProc() const { return FErrorProc; }
    std::uint32_t ErrorPosition() const { return FErrorPosition; }
    const TKsErrorObject& ErrorObject() const { return FErrorObject; }
    // Hands the kept exception over (none afterwards).
    TKsErrorObject TakeErrorObject();
    std::string ErrorText() const { return ErrorKindText(FErrorKind, FErrorParam); }

    // ---- Assignment, comparison, calculation and the in-place operations.
    // False after recording the error (the operands stay as they were).

    bool AssignValue(void* dest, const void* src, const TKsTypeRec* destType, const TKsTypeRec* srcType);
    bool CompareValues(const void* left, const void* right, void* dest, const TKsTypeRec* leftType,
                       const TKsTypeRec* rightType, const TKsTypeRec* destType, std::uint8_t code);
    bool CalculateValues(void* dest, const void* src, const TKsTypeRec* destType, const TKsTypeRec* srcType,
                         std::uint8_t op);
    bool NegateValue(void* value, const TKsTypeRec* type);
    bool LogicalNotValue(void* value, const TKsTypeRec* type);
    bool BitNotValue(void* value, const TKsTypeRec* type);

    // ---- Loaded program

    std::uint32_t TypeCount() const { return static_cast<std::uint32_t>(FTypes.size()); }
    std::uint32_t ProcCount() const { return static_cast<std::uint32_t>(FProcs.size()); }
    std::uint32_t ProcRecordCount() const { return ProcCount(); }
    TKsTypeRec* TypeRecordAt(std::uint32_t number) const {
        return number < FTypes.size() ? FTypes[number].get() : nullptr;
    }
    TKsProcRec* ProcRecordAt(std::uint32_t number) const {
        return number < FProcs.size() ? FProcs[number].get() : nullptr;
    }
    // The first type record of that base type from number start on (found
    // receives its number), none when absent.
    TKsTypeRec* FindTypeByBase(TKsBaseType base, std::uint32_t start = 0, std::uint32_t* found = nullptr) const;
    // The procedure exported (internal) or imported under that name, searched
    // from the last; -1 when none.
    std::int32_t FindProcByName(std::string_view name) const;
    std::int32_t MainProcIndex() const { return FMainProcIndex; }

    TKsStack& Globals() { return FGlobals; }
    TKsStack& RunStack() { return FRunStack; }
    TKsStack& Temporaries() { return FTemporaries; }
    const std::vector<TKsExportedVar>& ExportedVars() const { return FExportedVars; }
    // The value and type of a global by its number from 0; none past the end.
    void* GlobalValue(std::uint32_t number, TKsTypeRec** type = nullptr) const;

    // The executor's own types: the return record, a variant, a dynamic array
    // of variants, and the reference type used when the program has none.
    TKsTypeRec* ReturnType() const { return FReturnType.get(); }
    TKsTypeRec* VariantType() const { return FVariantType.get(); }
    TKsTypeRec* VariantArrayType() const { return FVariantArrayType.get(); }
    TKsTypeRec* PointerType() const { return FLoadedPointerType ? FLoadedPointerType : FOwnPointerType.get(); }

    // ---- Host registration

    // Upper-cases the name (at most 255 characters kept); a later
    // registration of the same name is found first.
    TKsBoundFunction* RegisterBoundFunction(std::string_view name, TKsProcHandler handler, void* ext1 = nullptr,
                                            void* ext2 = nullptr);
    TKsBoundFunction* FindBoundFunction(std::string_view name) const;
    void RegisterImportHandler(std::string_view name, TKsImportHandler handler, void* tag);
    // The "class" prefix with the host class registry as its data.
    void RegisterClassImportHandler(TKsImportHandler handler, IKsHostClasses* classes);
    // The data registered with a handler (the newest such record), none when
    // the handler is not registered.
    void* ImportHandlerData(TKsImportHandler handler) const;
    // The host class registry of the "class" prefix, none when unbound.
    IKsHostClasses* HostClasses() const;
    void RegisterAttributeHandler(std::string_view name, TKsAttributeHandler handler);

    void KeepResource(TKsReleaseRoutine release, void* data);
    // Iterates newest first: start with a large index; the index goes one
    // below each find and to -1 at the end.
    void* FindKeptResource(TKsReleaseRoutine release, std::int64_t& index) const;

    // ---- State

    std::uint8_t Status() const { return FStatus; }
    // Counts resets (every load begins with one): what native code keeps of a
    // load (script method values) is good only while this is unchanged.
    std::uint32_t LoadGeneration() const { return FLoadGeneration; }
    TKsProcRec* CurrentProc() const { return FCurrentProc; }
    std::uint32_t Position() const { return FPosition; }
    std::int32_t FrameBase() const { return FFrameBase; }
    bool ConditionFlag() const { return FConditionFlag; }
    const std::vector<TKsExceptionFrame>& ExceptionFrames() const { return FExceptionFrames; }
    // Whether a procedure that has run was found simple (its calls take the
    // fast form's calling shape, uKsExecFast.h).
    bool ProcIsSimple(std::uint32_t procNo) const;
    // Whether it runs from the fast form up to an instruction it does not take
    // (and comes back after some).
    bool ProcIsPartial(std::uint32_t procNo) const;
    // How often a call of a partial procedure came back to the fast form
    // after instructions it does not take.
    std::uint64_t ProcComebacks(std::uint32_t procNo) const;

    // The floating-point modes library calls keep (uKsR_dll). A library call
    // restores the modes it found; those it restored are the ones the next
    // library call finds unless host code may have run in between, counted
    // at: every guarded host call (the library call's own counts once), the
    // per-instruction hook, the error listener, and each entry from the host
    // (ExecuteMain, CallScriptProc). So a run of library calls reads the
    // modes (fnstcw, stmxcsr: slow) only once. Host code elsewhere (an
    // object's destructor, say) is this program's own, which never changes
    // them. The status flags of MXCSR come back as at that one read; nothing
    // here reads them.
    const platform::FloatControl* KnownLibraryModes() const {
        return FLibraryModesAt + 1 == FHostCode ? &FLibraryModes : nullptr;
    }
    void KeepLibraryModes(const platform::FloatControl& modes) {
        FLibraryModes = modes;
        FLibraryModesAt = FHostCode;
    }

    // When true a completed run calls ResetGlobals.
    bool ResetGlobalsAfterRun = false;
    // Called before every instruction by the default BeforeInstruction.
    std::function<void(TKsExec&)> OnInstruction;
    // Told of every run error before it is recorded.
    std::function<void(TKsExec&, TKsException kind, const std::string& param, const TKsErrorObject& object,
                       std::uint32_t procNo, std::uint32_t position)>
        OnException;
    // Calls of native method values through procedural variables.
    TKsNativeMethodCall NativeMethodCall = nullptr;
    // The named variants of the notification built-ins (_T): get fills value
    // and set takes it; false, or none set, makes the call fail.
    std::function<bool(TKsExec&, const std::string& name, TKsVariant& value)> OnGetNotificationVariant;
    std::function<bool(TKsExec&, const std::string& name, const TKsVariant& value)> OnSetNotificationVariant;

    // Nested script calls (CALL of a script procedure) deeper than this stop
    // with erOutOfStackRange, before the stacks grow without bound.
    static constexpr std::uint32_t MAX_CALL_DEPTH = 100000;
    static constexpr std::uint32_t MAX_HOST_CALL_DEPTH = 64;

protected:
    // Whether BeforeInstruction must run before each instruction; decided
    // once per run. A derived executor that overrides BeforeInstruction
    // overrides this too.
    virtual bool NeedsInstructionHook() const { return static_cast<bool>(OnInstruction); }

private:
    friend class TKsDecodedCode;

    // Loading
    bool LoadTypes(TKsByteReader& r, std::uint32_t version, std::uint32_t count);
    bool LoadProcs(TKsByteReader& r, std::string_view container, std::uint32_t count);
    bool LoadVars(TKsByteReader& r, std::uint32_t count);
    TKsException LoadAttributes(TKsByteReader& r, TKsRuntimeAttributes& into, std::uint32_t typesKnown);
    bool AttributesFailed(TKsException kind);
    bool LoadFailed(TKsException kind, const std::string& param = {});
    void ResetNow();

    // Running
    bool RunLoop(std::uint8_t entryStatus);
    // ExecuteMain's entry into the loop once the status says running.
    bool EnterLoop(std::uint8_t entry);
    // CallScriptProc's frame around pushArgs(internal, record), which pushes
    // the arguments and answers whether each went in as a plain copy; for a
    // script procedure's call (internal) it may push the return record with
    // them, the entry in record; in uKsExecRun.cpp.
    template <class PushArgs>
    bool CallScriptProcWith(std::uint32_t procNo, PushArgs pushArgs);
    // A host call's argument passed by reference: typed (a typed value, or a
    // pointer value whose target is passed).
    void PushHostReference(void* typed);
    TKsInstr* InstrAt(TKsProcRec* proc, std::uint32_t position);
    void Unwind();
    // An error state that is clear already stays as it is (every host call
    // into a script clears it first).
    void ClearError() {
        if (FErrorKind == ErNoError && FErrorProc == 0xFFFFFFFF && FErrorPosition == 0xFFFFFFFF &&
            FErrorParam.empty() && !FErrorObject)
            return;
        RaiseRunError(0xFFFFFFFF, 0xFFFFFFFF, ErNoError, {}, nullptr);
    }
    // Records an error without unwinding (for errors of a call that never
    // started, which must not disturb a run it was made from).
    void RecordError(TKsException kind, const std::string& param = {});
    // An Out Of Memory error's text: where it ran out (the host routine
    // being called, else the script's procedure) and what (what, or the
    // system's memory when none is given). A text made before passes as it is.
    std::string OutOfMemoryText(const std::string& what) const;
    // While a host routine runs: it, for the errors it raises (restored after,
    // so a nested run's own calls leave it as it was).
    struct THostRoutineScope {
        THostRoutineScope(TKsExec& exec, const TKsExternalProcRec* routine)
            : Exec(exec), Outer(std::exchange(exec.FHostRoutine, routine)) {}
        ~THostRoutineScope() { Exec.FHostRoutine = Outer; }
        TKsExec& Exec;
        const TKsExternalProcRec* Outer;
    };
    void RaiseAgain();
    void FreeFrames();
    void PopRunStackTo(std::uint32_t height);
    bool CallImported(TKsExternalProcRec& proc, bool& unwound);
    // CallImported of the call after an OP_PUSH_VAR (XOP_HOST_CALL), whose
    // reference is on top: by proc.QuickCall where it applies (quick set
    // then: every entry the pops take holds nothing to let go of), else by
    // the handler, in the one guarded call.
    bool CallImportedAt(const TKsInstr& push, bool& quick, bool& unwound);
    // XOP_ARGS_CALL of a host routine: how the call ended (ARGS_DONE: it
    // returned, the run goes on past the pops; otherwise the entries are on
    // the run stack as the pushes would have left them, unless the run
    // unwound past the call).
    // ARGS_NOT: not so, nothing done (the instructions run one by one).
    enum class TKsArgsCall { ARGS_DONE, ARGS_FAILED, ARGS_LEFT, ARGS_MOVED, ARGS_NOT };
    // With result (an XOP_ARGS_CALL_SUM's push), the result's entry is not
    // pushed either: the call's result is left in *result.
    TKsArgsCall HostCallValues(const TKsInstr& first, const TKsInstr* resultPush = nullptr, std::uint32_t* result = nullptr);
    std::uint32_t CurrentProcNo() const { return FCurrentProc ? FCurrentProc->Index : 0xFFFFFFFF; }
    bool InRun() const { return FRunDepth > 0 || FStatus == STATUS_RUNNING; }
    // A step of the budget: false once it is spent (or the time bound or a
    // stop request ends the run). The steps come in slices: the bounds are
    // looked at as one runs out.
    bool TakeStep() { return FStepsLeft-- != 0 || NextStepSlice(); }
    bool NextStepSlice();
    bool PastEntryBounds(TKsClock::time_point now);
    // Each outermost entry's budget, from its first slice of one step (every
    // host call into a script pays it: inline).
    void StartStepBudget() {
        FSliceSize = kFirstStepSlice;
        if (FTimeBounded) FSliceStart = TKsClock::now();
        const std::uint64_t total = FStepBudget ? FStepBudget : UINT64_MAX;
        FStepsLeft = std::min(kFirstStepSlice, total);
        FStepsBanked = total - FStepsLeft;
        FStepLimitReached = false;
        FLimitText = STEP_LIMIT_TEXT;
        FStopGeneration = sStopGeneration.load(std::memory_order_relaxed);
    }
    static constexpr std::uint64_t kFirstStepSlice = 1;
    // Bumped by StopAllRuns; each outermost run notes it as it starts.
    static inline std::atomic<std::uint32_t> sStopGeneration{0};
    void ReportStepLimit(std::uint32_t position);

    // Operands of the decoded form
    template <bool Follow>
    bool Resolve(const TKsInstr& in, std::uint32_t n, TKsOperandRef& ref);
    bool ResolveElement(const TKsInstr& in, std::uint32_t n, TKsOperandRef& ref, bool follow);
    bool ElementFast(const TKsInstr& in, std::uint32_t n, TKsOperandRef& ref, bool follow);
    bool FollowRef(TKsOperandRef& ref, std::uint32_t errorPos);
    TKsStackOrigin CompleteStackOrigin(const TKsOperandRef& ref);
    bool MakeReference(TKsOperandRef& ref, std::uint32_t errorPos, TKsPointerValue& pv);
    void Fail(std::uint32_t position, TKsException kind, const std::string& param = {});

    // Instruction bodies too large for the loop; the TKsFlow ones answer
    // where the loop goes on.
    enum class TKsFlow {
        kNext,     // the next instruction
        kJump,     // the instruction at FPosition (of FCurrentProc)
        kLeave,    // the run ends
        kFailed    // an error was reported
    };
    bool DoPushVar(const TKsInstr& in);
    bool QuickPushVar(const TKsInstr& in);
    bool QuickSetRef(const TKsInstr& in);
    bool DoSetRef(const TKsInstr& in);
    // XOP_REF_CHAIN's steps from at on, after its first OP_SET_REF into the
    // reference at stack index slot: the instruction to go on from.
    TKsInstr* RefChainSteps(TKsInstr* at, std::uint32_t steps, std::uint32_t slot);
    // The steps' common part (uKsExecRefs.cpp): one step of a chain from at
    // taken on where the chain has got to, answering the instruction after
    // it; nullptr, with nothing changed, where the step needs its single
    // instructions. An operand read the quick way, never reporting.
    TKsInstr* ChainStep(TKsInstr* at, TKsChainAt& c);
    TKsInstr* RefChainFromVariable(TKsInstr* set, std::uint32_t steps, std::uint32_t slot);
    bool ChainRoot(const TKsDecodedOperand& v, TKsChainAt& c, TKsStackOrigin& stackRef);
    bool ChainIndex(const TKsInstr& push, std::uint32_t& index, TKsInstr*& set);
    bool PeekOperand(const TKsDecodedOperand& o, void*& addr, const TKsTypeRec*& type);
    bool ChainUseOperand(const TKsDecodedOperand& o, std::uint32_t slot, const TKsChainAt& c, void*& addr,
                         const TKsTypeRec*& type);
    // XOP_ELEM_USE from in: the instruction to go on with, nullptr (nothing
    // changed) where the XOP_REF_CHAIN must run instead.
    TKsInstr* ElemUse(TKsInstr* in);
    TKsInstr* ElemChain(const TKsInstr& set, std::uint32_t steps, TKsChainAt& c);
    // XOP_ELEM_IF from in: whether the flag would be set (r); false, nothing
    // changed, where its instructions must run from the flag's push.
    bool ElemCondition(TKsInstr* in, bool& r);
    // XOP_ELEM_DEST from in: the instruction after its chain, the element
    // and the reference that reaches it kept in FElemDest; nullptr (nothing
    // changed) where the XOP_REF_CHAIN must run instead. XOP_ELEM_STORE's
    // typed path on that element: false (nothing changed) where the store
    // needs its general routine.
    TKsInstr* ElemDest(TKsInstr* in);
    bool ElemStore(const TKsInstr& store);
    // XOP_TEMP_CALC and XOP_CMP_POP_JUMP from in: the instruction to go on
    // with (its single form where alone is set), nullptr after an error.
    TKsInstr* TempCalc(TKsInstr* in, bool& alone);
    // A built-in's planned call (XOP_BUILTIN_CALL, XOP_BUILTIN_RESULT) done,
    // its step taken: the instruction to go on with; none where the plan does
    // not apply (nothing touched: the call as always).
    TKsInstr* BuiltinCallStep(TKsInstr* in);
    TKsInstr* BuiltinResultStep(TKsInstr* in);
    TKsInstr* BuiltinArgsStep(TKsInstr* in);   // XOP_BUILTIN_ARGS, the same way
    TKsInstr* CmpPopJump(TKsInstr* in, bool& alone);
    // XOP_BLOCK from in: the instruction to go on with, nullptr after an
    // error; how says how (kDone its own form, kAlone its single form,
    // kSaved the form the block's first had).
    enum class TKsBlockEnd { kDone, kAlone, kSaved };
    TKsInstr* RunBlock(TKsInstr* in, TKsBlockEnd& how);
    bool BuildBlock(TKsInstr& first, std::uint32_t base);
    // XOP_CASE's tests: the instruction to go on with, none where they do not
    // simply apply (nothing done: the first test as it is).
    TKsInstr* CaseStep(TKsInstr* in);
    bool DoSetCopy(const TKsInstr& in);
    TKsFlow DoCallVar(const TKsInstr& in);
    TKsFlow DoReturn(const TKsInstr& in);
    TKsFlow DoPopEh(const TKsInstr& in);
    bool DoIncDec(void* value, const TKsTypeRec* type, int delta);
    void* PushValue(TKsTypeRec* type, std::uint32_t errorPos);
    void* PushTypeOf(const TKsInstr& in);
    void* PushReference() { return FPointerEntrySize ? FRunStack.TryPushSized<false>(PointerType(), FPointerEntrySize) : FRunStack.TryPushUnset(PointerType()); }
    void* PushValueSlow(TKsTypeRec* type, std::uint32_t errorPos);
    bool PopValue(std::uint32_t errorPos);
    bool EnterCall(TKsProcRec* proc, std::uint32_t returnPosition);
    // The one frame push of every call of a script procedure: the return
    // record in recordEntry (the top entry, just pushed) says where caller
    // goes on, and the callee's frame begins at it. The call depth is the
    // caller's to count (a call the host makes starts again from none).
    void OpenFrame(void* recordEntry, TKsProcRec* proc, TKsProcRec* caller, std::uint32_t returnPosition);
    // Its other half: the caller again from the return record (false for a
    // host's record, the run then ending).
    bool CloseFrame(const TKsReturnRecord& rr);
    // Simple procedures (uKsExecFast.h): the decision, made once per
    // procedure; the entry of one at its first instruction, answering the
    // decoded instruction the loop goes on with.
    bool FastDecide(TKsProcRec* proc);
    TKsInstr* EnterFast(TKsInstr& first);
    TKsInstr* ResumeFast(TKsInstr& at);
    TKsInstr* CallFast(TKsInstr& pushVar, void* result, const TKsInstr* args = nullptr,
                       const std::uint32_t* values = nullptr);
    bool FastWindowReady();
    TKsInstr* RunFast(TKsInstr* pushVar, void* result, const TKsInstr* args, const std::uint32_t* values,
                      const TKsFastInstr* start = nullptr);
    TKsInstr* FastToRunStack(const TKsFastInstr* at);
    bool FastChunkAfter(std::uint32_t& chunk, std::uint64_t*& start, std::uint64_t*& end, std::uint32_t cells);
    template <class F>
    bool GuardedCall(F&& call, bool& unwound);
    template <class F>
    bool GuardedCallKeeping(F&& call, bool& unwound);
    template <class F>
    bool GuardedCallClear(F&& call, bool& unwound);
    bool GuardedCallEnd(bool ok, bool unwound, std::uint32_t errorBefore, std::uint32_t procBefore,
                        std::uint32_t positionBefore);
    void ResetGlobalsNow();

    // Calculation helpers
    bool AssignChecked(void* dest, const void* src, const TKsTypeRec* destType, const TKsTypeRec* srcType);
    bool CompareChecked(const void* left, const void* right, void* dest, const TKsTypeRec* leftType,
                        const TKsTypeRec* rightType, const TKsTypeRec* destType, std::uint8_t code);
    bool CalculateChecked(void* dest, const void* src, const TKsTypeRec* destType, const TKsTypeRec* srcType,
                          std::uint8_t op);
    bool ClassTypeFromNumber(const void* src, const TKsTypeRec* srcType, const TKsTypeRec*& classType);
    bool InPlaceChecked(std::uint8_t op, void* value, const TKsTypeRec* type);
    static bool AsNumberIsZero(const TKsVariant& v);
    // Records ErTypeMismatch (or the kind given) and answers false.
    bool Reject(TKsException kind);

    // Loaded program
    std::vector<std::unique_ptr<TKsTypeRec>> FTypes;
    std::vector<std::unique_ptr<TKsProcRec>> FProcs;
    TKsStack FGlobals;
    TKsStack FRunStack;
    TKsStack FTemporaries;
    std::vector<TKsExportedVar> FExportedVars;
    std::vector<TKsResource> FResources;
    std::vector<TKsExceptionFrame> FExceptionFrames;
    std::int32_t FMainProcIndex = -1;
    TKsTypeRec* FLoadedPointerType = nullptr;

    // Kept across loads
    std::vector<std::unique_ptr<TKsBoundFunction>> FBoundFunctions;
    std::vector<TKsImportHandlerRec> FImportHandlers;
    struct AttributeHandlerRec {
        std::string Name;
        std::uint32_t NameHash;
        TKsAttributeHandler Handler;
    };
    std::vector<AttributeHandlerRec> FAttributeHandlers;
    std::unique_ptr<TKsTypeRec> FReturnType;
    std::unique_ptr<TKsTypeRec> FVariantType;
    std::unique_ptr<TKsTypeRec> FVariantArrayType;
    std::unique_ptr<TKsTypeRec> FOwnPointerType;
    // TKsStack::QuickEntrySize of the return record and of PointerType().
    std::uint32_t FReturnEntrySize = 0;
    std::uint32_t FPointerEntrySize = 0;
    std::unique_ptr<TKsFastWindow> FFast;

    // Run state
    std::uint8_t FStatus = STATUS_EMPTY;
    TKsProcRec* FCurrentProc = nullptr;
    std::uint32_t FPosition = 0;
    std::int32_t FFrameBase = -1;
    bool FConditionFlag = false;
    // The element an XOP_ELEM_DEST found, for its XOP_ELEM_STORE (Store) while
    // the entry it pushed (Serial) is still there: the reference as its chain
    // would have made it.
    struct TKsElemDest {
        const void* Store = nullptr;
        std::uint32_t Serial = 0;
        TKsPointerValue Ref{};
    } FElemDest;
    std::uint8_t FEntryStatus = STATUS_EMPTY; // of the innermost ExecuteMain
    std::uint32_t FRunDepth = 0;              // nested ExecuteMain calls
    std::uint32_t FHostCallDepth = 0;         // nested CallScriptProc calls
    std::uint32_t FCallDepth = 0;             // nested script calls of the current run level
    std::uint32_t FUnwindSerial = 0;          // counts unwindings, to tell whether a handler's error unwound
    // Entries a host call handed its arguments as values (HostCallValues)
    // stands for, from Base up, during the call: a pop down to Base or below
    // would have dropped them (innermost first, the calls' nesting).
    struct TKsPendingEntries {
        std::uint32_t Base;
        bool Dropped;
        TKsPendingEntries* Outer;
    };
    TKsPendingEntries* FPendingEntries = nullptr;
    std::uint32_t FErrorSerial = 0;           // counts recorded errors
    std::uint32_t FLoadGeneration = 1;
    std::uint64_t FStepBudget = 0;            // 0: unlimited
    std::uint64_t FStepsLeft = 0;             // of the current slice
    std::uint64_t FStepsBanked = UINT64_MAX;  // of the outermost entry's budget, beyond the slice
    std::uint64_t FSliceSize = 0;             // steps of the next slice (adapted to the time a slice takes)
    TKsClock::time_point FSliceStart{};
    TKsEntryBounds FBounds;
    bool FTimeBounded = false;
    // The running bounds as one deadline of ThreadRunningTime (FBounds'
    // RunningBudget joins it at its first reading), and the last reading:
    // the thread runs no longer than the clock goes, so until the clock
    // has gone past the deadline's margin there is no need to read it again.
    std::chrono::nanoseconds FRunningDeadline = NO_RUNNING_DEADLINE;
    bool FRunningBudgetPending = false;
    std::chrono::nanoseconds FRunningSeen{};
    TKsClock::time_point FRunningSeenAt{};
    bool FStopRequested = false;
    std::uint32_t FStopGeneration = 0;        // of StopAllRuns, when the outermost run started
    bool FStepLimitReached = false;
    const char* FLimitText = STEP_LIMIT_TEXT;
    const TKsExternalProcRec* FHostRoutine = nullptr;   // the host routine being called

    // Last error
    TKsException FErrorKind = ErNoError;
    std::string FErrorParam;
    std::uint32_t FErrorProc = 0xFFFFFFFF;
    std::uint32_t FErrorPosition = 0xFFFFFFFF;
    TKsErrorObject FErrorObject;

    // Counts the points where host code may have run (KnownLibraryModes);
    // FLibraryModesAt is its value when the library modes were kept (0:
    // never, since it starts at 1).
    std::uint64_t FHostCode = 1;
    std::uint64_t FLibraryModesAt = 0;
    platform::FloatControl FLibraryModes;
};

}  // namespace korvex::ks
