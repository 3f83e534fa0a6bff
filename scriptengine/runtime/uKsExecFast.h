// The calling shape of simple procedures (internal to the executor).
//
// A procedure is simple when every path through its code does nothing but
// work on scalars (every integer width, Int64, Char, Boolean, Single and
// Double in its own entries; those and Extended in globals, constants and
// elements of static arrays a global holds) and on parameters and results
// of those types but Extended (LongInt ones where the procedure's
// declaration is not known), and
// calls simple procedures: no protected section, no host call, no call
// through a procedural value, no reference that could outlive the call but
// references to static storage in its own pointer entries. What each of its
// instructions finds on its frame is then known before it runs (the frame's
// shape), so such a procedure runs from a form of its own: its entries are
// cells of a window beside the run stack, every operand is found at a fixed
// offset from the frame's first cell, a parameter is the address of the
// caller's cell (or of what the caller's reference names), a function writes
// its result straight into the caller's cell, and pops cost nothing.
// LongInt work has instructions of its own; every other type runs the
// executor's typed operations (uKsExecTyped.h) by the very rules the
// ordinary loop does, chosen per instruction from its operands' types when
// the form is made and run in line.
//
// The compiler's usual runs of instructions are folded into one instruction
// over their operands where the form is made: a new cell written whole by
// the next instruction, "t := x op y" for an assignment and a calculation
// into the same cell, an element read or written at a reference chain's end
// (the index and the reference never written), a comparison with its flag
// set, popped and jumped on. A fold does nothing visible until all of it can
// be done, and hands over at its first position otherwise (the ordinary loop
// then runs the whole run again), so what a hand-over writes stays exact;
// the runs' other positions keep their own instructions.
//
// A procedure whose code also holds instructions the fast form does not take
// still runs from it when what it does take holds a loop (a partial one):
// such an instruction hands over to the ordinary loop, as below. The shapes
// are followed past such instructions (what they push is the ordinary
// loop's, a foreign cell), and where the ordinary loop, having run one, or
// a call that handed over, reaches an instruction the fast form takes with
// a frame of its own cells only and a loop of its own ahead
// (XOP_FAST_RESUME), the call comes back: the cells are read again from the
// frame's entries, which must be just what a hand-over would write there
// (or the call goes on in the ordinary loop), and those entries are popped.
// The round trip costs about as much as some tens of the fast form's
// instructions, so a loop of mostly instructions it does not take stays in
// the ordinary loop. Calls from the fast form go to simple procedures only.
// The main block, which no call enters (its frame has no return record), is
// a partial procedure whose first instruction is such a place too; no place
// is where a loop of LongInt globals and constants alone follows, which the
// ordinary loop's own forms for them run in fewer instructions.
//
// The run stack is exactly what it would have been at any instruction where
// something could look at it: wherever the fast form does not go on by
// itself (a spent step budget, the call-depth or entry limit in sight, a
// division by zero, an overflowing quotient, an index out of range, a
// typed operation that needs the general routine, an instruction it does not
// take, storage for the window that cannot be had) the frames of the window
// are written to the run stack as the entries the byte code would have
// pushed, and the ordinary loop goes on from that very instruction, so every
// error and every limit reads as before. (Set KORVEX_KS_FAST_DEBUG in the
// environment to have each decision printed on stderr.)
#pragma once

#include <cstdint>
#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "scriptengine/runtime/uKsExecCode.h"

