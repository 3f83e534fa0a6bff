// Typed operations of the loop (internal to the executor): OP_ASSIGN,
// OP_CALC, OP_COMPARE and the in-place operations on resolved operands whose
// base types are numbers (every integer width, Int64, Single, Double,
// Extended), in line, and the assignment and comparison of strings,
// with the very rules of the general routines (uKsExecCalc.cpp) for those
// types: integers wrap at the destination's width, floats are computed in 80
// bits and stored with the destination's finiteness check, comparisons read
// the right operand at the left one's kind.
//
// Each answers false, with nothing written, wherever the general routine
// could answer anything but a plain result (another type, a zero or -1
// divisor, a float that is not finite): the caller then runs the general
// routine, which reports the error as before. Whatever operand kind the
// values came from (a constant, a global, a frame slot, a var parameter's
// target, an element, a field) makes no difference here.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "scriptengine/runtime/uKsOpcodes.h"
#include "scriptengine/runtime/uKsValues.h"

namespace korvex::ks {

// Whether x div y and x mod y of two signed integers of one width are
// simply the machine's: the general rules answer a zero divisor and the one
// quotient that does not fit (the lowest value by -1). Every quick path
// that divides by a divisor of the dividend's own width asks this.
template <class T>
[[gnu::always_inline]] constexpr bool PlainDivision(T x, T y) {
    return y != 0 && !(y == -1 && x == std::numeric_limits<T>::min());
}

}  // namespace korvex::ks

