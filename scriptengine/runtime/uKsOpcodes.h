// The instruction set of the script byte code: opcodes, operand kinds, the
// sub-codes of OP_CALC, OP_COMPARE and OP_POP_EH, and the numbering of
// variables in operands. The executor, the disassembler, the test builder and
// the compiler's code emission all take them from here.
//
// An instruction is an opcode byte followed by its operands; integers are
// little-endian. Jump offsets are added (32-bit wrap-around) to the position
// just after the whole instruction.
//
//   operand := kind:u8 data
//     OPND_VAR        u32 variable number
//     OPND_CONST      u32 type number, then the constant in that type's encoding
//     OPND_ELEM_CONST u32 variable number, u32 element index
//     OPND_ELEM_VAR   u32 variable number, u32 variable number of the index
//
//   variable number < 0x40000000: a global, by index
//   otherwise: run-stack slot FrameBase + (number - 0x60000000) (wrapping):
//     0x60000000 the current return record, 0x5FFFFFFF the last parameter
//     pushed by the caller, 0x60000001 upward what the procedure pushed
#pragma once

#include <cstdint>
#include <string_view>

namespace korvex::ks {

// Operand layouts of the opcode table (what follows the opcode byte):
//   'o' an operand      'b' a u8 sub-code   'l' a u32 number
//   'j' an s32 jump offset                  'e' four u32 handler positions
// X(number, name, layout, follow, mustVar): bit n of `follow` says operand n
// is followed through a reference, bit n of `mustVar` that it must be a
// variable.
#define KS_OPCODES(X)                       \
    X(0, OP_ASSIGN, "oo", 0b11, 0b01)       \
    X(1, OP_CALC, "boo", 0b11, 0b01)        \
    X(2, OP_PUSH, "o", 0b1, 0)              \
    X(3, OP_PUSH_VAR, "o", 0b1, 0b1)        \
    X(4, OP_POP, "", 0xFF, 0)               \
    X(5, OP_CALL, "l", 0xFF, 0)             \
    X(6, OP_JUMP, "j", 0xFF, 0)             \
    X(7, OP_JUMP_TRUE, "jo", 0xFF, 0)       \
    X(8, OP_JUMP_FALSE, "jo", 0xFF, 0)      \
    X(9, OP_RETURN, "", 0xFF, 0)            \
    X(11, OP_PUSH_TYPE, "l", 0xFF, 0)       \
    X(12, OP_COMPARE, "booo", 0b111, 0b001) \
    X(13, OP_CALL_VAR, "o", 0xFF, 0)        \
    X(14, OP_SET_REF, "oo", 0, 0b11)        \
    X(15, OP_BOOL_NOT, "o", 0xFF, 0)        \
    X(16, OP_NEGATE, "o", 0xFF, 0)          \
    X(17, OP_SET_FLAG, "ob", 0xFF, 0)       \
    X(18, OP_JUMP_FLAG, "j", 0xFF, 0)       \
    X(19, OP_PUSH_EH, "e", 0xFF, 0)         \
    X(20, OP_POP_EH, "b", 0xFF, 0)          \
    X(21, OP_BIT_NOT, "o", 0xFF, 0)         \
    X(22, OP_SET_COPY, "oo", 0, 0b01)       \
    X(23, OP_INC, "o", 0b1, 0b1)            \
    X(24, OP_DEC, "o", 0b1, 0b1)            \
    X(25, OP_POP_JUMP, "j", 0xFF, 0)        \
    X(26, OP_POP2_JUMP, "j", 0xFF, 0)       \
    X(255, OP_NOP, "", 0xFF, 0)

#define KS_DECLARE_OPCODE(number, name, layout, follow, mustVar) inline constexpr std::uint8_t name = number;
KS_OPCODES(KS_DECLARE_OPCODE)
#undef KS_DECLARE_OPCODE

struct TKsOpcodeInfo {
    std::uint8_t Code;
    std::string_view Name;
    std::string_view Layout;
    std::uint8_t Follow;
    std::uint8_t MustVar;
};

inline constexpr TKsOpcodeInfo kOpcodes[] = {
#define KS_OPCODE_ROW(number, name, layout, follow, mustVar) {number, #name, layout, follow, mustVar},
    KS_OPCODES(KS_OPCODE_ROW)
#undef KS_OPCODE_ROW
};

// The row of an opcode byte, none for a byte that is no opcode.
constexpr const TKsOpcodeInfo* OpcodeInfo(std::uint8_t code) {
    for (const auto& row : kOpcodes)
        if (row.Code == code) return &row;
    return nullptr;
}

static_assert(OpcodeInfo(10) == nullptr, "10 is no opcode");
static_assert(OpcodeInfo(OP_NOP)->Layout.empty());

// Operand kinds.
inline constexpr std::uint8_t OPND_VAR = 0;
inline constexpr std::uint8_t OPND_CONST = 1;
inline constexpr std::uint8_t OPND_ELEM_CONST = 2;
inline constexpr std::uint8_t OPND_ELEM_VAR = 3;

// Variable numbers.
inline constexpr std::uint32_t VAR_STACK_FIRST = 0x40000000;   // numbers from here on are run-stack slots
inline constexpr std::uint32_t VAR_FRAME = 0x60000000;         // the current return record
inline constexpr std::uint32_t VAR_LAST_PARAM = 0x5FFFFFFF;
inline constexpr std::uint32_t VAR_FIRST_LOCAL = 0x60000001;

// OP_CALC operators.
inline constexpr std::uint8_t CALC_ADD = 0;
inline constexpr std::uint8_t CALC_SUB = 1;
inline constexpr std::uint8_t CALC_MUL = 2;
inline constexpr std::uint8_t CALC_DIV = 3;
inline constexpr std::uint8_t CALC_MOD = 4;
inline constexpr std::uint8_t CALC_SHL = 5;
inline constexpr std::uint8_t CALC_SHR = 6;
inline constexpr std::uint8_t CALC_AND = 7;
inline constexpr std::uint8_t CALC_OR = 8;
inline constexpr std::uint8_t CALC_XOR = 9;
inline constexpr std::uint8_t CALC_AS = 10;

// OP_COMPARE comparisons.
inline constexpr std::uint8_t CMP_GE = 0;
inline constexpr std::uint8_t CMP_LE = 1;
inline constexpr std::uint8_t CMP_GT = 2;
inline constexpr std::uint8_t CMP_LT = 3;
inline constexpr std::uint8_t CMP_NE = 4;
inline constexpr std::uint8_t CMP_EQ = 5;
inline constexpr std::uint8_t CMP_IN = 6;
inline constexpr std::uint8_t CMP_IS = 7;

// What an ordering comparison (CMP_GE .. CMP_EQ) answers for two values of
// one kind; any other code compares for equality.
template <class T>
constexpr bool KsOrdered(const T& x, const T& y, std::uint8_t code) {
    switch (code) {
        case CMP_GE: return x >= y;
        case CMP_LE: return x <= y;
        case CMP_GT: return x > y;
        case CMP_LT: return x < y;
        case CMP_NE: return x != y;
        default: return x == y;
    }
}

// OP_POP_EH parts.
inline constexpr std::uint8_t EH_END_TRY = 0;
inline constexpr std::uint8_t EH_END_FINALLY = 1;
inline constexpr std::uint8_t EH_END_EXCEPT = 2;
inline constexpr std::uint8_t EH_END_SECOND_FINALLY = 3;

// OP_PUSH_EH positions: 0xFFFFFFFF for a part the section does not have; the
// except position reads 0xFFFFFFFE while its except part runs.
inline constexpr std::uint32_t EH_NONE = 0xFFFFFFFF;
inline constexpr std::uint32_t EH_RUNNING = 0xFFFFFFFE;

inline constexpr std::string_view kCalcNames[] = {"+", "-", "*", "/", "mod", "shl", "shr", "and", "or", "xor", "as"};
inline constexpr std::string_view kCompareNames[] = {">=", "<=", ">", "<", "<>", "=", "in", "is"};
inline constexpr std::string_view kEhPartNames[] = {"end try", "end finally", "end except", "end second finally"};

}  // namespace korvex::ks