namespace korvex::ks {

// Where an operand of the fast form is.
inline constexpr std::uint8_t FAST_ABS = 0;     // a global or constant: Ptr
inline constexpr std::uint8_t FAST_CELL = 1;    // a cell of the frame: Off bytes from its first cell
inline constexpr std::uint8_t FAST_PARAM = 2;   // a parameter: the address Off bytes below the first cell
inline constexpr std::uint8_t FAST_DEREF = 3;   // what the pointer cell Off refers to (static storage)
inline constexpr std::uint8_t FAST_ELEM = 4;    // an element of the static array at Ptr
inline constexpr std::uint8_t FAST_ELEM_DEREF = 5;   // an element of the static array pointer cell Off refers to
// Where an element's index is (IdxKind): FAST_ABS, FAST_CELL, FAST_PARAM, or
// this constant (IdxOff itself).
inline constexpr std::uint8_t FAST_INDEX_CONST = 6;
// Elements of dynamic arrays and fields of records (in an operand, or the
// steps of a chain of pointer cells the compiler makes). A dynamic array's
// data and length are read again at each use (nil or an index out of range
// hands over); only a pointer cell keeps an address into its storage, and
// nothing the fast form runs can move that storage (it takes no array
// assignment and no call but to simple procedures): at a hand-over the cell
// is written as the reference into the array's block OP_SET_REF makes.
inline constexpr std::uint8_t FAST_DYN_ELEM = 7;         // an element of the dynamic array variable at Ptr
inline constexpr std::uint8_t FAST_DYN_ELEM_DEREF = 8;   // ... of the one the pointer cell Off refers to
// Elements and fields of what a parameter of a static array, record or
// dynamic array type is or refers to (var a: TArr; var p: TRec).
inline constexpr std::uint8_t FAST_ELEM_PARAM = 9;
inline constexpr std::uint8_t FAST_DYN_ELEM_PARAM = 10;

struct TKsFastOperand {
    std::uint8_t Kind = FAST_ABS;
    std::uint8_t Base = 0;      // TKsBaseType of the value
    std::uint8_t IdxKind = 0;   // elements: where the index is
    std::uint8_t IdxBase = 0;   // and its TKsBaseType (a small integer)
    std::uint32_t Off = 0;
    void* Ptr = nullptr;
    // Elements: the index's cell, parameter or constant (or global at IdxPtr),
    // the count of elements (a static array's, never 0; 0 for a dynamic
    // array's) and the size of one.
    std::uint32_t IdxOff = 0;
    std::uint32_t Count = 0;
    std::uint32_t Size = 0;
    void* IdxPtr = nullptr;
    // Elements of what a cell refers to or a parameter is or refers to (Ptr
    // none): the bytes from the frame's first cell to the address of it.
    std::int32_t Disp = 0;
    // Elements: bytes past the element's start (a field of it, see FOP_SET_REF).
    std::uint32_t Field = 0;
};

// Instructions of the fast form.
enum : std::uint8_t {
    FOP_PUSH,         // a zero cell (OP_PUSH_TYPE)
    FOP_PUSH_SET,     // OP_PUSH_TYPE of a LongInt, then OP_ASSIGN into it from A
    FOP_PUSH_CALC,    // the same, then OP_CALC + - * (Sub) of B into it
    FOP_PUSH_COPY,    // OP_PUSH of A
    FOP_PUSH_REF,     // OP_PUSH_VAR of A: the cell holds A's address
    FOP_ASSIGN,       // A := B
    FOP_CALC,         // A op= B (Sub + - * div mod)
    FOP_ASSIGN_CALC,  // A := B, then A op= C (Sub + - *), C read once A is written
    FOP_INC,          // A += Sub ? 1 : -1
    FOP_COMPARE,      // Boolean cell A := B cmp C
    FOP_CMP_BRANCH,   // a condition's push, compare, set-flag, pop, jump-flag
    FOP_SET_FLAG,     // flag := (A <> 0) <> Sub
    FOP_JUMP_FLAG,
    FOP_JUMP,
    FOP_JUMP_TRUE,
    FOP_JUMP_FALSE,
    FOP_CALL,
    FOP_RETURN,
    // Any operand kind, any scalar type, by the typed operations' rules.
    FOP_T_ASSIGN,     // A := B (Width: the bytes copied as they are, 0 for typed::AssignNumber)
    FOP_T_CALC,       // A op= B (Sub: any CALC_*; Mask: the pair run in line, else typed::Calc)
    // Integers of A's width 1, 2, 4 or 8 (in this order), B an integer at
    // least as wide: A op= B for + - * and or xor on B's low bytes.
    FOP_T_CALC_8,
    FOP_T_CALC_16,
    FOP_T_CALC_32,
    FOP_T_CALC_64,
    FOP_T_CALC_INT,   // A op= B of other integers (typed::CalcInt)
    FOP_T_CALC_REAL,  // a float A op= a number B (typed::CalcReal)
    FOP_T_COMPARE,    // small integer A := B cmp C (Sub: the comparison; Mask: the pair run in line)
    FOP_T_PUSH,       // OP_PUSH of A (Width as FOP_T_ASSIGN)
    FOP_T_INC,        // A += Sub ? 1 : -1 at A's width
    FOP_T_IN_PLACE,   // OP_NEGATE, OP_BOOL_NOT or OP_BIT_NOT (Sub) of A
    FOP_T_SET_FLAG,   // flag := (A <> 0) <> Sub
    FOP_T_JUMP_TRUE,
    FOP_T_JUMP_FALSE,
    FOP_SET_REF,      // pointer cell Cell := address of A (a global, or an element of what it refers to)
    // A for loop's test and step in one step each (arithproc and
    // casedispatch: 15 % fewer instructions).
    FOP_CMP_JUMP,     // FOP_COMPARE, a pop or none, then a forward jump on its flag (Sub 1: FOP_JUMP_TRUE)
    FOP_INC_JUMP,     // FOP_INC, then a jump back (Next: that jump's own instruction)
    // Doubles, as FOP_T_ASSIGN then FOP_T_CALC of C into the same cell
    // (Sub: + - * /): mandel's "xt := x * x - y * y + x0" (10 % fewer instructions).
    FOP_T_ASSIGN_CALC,
    FOP_T_PUSH_CALC,  // the same into a new cell (FOP_PUSH first)
    // A condition on any pair FOP_T_COMPARE takes, as FOP_CMP_BRANCH (the
    // flag's cell pushed and popped, never written) and FOP_CMP_JUMP (the
    // flag kept in A): the ordinary loop's six or three steps in one.
    FOP_T_CMP_BRANCH,
    FOP_T_CMP_JUMP,
    FOP_LEAVE,        // an instruction the fast form does not take: the ordinary loop runs it
    FOP_COUNT
};

struct TKsFastProc;

struct TKsFastInstr {
    std::uint8_t Op = FOP_RETURN;
    std::uint8_t Sub = 0;
    std::uint8_t Mask = 0;     // comparison bits (TKsInstr::CompareMask); typed: the pair of types run in line
    std::uint8_t Width = 4;    // of a flag read: 1 (Boolean cell) or 4; typed copies: see above
    bool Back = false;         // a jump to its own or an earlier position: a step
    // FOP_T_CALC_8..64 and FOP_T_CALC's Int64 + - *: 1 for A := C op B (the
    // assignment before folded in), 0 for A op= B; FOP_T_CMP_BRANCH and FOP_T_CMP_JUMP: the comparison's
    // result on which it jumps.
    std::uint8_t Aux = 0;
    std::uint32_t Cell = 0;    // pushes: the byte offset of the new cell
    std::uint32_t Depth = 0;   // cells of the frame before this instruction
    std::uint32_t Shape = 0;   // where those cells' descriptions begin in TKsFastProc::Shapes
    std::uint32_t RefMask = 0; // FOP_CALL: bit j-1 set when the callee's parameter j is a reference cell
    TKsFastOperand A, B, C;
    TKsFastInstr* Next = nullptr;
    TKsFastInstr* Jump = nullptr;
    TKsFastProc* Callee = nullptr;
    TKsInstr* Slow = nullptr;  // the decoded instruction at the same position
    // FOP_LEAVE: Next (and Jump) where the ordinary loop goes on after it,
    // when the shapes there are known. A place the call comes back at
    // (XOP_FAST_RESUME): how often it did, and how often the frame did not
    // allow it.
    std::uint32_t Resumed = 0;
    std::uint32_t Refused = 0;
};

// What a cell of a frame holds, for writing it to the run stack: a value of
// Type (a pointer's: the address of static storage of type Target, or nil
// without one), or (Type none) a reference made by Ref, the operand of an
// OP_PUSH_VAR (or of an OP_SET_REF into an entry of type Target).
struct TKsFastCell {
    TKsTypeRec* Type = nullptr;
    const TKsDecodedOperand* Ref = nullptr;
    TKsTypeRec* Target = nullptr;
    // A pointer cell whose target lies in a dynamic array's block: the
    // array's type (the block's data is the frame's shadow cell, MaxDepth
    // cells above it); none for static storage.
    const TKsTypeRec* Block = nullptr;
    // A pointer cell whose target lies in what parameter j (Param) is or
    // refers to: its reference's origin is that parameter's (0 for none).
    std::uint32_t Param = 0;
    bool operator==(const TKsFastCell&) const = default;
};

struct TKsFastProc {
    TKsProcRec* Proc = nullptr;
    std::uint32_t Params = 0;     // the parameters it reads (slots -1 down to -Params)
    // The declared type of slot -j at j-1 (a function's result first), none
    // where it is neither a cell's type nor a static array, record or dynamic
    // array; empty without a declaration, where every parameter it reads
    // must be a LongInt.
    std::vector<TKsTypeRec*> ParamTypes;
    TKsTypeRec* ParamType(std::uint32_t j) const { return j - 1 < ParamTypes.size() ? ParamTypes[j - 1] : nullptr; }
    bool IntParams = true;   // every slot it reads a LongInt (CallFast's arguments are)
    // Slot -j's base type (0xFF where it cannot be a cell's).
    std::uint8_t ParamBase(std::uint32_t j) const {
        if (ParamTypes.empty()) return BASE_S32;
        const TKsTypeRec* t = ParamType(j);
        return t ? static_cast<std::uint8_t>(t->BaseType) : 0xFF;
    }
    std::uint32_t MaxDepth = 0;   // the most cells it has at once
    // The cells a frame takes above its parameters: MaxDepth, twice that
    // with shadow cells (a pointer cell into a dynamic array's block).
    std::uint32_t Room = 0;
    bool Partial = false;         // some instruction hands over (FOP_LEAVE)
    std::vector<TKsFastInstr> Code;
    std::vector<TKsFastCell> Shapes;
    // Call sites, checked against their callees once all are known.
    struct Site {
        std::uint32_t Instr;
        TKsProcRec* Callee;
    };
    std::vector<Site> Sites;
};

// A frame of the window.
struct TKsFastFrame {
    const TKsFastInstr* Call;   // the caller's FOP_CALL (none for the first frame)
    std::uint64_t* Fp;          // the first cell; parameter j's address at Fp[-j]
    std::uint64_t* End;         // the end of the storage the frame is in
    TKsFastProc* Proc;
    std::uint32_t Base;         // the run-stack index its return record has (or would have)
    std::uint32_t Chunk;        // which chunk of the window it is in
    // The first frame of a function called from the ordinary loop by
    // CallFast: the OP_PUSH_VAR of its result, whose reference and the
    // return record are not on the run stack.
    const TKsInstr* PushVar;
    // With PushVar, an XOP_ARGS_CALL's: its Sub arguments are the window's
    // first cells, not run-stack entries (none otherwise).
    const TKsInstr* Args = nullptr;
    // The first frame, come back to: its first cells that are the ordinary
    // loop's entries, which stayed on the run stack.
    std::uint32_t Kept = 0;
};

// Per-executor storage of the window: chunks that never move (a reference
// cell holds the address of another cell).
struct TKsFastWindow {
    static constexpr std::uint32_t CHUNK_CELLS = 8192;
    std::vector<std::unique_ptr<std::uint64_t[]>> Chunks;
    // The frames, first to innermost (Count of them while the fast form runs).
    std::unique_ptr<TKsFastFrame[]> Frames;
    std::uint32_t Count = 0;
    std::uint32_t Capacity = 0;
    // Twice the room for frames; false (nothing changed) without the storage.
    bool Grow() {
        const std::uint32_t capacity = Capacity ? Capacity * 2 : 64;
        auto* frames = new (std::nothrow) TKsFastFrame[capacity];
        if (!frames) return false;
        std::copy(Frames.get(), Frames.get() + Count, frames);
        Frames.reset(frames);
        Capacity = capacity;
        return true;
    }
};

}  // namespace korvex::ks
