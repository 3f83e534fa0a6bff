#include "scriptengine/runtime/uKsVariant.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <new>

#include "platform/DateTime.h"
#include "scriptengine/utils/uKsUtils.h"

namespace korvex::ks {

namespace {

constexpr TKsVarType kVarArrayOfVariant = varArray | varVariant;

// The bytes of an array block of count items, as the scripts' memory counts them.
std::size_t VarArrayBytes(std::uint32_t count) { return sizeof(TKsVarArrayRec) + std::size_t{count} * sizeof(TKsVarData); }

TKsVarArrayRec* NewVarArray(std::uint32_t count, std::int32_t lowBound) {
    CheckScriptAllocation(count, sizeof(TKsVarData));
    const std::size_t bytes = VarArrayBytes(count);
    ChargeValueMemory(bytes);
    void* raw = ::operator new(bytes, std::nothrow);
    if (!raw) {
        RefundValueMemory(bytes);
        RaiseSystemOutOfMemory(bytes);
    }
    auto* rec = static_cast<TKsVarArrayRec*>(raw);
    rec->RefCount = 1;
    rec->LowBound = lowBound;
    rec->Count = count;
    rec->Reserved = 0;
    std::memset(static_cast<void*>(rec->Items()), 0, std::size_t{count} * sizeof(TKsVarData));
    return rec;
}

// Round half to even, as the floating-point unit does by default.
bool RoundToInt64(long double v, std::int64_t& out) {
    if (std::isnan(v)) return false;
    const long double r = std::nearbyint(v);
    if (r < -9223372036854775808.0L || r >= 9223372036854775808.0L) return false;
    out = static_cast<std::int64_t>(r);
    return true;
}

// Optional sign, then decimal digits or "$" and hex digits (hex may use all
// 64 bits, as the value's bit pattern).
bool ParseIntegerText(std::string_view s, std::int64_t& out) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    unsigned base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    }
    if (i == s.size()) return false;
    std::uint64_t v = 0;
    for (; i < s.size(); ++i) {
        unsigned d;
        const char c = s[i];
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
        else return false;
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / base) return false;
        v = v * base + d;
    }
    constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (v > kMaxPositive + 1) return false;
        out = static_cast<std::int64_t>(0 - v);
    } else {
        if (base == 10 && v > kMaxPositive) return false;
        out = static_cast<std::int64_t>(v);
    }
    return true;
}

std::string CurrencyText(std::int64_t scaled) {
    const bool negative = scaled < 0;
    const std::uint64_t mag = negative ? 0 - static_cast<std::uint64_t>(scaled) : static_cast<std::uint64_t>(scaled);
    std::string text = (negative ? "-" : "") + std::to_string(mag / 10000);
    if (const auto frac = static_cast<unsigned>(mag % 10000); frac != 0) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%04u", frac);
        std::string f(digits);
        while (f.back() == '0') f.pop_back();
        text += "." + f;
    }
    return text;
}

}  // namespace

std::string VariantTypeName(TKsVarType vt) {
    if (vt & varArray) return "Array " + VariantTypeName(vt & varTypeMask);
    switch (vt) {
        case varEmpty: return "Empty";
        case varNull: return "Null";
        case varSmallint: return "Smallint";
        case varInteger: return "Integer";
        case varSingle: return "Single";
        case varDouble: return "Double";
        case varCurrency: return "Currency";
        case varDate: return "Date";
        case varOleStr: return "OleStr";
        case varDispatch: return "Dispatch";
        case varError: return "Error";
        case varBoolean: return "Boolean";
        case varVariant: return "Variant";
        case varUnknown: return "Unknown";
        case varShortInt: return "ShortInt";
        case varByte: return "Byte";
        case varWord: return "Word";
        case varLongWord: return "LongWord";
        case varInt64: return "Int64";
        case varUInt64: return "UInt64";
        case varString: return "String";
        default: return "Unknown";
    }
}

std::string FloatToGeneralText(long double v, int precision) {
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
    if (v == 0) return "0";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*Lg", precision, v);
    std::string text(buf);
    const auto e = text.find('e');
    if (e == std::string::npos) return text;
    std::string mantissa = text.substr(0, e);
    std::string exponent = text.substr(e + 1);
    bool negExp = false;
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
        negExp = exponent[0] == '-';
        exponent.erase(0, 1);
    }
    while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
    return mantissa + "E" + (negExp ? "-" : "") + exponent;
}

