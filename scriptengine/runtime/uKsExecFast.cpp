// Simple procedures (uKsExecFast.h): the decision, the fast form's run and
// the way back to the run stack.
#include "scriptengine/runtime/uKsExecFast.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>

#include "scriptengine/runtime/uKsExec.h"
#include "scriptengine/runtime/uKsExecTyped.h"

namespace korvex::ks {

namespace {

constexpr std::uint32_t kMaxCells = 256;     // cells of one frame at once
constexpr std::uint32_t kMaxParams = 32;     // bits of TKsFastInstr::RefMask
constexpr std::size_t kMaxProcs = 256;       // procedures one decision looks at
constexpr std::size_t kMaxInstrs = 1 << 16;  // instructions of one procedure
// Below this many bytes on the run stack the window's frames, written out
// (at most MAX_ENTRIES entries of at most 48 bytes each), stay far under
// MAX_STACK_BYTES: only the entry limit can be met, and it is counted.
constexpr std::uint64_t kFastStackBytes = std::uint64_t{64} << 20;

bool IsS32(const TKsTypeRec* t) { return t && t->BaseType == BASE_S32; }

// A value the typed operations take, in a cell (8 bytes: no Extended) or in
// place elsewhere.
bool ScalarBase(TKsBaseType b, bool cell) {
    return IsSmallIntCode(b) || b == BASE_S64 || b == BASE_CHAR || b == BASE_WIDE_CHAR || b == BASE_SINGLE ||
           b == BASE_DOUBLE || (!cell && b == BASE_EXTENDED);
}
bool IsScalar(const TKsTypeRec* t, bool cell = false) { return t && ScalarBase(t->BaseType, cell); }

// What the fast form finds elements or fields of (as PlainElementAt finds
// them): a static or dynamic array, a record. What it takes of them (a
// scalar to work on, another of these to step into) is looked at per use.
bool Aggregate(const TKsTypeRec* t) {
    if (!t) return false;
    switch (t->BaseType) {
        case BASE_STATIC_ARRAY: return AsStaticArray(t) && AsStaticArray(t)->ElementType;
        case BASE_DYN_ARRAY: return t->Kind == TKsTypeRecKind::Array && AsArray(t)->ElementType;
        case BASE_RECORD: return AsRecord(t) != nullptr;
        default: return false;
    }
}
// What a pointer cell may refer to.
bool RefTarget(const TKsTypeRec* t) { return IsScalar(t) || Aggregate(t); }

// Whether values of a and b lie alike (every element and field at the same
// place, of the same base type): a parameter's declared type and what it is
// given, whose elements the fast form finds by the declared one.
bool SameLayout(const TKsTypeRec* a, const TKsTypeRec* b, int depth = 0) {
    if (a == b) return true;
    if (!a || !b || a->BaseType != b->BaseType || a->Kind != b->Kind || a->Size != b->Size || depth > 16) return false;
    switch (a->BaseType) {
        case BASE_STATIC_ARRAY:
            return AsStaticArray(a) && AsStaticArray(a)->ElementCount == AsStaticArray(b)->ElementCount &&
                   SameLayout(AsArray(a)->ElementType, AsArray(b)->ElementType, depth + 1);
        case BASE_DYN_ARRAY:
            return AsArray(a) && SameLayout(AsArray(a)->ElementType, AsArray(b)->ElementType, depth + 1);
        case BASE_RECORD: {
            const TKsTypeRec_Record *x = AsRecord(a), *y = AsRecord(b);
            if (!x || !y || x->FieldCount() != y->FieldCount() || x->FieldOffsets != y->FieldOffsets) return false;
            for (std::uint32_t k = 0; k < x->FieldCount(); ++k)
                if (!SameLayout(x->FieldTypes[k], y->FieldTypes[k], depth + 1)) return false;
            return true;
        }
        default: return IsScalar(a);
    }
}

// The width a cell of that type is written to the run stack with.
std::uint32_t CellWidth(TKsBaseType b) {
    switch (b) {
        case BASE_SINGLE: return 4;
        case BASE_DOUBLE: return 8;
        default: return PlainCopyWidth(b);
    }
}

enum Role { kReadInt, kWriteInt, kFlagDest, kFlagRead };

// A cell of the shape that stands for an entry of the ordinary loop's (what
// an instruction the fast form does not take pushed).
bool ForeignCell(const TKsFastCell& c) { return !c.Type && !c.Ref; }

using Shape = std::vector<TKsFastCell>;

// An operand the LongInt instructions take, for its role; false for any other.
bool FastOperand(const TKsDecodedOperand& o, const Shape& shape, Role role, TKsFastOperand& out,
                 TKsFastProc& proc, std::uint8_t* width = nullptr) {
    if (width) *width = 4;
    if (o.Kind == OPND_CONST) {
        if (role == kWriteInt || role == kFlagDest || !IsS32(o.Type)) return false;
        out = {};
        out.Ptr = o.Value;
        out.Base = BASE_S32;
        return true;
    }
    if (o.Kind != OPND_VAR) return false;
    if (o.Loc == LOC_GLOBAL) {
        if (role == kFlagDest || !IsS32(o.Type)) return false;
        out = {};
        out.Ptr = o.Value;
        out.Base = BASE_S32;
        return true;
    }
    const auto slot = static_cast<std::int32_t>(o.Var);
    if (slot == 0) return false;   // the return record
    if (slot > 0) {
        const auto k = static_cast<std::uint32_t>(slot - 1);
        if (k >= shape.size() || !shape[k].Type) return false;   // beyond the frame, or a reference cell
        const TKsBaseType b = shape[k].Type->BaseType;
        if (role == kFlagDest ? b != BASE_U8 : role == kFlagRead ? b != BASE_U8 && b != BASE_S32 : b != BASE_S32)
            return false;
        out = {};
        out.Kind = FAST_CELL;
        out.Off = k;
        out.Base = static_cast<std::uint8_t>(b);
        if (width) *width = b == BASE_U8 ? 1 : 4;
        return true;
    }
    if (role == kFlagDest) return false;
    const auto j = static_cast<std::uint32_t>(-static_cast<std::int64_t>(slot));
    if (j > kMaxParams || proc.ParamBase(j) != BASE_S32) return false;
    proc.Params = std::max(proc.Params, j);
    out = {};
    out.Kind = FAST_PARAM;
    out.Off = j;
    out.Base = BASE_S32;
    return true;
}

// A cell of the shape by its slot (none for the return record, a
// parameter or beyond the frame).
const TKsFastCell* CellAt(const Shape& shape, std::uint32_t var, std::uint32_t& k) {
    const auto slot = static_cast<std::int32_t>(var);
    if (slot <= 0 || static_cast<std::uint32_t>(slot) > shape.size()) return nullptr;
    k = static_cast<std::uint32_t>(slot - 1);
    return &shape[k];
}

// An element or field operand: of a global (a static or dynamic array, a
// record), or of what a pointer cell refers to; an element by a small
// integer index, a field by its number. Its type in type.
bool ElementOperand(const TKsDecodedOperand& o, const Shape& shape, TKsFastOperand& out, TKsFastProc& proc,
                    TKsTypeRec*& type) {
    out = {};
    const TKsTypeRec* of = nullptr;
    std::uint32_t k = 0;
    bool global = false, param = false;
    if (o.Loc == LOC_GLOBAL) {
        of = o.Type;
        global = true;
        out.Ptr = o.Value;
    } else if (const TKsFastCell* c = CellAt(shape, o.Var, k); c && c->Type && c->Type->BaseType == BASE_POINTER) {
        of = c->Target;
        out.Off = k;
    } else if (const auto slot = static_cast<std::int32_t>(o.Var); slot < 0) {
        const auto j = static_cast<std::uint32_t>(-static_cast<std::int64_t>(slot));
        if (j > kMaxParams || !Aggregate(proc.ParamType(j))) return false;
        of = proc.ParamType(j);
        param = true;
        proc.Params = std::max(proc.Params, j);
        out.Off = j;
    }
    if (!Aggregate(of)) return false;
    if (!global) out.Disp = param ? -8 * static_cast<std::int32_t>(out.Off) : 8 * static_cast<std::int32_t>(out.Off);
    if (of->BaseType == BASE_RECORD) {
        const TKsTypeRec_Record* rec = AsRecord(of);
        if (o.Kind != OPND_ELEM_CONST || o.Index >= rec->FieldCount()) return false;
        type = rec->FieldTypes[o.Index];
        if (!type || type->BaseType == BASE_POINTER) return false;
        // A field is at a fixed place: in a global, an operand of its own;
        // in what a cell refers to, the byte at its offset as an element of
        // bytes by a constant index (no kind of its own: a fifth case in
        // FastAddr's first switch costs every scalar operand a jump table).
        const std::uint32_t at = rec->FieldOffsets[o.Index];
        out.Base = static_cast<std::uint8_t>(type->BaseType);
        if (global) {
            out.Ptr = static_cast<std::uint8_t*>(o.Value) + at;
            return true;
        }
        out.Kind = param ? FAST_ELEM_PARAM : FAST_ELEM_DEREF;
        out.IdxKind = FAST_INDEX_CONST;
        out.IdxOff = at;
        out.Count = at + 1;
        out.Size = 1;
        return true;
    }
    type = AsArray(of)->ElementType;
    if (type->BaseType == BASE_POINTER) return false;
    if (of->BaseType == BASE_STATIC_ARRAY) {
        out.Kind = global ? FAST_ELEM : param ? FAST_ELEM_PARAM : FAST_ELEM_DEREF;
        out.Count = AsStaticArray(of)->ElementCount;
        if (out.Count == 0) return false;   // (a count of 0 is a dynamic array's)
    } else {
        out.Kind = global ? FAST_DYN_ELEM : param ? FAST_DYN_ELEM_PARAM : FAST_DYN_ELEM_DEREF;
    }
    out.Base = static_cast<std::uint8_t>(type->BaseType);
    out.Size = type->Size;
    if (o.Kind == OPND_ELEM_CONST) {
        out.IdxKind = FAST_INDEX_CONST;
        out.IdxOff = o.Index;
        return true;
    }
    if (o.Kind != OPND_ELEM_VAR) return false;
    if (o.IndexLoc == LOC_GLOBAL) {
        if (!o.IndexType || !IsSmallIntCode(o.IndexType->BaseType)) return false;
        out.IdxKind = FAST_ABS;
        out.IdxPtr = o.IndexValue;
        out.IdxBase = static_cast<std::uint8_t>(o.IndexType->BaseType);
        return true;
    }
    const auto slot = static_cast<std::int32_t>(o.Index);
    if (slot < 0) {
        const auto j = static_cast<std::uint32_t>(-static_cast<std::int64_t>(slot));
        if (j > kMaxParams || proc.ParamBase(j) != BASE_S32) return false;
        proc.Params = std::max(proc.Params, j);
        out.IdxKind = FAST_PARAM;
        out.IdxOff = j;
        out.IdxBase = BASE_S32;
        return true;
    }
    const TKsFastCell* c = CellAt(shape, o.Index, k);
    if (!c || !c->Type || !IsSmallIntCode(c->Type->BaseType)) return false;
    out.IdxKind = FAST_CELL;
    out.IdxOff = k;
    out.IdxBase = static_cast<std::uint8_t>(c->Type->BaseType);
    return true;
}

// An operand the typed instructions take (a scalar of any kind, a parameter
// of a cell's type), its type in type (none for a parameter whose type is
// not declared: a LongInt, checked where the call is made).
bool TypedOperand(const TKsDecodedOperand& o, const Shape& shape, bool write, TKsFastOperand& out,
                  TKsFastProc& proc, TKsTypeRec** type = nullptr) {
    TKsTypeRec* t = nullptr;
    out = {};
    if (o.Kind == OPND_CONST || (o.Kind == OPND_VAR && o.Loc == LOC_GLOBAL)) {
        if ((write && o.Kind == OPND_CONST) || !IsScalar(o.Type)) return false;
        out.Ptr = o.Value;
        t = o.Type;
    } else if (o.Kind == OPND_VAR) {
        const auto slot = static_cast<std::int32_t>(o.Var);
        std::uint32_t k = 0;
        if (slot < 0) {
            const auto j = static_cast<std::uint32_t>(-static_cast<std::int64_t>(slot));
            if (j > kMaxParams || !ScalarBase(TKsBaseType(proc.ParamBase(j)), true)) return false;
            proc.Params = std::max(proc.Params, j);
            out.Kind = FAST_PARAM;
            out.Off = j;
            out.Base = proc.ParamBase(j);
            t = proc.ParamType(j);
        } else if (const TKsFastCell* c = CellAt(shape, o.Var, k); !c || !c->Type) {
            return false;
        } else if (c->Type->BaseType == BASE_POINTER) {
            if (!IsScalar(c->Target)) return false;
            out.Kind = FAST_DEREF;
            out.Off = k;
            t = c->Target;
        } else {
            if (!IsScalar(c->Type, true)) return false;
            out.Kind = FAST_CELL;
            out.Off = k;
            t = c->Type;
        }
    } else {
        if (!ElementOperand(o, shape, out, proc, t) || !IsScalar(t)) return false;
    }
    if (t) out.Base = static_cast<std::uint8_t>(t->BaseType);
    if (type) *type = t;
    return true;
}

bool SameSlot(const TKsDecodedOperand& o, std::uint32_t cell) {
    return o.Kind == OPND_VAR && o.Loc == LOC_STACK && o.Var == cell + 1;
}

std::uint8_t PlainOp(const TKsInstr& in) { return ks::PlainOp(in.Op, in.Sub); }

// Pairs of types the typed instructions run in line (in Mask), the typed
// operations' rules written out for them: collatz, int64 and mandel spend
// their time there. kTypedNumber: a comparison by typed::CompareNumber.
constexpr std::uint8_t kTypedOther = 0, kTypedInt64 = 1, kTypedDouble = 2, kTypedNumber = 3;
std::uint8_t TypedKind(std::uint8_t left, std::uint8_t right) {
    if (left == BASE_S64 && (right == BASE_S64 || IsSmallIntCode(TKsBaseType(right)))) return kTypedInt64;
    if (left == BASE_DOUBLE && right == BASE_DOUBLE) return kTypedDouble;
    return kTypedOther;
}

// The integer kinds (the characters by their codes), and the numbers a
// float operand reads.
bool Integral(std::uint8_t b) {
    return IsSmallIntCode(TKsBaseType(b)) || b == BASE_S64 || b == BASE_CHAR || b == BASE_WIDE_CHAR;
}
bool RealReadable(std::uint8_t b) {
    return IsSmallIntCode(TKsBaseType(b)) || b == BASE_S64 || typed::IsReal(TKsBaseType(b));
}

// The bytes of the source an assignment stores as they are: the
// destination's width when both are integers and the source is at least as
// wide (its low bytes are the value at the destination's width), else 0.
static_assert(std::endian::native == std::endian::little);
std::uint8_t LowBytes(std::uint8_t dest, std::uint8_t src) {
    if (!Integral(dest) || !Integral(src)) return 0;
    const std::uint32_t w = PlainCopyWidth(TKsBaseType(dest));
    return PlainCopyWidth(TKsBaseType(src)) >= w ? static_cast<std::uint8_t>(w) : 0;
}

// The instruction of A op= B by their types (low the pair's LowBytes):
// every pair of numbers runs in line but an Int64 or Double pair's, which
// FOP_T_CALC has (kind) with typed::Calc for the rest.
std::uint8_t CalcInstr(std::uint8_t a, std::uint8_t b, std::uint8_t kind, std::uint8_t op, std::uint8_t low) {
    const bool bits =
        op == CALC_ADD || op == CALC_SUB || op == CALC_MUL || op == CALC_AND || op == CALC_OR || op == CALC_XOR;
    if (a == BASE_S64 && low && bits) return FOP_T_CALC_64;
    if (kind != kTypedOther) return FOP_T_CALC;
    if (IsSmallIntCode(TKsBaseType(a)) && Integral(b)) {
        if (!bits || !low) return FOP_T_CALC_INT;
        return low == 1 ? FOP_T_CALC_8 : low == 2 ? FOP_T_CALC_16 : FOP_T_CALC_32;
    }
    if (a == BASE_S64 && Integral(b)) return FOP_T_CALC_INT;
    if (typed::IsReal(TKsBaseType(a)) && RealReadable(b)) return FOP_T_CALC_REAL;
    return FOP_T_CALC;
}

// The pairs typed::Compare answers by typed::CompareNumber.
bool CompareInLine(std::uint8_t left, std::uint8_t right) {
    return IsSmallIntCode(TKsBaseType(left)) || left == BASE_S64 ||
           (left == BASE_CHAR && (right == BASE_CHAR || right == BASE_U8)) || typed::IsReal(TKsBaseType(left));
}

// Whether an operand reads or names the frame's cell k: the cell itself,
// what it refers to, or an element's index in it.
bool NamesCell(const TKsFastOperand& o, std::uint32_t k) {
    if ((o.Kind == FAST_CELL || o.Kind == FAST_DEREF || o.Kind == FAST_ELEM_DEREF || o.Kind == FAST_DYN_ELEM_DEREF) &&
        o.Off == k)
        return true;
    return o.Kind >= FAST_ELEM && o.IdxKind == FAST_CELL && o.IdxOff == k;
}

// The width FOP_T_CALC_8..64 calculate at (0 for any other instruction).
std::uint32_t BitsWidth(std::uint8_t op) {
    switch (op) {
        case FOP_T_CALC_8: return 1;
        case FOP_T_CALC_16: return 2;
        case FOP_T_CALC_32: return 4;
        case FOP_T_CALC_64: return 8;
        default: return 0;
    }
}
// FOP_SET_REF's Sub: what the cell's shadow takes (see TKsFastCell::Block),
// none where the cell's target is not in a dynamic array's block.
constexpr std::uint8_t kShadowOfArray = 1;   // the data of the array the element is of
constexpr std::uint8_t kShadowOfCell = 2;    // the shadow of the cell it is copied from

// The plan of a POP or a NOP: no instruction of its own.
constexpr std::uint8_t kNoInstr = 0xFF;
static_assert(FOP_COUNT < kNoInstr);

// An integer calculation that leaves its destination as it is and cannot
// fail: + - or xor of the constant 0 (an index's low bound) into anything but
// an element (whose index could be out of range).
bool NoChange(const TKsFastInstr& f, const TKsInstr& in) {
    const std::uint8_t a = f.A.Base, b = f.B.Base;
    if (f.A.Kind >= FAST_ELEM || in.Opnd[1].Kind != OPND_CONST || !(IsSmallIntCode(TKsBaseType(a)) || a == BASE_S64) ||
        !(IsSmallIntCode(TKsBaseType(b)) || b == BASE_S64))
        return false;
    if (in.Sub != CALC_ADD && in.Sub != CALC_SUB && in.Sub != CALC_OR && in.Sub != CALC_XOR) return false;
    std::int64_t v = 1;
    return typed::LoadInt(in.Opnd[1].Value, TKsBaseType(b), v) && v == 0;
}

// The local part of the decision: the shapes of a procedure's frame and its
// fast form, with its call sites left for the callees' decision.
class Builder {
public:
    // through: the shapes are followed past instructions the fast form does
    // not take, by what those push and pop, so that the call may come back
    // after them.
    Builder(TKsDecodedCode& code, TKsFastProc& out, bool through) : FCode(code), FOut(out), FThrough(through) {}

