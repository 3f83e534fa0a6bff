// Typed work out of the loop: folded temporaries (XOP_TEMP_CALC,
// XOP_CMP_POP_JUMP), "case" chains (XOP_CASE) and blocks of typed
// instructions with their temporaries in registers (XOP_BLOCK).
#include <algorithm>
#include <bit>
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
            if (s.O[0].Kind == BLOCK_TEMP) s.O[0].Type = tempType[s.O[0].Temp];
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
            for (std::uint32_t n = 0; n < at->NumOperands; ++n) {
                if (!BlockOperand(at->Opnd[n], base, depth, tempBase, slots, s.O[n])) return false;
                if (s.O[n].Kind == BLOCK_TEMP) s.O[n].Type = tempType[s.O[n].Temp];   // a value temporary's pushed type
            }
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

namespace {

// The typed work of the steps, shared by the general steps (types read as
// they run) and the compiled ones (types known when built): true where the
// typed path takes it, false (nothing changed) where the instruction must
// run alone.
[[gnu::always_inline]] inline bool BlockAssign(void* x, TKsBaseType xb, const void* y, TKsBaseType yb) {
    if (xb == yb) {
        if (const std::uint32_t width = PlainCopyWidth(xb)) {
            PlainCopy(x, y, width);
            return true;
        }
        if (xb == BASE_DOUBLE) {
            const double d = KsLoad<double>(y);
            if (!std::isfinite(d)) return false;
            KsStore(x, d);
            return true;
        }
    }
    return typed::AssignNumber(x, xb, y, yb) || typed::Assign(x, xb, y, yb);
}

[[gnu::always_inline]] inline bool BlockCalc(void* x, TKsBaseType xb, const void* y, TKsBaseType yb, std::uint8_t sub) {
    if (xb == BASE_S32 && yb == BASE_S32 && sub <= CALC_MOD) {
        const auto vx = KsLoad<std::uint32_t>(x), vy = KsLoad<std::uint32_t>(y);
        if (sub <= CALC_MUL) {
            KsStore(x, WrappingCalc(sub, vx, vy));
            return true;
        }
        const auto sx = static_cast<std::int32_t>(vx), sy = static_cast<std::int32_t>(vy);
        if (!PlainDivision(sx, sy)) return false;
        KsStore(x, sub == CALC_DIV ? sx / sy : sx % sy);
        return true;
    }
    if (xb == BASE_S64 && (yb == BASE_S64 || yb == BASE_S32) && sub <= CALC_MOD) {
        // The general rules read the divisor whole at 64 bits.
        const auto vx = KsLoad<std::int64_t>(x);
        const std::int64_t vy = yb == BASE_S64 ? KsLoad<std::int64_t>(y) : KsLoad<std::int32_t>(y);
        const auto ux = static_cast<std::uint64_t>(vx), uy = static_cast<std::uint64_t>(vy);
        if (sub <= CALC_MUL) {
            KsStore(x, sub == CALC_ADD ? ux + uy : sub == CALC_SUB ? ux - uy : ux * uy);
            return true;
        }
        if (!PlainDivision(vx, vy)) return false;
        KsStore(x, sub == CALC_DIV ? vx / vy : vx % vy);
        return true;
    }
    if (xb == BASE_DOUBLE && yb == BASE_DOUBLE && sub <= CALC_DIV) return typed::CalcDouble(x, y, sub);
    return IsSmallIntCode(xb) ? typed::CalcInt(x, xb, y, yb, sub) : typed::Calc(x, xb, y, yb, sub);
}

[[gnu::always_inline]] inline bool BlockCompare(void* x, TKsBaseType xb, const void* y, TKsBaseType yb, const void* z,
                                                TKsBaseType zb, std::uint8_t sub) {
    bool r;
    if (yb == BASE_S32 && zb == BASE_S32) {
        r = KsOrdered<std::int32_t>(KsLoad<std::int32_t>(y), KsLoad<std::int32_t>(z), sub);
    } else if (yb == BASE_DOUBLE && (zb == BASE_DOUBLE || zb == BASE_S32)) {
        const long double vz = zb == BASE_DOUBLE ? static_cast<long double>(KsLoad<double>(z))
                                                 : static_cast<long double>(KsLoad<std::int32_t>(z));
        r = KsOrdered<long double>(KsLoad<double>(y), vz, sub);
    } else if (!typed::CompareNumber(y, yb, z, zb, sub, r) && !typed::Compare(y, yb, z, zb, sub, r)) {
        return false;
    }
    if (xb == BASE_U8) KsStore<std::uint8_t>(x, r ? 1 : 0);
    else if (!typed::StoreFlag(x, xb, r)) return false;
    return true;
}

// The kinds typed::LoadInt reads (every integer, Char and WideChar).
constexpr bool IsIntegral(TKsBaseType b) {
    return IsSmallIntCode(b) || b == BASE_S64 || b == BASE_CHAR || b == BASE_WIDE_CHAR;
}

// Compiles a block's steps (TKsBlockOp) for the slots' types of this run:
// each step whose operands and types the compiled forms take gets its own
// kind, the others Generic. What each temporary holds is followed step
// by step as the run would make it (a reference's target type where the
// steps fix it).
void CompileBlock(TKsBlockPlan& plan, const TKsBlockSlots& slots) {
    const std::size_t nSlots = plan.Slots.size();
    plan.RefSlots = false;
    plan.TopSlot = 0;
    plan.CacheSerial = 0;
    for (std::size_t k = 0; k < nSlots; ++k) {
        plan.SlotType[k] = slots.Type[k];
        plan.SlotOwn[k] = slots.Type[k] && slots.Own[k];
        plan.RefSlots = plan.RefSlots || (slots.Type[k] && !slots.Own[k]);
        const auto at = static_cast<std::int32_t>(plan.Slots[k]);
        if (k == 0 || at > plan.TopSlot) plan.TopSlot = at;
    }
    const TKsTypeRec* tempType[KS_BLOCK_TEMPS] = {};   // a value temporary's pushed type
    const TKsTypeRec* refType[KS_BLOCK_TEMPS] = {};    // a reference temporary's target type, none unknown
    std::uint8_t refKind[KS_BLOCK_TEMPS] = {};
    // Where a reference temporary's target is, where the steps fix it (a
    // global, a frame slot's value, another temporary): its uses read it
    // there, as they would through the reference.
    bool placed[KS_BLOCK_TEMPS] = {};
    TKsBlockAt target[KS_BLOCK_TEMPS];
    constexpr std::intptr_t REG = 16;
    // An element or field of a value of the type at a: a static array's by
    // any index, a record's by a constant one.
    const auto element = [&](const TKsBlockOperand& o, const TKsTypeRec* type, TKsBlockAt& a, TKsBaseType& b) {
        if (type->BaseType == BASE_RECORD) {
            const TKsTypeRec_Record* rec = AsRecord(type);
            if (!rec || o.IndexKind != BLOCK_FIXED || o.IndexValue || o.Index >= rec->FieldCount()) return false;
            const TKsTypeRec* const field = rec->FieldTypes[o.Index];
            if (!field || field->BaseType == BASE_POINTER) return false;
            a.Off += static_cast<std::intptr_t>(rec->FieldOffsets[o.Index]);
            b = field->BaseType;
            return true;
        }
        if (type->BaseType != BASE_STATIC_ARRAY || type->Kind != TKsTypeRecKind::StaticArray) return false;
        const auto* arr = static_cast<const TKsTypeRec_StaticArray*>(type);
        const TKsTypeRec* element = arr->ElementType;
        if (!element || element->BaseType == BASE_POINTER) return false;
        b = element->BaseType;
        if (o.IndexKind == BLOCK_FIXED && !o.IndexValue) {
            if (o.Index >= arr->ElementCount) return false;
            a.Off += static_cast<std::intptr_t>(std::uint64_t{o.Index} * element->Size);
            return true;
        }
        a.Mode = AT_INDEXED;
        a.Count = arr->ElementCount;
        a.Size = element->Size;
        if (o.IndexKind == BLOCK_TEMP) {
            a.IndexRoot = BLOCK_ROOT_REGS;
            a.IndexOff = REG * o.IndexTemp;
        } else if (o.IndexKind == BLOCK_SLOT) {
            const TKsTypeRec* const it = plan.SlotType[o.IndexSlot];
            if (!it || !plan.SlotOwn[o.IndexSlot] || (it->BaseType != BASE_S32 && it->BaseType != BASE_U32)) return false;
            a.IndexRoot = static_cast<std::uint8_t>(BLOCK_ROOT_SLOTS + o.IndexSlot);
        } else {
            a.IndexRoot = BLOCK_ROOT_FIXED;
            a.IndexOff = reinterpret_cast<std::intptr_t>(o.IndexValue);
        }
        return true;
    };
    // An operand's place and base type; false where the compiled forms do not take it.
    const auto place = [&](const TKsBlockOperand& o, TKsBlockAt& a, TKsBaseType& b) {
        a = {};
        if (o.Kind == BLOCK_TEMP) {
            a.Off = REG * o.Temp;
            if (o.Base != BASE_POINTER) {
                a.Root = BLOCK_ROOT_REGS;
                b = o.Base;
                return true;
            }
            if (!refType[o.Temp]) return false;
            b = refType[o.Temp]->BaseType;
            if (placed[o.Temp]) a = target[o.Temp];
            else a.Mode = AT_DEREF;
            return true;
        }
        if (o.Kind == BLOCK_FIXED) {
            a.Root = BLOCK_ROOT_FIXED;
            a.Off = reinterpret_cast<std::intptr_t>(o.Value);
            b = o.Type->BaseType;
            return true;
        }
        if (o.Kind == BLOCK_SLOT) {
            if (!plan.SlotType[o.Slot]) return false;
            a.Root = static_cast<std::uint8_t>(BLOCK_ROOT_SLOTS + o.Slot);
            b = plan.SlotType[o.Slot]->BaseType;
            return true;
        }
        // An element of a static array (a global, an own frame slot, a
        // reference temporary's target where it is fixed) or a field of a
        // record a reference temporary's target is.
        if (o.ArrayKind == BLOCK_TEMP) {
            const TKsTypeRec* const type = refType[o.Temp];
            if (!type || !placed[o.Temp]) return false;
            a = target[o.Temp];
            return element(o, type, a, b);
        }
        if (o.ArrayKind == BLOCK_SLOT) {
            const TKsTypeRec* const type = plan.SlotType[o.Slot];
            if (!type || !plan.SlotOwn[o.Slot] || type->Kind != TKsTypeRecKind::StaticArray) return false;
            a.Root = static_cast<std::uint8_t>(BLOCK_ROOT_SLOTS + o.Slot);
            return element(o, type, a, b);
        }
        a.Root = BLOCK_ROOT_FIXED;
        a.Off = reinterpret_cast<std::intptr_t>(o.Value);
        return element(o, o.Type, a, b);
    };
    // A reference temporary t made to what o names, as refTo makes it.
    const auto ref = [&](TKsBlockOp& op, const TKsBlockOperand& o, std::uint8_t t) {
        op.Temp = t;
        op.A[0] = {};
        if (o.Kind == BLOCK_FIXED) {
            op.A[0].Off = reinterpret_cast<std::intptr_t>(o.Value);
            op.RefType = o.Type;
            op.RefKind = REF_FIXED;
        } else if (o.Kind == BLOCK_TEMP) {
            op.A[0].Root = BLOCK_ROOT_REGS;
            op.A[0].Off = REG * o.Temp;
            op.RefType = tempType[o.Temp];
            op.RefKind = REF_TEMP;
            op.RefNum = o.Temp;
        } else {
            op.A[0].Root = static_cast<std::uint8_t>(BLOCK_ROOT_SLOTS + o.Slot);
            op.RefType = plan.SlotType[o.Slot];
            op.RefKind = REF_SLOT;
            op.RefNum = o.Slot;
        }
        op.Makes = MAKES_SET_REF;
        refType[t] = op.RefType;
        refKind[t] = op.RefKind;
        placed[t] = op.RefType != nullptr;
        target[t] = op.A[0];
        // A reference in the slot is checked as it is passed on: the general step.
        op.Kind = o.Kind == BLOCK_SLOT && (!op.RefType || !plan.SlotOwn[o.Slot]) ? TKsBlockKind::Generic : TKsBlockKind::Ref;
    };
    plan.Ops.assign(plan.Steps.size(), TKsBlockOp{});
    for (std::size_t j = 0; j < plan.Steps.size(); ++j) {
        const TKsBlockStep& s = plan.Steps[j];
        TKsBlockOp& op = plan.Ops[j];
        op.Step = static_cast<std::uint16_t>(j);
        op.In = s.In;
        op.Sub = s.Sub;
        op.Routine = s.Routine;
        TKsBaseType* const b = op.B;
        switch (s.Op) {
            case OP_PUSH_TYPE:
                op.Kind = TKsBlockKind::Push;
                op.Makes = MAKES_VALUE;
                op.RefKind = REF_FIXED;
                op.Temp = s.Temp;
                tempType[s.Temp] = static_cast<const TKsTypeRec*>(s.In->ArgRec);
                refType[s.Temp] = nullptr;
                placed[s.Temp] = false;
                refKind[s.Temp] = REF_FIXED;
                break;
            case OP_PUSH_VAR:
                ref(op, s.O[0], s.Temp);
                op.Makes = MAKES_REF;
                break;
            case OP_SET_REF: {
                const std::uint8_t d = s.O[0].Temp;
                if (s.O[1].Kind != BLOCK_ELEM) {
                    ref(op, s.O[1], d);
                    break;
                }
                // A step of its own target (the general step): the element's
                // type where the target's type fixes it.
                const TKsTypeRec* const from = refType[d];
                const TKsTypeRec* to = nullptr;
                if (from && from->BaseType == BASE_STATIC_ARRAY) {
                    if (const TKsTypeRec_StaticArray* arr = AsStaticArray(from)) to = arr->ElementType;
                } else if (from && from->BaseType == BASE_RECORD && s.O[1].IndexKind == BLOCK_FIXED && !s.O[1].IndexValue) {
                    if (const TKsTypeRec_Record* rec = AsRecord(from); rec && s.O[1].Index < rec->FieldCount())
                        to = rec->FieldTypes[s.O[1].Index];
                }
                refType[d] = to;
                placed[d] = false;
                op.Temp = d;
                op.RefKind = refKind[d];
                break;
            }
            case OP_CALL: {
                const auto call = static_cast<TKsBuiltinPlan>(s.Sub);
                op.Temp = s.Temp;
                bool known = true;
                for (std::uint32_t k = 0; k < s.NumOperands; ++k) {
                    const TKsBlockOperand& o = s.O[k];
                    if (o.Base != BASE_POINTER) {
                        op.A[k] = {};
                        op.A[k].Root = BLOCK_ROOT_REGS;
                        op.A[k].Off = REG * o.Temp;
                        b[k] = o.Type->BaseType;
                    } else {
                        known = known && place(o, op.A[k], b[k]);
                    }
                }
                TKsBaseType rb = 0;
                if (BuiltinPlanHasResult(call)) {
                    TKsBlockOperand r;
                    r.Kind = BLOCK_TEMP;
                    r.Temp = s.Temp;
                    r.Base = BASE_POINTER;
                    known = known && place(r, op.A[2], rb);
                }
                if (!known) break;
                if ((call == TKsBuiltinPlan::StrGet || call == TKsBuiltinPlan::StrGet2) && b[0] == BASE_STRING &&
                    b[1] == BASE_S32 && rb == BASE_CHAR)
                    op.Kind = TKsBlockKind::StrGet;
                else if (call == TKsBuiltinPlan::Length && b[0] == BASE_STRING && rb == BASE_S32)
                    op.Kind = TKsBlockKind::Length;
                else if (call == TKsBuiltinPlan::StrSet && !s.Lent && b[0] == BASE_CHAR && b[1] == BASE_S32 &&
                         b[2] == BASE_STRING)
                    op.Kind = TKsBlockKind::StrSet;
                break;
            }
            case OP_ASSIGN:
                if (s.O[0].Kind == BLOCK_TEMP && s.O[0].Base == BASE_STRING) {
                    op.A[0] = {};
                    op.A[0].Root = BLOCK_ROOT_REGS;
                    op.A[0].Off = REG * s.O[0].Temp;
                    if (place(s.O[1], op.A[1], b[1]) && b[1] == BASE_STRING) op.Kind = TKsBlockKind::Lend;
                    break;
                }
                if (!place(s.O[0], op.A[0], b[0]) || !place(s.O[1], op.A[1], b[1])) break;
                if (s.Lent && (b[0] == BASE_STRING || b[0] == BASE_WIDE_STRING)) break;
                if (b[0] == b[1] && PlainCopyWidth(b[0])) {
                    switch (PlainCopyWidth(b[0])) {
                        case 1: op.Kind = TKsBlockKind::Copy1; break;
                        case 2: op.Kind = TKsBlockKind::Copy2; break;
                        case 4: op.Kind = TKsBlockKind::Copy4; break;
                        case 8: op.Kind = TKsBlockKind::Copy8; break;
                        default: break;   // the general step's copy
                    }
                } else if (IsIntegral(b[0]) && IsIntegral(b[1])) {
                    // Narrowed (or of one width): the low bytes, which come first.
                    static_assert(std::endian::native == std::endian::little);
                    const std::uint32_t width = PlainCopyWidth(b[0]);
                    op.Kind = width > PlainCopyWidth(b[1]) ? TKsBlockKind::IntAssign
                              : width == 1                 ? TKsBlockKind::Copy1
                              : width == 2                 ? TKsBlockKind::Copy2
                                                           : TKsBlockKind::Copy4;
                } else {
                    op.Kind = TKsBlockKind::Assign;
                }
                break;
            case OP_CALC:
                if (!place(s.O[0], op.A[0], b[0]) || !place(s.O[1], op.A[1], b[1])) break;
                if (b[0] == BASE_S32 && b[1] == BASE_S32 && s.Sub <= CALC_MOD) {
                    constexpr TKsBlockKind kinds[] = {TKsBlockKind::AddI32, TKsBlockKind::SubI32, TKsBlockKind::MulI32,
                                                      TKsBlockKind::DivI32, TKsBlockKind::ModI32};
                    op.Kind = kinds[s.Sub];
                } else if (b[0] == BASE_S64 && (b[1] == BASE_S64 || b[1] == BASE_S32) && s.Sub <= CALC_MOD) {
                    constexpr TKsBlockKind kinds[] = {TKsBlockKind::AddI64, TKsBlockKind::SubI64, TKsBlockKind::MulI64,
                                                      TKsBlockKind::DivModI64, TKsBlockKind::DivModI64};
                    op.Kind = kinds[s.Sub];
                } else if (b[0] == BASE_U8 && b[1] == BASE_U8 && s.Sub >= CALC_AND && s.Sub <= CALC_XOR) {
                    op.Kind = TKsBlockKind::BitsU8;
                } else if (IsSmallIntCode(b[0]) && IsIntegral(b[1]) &&
                           (s.Sub <= CALC_MUL || (s.Sub >= CALC_AND && s.Sub <= CALC_XOR))) {
                    op.Kind = TKsBlockKind::IntCalc;
                } else {
                    op.Kind = TKsBlockKind::Calc;
                }
                break;
            case OP_COMPARE:
                if (!place(s.O[0], op.A[0], b[0]) || !place(s.O[1], op.A[1], b[1]) || !place(s.O[2], op.A[2], b[2]))
                    break;
                if (b[0] == BASE_U8 && b[1] == BASE_S32 && b[2] == BASE_S32) op.Kind = TKsBlockKind::CmpI32;
                else if (b[0] == BASE_U8 && b[1] == BASE_CHAR && (b[2] == BASE_CHAR || b[2] == BASE_U8))
                    op.Kind = TKsBlockKind::CmpChar;
                else op.Kind = TKsBlockKind::Compare;
                break;
            case OP_SET_FLAG:
                if (!place(s.O[0], op.A[0], b[0]) || !IsSmallIntCode(b[0])) break;
                op.Kind = b[0] == BASE_U8 ? TKsBlockKind::FlagU8 : TKsBlockKind::Flag;
                break;
            default:   // OP_BOOL_NOT, OP_NEGATE, OP_BIT_NOT
                op.Sub = s.Op;
                if (s.In->Opnd[0].Kind == OPND_CONST) op.Kind = TKsBlockKind::Nop;
                else if (place(s.O[0], op.A[0], b[0])) op.Kind = TKsBlockKind::InPlace;
                break;
        }
    }
    // A constant's or a global's place is its address.
    for (TKsBlockOp& op : plan.Ops)
        for (TKsBlockAt& a : op.A)
            if (a.Mode == AT_DIRECT && a.Root == BLOCK_ROOT_FIXED) a.Mode = AT_ABS;
    // The steps as they run. A push is left out where the first step that
    // touches its temporary writes it whole (reading nothing of it): before
    // that step has run the temporary is zero, and a block that leaves
    // pushes it so (Fill); after, the step has written it.
    plan.Run.clear();
    plan.Generic = false;
    const auto touches = [](const TKsBlockAt& a, std::intptr_t off) {
        return (a.Mode == AT_DEREF && a.Off == off) || (a.Mode != AT_DEREF && a.Root == BLOCK_ROOT_REGS && a.Off == off) ||
               (a.Mode == AT_INDEXED && a.IndexRoot == BLOCK_ROOT_REGS && a.IndexOff == off);
    };
    const std::size_t nOps = plan.Ops.size();
    for (std::size_t j = 0; j < nOps; ++j) {
        TKsBlockOp& op = plan.Ops[j];
        if (op.Kind == TKsBlockKind::Nop) continue;
        plan.Generic = plan.Generic || op.Kind == TKsBlockKind::Generic;
        if (op.Kind == TKsBlockKind::Push) {
            const std::intptr_t off = REG * op.Temp;
            for (std::size_t f = j + 1; f < nOps; ++f) {
                const TKsBlockOp& next = plan.Ops[f];
                if (next.Kind == TKsBlockKind::Generic) break;   // what it reads is not known here
                if (next.Kind == TKsBlockKind::Nop) continue;
                bool fills = false;
                switch (next.Kind) {
                    case TKsBlockKind::Ref: fills = next.Temp == op.Temp; break;
                    case TKsBlockKind::Lend:
                    case TKsBlockKind::Copy1:
                    case TKsBlockKind::Copy2:
                    case TKsBlockKind::Copy4:
                    case TKsBlockKind::Copy8:
                    case TKsBlockKind::IntAssign:
                    case TKsBlockKind::CmpI32:
                    case TKsBlockKind::CmpChar:
                        fills = next.A[0].Mode == AT_DIRECT && next.A[0].Root == BLOCK_ROOT_REGS && next.A[0].Off == off &&
                                !touches(next.A[1], off) && !touches(next.A[2], off);
                        break;
                    default: break;
                }
                if (fills) {
                    op.Fill = static_cast<std::uint16_t>(f);
                    break;
                }
                if (((next.Kind == TKsBlockKind::Push || next.Kind == TKsBlockKind::Ref) && next.Temp == op.Temp) ||
                    touches(next.A[0], off) || touches(next.A[1], off) || touches(next.A[2], off))
                    break;
            }
            if (op.Fill != 0xFFFF) continue;
        }
        if (op.Kind == TKsBlockKind::Ref && !plan.Generic) {
            // Its uses read the target where it is: the reference itself is
            // needed only by a general step or if the block leaves.
            const std::intptr_t off = REG * op.Temp;
            bool read = false;
            for (std::size_t f = j + 1; f < nOps && !read; ++f) {
                const TKsBlockOp& next = plan.Ops[f];
                if (next.Kind == TKsBlockKind::Nop) continue;
                if (next.Makes != MAKES_NONE && next.Temp == op.Temp) break;   // made again
                read = next.Kind == TKsBlockKind::Generic || touches(next.A[0], off) || touches(next.A[1], off) ||
                       touches(next.A[2], off);
            }
            if (!read) {
                op.Unread = true;
                continue;
            }
        }
        plan.Run.push_back(op);
    }
    plan.Compiled = true;
}

}  // namespace

