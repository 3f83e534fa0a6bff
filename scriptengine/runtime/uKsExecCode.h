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
// needed): each does exactly what its instructions would, reports any error
// at the position of the instruction that meets it, and falls back to the
// single instructions where its shortcut does not apply.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "scriptengine/runtime/uKsExec.h"

namespace korvex::ks {

struct TKsFastProc;

// Pseudo-opcodes (no byte of the code has them).
inline constexpr std::uint8_t XOP_FAIL = 0xF0;   // reports FailKind after resolving the decoded operands
inline constexpr std::uint8_t XOP_END = 0xF1;    // a position at or past the end of the code
inline constexpr std::uint8_t XOP_LINK = 0xF2;   // no instruction: control goes on at Pos, decoded on first use
// The first instruction of a procedure other than the main one (its own
// Fast kept in FastSaved): whether the procedure is simple is decided the
// first time it runs (XOP_FAST_PROBE); a simple one is run by its fast form
// from there on whenever its frame allows (XOP_FAST_ENTER; uKsExecFast.h).
inline constexpr std::uint8_t XOP_FAST_PROBE = 0xF3;
inline constexpr std::uint8_t XOP_FAST_ENTER = 0xF4;

// Specialised forms chosen while decoding, for operands whose place and type
// are known before the run (globals and constants of type LongInt): the
// common arithmetic of loops without any look-up.
inline constexpr std::uint8_t XOP_ASSIGN_I32 = 0xE0;    // Opnd[0] global LongInt := Opnd[1] global/constant LongInt
inline constexpr std::uint8_t XOP_CALC_I32 = 0xE1;      // + - * of the same
inline constexpr std::uint8_t XOP_INC_I32 = 0xE2;       // OP_INC / OP_DEC of a global LongInt (Sub: 1 inc, 0 dec)
inline constexpr std::uint8_t XOP_COMPARE_I32 = 0xE3;   // Opnd[1], Opnd[2] global/constant LongInt; Opnd[0] any

// Fused sequences (TKsInstr::Fast of their first instruction; Link and Link2
// name the instructions they run into):
inline constexpr std::uint8_t XOP_CMP_JUMP = 0xE8;       // OP_COMPARE, then OP_JUMP_FALSE on its result (Link)
inline constexpr std::uint8_t XOP_INC_JUMP = 0xE9;       // OP_INC/OP_DEC (Count 1/0), then OP_JUMP (Link)
inline constexpr std::uint8_t XOP_IF = 0xEA;             // OP_PUSH_TYPE, OP_COMPARE or OP_ASSIGN into it (Link;
                                                         // Count 1 compare, 2 assign), OP_SET_FLAG (invert in
                                                         // Sub), OP_POP, OP_JUMP_FLAG (Link2)
inline constexpr std::uint8_t XOP_POPN = 0xEB;           // Count OP_POPs; Link the instruction after them
inline constexpr std::uint8_t XOP_PUSH_ASSIGN = 0xEC;    // OP_PUSH_TYPE, then OP_ASSIGN (Link); Count 1: a LongInt
inline constexpr std::uint8_t XOP_PUSH_CALC = 0xE5;      // XOP_PUSH_ASSIGN of a LongInt (Count 1), then OP_CALC
                                                         // + - * into it (Link2)
inline constexpr std::uint8_t XOP_PUSHVAR_CALL = 0xED;   // OP_PUSH_VAR, then OP_CALL (Link)
inline constexpr std::uint8_t XOP_ASSIGN_CALC = 0xE4;    // OP_ASSIGN, then OP_CALC + - * into the same variable (Link)
// The same with LongInt globals and constants (QUICK_INT32) compared or
// counted: a loop over a global counter.
inline constexpr std::uint8_t XOP_CMP_JUMP_I32 = 0xEE;   // XOP_CMP_JUMP, Opnd[1] and Opnd[2] QUICK_INT32
inline constexpr std::uint8_t XOP_INC_JUMP_I32 = 0xEF;   // XOP_INC_JUMP, Opnd[0] QUICK_INT32
// The step of a "for" loop: XOP_INC_JUMP_I32 whose jump goes to an
// XOP_CMP_JUMP_I32 (Link2) testing the same counter.
inline constexpr std::uint8_t XOP_FOR_STEP_I32 = 0xE7;
// The same where the test is the one a "for" loop writes: "<=" after a step
// up, ">=" after a step down. Opnd[1].Value is the test's end value and Jump
// the first instruction of the body, so a pass reads no other instruction.
inline constexpr std::uint8_t XOP_FOR_I32 = 0xE6;
// Count instructions in a row into one global LongInt, each an XOP_CALC_I32
// or an OP_CALC div/mod of global/constant LongInts, the first possibly an
// XOP_ASSIGN_I32 into it: "s := (s * 31 + i) mod m". The value stays in a
// register between them and is stored once; a division that needs the
// general rules stores it first and goes on from that instruction alone.
inline constexpr std::uint8_t XOP_CALC_CHAIN_I32 = 0xF5;
// Sub (1-8) XOP_PUSH_ASSIGNs of LongInt arguments (Count 1) from global or
// constant LongInts, each into the entry it pushes, then the XOP_PUSHVAR_CALL
// (Link2) of a script function whose result is a global LongInt, then Sub + 1
// OP_POPs. A simple callee (uKsExecFast.h) gets the arguments in its window,
// never pushed; any other runs the instructions one by one. The same for a
// host routine that reads its arguments in place (TKsExternalProcRec::InPlace;
// Link2 an XOP_HOST_CALL, after an XOP_PUSH_FIXED of a global class value for
// a member's object, one more pop): it is handed the values, and the entries
// are pushed only where the call does not simply return.
inline constexpr std::uint8_t XOP_ARGS_CALL = 0xF6;
// OP_PUSH_TYPE of a LongInt entry for a host routine's result, then an
// XOP_ARGS_CALL (Next) whose result is that entry and whose XOP_HOST_CALL
// adds it into a global LongInt after the pops (its Link2) with the last pop:
// "s := s + obj.Items[i]" with the result never pushed either.
inline constexpr std::uint8_t XOP_ARGS_CALL_SUM = 0xF7;

// Host calls (the callee an imported procedure, which the decoder knows):
inline constexpr std::uint8_t XOP_PUSH_FIXED = 0xFA;   // OP_PUSH of a global or constant of a plain type of
                                                       // Count bytes (1, 2, 4, 8), EntrySize its entry's size
inline constexpr std::uint8_t XOP_HOST_CALL = 0xFB;    // OP_PUSH_VAR, then OP_CALL of an imported procedure (Link),
                                                       // then Count OP_POPs (up to 255; 0 for none);
                                                       // Link2, when the call is followed by Count OP_POPs, an
                                                       // OP_CALC + - * of a global LongInt by the slot then on
                                                       // top, and one OP_POP of it: that OP_CALC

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
    std::uint8_t Count = 0;           // fused sequences, see XOP_CMP_JUMP ...
    // OP_COMPARE codes 0-5: bit (1 + sign of left - right) is the result.
    std::uint8_t CompareMask = 0;
    std::uint8_t Sub = 0;             // operator, comparison, part, invert byte
    std::uint8_t NumOperands = 0;
    std::uint8_t FailKind = 0;        // XOP_FAIL
    std::uint8_t FollowMask = 0;      // XOP_FAIL: which operands were followed
    std::uint8_t Back = 0;            // a jump to its own or an earlier position: a step of the budget
    std::uint8_t FastSaved = 0;       // XOP_FAST_PROBE / XOP_FAST_ENTER: the Fast they stand in for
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
    // XOP_ARGS_CALL of a host routine: its record (TKsExternalProcRec), found
    // without going through the call instruction.
    void* Callee = nullptr;
    std::uint32_t Eh[4] = {EH_NONE, EH_NONE, EH_NONE, EH_NONE};
    TKsDecodedOperand Opnd[3];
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
    static constexpr std::uint8_t FAST_UNKNOWN = 0, FAST_SIMPLE = 1, FAST_NOT = 2;
    std::uint8_t FastState = FAST_UNKNOWN;
    std::unique_ptr<TKsFastProc> Fast;

private:
    TKsInstr* AtSlow(std::uint32_t position);
    TKsInstr* Decode(std::uint32_t position);
    void Specialise(TKsInstr& in);
    void Fuse(TKsInstr& in);
    void Link(TKsInstr& in);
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
    TKsStack FConsts;
};

