// The executor's decoded form of a procedure's code (internal to the
// executor). The instructions from position 0 on are decoded once, when the
// procedure first runs; any other position is decoded the first time control
// reaches it. Operands are split out, globals and constants resolved
// (constants become values the procedure keeps, so no instruction allocates
// them), and what can be checked without running (short code, unknown
// opcodes, type and procedure numbers, global numbers) becomes a failing
// pseudo-instruction that reports the same error when it runs. Byte positions
// are kept in every instruction for errors, returns and resumption.
//
// The sequences the compiler writes for loops, conditions and calls are also
// run as one step each (TKsInstr::Fast, when no per-instruction hook is
// needed): the pseudo-instructions of uKsExecOps.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "scriptengine/runtime/uKsExec.h"
#include "scriptengine/runtime/uKsExecOps.h"

namespace korvex::ks {

struct TKsFastProc;
struct TKsFastInstr;
struct TKsBlockPlan;

inline constexpr std::uint8_t QUICK_INT32 = 1;
inline constexpr std::uint8_t QUICK_FIXED = 2;

// The width of a value that assignment between two of its own type copies
// as it is (integers, characters, objects), 0 for every other type.
[[gnu::always_inline]] inline std::uint32_t PlainCopyWidth(TKsBaseType b) {
    switch (b) {
        case BASE_U8:
        case BASE_S8:
        case BASE_CHAR: return 1;
        case BASE_U16:
        case BASE_S16:
        case BASE_WIDE_CHAR: return 2;
        case BASE_U32:
        case BASE_S32: return 4;
        case BASE_S64: return 8;
        case BASE_CLASS: return sizeof(TKsClassValue);
        default: return 0;
    }
}

// Such a copy of width bytes from y to x (which may be y itself), without a
// call for the widths PlainCopyWidth answers.
[[gnu::always_inline]] inline void PlainCopy(void* x, const void* y, std::uint32_t width) {
    switch (width) {
        case 1: KsStore(x, KsLoad<std::uint8_t>(y)); break;
        case 2: KsStore(x, KsLoad<std::uint16_t>(y)); break;
        case 4: KsStore(x, KsLoad<std::uint32_t>(y)); break;
        case 8: KsStore(x, KsLoad<std::uint64_t>(y)); break;
        default: std::memmove(x, y, width); break;
    }
}

// Where an operand's variable lives.
inline constexpr std::uint8_t LOC_GLOBAL = 0;
inline constexpr std::uint8_t LOC_STACK = 1;

struct TKsDecodedOperand {
    std::uint8_t Kind = OPND_VAR;   // OPND_* as written
    std::uint8_t Loc = LOC_GLOBAL;
    std::uint8_t IndexLoc = LOC_GLOBAL;
    // A global or constant whose value is read in place: QUICK_INT32 for a
    // LongInt, QUICK_FIXED for any other type but a reference.
    std::uint8_t Quick = 0;
    std::uint32_t Var = 0;          // global number, or stack slot relative to the frame base
    std::uint32_t Index = 0;        // OPND_ELEM_CONST: the index; OPND_ELEM_VAR: the index variable like Var
    std::uint32_t EndPos = 0;       // position after the operand
    void* Value = nullptr;          // a global's value, or the constant
    TKsTypeRec* Type = nullptr;
    void* IndexValue = nullptr;     // a global index variable
    TKsTypeRec* IndexType = nullptr;
};

struct TKsInstr {
    std::uint8_t Op = XOP_FAIL;
    std::uint8_t Fast = XOP_FAIL;     // what runs without a hook: Op, or a fused sequence
    std::uint8_t Count = 0;           // fused sequences, see uKsExecOps.h
    // OP_COMPARE codes 0-5: bit (1 + sign of left - right) is the result.
    std::uint8_t CompareMask = 0;
    std::uint8_t Sub = 0;             // operator, comparison, part, invert byte
    std::uint8_t NumOperands = 0;
    std::uint8_t FailKind = 0;        // XOP_FAIL
    std::uint8_t FollowMask = 0;      // XOP_FAIL: which operands were followed
    std::uint8_t Back = 0;            // a jump to its own or an earlier position: a step of the budget
    std::uint8_t FastSaved = 0;       // XOP_FAST_PROBE / _ENTER / _RESUME: the Fast they stand in for
    std::uint32_t Pos = 0;            // of the opcode byte
    std::uint32_t End = 0;            // after the whole instruction
    std::uint32_t FailPos = 0;        // XOP_FAIL: the position the error reports
    std::uint32_t Arg = 0;            // OP_CALL procedure, OP_PUSH_TYPE type number
    std::uint32_t EntrySize = 0;      // OP_PUSH_TYPE: TKsStack::QuickEntrySize of the type
    std::uint32_t Target = 0;         // absolute jump target
    void* ArgRec = nullptr;           // the procedure or type Arg names
    TKsInstr* Next = nullptr;         // the instruction at End (an XOP_LINK until it is decoded)
    TKsInstr* Jump = nullptr;         // the instruction at Target, likewise; OP_CALL: the callee's first
    TKsInstr* Link = nullptr;         // fused sequences
    TKsInstr* Link2 = nullptr;
    // XOP_CMP_JUMP: the run-stack entry (by its serial) that held the flag
    // last time, and the flag's address there; a loop finds it again at once.
    std::uint32_t CacheSerial = 0;
    void* CacheAddr = nullptr;
    // XOP_TEMP_CALC: bit k set where its calculation k adds or subtracts a
    // constant 0 (nothing to do at the temporary's width).
    std::uint32_t Identity = 0;
    // XOP_ARGS_CALL of a host routine: its record (TKsExternalProcRec), found
    // without going through the call instruction. XOP_BUILTIN_ARGS: the
    // result's OP_PUSH_VAR (a TKsInstr).
    void* Callee = nullptr;
    // XOP_BLOCK: its plan (owned by the decoded code).
    TKsBlockPlan* Block = nullptr;
    // XOP_FAST_RESUME: the fast form's instruction at this position (owned
    // by the decoded code's fast form).
    TKsFastInstr* Resume = nullptr;
    std::uint32_t Eh[4] = {EH_NONE, EH_NONE, EH_NONE, EH_NONE};
    TKsDecodedOperand Opnd[3];
};

// XOP_BLOCK (uKsExecOps.h): a run of typed instructions with the
// temporaries it pushes and pops kept in registers. The steps are made the
// first time the block runs, when the frame slot its first push takes is
// known (Base, relative to the frame); a run from another slot, or a block
// whose operands the steps do not take, runs as its instructions (Saved).
inline constexpr std::uint32_t KS_BLOCK_TEMPS = 16;      // temporaries live at once, at most
inline constexpr std::uint32_t KS_BLOCK_SLOTS = 24;      // frame slots it reads, at most
inline constexpr std::uint8_t BLOCK_FIXED = 0;            // a constant or a global: Value, Type
inline constexpr std::uint8_t BLOCK_SLOT = 1;             // frame slot Slot of the plan, below the temporaries
inline constexpr std::uint8_t BLOCK_TEMP = 2;             // temporary Temp of base type Base
inline constexpr std::uint8_t BLOCK_ELEM = 3;             // an element of a static array, see TKsBlockOperand
// A temporary reference (OP_PUSH_TYPE of a pointer, or OP_PUSH_VAR) is held
// as its target and the target's type, made by OP_SET_REF or OP_PUSH_VAR to
// a global, a frame slot or another temporary, or by OP_SET_REF to an element
// or field of its own target when that is a global's (what the compiler
// writes for "a[i]" in a condition). A block pushed before a step that runs
// alone makes each as the instruction would have (a frame's entry by its
// serial, a var parameter's reference passed on). A string temporary only
// passes a text to the planned calls (OP_CALL of a built-in's plan,
// uKsBuiltins.h) and is lent it, uncounted; it is counted when pushed.

struct TKsBlockOperand {
    std::uint8_t Kind = BLOCK_FIXED;
    std::uint8_t Temp = 0;
    std::uint8_t Base = 0;            // BLOCK_TEMP: the temporary's base type
    std::uint8_t Slot = 0;
    // BLOCK_ELEM: the array a global (BLOCK_FIXED), a frame slot (BLOCK_SLOT,
    // Slot) or a temporary reference's target (BLOCK_TEMP, Temp), the index a constant (BLOCK_FIXED, Index), a LongInt
    // global (BLOCK_FIXED with IndexValue), a frame slot (BLOCK_SLOT,
    // IndexSlot) or an integer temporary (BLOCK_TEMP, IndexTemp).
    std::uint8_t ArrayKind = BLOCK_FIXED;
    std::uint8_t IndexKind = BLOCK_FIXED;
    std::uint8_t IndexTemp = 0;
    std::uint8_t IndexSlot = 0;
    std::uint32_t Index = 0;
    void* Value = nullptr;
    TKsTypeRec* Type = nullptr;
    void* IndexValue = nullptr;
};

struct TKsBlockStep {
    TKsInstr* In = nullptr;
    std::uint8_t Op = 0;              // the real instruction
    std::uint8_t Sub = 0;
    std::uint8_t Temp = 0;            // OP_PUSH_TYPE: the temporary it makes
    std::uint8_t NumOperands = 0;
    std::uint8_t Depth = 0;           // temporaries live before it runs
    std::uint8_t Lent = 0;            // of them, strings lent (see RunBlock)
    TKsBlockOperand O[3];
    const void* Routine = nullptr;    // OP_CALL: the routine its plan stands for
};

// A step's typed work resolved when the block is built, for a run whose
// frame slots hold the types they held then (TKsBlockPlan::SlotType): each
// operand's place as one address of a per-run root (a constant or a
// global's absolute, a temporary's register, a frame slot's value) plus an
// offset, its type, and the typed operation those types select, so a step
// is one dispatch and its work in line. Generic runs the step by the
// general block rules (an operand or a type the compiled forms do not
// take); a run whose slots changed type runs every step so.
inline constexpr std::uint8_t AT_DIRECT = 0;    // root + Off
inline constexpr std::uint8_t AT_ABS = 3;       // Off itself (a constant's or a global's address)
inline constexpr std::uint8_t AT_DEREF = 1;     // a reference temporary's target (the register at Off); none: the step stops
inline constexpr std::uint8_t AT_INDEXED = 2;   // root + Off + index * Size, the index (a LongInt or LongWord) at IndexRoot + IndexOff, below Count
inline constexpr std::uint8_t BLOCK_ROOT_FIXED = 0, BLOCK_ROOT_REGS = 1, BLOCK_ROOT_SLOTS = 2;   // slot k: BLOCK_ROOT_SLOTS + k
inline constexpr std::uint8_t MAKES_NONE = 0, MAKES_VALUE = 1, MAKES_REF = 2, MAKES_SET_REF = 3;

struct TKsBlockAt {
    std::uint8_t Mode = AT_DIRECT;
    std::uint8_t Root = 0;
    std::uint8_t IndexRoot = 0;
    std::uint32_t Count = 0;
    std::uint32_t Size = 0;
    std::intptr_t Off = 0;
    std::intptr_t IndexOff = 0;
};

// The compiled steps' kinds, one row each (RunBlock has a handler per row).
#define KS_BLOCK_KINDS(X)                                                                              \
    X(Generic)    /* the step by the general block rules */                                            \
    X(Nop)        /* an in-place operation of a constant (its result discarded) */                    \
    X(Push)       /* a temporary made, zero */                                                        \
    X(Ref)        /* a reference temporary made to a fixed, temporary or own slot's value (RefType) */ \
    X(Lend)       /* a string temporary lent a text */                                                \
    X(Copy1)      /* x := y of one type, as it is, by its width */                                    \
    X(Copy2)                                                                                           \
    X(Copy4)                                                                                           \
    X(Copy8)                                                                                           \
    X(IntAssign)  /* an integer or character x := a narrower integer or character y (Ord) */          \
    X(Assign)     /* x := y by the typed assignment */                                                \
    X(AddI32)     /* LongInt op= LongInt */                                                           \
    X(SubI32)                                                                                          \
    X(MulI32)                                                                                          \
    X(DivI32)                                                                                          \
    X(ModI32)                                                                                          \
    X(AddI64)     /* Int64 op= Int64 or LongInt (read whole at 64 bits) */                            \
    X(SubI64)                                                                                          \
    X(MulI64)                                                                                          \
    X(DivModI64)                                                                                       \
    X(BitsU8)     /* a Byte x and= or= xor= a Byte y (conditions combined) */                         \
    X(IntCalc)    /* an integer x op= an integer or character y (+ - * and or xor: they never fail) */ \
    X(Calc)       /* the general typed calculation */                                                 \
    X(CmpI32)     /* a Byte flag := LongInt cmp LongInt */                                            \
    X(CmpChar)    /* a Byte flag := Char cmp Char or Byte (by the codes) */                           \
    X(Compare)    /* the general typed comparison */                                                  \
    X(FlagU8)     /* the condition from a Byte */                                                     \
    X(Flag)       /* the condition from another small integer */                                      \
    X(InPlace)    /* not, negate of a number */                                                       \
    X(StrGet)     /* c := s[i] (the built-in's plan: the call's step taken) */                        \
    X(StrSet)     /* s[i] := c where s alone holds its text */                                        \
    X(Length)     /* n := Length(s) */

enum class TKsBlockKind : std::uint8_t {
#define KS_BLOCK_KIND_ENUM(name) name,
    KS_BLOCK_KINDS(KS_BLOCK_KIND_ENUM)
#undef KS_BLOCK_KIND_ENUM
};

struct TKsBlockOp {
    TKsBlockKind Kind = TKsBlockKind::Generic;
    std::uint8_t Sub = 0;
    std::uint8_t Temp = 0;
    // What the step makes of temporary Temp, known when built: a value
    // (MAKES_VALUE), a reference temporary of its own (MAKES_REF, OP_PUSH_VAR)
    // or a reference in one (MAKES_SET_REF), to what RefKind and RefNum say
    // (REF_FIXED, REF_SLOT, REF_TEMP, see RunBlock); OP_SET_REF to an element:
    // RefKind the temporary's before it.
    std::uint8_t Makes = 0;
    std::uint8_t RefKind = 0;
    std::uint8_t RefNum = 0;
    TKsBaseType B[3] = {};            // the operands' base types
    std::uint16_t Step = 0;           // its step in TKsBlockPlan::Steps
    std::uint16_t Fill = 0xFFFF;      // Push left out: the step that fills its temporary first
    bool Unread = false;              // Ref left out: no step reads the reference (made if the block leaves)
    const TKsTypeRec* RefType = nullptr;
    const TKsInstr* In = nullptr;
    const void* Routine = nullptr;
    TKsBlockAt A[3];
};

struct TKsBlockPlan {
    enum class TState : std::uint8_t { kUnbuilt, kBuilt };
    TState State = TState::kUnbuilt;
    std::uint8_t Saved = 0;           // the first instruction's Fast before
    std::uint32_t Count = 0;          // instructions in the block
    std::uint32_t Base = 0;           // the first temporary's slot, relative to the frame
    std::uint32_t MaxDepth = 0;
    // Runs to the end and runs that left the block at a step: a block that
    // leaves often (an operand the steps do not reach, such as an element of
    // a dynamic array) runs as its instructions from then on.
    std::uint32_t Done = 0, Left = 0;
    std::vector<TKsBlockStep> Steps;  // every instruction's but the pops'
    TKsInstr* End = nullptr;          // the instruction after the block
    std::vector<std::uint32_t> Slots;   // the frame slots it reads (relative to the frame), each found once a run
    // The compiled steps (see TKsBlockOp), made on the first run after the
    // steps, for runs whose slots hold SlotType (the value's, a reference's
    // target's; none: not found then) and SlotOwn as then.
    bool Compiled = false;
    bool Generic = false;             // a compiled step runs by the general rules
    std::vector<TKsBlockOp> Ops;      // by step
    std::vector<TKsBlockOp> Run;      // as they run: no Nop, no push a later step fills, no reference no step reads
    const TKsTypeRec* SlotType[KS_BLOCK_SLOTS] = {};
    bool SlotOwn[KS_BLOCK_SLOTS] = {};
    bool RefSlots = false;            // a slot holds a reference (its target found again each run)
    // The compiled steps' roots (BLOCK_ROOT_*), the registers' set each run.
    // The own slots' values are found again only where the frame or its
    // highest slot's entry (by its serial: no slot below it was popped since)
    // is another than last run's.
    std::uintptr_t Root[BLOCK_ROOT_SLOTS + KS_BLOCK_SLOTS] = {};
    std::int32_t TopSlot = 0;
    std::uint32_t CacheFrame = 0, CacheSerial = 0;
};

// A resolved operand: where the value is, its type, and where it lives (for
// the references OP_PUSH_VAR and OP_SET_REF make).
inline constexpr std::uint32_t KS_ORIGIN_CONST = 100;   // a constant: no reference may be made
inline constexpr std::uint32_t KS_ORIGIN_OWNED = 101;   // inside a pointer's own target: no reference either

struct TKsOperandRef {
    void* Addr;
    TKsTypeRec* Type;
    std::uint32_t Origin;
    bool Derived = false;        // the origin came from a followed reference (complete)
    TKsStackOrigin StackRef;     // of the run stack's own entry: Index only, until completed
    TKsArrayOrigin ArrayRef;
};

// Where a chain of steps to an element or field has got to (XOP_REF_CHAIN,
// XOP_ELEM_USE): the target, its type, and what a reference to it carries.
struct TKsChainAt {
    void* Target;
    const TKsTypeRec* Type;
    std::uint32_t Origin;
    TKsArrayOrigin Array;
};

class TKsDecodedCode {
public:
    TKsDecodedCode(TKsExec& exec, TKsInternalProcRec& proc);
    ~TKsDecodedCode();
    TKsDecodedCode(const TKsDecodedCode&) = delete;
    TKsDecodedCode& operator=(const TKsDecodedCode&) = delete;

