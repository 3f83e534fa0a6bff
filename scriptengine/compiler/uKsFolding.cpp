// Constant folding of expression trees (operators and conversions whose
// operands are constants), and the warnings about Boolean constants in
// "and" and "or".
#include <limits>

#include "scriptengine/compiler/uKsExpressions.h"
#include "scriptengine/compiler/uKsOperandKinds.h"

namespace korvex::ks {

using namespace operand;

void TKsPascalCompiler::WarnBooleanConstant(const TKsBinValueOp& op) {
    TKsType* lt = GetValueType(*op.Left);
    if (!lt || lt != GetValueType(*op.Right) || !IsBooleanType(lt)) return;
    auto report = [&](const TKsValue& constant, bool isLeft) {
        if (constant.Kind != TKsValueKind::Data) return;
        bool ok;
        const bool flag = ValueAsInt64(*static_cast<const TKsValueData&>(constant).Data, ok) != 0;
        if (!ok) return;
        std::uint8_t kind;
        std::string param;
        if (op.BinaryOp == BIN_AND) {
            kind = flag ? wkIsNotNeeded : wkCalculationAlwaysEvaluatesTo;
            param = flag ? (isLeft ? "\"True and\"" : "\"and True\"") : "False";
        } else {
            kind = flag ? wkCalculationAlwaysEvaluatesTo : wkIsNotNeeded;
            param = flag ? "True" : (isLeft ? "\"False or\"" : "\"or False\"");
        }
        if (TKsPascalCompilerMessage* m = ReportWarning("", kind, param)) {
            m->Position = op.Left->Position;
            m->Row = op.Left->Row;
            m->Col = op.Left->Col;
        }
    };
    report(*op.Left, true);
    report(*op.Right, false);
}

bool TKsPascalCompiler::FoldUnaryConstant(TKsUnValueOp& op, CompileValue& value) {
    TKsType* t = ResolveTypeLink(value.ValueType);
    const TKsBaseType b = BaseOf(t);
    if (op.UnaryOp == UN_NOT) {
        if (IsIntegerCode(b)) return FoldUnary(UN_NOT, value, FParser);
        if (IsBooleanType(t)) {
            bool ok;
            SetBooleanValue(value, ValueAsInt64(value, ok) == 0);
            return true;
        }
        return Fail(FParser, ecTypeMismatch);
    }
    if (IsIntegerCode(b)) return FoldUnary(UN_NEG, value, FParser);
    switch (b) {
        case BASE_SINGLE: value.Single = -value.Single; return true;
        case BASE_DOUBLE: value.Double = -value.Double; return true;
        case BASE_EXTENDED: value.Extended = -value.Extended; return true;
        case BASE_CURRENCY:
            if (value.Currency == std::numeric_limits<std::int64_t>::min()) return Fail(FParser, ecMathError);
            value.Currency = -value.Currency;
            return true;
        default: return Fail(FParser, ecTypeMismatch);
    }
}

bool TKsPascalCompiler::FoldConstants(std::unique_ptr<TKsValue>& place) {
    TKsValue& node = *place;
    auto constantOf = [](const std::unique_ptr<TKsValue>& v) -> CompileValue* {
        return v && v->Kind == TKsValueKind::Data ? static_cast<TKsValueData&>(*v).Data.get() : nullptr;
    };
    auto replaceBy = [&](std::unique_ptr<CompileValue> value) {
        auto d = std::make_unique<TKsValueData>();
        CopyPlace(*d, node);
        d->Data = std::move(value);
        place = std::move(d);
    };
    if (node.Kind == TKsValueKind::BinOp) {
        auto& op = static_cast<TKsBinValueOp&>(node);
        if (!FoldConstants(op.Left) || !FoldConstants(op.Right)) return false;
        CompileValue* l = constantOf(op.Left);
        CompileValue* r = constantOf(op.Right);
        if (!l || !r || op.BinaryOp == BIN_AS || op.BinaryOp == BIN_IS) return true;
        std::unique_ptr<CompileValue> result = std::move(static_cast<TKsValueData&>(*op.Left).Data);
        if (!FoldBinary(op.BinaryOp, *result, *r)) return false;
        // The node's type: integers and reals as the rule table gave it.
        TKsType* want = ResolveTypeLink(op.ResultType);
        TKsType* got = ResolveTypeLink(result->ValueType);
        if (want && got && want != got) {
            bool ok;
            if (IsIntegerCode(want->BaseType) && IsIntegerCode(got->BaseType)) {
                const std::int64_t n = ValueAsInt64(*result, ok);
                InitValue(*result, want);
                SetIntegerValue(*result, n);
            } else if (IsRealCode(want->BaseType) && IsIntegerCode(got->BaseType)) {
                if (!ConvertToReal(*result, want)) return Fail(FParser, ecMathError);
            }
        }
        replaceBy(std::move(result));
        return true;
    }
    if (node.Kind == TKsValueKind::UnOp) {
        auto& op = static_cast<TKsUnValueOp&>(node);
        if (!FoldConstants(op.Operand)) return false;
        CompileValue* v = constantOf(op.Operand);
        if (!v) return true;
        std::unique_ptr<CompileValue> value = std::move(static_cast<TKsValueData&>(*op.Operand).Data);
        if (op.UnaryOp != UN_CONVERT) {
            if (!FoldUnaryConstant(op, *value)) return false;
            replaceBy(std::move(value));
            return true;
        }
        // A conversion folds where the target holds a constant.
        TKsType* target = ResolveTypeLink(op.ResultType);
        const TKsBaseType tb = BaseOf(target), sb = BaseOf(ResolveTypeLink(value->ValueType));
        bool ok = false;
        auto converted = NewValue(target);
        if ((IsIntegerCode(tb) || tb == BASE_CHAR || tb == BASE_WIDE_CHAR) &&
            (IsIntegerCode(sb) || sb == BASE_CHAR || sb == BASE_WIDE_CHAR || sb == BASE_ENUM)) {
            const std::int64_t n = ValueAsInt64(*value, ok);
            ok = ok && SetIntegerValue(*converted, n);
        } else if (IsRealCode(tb) && (IsIntegerCode(sb) || IsRealCode(sb))) {
            if (IsIntegerCode(sb)) {
                CopyValue(*value, *converted);
                ok = ConvertToReal(*converted, target);
                if (!ok) return Fail(FParser, ecMathError);
            } else {
                const long double x = ValueAsReal(*value, ok);
                switch (tb) {
                    case BASE_SINGLE: converted->Single = static_cast<float>(x); break;
                    case BASE_DOUBLE: converted->Double = static_cast<double>(x); break;
                    case BASE_EXTENDED: converted->Extended = x; break;
                    default: ok = false; break;   // Currency: the run time rounds it
                }
            }
        } else if (tb == BASE_STRING && (sb == BASE_STRING || sb == BASE_CHAR)) {
            std::string s = ValueAsString(*value, ok);
            ok = ok && SetStringValue(*converted, std::move(s));
        } else if (tb == BASE_WIDE_STRING && IsAnyText(sb) && sb != BASE_PCHAR) {
            std::u16string s = ValueAsWideString(*value, ok);
            ok = ok && SetWideStringValue(*converted, std::move(s));
        }
        if (!ok) {
            // Left for the run time (variants, enumerations, records ...).
            static_cast<TKsValueData&>(*op.Operand).Data = std::move(value);
            return true;
        }
        replaceBy(std::move(converted));
        return true;
    }
    return true;
}

}  // namespace korvex::ks
