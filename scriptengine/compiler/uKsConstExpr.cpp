// Constant expressions: the grammar, the operation tree, its evaluation, the
// folding of one operator on two compile-time values, and the literal
// readers that the expression compiler uses as well.
#include "scriptengine/compiler/uKsConstExpr.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>

#include "scriptengine/compiler/uKsCompilation.h"

namespace korvex::ks {

namespace {

constexpr const char* kTooDeep = "Expression nested too deeply";
constexpr const char* kTooLong = "Constant too long";

TKsBaseType BaseOf(const TKsType* type) {
    const TKsType* t = ResolveTypeLink(type);
    return t ? t->BaseType : BASE_TYPE_LINK;
}

void Place(TConstOperation& node, const TKsPascalParser& parser) {
    node.Position = parser.Position();
    node.Row = parser.Row();
    node.Col = parser.Column();
}

// Frees a tree by a loop: every node dies with its children already taken.
void FreeChildren(TConstOperation& node) {
    std::vector<std::unique_ptr<TConstOperation>> pending;
    node.TakeChildren(pending);
    while (!pending.empty()) {
        std::unique_ptr<TConstOperation> n = std::move(pending.back());
        pending.pop_back();
        n->TakeChildren(pending);
    }
}

struct Nesting {
    explicit Nesting(int& n) : Count(n) { ++Count; }
    ~Nesting() { --Count; }
    int& Count;
};

// A scaled currency amount, rounded to the nearest; false when it leaves 64 bits.
bool ScaledCurrency(long double scaled, std::int64_t& out) {
    const long double r = std::nearbyint(scaled);
    if (!(r >= -9223372036854775808.0L && r < 9223372036854775808.0L)) return false;
    out = static_cast<std::int64_t>(r);
    return true;
}

// Stores a real result at the value's own precision; false on overflow or NaN.
bool StoreReal(CompileValue& value, TKsBaseType base, long double r) {
    if (!std::isfinite(r)) return false;
    switch (base) {
        case BASE_SINGLE:
            if (std::fabs(r) > FLT_MAX) return false;
            value.Single = static_cast<float>(r);
            return true;
        case BASE_DOUBLE:
            if (std::fabs(r) > DBL_MAX) return false;
            value.Double = static_cast<double>(r);
            return true;
        default:
            value.Extended = r;
            return true;
    }
}

template <class T>
bool Compare(TKsBinaryOp op, const T& a, const T& b, bool& result) {
    switch (op) {
        case BIN_GE: result = a >= b; return true;
        case BIN_LE: result = a <= b; return true;
        case BIN_GT: result = a > b; return true;
        case BIN_LT: result = a < b; return true;
        case BIN_EQ: result = a == b; return true;
        case BIN_NE: result = !(a == b); return true;
        default: return false;
    }
}

bool IsComparison(TKsBinaryOp op) { return op >= BIN_GE && op <= BIN_NE; }

// A real literal that from_chars could not hold: true when it is too large
// (rather than too small, which reads as 0). The magnitude is the position of
// the first significant digit plus the exponent.
bool RealLiteralOverflows(std::string_view text) {
    std::int64_t position = 0;   // decimal exponent of the first significant digit, plus one
    bool seenPoint = false, significant = false;
    std::size_t i = 0;
    for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
        const char c = text[i];
        if (c == '.') {
            seenPoint = true;
            continue;
        }
        if (c == '0' && !significant) {
            if (seenPoint) --position;
            continue;
        }
        if (!significant) significant = true;
        if (!seenPoint) ++position;
    }
    if (!significant) return false;
    std::int64_t exponent = 0;
    if (i < text.size()) {
        ++i;
        const bool negative = i < text.size() && text[i] == '-';
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        for (; i < text.size(); ++i)
            if (exponent < 100000000) exponent = exponent * 10 + (text[i] - '0');
        if (negative) exponent = -exponent;
    }
    return position + exponent > 0;
}

}  // namespace

TUnConstOperation::~TUnConstOperation() { FreeChildren(*this); }

void TUnConstOperation::TakeChildren(std::vector<std::unique_ptr<TConstOperation>>& into) {
    if (Operand) into.push_back(std::move(Operand));
}