    bool Build() {
        const auto& order = FCode.Order();
        const std::size_t n = order.size();
        if (n == 0 || n > kMaxInstrs) return false;
        for (std::size_t i = 0; i < n; ++i) FIndex.emplace(order[i]->Pos, static_cast<std::uint32_t>(i));
        FIn.assign(n, {});
        FSeen.assign(n, false);
        FPlan.assign(n, {});
        FFlowed.assign(n, false);
        FSeen[0] = true;
        std::vector<std::uint32_t> work{0};
        while (!work.empty()) {
            const std::uint32_t i = work.back();
            work.pop_back();
            if (!Step(i, work)) return false;
        }
        return Emit();
    }

    // Where the fast form first hands over (for the decision's report).
    const TKsInstr* FirstLeave() const {
        for (std::size_t i = 0; i < FPlan.size(); ++i)
            if (FSeen[i] && FPlan[i].Op == FOP_LEAVE) return FCode.Order()[i];
        return nullptr;
    }

private:
    bool FlowTo(std::uint32_t position, const Shape& shape, std::vector<std::uint32_t>& work) {
        const auto it = FIndex.find(position);
        if (it == FIndex.end()) return false;
        const std::uint32_t k = it->second;
        if (!FSeen[k]) {
            FSeen[k] = true;
            FIn[k] = shape;
            work.push_back(k);
            return true;
        }
        return FIn[k] == shape;
    }

    void Deepen(const Shape& shape) {
        FOut.MaxDepth = std::max<std::uint32_t>(FOut.MaxDepth, static_cast<std::uint32_t>(shape.size()));
    }

    // The successors of instruction i, which the fast form does not take,
    // with the shape it leaves: what it pushes is an entry of the ordinary
    // loop's (a foreign cell, TKsFastCell{}); an instruction whose effect on
    // the frame is not plain (a protected section) leaves the rest of the
    // call to the ordinary loop. False on shapes that do not agree.
    bool PassOver(std::uint32_t i, Shape shape, std::vector<std::uint32_t>& work) {
        const TKsInstr& in = *FCode.Order()[i];
        bool jump = false;
        switch (PlainOp(in)) {
            case OP_POP:
                shape.pop_back();
                break;
            case OP_POP_JUMP:
            case OP_POP2_JUMP:
                for (int k = in.Op == OP_POP2_JUMP ? 2 : 1; k > 0; --k) shape.pop_back();
                FFlowed[i] = true;
                return FlowTo(in.Target, shape, work);
            case OP_PUSH_TYPE:
            case OP_PUSH:
            case OP_PUSH_VAR:
                if (shape.size() >= kMaxCells) return true;
                shape.push_back({});
                Deepen(shape);
                break;
            case OP_JUMP_TRUE:
            case OP_JUMP_FALSE: jump = true; break;
            case OP_ASSIGN:
            case OP_CALC:
            case OP_COMPARE:
            case OP_BOOL_NOT:
            case OP_NEGATE:
            case OP_BIT_NOT:
            case OP_SET_FLAG:
            case OP_INC:
            case OP_DEC:
            case OP_SET_COPY:
            case OP_SET_REF:
            case OP_CALL:
            case OP_CALL_VAR: break;
            default: return true;
        }
        FFlowed[i] = true;
        if (jump && !FlowTo(in.Target, shape, work)) return false;
        return FlowTo(in.End, shape, work);
    }