// ---------------------------------------------------------------------------
// Life cycle

void TKsVariant::AddRefData(const TKsVarData& d) noexcept {
    switch (d.VType) {
        case varString: detail::AddRefStrRec(d.VString); break;
        case varOleStr: detail::AddRefStrRec(d.VOleStr); break;
        case varDispatch:
        case varUnknown:
            if (d.VDispatch) d.VDispatch->AddRef();
            break;
        case kVarArrayOfVariant:
            if (d.VArray && d.VArray->RefCount > 0) ++d.VArray->RefCount;
            break;
        default: break;
    }
}

void TKsVariant::ReleaseData(const TKsVarData& d) noexcept {
    switch (d.VType) {
        case varString: detail::ReleaseStrRec(d.VString); break;
        case varOleStr: detail::ReleaseStrRec(d.VOleStr); break;
        case varDispatch:
        case varUnknown:
            if (d.VDispatch) d.VDispatch->Release();
            break;
        case kVarArrayOfVariant:
            if (d.VArray && d.VArray->RefCount > 0 && --d.VArray->RefCount == 0) {
                for (std::uint32_t i = 0; i < d.VArray->Count; ++i) ReleaseData(d.VArray->Items()[i]);
                RefundValueMemory(VarArrayBytes(d.VArray->Count));
                ::operator delete(d.VArray);
            }
            break;
        default: break;
    }
}

TKsVariant TKsVariant::Adopt(const TKsVarData& data) noexcept {
    TKsVariant v;
    v.FData = data;
    return v;
}

TKsVarData TKsVariant::Detach() noexcept {
    TKsVarData d = FData;
    std::memset(&FData, 0, sizeof FData);
    return d;
}

TKsVariant TKsVariant::Load(const void* slot) {
    TKsVarData d;
    std::memcpy(&d, slot, sizeof d);
    AddRefData(d);
    return Adopt(d);
}

void TKsVariant::Store(void* slot, const TKsVariant& value) {
    AddRefData(value.FData);
    TKsVarData old;
    std::memcpy(&old, slot, sizeof old);
    std::memcpy(slot, &value.FData, sizeof value.FData);
    ReleaseData(old);
}

void TKsVariant::ClearSlot(void* slot) noexcept {
    TKsVarData old;
    std::memcpy(&old, slot, sizeof old);
    std::memset(slot, 0, sizeof old);
    ReleaseData(old);
}

// ---------------------------------------------------------------------------
// Construction

#define KS_VARIANT_FACTORY(Name, Arg, Code, Member) \
    TKsVariant TKsVariant::Name(Arg v) {            \
        TKsVariant r;                               \
        r.FData.VType = Code;                       \
        r.FData.Member = v;                         \
        return r;                                   \
    }

KS_VARIANT_FACTORY(FromShortInt, std::int8_t, varShortInt, VShortInt)
KS_VARIANT_FACTORY(FromByte, std::uint8_t, varByte, VByte)
KS_VARIANT_FACTORY(FromSmallint, std::int16_t, varSmallint, VSmallint)
KS_VARIANT_FACTORY(FromWord, std::uint16_t, varWord, VWord)
KS_VARIANT_FACTORY(FromInt32, std::int32_t, varInteger, VInteger)
KS_VARIANT_FACTORY(FromLongWord, std::uint32_t, varLongWord, VLongWord)
KS_VARIANT_FACTORY(FromInt64, std::int64_t, varInt64, VInt64)
KS_VARIANT_FACTORY(FromUInt64, std::uint64_t, varUInt64, VUInt64)
KS_VARIANT_FACTORY(FromSingle, float, varSingle, VSingle)
KS_VARIANT_FACTORY(FromDouble, double, varDouble, VDouble)
KS_VARIANT_FACTORY(FromCurrency, std::int64_t, varCurrency, VCurrency)
KS_VARIANT_FACTORY(FromDate, double, varDate, VDate)
#undef KS_VARIANT_FACTORY

TKsVariant TKsVariant::Null() {
    TKsVariant r;
    r.FData.VType = varNull;
    return r;
}

TKsVariant TKsVariant::FromBoolean(bool v) {
    TKsVariant r;
    r.FData.VType = varBoolean;
    r.FData.VBoolean = v ? -1 : 0;
    return r;
}