namespace korvex::ks::typed {

// An integer value by the readers' rules (Char and WideChar as their codes),
// false for any other type.
[[gnu::always_inline]] inline bool LoadInt(const void* a, TKsBaseType b, std::int64_t& out) {
    return ReadIntegral(a, b, out);
}

// A number as a float operand reads it: the integer kinds (not the
// characters) and the floats.
[[gnu::always_inline]] inline bool LoadReal(const void* a, TKsBaseType b, long double& out) {
    switch (b) {
        case BASE_SINGLE: out = KsLoad<float>(a); return true;
        case BASE_DOUBLE: out = KsLoad<double>(a); return true;
        case BASE_EXTENDED: out = KsLoad<long double>(a); return true;
        case BASE_CHAR:
        case BASE_WIDE_CHAR: return false;
        default: {
            std::int64_t i;
            if (!LoadInt(a, b, i)) return false;
            out = static_cast<long double>(i);
            return true;
        }
    }
}

[[gnu::always_inline]] inline void StoreInt(void* a, TKsBaseType b, std::uint64_t v) {
    switch (b) {
        case BASE_U8:
        case BASE_S8:
        case BASE_CHAR: KsStore(a, static_cast<std::uint8_t>(v)); break;
        case BASE_U16:
        case BASE_S16:
        case BASE_WIDE_CHAR: KsStore(a, static_cast<std::uint16_t>(v)); break;
        case BASE_U32:
        case BASE_S32: KsStore(a, static_cast<std::uint32_t>(v)); break;
        default: KsStore(a, v); break;
    }
}

constexpr bool IsReal(TKsBaseType b) { return b == BASE_SINGLE || b == BASE_DOUBLE || b == BASE_EXTENDED; }

// A float into its destination; false (nothing stored) where it is not
// finite there. (A value that is not finite in 80 bits is not finite in
// fewer either, so Single and Double test only what they store.)
[[gnu::always_inline]] inline bool StoreReal(void* a, TKsBaseType b, long double v) {
    if (b == BASE_DOUBLE) {
        const double d = static_cast<double>(v);
        if (!std::isfinite(d)) return false;
        KsStore(a, d);
    } else if (b == BASE_SINGLE) {
        const float f = static_cast<float>(v);
        if (!std::isfinite(f)) return false;
        KsStore(a, f);
    } else {
        if (!std::isfinite(v)) return false;
        KsStore(a, v);
    }
    return true;
}

// Assign's rules for a number destination (false for any other), in line
// for the callers that know the types before they run.
[[gnu::always_inline]] inline bool AssignNumber(void* dest, TKsBaseType db, const void* src, TKsBaseType sb) {
    if (db == BASE_DOUBLE && sb == BASE_DOUBLE) {
        // Through 80 bits and back is the value itself.
        const double d = KsLoad<double>(src);
        if (!std::isfinite(d)) return false;
        KsStore(dest, d);
        return true;
    }
    if (IsSmallIntCode(db) || db == BASE_S64 || db == BASE_CHAR || db == BASE_WIDE_CHAR) {
        std::int64_t v;
        if (!LoadInt(src, sb, v)) return false;
        StoreInt(dest, db, static_cast<std::uint64_t>(v));
        return true;
    }
    if (IsReal(db)) {
        long double v;
        return LoadReal(src, sb, v) && StoreReal(dest, db, v);
    }
    return false;
}

// dest := src.
[[gnu::noinline]] inline bool Assign(void* dest, TKsBaseType db, const void* src, TKsBaseType sb) {
    if (IsSmallIntCode(db) || db == BASE_S64 || db == BASE_CHAR || db == BASE_WIDE_CHAR || IsReal(db))
        return AssignNumber(dest, db, src, sb);
    // A string of the same kind (after the numbers: they come first): its
    // block shared (counted), nothing made.
    if (db == BASE_STRING && sb == BASE_STRING) {
        StrSlotCopy<char>(dest, src);
        return true;
    }
    if (db == BASE_WIDE_STRING && sb == BASE_WIDE_STRING) {
        StrSlotCopy<char16_t>(dest, src);
        return true;
    }
    return false;
}

// x div y or x mod y (op) into r at the destination's kind db, x and y read
// by LoadInt at their kinds db and sb, as the general rules divide: a
// LongInt or LongWord by an Int64 divisor whole, by any other at 64 bits
// (a LongWord's both unsigned at 32), Byte and Word by the divisor's low 32
// bits unsigned, ShortInt and SmallInt by them signed, an Int64 by the
// divisor whole. False where those rules answer an error instead.
[[gnu::always_inline]] inline bool IntQuotient(std::int64_t x, TKsBaseType db, std::int64_t y, TKsBaseType sb,
                                               std::uint8_t op, std::uint64_t& r) {
    if (db == BASE_U32 && sb != BASE_S64) {
        const std::uint64_t a = static_cast<std::uint32_t>(x), b = static_cast<std::uint32_t>(y);
        if (b == 0) return false;
        r = op == CALC_DIV ? a / b : a % b;
        return true;
    }
    if (db == BASE_U8 || db == BASE_U16) {
        const std::uint64_t b = static_cast<std::uint32_t>(y);
        if (b == 0) return false;
        r = op == CALC_DIV ? static_cast<std::uint64_t>(x) / b : static_cast<std::uint64_t>(x) % b;
        return true;
    }
    if (db == BASE_S8 || db == BASE_S16) y = static_cast<std::int32_t>(y);
    if (y == 0) return false;
    if (y == -1) {
        // Only the widths the rules check overflow at; a LongInt's x by an
        // Int64 -1 is computed at 64 bits, where it fits.
        if ((db == BASE_S64 && x == std::numeric_limits<std::int64_t>::min()) ||
            (db == BASE_S32 && sb != BASE_S64 && x == std::numeric_limits<std::int32_t>::min()))
            return false;
        r = op == CALC_DIV ? 0 - static_cast<std::uint64_t>(x) : 0;
        return true;
    }
    r = static_cast<std::uint64_t>(op == CALC_DIV ? x / y : x % y);
    return true;
}

// x op y of floats for + - * /, false for a zero divisor (the general rules
// answer it).
[[gnu::always_inline]] inline bool RealResult(long double x, long double y, std::uint8_t op, long double& r) {
    switch (op) {
        case CALC_ADD: r = x + y; return true;
        case CALC_SUB: r = x - y; return true;
        case CALC_MUL: r = x * y; return true;
        default:
            if (y == 0) return false;
            r = x / y;
            return true;
    }
}

// Calc's first rule, Double op= Double for + - * /, in line for the callers
// that run it before the call: false where Calc's answer is needed.
[[gnu::always_inline]] inline bool CalcDouble(void* dest, const void* src, std::uint8_t op) {
    long double r;
    return op <= CALC_DIV && RealResult(KsLoad<double>(dest), KsLoad<double>(src), op, r) &&
           StoreReal(dest, BASE_DOUBLE, r);
}

// Calc's rules for an integer destination (a small width or Int64), in
// line for the callers that know the types before they run.
[[gnu::always_inline]] inline bool CalcInt(void* dest, TKsBaseType db, const void* src, TKsBaseType sb,
                                           std::uint8_t op) {
    std::int64_t x, y;
    if (!LoadInt(dest, db, x) || !LoadInt(src, sb, y)) return false;
    const auto ux = static_cast<std::uint64_t>(x), uy = static_cast<std::uint64_t>(y);
    std::uint64_t r;
    switch (op) {
        // The low bits of a sum, difference or product are the same
        // whatever width the right operand was read at.
        case CALC_ADD: r = ux + uy; break;
        case CALC_SUB: r = ux - uy; break;
        case CALC_MUL: r = ux * uy; break;
        case CALC_DIV:
        case CALC_MOD:
            if (!IntQuotient(x, db, y, sb, op, r)) return false;
            break;
        case CALC_AND: r = ux & uy; break;
        case CALC_OR: r = ux | uy; break;
        case CALC_XOR: r = ux ^ uy; break;
        case CALC_SHL:
        case CALC_SHR:
            if (db == BASE_S64) {
                if (y < 0 || y >= 64) r = 0;
                else r = op == CALC_SHL ? ux << y : ux >> y;
            } else {
                // At 32 bits, the narrow kinds widened by their sign.
                const unsigned count = static_cast<unsigned>(uy & 31);
                const auto x32 = static_cast<std::uint32_t>(x);
                r = op == CALC_SHL ? std::uint32_t(x32 << count) : std::uint32_t(x32 >> count);
            }
            break;
        default: return false;
    }
    StoreInt(dest, db, r);
    return true;
}

// Calc's rules for a float destination, as CalcInt.
[[gnu::always_inline]] inline bool CalcReal(void* dest, TKsBaseType db, const void* src, TKsBaseType sb,
                                            std::uint8_t op) {
    long double x, y;
    if (op > CALC_DIV || !LoadReal(dest, db, x) || !LoadReal(src, sb, y)) return false;
    long double r;
    return RealResult(x, y, op, r) && StoreReal(dest, db, r);
}

// dest op= src for + - * div mod and or xor shl shr (integers) and + - * /
// (floats).
[[gnu::noinline]] inline bool Calc(void* dest, TKsBaseType db, const void* src, TKsBaseType sb, std::uint8_t op) {
    if (db == BASE_DOUBLE && sb == BASE_DOUBLE && op <= CALC_MUL) return CalcDouble(dest, src, op);
    if (IsSmallIntCode(db) || db == BASE_S64) return CalcInt(dest, db, src, sb, op);
    if (IsReal(db)) return CalcReal(dest, db, src, sb, op);
    return false;
}

// InPlace of an integer (a small width or Int64), in line.
[[gnu::always_inline]] inline void InPlaceInt(void* v, TKsBaseType b, std::uint8_t op) {
    std::int64_t i = 0;
    LoadInt(v, b, i);
    const auto x = static_cast<std::uint64_t>(i);
    StoreInt(v, b, op == OP_NEGATE ? 0 - x : op == OP_BOOL_NOT ? (x == 0 ? 1 : 0) : ~x);
}

// OP_NEGATE, OP_BOOL_NOT, OP_BIT_NOT of an integer, OP_NEGATE of a float.
[[gnu::noinline]] inline bool InPlace(void* v, TKsBaseType b, std::uint8_t op) {
    if (IsSmallIntCode(b) || b == BASE_S64) {
        InPlaceInt(v, b, op);
        return true;
    }
    if (op != OP_NEGATE) return false;
    if (b == BASE_DOUBLE) KsStore(v, -KsLoad<double>(v));
    else if (b == BASE_SINGLE) KsStore(v, -KsLoad<float>(v));
    else if (b == BASE_EXTENDED) KsStore(v, -KsLoad<long double>(v));
    else return false;
    return true;
}

// Compare's rules for a number (or a Char against a Char or a Byte) on the
// left, in line for the callers that know the types: false, as Compare,
// where the general routine is needed.
[[gnu::always_inline]] inline bool CompareNumber(const void* left, TKsBaseType lb, const void* right,
                                                 TKsBaseType rb, std::uint8_t code, bool& result) {
    if (code > CMP_EQ) return false;
    if (IsSmallIntCode(lb) || lb == BASE_S64) {
        std::int64_t x, y;
        if (!LoadInt(right, rb, y) || !LoadInt(left, lb, x)) return false;
        if (lb == BASE_S64) result = KsOrdered<std::int64_t>(x, y, code);
        else if (IsUnsignedCode(lb)) result = KsOrdered<std::uint32_t>(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), code);
        else result = KsOrdered<std::int32_t>(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), code);
        return true;
    }
    if (lb == BASE_CHAR && (rb == BASE_CHAR || rb == BASE_U8)) {
        // As texts of one character each: by the characters' codes.
        result = KsOrdered<std::uint8_t>(KsLoad<std::uint8_t>(left), KsLoad<std::uint8_t>(right), code);
        return true;
    }
    if (IsReal(lb)) {
        long double x, y;
        if (!LoadReal(right, rb, y) || !LoadReal(left, lb, x)) return false;
        result = KsOrdered<long double>(x, y, code);
        return true;
    }
    return false;
}

