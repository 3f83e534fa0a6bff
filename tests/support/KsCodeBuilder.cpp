#include "KsCodeBuilder.h"

#include <cstring>
#include <stdexcept>

namespace korvex::ks::test {

std::string LE32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

KsOperand Var(std::uint32_t number) { return {OPND_VAR, number, 0, {}}; }
KsOperand Global(std::uint32_t index) { return Var(index); }
KsOperand Local(std::uint32_t index) { return Var(VAR_FIRST_LOCAL + index); }
KsOperand Param(std::uint32_t index) { return Var(VAR_LAST_PARAM - index); }
KsOperand Frame() { return Var(VAR_FRAME); }

KsOperand Elem(const KsOperand& var, std::uint32_t index) { return {OPND_ELEM_CONST, var.Number, index, {}}; }
KsOperand ElemVar(const KsOperand& var, const KsOperand& indexVar) {
    return {OPND_ELEM_VAR, var.Number, indexVar.Number, {}};
}

KsOperand Const(std::uint32_t type, std::string payload) { return {OPND_CONST, type, 0, std::move(payload)}; }

KsOperand ConstInt(std::uint32_t type, std::int64_t value, int bytes) {
    std::string p(static_cast<std::size_t>(bytes), '\0');
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF);
    return Const(type, std::move(p));
}

KsOperand ConstU8(std::uint32_t type, std::uint8_t v) { return ConstInt(type, v, 1); }
KsOperand ConstS32(std::uint32_t type, std::int32_t v) { return ConstInt(type, v, 4); }
KsOperand ConstS64(std::uint32_t type, std::int64_t v) { return ConstInt(type, v, 8); }

KsOperand ConstDouble(std::uint32_t type, double v) {
    std::string p(8, '\0');
    std::memcpy(p.data(), &v, 8);
    return Const(type, std::move(p));
}

KsOperand ConstExtended(std::uint32_t type, long double v) {
    std::string p(10, '\0');
    std::memcpy(p.data(), &v, 10);
    return Const(type, std::move(p));
}

KsOperand ConstStr(std::uint32_t type, std::string_view text) {
    return Const(type, LE32(static_cast<std::uint32_t>(text.size())) + std::string(text));
}

KsOperand ConstWide(std::uint32_t type, std::u16string_view text) {
    std::string p = LE32(static_cast<std::uint32_t>(text.size()));
    for (char16_t c : text) {
        p.push_back(static_cast<char>(c & 0xFF));
        p.push_back(static_cast<char>(c >> 8));
    }
    return Const(type, std::move(p));
}

// ---------------------------------------------------------------------------
// KsCodeBuilder

KsCodeBuilder::Label KsCodeBuilder::NewLabel() {
    FLabels.push_back(kNone);
    return static_cast<Label>(FLabels.size() - 1);
}

KsCodeBuilder& KsCodeBuilder::Place(Label label) {
    FLabels.at(label) = Here();
    return *this;
}

KsCodeBuilder& KsCodeBuilder::Raw(std::string_view bytes) {
    FCode.append(bytes);
    return *this;
}

KsCodeBuilder& KsCodeBuilder::RawU8(std::uint8_t b) {
    FCode.push_back(static_cast<char>(b));
    return *this;
}

KsCodeBuilder& KsCodeBuilder::RawU32(std::uint32_t v) { return Raw(LE32(v)); }

void KsCodeBuilder::Operand(const KsOperand& o) {
    RawU8(o.Kind);
    RawU32(o.Number);
    if (o.Kind == OPND_CONST) Raw(o.Payload);
    else if (o.Kind != OPND_VAR) RawU32(o.Index);
}

KsCodeBuilder& KsCodeBuilder::Assign(const KsOperand& d, const KsOperand& s) {
    RawU8(OP_ASSIGN);
    Operand(d);
    Operand(s);
    return *this;
}

KsCodeBuilder& KsCodeBuilder::Calc(std::uint8_t op, const KsOperand& d, const KsOperand& s) {
    RawU8(OP_CALC);
    RawU8(op);
    Operand(d);
    Operand(s);
    return *this;
}

KsCodeBuilder& KsCodeBuilder::Push(const KsOperand& o) {
    RawU8(OP_PUSH);
    Operand(o);
    return *this;
}

KsCodeBuilder& KsCodeBuilder::PushVar(const KsOperand& o) {
    RawU8(OP_PUSH_VAR);
    Operand(o);
    return *this;
}

