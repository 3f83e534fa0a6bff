// The executor's pseudo-instructions (internal to the executor): the forms
// of the decoded code that no byte of the byte code has. One row each, as
// uKsOpcodes.h lists the real instructions; their numbers, the loop's
// dispatch table, their names and the real instruction each plain form
// stands for all come from this table.
//
// X(name, layout, handler, plain):
//   layout   what the decoded instruction holds, in uKsOpcodes.h's letters
//            ('o' an operand of Opnd, 'b' Sub, 'l' Arg, 'j' Jump) and, after
//            '+', the decoded instructions it runs into (Link, Link2, Next)
//   handler  its label in RunLoop (uKsExecLoop.cpp)
//   plain    the real instruction whose meaning it has when it is one
//            instruction of the code specialised (an operand's place or type
//            known while decoding), else the pseudo-instruction itself
//
// The fused forms (the instruction's Fast, its Op still the first real one)
// each do exactly what their instructions would, report every error at the
// position of the instruction that meets it, and fall back to the single
// instructions where their shortcut does not apply.
#pragma once

#include <cstdint>
#include <string_view>

#include "scriptengine/runtime/uKsOpcodes.h"

namespace korvex::ks {

#define KS_PSEUDO_OPS(X)                                                                                           \
    /* Control of the decoded form */                                                                              \
    X(XOP_FAIL, "", op_fail, XOP_FAIL)       /* reports FailKind after resolving the decoded operands */            \
    X(XOP_END, "", op_end, XOP_END)          /* a position at or past the end of the code */                        \
    X(XOP_LINK, "", op_link, XOP_LINK)       /* no instruction: control goes on at Pos, decoded on first use */     \
    /* The first instruction of a procedure other than the main one (its own Fast kept in FastSaved): whether   */ \
    /* the procedure is simple is decided the first time it runs (XOP_FAST_PROBE); a simple one is run by its   */ \
    /* fast form from there on whenever its frame allows (XOP_FAST_ENTER; uKsExecFast.h).                        */ \
    X(XOP_FAST_PROBE, "", op_fast_probe, XOP_FAST_PROBE)                                                           \
    X(XOP_FAST_ENTER, "", op_fast_enter, XOP_FAST_ENTER)                                                           \
    /* An instruction of a partial procedure the fast form takes after one it does not: the call goes back to  */ \
    /* the fast form there when its frame allows (uKsExecFast.h).                                                 */ \
    X(XOP_FAST_RESUME, "", op_fast_resume, XOP_FAST_RESUME)                                                        \
    /* One instruction whose operands are globals and constants of type LongInt, read in place (QUICK_INT32).   */ \
    /* No program of bench/suite keeps its work in globals; kept with the three below for loops of LongInt      */ \
    /* globals and constants alone, which the register form leaves to the ordinary loop (it runs them in about */ \
    /* twice the instructions; uKsExecFast.cpp): bench_scripts' integer loop runs 29 % and its arithmetic 20 % */ \
    /* more instructions without XOP_CALC_I32.                                                                */ \
    X(XOP_CALC_I32, "boo", op_calc_i32, OP_CALC)          /* Opnd[0] global op= Opnd[1] global or constant, + - * */ \
    /* Fused sequences */                                                                                          \
    X(XOP_CMP_JUMP, "booo+j", op_cmp_jump, XOP_CMP_JUMP)   /* OP_COMPARE, OP_JUMP_FALSE on its result (Link) */    \
    X(XOP_INC_JUMP, "o+j", op_inc_jump, XOP_INC_JUMP)      /* OP_INC/OP_DEC (Count 1/0), OP_JUMP (Link) */         \
    /* OP_PUSH_TYPE, OP_COMPARE or OP_ASSIGN into it (Link; Count 1 compare, 2 assign), OP_SET_FLAG (invert in   */ \
    /* Sub), OP_POP, OP_JUMP_FLAG (Link2)                                                                        */ \
    X(XOP_IF, "l+ooo", op_if, XOP_IF)                                                                              \
    X(XOP_POPN, "+", op_pop_n, XOP_POPN)                   /* Count OP_POPs; Link the instruction after them */    \
    X(XOP_PUSH_ASSIGN, "l+o", op_push_assign, XOP_PUSH_ASSIGN) /* OP_PUSH_TYPE, OP_ASSIGN (Link); Count 1: LongInt */ \
    X(XOP_PUSHVAR_CALL, "o+l", op_pushvar_call, XOP_PUSHVAR_CALL) /* OP_PUSH_VAR, then OP_CALL (Link) */           \
    /* OP_ASSIGN, then OP_CALC + - * into the same variable (Link) */                                              \
    X(XOP_ASSIGN_CALC, "oo+boo", op_assign_calc, XOP_ASSIGN_CALC)                                                  \
    /* The same with LongInt globals and constants (QUICK_INT32) compared or counted: a loop over a counter.   */  \
    /* Kept for main-block loops over global counters: without the compare-and-jump bench_scripts' integer     */  \
    /* loop runs 108 %, its arithmetic 47 % and its sieve 18 % more instructions; without the step-and-jump     */  \
    /* 87 % and 38 %; without the two "for" steps below 68 % and 30 % (callgrind).                             */  \
    X(XOP_CMP_JUMP_I32, "booo+j", op_cmp_jump_i32, XOP_CMP_JUMP_I32) /* XOP_CMP_JUMP, Opnd[1], Opnd[2] quick */    \
    X(XOP_INC_JUMP_I32, "o+j", op_inc_jump_i32, XOP_INC_JUMP_I32)    /* XOP_INC_JUMP, Opnd[0] quick */             \
    /* The step of a "for" loop: XOP_INC_JUMP_I32 whose jump goes to an XOP_CMP_JUMP_I32 (Link2) testing the   */  \
    /* same counter as a "for" loop does: "<=" after a step up, ">=" after a step down. Opnd[1].Value is the    */  \
    /* test's end value and Jump the first instruction of the body, so a pass reads no other instruction.      */  \
    X(XOP_FOR_I32, "oo+jbooo", op_for_i32, XOP_FOR_I32)                                                            \
    /* Sub (1-8) XOP_PUSH_ASSIGNs of LongInt arguments (Count 1) from global or constant LongInts, each into   */  \
    /* the entry it pushes, then the XOP_PUSHVAR_CALL (Link2) of a script function whose result is a global    */  \
    /* LongInt, then Sub + 1 OP_POPs. A simple callee (uKsExecFast.h) gets the arguments in its window, never  */  \
    /* pushed; any other runs the instructions one by one. The same for a host routine that reads its          */  \
    /* arguments in place (TKsExternalProcRec::InPlace; Link2 an XOP_HOST_CALL, after an XOP_PUSH_FIXED of a   */  \
    /* global class value for a member's object, one more pop): it is handed the values, and the entries are   */  \
    /* pushed only where the call does not simply return.                                                      */  \
    X(XOP_ARGS_CALL, "b+l", op_args_call, XOP_ARGS_CALL)                                                           \
    /* OP_PUSH_TYPE of a LongInt entry for a host routine's result, then an XOP_ARGS_CALL (Next) whose result  */  \
    /* is that entry and whose XOP_HOST_CALL adds it into a global LongInt after the pops (its Link2) with the */  \
    /* last pop: "s := s + obj.Items[i]" with the result never pushed either. No program of bench/suite runs  */  \
    /* one; kept for bench_host_calls' indexed property read, whose ratio is 1.32 without it against 0.79     */  \
    /* (callgrind), past its bound of 1.3.                                                                     */  \
    X(XOP_ARGS_CALL_SUM, "l+b", op_args_call_sum, XOP_ARGS_CALL_SUM)                                               \
    /* Host calls (the callee an imported procedure, which the decoder knows) */                                   \
    /* OP_PUSH of a global or constant of a plain type of Count bytes (1, 2, 4, 8), EntrySize its entry's size */  \
    X(XOP_PUSH_FIXED, "o", op_push_fixed, XOP_PUSH_FIXED)                                                          \
    /* OP_PUSH_VAR, then OP_CALL of an imported procedure (Link), then Count OP_POPs (up to 255; 0 for none);  */  \
    /* Link2, when the call is followed by Count OP_POPs, an OP_CALC + - * of a global LongInt by the slot     */  \
    /* then on top, and one OP_POP of it: that OP_CALC                                                         */  \
    X(XOP_HOST_CALL, "o+l", op_host_call, XOP_HOST_CALL)                                                          \
    /* The compiler's way to every element and field: OP_PUSH_TYPE of a reference, OP_SET_REF of it to a       */  \
    /* variable (Link), then Count steps each to an element or field of what it refers to, by a constant      */  \
    /* (OP_SET_REF of itself to [c]) or by a computed index (OP_PUSH_TYPE of a Cardinal or LongInt, OP_ASSIGN */  \
    /* of the index into it and OP_CALCs into it, OP_SET_REF of itself to [that], OP_POP), the index kept in a */  \
    /* register, never pushed. The reference is kept aside between the steps and stored once; a step the      */  \
    /* rules do not simply allow (an index the typed paths do not compute, a reference to nothing, an index    */  \
    /* out of range, an element that is a reference) runs as its instructions from its start, after the store.*/  \
    /* (bench/suite's records and matmul take about a third less time with it.)                                */  \
    X(XOP_REF_CHAIN, "l+oo", op_ref_chain, XOP_REF_CHAIN)                                                        \
    /* An XOP_REF_CHAIN from a variable (Link its OP_SET_REF) whose reference only one instruction uses (Link2: */ \
    /* OP_ASSIGN, OP_CALC, OP_COMPARE, the reference a plain operand of it) before the OP_POP of it: how the    */ \
    /* compiler reads or writes an element or field it reaches by more than one selector or by a computed      */ \
    /* index ("c[i][j] := sum", "a[j + 1] := a[j]"). The element is found in registers, the instruction runs  */ \
    /* on it by its typed path, and neither the reference nor an index is pushed; wherever                     */ \
    /* any of it needs more (a step, an operand or a value the typed paths do not take, no quick room for the  */ \
    /* pushes left out) the XOP_REF_CHAIN runs instead, from its start, nothing having changed.                */ \
    X(XOP_ELEM_USE, "l+oo", op_elem_use, XOP_ELEM_USE)                                                           \
    /* An XOP_REF_CHAIN from a global or a plain slot of the frame whose reference is the destination of one   */ \
    /* OP_ASSIGN or OP_CALC (Link2, its Fast XOP_ELEM_STORE, its Link back to this) after a straight run of       */ \
    /* instructions that only compute into number temporaries of their own (pushed and popped there, no call, no  */ \
    /* jump, nothing else written, the reference never read): "ps[i].X := ps[i].X + ps[i].VX". Nothing in the run */ \
    /* can change what the chain reaches, so the element is found in registers first, the reference's entry is   */ \
    /* pushed empty and the run goes on; the store writes the element in place by its typed path. Where the      */ \
    /* chain needs more the XOP_REF_CHAIN runs instead; where the store does, the reference is put in its entry  */ \
    /* as the chain would have made it and the instruction runs by its general routine.                          */ \
    /* (bench/suite's pixels runs about a twentieth fewer instructions with it, records a fiftieth.)             */ \
    X(XOP_ELEM_DEST, "l+oo", op_elem_dest, XOP_ELEM_DEST)                                                          \
    X(XOP_ELEM_STORE, "boo+l", op_elem_store, XOP_ELEM_STORE)                                                      \
    /* OP_PUSH_TYPE of a condition's flag, then an XOP_ELEM_USE (Link) of an OP_COMPARE into it, OP_SET_FLAG   */ \
    /* of it (invert in Sub), OP_POP, OP_JUMP_FLAG (Link2): "if ps[i].X < 0 then". The element found and compared */ \
    /* in registers and the jump taken, neither the flag nor the reference pushed; wherever the XOP_ELEM_USE would */ \
    /* run its chain instead, the instructions run from the flag's push. (bench/suite's records runs about a     */ \
    /* sixth fewer instructions with it.)                                                                         */ \
    X(XOP_ELEM_IF, "l+j", op_elem_if, XOP_ELEM_IF)                                                                 \
    /* Temporaries folded by what they mean (uKsExecCode.cpp, FoldTemporaries): whatever the operands' kinds.   */  \
    /* OP_PUSH_TYPE of an integer temporary (Byte .. LongInt, Int64), OP_ASSIGN into it (Link), then Count     */  \
    /* OP_CALCs into it: "t := x op y op z" computed at t's width in one step. An operand or divisor the typed */  \
    /* operations do not take runs that instruction alone, and the rest one by one.                            */  \
    X(XOP_TEMP_CALC, "l+oo", op_temp_calc, XOP_TEMP_CALC)                                                          \
    /* OP_COMPARE into a flag, OP_POP of the temporary above it (Link), OP_JUMP_FALSE/TRUE on the flag (Link2) */  \
    X(XOP_CMP_POP_JUMP, "booo++j", op_cmp_pop_jump, XOP_CMP_POP_JUMP)                                              \
    /* Call plans of the engine's own built-ins (TKsBuiltinPlan, uKsBuiltins.h: s[i], s[i] := c, Length, Pos, */  \
    /* Copy, IntToStr, StrToInt), recognised by the routine the import is bound to: OP_CALL of one (Sub the    */  \
    /* plan), run in line on its arguments on the run stack, then the pops of exactly its entries at once      */  \
    /* (Link2 the instruction after them; none: the pops one by one). Whatever the plan does not simply cover  */  \
    /* is the call as always.                                                                                  */  \
    X(XOP_BUILTIN_CALL, "lb+", op_builtin_call, XOP_BUILTIN_CALL)                                                  \
    /* An XOP_HOST_CALL of one with a result (Link the call): its value written into the OP_PUSH_VAR's variable */ \
    /* itself, the reference never pushed; otherwise the XOP_HOST_CALL. (bench/suite's chars takes about a      */ \
    /* quarter less time with the two.)                                                                          */ \
    X(XOP_BUILTIN_RESULT, "o+l", op_builtin_result, XOP_BUILTIN_RESULT)                                            \
    /* The pushes of the last Count (1-3) arguments of one of those calls, each an OP_PUSH_TYPE and either an   */ \
    /* OP_SET_REF of it to a variable (a var parameter) or an OP_ASSIGN of any operand into it (an integer's   */ \
    /* followed by OP_CALCs into it), then the result's OP_PUSH_VAR (Callee; none for a procedure), the OP_CALL */ \
    /* (Link, Sub the plan) and the pops of all its entries (Link2 the instruction after them): the plan run on */ \
    /* the arguments where they lie, none of those entries pushed, no string counted. Any argument it does not  */ \
    /* simply take (another type, an element, a division the general rules answer) or a plan that refuses: the  */ \
    /* push runs alone, and the rest one by one. (bench/suite's strings takes about a third less time with it, */ \
    /* chars about a tenth.)                                                                                    */ \
    X(XOP_BUILTIN_ARGS, "lb+", op_builtin_args, XOP_BUILTIN_ARGS)                                                  \
    /* Control flow and the temporaries of every number type (uKsExecCode.cpp, MarkBlocks): Count instructions  */ \
    /* in a row of OP_PUSH_TYPE (a number, a character or a flag), OP_ASSIGN, OP_CALC, OP_COMPARE, OP_BOOL_NOT,  */ \
    /* OP_NEGATE, OP_BIT_NOT, OP_SET_FLAG and OP_POP of what they pushed, whatever the operands' kinds: the     */ \
    /* temporaries kept in registers (Block the plan, TKsBlockPlan), every operation by the typed rules. A      */ \
    /* condition combined by and/or/not, "x * x + y * y", an Int64 or Double temporary. With them OP_PUSH_VAR   */ \
    /* of a variable and the OP_CALL of a built-in's plan of characters and lengths (s[i], s[i] := c, Length,  */ \
    /* Pos, StrToInt) on the temporaries pushed for it, a string argument lent its text: "c := s[i]" and the    */ \
    /* tests of c in one run (bench/suite's chars takes about a sixth fewer instructions with the calls in it). */ \
    /* An operation the typed operations do not take, or an operand they do not reach simply, runs as its       */ \
    /* instruction once the temporaries live then are pushed, and the rest one by one. (bench/suite's int64 and */ \
    /* collatz take about half the time with it, mandel two thirds, chars and queens a sixth less.)             */ \
    X(XOP_BLOCK, "", op_block, XOP_BLOCK)                                                                          \
    /* A "case" of LongInt labels: Count XOP_CMP_JUMPs "flag := label = value" of one flag and one value, each   */ \
    /* jumping forward to the next when false; the value read once, the labels compared in one step.            */ \
    /* (bench/suite's casedispatch takes about a quarter less time with it and the block of its "7, 8" arm.)    */ \
    X(XOP_CASE, "booo+j", op_case, XOP_CASE)

// Numbered from kFirstPseudoOp on, past every real opcode but OP_NOP.
inline constexpr std::uint8_t kFirstPseudoOp = 0xC0;
namespace detail {
enum : std::uint8_t {
    kPseudoBefore = kFirstPseudoOp - 1,
#define KS_PSEUDO_ENUM(name, layout, handler, plain) name##_NUMBER,
    KS_PSEUDO_OPS(KS_PSEUDO_ENUM)
#undef KS_PSEUDO_ENUM
    kPseudoEnd
};
}  // namespace detail

#define KS_DECLARE_PSEUDO(name, layout, handler, plain) inline constexpr std::uint8_t name = detail::name##_NUMBER;
KS_PSEUDO_OPS(KS_DECLARE_PSEUDO)
#undef KS_DECLARE_PSEUDO

inline constexpr unsigned kPseudoOpCount = detail::kPseudoEnd - kFirstPseudoOp;
static_assert(detail::kPseudoEnd <= OP_NOP, "the pseudo-instructions stay clear of OP_NOP");

struct TKsPseudoOpInfo {
    std::uint8_t Code;
    std::string_view Name;
    std::string_view Layout;
    std::uint8_t Plain;
};

inline constexpr TKsPseudoOpInfo kPseudoOps[] = {
#define KS_PSEUDO_ROW(name, layout, handler, plain) {name, #name, layout, plain},
    KS_PSEUDO_OPS(KS_PSEUDO_ROW)
#undef KS_PSEUDO_ROW
};

constexpr bool IsPseudoOp(std::uint8_t code) { return code >= kFirstPseudoOp && code < detail::kPseudoEnd; }

// The real instruction an instruction's Op has the meaning of (whatever its
// Sub: no row's plain form depends on it).
constexpr std::uint8_t PlainOp(std::uint8_t op, [[maybe_unused]] std::uint8_t sub) {
    return IsPseudoOp(op) ? kPseudoOps[op - kFirstPseudoOp].Plain : op;
}

// A decoded instruction's name: the real instruction's, or the pseudo one's.
constexpr std::string_view DecodedOpName(std::uint8_t op) {
    if (IsPseudoOp(op)) return kPseudoOps[op - kFirstPseudoOp].Name;
    if (const TKsOpcodeInfo* row = OpcodeInfo(op)) return row->Name;
    return "?";
}

static_assert([] {
    for (const TKsOpcodeInfo& row : kOpcodes)
        if (IsPseudoOp(row.Code)) return false;
    for (unsigned i = 0; i < kPseudoOpCount; ++i)
        if (kPseudoOps[i].Code != kFirstPseudoOp + i) return false;
    return true;
}(), "the pseudo-instructions are numbered in their rows' order, clear of every real opcode");
static_assert(PlainOp(XOP_CALC_I32, 0) == OP_CALC);

}  // namespace korvex::ks
