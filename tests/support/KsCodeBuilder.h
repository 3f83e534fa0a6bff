// Builds script byte code by hand, for tests that need no compiler: one
// procedure's instructions with labels (KsCodeBuilder), and a whole container
// through the engine's own writer (KsProgram).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scriptengine/runtime/uKsByteCode.h"
#include "scriptengine/runtime/uKsOpcodes.h"

namespace korvex::ks::test {

// One operand as the byte code writes it.
struct KsOperand {
    std::uint8_t Kind = OPND_VAR;
    std::uint32_t Number = 0;   // variable number, or the constant's type number
    std::uint32_t Index = 0;    // element index or index variable number
    std::string Payload;        // a constant's bytes after its type number
};

// Variables: globals by index, run-stack slots relative to the frame.
KsOperand Global(std::uint32_t index);
KsOperand Local(std::uint32_t index);     // 0x60000001 + index: pushed by the procedure
KsOperand Param(std::uint32_t index);     // 0x5FFFFFFF - index: 0 is the last pushed by the caller
KsOperand Frame();                        // 0x60000000: the return record
KsOperand Var(std::uint32_t number);
KsOperand Elem(const KsOperand& var, std::uint32_t index);
KsOperand ElemVar(const KsOperand& var, const KsOperand& indexVar);
// Constants: the payload in the type's encoding.
KsOperand Const(std::uint32_t type, std::string payload);
KsOperand ConstInt(std::uint32_t type, std::int64_t value, int bytes);   // little-endian, bytes wide
KsOperand ConstU8(std::uint32_t type, std::uint8_t v);
KsOperand ConstS32(std::uint32_t type, std::int32_t v);
KsOperand ConstS64(std::uint32_t type, std::int64_t v);
KsOperand ConstDouble(std::uint32_t type, double v);
KsOperand ConstExtended(std::uint32_t type, long double v);
KsOperand ConstStr(std::uint32_t type, std::string_view text);   // u32 length, bytes
KsOperand ConstWide(std::uint32_t type, std::u16string_view text);

std::string LE32(std::uint32_t v);

class KsCodeBuilder {
public:
    using Label = std::uint32_t;
    static constexpr Label kNone = 0xFFFFFFFF;

    Label NewLabel();
    KsCodeBuilder& Place(Label label);
    std::uint32_t Here() const { return static_cast<std::uint32_t>(FCode.size()); }

    KsCodeBuilder& Assign(const KsOperand& dest, const KsOperand& src);
    KsCodeBuilder& Calc(std::uint8_t op, const KsOperand& dest, const KsOperand& src);
    KsCodeBuilder& Push(const KsOperand& o);
    KsCodeBuilder& PushVar(const KsOperand& o);
    KsCodeBuilder& Pop();
    KsCodeBuilder& Call(std::uint32_t proc);
    KsCodeBuilder& Jump(Label target);
    KsCodeBuilder& JumpTrue(Label target, const KsOperand& o);
    KsCodeBuilder& JumpFalse(Label target, const KsOperand& o);
    KsCodeBuilder& Return();
    KsCodeBuilder& PushType(std::uint32_t type);
    KsCodeBuilder& Compare(std::uint8_t code, const KsOperand& dest, const KsOperand& left, const KsOperand& right);
    KsCodeBuilder& CallVar(const KsOperand& o);
    KsCodeBuilder& SetRef(const KsOperand& dest, const KsOperand& src);
    KsCodeBuilder& BoolNot(const KsOperand& o);
    KsCodeBuilder& Negate(const KsOperand& o);
    KsCodeBuilder& SetFlag(const KsOperand& o, bool invert);
    KsCodeBuilder& JumpFlag(Label target);
    // Positions of the parts, kNone for a part the section does not have.
    KsCodeBuilder& PushEh(Label finallyPart, Label exceptPart, Label secondFinally, Label end);
    KsCodeBuilder& PopEh(std::uint8_t part);
    KsCodeBuilder& BitNot(const KsOperand& o);
    KsCodeBuilder& SetCopy(const KsOperand& dest, const KsOperand& src);
    KsCodeBuilder& Inc(const KsOperand& o);
    KsCodeBuilder& Dec(const KsOperand& o);
    KsCodeBuilder& PopJump(Label target);
    KsCodeBuilder& Pop2Jump(Label target);
    KsCodeBuilder& Nop();
    // Anything else, byte for byte.
    KsCodeBuilder& Raw(std::string_view bytes);
    KsCodeBuilder& RawU8(std::uint8_t b);
    KsCodeBuilder& RawU32(std::uint32_t v);

    // The code with every label filled in (each must be placed).
    std::string Code() const;

private:
    struct Fixup {
        std::uint32_t Field;   // where the 32-bit value goes
        std::uint32_t Base;    // the position it counts from (after the instruction)
        Label Target;
    };
    void Operand(const KsOperand& o);
    KsCodeBuilder& JumpOp(std::uint8_t op, Label target, const KsOperand* o);

    std::string FCode;
    std::vector<std::uint32_t> FLabels;
    std::vector<Fixup> FFixups;
};

// A container description with helpers that append and answer indexes.
class KsProgram {
public:
    std::uint32_t Type(TKsBaseType base, std::string exportName = {});
    std::uint32_t Record(std::vector<std::uint32_t> fields);
    std::uint32_t DynArray(std::uint32_t element);
    std::uint32_t StaticArray(std::uint32_t element, std::uint32_t count);
    std::uint32_t Set(std::uint32_t bits);
    std::uint32_t ProcPtr(std::string signature);
    std::uint32_t Class(std::string name, std::string exportName = {});
    std::uint32_t Variable(std::uint32_t type, std::string exportName = {});
    // A script procedure; the first one named "!MAIN" becomes the main one.
    std::uint32_t Proc(std::string code, std::string exportName = {}, std::string exportDecl = "-1");
    std::uint32_t Import(std::string name, std::string importData = {}, bool withData = false);

    std::string Build() const { return WriteByteCode(Desc); }

    TKsByteCodeDesc Desc;
};

// The types most tests use, in this order: 0 Byte (named BOOLEAN), 1 LongInt,
// 2 string, 3 Pointer, 4 Int64, 5 Double, 6 Char, 7 Variant, 8 Cardinal,
// 9 Extended, 10 Currency, 11 WideString, 12 Word, 13 ShortInt, 14 SmallInt,
// 15 Single, 16 WideChar.
struct KsStdTypes {
    static constexpr std::uint32_t Bool = 0, Int = 1, Str = 2, Ptr = 3, I64 = 4, Dbl = 5, Chr = 6, Var = 7, U32 = 8,
                                   Ext = 9, Cur = 10, WStr = 11, U16 = 12, S8 = 13, S16 = 14, Sgl = 15, WChr = 16;
    static void AddTo(KsProgram& p);
};

}  // namespace korvex::ks::test
