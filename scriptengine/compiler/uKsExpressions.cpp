// The expression half of the compiler: expressions and designators read into
// value trees (uKsExpressions.h), with their types, calls and their
// arguments. The operators' type rules are in uKsOperatorTypes.cpp, constant
// folding in uKsFolding.cpp.
#include "scriptengine/compiler/uKsExpressions.h"

#include <algorithm>

#include "scriptengine/compiler/uKsOperandKinds.h"

namespace korvex::ks {

using namespace operand;

namespace {

constexpr const char* kExpressionTooDeep = "Expression nested too deeply";

struct TTokenPlace {
    std::uint32_t Pos;
    std::uint32_t Row;
    std::uint32_t Col;
};

TTokenPlace PlaceOf(const TKsPascalParser& p) { return {p.Position(), p.Row(), p.Column()}; }

template <class Node>
std::unique_ptr<Node> NewNode(const TTokenPlace& at) {
    auto n = std::make_unique<Node>();
    n->Position = at.Pos;
    n->Row = at.Row;
    n->Col = at.Col;
    return n;
}

std::uint32_t DepthOf(const TKsValue* v) { return v ? v->Depth : 0; }

// The depth of a variable node: its index expressions hang below it.
std::uint32_t VarDepth(const TKsValueVar& v) {
    std::uint32_t d = 0;
    for (const auto& s : v.Selectors)
        if (!s->IsNumber) d = std::max(d, DepthOf(static_cast<const TKsSubValue&>(*s).IndexValue.get()));
    return d + 1;
}

std::uint32_t CallDepth(const TKsValueProc& call) {
    std::uint32_t d = 0;
    for (const auto& p : call.Parameters.Items) d = std::max(d, DepthOf(p->Value.get()));
    if (call.Kind == TKsValueKind::ProcVal) d = std::max(d, DepthOf(static_cast<const TKsValueProcVal&>(call).ProcValue.get()));
    return d + 1;
}

// Whether a value of the argument's type may be passed for a var or out
// parameter of that type: the same type, and for dynamic arrays the same
// element type.
bool SameVarType(const TKsType* argument, const TKsType* target) {
    const TKsType* a = ResolveTypeLink(argument);
    const TKsType* t = ResolveTypeLink(target);
    if (!t) return true;
    if (a == t) return true;
    if (!a) return false;
    if (a->BaseType == BASE_DYN_ARRAY && t->BaseType == BASE_DYN_ARRAY)
        return ResolveTypeLink(static_cast<const TKsArrayType*>(a)->ElementType) ==
               ResolveTypeLink(static_cast<const TKsArrayType*>(t)->ElementType);
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Small builders

bool TKsPascalCompiler::CheckDepth(TKsValue& node) {
    if (node.Depth <= MAX_EXPRESSION_DEPTH) return true;
    return Fail(FParser, ecCustomError, kExpressionTooDeep);
}

std::unique_ptr<TKsValue> TKsPascalCompiler::MakeConstant(std::unique_ptr<CompileValue> value) {
    if (!value) return nullptr;
    auto d = std::make_unique<TKsValueData>();
    d->Data = std::move(value);
    return d;
}

std::unique_ptr<TKsValue> TKsPascalCompiler::TypeValueConstant(TKsType* type) {
    auto v = NewValue(FindTypeByBase(BASE_TYPE_VALUE));
    v->TypeValue = ResolveTypeLink(type);
    return MakeConstant(std::move(v));
}

std::unique_ptr<TKsValue> TKsPascalCompiler::U32Constant(std::uint32_t value) {
    auto v = NewValue(FindTypeByBase(BASE_U32));
    v->U32 = value;
    return MakeConstant(std::move(v));
}

std::unique_ptr<TKsValue> TKsPascalCompiler::MakeBinary(TKsBinaryOp op, std::unique_ptr<TKsValue> left,
                                                        std::unique_ptr<TKsValue> right, bool realDivision) {
    auto n = std::make_unique<TKsBinValueOp>();
    CopyPlace(*n, *left);
    n->BinaryOp = op;
    n->RealDivision = realDivision;
    n->Depth = std::max(left->Depth, right->Depth) + 1;
    n->ResultType = BinaryResultType(*left, *right, op);
    if (!n->ResultType) return FailNull(FParser, ecTypeMismatch);
    n->Left = std::move(left);
    n->Right = std::move(right);
    WidenComparedInteger(*n);
    if (!CheckDepth(*n)) return nullptr;
    if (op == BIN_AND || op == BIN_OR) WarnBooleanConstant(*n);
    return n;
}

void TKsPascalCompiler::WidenComparedInteger(TKsBinValueOp& n) {
    if (n.BinaryOp < BIN_GE || n.BinaryOp > BIN_NE) return;
    const TKsBaseType l = BaseOf(GetValueType(*n.Left)), r = BaseOf(GetValueType(*n.Right));
    if (!IsIntegerCode(l)) return;
    // The executor compares in the left operand's type, reading the right
    // one into it. An integer reads no real, so "i < 2.5" compares the
    // integer as an Extended (which holds every Int64 exactly).
    if (IsRealCode(r)) {
        TKsType* real = FindTypeByBase(BASE_EXTENDED);
        if (!real) return;
        ConvertLeft(n, real);
        return;
    }
    if (!IsIntegerCode(r)) return;
    // Integers: right as it stands only when both are unsigned, or the
    // left is signed and the right fits LongInt, or the left is an Int64.
    const bool asWritten = l == BASE_S64 || (IsUnsignedCode(l) ? IsUnsignedCode(r) : r != BASE_U32 && r != BASE_S64);
    if (asWritten) return;
    TKsType* wide = FindTypeByBase(IntegerOperationCode(l, r));
    if (n.Left->Kind == TKsValueKind::Data) {
        CompileValue& c = *static_cast<TKsValueData&>(*n.Left).Data;
        bool ok;
        const std::int64_t value = ValueAsInt64(c, ok);
        InitValue(c, wide);
        SetIntegerValue(c, value);
        return;
    }
    ConvertLeft(n, wide);
}

void TKsPascalCompiler::ConvertLeft(TKsBinValueOp& n, TKsType* type) {
    auto u = std::make_unique<TKsUnValueOp>();
    CopyPlace(*u, *n.Left);
    u->UnaryOp = UN_CONVERT;
    u->ResultType = type;
    u->Depth = n.Left->Depth + 1;
    u->Operand = std::move(n.Left);
    n.Left = std::move(u);
    n.Depth = std::max(n.Depth, n.Left->Depth + 1);
}

std::unique_ptr<TKsValue> TKsPascalCompiler::MakeCallNode(std::int32_t procNo, TKsParameters params) {
    TKsParametersDecl* decl = ProcSignature(procNo);
    if (!decl) return FailNull(FParser, ecInternalError, "call");
    MarkSignatureUsed(*decl);
    auto call = std::make_unique<TKsValueProcNo>();
    call->ProcNo = procNo;
    call->ResultType = decl->ResultType;
    call->Parameters = std::move(params);
    if (!call->Parameters.Items.empty() && call->Parameters.Items[0]->Value)
        CopyPlace(*call, *call->Parameters.Items[0]->Value);
    if (!MatchArguments(call->Parameters, *decl, false)) return nullptr;
    call->Depth = CallDepth(*call);
    if (!CheckDepth(*call)) return nullptr;
    return call;
}

// ---------------------------------------------------------------------------
// Types

TKsType* TKsPascalCompiler::GetValueType(const TKsValue& value) const {
    TKsType* t = nullptr;
    auto selected = [](const TKsValueVar& v, TKsType* base) {
        return v.Selectors.empty() ? base : v.Selectors.back()->ItemType;
    };
    switch (value.Kind) {
        case TKsValueKind::GlobalVar: {
            const auto& v = static_cast<const TKsValueVar&>(value);
            if (v.VarIndex < GlobalVars.size()) t = selected(v, GlobalVars[v.VarIndex]->VarType);
            break;
        }
        case TKsValueKind::LocalVar: {
            const auto& v = static_cast<const TKsValueVar&>(value);
            const TKsInternalProcedure* proc = FBlock ? FBlock->Proc : nullptr;
            if (proc && v.VarIndex < proc->Locals.size()) t = selected(v, proc->Locals[v.VarIndex]->VarType);
            break;
        }
        case TKsValueKind::AllocatedStackVar: {
            const auto& v = static_cast<const TKsValueAllocatedStackVar&>(value);
            if (v.OwnerProc && v.VarIndex < v.OwnerProc->Locals.size())
                t = selected(v, v.OwnerProc->Locals[v.VarIndex]->VarType);
            break;
        }
        case TKsValueKind::ParamVar: {
            const auto& v = static_cast<const TKsValueVar&>(value);
            if (FBlock && FBlock->Proc) t = selected(v, ParamSlotType(*FBlock->Proc, v.VarIndex));
            break;
        }
        case TKsValueKind::Data: t = static_cast<const TKsValueData&>(value).Data->ValueType; break;
        case TKsValueKind::Replace: {
            const auto& r = static_cast<const TKsValueReplace&>(value);
            if (r.Replacement) t = GetValueType(*r.Replacement);
            break;
        }
        case TKsValueKind::UnOp: t = static_cast<const TKsUnValueOp&>(value).ResultType; break;
        case TKsValueKind::BinOp: t = static_cast<const TKsBinValueOp&>(value).ResultType; break;
        case TKsValueKind::ProcNo:
        case TKsValueKind::ProcVal: t = static_cast<const TKsValueProc&>(value).ResultType; break;
        case TKsValueKind::Array: t = LookupType("TVARIANTARRAY"); break;
        case TKsValueKind::Nil:
        case TKsValueKind::ProcPtr: break;
    }
    return ResolveTypeLink(t);
}

// ---------------------------------------------------------------------------
// Grammar

// Expression = Relation , its constant parts folded.
std::unique_ptr<TKsValue> TKsPascalCompiler::ReadExpression() {
    std::unique_ptr<TKsValue> v = ReadRelation();
    if (!v || !FoldConstants(v)) return nullptr;
    return v;
}

// Relation = SimpleExpression { ( "=" | "<>" | "<" | ">" | "<=" | ">=" | "in" | "is" ) SimpleExpression } .
std::unique_ptr<TKsValue> TKsPascalCompiler::ReadRelation() {
    std::unique_ptr<TKsValue> left = ReadSimpleExpression();
    while (left) {
        const TKsOperatorToken* op = FindOperatorToken(kKsRelationOps, FParser.TokenKind(), true);
        if (!op) return left;
        FParser.Next();
        std::unique_ptr<TKsValue> right = ReadSimpleExpression();
        if (!right) return nullptr;
        left = MakeBinary(op->Op, std::move(left), std::move(right));
    }
    return nullptr;
}

// SimpleExpression = Term { ( "+" | "-" | "or" | "xor" ) Term } .
std::unique_ptr<TKsValue> TKsPascalCompiler::ReadSimpleExpression() {
    std::unique_ptr<TKsValue> left = ReadTerm();
    while (left) {
        const TKsOperatorToken* op = FindOperatorToken(kKsAddOps, FParser.TokenKind(), true);
        if (!op) return left;
        FParser.Next();
        std::unique_ptr<TKsValue> right = ReadTerm();
        if (!right) return nullptr;
        left = MakeBinary(op->Op, std::move(left), std::move(right));
    }
    return nullptr;
}

// Term = Factor { ( "*" | "/" | "div" | "mod" | "and" | "shl" | "shr" | "as" ) Factor } .
std::unique_ptr<TKsValue> TKsPascalCompiler::ReadTerm() {
    std::unique_ptr<TKsValue> left = ReadFactor();
    while (left) {
        const TKsOperatorToken* op = FindOperatorToken(kKsMulOps, FParser.TokenKind(), true);
        if (!op) return left;
        const bool realDivision = op->Token == TOK_DIVIDE;   // "/", where "div" is the same operator on integers
        FParser.Next();
        std::unique_ptr<TKsValue> right = ReadFactor();
        if (!right) return nullptr;
        left = MakeBinary(op->Op, std::move(left), std::move(right), realDivision);
    }
    return nullptr;
}

// Factor = "(" Expression ")" | "-" Term | "not" Factor | "@" Designator | "nil" | Number
//   | String | ArrayConstructor | BuiltinFunction | Designator .
std::unique_ptr<TKsValue> TKsPascalCompiler::ReadFactor() {
    // Every nesting of an expression passes here: brackets, "-", "not",
    // arguments and indexes.
    struct Nesting {
        std::uint32_t& Depth;
        ~Nesting() { --Depth; }
    } nesting{++FExpressionNesting};
    if (FExpressionNesting > MAX_EXPRESSION_DEPTH) return FailNull(FParser, ecCustomError, kExpressionTooDeep);

    const TTokenPlace at = PlaceOf(FParser);
    auto placed = [&at](std::unique_ptr<TKsValue> v) {
        if (v) {
            v->Position = at.Pos;
            v->Row = at.Row;
            v->Col = at.Col;
        }
        return v;
    };
    switch (FParser.TokenKind()) {
        case TOK_OPEN_ROUND: {
            FParser.Next();
            std::unique_ptr<TKsValue> v = ReadRelation();
            if (!v) return nullptr;
            if (FParser.TokenKind() != TOK_CLOSE_ROUND) return FailNull(FParser, ecCloseRoundExpected);
            FParser.Next();
            return v;
        }
        case TOK_OPEN_BLOCK: return ReadArrayConstructor();
        case TOK_MINUS:
        case TOK_NOT: {
            const bool negate = FParser.TokenKind() == TOK_MINUS;
            FParser.Next();
            // "-" takes a whole term, so a minus sign before a product negates the product.
            std::unique_ptr<TKsValue> operand = negate ? ReadTerm() : ReadFactor();
            if (!operand) return nullptr;
            auto u = NewNode<TKsUnValueOp>(at);
            u->UnaryOp = negate ? UN_NEG : UN_NOT;
            u->ResultType = GetValueType(*operand);
            if (!u->ResultType) return FailNull(FParser, ecTypeMismatch);
            // A negated integer needs room for its sign ("not" keeps the width).
            if (negate && IsIntegerCode(u->ResultType->BaseType) &&
                IntegerNegationCode(u->ResultType->BaseType) != u->ResultType->BaseType)
                u->ResultType = FindTypeByBase(IntegerNegationCode(u->ResultType->BaseType));
            u->Depth = operand->Depth + 1;
            u->Operand = std::move(operand);
            if (!CheckDepth(*u)) return nullptr;
            return u;
        }
        case TOK_INTEGER:
        case TOK_HEX_INTEGER: return placed(MakeConstant(ReadIntegerLiteral(FParser)));
        case TOK_REAL: return placed(MakeConstant(ReadRealLiteral(FParser)));
        case TOK_STRING:
        case TOK_CHAR: return placed(MakeConstant(ReadStringLiteral(FParser)));
        case TOK_ADDRESS_OF: {
            FParser.Next();
            if (FParser.TokenKind() != TOK_IDENTIFIER) return FailNull(FParser, ecIdentifierExpected);
            const std::int32_t procNo = LookupProc(FParser.TokenText());
            if (!InternalProc(procNo)) return FailNull(FParser, ecUnknownIdentifier, FParser.RawToken());
            FParser.Next();
            auto p = NewNode<TKsValueProcPtr>(at);
            p->ProcNo = procNo;
            return p;
        }
        case TOK_NIL:
            FParser.Next();
            return NewNode<TKsValueNil>(at);
        case TOK_CHR:
        case TOK_ORD: return placed(ReadBuiltinFunction());
        case TOK_IDENTIFIER: {
            const std::string& name = FParser.TokenText();
            if (name == "SUCC" || name == "PRED" || name == "ASSIGNED") return placed(ReadBuiltinFunction());
            return ReadDesignator(DESIGNATOR_EXPRESSION);
        }
        default: return FailNull(FParser, ecSyntaxError);
    }
}

// "chr", "ord", "succ", "pred" and "assigned", with the current token their name.
// BuiltinFunction = ( "Ord" | "Chr" | "Succ" | "Pred" | "Assigned" ) "(" Expression ")" .
std::unique_ptr<TKsValue> TKsPascalCompiler::ReadBuiltinFunction() {
    const TKsTokenKind kind = FParser.TokenKind();
    const std::string name = FParser.TokenText();
    FParser.Next();
    if (FParser.TokenKind() != TOK_OPEN_ROUND) return FailNull(FParser, ecOpenRoundExpected);
    FParser.Next();
    std::unique_ptr<TKsValue> operand;
    if (name == "ASSIGNED")
        operand = FParser.TokenKind() == TOK_IDENTIFIER ? ReadDesignator(DESIGNATOR_EXPRESSION)
                                                        : FailNull(FParser, ecIdentifierExpected);
    else if (kind == TOK_IDENTIFIER)
        operand = ReadRelation();
    else
        operand = ReadExpression();
    if (!operand) return nullptr;
    if (FParser.TokenKind() != TOK_CLOSE_ROUND) return FailNull(FParser, ecCloseRoundExpected);
    FParser.Next();
    TKsType* type = GetValueType(*operand);
    const TKsBaseType b = BaseOf(type);

    if (name == "ASSIGNED") {
        if (!type || (b != BASE_CLASS && b != BASE_PCHAR && b != BASE_STRING)) return FailNull(FParser, ecTypeMismatch);
        const std::int32_t procNo = LookupProc("!ASSIGNED");
        if (procNo < 0) return FailNull(FParser, ecUnknownIdentifier, "Assigned");
        TKsParameters args;
        args.Add(std::move(operand));
        return MakeCallNode(procNo, std::move(args));
    }
    if (kind == TOK_IDENTIFIER) {   // SUCC and PRED
        if (!type || (!IsIntegerCode(b) && b != BASE_ENUM)) return FailNull(FParser, ecTypeMismatch);
        auto one = NewValue(FindTypeByBase(BASE_S32));
        one->S32 = 1;
        auto n = std::make_unique<TKsBinValueOp>();
        CopyPlace(*n, *operand);
        n->BinaryOp = name == "SUCC" ? BIN_ADD : BIN_SUB;
        n->ResultType = type;
        n->Depth = operand->Depth + 1;
        n->Left = std::move(operand);
        n->Right = MakeConstant(std::move(one));
        if (!CheckDepth(*n)) return nullptr;
        return n;
    }
    const bool chr = kind == TOK_CHR;
    const bool accepted = chr ? IsIntegerCode(b)
                              : IsIntegerCode(b) || b == BASE_CHAR || b == BASE_WIDE_CHAR || b == BASE_ENUM;
    if (!type || !accepted) return FailNull(FParser, ecTypeMismatch);
    auto u = std::make_unique<TKsUnValueOp>();
    CopyPlace(*u, *operand);
    u->UnaryOp = UN_CONVERT;
    u->ResultType = FindTypeByBase(chr ? BASE_CHAR : BASE_U32);
    u->Depth = operand->Depth + 1;
    u->Operand = std::move(operand);
    if (!CheckDepth(*u)) return nullptr;
    return u;
}

// ArrayConstructor = "[" [ Expression { "," Expression } ] "]" .
std::unique_ptr<TKsValue> TKsPascalCompiler::ReadArrayConstructor() {
    auto a = NewNode<TKsValueArray>(PlaceOf(FParser));
    FParser.Next();
    if (FParser.TokenKind() == TOK_CLOSE_BLOCK) {
        FParser.Next();
        return a;
    }
    std::uint32_t depth = 0;
    for (;;) {
        std::unique_ptr<TKsValue> e = ReadRelation();
        if (!e || !FoldConstants(e)) return nullptr;
        depth = std::max(depth, e->Depth);
        a->Elements.push_back(std::move(e));
        if (FParser.TokenKind() == TOK_COMMA) {
            FParser.Next();
            continue;
        }
        if (FParser.TokenKind() != TOK_CLOSE_BLOCK) return FailNull(FParser, ecCloseBlockExpected);
        FParser.Next();
        a->Depth = depth + 1;
        if (!CheckDepth(*a)) return nullptr;
        return a;
    }
}

// ---------------------------------------------------------------------------
// Designators

// A member of a "with" context, newest first, the current identifier its
// name; none without a report when no context has it.
// WithMember = Ident , a field, method or property of a "with" context.
std::unique_ptr<TKsValue> TKsPascalCompiler::ReadWithContextMember(std::string_view name) {
    for (TKsBlockInfo* block = FBlock; block; block = block->Owner) {
        for (auto it = block->WithContexts.rbegin(); it != block->WithContexts.rend(); ++it) {
            const auto& context = static_cast<const TKsValueReplace&>(**it);
            const auto& temp = static_cast<const TKsValueAllocatedStackVar&>(*context.Replacement);
            TKsType* type = GetValueType(temp);
            if (const auto* rec = dynamic_cast<const TKsRecordType*>(type)) {
                const std::int32_t field = rec->FindField(name);
                if (field < 0) continue;
                std::unique_ptr<TKsValue> ref = TemporaryRef(temp);
                auto sel = std::make_unique<TKsSubNumber>();
                sel->Number = static_cast<std::uint32_t>(field);
                sel->ItemType = ResolveTypeLink(rec->Fields[static_cast<std::size_t>(field)].FieldType);
                static_cast<TKsValueVar&>(*ref).Selectors.push_back(std::move(sel));
                FParser.Next();
                return ref;
            }
            if (const auto* ct = dynamic_cast<const TKsClassType*>(type); ct && ct->Cls) {
                if (!ct->Cls->FindMethod(name) && !ct->Cls->FindProperty(name)) continue;
                return ReadClassMember(TemporaryRef(temp), ct->Cls);
            }
        }
    }
    return nullptr;
}

// Designator = ( Ident | TypeReference | WithMember ) Selectors .
std::unique_ptr<TKsValue> TKsPascalCompiler::ReadDesignator(std::uint8_t mode) {
    const TTokenPlace at = PlaceOf(FParser);
    const std::string name = FParser.TokenText();
    const std::string written = FParser.RawToken();
    TKsInternalProcedure* proc = FBlock->Proc;
    std::unique_ptr<TKsValue> v;

    if (mode != DESIGNATOR_FOR) {
        const bool failedBefore = Failed();
        v = ReadWithContextMember(name);
        if (Failed() && !failedBefore) return nullptr;
    }
    auto variable = [&at](auto node, std::uint32_t index) {
        node->Position = at.Pos;
        node->Row = at.Row;
        node->Col = at.Col;
        node->VarIndex = index;
        return node;
    };
    const std::uint32_t hasResult = proc->Signature.ResultType ? 1 : 0;
    std::int32_t paramIndex = -1;
    for (std::size_t i = 0; !v && name != "RESULT" && i < proc->Signature.Params.size(); ++i)
        if (proc->Signature.Params[i].Name == name) {
            paramIndex = static_cast<std::int32_t>(i);
            break;
        }
    std::int32_t localIndex = -1;
    if (!v && paramIndex < 0) {
        const std::uint32_t h = NameHash(name);
        for (std::size_t i = 0; i < proc->Locals.size(); ++i)
            if (proc->Locals[i]->NameHash == h && proc->Locals[i]->Name == name) {
                localIndex = static_cast<std::int32_t>(i);
                break;
            }
    }
    std::int32_t globalIndex = -1;

    if (v) {
        // found as a member of a "with" context
    } else if (name == "RESULT") {
        if (!proc->Signature.ResultType) return FailNull(FParser, ecUnknownIdentifier, written);
        proc->ResultReferenced = true;
        v = variable(std::make_unique<TKsValueParamVar>(), 0);
        FParser.Next();
    } else if (paramIndex >= 0) {
        v = variable(std::make_unique<TKsValueParamVar>(), static_cast<std::uint32_t>(paramIndex) + hasResult);
        FParser.Next();
    } else if (localIndex >= 0) {
        proc->Locals[static_cast<std::size_t>(localIndex)]->Used = true;
        v = variable(std::make_unique<TKsValueLocalVar>(), static_cast<std::uint32_t>(localIndex));
        FParser.Next();
    } else if (TKsVar* global = FindGlobalVar(name, &globalIndex)) {
        global->Used = true;
        FParser.Next();
        if (BaseOf(ResolveTypeLink(global->VarType)) == BASE_NOTIFY_VARIANT) {
            // Its value lives in the host: reads and writes are calls.
            auto nameValue = NewValue(FindTypeByBase(BASE_STRING));
            nameValue->Str = global->DeclaredName;
            TKsParameters args;
            args.Add(MakeConstant(std::move(nameValue)));
            if (FParser.TokenKind() == TOK_ASSIGNMENT) {
                FParser.Next();
                std::unique_ptr<TKsValue> e = ReadExpression();
                if (!e) return nullptr;
                args.Add(std::move(e));
                const std::int32_t set = LookupProc("!NOTIFICATIONVARIANTSET");
                if (set < 0) return FailNull(FParser, ecUnknownIdentifier, written);
                return MakeCallNode(set, std::move(args));
            }
            const std::int32_t get = LookupProc("!NOTIFICATIONVARIANTGET");
            if (get < 0) return FailNull(FParser, ecUnknownIdentifier, written);
            v = MakeCallNode(get, std::move(args));
            if (!v) return nullptr;
        } else {
            v = variable(std::make_unique<TKsValueGlobalVar>(), static_cast<std::uint32_t>(globalIndex));
        }
    } else if (TKsType* type = LookupType(name)) {
        if (mode == DESIGNATOR_FOR) return FailNull(FParser, ecUnknownIdentifier, written);
        FParser.Next();
        v = ReadTypeReference(type, at.Pos, at.Row, at.Col);
    } else if (const std::int32_t procNo = LookupProc(name); procNo >= 0) {
        if (mode == DESIGNATOR_FOR) return FailNull(FParser, ecUnknownIdentifier, written);
        FParser.Next();
        v = MakeProcCall(procNo, nullptr);
    } else if (TKsConstant* constant = FindConstant(name)) {
        if (mode != DESIGNATOR_EXPRESSION) return FailNull(FParser, ecUnknownIdentifier, written);
        auto copy = NewValue(constant->Value->ValueType);
        CopyValue(*constant->Value, *copy);
        v = MakeConstant(std::move(copy));
        v->Position = at.Pos;
        v->Row = at.Row;
        v->Col = at.Col;
        FParser.Next();
    } else {
        return FailNull(FParser, ecUnknownIdentifier, written);
    }
    if (!v) return nullptr;

    // The selector chain, as long as a step applies.
    for (;;) {
        bool changed = false;
        v = ReadSelectors(std::move(v), changed);
        if (!v) return nullptr;
        if (!changed) return v;
    }
}

// TypeReference = TypeIdent [ "(" Expression ")" ] , a cast, or the type as a value.
std::unique_ptr<TKsValue> TKsPascalCompiler::ReadTypeReference(TKsType* type, std::uint32_t pos, std::uint32_t row,
                                                               std::uint32_t col) {
    const TTokenPlace at{pos, row, col};
    type = ResolveTypeLink(type);
    const TKsBaseType b = BaseOf(type);
    if (FParser.TokenKind() == TOK_OPEN_ROUND) {
        FParser.Next();
        std::unique_ptr<TKsValue> e = ReadExpression();
        if (!e) return nullptr;
        if (FParser.TokenKind() != TOK_CLOSE_ROUND) return FailNull(FParser, ecCloseRoundExpected);
        FParser.Next();
        TKsType* source = GetValueType(*e);
        const TKsBaseType sb = BaseOf(source);
        const bool objects = (b == BASE_CLASS || b == BASE_INTERFACE) && source &&
                             (sb == BASE_CLASS || sb == BASE_INTERFACE);
        if (objects && source != type) {
            if (!TypesCompatible(source, type, false)) return FailNull(FParser, ecTypeMismatch);
            std::int32_t castProc = -1;
            if (const auto* ct = dynamic_cast<const TKsClassType*>(source); ct && ct->Cls)
                castProc = ct->Cls->CastProc(type);
            else if (const auto* it = dynamic_cast<const TKsInterfaceType*>(source); it && it->Intf)
                castProc = it->Intf->CastProc(type);
            if (castProc < 0) return FailNull(FParser, ecTypeMismatch);
            TKsParameters args;
            args.Add(std::move(e));
            args.Add(U32Constant(static_cast<std::uint32_t>(MarkTypeUsed(type)->OutputTypeNo)));
            std::unique_ptr<TKsValue> call = MakeCallNode(castProc, std::move(args));
            if (call) static_cast<TKsValueProc&>(*call).ResultType = type;   // the routine is shared by every target
            return call;
        }
        if (!source || !TypesCompatible(type, source, true)) return FailNull(FParser, ecTypeMismatch);
        auto u = NewNode<TKsUnValueOp>(at);
        u->UnaryOp = UN_CONVERT;
        u->ResultType = MarkTypeUsed(type);
        u->Depth = e->Depth + 1;
        u->Operand = std::move(e);
        if (!CheckDepth(*u)) return nullptr;
        return u;
    }
    if (FParser.TokenKind() == TOK_PERIOD) {
        const auto* ct = dynamic_cast<const TKsClassType*>(type);
        if (!ct || !ct->Cls) return FailNull(FParser, ecClassTypeExpected);
        FParser.Next();
        auto* ctor = dynamic_cast<TKsClassItemConstructor*>(
            FParser.TokenKind() == TOK_IDENTIFIER ? ct->Cls->FindMethod(FParser.TokenText()) : nullptr);
        if (!ctor) return FailNull(FParser, ecUnknownIdentifier, FParser.RawToken());
        TKsCompileTimeClass* owner = ctor->OwnerClass ? ctor->OwnerClass : ct->Cls;
        const std::int32_t procNo = owner->MethodCallProc(*ctor);
        if (procNo < 0) return FailNull(FParser, ecUnknownIdentifier, FParser.RawToken());
        FParser.Next();
        std::unique_ptr<TKsValue> call =
            MakeProcCall(procNo, U32Constant(static_cast<std::uint32_t>(MarkTypeUsed(type)->OutputTypeNo)));
        if (call) static_cast<TKsValueProc&>(*call).ResultType = type;
        return call;
    }
    std::unique_ptr<TKsValue> v = TypeValueConstant(type);
    v->Position = at.Pos;
    v->Row = at.Row;
    v->Col = at.Col;
    return v;
}

// Selectors = { FieldsAndIndexes | ClassMember | InterfaceMember | DefaultProperty | ProcVarCall } .
std::unique_ptr<TKsValue> TKsPascalCompiler::ReadSelectors(std::unique_ptr<TKsValue> value, bool& changed) {
    TKsType* t = GetValueType(*value);
    const TKsBaseType b = BaseOf(t);
    const TKsTokenKind tok = FParser.TokenKind();
    const bool structured = !(b == BASE_CLASS || b == BASE_INTERFACE || IsVariantCode(b) || b == BASE_TYPE_VALUE);
    changed = true;
    if ((tok == TOK_PERIOD || tok == TOK_OPEN_BLOCK) && (!t || structured)) return ReadFieldsAndIndexes(std::move(value));
    if (b == BASE_CLASS && tok == TOK_PERIOD) {
        FParser.Next();
        if (FParser.TokenKind() != TOK_IDENTIFIER) return FailNull(FParser, ecIdentifierExpected);
        const auto* ct = static_cast<const TKsClassType*>(t);
        if (!ct->Cls) return FailNull(FParser, ecUnknownIdentifier, FParser.RawToken());
        return ReadClassMember(std::move(value), ct->Cls);
    }
    if ((b == BASE_INTERFACE || IsVariantCode(b)) && tok == TOK_PERIOD) return ReadInterfaceMember(std::move(value));
    if (tok == TOK_OPEN_ROUND || tok == TOK_DEREFERENCE) return ReadProcVarCall(std::move(value));
    if (b == BASE_CLASS && tok == TOK_OPEN_BLOCK) {
        const auto* ct = static_cast<const TKsClassType*>(t);
        return ReadDefaultProperty(std::move(value), ct->Cls);
    }
    changed = false;
    return value;
}

// FieldsAndIndexes = { "." Ident | "[" Expression { "," Expression } "]" } .
std::unique_ptr<TKsValue> TKsPascalCompiler::ReadFieldsAndIndexes(std::unique_ptr<TKsValue> value) {
    TKsType* t = GetValueType(*value);
    const TKsBaseType b = BaseOf(t);
    const bool period = FParser.TokenKind() == TOK_PERIOD;
    if (period ? b != BASE_RECORD : (b != BASE_STRING && b != BASE_DYN_ARRAY && b != BASE_STATIC_ARRAY))
        return FailNull(FParser, ecSemicolonExpected);
    if (b == BASE_STRING) return ReadStringElement(std::move(value));
    if (!IsVariableNode(*value)) {
        ReportErrorAt(ecVariableExpected, "", static_cast<std::int32_t>(value->Position), value->Row, value->Col);
        return nullptr;
    }
    auto& var = static_cast<TKsValueVar&>(*value);
    FParser.Next();
    if (period) {
        if (FParser.TokenKind() != TOK_IDENTIFIER) return FailNull(FParser, ecUnknownIdentifier, FParser.RawToken());
        const auto* rec = static_cast<const TKsRecordType*>(t);
        const std::int32_t field = rec->FindField(FParser.TokenText());
        if (field < 0) return FailNull(FParser, ecUnknownIdentifier, FParser.RawToken());
        auto sel = std::make_unique<TKsSubNumber>();
        sel->Number = static_cast<std::uint32_t>(field);
        sel->ItemType = ResolveTypeLink(rec->Fields[static_cast<std::size_t>(field)].FieldType);
        var.Selectors.push_back(std::move(sel));
        FParser.Next();
        return value;
    }
    std::unique_ptr<TKsValue> index = ReadExpression();
    if (!index) return nullptr;
    if (!IsIntegerCode(BaseOf(GetValueType(*index)))) return FailNull(FParser, ecTypeMismatch);
    const auto* array = static_cast<const TKsArrayType*>(t);
    const std::int32_t start = b == BASE_STATIC_ARRAY ? static_cast<const TKsStaticArrayType*>(t)->StartIndex : 0;
    std::unique_ptr<TKsSubItem> sel;
    if (index->Kind == TKsValueKind::Data) {
        bool ok;
        const std::int64_t n = ValueAsInt64(*static_cast<const TKsValueData&>(*index).Data, ok);
        auto number = std::make_unique<TKsSubNumber>();
        number->Number = static_cast<std::uint32_t>(n - start);
        sel = std::move(number);
    } else {
        auto computed = std::make_unique<TKsSubValue>();
        // A static array counts from its lower bound: the element number is
        // the index minus the bound, a LongInt. A plain Byte .. LongInt
        // variable over a bound of 0 already is the element number.
        const bool plain = IsVariableNode(*index) && static_cast<const TKsValueVar&>(*index).Selectors.empty() &&
                           BaseOf(GetValueType(*index)) <= BASE_S32;
        if (b == BASE_STATIC_ARRAY && !(start == 0 && plain)) {
            auto offset = NewValue(FindTypeByBase(BASE_S32));
            offset->S32 = start;
            auto sub = std::make_unique<TKsBinValueOp>();
            CopyPlace(*sub, *index);
            sub->BinaryOp = BIN_SUB;
            sub->ResultType = FindTypeByBase(BASE_S32);
            sub->Depth = index->Depth + 1;
            sub->Left = std::move(index);
            sub->Right = MakeConstant(std::move(offset));
            index = std::move(sub);
        }
        computed->IndexValue = std::move(index);
        sel = std::move(computed);
    }
    sel->ItemType = ResolveTypeLink(array->ElementType);
    var.Selectors.push_back(std::move(sel));
    if (FParser.TokenKind() != TOK_CLOSE_BLOCK) return FailNull(FParser, ecCloseBlockExpected);
    FParser.Next();
    value->Depth = VarDepth(var);
    if (!CheckDepth(*value)) return nullptr;
    return value;
}

// s[i] of a string: a call of StrGet, or of StrSet when ":=" follows.
// StringElement = Designator "[" Expression "]" , of a string value.
std::unique_ptr<TKsValue> TKsPascalCompiler::ReadStringElement(std::unique_ptr<TKsValue> value) {
    FParser.Next();
    std::unique_ptr<TKsValue> index = ReadExpression();
    if (!index) return nullptr;
    if (!IsIntegerCode(BaseOf(GetValueType(*index)))) return FailNull(FParser, ecTypeMismatch);
    if (FParser.TokenKind() != TOK_CLOSE_BLOCK) return FailNull(FParser, ecCloseBlockExpected);
    FParser.Next();
    TKsParameters args;
    if (FParser.TokenKind() == TOK_ASSIGNMENT) {
        FParser.Next();
        std::unique_ptr<TKsValue> c = ReadExpression();
        if (!c) return nullptr;
        if (BaseOf(GetValueType(*c)) != BASE_CHAR) return FailNull(FParser, ecTypeMismatch);
        const std::int32_t set = LookupProc("STRSET");
        if (set < 0) return FailNull(FParser, ecUnknownIdentifier, "StrSet");
        args.Add(std::move(c));
        args.Add(std::move(index));
        args.Add(std::move(value));
        return MakeCallNode(set, std::move(args));
    }
    // A string that is no variable is passed by value.
    const std::int32_t get = LookupProc(IsVariableNode(*value) ? "STRGET" : "STRGET2");
    if (get < 0) return FailNull(FParser, ecUnknownIdentifier, "StrGet");
    args.Add(std::move(value));
    args.Add(std::move(index));
    return MakeCallNode(get, std::move(args));
}

// A method or property of a class value, the current token its name.
// ClassMember = "." Ident [ Arguments ] , a method or a property.
std::unique_ptr<TKsValue> TKsPascalCompiler::ReadClassMember(std::unique_ptr<TKsValue> value, TKsCompileTimeClass* cls) {
    const std::string name = FParser.TokenText();
    if (TKsClassItemMethod* method = cls->FindMethod(name)) {
        TKsCompileTimeClass* owner = method->OwnerClass ? method->OwnerClass : cls;
        const std::int32_t procNo = owner->MethodCallProc(*method);
        if (procNo < 0) return FailNull(FParser, ecUnknownIdentifier, FParser.RawToken());
        FParser.Next();
        return MakeProcCall(procNo, std::move(value));
    }
    if (TKsClassItemProperty* prop = cls->FindProperty(name)) {
        FParser.Next();
        return ReadPropertyAccess(std::move(value), cls, prop);
    }
    return FailNull(FParser, ecUnknownIdentifier, FParser.RawToken());
}

// PropertyAccess = Ident [ "[" Expression { "," Expression } "]" ] [ ":=" Expression ] .
std::unique_ptr<TKsValue> TKsPascalCompiler::ReadPropertyAccess(std::unique_ptr<TKsValue> object,
                                                                TKsCompileTimeClass* cls, TKsClassItemProperty* prop) {
    TKsCompileTimeClass* owner = prop->OwnerClass ? prop->OwnerClass : cls;
    TKsParameters args;
    args.Add(std::move(object));
    if (!prop->Signature.Params.empty()) {
        if (FParser.TokenKind() != TOK_OPEN_BLOCK) return FailNull(FParser, ecOpenBlockExpected);
        if (!ReadArgumentList(args, true)) return nullptr;
    }
    std::int32_t procNo;
    if (FParser.TokenKind() == TOK_ASSIGNMENT) {
        procNo = owner->PropertyWriteProc(*prop);
        if (procNo < 0) return FailNull(FParser, ecReadOnlyProperty);
        FParser.Next();
        std::unique_ptr<TKsValue> e = ReadExpression();
        if (!e) return nullptr;
        args.Add(std::move(e));
    } else {
        procNo = owner->PropertyReadProc(*prop);
        if (procNo < 0) return FailNull(FParser, ecWriteOnlyProperty);
    }
    TKsParametersDecl* decl = ProcSignature(procNo);
    if (!decl) return FailNull(FParser, ecInternalError, "property");
    MarkSignatureUsed(*decl);
    auto call = std::make_unique<TKsValueProcNo>();
    CopyPlace(*call, *args.Items[0]->Value);
    call->ProcNo = procNo;
    call->ResultType = decl->ResultType;
    call->Parameters = std::move(args);
    if (!MatchArguments(call->Parameters, *decl, true)) return nullptr;
    call->Depth = CallDepth(*call);
    if (!CheckDepth(*call)) return nullptr;
    return call;
}

// DefaultProperty = "[" Expression { "," Expression } "]" , on a class value.
std::unique_ptr<TKsValue> TKsPascalCompiler::ReadDefaultProperty(std::unique_ptr<TKsValue> value,
                                                                 TKsCompileTimeClass* cls) {
    TKsClassItemProperty* prop = cls ? cls->FindProperty("") : nullptr;
    if (!prop) return FailNull(FParser, ecPeriodExpected);
    return ReadPropertyAccess(std::move(value), cls, prop);
}

// InterfaceMember = "." Ident [ Arguments ] .
std::unique_ptr<TKsValue> TKsPascalCompiler::ReadInterfaceMember(std::unique_ptr<TKsValue> value) {
    FParser.Next();
    if (FParser.TokenKind() != TOK_IDENTIFIER) return FailNull(FParser, ecIdentifierExpected);
    const std::string written = FParser.RawToken();
    if (BaseOf(GetValueType(*value)) == BASE_INTERFACE)
        // Interface methods are declared without names, so none is found.
        return FailNull(FParser, ecUnknownIdentifier, written);
    FParser.Next();
    return MakeLateBoundCall(std::move(value), written);
}

std::unique_ptr<TKsValue> TKsPascalCompiler::MakeLateBoundCall(std::unique_ptr<TKsValue> value,
                                                               const std::string& name) {
    auto* variantType = dynamic_cast<TKsVariantType*>(GetValueType(*value));
    if (!variantType) return FailNull(FParser, ecTypeMismatch);
    TKsParameters passed;
    if (!ReadArgumentList(passed, true)) return nullptr;
    bool assigning = false;
    if (FParser.TokenKind() == TOK_ASSIGNMENT) {
        FParser.Next();
        std::unique_ptr<TKsValue> e = ReadExpression();
        if (!e) return nullptr;
        passed.Add(std::move(e));
        assigning = true;
    }
    const std::int32_t procNo = variantType->LateBindingProcNo(*this);
    TKsType* selfType = variantType->LateBindingSelfType(*this);
    if (procNo < 0 || !selfType) return FailNull(FParser, ecUnknownIdentifier, "IDispatchInvoke");

    auto self = std::make_unique<TKsUnValueOp>();
    CopyPlace(*self, *value);
    self->UnaryOp = UN_CONVERT;
    self->ResultType = selfType;
    self->Depth = value->Depth + 1;
    self->Operand = std::move(value);
    auto flag = NewValue(BooleanTypeUsed());
    SetBooleanValue(*flag, assigning);
    auto member = NewValue(FindTypeByBase(BASE_STRING));
    member->Str = name;
    auto array = std::make_unique<TKsValueArray>();
    CopyPlace(*array, *self);
    std::uint32_t depth = 0;
    for (auto& p : passed.Items) {
        depth = std::max(depth, p->Value->Depth);
        array->Elements.push_back(std::move(p->Value));
    }
    array->Depth = depth + 1;

    TKsParameters args;
    args.Add(std::move(self));
    args.Add(MakeConstant(std::move(flag)));
    args.Add(MakeConstant(std::move(member)));
    args.Add(std::move(array));
    return MakeCallNode(procNo, std::move(args));
}

// ProcVarCall = ( Arguments | "^" ) , a call through a procedural value.
std::unique_ptr<TKsValue> TKsPascalCompiler::ReadProcVarCall(std::unique_ptr<TKsValue> value) {
    auto* procType = dynamic_cast<TKsProceduralType*>(GetValueType(*value));
    if (!procType) return FailNull(FParser, ecTypeMismatch);
    if (FParser.TokenKind() == TOK_DEREFERENCE) FParser.Next();
    MarkSignatureUsed(procType->ProcDecl);
    auto call = std::make_unique<TKsValueProcVal>();
    CopyPlace(*call, *value);
    call->ResultType = procType->ProcDecl.ResultType;
    call->ProcValue = std::move(value);
    if (!ReadArgumentList(call->Parameters, false)) return nullptr;
    if (!MatchArguments(call->Parameters, procType->ProcDecl, false)) return nullptr;
    call->Depth = CallDepth(*call);
    if (!CheckDepth(*call)) return nullptr;
    return call;
}

// ---------------------------------------------------------------------------
// Calls

std::unique_ptr<TKsValue> TKsPascalCompiler::MakeProcCall(std::int32_t procNo, std::unique_ptr<TKsValue> firstArgument) {
    TKsParametersDecl* decl = ProcSignature(procNo);
    if (!decl) return FailNull(FParser, ecInternalError, "call");
    MarkSignatureUsed(*decl);
    auto call = std::make_unique<TKsValueProcNo>();
    call->Position = FParser.Position();
    call->Row = FParser.Row();
    call->Col = FParser.Column();
    call->ProcNo = procNo;
    call->ResultType = decl->ResultType;
    const bool implicitFirst = firstArgument != nullptr;
    if (implicitFirst) {
        CopyPlace(*call, *firstArgument);
        call->Parameters.Add(std::move(firstArgument));
    }
    if (!ReadArgumentList(call->Parameters, false)) return nullptr;
    if (!MatchArguments(call->Parameters, *decl, implicitFirst)) return nullptr;
    call->Depth = CallDepth(*call);
    if (!CheckDepth(*call)) return nullptr;
    return call;
}

// Arguments = "(" [ Expression { "," Expression } ] ")" , or in "[" "]" where allowed.
bool TKsPascalCompiler::ReadArgumentList(TKsParameters& params, bool bracketsAllowed) {
    const TKsTokenKind open = FParser.TokenKind();
    if (open != TOK_OPEN_ROUND && !(bracketsAllowed && open == TOK_OPEN_BLOCK)) return true;
    const TKsTokenKind close = open == TOK_OPEN_ROUND ? TOK_CLOSE_ROUND : TOK_CLOSE_BLOCK;
    FParser.Next();
    if (FParser.TokenKind() == close) {
        FParser.Next();
        return true;
    }
    for (;;) {
        std::unique_ptr<TKsValue> e = ReadExpression();
        if (!e) return false;
        params.Add(std::move(e));
        if (FParser.TokenKind() == TOK_COMMA) {
            FParser.Next();
            continue;
        }
        if (FParser.TokenKind() != close) return Fail(FParser, ecCommaExpected);
        FParser.Next();
        return true;
    }
}

bool TKsPascalCompiler::MatchArguments(TKsParameters& params, const TKsParametersDecl& decl, bool implicitFirst) {
    std::size_t next = implicitFirst ? 1 : 0;
    for (const TKsParameterDecl& p : decl.Params) {
        if (next >= params.Count()) return Fail(FParser, ecInvalidnumberOfParameters);
        TKsParameter& arg = *params.Items[next++];
        arg.Mode = p.Mode;
        arg.TargetType = p.ParamType;
        if (p.Mode == PARAM_VALUE) continue;
        const TKsValue& v = *arg.Value;
        if (!IsVariableNode(v))
            return ReportErrorAt(ecVariableExpected, "", static_cast<std::int32_t>(v.Position), v.Row, v.Col), false;
        if (!SameVarType(GetValueType(v), p.ParamType))
            return ReportErrorAt(ecTypeMismatch, "", static_cast<std::int32_t>(v.Position), v.Row, v.Col), false;
    }
    if (next < params.Count()) return Fail(FParser, ecInvalidnumberOfParameters);
    if (implicitFirst && params.Count() > 0) {
        params.Items[0]->Mode = PARAM_VALUE;
        params.Items[0]->TargetType = nullptr;
    }
    return true;
}

// ---------------------------------------------------------------------------

TKsType* TKsPascalCompiler::BooleanTypeUsed() { return MarkTypeUsed(BooleanType); }

}  // namespace korvex::ks