TBinConstOperation::~TBinConstOperation() { FreeChildren(*this); }

void TBinConstOperation::TakeChildren(std::vector<std::unique_ptr<TConstOperation>>& into) {
    if (Left) into.push_back(std::move(Left));
    if (Right) into.push_back(std::move(Right));
}

// ---------------------------------------------------------------------------
// Grammar

// ConstExpression = ConstRelation , evaluated.
std::unique_ptr<CompileValue> TKsCompilation::ReadConstExpression(TKsPascalParser& parser) {
    std::unique_ptr<TConstOperation> tree = ReadConstRelation(parser);
    if (!tree) return nullptr;
    return EvaluateConst(*tree, parser);
}

namespace {

// One left-associative precedence level: operands read by `next`, joined into
// a left-deep tree by a loop.
template <std::size_t N, class Next>
std::unique_ptr<TConstOperation> ReadChain(TKsPascalParser& parser, const TKsOperatorToken (&level)[N], Next next) {
    std::unique_ptr<TConstOperation> left = next();
    if (!left) return nullptr;
    while (const TKsOperatorToken* o = FindOperatorToken(level, parser.TokenKind(), false)) {
        auto node = std::make_unique<TBinConstOperation>();
        Place(*node, parser);
        node->Operator = o->Op;
        parser.Next();
        std::unique_ptr<TConstOperation> right = next();
        if (!right) return nullptr;
        node->Left = std::move(left);
        node->Right = std::move(right);
        left = std::move(node);
    }
    return left;
}

}  // namespace

// ConstRelation = ConstSimple { ( "=" | "<>" | "<" | ">" | "<=" | ">=" ) ConstSimple } .
std::unique_ptr<TConstOperation> TKsCompilation::ReadConstRelation(TKsPascalParser& parser) {
    return ReadChain(parser, kKsRelationOps, [&] { return ReadConstSimple(parser); });
}

// ConstSimple = ConstTerm { ( "+" | "-" | "or" | "xor" ) ConstTerm } .
std::unique_ptr<TConstOperation> TKsCompilation::ReadConstSimple(TKsPascalParser& parser) {
    return ReadChain(parser, kKsAddOps, [&] { return ReadConstTerm(parser); });
}

// ConstTerm = ConstFactor { ( "*" | "/" | "div" | "mod" | "shl" | "shr" | "and" ) ConstFactor } .
std::unique_ptr<TConstOperation> TKsCompilation::ReadConstTerm(TKsPascalParser& parser) {
    return ReadChain(parser, kKsMulOps, [&] { return ReadConstFactor(parser); });
}

// ConstFactor = Number | String | ConstIdent | "(" ConstRelation ")" | "-" ConstTerm | "not" ConstFactor .
std::unique_ptr<TConstOperation> TKsCompilation::ReadConstFactor(TKsPascalParser& parser) {
    TConstOperation where;
    Place(where, parser);
    auto placed = [&where](auto node) {
        node->Position = where.Position;
        node->Row = where.Row;
        node->Col = where.Col;
        return node;
    };
    auto leaf = [&](std::unique_ptr<CompileValue> v) -> std::unique_ptr<TConstOperation> {
        if (!v) return nullptr;
        auto node = placed(std::make_unique<TConstData>());
        node->Value = std::move(v);
        return node;
    };
    switch (parser.TokenKind()) {
        case TOK_REAL: return leaf(ReadRealLiteral(parser));
        case TOK_INTEGER:
        case TOK_HEX_INTEGER: return leaf(ReadIntegerLiteral(parser));
        case TOK_STRING:
        case TOK_CHAR: return leaf(ReadStringLiteral(parser));
        case TOK_IDENTIFIER: {
            const TKsConstant* c = FindConstant(parser.TokenText());
            if (!c || !c->Value) return FailNull(parser, ecUnknownIdentifier);
            parser.Next();
            return leaf(std::make_unique<CompileValue>(*c->Value));
        }
        default: break;
    }
    const TKsTokenKind token = parser.TokenKind();
    if (token != TOK_OPEN_ROUND && token != TOK_MINUS && token != TOK_NOT) return FailNull(parser, ecSyntaxError);
    Nesting level(FConstNesting);
    if (FConstNesting > MAX_CONST_NESTING) return FailNull(parser, ecCustomError, kTooDeep);
    parser.Next();
    if (token == TOK_OPEN_ROUND) {
        std::unique_ptr<TConstOperation> inner = ReadConstRelation(parser);
        if (!inner) return nullptr;
        if (parser.TokenKind() != TOK_CLOSE_ROUND) return FailNull(parser, ecCloseRoundExpected);
        parser.Next();
        return inner;
    }
    auto node = placed(std::make_unique<TUnConstOperation>());
    // "-" applies to the whole term after it, "not" to one factor.
    node->Operator = token == TOK_MINUS ? UN_NEG : UN_NOT;
    node->Operand = token == TOK_MINUS ? ReadConstTerm(parser) : ReadConstFactor(parser);
    if (!node->Operand) return nullptr;
    return node;
}

