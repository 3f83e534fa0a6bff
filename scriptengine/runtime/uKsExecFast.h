// The calling shape of simple procedures (internal to the executor).
//
// A procedure is simple when every path through its code does nothing but
// LongInt work on its parameters, its own LongInt and Boolean entries and
// LongInt globals and constants, and calls simple procedures: no protected
// section, no host call, no call through a procedural value, no reference
// that could outlive the call, no element of an array. What each of its
// instructions finds on its frame is then known before it runs (the frame's
// shape), so such a procedure runs from a form of its own: its entries are
// cells of a window beside the run stack, every operand is found at a fixed
// offset from the frame's first cell, a parameter is the address of the
// caller's cell (or of what the caller's reference names), a function writes
// its result straight into the caller's cell, and pops cost nothing.
//
// The run stack is exactly what it would have been at any instruction where
// something could look at it: wherever the fast form does not go on by
// itself (a spent step budget, the call-depth or entry limit in sight, a
// division by zero, an overflowing quotient, storage for the window that
// cannot be had) the frames of the window are written to the run stack as the
// entries the byte code would have pushed, and the ordinary loop goes on from
// that very instruction, so every error and every limit reads as before.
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

struct TKsFastOperand {
    std::uint8_t Kind = FAST_ABS;
    std::uint32_t Off = 0;
    void* Ptr = nullptr;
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
};

struct TKsFastProc;

struct TKsFastInstr {
    std::uint8_t Op = FOP_RETURN;
    std::uint8_t Sub = 0;
    std::uint8_t Mask = 0;     // comparison bits (TKsInstr::CompareMask)
    std::uint8_t Width = 4;    // of a flag read: 1 (Boolean cell) or 4
    bool Back = false;         // a jump to its own or an earlier position: a step
    std::uint32_t Cell = 0;    // pushes: the byte offset of the new cell
    std::uint32_t Depth = 0;   // cells of the frame before this instruction
    std::uint32_t Shape = 0;   // where those cells' descriptions begin in TKsFastProc::Shapes
    std::uint32_t RefMask = 0; // FOP_CALL: bit j-1 set when the callee's parameter j is a reference cell
    TKsFastOperand A, B, C;
    TKsFastInstr* Next = nullptr;
    TKsFastInstr* Jump = nullptr;
    TKsFastProc* Callee = nullptr;
    TKsInstr* Slow = nullptr;  // the decoded instruction at the same position
};

// What a cell of a frame holds, for writing it to the run stack: a value of
// Type, or (Type none) a reference made by Ref, the operand of an OP_PUSH_VAR.
struct TKsFastCell {
    TKsTypeRec* Type = nullptr;
    const TKsDecodedOperand* Ref = nullptr;
    bool operator==(const TKsFastCell&) const = default;
};

struct TKsFastProc {
    TKsProcRec* Proc = nullptr;
    std::uint32_t Params = 0;     // the parameters it reads (slots -1 down to -Params)
    std::uint32_t MaxDepth = 0;   // the most cells it has at once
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