TKsVariant TKsVariant::FromAnsi(const TKsAnsiString& s) {
    TKsVariant r;
    r.FData.VType = varString;
    r.FData.VString = TKsAnsiString(s).Detach();
    return r;
}

TKsVariant TKsVariant::FromWide(const TKsWideString& s) {
    TKsVariant r;
    r.FData.VType = varOleStr;
    r.FData.VOleStr = TKsWideString(s).Detach();
    return r;
}

TKsVariant TKsVariant::FromDispatch(IKsUnknown* intf) {
    TKsVariant r;
    r.FData.VType = varDispatch;
    r.FData.VDispatch = intf;
    if (intf) intf->AddRef();
    return r;
}

TKsVariant TKsVariant::FromUnknown(IKsUnknown* intf) {
    TKsVariant r = FromDispatch(intf);
    r.FData.VType = varUnknown;
    return r;
}

TKsVariant TKsVariant::MakeArray(const std::vector<TKsVariant>& items, std::int32_t lowBound) {
    TKsVarArrayRec* rec = NewVarArray(static_cast<std::uint32_t>(items.size()), lowBound);
    for (std::size_t i = 0; i < items.size(); ++i) rec->Items()[i] = TKsVariant(items[i]).Detach();
    TKsVariant r;
    r.FData.VType = kVarArrayOfVariant;
    r.FData.VArray = rec;
    return r;
}

// ---------------------------------------------------------------------------
// Arrays

std::int32_t TKsVariant::ArrayLowBound() const {
    if (FData.VType != kVarArrayOfVariant) CastError("Array");
    return FData.VArray ? FData.VArray->LowBound : 0;
}

std::uint32_t TKsVariant::ArrayCount() const {
    if (FData.VType != kVarArrayOfVariant) CastError("Array");
    return FData.VArray ? FData.VArray->Count : 0;
}

TKsVariant TKsVariant::ArrayItem(std::uint32_t index) const {
    if (index >= ArrayCount()) throw EVariantError("Variant array index out of bounds");
    const TKsVarData& d = FData.VArray->Items()[index];
    AddRefData(d);
    return Adopt(d);
}

// ---------------------------------------------------------------------------
// Conversions

void TKsVariant::CastError(const char* target) const {
    throw EVariantTypeCastError("Could not convert variant of type (" + VariantTypeName(FData.VType) +
                                ") into type (" + target + ")");
}

void TKsVariant::OverflowError(const char* target) const {
    throw EVariantOverflowError("Arithmetic overflow converting variant of type (" +
                                VariantTypeName(FData.VType) + ") into type (" + target + ")");
}

bool TKsVariant::IntegralValue(std::int64_t& out) const {
    switch (FData.VType) {
        case varShortInt: out = FData.VShortInt; return true;
        case varByte: out = FData.VByte; return true;
        case varSmallint: out = FData.VSmallint; return true;
        case varWord: out = FData.VWord; return true;
        case varInteger: out = FData.VInteger; return true;
        case varLongWord: out = FData.VLongWord; return true;
        case varInt64: out = FData.VInt64; return true;
        case varUInt64: out = static_cast<std::int64_t>(FData.VUInt64); return true;
        case varBoolean: out = FData.VBoolean != 0 ? 1 : 0; return true;
        case varEmpty: out = 0; return true;
        default: return false;
    }
}

std::int64_t TKsVariant::ToInt64(const char* target) const {
    std::int64_t v;
    if (IntegralValue(v)) return v;
    switch (FData.VType) {
        case varSingle:
        case varDouble:
        case varDate:
        case varCurrency:
        case varString:
        case varOleStr:
            if (!RoundToInt64(ToReal(target), v)) OverflowError(target);
            return v;
        default: CastError(target);
    }
}

long double TKsVariant::ToReal(const char* target) const {
    std::int64_t i;
    if (FData.VType == varUInt64) return static_cast<long double>(FData.VUInt64);
    if (IntegralValue(i)) return static_cast<long double>(i);
    switch (FData.VType) {
        case varSingle: return FData.VSingle;
        case varDouble: return FData.VDouble;
        case varDate: return FData.VDate;
        case varCurrency: return static_cast<long double>(FData.VCurrency) / 10000;
        case varString:
        case varOleStr: {
            std::string text = AsString();
            while (!text.empty() && text.back() == ' ') text.pop_back();
            std::size_t lead = 0;
            while (lead < text.size() && text[lead] == ' ') ++lead;
            text.erase(0, lead);
            if (ParseIntegerText(text, i)) return static_cast<long double>(i);
            try {
                return ParseFloat(text);
            } catch (const Exception&) {
                CastError(target);
            }
        }
        default: CastError(target);
    }
}

