// The value nodes of the expression compiler: what ReadExpression and
// ReadDesignator build for one statement, and what the code emission turns
// into operands and instructions (uKsCodeEmit.cpp).
//
// Ownership: a tree owns its children through unique_ptr. A compiler
// temporary (TKsValueAllocatedStackVar with OwnsSlot) stands for one value on
// the run stack: making it pushes, freeing it pops (it removes the last
// record of its procedure's Locals and appends OP_POP), so temporaries are
// freed in the reverse order of their allocation. A reference to a temporary
// (a "with" context, the selector of a "case") is a second node with the
// same slot and OwnsSlot false.
//
// Lifetime: nodes live for one statement, inside one compilation (they point
// at its types and procedures).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "scriptengine/compiler/uKsCompiler.h"

namespace korvex::ks {

// ---------------------------------------------------------------------------
// Selectors of a variable designator

class TKsSubItem {
public:
    virtual ~TKsSubItem() = default;
    TKsType* ItemType = nullptr;   // the type selected
    const bool IsNumber;

protected:
    explicit TKsSubItem(bool isNumber) : IsNumber(isNumber) {}
};

// A record field number, or an array element number counted from 0.
class TKsSubNumber : public TKsSubItem {
public:
    TKsSubNumber() : TKsSubItem(true) {}
    std::uint32_t Number = 0;
};

// An element whose number is computed.
class TKsSubValue : public TKsSubItem {
public:
    TKsSubValue() : TKsSubItem(false) {}
    std::unique_ptr<TKsValue> IndexValue;
};

// ---------------------------------------------------------------------------
// Variables

class TKsValueVar : public TKsValue {
public:
    std::vector<std::unique_ptr<TKsSubItem>> Selectors;
    std::uint32_t VarIndex = 0;

protected:
    explicit TKsValueVar(TKsValueKind kind) : TKsValue(kind) {}
};

// Global number VarIndex (index in GlobalVars).
class TKsValueGlobalVar : public TKsValueVar {
public:
    TKsValueGlobalVar() : TKsValueVar(TKsValueKind::GlobalVar) {}
};

// Local VarIndex of the current procedure (index in its Locals).
class TKsValueLocalVar : public TKsValueVar {
public:
    TKsValueLocalVar() : TKsValueVar(TKsValueKind::LocalVar) {}

protected:
    explicit TKsValueLocalVar(TKsValueKind kind) : TKsValueVar(kind) {}
};

// Frame slot VarIndex: 0 is a function's result, the parameters follow.
class TKsValueParamVar : public TKsValueVar {
public:
    TKsValueParamVar() : TKsValueVar(TKsValueKind::ParamVar) {}
};

// A compiler temporary: local VarIndex of OwnerProc.
class TKsValueAllocatedStackVar : public TKsValueLocalVar {
public:
    TKsValueAllocatedStackVar() : TKsValueLocalVar(TKsValueKind::AllocatedStackVar) {}
    ~TKsValueAllocatedStackVar() override;

    TKsInternalProcedure* OwnerProc = nullptr;
    bool OwnsSlot = true;   // freeing it pops the value
};

// ---------------------------------------------------------------------------
// Other values

class TKsValueData : public TKsValue {
public:
    TKsValueData() : TKsValue(TKsValueKind::Data) {}
    std::unique_ptr<CompileValue> Data;
};

// Stands for Replacement while keeping PriorValue to put back. It owns both:
// IsTemporary marks the replacements PrepareOperand makes, which
// ReleaseOperand undoes once UseCount reaches 0 (freeing the replacement and
// giving the prior value back to its place); the others ("with" contexts,
// nil operands of comparisons) are undone by whoever made them.
class TKsValueReplace : public TKsValue {
public:
    TKsValueReplace() : TKsValue(TKsValueKind::Replace) {}
    ~TKsValueReplace() override {
        // The replacement (a temporary) goes first: it was made after the prior value.
        Replacement.reset();
        PriorValue.reset();
    }

    bool IsTemporary = false;
    std::unique_ptr<TKsValue> PriorValue;
    std::unique_ptr<TKsValue> Replacement;
    std::uint32_t UseCount = 1;
};

class TKsUnValueOp : public TKsValue {
public:
    TKsUnValueOp() : TKsValue(TKsValueKind::UnOp) {}
    std::unique_ptr<TKsValue> Operand;
    TKsUnaryOp UnaryOp = UN_NOT;    // UN_NOT, UN_NEG or UN_CONVERT
    TKsType* ResultType = nullptr;  // a conversion's target; else the operand's type
};

// The conversion of a value to ResultType (a type name used as a function,
// "chr", "ord").
inline constexpr TKsUnaryOp UN_CONVERT = 2;

class TKsBinValueOp : public TKsValue {
public:
    TKsBinValueOp() : TKsValue(TKsValueKind::BinOp) {}
    std::unique_ptr<TKsValue> Left;
    std::unique_ptr<TKsValue> Right;
    TKsBinaryOp BinaryOp = BIN_ADD;
    TKsType* ResultType = nullptr;
    bool RealDivision = false;   // BIN_DIV written "/" (not "div")
};

class TKsValueNil : public TKsValue {
public:
    TKsValueNil() : TKsValue(TKsValueKind::Nil) {}
};

// "@" and a script procedure.
class TKsValueProcPtr : public TKsValue {
public:
    TKsValueProcPtr() : TKsValue(TKsValueKind::ProcPtr) {}
    std::int32_t ProcNo = -1;
};

// One argument of a call. Mode and TargetType come from the declaration;
// ArgTemp is the value pushed for it while the call is emitted.
struct TKsParameter {
    std::unique_ptr<TKsValue> Value;
    std::unique_ptr<TKsValue> ArgTemp;
    std::uint8_t Mode = PARAM_VALUE;
    TKsType* TargetType = nullptr;
};

class TKsParameters {
public:
    std::vector<std::unique_ptr<TKsParameter>> Items;

    TKsParameter& Add(std::unique_ptr<TKsValue> value) {
        Items.push_back(std::make_unique<TKsParameter>());
        Items.back()->Value = std::move(value);
        return *Items.back();
    }
    std::size_t Count() const { return Items.size(); }
};

class TKsValueProc : public TKsValue {
public:
    TKsParameters Parameters;
    TKsType* ResultType = nullptr;   // none for a procedure

protected:
    explicit TKsValueProc(TKsValueKind kind) : TKsValue(kind) {}
};

class TKsValueProcNo : public TKsValueProc {
public:
    TKsValueProcNo() : TKsValueProc(TKsValueKind::ProcNo) {}
    std::int32_t ProcNo = -1;
};

// A call through a value of a procedural type.
class TKsValueProcVal : public TKsValueProc {
public:
    TKsValueProcVal() : TKsValueProc(TKsValueKind::ProcVal) {}
    std::unique_ptr<TKsValue> ProcValue;
};

// The bracket constructor.
class TKsValueArray : public TKsValue {
public:
    TKsValueArray() : TKsValue(TKsValueKind::Array) {}
    std::vector<std::unique_ptr<TKsValue>> Elements;
};

// ---------------------------------------------------------------------------

inline bool IsVariableNode(const TKsValue& v) {
    return v.Kind == TKsValueKind::GlobalVar || v.Kind == TKsValueKind::LocalVar ||
           v.Kind == TKsValueKind::ParamVar || v.Kind == TKsValueKind::AllocatedStackVar;
}
inline bool IsCallNode(const TKsValue& v) { return v.Kind == TKsValueKind::ProcNo || v.Kind == TKsValueKind::ProcVal; }

}  // namespace korvex::ks
