// Calls from scripts into host code, and from host code into scripts.
//
// Host routines are typed C++ wrappers (uKsHostBind.h makes them from plain
// functions, member functions and constructors): each is one TKsHostRoutine
// with its signature and an Invoke that reads the script's arguments, makes
// the C++ call and writes the result. The engine calls them through
// InvokeNative; the calling-convention codes of the script's declarations
// (0 register, 1 pascal, 2 cdecl, 3 stdcall) all make that one C++ call, and
// any other code binds a routine whose calls fail.
//
// Host code calls a script procedure through a TKsMethod (executor handle,
// procedure number, load generation): it runs nothing once the executor was
// freed, reset or loaded again.
//
// Contract: everything here runs on the thread that runs the executor, under
// the global command lock (see uKsExec.h); nothing takes a lock of its own.
// Handlers answer false for a call they cannot make, before any host code
// runs: a declaration that does not fit the wrapper, fewer run-stack entries
// than the declaration needs, a return record among them, or a reference to
// nothing. Their shortcuts (TKsQuickCall, KsQuickCall) answer Refused for
// anything but their own case, before any host code runs, and the handler
// then decides as always.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/TObject.h"
#include "scriptengine/runtime/uKsExec.h"

namespace korvex::ks {

inline constexpr std::uint8_t KS_CC_REGISTER = 0;
inline constexpr std::uint8_t KS_CC_PASCAL = 1;
inline constexpr std::uint8_t KS_CC_CDECL = 2;
inline constexpr std::uint8_t KS_CC_STDCALL = 3;
constexpr bool IsKnownConvention(std::uint8_t cc) { return cc <= KS_CC_STDCALL; }

// One argument of a native call: the real value (a reference on the run stack
// is followed to its target) with its type, and whether the declaration
// passes it by reference.
struct TNativeParam {
    void* Value = nullptr;
    TKsTypeRec* Type = nullptr;
    bool ByRef = false;
};
static_assert(std::is_trivially_destructible_v<TNativeParam> && std::is_trivially_copyable_v<TNativeParam>);

// Makes a parameter of a run-stack entry (or any typed value). False for a
// reference to nothing. Inline: every host call reads its arguments so.
[[gnu::always_inline]] inline bool MakeNativeParam(void* entry, bool byRef, TNativeParam& out) {
    TKsTypeRec* type = TKsStack::EntryType(entry);
    if (!type) return false;
    void* value = TKsStack::EntryValue(entry);
    if (type->BaseType == BASE_POINTER) {
        TKsLiveTarget t;
        if (!LiveTarget(value, t)) return false;
        value = t.Target;
        type = t.Type;
    }
    out = {value, type, byRef};
    return true;
}

// The arguments of an imported call, read from the run stack. Entries are
// numbered from the top (0 is the topmost) and made into parameters (a
// reference followed to its target). Up to 32 are held inline.
class TKsCallArgs {
public:
    TKsCallArgs() = default;
    ~TKsCallArgs();
    TKsCallArgs(const TKsCallArgs&) = delete;
    TKsCallArgs& operator=(const TKsCallArgs&) = delete;

    // The topmost count entries, none by reference yet. False (nothing
    // touched) when the stack holds fewer, a return record is among them, or
    // a reference among them refers to nothing.
    bool TakeTop(TKsStack& stack, std::uint32_t count);
    // By a declaration string (result character, then one per parameter, 0
    // by value): the result variable on top when there is one, then extra
    // entries (the object of a method), then the parameters, the first
    // declared nearest the top. False for an empty declaration too.
    bool Take(TKsStack& stack, std::string_view decl, std::uint32_t extra = 0);

