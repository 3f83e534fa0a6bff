// Typed work out of the loop: folded temporaries (XOP_TEMP_CALC,
// XOP_CMP_POP_JUMP), "case" chains (XOP_CASE) and blocks of typed
// instructions with their temporaries in registers (XOP_BLOCK).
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

// An element operand's index (a LongInt or LongWord of the frame's own, a
// temporary or a constant); false where the single instructions must read it.
[[gnu::always_inline]] inline bool BlockIndex(const TKsBlockOperand& o, const TKsBlockSlots& slots,
                                              std::uint8_t (*regs)[16], std::uint32_t& index) {
    if (o.IndexKind == BLOCK_TEMP) {
        index = KsLoad<std::uint32_t>(regs[o.IndexTemp]);
    } else if (o.IndexKind == BLOCK_SLOT) {
        const TKsTypeRec* const it = slots.Type[o.IndexSlot];
        if (!it || !slots.Own[o.IndexSlot] || (it->BaseType != BASE_S32 && it->BaseType != BASE_U32)) return false;
        index = KsLoad<std::uint32_t>(slots.Addr[o.IndexSlot]);
    } else {
        index = o.IndexValue ? KsLoad<std::uint32_t>(o.IndexValue) : o.Index;
    }
    return true;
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
    if (!BlockIndex(o, slots, regs, index)) return false;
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
    if (!BlockIndex(o, slots, regs, index)) return false;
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
                        PlainCopy(x, y, width);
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

}  // namespace korvex::ks
