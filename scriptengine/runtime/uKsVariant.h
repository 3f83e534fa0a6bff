// The executor's variant: 16 bytes, a type code and an 8-byte payload, with
// the standard variant type codes (scripts read them through VarType).
// Strings inside a variant are the same counted blocks as script strings, so
// moving a string between a variable and a variant copies a pointer.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/Exceptions.h"
#include "scriptengine/runtime/uKsInterface.h"
#include "scriptengine/runtime/uKsRunStrings.h"

namespace korvex::ks {

// Conversions that a variant's content does not allow.
KORVEX_DECLARE_EXCEPTION(EVariantError, Exception)
KORVEX_DECLARE_EXCEPTION(EVariantTypeCastError, EVariantError)
KORVEX_DECLARE_EXCEPTION(EVariantOverflowError, EVariantError)

using TKsVarType = std::uint16_t;

inline constexpr TKsVarType varEmpty = 0;
inline constexpr TKsVarType varNull = 1;
inline constexpr TKsVarType varSmallint = 2;
inline constexpr TKsVarType varInteger = 3;
inline constexpr TKsVarType varSingle = 4;
inline constexpr TKsVarType varDouble = 5;
inline constexpr TKsVarType varCurrency = 6;   // int64 scaled by 10000
inline constexpr TKsVarType varDate = 7;       // days since 1899-12-30
inline constexpr TKsVarType varOleStr = 8;     // wide string
inline constexpr TKsVarType varDispatch = 9;   // IKsUnknown standing for an automation object
inline constexpr TKsVarType varError = 10;
inline constexpr TKsVarType varBoolean = 11;
inline constexpr TKsVarType varVariant = 12;   // only as the element type of arrays
inline constexpr TKsVarType varUnknown = 13;   // IKsUnknown
inline constexpr TKsVarType varShortInt = 16;
inline constexpr TKsVarType varByte = 17;
inline constexpr TKsVarType varWord = 18;
inline constexpr TKsVarType varLongWord = 19;
inline constexpr TKsVarType varInt64 = 20;
inline constexpr TKsVarType varUInt64 = 21;
inline constexpr TKsVarType varString = 0x100;  // 8-bit string
inline constexpr TKsVarType varTypeMask = 0x0FFF;
inline constexpr TKsVarType varArray = 0x2000;
inline constexpr TKsVarType varByRef = 0x4000;

struct TKsVarData;

// The elements of a variant array (always varArray | varVariant): a counted,
// immutable block, shared by copies of the variant.
struct TKsVarArrayRec {
    std::int32_t RefCount;
    std::int32_t LowBound;
    std::uint32_t Count;
    std::uint32_t Reserved;

    TKsVarData* Items() { return reinterpret_cast<TKsVarData*>(this + 1); }
    const TKsVarData* Items() const { return reinterpret_cast<const TKsVarData*>(this + 1); }
};

// The raw 16 bytes. Trivially copyable: ownership is TKsVariant's business.
struct TKsVarData {
    TKsVarType VType;
    std::uint16_t Reserved1;
    std::uint16_t Reserved2;
    std::uint16_t Reserved3;
    union {
        std::int8_t VShortInt;
        std::uint8_t VByte;
        std::int16_t VSmallint;
        std::uint16_t VWord;
        std::int32_t VInteger;
        std::uint32_t VLongWord;
        std::int64_t VInt64;
        std::uint64_t VUInt64;
        float VSingle;
        double VDouble;
        std::int64_t VCurrency;
        double VDate;
        std::int16_t VBoolean;   // 0 or -1
        std::int32_t VError;
        TKsStrRec<char>* VString;
        TKsStrRec<char16_t>* VOleStr;
        IKsUnknown* VDispatch;   // also varUnknown
        TKsVarArrayRec* VArray;
    };
};
static_assert(sizeof(TKsVarData) == 16);

// The name of a variant type in conversion messages ("Integer", "String", ...).
std::string VariantTypeName(TKsVarType vt);

class TKsVariant {
public:
    TKsVariant() noexcept { std::memset(&FData, 0, sizeof FData); }
    TKsVariant(const TKsVariant& other) noexcept : FData(other.FData) { AddRefData(FData); }
    TKsVariant(TKsVariant&& other) noexcept : FData(other.FData) { std::memset(&other.FData, 0, sizeof other.FData); }
    ~TKsVariant() { ReleaseData(FData); }
    TKsVariant& operator=(const TKsVariant& other) noexcept {
        AddRefData(other.FData);   // before the release: other may be this
        TKsVarData old = FData;
        FData = other.FData;
        ReleaseData(old);
        return *this;
    }
    TKsVariant& operator=(TKsVariant&& other) noexcept {
        if (this != &other) {
            TKsVarData old = FData;
            FData = other.FData;
            std::memset(&other.FData, 0, sizeof other.FData);
            ReleaseData(old);
        }
        return *this;
    }

    static TKsVariant Null();
    static TKsVariant FromShortInt(std::int8_t v);
    static TKsVariant FromByte(std::uint8_t v);
    static TKsVariant FromSmallint(std::int16_t v);
    static TKsVariant FromWord(std::uint16_t v);
    static TKsVariant FromInt32(std::int32_t v);
    static TKsVariant FromLongWord(std::uint32_t v);
    static TKsVariant FromInt64(std::int64_t v);
    static TKsVariant FromUInt64(std::uint64_t v);
    static TKsVariant FromSingle(float v);
    static TKsVariant FromDouble(double v);
    static TKsVariant FromCurrency(std::int64_t scaled);   // amount x 10000
    static TKsVariant FromDate(double days);
    static TKsVariant FromBoolean(bool v);
    static TKsVariant FromAnsi(const TKsAnsiString& s);     // varString
    static TKsVariant FromWide(const TKsWideString& s);     // varOleStr
    static TKsVariant FromDispatch(IKsUnknown* intf);       // counted
    static TKsVariant FromUnknown(IKsUnknown* intf);        // counted
    static TKsVariant MakeArray(const std::vector<TKsVariant>& items, std::int32_t lowBound = 0);