    // Instruction i as the fast form runs it (FPlan[i], FOP_LEAVE for one it
    // does not take), and its successors' shapes; false where the shapes
    // cannot be known (the procedure is then not simple at all).
    bool Step(std::uint32_t i, std::vector<std::uint32_t>& work) {
        const TKsInstr& in = *FCode.Order()[i];
        Shape shape = FIn[i];
        TKsFastInstr& f = FPlan[i];
        std::uint32_t& params = FOut.Params;
        f.Op = FOP_LEAVE;
        auto intOp = [&](std::uint32_t k, Role role, TKsFastOperand& o) {
            return k < in.NumOperands && FastOperand(in.Opnd[k], shape, role, o, FOut, &f.Width);
        };
        auto typedOp = [&](std::uint32_t k, bool write, TKsFastOperand& o, TKsTypeRec** type = nullptr) {
            return k < in.NumOperands && TypedOperand(in.Opnd[k], shape, write, o, FOut, type);
        };
        auto next = [&] { return FlowTo(in.End, shape, work); };
        // The two operands of an assignment, a calculation or a push by
        // their own instructions; Width the plain copy's.
        auto typedPair = [&]() {
            if (!typedOp(0, true, f.A) || !typedOp(1, false, f.B)) return false;
            f.Width = LowBytes(f.A.Base, f.B.Base);
            return true;
        };
        std::uint32_t saved = params;
        auto leave = [&] {   // the operands a leave would have read are not the fast form's
            params = saved;
            f = {};
            f.Op = FOP_LEAVE;
            return !FThrough || PassOver(i, shape, work);
        };
        switch (PlainOp(in)) {
            case OP_PUSH_TYPE: {
                auto* type = static_cast<TKsTypeRec*>(in.ArgRec);
                if (!type || (!IsScalar(type, true) && type->BaseType != BASE_POINTER) || shape.size() >= kMaxCells)
                    return leave();
                f.Op = FOP_PUSH;
                shape.push_back({type, nullptr, nullptr});
                Deepen(shape);
                return next();
            }
            case OP_PUSH: {
                TKsTypeRec* type = nullptr;
                if (shape.size() >= kMaxCells) return leave();
                if (intOp(0, kReadInt, f.A) && f.A.Kind != FAST_PARAM) {
                    type = f.A.Kind == FAST_ABS ? in.Opnd[0].Type : shape[f.A.Off].Type;
                    f.Op = FOP_PUSH_COPY;
                } else if (typedOp(0, false, f.A, &type) && type && IsScalar(type, true)) {
                    f.Op = FOP_T_PUSH;
                    f.Width = static_cast<std::uint8_t>(PlainCopyWidth(type->BaseType));
                } else {
                    return leave();   // a parameter's type is the caller's
                }
                shape.push_back({type, nullptr, nullptr});
                Deepen(shape);
                return next();
            }
            case OP_PUSH_VAR: {
                // A scalar of a cell's type in place: a global, a value cell, a
                // parameter; or a global or parameter of a static array, record
                // or dynamic array type.
                if (in.NumOperands < 1 || in.Opnd[0].Kind != OPND_VAR || shape.size() >= kMaxCells) return leave();
                const TKsDecodedOperand& o = in.Opnd[0];
                const auto slot = static_cast<std::int32_t>(o.Var);
                if (o.Loc == LOC_GLOBAL && Aggregate(o.Type)) {
                    f.A = {};
                    f.A.Ptr = o.Value;
                } else if (o.Loc == LOC_STACK && slot < 0 && -static_cast<std::int64_t>(slot) <= kMaxParams &&
                           Aggregate(FOut.ParamType(static_cast<std::uint32_t>(-slot)))) {
                    f.A = {};
                    f.A.Kind = FAST_PARAM;
                    f.A.Off = static_cast<std::uint32_t>(-slot);
                    params = std::max(params, f.A.Off);
                } else if (!typedOp(0, true, f.A) || f.A.Kind > FAST_PARAM) {
                    return leave();
                }
                f.Op = FOP_PUSH_REF;
                shape.push_back({nullptr, &in.Opnd[0], nullptr});
                Deepen(shape);
                return next();
            }
            case OP_POP:
                if (shape.empty()) return false;
                if (ForeignCell(shape.back())) return leave();   // the ordinary loop's entry
                shape.pop_back();
                f.Op = kNoInstr;
                return next();
            case OP_POP_JUMP:
            case OP_POP2_JUMP:
                for (int k = in.Op == OP_POP2_JUMP ? 2 : 1; k > 0; --k) {
                    if (shape.size() < static_cast<std::size_t>(k)) return false;
                    if (ForeignCell(shape[shape.size() - static_cast<std::size_t>(k)])) return leave();
                }
                for (int k = in.Op == OP_POP2_JUMP ? 2 : 1; k > 0; --k) shape.pop_back();
                f.Op = FOP_JUMP;
                return FlowTo(in.Target, shape, work);
            case OP_NOP:
                f.Op = kNoInstr;
                return next();
            case OP_ASSIGN:
            case OP_CALC: {
                const bool assign = PlainOp(in) == OP_ASSIGN;
                f.Sub = in.Sub;
                if ((assign || in.Sub <= CALC_MOD) && intOp(0, kWriteInt, f.A) && intOp(1, kReadInt, f.B))
                    f.Op = assign ? FOP_ASSIGN : FOP_CALC;
                else if (typedPair()) {
                    f.Mask = TypedKind(f.A.Base, f.B.Base);
                    f.Op = assign ? std::uint8_t{FOP_T_ASSIGN} : CalcInstr(f.A.Base, f.B.Base, f.Mask, in.Sub, f.Width);
                }
                else
                    return leave();
                if (!assign && NoChange(f, in)) f.Op = kNoInstr;
                return next();
            }
            case OP_INC:
            case OP_DEC:
                f.Sub = PlainOp(in) == OP_INC ? 1 : 0;
                if (intOp(0, kWriteInt, f.A)) f.Op = FOP_INC;
                else if (typedOp(0, true, f.A) && (IsSmallIntCode(TKsBaseType(f.A.Base)) || f.A.Base == BASE_S64))
                    f.Op = FOP_T_INC;
                else
                    return leave();
                return next();
            case OP_BOOL_NOT:
            case OP_NEGATE:
            case OP_BIT_NOT:
                if (!typedOp(0, true, f.A)) return leave();
                f.Op = FOP_T_IN_PLACE;
                f.Sub = PlainOp(in);
                return next();
            case OP_COMPARE:
                if (in.Sub > CMP_EQ) return leave();
                f.Mask = in.CompareMask;
                f.Sub = in.Sub;
                if (intOp(0, kFlagDest, f.A) && intOp(1, kReadInt, f.B) && intOp(2, kReadInt, f.C))
                    f.Op = FOP_COMPARE;
                else if (typedOp(0, true, f.A) && IsSmallIntCode(TKsBaseType(f.A.Base)) && typedOp(1, false, f.B) &&
                         typedOp(2, false, f.C))
                {
                    f.Op = FOP_T_COMPARE;
                    f.Mask = TypedKind(f.B.Base, f.C.Base);
                    if (f.Mask == kTypedOther && CompareInLine(f.B.Base, f.C.Base)) f.Mask = kTypedNumber;
                }
                else
                    return leave();
                return next();
            case OP_SET_FLAG:
            case OP_JUMP_TRUE:
            case OP_JUMP_FALSE: {
                const std::uint8_t op = PlainOp(in);
                f.Sub = in.Sub;
                const bool plain = intOp(0, kFlagRead, f.A);
                if (!plain && !(typedOp(0, false, f.A) && IsSmallIntCode(TKsBaseType(f.A.Base)))) return leave();
                f.Op = op == OP_SET_FLAG ? (plain ? FOP_SET_FLAG : FOP_T_SET_FLAG)
                       : op == OP_JUMP_TRUE ? (plain ? FOP_JUMP_TRUE : FOP_T_JUMP_TRUE)
                                            : (plain ? FOP_JUMP_FALSE : FOP_T_JUMP_FALSE);
                if (op == OP_SET_FLAG) return next();
                return FlowTo(in.Target, shape, work) && next();
            }
            case OP_SET_REF: {
                // A pointer cell made to refer to a global, or to an element
                // of the static array it refers to.
                if (in.NumOperands < 2) return leave();
                const TKsDecodedOperand& d = in.Opnd[0];
                const TKsDecodedOperand& s = in.Opnd[1];
                std::uint32_t k = 0;
                const TKsFastCell* c = d.Kind == OPND_VAR && d.Loc == LOC_STACK ? CellAt(shape, d.Var, k) : nullptr;
                if (!c || !c->Type || c->Type->BaseType != BASE_POINTER) return leave();
                TKsTypeRec* target = nullptr;
                std::uint32_t j = 0;
                if (const TKsFastCell* v = s.Kind == OPND_VAR && s.Loc == LOC_STACK ? CellAt(shape, s.Var, j) : nullptr;
                    v && IsScalar(v->Type, true)) {
                    // To a value cell of the frame (a var argument): the reference
                    // OP_PUSH_VAR would make, in the entry of its own type.
                    f.A = {};
                    f.A.Kind = FAST_CELL;
                    f.A.Off = j;
                    f.Op = FOP_SET_REF;
                    f.Cell = k;
                    shape[k] = {nullptr, &s, c->Type};
                    return next();
                }
                if (const auto p = static_cast<std::uint32_t>(-static_cast<std::int64_t>(static_cast<std::int32_t>(s.Var)));
                    s.Kind == OPND_VAR && s.Loc == LOC_STACK && static_cast<std::int32_t>(s.Var) < 0 && p <= kMaxParams &&
                    ScalarBase(TKsBaseType(FOut.ParamBase(p)), true)) {
                    // To a parameter of a cell's type (a var argument passed
                    // on): the reference it is or holds, as OP_PUSH_VAR of it.
                    FOut.Params = std::max(FOut.Params, p);
                    f.A = {};
                    f.A.Kind = FAST_PARAM;
                    f.A.Off = p;
                    f.Op = FOP_SET_REF;
                    f.Cell = k;
                    shape[k] = {nullptr, &s, c->Type};
                    return next();
                }
                if (const TKsFastCell* v = s.Kind == OPND_VAR && s.Loc == LOC_STACK ? CellAt(shape, s.Var, j) : nullptr;
                    v && v->Type && v->Type->BaseType == BASE_POINTER && v->Target && j != k) {
                    // To another pointer cell: the very reference it holds (Sub:
                    // with its shadow).
                    f.A = {};
                    f.A.Kind = FAST_DEREF;
                    f.A.Off = j;
                    f.Sub = v->Block ? kShadowOfCell : 0;
                    f.Op = FOP_SET_REF;
                    f.Cell = k;
                    const TKsFastCell from = *v;
                    shape[k].Target = from.Target;
                    shape[k].Block = from.Block;
                    shape[k].Param = from.Param;
                    return next();
                }
                // Static storage, or (a step of the chain) an element or field
                // in the block the cell's target lies in, or in the block of
                // the dynamic array it refers to.
                // A parameter's: in what it is or refers to, or in the block
                // of the dynamic array it is or refers to.
                const TKsTypeRec* block = nullptr;
                std::uint32_t param = 0;
                const auto slot = static_cast<std::int32_t>(s.Var);
                const bool element = s.Kind != OPND_VAR && s.Kind != OPND_CONST;
                if (s.Kind == OPND_VAR && s.Loc == LOC_GLOBAL && RefTarget(s.Type)) {
                    f.A = {};
                    f.A.Ptr = s.Value;
                    target = s.Type;
                } else if (s.Kind == OPND_VAR && s.Loc == LOC_STACK && slot < 0 &&
                           -static_cast<std::int64_t>(slot) <= kMaxParams &&
                           Aggregate(FOut.ParamType(static_cast<std::uint32_t>(-slot)))) {
                    param = static_cast<std::uint32_t>(-slot);
                    FOut.Params = std::max(FOut.Params, param);
                    f.A = {};
                    f.A.Kind = FAST_PARAM;
                    f.A.Off = param;
                    target = FOut.ParamType(param);
                } else if (element && s.Loc == LOC_GLOBAL && ElementOperand(s, shape, f.A, FOut, target) &&
                           RefTarget(target)) {
                    block = f.A.Kind == FAST_DYN_ELEM ? s.Type : nullptr;
                } else if (element && s.Loc == LOC_STACK && slot < 0 && ElementOperand(s, shape, f.A, FOut, target) &&
                           RefTarget(target)) {
                    block = f.A.Kind == FAST_DYN_ELEM_PARAM ? FOut.ParamType(f.A.Off) : nullptr;
                    param = block ? 0 : f.A.Off;
                } else if (element && s.Loc == LOC_STACK && s.Var == d.Var && ElementOperand(s, shape, f.A, FOut, target) &&
                           RefTarget(target)) {
                    block = f.A.Kind == FAST_DYN_ELEM_DEREF ? c->Target : c->Block;
                    param = f.A.Kind == FAST_DYN_ELEM_DEREF ? 0 : c->Param;
                } else {
                    return leave();
                }
                f.Op = FOP_SET_REF;
                f.Cell = k;
                if (f.A.Kind == FAST_DYN_ELEM || f.A.Kind == FAST_DYN_ELEM_DEREF || f.A.Kind == FAST_DYN_ELEM_PARAM)
                    f.Sub = kShadowOfArray;
                shape[k].Target = target;
                shape[k].Block = block;
                shape[k].Param = param;
                FBlocks = FBlocks || block;
                return next();
            }
            case OP_JUMP:
                f.Op = FOP_JUMP;
                return FlowTo(in.Target, shape, work);
            case OP_JUMP_FLAG:
                f.Op = FOP_JUMP_FLAG;
                return FlowTo(in.Target, shape, work) && next();
            case OP_CALL: {
                auto* callee = static_cast<TKsProcRec*>(in.ArgRec);
                if (!callee || !callee->Internal) return leave();
                f.Op = FOP_CALL;
                return next();
            }
            case OP_RETURN:
                f.Op = FOP_RETURN;
                return true;
            default: return leave();
        }
    }

    // Instruction i's successor in the fast form: POP and NOP have none of
    // their own.
    std::uint32_t Resolve(std::uint32_t i) const {
        while (FAt[i] < 0) ++i;   // such an instruction always falls through to the next
        return static_cast<std::uint32_t>(FAt[i]);
    }

    // Whether instruction k is seen and planned as op.
    bool Planned(std::size_t k, std::uint8_t op) const { return k < FPlan.size() && FSeen[k] && FPlan[k].Op == op; }

    // Whether instruction k is a Double + - * / into the cell a.
    bool DoubleCalcInto(std::size_t k, const TKsFastOperand& a) const {
        return a.Kind == FAST_CELL && Planned(k, FOP_T_CALC) && FPlan[k].Mask == kTypedDouble &&
               FPlan[k].A.Kind == FAST_CELL && FPlan[k].A.Off == a.Off && FPlan[k].Sub <= CALC_DIV;
    }

    // Folds. A run of instructions becomes one instruction at the run's first
    // position that does nothing visible until all of it can be done: where
    // any part of it would stop (an element out of range, a value the typed
    // operations leave to the general routine) it hands over there, and the
    // ordinary loop runs the whole run again, so every hand-over reads as
    // before. No run holds a jump back or a call (the step budget's points),
    // and an operand that would see a cell the run wrote before it is not
    // folded. The runs' other positions keep their own instructions (jumps
    // and the way back may land there).

    // Instruction k the POP of a cell (none of its own in the fast form).
    bool PopAt(std::size_t k) const { return Planned(k, kNoInstr) && FCode.Order()[k]->Op == OP_POP; }

    // Instruction k an assignment into a cell, then a calculation into it
    // (calculations of no work between) whose right operand does not see
    // it: "A := C op B" in one, with the position after the run in after. At
    // an integer width on low bytes (the assignment a plain copy), or an
    // Int64 + - * div mod of any small integer or Int64 assigned to it.
    bool ThreeAddress(std::size_t k, TKsFastInstr& out, std::size_t& after) const {
        if (!Planned(k, FOP_T_ASSIGN)) return false;
        const TKsFastInstr& a = FPlan[k];
        if (a.A.Kind != FAST_CELL) return false;
        std::size_t c = k + 1;
        while (Planned(c, kNoInstr) && PlainOp(*FCode.Order()[c]) == OP_CALC) ++c;
        if (c >= FPlan.size() || !FSeen[c]) return false;
        const TKsFastInstr& b = FPlan[c];
        if (b.A.Kind != FAST_CELL || b.A.Off != a.A.Off || NamesCell(b.B, a.A.Off)) return false;
        out = b;
        out.Aux = 1;
        out.C = a.B;
        after = c + 1;
        if (a.Width && BitsWidth(b.Op) == a.Width) return true;
        const bool from = a.Width == 8 || IsSmallIntCode(TKsBaseType(a.B.Base)) || a.B.Base == BASE_S64;
        const bool division = (b.Sub == CALC_DIV || b.Sub == CALC_MOD) && b.B.Base != BASE_U32;
        const bool op = (b.Op == FOP_T_CALC && b.Mask == kTypedInt64 && (b.Sub <= CALC_MUL || division)) ||
                        (b.Op == FOP_T_CALC_64 && b.Sub <= CALC_MUL);
        if (a.A.Base != BASE_S64 || !from || !op) return false;
        out.Op = FOP_T_CALC;
        out.Mask = kTypedInt64;
        return true;
    }

    // Instruction k a comparison into a cell, the cells above it popped,
    // that cell made the flag and popped, then a forward jump on the flag:
    // one compare-and-branch (the flag's cell never written).
    bool CompareBranch(std::size_t k, TKsFastInstr& out, std::size_t& after) const {
        const bool typedCompare = Planned(k, FOP_T_COMPARE);
        if (!typedCompare && !Planned(k, FOP_COMPARE)) return false;
        const TKsFastInstr& c = FPlan[k];
        if (c.A.Kind != FAST_CELL) return false;
        const std::size_t flag = c.A.Off + std::size_t{1};
        std::size_t j = k + 1;
        while (PopAt(j) && FIn[j].size() > flag) ++j;
        if (!Planned(j, FOP_SET_FLAG) || FPlan[j].A.Kind != FAST_CELL || FPlan[j].A.Off != c.A.Off ||
            FIn[j].size() != flag || !PopAt(j + 1) || !Planned(j + 2, FOP_JUMP_FLAG) || FCode.Order()[j + 2]->Back)
            return false;
        out = c;
        if (typedCompare) {
            out.Op = FOP_T_CMP_BRANCH;
            out.Aux = FPlan[j].Sub ? 0 : 1;
        } else {
            out.Op = FOP_CMP_BRANCH;
            out.Sub = FPlan[j].Sub;
        }
        out.Jump = &FOut.Code[Resolve(FIndex.at(FCode.Order()[j + 2]->Target))];
        after = j + 3;
        return true;
    }

    // Instruction k a typed comparison into a cell, a pop or none, then a
    // forward jump on that cell: one instruction that stores the flag and
    // jumps.
    bool TypedCompareJump(std::size_t k, TKsFastInstr& out, std::size_t& after) const {
        if (!Planned(k, FOP_T_COMPARE) || FPlan[k].A.Kind != FAST_CELL) return false;
        std::size_t j = k + 1;
        if (PopAt(j)) ++j;
        if (!(Planned(j, FOP_JUMP_TRUE) || Planned(j, FOP_JUMP_FALSE)) || FCode.Order()[j]->Back ||
            FPlan[j].A.Kind != FAST_CELL || FPlan[j].A.Off != FPlan[k].A.Off)
            return false;
        out = FPlan[k];
        out.Op = FOP_T_CMP_JUMP;
        out.Aux = FPlan[j].Op == FOP_JUMP_TRUE ? 1 : 0;
        out.Jump = &FOut.Code[Resolve(FIndex.at(FCode.Order()[j]->Target))];
        after = j + 1;
        return true;
    }

    // Instruction k the last link of a reference chain, to an element by the
    // index in the cell above it, that index popped, one typed instruction
    // through the reference, then the reference popped: that instruction
    // with the element as its operand, neither cell written.
    bool ElementInPlace(std::size_t k, TKsFastInstr& out, std::size_t& after) const {
        if (!Planned(k, FOP_SET_REF)) return false;
        const TKsFastInstr& r = FPlan[k];
        const auto depth = static_cast<std::uint32_t>(FIn[k].size());
        const std::uint32_t ref = r.Cell, index = depth - 1;
        if (depth < 2 || ref != depth - 2 || r.A.Kind < FAST_ELEM || r.A.IdxKind != FAST_CELL || r.A.IdxOff != index ||
            !PopAt(k + 1) || !PopAt(k + 3) || k + 2 >= FPlan.size() || !FSeen[k + 2])
            return false;
        out = FPlan[k + 2];
        switch (out.Op) {
            case FOP_T_ASSIGN:
            case FOP_T_COMPARE: break;
            default:
                if (!BitsWidth(out.Op)) return false;
        }
        bool through = false;
        for (TKsFastOperand* o : {&out.A, &out.B, &out.C}) {
            if (o->Kind == FAST_DEREF && o->Off == ref) {
                if (o->Base != r.A.Base) return false;
                *o = r.A;
                through = true;
            }
        }
        for (const TKsFastOperand& o : {FPlan[k + 2].A, FPlan[k + 2].B, FPlan[k + 2].C})
            if (!(o.Kind == FAST_DEREF && o.Off == ref) && (NamesCell(o, ref) || NamesCell(o, index))) return false;
        after = k + 4;
        return through;
    }