inline TKsInstr* TKsExec::InstrAt(TKsProcRec* proc, std::uint32_t position) {
    if (!proc || !proc->Internal) return nullptr;
    auto* internal = static_cast<TKsInternalProcRec*>(proc);
    if (!internal->Decoded) internal->Decoded = std::make_unique<TKsDecodedCode>(*this, *internal);
    return internal->Decoded->At(position);
}

inline bool TKsExec::FollowRef(TKsOperandRef& ref, std::uint32_t errorPos) {
    TKsPointerValue pv;
    std::memcpy(&pv, ref.Addr, sizeof pv);
    if (!pv.Target || !pv.TargetType ||
        (pv.Origin == KS_ORIGIN_STACK && !pv.Ref.StackRef.Stack->IsLive(pv.Ref.StackRef.Index, pv.Ref.StackRef.Serial))) {
        Fail(errorPos, erNullPointerException);
        return false;
    }
    ref.Addr = pv.Target;
    ref.Type = pv.TargetType;
    ref.Derived = true;
    if (pv.Owned) {
        ref.Origin = KS_ORIGIN_OWNED;
    } else {
        ref.Origin = pv.Origin;
        ref.StackRef = pv.Ref.StackRef;
        ref.ArrayRef = pv.Ref.ArrayRef;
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
        // loop over an array): the rest of the element rules in ResolveElement.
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
        return ResolveElement(in, n, ref, Follow);
    }
    if (Follow && ref.Type->BaseType == BASE_POINTER) return FollowRef(ref, o.EndPos);
    return true;
}

}  // namespace korvex::ks
