// The instruction loop: computed-goto dispatch over the decoded form. The
// status is looked at only where it can change (after host calls, the
// per-instruction hook, returns and errors).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <cstddef>
#include <cstring>
#include <new>

#include "scriptengine/runtime/uKsBuiltins.h"
#include "scriptengine/runtime/uKsExec.h"
#include "scriptengine/runtime/uKsExecCode.h"
#include "scriptengine/runtime/uKsExecTyped.h"
#include "scriptengine/runtime/uKsHostCall.h"
#include "scriptengine/runtime/uKsR_dll.h"

namespace korvex::ks {

namespace {

// What a shortcut uses a reference for, and so what it may refer to.
enum class TKsRefUse : std::uint8_t {
    // Read or written where it lies, or passed on as it is: a value in a
    // frame or a global that is not itself a reference.
    kValue,
    // Stepped from to an element or field (OP_SET_REF's own limits): any
    // target but a constant or one a pointer owns.
    kSteps,
};

// The one rule on a reference the shortcuts take: live (LiveTarget), not
// owning its target, and what the use allows; else the instructions' own
// way, which reports whatever is wrong.
[[gnu::always_inline]] inline bool LiveRef(const void* reference, TKsLiveTarget& t, TKsRefUse use) {
    if (!LiveTarget(reference, t) || t.Owned) return false;
    if (use == TKsRefUse::kValue)
        return t.Type->BaseType != BASE_POINTER && (t.Origin == KS_ORIGIN_STACK || t.Origin == KS_ORIGIN_STATIC);
    return t.Origin != KS_ORIGIN_CONST && t.Origin != KS_ORIGIN_OWNED;
}

// The value and type of a variable or constant operand (a reference
// followed, as operands read with follow are), without building a reference
// of its own (which only OP_PUSH_VAR and OP_SET_REF need); false where the
// full resolution must run: elements, references to nothing, and slots
// beyond the run stack (which Resolve reports).
[[gnu::always_inline]] inline bool QuickOperand(const TKsDecodedOperand& o, const TKsStack& stack, std::int32_t frameBase,
                                                void*& addr, TKsTypeRec*& type) {
    if (o.Quick) {
        addr = o.Value;
        type = o.Type;
        return true;
    }
    if (o.Kind == OPND_VAR && o.Loc == LOC_GLOBAL) {
        addr = o.Value;
        type = o.Type;
    } else if (o.Kind == OPND_VAR) {
        void* entry = stack.ItemAt(static_cast<std::uint32_t>(frameBase) + o.Var);
        if (!entry) return false;
        addr = TKsStack::EntryValue(entry);
        type = TKsStack::EntryType(entry);
    } else {
        return false;
    }
    if (type->BaseType != BASE_POINTER) return true;
    if (o.Kind != OPND_VAR) return false;
    // A parameter passed by reference, or a function's result: what it refers to.
    TKsLiveTarget t;
    if (!LiveTarget(addr, t)) return false;
    addr = t.Target;
    type = t.Type;
    return true;
}

// A LongInt operand, by the quick way. A slot of the frame (a parameter, a
// local, a function's result) is tested for its own type first: LongInt
// values are what calls pass.
[[gnu::always_inline]] inline bool QuickInt32(const TKsInstr& in, std::uint32_t n, const TKsStack& stack,
                                              std::int32_t frameBase, void*& addr) {
    const TKsDecodedOperand& o = in.Opnd[n];
    if (o.Quick == QUICK_INT32) {
        addr = o.Value;
        return true;
    }
    TKsTypeRec* type;
    if (o.Kind == OPND_VAR && o.Loc == LOC_STACK) {
        void* entry = stack.ItemAt(static_cast<std::uint32_t>(frameBase) + o.Var);
        if (!entry) return false;
        type = TKsStack::EntryType(entry);
        addr = TKsStack::EntryValue(entry);
        if (type->BaseType == BASE_S32) return true;
        if (type->BaseType != BASE_POINTER) return false;
        TKsLiveTarget t;
        if (!LiveTarget(addr, t) || t.Type->BaseType != BASE_S32) return false;
        addr = t.Target;
        return true;
    }
    return QuickOperand(o, stack, frameBase, addr, type) && type->BaseType == BASE_S32;
}

// The flag of a comparison: a Byte (Boolean).
[[gnu::always_inline]] inline bool QuickFlag(const TKsInstr& in, const TKsStack& stack, std::int32_t frameBase,
                                             void*& addr) {
    TKsTypeRec* type;
    return QuickOperand(in.Opnd[0], stack, frameBase, addr, type) && type->BaseType == BASE_U8;
}

// Whether a flag found in a stack slot may be cached by that slot's serial:
// only when the slot holds the Byte itself. A reference's target can move or
// go while the reference entry stays, so its address is looked up each time.
[[gnu::always_inline]] inline bool FlagIsCacheable(const TKsStack& stack, std::uint32_t slot) {
    const void* entry = stack.ItemAt(slot);
    return entry && TKsStack::EntryType(entry)->BaseType == BASE_U8;
}

// A comparison by its mask (TKsInstr::CompareMask), without branches.
[[gnu::always_inline]] inline bool QuickCompare(std::int32_t x, std::int32_t y, std::uint8_t mask) {
    return (mask >> ((x > y) - (x < y) + 1)) & 1;
}

bool SmallIntNonZero(const void* a, TKsBaseType b) {
    switch (b) {
        case BASE_U8:
        case BASE_S8: return KsLoad<std::uint8_t>(a) != 0;
        case BASE_U16:
        case BASE_S16: return KsLoad<std::uint16_t>(a) != 0;
        default: return KsLoad<std::uint32_t>(a) != 0;
    }
}

}  // namespace

// A host call with the error state of an except part on record: that state
// is kept whole across it (the strings and the exception copied first).
template <class F>
[[gnu::noinline]] bool TKsExec::GuardedCallKeeping(F&& call, bool& unwound) {
    const std::uint32_t unwindBefore = FUnwindSerial;
    const std::uint32_t errorBefore = FErrorSerial;
    const TKsException kindBefore = FErrorKind;
    std::string paramBefore = FErrorParam;
    TKsErrorObject objectBefore = FErrorObject;
    const std::uint32_t procBefore = FErrorProc, positionBefore = FErrorPosition;
    ++FHostCode;
    bool ok = false;
    try {
        ok = call();
    } catch (...) {
        // Once the run has unwound past this call (a nested run ended it),
        // the error that did so is the one on record; this one came after it.
        if (FUnwindSerial == unwindBefore) ReportHostException(std::current_exception());
        ok = false;
    }
    if (!ok && FUnwindSerial == unwindBefore) {
        if (FErrorSerial == errorBefore) ReportRunErrorKind(erCouldNotCallProc);
        else RaiseAgain();   // an error of a nested call, which stopped at its own boundary
    } else if (ok && FUnwindSerial == unwindBefore && FErrorSerial != errorBefore) {
        // The handler dealt with a failed nested call itself: the run goes on
        // with the error state it had.
        FErrorKind = kindBefore;
        FErrorParam = std::move(paramBefore);
        FErrorObject = std::move(objectBefore);
        FErrorProc = procBefore;
        FErrorPosition = positionBefore;
    }
    unwound = FUnwindSerial != unwindBefore;
    return ok;
}

// Every host call: with no error on record (the usual case) nothing but the
// serials and the error's place is kept, and a call that records nothing
// returns at once.
template <class F>
bool TKsExec::GuardedCall(F&& call, bool& unwound) {
    if (FErrorKind != ErNoError) return GuardedCallKeeping(call, unwound);
    return GuardedCallClear(call, unwound);
}

// GuardedCall with no error on record.
template <class F>
[[gnu::always_inline]] inline bool TKsExec::GuardedCallClear(F&& call, bool& unwound) {
    const std::uint32_t unwindBefore = FUnwindSerial;
    const std::uint32_t errorBefore = FErrorSerial;
    const std::uint32_t procBefore = FErrorProc, positionBefore = FErrorPosition;
    ++FHostCode;
    bool ok = false;
    try {
        ok = call();
    } catch (...) {
        if (FUnwindSerial == unwindBefore) ReportHostException(std::current_exception());
        ok = false;
    }
    unwound = FUnwindSerial != unwindBefore;
    if (ok && !unwound && FErrorSerial == errorBefore) return true;
    return GuardedCallEnd(ok, unwound, errorBefore, procBefore, positionBefore);
}

// GuardedCall's ending for a call that failed or recorded an error, the
// error state before it being clear.
[[gnu::noinline]] bool TKsExec::GuardedCallEnd(bool ok, bool unwound, std::uint32_t errorBefore,
                                               std::uint32_t procBefore, std::uint32_t positionBefore) {
    if (unwound) return ok;
    if (!ok) {
        if (FErrorSerial == errorBefore) ReportRunErrorKind(erCouldNotCallProc);
        else RaiseAgain();   // an error of a nested call, which stopped at its own boundary
        return false;
    }
    // The handler dealt with a failed nested call itself: the run goes on
    // with the clear error state it had.
    FErrorKind = ErNoError;
    FErrorParam.clear();
    FErrorObject = nullptr;
    FErrorProc = procBefore;
    FErrorPosition = positionBefore;
    return true;
}

bool TKsExec::CallImported(TKsExternalProcRec& proc, bool& unwound) {
    const THostRoutineScope routine(*this, &proc);
    return GuardedCall([&] { return proc.ProcPtr && proc.ProcPtr(*this, proc, FGlobals, FRunStack); }, unwound);
}

namespace {

// The LongInt variable an OP_PUSH_VAR's reference has for its target (a
// global, or a stack slot holding a LongInt itself), where it is one.
[[gnu::always_inline]] inline bool QuickResultTarget(const TKsInstr& in, const TKsStack& stack, std::int32_t frameBase,
                                                     TNativeParam& out) {
    const TKsDecodedOperand& o = in.Opnd[0];
    if (o.Kind != OPND_VAR) return false;
    if (o.Loc == LOC_GLOBAL) {
        out = {o.Value, o.Type, true};
        return o.Type->BaseType == BASE_S32;
    }
    void* entry = stack.ItemAt(static_cast<std::uint32_t>(frameBase) + o.Var);
    if (!entry || TKsStack::EntryType(entry)->BaseType != BASE_S32) return false;
    out = {TKsStack::EntryValue(entry), TKsStack::EntryType(entry), true};
    return true;
}

// OP_COMPARE of two LongInts into a Byte flag, in place; false (nothing
// written) where its operands are not so.
[[gnu::always_inline]] inline bool QuickCompareInt32(const TKsInstr& in, const TKsStack& stack, std::int32_t frameBase) {
    void *flag, *x, *y;
    if (in.Sub > CMP_EQ || !QuickFlag(in, stack, frameBase, flag) || !QuickInt32(in, 1, stack, frameBase, x) ||
        !QuickInt32(in, 2, stack, frameBase, y))
        return false;
    KsStore<std::uint8_t>(flag, QuickCompare(KsLoad<std::int32_t>(x), KsLoad<std::int32_t>(y), in.CompareMask) ? 1 : 0);
    return true;
}

// x + y, x - y or x * y of LongInts, wrapping (the OP_CALC codes to CALC_MUL).
[[gnu::always_inline]] inline std::uint32_t WrappingCalc(std::uint8_t sub, std::uint32_t x, std::uint32_t y) {
    return sub == CALC_ADD ? x + y : sub == CALC_SUB ? x - y : x * y;
}

// Pops count entries the plan has read (so none is a return record).
void DropPlanEntries(TKsStack& stack, std::uint32_t count) {
    for (; count > 0; --count) stack.PopUnlessReturn();
}

// A built-in's call plan at its call (XOP_BUILTIN_CALL), the reference to
// its result, where it has one, on top as the call finds it; done, the
// pops of its entries too where they follow (Link2). Out of the loop, as
// CallImported is.
[[gnu::noinline]] bool BuiltinCallAt(const TKsInstr& call, TKsStack& stack) {
    const auto plan = static_cast<TKsBuiltinPlan>(call.Sub);
    const auto& proc = *static_cast<const TKsExternalProcRec*>(call.ArgRec);
    const std::uint32_t n = stack.Count();
    const bool hasResult = BuiltinPlanHasResult(plan);
    TNativeParam result;
    if (hasResult) {
        void* const top = n >= 2 ? stack.ItemAt(n - 1) : nullptr;
        if (!top || TKsStack::EntryType(top)->BaseType == BASE_RETURN || !MakeNativeParam(top, true, result))
            return false;
    }
    if (!n || !RunBuiltinPlan(plan, proc, stack, n - 1 - (hasResult ? 1 : 0), hasResult ? &result : nullptr))
        return false;
    if (call.Link2) DropPlanEntries(stack, BuiltinPlanArity(plan) + (hasResult ? 1 : 0));
    return true;
}

// The same after its OP_PUSH_VAR (XOP_BUILTIN_RESULT), with the variable the
// reference would refer to: a global, a frame's entry, or the target of a
// frame's reference where QuickPushVar would pass that reference on (a
// function's Result).
[[gnu::always_inline]] inline bool PlanResultTarget(const TKsInstr& push, const TKsStack& stack, std::int32_t frameBase,
                                                    TNativeParam& result) {
    const TKsDecodedOperand& o = push.Opnd[0];
    result = {o.Value, o.Type, true};
    if (o.Loc != LOC_GLOBAL) {
        void* const entry = stack.ItemAt(static_cast<std::uint32_t>(frameBase) + o.Var);
        TKsTypeRec* const type = entry ? TKsStack::EntryType(entry) : nullptr;
        if (!type || type->BaseType == BASE_RETURN) return false;
        result = {TKsStack::EntryValue(entry), type, true};
        if (type->BaseType == BASE_POINTER) {
            TKsLiveTarget t;
            if (!LiveRef(result.Value, t, TKsRefUse::kValue)) return false;
            result = {t.Target, t.Type, true};
        }
    }
    return true;
}

[[gnu::noinline]] bool BuiltinResultAt(const TKsInstr& push, TKsStack& stack, std::int32_t frameBase) {
    const TKsInstr& call = *push.Link;
    TNativeParam result;
    if (!PlanResultTarget(push, stack, frameBase, result)) return false;
    const auto plan = static_cast<TKsBuiltinPlan>(call.Sub);
    const std::uint32_t n = stack.Count();
    if (!n || !RunBuiltinPlan(plan, *static_cast<const TKsExternalProcRec*>(call.ArgRec), stack, n - 1, &result))
        return false;
    DropPlanEntries(stack, BuiltinPlanArity(plan));   // the pops after the call (the reference's is none)
    return true;
}

// A character as the string of one a string parameter's entry would hold:
// a constant block (never counted), Slot the value that refers to it.
struct TKsOneChar {
    TKsStrRec<char> Rec;
    char Text[8];
    TKsStrRec<char>* Slot;
};
static_assert(offsetof(TKsOneChar, Text) == sizeof(TKsStrRec<char>), "a block's characters follow its header");

// An argument of XOP_BUILTIN_ARGS where it lies: push the OP_PUSH_TYPE of
// its entry, then what would fill it (a reference to a variable, or an
// assignment and the calculations after it; next the instruction after
// them). A value the plan needs converted (an integer of another width, a
// character for a string) is made in word or one; false where anything
// would take the general rules.
[[gnu::always_inline]] inline bool PlanArgument(const TKsInstr& push, const TKsStack& stack, std::int32_t frameBase,
                                                TNativeParam& out, std::uint64_t& word, TKsOneChar& one,
                                                const TKsInstr*& next) {
    auto* const type = static_cast<TKsTypeRec*>(push.ArgRec);
    const TKsInstr& set = *push.Next;
    const TKsDecodedOperand& s = set.Opnd[1];
    void* addr;
    TKsTypeRec* from;
    next = set.Next;
    if (type->BaseType == BASE_POINTER) {
        // The variable itself, as the reference OP_SET_REF makes refers to it.
        if (s.Loc == LOC_GLOBAL) {
            if (s.Type->BaseType == BASE_POINTER) return false;
            out = {s.Value, s.Type, true};
            return true;
        }
        void* const entry = stack.ItemAt(static_cast<std::uint32_t>(frameBase) + s.Var);
        if (!entry) return false;
        out = {TKsStack::EntryValue(entry), TKsStack::EntryType(entry), true};
        if (out.Type->BaseType != BASE_POINTER) return true;
        TKsLiveTarget t;
        if (!LiveRef(out.Value, t, TKsRefUse::kValue)) return false;
        out = {t.Target, t.Type, true};
        return true;
    }
    if (!QuickOperand(s, stack, frameBase, addr, from)) return false;
    const TKsBaseType want = type->BaseType;
    if (want == BASE_STRING) {
        if (from->BaseType == BASE_STRING) {
            out = {addr, type, false};
        } else if (from->BaseType == BASE_CHAR || from->BaseType == BASE_U8) {
            one.Rec = {-1, 1, 1, 0};
            one.Text[0] = KsLoad<char>(addr);
            one.Text[1] = 0;
            one.Slot = &one.Rec;
            out = {&one.Slot, type, false};
        } else {
            return false;
        }
        return true;
    }
    if (!IsSmallIntCode(want) && want != BASE_S64 && want != BASE_CHAR) return false;
    if (!typed::Assign(&word, want, addr, from->BaseType)) return false;
    for (; next->Op == OP_CALC; next = next->Next) {
        const TKsInstr& calc = *next;
        if (!QuickOperand(calc.Opnd[1], stack, frameBase, addr, from) ||
            !typed::Calc(&word, want, addr, from->BaseType, calc.Sub))
            return false;
    }
    out = {&word, type, false};
    return true;
}

}  // namespace

// The folded arguments are the first Count parameters (the last pushes);
// any other is an entry on the run stack below them. Nothing is pushed, so
// the run stack needs no room; the call's step is taken as the call takes it.
[[gnu::noinline]] TKsInstr* TKsExec::BuiltinArgsStep(TKsInstr* in) {
    const TKsInstr& call = *in->Link;
    const auto plan = static_cast<TKsBuiltinPlan>(in->Sub);
    const std::uint32_t arity = BuiltinPlanArity(plan), folded = in->Count;
    const std::uint32_t height = FRunStack.Count();
    if (FStepsLeft == 0 || static_cast<std::uint32_t>(FFrameBase) + in->Next->Opnd[0].Var != height ||
        height + folded < arity)
        return nullptr;
    TNativeParam p[3];
    std::uint64_t words[3];
    TKsOneChar ones[3];
    const TKsInstr* at = in;
    for (std::uint32_t j = 0; j < folded; ++j) {
        const std::uint32_t param = folded - 1 - j;
        if (!PlanArgument(*at, FRunStack, FFrameBase, p[param], words[param], ones[param], at)) return nullptr;
    }
    for (std::uint32_t param = folded; param < arity; ++param) {
        void* const entry = FRunStack.ItemAt(height - 1 - (param - folded));
        const TKsTypeRec* type = entry ? TKsStack::EntryType(entry) : nullptr;
        if (!type || type->BaseType == BASE_RETURN || !MakeNativeParam(entry, false, p[param])) return nullptr;
    }
    TNativeParam result;
    if (const auto* push = static_cast<const TKsInstr*>(in->Callee); push && !PlanResultTarget(*push, FRunStack, FFrameBase, result))
        return nullptr;
    if (!RunBuiltinPlanOn(plan, *static_cast<const TKsExternalProcRec*>(call.ArgRec), p, in->Callee ? &result : nullptr))
        return nullptr;
    DropPlanEntries(FRunStack, arity - folded);
    --FStepsLeft;
    FPosition = call.End;
    return in->Link2;
}

// A shortcut that refuses has called nothing, so the handler's call after
// it is the call as always. Out of the loop, as CallImported is: inline,
// its registers would cost every other instruction of the loop.
[[gnu::noinline]] bool TKsExec::CallImportedAt(const TKsInstr& push, bool& quick, bool& unwound) {
    auto& proc = *static_cast<TKsExternalProcRec*>(push.Link->ArgRec);
    TNativeParam result;
    // With an error on record (an except part's call) the handler's way,
    // which keeps that error whole.
    if (!proc.QuickCall || push.Count != proc.QuickEntries + 1u || FErrorKind != ErNoError ||
        !QuickResultTarget(push, FRunStack, FFrameBase, result))
        return CallImported(proc, unwound);
    const std::uint32_t height = FRunStack.Count();
    const THostRoutineScope routine(*this, &proc);
    const bool ok = GuardedCallClear(
        [&] {
            const TKsStackCall outcome = proc.QuickCall(*this, proc, FRunStack, result);
            if (outcome == TKsStackCall::Done) return quick = true;
            if (outcome == TKsStackCall::Failed) return false;
            return proc.ProcPtr && proc.ProcPtr(*this, proc, FGlobals, FRunStack);
        },
        unwound);
    // What the shortcut checked holds while the stack is as it was.
    quick = quick && FRunStack.Count() == height;
    return ok;
}

TKsExec::TKsArgsCall TKsExec::HostCallValues(const TKsInstr& first) {
    auto& proc = *static_cast<TKsExternalProcRec*>(static_cast<TKsProcRec*>(first.Callee));
    const TKsInstr& pushVar = *first.Link2;
    const std::uint32_t k = first.Sub;
    const std::uint32_t start = FRunStack.Count();
    const auto base = static_cast<std::uint32_t>(FFrameBase);
    // The step and the room for the entries the pushes would make, as they
    // would meet them.
    if (FStepsLeft == 0 || std::uint64_t{start} + k + 2 > TKsStack::MAX_ENTRIES) return TKsArgsCall::ARGS_NOT;
    // The arguments in the order of their pushes (the first declared is the
    // last pushed). An assigned one must go into the entry its push makes.
    std::uint32_t values[8];
    TKsTypeRec* types[8];
    const TKsInstr* at = &first;
    for (std::uint32_t j = 0; j < k; ++j) {
        if (at->Op == OP_PUSH) {
            values[j] = KsLoad<std::uint32_t>(at->Opnd[0].Value);
            types[j] = at->Opnd[0].Type;
            at = at->Next;
        } else {
            const TKsInstr& assign = *at->Link;
            if (base + assign.Opnd[0].Var != start + j) return TKsArgsCall::ARGS_NOT;
            values[j] = KsLoad<std::uint32_t>(assign.Opnd[1].Value);
            types[j] = static_cast<TKsTypeRec*>(at->ArgRec);
            at = assign.Next;
        }
    }
    const TKsInstr* const object = at != &pushVar ? at : nullptr;
    TKsClassValue objectValue{};
    if (object) objectValue = KsLoad<TKsClassValue>(object->Opnd[0].Value);   // as its entry would hold it
    // The result: a LongInt global, or a LongInt entry of the frame below
    // the ones the pushes make.
    const TKsDecodedOperand& o = pushVar.Opnd[0];
    TNativeParam result{o.Value, o.Type, true};
    std::uint32_t index = 0;
    if (o.Loc != LOC_GLOBAL) {
        index = base + o.Var;
        if (index >= start) return TKsArgsCall::ARGS_NOT;
        void* const entry = FRunStack.ItemAt(index);
        result = {TKsStack::EntryValue(entry), TKsStack::EntryType(entry), true};
        if (result.Type->BaseType != BASE_S32) return TKsArgsCall::ARGS_NOT;
    }
    // Every argument here is a LongInt by value and the result a LongInt:
    // the routine's LongInt form takes them as they are.
    const bool library = proc.InPlaceKind == TKsExternalProcRec::IN_PLACE_LIBRARY;
    if (library && !DllIntsReady(proc, types, k, result.Type)) return TKsArgsCall::ARGS_NOT;
    const TKsInstr& call = *pushVar.Link;
    --FStepsLeft;   // the call's step (there was one left)
    FPosition = call.End;
    TKsProcRec* const here = FCurrentProc;
    bool unwound = false;
    TKsPendingEntries pending{start, false, FPendingEntries};
    FPendingEntries = &pending;
    const TKsExternalProcRec* const outerRoutine = std::exchange(FHostRoutine, &proc);   // GuardedCall lets nothing out
    const bool ok = GuardedCall(
        [&] {
            std::int32_t args[8];
            for (std::uint32_t i = 0; i < k; ++i) args[i] = static_cast<std::int32_t>(values[k - 1 - i]);
            if (library) return CallDllInts(*this, proc, args, result.Value);
            std::int32_t value;
            if (!CallHostInts(*this, proc, &objectValue, args, value)) return false;
            KsStore(result.Value, value);
            return true;
        },
        unwound);
    FHostRoutine = outerRoutine;
    FPendingEntries = pending.Outer;
    if (ok && !unwound && FStatus == STATUS_RUNNING && FCurrentProc == here) return TKsArgsCall::ARGS_DONE;
    // Otherwise the entries as the pushes would have left them, unless an
    // unwinding has dropped them.
    if (pending.Dropped) return ok && !unwound ? (FStatus != STATUS_RUNNING ? TKsArgsCall::ARGS_LEFT : TKsArgsCall::ARGS_MOVED) : TKsArgsCall::ARGS_FAILED;
    try {
        for (std::uint32_t j = 0; j < k; ++j) std::memcpy(TKsStack::EntryValue(FRunStack.Push(types[j])), &values[j], 4);
        if (object) KsStore(TKsStack::EntryValue(FRunStack.Push(object->Opnd[0].Type)), objectValue);
        void* const ref = TKsStack::EntryValue(FRunStack.Push(PointerType()));
        if (o.Loc == LOC_GLOBAL)
            StorePlainReference(ref, o.Value, o.Type, KS_ORIGIN_STATIC);
        else
            StorePlainReference(ref, TKsStack::EntryValue(FRunStack.ItemAt(index)), result.Type, KS_ORIGIN_STACK,
                                {&FRunStack, index, FRunStack.SerialAt(index)});
    } catch (const EKsRunError& e) {
        Fail(call.End, e.Kind, e.Param);   // recorded: the run fails here
        return TKsArgsCall::ARGS_FAILED;
    } catch (const std::bad_alloc&) {
        Fail(call.End, erOutOfMemory);   // recorded: the run fails here
        return TKsArgsCall::ARGS_FAILED;
    }
    if (!ok || unwound) return TKsArgsCall::ARGS_FAILED;
    return FStatus != STATUS_RUNNING ? TKsArgsCall::ARGS_LEFT : TKsArgsCall::ARGS_MOVED;
}

[[gnu::always_inline]] inline void* TKsExec::PushValue(TKsTypeRec* type, std::uint32_t errorPos) {
    if (void* entry = FRunStack.TryPush(type)) return entry;
    return PushValueSlow(type, errorPos);
}

// OP_PUSH_TYPE's push, by the entry size found while decoding.
[[gnu::always_inline]] inline void* TKsExec::PushTypeOf(const TKsInstr& in) {
    auto* type = static_cast<TKsTypeRec*>(in.ArgRec);
    if (in.EntrySize)
        if (void* entry = FRunStack.TryPushSized<true>(type, in.EntrySize)) return entry;
    return PushValueSlow(type, in.End);
}

void* TKsExec::PushValueSlow(TKsTypeRec* type, std::uint32_t errorPos) {
    try {
        return FRunStack.Push(type);
    } catch (const EKsRunError& e) {
        Fail(errorPos, e.Kind, e.Param);
    } catch (const std::bad_alloc&) {
        Fail(errorPos, erOutOfMemory);
    }
    return nullptr;
}

// Pops one value; the return record of a frame is never popped this way.
[[gnu::always_inline]] inline bool TKsExec::PopValue(std::uint32_t errorPos) {
    if (FRunStack.PopUnlessReturn()) return true;
    Fail(errorPos, erOutOfStackRange);
    return false;
}

[[gnu::always_inline]] inline bool TKsExec::EnterCall(TKsProcRec* proc, std::uint32_t returnPosition) {
    if (FCallDepth >= MAX_CALL_DEPTH) {
        Fail(returnPosition, erOutOfStackRange);
        return false;
    }
    void* entry = FRunStack.TryPushSized<false>(FReturnType.get(), FReturnEntrySize);   // every field is written below
    if (!entry && !(entry = PushValueSlow(FReturnType.get(), returnPosition))) return false;
    auto* rr = static_cast<std::uint8_t*>(TKsStack::EntryValue(entry));
    KsStore(rr + offsetof(TKsReturnRecord, Caller), FCurrentProc);
    KsStore(rr + offsetof(TKsReturnRecord, ReturnPosition), returnPosition);
    KsStore(rr + offsetof(TKsReturnRecord, CallerFrameBase), FFrameBase);
    FFrameBase = static_cast<std::int32_t>(FRunStack.Count() - 1);
    ++FCallDepth;
    FCurrentProc = proc;
    FPosition = 0;
    return true;
}

// ---------------------------------------------------------------------------
// Instructions too large for the loop

TKsStackOrigin TKsExec::CompleteStackOrigin(const TKsOperandRef& ref) {
    if (ref.Derived) return ref.StackRef;
    return {&FRunStack, ref.StackRef.Index, FRunStack.SerialAt(ref.StackRef.Index)};
}

// A non-owning reference to the operand: a reference operand gives its own
// target. False (after reporting) for a constant or a value another pointer
// owns, which a reference could outlive.
bool TKsExec::MakeReference(TKsOperandRef& r, std::uint32_t errorPos, TKsPointerValue& pv) {
    pv = TKsPointerValue{};
    if (r.Type->BaseType == BASE_POINTER) {
        pv = KsLoad<TKsPointerValue>(r.Addr);
        if (pv.Owned) r.Origin = KS_ORIGIN_OWNED;
        pv.Owned = 0;
    } else {
        pv.Target = r.Addr;
        pv.TargetType = r.Type;
        pv.Origin = r.Origin;
        if (r.Origin == KS_ORIGIN_STACK) pv.Ref.StackRef = CompleteStackOrigin(r);
        if (r.Origin == KS_ORIGIN_ARRAY) pv.Ref.ArrayRef = r.ArrayRef;
    }
    if (r.Origin == KS_ORIGIN_CONST || r.Origin == KS_ORIGIN_OWNED) {
        Fail(errorPos, erInvalidOpcodeParameter);
        return false;
    }
    return true;
}

// OP_PUSH_VAR of a plain variable (no element), or of a stack slot holding
// a reference that owns and counts nothing (a function passing its result
// on): the reference made directly. False, with nothing done, for anything
// else.
[[gnu::always_inline]] inline bool TKsExec::QuickPushVar(const TKsInstr& in) {
    const TKsDecodedOperand& o = in.Opnd[0];
    if (o.Kind != OPND_VAR) return false;
    if (o.Loc == LOC_GLOBAL) {
        if (o.Type->BaseType == BASE_POINTER) return false;
        void* entry = PushReference();
        if (!entry) return false;
        StorePlainReference(TKsStack::EntryValue(entry), o.Value, o.Type, KS_ORIGIN_STATIC);
        return true;
    }
    const std::uint32_t index = static_cast<std::uint32_t>(FFrameBase) + o.Var;
    void* target = FRunStack.ItemAt(index);
    if (!target) return false;
    if (TKsStack::EntryType(target)->BaseType == BASE_POINTER) {
        // Passed on as it is, when it still refers to something live.
        const void* pv = TKsStack::EntryValue(target);
        TKsLiveTarget t;
        if (!LiveRef(pv, t, TKsRefUse::kValue)) return false;
        void* entry = PushReference();
        if (!entry) return false;
        std::memcpy(TKsStack::EntryValue(entry), pv, sizeof(TKsPointerValue));
        return true;
    }
    void* entry = PushReference();
    if (!entry) return false;
    StorePlainReference(TKsStack::EntryValue(entry), TKsStack::EntryValue(target), TKsStack::EntryType(target),
                        KS_ORIGIN_STACK, {&FRunStack, index, FRunStack.SerialAt(index)});
    return true;
}

bool TKsExec::DoPushVar(const TKsInstr& in) {
    TKsOperandRef a;
    TKsPointerValue pv;
    if (!Resolve<true>(in, 0, a) || !MakeReference(a, in.End, pv)) return false;
    void* entry = PushValue(PointerType(), in.End);
    if (!entry) return false;
    if (pv.Origin == KS_ORIGIN_ARRAY) SetPointerValue(TKsStack::EntryValue(entry), pv);   // counts the block
    else KsStore(TKsStack::EntryValue(entry), pv);   // a fresh entry holds nothing to let go of
    return true;
}

// OP_SET_REF of a frame slot's reference to a plain variable (a global or
// a slot of the frame, not itself a reference), or to an element or field of
// what that very reference refers to by a constant or a LongInt index (the
// compiler's way to every element and field, whatever computes the index):
// the reference made directly, for the cases the rules simply allow. False,
// with nothing done, for any other (DoSetRef then reports what is wrong).
[[gnu::always_inline]] inline bool TKsExec::QuickSetRef(const TKsInstr& in) {
    const TKsDecodedOperand& d = in.Opnd[0];
    const TKsDecodedOperand& s = in.Opnd[1];
    if (d.Kind != OPND_VAR || d.Loc != LOC_STACK) return false;
    const std::uint32_t base = static_cast<std::uint32_t>(FFrameBase);
    void* const dest = FRunStack.ItemAt(base + d.Var);
    if (!dest || TKsStack::EntryType(dest)->BaseType != BASE_POINTER) return false;
    void* const slot = TKsStack::EntryValue(dest);
    TKsPointerValue pv{};
    if (s.Kind == OPND_VAR) {
        if (s.Loc == LOC_GLOBAL) {
            if (s.Type->BaseType == BASE_POINTER) return false;
            pv.Target = s.Value;
            pv.TargetType = s.Type;
            pv.Origin = KS_ORIGIN_STATIC;
        } else {
            const std::uint32_t index = base + s.Var;
            void* entry = FRunStack.ItemAt(index);
            if (!entry || TKsStack::EntryType(entry)->BaseType == BASE_POINTER) return false;
            pv.Target = TKsStack::EntryValue(entry);
            pv.TargetType = TKsStack::EntryType(entry);
            pv.Origin = KS_ORIGIN_STACK;
            pv.Ref.StackRef = {&FRunStack, index, FRunStack.SerialAt(index)};
        }
    } else {
        if (s.Loc != LOC_STACK || s.Var != d.Var) return false;
        std::uint32_t index = s.Index;
        if (s.Kind == OPND_ELEM_VAR) {
            if (s.IndexLoc == LOC_GLOBAL) {
                if (s.IndexType->BaseType != BASE_S32) return false;
                index = KsLoad<std::uint32_t>(s.IndexValue);
            } else {
                void* entry = FRunStack.ItemAt(base + s.Index);
                if (!entry || TKsStack::EntryType(entry)->BaseType != BASE_S32) return false;
                index = KsLoad<std::uint32_t>(TKsStack::EntryValue(entry));
            }
        }
        TKsLiveTarget t;
        if (!LiveRef(slot, t, TKsRefUse::kSteps)) return false;
        const TKsPlainElement e = PlainElementAt(t.Type, t.Target, index);
        if (!e.Element || e.Element->BaseType == BASE_POINTER) return false;
        pv.Target = e.Addr;
        pv.TargetType = const_cast<TKsTypeRec*>(e.Element);
        if (e.InDynArray) {
            pv.Origin = KS_ORIGIN_ARRAY;
            pv.Ref.ArrayRef = e.Array;
        } else {
            pv.Origin = t.Origin;
            if (t.Origin == KS_ORIGIN_STACK || t.Origin == KS_ORIGIN_ARRAY)
                std::memcpy(&pv.Ref, static_cast<std::uint8_t*>(slot) + offsetof(TKsPointerValue, Ref), sizeof pv.Ref);
        }
    }
    SetPointerValue(slot, pv);
    return true;
}

bool TKsExec::DoSetRef(const TKsInstr& in) {
    TKsOperandRef d, s;
    if (!Resolve<false>(in, 0, d) || !Resolve<false>(in, 1, s)) return false;
    if (d.Type->BaseType != BASE_POINTER) {
        Fail(in.End, erInvalidOpcodeParameter);
        return false;
    }
    TKsPointerValue pv;
    if (!MakeReference(s, in.End, pv)) return false;
    // An owning destination lets go of its target once the new reference is
    // in place (and owns nothing afterwards).
    SetPointerValue(d.Addr, pv);
    return true;
}

// See XOP_TEMP_CALC: each instruction as its single form's typed path would
// run it, the temporary's value kept in its entry; an operand the typed
// operations do not take runs that instruction alone (an error then is its
// own), and so does the push where its entry would not be the assignment's.
[[gnu::noinline]] TKsInstr* TKsExec::BuiltinCallStep(TKsInstr* in) {
    if (FStepsLeft == 0 || !BuiltinCallAt(*in, FRunStack)) return nullptr;
    --FStepsLeft;
    FPosition = in->End;
    return in->Link2 ? in->Link2 : in->Next;   // the pops went with the call
}

// The reference is never pushed (so it needs room for nothing).
[[gnu::noinline]] TKsInstr* TKsExec::BuiltinResultStep(TKsInstr* in) {
    if (FStepsLeft == 0 || FRunStack.Count() + 1 >= TKsStack::MAX_ENTRIES ||
        !BuiltinResultAt(*in, FRunStack, FFrameBase))
        return nullptr;
    --FStepsLeft;
    TKsInstr* const call = in->Link;
    FPosition = call->End;
    return call->Link2;   // the pops went with the call
}

TKsInstr* TKsExec::TempCalc(TKsInstr* in, bool& alone) {
    TKsInstr* assign = in->Link;
    alone = true;
    if (static_cast<std::uint32_t>(FFrameBase) + assign->Opnd[0].Var != FRunStack.Count()) {
        // Another slot (a flag pushed before a loop, then a local assigned):
        // the push runs alone from now on, the compiler's depth at a position
        // being the same each time.
        if (in->Fast == XOP_TEMP_CALC) in->Fast = OP_PUSH_TYPE;
        return in;
    }
    void* const entry = PushTypeOf(*in);
    if (!entry) return nullptr;
    void* const t = TKsStack::EntryValue(entry);
    const TKsBaseType tb = static_cast<const TKsTypeRec*>(in->ArgRec)->BaseType;
    const bool word = tb == BASE_S32 || tb == BASE_U32;
    const std::uint32_t identity = in->Identity, count = in->Count;
    TKsOperandRef y;
    if (!Resolve<true>(*assign, 1, y)) return nullptr;
    const auto isWord = [](TKsBaseType b) { return b == BASE_S32 || b == BASE_U32; };
    if (word && isWord(y.Type->BaseType)) std::memcpy(t, y.Addr, 4);   // the low 32 bits, as typed::Assign
    else if (!typed::Assign(t, tb, y.Addr, y.Type->BaseType)) return assign;
    TKsInstr* at = assign->Next;
    for (std::uint32_t k = 0; k < count; ++k, at = at->Next) {
        if ((identity >> k) & 1) continue;
        if (!Resolve<true>(*at, 1, y)) return nullptr;
        const TKsBaseType yb = y.Type->BaseType;
        if (word && isWord(yb)) {
            const auto x = KsLoad<std::uint32_t>(t), v = KsLoad<std::uint32_t>(y.Addr);
            if (at->Sub <= CALC_MUL) {
                // The low 32 bits of + - * whatever the signs: typed::Calc's result at this width.
                KsStore(t, WrappingCalc(at->Sub, x, v));
                continue;
            }
            // LongInt by LongInt as op_calc's own quick form divides.
            const auto sx = static_cast<std::int32_t>(x), sy = static_cast<std::int32_t>(v);
            if (tb == BASE_S32 && yb == BASE_S32 && (at->Sub == CALC_DIV || at->Sub == CALC_MOD) &&
                PlainDivision(sx, sy)) {
                KsStore(t, at->Sub == CALC_DIV ? sx / sy : sx % sy);
                continue;
            }
        }
        if (!typed::Calc(t, tb, y.Addr, yb, at->Sub)) return at;
    }
    alone = false;
    return at;
}

// See XOP_CMP_POP_JUMP: the comparison by op_compare's quick or typed path
// (else it alone), the pop; the jump is left to its own handler.
TKsInstr* TKsExec::CmpPopJump(TKsInstr* in, bool& alone) {
    alone = false;
    if (!QuickCompareInt32(*in, FRunStack, FFrameBase)) {
        TKsOperandRef f, x, y;
        if (!Resolve<true>(*in, 0, f) || !Resolve<true>(*in, 1, x) || !Resolve<true>(*in, 2, y)) return nullptr;
        bool r;
        if (!typed::Compare(x.Addr, x.Type->BaseType, y.Addr, y.Type->BaseType, in->Sub, r) ||
            !typed::StoreFlag(f.Addr, f.Type->BaseType, r)) {
            alone = true;
            return in;
        }
    }
    if (!PopValue(in->Link->End)) return nullptr;
    return in->Link2;
}

// See XOP_CASE: the first arm whose label is the value, its flag set (the
// body after its jump), else the flag clear and the last test's jump taken
// (forward: no step); none where the flag or the value is not simply found.
[[gnu::noinline]] TKsInstr* TKsExec::CaseStep(TKsInstr* in) {
    void *flag, *v;
    if (!QuickFlag(*in, FRunStack, FFrameBase, flag) || !QuickInt32(*in, 2, FRunStack, FFrameBase, v)) return nullptr;
    const auto x = KsLoad<std::int32_t>(v);
    TKsInstr* arm = in;
    for (std::uint32_t left = in->Count;;) {
        if (KsLoad<std::int32_t>(arm->Opnd[1].Value) == x) {
            KsStore<std::uint8_t>(flag, 1);
            return arm->Link->Next;
        }
        if (--left == 0) break;
        arm = arm->Link->Jump;
    }
    KsStore<std::uint8_t>(flag, 0);
    return arm->Link->Jump;
}

// ---------------------------------------------------------------------------
// Blocks of typed instructions (XOP_BLOCK): their steps, made once, and their
// run. Out of the loop, as the folded temporaries.

namespace {

// A frame slot an operand names, with `depth` temporaries live from `base`
// on: one below them (a local, a parameter, a flag of an enclosing
// statement: numbered in slots) or one of them; false for one above the
// stack's top there, or past the slots a plan holds.
bool BlockSlot(std::uint32_t var, std::uint32_t base, std::uint32_t depth, std::vector<std::uint32_t>& slots,
               std::uint8_t& kind, std::uint8_t& number) {
    if (static_cast<std::int32_t>(var) < static_cast<std::int32_t>(base)) {
        kind = BLOCK_SLOT;
        const auto it = std::find(slots.begin(), slots.end(), var);
        if (it == slots.end()) {
            if (slots.size() == KS_BLOCK_SLOTS) return false;
            slots.push_back(var);
        }
        number = static_cast<std::uint8_t>(std::find(slots.begin(), slots.end(), var) - slots.begin());
        return true;
    }
    if (var - base >= depth) return false;
    kind = BLOCK_TEMP;
    number = static_cast<std::uint8_t>(var - base);
    return true;
}

// An instruction's operand as a step reads it; false for what the steps do
// not take (a global reference, an element of anything but a static array
// the operand names itself).
bool BlockOperand(const TKsDecodedOperand& o, std::uint32_t base, std::uint32_t depth, const std::uint8_t* tempBase,
                  std::vector<std::uint32_t>& slots, TKsBlockOperand& out) {
    out = {};
    if (o.Kind == OPND_CONST || (o.Kind == OPND_VAR && o.Loc == LOC_GLOBAL)) {
        if (!o.Type || (o.Kind == OPND_VAR && o.Type->BaseType == BASE_POINTER)) return false;
        out.Kind = BLOCK_FIXED;
        out.Value = o.Value;
        out.Type = o.Type;
        return true;
    }
    if (o.Kind == OPND_VAR) {
        std::uint8_t number = 0;
        if (!BlockSlot(o.Var, base, depth, slots, out.Kind, number)) return false;
        if (out.Kind == BLOCK_TEMP) {
            out.Temp = number;
            out.Base = tempBase[number];
        } else {
            out.Slot = number;
        }
        return true;
    }
    out.Kind = BLOCK_ELEM;
    if (o.Loc == LOC_GLOBAL) {
        if (!o.Type || o.Type->Kind != TKsTypeRecKind::StaticArray || o.Type->BaseType != BASE_STATIC_ARRAY) return false;
        out.ArrayKind = BLOCK_FIXED;
        out.Value = o.Value;
        out.Type = o.Type;
    } else {
        std::uint8_t number = 0;
        if (!BlockSlot(o.Var, base, depth, slots, out.ArrayKind, number)) return false;
        if (out.ArrayKind == BLOCK_TEMP) {
            if (tempBase[number] != BASE_POINTER) return false;
            out.Temp = number;
        } else {
            out.Slot = number;
        }
    }
    if (o.Kind == OPND_ELEM_CONST) {
        out.IndexKind = BLOCK_FIXED;
        out.Index = o.Index;
    } else if (o.IndexLoc == LOC_GLOBAL) {
        if (!o.IndexType || o.IndexType->BaseType != BASE_S32) return false;
        out.IndexKind = BLOCK_FIXED;
        out.IndexValue = o.IndexValue;
    } else {
        std::uint8_t number = 0;
        if (!BlockSlot(o.Index, base, depth, slots, out.IndexKind, number)) return false;
        if (out.IndexKind == BLOCK_TEMP) {
            out.IndexTemp = number;
            if (tempBase[number] != BASE_S32 && tempBase[number] != BASE_U32) return false;
        } else {
            out.IndexSlot = number;
        }
    }
    return true;
}

// The frame slots of a block, found once a run: the value (a reference's
// target) and its type; Type none where Resolve would not simply find it.
struct TKsBlockSlots {
    void* Addr[KS_BLOCK_SLOTS];
    const TKsTypeRec* Type[KS_BLOCK_SLOTS];
    bool Own[KS_BLOCK_SLOTS];   // the entry's own value, no reference followed
    void* Entry[KS_BLOCK_SLOTS];   // the entry's value (a reference's own where not Own)
};

// What a temporary reference of a block refers to, for the reference that
// is pushed if the block leaves: a global's value or what a step of its own
// target reached (REF_FIXED), a frame slot of the plan or another
// temporary (REF_SLOT, REF_TEMP: the stack's entry, found again then).
inline constexpr std::uint8_t REF_FIXED = 0, REF_SLOT = 1, REF_TEMP = 2;

// Whether a block's reference may be made to what an operand names: a
// global, a frame slot, or a temporary of a number or character (a lent
// string's text is never written through one).
bool BlockRefSource(const TKsBlockOperand& o, bool variable) {
    if (!variable) return false;
    if (o.Kind == BLOCK_FIXED || o.Kind == BLOCK_SLOT) return true;
    return o.Kind == BLOCK_TEMP && o.Base != BASE_POINTER && o.Base != BASE_STRING;
}

// Where a step's operand is and its base type, as Resolve (following a
// reference) would find it where the rules simply allow; false otherwise,
// with nothing reported (the instruction then runs alone and reports it).
[[gnu::always_inline]] inline bool BlockValue(const TKsBlockOperand& o, const TKsBlockSlots& slots,
                                              std::uint8_t (*regs)[16], void*& addr, TKsBaseType& b) {
    if (o.Kind == BLOCK_TEMP) {
        if (o.Base == BASE_POINTER) {
            // A reference: what it refers to (none yet: the general rules report it).
            addr = KsLoad<void*>(regs[o.Temp]);
            if (!addr) return false;
            b = KsLoad<const TKsTypeRec*>(regs[o.Temp] + 8)->BaseType;
            return true;
        }
        addr = regs[o.Temp];
        b = static_cast<TKsBaseType>(o.Base);
        return true;
    }
    if (o.Kind == BLOCK_FIXED) {
        addr = o.Value;
        b = o.Type->BaseType;
        return true;
    }
    if (o.Kind == BLOCK_SLOT) {
        const TKsTypeRec* const type = slots.Type[o.Slot];
        if (!type) return false;
        addr = slots.Addr[o.Slot];
        b = type->BaseType;
        return true;
    }
    void* array = o.Value;
    const TKsTypeRec* type = o.Type;
    if (o.ArrayKind == BLOCK_TEMP) {
        array = KsLoad<void*>(regs[o.Temp]);
        if (!array) return false;
        type = KsLoad<const TKsTypeRec*>(regs[o.Temp] + 8);
    } else if (o.ArrayKind == BLOCK_SLOT) {
        type = slots.Type[o.Slot];
        if (!type || !slots.Own[o.Slot] || type->Kind != TKsTypeRecKind::StaticArray ||
            type->BaseType != BASE_STATIC_ARRAY)
            return false;
        array = slots.Addr[o.Slot];
    }
    std::uint32_t index;
    if (o.IndexKind == BLOCK_TEMP) {
        index = KsLoad<std::uint32_t>(regs[o.IndexTemp]);
    } else if (o.IndexKind == BLOCK_SLOT) {
        const TKsTypeRec* const it = slots.Type[o.IndexSlot];
        if (!it || !slots.Own[o.IndexSlot] || (it->BaseType != BASE_S32 && it->BaseType != BASE_U32)) return false;
        index = KsLoad<std::uint32_t>(slots.Addr[o.IndexSlot]);
    } else {
        index = o.IndexValue ? KsLoad<std::uint32_t>(o.IndexValue) : o.Index;
    }
    if (o.ArrayKind == BLOCK_TEMP) {
        // An element or field of a reference's target, as OP_SET_REF steps to it.
        const TKsPlainElement e = PlainElementAt(type, array, index);
        if (!e.Element || e.InDynArray || e.Element->BaseType == BASE_POINTER) return false;
        addr = e.Addr;
        b = e.Element->BaseType;
        return true;
    }
    const auto* arr = static_cast<const TKsTypeRec_StaticArray*>(type);
    const TKsTypeRec* element = arr->ElementType;
    if (!element || index >= arr->ElementCount || element->BaseType == BASE_POINTER) return false;
    addr = static_cast<std::uint8_t*>(array) + std::uint64_t{index} * element->Size;
    b = element->BaseType;
    return true;
}

// The reference an element operand of a reference temporary's own target
// names (BlockValue's last part), with the element's type.
[[gnu::always_inline]] inline bool BlockElementRef(const TKsBlockOperand& o, const TKsBlockSlots& slots,
                                                   std::uint8_t (*regs)[16], void*& addr, const TKsTypeRec*& type) {
    void* const array = KsLoad<void*>(regs[o.Temp]);
    if (!array) return false;
    std::uint32_t index;
    if (o.IndexKind == BLOCK_TEMP) {
        index = KsLoad<std::uint32_t>(regs[o.IndexTemp]);
    } else if (o.IndexKind == BLOCK_SLOT) {
        const TKsTypeRec* const it = slots.Type[o.IndexSlot];
        if (!it || !slots.Own[o.IndexSlot] || (it->BaseType != BASE_S32 && it->BaseType != BASE_U32)) return false;
        index = KsLoad<std::uint32_t>(slots.Addr[o.IndexSlot]);
    } else {
        index = o.IndexValue ? KsLoad<std::uint32_t>(o.IndexValue) : o.Index;
    }
    const TKsPlainElement e = PlainElementAt(KsLoad<const TKsTypeRec*>(regs[o.Temp] + 8), array, index);
    if (!e.Element || e.InDynArray || e.Element->BaseType == BASE_POINTER) return false;
    addr = e.Addr;
    type = e.Element;
    return true;
}

}  // namespace

bool TKsExec::BuildBlock(TKsInstr& first, std::uint32_t base) {
    TKsBlockPlan& plan = *first.Block;
    std::vector<TKsBlockStep> steps(plan.Count);
    std::vector<std::uint32_t> slots;
    std::uint8_t tempBase[KS_BLOCK_TEMPS] = {};
    TKsTypeRec* tempType[KS_BLOCK_TEMPS] = {};
    std::uint32_t depth = 0;
    TKsInstr* at = &first;
    std::uint32_t lent = 0;
    for (TKsBlockStep& s : steps) {
        if (!at) return false;
        s.In = at;
        s.Op = PlainOp(at->Op, at->Sub);
        s.Sub = at->Sub;
        s.Depth = static_cast<std::uint8_t>(depth);
        s.Lent = static_cast<std::uint8_t>(lent);
        if (s.Op == OP_PUSH_TYPE) {
            if (depth == KS_BLOCK_TEMPS) return false;
            s.Temp = static_cast<std::uint8_t>(depth);
            tempType[depth] = static_cast<TKsTypeRec*>(at->ArgRec);
            s.O[0].Base = tempBase[depth++] = tempType[s.Temp]->BaseType;
            if (s.O[0].Base == BASE_STRING) ++lent;
        } else if (s.Op == OP_POP) {
            if (depth == 0) return false;
            if (tempBase[--depth] == BASE_STRING) --lent;   // lent: nothing to let go of
        } else if (s.Op == OP_PUSH_VAR) {
            // A reference temporary to a variable, as QuickPushVar makes it.
            if (depth == KS_BLOCK_TEMPS || !BlockOperand(at->Opnd[0], base, depth, tempBase, slots, s.O[0]) ||
                !BlockRefSource(s.O[0], at->Opnd[0].Kind == OPND_VAR))
                return false;
            s.NumOperands = 1;
            s.Temp = static_cast<std::uint8_t>(depth);
            tempType[depth] = nullptr;
            tempBase[depth++] = BASE_POINTER;
        } else if (s.Op == OP_CALL) {
            // A built-in's plan on the temporaries the call would find: its
            // result's reference on top, its first parameter below that.
            if (at->Fast != XOP_BUILTIN_CALL) return false;
            const auto call = static_cast<TKsBuiltinPlan>(at->Sub);
            const std::uint32_t arity = BuiltinPlanArity(call), result = BuiltinPlanHasResult(call) ? 1 : 0;
            if (arity == 0 || arity > 3 || depth < arity + result || (result && tempBase[depth - 1] != BASE_POINTER))
                return false;
            s.Temp = static_cast<std::uint8_t>(depth - 1);
            s.NumOperands = static_cast<std::uint8_t>(arity);
            s.Routine = BuiltinPlanRoutine(call);
            for (std::uint32_t k = 0; k < arity; ++k) {
                const std::uint32_t t = depth - 1 - result - k;
                s.O[k].Kind = BLOCK_TEMP;
                s.O[k].Temp = static_cast<std::uint8_t>(t);
                s.O[k].Base = tempBase[t];
                s.O[k].Type = tempType[t];
            }
        } else {
            s.NumOperands = at->NumOperands;
            for (std::uint32_t n = 0; n < at->NumOperands; ++n)
                if (!BlockOperand(at->Opnd[n], base, depth, tempBase, slots, s.O[n])) return false;
            if (s.Op == OP_SET_REF) {
                // A temporary reference to a global's value, or to an element
                // or field of its own target.
                const TKsBlockOperand& d = s.O[0];
                const TKsBlockOperand& from = s.O[1];
                if (d.Kind != BLOCK_TEMP || d.Base != BASE_POINTER) return false;
                const bool variable = BlockRefSource(from, at->Opnd[1].Kind == OPND_VAR);
                const bool own = from.Kind == BLOCK_ELEM && from.ArrayKind == BLOCK_TEMP && from.Temp == d.Temp;
                if (!variable && !own) return false;
            }
        }
        at = at->Next;
    }
    if (depth != 0) return false;
    // A pop does nothing in registers: what is live at each step is known here.
    std::erase_if(steps, [](const TKsBlockStep& s) { return s.Op == OP_POP; });
    plan.End = at;
    plan.Steps = std::move(steps);
    plan.Slots = std::move(slots);
    plan.Base = base;
    plan.State = TKsBlockPlan::TState::kBuilt;
    return true;
}

// Each step as its instruction's typed path would run it (op_assign,
// op_calc, op_compare, op_in_place, op_set_flag), on the temporaries'
// registers; the first step that path would not take runs alone, after the
// temporaries live there are pushed with their values, as the instructions
// before it would have left them.
TKsInstr* TKsExec::RunBlock(TKsInstr* in, TKsBlockEnd& how) {
    TKsBlockPlan& plan = *in->Block;
    const auto frame = static_cast<std::uint32_t>(FFrameBase);
    const std::uint32_t count = FRunStack.Count();
    how = TKsBlockEnd::kSaved;
    if (plan.State == TKsBlockPlan::TState::kUnbuilt && !BuildBlock(*in, count - frame)) {
        in->Fast = plan.Saved;
        return in;
    }
    if (count - frame != plan.Base) {
        // Another slot: the compiler's depth at a position is the same each
        // time, so the block runs as its instructions from now on.
        in->Fast = plan.Saved;
        return in;
    }
    // Room for every push, as the pushes would meet it.
    if (std::uint64_t{count} + plan.MaxDepth + 1 > TKsStack::MAX_ENTRIES) return in;
    // The frame's slots: nothing the block does pushes, pops or re-points them.
    TKsBlockSlots slots;
    for (std::size_t k = 0; k < plan.Slots.size(); ++k) {
        void* const entry = FRunStack.ItemAt(frame + plan.Slots[k]);
        slots.Type[k] = nullptr;
        if (!entry) continue;
        void* addr = TKsStack::EntryValue(entry);
        const TKsTypeRec* type = TKsStack::EntryType(entry);
        slots.Own[k] = type->BaseType != BASE_POINTER;
        slots.Entry[k] = addr;
        if (!slots.Own[k]) {
            TKsLiveTarget t;
            if (!LiveTarget(addr, t)) continue;
            addr = t.Target;
            type = t.Type;
        }
        slots.Addr[k] = addr;
        slots.Type[k] = type;
    }
    alignas(16) std::uint8_t regs[KS_BLOCK_TEMPS][16];
    const TKsInstr* live[KS_BLOCK_TEMPS];
    std::uint8_t refKind[KS_BLOCK_TEMPS], refNum[KS_BLOCK_TEMPS];
    // A reference temporary t made to what o names (a variable: BlockRefSource).
    const auto refTo = [&](const TKsBlockOperand& o, std::uint8_t t) {
        void* target = o.Value;
        const TKsTypeRec* type = o.Type;
        std::uint8_t kind = REF_FIXED, number = 0;
        if (o.Kind == BLOCK_TEMP) {
            target = regs[o.Temp];
            type = static_cast<const TKsTypeRec*>(live[o.Temp]->ArgRec);
            kind = REF_TEMP;
            number = o.Temp;
        } else if (o.Kind == BLOCK_SLOT) {
            type = slots.Type[o.Slot];
            if (!type) return false;
            target = slots.Addr[o.Slot];
            TKsLiveTarget lt;
            // A reference in the slot is passed on as QuickPushVar passes it.
            if (!slots.Own[o.Slot] && (!LiveRef(slots.Entry[o.Slot], lt, TKsRefUse::kValue)))
                return false;
            kind = REF_SLOT;
            number = o.Slot;
        }
        KsStore(regs[t], target);
        KsStore(regs[t] + 8, type);
        refKind[t] = kind;
        refNum[t] = number;
        return true;
    };
    for (const TKsBlockStep& s : plan.Steps) {
        void *x, *y, *z;
        TKsBaseType xb, yb, zb;
        switch (s.Op) {
            case OP_PUSH_TYPE:
                std::memset(regs[s.Temp], 0, 16);
                live[s.Temp] = s.In;
                refKind[s.Temp] = REF_FIXED;
                continue;
            case OP_PUSH_VAR:
                if (!refTo(s.O[0], s.Temp)) break;
                live[s.Temp] = s.In;
                continue;
            case OP_CALL: {
                // The call's step taken as the call takes it; the plan has
                // done everything the call would or nothing.
                const auto call = static_cast<TKsBuiltinPlan>(s.Sub);
                if (FStepsLeft == 0 || (s.Lent && call == TKsBuiltinPlan::StrSet)) break;
                TNativeParam p[3], result{};
                bool ok = true;
                for (std::uint32_t k = 0; k < s.NumOperands; ++k) {
                    const TKsBlockOperand& o = s.O[k];
                    if (o.Base != BASE_POINTER) {
                        p[k] = {regs[o.Temp], o.Type, false};
                        continue;
                    }
                    void* const target = KsLoad<void*>(regs[o.Temp]);
                    ok = ok && target;
                    p[k] = {target, const_cast<TKsTypeRec*>(KsLoad<const TKsTypeRec*>(regs[o.Temp] + 8)), true};
                }
                const bool hasResult = BuiltinPlanHasResult(call);
                if (hasResult) {
                    result = {KsLoad<void*>(regs[s.Temp]), const_cast<TKsTypeRec*>(KsLoad<const TKsTypeRec*>(regs[s.Temp] + 8)), true};
                    ok = ok && result.Value;
                }
                // The characters and lengths in line while the import is still
                // bound to the built-in; the other plans by RunBuiltinPlanOn.
                const auto& proc = *static_cast<const TKsExternalProcRec*>(s.In->ArgRec);
                if (!ok || proc.Address != s.Routine) break;
                const TKsCharPlan chars = RunCharPlanOn(call, p, hasResult ? &result : nullptr);
                if (chars == TKsCharPlan::Refused ||
                    (chars == TKsCharPlan::Other && !RunBuiltinPlanOn(call, proc, p, hasResult ? &result : nullptr)))
                    break;
                --FStepsLeft;
                FPosition = s.In->End;
                continue;
            }
            case OP_ASSIGN:
                if (s.O[0].Kind == BLOCK_TEMP && s.O[0].Base == BASE_STRING) {
                    // Lent the text, uncounted: only planned calls read it before its pop.
                    if (!BlockValue(s.O[1], slots, regs, y, yb) || yb != BASE_STRING) break;
                    std::memcpy(regs[s.O[0].Temp], y, sizeof(void*));
                    continue;
                }
                if (!BlockValue(s.O[0], slots, regs, x, xb) || !BlockValue(s.O[1], slots, regs, y, yb)) break;
                // A string written while one is lent could let go of the lent text.
                if (s.Lent && (xb == BASE_STRING || xb == BASE_WIDE_STRING)) break;
                if (xb == yb) {
                    if (const std::uint32_t width = PlainCopyWidth(xb)) {
                        switch (width) {
                            case 1: KsStore(x, KsLoad<std::uint8_t>(y)); break;
                            case 2: KsStore(x, KsLoad<std::uint16_t>(y)); break;
                            case 4: KsStore(x, KsLoad<std::uint32_t>(y)); break;
                            case 8: KsStore(x, KsLoad<std::uint64_t>(y)); break;
                            default: std::memmove(x, y, width); break;
                        }
                        continue;
                    }
                    if (xb == BASE_DOUBLE) {
                        const double d = KsLoad<double>(y);
                        if (!std::isfinite(d)) break;
                        KsStore(x, d);
                        continue;
                    }
                }
                if (typed::AssignNumber(x, xb, y, yb) || typed::Assign(x, xb, y, yb)) continue;
                break;
            case OP_CALC:
                if (!BlockValue(s.O[0], slots, regs, x, xb) || !BlockValue(s.O[1], slots, regs, y, yb)) break;
                if (xb == BASE_S32 && yb == BASE_S32 && s.Sub <= CALC_MOD) {
                    const auto vx = KsLoad<std::uint32_t>(x), vy = KsLoad<std::uint32_t>(y);
                    if (s.Sub <= CALC_MUL) {
                        KsStore(x, WrappingCalc(s.Sub, vx, vy));
                        continue;
                    }
                    const auto sx = static_cast<std::int32_t>(vx), sy = static_cast<std::int32_t>(vy);
                    if (!PlainDivision(sx, sy)) break;
                    KsStore(x, s.Sub == CALC_DIV ? sx / sy : sx % sy);
                    continue;
                }
                if (xb == BASE_S64 && (yb == BASE_S64 || yb == BASE_S32) && s.Sub <= CALC_MOD) {
                    // The general rules read the divisor whole at 64 bits.
                    const auto vx = KsLoad<std::int64_t>(x);
                    const std::int64_t vy = yb == BASE_S64 ? KsLoad<std::int64_t>(y) : KsLoad<std::int32_t>(y);
                    const auto ux = static_cast<std::uint64_t>(vx), uy = static_cast<std::uint64_t>(vy);
                    if (s.Sub <= CALC_MUL) {
                        KsStore(x, s.Sub == CALC_ADD ? ux + uy : s.Sub == CALC_SUB ? ux - uy : ux * uy);
                        continue;
                    }
                    if (!PlainDivision(vx, vy)) break;
                    KsStore(x, s.Sub == CALC_DIV ? vx / vy : vx % vy);
                    continue;
                }
                if (xb == BASE_DOUBLE && yb == BASE_DOUBLE && s.Sub <= CALC_DIV) {
                    if (typed::CalcDouble(x, y, s.Sub)) continue;
                    break;
                }
                if (IsSmallIntCode(xb) ? typed::CalcInt(x, xb, y, yb, s.Sub) : typed::Calc(x, xb, y, yb, s.Sub))
                    continue;
                break;
            case OP_COMPARE: {
                if (!BlockValue(s.O[0], slots, regs, x, xb) || !BlockValue(s.O[1], slots, regs, y, yb) ||
                    !BlockValue(s.O[2], slots, regs, z, zb))
                    break;
                bool r;
                if (yb == BASE_S32 && zb == BASE_S32) {
                    r = KsOrdered<std::int32_t>(KsLoad<std::int32_t>(y), KsLoad<std::int32_t>(z), s.Sub);
                } else if (yb == BASE_DOUBLE && (zb == BASE_DOUBLE || zb == BASE_S32)) {
                    const long double vz = zb == BASE_DOUBLE ? static_cast<long double>(KsLoad<double>(z))
                                                             : static_cast<long double>(KsLoad<std::int32_t>(z));
                    r = KsOrdered<long double>(KsLoad<double>(y), vz, s.Sub);
                } else if (!typed::CompareNumber(y, yb, z, zb, s.Sub, r) && !typed::Compare(y, yb, z, zb, s.Sub, r)) {
                    break;
                }
                if (xb == BASE_U8) KsStore<std::uint8_t>(x, r ? 1 : 0);
                else if (!typed::StoreFlag(x, xb, r)) break;
                continue;
            }
            case OP_SET_REF: {
                const std::uint8_t d = s.O[0].Temp;
                if (s.O[1].Kind != BLOCK_ELEM) {
                    if (!refTo(s.O[1], d)) break;
                    continue;
                }
                // A step of its own target: from a global's value only.
                const TKsTypeRec* type = nullptr;
                if (refKind[d] != REF_FIXED || !BlockElementRef(s.O[1], slots, regs, x, type)) break;
                KsStore(regs[d], x);
                KsStore(regs[d] + 8, type);
                continue;
            }
            case OP_SET_FLAG:
                if (!BlockValue(s.O[0], slots, regs, x, xb) || !IsSmallIntCode(xb)) break;
                FConditionFlag = SmallIntNonZero(x, xb) != (s.Sub != 0);
                continue;
            default:   // OP_BOOL_NOT, OP_NEGATE, OP_BIT_NOT
                if (s.In->Opnd[0].Kind == OPND_CONST) continue;   // a constant's result is discarded
                if (!BlockValue(s.O[0], slots, regs, x, xb)) break;
                if (typed::InPlace(x, xb, s.Op)) continue;
                break;
        }
        for (std::uint32_t t = 0; t < s.Depth; ++t) {
            const TKsInstr& made = *live[t];
            const bool pushVar = PlainOp(made.Op, made.Sub) == OP_PUSH_VAR;
            void* const entry = pushVar ? PushValue(PointerType(), made.End) : PushTypeOf(made);
            if (!entry) return nullptr;
            void* const value = TKsStack::EntryValue(entry);
            const TKsBaseType b = pushVar ? BASE_POINTER : static_cast<const TKsTypeRec*>(made.ArgRec)->BaseType;
            if (b == BASE_STRING) {
                StrSlotCopy<char>(value, regs[t]);   // the lent text counted now
            } else if (b != BASE_POINTER) {
                std::memcpy(value, regs[t], std::min<std::uint32_t>(16, made.EntrySize - TYPED_VALUE_HEADER));
            } else if (void* const target = KsLoad<void*>(regs[t])) {
                TKsPointerValue pv{};
                pv.Target = target;
                pv.TargetType = const_cast<TKsTypeRec*>(KsLoad<const TKsTypeRec*>(regs[t] + 8));
                pv.Origin = KS_ORIGIN_STATIC;
                if (refKind[t] != REF_FIXED) {
                    // The stack's entry itself (pushed already for a temporary).
                    const std::uint32_t index = frame + (refKind[t] == REF_SLOT ? plan.Slots[refNum[t]] : plan.Base + refNum[t]);
                    void* const at = FRunStack.ItemAt(index);
                    if (TKsStack::EntryType(at)->BaseType == BASE_POINTER) {
                        std::memcpy(value, TKsStack::EntryValue(at), sizeof(TKsPointerValue));   // passed on
                        continue;
                    }
                    pv.Target = TKsStack::EntryValue(at);
                    pv.TargetType = TKsStack::EntryType(at);
                    pv.Origin = KS_ORIGIN_STACK;
                    pv.Ref.StackRef = {&FRunStack, index, FRunStack.SerialAt(index)};
                }
                SetPointerValue(value, pv);
            }
        }
        if (++plan.Left >= 32 && plan.Left > plan.Done / 4) in->Fast = plan.Saved;
        how = TKsBlockEnd::kAlone;
        return s.In;
    }
    ++plan.Done;
    how = TKsBlockEnd::kDone;
    return plan.End;
}

// An operand where it simply is, as Resolve<true> finds it (a constant, a
// variable, a live reference's target, an element by a constant or a
// LongInt index that is no reference); false, nothing reported, for any
// other: its single instruction then reports what is wrong.
[[gnu::always_inline]] inline bool TKsExec::PeekOperand(const TKsDecodedOperand& o, void*& addr,
                                                        const TKsTypeRec*& type) {
    addr = o.Value;
    type = o.Type;
    if (o.Kind == OPND_CONST) return true;
    const auto base = static_cast<std::uint32_t>(FFrameBase);
    if (o.Loc != LOC_GLOBAL) {
        void* entry = FRunStack.ItemAt(base + o.Var);
        if (!entry) return false;
        addr = TKsStack::EntryValue(entry);
        type = TKsStack::EntryType(entry);
    }
    if (type->BaseType == BASE_POINTER) {
        TKsLiveTarget t;
        if (!LiveTarget(addr, t)) return false;
        addr = t.Target;
        type = t.Type;
    }
    if (o.Kind == OPND_VAR) return true;
    std::uint32_t index = o.Index;
    if (o.Kind == OPND_ELEM_VAR) {
        if (o.IndexLoc == LOC_GLOBAL) {
            if (o.IndexType->BaseType != BASE_S32) return false;
            index = KsLoad<std::uint32_t>(o.IndexValue);
        } else {
            void* entry = FRunStack.ItemAt(base + o.Index);
            if (!entry || TKsStack::EntryType(entry)->BaseType != BASE_S32) return false;
            index = KsLoad<std::uint32_t>(TKsStack::EntryValue(entry));
        }
    }
    const TKsPlainElement e = PlainElementAt(type, addr, index);
    if (!e.Element || e.Element->BaseType == BASE_POINTER) return false;
    addr = e.Addr;
    type = e.Element;
    return true;
}

// The index a step's own entry would hold: the OP_ASSIGN into it and the
// OP_CALCs after it as their typed paths compute them (kept in a register,
// never pushed); set the step's OP_SET_REF. False where one of them needs its
// general routine, or where a Cardinal entry would hold a value that needs
// a rule of the assignment.
[[gnu::always_inline]] inline bool TKsExec::ChainIndex(const TKsInstr& push, std::uint32_t& index, TKsInstr*& set) {
    const TKsBaseType tb = static_cast<const TKsTypeRec*>(push.ArgRec)->BaseType;
    std::uint64_t v = 0;
    const TKsInstr* at = push.Next;
    void* from;
    const TKsTypeRec* type;
    if (!PeekOperand(at->Opnd[1], from, type)) return false;
    // Between LongInt and Cardinal the low 32 bits: typed::Assign's result at this width.
    if (type->BaseType == BASE_S32 || type->BaseType == BASE_U32) std::memcpy(&v, from, 4);
    else if (!typed::Assign(&v, tb, from, type->BaseType)) return false;
    for (at = at->Next; at->Op == OP_CALC; at = at->Next) {
        if (!PeekOperand(at->Opnd[1], from, type)) return false;
        const TKsBaseType b = type->BaseType;
        if (at->Sub <= CALC_MUL && (b == BASE_S32 || b == BASE_U32)) {
            // The low 32 bits of + - * whatever the signs: typed::Calc's result at this width.
            KsStore(&v, WrappingCalc(at->Sub, KsLoad<std::uint32_t>(&v), KsLoad<std::uint32_t>(from)));
            continue;
        }
        if (!typed::Calc(&v, tb, from, b, at->Sub)) return false;
    }
    index = KsLoad<std::uint32_t>(&v);
    if (tb == BASE_U32 && static_cast<std::int32_t>(index) < 0) return false;
    set = const_cast<TKsInstr*>(at);
    return true;
}

// A step: an OP_SET_REF of the reference to [c], or an index computed into
// its own entry (OP_PUSH_TYPE, OP_ASSIGN, OP_CALCs), OP_SET_REF to [that],
// OP_POP; the element or field as ResolveElement and MakeReference find it,
// for the cases they simply allow.
[[gnu::always_inline]] inline TKsInstr* TKsExec::ChainStep(TKsInstr* at, TKsChainAt& c) {
    std::uint32_t index;
    TKsInstr* next;
    if (at->Op == OP_SET_REF) {
        index = at->Opnd[1].Index;
        next = at->Next;
    } else {
        TKsInstr* set;
        if (!ChainIndex(*at, index, set)) return nullptr;
        next = set->Next->Next;   // past the OP_POP of the index's entry
    }
    const TKsPlainElement e = PlainElementAt(c.Type, c.Target, index);
    if (!e.Element || e.Element->BaseType == BASE_POINTER) return nullptr;
    c.Target = e.Addr;
    c.Type = e.Element;
    if (e.InDynArray) {
        c.Origin = KS_ORIGIN_ARRAY;
        c.Array = e.Array;
    }
    return next;
}

// The steps of XOP_REF_CHAIN: each the reference to an element or field of
// what the chain refers to, as OP_SET_REF makes it (FollowRef,
// ResolveElement, MakeReference), for the cases those simply allow. The
// reference is held in scalars between the steps (a TKsPointerValue copied
// whole from fields written one by one stalls the loads that read it back)
// and stored once; a step that needs its single instructions runs them from
// its start.
TKsInstr* TKsExec::RefChainSteps(TKsInstr* at, std::uint32_t steps, std::uint32_t slot) {
    void* const value = TKsStack::EntryValue(FRunStack.ItemAt(slot));
    TKsLiveTarget t;
    // What the chain may step from (the rules' own limits on OP_SET_REF).
    if (!LiveRef(value, t, TKsRefUse::kSteps)) return at;
    const auto stackRef = KsLoad<TKsStackOrigin>(static_cast<std::uint8_t*>(value) + offsetof(TKsPointerValue, Ref));
    TKsChainAt c{t.Target, t.Type, t.Origin,
                 KsLoad<TKsArrayOrigin>(static_cast<std::uint8_t*>(value) + offsetof(TKsPointerValue, Ref))};
    bool moved = false;
    for (; steps != 0; --steps) {
        TKsInstr* next = ChainStep(at, c);
        if (!next) break;
        at = next;
        moved = true;
    }
    if (moved) {
        TKsPointerValue ref{};
        ref.Target = c.Target;
        ref.TargetType = const_cast<TKsTypeRec*>(c.Type);
        ref.Origin = c.Origin;
        if (c.Origin == KS_ORIGIN_STACK) ref.Ref.StackRef = stackRef;
        else if (c.Origin == KS_ORIGIN_ARRAY) ref.Ref.ArrayRef = c.Array;
        SetPointerValue(value, ref);
    }
    return at;
}

// XOP_REF_CHAIN from its OP_SET_REF to a plain variable (a global or a slot
// of the frame, not itself a reference) into the reference just pushed at
// stack index slot: the reference DoSetRef makes, taken on by the steps as
// RefChainSteps takes them, and stored once. Nullptr, with nothing done, for
// any other variable.
TKsInstr* TKsExec::RefChainFromVariable(TKsInstr* set, std::uint32_t steps, std::uint32_t slot) {
    const TKsDecodedOperand& v = set->Opnd[1];
    if (v.Kind != OPND_VAR) return nullptr;
    TKsChainAt c{v.Value, v.Type, KS_ORIGIN_STATIC, {}};
    TKsStackOrigin stackRef{};
    if (v.Loc != LOC_GLOBAL) {
        const std::uint32_t index = static_cast<std::uint32_t>(FFrameBase) + v.Var;
        void* entry = FRunStack.ItemAt(index);
        if (!entry) return nullptr;
        c.Target = TKsStack::EntryValue(entry);
        c.Type = TKsStack::EntryType(entry);
        c.Origin = KS_ORIGIN_STACK;
        stackRef = {&FRunStack, index, FRunStack.SerialAt(index)};
    }
    if (c.Type->BaseType == BASE_POINTER) return nullptr;
    TKsInstr* at = set->Next;
    for (; steps != 0; --steps) {
        TKsInstr* next = ChainStep(at, c);
        if (!next) break;
        at = next;
    }
    TKsPointerValue ref{};
    ref.Target = c.Target;
    ref.TargetType = const_cast<TKsTypeRec*>(c.Type);
    ref.Origin = c.Origin;
    if (c.Origin == KS_ORIGIN_STACK) ref.Ref.StackRef = stackRef;
    else if (c.Origin == KS_ORIGIN_ARRAY) ref.Ref.ArrayRef = c.Array;
    SetPointerValue(TKsStack::EntryValue(FRunStack.ItemAt(slot)), ref);
    return at;
}

namespace {

// XOP_ELEM_USE's and XOP_ELEM_STORE's use as its single instruction's typed
// path runs it (op_assign, op_calc, op_compare) on its first operand at x
// and the others as operand(n) finds them; false, nothing changed, where it
// needs its general routine.
template <class Operand>
[[gnu::always_inline]] inline bool ElemOperate(const TKsInstr& use, void* x, const TKsTypeRec* xt, Operand&& operand) {
    void* y;
    const TKsTypeRec* yt;
    switch (use.Op) {
        case OP_ASSIGN: {
            if (!operand(1, y, yt)) return false;
            const TKsBaseType xb = xt->BaseType, yb = yt->BaseType;
            if (xb == yb)
                if (const std::uint32_t width = PlainCopyWidth(xb)) {
                    // The widths the integers and characters have, without a call.
                    switch (width) {
                        case 1: KsStore(x, KsLoad<std::uint8_t>(y)); break;
                        case 2: KsStore(x, KsLoad<std::uint16_t>(y)); break;
                        case 4: KsStore(x, KsLoad<std::uint32_t>(y)); break;
                        case 8: KsStore(x, KsLoad<std::uint64_t>(y)); break;
                        default: std::memmove(x, y, width); break;
                    }
                    break;
                }
            if (xb == BASE_DOUBLE && yb == BASE_DOUBLE) {   // typed::Assign's first rule, without the call
                const double d = KsLoad<double>(y);
                if (!std::isfinite(d)) return false;
                KsStore(x, d);
                break;
            }
            if (!typed::Assign(x, xb, y, yb)) return false;
            break;
        }
        case OP_CALC: {
            if (!operand(1, y, yt)) return false;
            const TKsBaseType xb = xt->BaseType, yb = yt->BaseType;
            if (use.Sub <= CALC_MUL && xb == BASE_S32 && yb == BASE_S32) {
                KsStore(x, WrappingCalc(use.Sub, KsLoad<std::uint32_t>(x), KsLoad<std::uint32_t>(y)));
                break;
            }
            if (use.Sub <= CALC_MUL && xb == BASE_DOUBLE && yb == BASE_DOUBLE) {   // typed::Calc's first rule
                if (!typed::CalcDouble(x, y, use.Sub)) return false;
                break;
            }
            if (!typed::Calc(x, xb, y, yb, use.Sub)) return false;
            break;
        }
        default: {   // OP_COMPARE
            void* z;
            const TKsTypeRec* zt;
            bool r;
            if (!operand(1, y, yt) || !operand(2, z, zt)) return false;
            if (yt->BaseType == BASE_S32 && zt->BaseType == BASE_S32 && xt->BaseType == BASE_U8 && use.Sub <= CMP_EQ) {
                // LongInts into a Boolean flag: typed::Compare's and typed::StoreFlag's result.
                KsStore<std::uint8_t>(x, KsOrdered(KsLoad<std::int32_t>(y), KsLoad<std::int32_t>(z), use.Sub) ? 1 : 0);
                break;
            }
            if (!typed::Compare(y, yt->BaseType, z, zt->BaseType, use.Sub, r) || !typed::StoreFlag(x, xt->BaseType, r))
                return false;
            break;
        }
    }
    return true;
}

}  // namespace

// See XOP_ELEM_USE. The variable as DoSetRef takes it and the steps as
// RefChainSteps takes them, then the use as its single instruction's typed
// path runs it (op_assign, op_calc, op_compare), the element in
// place of the reference.
// The variable of a chain's OP_SET_REF (set) as DoSetRef takes it and the
// steps as RefChainSteps takes them, into c: the instruction after them;
// nullptr, nothing changed, where one needs its single instructions.
[[gnu::always_inline]] inline TKsInstr* TKsExec::ElemChain(const TKsInstr& set, std::uint32_t steps, TKsChainAt& c) {
    const TKsDecodedOperand& v = set.Opnd[1];
    c = {v.Value, v.Type, KS_ORIGIN_STATIC, {}};
    if (v.Loc != LOC_GLOBAL) {
        void* entry = FRunStack.ItemAt(static_cast<std::uint32_t>(FFrameBase) + v.Var);
        if (!entry) return nullptr;
        c.Target = TKsStack::EntryValue(entry);
        c.Type = TKsStack::EntryType(entry);
    }
    if (c.Type->BaseType == BASE_POINTER) {
        // A parameter passed by reference: the reference it holds, within
        // the limits the chain's steps keep.
        TKsLiveTarget t;
        if (!LiveRef(c.Target, t, TKsRefUse::kSteps)) return nullptr;
        c.Target = t.Target;
        c.Type = t.Type;
    }
    TKsInstr* use = set.Next;
    for (; steps != 0; --steps)
        if (!(use = ChainStep(use, c))) return nullptr;
    return use;
}

TKsInstr* TKsExec::ElemUse(TKsInstr* in) {
    const TKsInstr& set = *in->Link;
    const std::uint32_t slot = set.Opnd[0].Var;
    const auto base = static_cast<std::uint32_t>(FFrameBase);
    // The very slot the reference would take, and quick room for it and an
    // index's entry (no larger than it): the pushes left out would not fail.
    if (base + slot != FRunStack.Count() || !FRunStack.HasQuickRoom(2, 2 * std::size_t{in->EntrySize})) return nullptr;
    TKsChainAt c;
    TKsInstr* const use = ElemChain(set, in->Count, c);
    if (!use) return nullptr;
    const auto operand = [&](std::uint32_t n, void*& addr, const TKsTypeRec*& type) __attribute__((always_inline)) {
        const TKsDecodedOperand& o = use->Opnd[n];
        if (o.Kind == OPND_VAR && o.Loc == LOC_STACK && o.Var == slot) {
            addr = c.Target;
            type = c.Type;
            return true;
        }
        return PeekOperand(o, addr, type);
    };
    void* x;
    const TKsTypeRec* xt;
    if (!operand(0, x, xt) || !ElemOperate(*use, x, xt, operand)) goto other;
    return use->Next->Next;   // past the OP_POP of the reference
other:
    // The use's operands are of the same types each time (strings, records,
    // variants, which the typed paths do not take), and a value they do not
    // take (a zero divisor, an overflow) is an error: the XOP_REF_CHAIN from
    // now on, so that no use is looked for twice.
    in->Fast = XOP_REF_CHAIN;
    return nullptr;
}

// See XOP_ELEM_IF: XOP_ELEM_USE's chain and comparison one slot lower (the
// flag not pushed), the comparison's result stored into a flag of the
// flag's type in a register, as OP_SET_FLAG would read it there.
bool TKsExec::ElemCondition(TKsInstr* in, bool& r) {
    TKsInstr* const elemUse = in->Link;
    const TKsInstr& set = *elemUse->Link;
    const std::uint32_t slot = set.Opnd[0].Var;
    // The slot above the flag's, and quick room for the flag, the reference
    // and an index's entry: the pushes left out would not fail.
    if (static_cast<std::uint32_t>(FFrameBase) + slot != FRunStack.Count() + 1 ||
        !FRunStack.HasQuickRoom(3, std::size_t{in->EntrySize} + 2 * std::size_t{elemUse->EntrySize}))
        return false;
    TKsChainAt c;
    TKsInstr* const test = ElemChain(set, elemUse->Count, c);
    if (!test) return false;
    const auto operand = [&](std::uint32_t n, void*& addr, const TKsTypeRec*& type) __attribute__((always_inline)) {
        const TKsDecodedOperand& o = test->Opnd[n];
        if (o.Kind == OPND_VAR && o.Loc == LOC_STACK && o.Var == slot) {
            addr = c.Target;
            type = c.Type;
            return true;
        }
        return PeekOperand(o, addr, type);
    };
    alignas(8) std::uint8_t flag[8] = {};
    const auto* flagType = static_cast<const TKsTypeRec*>(in->ArgRec);
    if (!ElemOperate(*test, flag, flagType, operand)) {
        // As XOP_ELEM_USE gives up (see there): the single instructions from now on.
        in->Fast = OP_PUSH_TYPE;
        return false;
    }
    r = SmallIntNonZero(flag, flagType->BaseType);
    return true;
}

// See XOP_ELEM_DEST. The variable and the steps as RefChainFromVariable
// takes them, in registers; the reference they make kept aside for the
// store, never written into its entry unless the store needs it there.
TKsInstr* TKsExec::ElemDest(TKsInstr* in) {
    const TKsInstr& set = *in->Link;
    const auto base = static_cast<std::uint32_t>(FFrameBase);
    if (base + set.Opnd[0].Var != FRunStack.Count()) return nullptr;
    const TKsDecodedOperand& v = set.Opnd[1];
    TKsChainAt c{v.Value, v.Type, KS_ORIGIN_STATIC, {}};
    TKsStackOrigin stackRef{};
    if (v.Loc != LOC_GLOBAL) {
        const std::uint32_t index = base + v.Var;
        void* entry = FRunStack.ItemAt(index);
        if (!entry) return nullptr;
        c.Target = TKsStack::EntryValue(entry);
        c.Type = TKsStack::EntryType(entry);
        c.Origin = KS_ORIGIN_STACK;
        stackRef = {&FRunStack, index, FRunStack.SerialAt(index)};
    }
    if (c.Type->BaseType == BASE_POINTER) return nullptr;
    TKsInstr* at = set.Next;
    for (std::uint32_t steps = in->Count; steps != 0; --steps)
        if (!(at = ChainStep(at, c))) return nullptr;
    TKsPointerValue& ref = FElemDest.Ref;
    ref.Target = c.Target;
    ref.TargetType = const_cast<TKsTypeRec*>(c.Type);
    ref.Owned = 0;
    ref.Origin = c.Origin;
    if (c.Origin == KS_ORIGIN_STACK) ref.Ref.StackRef = stackRef;
    else if (c.Origin == KS_ORIGIN_ARRAY) ref.Ref.ArrayRef = c.Array;
    return at;
}

bool TKsExec::ElemStore(const TKsInstr& store) {
    const auto operand = [&](std::uint32_t n, void*& addr, const TKsTypeRec*& type) __attribute__((always_inline)) {
        return PeekOperand(store.Opnd[n], addr, type);
    };
    return ElemOperate(store, FElemDest.Ref.Target, FElemDest.Ref.TargetType, operand);
}

bool TKsExec::DoSetCopy(const TKsInstr& in) {
    TKsOperandRef d, s;
    if (!Resolve<false>(in, 0, d) || !Resolve<false>(in, 1, s)) return false;
    if (d.Type->BaseType != BASE_POINTER) {
        Fail(in.End, erInvalidOpcodeParameter);
        return false;
    }
    void* from = s.Addr;
    TKsTypeRec* type = s.Type;
    if (s.Type->BaseType == BASE_POINTER && !PointerTarget(KsLoad<TKsPointerValue>(s.Addr), from, type)) {
        SetPointerValue(d.Addr, TKsPointerValue{});
        return true;
    }
    void* copy = nullptr;
    try {
        copy = NewRunValue(type);
    } catch (const EKsRunError& e) {
        Fail(in.End, e.Kind, e.Param);
        return false;
    } catch (const std::bad_alloc&) {
        Fail(in.End, erOutOfMemory);
        return false;
    }
    if (!CopyValues(copy, from, 1, type)) {
        DisposeRunValue(copy, type);
        Fail(in.End, ErTypeMismatch);
        return false;
    }
    SetPointerValue(d.Addr, TKsPointerValue{copy, type, 1, KS_ORIGIN_STATIC, {}});
    return true;
}

bool TKsExec::DoIncDec(void* v, const TKsTypeRec* type, int delta) {
    const auto d = static_cast<std::uint64_t>(static_cast<std::int64_t>(delta));
    switch (type->BaseType) {
        case BASE_U8:
        case BASE_S8: KsStore(v, static_cast<std::uint8_t>(KsLoad<std::uint8_t>(v) + d)); return true;
        case BASE_U16:
        case BASE_S16: KsStore(v, static_cast<std::uint16_t>(KsLoad<std::uint16_t>(v) + d)); return true;
        case BASE_U32:
        case BASE_S32: KsStore(v, static_cast<std::uint32_t>(KsLoad<std::uint32_t>(v) + d)); return true;
        case BASE_S64: KsStore(v, KsLoad<std::uint64_t>(v) + d); return true;
        default: return false;
    }
}

// Ends a part of the innermost protected section of this procedure.
TKsExec::TKsFlow TKsExec::DoPopEh(const TKsInstr& in) {
    if (in.Sub > EH_END_SECOND_FINALLY) return TKsFlow::kNext;
    if (FExceptionFrames.empty() || FExceptionFrames.back().Proc != FCurrentProc ||
        FExceptionFrames.back().FrameBase != FFrameBase) {
        Fail(in.End, ErOutOfRange);
        return TKsFlow::kFailed;
    }
    TKsExceptionFrame& f = FExceptionFrames.back();
    auto jumpTo = [&](std::uint32_t& part, std::uint32_t mark) {
        FPosition = part;
        part = mark;
        return TKsFlow::kJump;
    };
    auto leave = [&] {
        const std::uint32_t next = f.PendingReturn != EH_NONE ? f.PendingReturn : f.End;
        FExceptionFrames.pop_back();
        FPosition = next;
        return TKsFlow::kJump;
    };
    switch (in.Sub) {
        case EH_END_TRY:
            f.Unwinding = false;
            if (f.Finally != EH_NONE) return jumpTo(f.Finally, EH_NONE);
            if (f.SecondFinally != EH_NONE) {
                f.Except = EH_NONE;
                return jumpTo(f.SecondFinally, EH_NONE);
            }
            return leave();
        case EH_END_FINALLY: {
            const bool error = f.Unwinding && FErrorKind != ErNoError;
            if (error && f.Except != EH_NONE && f.Except != EH_RUNNING) return jumpTo(f.Except, EH_RUNNING);
            if (f.SecondFinally != EH_NONE) return jumpTo(f.SecondFinally, EH_NONE);
            if (error) {
                FExceptionFrames.pop_back();
                RaiseAgain();
                return TKsFlow::kFailed;
            }
            return leave();
        }
        case EH_END_EXCEPT:
            ClearError();
            f.Except = EH_NONE;
            f.Unwinding = false;
            if (f.SecondFinally != EH_NONE) return jumpTo(f.SecondFinally, EH_NONE);
            return leave();
        default: {   // EH_END_SECOND_FINALLY
            const bool error = f.Unwinding && FErrorKind != ErNoError;
            if (error) {
                FExceptionFrames.pop_back();
                RaiseAgain();
                return TKsFlow::kFailed;
            }
            return leave();
        }
    }
}

// A return runs the finally parts of this procedure's open sections first
// (coming back here after each) and drops every section it leaves.
TKsExec::TKsFlow TKsExec::DoReturn(const TKsInstr& in) {
    while (!FExceptionFrames.empty()) {
        TKsExceptionFrame& f = FExceptionFrames.back();
        if (!f.Proc) break;
        const bool mine = f.Proc == FCurrentProc && f.FrameBase == FFrameBase;
        const bool deeper = !mine && static_cast<std::uint32_t>(f.FrameBase) > static_cast<std::uint32_t>(FFrameBase) &&
                            f.FrameBase != -1;
        if (!mine && !deeper) break;
        if (deeper) {   // a section a returned procedure left open: it must not catch anything now
            FExceptionFrames.pop_back();
            continue;
        }
        if (f.Except == EH_RUNNING) {   // leaving an except part ends its error
            ClearError();
            f.Except = EH_NONE;
            f.Unwinding = false;
        }
        PopRunStackTo(f.StackHeight);
        if (f.Finally != EH_NONE) {
            FPosition = f.Finally;
            f.Finally = EH_NONE;
            f.PendingReturn = in.Pos;
            return TKsFlow::kJump;
        }
        if (f.SecondFinally != EH_NONE) {
            FPosition = f.SecondFinally;
            f.SecondFinally = EH_NONE;
            f.PendingReturn = in.Pos;
            return TKsFlow::kJump;
        }
        const bool error = f.Unwinding && FErrorKind != ErNoError;
        FExceptionFrames.pop_back();
        if (error) {   // an exit out of a finally part that runs for an error: the error goes on
            RaiseAgain();
            return TKsFlow::kFailed;
        }
    }
    if (FFrameBase == -1) {
        // A run entered from a pause ends paused: resumed again, it comes
        // back to this return, whichever form ran the instructions before.
        FPosition = in.Pos;
        FStatus = FEntryStatus;
        return TKsFlow::kLeave;
    }
    PopRunStackTo(static_cast<std::uint32_t>(FFrameBase) + 1);
    void* entry = FRunStack.ItemAt(static_cast<std::uint32_t>(FFrameBase));
    if (!entry) {
        FStatus = FEntryStatus;
        return TKsFlow::kLeave;
    }
    if (TKsStack::EntryType(entry)->BaseType != BASE_RETURN) {
        Fail(in.End, erOutOfStackRange);
        return TKsFlow::kFailed;
    }
    const auto rr = KsLoad<TKsReturnRecord>(TKsStack::EntryValue(entry));
    FRunStack.Pop();
    FCurrentProc = rr.Caller;
    FPosition = rr.ReturnPosition;
    FFrameBase = rr.CallerFrameBase;
    if (FCallDepth > 0) --FCallDepth;
    if (!rr.Caller) {
        FStatus = FEntryStatus;
        return TKsFlow::kLeave;
    }
    return TKsFlow::kJump;
}

TKsExec::TKsFlow TKsExec::DoCallVar(const TKsInstr& in) {
    TKsOperandRef a;
    if (!Resolve<true>(in, 0, a)) return TKsFlow::kFailed;
    if (a.Type->BaseType != BASE_PROC_PTR) {
        Fail(in.End, ErTypeMismatch);
        return TKsFlow::kFailed;
    }
    const auto pp = KsLoad<TKsProcPtrValue>(a.Addr);
    FPosition = in.End;
    bool unwound = false;
    if (pp.ProcNo == 0 && pp.Data) {
        const TKsTypeRec* type = a.Type;
        const bool ok = GuardedCall(
            [&] { return NativeMethodCall && NativeMethodCall(*this, *type, pp.Code, pp.Data); }, unwound);
        return ok && !unwound ? TKsFlow::kNext : TKsFlow::kFailed;
    }
    if (pp.ProcNo >= FProcs.size() || static_cast<std::int32_t>(pp.ProcNo) == FMainProcIndex) {
        Fail(in.End, erOutOfProcRange);
        return TKsFlow::kFailed;
    }
    TKsProcRec* proc = FProcs[pp.ProcNo].get();
    if (proc->Internal) return EnterCall(proc, in.End) ? TKsFlow::kJump : TKsFlow::kFailed;
    const bool ok = CallImported(*static_cast<TKsExternalProcRec*>(proc), unwound);
    if (!ok) {
        // Through a procedural value a refusal always reads "Could not call
        // proc"; an error the handler recorded has unwound already and is
        // not raised twice.
        FErrorKind = erCouldNotCallProc;
        FErrorParam.clear();
        return TKsFlow::kFailed;
    }
    return unwound ? TKsFlow::kFailed : TKsFlow::kNext;
}

// ---------------------------------------------------------------------------
// The loop

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"

// Aligned to a cache line: where the linker happens to place it otherwise
// (any change elsewhere moves it) shifts its handlers across the decoder's
// windows, and a short loop's speed with them.
[[gnu::aligned(64)]] bool TKsExec::RunLoop(std::uint8_t /*entryStatus*/) {
    // The dispatch tables, filled once (label addresses do not change): one
    // by the decoded form, and one sending every instruction through the
    // per-instruction hook first (then to the single instruction, never a
    // fused sequence). Filling them on every entry would cost each host call.
    static void* plain[256];
    static void* hooked[256];
    static std::atomic<bool> filled{false};
    if (!filled.load(std::memory_order_acquire)) {
        static std::mutex filling;
        std::lock_guard<std::mutex> lock(filling);
        if (!filled.load(std::memory_order_relaxed)) {
            for (auto& t : plain) t = &&op_invalid;
            plain[OP_ASSIGN] = &&op_assign;
            plain[OP_CALC] = &&op_calc;
            plain[OP_PUSH] = &&op_push;
            plain[OP_PUSH_VAR] = &&op_push_var;
            plain[OP_POP] = &&op_pop;
            plain[OP_CALL] = &&op_call;
            plain[OP_JUMP] = &&op_jump;
            plain[OP_JUMP_TRUE] = &&op_jump_true;
            plain[OP_JUMP_FALSE] = &&op_jump_false;
            plain[OP_RETURN] = &&op_return;
            plain[OP_PUSH_TYPE] = &&op_push_type;
            plain[OP_COMPARE] = &&op_compare;
            plain[OP_CALL_VAR] = &&op_call_var;
            plain[OP_SET_REF] = &&op_set_ref;
            plain[OP_BOOL_NOT] = &&op_in_place;
            plain[OP_NEGATE] = &&op_in_place;
            plain[OP_SET_FLAG] = &&op_set_flag;
            plain[OP_JUMP_FLAG] = &&op_jump_flag;
            plain[OP_PUSH_EH] = &&op_push_eh;
            plain[OP_POP_EH] = &&op_pop_eh;
            plain[OP_BIT_NOT] = &&op_in_place;
            plain[OP_SET_COPY] = &&op_set_copy;
            plain[OP_INC] = &&op_inc;
            plain[OP_DEC] = &&op_inc;
            plain[OP_POP_JUMP] = &&op_pop_jump;
            plain[OP_POP2_JUMP] = &&op_pop_jump;
            plain[OP_NOP] = &&op_nop;
#define KS_PSEUDO_HANDLER(name, layout, handler, plainOp) plain[name] = &&handler;
            KS_PSEUDO_OPS(KS_PSEUDO_HANDLER)
#undef KS_PSEUDO_HANDLER
            for (auto& t : hooked) t = &&hook_;
            plain[XOP_LINK] = hooked[XOP_LINK] = &&op_link;
            filled.store(true, std::memory_order_release);
        }
    }
    void* const* const table = NeedsInstructionHook() ? hooked : plain;
    void* const* const single = plain;
    TKsOperandRef a, b, c;
    TKsInstr* ip = InstrAt(FCurrentProc, FPosition);
    if (!ip) {
        Fail(FPosition, erOutOfMemory);
        goto leave;
    }

// The typed and quick forms of single instructions run only without the
// hook: a hooked run takes the general routines for every instruction, so
// that running a program both ways checks the one against the other.
#define KS_TYPED (table == plain)
#define KS_DISPATCH() goto* table[ip->Fast]
#define KS_NEXT()          \
    do {                   \
        ip = ip->Next;     \
        KS_DISPATCH();     \
    } while (0)
#define KS_JUMP()                                    \
    do {                                             \
        if (ip->Back && !TakeStep()) goto step_limit; \
        ip = ip->Jump;                               \
        KS_DISPATCH();                               \
    } while (0)
// A fused loop step, once its counter has moved: the jump it runs (Link)
// may go back, and a spent budget stops at that jump, as the single
// instructions would.
#define KS_LOOP_STEP()                             \
    do {                                           \
        if (ip->Link->Back && !TakeStep()) {       \
            ip = ip->Link;                         \
            goto step_limit;                       \
        }                                          \
    } while (0)
#define KS_GOTO_POSITION()                           \
    do {                                             \
        ip = InstrAt(FCurrentProc, FPosition);       \
        if (!ip) goto leave;                         \
        KS_DISPATCH();                               \
    } while (0)
// What the fast form hands back runs by its own form, never into the fast
// form again (it may be the very instruction it came in at).
#define KS_AFTER_FAST() \
    goto* table[ip->Fast == XOP_FAST_ENTER || ip->Fast == XOP_FAST_PROBE || ip->Fast == XOP_FAST_RESUME ? ip->FastSaved : ip->Fast]
#define KS_FLOW(flow)                                \
    do {                                             \
        switch (flow) {                              \
            case TKsFlow::kNext: KS_NEXT();                   \
            case TKsFlow::kJump: KS_GOTO_POSITION();          \
            case TKsFlow::kLeave: goto leave;                 \
            default: goto failed;                    \
        }                                            \
    } while (0)

    KS_DISPATCH();

hook_: {
    const std::uint32_t unwindBefore = FUnwindSerial;
    FPosition = ip->Pos;
    ++FHostCode;
    BeforeInstruction();
    if (FUnwindSerial != unwindBefore) goto failed;
    if (FStatus != STATUS_RUNNING) goto leave;
    goto* single[ip->Op];
}

// The first instruction of a procedure: run by the fast form when it is
// simple (decided the first time) and its frame allows. What the fast form
// hands back is dispatched by its own form, never into the fast form again
// (it may be this very instruction).
op_fast_probe:
    ip->Fast = FastDecide(FCurrentProc) ? XOP_FAST_ENTER : ip->FastSaved;
    KS_DISPATCH();

op_fast_enter:
    // A call the host made (an event) runs its own frame in the ordinary
    // loop: entering the window costs more than a short procedure's run,
    // and the simple functions it calls still run fast.
    if (FCallDepth == 0) goto* table[ip->FastSaved];
    ip = EnterFast(*ip);
    KS_AFTER_FAST();

// The call goes back to the fast form after instructions it does not take,
// when the frame on the run stack is as its shape there says.
op_fast_resume:
    ip = ResumeFast(*ip);
    KS_AFTER_FAST();

op_link:
    ip = InstrAt(FCurrentProc, ip->Pos);
    if (!ip) goto leave;
    KS_DISPATCH();

op_assign: {
    void *x, *y;
    if (QuickInt32(*ip, 0, FRunStack, FFrameBase, x) && QuickInt32(*ip, 1, FRunStack, FFrameBase, y)) {
        std::memcpy(x, y, 4);
        KS_NEXT();
    }
}
    if (!Resolve<true>(*ip, 0, a) || !Resolve<true>(*ip, 1, b)) goto failed;
    if (a.Type->BaseType == b.Type->BaseType) {
        if (const std::uint32_t width = PlainCopyWidth(a.Type->BaseType)) {
            std::memmove(a.Addr, b.Addr, width);
            KS_NEXT();
        }
    }
    if (KS_TYPED && typed::Assign(a.Addr, a.Type->BaseType, b.Addr, b.Type->BaseType)) KS_NEXT();
    FPosition = ip->End;
    if (!AssignValue(a.Addr, b.Addr, a.Type, b.Type)) goto failed;
    KS_NEXT();

op_calc: {
    void *px, *py;
    if (ip->Sub <= CALC_MOD && QuickInt32(*ip, 0, FRunStack, FFrameBase, px) &&
        QuickInt32(*ip, 1, FRunStack, FFrameBase, py)) {
        const auto x = KsLoad<std::uint32_t>(px);
        const auto y = KsLoad<std::uint32_t>(py);
        if (ip->Sub <= CALC_MUL) {
            KsStore(px, WrappingCalc(ip->Sub, x, y));
            KS_NEXT();
        }
        // Division by 0 and the one quotient that overflows take the general rules.
        const auto sx = static_cast<std::int32_t>(x), sy = static_cast<std::int32_t>(y);
        if (PlainDivision(sx, sy)) {
            KsStore(px, ip->Sub == CALC_DIV ? sx / sy : sx % sy);
            KS_NEXT();
        }
    }
}
    if (!Resolve<true>(*ip, 0, a) || !Resolve<true>(*ip, 1, b)) goto failed;
    if (KS_TYPED && typed::Calc(a.Addr, a.Type->BaseType, b.Addr, b.Type->BaseType, ip->Sub)) KS_NEXT();
    FPosition = ip->End;
    if (!CalculateValues(a.Addr, b.Addr, a.Type, b.Type, ip->Sub)) goto failed;
    KS_NEXT();

op_push: {
    if (!Resolve<true>(*ip, 0, a)) goto failed;
    void* entry = PushValue(a.Type, ip->End);
    if (!entry) goto failed;
    if (const std::uint32_t width = PlainCopyWidth(a.Type->BaseType)) {
        std::memcpy(TKsStack::EntryValue(entry), a.Addr, width);
        KS_NEXT();
    }
    if (KS_TYPED && typed::Assign(TKsStack::EntryValue(entry), a.Type->BaseType, a.Addr, a.Type->BaseType)) KS_NEXT();
    FPosition = ip->End;
    if (!AssignValue(TKsStack::EntryValue(entry), a.Addr, a.Type, a.Type)) goto failed;
    KS_NEXT();
}

op_push_var:
    if (!QuickPushVar(*ip) && !DoPushVar(*ip)) goto failed;
    KS_NEXT();

op_pop:
    if (!PopValue(ip->End)) goto failed;
    KS_NEXT();

op_pop_jump:
    if (!PopValue(ip->End) || (ip->Op == OP_POP2_JUMP && !PopValue(ip->End))) goto failed;
    KS_JUMP();

op_call: {
    if (!TakeStep()) goto step_limit;
    auto* proc = static_cast<TKsProcRec*>(ip->ArgRec);
    if (proc->Internal) {
        if (!EnterCall(proc, ip->End)) goto failed;
        // The callee's first instruction, found once.
        ip = ip->Jump ? ip->Jump : (ip->Jump = InstrAt(proc, 0));
        KS_DISPATCH();
    }
    FPosition = ip->End;
    TKsProcRec* const here = FCurrentProc;
    bool unwound = false;
    if (!CallImported(*static_cast<TKsExternalProcRec*>(proc), unwound) || unwound) goto failed;
    if (FStatus != STATUS_RUNNING) {
        FPosition = ip->End;
        goto leave;
    }
    if (FCurrentProc != here) KS_GOTO_POSITION();
    KS_NEXT();
}

op_call_var: {
    if (!TakeStep()) goto step_limit;
    TKsProcRec* const here = FCurrentProc;
    const TKsFlow flow = DoCallVar(*ip);
    if (flow == TKsFlow::kNext) {
        if (FStatus != STATUS_RUNNING) {
            FPosition = ip->End;
            goto leave;
        }
        if (FCurrentProc != here) KS_GOTO_POSITION();
    }
    KS_FLOW(flow);
}

op_jump:
    KS_JUMP();

op_jump_true:
op_jump_false: {
    void* flag;
    if (QuickFlag(*ip, FRunStack, FFrameBase, flag)) {
        if ((KsLoad<std::uint8_t>(flag) != 0) == (ip->Op == OP_JUMP_TRUE)) KS_JUMP();
        KS_NEXT();
    }
    if (!Resolve<true>(*ip, 0, a)) goto failed;
    if (!IsSmallIntCode(a.Type->BaseType)) {
        Fail(ip->End, erInvalidType);
        goto failed;
    }
    if (SmallIntNonZero(a.Addr, a.Type->BaseType) == (ip->Op == OP_JUMP_TRUE)) KS_JUMP();
    KS_NEXT();
}

op_return: {
    // A return to a calling script procedure, or to the host that made the
    // call, with no protected section open (a host boundary under it ends
    // DoReturn's search at once, so every call inside a host-initiated one
    // returns this way too).
    if ((FExceptionFrames.empty() || !FExceptionFrames.back().Proc) && FFrameBase >= 0) {
        const auto base = static_cast<std::uint32_t>(FFrameBase);
        if (FRunStack.Count() > base + 1) FRunStack.PopTo(base + 1);
        void* entry = FRunStack.ItemAt(base);
        if (entry && TKsStack::EntryType(entry)->BaseType == BASE_RETURN) {
            const auto rr = KsLoad<TKsReturnRecord>(TKsStack::EntryValue(entry));
            FCurrentProc = rr.Caller;
            FPosition = rr.ReturnPosition;
            FFrameBase = rr.CallerFrameBase;
            if (FCallDepth > 0) --FCallDepth;
            if (!rr.Caller) {
                // Back at the host that made the call (only CallScriptProc
                // makes such a record): it pops the record with the
                // references it pushed.
                FStatus = FEntryStatus;
                goto leave;
            }
            ip = InstrAt(rr.Caller, rr.ReturnPosition);
            if (!ip) {
                FRunStack.Pop();
                goto leave;
            }
            // The caller's pops of its arguments and of the result's reference
            // (what a call is followed by) go with the return record, when
            // each would pop a value.
            const std::uint32_t pops = table != plain ? 0 : ip->Fast == XOP_POPN ? ip->Count : ip->Fast == OP_POP ? 1 : 0;
            if (pops && base >= pops && FRunStack.PopFrameTo(base - pops, base)) {
                ip = pops > 1 ? ip->Link : ip->Next;
            } else {
                FRunStack.PopTo(base);
            }
            KS_DISPATCH();
        }
    }
    const TKsFlow flow = DoReturn(*ip);
    KS_FLOW(flow);
}

op_push_type:
    if (!PushTypeOf(*ip)) goto failed;
    KS_NEXT();

op_ref_chain: {
    if (!PushTypeOf(*ip)) goto failed;
    const std::uint32_t slot = FRunStack.Count() - 1;
    const std::uint32_t steps = ip->Count;
    ip = ip->Link;   // its OP_SET_REF to a variable, as it is
    if (static_cast<std::uint32_t>(FFrameBase) + ip->Opnd[0].Var != slot) KS_DISPATCH();
    if (TKsInstr* next = RefChainFromVariable(ip, steps, slot)) {
        ip = next;
        KS_DISPATCH();
    }
    if (!DoSetRef(*ip)) goto failed;
    ip = RefChainSteps(ip->Next, steps, slot);
    KS_DISPATCH();
}

op_elem_use:
    if (TKsInstr* next = ElemUse(ip)) {
        ip = next;
        KS_DISPATCH();
    }
    goto op_ref_chain;

op_elem_if: {
    bool r;
    if (!ElemCondition(ip, r)) goto op_push_type;
    FConditionFlag = r != (ip->Sub != 0);
    ip = ip->Link2;
    if (FConditionFlag) KS_JUMP();
    KS_NEXT();
}

op_elem_dest: {
    TKsInstr* const next = ElemDest(ip);
    if (!next) goto op_ref_chain;
    if (!PushTypeOf(*ip)) goto failed;
    FElemDest.Store = ip->Link2;
    FElemDest.Serial = FRunStack.SerialAt(FRunStack.Count() - 1);
    ip = next;
    KS_DISPATCH();
}

op_elem_store:
    // Only in the run its XOP_ELEM_DEST started: that very entry still
    // there, still empty (an OP_SET_REF has put nothing in it).
    if (FElemDest.Store == ip) {
        FElemDest.Store = nullptr;
        const std::uint32_t at = static_cast<std::uint32_t>(FFrameBase) + ip->Opnd[0].Var;
        if (FRunStack.SerialAt(at) == FElemDest.Serial &&
            !KsLoad<void*>(TKsStack::EntryValue(FRunStack.ItemAt(at)))) {
            if (ElemStore(*ip)) KS_NEXT();
            // The general routine, on the reference the chain would have
            // made; from now on the chain is made that way (see ElemUse).
            SetPointerValue(TKsStack::EntryValue(FRunStack.ItemAt(at)), FElemDest.Ref);
            ip->Link->Fast = XOP_REF_CHAIN;
        }
    }
    if (ip->Op == OP_ASSIGN) goto op_assign;
    goto op_calc;

op_compare:
    if (QuickCompareInt32(*ip, FRunStack, FFrameBase)) KS_NEXT();
    if (!Resolve<true>(*ip, 0, a) || !Resolve<true>(*ip, 1, b) || !Resolve<true>(*ip, 2, c)) goto failed;
    if (bool r; KS_TYPED && typed::Compare(b.Addr, b.Type->BaseType, c.Addr, c.Type->BaseType, ip->Sub, r) &&
                typed::StoreFlag(a.Addr, a.Type->BaseType, r))
        KS_NEXT();
    FPosition = ip->End;
    if (!CompareValues(b.Addr, c.Addr, a.Addr, b.Type, c.Type, a.Type, ip->Sub)) goto failed;
    KS_NEXT();

op_set_ref:
    if (!(KS_TYPED && QuickSetRef(*ip)) && !DoSetRef(*ip)) goto failed;
    KS_NEXT();

op_set_copy:
    if (!DoSetCopy(*ip)) goto failed;
    KS_NEXT();

op_in_place: {
    if (!Resolve<true>(*ip, 0, a)) goto failed;
    if (a.Origin == KS_ORIGIN_CONST) KS_NEXT();   // a constant's result is discarded
    if (KS_TYPED && typed::InPlace(a.Addr, a.Type->BaseType, ip->Op)) KS_NEXT();
    FPosition = ip->End;
    const bool ok = ip->Op == OP_NEGATE    ? NegateValue(a.Addr, a.Type)
                    : ip->Op == OP_BOOL_NOT ? LogicalNotValue(a.Addr, a.Type)
                                            : BitNotValue(a.Addr, a.Type);
    if (!ok) goto failed;
    KS_NEXT();
}

op_set_flag:
    if (!Resolve<true>(*ip, 0, a)) goto failed;
    if (!IsSmallIntCode(a.Type->BaseType)) {
        Fail(ip->End, erInvalidType);
        goto failed;
    }
    FConditionFlag = SmallIntNonZero(a.Addr, a.Type->BaseType) != (ip->Sub != 0);
    KS_NEXT();

op_jump_flag:
    if (FConditionFlag) KS_JUMP();
    KS_NEXT();

op_push_eh:
    FExceptionFrames.push_back({FCurrentProc, FFrameBase, FRunStack.Count(), ip->Eh[0], ip->Eh[1], ip->Eh[2],
                                ip->Eh[3], FCallDepth, false});
    KS_NEXT();

op_pop_eh: {
    const TKsFlow flow = DoPopEh(*ip);
    // The end of a part jumps to the next part or past the section, which
    // byte code may place anywhere: a step.
    if (flow == TKsFlow::kJump && !TakeStep()) goto step_limit;
    KS_FLOW(flow);
}

op_inc: {
    void* x;
    if (QuickInt32(*ip, 0, FRunStack, FFrameBase, x)) {
        KsStore(x, KsLoad<std::uint32_t>(x) + (ip->Op == OP_INC ? 1u : 0xFFFFFFFFu));
        KS_NEXT();
    }
}
    if (!Resolve<true>(*ip, 0, a)) goto failed;
    if (a.Type->BaseType == BASE_S32) {
        KsStore(a.Addr, KsLoad<std::uint32_t>(a.Addr) + (ip->Op == OP_INC ? 1u : 0xFFFFFFFFu));
        KS_NEXT();
    }
    if (!DoIncDec(a.Addr, a.Type, ip->Op == OP_INC ? 1 : -1)) {
        Fail(ip->End, ErTypeMismatch);
        goto failed;
    }
    KS_NEXT();

op_nop:
    KS_NEXT();

op_assign_i32:
    std::memcpy(ip->Opnd[0].Value, ip->Opnd[1].Value, 4);
    KS_NEXT();

op_calc_i32: {
    std::uint32_t x, y;
    std::memcpy(&x, ip->Opnd[0].Value, 4);
    std::memcpy(&y, ip->Opnd[1].Value, 4);
    x = WrappingCalc(ip->Sub, x, y);
    std::memcpy(ip->Opnd[0].Value, &x, 4);
    KS_NEXT();
}

op_inc_i32: {
    std::uint32_t x;
    std::memcpy(&x, ip->Opnd[0].Value, 4);
    x += ip->Sub ? 1u : 0xFFFFFFFFu;
    std::memcpy(ip->Opnd[0].Value, &x, 4);
    KS_NEXT();
}

op_compare_i32: {
    if (!Resolve<true>(*ip, 0, a)) goto failed;
    const bool r = KsOrdered<std::int32_t>(KsLoad<std::int32_t>(ip->Opnd[1].Value), KsLoad<std::int32_t>(ip->Opnd[2].Value),
                                ip->Sub);
    if (a.Type->BaseType == BASE_U8) {
        KsStore<std::uint8_t>(a.Addr, r ? 1 : 0);
        KS_NEXT();
    }
    FPosition = ip->End;   // a destination of another type: the general rules
    if (!CompareValues(ip->Opnd[1].Value, ip->Opnd[2].Value, a.Addr, ip->Opnd[1].Type, ip->Opnd[2].Type, a.Type,
                       ip->Sub))
        goto failed;
    KS_NEXT();
}

// ---- Fused sequences (see uKsExecCode.h): never reached with the hook on.

op_cmp_jump: {
    void *flag = nullptr, *x, *y;
    const TKsDecodedOperand& f = ip->Opnd[0];
    const std::uint32_t slot = static_cast<std::uint32_t>(FFrameBase) + f.Var;
    if (f.Loc == LOC_STACK && FRunStack.IsLive(slot, ip->CacheSerial)) {
        flag = ip->CacheAddr;
    } else if (void* found; QuickFlag(*ip, FRunStack, FFrameBase, found)) {
        flag = found;
        if (f.Loc == LOC_STACK && FlagIsCacheable(FRunStack, slot)) {
            ip->CacheSerial = FRunStack.SerialAt(slot);
            ip->CacheAddr = flag;
        }
    }
    if (flag && ip->Sub <= CMP_EQ && QuickInt32(*ip, 1, FRunStack, FFrameBase, x) &&
        QuickInt32(*ip, 2, FRunStack, FFrameBase, y)) {
        const bool r = QuickCompare(KsLoad<std::int32_t>(x), KsLoad<std::int32_t>(y), ip->CompareMask);
        KsStore<std::uint8_t>(flag, r ? 1 : 0);
        ip = ip->Link;
        if (!r) KS_JUMP();
        KS_NEXT();
    }
    if (!Resolve<true>(*ip, 0, a) || !Resolve<true>(*ip, 1, b) || !Resolve<true>(*ip, 2, c)) goto failed;
    if (bool r; a.Type->BaseType == BASE_U8 &&
                typed::Compare(b.Addr, b.Type->BaseType, c.Addr, c.Type->BaseType, ip->Sub, r)) {
        KsStore<std::uint8_t>(a.Addr, r ? 1 : 0);
        ip = ip->Link;
        if (!r) KS_JUMP();
        KS_NEXT();
    }
    FPosition = ip->End;
    if (!CompareValues(b.Addr, c.Addr, a.Addr, b.Type, c.Type, a.Type, ip->Sub)) goto failed;
    ip = ip->Link;
    goto op_jump_false;
}

op_cmp_jump_i32: {
    void* flag = nullptr;
    const std::uint32_t slot = static_cast<std::uint32_t>(FFrameBase) + ip->Opnd[0].Var;
    if (ip->Opnd[0].Loc == LOC_STACK && FRunStack.IsLive(slot, ip->CacheSerial)) {
        flag = ip->CacheAddr;
    } else if (void* found; QuickFlag(*ip, FRunStack, FFrameBase, found)) {
        flag = found;
        if (ip->Opnd[0].Loc == LOC_STACK && FlagIsCacheable(FRunStack, slot)) {
            ip->CacheSerial = FRunStack.SerialAt(slot);
            ip->CacheAddr = flag;
        }
    } else {
        goto op_cmp_jump;
    }
    const bool r = QuickCompare(KsLoad<std::int32_t>(ip->Opnd[1].Value), KsLoad<std::int32_t>(ip->Opnd[2].Value),
                                ip->CompareMask);
    KsStore<std::uint8_t>(flag, r ? 1 : 0);
    ip = ip->Link;
    if (!r) KS_JUMP();
    KS_NEXT();
}

op_for_step_i32: {
    // The counter stays in a register from the step to the test. The test's
    // flag is written only when the loop ends: while it goes on, nothing but
    // the fused jump reads it (the hook, which could look, turns fusion off).
    void* counter = ip->Opnd[0].Value;
    const std::uint32_t x = KsLoad<std::uint32_t>(counter) + (ip->Count ? 1u : 0xFFFFFFFFu);
    KsStore(counter, x);
    KS_LOOP_STEP();
    TKsInstr* test = ip->Link2;
    if (QuickCompare(static_cast<std::int32_t>(x), KsLoad<std::int32_t>(test->Opnd[2].Value), test->CompareMask)) {
        ip = test->Link->Next;
        KS_DISPATCH();
    }
    ip = test;
    goto op_cmp_jump_i32;
}

op_for_i32: {
    void* counter = ip->Opnd[0].Value;
    const bool up = ip->Count != 0;
    const std::int32_t x = static_cast<std::int32_t>(KsLoad<std::uint32_t>(counter) + (up ? 1u : 0xFFFFFFFFu));
    KsStore(counter, x);
    KS_LOOP_STEP();
    const std::int32_t end = KsLoad<std::int32_t>(ip->Opnd[1].Value);
    if (up ? x <= end : x >= end) {
        ip = ip->Jump;
        KS_DISPATCH();
    }
    ip = ip->Link2;
    goto op_cmp_jump_i32;
}

op_inc_jump_i32: {
    void* x = ip->Opnd[0].Value;
    KsStore(x, KsLoad<std::uint32_t>(x) + (ip->Count ? 1u : 0xFFFFFFFFu));
    KS_LOOP_STEP();
    ip = ip->Link->Jump;
    if (ip->Fast == XOP_CMP_JUMP_I32) goto op_cmp_jump_i32;   // the test of a loop
    if (ip->Fast == XOP_CMP_JUMP) goto op_cmp_jump;
    goto* table[ip->Fast];
}

op_inc_jump:
    if (void* x; QuickInt32(*ip, 0, FRunStack, FFrameBase, x)) {
        KsStore(x, KsLoad<std::uint32_t>(x) + (ip->Count ? 1u : 0xFFFFFFFFu));
    } else if (!Resolve<true>(*ip, 0, a)) {
        goto failed;
    } else if (a.Type->BaseType == BASE_S32) {
        KsStore(a.Addr, KsLoad<std::uint32_t>(a.Addr) + (ip->Count ? 1u : 0xFFFFFFFFu));
    } else if (!DoIncDec(a.Addr, a.Type, ip->Count ? 1 : -1)) {
        Fail(ip->End, ErTypeMismatch);
        goto failed;
    }
    KS_LOOP_STEP();
    ip = ip->Link->Jump;
    if (ip->Fast == XOP_CMP_JUMP) goto op_cmp_jump;   // the test of a loop
    if (ip->Fast == XOP_CMP_JUMP_I32) goto op_cmp_jump_i32;
    goto* table[ip->Fast];

op_if: {
    // Without the flag on the run stack where the shortcut applies.
    const TKsInstr& test = *ip->Link;
    if (static_cast<std::uint32_t>(FFrameBase) + test.Opnd[0].Var != FRunStack.Count()) goto* table[ip->Op];
    bool r;
    if (ip->Count == 1) {
        void *x, *y;
        if (test.Sub > CMP_EQ || !QuickInt32(test, 1, FRunStack, FFrameBase, x) ||
            !QuickInt32(test, 2, FRunStack, FFrameBase, y))
            goto* table[ip->Op];
        r = QuickCompare(KsLoad<std::int32_t>(x), KsLoad<std::int32_t>(y), test.CompareMask);
    } else {
        if (!Resolve<true>(test, 1, b)) goto failed;
        if (!IsSmallIntCode(b.Type->BaseType)) goto* table[ip->Op];
        // What the flag would hold: the value cut to the flag's width.
        std::uint64_t v = static_cast<std::uint64_t>(IntegerValue(b.Addr, b.Type->BaseType));
        switch (static_cast<const TKsTypeRec*>(ip->ArgRec)->BaseType) {
            case BASE_U8:
            case BASE_S8: v &= 0xFF; break;
            case BASE_U16:
            case BASE_S16: v &= 0xFFFF; break;
            default: v &= 0xFFFFFFFF; break;
        }
        r = v != 0;
    }
    FConditionFlag = r != (ip->Sub != 0);
    ip = ip->Link2;
    if (FConditionFlag) KS_JUMP();
    KS_NEXT();
}

op_pop_n:
    if (const std::uint32_t count = FRunStack.Count(); count >= ip->Count && FRunStack.PopPlainTo(count - ip->Count, count)) {
        ip = ip->Link;
        KS_DISPATCH();
    }
    for (std::uint32_t k = 0; k < ip->Count; ++k)
        if (!PopValue(ip->Pos + k + 1)) goto failed;
    ip = ip->Link;
    KS_DISPATCH();

op_assign_calc: {
    // LongInt values: the calculation's other operand is read once the
    // assignment is done (it may be the variable itself).
    void *x, *y, *z;
    if (QuickInt32(*ip, 0, FRunStack, FFrameBase, x) && QuickInt32(*ip, 1, FRunStack, FFrameBase, y)) {
        const std::uint32_t v = KsLoad<std::uint32_t>(y);
        KsStore(x, v);
        const TKsInstr& calc = *ip->Link;
        if (QuickInt32(calc, 1, FRunStack, FFrameBase, z)) {
            const auto w = KsLoad<std::uint32_t>(z);
            KsStore(x, calc.Sub == CALC_ADD ? v + w : calc.Sub == CALC_SUB ? v - w : v * w);
            ip = calc.Next;
            KS_DISPATCH();
        }
        KS_NEXT();
    }
}
    goto op_assign;

op_args_call: {
    // See XOP_ARGS_CALL: a simple callee with a step left, below the
    // call-depth limit and with the first argument's slot the next entry
    // (as the pushes need), gets the arguments' values in its window.
    TKsInstr* const pushVar = ip->Link2;
    TKsInstr* const call = pushVar->Link;
    if (pushVar->Fast == XOP_HOST_CALL) {
        switch (HostCallValues(*ip)) {
            case TKsArgsCall::ARGS_DONE:
                ip = call->Next->Link;   // past the pops
                KS_DISPATCH();
            case TKsArgsCall::ARGS_FAILED: goto failed;
            case TKsArgsCall::ARGS_LEFT:
                FPosition = call->End;
                goto leave;
            case TKsArgsCall::ARGS_MOVED: KS_GOTO_POSITION();
            default: break;   // not so: the instructions one by one
        }
        if (ip->Op == OP_PUSH) goto op_push_fixed;
        goto op_push_assign;
    }
    if (!call->Jump) call->Jump = InstrAt(static_cast<TKsProcRec*>(call->ArgRec), 0);   // as the call would find it
    if (call->Jump && call->Jump->Fast == XOP_FAST_ENTER && FStepsLeft != 0 && FCallDepth < MAX_CALL_DEPTH) {
        std::uint32_t values[8];
        const TKsInstr* at = ip;
        const std::uint32_t slot = FRunStack.Count() - static_cast<std::uint32_t>(FFrameBase);
        bool inPlace = true;
        for (std::uint32_t j = 0; j < ip->Sub; ++j, at = at->Link->Next) {
            inPlace = inPlace && at->Link->Opnd[0].Var == slot + j;
            values[j] = KsLoad<std::uint32_t>(at->Link->Opnd[1].Value);
        }
        if (TKsInstr* next = inPlace ? CallFast(*pushVar, pushVar->Opnd[0].Value, ip, values) : nullptr) {
            ip = next;
            KS_AFTER_FAST();
        }
    }
}
    // fall through: the pushes one by one

op_push_assign: {
    auto* type = static_cast<TKsTypeRec*>(ip->ArgRec);
    if (ip->Count) {
        // A LongInt argument (the assignment's destination is the entry
        // about to be pushed) stored as the entry's one value word.
        const TKsInstr& assign = *ip->Link;
        void* y;
        if (static_cast<std::uint32_t>(FFrameBase) + assign.Opnd[0].Var == FRunStack.Count() &&
            QuickInt32(assign, 1, FRunStack, FFrameBase, y)) {
            if (auto* entry = static_cast<std::uint8_t*>(FRunStack.TryPushSized<false>(type, ip->EntrySize))) {
                const std::uint64_t word = KsLoad<std::uint32_t>(y);
                KsStore(entry + TYPED_VALUE_HEADER, word);
                ip = assign.Next;
                KS_DISPATCH();
            }
        }
    }
    void* entry = PushTypeOf(*ip);
    if (!entry) goto failed;
    ip = ip->Link;
    // An argument: a LongInt assigned into the entry just pushed (the slot
    // its destination names is the top one) is stored there at once.
    const TKsDecodedOperand& d = ip->Opnd[0];
    void* y;
    if (type->BaseType == BASE_S32 && d.Kind == OPND_VAR && d.Loc == LOC_STACK &&
        static_cast<std::uint32_t>(FFrameBase) + d.Var == FRunStack.Count() - 1 &&
        QuickInt32(*ip, 1, FRunStack, FFrameBase, y)) {
        std::memcpy(TKsStack::EntryValue(entry), y, 4);
        KS_NEXT();
    }
    goto op_assign;
}

op_pushvar_call: {
    // A script function's call: the reference to its result and the return
    // record pushed together, where the reference is one QuickPushVar makes.
    TKsInstr* const call = ip->Link;
    auto* const proc = static_cast<TKsProcRec*>(call->ArgRec);
    const TKsDecodedOperand& o = ip->Opnd[0];
    // A simple function with its result in a LongInt global: the fast form at
    // once (uKsExecFast.h).
    if (o.Quick == QUICK_INT32 && o.Kind == OPND_VAR && call->Jump && call->Jump->Fast == XOP_FAST_ENTER &&
        FStepsLeft != 0 && FCallDepth < MAX_CALL_DEPTH)
        if (TKsInstr* next = CallFast(*ip, o.Value)) {
            ip = next;
            KS_AFTER_FAST();
        }
    if (proc->Internal && FStepsLeft != 0 && FCallDepth < MAX_CALL_DEPTH && FPointerEntrySize && o.Kind == OPND_VAR) {
        // What the reference refers to: a global, a slot of this frame, or
        // (a reference in that slot) what that refers to, when it is live.
        void* target = nullptr;
        TKsTypeRec* targetType = nullptr;
        const void* passOn = nullptr;
        std::uint32_t index = 0;
        if (o.Loc == LOC_GLOBAL) {
            if (o.Type->BaseType != BASE_POINTER) {
                target = o.Value;
                targetType = o.Type;
            }
        } else {
            index = static_cast<std::uint32_t>(FFrameBase) + o.Var;
            if (void* slot = FRunStack.ItemAt(index)) {
                TKsTypeRec* const type = TKsStack::EntryType(slot);
                if (type->BaseType != BASE_POINTER) {
                    target = TKsStack::EntryValue(slot);
                    targetType = type;
                } else {
                    const auto* pv = static_cast<const std::uint8_t*>(TKsStack::EntryValue(slot));
                    TKsLiveTarget t;
                    if (LiveRef(pv, t, TKsRefUse::kValue)) passOn = pv;
                }
            }
        }
        if (target || passOn) {
            // A simple function with a LongInt result: its fast form, which
            // writes the result in place (uKsExecFast.h).
            if (const TKsInstr* first = call->Jump; first && first->Fast == XOP_FAST_ENTER) {
                void* result = nullptr;
                if (target) {
                    if (targetType->BaseType == BASE_S32) result = target;
                } else if (KsLoad<TKsTypeRec*>(static_cast<const std::uint8_t*>(passOn) + offsetof(TKsPointerValue, TargetType))
                               ->BaseType == BASE_S32) {
                    result = KsLoad<void*>(static_cast<const std::uint8_t*>(passOn) + offsetof(TKsPointerValue, Target));
                }
                if (result)
                    if (TKsInstr* next = CallFast(*ip, result)) {
                        ip = next;
                        KS_AFTER_FAST();
                    }
            }
            if (auto* entry = static_cast<std::uint8_t*>(
                    FRunStack.TryPushPair(PointerType(), FPointerEntrySize, FReturnType.get(), FReturnEntrySize))) {
                --FStepsLeft;   // the call's step (there was one left)
                void* const ref = TKsStack::EntryValue(entry);
                if (passOn)
                    std::memcpy(ref, passOn, sizeof(TKsPointerValue));
                else if (o.Loc == LOC_GLOBAL)
                    StorePlainReference(ref, target, targetType, KS_ORIGIN_STATIC);
                else
                    StorePlainReference(ref, target, targetType, KS_ORIGIN_STACK,
                                        {&FRunStack, index, FRunStack.SerialAt(index)});
                KsStore(TKsStack::EntryValue(entry + FPointerEntrySize),
                        TKsReturnRecord{FCurrentProc, call->End, FFrameBase});
                FFrameBase = static_cast<std::int32_t>(FRunStack.Count() - 1);
                ++FCallDepth;
                FCurrentProc = proc;
                FPosition = 0;
                ip = call->Jump ? call->Jump : (call->Jump = InstrAt(proc, 0));
                KS_DISPATCH();
            }
        }
    }
    if (!QuickPushVar(*ip) && !DoPushVar(*ip)) goto failed;
    ip = ip->Link;
    goto op_call;
}

// ---- Host calls' forms (see XOP_PUSH_FIXED)

op_push_fixed: {
    // An argument from a global or constant: its value word stored into the
    // new entry whole (the bytes past the value are zero, as a push leaves them).
    const TKsDecodedOperand& o = ip->Opnd[0];
    if (auto* entry = static_cast<std::uint8_t*>(FRunStack.TryPushSized<false>(o.Type, ip->EntrySize))) {
        std::uint64_t word;
        switch (ip->Count) {
            case 1: word = KsLoad<std::uint8_t>(o.Value); break;
            case 2: word = KsLoad<std::uint16_t>(o.Value); break;
            case 4: word = KsLoad<std::uint32_t>(o.Value); break;
            default: word = KsLoad<std::uint64_t>(o.Value); break;
        }
        KsStore(entry + TYPED_VALUE_HEADER, word);
        KS_NEXT();
    }
    goto op_push;
}

op_host_call: {
    // The reference to the result, then the imported procedure's call as
    // op_call makes it; the pops after it follow at once.
    if (!QuickPushVar(*ip) && !DoPushVar(*ip)) goto failed;
    const TKsInstr* const push = ip;
    ip = ip->Link;
    if (!TakeStep()) goto step_limit;
    FPosition = ip->End;
    TKsProcRec* const here = FCurrentProc;
    bool unwound = false, quick = false;
    if (!CallImportedAt(*push, quick, unwound) || unwound) goto failed;
    if (FStatus != STATUS_RUNNING) {
        FPosition = ip->End;
        goto leave;
    }
    if (FCurrentProc != here) KS_GOTO_POSITION();
    // quick: the shortcut checked every entry the pops take (none holds
    // anything to let go of).
    ip = ip->Next;
    if (ip->Fast == XOP_POPN) {
        if (quick && ip->Count == push->Count) {
            FRunStack.DropTo(FRunStack.Count() - ip->Count);
            ip = ip->Link;
            KS_DISPATCH();
        }
        goto op_pop_n;
    }
    KS_DISPATCH();
}

op_builtin_call: {
    // Out of line, as the folded temporaries: in here its work costs the
    // loop's other handlers registers (bench_scripts' integer loop).
    TKsInstr* const next = BuiltinCallStep(ip);
    if (!next) goto op_call;   // which takes the step itself
    ip = next;
    KS_DISPATCH();
}

op_builtin_result: {
    TKsInstr* const next = BuiltinResultStep(ip);
    if (!next) goto op_host_call;
    ip = next;
    KS_DISPATCH();
}

op_builtin_args: {
    TKsInstr* const next = BuiltinArgsStep(ip);
    if (!next) goto* single[ip->Op];   // the push alone, the rest one by one
    ip = next;
    KS_DISPATCH();
}

// ---- Folded temporaries (see XOP_TEMP_CALC, XOP_CMP_POP_JUMP): never reached with the hook on. Run out
// of line: in here they would cost the loop's other handlers registers.

op_temp_calc: {
    bool alone = false;
    ip = TempCalc(ip, alone);
    if (!ip) goto failed;
    if (alone) goto* single[ip->Op];
    KS_DISPATCH();
}

op_cmp_pop_jump: {
    bool alone = false;
    ip = CmpPopJump(ip, alone);
    if (!ip) goto failed;
    if (alone) goto* single[ip->Op];
    goto op_jump_false;   // the jump as it is: its step and its reading of the flag
}

// ---- Blocks and "case" chains (see XOP_BLOCK, XOP_CASE): never reached with the hook on.

op_block: {
    TKsBlockEnd how;
    ip = RunBlock(ip, how);
    if (!ip) goto failed;
    if (how == TKsBlockEnd::kAlone) goto* single[ip->Op];
    if (how == TKsBlockEnd::kSaved) {
        // The block's own instruction (also where the fast form may come back).
        const bool own = ip->Fast == XOP_BLOCK || (ip->Fast == XOP_FAST_RESUME && ip->FastSaved == XOP_BLOCK);
        goto* table[own ? ip->Block->Saved : ip->Fast];
    }
    // The jump on the condition the block computed, as it is.
    if (ip->Fast == OP_JUMP_FLAG) goto op_jump_flag;
    if (ip->Fast == OP_JUMP_FALSE || ip->Fast == OP_JUMP_TRUE) goto op_jump_false;
    KS_DISPATCH();
}

op_case: {
    // Out of line, as the folded temporaries.
    TKsInstr* const next = CaseStep(ip);
    if (!next) goto op_cmp_jump;
    ip = next;
    KS_DISPATCH();
}

op_fail:
    for (std::uint32_t i = 0; i < ip->NumOperands; ++i) {
        const bool ok = (ip->FollowMask >> i) & 1 ? Resolve<true>(*ip, i, a) : Resolve<false>(*ip, i, a);
        if (!ok) goto failed;
    }
    Fail(ip->FailPos, static_cast<TKsException>(ip->FailKind));
    goto failed;

op_end:
    Fail(ip->Pos, ErOutOfRange);
    goto failed;

op_invalid:
    Fail(ip->Pos + 1, erInvalidOpcode);
    goto failed;

failed:
    // The error is recorded and unwound: go on where a protected section
    // took it (a step: such a jump may go back), else stop.
    if (FStatus == STATUS_RUNNING && !FExceptionFrames.empty()) {
        if (TakeStep()) KS_GOTO_POSITION();
        ReportStepLimit(FPosition);
        goto failed;
    }
    goto leave;

step_limit:
    ReportStepLimit(ip->Pos);
    goto failed;

leave:
    if (FStatus == STATUS_RUNNING) FStatus = STATUS_PAUSED;   // only when no code is left to run
    if (FStatus == STATUS_LOADED && FHostCallDepth == 0) {
        PopRunStackTo(0);
        while (FTemporaries.Count() > 0) FTemporaries.Pop();
        if (ResetGlobalsAfterRun) ResetGlobalsNow();
    }
    return FErrorKind == ErNoError;

#undef KS_TYPED
#undef KS_DISPATCH
#undef KS_NEXT
#undef KS_JUMP
#undef KS_GOTO_POSITION
#undef KS_FLOW
#undef KS_AFTER_FAST
#undef KS_LOOP_STEP
}

#pragma GCC diagnostic pop

}  // namespace korvex::ks