    bool Emit() {
        const auto& order = FCode.Order();
        const std::size_t n = order.size();
        FAt.assign(n + 1, -1);
        std::size_t count = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (FSeen[i] && FPlan[i].Op != kNoInstr) FAt[i] = static_cast<std::int32_t>(count++);
        }
        FOut.Code.resize(count);
        for (std::uint32_t i = 0; i < n; ++i) {
            if (FAt[i] < 0) continue;
            const TKsInstr& in = *order[i];
            TKsFastInstr& f = FOut.Code[static_cast<std::size_t>(FAt[i])];
            const Shape& shape = FIn[i];
            f = FPlan[i];
            f.Slow = order[i];
            f.Depth = static_cast<std::uint32_t>(shape.size());
            f.Shape = static_cast<std::uint32_t>(FOut.Shapes.size());
            FOut.Shapes.insert(FOut.Shapes.end(), shape.begin(), shape.end());
            f.Back = in.Back != 0;
            auto next = [&](std::uint32_t k) { return &FOut.Code[Resolve(k)]; };
            auto target = [&] { return &FOut.Code[Resolve(FIndex.at(in.Target))]; };
            if (f.Op == FOP_LEAVE) {
                // Where the ordinary loop goes on after it, for the way back.
                FOut.Partial = true;
                if (FFlowed[i] && (in.Op == OP_POP_JUMP || in.Op == OP_POP2_JUMP)) {
                    f.Next = target();
                } else if (FFlowed[i]) {
                    f.Next = next(i + 1);
                    if (PlainOp(in) == OP_JUMP_TRUE || PlainOp(in) == OP_JUMP_FALSE) f.Jump = target();
                }
                continue;
            }
            const auto cell = f.Depth;
            if (f.Op != FOP_SET_REF) f.Cell = cell;
            // A fold's instruction in place of this one's (its position's
            // Slow, Depth, Shape and Cell stay), going on at after.
            TKsFastInstr fold;
            std::size_t after = 0;
            auto adopt = [&] {
                f.Op = fold.Op;
                f.Sub = fold.Sub;
                f.Mask = fold.Mask;
                f.Width = fold.Width;
                f.Aux = fold.Aux;
                f.A = fold.A;
                f.B = fold.B;
                f.C = fold.C;
                f.Jump = fold.Jump;
                f.Next = next(static_cast<std::uint32_t>(after));
            };
            switch (f.Op) {
                case FOP_PUSH: {
                    auto* type = static_cast<TKsTypeRec*>(in.ArgRec);
                    f.Next = next(i + 1);
                    const TKsFastInstr* a = Planned(i + 1, FOP_ASSIGN) ? &FPlan[i + 1] : nullptr;
                    if (type->BaseType == BASE_S32 && a && SameSlot(order[i + 1]->Opnd[0], cell) &&
                        !SameSlot(order[i + 1]->Opnd[1], cell)) {
                        f.A = a->B;
                        f.Op = FOP_PUSH_SET;
                        f.Next = next(i + 2);
                        const TKsInstr* c = order.size() > i + 2 ? order[i + 2] : nullptr;
                        if (Planned(i + 2, FOP_CALC) && c->Sub <= CALC_MUL && SameSlot(c->Opnd[0], cell)) {
                            f.B = FPlan[i + 2].B;
                            f.Op = FOP_PUSH_CALC;
                            f.Sub = c->Sub;
                            f.Next = next(i + 3);
                        }
                    } else if (Planned(i + 1, FOP_T_ASSIGN) && SameSlot(order[i + 1]->Opnd[0], cell) &&
                               !SameSlot(order[i + 1]->Opnd[1], cell) && FPlan[i + 1].Mask == kTypedDouble &&
                               DoubleCalcInto(i + 2, FPlan[i + 1].A)) {
                        f.A = FPlan[i + 1].A;
                        f.B = FPlan[i + 1].B;
                        f.C = FPlan[i + 2].B;
                        f.Sub = order[i + 2]->Sub;
                        f.Op = FOP_T_PUSH_CALC;
                        f.Next = next(i + 3);
                    } else if (type->BaseType == BASE_U8 && Planned(i + 1, FOP_COMPARE) &&
                               Planned(i + 2, FOP_SET_FLAG) && Planned(i + 3, kNoInstr) && Planned(i + 4, FOP_JUMP_FLAG)) {
                        // A condition: the flag is never looked at once popped.
                        const TKsInstr& cmp = *order[i + 1];
                        const TKsInstr& set = *order[i + 2];
                        const TKsInstr& pop = *order[i + 3];
                        const TKsInstr& jump = *order[i + 4];
                        if (SameSlot(cmp.Opnd[0], cell) && !SameSlot(cmp.Opnd[1], cell) &&
                            !SameSlot(cmp.Opnd[2], cell) && set.Op == OP_SET_FLAG && SameSlot(set.Opnd[0], cell) &&
                            pop.Op == OP_POP && jump.Op == OP_JUMP_FLAG && !jump.Back) {
                            f.B = FPlan[i + 1].B;
                            f.C = FPlan[i + 1].C;
                            f.Op = FOP_CMP_BRANCH;
                            f.Mask = cmp.CompareMask;
                            f.Sub = set.Sub;
                            f.Next = next(i + 5);
                            f.Jump = &FOut.Code[Resolve(FIndex.at(jump.Target))];
                        }
                    }
                    if (f.Op != FOP_PUSH) break;
                    // The new cell written whole by the next instruction
                    // before anything reads it: the push is that instruction
                    // (what the cell holds beyond its type's width is never
                    // read).
                    const TKsFastInstr* w = i + 1 < n && FSeen[i + 1] ? &FPlan[i + 1] : nullptr;
                    if (!w) break;
                    if (w->Op == FOP_SET_REF && w->Cell == cell && !NamesCell(w->A, cell)) {
                        fold = *w;
                        after = i + 2;
                        adopt();
                    } else if ((w->Op == FOP_T_ASSIGN || w->Op == FOP_T_COMPARE) && w->A.Kind == FAST_CELL &&
                               w->A.Off == cell && !NamesCell(w->B, cell) && !NamesCell(w->C, cell)) {
                        if (!CompareBranch(i + 1, fold, after) && !ThreeAddress(i + 1, fold, after) &&
                            !TypedCompareJump(i + 1, fold, after)) {
                            fold = *w;
                            after = i + 2;
                        }
                        adopt();
                    }
                    break;
                }
                case FOP_JUMP: f.Jump = target(); break;
                case FOP_JUMP_FLAG:
                case FOP_JUMP_TRUE:
                case FOP_JUMP_FALSE:
                case FOP_T_JUMP_TRUE:
                case FOP_T_JUMP_FALSE:
                    f.Jump = target();
                    f.Next = next(i + 1);
                    break;
                case FOP_ASSIGN:
                    f.Next = next(i + 1);
                    if (Planned(i + 1, FOP_CALC)) {
                        // "x := a + b": the value stays in hand between the two.
                        const TKsInstr& c = *order[i + 1];
                        const TKsDecodedOperand& d = in.Opnd[0];
                        const TKsDecodedOperand& e = c.Opnd[0];
                        if (c.Sub <= CALC_MUL && e.Kind == d.Kind && e.Loc == d.Loc && e.Var == d.Var &&
                            e.Value == d.Value) {
                            f.C = FPlan[i + 1].B;
                            f.Op = FOP_ASSIGN_CALC;
                            f.Sub = c.Sub;
                            f.Next = next(i + 2);
                        }
                    }
                    break;
                case FOP_T_ASSIGN:
                    f.Next = next(i + 1);
                    if (f.Mask == kTypedDouble && DoubleCalcInto(i + 1, f.A)) {
                        f.C = FPlan[i + 1].B;
                        f.Sub = order[i + 1]->Sub;
                        f.Op = FOP_T_ASSIGN_CALC;
                        f.Next = next(i + 2);
                    } else if (ThreeAddress(i, fold, after)) {
                        adopt();
                    }
                    break;
                case FOP_T_COMPARE:
                    f.Next = next(i + 1);
                    if (CompareBranch(i, fold, after) || TypedCompareJump(i, fold, after)) adopt();
                    break;
                case FOP_COMPARE: {
                    f.Next = next(i + 1);
                    if (CompareBranch(i, fold, after)) {
                        adopt();
                        break;
                    }
                    std::uint32_t k = i + 1;
                    if (PopAt(k)) ++k;
                    if ((Planned(k, FOP_JUMP_TRUE) || Planned(k, FOP_JUMP_FALSE)) && !order[k]->Back &&
                        f.A.Kind == FAST_CELL && FPlan[k].A.Kind == FAST_CELL && FPlan[k].A.Off == f.A.Off &&
                        FPlan[k].Width == 1) {
                        f.Op = FOP_CMP_JUMP;
                        f.Sub = FPlan[k].Op == FOP_JUMP_TRUE ? 1 : 0;
                        f.Jump = &FOut.Code[Resolve(FIndex.at(order[k]->Target))];
                        f.Next = next(k + 1);
                    }
                    break;
                }
                case FOP_INC:
                    f.Next = next(i + 1);
                    if (Planned(i + 1, FOP_JUMP) && order[i + 1]->Back) {
                        // A loop's step: the jump's own instruction takes over where it cannot go on.
                        f.Op = FOP_INC_JUMP;
                        f.Next = &FOut.Code[static_cast<std::size_t>(FAt[i + 1])];
                        f.Jump = &FOut.Code[Resolve(FIndex.at(order[i + 1]->Target))];
                    }
                    break;
                case FOP_CALL:
                    f.Next = next(i + 1);
                    FOut.Sites.push_back({static_cast<std::uint32_t>(FAt[i]), static_cast<TKsProcRec*>(in.ArgRec)});
                    break;
                case FOP_SET_REF: {
                    f.Next = next(i + 1);
                    if (ElementInPlace(i, fold, after)) {
                        adopt();
                        break;
                    }
                    // Else a step to an element, then (past its index's pop) to a
                    // field of it, or an element by a constant index in range,
                    // in one: a chain into an array of records (records: the
                    // steps' dispatches are its time).
                    std::size_t k = i + 1;
                    if (PopAt(k)) ++k;
                    const bool element = f.A.Kind == FAST_ELEM || f.A.Kind == FAST_ELEM_DEREF ||
                                         f.A.Kind >= FAST_DYN_ELEM;
                    if (element && Planned(k, FOP_SET_REF)) {
                        const TKsFastInstr& g = FPlan[k];
                        if (g.Cell == f.Cell && g.Sub == 0 && g.A.Kind == FAST_ELEM_DEREF && g.A.Off == f.Cell &&
                            g.A.IdxKind == FAST_INDEX_CONST && g.A.IdxOff < g.A.Count && g.A.Field == 0) {
                            f.A.Field += g.A.IdxOff * g.A.Size;
                            f.Next = next(k + 1);
                        }
                    }
                    break;
                }
                case FOP_RETURN: break;
                default: f.Next = next(i + 1); break;
            }
        }
        FOut.Room = FOut.MaxDepth * (FBlocks ? 2 : 1);
        return true;
    }