// ---------------------------------------------------------------------------
// Evaluation

std::unique_ptr<CompileValue> TKsCompilation::EvaluateConst(const TConstOperation& root, TKsPascalParser& parser) {
    struct Frame {
        const TConstOperation* Node;
        int Stage;
    };
    std::vector<Frame> frames{{&root, 0}};
    std::vector<std::unique_ptr<CompileValue>> values;
    while (!frames.empty()) {
        const TConstOperation* node = frames.back().Node;
        const int stage = frames.back().Stage;
        if (const auto* d = dynamic_cast<const TConstData*>(node)) {
            if (!d->Value) return FailNull(parser, ecInternalError, "constant");
            auto v = std::make_unique<CompileValue>(*d->Value);
            // A one-character string constant is a Char.
            if (BaseOf(v->ValueType) == BASE_STRING && v->Str.size() == 1) {
                const auto ch = static_cast<std::uint8_t>(v->Str[0]);
                InitValue(*v, FindTypeByBase(BASE_CHAR));
                v->U8 = ch;
            }
            values.push_back(std::move(v));
            frames.pop_back();
        } else if (const auto* u = dynamic_cast<const TUnConstOperation*>(node)) {
            if (!u->Operand) return FailNull(parser, ecInternalError, "constant");
            if (stage == 0) {
                frames.back().Stage = 1;
                frames.push_back({u->Operand.get(), 0});
                continue;
            }
            if (!FoldUnary(u->Operator, *values.back(), parser)) return nullptr;
            frames.pop_back();
        } else if (const auto* b = dynamic_cast<const TBinConstOperation*>(node)) {
            if (!b->Left || !b->Right) return FailNull(parser, ecInternalError, "constant");
            if (stage < 2) {
                frames.back().Stage = stage + 1;
                frames.push_back({stage == 0 ? b->Left.get() : b->Right.get(), 0});
                continue;
            }
            std::unique_ptr<CompileValue> right = std::move(values.back());
            values.pop_back();
            if (!FoldBinary(b->Operator, *values.back(), *right, parser)) return nullptr;
            frames.pop_back();
        } else {
            return FailNull(parser, ecInternalError, "constant");
        }
    }
    return std::move(values.back());
}

bool TKsCompilation::FoldUnary(TKsUnaryOp op, CompileValue& value, TKsPascalParser& parser) {
    const TKsBaseType base = BaseOf(value.ValueType);
    if (!IsIntegerCode(base) || (op != UN_NOT && op != UN_NEG)) return Fail(parser, ecTypeMismatch);
    bool ok;
    const std::int64_t n = ValueAsInt64(value, ok);
    if (op == UN_NOT) return SetIntegerValue(value, static_cast<std::int64_t>(~static_cast<std::uint64_t>(n)));
    // As at run time, in a type with room for the sign; but -2147483648 is a
    // LongInt, though its literal is a LongWord.
    const std::int64_t r = static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(n));
    const TKsBaseType code =
        base == BASE_U32 && r == std::numeric_limits<std::int32_t>::min() ? BASE_S32 : IntegerNegationCode(base);
    if (code != base) InitValue(value, FindTypeByBase(code));
    return SetIntegerValue(value, r);
}

