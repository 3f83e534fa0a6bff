// References, elements and fields out of the loop: the references OP_PUSH_VAR
// and OP_SET_REF make, reference chains (XOP_REF_CHAIN), an element used in
// place (XOP_ELEM_USE), copies and increments by the general rules.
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

// An operand of the instruction a chain reaches: the reference's own slot
// is the element or field the chain has got to, any other operand as
// PeekOperand finds it.
[[gnu::always_inline]] inline bool TKsExec::ChainUseOperand(const TKsDecodedOperand& o, std::uint32_t slot,
                                                            const TKsChainAt& c, void*& addr,
                                                            const TKsTypeRec*& type) {
    if (o.Kind == OPND_VAR && o.Loc == LOC_STACK && o.Var == slot) {
        addr = c.Target;
        type = c.Type;
        return true;
    }
    return PeekOperand(o, addr, type);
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

// Where a chain from the plain variable v starts (a global or a slot of
// the frame, not itself a reference), with the slot's origin; false for any
// other.
bool TKsExec::ChainRoot(const TKsDecodedOperand& v, TKsChainAt& c, TKsStackOrigin& stackRef) {
    c = TKsChainAt{v.Value, v.Type, KS_ORIGIN_STATIC, {}};
    if (v.Loc != LOC_GLOBAL) {
        const std::uint32_t index = static_cast<std::uint32_t>(FFrameBase) + v.Var;
        void* entry = FRunStack.ItemAt(index);
        if (!entry) return false;
        c.Target = TKsStack::EntryValue(entry);
        c.Type = TKsStack::EntryType(entry);
        c.Origin = KS_ORIGIN_STACK;
        stackRef = {&FRunStack, index, FRunStack.SerialAt(index)};
    }
    return c.Type->BaseType != BASE_POINTER;
}

// XOP_REF_CHAIN from its OP_SET_REF to a plain variable (a global or a slot
// of the frame, not itself a reference) into the reference just pushed at
// stack index slot: the reference DoSetRef makes, taken on by the steps as
// RefChainSteps takes them, and stored once. Nullptr, with nothing done, for
// any other variable.
TKsInstr* TKsExec::RefChainFromVariable(TKsInstr* set, std::uint32_t steps, std::uint32_t slot) {
    const TKsDecodedOperand& v = set->Opnd[1];
    if (v.Kind != OPND_VAR) return nullptr;
    TKsChainAt c;
    TKsStackOrigin stackRef{};
    if (!ChainRoot(v, c, stackRef)) return nullptr;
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
                    PlainCopy(x, y, width);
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
        return ChainUseOperand(use->Opnd[n], slot, c, addr, type);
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
        return ChainUseOperand(test->Opnd[n], slot, c, addr, type);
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
    TKsChainAt c;
    TKsStackOrigin stackRef{};
    if (!ChainRoot(v, c, stackRef)) return nullptr;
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

}  // namespace korvex::ks