KsCodeBuilder& KsCodeBuilder::Pop() { return RawU8(OP_POP); }

KsCodeBuilder& KsCodeBuilder::Call(std::uint32_t proc) {
    RawU8(OP_CALL);
    return RawU32(proc);
}

KsCodeBuilder& KsCodeBuilder::JumpOp(std::uint8_t op, Label target, const KsOperand* o) {
    RawU8(op);
    const std::uint32_t field = Here();
    RawU32(0x12345678);
    if (o) Operand(*o);
    FFixups.push_back({field, Here(), target});
    return *this;
}

KsCodeBuilder& KsCodeBuilder::Jump(Label target) { return JumpOp(OP_JUMP, target, nullptr); }
KsCodeBuilder& KsCodeBuilder::JumpTrue(Label target, const KsOperand& o) { return JumpOp(OP_JUMP_TRUE, target, &o); }
KsCodeBuilder& KsCodeBuilder::JumpFalse(Label target, const KsOperand& o) { return JumpOp(OP_JUMP_FALSE, target, &o); }
KsCodeBuilder& KsCodeBuilder::JumpFlag(Label target) { return JumpOp(OP_JUMP_FLAG, target, nullptr); }
KsCodeBuilder& KsCodeBuilder::PopJump(Label target) { return JumpOp(OP_POP_JUMP, target, nullptr); }
KsCodeBuilder& KsCodeBuilder::Pop2Jump(Label target) { return JumpOp(OP_POP2_JUMP, target, nullptr); }

KsCodeBuilder& KsCodeBuilder::Return() { return RawU8(OP_RETURN); }

KsCodeBuilder& KsCodeBuilder::PushType(std::uint32_t type) {
    RawU8(OP_PUSH_TYPE);
    return RawU32(type);
}

KsCodeBuilder& KsCodeBuilder::Compare(std::uint8_t code, const KsOperand& d, const KsOperand& l, const KsOperand& r) {
    RawU8(OP_COMPARE);
    RawU8(code);
    Operand(d);
    Operand(l);
    Operand(r);
    return *this;
}

KsCodeBuilder& KsCodeBuilder::CallVar(const KsOperand& o) {
    RawU8(OP_CALL_VAR);
    Operand(o);
    return *this;
}

KsCodeBuilder& KsCodeBuilder::SetRef(const KsOperand& d, const KsOperand& s) {
    RawU8(OP_SET_REF);
    Operand(d);
    Operand(s);
    return *this;
}

KsCodeBuilder& KsCodeBuilder::SetCopy(const KsOperand& d, const KsOperand& s) {
    RawU8(OP_SET_COPY);
    Operand(d);
    Operand(s);
    return *this;
}

KsCodeBuilder& KsCodeBuilder::BoolNot(const KsOperand& o) {
    RawU8(OP_BOOL_NOT);
    Operand(o);
    return *this;
}

KsCodeBuilder& KsCodeBuilder::Negate(const KsOperand& o) {
    RawU8(OP_NEGATE);
    Operand(o);
    return *this;
}

KsCodeBuilder& KsCodeBuilder::BitNot(const KsOperand& o) {
    RawU8(OP_BIT_NOT);
    Operand(o);
    return *this;
}

KsCodeBuilder& KsCodeBuilder::Inc(const KsOperand& o) {
    RawU8(OP_INC);
    Operand(o);
    return *this;
}

KsCodeBuilder& KsCodeBuilder::Dec(const KsOperand& o) {
    RawU8(OP_DEC);
    Operand(o);
    return *this;
}

KsCodeBuilder& KsCodeBuilder::SetFlag(const KsOperand& o, bool invert) {
    RawU8(OP_SET_FLAG);
    Operand(o);
    return RawU8(invert ? 1 : 0);
}

KsCodeBuilder& KsCodeBuilder::PushEh(Label finallyPart, Label exceptPart, Label secondFinally, Label end) {
    RawU8(OP_PUSH_EH);
    const std::uint32_t first = Here();
    for (int i = 0; i < 4; ++i) RawU32(EH_NONE);
    const Label parts[4] = {finallyPart, exceptPart, secondFinally, end};
    for (std::uint32_t i = 0; i < 4; ++i)
        if (parts[i] != kNone) FFixups.push_back({first + 4 * i, first + 16, parts[i]});
    return *this;
}