// The compiled steps' dispatch takes the address of labels, as RunLoop's.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"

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
    alignas(16) std::uint8_t regs[KS_BLOCK_TEMPS][16];
    // The frame's slots: nothing the block does pushes, pops or re-points them.
    TKsBlockSlots slots;
    std::uintptr_t* const root = plan.Root;
    root[BLOCK_ROOT_REGS] = reinterpret_cast<std::uintptr_t>(regs);
    const std::size_t nSlots = plan.Slots.size();
    // A compiled run needs each slot's value where it holds the type it held
    // when compiled; the general steps need all the slots' parts.
    bool same = plan.Compiled;
    const std::uint32_t top = frame + static_cast<std::uint32_t>(plan.TopSlot);
    if (same && nSlots != 0 &&
        (frame != plan.CacheFrame || plan.CacheSerial == 0 || FRunStack.SerialAt(top) != plan.CacheSerial)) {
        for (std::size_t k = 0; k < nSlots && same; ++k) {
            if (!plan.SlotType[k] || !plan.SlotOwn[k]) continue;   // only general steps read it; a reference below
            void* const entry = FRunStack.ItemAt(frame + plan.Slots[k]);
            same = entry && TKsStack::EntryType(entry) == plan.SlotType[k];
            root[BLOCK_ROOT_SLOTS + k] = same ? reinterpret_cast<std::uintptr_t>(TKsStack::EntryValue(entry)) : 0;
        }
        plan.CacheFrame = frame;
        plan.CacheSerial = same ? FRunStack.SerialAt(top) : 0;
    }
    if (same && plan.RefSlots) {
        for (std::size_t k = 0; k < nSlots && same; ++k) {
            if (!plan.SlotType[k] || plan.SlotOwn[k]) continue;
            void* const entry = FRunStack.ItemAt(frame + plan.Slots[k]);
            TKsLiveTarget t;
            same = entry && TKsStack::EntryType(entry)->BaseType == BASE_POINTER &&
                   LiveTarget(TKsStack::EntryValue(entry), t) && t.Type == plan.SlotType[k];
            root[BLOCK_ROOT_SLOTS + k] = same ? reinterpret_cast<std::uintptr_t>(t.Target) : 0;
        }
    }
    if (!same || plan.Generic) {
        for (std::size_t k = 0; k < nSlots; ++k) {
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
    }
    if (!plan.Compiled) {
        CompileBlock(plan, slots);
        same = true;
        for (std::size_t k = 0; k < nSlots; ++k)
            root[BLOCK_ROOT_SLOTS + k] = reinterpret_cast<std::uintptr_t>(slots.Type[k] ? slots.Addr[k] : nullptr);
    }
    const bool compiled = same;
    // A reference temporary t made to what o names (a variable: BlockRefSource).
    const auto refTo = [&](const TKsBlockOperand& o, std::uint8_t t) {
        void* target = o.Value;
        const TKsTypeRec* type = o.Type;   // a temporary's: its push's
        if (o.Kind == BLOCK_TEMP) {
            target = regs[o.Temp];
        } else if (o.Kind == BLOCK_SLOT) {
            type = slots.Type[o.Slot];
            if (!type) return false;
            target = slots.Addr[o.Slot];
            TKsLiveTarget lt;
            // A reference in the slot is passed on as QuickPushVar passes it.
            if (!slots.Own[o.Slot] && (!LiveRef(slots.Entry[o.Slot], lt, TKsRefUse::kValue)))
                return false;
        }
        KsStore(regs[t], target);
        KsStore(regs[t] + 8, type);
        return true;
    };
    // A planned call's step taken, as the call takes it (the plan has done
    // everything the call would, or nothing).
    const auto callDone = [&](const TKsInstr* call) {
        --FStepsLeft;
        FPosition = call->End;
    };
    // One step by the general rules: false where it must run alone.
    const auto general = [&](const TKsBlockStep& s, const TKsBlockOp& op) {
        void *x, *y, *z;
        TKsBaseType xb, yb, zb;
        switch (s.Op) {
            case OP_PUSH_TYPE:
                std::memset(regs[s.Temp], 0, 16);
                return true;
            case OP_PUSH_VAR: return refTo(s.O[0], s.Temp);
            case OP_CALL: {
                const auto call = static_cast<TKsBuiltinPlan>(s.Sub);
                if (FStepsLeft == 0 || (s.Lent && call == TKsBuiltinPlan::StrSet)) return false;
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
                if (!ok || proc.Address != s.Routine) return false;
                const TKsCharPlan chars = RunCharPlanOn(call, p, hasResult ? &result : nullptr);
                if (chars == TKsCharPlan::Refused ||
                    (chars == TKsCharPlan::Other && !RunBuiltinPlanOn(call, proc, p, hasResult ? &result : nullptr)))
                    return false;
                callDone(s.In);
                return true;
            }
            case OP_ASSIGN:
                if (s.O[0].Kind == BLOCK_TEMP && s.O[0].Base == BASE_STRING) {
                    // Lent the text, uncounted: only planned calls read it before its pop.
                    if (!BlockValue(s.O[1], slots, regs, y, yb) || yb != BASE_STRING) return false;
                    std::memcpy(regs[s.O[0].Temp], y, sizeof(void*));
                    return true;
                }
                if (!BlockValue(s.O[0], slots, regs, x, xb) || !BlockValue(s.O[1], slots, regs, y, yb)) return false;
                // A string written while one is lent could let go of the lent text.
                if (s.Lent && (xb == BASE_STRING || xb == BASE_WIDE_STRING)) return false;
                return BlockAssign(x, xb, y, yb);
            case OP_CALC:
                return BlockValue(s.O[0], slots, regs, x, xb) && BlockValue(s.O[1], slots, regs, y, yb) &&
                       BlockCalc(x, xb, y, yb, s.Sub);
            case OP_COMPARE:
                return BlockValue(s.O[0], slots, regs, x, xb) && BlockValue(s.O[1], slots, regs, y, yb) &&
                       BlockValue(s.O[2], slots, regs, z, zb) && BlockCompare(x, xb, y, yb, z, zb, s.Sub);
            case OP_SET_REF: {
                const std::uint8_t d = s.O[0].Temp;
                if (s.O[1].Kind != BLOCK_ELEM) return refTo(s.O[1], d);
                // A step of its own target: from a global's value only.
                const TKsTypeRec* type = nullptr;
                if (op.RefKind != REF_FIXED || !BlockElementRef(s.O[1], slots, regs, x, type)) return false;
                KsStore(regs[d], x);
                KsStore(regs[d] + 8, type);
                return true;
            }
            case OP_SET_FLAG:
                if (!BlockValue(s.O[0], slots, regs, x, xb) || !IsSmallIntCode(xb)) return false;
                FConditionFlag = SmallIntNonZero(x, xb) != (s.Sub != 0);
                return true;
            default:   // OP_BOOL_NOT, OP_NEGATE, OP_BIT_NOT
                if (s.In->Opnd[0].Kind == OPND_CONST) return true;   // a constant's result is discarded
                return BlockValue(s.O[0], slots, regs, x, xb) && typed::InPlace(x, xb, s.Op);
        }
    };
    // An operand's place this run: nullptr where the step stops (no target
    // yet, an index out of range).
    const auto atSlow = [&](const TKsBlockAt& a) -> void* {
        if (a.Mode == AT_DEREF) return KsLoad<void*>(reinterpret_cast<const void*>(root[BLOCK_ROOT_REGS] + a.Off));
        const auto index = KsLoad<std::uint32_t>(reinterpret_cast<const void*>(root[a.IndexRoot] + a.IndexOff));
        if (index >= a.Count) return nullptr;
        return reinterpret_cast<void*>(root[a.Root] + a.Off + std::uint64_t{index} * a.Size);
    };
    std::size_t stop = 0;
    const std::size_t n = plan.Steps.size();
    if (compiled) {
        // Each handler ends in the next step's dispatch.
        static constexpr const void* kHandlers[] = {
#define KS_BLOCK_KIND_LABEL(name) &&bk_##name,
            KS_BLOCK_KINDS(KS_BLOCK_KIND_LABEL)
#undef KS_BLOCK_KIND_LABEL
        };
        const TKsBlockOp* op = plan.Run.data();
        const TKsBlockOp* const end = op + plan.Run.size();
        void *x, *y, *z;
#define KS_BLOCK_NEXT()                                   \
    do {                                                  \
        if (++op == end) goto done;                       \
        goto* kHandlers[static_cast<int>(op->Kind)];      \
    } while (0)
#define KS_BLOCK_AT(v, k)                                                                              \
    do {                                                                                               \
        const TKsBlockAt& a_ = op->A[k];                                                               \
        if (a_.Mode == AT_ABS) [[likely]]                                                              \
            v = reinterpret_cast<void*>(a_.Off);                                                       \
        else if (a_.Mode == AT_DIRECT) [[likely]]                                                      \
            v = reinterpret_cast<void*>(root[a_.Root] + a_.Off);                                       \
        else if (!(v = atSlow(a_)))                                                                    \
            goto stopped;                                                                              \
    } while (0)
#define KS_BLOCK_XY   \
    KS_BLOCK_AT(x, 0); \
    KS_BLOCK_AT(y, 1)
        if (op == end) goto done;
        goto* kHandlers[static_cast<int>(op->Kind)];
    bk_Generic:
        if (!general(plan.Steps[op->Step], *op)) goto stopped;
        KS_BLOCK_NEXT();
    bk_Nop:
        KS_BLOCK_NEXT();
    bk_Push:
        std::memset(regs[op->Temp], 0, 16);
        KS_BLOCK_NEXT();
    bk_Ref:
        KS_BLOCK_AT(x, 0);
        KsStore(regs[op->Temp], x);
        KsStore(regs[op->Temp] + 8, op->RefType);
        KS_BLOCK_NEXT();
    bk_Lend:
        KS_BLOCK_XY;
        std::memcpy(x, y, sizeof(void*));
        KS_BLOCK_NEXT();
    bk_Copy1:
        KS_BLOCK_XY;
        PlainCopy(x, y, 1);
        KS_BLOCK_NEXT();
    bk_Copy2:
        KS_BLOCK_XY;
        PlainCopy(x, y, 2);
        KS_BLOCK_NEXT();
    bk_Copy4:
        KS_BLOCK_XY;
        PlainCopy(x, y, 4);
        KS_BLOCK_NEXT();
    bk_Copy8:
        KS_BLOCK_XY;
        PlainCopy(x, y, 8);
        KS_BLOCK_NEXT();
    bk_IntAssign:
        KS_BLOCK_XY;
        typed::AssignNumber(x, op->B[0], y, op->B[1]);
        KS_BLOCK_NEXT();
    bk_Assign:
        KS_BLOCK_XY;
        if (!BlockAssign(x, op->B[0], y, op->B[1])) goto stopped;
        KS_BLOCK_NEXT();
    bk_AddI32:
        KS_BLOCK_XY;
        KsStore(x, KsLoad<std::uint32_t>(x) + KsLoad<std::uint32_t>(y));
        KS_BLOCK_NEXT();
    bk_SubI32:
        KS_BLOCK_XY;
        KsStore(x, KsLoad<std::uint32_t>(x) - KsLoad<std::uint32_t>(y));
        KS_BLOCK_NEXT();
    bk_MulI32:
        KS_BLOCK_XY;
        KsStore(x, KsLoad<std::uint32_t>(x) * KsLoad<std::uint32_t>(y));
        KS_BLOCK_NEXT();
    bk_DivI32:
    bk_ModI32: {
        KS_BLOCK_XY;
        const auto sx = KsLoad<std::int32_t>(x), sy = KsLoad<std::int32_t>(y);
        if (!PlainDivision(sx, sy)) goto stopped;
        KsStore(x, op->Kind == TKsBlockKind::DivI32 ? sx / sy : sx % sy);
        KS_BLOCK_NEXT();
    }
    bk_AddI64:
    bk_SubI64:
    bk_MulI64:
    bk_DivModI64: {
        // As BlockCalc: the divisor read whole at 64 bits.
        KS_BLOCK_XY;
        const auto vx = KsLoad<std::int64_t>(x);
        const std::int64_t vy = op->B[1] == BASE_S64 ? KsLoad<std::int64_t>(y) : KsLoad<std::int32_t>(y);
        const auto ux = static_cast<std::uint64_t>(vx), uy = static_cast<std::uint64_t>(vy);
        if (op->Kind == TKsBlockKind::AddI64) {
            KsStore(x, ux + uy);
        } else if (op->Kind == TKsBlockKind::SubI64) {
            KsStore(x, ux - uy);
        } else if (op->Kind == TKsBlockKind::MulI64) {
            KsStore(x, ux * uy);
        } else {
            if (!PlainDivision(vx, vy)) goto stopped;
            KsStore(x, op->Sub == CALC_DIV ? vx / vy : vx % vy);
        }
        KS_BLOCK_NEXT();
    }
    bk_BitsU8: {
        KS_BLOCK_XY;
        const auto vx = KsLoad<std::uint8_t>(x), vy = KsLoad<std::uint8_t>(y);
        KsStore<std::uint8_t>(x, op->Sub == CALC_AND ? vx & vy : op->Sub == CALC_OR ? vx | vy : vx ^ vy);
        KS_BLOCK_NEXT();
    }
    bk_IntCalc:
        KS_BLOCK_XY;
        typed::CalcInt(x, op->B[0], y, op->B[1], op->Sub);
        KS_BLOCK_NEXT();
    bk_Calc:
        KS_BLOCK_XY;
        if (!BlockCalc(x, op->B[0], y, op->B[1], op->Sub)) goto stopped;
        KS_BLOCK_NEXT();
    bk_CmpI32:
        KS_BLOCK_XY;
        KS_BLOCK_AT(z, 2);
        KsStore<std::uint8_t>(x, KsOrdered<std::int32_t>(KsLoad<std::int32_t>(y), KsLoad<std::int32_t>(z), op->Sub) ? 1 : 0);
        KS_BLOCK_NEXT();
    bk_CmpChar:
        KS_BLOCK_XY;
        KS_BLOCK_AT(z, 2);
        KsStore<std::uint8_t>(x, KsOrdered<std::uint8_t>(KsLoad<std::uint8_t>(y), KsLoad<std::uint8_t>(z), op->Sub) ? 1 : 0);
        KS_BLOCK_NEXT();
    bk_Compare:
        KS_BLOCK_XY;
        KS_BLOCK_AT(z, 2);
        if (!BlockCompare(x, op->B[0], y, op->B[1], z, op->B[2], op->Sub)) goto stopped;
        KS_BLOCK_NEXT();
    bk_FlagU8:
        KS_BLOCK_AT(x, 0);
        FConditionFlag = (KsLoad<std::uint8_t>(x) != 0) != (op->Sub != 0);
        KS_BLOCK_NEXT();
    bk_Flag:
        KS_BLOCK_AT(x, 0);
        FConditionFlag = SmallIntNonZero(x, op->B[0]) != (op->Sub != 0);
        KS_BLOCK_NEXT();
    bk_InPlace:
        KS_BLOCK_AT(x, 0);
        if (!typed::InPlace(x, op->B[0], op->Sub)) goto stopped;
        KS_BLOCK_NEXT();
    // The planned calls of characters and lengths as RunCharPlanOn runs
    // them: the import still bound to the built-in, a character in range, a
    // text written only where this variable alone holds it (copy on write
    // otherwise: the call makes the copy); the call's step taken.
    bk_Length:
        if (FStepsLeft == 0 || static_cast<const TKsExternalProcRec*>(op->In->ArgRec)->Address != op->Routine)
            goto stopped;
        KS_BLOCK_AT(x, 0);
        KS_BLOCK_AT(z, 2);
        KsStore<std::int32_t>(z, static_cast<std::int32_t>(StrSlotView<char>(x).size()));
        callDone(op->In);
        KS_BLOCK_NEXT();
    bk_StrGet:
    bk_StrSet: {
        if (FStepsLeft == 0 || static_cast<const TKsExternalProcRec*>(op->In->ArgRec)->Address != op->Routine)
            goto stopped;
        const bool get = op->Kind == TKsBlockKind::StrGet;
        KS_BLOCK_AT(x, 0);   // StrGet: the text, StrSet: the character
        KS_BLOCK_AT(y, 1);
        KS_BLOCK_AT(z, 2);   // StrGet: the character, StrSet: the text
        const TKsStrRec<char>* const rec = StrSlotRec<char>(get ? x : z);
        const std::int32_t i = KsLoad<std::int32_t>(y);
        if (!rec || i < 1 || static_cast<std::uint32_t>(i) > rec->Length) goto stopped;   // the call's error
        char* const ch = const_cast<char*>(rec->Chars()) + (i - 1);
        if (get) {
            KsStore<char>(z, *ch);
        } else {
            if (rec->RefCount != 1) goto stopped;
            *ch = KsLoad<char>(x);
        }
        callDone(op->In);
        KS_BLOCK_NEXT();
    }
#undef KS_BLOCK_XY
#undef KS_BLOCK_AT
#undef KS_BLOCK_NEXT
    stopped:
        stop = op->Step;
        goto left;
    } else {
        for (; stop < n; ++stop)
            if (!general(plan.Steps[stop], plan.Ops[stop])) goto left;
    }
done:
    ++plan.Done;
    how = TKsBlockEnd::kDone;
    return plan.End;
left:
    const TKsBlockStep& s = plan.Steps[stop];
    // What the steps before it made of each temporary, as they were built.
    const TKsInstr* live[KS_BLOCK_TEMPS];
    std::uint8_t refKind[KS_BLOCK_TEMPS], refNum[KS_BLOCK_TEMPS];
    bool unset[KS_BLOCK_TEMPS];   // a push left out whose filling step has not run: zero
    for (std::size_t j = 0; j < stop; ++j) {
        const TKsBlockOp& op = plan.Ops[j];
        if (op.Makes == MAKES_NONE) continue;
        if (op.Makes != MAKES_SET_REF) live[op.Temp] = op.In;
        refKind[op.Temp] = op.RefKind;
        refNum[op.Temp] = op.RefNum;
        if (op.Makes != MAKES_SET_REF) unset[op.Temp] = compiled && op.Fill != 0xFFFF && op.Fill >= stop;
        if (compiled && op.Unread) {
            KsStore(regs[op.Temp], op.A[0].Mode == AT_ABS ? reinterpret_cast<void*>(op.A[0].Off)
                                                           : reinterpret_cast<void*>(root[op.A[0].Root] + op.A[0].Off));
            KsStore(regs[op.Temp] + 8, op.RefType);
        }
    }
    for (std::uint32_t t = 0; t < s.Depth; ++t) {
        const TKsInstr& made = *live[t];
        const bool pushVar = PlainOp(made.Op, made.Sub) == OP_PUSH_VAR;
        void* const entry = pushVar ? PushValue(PointerType(), made.End) : PushTypeOf(made);
        if (!entry) return nullptr;
        if (unset[t]) continue;   // pushed zero
        void* const value = TKsStack::EntryValue(entry);
        const TKsBaseType b = pushVar ? BASE_POINTER : static_cast<const TKsTypeRec*>(made.ArgRec)->BaseType;
        if (b == BASE_STRING) {
            StrSlotCopy<char>(value, regs[t]);   // the lent text counted now
        } else if (b != BASE_POINTER) {
            // The value's own bytes (a push a write filled left the rest unset).
            std::memcpy(value, regs[t], std::min<std::uint32_t>(16, static_cast<const TKsTypeRec*>(made.ArgRec)->Size));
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

#pragma GCC diagnostic pop

}  // namespace korvex::ks