std::int64_t TKsVariant::AsInt64() const { return ToInt64("Int64"); }

std::int32_t TKsVariant::AsInt32() const {
    std::int64_t v;
    if (IntegralValue(v)) return static_cast<std::int32_t>(v);
    v = ToInt64("Integer");
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        OverflowError("Integer");
    return static_cast<std::int32_t>(v);
}

std::uint32_t TKsVariant::AsUInt32() const {
    std::int64_t v;
    if (IntegralValue(v)) return static_cast<std::uint32_t>(v);
    v = ToInt64("LongWord");
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::uint32_t>::max())
        OverflowError("LongWord");
    return static_cast<std::uint32_t>(v);
}

long double TKsVariant::AsReal() const { return ToReal("Double"); }

std::int64_t TKsVariant::AsCurrency() const {
    if (FData.VType == varCurrency) return FData.VCurrency;
    std::int64_t i;
    if (FData.VType != varUInt64 && IntegralValue(i)) {
        if (i > std::numeric_limits<std::int64_t>::max() / 10000 || i < std::numeric_limits<std::int64_t>::min() / 10000)
            OverflowError("Currency");
        return i * 10000;
    }
    std::int64_t scaled;
    if (!RoundToInt64(ToReal("Currency") * 10000, scaled)) OverflowError("Currency");
    return scaled;
}

bool TKsVariant::AsBoolean() const {
    switch (FData.VType) {
        case varBoolean: return FData.VBoolean != 0;
        case varString:
        case varOleStr: {
            const std::string text = UpperAscii(AsString());
            if (text == "TRUE") return true;
            if (text == "FALSE") return false;
            try {
                return AsReal() != 0;
            } catch (const EVariantError&) {
                CastError("Boolean");
            }
        }
        default: break;
    }
    std::int64_t i;
    if (IntegralValue(i)) return i != 0;
    return AsReal() != 0;
}

TKsAnsiString TKsVariant::AsAnsi() const {
    switch (FData.VType) {
        case varEmpty: return {};
        case varString: return TKsAnsiString::Share(FData.VString);
        case varOleStr: return WideToAnsi(StrSlotView<char16_t>(&FData.VOleStr));
        case varBoolean: return FData.VBoolean ? "True" : "False";
        case varUInt64: return std::to_string(FData.VUInt64);
        case varSingle: return FloatToGeneralText(FData.VSingle, 7);
        case varDouble: return FloatToGeneralText(FData.VDouble, 15);
        case varCurrency: return CurrencyText(FData.VCurrency);
        case varDate: return platform::DateTimeToStr(FData.VDate);
        default: break;
    }
    std::int64_t i;
    if (IntegralValue(i)) return std::to_string(i);
    CastError("String");
}

TKsWideString TKsVariant::AsWide() const {
    if (FData.VType == varOleStr) return TKsWideString::Share(FData.VOleStr);
    return AnsiToWide(AsAnsi().GetView());
}

TKsWideString VariantToWideText(const TKsVariant& v) {
    if (v.IsNull()) return {};
    return v.AsWide();
}

}  // namespace korvex::ks

// ---------------------------------------------------------------------------
// Operations