KsCodeBuilder& KsCodeBuilder::PopEh(std::uint8_t part) {
    RawU8(OP_POP_EH);
    return RawU8(part);
}

KsCodeBuilder& KsCodeBuilder::Nop() { return RawU8(OP_NOP); }

std::string KsCodeBuilder::Code() const {
    std::string code = FCode;
    for (const Fixup& f : FFixups) {
        const std::uint32_t target = FLabels.at(f.Target);
        if (target == kNone) throw std::logic_error("KsCodeBuilder: a label was never placed");
        const std::string v = LE32(target - f.Base);
        code.replace(f.Field, 4, v);
    }
    return code;
}

// ---------------------------------------------------------------------------
// KsProgram

std::uint32_t KsProgram::Type(TKsBaseType base, std::string exportName) {
    TKsBcType t;
    t.BaseType = base;
    t.ExportName = std::move(exportName);
    Desc.Types.push_back(std::move(t));
    return static_cast<std::uint32_t>(Desc.Types.size() - 1);
}

std::uint32_t KsProgram::Record(std::vector<std::uint32_t> fields) {
    const std::uint32_t i = Type(BASE_RECORD);
    Desc.Types[i].FieldTypes = std::move(fields);
    return i;
}

std::uint32_t KsProgram::DynArray(std::uint32_t element) {
    const std::uint32_t i = Type(BASE_DYN_ARRAY);
    Desc.Types[i].ElementType = element;
    return i;
}

std::uint32_t KsProgram::StaticArray(std::uint32_t element, std::uint32_t count) {
    const std::uint32_t i = Type(BASE_STATIC_ARRAY);
    Desc.Types[i].ElementType = element;
    Desc.Types[i].ElementCount = count;
    return i;
}

std::uint32_t KsProgram::Set(std::uint32_t bits) {
    const std::uint32_t i = Type(BASE_SET);
    Desc.Types[i].BitCount = bits;
    return i;
}

std::uint32_t KsProgram::ProcPtr(std::string signature) {
    const std::uint32_t i = Type(BASE_PROC_PTR);
    Desc.Types[i].Text = std::move(signature);
    return i;
}

std::uint32_t KsProgram::Class(std::string name, std::string exportName) {
    const std::uint32_t i = Type(BASE_CLASS, std::move(exportName));
    Desc.Types[i].Text = std::move(name);
    return i;
}

std::uint32_t KsProgram::Variable(std::uint32_t type, std::string exportName) {
    TKsBcVar v;
    v.Type = type;
    v.Exported = !exportName.empty();
    v.ExportName = std::move(exportName);
    Desc.Vars.push_back(std::move(v));
    return static_cast<std::uint32_t>(Desc.Vars.size() - 1);
}

std::uint32_t KsProgram::Proc(std::string code, std::string exportName, std::string exportDecl) {
    TKsBcProc p;
    p.Code = std::move(code);
    p.ExportName = std::move(exportName);
    p.ExportDecl = std::move(exportDecl);
    if (p.ExportName == "!MAIN" && Desc.MainProc < 0) Desc.MainProc = static_cast<std::int64_t>(Desc.Procs.size());
    Desc.Procs.push_back(std::move(p));
    return static_cast<std::uint32_t>(Desc.Procs.size() - 1);
}

std::uint32_t KsProgram::Import(std::string name, std::string importData, bool withData) {
    TKsBcProc p;
    p.External = true;
    p.ImportName = std::move(name);
    p.HasImportData = withData || !importData.empty();
    p.ImportData = std::move(importData);
    Desc.Procs.push_back(std::move(p));
    return static_cast<std::uint32_t>(Desc.Procs.size() - 1);
}

void KsStdTypes::AddTo(KsProgram& p) {
    p.Type(BASE_U8, "BOOLEAN");
    p.Type(BASE_S32);
    p.Type(BASE_STRING);
    p.Type(BASE_POINTER);
    p.Type(BASE_S64);
    p.Type(BASE_DOUBLE);
    p.Type(BASE_CHAR);
    p.Type(BASE_VARIANT);
    p.Type(BASE_U32);
    p.Type(BASE_EXTENDED);
    p.Type(BASE_CURRENCY);
    p.Type(BASE_WIDE_STRING);
    p.Type(BASE_U16);
    p.Type(BASE_S8);
    p.Type(BASE_S16);
    p.Type(BASE_SINGLE);
    p.Type(BASE_WIDE_CHAR);
}

}  // namespace korvex::ks::test