// ---------------------------------------------------------------------------
// Folding

void TKsCompilation::SetBooleanResult(CompileValue& value, bool flag) {
    InitValue(value, BooleanType ? BooleanType : FindTypeByBase(BASE_U8));
    SetBooleanValue(value, flag);
}

bool TKsCompilation::FoldBinary(TKsBinaryOp op, CompileValue& left, const CompileValue& right) {
    if (Parser) return FoldBinary(op, left, right, *Parser);
    TKsPascalParser quiet;
    return FoldBinary(op, left, right, quiet);
}

bool TKsCompilation::FoldBinary(TKsBinaryOp op, CompileValue& left, const CompileValue& right,
                                TKsPascalParser& parser) {
    try {
        TKsType* lt = ResolveTypeLink(left.ValueType);
        TKsType* rt = ResolveTypeLink(right.ValueType);
        if (!lt || !rt) return Fail(parser, ecTypeMismatch);
        if (op == BIN_IN) {
            const auto* set = dynamic_cast<const TKsSetType*>(rt);
            if (!set || ResolveTypeLink(set->MemberType) != lt) return Fail(parser, ecTypeMismatch);
            bool ok;
            const std::int64_t member = ValueAsInt64(left, ok);
            if (!ok) return Fail(parser, ecTypeMismatch);
            SetBooleanResult(left, SetValueTest(right, member));
            return true;
        }
        if (IsRealCode(rt->BaseType) && IsIntegerCode(lt->BaseType)) {
            if (!ConvertToReal(left, rt)) return Fail(parser, ecMathError);
            lt = rt;
        }
        if (IsIntegerCode(lt->BaseType) && IsIntegerCode(rt->BaseType)) {
            // As at run time: in a type wide enough for both sides.
            const TKsBaseType code = op == BIN_SHL || op == BIN_SHR ? IntegerShiftCode(lt->BaseType)
                                                                    : IntegerOperationCode(lt->BaseType, rt->BaseType);
            if (code != lt->BaseType) {
                bool ok;
                const std::int64_t n = ValueAsInt64(left, ok);
                lt = code == rt->BaseType ? rt : FindTypeByBase(code);
                InitValue(left, lt);
                SetIntegerValue(left, n);
            }
        }
        switch (lt->BaseType) {
            case BASE_STRING:
            case BASE_CHAR:
            case BASE_WIDE_STRING:
            case BASE_WIDE_CHAR: return FoldTexts(op, left, right, parser);
            case BASE_SET: return FoldSets(op, left, right, parser);
            default: return FoldNumbers(op, left, right, parser);
        }
    } catch (const std::exception& e) {
        // The message is the trace: the compilation fails with it.
        return Fail(parser, ecInternalError, e.what());
    }
}

