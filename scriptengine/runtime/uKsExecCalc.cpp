// Assignment with conversion, comparison and calculation, by the rule tables
// of the destination's (or the left operand's) base type; and the in-place
// operations. Arithmetic faults are checked in code, never trapped: a zero
// divisor is ErDivideByZero, a real result that overflows or is not a number
// ErMathError, the most negative LongInt or Int64 divided by -1 erException
// "Integer overflow". Integer arithmetic wraps at the destination's width
// (computed unsigned); currency products and quotients are taken in 128 bits.
#include <cmath>
#include <cstring>
#include <limits>

#include "scriptengine/runtime/uKsExec.h"
#include "scriptengine/runtime/uKsExecTyped.h"

namespace korvex::ks {

namespace {

// 128-bit integers of the compiler, for currency products and quotients.
__extension__ typedef __int128 Int128;

[[noreturn]] void TypeMismatch() { throw Exception("Type Mismatch"); }

// The stores of the typed operations, whose rules these are.
using typed::StoreInt;
using typed::StoreReal;

long double RealValue(const void* a, TKsBaseType b) {
    switch (b) {
        case BASE_SINGLE: return KsLoad<float>(a);
        case BASE_DOUBLE: return KsLoad<double>(a);
        default: return KsLoad<long double>(a);
    }
}

bool Ordered(int c, std::uint8_t code) { return KsOrdered(c, 0, code); }

template <class CharT>
int CompareText(std::basic_string_view<CharT> x, std::basic_string_view<CharT> y) {
    const int r = x.compare(y);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

TKsVarOp VarOpOf(std::uint8_t op, const TKsVariant& dest) {
    switch (op) {
        case CALC_ADD: return TKsVarOp::Add;
        case CALC_SUB: return TKsVarOp::Sub;
        case CALC_MUL: return TKsVarOp::Mul;
        case CALC_DIV: {
            const TKsVarType vt = dest.VarType();
            return vt == varSingle || vt == varDouble || vt == varCurrency ? TKsVarOp::Div : TKsVarOp::IntDiv;
        }
        case CALC_MOD: return TKsVarOp::Mod;
        case CALC_SHL: return TKsVarOp::Shl;
        case CALC_SHR: return TKsVarOp::Shr;
        case CALC_AND: return TKsVarOp::And;
        case CALC_OR: return TKsVarOp::Or;
        default: return TKsVarOp::Xor;
    }
}

bool Fits64(Int128 v) {
    return v >= std::numeric_limits<std::int64_t>::min() && v <= std::numeric_limits<std::int64_t>::max();
}

// Rounds half to even: the scaled results of currency arithmetic.
Int128 DivRound(Int128 a, Int128 b) {
    Int128 q = a / b, r = a % b;
    const Int128 twice = (r < 0 ? -r : r) * 2, mb = b < 0 ? -b : b;
    if (twice > mb || (twice == mb && (q & 1))) q += ((a < 0) != (b < 0)) ? -1 : 1;
    return q;
}

}  // namespace

// ---------------------------------------------------------------------------
// Guards: every operation turns a host exception into a run error.

bool TKsExec::AssignValue(void* dest, const void* src, const TKsTypeRec* destType, const TKsTypeRec* srcType) {
    try {
        return AssignChecked(dest, src, destType, srcType);
    } catch (...) {
        ReportHostException(std::current_exception());
        return false;
    }
}

bool TKsExec::CompareValues(const void* left, const void* right, void* dest, const TKsTypeRec* leftType,
                            const TKsTypeRec* rightType, const TKsTypeRec* destType, std::uint8_t code) {
    try {
        return CompareChecked(left, right, dest, leftType, rightType, destType, code);
    } catch (...) {
        ReportHostException(std::current_exception());
        return false;
    }
}

bool TKsExec::CalculateValues(void* dest, const void* src, const TKsTypeRec* destType, const TKsTypeRec* srcType,
                              std::uint8_t op) {
    try {
        return CalculateChecked(dest, src, destType, srcType, op);
    } catch (...) {
        ReportHostException(std::current_exception());
        return false;
    }
}

bool TKsExec::Reject(TKsException kind) {
    ReportRunErrorKind(kind);
    return false;
}

// ---------------------------------------------------------------------------
// Assignment

bool TKsExec::AssignChecked(void* dest, const void* src, const TKsTypeRec* dt, const TKsTypeRec* st) {
    if (!dest || !src || !dt || !st) return Reject(ErTypeMismatch);
    switch (dt->BaseType) {
        case BASE_U8:
        case BASE_CHAR: KsStore(dest, static_cast<std::uint8_t>(ReadUInt32(src, st))); return true;
        case BASE_S8: KsStore(dest, static_cast<std::uint8_t>(ReadInt32(src, st))); return true;
        case BASE_U16:
        case BASE_WIDE_CHAR: KsStore(dest, static_cast<std::uint16_t>(ReadUInt32(src, st))); return true;
        case BASE_S16: KsStore(dest, static_cast<std::uint16_t>(ReadInt32(src, st))); return true;
        case BASE_U32:
        case BASE_S32: KsStore(dest, ReadInt32(src, st)); return true;
        case BASE_S64: KsStore(dest, ReadInt64(src, st)); return true;
        case BASE_SINGLE:
        case BASE_DOUBLE:
        case BASE_EXTENDED:
            if (!StoreReal(dest, dt->BaseType, ReadExtended(src, st))) return Reject(ErMathError);
            return true;
        case BASE_CURRENCY: KsStore(dest, ReadCurrency(src, st)); return true;
        case BASE_STRING:
        case BASE_PCHAR: StrSlotSet<char>(dest, ReadAnsiText(src, st)); return true;
        case BASE_WIDE_STRING: StrSlotSet<char16_t>(dest, ReadWideText(src, st)); return true;
        case BASE_PROC_PTR:
            if (st->BaseType == BASE_PROC_PTR) {
                std::memmove(dest, src, sizeof(TKsProcPtrValue));
                return true;
            }
            if (st->BaseType == BASE_U32) {
                auto pp = KsLoad<TKsProcPtrValue>(dest);
                pp.ProcNo = KsLoad<std::uint32_t>(src);
                KsStore(dest, pp);
                return true;
            }
            TypeMismatch();
        case BASE_SET:
            if (st != dt) return Reject(ErTypeMismatch);
            std::memmove(dest, src, dt->Size);
            return true;
        case BASE_STATIC_ARRAY:
        case BASE_RECORD:
            if (st != dt) return Reject(ErTypeMismatch);
            if (!CopyValues(dest, src, 1, dt)) return Reject(ErTypeMismatch);
            return true;
        case BASE_DYN_ARRAY: {
            const TKsTypeRec_Array* da = AsArray(dt);
            if (!da) return Reject(ErTypeMismatch);
            if (const TKsTypeRec_StaticArray* sa = AsStaticArray(st); sa && sa->ElementType == da->ElementType) {
                DynArraySetLength(dest, dt, sa->ElementCount);
                if (sa->ElementCount && !CopyValues(DynArrayData(dest), src, sa->ElementCount, da->ElementType))
                    return Reject(ErTypeMismatch);
                return true;
            }
            const TKsTypeRec_Array* sa = st->BaseType == BASE_DYN_ARRAY ? AsArray(st) : nullptr;
            if (st == dt || (sa && sa->ElementType == da->ElementType)) {
                if (!CopyValues(dest, src, 1, dt)) return Reject(ErTypeMismatch);
                return true;
            }
            return Reject(ErTypeMismatch);
        }
        case BASE_VARIANT: {
            if (st->ExportName == "IDISPATCH") {
                TKsVariant::Store(dest, TKsVariant::FromDispatch(IntfSlotGet(src)));
                return true;
            }
            if (st->BaseType == BASE_VARIANT) {
                TKsVariant::Store(dest, TKsVariant::Load(src));
                return true;
            }
            TKsVariant v;
            if (!ValueToVariant(src, st, v)) return Reject(ErTypeMismatch);
            TKsVariant::Store(dest, v);
            return true;
        }
        case BASE_CLASS:
            if (st->BaseType != BASE_CLASS) return Reject(ErTypeMismatch);
            std::memmove(dest, src, sizeof(TKsClassValue));
            return true;
        case BASE_INTERFACE: {
            if (st->BaseType == BASE_VARIANT && dt->ExportName == "IDISPATCH") {
                const TKsVariant v = TKsVariant::Load(src);
                if (v.VarType() != varDispatch && v.VarType() != varUnknown && !v.IsEmpty()) TypeMismatch();
                IntfSlotSet(dest, v.IsEmpty() ? nullptr : v.Data().VDispatch);
                return true;
            }
            if (st->BaseType == BASE_CLASS) {
                IntfSlotClear(dest);
                TObject* object = ClassValueObject(src);
                const TKsTypeRec_Interface* it = AsInterface(dt);
                IKsHostClasses* classes = HostClasses();
                IKsUnknown* intf = nullptr;
                if (!object || !it || !classes || !classes->GetObjectInterface(object, it->Guid, intf) || !intf)
                    return Reject(erInterfaceNotSupported);
                std::memcpy(dest, &intf, sizeof intf);   // already counted
                return true;
            }
            if (st->BaseType == BASE_INTERFACE) {
                IntfSlotSet(dest, IntfSlotGet(src));
                return true;
            }
            return Reject(ErTypeMismatch);
        }
        default: return Reject(ErTypeMismatch);
    }
}

// ---------------------------------------------------------------------------
// Comparison

bool TKsExec::ClassTypeFromNumber(const void* src, const TKsTypeRec* st, const TKsTypeRec*& classType) {
    if (!st || st->BaseType != BASE_U32) return false;
    classType = TypeRecordAt(KsLoad<std::uint32_t>(src));
    return classType && classType->BaseType == BASE_CLASS;
}

bool ClassIsA(TKsExec& exec, TObject* object, const TKsTypeRec& classType) {
    if (!object) return false;
    try {
        IKsHostClasses* classes = exec.HostClasses();
        return classes && classes->ClassIsA(object, classType);
    } catch (...) {
        return false;   // a registry that fails answers no, as an unknown class does
    }
}

bool TKsExec::CompareChecked(const void* left, const void* right, void* dest, const TKsTypeRec* lt,
                             const TKsTypeRec* rt, const TKsTypeRec* dt, std::uint8_t code) {
    if (code > CMP_IS) return Reject(erInvalidOpcodeParameter);
    if (!left || !right || !dest || !lt || !rt || !dt) return Reject(ErTypeMismatch);
    bool r = false;
    if (code == CMP_IN) {
        const TKsTypeRec_Set* set = AsSet(rt);
        if (!set) return Reject(ErTypeMismatch);
        const std::uint32_t member = ReadUInt32(left, lt);
        if (member >= set->BitCount) return Reject(erOutofRecordRange);
        r = BitTest(member, static_cast<const std::uint8_t*>(right));
    } else if (code == CMP_IS) {
        const TKsTypeRec* classType;
        if (lt->BaseType != BASE_CLASS || !ClassTypeFromNumber(right, rt, classType)) return Reject(ErTypeMismatch);
        r = ClassIsA(*this, ClassValueObject(left), *classType);
    } else {
        switch (lt->BaseType) {
            case BASE_U8:
                if (rt->BaseType == BASE_STRING || rt->BaseType == BASE_PCHAR) {
                    const char c = static_cast<char>(KsLoad<std::uint8_t>(left));
                    TKsAnsiString keep;
                    r = Ordered(CompareText(std::string_view(&c, 1), AnsiTextView(right, rt, keep)), code);
                } else {
                    r = KsOrdered<std::uint32_t>(KsLoad<std::uint8_t>(left), ReadUInt32(right, rt), code);
                }
                break;
            case BASE_S8: r = KsOrdered<std::int32_t>(KsLoad<std::int8_t>(left), ReadInt32(right, rt), code); break;
            case BASE_S16: r = KsOrdered<std::int32_t>(KsLoad<std::int16_t>(left), ReadInt32(right, rt), code); break;
            case BASE_U16: r = KsOrdered<std::uint32_t>(KsLoad<std::uint16_t>(left), ReadUInt32(right, rt), code); break;
            case BASE_U32: r = KsOrdered(KsLoad<std::uint32_t>(left), ReadUInt32(right, rt), code); break;
            case BASE_S32:
                if (rt->BaseType == BASE_VARIANT) {
                    r = Ordered(VarCompare(TKsVariant::FromInt32(KsLoad<std::int32_t>(left)), TKsVariant::Load(right)),
                                code);
                } else if (rt->BaseType == BASE_PROC_PTR && (code == CMP_EQ || code == CMP_NE)) {
                    r = KsOrdered(KsLoad<std::uint32_t>(left), KsLoad<TKsProcPtrValue>(right).ProcNo, code);
                } else {
                    r = KsOrdered(KsLoad<std::int32_t>(left), ReadInt32(right, rt), code);
                }
                break;
            case BASE_S64: r = KsOrdered(KsLoad<std::int64_t>(left), ReadInt64(right, rt), code); break;
            case BASE_SINGLE:
            case BASE_DOUBLE:
            case BASE_EXTENDED: r = KsOrdered(RealValue(left, lt->BaseType), ReadExtended(right, rt), code); break;
            case BASE_CURRENCY:
                r = KsOrdered(static_cast<long double>(KsLoad<std::int64_t>(left)), ReadExtended(right, rt) * 10000,
                            code);
                break;
            case BASE_STRING:
            case BASE_PCHAR:
            case BASE_CHAR: {
                TKsAnsiString keepLeft, keepRight;
                r = Ordered(CompareText(AnsiTextView(left, lt, keepLeft), AnsiTextView(right, rt, keepRight)), code);
                break;
            }
            case BASE_WIDE_STRING:
            case BASE_WIDE_CHAR:
                r = Ordered(CompareText(ReadWideText(left, lt).GetView(), ReadWideText(right, rt).GetView()), code);
                break;
            case BASE_VARIANT: {
                TKsVariant v;
                if (!ValueToVariant(right, rt, v)) return Reject(ErTypeMismatch);
                const TKsVariant l = TKsVariant::Load(left);
                if (code == CMP_EQ || code == CMP_NE) r = VarEquals(l, v) == (code == CMP_EQ);
                else r = Ordered(VarCompare(l, v), code);
                break;
            }
            case BASE_SET: {
                const TKsTypeRec_Set* set = AsSet(lt);
                if (rt != lt || !set) return Reject(ErTypeMismatch);
                const auto* a = static_cast<const std::uint8_t*>(left);
                const auto* b = static_cast<const std::uint8_t*>(right);
                if (code == CMP_GE) r = BitsSubset(b, a, set->ByteSize);
                else if (code == CMP_LE) r = BitsSubset(a, b, set->ByteSize);
                else if (code == CMP_EQ || code == CMP_NE) r = BitsEqual(a, b, set->ByteSize) == (code == CMP_EQ);
                else return Reject(ErTypeMismatch);
                break;
            }
            case BASE_CLASS:
                if ((code != CMP_EQ && code != CMP_NE) || rt->BaseType != lt->BaseType) return Reject(ErTypeMismatch);
                // Handles: one whose object is gone is nil, as every host call sees it.
                r = (ClassValueObject(left) == ClassValueObject(right)) == (code == CMP_EQ);
                break;
            case BASE_INTERFACE:
                if ((code != CMP_EQ && code != CMP_NE) || rt->BaseType != lt->BaseType) return Reject(ErTypeMismatch);
                r = (std::memcmp(left, right, lt->Size) == 0) == (code == CMP_EQ);
                break;
            case BASE_PROC_PTR: {
                if ((code != CMP_EQ && code != CMP_NE) || rt->BaseType != BASE_PROC_PTR) return Reject(ErTypeMismatch);
                const auto a = KsLoad<TKsProcPtrValue>(left), b = KsLoad<TKsProcPtrValue>(right);
                const bool equal = a.ProcNo == b.ProcNo && (a.ProcNo != 0 || (a.Code == b.Code && a.Data == b.Data));
                r = equal == (code == CMP_EQ);
                break;
            }
            default: return Reject(ErTypeMismatch);
        }
    }
    switch (dt->BaseType) {
        case BASE_U8:
        case BASE_S8: KsStore<std::uint8_t>(dest, r ? 1 : 0); return true;
        case BASE_U16:
        case BASE_S16: KsStore<std::uint16_t>(dest, r ? 1 : 0); return true;
        case BASE_U32:
        case BASE_S32: KsStore<std::uint32_t>(dest, r ? 1 : 0); return true;
        default: return Reject(ErTypeMismatch);
    }
}

// ---------------------------------------------------------------------------
// Calculation

namespace {

// What an operand family answers: done, or the run error that stops it.
struct TCalcOutcome {
    TKsException Kind = ErNoError;
    const char* Text = "";
};
constexpr TCalcOutcome kCalcDone{};

// Integers: wrapped at the destination's width; LongInt and LongWord take a
// variant right operand and an Int64 divisor whole.
TCalcOutcome CalculateIntegers(void* dest, const void* src, TKsBaseType db, const TKsTypeRec* st, std::uint8_t op) {
    const bool isUnsigned = IsUnsignedCode(db);
    const bool wide = db == BASE_U32 || db == BASE_S32;
    if (wide && op <= CALC_MOD && st->BaseType == BASE_VARIANT) {
        TKsVariant d = TKsVariant::FromInt64(IntegerValue(dest, db));
        const TKsVariant r = VarBinaryOp(d, TKsVariant::Load(src), VarOpOf(op, d));
        KsStore(dest, static_cast<std::uint32_t>(r.AsInt64()));
        return kCalcDone;
    }
    const std::int64_t x = IntegerValue(dest, db);
    std::int64_t y;
    bool wideDivision = false;   // a LongInt or LongWord divided by an Int64
    if (db == BASE_S64) {
        y = ReadInt64(src, st);
    } else if (wide && op <= CALC_MOD) {
        switch (st->BaseType) {
            case BASE_U8:
            case BASE_S8:
            case BASE_U16:
            case BASE_S16:
            case BASE_U32:
            case BASE_S32:
            case BASE_CHAR:
            case BASE_WIDE_CHAR: y = IntegerValue(src, st->BaseType == BASE_CHAR ? BASE_U8 : st->BaseType == BASE_WIDE_CHAR ? BASE_U16 : st->BaseType); break;
            case BASE_S64:
                y = KsLoad<std::int64_t>(src);
                wideDivision = op == CALC_DIV || op == CALC_MOD;
                if (!wideDivision) y = static_cast<std::int32_t>(static_cast<std::uint32_t>(y));
                break;
            default: TypeMismatch();
        }
    } else if (isUnsigned) {
        y = ReadUInt32(src, st);
    } else {
        y = ReadInt32(src, st);
    }
    const auto ux = static_cast<std::uint64_t>(x), uy = static_cast<std::uint64_t>(y);
    std::uint64_t r = 0;
    switch (op) {
        case CALC_ADD: r = ux + uy; break;
        case CALC_SUB: r = ux - uy; break;
        case CALC_MUL: r = ux * uy; break;
        case CALC_DIV:
        case CALC_MOD: {
            if (y == 0) return {ErDivideByZero};
            if (wideDivision) {
                if (op == CALC_DIV) r = static_cast<std::uint64_t>(x / y);
                else r = static_cast<std::uint64_t>(y == -1 ? 0 : x % y);
                break;
            }
            if (isUnsigned) {
                const std::uint64_t a = ux & (db == BASE_U32 ? 0xFFFFFFFFu : ~0ull);
                const std::uint64_t b = db == BASE_S64 ? uy : (uy & 0xFFFFFFFFu);
                r = op == CALC_DIV ? a / b : a % b;
                break;
            }
            const std::int64_t lowest = db == BASE_S64 ? std::numeric_limits<std::int64_t>::min()
                                                       : std::numeric_limits<std::int32_t>::min();
            if (y == -1 && x == lowest && (db == BASE_S32 || db == BASE_S64)) return {erException, "Integer overflow"};
            if (y == -1) r = op == CALC_DIV ? 0 - ux : 0;
            else r = static_cast<std::uint64_t>(op == CALC_DIV ? x / y : x % y);
            break;
        }
        case CALC_SHL:
        case CALC_SHR: {
            if (db == BASE_S64) {
                if (y < 0 || y >= 64) r = 0;
                else r = op == CALC_SHL ? ux << y : ux >> y;
                break;
            }
            const unsigned count = static_cast<unsigned>(uy & 31);
            const auto x32 = static_cast<std::uint32_t>(x);   // 8/16-bit kinds widened by their sign
            r = op == CALC_SHL ? std::uint32_t(x32 << count) : std::uint32_t(x32 >> count);
            break;
        }
        case CALC_AND: r = ux & uy; break;
        case CALC_OR: r = ux | uy; break;
        default: r = ux ^ uy; break;
    }
    StoreInt(dest, db, r);
    return kCalcDone;
}

// Single, Double and Extended: + - * /, computed in 80 bits.
TCalcOutcome CalculateReals(void* dest, const void* src, TKsBaseType db, const TKsTypeRec* st, std::uint8_t op) {
    if (op > CALC_DIV) return {ErTypeMismatch};
    const long double x = RealValue(dest, db);
    long double y;
    if (st->BaseType == BASE_VARIANT) {
        const TKsVariant r = VarBinaryOp(TKsVariant::FromDouble(static_cast<double>(x)), TKsVariant::Load(src),
                                         op == CALC_DIV ? TKsVarOp::Div : VarOpOf(op, TKsVariant()));
        if (!StoreReal(dest, db, r.AsReal())) return {ErMathError};
        return kCalcDone;
    }
    if (IsIntegerCode(st->BaseType) || IsRealCode(st->BaseType)) y = ReadExtended(src, st);
    else TypeMismatch();
    long double r;
    switch (op) {
        case CALC_ADD: r = x + y; break;
        case CALC_SUB: r = x - y; break;
        case CALC_MUL: r = x * y; break;
        default:
            if (y == 0) return {ErDivideByZero};
            r = x / y;
            break;
    }
    if (!StoreReal(dest, db, r)) return {ErMathError};
    return kCalcDone;
}

// Currency: scaled by 10000, products and quotients in 128 bits, rounded
// half to even.
TCalcOutcome CalculateCurrency(void* dest, const void* src, const TKsTypeRec* st, std::uint8_t op) {
    if (op > CALC_DIV) return {ErTypeMismatch};
    const Int128 a = KsLoad<std::int64_t>(dest);
    Int128 r;
    if (st->BaseType == BASE_VARIANT) {
        const TKsVariant v = VarBinaryOp(TKsVariant::FromCurrency(KsLoad<std::int64_t>(dest)), TKsVariant::Load(src),
                                         VarOpOf(op, TKsVariant::FromCurrency(0)));
        KsStore(dest, v.AsCurrency());
        return kCalcDone;
    }
    const bool byReal = IsRealCode(st->BaseType) && st->BaseType != BASE_CURRENCY;
    if (!(IsIntegerCode(st->BaseType) || IsRealCode(st->BaseType))) TypeMismatch();
    if (op == CALC_ADD || op == CALC_SUB) {
        const Int128 b = ReadCurrency(src, st);
        r = op == CALC_ADD ? a + b : a - b;
    } else if (byReal) {
        const long double y = ReadExtended(src, st);
        if (op == CALC_DIV && y == 0) return {ErDivideByZero};
        const long double v =
            std::nearbyint(op == CALC_MUL ? static_cast<long double>(a) * y : static_cast<long double>(a) / y);
        if (!std::isfinite(v) || v < -9223372036854775808.0L || v >= 9223372036854775808.0L) return {ErMathError};
        r = static_cast<Int128>(v);
    } else if (st->BaseType == BASE_CURRENCY) {
        const Int128 b = KsLoad<std::int64_t>(src);
        if (op == CALC_MUL) {
            r = DivRound(a * b, 10000);
        } else {
            if (b == 0) return {ErDivideByZero};
            r = DivRound(a * 10000, b);
        }
    } else {
        const Int128 n = ReadInt64(src, st);
        if (op == CALC_MUL) {
            r = a * n;
        } else {
            if (n == 0) return {ErDivideByZero};
            r = DivRound(a, n);
        }
    }
    if (!Fits64(r)) return {ErMathError};
    KsStore(dest, static_cast<std::int64_t>(r));
    return kCalcDone;
}

// Strings append; characters add and subtract their codes.
TCalcOutcome CalculateText(void* dest, const void* src, TKsBaseType db, const TKsTypeRec* st, std::uint8_t op) {
    switch (db) {
        case BASE_STRING:
        case BASE_PCHAR:
            if (op != CALC_ADD) return {ErTypeMismatch};
            if (st->BaseType == BASE_STRING) StrSlotAppend<char>(dest, StrSlotView<char>(src));
            else StrSlotAppend<char>(dest, ReadAnsiText(src, st).GetView());
            return kCalcDone;
        case BASE_WIDE_STRING:
            if (op != CALC_ADD) return {ErTypeMismatch};
            StrSlotAppend<char16_t>(dest, ReadWideText(src, st).GetView());
            return kCalcDone;
        default: {   // BASE_CHAR, BASE_WIDE_CHAR
            if (op != CALC_ADD && op != CALC_SUB) return {ErTypeMismatch};
            const std::uint32_t x = db == BASE_CHAR ? KsLoad<std::uint8_t>(dest) : KsLoad<std::uint16_t>(dest);
            const std::uint32_t y = ReadUInt32(src, st);
            StoreInt(dest, db, op == CALC_ADD ? x + y : x - y);
            return kCalcDone;
        }
    }
}

TCalcOutcome CalculateVariant(void* dest, const void* src, const TKsTypeRec* st, std::uint8_t op) {
    TKsVariant s;
    if (!ValueToVariant(src, st, s)) return {ErTypeMismatch};
    const TKsVariant d = TKsVariant::Load(dest);
    TKsVariant::Store(dest, VarBinaryOp(d, s, VarOpOf(op, d)));
    return kCalcDone;
}

// Sets of one type: + union, - difference, * intersection.
TCalcOutcome CalculateSet(void* dest, const void* src, const TKsTypeRec* dt, const TKsTypeRec* st, std::uint8_t op) {
    const TKsTypeRec_Set* set = AsSet(dt);
    if (st != dt || !set || op > CALC_MUL) return {ErTypeMismatch};
    auto* a = static_cast<std::uint8_t*>(dest);
    const auto* b = static_cast<const std::uint8_t*>(src);
    if (op == CALC_ADD) BitsOr(a, b, set->ByteSize);
    else if (op == CALC_SUB) BitsAndNot(a, b, set->ByteSize);
    else BitsAnd(a, b, set->ByteSize);
    return kCalcDone;
}

}  // namespace

bool TKsExec::CalculateChecked(void* dest, const void* src, const TKsTypeRec* dt, const TKsTypeRec* st,
                               std::uint8_t op) {
    if (op > CALC_AS) return Reject(erInvalidOpcodeParameter);
    if (!dest || !src || !dt || !st) return Reject(ErTypeMismatch);
    const TKsBaseType db = dt->BaseType;
    if (op == CALC_AS) {
        const TKsTypeRec* classType;
        if (db != BASE_CLASS || !ClassTypeFromNumber(src, st, classType)) return Reject(ErTypeMismatch);
        if (!ClassIsA(*this, ClassValueObject(dest), *classType)) return Reject(ErTypeMismatch);
        return true;
    }
    if (op <= CALC_DIV ? (db < BASE_U8 || db > BASE_CURRENCY)
                       : !(IsSmallIntCode(db) || db == BASE_VARIANT || db == BASE_S64))
        return Reject(ErTypeMismatch);

    TCalcOutcome outcome{ErTypeMismatch};
    if (IsSmallIntCode(db) || db == BASE_S64) {
        outcome = CalculateIntegers(dest, src, db, st, op);
    } else {
        switch (db) {
            case BASE_SINGLE:
            case BASE_DOUBLE:
            case BASE_EXTENDED: outcome = CalculateReals(dest, src, db, st, op); break;
            case BASE_CURRENCY: outcome = CalculateCurrency(dest, src, st, op); break;
            case BASE_STRING:
            case BASE_PCHAR:
            case BASE_WIDE_STRING:
            case BASE_CHAR:
            case BASE_WIDE_CHAR: outcome = CalculateText(dest, src, db, st, op); break;
            case BASE_VARIANT: outcome = CalculateVariant(dest, src, st, op); break;
            case BASE_SET: outcome = CalculateSet(dest, src, dt, st, op); break;
            default: break;
        }
    }
    if (outcome.Kind == ErNoError) return true;
    ReportRunError(outcome.Kind, outcome.Text);
    return false;
}

// ---------------------------------------------------------------------------
// In place

bool TKsExec::InPlaceChecked(std::uint8_t op, void* v, const TKsTypeRec* type) {
    const TKsBaseType b = type->BaseType;
    if (IsSmallIntCode(b) || b == BASE_S64) {
        const auto x = static_cast<std::uint64_t>(IntegerValue(v, b));
        if (op == OP_NEGATE) StoreInt(v, b, 0 - x);
        else if (op == OP_BOOL_NOT) StoreInt(v, b, x == 0 ? 1 : 0);
        else StoreInt(v, b, ~x);
        return true;
    }
    if (b == BASE_VARIANT) {
        try {
            const TKsVariant x = TKsVariant::Load(v);
            if (op == OP_NEGATE) TKsVariant::Store(v, VarNegate(x));
            else if (op == OP_BOOL_NOT) TKsVariant::Store(v, TKsVariant::FromBoolean(AsNumberIsZero(x)));
            else TKsVariant::Store(v, VarNot(x));
        } catch (...) {
            return Reject(ErTypeMismatch);   // a variant that cannot take the operation
        }
        return true;
    }
    if (op != OP_NEGATE) return Reject(ErTypeMismatch);
    if (b == BASE_SINGLE) KsStore(v, -KsLoad<float>(v));
    else if (b == BASE_DOUBLE) KsStore(v, -KsLoad<double>(v));
    else if (b == BASE_EXTENDED) KsStore(v, -KsLoad<long double>(v));
    else if (b == BASE_CURRENCY) {
        const auto c = KsLoad<std::int64_t>(v);
        if (c == std::numeric_limits<std::int64_t>::min()) return Reject(ErMathError);
        KsStore(v, -c);
    } else {
        return Reject(ErTypeMismatch);
    }
    return true;
}

bool TKsExec::AsNumberIsZero(const TKsVariant& v) { return v.AsInt64() == 0; }

bool TKsExec::NegateValue(void* value, const TKsTypeRec* type) {
    if (!value || !type) return Reject(ErTypeMismatch);
    return InPlaceChecked(OP_NEGATE, value, type);
}

bool TKsExec::LogicalNotValue(void* value, const TKsTypeRec* type) {
    if (!value || !type) return Reject(ErTypeMismatch);
    return InPlaceChecked(OP_BOOL_NOT, value, type);
}

bool TKsExec::BitNotValue(void* value, const TKsTypeRec* type) {
    if (!value || !type) return Reject(ErTypeMismatch);
    return InPlaceChecked(OP_BIT_NOT, value, type);
}

}  // namespace korvex::ks
