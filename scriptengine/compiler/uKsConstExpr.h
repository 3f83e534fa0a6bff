// Constant expressions: the compiler's binary and unary operator codes (used
// by the expression compiler too; they are not the executor's operator
// numbers) and the operation tree a constant expression is read into before
// it is evaluated (TKsCompilation::ReadConstExpression, EvaluateConst).
//
// Trees are built and freed without recursion per operator, so an operator
// chain of any length is safe; brackets, "-" and "not" nest at most
// MAX_CONST_NESTING deep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "scriptengine/compiler/uKsCompilerTypes.h"
#include "scriptengine/utils/uKsUtils.h"

namespace korvex::ks {

using TKsBinaryOp = std::uint8_t;
inline constexpr TKsBinaryOp BIN_ADD = 0;   // "+": add, union, concatenation
inline constexpr TKsBinaryOp BIN_SUB = 1;   // "-": subtract, difference
inline constexpr TKsBinaryOp BIN_MUL = 2;   // "*": multiply, intersection
inline constexpr TKsBinaryOp BIN_DIV = 3;   // "/" and "DIV" alike
inline constexpr TKsBinaryOp BIN_MOD = 4;
inline constexpr TKsBinaryOp BIN_SHL = 5;
inline constexpr TKsBinaryOp BIN_SHR = 6;
inline constexpr TKsBinaryOp BIN_AND = 7;
inline constexpr TKsBinaryOp BIN_OR = 8;
inline constexpr TKsBinaryOp BIN_XOR = 9;
inline constexpr TKsBinaryOp BIN_AS = 10;   // expressions only
inline constexpr TKsBinaryOp BIN_GE = 11;
inline constexpr TKsBinaryOp BIN_LE = 12;
inline constexpr TKsBinaryOp BIN_GT = 13;
inline constexpr TKsBinaryOp BIN_LT = 14;
inline constexpr TKsBinaryOp BIN_EQ = 15;
inline constexpr TKsBinaryOp BIN_NE = 16;
inline constexpr TKsBinaryOp BIN_IS = 17;   // expressions only
inline constexpr TKsBinaryOp BIN_IN = 18;   // expressions only

// The operator tokens of each precedence level, for constant expressions and
// expressions alike; "in", "is" and "as" are operators of expressions only.
struct TKsOperatorToken {
    TKsTokenKind Token;
    TKsBinaryOp Op;
    bool ExpressionOnly = false;
};

inline constexpr TKsOperatorToken kKsRelationOps[] = {
    {TOK_EQUAL, BIN_EQ},      {TOK_NOT_EQUAL, BIN_NE}, {TOK_GREATER, BIN_GT},      {TOK_GREATER_EQUAL, BIN_GE},
    {TOK_LESS, BIN_LT},       {TOK_LESS_EQUAL, BIN_LE}, {TOK_IN, BIN_IN, true},    {TOK_IS, BIN_IS, true},
};
inline constexpr TKsOperatorToken kKsAddOps[] = {
    {TOK_PLUS, BIN_ADD}, {TOK_MINUS, BIN_SUB}, {TOK_OR, BIN_OR}, {TOK_XOR, BIN_XOR},
};
inline constexpr TKsOperatorToken kKsMulOps[] = {
    {TOK_MULTIPLY, BIN_MUL}, {TOK_DIVIDE, BIN_DIV}, {TOK_DIV, BIN_DIV}, {TOK_MOD, BIN_MOD},
    {TOK_SHL, BIN_SHL},      {TOK_SHR, BIN_SHR},    {TOK_AND, BIN_AND}, {TOK_AS, BIN_AS, true},
};

// The level's operator of a token, or none; a constant expression
// (inExpression false) has no "in", "is" or "as".
template <std::size_t N>
const TKsOperatorToken* FindOperatorToken(const TKsOperatorToken (&level)[N], TKsTokenKind token, bool inExpression) {
    for (const TKsOperatorToken& o : level)
        if (o.Token == token && (inExpression || !o.ExpressionOnly)) return &o;
    return nullptr;
}

using TKsUnaryOp = std::uint8_t;
inline constexpr TKsUnaryOp UN_NOT = 0;
inline constexpr TKsUnaryOp UN_NEG = 1;

// How deep brackets, "-" and "not" may nest in one expression.
inline constexpr int MAX_CONST_NESTING = 256;
// The longest text a folded constant may have, in bytes (a wide character
// counts two): the executor's cap on one value.
inline constexpr std::uint64_t MAX_CONSTANT_BYTES = MAX_STATIC_VALUE_SIZE;

class TConstOperation {
public:
    virtual ~TConstOperation() = default;
    // Moves the node's children into the list, so a tree can be freed by a loop.
    virtual void TakeChildren(std::vector<std::unique_ptr<TConstOperation>>& into) { (void)into; }

    std::uint32_t Position = 0;
    std::uint32_t Row = 0;
    std::uint32_t Col = 0;
};

class TConstData : public TConstOperation {
public:
    std::unique_ptr<CompileValue> Value;
};

class TUnConstOperation : public TConstOperation {
public:
    ~TUnConstOperation() override;
    void TakeChildren(std::vector<std::unique_ptr<TConstOperation>>& into) override;

    TKsUnaryOp Operator = UN_NOT;
    std::unique_ptr<TConstOperation> Operand;
};

class TBinConstOperation : public TConstOperation {
public:
    ~TBinConstOperation() override;
    void TakeChildren(std::vector<std::unique_ptr<TConstOperation>>& into) override;

    TKsBinaryOp Operator = BIN_ADD;
    std::unique_ptr<TConstOperation> Right;
    std::unique_ptr<TConstOperation> Left;
};

}  // namespace korvex::ks