bool TKsCompilation::FoldNumbers(TKsBinaryOp op, CompileValue& left, const CompileValue& right,
                                 TKsPascalParser& parser) {
    const TKsBaseType lb = BaseOf(left.ValueType);
    bool ok = false;
    bool flag = false;

    if (lb == BASE_SINGLE || lb == BASE_DOUBLE || lb == BASE_EXTENDED || lb == BASE_CURRENCY) {
        const long double b = ValueAsReal(right, ok);
        if (!ok) return Fail(parser, ecTypeMismatch);
        if (lb == BASE_CURRENCY) {
            const auto a = static_cast<long double>(left.Currency);
            if (IsComparison(op)) {
                Compare(op, a, b * 10000.0L, flag);
                SetBooleanResult(left, flag);
                return true;
            }
            long double scaled;
            switch (op) {
                case BIN_ADD: scaled = a + b * 10000.0L; break;
                case BIN_SUB: scaled = a - b * 10000.0L; break;
                case BIN_MUL: scaled = a * b; break;
                case BIN_DIV:
                    if (b == 0) return Fail(parser, ecDivideByZero);
                    scaled = a / b;
                    break;
                default: return Fail(parser, ecTypeMismatch);
            }
            if (!ScaledCurrency(scaled, left.Currency)) return Fail(parser, ecMathError);
            return true;
        }
        const long double a = ValueAsReal(left, ok);
        if (IsComparison(op)) {
            Compare(op, a, b, flag);   // a NaN is unordered: not equal
            SetBooleanResult(left, flag);
            return true;
        }
        long double r;
        switch (op) {
            case BIN_ADD: r = a + b; break;
            case BIN_SUB: r = a - b; break;
            case BIN_MUL: r = a * b; break;
            case BIN_DIV:
                if (b == 0) return Fail(parser, ecDivideByZero);
                r = a / b;
                break;
            default: return Fail(parser, ecTypeMismatch);
        }
        if (!StoreReal(left, lb, r)) return Fail(parser, ecMathError);
        return true;
    }

    const bool isEnum = lb == BASE_ENUM;
    if (!IsIntegerCode(lb) && !isEnum) return Fail(parser, ecTypeMismatch);
    // Enumerations (Boolean too) add, subtract, combine bits and compare for
    // equality only.
    if (isEnum && op != BIN_ADD && op != BIN_SUB && op != BIN_AND && op != BIN_OR && op != BIN_XOR &&
        op != BIN_EQ && op != BIN_NE)
        return Fail(parser, ecTypeMismatch);

    // Both operands as 64-bit numbers read the way the left's type reads them:
    // zero-extended for the unsigned kinds, sign-extended for the signed ones.
    const bool wide = lb == BASE_S64;
    const bool isUnsigned = IsUnsignedCode(lb) || isEnum;
    std::int64_t a, b;
    bool leftOk;
    if (wide) {
        a = ValueAsInt64(left, leftOk);
        b = ValueAsInt64(right, ok);
    } else if (isUnsigned) {
        a = ValueAsUInt(left, leftOk);
        b = ValueAsUInt(right, ok);
    } else {
        a = ValueAsInt(left, leftOk);
        b = ValueAsInt(right, ok);
    }
    if (!ok || !leftOk) return Fail(parser, ecTypeMismatch);

    if (IsComparison(op)) {
        Compare(op, a, b, flag);
        SetBooleanResult(left, flag);
        return true;
    }
    // Wrapping arithmetic, computed unsigned; SetIntegerValue cuts the result
    // to the left's width.
    const auto ua = static_cast<std::uint64_t>(a);
    const auto ub = static_cast<std::uint64_t>(b);
    std::uint64_t r;
    switch (op) {
        case BIN_ADD: r = ua + ub; break;
        case BIN_SUB: r = ua - ub; break;
        case BIN_MUL: r = ua * ub; break;
        case BIN_DIV:
        case BIN_MOD: {
            if (b == 0) return Fail(parser, ecDivideByZero);
            // The one quotient that does not fit its width traps in hardware.
            const std::int64_t lowest =
                wide ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int32_t>::min();
            if (!isUnsigned && (wide || lb == BASE_S32) && a == lowest && b == -1) return Fail(parser, ecMathError);
            if (isUnsigned)
                r = op == BIN_DIV ? ua / ub : ua % ub;
            else
                r = static_cast<std::uint64_t>(op == BIN_DIV ? a / b : a % b);
            break;
        }
        case BIN_SHL:
        case BIN_SHR:
            if (wide) {
                if (b < 0 || b >= 64)
                    r = 0;
                else
                    r = op == BIN_SHL ? ua << b : ua >> b;
            } else {
                // 32 bits and narrower: the count's low five bits, the value
                // as its 32 bits (narrow signed kinds widened with their sign).
                const unsigned count = static_cast<unsigned>(ub & 31);
                const auto v32 = static_cast<std::uint32_t>(ua);
                r = op == BIN_SHL ? static_cast<std::uint32_t>(v32 << count) : v32 >> count;
            }
            break;
        case BIN_AND: r = ua & ub; break;
        case BIN_OR: r = ua | ub; break;
        case BIN_XOR: r = ua ^ ub; break;
        default: return Fail(parser, ecTypeMismatch);
    }
    return SetIntegerValue(left, static_cast<std::int64_t>(r)) || Fail(parser, ecTypeMismatch);
}