// left code right (CMP_GE .. CMP_EQ) into result; false where the general
// routine is needed.
[[gnu::noinline]] inline bool Compare(const void* left, TKsBaseType lb, const void* right, TKsBaseType rb,
                                           std::uint8_t code, bool& result) {
    if (code > CMP_EQ) return false;
    if (IsSmallIntCode(lb) || lb == BASE_S64 || (lb == BASE_CHAR && (rb == BASE_CHAR || rb == BASE_U8)) || IsReal(lb))
        return CompareNumber(left, lb, right, rb, code, result);
    // 8-bit texts where they lie (a character as a text of one), compared
    // by their characters' codes, a text before every longer one it starts.
    if ((lb == BASE_STRING && (rb == BASE_STRING || rb == BASE_CHAR)) || (lb == BASE_CHAR && rb == BASE_STRING)) {
        const auto text = [](const void* v, TKsBaseType b) {
            return b == BASE_STRING ? StrSlotView<char>(v) : std::string_view(static_cast<const char*>(v), 1);
        };
        const int c = text(left, lb).compare(text(right, rb));
        result = KsOrdered<int>(c < 0 ? -1 : c > 0 ? 1 : 0, 0, code);
        return true;
    }
    return false;
}

// A comparison's result into its flag (a small integer); false for any other type.
[[gnu::always_inline]] inline bool StoreFlag(void* dest, TKsBaseType b, bool r) {
    switch (b) {
        case BASE_U8:
        case BASE_S8: KsStore<std::uint8_t>(dest, r ? 1 : 0); return true;
        case BASE_U16:
        case BASE_S16: KsStore<std::uint16_t>(dest, r ? 1 : 0); return true;
        case BASE_U32:
        case BASE_S32: KsStore<std::uint32_t>(dest, r ? 1 : 0); return true;
        default: return false;
    }
}

}  // namespace korvex::ks::typed
