// Code emission: value trees into operands and instructions, compiler
// temporaries on the run stack, assignments, operations, calls, nil, sets and
// array constructors. The statement patterns are in uKsStatements.cpp.
//
// Three rules beyond the plain patterns keep results right:
// - An operation is computed straight into its destination only where the
//   destination's type gives the same result (the operation's own type; + -
//   * between numbers; and or xor shl between integers; "/" into a real);
//   otherwise it is computed in a temporary of its own type and assigned.
// - A reference into an element (a destination with selectors, a call's
//   result) is taken only after the calls of the source and of the indexes
//   have run, since a call may resize the array it points into.
// - "as" works on a temporary of the source's type, then copies it.
#include <algorithm>
#include <limits>

#include "scriptengine/compiler/uKsExpressions.h"

namespace korvex::ks {

namespace {

constexpr std::uint32_t kJumpPlaceholder = 0x12345678;

TKsBaseType BaseOf(const TKsType* t) { return t ? t->BaseType : BASE_RETURN; }

void CopyPlace(TKsValue& to, const TKsValue& from) {
    to.Position = from.Position;
    to.Row = from.Row;
    to.Col = from.Col;
}

bool HasSelectors(const TKsValue& v) {
    return IsVariableNode(v) && !static_cast<const TKsValueVar&>(v).Selectors.empty();
}

// The value as the script wrote it, under a preparation.
const TKsValue& AsWritten(const TKsValue& v) {
    if (v.Kind == TKsValueKind::Replace) {
        const auto& r = static_cast<const TKsValueReplace&>(v);
        if (r.IsTemporary && r.PriorValue) return *r.PriorValue;
    }
    return v;
}

bool ContainsCall(const TKsValue& v) {
    switch (v.Kind) {
        case TKsValueKind::ProcNo:
        case TKsValueKind::ProcVal: return true;
        case TKsValueKind::UnOp: return ContainsCall(*static_cast<const TKsUnValueOp&>(v).Operand);
        case TKsValueKind::BinOp: {
            const auto& b = static_cast<const TKsBinValueOp&>(v);
            return ContainsCall(*b.Left) || ContainsCall(*b.Right);
        }
        case TKsValueKind::Array:
            for (const auto& e : static_cast<const TKsValueArray&>(v).Elements)
                if (ContainsCall(*e)) return true;
            return false;
        case TKsValueKind::Replace: {
            const auto& r = static_cast<const TKsValueReplace&>(v);
            return r.PriorValue && ContainsCall(*r.PriorValue);
        }
        default:
            if (!IsVariableNode(v)) return false;
            for (const auto& s : static_cast<const TKsValueVar&>(v).Selectors)
                if (!s->IsNumber && ContainsCall(*static_cast<const TKsSubValue&>(*s).IndexValue)) return true;
            return false;
    }
}

// Scalars of one base code behave alike whatever type record names them.
bool SameTypeAs(const TKsType* a, const TKsType* b) {
    if (!a || !b) return false;
    if (a == b) return true;
    return a->BaseType == b->BaseType && a->BaseType != BASE_ENUM && BaseTypeHas(a->BaseType, BTF_PLAIN);
}

// An integer operation may be computed in its destination only when that is
// an integer no wider than the operation's type: wrapping at a narrower width
// and then truncating gives the same bits, while a wider or real destination
// would keep what the operation's own width drops.
bool IntegerFitsDestination(const TKsType* destination, const TKsType* operation) {
    const TKsBaseType o = BaseOf(ResolveTypeLink(operation));
    if (!IsIntegerCode(o)) return true;
    const TKsBaseType d = BaseOf(ResolveTypeLink(destination));
    return IsIntegerCode(d) && BaseTypeSize(d) <= BaseTypeSize(o);
}

bool SameVarType(const TKsType* argument, const TKsType* target) {
    const TKsType* a = ResolveTypeLink(argument);
    const TKsType* t = ResolveTypeLink(target);
    if (!t || a == t) return true;
    if (!a) return false;
    if (a->BaseType == BASE_DYN_ARRAY && t->BaseType == BASE_DYN_ARRAY)
        return ResolveTypeLink(static_cast<const TKsArrayType*>(a)->ElementType) ==
               ResolveTypeLink(static_cast<const TKsArrayType*>(t)->ElementType);
    return false;
}

std::uint8_t ComparisonCode(TKsBinaryOp op) {
    switch (op) {
        case BIN_GE: return CMP_GE;
        case BIN_LE: return CMP_LE;
        case BIN_GT: return CMP_GT;
        case BIN_LT: return CMP_LT;
        case BIN_EQ: return CMP_EQ;
        case BIN_NE: return CMP_NE;
        case BIN_IS: return CMP_IS;
        default: return CMP_IN;
    }
}

}  // namespace

TKsValueAllocatedStackVar::~TKsValueAllocatedStackVar() {
    if (!OwnsSlot || !OwnerProc) return;
    try {
        auto& locals = OwnerProc->Locals;
        if (!locals.empty() && locals.back()->Name.empty()) locals.pop_back();
        EmitByte(OwnerProc->Data, OP_POP);
    } catch (...) {
        // Only a compilation that already fails (out of memory) gets here;
        // its code is thrown away.
    }
}

// ---------------------------------------------------------------------------
// Code buffer and temporaries

std::string& TKsPascalCompiler::Code() { return FBlock->Proc->Data; }

std::uint32_t TKsPascalCompiler::Here() { return static_cast<std::uint32_t>(Code().size()); }

std::uint32_t TKsPascalCompiler::EmitJump(std::uint8_t op) {
    EmitByte(Code(), op);
    const std::uint32_t field = Here();
    EmitU32(Code(), kJumpPlaceholder);
    return field;
}

void TKsPascalCompiler::PatchJump(std::uint32_t field, std::uint32_t end, std::uint32_t target) {
    PutCodeU32(Code(), field, target - end);
}

void TKsPascalCompiler::EmitTypeNo(TKsType* type) {
    EmitU32(Code(), static_cast<std::uint32_t>(MarkTypeUsed(type)->OutputTypeNo));
}

std::unique_ptr<TKsValueAllocatedStackVar> TKsPascalCompiler::AddTempLocal(TKsType* type) {
    TKsInternalProcedure* proc = FBlock->Proc;
    auto rec = std::make_unique<TKsProcVar>();
    rec->VarType = MarkTypeUsed(type);
    rec->Used = true;
    rec->SourcePos = static_cast<std::int32_t>(FParser.Position());
    rec->SourceRow = FParser.Row();
    rec->SourceCol = FParser.Column();
    proc->Locals.push_back(std::move(rec));
    auto t = std::make_unique<TKsValueAllocatedStackVar>();
    t->OwnerProc = proc;
    t->VarIndex = static_cast<std::uint32_t>(proc->Locals.size() - 1);
    t->Position = FParser.Position();
    t->Row = FParser.Row();
    t->Col = FParser.Column();
    return t;
}

std::unique_ptr<TKsValueAllocatedStackVar> TKsPascalCompiler::AllocTempVar(TKsType* type) {
    auto t = AddTempLocal(type);
    EmitByte(Code(), OP_PUSH_TYPE);
    EmitTypeNo(type);
    return t;
}

std::unique_ptr<TKsValueAllocatedStackVar> TKsPascalCompiler::AllocTempPointer(TKsType* target) {
    auto t = AddTempLocal(target);
    EmitByte(Code(), OP_PUSH_TYPE);
    EmitTypeNo(FindTypeByBase(BASE_POINTER));
    return t;
}

std::unique_ptr<TKsValue> TKsPascalCompiler::TemporaryRef(const TKsValueAllocatedStackVar& temp) const {
    auto ref = std::make_unique<TKsValueAllocatedStackVar>();
    CopyPlace(*ref, temp);
    ref->OwnerProc = temp.OwnerProc;
    ref->VarIndex = temp.VarIndex;
    ref->OwnsSlot = false;
    return ref;
}

// ---------------------------------------------------------------------------
// Operands

std::uint32_t TKsPascalCompiler::VarNumber(const TKsValue& value) const {
    const auto& v = static_cast<const TKsValueVar&>(value);
    switch (value.Kind) {
        case TKsValueKind::GlobalVar: return v.VarIndex;
        case TKsValueKind::LocalVar:
        case TKsValueKind::AllocatedStackVar: return VAR_FIRST_LOCAL + v.VarIndex;
        case TKsValueKind::ParamVar: return VAR_LAST_PARAM - v.VarIndex;
        default: return 0xFFFFFFFF;
    }
}

bool TKsPascalCompiler::WriteOperand(const TKsValue& value, bool constantsAllowed) {
    std::string& code = Code();
    if (value.Kind == TKsValueKind::Replace) {
        const auto& r = static_cast<const TKsValueReplace&>(value);
        return r.Replacement && WriteOperand(*r.Replacement, constantsAllowed);
    }
    if (IsVariableNode(value)) {
        const auto& v = static_cast<const TKsValueVar&>(value);
        if (v.Selectors.empty()) {
            EmitByte(code, OPND_VAR);
            EmitU32(code, VarNumber(v));
            return true;
        }
        if (v.Selectors.size() != 1) return false;
        const TKsSubItem& s = *v.Selectors[0];
        if (s.IsNumber) {
            EmitByte(code, OPND_ELEM_CONST);
            EmitU32(code, VarNumber(v));
            EmitU32(code, static_cast<const TKsSubNumber&>(s).Number);
            return true;
        }
        const TKsValue& index = *static_cast<const TKsSubValue&>(s).IndexValue;
        if (!IsVariableNode(index) || HasSelectors(index)) return false;
        EmitByte(code, OPND_ELEM_VAR);
        EmitU32(code, VarNumber(v));
        EmitU32(code, VarNumber(index));
        return true;
    }
    if (value.Kind == TKsValueKind::Data && constantsAllowed) {
        const CompileValue& c = *static_cast<const TKsValueData&>(value).Data;
        TKsType* t = MarkTypeUsed(c.ValueType);
        if (!t) return false;
        EmitByte(code, OPND_CONST);
        if (t->BaseType == BASE_TYPE_VALUE) MarkTypeUsed(c.TypeValue);
        if (t->BaseType == BASE_CURRENCY) {
            // The byte code has no Currency constants: the amount goes as an
            // Extended, which the assignment rounds back exactly.
            auto amount = NewValue(FindTypeByBase(BASE_EXTENDED));
            amount->Extended = static_cast<long double>(c.Currency) / 10000.0L;
            WriteValue(code, *amount);
            return true;
        }
        WriteValue(code, c);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Preparing operands

namespace {

void InstallReplacement(std::unique_ptr<TKsValue>& place, std::unique_ptr<TKsValue> replacement) {
    auto r = std::make_unique<TKsValueReplace>();
    CopyPlace(*r, *place);
    r->Depth = place->Depth;
    r->IsTemporary = true;
    r->Replacement = std::move(replacement);
    r->PriorValue = std::move(place);
    place = std::move(r);
}

}  // namespace

bool TKsPascalCompiler::PrepareOperand(std::unique_ptr<TKsValue>& place, TKsType* expected) {
    TKsValue& v = *place;
    expected = ResolveTypeLink(expected);
    switch (v.Kind) {
        case TKsValueKind::Replace: {
            auto& r = static_cast<TKsValueReplace&>(v);
            if (r.IsTemporary) ++r.UseCount;
            return true;
        }
        case TKsValueKind::ProcPtr: {
            if (!expected || expected->BaseType != BASE_PROC_PTR) return Fail(FParser, ecTypeMismatch);
            auto c = NewValue(MarkTypeUsed(expected));
            c->U32 = static_cast<std::uint32_t>(static_cast<const TKsValueProcPtr&>(v).ProcNo);
            InstallReplacement(place, MakeConstant(std::move(c)));
            return true;
        }
        case TKsValueKind::Nil: {
            if (!expected) return Fail(FParser, ecTypeMismatch);
            std::unique_ptr<TKsValue> temp = AllocTempVar(expected);
            if (!EmitNil(*temp)) return false;
            InstallReplacement(place, std::move(temp));
            return true;
        }
        case TKsValueKind::Array:
            if (!expected) return Fail(FParser, ecTypeMismatch);
            if (expected->BaseType == BASE_SET) return BuildSetConstant(expected, place);
            return BuildArray(place, expected);
        case TKsValueKind::UnOp:
        case TKsValueKind::BinOp: {
            TKsType* type = v.Kind == TKsValueKind::UnOp ? static_cast<TKsUnValueOp&>(v).ResultType
                                                          : static_cast<TKsBinValueOp&>(v).ResultType;
            if (!type) return Fail(FParser, ecTypeMismatch);
            std::unique_ptr<TKsValue> temp = AllocTempVar(type);
            const bool ok = v.Kind == TKsValueKind::UnOp ? EmitUnaryOp(static_cast<TKsUnValueOp&>(v), temp)
                                                          : EmitBinaryOp(static_cast<TKsBinValueOp&>(v), temp);
            if (!ok) return false;
            InstallReplacement(place, std::move(temp));
            return true;
        }
        case TKsValueKind::ProcNo:
        case TKsValueKind::ProcVal: {
            TKsType* type = static_cast<TKsValueProc&>(v).ResultType;
            if (!type) return Fail(FParser, ecTypeMismatch);
            std::unique_ptr<TKsValue> temp = AllocTempVar(type);
            if (!EmitAssign(place, temp)) return false;
            InstallReplacement(place, std::move(temp));
            return true;
        }
        case TKsValueKind::GlobalVar:
        case TKsValueKind::LocalVar:
        case TKsValueKind::ParamVar:
        case TKsValueKind::AllocatedStackVar: return PrepareVariable(place);
        case TKsValueKind::Data: return true;
    }
    return true;
}

// A variable with more than one selector, or with an index that is no plain
// variable, becomes a reference built by a chain of OP_SET_REF.
bool TKsPascalCompiler::PrepareVariable(std::unique_ptr<TKsValue>& place) {
    auto& var = static_cast<TKsValueVar&>(*place);
    const auto& sel = var.Selectors;
    if (sel.empty()) return true;
    if (sel.size() == 1) {
        if (sel[0]->IsNumber) return true;
        const TKsValue& index = *static_cast<const TKsSubValue&>(*sel[0]).IndexValue;
        if (IsVariableNode(index) && !HasSelectors(index)) return true;
    }
    TKsType* u32 = FindTypeByBase(BASE_U32);
    std::unique_ptr<TKsValue> pointer = AllocTempPointer(GetValueType(var));
    const std::uint32_t p = VarNumber(*pointer);
    // Indexes that call something run before the first reference is taken.
    std::vector<std::unique_ptr<TKsValue>> early(sel.size());
    for (std::size_t i = 0; i < sel.size(); ++i) {
        if (sel[i]->IsNumber) continue;
        auto& sub = static_cast<TKsSubValue&>(*sel[i]);
        if (!ContainsCall(*sub.IndexValue)) continue;
        early[i] = AllocTempVar(u32);
        if (!EmitAssign(sub.IndexValue, early[i])) return false;
    }
    std::string& code = Code();
    EmitByte(code, OP_SET_REF);
    WriteOperand(*pointer, false);
    EmitByte(code, OPND_VAR);
    EmitU32(code, VarNumber(var));
    for (std::size_t i = 0; i < sel.size(); ++i) {
        if (sel[i]->IsNumber) {
            EmitByte(Code(), OP_SET_REF);
            WriteOperand(*pointer, false);
            EmitByte(Code(), OPND_ELEM_CONST);
            EmitU32(Code(), p);
            EmitU32(Code(), static_cast<const TKsSubNumber&>(*sel[i]).Number);
            continue;
        }
        std::unique_ptr<TKsValue> index = std::move(early[i]);
        if (!index) {
            index = AllocTempVar(u32);
            if (!EmitAssign(static_cast<TKsSubValue&>(*sel[i]).IndexValue, index)) return false;
        }
        EmitByte(Code(), OP_SET_REF);
        WriteOperand(*pointer, false);
        EmitByte(Code(), OPND_ELEM_VAR);
        EmitU32(Code(), p);
        EmitU32(Code(), VarNumber(*index));
    }
    for (std::size_t i = early.size(); i-- > 0;) early[i].reset();
    InstallReplacement(place, std::move(pointer));
    return true;
}

void TKsPascalCompiler::ReleaseOperand(std::unique_ptr<TKsValue>& place) {
    if (!place || place->Kind != TKsValueKind::Replace) return;
    auto& r = static_cast<TKsValueReplace&>(*place);
    if (!r.IsTemporary || --r.UseCount > 0) return;
    std::unique_ptr<TKsValue> prior = std::move(r.PriorValue);
    r.Replacement.reset();
    place = std::move(prior);
}

// ---------------------------------------------------------------------------
// Comparing values

bool TKsPascalCompiler::SameVariable(const TKsValue& a, const TKsValue& b) {
    if (a.Kind != b.Kind || !IsVariableNode(a)) return false;
    const auto& x = static_cast<const TKsValueVar&>(a);
    const auto& y = static_cast<const TKsValueVar&>(b);
    if (x.VarIndex != y.VarIndex || x.Selectors.size() != y.Selectors.size()) return false;
    for (std::size_t i = 0; i < x.Selectors.size(); ++i) {
        const TKsSubItem& s = *x.Selectors[i];
        const TKsSubItem& t = *y.Selectors[i];
        if (s.IsNumber != t.IsNumber) return false;
        if (s.IsNumber ? static_cast<const TKsSubNumber&>(s).Number != static_cast<const TKsSubNumber&>(t).Number
                       : static_cast<const TKsSubValue&>(s).IndexValue != static_cast<const TKsSubValue&>(t).IndexValue)
            return false;
    }
    return true;
}

bool TKsPascalCompiler::UsesVariable(const TKsValue& value, const TKsValue& destination) {
    switch (value.Kind) {
        case TKsValueKind::UnOp: return UsesVariable(*static_cast<const TKsUnValueOp&>(value).Operand, destination);
        case TKsValueKind::BinOp: {
            const auto& b = static_cast<const TKsBinValueOp&>(value);
            return UsesVariable(*b.Left, destination) || UsesVariable(*b.Right, destination);
        }
        case TKsValueKind::ProcNo:
        case TKsValueKind::ProcVal: {
            const auto& c = static_cast<const TKsValueProc&>(value);
            for (const auto& p : c.Parameters.Items)
                if (p->Value && UsesVariable(*p->Value, destination)) return true;
            if (value.Kind == TKsValueKind::ProcVal) {
                const auto& pv = static_cast<const TKsValueProcVal&>(value);
                return pv.ProcValue && UsesVariable(*pv.ProcValue, destination);
            }
            return false;
        }
        case TKsValueKind::Array:
            for (const auto& e : static_cast<const TKsValueArray&>(value).Elements)
                if (UsesVariable(*e, destination)) return true;
            return false;
        case TKsValueKind::Replace: {
            const auto& r = static_cast<const TKsValueReplace&>(value);
            return r.PriorValue && UsesVariable(*r.PriorValue, destination);
        }
        default: break;
    }
    if (!IsVariableNode(value)) return false;
    const auto& v = static_cast<const TKsValueVar&>(value);
    if (value.Kind == destination.Kind && v.VarIndex == static_cast<const TKsValueVar&>(destination).VarIndex)
        return true;
    for (const auto& s : v.Selectors)
        if (!s->IsNumber && UsesVariable(*static_cast<const TKsSubValue&>(*s).IndexValue, destination)) return true;
    return false;
}

bool TKsPascalCompiler::CanAssign(const TKsValue& destination, const TKsValue& source) {
    TKsType* dt = GetValueType(destination);
    TKsType* st = GetValueType(source);
    if (dt && st) {
        if (dt->BaseType == BASE_SET && source.Kind == TKsValueKind::Array) return true;
        return TypesCompatible(dt, st, false);
    }
    auto nilTarget = [](const TKsType* t) {
        const TKsBaseType b = BaseOf(t);
        return t && (b == BASE_INTERFACE || b == BASE_CLASS || b == BASE_PROC_PTR);
    };
    if ((source.Kind == TKsValueKind::Nil && nilTarget(dt)) || (destination.Kind == TKsValueKind::Nil && nilTarget(st)))
        return true;
    if (source.Kind == TKsValueKind::ProcPtr && BaseOf(dt) == BASE_PROC_PTR) {
        const TKsParametersDecl* decl = ProcSignature(static_cast<const TKsValueProcPtr&>(source).ProcNo);
        return decl && ProcMatchesType(dt, *decl);
    }
    return false;
}

// ---------------------------------------------------------------------------
// Assignment and operations

bool TKsPascalCompiler::EmitAssign(std::unique_ptr<TKsValue>& source, std::unique_ptr<TKsValue>& destination) {
    if (!CanAssign(*destination, *source)) return Fail(FParser, ecTypeMismatch);
    if (SameVariable(*destination, *source)) return true;
    if (IsCallNode(*source)) return EmitCall(static_cast<TKsValueProc&>(*source), &destination);
    TKsType* destType = GetValueType(*destination);
    const bool sourceFirst = HasSelectors(AsWritten(*destination)) && ContainsCall(*source);
    if (sourceFirst && !PrepareOperand(source, destType)) return false;
    const bool readsDestination =
        source->Kind == TKsValueKind::BinOp &&
        UsesVariable(*static_cast<const TKsBinValueOp&>(*source).Right, AsWritten(*destination));
    if (!PrepareOperand(destination, nullptr)) return false;
    bool ok;
    if (source->Kind == TKsValueKind::UnOp) {
        ok = EmitUnaryOp(static_cast<TKsUnValueOp&>(*source), destination);
    } else if (source->Kind == TKsValueKind::BinOp && !readsDestination) {
        ok = EmitBinaryOp(static_cast<TKsBinValueOp&>(*source), destination);
    } else {
        ok = PrepareOperand(source, destType);
        if (ok) {
            EmitByte(Code(), OP_ASSIGN);
            ok = WriteOperand(*destination, false) && WriteOperand(*source, true);
            if (!ok) Fail(FParser, ecInternalError, "operand");
            ReleaseOperand(source);
        }
    }
    ReleaseOperand(destination);
    if (sourceFirst) ReleaseOperand(source);
    return ok;
}

bool TKsPascalCompiler::ViaTemporary(TKsType* type, std::unique_ptr<TKsValue>& destination,
                                     const std::function<bool(std::unique_ptr<TKsValue>&)>& emit) {
    std::unique_ptr<TKsValue> temp = AllocTempVar(type);
    return emit(temp) && EmitAssign(temp, destination);
}

bool TKsPascalCompiler::EmitBinaryOp(TKsBinValueOp& op, std::unique_ptr<TKsValue>& destination) {
    if (op.BinaryOp >= BIN_GE) return EmitComparison(op, destination);
    if (op.BinaryOp == BIN_AS) return EmitClassCast(op, destination);
    TKsType* dt = GetValueType(*destination);
    TKsType* rt = ResolveTypeLink(op.ResultType);
    const TKsBaseType d = BaseOf(dt);
    const TKsBaseType l = BaseOf(GetValueType(*op.Left)), r = BaseOf(GetValueType(*op.Right));
    bool straight = SameTypeAs(dt, rt);
    switch (op.BinaryOp) {
        case BIN_ADD:
        case BIN_SUB:
        case BIN_MUL: straight = straight || (IsNumericCode(d) && IsNumericCode(l) && IsNumericCode(r)); break;
        case BIN_AND:
        case BIN_OR:
        case BIN_XOR:
        case BIN_SHL: straight = straight || (IsIntegerCode(d) && IsIntegerCode(l) && IsIntegerCode(r)); break;
        case BIN_DIV: straight = straight || (op.RealDivision && IsRealCode(d)); break;
        default: break;
    }
    // "/" into a real destination divides as reals.
    const bool realQuotient = op.BinaryOp == BIN_DIV && op.RealDivision && IsRealCode(d);
    if (!realQuotient && !IntegerFitsDestination(dt, rt)) straight = SameTypeAs(dt, rt);
    if (!straight)
        return ViaTemporary(rt, destination, [&](std::unique_ptr<TKsValue>& t) { return EmitBinaryInto(op, t); });
    return EmitBinaryInto(op, destination);
}

bool TKsPascalCompiler::EmitBinaryInto(TKsBinValueOp& op, std::unique_ptr<TKsValue>& destination) {
    if (!PrepareOperand(destination, nullptr)) return false;
    bool ok = SameVariable(AsWritten(*destination), *op.Left) || EmitAssign(op.Left, destination);
    if (ok) ok = PrepareOperand(op.Right, GetValueType(*destination));
    if (ok) {
        EmitByte(Code(), OP_CALC);
        EmitByte(Code(), op.BinaryOp);
        ok = WriteOperand(*destination, false) && WriteOperand(*op.Right, true);
        if (!ok) Fail(FParser, ecInternalError, "operand");
        ReleaseOperand(op.Right);
    }
    ReleaseOperand(destination);
    return ok;
}

bool TKsPascalCompiler::EmitComparison(TKsBinValueOp& op, std::unique_ptr<TKsValue>& destination) {
    // The result is stored as an integer of the destination's width: any
    // other destination gets it through a Boolean.
    const TKsBaseType stored = OutputBaseType(GetValueType(*destination));
    if (stored < BASE_U8 || stored > BASE_S32)
        return ViaTemporary(BooleanTypeUsed(), destination,
                            [&](std::unique_ptr<TKsValue>& t) { return EmitComparison(op, t); });
    // nil stands for an empty value of the other side's type.
    std::unique_ptr<TKsValue>* nils[2] = {nullptr, nullptr};
    for (auto* side : {&op.Left, &op.Right}) {
        if ((*side)->Kind != TKsValueKind::Nil) continue;
        TKsType* other = GetValueType(side == &op.Left ? *op.Right : *op.Left);
        if (!other) return Fail(FParser, ecTypeMismatch);
        std::unique_ptr<TKsValue> temp = AllocTempVar(other);
        if (!EmitNil(*temp)) return false;
        auto r = std::make_unique<TKsValueReplace>();
        CopyPlace(*r, **side);
        r->Replacement = std::move(temp);
        r->PriorValue = std::move(*side);
        *side = std::move(r);
        nils[side == &op.Left ? 0 : 1] = side;
    }
    bool ok = PrepareOperand(destination, nullptr);
    if (ok) ok = PrepareOperand(op.Left, GetValueType(*op.Right));
    if (ok) ok = PrepareOperand(op.Right, GetValueType(*op.Left));
    if (ok) {
        EmitByte(Code(), OP_COMPARE);
        EmitByte(Code(), ComparisonCode(op.BinaryOp));
        ok = WriteOperand(*destination, false) && WriteOperand(*op.Left, true) && WriteOperand(*op.Right, true);
        if (!ok) Fail(FParser, ecInternalError, "operand");
    }
    ReleaseOperand(op.Left);
    ReleaseOperand(op.Right);
    ReleaseOperand(destination);
    for (int i = 1; i >= 0; --i) {
        if (!nils[i]) continue;
        auto& r = static_cast<TKsValueReplace&>(**nils[i]);
        std::unique_ptr<TKsValue> prior = std::move(r.PriorValue);
        *nils[i] = std::move(prior);   // frees the replacement, popping its temporary
    }
    return ok;
}

// "as" checks the object in a temporary of its own type; only then may the
// value go where the target type is expected.
bool TKsPascalCompiler::EmitClassCast(TKsBinValueOp& op, std::unique_ptr<TKsValue>& destination) {
    TKsType* sourceType = GetValueType(*op.Left);
    if (!sourceType) return Fail(FParser, ecTypeMismatch);
    std::unique_ptr<TKsValue> temp = AllocTempVar(sourceType);
    if (!EmitAssign(op.Left, temp) || !PrepareOperand(op.Right, nullptr)) return false;
    EmitByte(Code(), OP_CALC);
    EmitByte(Code(), CALC_AS);
    bool ok = WriteOperand(*temp, false) && WriteOperand(*op.Right, true);
    ReleaseOperand(op.Right);
    if (ok) ok = PrepareOperand(destination, nullptr);
    if (ok) {
        EmitByte(Code(), OP_ASSIGN);
        ok = WriteOperand(*destination, false) && WriteOperand(*temp, false);
        ReleaseOperand(destination);
    }
    if (!ok) return Fail(FParser, ecInternalError, "operand");
    return true;
}

bool TKsPascalCompiler::EmitUnaryOp(TKsUnValueOp& op, std::unique_ptr<TKsValue>& destination) {
    if (op.UnaryOp == UN_CONVERT) {
        // The conversion is the assignment's; it lands in a value of its own
        // type first unless the destination has that type.
        TKsType* target = ResolveTypeLink(op.ResultType);
        if (!SameTypeAs(GetValueType(*destination), target))
            return ViaTemporary(target, destination, [&](std::unique_ptr<TKsValue>& t) { return EmitUnaryOp(op, t); });
        bool ok = PrepareOperand(destination, target);
        if (ok) ok = PrepareOperand(op.Operand, target);
        if (ok) {
            EmitByte(Code(), OP_ASSIGN);
            ok = WriteOperand(*destination, false) && WriteOperand(*op.Operand, true);
            if (!ok) Fail(FParser, ecInternalError, "operand");
            ReleaseOperand(op.Operand);
        }
        ReleaseOperand(destination);
        return ok;
    }
    if (!IntegerFitsDestination(GetValueType(*destination), op.ResultType))
        return ViaTemporary(ResolveTypeLink(op.ResultType), destination,
                            [&](std::unique_ptr<TKsValue>& t) { return EmitUnaryOp(op, t); });
    if (!PrepareOperand(destination, nullptr)) return false;
    bool ok = SameVariable(*op.Operand, AsWritten(*destination)) || EmitAssign(op.Operand, destination);
    if (ok) {
        const std::uint8_t code = op.UnaryOp == UN_NEG           ? OP_NEGATE
                                  : IsBooleanType(op.ResultType) ? OP_BOOL_NOT
                                                                 : OP_BIT_NOT;
        EmitByte(Code(), code);
        ok = WriteOperand(*destination, false);
        if (!ok) Fail(FParser, ecInternalError, "operand");
    }
    ReleaseOperand(destination);
    return ok;
}

bool TKsPascalCompiler::EmitNil(TKsValue& temporary) {
    if (!IsVariableNode(temporary)) return Fail(FParser, ecTypeMismatch);
    TKsType* t = GetValueType(temporary);
    switch (BaseOf(t)) {
        case BASE_PROC_PTR: return true;   // a fresh value is nil already
        case BASE_STRING:
        case BASE_PCHAR:
            EmitByte(Code(), OP_ASSIGN);
            WriteOperand(temporary, false);
            EmitByte(Code(), OPND_CONST);
            EmitTypeNo(t);
            EmitU32(Code(), 0);
            return true;
        case BASE_CLASS:
        case BASE_INTERFACE: {
            std::int32_t nilProc = -1;
            if (const auto* ct = dynamic_cast<const TKsClassType*>(t); ct && ct->Cls) nilProc = ct->Cls->NilProc();
            if (const auto* it = dynamic_cast<const TKsInterfaceType*>(t); it && it->Intf) nilProc = it->Intf->NilProc();
            if (nilProc < 0) return Fail(FParser, ecTypeMismatch);
            if (temporary.Kind != TKsValueKind::AllocatedStackVar) return Fail(FParser, ecTypeMismatch);
            TKsParameters params;
            TKsParameter& p = params.Add(TemporaryRef(static_cast<const TKsValueAllocatedStackVar&>(temporary)));
            p.Mode = PARAM_VAR;
            p.TargetType = t;
            return EmitCallByNumber(nilProc, params, nullptr);
        }
        default: return Fail(FParser, ecTypeMismatch);
    }
}

bool TKsPascalCompiler::BuildSetConstant(TKsType* setType, std::unique_ptr<TKsValue>& place) {
    auto& array = static_cast<TKsValueArray&>(*place);
    const auto* st = dynamic_cast<const TKsSetType*>(setType);
    if (!st) return Fail(FParser, ecTypeMismatch);
    TKsType* member = ResolveTypeLink(st->MemberType);
    auto set = NewValue(MarkTypeUsed(setType));
    for (const auto& e : array.Elements) {
        auto refuse = [&] {
            ReportErrorAt(ecTypeMismatch, "", static_cast<std::int32_t>(e->Position), e->Row, e->Col);
            return false;
        };
        TKsType* et = GetValueType(*e);
        // Integer constants of any width may name members of a set of Byte.
        const bool fits = et == member || (et && IsIntegerCode(et->BaseType) && IsIntegerCode(BaseOf(member)));
        if (!fits || e->Kind != TKsValueKind::Data) return refuse();
        bool ok;
        const std::int64_t n = ValueAsInt64(*static_cast<const TKsValueData&>(*e).Data, ok);
        if (!ok || !SetValueInclude(*set, n)) return refuse();
    }
    InstallReplacement(place, MakeConstant(std::move(set)));
    return true;
}

// A constructor for a dynamic array (an "array of const" too): the array is
// made at run time and filled element by element.
bool TKsPascalCompiler::BuildArray(std::unique_ptr<TKsValue>& place, TKsType* arrayType) {
    auto& array = static_cast<TKsValueArray&>(*place);
    const auto* at = dynamic_cast<const TKsArrayType*>(arrayType);
    if (!at || arrayType->BaseType != BASE_DYN_ARRAY) return Fail(FParser, ecTypeMismatch);
    const std::int32_t setLength = LookupProc("SETARRAYLENGTH");
    if (setLength < 0) return Fail(FParser, ecUnknownIdentifier, "SetArrayLength");
    TKsType* s32 = FindTypeByBase(BASE_S32);
    std::unique_ptr<TKsValue> temp = AllocTempVar(arrayType);
    {
        std::unique_ptr<TKsValue> count = AllocTempVar(s32);
        EmitByte(Code(), OP_ASSIGN);
        WriteOperand(*count, false);
        EmitByte(Code(), OPND_CONST);
        EmitTypeNo(s32);
        EmitU32(Code(), static_cast<std::uint32_t>(array.Elements.size()));
        EmitByte(Code(), OP_PUSH_VAR);
        WriteOperand(*temp, false);
        EmitByte(Code(), OP_CALL);
        EmitU32(Code(), static_cast<std::uint32_t>(setLength));
        EmitByte(Code(), OP_POP);
    }
    const bool ofConst = BaseOf(ResolveTypeLink(at->ElementType)) == BASE_POINTER;
    for (std::size_t i = 0; i < array.Elements.size(); ++i) {
        std::unique_ptr<TKsValue>& e = array.Elements[i];
        TKsType* et = GetValueType(*e);
        if (!et) return Fail(FParser, ecTypeMismatch);
        if (!PrepareOperand(e, et)) return false;
        EmitByte(Code(), ofConst ? OP_SET_COPY : OP_ASSIGN);
        EmitByte(Code(), OPND_ELEM_CONST);
        EmitU32(Code(), VarNumber(*temp));
        EmitU32(Code(), static_cast<std::uint32_t>(i));
        const bool ok = WriteOperand(*e, true);
        ReleaseOperand(e);
        if (!ok) return Fail(FParser, ecInternalError, "operand");
    }
    InstallReplacement(place, std::move(temp));
    return true;
}

// ---------------------------------------------------------------------------
// Calls

bool TKsPascalCompiler::EmitCall(TKsValueProc& call, std::unique_ptr<TKsValue>* destination) {
    TKsType* resultType = ResolveTypeLink(call.ResultType);
    if (destination && !resultType) return Fail(FParser, ecNoResult);
    // The result goes straight into a destination of its very type, unless
    // the reference would point into an element that the call may move.
    std::unique_ptr<TKsValue> ownResult;
    std::unique_ptr<TKsValue>* result = nullptr;
    if (resultType) {
        if (destination && GetValueType(**destination) == resultType && !HasSelectors(AsWritten(**destination))) {
            result = destination;
        } else {
            ownResult = AllocTempVar(resultType);
            result = &ownResult;
        }
        if (!PrepareOperand(*result, nullptr)) return false;
    }
    auto* procValue = call.Kind == TKsValueKind::ProcVal ? &static_cast<TKsValueProcVal&>(call).ProcValue : nullptr;
    if (procValue && !PrepareOperand(*procValue, nullptr)) return false;

    auto& args = call.Parameters.Items;
    for (std::size_t i = args.size(); i-- > 0;) {
        TKsParameter& a = *args[i];
        const TKsValue& v = *a.Value;
        auto refuse = [&] {
            ReportErrorAt(ecTypeMismatch, "", static_cast<std::int32_t>(v.Position), v.Row, v.Col);
            return false;
        };
        TKsType* argType = GetValueType(v);
        if (a.Mode != PARAM_VALUE) {
            if (!SameVarType(argType, a.TargetType) || !argType) return refuse();
            a.ArgTemp = AllocTempPointer(argType);
            if (!PrepareOperand(a.Value, nullptr)) return false;
            EmitByte(Code(), OP_SET_REF);
            const bool ok = WriteOperand(*a.ArgTemp, false) && WriteOperand(*a.Value, false);
            ReleaseOperand(a.Value);
            if (!ok) return Fail(FParser, ecInternalError, "operand");
            continue;
        }
        if (!a.TargetType) a.TargetType = argType;
        TKsType* target = ResolveTypeLink(a.TargetType);
        if (!target) return refuse();
        // PChar parameters get a string that owns the characters.
        if (target->BaseType == BASE_PCHAR) target = FindTypeByBase(BASE_STRING);
        a.ArgTemp = AllocTempVar(target);
        if (!EmitAssign(a.Value, a.ArgTemp)) return false;
    }
    if (result) {
        EmitByte(Code(), OP_PUSH_VAR);
        if (!WriteOperand(**result, false)) return Fail(FParser, ecInternalError, "00015");
    }
    if (procValue) {
        EmitByte(Code(), OP_CALL_VAR);
        if (!WriteOperand(**procValue, true)) return Fail(FParser, ecInternalError, "operand");
    } else {
        EmitByte(Code(), OP_CALL);
        EmitU32(Code(), static_cast<std::uint32_t>(static_cast<TKsValueProcNo&>(call).ProcNo));
    }
    if (result) EmitByte(Code(), OP_POP);
    return ReleaseCall(call, destination, ownResult, result == &ownResult);
}

bool TKsPascalCompiler::ReleaseCall(TKsValueProc& call, std::unique_ptr<TKsValue>* destination,
                                    std::unique_ptr<TKsValue>& result, bool resultIsTemporary) {
    // The first argument was pushed last: freeing from the first pops them in order.
    for (auto& a : call.Parameters.Items) a->ArgTemp.reset();
    if (call.Kind == TKsValueKind::ProcVal) ReleaseOperand(static_cast<TKsValueProcVal&>(call).ProcValue);
    if (!resultIsTemporary) {
        if (destination) ReleaseOperand(*destination);
        return true;
    }
    ReleaseOperand(result);
    const bool ok = !destination || EmitAssign(result, *destination);
    result.reset();
    return ok;
}

bool TKsPascalCompiler::EmitCallByNumber(std::int32_t procNo, TKsParameters& params,
                                         std::unique_ptr<TKsValue>* destination) {
    TKsParametersDecl* decl = ProcSignature(procNo);
    if (!decl) return Fail(FParser, ecInternalError, "call");
    MarkSignatureUsed(*decl);
    TKsValueProcNo call;
    call.ProcNo = procNo;
    call.ResultType = decl->ResultType;
    call.Parameters = std::move(params);
    const bool ok = EmitCall(call, destination);
    params = std::move(call.Parameters);
    return ok;
}

}  // namespace korvex::ks