bool TKsCompilation::FoldTexts(TKsBinaryOp op, CompileValue& left, const CompileValue& right,
                               TKsPascalParser& parser) {
    const TKsBaseType lb = BaseOf(left.ValueType);
    const TKsBaseType rb = BaseOf(right.ValueType);
    bool ok = false;
    // 8-bit text meets wide text in wide characters: the 8-bit form would turn
    // every character it cannot hold into "?".
    const bool wide = lb == BASE_WIDE_STRING || lb == BASE_WIDE_CHAR || rb == BASE_WIDE_STRING || rb == BASE_WIDE_CHAR;
    if (!wide) {
        const std::string b = ValueAsString(right, ok);
        if (!ok) return Fail(parser, ecTypeMismatch);
        if (IsComparison(op)) {
            bool flag = false;
            Compare(op, ValueAsString(left, ok), b, flag);
            SetBooleanResult(left, flag);
            return true;
        }
        if (op != BIN_ADD) return Fail(parser, ecTypeMismatch);
        if (lb == BASE_CHAR) {
            // Char + text is a new string value.
            const auto ch = static_cast<char>(left.U8);
            InitValue(left, FindTypeByBase(BASE_STRING));
            left.Str.assign(1, ch);
        }
        if (left.Str.size() + b.size() > MAX_CONSTANT_BYTES) return Fail(parser, ecCustomError, kTooLong);
        left.Str += b;
        return true;
    }
    const std::u16string b = ValueAsWideString(right, ok);
    if (!ok) return Fail(parser, ecTypeMismatch);
    if (IsComparison(op)) {
        bool flag = false;
        Compare(op, ValueAsWideString(left, ok), b, flag);
        SetBooleanResult(left, flag);
        return true;
    }
    if (op != BIN_ADD) return Fail(parser, ecTypeMismatch);
    if (lb != BASE_WIDE_STRING) {
        // Char, string or WideChar + wide text is a new wide string value.
        std::u16string a = ValueAsWideString(left, ok);
        InitValue(left, FindTypeByBase(BASE_WIDE_STRING));
        left.WideStr = std::move(a);
    }
    if ((left.WideStr.size() + b.size()) * 2 > MAX_CONSTANT_BYTES) return Fail(parser, ecCustomError, kTooLong);
    left.WideStr += b;
    return true;
}

bool TKsCompilation::FoldSets(TKsBinaryOp op, CompileValue& left, const CompileValue& right,
                              TKsPascalParser& parser) {
    if (ResolveTypeLink(left.ValueType) != ResolveTypeLink(right.ValueType)) return Fail(parser, ecTypeMismatch);
    bool flag = false;
    switch (op) {
        case BIN_ADD: ConstSetUnion(left.Str, right.Str); return true;
        case BIN_SUB: ConstSetDifference(left.Str, right.Str); return true;
        case BIN_MUL: ConstSetIntersection(left.Str, right.Str); return true;
        case BIN_GE: flag = ConstSetSubset(right.Str, left.Str); break;
        case BIN_LE: flag = ConstSetSubset(left.Str, right.Str); break;
        case BIN_EQ: flag = ConstSetEqual(left.Str, right.Str); break;
        case BIN_NE: flag = !ConstSetEqual(left.Str, right.Str); break;
        default: return Fail(parser, ecTypeMismatch);
    }
    SetBooleanResult(left, flag);
    return true;
}

// ---------------------------------------------------------------------------
// Literals

// IntegerLiteral = Digits | "$" HexDigits .
std::unique_ptr<CompileValue> TKsCompilation::ReadIntegerLiteral(TKsPascalParser& parser) {
    const bool hex = parser.TokenKind() == TOK_HEX_INTEGER;
    if (!hex && parser.TokenKind() != TOK_INTEGER) return FailNull(parser, ecSyntaxError);
    const std::string& text = parser.TokenText();
    const std::string_view digits = hex ? std::string_view(text).substr(1) : std::string_view(text);
    if (digits.empty()) return FailNull(parser, ecSyntaxError);   // a "$" alone
    const std::uint64_t base = hex ? 16 : 10;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::uint64_t n = 0;
    for (char c : digits) {
        const std::uint64_t d = c <= '9' ? static_cast<std::uint64_t>(c - '0') : static_cast<std::uint64_t>((c | 0x20) - 'a' + 10);
        if (n > (kMax - d) / base) return FailNull(parser, ecMathError);
        n = n * base + d;
    }
    const TKsBaseType code = n < (1ull << 31) ? BASE_S32 : n < (1ull << 32) ? BASE_U32 : BASE_S64;
    auto v = NewValue(FindTypeByBase(code));
    SetIntegerValue(*v, static_cast<std::int64_t>(n));
    parser.Next();
    return v;
}