    TKsDecodedCode& FCode;
    TKsFastProc& FOut;
    const bool FThrough;
    std::unordered_map<std::uint32_t, std::uint32_t> FIndex;   // position -> index in Order
    std::vector<Shape> FIn;                                    // the shape before each instruction
    std::vector<bool> FSeen;
    std::vector<bool> FFlowed;                                 // a leave whose successors' shapes are known
    std::vector<TKsFastInstr> FPlan;                           // each instruction alone
    std::vector<std::int32_t> FAt;                             // index in Order -> fast instruction
    bool FBlocks = false;                                      // a pointer cell into a dynamic array's block
};

// The types of a procedure's slots -1, -2, ... by its declaration (a
// function's result, then its parameters as declared), none for one that is
// not a cell's type; empty without a declaration.
std::vector<TKsTypeRec*> DeclaredCells(const TKsExec& exec, TKsProcRec* proc) {
    std::vector<TKsTypeRec*> out;
    const TKsExportDecl* decl = static_cast<TKsInternalProcRec*>(proc)->ParsedExportDecl();
    if (!decl) return out;
    auto cell = [&](std::int64_t number) {
        TKsTypeRec* t = exec.TypeRecordAt(static_cast<std::uint32_t>(number));
        out.push_back(IsScalar(t, true) || Aggregate(t) ? t : nullptr);
    };
    if (decl->Result >= 0) cell(decl->Result);
    for (const auto& p : decl->Params) cell(p.Type);
    return out;
}

// The base type of what a call site passes as its callee's slot -j: a value
// cell's, or that of what a reference cell refers to (0xFF for anything
// else).
// For a parameter of a static array, record or dynamic array type, only
// what lies as the callee's declaration says (it finds the elements by it),
// and not in a dynamic array's block (a cell the callee steps from it with
// would have no shadow of the block).
std::uint8_t PassedBase(const TKsFastProc& caller, const TKsFastInstr& call, std::uint32_t j,
                        const TKsFastProc& callee) {
    const TKsFastCell* const shape = &caller.Shapes[call.Shape];
    const TKsFastCell& c = shape[call.Depth - j];
    const TKsTypeRec* const want = callee.ParamType(j);
    const bool whole = Aggregate(want);
    if (c.Type) {
        if (c.Type->BaseType != BASE_POINTER) return static_cast<std::uint8_t>(c.Type->BaseType);
        if (whole && (c.Block || !SameLayout(c.Target, want))) return 0xFF;
        return c.Target ? static_cast<std::uint8_t>(c.Target->BaseType) : 0xFF;
    }
    if (!c.Ref) return 0xFF;
    const TKsDecodedOperand& o = *c.Ref;
    if (o.Loc == LOC_GLOBAL) {
        if (whole && !SameLayout(o.Type, want)) return 0xFF;
        return o.Type ? static_cast<std::uint8_t>(o.Type->BaseType) : 0xFF;
    }
    const auto slot = static_cast<std::int32_t>(o.Var);
    if (slot < 0) {
        const auto p = static_cast<std::uint32_t>(-static_cast<std::int64_t>(slot));
        if (whole && !SameLayout(caller.ParamType(p), want)) return 0xFF;
        return caller.ParamBase(p);
    }
    if (slot == 0 || static_cast<std::uint32_t>(slot) > call.Depth) return 0xFF;
    const TKsFastCell& t = shape[slot - 1];
    return t.Type && t.Type->BaseType != BASE_POINTER ? static_cast<std::uint8_t>(t.Type->BaseType) : 0xFF;
}

TKsDecodedCode* DecodedOf(TKsProcRec* proc) {
    return proc && proc->Internal ? static_cast<TKsInternalProcRec*>(proc)->Decoded.get() : nullptr;
}


// Whether a run from the first instruction meets a jump back before it
// hands over.
bool LoopFromEntry(const TKsFastProc& f) {
    std::vector<bool> seen(f.Code.size(), false);
    std::vector<const TKsFastInstr*> work{f.Code.data()};
    while (!work.empty()) {
        const TKsFastInstr* x = work.back();
        work.pop_back();
        const auto k = static_cast<std::size_t>(x - f.Code.data());
        if (seen[k] || x->Op == FOP_LEAVE) continue;
        seen[k] = true;
        if (x->Back && x->Jump) return true;
        if (x->Next) work.push_back(x->Next);
        if (x->Jump) work.push_back(x->Jump);
    }
    return false;
}

// How many of the fast form's instructions a run from r makes before it
// hands over again, going round a loop the way it jumps back (at most
// kLongRun): a call's callee counts as a few. Measured, the way back and the
// next hand-over together cost about what the ordinary loop spends on some
// tens of such instructions (a loop of a host call and 20 LongInt
// operations ran no faster with it), so the call comes back only where a
// loop it runs by itself follows (or as long a run).
constexpr std::uint32_t kLongRun = 64;
std::uint32_t RunLength(const TKsFastInstr* r) {
    std::uint32_t n = 0;
    for (const TKsFastInstr* x = r; x && n < kLongRun;) {
        if (x->Op == FOP_LEAVE || x->Op == FOP_RETURN) break;
        n += x->Op == FOP_CALL ? 4 : 1;
        const bool back = x->Jump && x->Back;
        x = x->Op == FOP_JUMP || back ? x->Jump : x->Next;
    }
    return n;
}

// Whether the loop a run from r goes round first works on nothing but
// LongInt globals and constants (its test's flag aside) by the LongInt
// instructions: the ordinary loop runs such a loop in its own forms that
// read those in place (the XOP_..._I32 rows, QuickInt32), with no operand's
// kind to look at, in about half the instructions the fast form takes
// (bench_scripts' integer loop from the fast form ran 2.0 times, its
// arithmetic 1.55 times the instructions; callgrind), so it is not come
// back to there.
bool OrdinaryQuickLoop(const TKsFastInstr* r) {
    auto global = [](const TKsFastOperand& o) { return o.Kind == FAST_ABS && o.Base == BASE_S32; };
    auto quick = [&](const TKsFastInstr* x) {
        switch (x->Op) {
            case FOP_JUMP: return true;
            case FOP_INC:
            case FOP_INC_JUMP: return global(x->A);
            case FOP_ASSIGN:
            case FOP_CALC: return global(x->A) && global(x->B);
            case FOP_ASSIGN_CALC: return global(x->A) && global(x->B) && global(x->C);
            case FOP_CMP_JUMP: return global(x->B) && global(x->C);
            default: return false;
        }
    };
    // The step that jumps back (FOP_INC_JUMP's own position is the step's).
    auto back = [](const TKsFastInstr* x) { return x->Jump && (x->Back || x->Op == FOP_INC_JUMP); };
    const TKsFastInstr* x = r;
    for (std::uint32_t n = 0; x && !back(x); ++n) {
        if (n == kLongRun || x->Op == FOP_LEAVE || x->Op == FOP_RETURN) return false;
        x = x->Op == FOP_JUMP ? x->Jump : x->Next;
    }
    if (!x) return false;
    std::uint32_t n = 0;
    for (const TKsFastInstr* y = x->Jump; y != x; y = y->Op == FOP_JUMP ? y->Jump : y->Next)
        if (!y || ++n == kLongRun || !quick(y)) return false;
    return quick(x);
}

// The instructions of a partial procedure where the ordinary loop, having
// run one the fast form does not take (or a call that handed over), gives
// the call back to it: each one the fast form takes that follows such an
// instruction, with a frame of its own cells only, and that runs long
// enough from there to pay for the frame's two copies (its cells read
// from the run stack, then written back at the next hand-over). With
// atStart (the main block, which is never entered as a call is) the first
// instruction too.
std::uint32_t MarkResumes(TKsFastProc& f, bool mark = true, bool atStart = false) {
    std::uint32_t marked = 0;
    auto markAt = [&](TKsFastInstr* r) {
        if (!r || r->Op == FOP_LEAVE || (r == f.Code.data() && !atStart)) return;
        TKsInstr* const at = r->Slow;
        if (at->Fast == XOP_FAST_RESUME || at->Fast == XOP_FAST_PROBE || at->Fast == XOP_FAST_ENTER ||
            at->Fast == XOP_HOST_CALL)   // a fused call reads its own head's form
            return;
        // The ordinary loop's entries may stay below the cells (the frame's
        // strings, say), not among them.
        std::uint32_t c = 0;
        while (c < r->Depth && ForeignCell(f.Shapes[r->Shape + c])) ++c;
        for (; c < r->Depth; ++c)
            if (ForeignCell(f.Shapes[r->Shape + c])) return;
        if (RunLength(r) < kLongRun || OrdinaryQuickLoop(r)) return;
        ++marked;
        if (!mark) return;
        at->FastSaved = at->Fast;
        at->Fast = XOP_FAST_RESUME;
        at->Resume = r;
    };
    if (atStart && !f.Code.empty()) markAt(f.Code.data());
    for (TKsFastInstr& x : f.Code) {
        if (x.Op == FOP_LEAVE) {
            markAt(x.Next);
            markAt(x.Jump);
        } else if (x.Op == FOP_CALL) {
            markAt(x.Next);
        }
    }
    return marked;
}

}  // namespace

bool TKsExec::ProcIsSimple(std::uint32_t procNo) const {
    const TKsDecodedCode* code = DecodedOf(ProcRecordAt(procNo));
    return code && code->FastState == TKsDecodedCode::FAST_SIMPLE;
}

bool TKsExec::ProcIsPartial(std::uint32_t procNo) const {
    const TKsDecodedCode* code = DecodedOf(ProcRecordAt(procNo));
    return code && code->FastState == TKsDecodedCode::FAST_PARTIAL;
}

std::uint64_t TKsExec::ProcComebacks(std::uint32_t procNo) const {
    const TKsDecodedCode* code = DecodedOf(ProcRecordAt(procNo));
    std::uint64_t n = 0;
    if (code && code->Fast)
        for (const TKsFastInstr& x : code->Fast->Code) n += x.Resumed;
    return n;
}

namespace {

// KORVEX_KS_FAST_DEBUG set: each decision on stderr (why a procedure does not
// run from the fast form, where a partial one hands over).
bool FastDebug() {
    static const bool on = std::getenv("KORVEX_KS_FAST_DEBUG") != nullptr;
    return on;
}

void ReportDecision(const TKsProcRec* p, const char* what, const TKsInstr* at) {
    const auto* internal = static_cast<const TKsInternalProcRec*>(p);
    std::fprintf(stderr, "ks fast: proc %u %s: %s", p->Index, internal->ExportName.c_str(), what);
    if (at) std::fprintf(stderr, " (hands over at %u, opcode %u)", at->Pos, static_cast<unsigned>(at->Op));
    std::fprintf(stderr, "\n");
}

}  // namespace

// Every procedure this one may reach is looked at together (recursion is
// the common case). A call site whose callee is not simple, or does not get
// what it reads (LongInt values or references to them), hands over; a
// procedure with no instruction that hands over is simple, one whose fast
// form holds a loop is partial, all others are not.
bool TKsExec::FastDecide(TKsProcRec* root) {
    TKsDecodedCode* rootCode = DecodedOf(root);
    auto runsFast = [](const TKsDecodedCode* c) {
        return c->FastState == TKsDecodedCode::FAST_SIMPLE || c->FastState == TKsDecodedCode::FAST_PARTIAL;
    };
    if (!rootCode) return false;
    if (rootCode->FastState != TKsDecodedCode::FAST_UNKNOWN) return runsFast(rootCode);
    if (static_cast<std::int32_t>(root->Index) == FMainProcIndex &&
        std::none_of(rootCode->Order().begin(), rootCode->Order().end(), [](const TKsInstr* in) { return in->Back; })) {
        // A main block without a loop has nothing to come back for (and most
        // run once, at a script's load).
        rootCode->FastState = TKsDecodedCode::FAST_NOT;
        if (FastDebug()) ReportDecision(root, "no loop to come back to", nullptr);
        return false;
    }
    try {
        std::vector<TKsProcRec*> procs{root};
        std::vector<std::unique_ptr<TKsFastProc>> built;
        std::vector<const TKsInstr*> leaves;
        std::unordered_map<TKsProcRec*, std::size_t> index{{root, 0}};
        bool tooMany = false;
        for (std::size_t k = 0; k < procs.size(); ++k) {
            TKsProcRec* p = procs[k];
            if (!InstrAt(p, 0)) return false;
            TKsDecodedCode* code = DecodedOf(p);
            std::unique_ptr<TKsFastProc> fast;
            const TKsInstr* leave = nullptr;
            if (code->FastState == TKsDecodedCode::FAST_UNKNOWN) {
                // Shapes that do not agree past the instructions it does not
                // take: without the way back, as far as the first of them.
                for (const bool through : {true, false}) {
                    fast = std::make_unique<TKsFastProc>();
                    fast->Proc = p;
                    fast->ParamTypes = DeclaredCells(*this, p);
                    Builder b(*code, *fast, through);
                    if (b.Build()) {
                        if (static_cast<std::int32_t>(p->Index) == FMainProcIndex) {
                            // The main block is never entered as a call is: it
                            // runs from the fast form only where it comes back
                            // (partial, whatever it holds). Its return leaves the
                            // run stack as it is (no return record): the cells go
                            // there first.
                            fast->Partial = true;
                            for (TKsFastInstr& x : fast->Code)
                                if (x.Op == FOP_RETURN) x.Op = FOP_LEAVE;
                        }
                        leave = b.FirstLeave();
                        for (std::uint32_t j = 1; j <= fast->Params; ++j)
                            fast->IntParams = fast->IntParams && fast->ParamBase(j) == BASE_S32;
                        break;
                    }
                    fast.reset();
                }
            }
            if (fast) {
                for (const auto& site : fast->Sites) {
                    if (index.emplace(site.Callee, procs.size()).second) procs.push_back(site.Callee);
                }
            }
            built.push_back(std::move(fast));
            leaves.push_back(leave);
            if (procs.size() > kMaxProcs) {
                tooMany = true;
                break;
            }
        }
        if (tooMany) {
            rootCode->FastState = TKsDecodedCode::FAST_NOT;
            if (FastDebug()) ReportDecision(root, "not simple (too many procedures in reach)", nullptr);
            return false;
        }
        // Whether procs[k] is (still) simple, and its form.
        auto form = [&](std::size_t k) -> TKsFastProc* {
            if (built[k]) return built[k]->Partial ? nullptr : built[k].get();
            TKsDecodedCode* code = DecodedOf(procs[k]);
            return code->FastState == TKsDecodedCode::FAST_SIMPLE ? code->Fast.get() : nullptr;
        };
        for (bool changed = true; changed;) {
            changed = false;
            for (std::size_t k = 0; k < procs.size(); ++k) {
                if (!built[k]) continue;
                for (const auto& site : built[k]->Sites) {
                    TKsFastInstr& call = built[k]->Code[site.Instr];
                    if (call.Op != FOP_CALL) continue;
                    TKsFastProc* callee = form(index.at(site.Callee));
                    bool ok = callee && call.Depth >= callee->Params;
                    for (std::uint32_t j = 1; ok && j <= (callee ? callee->Params : 0); ++j)
                        ok = PassedBase(*built[k], call, j, *callee) == callee->ParamBase(j);
                    if (!ok) {
                        call.Op = FOP_LEAVE;
                        if (!built[k]->Partial && !leaves[k]) leaves[k] = call.Slow;
                        built[k]->Partial = true;
                        changed = true;
                    }
                }
            }
        }
        for (std::size_t k = 0; k < procs.size(); ++k) {
            TKsDecodedCode* code = DecodedOf(procs[k]);
            if (code->FastState != TKsDecodedCode::FAST_UNKNOWN) continue;
            if (!built[k]) {
                code->FastState = TKsDecodedCode::FAST_NOT;
                if (FastDebug()) ReportDecision(procs[k], "not simple (its frame's shape is not known)", nullptr);
                continue;
            }
            TKsFastProc& f = *built[k];
            const bool main = static_cast<std::int32_t>(procs[k]->Index) == FMainProcIndex;
            if (f.Partial) {
                // Worth entering only for a loop it runs itself, from its
                // entry or where it comes back.
                if ((main || !LoopFromEntry(f)) && MarkResumes(f, false, main) == 0) {
                    code->FastState = TKsDecodedCode::FAST_NOT;
                    built[k].reset();
                    if (FastDebug()) {
                        const char* what = main ? "no loop it runs better to come back to" : "not simple, no loop before";
                        ReportDecision(procs[k], what, leaves[k]);
                    }
                    continue;
                }
            }
            for (const auto& site : f.Sites) {
                TKsFastInstr& call = f.Code[site.Instr];
                if (call.Op != FOP_CALL) continue;
                call.Callee = form(index.at(site.Callee));
                call.RefMask = 0;
                for (std::uint32_t j = 1; j <= call.Callee->Params; ++j)
                    if (const TKsFastCell& c = f.Shapes[call.Shape + call.Depth - j];
                        !c.Type || c.Type->BaseType == BASE_POINTER)
                        call.RefMask |= 1u << (j - 1);
            }
        }
        for (std::size_t k = 0; k < procs.size(); ++k) {
            if (!built[k]) continue;
            TKsDecodedCode* code = DecodedOf(procs[k]);
            const bool partial = built[k]->Partial;
            const bool main = static_cast<std::int32_t>(procs[k]->Index) == FMainProcIndex;
            code->Fast = std::move(built[k]);
            code->FastState = partial ? TKsDecodedCode::FAST_PARTIAL : TKsDecodedCode::FAST_SIMPLE;
            const std::uint32_t back = partial ? MarkResumes(*code->Fast, true, main) : 0;
            if (FastDebug()) {
                char what[64];
                std::snprintf(what, sizeof what, "partial, comes back at %u places", back);
                ReportDecision(procs[k], !partial ? "simple" : back ? what : "partial", leaves[k]);
            }
        }
    } catch (const std::bad_alloc&) {
        // Without the storage to decide, the procedure runs as any other.
        if (FastDebug()) ReportDecision(root, "not simple (no storage to decide)", nullptr);
        rootCode->FastState = TKsDecodedCode::FAST_NOT;
        return false;
    }
    return runsFast(rootCode);
}