    std::uint32_t Count() const { return FCount; }
    TNativeParam& At(std::uint32_t fromTop) { return FEntries[fromTop]; }
    // What Take made of the entries.
    TNativeParam* Result() { return FHasResult ? &FEntries[0] : nullptr; }
    TNativeParam& Extra(std::uint32_t i) { return FEntries[(FHasResult ? 1 : 0) + i]; }
    std::span<TNativeParam> Params() { return {FEntries + FFirstParam, FCount - FFirstParam}; }
    // count entries from fromTop on.
    std::span<TNativeParam> Range(std::uint32_t fromTop, std::uint32_t count) { return {FEntries + fromTop, count}; }

private:
    static constexpr std::uint32_t kInline = 32;
    // Not initialised: every call fills only the entries it takes.
    alignas(TNativeParam) unsigned char FInline[kInline * sizeof(TNativeParam)];
    TNativeParam* FEntries = reinterpret_cast<TNativeParam*>(FInline);
    std::uint32_t FCount = 0;
    std::uint32_t FFirstParam = 0;
    bool FHasResult = false;
};

// ---------------------------------------------------------------------------
// Open arrays

// An element of a converted array of mixed values ("array of const"): a kind
// code and the value. Strings, wide strings and interfaces are counted
// copies; reals and Int64 point at copies; objects are handles. 16 bytes
// (the value needs a pointer's room).
enum TKsVarRecKind : std::uint32_t {
    vtInteger = 0,
    vtChar = 2,
    vtExtended = 3,
    vtPointer = 5,
    vtPChar = 6,
    vtObject = 7,
    vtWideChar = 9,
    vtAnsiString = 11,
    vtInterface = 14,
    vtWideString = 15,
    vtInt64 = 16,
};

struct TKsVarRec {
    std::uint32_t Kind;
    std::uint32_t Reserved;
    union {
        std::int32_t VInteger;
        char VChar;
        char16_t VWideChar;
        long double* VExtended;
        std::int64_t* VInt64;
        TKsStrRec<char>* VAnsiString;
        TKsStrRec<char16_t>* VWideString;
        const char* VPChar;
        THandle VObject;
        IKsUnknown* VInterface;
        void* VPointer;
    };
};
static_assert(sizeof(TKsVarRec) == 16);

// Whether a type is the compiler's open-array parameter type (a dynamic or
// static array named "!OPENARRAY...").
bool IsOpenArrayType(const TKsTypeRec* type);

// A script array as native code sees it: its elements in place, or, for
// mixed values (element type BASE_POINTER), converted into TKsVarRec entries.
struct TNativeOpenArray {
    const TNativeParam* Param = nullptr;
    bool Converted = false;
    std::uint32_t ElementSize = 0;   // of a converted element; 0 when in place
    std::uint32_t Count = 0;
    void* Data = nullptr;            // the first element, none when empty
    bool ByRef = false;
};

// False when the parameter is no array. A conversion must be released.
bool OpenArrayToNative(const TNativeParam& param, TNativeOpenArray& out);
// Undoes a conversion: for a by-reference array each entry is first copied
// back into the value it came from, then the copies and the entries are
// freed. Nothing for an array passed in place; safe to call twice.
void OpenArrayRelease(TNativeOpenArray& array);

// ---------------------------------------------------------------------------
// Host routines

class TKsExec;

// Reads the arguments, makes the C++ call, writes the result. False when an
// argument does not fit the wrapper (nothing called); host exceptions pass
// through.
using TKsHostInvoke = bool (*)(TKsExec& exec, TObject* self, TNativeParam* result, std::span<TNativeParam> params);

// The call of a routine of LongInt parameters by value and a LongInt result
// with its arguments (the first declared first): false, with nothing
// called, when there is no object of the routine's class.
using TKsQuickInts = bool (*)(TKsExec& exec, TObject* self, const std::int32_t* args, std::int32_t& result);

// What a call straight off the run stack came to.
enum class TKsStackCall : std::uint8_t {
    Done,
    Refused,     // nothing called: an entry missing or unfit, or an argument that does not convert
    NilObject,   // nothing called: the member's object is nil or was freed
    Failed,      // called, and it failed with its error recorded (a shortcut's answer, TKsQuickCall)
};

// The call of a routine with its arguments where they lie on the run stack:
// the result variable on top when the routine has one, then, for a member
// (member true), the class value of its object (self is then what it
// resolves to), then the parameters, the first declared nearest the top.
// Each entry is checked as TKsCallArgs::TakeTop checks it, all of them
// before the object is resolved. The caller has made sure that the
// declaration is the routine's (result, count, by-reference flags).
using TKsHostInvokeStack = TKsStackCall (*)(TKsExec& exec, TObject* self, TKsStack& stack, bool member);

inline constexpr std::uint32_t KS_HOST_ROUTINE_MAGIC = 0x4B534852;   // "KSHR"

// One bound C++ routine. Made once (a static of the wrapper template) and
// never freed, so bindings may keep its address for good.
struct TKsHostRoutine {
    TKsHostInvoke Invoke;
    bool HasResult;
    bool IsMethod;           // needs an object (Self)
    std::uint8_t Arity;      // declared parameters
    std::uint32_t VarMask;   // bit i: parameter i by reference
    // Script type names the wrapper's C++ types take, upper case, separated
    // by blanks; "*class", "*array", "*proc", "*enum" stand for any type of
    // that kind. For the binding rows' checker.
    std::string_view ResultTypes;
    const std::string_view* ParamTypes;   // Arity entries
    std::uint32_t Magic = KS_HOST_ROUTINE_MAGIC;
    TKsHostInvokeStack InvokeStack = nullptr;   // Invoke with its arguments read in place
    // A method's handler as a class member whose declaration the import
    // decoder checked (KsMemberCall); none for a plain function.
    TKsProcHandler MemberCall = nullptr;
    // The shortcuts (TKsQuickCall) of a routine of LongInt parameters by
    // value and a LongInt result (KsQuickCall): the object bound with it
    // (proc.Self), or for a class member the object on the run stack. None
    // for any other routine.
    TKsQuickCall QuickCall = nullptr;
    TKsQuickCall QuickMemberCall = nullptr;
    // The same routine's call with LongInt values (TKsQuickInts), for a call
    // site that has them in hand (CallHostInts); none for any other routine.
    TKsQuickInts Ints = nullptr;
};

namespace detail {

// An entry as TakeTop takes it: there, no return record, no reference to
// nothing.
[[gnu::always_inline]] inline bool KsStackParam(TKsStack& stack, std::uint32_t index, bool byRef, TNativeParam& out) {
    void* entry = stack.ItemAt(index);
    const TKsTypeRec* type = entry ? TKsStack::EntryType(entry) : nullptr;
    return type && type->BaseType != BASE_RETURN && MakeNativeParam(entry, byRef, out);
}

// The InvokeStack of every wrapper: the entries read into parameters in
// place (no argument list), then the wrapper's own Invoke, inlined.
template <TKsHostInvoke Invoke, bool HasResult, std::uint32_t Arity, std::uint32_t VarMask>
[[gnu::always_inline]] inline TKsStackCall KsInvokeStack(TKsExec& exec, TObject* self, TKsStack& stack, bool member) {
    const std::uint32_t n = stack.Count();
    if ((HasResult ? 1u : 0u) + (member ? 1u : 0u) + Arity > n) return TKsStackCall::Refused;
    std::uint32_t top = n - 1;
    TNativeParam result, object;
    TNativeParam params[Arity ? Arity : 1];
    if (HasResult && !KsStackParam(stack, top--, true, result)) return TKsStackCall::Refused;
    if (member && !KsStackParam(stack, top--, false, object)) return TKsStackCall::Refused;
    for (std::uint32_t i = 0; i < Arity; ++i)
        if (!KsStackParam(stack, top - i, ((VarMask >> i) & 1) != 0, params[i])) return TKsStackCall::Refused;
    if (member) {
        if (object.Type->BaseType != BASE_CLASS) return TKsStackCall::Refused;
        if (!(self = ClassValueObject(object.Value))) return TKsStackCall::NilObject;
    }
    return Invoke(exec, self, HasResult ? &result : nullptr, std::span<TNativeParam>(params, Arity))
               ? TKsStackCall::Done
               : TKsStackCall::Refused;
}

// A class member's exception rule (uKsRuntimeClassImport.h), called from
// the catch block of its call: the engine's own errors and a nested script
// call's pass on, any other exception is recorded; false.
bool KsMemberCallFailed(TKsExec& exec);

// The handler of a class member (method or property accessor) straight off
// the run stack: the entries as InvokeStack reads them with the object below
// the result; a nil or freed object records "Could not call proc".
template <TKsHostInvoke Invoke, bool HasResult, std::uint32_t Arity, std::uint32_t VarMask>
bool KsMemberCall(TKsExec& exec, TKsExternalProcRec&, TKsStack&, TKsStack& stack) {
    TKsStackCall outcome;
    try {
        outcome = KsInvokeStack<Invoke, HasResult, Arity, VarMask>(exec, nullptr, stack, true);
    } catch (...) {
        return KsMemberCallFailed(exec);
    }
    if (outcome == TKsStackCall::NilObject) [[unlikely]]
        exec.ReportRunError(erCouldNotCallProc);
    return outcome == TKsStackCall::Done;
}

// The object handle a bound routine keeps in its word (proc.Self).
inline THandle WordHandle(const void* word) { return static_cast<THandle>(reinterpret_cast<std::uintptr_t>(word)); }

// The LongInt of an entry of its own, false for any other entry.
[[gnu::always_inline]] inline bool KsReadInt(const TKsStack& stack, std::uint32_t index, std::int32_t& out) {
    void* entry = stack.ItemAt(index);
    const TKsTypeRec* type = TKsStack::EntryType(entry);
    if (!type || type->BaseType != BASE_S32) return false;
    out = KsLoad<std::int32_t>(TKsStack::EntryValue(entry));
    return true;
}
// Entries top, top - 1 ... into args[0], args[1] ... (unrolled).
template <std::size_t... I>
[[gnu::always_inline]] inline bool KsReadInts(const TKsStack& stack, std::uint32_t top, std::int32_t* args,
                                              std::index_sequence<I...>) {
    return (KsReadInt(stack, top - static_cast<std::uint32_t>(I), args[I]) && ... && true);
}

// TKsQuickCall of a routine of Arity LongInt parameters by value and a
// LongInt result (Ints): the arguments' entries each a LongInt of its own
// (one compare each, nothing followed), a member's object the class value
// between them and the result reference. Anything else is Refused before
// host code runs, a nil or freed object too, and the handler decides it as
// always. A member's exception takes the member rule (Failed once it is
// recorded); a plain function's passes on, as from its handler.
template <TKsQuickInts Ints, std::uint32_t Arity, bool Member>
TKsStackCall KsQuickCall(TKsExec& exec, TKsExternalProcRec& proc, TKsStack& stack, const TNativeParam& result) {
    const std::uint32_t n = stack.Count();
    if (n < 1 + (Member ? 1u : 0u) + Arity) return TKsStackCall::Refused;
    std::uint32_t top = n - 2;
    TObject* self = nullptr;
    if constexpr (Member) {
        void* entry = stack.ItemAt(top--);
        const TKsTypeRec* type = TKsStack::EntryType(entry);
        if (!type || type->BaseType != BASE_CLASS || !(self = ClassValueObject(TKsStack::EntryValue(entry))))
            return TKsStackCall::Refused;
    } else if (const THandle handle = WordHandle(proc.Self)) {
        if (!(self = TObject::Resolve(handle))) return TKsStackCall::Refused;
    }
    std::int32_t args[Arity ? Arity : 1];
    if (!KsReadInts(stack, top, args, std::make_index_sequence<Arity>())) return TKsStackCall::Refused;
    auto* const target = static_cast<std::int32_t*>(result.Value);
    std::int32_t value;
    if constexpr (Member) {
        try {
            if (!Ints(exec, self, args, value)) return TKsStackCall::Refused;
        } catch (...) {
            KsMemberCallFailed(exec);   // records it, or passes the engine's own on
            return TKsStackCall::Failed;
        }
    } else {
        if (!Ints(exec, self, args, value)) return TKsStackCall::Refused;
    }
    KsStore(target, value);
    return TKsStackCall::Done;
}

}  // namespace detail

// Whether a declaration string (result character, then one per parameter,
// 0 by value) is the routine's: result, parameter count, by-reference flags.
bool MatchesDeclaration(const TKsHostRoutine& routine, std::string_view decl);

// The native call of a host routine. False for no routine, an unknown
// convention, or arguments that do not fit it.
bool InvokeNative(TKsExec& exec, const TKsHostRoutine* code, TObject* self, TNativeParam* result,
                  std::span<TNativeParam> params, std::uint8_t cc);

// Calls the host routine of an imported procedure (proc.Address, with the
// object proc.Self names, by its handle) with the arguments its declaration
// (proc.Decl) gives. False for an empty declaration, a freed object, or what
// InvokeNative refuses.
bool CallHostProc(TKsExec& exec, TKsExternalProcRec& proc, std::uint8_t cc, TKsStack& stack);

// The call of proc's in-place routine (proc.InPlace, which has Ints) with
// LongInt arguments in hand (the first declared first), as its handler
// would make it off the run stack: a member's object the class value at
// objectSlot, nil or freed recording "Could not call proc", its exceptions
// taking the member rule (KsMemberCallFailed); a bound routine's object by
// its handle, failing without a record when it was freed, its exceptions
// passing through.
bool CallHostInts(TKsExec& exec, const TKsExternalProcRec& proc, const void* objectSlot, const std::int32_t* args,
                  std::int32_t& result);

// The handlers of the four conventions; they differ only in the code they
// pass on.
bool CallHostRegister(TKsExec& exec, TKsExternalProcRec& proc, TKsStack& globals, TKsStack& stack);
bool CallHostPascal(TKsExec& exec, TKsExternalProcRec& proc, TKsStack& globals, TKsStack& stack);
bool CallHostCdecl(TKsExec& exec, TKsExternalProcRec& proc, TKsStack& globals, TKsStack& stack);
bool CallHostStdcall(TKsExec& exec, TKsExternalProcRec& proc, TKsStack& globals, TKsStack& stack);

// Binds a host routine under an import name (upper-cased). The import's
// declaration is checked against the wrapper when a script loads: a
// mismatch fails the load. A method binding keeps the object's handle, so a
// call after the object was freed fails instead of reaching freed memory.
TKsBoundFunction* BindHostFunction(TKsExec& exec, const TKsHostRoutine* code, std::string_view name,
                                   std::uint8_t cc = KS_CC_REGISTER);
TKsBoundFunction* BindHostMethod(TKsExec& exec, TObject* self, const TKsHostRoutine* code, std::uint8_t cc,
                                 std::string_view name);

// ---------------------------------------------------------------------------
// Script procedures as method values

// A script procedure that host code may call: the executor's handle, the
// procedure number and the load it belongs to. Empty by default. Copy it
// freely; calling it after its executor was freed, reset or loaded again
// runs nothing and raises EKsException "Could not call proc". Call and
// CallWith are in uKsHostBind.h.
class TKsMethod {
public:
    TKsMethod() = default;
    TKsMethod(THandle exec, std::uint32_t procNo, std::uint32_t generation)
        : FExec(exec), FProcNo(procNo), FGeneration(generation) {}