    // The instruction at a byte position, decoded on first use.
    TKsInstr* At(std::uint32_t position) {
        if (position < FLength && FSlots[position]) return FSlots[position];
        return AtSlow(position);
    }

    // The instructions from position 0 on, one after another, up to the
    // first faulty one.
    const std::vector<TKsInstr*>& Order() const { return FOrder; }

    // The fast form (uKsExecFast.h): FAST_UNKNOWN until decided.
    // FAST_PARTIAL: runs from the fast form up to an instruction it does not take.
    static constexpr std::uint8_t FAST_UNKNOWN = 0, FAST_SIMPLE = 1, FAST_NOT = 2, FAST_PARTIAL = 3;
    std::uint8_t FastState = FAST_UNKNOWN;
    std::unique_ptr<TKsFastProc> Fast;

private:
    TKsInstr* AtSlow(std::uint32_t position);
    TKsInstr* Decode(std::uint32_t position);
    void Specialise(TKsInstr& in);
    void Fuse(TKsInstr& in);
    void Link(TKsInstr& in);
    void MarkBlocks();
    TKsInstr* LinkTarget(std::uint32_t position);
    TKsInstr* DecodedAt(std::uint32_t position) const { return position < FLength ? FSlots[position] : nullptr; }
    bool ReadOperand(TKsInstr& in, std::uint32_t& pos, bool mustBeVar);
    bool Fail(TKsInstr& in, TKsException kind, std::uint32_t failPos);
    bool ReadConst(TKsDecodedOperand& o, TKsTypeRec* type, std::uint32_t& pos, TKsException& kind);

