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
#include "scriptengine/runtime/uKsExecInline.h"

namespace korvex::ks {

namespace {

// Whether a flag found in a stack slot may be cached by that slot's serial:
// only when the slot holds the Byte itself. A reference's target can move or
// go while the reference entry stays, so its address is looked up each time.
[[gnu::always_inline]] inline bool FlagIsCacheable(const TKsStack& stack, std::uint32_t slot) {
    const void* entry = stack.ItemAt(slot);
    return entry && TKsStack::EntryType(entry)->BaseType == BASE_U8;
}

// The sum's step once the host call returned: where the result is a
// LongInt entry of its own just below the `above` entries on top and all of
// them may go at once, the result is read, every entry dropped (quick: none
// holds anything to let go of) and the sum stored. False, with nothing done,
// otherwise (the instructions one by one).
[[gnu::always_inline]] inline bool SumResultOnTop(const TKsInstr& calc, TKsStack& stack, std::int32_t frameBase,
                                                  std::uint32_t above, bool quick) {
    const std::uint32_t count = stack.Count();
    const std::uint32_t slot = static_cast<std::uint32_t>(frameBase) + calc.Opnd[1].Var;
    if (count <= above || slot != count - above - 1) return false;
    void* const entry = stack.ItemAt(slot);
    if (TKsStack::EntryType(entry)->BaseType != BASE_S32) return false;
    const auto y = KsLoad<std::uint32_t>(TKsStack::EntryValue(entry));
    if (quick) stack.DropTo(slot);
    else if (!stack.PopPlainTo(slot, count)) return false;
    StoreHostSum(calc, y);
    return true;
}

}  // namespace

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
// (it may be this very instruction). The main block has no frame of a call
// to enter with: the decision marks where it comes back to the fast form
// instead (this very instruction, when a loop follows).
op_fast_probe:
    ip->Fast = ip->FastSaved;
    if (FastDecide(FCurrentProc) && static_cast<std::int32_t>(FCurrentProc->Index) != FMainProcIndex)
        ip->Fast = XOP_FAST_ENTER;
    KS_DISPATCH();

op_fast_enter:
    // A call the host made (an event) runs its own frame in the ordinary
    // loop: entering the window costs more than a short procedure's run,
    // and the simple functions it calls still run fast. (Entered by the
    // window at once, callgrind: a one-statement procedure 246 instructions
    // against 139; ten turns of a loop over globals 1495 against 1357; a
    // call of fib(10) the same.)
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
op_assign_resolved:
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
            // Back at the host that made the call (only CallScriptProc
            // makes such a record): it pops the record with the references
            // it pushed.
            if (!CloseFrame(rr)) goto leave;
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

op_calc_i32: {
    std::uint32_t x, y;
    std::memcpy(&x, ip->Opnd[0].Value, 4);
    std::memcpy(&y, ip->Opnd[1].Value, 4);
    x = WrappingCalc(ip->Sub, x, y);
    std::memcpy(ip->Opnd[0].Value, &x, 4);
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

op_for_i32: {
    // The counter stays in a register from the step to the test. The test's
    // flag is written only when the loop ends: while it goes on, nothing but
    // the fused jump reads it (the hook, which could look, turns fusion off).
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

op_args_call_sum: {
    // See XOP_ARGS_CALL_SUM: the sum stored, every instruction to the last
    // pop done; else the push as it is.
    const TKsInstr& head = *ip->Next;
    std::uint32_t y = 0;
    switch (HostCallValues(head, ip, &y)) {
        case TKsArgsCall::ARGS_DONE: {
            const TKsInstr* const calc = head.Link2->Link2;
            StoreHostSum(*calc, y);
            ip = calc->Next->Next;
            KS_DISPATCH();
        }
        case TKsArgsCall::ARGS_FAILED: goto failed;
        case TKsArgsCall::ARGS_LEFT:
            FPosition = head.Link2->Link->End;
            goto leave;
        case TKsArgsCall::ARGS_MOVED: KS_GOTO_POSITION();
        default: goto op_push_type;
    }
}

op_args_call: {
    // See XOP_ARGS_CALL: a simple callee with a step left, below the
    // call-depth limit and with the first argument's slot the next entry
    // (as the pushes need), gets the arguments' values in its window.
    TKsInstr* const pushVar = ip->Link2;
    TKsInstr* const call = pushVar->Link;
    if (pushVar->Fast == XOP_HOST_CALL) {
        switch (HostCallValues(*ip)) {
            case TKsArgsCall::ARGS_DONE:
                // "s := s + f(...)" (see XOP_HOST_CALL): the result's entry,
                // now on top, added in and dropped at once.
                if (const TKsInstr* const calc = pushVar->Link2;
                    calc && SumResultOnTop(*calc, FRunStack, FFrameBase, 0, false)) {
                    ip = calc->Next->Next;
                    KS_DISPATCH();
                }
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
    // Any other argument of a plain width (a class value, an Int64 ...) or a
    // string, from a constant or a variable of its own kind: the entry just
    // pushed is empty, so the assignment is the value's copy, a string's
    // block shared as typed::Assign shares it. A source of another kind takes
    // op_assign's conversions.
    if (KS_TYPED && d.Kind == OPND_VAR && d.Loc == LOC_STACK &&
        static_cast<std::uint32_t>(FFrameBase) + d.Var == FRunStack.Count() - 1) {
        const TKsBaseType base = type->BaseType;
        const std::uint32_t width = PlainCopyWidth(base);
        if (width || base == BASE_STRING || base == BASE_WIDE_STRING) {
            if (!Resolve<true>(*ip, 1, b)) goto failed;
            if (b.Type->BaseType == base) {
                void* const value = TKsStack::EntryValue(entry);
                if (width) PlainCopy(value, b.Addr, width);
                else if (base == BASE_STRING) StrSlotCopy<char>(value, b.Addr);
                else StrSlotCopy<char16_t>(value, b.Addr);
                KS_NEXT();
            }
            // Resolved once: the destination is the entry itself.
            a.Addr = TKsStack::EntryValue(entry);
            a.Type = type;
            goto op_assign_resolved;
        }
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
                OpenFrame(entry + FPointerEntrySize, proc, FCurrentProc, call->End);
                ++FCallDepth;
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
    // The pops, the addition of the result then on top and its pop, at once
    // where they may be.
    if (const TKsInstr* const calc = push->Link2;
        calc && SumResultOnTop(*calc, FRunStack, FFrameBase, push->Count, quick)) {
        ip = calc->Next->Next;
        KS_DISPATCH();
    }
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
