// The type rules of the binary operators: which operand types each takes
// and the type of its result (none: the compiler reports a type mismatch).
#include "scriptengine/compiler/uKsExpressions.h"
#include "scriptengine/compiler/uKsOperandKinds.h"

namespace korvex::ks {

using namespace operand;

TKsType* TKsPascalCompiler::BinaryResultType(const TKsValue& left, const TKsValue& right, TKsBinaryOp op) {
    TKsType* lt = GetValueType(left);
    TKsType* rt = GetValueType(right);
    if (!lt || !rt) {
        // Only a comparison with nil has a meaning when a side has no type.
        auto nilCompatible = [](const TKsType* t) {
            const TKsBaseType b = BaseOf(t);
            return t && (b == BASE_STRING || b == BASE_PCHAR || b == BASE_CLASS || b == BASE_INTERFACE ||
                         b == BASE_PROC_PTR);
        };
        const bool nilCase = (left.Kind == TKsValueKind::Nil && nilCompatible(rt)) ||
                             (right.Kind == TKsValueKind::Nil && nilCompatible(lt));
        return nilCase && op >= BIN_GE && op <= BIN_NE ? BooleanType : nullptr;
    }
    const TKsBaseType l = lt->BaseType, r = rt->BaseType;
    const bool lV = IsVariantCode(l), rV = IsVariantCode(r);
    const bool lN = IsNumericCode(l), rN = IsNumericCode(r);
    const bool lI = IsIntegerCode(l), rI = IsIntegerCode(r);
    const TKsType* variantArray = ResolveTypeLink(LookupType("TVARIANTARRAY"));
    const bool sameSet = l == BASE_SET && lt == rt;
    auto setAndArray = [&]() -> TKsType* {
        if (l == BASE_SET && rt == variantArray) return lt;
        if (r == BASE_SET && lt == variantArray) return rt;
        return nullptr;
    };
    auto realOne = [&] { return IsRealCode(l) ? lt : rt; };
    // Integers compute in a type wide enough for both sides (the operand's
    // own type record where it has that code).
    auto integerType = [&](TKsBaseType code) -> TKsType* {
        if (l == code) return lt;
        if (r == code) return rt;
        return FindTypeByBase(code);
    };

    switch (op) {
        case BIN_ADD:
            if (lV && (rV || rN || IsAnyText(r))) return lt;
            if (rV && (lV || lN || IsStringLike(l))) return rt;
            if (sameSet) return lt;
            if (lI && rI) return integerType(IntegerOperationCode(l, r));
            if (lN && rN) return realOne();
            if (TKsType* s = setAndArray()) return s;
            if (IsStringLike(l) && IsStringLike(r)) return FindTypeByBase(BASE_STRING);
            if (IsAnyText(l) && IsAnyText(r)) return FindTypeByBase(BASE_WIDE_STRING);
            return nullptr;
        case BIN_SUB:
        case BIN_MUL:
        case BIN_DIV:
            if (lV && (rV || rN)) return lt;
            if (op != BIN_DIV && sameSet) return lt;
            if (op != BIN_DIV)
                if (TKsType* s = setAndArray()) return s;
            if (rV && (lV || lN)) return rt;
            if (lI && rI) return integerType(IntegerOperationCode(l, r));
            if (lN && rN) return realOne();
            return nullptr;
        case BIN_MOD:
            if (lV && (rV || rI)) return lt;
            if (rV && (lV || lI)) return rt;
            return lI && rI ? integerType(IntegerOperationCode(l, r)) : nullptr;
        case BIN_SHL:
        case BIN_SHR:
            if (lV && (rV || rI)) return lt;
            if (rV && (lV || lI)) return rt;
            return lI && rI ? integerType(IntegerShiftCode(l)) : nullptr;
        case BIN_AND:
        case BIN_OR:
        case BIN_XOR:
            if (lV && (rV || rI)) return lt;
            if (rV && (lV || lI)) return rt;
            if (lI && rI) return integerType(IntegerOperationCode(l, r));
            if (lt == rt && IsBooleanType(lt)) return lt;
            return nullptr;
        case BIN_GE:
        case BIN_LE:
        case BIN_GT:
        case BIN_LT:
        case BIN_EQ:
        case BIN_NE: {
            const bool equality = op == BIN_EQ || op == BIN_NE;
            bool ok = (lV && (rV || rN || IsStringLike(r))) || (rV && (lV || lN || IsStringLike(l))) ||
                      (sameSet && (equality || op == BIN_GE || op == BIN_LE)) || (lI && rI) || (lN && rN) ||
                      (IsOrdinalText(l) && IsOrdinalText(r)) || lV || rV;
            if (equality)
                ok = ok || setAndArray() || (l == BASE_ENUM && lt == rt) || (l == BASE_CLASS && r == BASE_CLASS);
            return ok ? BooleanType : nullptr;
        }
        case BIN_IN: {
            if (r != BASE_SET) return nullptr;
            const TKsType* member = ResolveTypeLink(static_cast<const TKsSetType*>(rt)->MemberType);
            // An integer of any width may be asked about a set of Byte: the
            // executor reads the member number as an unsigned integer.
            const bool ok = member == lt || (lI && IsIntegerCode(BaseOf(member)));
            return ok ? BooleanType : nullptr;
        }
        case BIN_IS:
            return r == BASE_TYPE_VALUE && l != BASE_TYPE_VALUE ? BooleanType : nullptr;
        case BIN_AS:
            if (r != BASE_TYPE_VALUE || l == BASE_TYPE_VALUE || right.Kind != TKsValueKind::Data) return nullptr;
            return ResolveTypeLink(static_cast<const TKsValueData&>(right).Data->TypeValue);
        default: return nullptr;
    }
}

}  // namespace korvex::ks