bool TKsExec::FastWindowReady() {
    if (FFast && !FFast->Chunks.empty() && FFast->Capacity != 0) return true;
    try {
        if (!FFast) FFast = std::make_unique<TKsFastWindow>();
        if (FFast->Chunks.empty()) FFast->Chunks.push_back(std::make_unique<std::uint64_t[]>(TKsFastWindow::CHUNK_CELLS));
    } catch (const std::bad_alloc&) {
        return false;   // runs as any other
    }
    return FFast->Capacity != 0 || FFast->Grow();
}

namespace {

// The address of the value of that base type a parameter entry is or
// refers to (a live reference that owns nothing), else none.
// A static array, record or dynamic array (want) must lie as declared.
void* FastParam(void* entry, std::uint8_t base, const TKsTypeRec* want = nullptr) {
    const TKsTypeRec* type = TKsStack::EntryType(entry);
    void* addr = TKsStack::EntryValue(entry);
    const bool whole = Aggregate(want);
    if (type->BaseType == base) return !whole || SameLayout(type, want) ? addr : nullptr;
    if (type->BaseType != BASE_POINTER) return nullptr;
    TKsLiveTarget t;
    if (!LiveTarget(addr, t) || t.Owned || t.Type->BaseType != base ||
        (t.Origin != KS_ORIGIN_STATIC && t.Origin != KS_ORIGIN_STACK) || (whole && !SameLayout(t.Type, want)))
        return nullptr;
    return t.Target;
}

}  // namespace

// The entry at the first instruction, with the frame as a call leaves it:
// the parameters must be entries of their declared types or live references
// to values of those types, and the frame must not come near the entry limit; otherwise the
// procedure runs as any other.
TKsInstr* TKsExec::EnterFast(TKsInstr& first) {
    TKsDecodedCode* code = DecodedOf(FCurrentProc);
    TKsFastProc* proc = code ? code->Fast.get() : nullptr;
    if (!proc || FFrameBase < 0) return &first;
    const auto base = static_cast<std::uint32_t>(FFrameBase);
    if (FRunStack.Count() != base + 1 || base < proc->Params ||
        std::uint64_t{base} + 1 + proc->MaxDepth > TKsStack::MAX_ENTRIES || FRunStack.Length() > kFastStackBytes ||
        !FastWindowReady())
        return &first;
    std::uint64_t* const chunk = FFast->Chunks[0].get();
    std::uint64_t* const fp = chunk + proc->Params;
    for (std::uint32_t j = 1; j <= proc->Params; ++j) {
        void* addr = FastParam(FRunStack.ItemAt(base - j), proc->ParamBase(j), proc->ParamType(j));
        if (!addr) return &first;
        KsStore(fp - j, reinterpret_cast<std::uintptr_t>(addr));
    }
    FFast->Frames[0] = {nullptr, fp, chunk + TKsFastWindow::CHUNK_CELLS, proc, base, 0, nullptr, nullptr};
    FFast->Count = 1;
    return RunFast(nullptr, nullptr, nullptr, nullptr);
}

// The way back at a marked instruction: the frame's entries must be what
// the shape there says and what a hand-over would write again (values of
// the cells' types; references to what their operands name; pointers to
// static storage of their targets' types), as EnterFast's parameters. The
// cells then take the entries' values and the entries are popped; a frame
// that is not so stays in the ordinary loop (and a place that is refused
// more often than not is unmarked). The main block's frame has no return
// record: its base is -1, its first entry the run stack's first (the
// unsigned sums below wrap to that, as FastToRunStack's do).
TKsInstr* TKsExec::ResumeFast(TKsInstr& at) {
    TKsFastInstr* const r = at.Resume;
    TKsDecodedCode* code = DecodedOf(FCurrentProc);
    TKsFastProc* proc = code ? code->Fast.get() : nullptr;
    auto refuse = [&] {
        if (++r->Refused >= 32 && r->Refused > r->Resumed / 4) at.Fast = at.FastSaved;
        return &at;
    };
    const bool main = static_cast<std::int32_t>(FCurrentProc->Index) == FMainProcIndex;
    if (!proc || FFrameBase < (main ? -1 : 0)) return refuse();
    const auto base = static_cast<std::uint32_t>(FFrameBase);
    const std::uint32_t depth = r->Depth;
    if (FRunStack.Count() != base + 1 + depth || base < proc->Params ||
        std::int64_t{FFrameBase} + 1 + proc->MaxDepth > TKsStack::MAX_ENTRIES || FRunStack.Length() > kFastStackBytes ||
        !FastWindowReady())
        return refuse();
    std::uint64_t* const chunk = FFast->Chunks[0].get();
    std::uint64_t* const fp = chunk + proc->Params;
    for (std::uint32_t j = 1; j <= proc->Params; ++j) {
        void* addr = FastParam(FRunStack.ItemAt(base - j), proc->ParamBase(j), proc->ParamType(j));
        if (!addr) return refuse();
        KsStore(fp - j, reinterpret_cast<std::uintptr_t>(addr));
    }
    // The ordinary loop's entries at the frame's bottom stay where they are.
    std::uint32_t kept = 0;
    while (kept < depth && ForeignCell(proc->Shapes[r->Shape + kept])) ++kept;
    // What a reference cell's operand names on the run stack, and the
    // cell's value for it.
    auto named = [&](const TKsDecodedOperand& o, void*& onStack, std::uint64_t& cell) {
        if (o.Loc == LOC_GLOBAL) {
            onStack = o.Value;
            cell = reinterpret_cast<std::uintptr_t>(o.Value);
            return true;
        }
        const auto slot = static_cast<std::int32_t>(o.Var);
        if (slot < 0) {
            const auto j = static_cast<std::uint32_t>(-slot);
            if (j > proc->Params) return false;
            cell = KsLoad<std::uint64_t>(fp - j);
            onStack = reinterpret_cast<void*>(static_cast<std::uintptr_t>(cell));
            return true;
        }
        if (static_cast<std::uint32_t>(slot) <= kept || static_cast<std::uint32_t>(slot) > depth) return false;
        void* const target = FRunStack.ItemAt(base + static_cast<std::uint32_t>(slot));
        if (TKsStack::EntryType(target)->BaseType == BASE_POINTER) return false;
        onStack = TKsStack::EntryValue(target);
        cell = reinterpret_cast<std::uintptr_t>(fp + (slot - 1));
        return true;
    };
    for (std::uint32_t c = kept; c < depth; ++c) {
        const TKsFastCell& cell = proc->Shapes[r->Shape + c];
        void* const entry = FRunStack.ItemAt(base + 1 + c);
        const TKsTypeRec* const type = TKsStack::EntryType(entry);
        void* const value = TKsStack::EntryValue(entry);
        if (cell.Type) {
            if (type != cell.Type) return refuse();
            if (cell.Type->BaseType != BASE_POINTER) {
                fp[c] = 0;
                std::memcpy(fp + c, value, CellWidth(cell.Type->BaseType));
                continue;
            }
            TKsLiveTarget t;
            // Into an array's block: the entry's count on the block would go
            // with the pop; into what a parameter refers to: its origin is not looked at.
            if (cell.Block || cell.Param) return refuse();
            if (!cell.Target) {
                if (LiveTarget(value, t)) return refuse();   // nil, as the hand-over writes it
                fp[c] = 0;
                continue;
            }
            if (!LiveTarget(value, t) || t.Owned || t.Origin != KS_ORIGIN_STATIC || t.Type != cell.Target)
                return refuse();
            fp[c] = reinterpret_cast<std::uintptr_t>(t.Target);
            continue;
        }
        TKsLiveTarget t;
        void* onStack = nullptr;
        std::uint64_t v = 0;
        if (type != (cell.Target ? cell.Target : PointerType()) || !named(*cell.Ref, onStack, v) ||
            !LiveTarget(value, t) || t.Owned || t.Target != onStack || !IsS32(t.Type))
            return refuse();
        fp[c] = v;
    }
    FRunStack.PopTo(base + 1 + kept);
    ++r->Resumed;
    FFast->Frames[0] = {nullptr, fp, chunk + TKsFastWindow::CHUNK_CELLS, proc, base, 0, nullptr, nullptr, kept};
    FFast->Count = 1;
    return RunFast(nullptr, nullptr, nullptr, nullptr, r);
}

// A simple function called from the ordinary loop (OP_PUSH_VAR of the
// LongInt result, OP_CALL, the pops of the arguments and the reference),
// with a step left and below the call-depth limit: the window's first frame
// stands for the reference and the return record, which go to the run stack
// only if the fast form hands over. With args (an XOP_ARGS_CALL), the
// arguments' values are given and stand in the window's first cells, for
// entries that were never pushed. The instruction after the pops; the one
// FastToRunStack answers; or none, with nothing done, where the ordinary
// call must run.
TKsInstr* TKsExec::CallFast(TKsInstr& pushVar, void* result, const TKsInstr* args, const std::uint32_t* values) {
    if ((!FFast || FFast->Capacity == 0) && !FastWindowReady()) return nullptr;
    return RunFast(&pushVar, result, args, values);
}

// Storage for a frame of that many cells after the frame that ends at end:
// the next chunk. False (nothing changed) when it cannot be had.
bool TKsExec::FastChunkAfter(std::uint32_t& chunk, std::uint64_t*& start, std::uint64_t*& end, std::uint32_t cells) {
    if (cells > TKsFastWindow::CHUNK_CELLS) return false;
    const std::uint32_t next = chunk + 1;
    try {
        if (next == FFast->Chunks.size())
            FFast->Chunks.push_back(std::make_unique<std::uint64_t[]>(TKsFastWindow::CHUNK_CELLS));
    } catch (const std::bad_alloc&) {
        return false;
    }
    chunk = next;
    start = FFast->Chunks[next].get();
    end = start + TKsFastWindow::CHUNK_CELLS;
    return true;
}

namespace {

// Where the array or record of an element operand is: at Ptr, where a cell
// refers to, or what a parameter is or refers to.
[[gnu::always_inline]] inline std::uint8_t* ElementRoot(const TKsFastOperand& o, const std::uint64_t* fp) {
    if (o.Ptr) return static_cast<std::uint8_t*>(o.Ptr);
    return KsLoad<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(fp) + o.Disp);
}

// The address of an operand's value in the frame at fp; none for an element
// out of range (or of a nil array).
[[gnu::always_inline]] inline void* FastAddr(const TKsFastOperand& o, std::uint64_t* fp) {
    switch (o.Kind) {
        case FAST_ABS: return o.Ptr;
        case FAST_CELL: return fp + o.Off;
        case FAST_PARAM: return reinterpret_cast<void*>(KsLoad<std::uintptr_t>(fp - o.Off));
        case FAST_DEREF: return reinterpret_cast<void*>(static_cast<std::uintptr_t>(fp[o.Off]));
        default: break;
    }
    std::uint32_t index;
    std::int64_t v = 0;
    switch (o.IdxKind) {
        case FAST_INDEX_CONST: index = o.IdxOff; break;
        case FAST_PARAM: index = KsLoad<std::uint32_t>(reinterpret_cast<void*>(KsLoad<std::uintptr_t>(fp - o.IdxOff))); break;
        case FAST_CELL:
            if (o.IdxBase == BASE_S32 || o.IdxBase == BASE_U32) {
                index = KsLoad<std::uint32_t>(fp + o.IdxOff);   // the low 32 bits, as below
                break;
            }
            typed::LoadInt(fp + o.IdxOff, TKsBaseType(o.IdxBase), v);
            index = static_cast<std::uint32_t>(v);
            break;
        default:
            typed::LoadInt(o.IdxPtr, TKsBaseType(o.IdxBase), v);
            index = static_cast<std::uint32_t>(v);
            break;
    }
    std::uint8_t* base;
    if (o.Count) {
        if (index >= o.Count) return nullptr;
        base = ElementRoot(o, fp);
    } else {   // a dynamic array's: its data and length read now
        base = DynArrayInRange(ElementRoot(o, fp), index);
        if (!base) return nullptr;
    }
    return base + std::uint64_t{index} * o.Size + o.Field;
}

}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"

