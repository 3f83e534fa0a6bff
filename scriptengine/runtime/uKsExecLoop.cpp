// The instruction loop: computed-goto dispatch over the decoded form. The
// status is looked at only where it can change (after host calls, the
// per-instruction hook, returns and errors).
#include <cstring>
#include <new>

#include "scriptengine/runtime/uKsExec.h"
#include "scriptengine/runtime/uKsExecCode.h"

namespace korvex::ks {

namespace {

enum Flow { kNext, kJump, kLeave, kFailed };

bool CompareInt32(std::int32_t x, std::int32_t y, std::uint8_t code) {
    switch (code) {
        case CMP_GE: return x >= y;
        case CMP_LE: return x <= y;
        case CMP_GT: return x > y;
        case CMP_LT: return x < y;
        case CMP_NE: return x != y;
        default: return x == y;
    }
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

template <class F>
bool TKsExec::GuardedCall(F&& call, bool& unwound) {
    const std::uint32_t unwindBefore = FUnwindSerial;
    const std::uint32_t errorBefore = FErrorSerial;
    const TKsException kindBefore = FErrorKind;
    std::string paramBefore;
    TKsErrorObject objectBefore;
    const std::uint32_t procBefore = FErrorProc, positionBefore = FErrorPosition;
    if (kindBefore != ErNoError) {   // an except part is running: its error must survive the call
        paramBefore = FErrorParam;
        objectBefore = FErrorObject;
    }
    bool ok = false;
    try {
        ok = call();
    } catch (...) {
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

bool TKsExec::CallImported(TKsExternalProcRec& proc, bool& unwound) {
    return GuardedCall([&] { return proc.ProcPtr && proc.ProcPtr(*this, proc, FGlobals, FRunStack); }, unwound);
}

void* TKsExec::PushValue(TKsTypeRec* type, std::uint32_t errorPos) {
    try {
        return FRunStack.Push(type);
    } catch (const EKsRunError& e) {
        Fail(errorPos, e.Kind);
    } catch (const std::bad_alloc&) {
        Fail(errorPos, erOutOfMemory);
    }
    return nullptr;
}

// Pops one value; the return record of a frame is never popped this way.
bool TKsExec::PopValue(std::uint32_t errorPos) {
    const std::uint32_t n = FRunStack.Count();
    if (n == 0 || TKsStack::EntryType(FRunStack.ItemAt(n - 1))->BaseType == BASE_RETURN) {
        Fail(errorPos, erOutOfStackRange);
        return false;
    }
    FRunStack.Pop();
    return true;
}

bool TKsExec::EnterCall(TKsProcRec* proc, std::uint32_t returnPosition) {
    if (FCallDepth >= MAX_CALL_DEPTH) {
        Fail(returnPosition, erOutOfStackRange);
        return false;
    }
    void* entry = PushValue(FReturnType.get(), returnPosition);
    if (!entry) return false;
    KsStore(TKsStack::EntryValue(entry), TKsReturnRecord{FCurrentProc, returnPosition, FFrameBase});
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
        Fail(in.End, e.Kind);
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
int TKsExec::DoPopEh(const TKsInstr& in) {
    if (in.Sub > EH_END_SECOND_FINALLY) return kNext;
    if (FExceptionFrames.empty() || FExceptionFrames.back().Proc != FCurrentProc ||
        FExceptionFrames.back().FrameBase != FFrameBase) {
        Fail(in.End, ErOutOfRange);
        return kFailed;
    }
    TKsExceptionFrame& f = FExceptionFrames.back();
    auto jumpTo = [&](std::uint32_t& part, std::uint32_t mark) {
        FPosition = part;
        part = mark;
        return kJump;
    };
    auto leave = [&] {
        const std::uint32_t end = f.End;
        FExceptionFrames.pop_back();
        FPosition = FPendingReturn != EH_NONE ? FPendingReturn : end;
        return kJump;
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
                return kFailed;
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
                return kFailed;
            }
            return leave();
        }
    }
}

// A return runs the finally parts of this procedure's open sections first
// (coming back here after each) and drops every section it leaves.
int TKsExec::DoReturn(const TKsInstr& in) {
    FPendingReturn = in.Pos;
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
            return kJump;
        }
        if (f.SecondFinally != EH_NONE) {
            FPosition = f.SecondFinally;
            f.SecondFinally = EH_NONE;
            return kJump;
        }
        const bool error = f.Unwinding && FErrorKind != ErNoError;
        FExceptionFrames.pop_back();
        if (error) {   // an exit out of a finally part that runs for an error: the error goes on
            FPendingReturn = EH_NONE;
            RaiseAgain();
            return kFailed;
        }
    }
    FPendingReturn = EH_NONE;
    if (FFrameBase == -1) {
        FStatus = FEntryStatus;
        return kLeave;
    }
    PopRunStackTo(static_cast<std::uint32_t>(FFrameBase) + 1);
    void* entry = FRunStack.ItemAt(static_cast<std::uint32_t>(FFrameBase));
    if (!entry) {
        FStatus = FEntryStatus;
        return kLeave;
    }
    if (TKsStack::EntryType(entry)->BaseType != BASE_RETURN) {
        Fail(in.End, erOutOfStackRange);
        return kFailed;
    }
    const auto rr = KsLoad<TKsReturnRecord>(TKsStack::EntryValue(entry));
    FRunStack.Pop();
    FCurrentProc = rr.Caller;
    FPosition = rr.ReturnPosition;
    FFrameBase = rr.CallerFrameBase;
    if (FCallDepth > 0) --FCallDepth;
    if (!rr.Caller) {
        FStatus = FEntryStatus;
        return kLeave;
    }
    return kJump;
}

int TKsExec::DoCallVar(const TKsInstr& in) {
    TKsOperandRef a;
    if (!Resolve<true>(in, 0, a)) return kFailed;
    if (a.Type->BaseType != BASE_PROC_PTR) {
        Fail(in.End, ErTypeMismatch);
        return kFailed;
    }
    const auto pp = KsLoad<TKsProcPtrValue>(a.Addr);
    FPosition = in.End;
    bool unwound = false;
    if (pp.ProcNo == 0 && pp.Data) {
        const TKsTypeRec* type = a.Type;
        const bool ok = GuardedCall(
            [&] { return NativeMethodCall && NativeMethodCall(*this, *type, pp.Code, pp.Data); }, unwound);
        return ok && !unwound ? kNext : kFailed;
    }
    if (pp.ProcNo >= FProcs.size() || static_cast<std::int32_t>(pp.ProcNo) == FMainProcIndex) {
        Fail(in.End, erOutOfProcRange);
        return kFailed;
    }
    TKsProcRec* proc = FProcs[pp.ProcNo].get();
    if (proc->Internal) return EnterCall(proc, in.End) ? kJump : kFailed;
    const bool ok = CallImported(*static_cast<TKsExternalProcRec*>(proc), unwound);
    if (!ok) {
        // Through a procedural value a refusal always reads "Could not call
        // proc"; an error the handler recorded has unwound already and is
        // not raised twice.
        FErrorKind = erCouldNotCallProc;
        FErrorParam.clear();
        return kFailed;
    }
    return unwound ? kFailed : kNext;
}

// ---------------------------------------------------------------------------
// The loop

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"

bool TKsExec::RunLoop(std::uint8_t /*entryStatus*/) {
    void* table[256];
    for (auto& t : table) t = &&op_invalid;
    table[OP_ASSIGN] = &&op_assign;
    table[OP_CALC] = &&op_calc;
    table[OP_PUSH] = &&op_push;
    table[OP_PUSH_VAR] = &&op_push_var;
    table[OP_POP] = &&op_pop;
    table[OP_CALL] = &&op_call;
    table[OP_JUMP] = &&op_jump;
    table[OP_JUMP_TRUE] = &&op_jump_true;
    table[OP_JUMP_FALSE] = &&op_jump_false;
    table[OP_RETURN] = &&op_return;
    table[OP_PUSH_TYPE] = &&op_push_type;
    table[OP_COMPARE] = &&op_compare;
    table[OP_CALL_VAR] = &&op_call_var;
    table[OP_SET_REF] = &&op_set_ref;
    table[OP_BOOL_NOT] = &&op_in_place;
    table[OP_NEGATE] = &&op_in_place;
    table[OP_SET_FLAG] = &&op_set_flag;
    table[OP_JUMP_FLAG] = &&op_jump_flag;
    table[OP_PUSH_EH] = &&op_push_eh;
    table[OP_POP_EH] = &&op_pop_eh;
    table[OP_BIT_NOT] = &&op_in_place;
    table[OP_SET_COPY] = &&op_set_copy;
    table[OP_INC] = &&op_inc;
    table[OP_DEC] = &&op_inc;
    table[OP_POP_JUMP] = &&op_pop_jump;
    table[OP_POP2_JUMP] = &&op_pop_jump;
    table[OP_NOP] = &&op_nop;
    table[XOP_ASSIGN_I32] = &&op_assign_i32;
    table[XOP_CALC_I32] = &&op_calc_i32;
    table[XOP_INC_I32] = &&op_inc_i32;
    table[XOP_COMPARE_I32] = &&op_compare_i32;
    table[XOP_FAIL] = &&op_fail;
    table[XOP_END] = &&op_end;

    const bool hook = NeedsInstructionHook();
    TKsOperandRef a, b, c;
    TKsInstr* ip = InstrAt(FCurrentProc, FPosition);
    if (!ip) {
        Fail(FPosition, erOutOfMemory);
        goto leave;
    }

#define KS_DISPATCH()          \
    do {                       \
        if (hook) goto hook_;  \
        goto* table[ip->Op];   \
    } while (0)
#define KS_NEXT()                                                          \
    do {                                                                   \
        ip = ip->Next ? ip->Next : (ip->Next = InstrAt(FCurrentProc, ip->End)); \
        KS_DISPATCH();                                                     \
    } while (0)
#define KS_JUMP()                                                               \
    do {                                                                        \
        ip = ip->Jump ? ip->Jump : (ip->Jump = InstrAt(FCurrentProc, ip->Target)); \
        KS_DISPATCH();                                                          \
    } while (0)
#define KS_GOTO_POSITION()                           \
    do {                                             \
        ip = InstrAt(FCurrentProc, FPosition);       \
        if (!ip) goto leave;                         \
        KS_DISPATCH();                               \
    } while (0)
#define KS_FLOW(flow)                                \
    do {                                             \
        switch (flow) {                              \
            case kNext: KS_NEXT();                   \
            case kJump: KS_GOTO_POSITION();          \
            case kLeave: goto leave;                 \
            default: goto failed;                    \
        }                                            \
    } while (0)

    KS_DISPATCH();

hook_: {
    const std::uint32_t unwindBefore = FUnwindSerial;
    FPosition = ip->Pos;
    BeforeInstruction();
    if (FUnwindSerial != unwindBefore) goto failed;
    if (FStatus != STATUS_RUNNING) goto leave;
    goto* table[ip->Op];
}

op_assign:
    if (!Resolve<true>(*ip, 0, a) || !Resolve<true>(*ip, 1, b)) goto failed;
    if (a.Type->BaseType == BASE_S32 && b.Type->BaseType == BASE_S32) {
        std::memcpy(a.Addr, b.Addr, 4);
        KS_NEXT();
    }
    FPosition = ip->End;
    if (!AssignValue(a.Addr, b.Addr, a.Type, b.Type)) goto failed;
    KS_NEXT();

op_calc:
    if (!Resolve<true>(*ip, 0, a) || !Resolve<true>(*ip, 1, b)) goto failed;
    if (a.Type->BaseType == BASE_S32 && b.Type->BaseType == BASE_S32 && ip->Sub <= CALC_MUL) {
        const auto x = KsLoad<std::uint32_t>(a.Addr);
        const auto y = KsLoad<std::uint32_t>(b.Addr);
        KsStore(a.Addr, ip->Sub == CALC_ADD ? x + y : ip->Sub == CALC_SUB ? x - y : x * y);
        KS_NEXT();
    }
    FPosition = ip->End;
    if (!CalculateValues(a.Addr, b.Addr, a.Type, b.Type, ip->Sub)) goto failed;
    KS_NEXT();

op_push: {
    if (!Resolve<true>(*ip, 0, a)) goto failed;
    void* entry = PushValue(a.Type, ip->End);
    if (!entry) goto failed;
    FPosition = ip->End;
    if (!AssignValue(TKsStack::EntryValue(entry), a.Addr, a.Type, a.Type)) goto failed;
    KS_NEXT();
}

op_push_var:
    if (!DoPushVar(*ip)) goto failed;
    KS_NEXT();

op_pop:
    if (!PopValue(ip->End)) goto failed;
    KS_NEXT();

op_pop_jump:
    if (!PopValue(ip->End) || (ip->Op == OP_POP2_JUMP && !PopValue(ip->End))) goto failed;
    KS_JUMP();

op_call: {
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
    TKsProcRec* const here = FCurrentProc;
    const int flow = DoCallVar(*ip);
    if (flow == kNext) {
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
    if (!Resolve<true>(*ip, 0, a)) goto failed;
    if (!IsSmallIntCode(a.Type->BaseType)) {
        Fail(ip->End, erInvalidType);
        goto failed;
    }
    if (SmallIntNonZero(a.Addr, a.Type->BaseType) == (ip->Op == OP_JUMP_TRUE)) KS_JUMP();
    KS_NEXT();
}

op_return: {
    const int flow = DoReturn(*ip);
    KS_FLOW(flow);
}

op_push_type:
    if (!PushValue(static_cast<TKsTypeRec*>(ip->ArgRec), ip->End)) goto failed;
    KS_NEXT();

op_compare:
    if (!Resolve<true>(*ip, 0, a) || !Resolve<true>(*ip, 1, b) || !Resolve<true>(*ip, 2, c)) goto failed;
    if (b.Type->BaseType == BASE_S32 && c.Type->BaseType == BASE_S32 && a.Type->BaseType == BASE_U8 &&
        ip->Sub <= CMP_EQ) {
        const bool r = CompareInt32(KsLoad<std::int32_t>(b.Addr), KsLoad<std::int32_t>(c.Addr), ip->Sub);
        KsStore<std::uint8_t>(a.Addr, r ? 1 : 0);
        KS_NEXT();
    }
    FPosition = ip->End;
    if (!CompareValues(b.Addr, c.Addr, a.Addr, b.Type, c.Type, a.Type, ip->Sub)) goto failed;
    KS_NEXT();

op_set_ref:
    if (!DoSetRef(*ip)) goto failed;
    KS_NEXT();

op_set_copy:
    if (!DoSetCopy(*ip)) goto failed;
    KS_NEXT();

op_in_place: {
    if (!Resolve<true>(*ip, 0, a)) goto failed;
    if (a.Origin == KS_ORIGIN_CONST) KS_NEXT();   // a constant's result is discarded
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
    const int flow = DoPopEh(*ip);
    KS_FLOW(flow);
}

op_inc:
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
    x = ip->Sub == CALC_ADD ? x + y : ip->Sub == CALC_SUB ? x - y : x * y;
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
    const bool r = CompareInt32(KsLoad<std::int32_t>(ip->Opnd[1].Value), KsLoad<std::int32_t>(ip->Opnd[2].Value),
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
    // took it, else stop.
    if (FStatus == STATUS_RUNNING && !FExceptionFrames.empty()) KS_GOTO_POSITION();
    goto leave;

leave:
    if (FStatus == STATUS_RUNNING) FStatus = STATUS_PAUSED;   // only when no code is left to run
    if (FStatus == STATUS_LOADED && FHostCallDepth == 0) {
        PopRunStackTo(0);
        while (FTemporaries.Count() > 0) FTemporaries.Pop();
        if (ResetGlobalsAfterRun) ResetGlobalsNow();
    }
    return FErrorKind == ErNoError;

#undef KS_DISPATCH
#undef KS_NEXT
#undef KS_JUMP
#undef KS_GOTO_POSITION
#undef KS_FLOW
}

#pragma GCC diagnostic pop

}  // namespace korvex::ks