    // Takes over raw data with its references / hands them over.
    static TKsVariant Adopt(const TKsVarData& data) noexcept;
    TKsVarData Detach() noexcept;

    TKsVarType VarType() const { return FData.VType; }
    bool IsEmpty() const { return FData.VType == varEmpty; }
    bool IsNull() const { return FData.VType == varNull; }
    bool IsArray() const { return (FData.VType & varArray) != 0; }
    bool IsString() const { return FData.VType == varString || FData.VType == varOleStr; }
    const TKsVarData& Data() const { return FData; }
    void Clear() noexcept { *this = TKsVariant(); }

    // Conversions; content that does not convert raises EVariantTypeCastError,
    // a number too large for the target EVariantOverflowError. Empty gives 0
    // or the empty string, Null converts to nothing, a Boolean to 1 or 0 (so a
    // script Boolean survives a round trip), reals round half to even.
    std::int32_t AsInt32() const;
    std::uint32_t AsUInt32() const;   // integers wrap to 32 bits; others range-checked
    std::int64_t AsInt64() const;
    long double AsReal() const;
    std::int64_t AsCurrency() const;   // scaled by 10000
    bool AsBoolean() const;
    TKsAnsiString AsAnsi() const;      // 8-bit text (wide text by Windows-1252, "?" for the rest)
    TKsWideString AsWide() const;
    std::string AsString() const { return AsAnsi().Str(); }

    // Array access (IsArray); an index outside the bounds raises EVariantError.
    std::int32_t ArrayLowBound() const;
    std::uint32_t ArrayCount() const;
    TKsVariant ArrayItem(std::uint32_t index) const;   // index from 0

    // Value slots of type variant (16 bytes, any address).
    static TKsVariant Load(const void* slot);                 // a counted copy
    static void Store(void* slot, const TKsVariant& value);   // value counted before the old is released
    static void ClearSlot(void* slot) noexcept;

private:
    static void AddRefData(const TKsVarData& d) noexcept;
    static void ReleaseData(const TKsVarData& d) noexcept;
    [[noreturn]] void CastError(const char* target) const;
    [[noreturn]] void OverflowError(const char* target) const;
    bool IntegralValue(std::int64_t& out) const;   // integer kinds and Boolean
    std::int64_t ToInt64(const char* target) const;
    long double ToReal(const char* target) const;

    TKsVarData FData;
};

static_assert(sizeof(TKsVariant) == 16);

// ---------------------------------------------------------------------------
// Variant operations, one rule table for all of them. Each operand is first
// classed: Null, Empty, Boolean, Integer (every integer kind), Currency, Real
// (Single, Double, Date) or String (8-bit or wide); arrays, interfaces and
// errors make every operation raise EVariantError "Invalid variant
// operation".
//   - An arithmetic or bit operation with a Null operand gives Null.
//   - Add of two Strings concatenates (wide when either is wide); Empty
//     beside a String counts as ''. In every other case a String is read as
//     a number (an integer text stays an Integer) and Empty counts as 0.
//   - And, Or, Xor of two Booleans give a Boolean; elsewhere a Boolean
//     counts 1 or 0.
//   - Add, Sub, Mul: two Integers give an Integer (Int32 when it fits, else
//     Int64; beyond Int64 a Double); Currency with Integer or Currency gives
//     Currency; any Real gives a Double.
//   - Div gives a Double; IntDiv an Integer truncated toward zero. A zero
//     divisor raises EDivByZero (IntDiv, Mod) or EZeroDivide (Div).
//   - Mod, Shl, Shr, And, Or, Xor work on Int64 (reals rounded); shift
//     counts of 64 or more, or negative, give 0; Shr fills with zeros.
//   - Negate: numbers negated, Null stays Null. Not: a Boolean inverted, an
//     integer complemented bit by bit.
//   - Compare: Null equals only Null and has no order (EVariantError for an
//     ordering with it); two Strings compare ordinally (by byte, or by
//     16-bit unit when either is wide); otherwise as numbers, exactly for two
//     integers.
enum class TKsVarOp : std::uint8_t { Add, Sub, Mul, Div, IntDiv, Mod, Shl, Shr, And, Or, Xor };

TKsVariant VarBinaryOp(const TKsVariant& a, const TKsVariant& b, TKsVarOp op);
TKsVariant VarNegate(const TKsVariant& a);
TKsVariant VarNot(const TKsVariant& a);
// -1, 0 or 1; equality questions answer for Null without raising.
int VarCompare(const TKsVariant& a, const TKsVariant& b);
bool VarEquals(const TKsVariant& a, const TKsVariant& b);

// A Null variant gives the empty string; any other converts as AsWide.
TKsWideString VariantToWideText(const TKsVariant& v);

// General number format: up to precision significant digits, scientific
// notation ("1.5E-7", "1E20") only where fixed notation would be too long.
std::string FloatToGeneralText(long double v, int precision);

}  // namespace korvex::ks
