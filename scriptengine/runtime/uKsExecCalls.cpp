// Calls out of the loop: host routines guarded against their errors and
// exceptions, built-ins' call plans where their arguments lie, the fused host
// call's values, and the instructions that end or leave a frame (return,
// except parts, calls through a procedural value).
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
#include "scriptengine/runtime/uKsExecInline.h"

namespace korvex::ks {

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

TKsExec::TKsArgsCall TKsExec::HostCallValues(const TKsInstr& first, const TKsInstr* resultPush, std::uint32_t* resultValue) {
    auto& proc = *static_cast<TKsExternalProcRec*>(static_cast<TKsProcRec*>(first.Callee));
    const TKsInstr& pushVar = *first.Link2;
    const std::uint32_t k = first.Sub;
    // The result's entry, when it is not pushed, would be at start.
    const std::uint32_t start = FRunStack.Count();
    const std::uint32_t count = start + (resultPush ? 1 : 0);
    const auto base = static_cast<std::uint32_t>(FFrameBase);
    // The step and the room for the entries the pushes would make, as they
    // would meet them.
    if (FStepsLeft == 0 || std::uint64_t{count} + k + 2 > TKsStack::MAX_ENTRIES) return TKsArgsCall::ARGS_NOT;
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
            if (base + assign.Opnd[0].Var != count + j) return TKsArgsCall::ARGS_NOT;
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
    if (resultPush) {
        if (base + o.Var != start) return TKsArgsCall::ARGS_NOT;
        index = start;
        *resultValue = 0;   // as the push leaves it
        result = {resultValue, static_cast<TKsTypeRec*>(resultPush->ArgRec), true};
    } else if (o.Loc != LOC_GLOBAL) {
        index = base + o.Var;
        if (index >= count) return TKsArgsCall::ARGS_NOT;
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
        if (resultPush) std::memcpy(TKsStack::EntryValue(FRunStack.Push(result.Type)), resultValue, 4);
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
    return CloseFrame(rr) ? TKsFlow::kJump : TKsFlow::kLeave;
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

}  // namespace korvex::ks
