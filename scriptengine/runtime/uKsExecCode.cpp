#include "scriptengine/runtime/uKsExecCode.h"

#include "scriptengine/runtime/uKsBuiltins.h"
#include "scriptengine/runtime/uKsExecFast.h"
#include "scriptengine/runtime/uKsExecTyped.h"
#include "scriptengine/runtime/uKsHostCall.h"

#include <algorithm>
#include <cstring>

namespace korvex::ks {

namespace {

bool ReadU8(const std::uint8_t* code, std::uint32_t length, std::uint32_t& pos, std::uint8_t& v) {
    if (pos >= length) return false;
    v = code[pos++];
    return true;
}

bool ReadU32(const std::uint8_t* code, std::uint32_t length, std::uint32_t& pos, std::uint32_t& v) {
    if (pos > length || length - pos < 4) return false;
    std::memcpy(&v, code + pos, 4);
    pos += 4;
    return true;
}

bool ReadBytes(const std::uint8_t* code, std::uint32_t length, std::uint32_t& pos, void* out, std::uint64_t n) {
    if (pos > length || length - pos < n) return false;
    std::memcpy(out, code + pos, static_cast<std::size_t>(n));
    pos += static_cast<std::uint32_t>(n);
    return true;
}

void FuseArgsCall(TKsInstr& in);
void FuseArgsCallSum(TKsInstr& in);
void FuseRefChain(TKsInstr& in);
void FuseElemUse(TKsInstr& in);
void FuseElemDest(TKsInstr& in);
void FuseElemIf(TKsInstr& in);
bool BlockPushType(const void* typeRec);
void PlanBuiltinCall(TKsExec& exec, TKsInstr& in);
void FoldBuiltinArgs(TKsExec& exec, TKsInstr& in);
void FoldTemporaries(TKsInstr& in);
void FuseCase(TKsInstr& in);

}  // namespace

TKsDecodedCode::TKsDecodedCode(TKsExec& exec, TKsInternalProcRec& proc)
    : FExec(exec), FCode(proc.Data()), FLength(proc.Length()), FSlots(proc.Length(), nullptr) {
    // The instructions one after another from the start: what the compiler
    // wrote. Code beyond a faulty instruction is decoded only if reached.
    std::vector<TKsInstr*>& order = FOrder;
    for (std::uint32_t pos = 0; pos < FLength;) {
        TKsInstr* in = FSlots[pos] = Decode(pos);
        order.push_back(in);
        if (in->Op == XOP_FAIL || in->End <= pos) break;
        pos = in->End;
    }
    for (TKsInstr* in : order) Link(*in);
    for (TKsInstr* in : order) Fuse(*in);
    for (TKsInstr* in : order) FuseArgsCall(*in);
    for (TKsInstr* in : order) FuseArgsCallSum(*in);
    for (TKsInstr* in : order) FuseRefChain(*in);
    for (TKsInstr* in : order) FuseElemIf(*in);
    for (TKsInstr* in : order) PlanBuiltinCall(exec, *in);
    for (TKsInstr* in : order) FoldBuiltinArgs(exec, *in);
    for (TKsInstr* in : order) FoldTemporaries(*in);
    for (TKsInstr* in : order) FuseCase(*in);
    MarkBlocks();
    // A counter stepped and then tested as a "for" loop does: one step (see XOP_FOR_I32).
    for (TKsInstr* in : order) {
        if (in->Fast != XOP_INC_JUMP_I32) continue;
        TKsInstr* test = in->Link->Jump;
        if (test && test->Fast == XOP_CMP_JUMP_I32 && test->Opnd[1].Value == in->Opnd[0].Value &&
            test->Sub == (in->Count ? CMP_LE : CMP_GE)) {
            in->Fast = XOP_FOR_I32;
            in->Link2 = test;
            in->Opnd[1].Value = test->Opnd[2].Value;
            in->Jump = test->Link->Next;
        }
    }
    // Whether the procedure is simple is asked when it first runs (the main
    // block's too: its loops are come back to).
    if (!order.empty() && order[0]->Pos == 0 && order[0]->Op != XOP_FAIL) {
        order[0]->FastSaved = order[0]->Fast;
        order[0]->Fast = XOP_FAST_PROBE;
    }
}

// The decoded instruction at a position, or a stand-in that decodes it when
// control gets there (so decoding never runs ahead through the code).
TKsInstr* TKsDecodedCode::LinkTarget(std::uint32_t position) {
    if (position >= FLength) return AtSlow(position);
    if (FSlots[position]) return FSlots[position];
    TKsInstr& in = FInstrs.emplace_back();
    in.Op = in.Fast = XOP_LINK;
    in.Pos = in.End = position;
    return &in;
}

void TKsDecodedCode::Link(TKsInstr& in) {
    if (in.Op == XOP_END || in.Op == XOP_LINK) return;
    in.Next = LinkTarget(in.End);
    const TKsOpcodeInfo* info = in.Pos < FLength ? OpcodeInfo(FCode[in.Pos]) : nullptr;
    if (in.Op != XOP_FAIL && info && info->Layout.find('j') != std::string_view::npos) in.Jump = LinkTarget(in.Target);
}

TKsDecodedCode::~TKsDecodedCode() = default;   // TKsFastProc is complete here (uKsExecFast.h)

TKsInstr* TKsDecodedCode::AtSlow(std::uint32_t position) {
    if (position < FLength) {
        TKsInstr* in = FSlots[position] = Decode(position);
        Link(*in);
        return in;
    }
    auto it = FBeyond.find(position);
    if (it != FBeyond.end()) return it->second;
    TKsInstr& in = FInstrs.emplace_back();
    in.Op = in.Fast = XOP_END;
    in.Pos = in.End = position;
    FBeyond.emplace(position, &in);
    return &in;
}

bool TKsDecodedCode::Fail(TKsInstr& in, TKsException kind, std::uint32_t failPos) {
    const TKsOpcodeInfo* info = OpcodeInfo(in.Op);
    in.FollowMask = info ? info->Follow : 0xFF;
    in.Op = XOP_FAIL;
    in.FailKind = kind;
    in.FailPos = failPos;
    in.End = failPos;
    in.Fast = XOP_FAIL;
    return false;
}

bool TKsDecodedCode::ReadConst(TKsDecodedOperand& o, TKsTypeRec* type, std::uint32_t& pos, TKsException& kind) {
    kind = ErOutOfRange;
    std::uint32_t size = 0;
    void* value = nullptr;
    auto make = [&] { value = TKsStack::EntryValue(FConsts.Push(type)); };
    switch (type->BaseType) {
        case BASE_U8:
        case BASE_S8:
        case BASE_CHAR: size = 1; break;
        case BASE_U16:
        case BASE_S16:
        case BASE_WIDE_CHAR: size = 2; break;
        case BASE_U32:
        case BASE_S32:
        case BASE_SINGLE: size = 4; break;
        case BASE_DOUBLE:
        case BASE_S64: size = 8; break;
        case BASE_EXTENDED: size = 10; break;
        case BASE_PROC_PTR: {
            std::uint32_t proc;
            if (!ReadU32(FCode, FLength, pos, proc)) return false;
            make();
            KsStore(value, TKsProcPtrValue{proc, 0, nullptr, nullptr});
            o.Value = value;
            return true;
        }
        case BASE_STRING:
        case BASE_PCHAR: {
            std::uint32_t n;
            if (!ReadU32(FCode, FLength, pos, n) || FLength - pos < n) return false;
            make();
            StrSlotSetText<char>(value, std::string_view(reinterpret_cast<const char*>(FCode + pos), n));
            pos += n;
            o.Value = value;
            return true;
        }
        case BASE_WIDE_STRING: {
            std::uint32_t n;
            if (!ReadU32(FCode, FLength, pos, n) || FLength - pos < std::uint64_t{n} * 2) return false;
            std::u16string text(n, u'\0');
            std::memcpy(text.data(), FCode + pos, std::size_t{n} * 2);
            pos += n * 2;
            make();
            StrSlotSetText<char16_t>(value, text);
            o.Value = value;
            return true;
        }
        case BASE_SET: {
            const TKsTypeRec_Set* set = AsSet(type);
            if (!set) {
                kind = erInvalidType;
                return false;
            }
            size = set->ByteSize;
            break;
        }
        default: kind = erInvalidType; return false;
    }
    if (pos > FLength || FLength - pos < size) return false;
    make();
    ReadBytes(FCode, FLength, pos, value, size);
    o.Value = value;
    return true;
}

bool TKsDecodedCode::ReadOperand(TKsInstr& in, std::uint32_t& pos, bool mustBeVar) {
    TKsDecodedOperand& o = in.Opnd[in.NumOperands];
    const std::uint32_t start = pos;
    std::uint8_t kind;
    std::uint32_t number;
    if (!ReadU8(FCode, FLength, pos, kind) || !ReadU32(FCode, FLength, pos, number)) {
        pos = start;
        return Fail(in, ErOutOfRange, start);
    }
    if (kind > OPND_ELEM_VAR) return Fail(in, erInvalidOpcodeParameter, start + 1);
    o.Kind = kind;
    TKsStack& globals = FExec.Globals();
    auto place = [&](std::uint32_t n, std::uint8_t& loc, std::uint32_t& var, void*& value, TKsTypeRec*& type) {
        if (n < VAR_STACK_FIRST) {
            loc = LOC_GLOBAL;
            var = n;
            void* entry = globals.ItemAt(n);
            if (!entry) return false;
            value = TKsStack::EntryValue(entry);
            type = TKsStack::EntryType(entry);
        } else {
            loc = LOC_STACK;
            var = n - VAR_FRAME;
        }
        return true;
    };
    if (kind == OPND_CONST) {
        TKsTypeRec* type = FExec.TypeRecordAt(number);
        if (!type) return Fail(in, erInvalidType, pos);
        TKsException error;
        o.Type = type;
        if (!ReadConst(o, type, pos, error)) return Fail(in, error, pos);
        o.EndPos = pos;
        if (mustBeVar) return Fail(in, erInvalidOpcodeParameter, pos);
        ++in.NumOperands;
        return true;
    }
    if (!place(number, o.Loc, o.Var, o.Value, o.Type)) return Fail(in, erOutOfGlobalVarsRange, pos);
    if (kind == OPND_ELEM_CONST || kind == OPND_ELEM_VAR) {
        std::uint32_t index;
        if (!ReadU32(FCode, FLength, pos, index)) return Fail(in, ErOutOfRange, pos);
        if (kind == OPND_ELEM_CONST) o.Index = index;
        else if (!place(index, o.IndexLoc, o.Index, o.IndexValue, o.IndexType))
            return Fail(in, erOutOfGlobalVarsRange, pos);
    }
    o.EndPos = pos;
    ++in.NumOperands;
    return true;
}

TKsInstr* TKsDecodedCode::Decode(std::uint32_t position) {
    TKsInstr& in = FInstrs.emplace_back();
    in.Pos = position;
    std::uint32_t pos = position;
    std::uint8_t op = 0;
    ReadU8(FCode, FLength, pos, op);
    in.Op = op;
    const TKsOpcodeInfo* info = OpcodeInfo(op);
    if (!info) {
        Fail(in, erInvalidOpcode, pos);
        in.FollowMask = 0;
        return &in;
    }
    in.Fast = op;
    for (char part : info->Layout) {
        bool ok = true;
        switch (part) {
            case 'o': {
                const std::uint8_t bit = static_cast<std::uint8_t>(1u << in.NumOperands);
                ok = ReadOperand(in, pos, (info->MustVar & bit) != 0);
                break;
            }
            case 'b':
                ok = ReadU8(FCode, FLength, pos, in.Sub) || Fail(in, ErOutOfRange, pos);
                break;
            case 'l':
                ok = ReadU32(FCode, FLength, pos, in.Arg) || Fail(in, ErOutOfRange, pos);
                break;
            case 'j': {
                std::uint32_t offset = 0;
                ok = ReadU32(FCode, FLength, pos, offset) || Fail(in, ErOutOfRange, pos);
                in.Target = offset;   // made absolute below, once the end is known
                break;
            }
            case 'e':
                for (auto& p : in.Eh)
                    if (ok) ok = ReadU32(FCode, FLength, pos, p) || Fail(in, ErOutOfRange, pos);
                break;
            default: break;
        }
        if (!ok) return &in;
    }
    in.End = pos;
    if (info->Layout.find('j') != std::string_view::npos) {
        in.Target = in.End + in.Target;
        in.Back = in.Target <= in.Pos;
    }
    switch (op) {
        case OP_CALL:
            in.ArgRec = FExec.ProcRecordAt(in.Arg);
            if (!in.ArgRec) Fail(in, erOutOfProcRange, pos);
            break;
        case OP_PUSH_TYPE:
            in.ArgRec = FExec.TypeRecordAt(in.Arg);
            if (!in.ArgRec) Fail(in, erInvalidType, pos);
            else in.EntrySize = TKsStack::QuickEntrySize(static_cast<TKsTypeRec*>(in.ArgRec));
            break;
        case OP_PUSH_EH:
            for (auto& p : in.Eh) {
                if (p == EH_NONE) continue;
                p += in.End;
                if (p >= FLength) {
                    Fail(in, ErOutOfRange, pos);
                    break;
                }
            }
            break;
        default: break;
    }
    Specialise(in);
    in.Fast = in.Op;
    return &in;
}

void TKsDecodedCode::Specialise(TKsInstr& in) {
    for (std::uint32_t n = 0; n < in.NumOperands; ++n) {
        TKsDecodedOperand& o = in.Opnd[n];
        const bool fixedPlace = o.Kind == OPND_CONST || (o.Kind == OPND_VAR && o.Loc == LOC_GLOBAL);
        if (fixedPlace && o.Type && o.Type->BaseType != BASE_POINTER)
            o.Quick = o.Type->BaseType == BASE_S32 ? QUICK_INT32 : QUICK_FIXED;
    }
    if (in.Op == OP_COMPARE && in.Sub <= CMP_EQ) {
        // Bits for less, equal, greater.
        static constexpr std::uint8_t kMasks[] = {0b110, 0b011, 0b100, 0b001, 0b101, 0b010};
        in.CompareMask = kMasks[in.Sub];
    }
    // A global or constant LongInt: its address and type never change.
    auto fixed = [&](std::uint32_t n) {
        const TKsDecodedOperand& o = in.Opnd[n];
        return n < in.NumOperands && (o.Kind == OPND_CONST || (o.Kind == OPND_VAR && o.Loc == LOC_GLOBAL)) &&
               o.Type && o.Type->BaseType == BASE_S32;
    };
    if (in.Op == OP_CALC && in.Sub <= CALC_MUL && fixed(0) && fixed(1)) in.Op = XOP_CALC_I32;
}

namespace {

bool IsCompare(const TKsInstr* in) { return in && in->Op == OP_COMPARE; }

bool SameVariable(const TKsDecodedOperand& a, const TKsDecodedOperand& b) {
    return a.Kind == OPND_VAR && b.Kind == OPND_VAR && a.Loc == b.Loc && a.Var == b.Var;
}

// A flag the compiler pushes for a condition: an integer that SET_FLAG reads.
bool IsFlagType(const void* type) {
    const auto* t = static_cast<const TKsTypeRec*>(type);
    return t && t->BaseType >= BASE_U8 && t->BaseType <= BASE_S32;
}

// The host calls' forms: a plain argument pushed from its fixed place, and
// the call of an imported procedure with the reference to its result.
void FuseHostCall(TKsInstr& in, TKsInstr& next) {
    if (in.Op == OP_PUSH && in.NumOperands == 1) {
        const TKsDecodedOperand& o = in.Opnd[0];
        const std::uint32_t width = o.Quick && o.Type ? PlainCopyWidth(o.Type->BaseType) : 0;
        const std::uint32_t entrySize = width ? TKsStack::QuickEntrySize(o.Type) : 0;
        if ((width == 1 || width == 2 || width == 4 || width == 8) && width <= o.Type->Size &&
            entrySize == TYPED_VALUE_HEADER + 8) {
            in.Fast = XOP_PUSH_FIXED;
            in.Count = static_cast<std::uint8_t>(width);
            in.EntrySize = entrySize;
        }
        return;
    }
    if (in.Op == OP_PUSH_VAR && next.Op == OP_CALL && next.ArgRec &&
        !static_cast<const TKsProcRec*>(next.ArgRec)->Internal) {
        in.Fast = XOP_HOST_CALL;
        in.Link = &next;
        // "s := s + f(...)": the pops, the addition of the result and its pop.
        std::uint32_t pops = 0;
        const TKsInstr* calc = next.Next;
        while (calc && calc->Op == OP_POP && pops < 255) {
            ++pops;
            calc = calc->Next;
        }
        in.Count = static_cast<std::uint8_t>(pops);   // the host call's shortcut takes exactly that many
        const TKsInstr* last = calc ? calc->Next : nullptr;
        const bool sum = calc && calc->Op == OP_CALC && calc->Sub <= CALC_MUL && calc->NumOperands == 2 &&
                         calc->Opnd[0].Kind == OPND_VAR && calc->Opnd[0].Quick == QUICK_INT32 &&
                         calc->Opnd[1].Kind == OPND_VAR && calc->Opnd[1].Loc == LOC_STACK;
        if (pops && sum && last && last->Op == OP_POP && last->Next && last->Next->Op != OP_POP)
            in.Link2 = const_cast<TKsInstr*>(calc);
    }
}

// See XOP_ARGS_CALL; run once every instruction has its own fused form.
// A host routine's arguments may also be LongInt globals and constants
// pushed as they are (XOP_PUSH_FIXED), and its result a LongInt entry of the
// frame.
void FuseArgsCall(TKsInstr& in) {
    auto assigned = [](const TKsInstr* at) { return at && at->Fast == XOP_PUSH_ASSIGN && at->Count == 1; };
    auto fixed = [](const TKsInstr* at) {
        return at && at->Fast == XOP_PUSH_FIXED && at->Count == 4 && at->Opnd[0].Quick == QUICK_INT32;
    };
    if (!assigned(&in) && !fixed(&in)) return;
    // (Whether each assignment goes into the entry its push made is known
    // only when it runs: the frame base.)
    std::uint32_t k = 0;
    bool allAssigned = true;
    const TKsInstr* at = &in;
    for (; (assigned(at) || fixed(at)) && k < 8; ++k) {
        if (fixed(at)) {
            allAssigned = false;
            at = at->Next;
            continue;
        }
        const TKsInstr& assign = *at->Link;
        if (assign.NumOperands != 2 || assign.Opnd[1].Quick != QUICK_INT32) return;
        at = assign.Next;
    }
    // A class member's object, a global pushed after the arguments.
    const bool object = at && at->Fast == XOP_PUSH_FIXED && at->Opnd[0].Kind == OPND_VAR && at->Opnd[0].Type &&
                        at->Opnd[0].Type->BaseType == BASE_CLASS;
    if (object) at = at->Next;
    if (!at || (at->Fast != XOP_PUSHVAR_CALL && at->Fast != XOP_HOST_CALL)) return;
    const TKsDecodedOperand& result = at->Opnd[0];
    const TKsInstr* call = at->Link;
    const TKsInstr* pops = call->Next;
    const auto* callee = static_cast<const TKsProcRec*>(call->ArgRec);
    if (result.Kind != OPND_VAR || !callee || !pops || pops->Fast != XOP_POPN ||
        pops->Count != k + 1 + (object ? 1 : 0))
        return;
    if (callee->Internal) {
        if (!allAssigned || object || result.Quick != QUICK_INT32) return;
    } else {
        // A host routine of k LongInt parameters by value and a LongInt
        // result (a library function's are known at its first call).
        const auto* ext = static_cast<const TKsExternalProcRec*>(callee);
        const TKsHostRoutine* r = ext->InPlace;
        const bool member = ext->InPlaceKind == TKsExternalProcRec::IN_PLACE_MEMBER;
        if (ext->InPlaceKind == TKsExternalProcRec::IN_PLACE_NONE || object != member) return;
        if (ext->InPlaceKind != TKsExternalProcRec::IN_PLACE_LIBRARY && (!r || !r->Ints || r->Arity != k)) return;
        if (result.Loc == LOC_GLOBAL && result.Quick != QUICK_INT32) return;
    }
    in.Fast = XOP_ARGS_CALL;
    in.Sub = static_cast<std::uint8_t>(k);
    in.Link2 = const_cast<TKsInstr*>(at);
    in.Callee = const_cast<TKsProcRec*>(callee);
}

bool IsTypeOf(const void* typeRec, TKsBaseType base) {
    return typeRec && static_cast<const TKsTypeRec*>(typeRec)->BaseType == base;
}

// An OP_SET_REF of the reference in stack slot slot to an element of what it
// refers to.
bool SetsRefToOwnElement(const TKsInstr& in, std::uint32_t slot) {
    return in.Op == OP_SET_REF && in.NumOperands == 2 && in.Opnd[0].Kind == OPND_VAR && in.Opnd[0].Loc == LOC_STACK &&
           in.Opnd[0].Var == slot && in.Opnd[1].Kind != OPND_VAR && in.Opnd[1].Kind != OPND_CONST &&
           in.Opnd[1].Loc == LOC_STACK && in.Opnd[1].Var == slot;
}

// One step of an XOP_REF_CHAIN into stack slot slot starting at in: the
// instruction after it, none when in starts none.
const TKsInstr* RefChainStep(const TKsInstr& in, std::uint32_t slot) {
    if (SetsRefToOwnElement(in, slot)) return in.Opnd[1].Kind == OPND_ELEM_CONST ? in.Next : nullptr;
    // The compiler's index entry: a Cardinal (or a LongInt).
    if (in.Op != OP_PUSH_TYPE || !(IsTypeOf(in.ArgRec, BASE_U32) || IsTypeOf(in.ArgRec, BASE_S32)) || !in.EntrySize)
        return nullptr;
    const TKsInstr* assign = in.Next;
    if (!assign || assign->Op != OP_ASSIGN || assign->NumOperands != 2 || assign->Opnd[0].Kind != OPND_VAR ||
        assign->Opnd[0].Loc != LOC_STACK || assign->Opnd[0].Var != slot + 1)
        return nullptr;
    // The index read from anywhere but the reference and its own entry (the
    // chain keeps the reference aside, and the entry is pushed with it).
    const TKsDecodedOperand& from = assign->Opnd[1];
    const auto chainSlot = [&](std::uint32_t v) { return v == slot || v == slot + 1; };
    if ((from.Kind != OPND_CONST && from.Loc == LOC_STACK && chainSlot(from.Var)) ||
        (from.Kind == OPND_ELEM_VAR && from.IndexLoc == LOC_STACK && chainSlot(from.Index)))
        return nullptr;
    // Then the calculations the index is computed by ("a[j + 1]", and the
    // subtraction of a lower bound), each into the entry.
    const TKsInstr* set = assign->Next;
    for (; set && set->Op == OP_CALC; set = set->Next) {
        const TKsDecodedOperand& by = set->Opnd[1];
        if (set->NumOperands != 2 || set->Opnd[0].Kind != OPND_VAR || set->Opnd[0].Loc != LOC_STACK ||
            set->Opnd[0].Var != slot + 1 || (by.Kind != OPND_CONST && by.Loc == LOC_STACK && chainSlot(by.Var)) ||
            (by.Kind == OPND_ELEM_VAR && by.IndexLoc == LOC_STACK && chainSlot(by.Index)))
            return nullptr;
    }
    if (!set || !SetsRefToOwnElement(*set, slot) || set->Opnd[1].Kind != OPND_ELEM_VAR ||
        set->Opnd[1].IndexLoc != LOC_STACK || set->Opnd[1].Index != slot + 1)
        return nullptr;
    const TKsInstr* pop = set->Next;
    return pop && pop->Op == OP_POP ? pop->Next : nullptr;
}

// See XOP_REF_CHAIN; after every other fusion (an OP_PUSH_TYPE some other
// form starts with keeps that form).
void FuseRefChain(TKsInstr& in) {
    if (in.Fast != OP_PUSH_TYPE || !IsTypeOf(in.ArgRec, BASE_POINTER)) return;
    TKsInstr* set = in.Next;
    if (!set || set->Op != OP_SET_REF || set->NumOperands != 2 || set->Opnd[0].Kind != OPND_VAR ||
        set->Opnd[0].Loc != LOC_STACK)
        return;
    unsigned steps = 0;
    for (const TKsInstr* at = set->Next; at && steps < 255; ++steps) {
        at = RefChainStep(*at, set->Opnd[0].Var);
        if (!at) break;
    }
    if (steps == 0) return;
    in.Fast = XOP_REF_CHAIN;
    in.Count = static_cast<std::uint8_t>(steps);
    in.Link = set;
    FuseElemUse(in);
    FuseElemDest(in);
}

// See XOP_ELEM_USE: an XOP_REF_CHAIN from a variable whose reference one
// instruction uses (as a plain operand) before its OP_POP.
void FuseElemUse(TKsInstr& in) {
    const TKsInstr* set = in.Link;
    if (!in.EntrySize || set->Opnd[1].Kind != OPND_VAR) return;
    const std::uint32_t slot = set->Opnd[0].Var;
    const TKsInstr* use = set->Next;
    for (unsigned k = 0; k < in.Count && use; ++k) use = RefChainStep(*use, slot);
    if (!use || !use->Next || use->Next->Op != OP_POP) return;
    switch (use->Op) {
        case OP_ASSIGN:
        case OP_CALC:
        case OP_COMPARE: break;
        default: return;
    }
    bool uses = false;
    for (unsigned n = 0; n < use->NumOperands; ++n) {
        const TKsDecodedOperand& o = use->Opnd[n];
        if (o.Kind == OPND_VAR && o.Loc == LOC_STACK && o.Var == slot) uses = true;
    }
    if (!uses) return;
    in.Fast = XOP_ELEM_USE;
    in.Link2 = const_cast<TKsInstr*>(use);
}

// See XOP_ELEM_DEST: an XOP_REF_CHAIN (not an XOP_ELEM_USE) from a plain
// variable whose reference the first instruction after a run that computes
// into temporaries of its own writes (OP_ASSIGN, OP_CALC), then the pops of
// those temporaries and of the reference.
void FuseElemDest(TKsInstr& in) {
    const TKsInstr* set = in.Link;
    if (in.Fast != XOP_REF_CHAIN || !in.EntrySize || set->Opnd[1].Kind != OPND_VAR) return;
    const std::uint32_t slot = set->Opnd[0].Var;
    const TKsInstr* at = set->Next;
    for (unsigned k = 0; k < in.Count && at; ++k) at = RefChainStep(*at, slot);
    if (!at) return;
    // The run's temporaries lie just above the reference: whether each is a
    // reference (written by OP_SET_REF only) or a number (written in place).
    constexpr unsigned kMaxTemps = 16;
    bool isRef[kMaxTemps];
    unsigned depth = 0;
    const auto readsReference = [slot](const TKsDecodedOperand& o) {
        return (o.Kind != OPND_CONST && o.Loc == LOC_STACK && o.Var == slot) ||
               (o.Kind == OPND_ELEM_VAR && o.IndexLoc == LOC_STACK && o.Index == slot);
    };
    const auto ownTemp = [&](const TKsDecodedOperand& o, bool ref) {
        return o.Kind == OPND_VAR && o.Loc == LOC_STACK && o.Var > slot && o.Var - slot <= depth &&
               isRef[o.Var - slot - 1] == ref;
    };
    const TKsInstr* use = at;
    for (unsigned n = 0;; use = use->Next, ++n) {
        if (!use || n == 64 || use->Op == XOP_FAIL || use->Op == XOP_END || use->Op == XOP_LINK) return;
        bool reads = false;
        for (unsigned k = 0; k < use->NumOperands; ++k) reads = reads || readsReference(use->Opnd[k]);
        if (reads) break;
        switch (PlainOp(use->Op, use->Sub)) {
            case OP_PUSH_TYPE:
                if (!use->EntrySize || !BlockPushType(use->ArgRec) || depth == kMaxTemps) return;
                isRef[depth++] = IsTypeOf(use->ArgRec, BASE_POINTER);
                continue;
            case OP_POP:
                if (depth == 0) return;
                --depth;
                continue;
            case OP_SET_REF:
                if (use->NumOperands != 2 || !ownTemp(use->Opnd[0], true)) return;
                continue;
            case OP_ASSIGN:
            case OP_CALC:
            case OP_COMPARE:
            case OP_NEGATE:
            case OP_BOOL_NOT:
            case OP_BIT_NOT:
                if (use->NumOperands == 0 || !ownTemp(use->Opnd[0], false)) return;
                continue;
            default: return;
        }
    }
    if (use == at || (use->Op != OP_ASSIGN && use->Op != OP_CALC) || use->Fast != use->Op || use->NumOperands != 2 ||
        use->Opnd[0].Kind != OPND_VAR || use->Opnd[0].Loc != LOC_STACK || use->Opnd[0].Var != slot ||
        readsReference(use->Opnd[1]))
        return;
    // Then the pops of the temporaries left (the value stored) and of the
    // reference: nothing reads it afterwards.
    const TKsInstr* pop = use->Next;
    for (unsigned k = 0; k <= depth; ++k, pop = pop->Next)
        if (!pop || pop->Op != OP_POP) return;
    in.Fast = XOP_ELEM_DEST;
    in.Link2 = const_cast<TKsInstr*>(use);
    TKsInstr& store = *in.Link2;
    store.Fast = XOP_ELEM_STORE;
    store.Link = &in;
}

// See XOP_ELEM_IF; after FuseRefChain. The flag's push, the XOP_ELEM_USE
// of a comparison into that flag, its OP_SET_FLAG, OP_POP and OP_JUMP_FLAG.
void FuseElemIf(TKsInstr& in) {
    if (in.Fast != OP_PUSH_TYPE || !in.EntrySize || !IsFlagType(in.ArgRec)) return;
    const TKsInstr* use = in.Next;
    if (!use || use->Fast != XOP_ELEM_USE) return;
    const std::uint32_t flag = use->Link->Opnd[0].Var - 1;
    const TKsInstr* test = use->Link2;
    const auto isFlag = [flag](const TKsDecodedOperand& o) {
        return o.Kind == OPND_VAR && o.Loc == LOC_STACK && o.Var == flag;
    };
    const auto readsFlag = [flag](const TKsDecodedOperand& o) {
        return (o.Kind != OPND_CONST && o.Loc == LOC_STACK && o.Var == flag) ||
               (o.Kind == OPND_ELEM_VAR && o.IndexLoc == LOC_STACK && o.Index == flag);
    };
    if (test->Op != OP_COMPARE || test->NumOperands != 3 || !isFlag(test->Opnd[0]) || readsFlag(test->Opnd[1]) ||
        readsFlag(test->Opnd[2]))
        return;
    const TKsInstr* set = test->Next->Next;   // past the OP_POP of the reference
    const TKsInstr* pop = set ? set->Next : nullptr;
    const TKsInstr* jump = pop ? pop->Next : nullptr;
    if (!set || set->Op != OP_SET_FLAG || set->NumOperands != 1 || !isFlag(set->Opnd[0]) || pop->Op != OP_POP ||
        !jump || jump->Op != OP_JUMP_FLAG)
        return;
    in.Fast = XOP_ELEM_IF;
    in.Sub = set->Sub;
    in.Link = const_cast<TKsInstr*>(use);
    in.Link2 = const_cast<TKsInstr*>(jump);
}


// See XOP_ARGS_CALL_SUM; after FuseArgsCall.
void FuseArgsCallSum(TKsInstr& in) {
    const TKsInstr* head = in.Next;
    if (in.Fast != OP_PUSH_TYPE || !head || head->Fast != XOP_ARGS_CALL) return;
    const auto* type = static_cast<const TKsTypeRec*>(in.ArgRec);
    const TKsInstr& pushVar = *head->Link2;
    const TKsInstr* calc = pushVar.Link2;
    if (!type || type->BaseType != BASE_S32 || in.EntrySize != TYPED_VALUE_HEADER + 8 ||
        pushVar.Fast != XOP_HOST_CALL || pushVar.Opnd[0].Loc != LOC_STACK || !calc ||
        calc->Opnd[1].Var != pushVar.Opnd[0].Var)
        return;
    in.Fast = XOP_ARGS_CALL_SUM;
}


// The call plan of a built-in (XOP_BUILTIN_CALL, XOP_BUILTIN_RESULT): the
// call's Sub the plan, Link2 the instruction after the pops that take its
// entries (none when they are not exactly those). The reference to a result
// is then never pushed: the plan writes into the variable itself.
void PlanBuiltinCall(TKsExec& exec, TKsInstr& in) {
    TKsInstr* call = in.Op == OP_CALL ? &in : in.Fast == XOP_HOST_CALL ? in.Link : nullptr;
    const auto* callee = call ? static_cast<const TKsProcRec*>(call->ArgRec) : nullptr;
    if (!callee || callee->Internal) return;
    const TKsBuiltinPlan plan = BuiltinPlanOf(exec, *static_cast<const TKsExternalProcRec*>(callee));
    if (plan == TKsBuiltinPlan::None) return;
    const std::uint32_t entries = BuiltinPlanArity(plan) + (BuiltinPlanHasResult(plan) ? 1 : 0);
    TKsInstr* after = call->Next;
    std::uint32_t pops = 0;
    for (; after && after->Op == OP_POP && pops < entries; ++pops) after = after->Next;
    if (&in == call) {
        if (in.Fast != OP_CALL) return;
        in.Fast = XOP_BUILTIN_CALL;
        in.Sub = static_cast<std::uint8_t>(plan);
        in.Link2 = pops == entries ? after : nullptr;
        return;
    }
    // The result into a variable of its own (a slot's type is seen when it runs).
    const TKsDecodedOperand& o = in.Opnd[0];
    const bool plain = o.Loc != LOC_GLOBAL || (o.Type && o.Type->BaseType != BASE_POINTER);
    if (BuiltinPlanHasResult(plan) && pops == entries && o.Kind == OPND_VAR && plain)
        in.Fast = XOP_BUILTIN_RESULT;
}

// Whether an operand reads stack slot slot of the frame (as the variable or
// as an element's index).
bool ReadsSlot(const TKsDecodedOperand& o, std::uint32_t slot) {
    if (o.Kind == OPND_CONST) return false;
    return (o.Loc == LOC_STACK && o.Var == slot) || (o.Kind == OPND_ELEM_VAR && o.IndexLoc == LOC_STACK && o.Index == slot);
}

// Whether an operand reads a stack slot of the frame from slot on.
bool ReadsSlotFrom(const TKsDecodedOperand& o, std::uint32_t slot) {
    if (o.Kind == OPND_CONST) return false;
    return (o.Loc == LOC_STACK && o.Var >= slot) || (o.Kind == OPND_ELEM_VAR && o.IndexLoc == LOC_STACK && o.Index >= slot);
}

// See XOP_BUILTIN_ARGS; after PlanBuiltinCall, before FoldTemporaries (the
// push keeps a LongInt form of its own only where the fold is not made).
// Every push of the run from in to the call is an argument's, each into the
// slot after the one before; nothing in it reads the slots they would fill.
void FoldBuiltinArgs(TKsExec& exec, TKsInstr& in) {
    if (in.Fast != OP_PUSH_TYPE && in.Fast != XOP_PUSH_ASSIGN) return;
    const TKsInstr* first = in.Next;
    if (!first || (first->Op != OP_ASSIGN && first->Op != OP_SET_REF) || first->NumOperands != 2 ||
        first->Opnd[0].Kind != OPND_VAR || first->Opnd[0].Loc != LOC_STACK)
        return;
    const std::uint32_t base = first->Opnd[0].Var;
    const TKsInstr* at = &in;
    std::uint32_t folded = 0;
    for (; at && at->Op == OP_PUSH_TYPE && folded < 3; ++folded) {
        const auto* type = static_cast<const TKsTypeRec*>(at->ArgRec);
        const TKsInstr* set = at->Next;
        if (!type || !set || set->NumOperands != 2 || set->Opnd[0].Kind != OPND_VAR || set->Opnd[0].Loc != LOC_STACK ||
            set->Opnd[0].Var != base + folded || ReadsSlotFrom(set->Opnd[1], base))
            return;
        const bool reference = type->BaseType == BASE_POINTER;
        if (set->Op != (reference ? OP_SET_REF : OP_ASSIGN) || (reference && set->Opnd[1].Kind != OPND_VAR)) return;
        at = set->Next;
        // An integer argument computed in its entry ("i - 1").
        if (!reference && (IsSmallIntCode(type->BaseType) || type->BaseType == BASE_S64))
            for (; at && at->Op == OP_CALC && at->NumOperands == 2 && at->Opnd[0].Kind == OPND_VAR &&
                   at->Opnd[0].Loc == LOC_STACK && at->Opnd[0].Var == base + folded && !ReadsSlotFrom(at->Opnd[1], base);
                 at = at->Next) {
            }
    }
    const TKsInstr* resultPush = nullptr;
    if (at && at->Op == OP_PUSH_VAR) {
        const TKsDecodedOperand& o = at->Opnd[0];
        if (o.Kind != OPND_VAR || ReadsSlotFrom(o, base) || (o.Loc == LOC_GLOBAL && (!o.Type || o.Type->BaseType == BASE_POINTER)))
            return;
        resultPush = at;
        at = at->Next;
    }
    if (!at || at->Op != OP_CALL || folded == 0) return;
    const auto* callee = static_cast<const TKsProcRec*>(at->ArgRec);
    if (!callee || callee->Internal) return;
    const TKsBuiltinPlan plan = BuiltinPlanOf(exec, *static_cast<const TKsExternalProcRec*>(callee));
    const bool hasResult = BuiltinPlanHasResult(plan);
    if (plan == TKsBuiltinPlan::None || folded > BuiltinPlanArity(plan) || hasResult != (resultPush != nullptr)) return;
    const std::uint32_t entries = BuiltinPlanArity(plan) + (hasResult ? 1 : 0);
    TKsInstr* after = at->Next;
    std::uint32_t pops = 0;
    for (; after && after->Op == OP_POP && pops < entries; ++pops) after = after->Next;
    if (pops != entries || !after) return;
    in.Fast = XOP_BUILTIN_ARGS;
    in.Count = static_cast<std::uint8_t>(folded);
    in.Sub = static_cast<std::uint8_t>(plan);
    in.Link = const_cast<TKsInstr*>(at);
    in.Link2 = after;
    in.Callee = const_cast<TKsInstr*>(resultPush);
}

// An OP_CALC into the frame's slot slot by an operand other than that slot.
bool CalcsInto(const TKsInstr* in, std::uint32_t slot) {
    return in && in->Op == OP_CALC && in->NumOperands == 2 && in->Opnd[0].Kind == OPND_VAR &&
           in->Opnd[0].Loc == LOC_STACK && in->Opnd[0].Var == slot && !ReadsSlot(in->Opnd[1], slot);
}

// A calculation that leaves an integer temporary as it is: + or - a constant
// integer 0 (at any width the sum is the value itself, and neither raises).
bool IsIdentityCalc(const TKsInstr& in) {
    const TKsDecodedOperand& y = in.Opnd[1];
    std::int64_t v;
    return (in.Sub == CALC_ADD || in.Sub == CALC_SUB) && y.Kind == OPND_CONST && y.Type &&
           (IsSmallIntCode(y.Type->BaseType) || y.Type->BaseType == BASE_S64) &&
           typed::LoadInt(y.Value, y.Type->BaseType, v) && v == 0;
}

// See XOP_TEMP_CALC and XOP_CMP_POP_JUMP; after every other fusion, by the
// operations and the temporary's type alone. A push a fused form already
// starts keeps it.
void FoldTemporaries(TKsInstr& in) {
    if (in.Fast == OP_COMPARE && in.NumOperands == 3) {
        TKsInstr* pop = in.Next;
        TKsInstr* jump = pop && pop->Op == OP_POP && pop->Fast == OP_POP ? pop->Next : nullptr;
        if (jump && (jump->Op == OP_JUMP_FALSE || jump->Op == OP_JUMP_TRUE) && jump->NumOperands == 1 &&
            in.Opnd[0].Kind == OPND_VAR && in.Opnd[0].Loc == LOC_STACK && SameVariable(in.Opnd[0], jump->Opnd[0])) {
            in.Fast = XOP_CMP_POP_JUMP;
            in.Link = pop;
            in.Link2 = jump;
        }
        return;
    }
    // A LongInt's XOP_PUSH_ASSIGN (Count 1) stays: with op_calc's quick
    // form after it bench/suite's matmul and hostcalls run about 8 % fewer
    // instructions than folded (callgrind), sort 6 %; XOP_ARGS_CALL and the
    // fast form's argument windows are built on it.
    if (in.Fast != OP_PUSH_TYPE && !(in.Fast == XOP_PUSH_ASSIGN && in.Count == 0)) return;
    const auto* type = static_cast<const TKsTypeRec*>(in.ArgRec);
    if (!type || !(IsSmallIntCode(type->BaseType) || type->BaseType == BASE_S64)) return;
    TKsInstr* assign = in.Next;
    if (!assign || assign->Op != OP_ASSIGN || assign->NumOperands != 2 || assign->Opnd[0].Kind != OPND_VAR ||
        assign->Opnd[0].Loc != LOC_STACK)
        return;
    const std::uint32_t slot = assign->Opnd[0].Var;
    if (ReadsSlot(assign->Opnd[1], slot)) return;
    // A division by a value that is not an integer (known for a constant or
    // a global) always takes the general rules: the chain ends before it.
    const auto general = [&](const TKsInstr& calc) {
        const TKsDecodedOperand& y = calc.Opnd[1];
        if (calc.Sub != CALC_DIV && calc.Sub != CALC_MOD) return false;
        if (y.Kind == OPND_ELEM_CONST || y.Kind == OPND_ELEM_VAR || !y.Type) return false;
        const TKsBaseType b = y.Type->BaseType;
        return !(IsSmallIntCode(b) || b == BASE_S64 || b == BASE_CHAR || b == BASE_WIDE_CHAR);
    };
    std::uint32_t n = 0, identity = 0;
    for (const TKsInstr* calc = assign->Next; n < 32 && CalcsInto(calc, slot) && !general(*calc); calc = calc->Next, ++n)
        if (IsIdentityCalc(*calc)) identity |= 1u << n;
    if (n == 0) return;
    in.Fast = XOP_TEMP_CALC;
    in.Count = static_cast<std::uint8_t>(n);
    in.Link = assign;
    in.Identity = identity;
}

// One arm's test of a "case" of LongInt labels (see XOP_CASE): the label
// a LongInt constant, compared for equality, the jump forward.
bool IsCaseTest(const TKsInstr* in) {
    return in && (in->Fast == XOP_CMP_JUMP || in->Fast == XOP_CMP_JUMP_I32 || in->Fast == XOP_CASE) &&
           in->Sub == CMP_EQ && in->Opnd[1].Kind == OPND_CONST && in->Opnd[1].Quick == QUICK_INT32 && in->Link &&
           !in->Link->Back && in->Link->Jump;
}

// See XOP_CASE; after every other fusion (of the comparisons and jumps).
void FuseCase(TKsInstr& in) {
    if (!IsCaseTest(&in)) return;
    std::uint32_t n = 1;
    for (const TKsInstr* at = in.Link->Jump; n < 255 && IsCaseTest(at) && SameVariable(at->Opnd[0], in.Opnd[0]) &&
                                              SameVariable(at->Opnd[2], in.Opnd[2]);
         at = at->Link->Jump)
        ++n;
    if (n < 2) return;
    in.Fast = XOP_CASE;
    in.Count = static_cast<std::uint8_t>(n);
}

// What an XOP_BLOCK may hold, by the instruction alone (its operands are
// looked at when the steps are made).
bool BlockPushType(const void* typeRec) {
    const auto* t = static_cast<const TKsTypeRec*>(typeRec);
    if (!t) return false;
    const TKsBaseType b = t->BaseType;
    return IsSmallIntCode(b) || b == BASE_S64 || typed::IsReal(b) || b == BASE_CHAR || b == BASE_WIDE_CHAR ||
           b == BASE_POINTER || b == BASE_STRING;
}

bool IsStringPush(const TKsInstr& in) {
    return static_cast<const TKsTypeRec*>(in.ArgRec)->BaseType == BASE_STRING;
}

// A call a block runs in line: a built-in's plan (PlanBuiltinCall) whose
// result, where it has one, is no string, so no temporary of the block ever
// owns a string. None for any other instruction.
TKsBuiltinPlan BlockCallPlan(const TKsInstr& in) {
    if (in.Op != OP_CALL || in.Fast != XOP_BUILTIN_CALL) return TKsBuiltinPlan::None;
    const auto plan = static_cast<TKsBuiltinPlan>(in.Sub);
    switch (plan) {
        case TKsBuiltinPlan::StrGet:
        case TKsBuiltinPlan::StrGet2:
        case TKsBuiltinPlan::StrSet:
        case TKsBuiltinPlan::Length:
        case TKsBuiltinPlan::Pos:
        case TKsBuiltinPlan::StrToInt: return plan;
        default: return TKsBuiltinPlan::None;
    }
}

bool InBlock(const TKsInstr& in) {
    if (in.Op == XOP_FAIL || in.Op == XOP_END || in.Op == XOP_LINK) return false;
    switch (PlainOp(in.Op, in.Sub)) {
        case OP_PUSH_TYPE: return in.EntrySize != 0 && BlockPushType(in.ArgRec);
        case OP_PUSH_VAR: return in.NumOperands == 1 && in.Opnd[0].Kind == OPND_VAR;
        case OP_CALL: return BlockCallPlan(in) != TKsBuiltinPlan::None;
        case OP_POP: return true;
        case OP_ASSIGN:
        case OP_SET_REF: return in.NumOperands == 2;
        case OP_CALC: return in.NumOperands == 2 && in.Sub <= CALC_XOR;
        case OP_COMPARE: return in.NumOperands == 3 && in.Sub <= CMP_EQ;
        case OP_BOOL_NOT:
        case OP_NEGATE:
        case OP_BIT_NOT:
        case OP_SET_FLAG: return in.NumOperands == 1;
        default: return false;
    }
}

// A string temporary a block may hold (pushed at order[at]): one that only
// passes a string to the planned calls before its pop, so the block lends it
// the text it is assigned, uncounted (a copy whose count no step can see):
// nothing before the pop pushes another string or writes characters.
bool LentString(const std::vector<TKsInstr*>& order, std::size_t at) {
    // Assigned a text (a character or anything else known here is converted
    // into a string of its own: the general rules make it).
    const TKsInstr* assign = at + 1 < order.size() ? order[at + 1] : nullptr;
    if (!assign || PlainOp(assign->Op, assign->Sub) != OP_ASSIGN || assign->NumOperands != 2) return false;
    const TKsDecodedOperand& from = assign->Opnd[1];
    if ((from.Kind == OPND_CONST || (from.Kind == OPND_VAR && from.Loc == LOC_GLOBAL)) &&
        (!from.Type || from.Type->BaseType != BASE_STRING))
        return false;
    std::uint32_t depth = 1;
    bool read = false;
    for (std::size_t k = at + 1; k < order.size() && k - at < 64; ++k) {
        const TKsInstr& in = *order[k];
        if (!InBlock(in)) return false;
        const std::uint8_t op = PlainOp(in.Op, in.Sub);
        if (op == OP_PUSH_TYPE && IsStringPush(in)) return false;
        if (op == OP_PUSH_TYPE || op == OP_PUSH_VAR) ++depth;
        if (op == OP_POP && --depth == 0) return read;
        if (op == OP_CALL) {
            if (BlockCallPlan(in) == TKsBuiltinPlan::StrSet) return false;
            read = true;
        }
    }
    return false;
}

}  // namespace

// See XOP_BLOCK: each run of instructions a block may hold, from its start
// or a position control may come to from elsewhere, up to the last point
// where every temporary it pushed is popped again. Worth it only where it
// pushes one at least (without, each instruction's own form is as quick).
void TKsDecodedCode::MarkBlocks() {
    std::vector<bool> entered(FLength + 1, false);
    for (const TKsInstr* in : FOrder) {
        const TKsOpcodeInfo* info = OpcodeInfo(FCode[in->Pos]);
        if (info && info->Layout.find('j') != std::string_view::npos && in->Target < FLength) entered[in->Target] = true;
        if (FCode[in->Pos] == OP_PUSH_EH)
            for (std::uint32_t p : in->Eh)
                if (p < FLength) entered[p] = true;
    }
    const std::size_t n = FOrder.size();
    for (std::size_t i = 0; i < n;) {
        if (!InBlock(*FOrder[i])) {
            ++i;
            continue;
        }
        // The run from i: its end (exclusive) and the last point of depth 0
        // after a push.
        std::uint32_t depth = 0, maxDepth = 0, calls = 0;
        bool pushed = false, worth = false, worthAtLast = false, work = false;
        std::size_t last = i;
        for (std::size_t j = i; j < n && j - i < 255; ++j) {
            const TKsInstr& in = *FOrder[j];
            if (!InBlock(in) || (j > i && entered[in.Pos])) break;
            const std::uint8_t op = PlainOp(in.Op, in.Sub);
            if (op == OP_PUSH_TYPE || op == OP_PUSH_VAR) {
                if (depth == KS_BLOCK_TEMPS || (op == OP_PUSH_TYPE && IsStringPush(in) && !LentString(FOrder, j))) break;
                pushed = true;
                maxDepth = std::max(maxDepth, ++depth);
                const TKsBaseType b = op == OP_PUSH_VAR ? BASE_POINTER : static_cast<const TKsTypeRec*>(in.ArgRec)->BaseType;
                worth = worth || !(b == BASE_S32 || b == BASE_U32 || b == BASE_U8 || b == BASE_POINTER || b == BASE_STRING);
            } else if (op == OP_POP) {
                if (depth == 0) break;
                --depth;
            } else if (op == OP_CALL) {
                // Its arguments and result are the block's own temporaries.
                const TKsBuiltinPlan plan = BlockCallPlan(in);
                if (depth < BuiltinPlanArity(plan) + (BuiltinPlanHasResult(plan) ? 1u : 0u)) break;
            }
            // Planned calls in a block leave their arguments in registers;
            // one call and nothing else is as quick as its own fused form
            // (XOP_BUILTIN_ARGS: bench/suite's strings).
            calls += op == OP_CALL ? 1 : 0;
            work = work || op == OP_CALC || op == OP_COMPARE || op == OP_SET_FLAG;
            worth = worth || op == OP_BOOL_NOT || calls >= 2 || (calls == 1 && work) ||
                    (op == OP_CALC && in.Sub >= CALC_AND && in.Sub <= CALC_XOR);
            if (depth == 0 && pushed) {
                last = j + 1;
                worthAtLast = worth;
            }
        }
        // LongInt temporaries, references and a condition of one comparison
        // have forms of their own that take less time than a block
        // (bench/suite's loops a third less): a block is made for temporaries
        // of the other types and conditions combined by and, or, xor, not.
        if (last > i + 1 && worthAtLast && FOrder[i]->Fast != XOP_CASE) {
            TKsInstr& first = *FOrder[i];
            TKsBlockPlan& plan = FBlocks.emplace_back();
            plan.Saved = first.Fast;
            plan.Count = static_cast<std::uint32_t>(last - i);
            plan.MaxDepth = maxDepth;
            first.Block = &plan;
            first.Fast = XOP_BLOCK;
            i = last;
        } else {
            ++i;   // a block may still start inside the run (a push never popped before it)
        }
    }
}

void TKsDecodedCode::Fuse(TKsInstr& in) {
    TKsInstr* next = DecodedAt(in.End);
    if (!next || in.Op == XOP_FAIL) return;
    switch (in.Op) {
        case OP_COMPARE:
            if (next->Op == OP_JUMP_FALSE && SameVariable(in.Opnd[0], next->Opnd[0])) {
                const bool quick = in.Sub <= CMP_EQ && in.Opnd[1].Quick == QUICK_INT32 && in.Opnd[2].Quick == QUICK_INT32;
                in.Fast = quick ? XOP_CMP_JUMP_I32 : XOP_CMP_JUMP;
                in.Link = next;
            }
            break;
        case OP_INC:
        case OP_DEC:
            if (next->Op == OP_JUMP) {
                in.Count = in.Op == OP_INC ? 1 : 0;
                in.Fast = in.Opnd[0].Quick == QUICK_INT32 ? XOP_INC_JUMP_I32 : XOP_INC_JUMP;
                in.Link = next;
            }
            break;
        case OP_POP: {
            std::uint32_t n = 1;
            while (n < 255 && in.Pos + n < FLength && FCode[in.Pos + n] == OP_POP) ++n;
            if (n < 2) break;
            in.Count = static_cast<std::uint8_t>(n);
            in.Link = At(in.Pos + n);
            if (in.Link) in.Fast = XOP_POPN;
            break;
        }
        case OP_ASSIGN:
            // "x := a + b": the destination found once for both.
            if (next->Op == OP_CALC && next->Sub <= CALC_MUL && next->NumOperands == 2 && in.NumOperands == 2 &&
                SameVariable(next->Opnd[0], in.Opnd[0])) {
                in.Fast = XOP_ASSIGN_CALC;
                in.Link = next;
            }
            break;
        case OP_PUSH_VAR:
            if (next->Op == OP_CALL) {
                in.Fast = XOP_PUSHVAR_CALL;
                in.Link = next;
            }
            break;
        case OP_PUSH_TYPE: {
            // The flag of a condition: pushed, set, read and popped at once.
            TKsInstr* set = DecodedAt(next->End);
            TKsInstr* pop = set ? DecodedAt(set->End) : nullptr;
            TKsInstr* jump = pop ? DecodedAt(pop->End) : nullptr;
            const TKsDecodedOperand& dest = next->Opnd[0];
            const bool intoStack = next->NumOperands > 0 && dest.Kind == OPND_VAR && dest.Loc == LOC_STACK;
            const bool readsItself = intoStack && ((next->NumOperands > 1 && SameVariable(next->Opnd[1], dest)) ||
                                                   (next->NumOperands > 2 && SameVariable(next->Opnd[2], dest)));
            if (intoStack && !readsItself && IsFlagType(in.ArgRec) && (IsCompare(next) || next->Op == OP_ASSIGN) &&
                set && set->Op == OP_SET_FLAG && SameVariable(set->Opnd[0], dest) && pop && pop->Op == OP_POP && jump &&
                jump->Op == OP_JUMP_FLAG) {
                in.Fast = XOP_IF;
                in.Count = IsCompare(next) ? 1 : 2;
                in.Sub = set->Sub;
                in.Link = next;
                in.Link2 = jump;
            } else if (next->Op == OP_ASSIGN && intoStack) {
                in.Fast = XOP_PUSH_ASSIGN;
                in.Link = next;
                // A LongInt argument: one word of the entry holds the value.
                const auto* type = static_cast<const TKsTypeRec*>(in.ArgRec);
                in.Count = type->BaseType == BASE_S32 && in.EntrySize == TYPED_VALUE_HEADER + 8 ? 1 : 0;
            }
            break;
        }
        default: break;
    }
    FuseHostCall(in, *next);
}

}  // namespace korvex::ks