namespace korvex::ks {

namespace {

// 128-bit integers of the compiler, for currency products.
__extension__ typedef __int128 Int128;

enum class VClass { Null, Empty, Boolean, Integer, Currency, Real, String, Other };

VClass ClassOf(const TKsVariant& v) {
    switch (v.VarType()) {
        case varNull: return VClass::Null;
        case varEmpty: return VClass::Empty;
        case varBoolean: return VClass::Boolean;
        case varShortInt:
        case varByte:
        case varSmallint:
        case varWord:
        case varInteger:
        case varLongWord:
        case varInt64:
        case varUInt64: return VClass::Integer;
        case varCurrency: return VClass::Currency;
        case varSingle:
        case varDouble:
        case varDate: return VClass::Real;
        case varString:
        case varOleStr: return VClass::String;
        default: return VClass::Other;
    }
}

[[noreturn]] void InvalidOp() { throw EVariantError("Invalid variant operation"); }

TKsVariant FromInt(std::int64_t v) {
    if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max())
        return TKsVariant::FromInt32(static_cast<std::int32_t>(v));
    return TKsVariant::FromInt64(v);
}

// A String or Empty made a number: an integer text stays an integer.
TKsVariant AsNumber(const TKsVariant& v) {
    switch (ClassOf(v)) {
        case VClass::Empty: return TKsVariant::FromInt32(0);
        case VClass::Boolean: return TKsVariant::FromInt32(v.AsBoolean() ? 1 : 0);
        case VClass::String: {
            std::int64_t i;
            std::string text = v.AsString();
            if (ParseIntegerText(text, i)) return FromInt(i);
            return TKsVariant::FromDouble(static_cast<double>(v.AsReal()));
        }
        default: return v;
    }
}

std::int64_t AsInt64Rounded(const TKsVariant& v) {
    const TKsVariant n = AsNumber(v);
    if (ClassOf(n) == VClass::Integer) return n.AsInt64();
    return n.AsInt64();   // reals and currency round half to even
}

// A Double result; one the Double cannot hold is an overflow, not infinity.
TKsVariant RealResult(long double r) {
    const double d = static_cast<double>(r);
    if (!std::isfinite(d)) throw EOverflow("Floating point overflow");
    return TKsVariant::FromDouble(d);
}

}  // namespace

TKsVariant VarBinaryOp(const TKsVariant& a, const TKsVariant& b, TKsVarOp op) {
    const VClass ca = ClassOf(a), cb = ClassOf(b);
    if (ca == VClass::Other || cb == VClass::Other) InvalidOp();
    if (ca == VClass::Null || cb == VClass::Null) return TKsVariant::Null();
    if (op == TKsVarOp::Add && (ca == VClass::String || cb == VClass::String) &&
        (ca == VClass::String || ca == VClass::Empty) && (cb == VClass::String || cb == VClass::Empty)) {
        if (a.VarType() == varOleStr || b.VarType() == varOleStr) {
            std::u16string s = a.AsWide().Str() + b.AsWide().Str();
            return TKsVariant::FromWide(TKsWideString(s));
        }
        return TKsVariant::FromAnsi(TKsAnsiString(a.AsString() + b.AsString()));
    }
    if ((op == TKsVarOp::And || op == TKsVarOp::Or || op == TKsVarOp::Xor) && ca == VClass::Boolean &&
        cb == VClass::Boolean) {
        const bool x = a.AsBoolean(), y = b.AsBoolean();
        return TKsVariant::FromBoolean(op == TKsVarOp::And ? (x && y) : op == TKsVarOp::Or ? (x || y) : (x != y));
    }
    const TKsVariant x = AsNumber(a), y = AsNumber(b);
    const VClass cx = ClassOf(x), cy = ClassOf(y);
    switch (op) {
        case TKsVarOp::Add:
        case TKsVarOp::Sub:
        case TKsVarOp::Mul: {
            if (cx == VClass::Integer && cy == VClass::Integer) {
                const std::int64_t p = x.AsInt64(), q = y.AsInt64();
                std::int64_t r;
                const bool overflow = op == TKsVarOp::Add   ? __builtin_add_overflow(p, q, &r)
                                      : op == TKsVarOp::Sub ? __builtin_sub_overflow(p, q, &r)
                                                            : __builtin_mul_overflow(p, q, &r);
                if (!overflow) return FromInt(r);
            } else if (cx != VClass::Real && cy != VClass::Real &&
                       (cx == VClass::Currency || cy == VClass::Currency)) {
                const Int128 p = x.AsCurrency(), q = y.AsCurrency();
                Int128 r = op == TKsVarOp::Add ? p + q : op == TKsVarOp::Sub ? p - q : p * q / 10000;
                if (op == TKsVarOp::Mul && cx == VClass::Integer) r = static_cast<Int128>(x.AsInt64()) * q;
                if (op == TKsVarOp::Mul && cy == VClass::Integer) r = p * y.AsInt64();
                if (r > std::numeric_limits<std::int64_t>::max() || r < std::numeric_limits<std::int64_t>::min())
                    throw EOverflow("Currency overflow");
                return TKsVariant::FromCurrency(static_cast<std::int64_t>(r));
            }
            const long double p = x.AsReal(), q = y.AsReal();
            return RealResult(op == TKsVarOp::Add ? p + q : op == TKsVarOp::Sub ? p - q : p * q);
        }
        case TKsVarOp::Div: {
            const long double q = y.AsReal();
            if (q == 0) throw EZeroDivide("Floating point division by zero");
            return RealResult(x.AsReal() / q);
        }
        default: break;
    }
    const std::int64_t p = AsInt64Rounded(x), q = AsInt64Rounded(y);
    switch (op) {
        case TKsVarOp::IntDiv:
        case TKsVarOp::Mod:
            if (q == 0) throw EDivByZero("Division by zero");
            if (p == std::numeric_limits<std::int64_t>::min() && q == -1) {
                if (op == TKsVarOp::Mod) return FromInt(0);
                throw EIntOverflow("Integer overflow");
            }
            return FromInt(op == TKsVarOp::IntDiv ? p / q : p % q);
        case TKsVarOp::Shl:
        case TKsVarOp::Shr:
            if (q < 0 || q >= 64) return FromInt(0);
            return FromInt(op == TKsVarOp::Shl ? static_cast<std::int64_t>(static_cast<std::uint64_t>(p) << q)
                                               : static_cast<std::int64_t>(static_cast<std::uint64_t>(p) >> q));
        case TKsVarOp::And: return FromInt(p & q);
        case TKsVarOp::Or: return FromInt(p | q);
        default: return FromInt(p ^ q);
    }
}