    bool Assigned() const { return FExec != 0; }
    THandle Exec() const { return FExec; }
    std::uint32_t ProcNo() const { return FProcNo; }
    std::uint32_t Generation() const { return FGeneration; }
    // The executor while the method still belongs to its current load (and
    // names one of its procedures), none otherwise.
    TKsExec* Target() const;

    bool operator==(const TKsMethod&) const = default;

    // Runs the procedure with C++ arguments (by value; var parameters through
    // KsVar(x)) and answers its result (an Int64 whole). The arguments must
    // fit the procedure's declaration, else EKsException "Could not call
    // proc" and nothing runs. A run that ends with an error raises the
    // exception the executor kept (an EScript of Error, say) again, else an
    // EKsException with the error's text, procedure and position.
    template <class R = void, class... A>
    R Call(A&&... args) const;

    // Calls it with native arguments (a script calling another script's
    // method value): each argument's base type must be the declared one.
    // Raises as Call does.
    void CallWith(TNativeParam* result, std::span<TNativeParam> params) const;

private:
    THandle FExec = 0;
    std::uint32_t FProcNo = 0;
    std::uint32_t FGeneration = 0;
};

// Inline: every call of a script procedure from C++ (every event) asks it.
[[gnu::always_inline]] inline TKsExec* TKsMethod::Target() const {
    if (!FExec) return nullptr;
    TObject* object = TObject::Resolve(FExec);
    if (!object) return nullptr;
    // The executor's own class is told by its type record's address alone (a
    // name compare is one more load per call); a derived one, or a record
    // copied into another module, takes the cast.
    auto* exec =
        &typeid(*object) == &typeid(TKsExec) ? static_cast<TKsExec*>(object) : dynamic_cast<TKsExec*>(object);
    if (!exec || exec->LoadGeneration() != FGeneration || exec->Status() == STATUS_EMPTY ||
        FProcNo >= exec->ProcCount())
        return nullptr;
    return exec;
}

// Empty for procedure 0 (the main procedure) and 0xFFFFFFFF.
TKsMethod ScriptProcAsMethod(TKsExec& exec, std::uint32_t procNo);
// The procedure number when the method belongs to this executor's current
// load, else 0.
std::uint32_t ScriptProcOfMethod(const TKsExec& exec, const TKsMethod& method);
// The script procedure exported (or imported) under the name, searched from
// the last; empty when there is none or it is procedure 0.
TKsMethod ExportedProcAsMethod(TKsExec& exec, std::string_view name);

// A procedural value for a method: its procedure number when the method is of
// this executor's load; otherwise number 0 with a native method value (a copy
// of the method the executor keeps until it resets); all zero when empty.
TKsProcPtrValue MethodToProcPtr(TKsExec& exec, const TKsMethod& method);
// The method a procedural value stands for; empty for 0 and for native words
// the executor did not make.
TKsMethod ProcPtrToMethod(TKsExec& exec, const TKsProcPtrValue& value);

// The executor's call of a native method value (NativeMethodCall): the
// arguments by the procedural type's whole declaration, taken as for an
// imported procedure. Raises what the called method raises.
bool CallNativeMethodValue(TKsExec& exec, const TKsTypeRec& procType, void* code, void* data);

// Raises EKsException "Could not call proc" (no procedure to call, or
// arguments that do not fit it).
[[noreturn]] void RaiseCouldNotCallProc();
// Raises what a failed CallScriptProc left: the kept exception, else an
// EKsException with the error's text, procedure and position.
[[noreturn]] void RaiseScriptCallFailure(TKsExec& exec);

// The declaration of an exported script procedure ("-1" or the result's type
// number, then " @n" per value and " !n" per var parameter), parsed.
bool ParseExportDecl(std::string_view text, TKsExportDecl& out);

}  // namespace korvex::ks
