// What the expression compiler's files ask of a type or a value: its base
// code (BASE_RETURN for none), the kinds of text and variants the operator
// rules tell apart, and a node's source place. For uKsExpressions.cpp,
// uKsOperatorTypes.cpp and uKsFolding.cpp only.
#pragma once

#include "scriptengine/compiler/uKsExpressions.h"

namespace korvex::ks::operand {

inline TKsBaseType BaseOf(const TKsType* t) { return t ? t->BaseType : BASE_RETURN; }
inline bool IsVariantCode(TKsBaseType b) { return b == BASE_VARIANT || b == BASE_NOTIFY_VARIANT; }
inline bool IsStringLike(TKsBaseType b) { return b == BASE_STRING || b == BASE_PCHAR || b == BASE_CHAR; }
inline bool IsAnyText(TKsBaseType b) { return IsStringLike(b) || b == BASE_WIDE_STRING || b == BASE_WIDE_CHAR; }
inline bool IsOrdinalText(TKsBaseType b) {
    return b == BASE_STRING || b == BASE_CHAR || b == BASE_WIDE_STRING || b == BASE_WIDE_CHAR;
}

inline void CopyPlace(TKsValue& to, const TKsValue& from) {
    to.Position = from.Position;
    to.Row = from.Row;
    to.Col = from.Col;
}

}  // namespace korvex::ks::operand