TKsVariant VarNegate(const TKsVariant& a) {
    const VClass c = ClassOf(a);
    if (c == VClass::Other) InvalidOp();
    if (c == VClass::Null) return a;
    const TKsVariant n = AsNumber(a);
    switch (ClassOf(n)) {
        case VClass::Integer: {
            const std::int64_t v = n.AsInt64();
            if (v == std::numeric_limits<std::int64_t>::min()) return RealResult(-static_cast<long double>(v));
            return FromInt(-v);
        }
        case VClass::Currency: {
            const std::int64_t v = n.AsCurrency();
            if (v == std::numeric_limits<std::int64_t>::min()) throw EOverflow("Currency overflow");
            return TKsVariant::FromCurrency(-v);
        }
        default: return RealResult(-n.AsReal());
    }
}

TKsVariant VarNot(const TKsVariant& a) {
    const VClass c = ClassOf(a);
    if (c == VClass::Other) InvalidOp();
    if (c == VClass::Null) return a;
    if (c == VClass::Boolean) return TKsVariant::FromBoolean(!a.AsBoolean());
    return FromInt(~AsInt64Rounded(a));
}

int VarCompare(const TKsVariant& a, const TKsVariant& b) {
    const VClass ca = ClassOf(a), cb = ClassOf(b);
    if (ca == VClass::Other || cb == VClass::Other) InvalidOp();
    if (ca == VClass::Null || cb == VClass::Null) {
        if (ca == cb) return 0;
        InvalidOp();
    }
    if ((ca == VClass::String || ca == VClass::Empty) && (cb == VClass::String || cb == VClass::Empty) &&
        (ca == VClass::String || cb == VClass::String)) {
        if (a.VarType() == varOleStr || b.VarType() == varOleStr) {
            const auto x = a.AsWide(), y = b.AsWide();
            const auto r = x.GetView().compare(y.GetView());
            return r < 0 ? -1 : r > 0 ? 1 : 0;
        }
        const auto x = a.AsAnsi(), y = b.AsAnsi();
        const auto vx = x.GetView(), vy = y.GetView();
        const int r = vx.compare(vy);   // char_traits<char> compares as unsigned bytes
        return r < 0 ? -1 : r > 0 ? 1 : 0;
    }
    const TKsVariant x = AsNumber(a), y = AsNumber(b);
    if (ClassOf(x) == VClass::Integer && ClassOf(y) == VClass::Integer) {
        const std::int64_t p = x.AsInt64(), q = y.AsInt64();
        return p < q ? -1 : p > q ? 1 : 0;
    }
    const long double p = x.AsReal(), q = y.AsReal();
    return p < q ? -1 : p > q ? 1 : 0;
}

bool VarEquals(const TKsVariant& a, const TKsVariant& b) {
    if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
    return VarCompare(a, b) == 0;
}

}  // namespace korvex::ks
