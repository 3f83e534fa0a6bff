// The executor's decoded form of a procedure's code (internal to the
// executor). Each instruction is decoded once, the first time control reaches
// its byte position: operands are split out, globals and constants resolved
// (constants become values the procedure keeps, so no instruction allocates
// them), and what can be checked without running (short code, unknown
// opcodes, type and procedure numbers, global numbers) becomes a failing
// pseudo-instruction that reports the same error when it runs. Byte positions
// are kept in every instruction for errors, returns and resumption.
#pragma once

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include "scriptengine/runtime/uKsExec.h"

namespace korvex::ks {

// Pseudo-opcodes (no byte of the code has them).
inline constexpr std::uint8_t XOP_FAIL = 0xF0;   // reports FailKind after resolving the decoded operands
inline constexpr std::uint8_t XOP_END = 0xF1;    // a position at or past the end of the code

// Where an operand's variable lives.
inline constexpr std::uint8_t LOC_GLOBAL = 0;
inline constexpr std::uint8_t LOC_STACK = 1;

struct TKsDecodedOperand {
    std::uint8_t Kind = OPND_VAR;   // OPND_* as written
    std::uint8_t Loc = LOC_GLOBAL;
    std::uint8_t IndexLoc = LOC_GLOBAL;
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
    std::uint8_t Sub = 0;             // operator, comparison, part, invert byte
    std::uint8_t NumOperands = 0;
    std::uint8_t FailKind = 0;        // XOP_FAIL
    std::uint8_t FollowMask = 0;      // XOP_FAIL: which operands were followed
    std::uint32_t Pos = 0;            // of the opcode byte
    std::uint32_t End = 0;            // after the whole instruction
    std::uint32_t FailPos = 0;        // XOP_FAIL: the position the error reports
    std::uint32_t Arg = 0;            // OP_CALL procedure, OP_PUSH_TYPE type number
    std::uint32_t Target = 0;         // absolute jump target
    void* ArgRec = nullptr;           // the procedure or type Arg names
    TKsInstr* Next = nullptr;         // the instruction at End, linked on first use
    TKsInstr* Jump = nullptr;         // the instruction at Target, linked on first use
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
    TKsStackOrigin StackRef;
    TKsArrayOrigin ArrayRef;
};

class TKsDecodedCode {
public:
    TKsDecodedCode(TKsExec& exec, TKsInternalProcRec& proc);
    ~TKsDecodedCode();
    TKsDecodedCode(const TKsDecodedCode&) = delete;
    TKsDecodedCode& operator=(const TKsDecodedCode&) = delete;

    // The instruction at a byte position, decoded on first use.
    TKsInstr* At(std::uint32_t position);

private:
    TKsInstr* Decode(std::uint32_t position);
    bool ReadOperand(TKsInstr& in, std::uint32_t& pos, bool mustBeVar, bool follow);
    bool Fail(TKsInstr& in, TKsException kind, std::uint32_t failPos);
    bool ReadConst(TKsDecodedOperand& o, TKsTypeRec* type, std::uint32_t& pos, TKsException& kind);

    TKsExec& FExec;
    const std::uint8_t* FCode;
    std::uint32_t FLength;
    std::deque<TKsInstr> FInstrs;
    std::vector<TKsInstr*> FSlots;                       // by byte position
    std::unordered_map<std::uint32_t, TKsInstr*> FBeyond; // positions at or past the end
    TKsStack FConsts;
};

}  // namespace korvex::ks