// RealLiteral = Digits "." Digits [ "E" [ "+" | "-" ] Digits ] .
std::unique_ptr<CompileValue> TKsCompilation::ReadRealLiteral(TKsPascalParser& parser) {
    if (parser.TokenKind() != TOK_REAL) return FailNull(parser, ecSyntaxError);
    const std::string& text = parser.TokenText();
    long double x = 0;
    try {
        x = ParseFloat(text);
    } catch (const Exception&) {
        // The tokenizer only makes well-formed numbers, so ParseFloat refused
        // one out of range: too large is an error, too small is 0.
        if (RealLiteralOverflows(text)) return FailNull(parser, ecMathError);
        x = 0;
    }
    if (!std::isfinite(x)) return FailNull(parser, ecMathError);
    auto v = NewValue(FindTypeByBase(BASE_EXTENDED));
    v->Extended = x;
    parser.Next();
    return v;
}

// StringLiteral = ( QuotedText | "#" Number ) { QuotedText | "#" Number } .
std::unique_ptr<CompileValue> TKsCompilation::ReadStringLiteral(TKsPascalParser& parser) {
    std::string narrow;
    std::u16string wide;
    bool isWide = false;
    if (parser.TokenKind() != TOK_STRING && parser.TokenKind() != TOK_CHAR) return FailNull(parser, ecSyntaxError);
    while (parser.TokenKind() == TOK_STRING || parser.TokenKind() == TOK_CHAR) {
        const std::string& text = parser.TokenText();
        if (parser.TokenKind() == TOK_STRING) {
            // Between the outer quotes; a doubled quote stands for one.
            std::string inner;
            inner.reserve(text.size());
            for (std::size_t i = 1; i + 1 < text.size(); ++i) {
                inner += text[i];
                if (text[i] == '\'') ++i;
            }
            wide += AnsiToWide(inner);
            narrow += inner;
        } else {
            const bool hex = text.size() > 1 && text[1] == '$';
            const std::string_view digits = std::string_view(text).substr(hex ? 2 : 1);
            std::uint32_t code = 0;
            bool tooLarge = false;
            for (char c : digits) {
                const std::uint32_t d = c <= '9' ? static_cast<std::uint32_t>(c - '0') : static_cast<std::uint32_t>((c | 0x20) - 'a' + 10);
                code = code * (hex ? 16 : 10) + d;
                if (code > 0xFFFF) {
                    tooLarge = true;
                    break;
                }
            }
            if (digits.empty() || tooLarge) return FailNull(parser, ecCharError);
            if (code > 255) isWide = true;
            wide += static_cast<char16_t>(code);
            narrow += static_cast<char>(code & 0xFF);
        }
        if ((isWide ? wide.size() * 2 : narrow.size()) > MAX_CONSTANT_BYTES) return FailNull(parser, ecCustomError, kTooLong);
        parser.Next();
    }
    std::unique_ptr<CompileValue> v;
    if (isWide) {
        if (wide.size() == 1) {
            v = NewValue(FindTypeByBase(BASE_WIDE_CHAR));
            v->U16 = static_cast<std::uint16_t>(wide[0]);
        } else {
            v = NewValue(FindTypeByBase(BASE_WIDE_STRING));
            v->WideStr = std::move(wide);
        }
    } else if (narrow.size() == 1) {
        v = NewValue(FindTypeByBase(BASE_CHAR));
        v->U8 = static_cast<std::uint8_t>(narrow[0]);
    } else {
        v = NewValue(FindTypeByBase(BASE_STRING));
        v->Str = std::move(narrow);
    }
    return v;
}

}  // namespace korvex::ks