    TKsExec& FExec;
    const std::uint8_t* FCode;
    std::uint32_t FLength;
    std::deque<TKsInstr> FInstrs;
    std::vector<TKsInstr*> FSlots;                       // by byte position
    std::vector<TKsInstr*> FOrder;
    std::unordered_map<std::uint32_t, TKsInstr*> FBeyond; // positions at or past the end
    std::deque<TKsBlockPlan> FBlocks;
    TKsStack FConsts;
};

inline TKsInstr* TKsExec::InstrAt(TKsProcRec* proc, std::uint32_t position) {
    if (!proc || !proc->Internal) return nullptr;
    auto* internal = static_cast<TKsInternalProcRec*>(proc);
    if (!internal->Decoded) internal->Decoded = std::make_unique<TKsDecodedCode>(*this, *internal);
    return internal->Decoded->At(position);
}

inline bool TKsExec::FollowRef(TKsOperandRef& ref, std::uint32_t errorPos) {
    TKsLiveTarget t;
    if (!LiveTarget(ref.Addr, t)) {
        Fail(errorPos, erNullPointerException);
        return false;
    }
    // Only the part of the origin its kind uses is read (and ever looked at).
    const auto* at = static_cast<const std::uint8_t*>(ref.Addr) + offsetof(TKsPointerValue, Ref);
    ref.Addr = t.Target;
    ref.Type = t.Type;
    ref.Derived = true;
    if (t.Owned) {
        ref.Origin = KS_ORIGIN_OWNED;
    } else {
        ref.Origin = t.Origin;
        if (t.Origin == KS_ORIGIN_STACK) ref.StackRef = KsLoad<TKsStackOrigin>(at);
        else if (t.Origin == KS_ORIGIN_ARRAY) ref.ArrayRef = KsLoad<TKsArrayOrigin>(at);
    }
    return true;
}

// Resolves operand n of an instruction; false after reporting the error.
template <bool Follow>
[[gnu::always_inline]] inline bool TKsExec::Resolve(const TKsInstr& in, std::uint32_t n, TKsOperandRef& ref) {
    const TKsDecodedOperand& o = in.Opnd[n];
    ref.Derived = false;
    if (o.Kind == OPND_CONST) {
        ref.Addr = o.Value;
        ref.Type = o.Type;
        ref.Origin = KS_ORIGIN_CONST;
        return true;
    }
    if (o.Loc == LOC_GLOBAL) {
        ref.Addr = o.Value;
        ref.Type = o.Type;
        ref.Origin = KS_ORIGIN_STATIC;
    } else {
        const std::uint32_t index = static_cast<std::uint32_t>(FFrameBase) + o.Var;
        void* entry = FRunStack.ItemAt(index);
        if (!entry) {
            Fail(o.EndPos, erOutOfStackRange);
            return false;
        }
        ref.Addr = TKsStack::EntryValue(entry);
        ref.Type = TKsStack::EntryType(entry);
        ref.Origin = KS_ORIGIN_STACK;
        ref.StackRef.Index = index;   // the serial is looked up only when a reference is made
    }
    if (o.Kind != OPND_VAR) {
        // An element of a static array by a LongInt global or a constant (a
        // loop over an array), in line; ElementFast for the others.
        if (ref.Type->Kind == TKsTypeRecKind::StaticArray && ref.Type->BaseType == BASE_STATIC_ARRAY &&
            (o.Kind == OPND_ELEM_CONST || (o.IndexLoc == LOC_GLOBAL && o.IndexType->BaseType == BASE_S32))) {
            const auto* arr = static_cast<const TKsTypeRec_StaticArray*>(ref.Type);
            const std::uint32_t index = o.Kind == OPND_ELEM_CONST ? o.Index : KsLoad<std::uint32_t>(o.IndexValue);
            if (arr->ElementType && index < arr->ElementCount && arr->ElementType->BaseType != BASE_POINTER) {
                ref.Addr = static_cast<std::uint8_t*>(ref.Addr) + std::uint64_t{index} * arr->ElementType->Size;
                ref.Type = arr->ElementType;
                return true;
            }
        }
        return ElementFast(in, n, ref, Follow);
    }
    if (Follow && ref.Type->BaseType == BASE_POINTER) return FollowRef(ref, o.EndPos);
    return true;
}

}  // namespace korvex::ks