// The fast form's loop. It never reports an error itself: where it cannot go
// on, FastToRunStack hands the instruction to the ordinary loop. Entered by
// EnterFast (pushVar none: the first frame is set up) or for CallFast.
TKsInstr* TKsExec::RunFast(TKsInstr* pushVar, void* result, const TKsInstr* argsAt, const std::uint32_t* values,
                           const TKsFastInstr* start) {
    static void* const labels[] = {
        &&f_push,       &&f_push_set,  &&f_push_calc,  &&f_push_copy, &&f_push_ref,  &&f_assign,
        &&f_calc,       &&f_assign_calc, &&f_inc,       &&f_compare,    &&f_cmp_branch, &&f_set_flag, &&f_jump_flag,
        &&f_jump,       &&f_jump_true, &&f_jump_false, &&f_call,       &&f_return,
        &&f_t_assign,   &&f_t_calc,    &&f_t_calc_8,   &&f_t_calc_16,  &&f_t_calc_32,  &&f_t_calc_64,
        &&f_t_calc_int, &&f_t_calc_real, &&f_t_compare,  &&f_t_push,     &&f_t_inc,      &&f_t_in_place,
        &&f_t_set_flag, &&f_t_jump_true, &&f_t_jump_false, &&f_set_ref,
        &&f_cmp_jump,   &&f_inc_jump,   &&f_t_assign_calc, &&f_t_push_calc,
        &&f_t_cmp_branch, &&f_t_cmp_jump,
        &&f_leave,
    };
    static_assert(sizeof labels / sizeof labels[0] == FOP_COUNT);
    TKsFastWindow& w = *FFast;
    TKsFastFrame* frame = w.Frames.get();
    if (pushVar) {
        const TKsInstr& call = *pushVar->Link;
        // The callee's form and the pops after the call (their count and what
        // follows them), found once per call site: kept in this instruction's
        // ArgRec, Count and Link2 (which an OP_PUSH_VAR has no use for).
        if (!pushVar->Link2) {
            pushVar->ArgRec = DecodedOf(static_cast<TKsProcRec*>(call.ArgRec))->Fast.get();
            const TKsInstr* after = call.Next;
            const std::uint32_t pops = after->Fast == XOP_POPN ? after->Count : after->Fast == OP_POP ? 1 : 0;
            if (pops == 0) return nullptr;
            pushVar->Count = static_cast<std::uint8_t>(pops);
            pushVar->Link2 = pops > 1 ? after->Link : after->Next;
        }
        TKsFastProc* const proc = static_cast<TKsFastProc*>(pushVar->ArgRec);
        const std::uint32_t args = pushVar->Count - 1u;
        const std::uint32_t count = FRunStack.Count();
        const std::uint32_t params = proc->Params;
        // The result given is a LongInt's; so are the arguments' values.
        if (!proc->IntParams) return nullptr;
        if (argsAt) {
            // The arguments' cells first, then the parameters' addresses; the
            // callee reads no entry of the caller's.
            const std::uint32_t window = argsAt->Sub;
            if (window != args || params > window + 1 ||
                std::uint64_t{count} + window + 2 + proc->MaxDepth > TKsStack::MAX_ENTRIES ||
                FRunStack.Length() > kFastStackBytes ||
                std::uint64_t{window} + params + proc->Room > TKsFastWindow::CHUNK_CELLS)
                return nullptr;
            std::uint64_t* const chunk = w.Chunks[0].get();
            for (std::uint32_t j = 0; j < window; ++j) chunk[j] = values[j];
            std::uint64_t* const fp = chunk + window + params;
            if (params) KsStore(fp - 1, reinterpret_cast<std::uintptr_t>(result));
            for (std::uint32_t j = 2; j <= params; ++j)
                KsStore(fp - j, reinterpret_cast<std::uintptr_t>(chunk + (window - (j - 1))));
            --FStepsLeft;   // the call's step (the caller saw one left)
            ++FCallDepth;
            *frame = {nullptr, fp, chunk + TKsFastWindow::CHUNK_CELLS, proc, count + window + 1, 0, pushVar, argsAt};
            w.Count = 1;
        } else {
            if (args >= count || params > count + 1 ||
                std::uint64_t{count} + 2 + proc->MaxDepth > TKsStack::MAX_ENTRIES ||
                FRunStack.Length() > kFastStackBytes)
                return nullptr;
            std::uint64_t* const chunk = w.Chunks[0].get();
            std::uint64_t* const fp = chunk + params;
            if (params) KsStore(fp - 1, reinterpret_cast<std::uintptr_t>(result));
            // The arguments the callee reads, then what the pops would drop at once.
            for (std::uint32_t j = 2; j <= params; ++j) {
                void* addr = FastParam(FRunStack.ItemAt(count - (j - 1)), BASE_S32);
                if (!addr) return nullptr;
                KsStore(fp - j, reinterpret_cast<std::uintptr_t>(addr));
            }
            for (std::uint32_t k = std::max(params, 1u); k <= args; ++k) {
                const TKsTypeRec* type = TKsStack::EntryType(FRunStack.ItemAt(count - k));
                if (type->Managed() || type->BaseType == BASE_RETURN) return nullptr;
            }
            --FStepsLeft;   // the call's step (the caller saw one left)
            ++FCallDepth;
            *frame = {nullptr, fp, chunk + TKsFastWindow::CHUNK_CELLS, proc, count + 1, 0, pushVar, nullptr};
            w.Count = 1;
        }
    }
    std::uint64_t* fp = frame->Fp;
    const TKsFastInstr* ip = start ? start : frame->Proc->Code.data();

#define KF_DISPATCH() goto* labels[ip->Op]
#define KF_NEXT()      \
    do {               \
        ip = ip->Next; \
        KF_DISPATCH(); \
    } while (0)
// The address of an operand's LongInt (or Boolean) value.
#define KF_ADDR(o)                                                                          \
    ((o).Kind == FAST_ABS    ? (o).Ptr                                                     \
     : (o).Kind == FAST_CELL ? static_cast<void*>(fp + (o).Off)                            \
                             : reinterpret_cast<void*>(KsLoad<std::uintptr_t>(fp - (o).Off)))
#define KF_INT(o) KsLoad<std::uint32_t>(KF_ADDR(o))
// A jump to its own or an earlier position takes a step; with none left the
// ordinary loop takes it (and reports the limit).
// A slice of the budget spent, the next one is had here (it takes the
// step), so that a long run stays in the fast form.
#define KF_JUMP()                      \
    do {                               \
        if (ip->Back) {                \
            if (FStepsLeft != 0)       \
                --FStepsLeft;          \
            else if (!NextStepSlice()) \
                goto to_stack;         \
        }                              \
        ip = ip->Jump;                 \
        KF_DISPATCH();                 \
    } while (0)

    KF_DISPATCH();

f_push:
    fp[ip->Cell] = 0;
    KF_NEXT();

f_push_set:
    fp[ip->Cell] = KF_INT(ip->A);
    KF_NEXT();

f_push_calc: {
    const std::uint32_t x = KF_INT(ip->A);
    fp[ip->Cell] = x;   // the other operand may be this very cell
    const std::uint32_t y = KF_INT(ip->B);
    fp[ip->Cell] = ip->Sub == CALC_ADD ? x + y : ip->Sub == CALC_SUB ? x - y : x * y;
    KF_NEXT();
}

f_push_copy:
    fp[ip->Cell] = KF_INT(ip->A);
    KF_NEXT();

f_push_ref:
    fp[ip->Cell] = reinterpret_cast<std::uintptr_t>(KF_ADDR(ip->A));
    KF_NEXT();

f_assign:
    KsStore(KF_ADDR(ip->A), KF_INT(ip->B));
    KF_NEXT();

f_calc: {
    void* const a = KF_ADDR(ip->A);
    const std::uint32_t x = KsLoad<std::uint32_t>(a);
    const std::uint32_t y = KF_INT(ip->B);
    std::uint32_t r;
    switch (ip->Sub) {
        case CALC_ADD: r = x + y; break;
        case CALC_SUB: r = x - y; break;
        case CALC_MUL: r = x * y; break;
        default: {
            // Division by 0 and the one quotient that overflows: the general rules.
            const auto sx = static_cast<std::int32_t>(x), sy = static_cast<std::int32_t>(y);
            if (!PlainDivision(sx, sy)) goto to_stack;
            r = static_cast<std::uint32_t>(ip->Sub == CALC_DIV ? sx / sy : sx % sy);
            break;
        }
    }
    KsStore(a, r);
    KF_NEXT();
}

f_assign_calc: {
    void* const a = KF_ADDR(ip->A);
    const std::uint32_t x = KF_INT(ip->B);
    KsStore(a, x);
    const std::uint32_t y = KF_INT(ip->C);   // it may be A itself
    KsStore(a, ip->Sub == CALC_ADD ? x + y : ip->Sub == CALC_SUB ? x - y : x * y);
    KF_NEXT();
}

f_inc: {
    void* const a = KF_ADDR(ip->A);
    KsStore(a, KsLoad<std::uint32_t>(a) + (ip->Sub ? 1u : 0xFFFFFFFFu));
    KF_NEXT();
}

f_compare: {
    const auto x = static_cast<std::int32_t>(KF_INT(ip->B));
    const auto y = static_cast<std::int32_t>(KF_INT(ip->C));
    KsStore<std::uint8_t>(KF_ADDR(ip->A), (ip->Mask >> ((x > y) - (x < y) + 1)) & 1);
    KF_NEXT();
}

f_cmp_branch: {
    const auto x = static_cast<std::int32_t>(KF_INT(ip->B));
    const auto y = static_cast<std::int32_t>(KF_INT(ip->C));
    const bool r = (ip->Mask >> ((x > y) - (x < y) + 1)) & 1;
    FConditionFlag = r != (ip->Sub != 0);
    if (FConditionFlag) {
        ip = ip->Jump;   // forward (a fused condition never jumps back)
        KF_DISPATCH();
    }
    KF_NEXT();
}

f_set_flag: {
    void* const a = KF_ADDR(ip->A);
    const bool v = ip->Width == 1 ? KsLoad<std::uint8_t>(a) != 0 : KsLoad<std::uint32_t>(a) != 0;
    FConditionFlag = v != (ip->Sub != 0);
    KF_NEXT();
}

f_jump_flag:
    if (FConditionFlag) KF_JUMP();
    KF_NEXT();

// The typed instructions: an element out of range, or a value the typed
// operations leave to the general routine, hands over.
#define KF_TADDR(name, o)                  \
    void* const name = FastAddr((o), fp);  \
    if (!name) goto to_stack

f_t_assign: {
    KF_TADDR(a, ip->A);
    KF_TADDR(b, ip->B);
    if (ip->Width) PlainCopy(a, b, ip->Width);
    else if (!typed::AssignNumber(a, TKsBaseType(ip->A.Base), b, TKsBaseType(ip->B.Base))) goto to_stack;
    KF_NEXT();
}

f_t_calc: {
    KF_TADDR(a, ip->A);
    KF_TADDR(b, ip->B);
// The left operand of an Int64 calculation: A's, or C's (A := C op B).
#define KF_INT64_LEFT(x)                                         \
    std::int64_t x = 0;                                          \
    if (ip->Aux) {                                               \
        KF_TADDR(c, ip->C);                                      \
        if (ip->C.Base == BASE_S64) x = KsLoad<std::int64_t>(c); \
        else typed::LoadInt(c, TKsBaseType(ip->C.Base), x);      \
    } else {                                                     \
        x = KsLoad<std::int64_t>(a);                             \
    }
    if (ip->Mask == kTypedInt64 && ip->Sub <= CALC_MUL) {
        std::int64_t y = 0;
        typed::LoadInt(b, TKsBaseType(ip->B.Base), y);
        KF_INT64_LEFT(left);
        const auto x = static_cast<std::uint64_t>(left), uy = static_cast<std::uint64_t>(y);
        KsStore(a, ip->Sub == CALC_ADD ? x + uy : ip->Sub == CALC_SUB ? x - uy : x * uy);
        KF_NEXT();
    }
    if (ip->Mask == kTypedInt64 && (ip->Sub == CALC_DIV || ip->Sub == CALC_MOD) && ip->B.Base != BASE_U32) {
        std::int64_t y = 0;
        typed::LoadInt(b, TKsBaseType(ip->B.Base), y);
        KF_INT64_LEFT(x);
        if (!PlainDivision(x, y)) goto to_stack;
        KsStore(a, ip->Sub == CALC_DIV ? x / y : x % y);
        KF_NEXT();
    }
    if (ip->Mask == kTypedDouble) {
        // Calc's answer for any other operation is the general routine's.
        if (!typed::CalcDouble(a, b, ip->Sub)) goto to_stack;
        KF_NEXT();
    }
    if (!typed::Calc(a, TKsBaseType(ip->A.Base), b, TKsBaseType(ip->B.Base), ip->Sub)) goto to_stack;
    KF_NEXT();
}

// A op= B (or A := C op B) at A's width, on B's (and C's) low bytes (see
// FOP_T_CALC_8): both read before A is written.
#define KF_CALC_BITS(T)                                           \
    {                                                             \
        KF_TADDR(a, ip->A);                                       \
        KF_TADDR(b, ip->B);                                       \
        T x;                                                      \
        if (ip->Aux) {                                            \
            KF_TADDR(c, ip->C);                                   \
            x = KsLoad<T>(c);                                     \
        } else {                                                  \
            x = KsLoad<T>(a);                                     \
        }                                                         \
        const T y = KsLoad<T>(b);                                 \
        T r;                                                      \
        switch (ip->Sub) {                                        \
            case CALC_ADD: r = static_cast<T>(x + y); break;      \
            case CALC_SUB: r = static_cast<T>(x - y); break;      \
            case CALC_MUL: r = static_cast<T>(x * y); break;      \
            case CALC_AND: r = x & y; break;                      \
            case CALC_OR: r = x | y; break;                       \
            default: r = x ^ y; break;                            \
        }                                                         \
        KsStore(a, r);                                            \
        KF_NEXT();                                                \
    }

f_t_calc_8:
    KF_CALC_BITS(std::uint8_t)
f_t_calc_16:
    KF_CALC_BITS(std::uint16_t)
f_t_calc_32:
    KF_CALC_BITS(std::uint32_t)
f_t_calc_64:
    KF_CALC_BITS(std::uint64_t)

f_t_calc_int: {
    KF_TADDR(a, ip->A);
    KF_TADDR(b, ip->B);
    if (!typed::CalcInt(a, TKsBaseType(ip->A.Base), b, TKsBaseType(ip->B.Base), ip->Sub)) goto to_stack;
    KF_NEXT();
}

f_t_calc_real: {
    KF_TADDR(a, ip->A);
    KF_TADDR(b, ip->B);
    if (!typed::CalcReal(a, TKsBaseType(ip->A.Base), b, TKsBaseType(ip->B.Base), ip->Sub)) goto to_stack;
    KF_NEXT();
}

// r := B cmp C by FOP_T_COMPARE's rules.
#define KF_T_COMPARE(r)                                                                                           \
    KF_TADDR(b, ip->B);                                                                                           \
    KF_TADDR(c, ip->C);                                                                                           \
    bool r;                                                                                                       \
    if (ip->Mask == kTypedInt64) {                                                                                \
        std::int64_t y = 0;                                                                                       \
        typed::LoadInt(c, TKsBaseType(ip->C.Base), y);                                                            \
        r = KsOrdered<std::int64_t>(KsLoad<std::int64_t>(b), y, ip->Sub);                                         \
    } else if (ip->Mask == kTypedDouble) {                                                                        \
        r = KsOrdered<long double>(KsLoad<double>(b), KsLoad<double>(c), ip->Sub);                                \
    } else if (ip->Mask == kTypedNumber) {                                                                        \
        if (!typed::CompareNumber(b, TKsBaseType(ip->B.Base), c, TKsBaseType(ip->C.Base), ip->Sub, r)) goto to_stack; \
    } else if (!typed::Compare(b, TKsBaseType(ip->B.Base), c, TKsBaseType(ip->C.Base), ip->Sub, r)) {             \
        goto to_stack;                                                                                            \
    }

f_t_compare: {
    KF_TADDR(a, ip->A);
    KF_T_COMPARE(r);
    typed::StoreFlag(a, TKsBaseType(ip->A.Base), r);   // a small integer (the decision's)
    KF_NEXT();
}

f_t_cmp_branch: {
    KF_T_COMPARE(r);
    FConditionFlag = r == (ip->Aux != 0);
    if (FConditionFlag) {
        ip = ip->Jump;   // forward
        KF_DISPATCH();
    }
    KF_NEXT();
}

f_t_cmp_jump: {
    KF_TADDR(a, ip->A);
    KF_T_COMPARE(r);
    typed::StoreFlag(a, TKsBaseType(ip->A.Base), r);
    if (r == (ip->Aux != 0)) {
        ip = ip->Jump;   // forward
        KF_DISPATCH();
    }
    KF_NEXT();
}

f_t_push: {
    KF_TADDR(a, ip->A);
    void* const cell = fp + ip->Cell;
    if (ip->Width) PlainCopy(cell, a, ip->Width);
    else if (!typed::AssignNumber(cell, TKsBaseType(ip->A.Base), a, TKsBaseType(ip->A.Base))) goto to_stack;
    KF_NEXT();
}

f_t_inc: {
    // As the general rule: the sum at the destination's width.
    KF_TADDR(a, ip->A);
    std::int64_t v = 0;
    typed::LoadInt(a, TKsBaseType(ip->A.Base), v);
    typed::StoreInt(a, TKsBaseType(ip->A.Base), static_cast<std::uint64_t>(v) + (ip->Sub ? 1u : ~std::uint64_t{0}));
    KF_NEXT();
}

f_t_in_place: {
    KF_TADDR(a, ip->A);
    if (IsSmallIntCode(TKsBaseType(ip->A.Base)) || ip->A.Base == BASE_S64)
        typed::InPlaceInt(a, TKsBaseType(ip->A.Base), ip->Sub);
    else if (!typed::InPlace(a, TKsBaseType(ip->A.Base), ip->Sub))
        goto to_stack;
    KF_NEXT();
}

f_t_set_flag: {
    KF_TADDR(a, ip->A);
    std::int64_t v = 0;
    typed::LoadInt(a, TKsBaseType(ip->A.Base), v);
    FConditionFlag = (v != 0) != (ip->Sub != 0);
    KF_NEXT();
}

f_t_jump_true:
f_t_jump_false: {
    KF_TADDR(a, ip->A);
    std::int64_t v = 0;
    typed::LoadInt(a, TKsBaseType(ip->A.Base), v);
    if ((v != 0) == (ip->Op == FOP_T_JUMP_TRUE)) KF_JUMP();
    KF_NEXT();
}

f_set_ref: {
    KF_TADDR(a, ip->A);
    // Into a dynamic array's block: the block's data in the cell's shadow, for
    // a hand-over (read before the cell, which may be the array's, is written).
    if (ip->Sub)
        fp[frame->Proc->MaxDepth + ip->Cell] =
            ip->Sub == kShadowOfArray ? reinterpret_cast<std::uintptr_t>(DynArrayData(ElementRoot(ip->A, fp)))
                                      : fp[frame->Proc->MaxDepth + ip->A.Off];
    fp[ip->Cell] = reinterpret_cast<std::uintptr_t>(a);
    KF_NEXT();
}

// Doubles: the assignment's rule (a value that is not finite hands over),
// then the calculation's, C read once the cell is written.
f_t_assign_calc: {
    KF_TADDR(a, ip->A);
    KF_TADDR(b, ip->B);
    const double x = KsLoad<double>(b);
    if (!std::isfinite(x)) goto to_stack;
    KsStore(a, x);
    KF_TADDR(c, ip->C);
    if (!typed::CalcDouble(a, c, ip->Sub)) goto to_stack;
    KF_NEXT();
}

f_t_push_calc: {
    void* const a = fp + ip->Cell;
    fp[ip->Cell] = 0;
    KF_TADDR(b, ip->B);   // (an index in the new cell reads it as the push left it)
    const double x = KsLoad<double>(b);
    if (!std::isfinite(x)) goto to_stack;
    KsStore(a, x);
    KF_TADDR(c, ip->C);
    if (!typed::CalcDouble(a, c, ip->Sub)) goto to_stack;
    KF_NEXT();
}

f_cmp_jump: {
    const auto x = static_cast<std::int32_t>(KF_INT(ip->B));
    const auto y = static_cast<std::int32_t>(KF_INT(ip->C));
    const bool r = (ip->Mask >> ((x > y) - (x < y) + 1)) & 1;
    KsStore<std::uint8_t>(KF_ADDR(ip->A), r);
    if (r == (ip->Sub != 0)) {
        ip = ip->Jump;   // forward
        KF_DISPATCH();
    }
    KF_NEXT();
}

f_inc_jump: {
    void* const a = KF_ADDR(ip->A);
    KsStore(a, KsLoad<std::uint32_t>(a) + (ip->Sub ? 1u : 0xFFFFFFFFu));
    if (FStepsLeft != 0) {
        --FStepsLeft;
    } else if (!NextStepSlice()) {
        ip = ip->Next;   // the jump, which takes the step
        goto to_stack;
    }
    ip = ip->Jump;
    KF_DISPATCH();
}

f_leave:
    goto to_stack;

f_jump:
    KF_JUMP();

f_jump_true:
f_jump_false: {
    void* const a = KF_ADDR(ip->A);
    const bool v = ip->Width == 1 ? KsLoad<std::uint8_t>(a) != 0 : KsLoad<std::uint32_t>(a) != 0;
    if (v == (ip->Op == FOP_JUMP_TRUE)) KF_JUMP();
    KF_NEXT();
}

f_call: {
    TKsFastProc* const callee = ip->Callee;
    // The checks of a call; the ordinary loop makes the call itself when one
    // would stop it. The step is taken last: nothing else stops the call
    // once it is.
    if (FCallDepth >= MAX_CALL_DEPTH) goto to_stack;
    const std::uint32_t base = frame->Base + 1 + ip->Depth;
    if (std::uint64_t{base} + 1 + callee->MaxDepth > TKsStack::MAX_ENTRIES) goto to_stack;
    std::uint32_t chunk = frame->Chunk;
    std::uint64_t* start = fp + frame->Proc->Room;
    std::uint64_t* end = frame->End;
    const std::uint32_t cells = callee->Params + callee->Room;
    if (static_cast<std::size_t>(end - start) < cells && !FastChunkAfter(chunk, start, end, cells)) goto to_stack;
    if (w.Count == w.Capacity) {
        if (!w.Grow()) goto to_stack;
        frame = &w.Frames[w.Count - 1];
    }
    std::uint64_t* const nfp = start + callee->Params;
    const std::uint64_t* const top = fp + ip->Depth;
    for (std::uint32_t j = 1, mask = ip->RefMask; j <= callee->Params; ++j, mask >>= 1)
        nfp[-static_cast<std::ptrdiff_t>(j)] = mask & 1 ? top[-static_cast<std::ptrdiff_t>(j)]
                                                        : reinterpret_cast<std::uintptr_t>(top - j);
    if (FStepsLeft != 0) --FStepsLeft;
    else if (!NextStepSlice()) goto to_stack;
    ++FCallDepth;
    frame = &w.Frames[w.Count++];
    *frame = {ip, nfp, end, callee, base, chunk, nullptr, nullptr};
    fp = nfp;
    ip = callee->Code.data();
    KF_DISPATCH();
}

f_return:
    if (w.Count == 1) {
        // The first frame's return is the ordinary one (its frame is on the
        // run stack), or CallFast's: the pops after the call done at once.
        w.Count = 0;
        if (!pushVar) return ip->Slow;
        --FCallDepth;
        if (const std::uint32_t args = pushVar->Count - 1u; args && !frame->Args)
            FRunStack.DropTo(frame->Base - 1 - args);
        return pushVar->Link2;
    }
    ip = frame->Call->Next;
    --w.Count;
    --FCallDepth;
    --frame;
    fp = frame->Fp;
    KF_DISPATCH();

to_stack:
    return FastToRunStack(ip);

#undef KF_DISPATCH
#undef KF_NEXT
#undef KF_ADDR
#undef KF_INT
#undef KF_JUMP
#undef KF_TADDR
#undef KF_CALC_BITS
#undef KF_T_COMPARE
#undef KF_INT64_LEFT
}

