// The executor's in-line steps shared by the loop (uKsExecLoop.cpp) and its
// out-of-line parts (uKsExecCalls.cpp, uKsExecRefs.cpp, uKsExecBlock.cpp):
// internal to the executor, included by those files only. Everything here
// runs on the executor's own thread, under no lock of its own.
#pragma once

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

// A comparison by its mask (TKsInstr::CompareMask), without branches.
[[gnu::always_inline]] inline bool QuickCompare(std::int32_t x, std::int32_t y, std::uint8_t mask) {
    return (mask >> ((x > y) - (x < y) + 1)) & 1;
}

inline bool SmallIntNonZero(const void* a, TKsBaseType b) {
    switch (b) {
        case BASE_U8:
        case BASE_S8: return KsLoad<std::uint8_t>(a) != 0;
        case BASE_U16:
        case BASE_S16: return KsLoad<std::uint16_t>(a) != 0;
        default: return KsLoad<std::uint32_t>(a) != 0;
    }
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

// A fused host call's sum (XOP_HOST_CALL's Link2): y into its global LongInt.
[[gnu::always_inline]] inline void StoreHostSum(const TKsInstr& calc, std::uint32_t y) {
    void* const px = calc.Opnd[0].Value;
    KsStore(px, WrappingCalc(calc.Sub, KsLoad<std::uint32_t>(px), y));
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
    void* entry = FRunStack.TryPushSized<false>(FReturnType.get(), FReturnEntrySize);   // OpenFrame writes it whole
    if (!entry && !(entry = PushValueSlow(FReturnType.get(), returnPosition))) return false;
    OpenFrame(entry, proc, FCurrentProc, returnPosition);
    ++FCallDepth;
    return true;
}

[[gnu::always_inline]] inline void TKsExec::OpenFrame(void* recordEntry, TKsProcRec* proc, TKsProcRec* caller,
                                                      std::uint32_t returnPosition) {
    auto* rr = static_cast<std::uint8_t*>(TKsStack::EntryValue(recordEntry));
    KsStore(rr + offsetof(TKsReturnRecord, Caller), caller);
    KsStore(rr + offsetof(TKsReturnRecord, ReturnPosition), returnPosition);
    KsStore(rr + offsetof(TKsReturnRecord, CallerFrameBase), FFrameBase);
    FFrameBase = static_cast<std::int32_t>(FRunStack.Count() - 1);
    FCurrentProc = proc;
    FPosition = 0;
}

// A return through the record rr (popped or about to be): the caller's
// procedure, position and frame again. False when the record is a host's
// (no caller), the run then ending with the status it began with.
[[gnu::always_inline]] inline bool TKsExec::CloseFrame(const TKsReturnRecord& rr) {
    FCurrentProc = rr.Caller;
    FPosition = rr.ReturnPosition;
    FFrameBase = rr.CallerFrameBase;
    if (FCallDepth > 0) --FCallDepth;
    if (rr.Caller) return true;
    FStatus = FEntryStatus;
    return false;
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

}  // namespace korvex::ks