#pragma GCC diagnostic pop

namespace {

// A reference passed on into a fresh entry, as OP_PUSH_VAR passes it on (one
// into an array's block counts the block).
void PassReference(void* to, const void* from) {
    const auto ref = KsLoad<TKsPointerValue>(from);
    if (ref.Origin == KS_ORIGIN_ARRAY) SetPointerValue(to, ref);
    else KsStore(to, ref);
}

}  // namespace

// Writes the window's frames to the run stack as the entries the byte code
// would have pushed (values, references made as OP_PUSH_VAR makes them,
// return records), and answers the decoded instruction at the position the
// innermost frame had reached, with the state the ordinary loop needs there.
TKsInstr* TKsExec::FastToRunStack(const TKsFastInstr* at) {
    TKsFastFrame* const frames = FFast->Frames.get();
    const std::size_t n = FFast->Count;
    auto base = static_cast<std::uint32_t>(FFrameBase);
    if (const TKsInstr* pushVar = frames[0].PushVar) {
        // CallFast's frame, as the ordinary call pushes it: an
        // XOP_ARGS_CALL's arguments first, from their cells as the callee
        // left them (their count is the first push's: a later push's Sub is
        // its own), then the reference and the return record.
        const TKsInstr* push = frames[0].Args;
        const std::uint32_t args = push ? push->Sub : 0;
        for (std::uint32_t j = 0; j < args; ++j) {
            std::memcpy(TKsStack::EntryValue(FRunStack.Push(static_cast<TKsTypeRec*>(push->ArgRec))),
                        FFast->Chunks[0].get() + j, 4);
            push = push->Link->Next;
        }
        const TKsDecodedOperand& o = pushVar->Opnd[0];
        void* pv = TKsStack::EntryValue(FRunStack.Push(PointerType()));
        if (o.Loc == LOC_GLOBAL) {
            StorePlainReference(pv, o.Value, o.Type, KS_ORIGIN_STATIC);
        } else {
            const std::uint32_t index = base + o.Var;
            void* target = FRunStack.ItemAt(index);
            if (TKsStack::EntryType(target)->BaseType == BASE_POINTER)
                PassReference(pv, TKsStack::EntryValue(target));
            else
                StorePlainReference(pv, TKsStack::EntryValue(target), TKsStack::EntryType(target), KS_ORIGIN_STACK,
                                    {&FRunStack, index, FRunStack.SerialAt(index)});
        }
        KsStore(TKsStack::EntryValue(FRunStack.Push(FReturnType.get())),
                TKsReturnRecord{FCurrentProc, pushVar->Link->End, FFrameBase});
        base = FRunStack.Count() - 1;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const TKsFastFrame& f = frames[i];
        const TKsFastInstr* point = i + 1 < n ? frames[i + 1].Call : at;
        if (i > 0) {
            void* entry = FRunStack.Push(FReturnType.get());
            KsStore(TKsStack::EntryValue(entry), TKsReturnRecord{frames[i - 1].Proc->Proc, f.Call->Slow->End,
                                                                 static_cast<std::int32_t>(base)});
            base = FRunStack.Count() - 1;
        }
        for (std::uint32_t c = f.Kept; c < point->Depth; ++c) {
            const TKsFastCell& cell = f.Proc->Shapes[point->Shape + c];
            if (cell.Type) {
                void* entry = FRunStack.Push(cell.Type);
                if (cell.Type->BaseType != BASE_POINTER) {
                    std::memcpy(TKsStack::EntryValue(entry), f.Fp + c, CellWidth(cell.Type->BaseType));
                } else if (cell.Block) {
                    // As OP_SET_REF makes a reference into an array's block (which it counts).
                    TKsPointerValue ref{};
                    ref.Target = reinterpret_cast<void*>(static_cast<std::uintptr_t>(f.Fp[c]));
                    ref.TargetType = cell.Target;
                    ref.Origin = KS_ORIGIN_ARRAY;
                    ref.Ref.ArrayRef = {reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(f.Fp[f.Proc->MaxDepth + c])),
                                        cell.Block};
                    SetPointerValue(TKsStack::EntryValue(entry), ref);
                } else if (cell.Param) {
                    // As OP_SET_REF makes a reference into what a parameter is
                    // (its entry) or refers to (that reference's origin).
                    const std::uint32_t index = base - cell.Param;
                    void* const from = FRunStack.ItemAt(index);
                    TKsPointerValue ref{};
                    if (TKsStack::EntryType(from)->BaseType == BASE_POINTER) {
                        ref = KsLoad<TKsPointerValue>(TKsStack::EntryValue(from));
                        ref.Owned = 0;
                    } else {
                        ref.Origin = KS_ORIGIN_STACK;
                        ref.Ref.StackRef = {&FRunStack, index, FRunStack.SerialAt(index)};
                    }
                    ref.Target = reinterpret_cast<void*>(static_cast<std::uintptr_t>(f.Fp[c]));
                    ref.TargetType = cell.Target;
                    SetPointerValue(TKsStack::EntryValue(entry), ref);
                } else if (cell.Target) {   // as OP_SET_REF makes a reference to static storage
                    StorePlainReference(TKsStack::EntryValue(entry),
                                        reinterpret_cast<void*>(static_cast<std::uintptr_t>(f.Fp[c])), cell.Target,
                                        KS_ORIGIN_STATIC);
                }
                continue;
            }
            const TKsDecodedOperand& o = *cell.Ref;
            void* entry = FRunStack.Push(cell.Target ? cell.Target : PointerType());
            void* pv = TKsStack::EntryValue(entry);
            if (o.Loc == LOC_GLOBAL) {
                StorePlainReference(pv, o.Value, o.Type, KS_ORIGIN_STATIC);
                continue;
            }
            const std::uint32_t index = base + o.Var;
            void* target = FRunStack.ItemAt(index);
            if (TKsStack::EntryType(target)->BaseType == BASE_POINTER)   // a reference passed on
                PassReference(pv, TKsStack::EntryValue(target));
            else
                StorePlainReference(pv, TKsStack::EntryValue(target), TKsStack::EntryType(target), KS_ORIGIN_STACK,
                                    {&FRunStack, index, FRunStack.SerialAt(index)});
        }
    }
    FFrameBase = static_cast<std::int32_t>(base);
    FCurrentProc = frames[n - 1].Proc->Proc;
    FPosition = at->Slow->Pos;
    FFast->Count = 0;
    return at->Slow;
}

}  // namespace korvex::ks
