// Base-type codes of the script engine: one byte carried by every compile-time
// type, every type entry of the byte code and every run-time type record. The
// compiler, the byte-code container and the executor all use this one table:
// names, sizes, categories and open-array types all come from kBaseTypes.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace korvex::ks {

using TKsBaseType = std::uint8_t;

inline constexpr TKsBaseType BASE_RETURN = 0;          // run time only: the return record a call pushes
inline constexpr TKsBaseType BASE_U8 = 1;              // Byte
inline constexpr TKsBaseType BASE_S8 = 2;              // ShortInt
inline constexpr TKsBaseType BASE_U16 = 3;             // Word
inline constexpr TKsBaseType BASE_S16 = 4;             // SmallInt
inline constexpr TKsBaseType BASE_U32 = 5;             // LongWord, Cardinal
inline constexpr TKsBaseType BASE_S32 = 6;             // LongInt, Integer
inline constexpr TKsBaseType BASE_SINGLE = 7;          // 32-bit float
inline constexpr TKsBaseType BASE_DOUBLE = 8;          // 64-bit float
inline constexpr TKsBaseType BASE_EXTENDED = 9;        // 80-bit float
inline constexpr TKsBaseType BASE_STRING = 10;         // reference-counted 8-bit string
inline constexpr TKsBaseType BASE_RECORD = 11;
inline constexpr TKsBaseType BASE_DYN_ARRAY = 12;
inline constexpr TKsBaseType BASE_POINTER = 13;        // untyped pointer value
inline constexpr TKsBaseType BASE_PCHAR = 14;          // pointer to NUL-terminated characters
inline constexpr TKsBaseType BASE_UNUSED_15 = 15;      // no type has this code; the loader rejects it
inline constexpr TKsBaseType BASE_VARIANT = 16;
inline constexpr TKsBaseType BASE_S64 = 17;            // Int64
inline constexpr TKsBaseType BASE_CHAR = 18;           // 8-bit character
inline constexpr TKsBaseType BASE_WIDE_STRING = 19;    // string of 16-bit characters
inline constexpr TKsBaseType BASE_WIDE_CHAR = 20;      // 16-bit character
inline constexpr TKsBaseType BASE_PROC_PTR = 21;       // procedural type
inline constexpr TKsBaseType BASE_STATIC_ARRAY = 22;   // array with fixed bounds
inline constexpr TKsBaseType BASE_SET = 23;            // set of an ordinal type
inline constexpr TKsBaseType BASE_CURRENCY = 24;       // 64-bit fixed point, 4 decimals
inline constexpr TKsBaseType BASE_CLASS = 25;          // reference to a host class instance
inline constexpr TKsBaseType BASE_INTERFACE = 26;      // interface reference
inline constexpr TKsBaseType BASE_NOTIFY_VARIANT = 27; // compile time only: "!NotificationVariant"
inline constexpr TKsBaseType BASE_ENUM = 129;          // compile time only: enumeration
inline constexpr TKsBaseType BASE_TYPE_VALUE = 130;    // compile time only: a type name used as a value
inline constexpr TKsBaseType BASE_TYPE_LINK = 255;     // compile time only: a second name for another type

// The most members a set may have (the container and the executor hold at most
// 256 bits per set).
inline constexpr std::uint32_t MAX_SET_BITS = 256;

// Category flags of a base type.
enum TKsBaseTypeFlag : std::uint32_t {
    BTF_INTEGER = 1u << 0,       // Byte .. LongInt, Int64
    BTF_REAL = 1u << 1,          // Single, Double, Extended, Currency
    BTF_UNSIGNED = 1u << 2,      // read zero-extended
    BTF_PLAIN = 1u << 3,         // a container type entry without a body (a plain run-time record)
    BTF_MANAGED = 1u << 4,       // a run-time value that finalisation must release
    BTF_STRUCTURED = 1u << 5,    // its size comes from fields, elements or bits
    BTF_COMPILE_ONLY = 1u << 6,  // never in the byte code under this code
    BTF_RUN_ONLY = 1u << 7,      // made by the executor, never by the compiler
};

// One row per code. CodeSize is the value size the byte code and the compiler
// count with (the 32-bit layout); RunSize the executor's native size on this
// build (the run time checks it against its own structures). Both are 0 where
// the size depends on the type (records, static arrays, sets, enumerations).
// An open-array row names the parameter type "array of" that element makes.
struct TKsBaseTypeInfo {
    TKsBaseType Code;
    std::string_view Name;
    std::uint32_t CodeSize;
    std::uint32_t RunSize;
    std::uint32_t Flags;
    std::string_view OpenArrayName;   // empty: no open array of this element
    std::string_view OpenArrayText;
};

inline constexpr TKsBaseTypeInfo kBaseTypes[] = {
    {BASE_RETURN, "BASE_RETURN", 12, 16, BTF_RUN_ONLY, {}, {}},
    {BASE_U8, "BASE_U8", 1, 1, BTF_INTEGER | BTF_UNSIGNED | BTF_PLAIN, "!OPENARRAYOFU8", "array of byte"},
    {BASE_S8, "BASE_S8", 1, 1, BTF_INTEGER | BTF_PLAIN, "!OPENARRAYOFS8", "array of ShortInt"},
    {BASE_U16, "BASE_U16", 2, 2, BTF_INTEGER | BTF_UNSIGNED | BTF_PLAIN, "!OPENARRAYOFU16", "array of Word"},
    {BASE_S16, "BASE_S16", 2, 2, BTF_INTEGER | BTF_PLAIN, "!OPENARRAYOFS16", "array of SmallInt"},
    {BASE_U32, "BASE_U32", 4, 4, BTF_INTEGER | BTF_UNSIGNED | BTF_PLAIN, "!OPENARRAYOFU32", "array of Cardinal"},
    {BASE_S32, "BASE_S32", 4, 4, BTF_INTEGER | BTF_PLAIN, "!OPENARRAYOFS32", "array of Longint"},
    {BASE_SINGLE, "BASE_SINGLE", 4, 4, BTF_REAL | BTF_PLAIN, "!OPENARRAYOFSINGLE", "array of Single"},
    {BASE_DOUBLE, "BASE_DOUBLE", 8, 8, BTF_REAL | BTF_PLAIN, "!OPENARRAYOFDOUBLE", "array of Double"},
    {BASE_EXTENDED, "BASE_EXTENDED", 10, 16, BTF_REAL | BTF_PLAIN, "!OPENARRAYOFEXTENDED", "array of Extended"},
    {BASE_STRING, "BASE_STRING", 4, 8, BTF_PLAIN | BTF_MANAGED, "!OPENARRAYOFSTRING", "array of String"},
    {BASE_RECORD, "BASE_RECORD", 0, 0, BTF_STRUCTURED, {}, {}},
    {BASE_DYN_ARRAY, "BASE_DYN_ARRAY", 4, 8, BTF_MANAGED, {}, {}},
    {BASE_POINTER, "BASE_POINTER", 12, 40, BTF_PLAIN | BTF_MANAGED, {}, {}},
    {BASE_PCHAR, "BASE_PCHAR", 4, 8, BTF_PLAIN | BTF_MANAGED, "!OPENARRAYOFPCHAR", "array of PChar"},
    {BASE_VARIANT, "BASE_VARIANT", 16, 16, BTF_PLAIN | BTF_MANAGED, "!OPENARRAYOFVARIANT", "array of variant"},
    {BASE_S64, "BASE_S64", 8, 8, BTF_INTEGER | BTF_PLAIN, "!OPENARRAYOFS64", "array of Int64"},
    {BASE_CHAR, "BASE_CHAR", 1, 1, BTF_PLAIN, "!OPENARRAYOFCHAR", "array of Char"},
    {BASE_WIDE_STRING, "BASE_WIDE_STRING", 4, 8, BTF_PLAIN | BTF_MANAGED, "!OPENARRAYOFWIDESTRING", "array of WideString"},
    {BASE_WIDE_CHAR, "BASE_WIDE_CHAR", 2, 2, BTF_PLAIN, "!OPENARRAYOFWIDECHAR", "array of WideChar"},
    {BASE_PROC_PTR, "BASE_PROC_PTR", 12, 24, 0, {}, {}},
    {BASE_STATIC_ARRAY, "BASE_STATIC_ARRAY", 0, 0, BTF_STRUCTURED, {}, {}},
    {BASE_SET, "BASE_SET", 0, 0, BTF_STRUCTURED, {}, {}},
    {BASE_CURRENCY, "BASE_CURRENCY", 8, 8, BTF_REAL | BTF_PLAIN, {}, {}},
    {BASE_CLASS, "BASE_CLASS", 4, 4, 0, "!OPENARRAYOFTOBJECT", "array of TObject"},
    {BASE_INTERFACE, "BASE_INTERFACE", 4, 8, BTF_MANAGED, {}, {}},
    {BASE_NOTIFY_VARIANT, "BASE_NOTIFY_VARIANT", 4, 0, BTF_COMPILE_ONLY, "!OPENARRAYOFVARIANT", "array of variant"},
    {BASE_ENUM, "BASE_ENUM", 0, 0, BTF_COMPILE_ONLY, {}, {}},
    {BASE_TYPE_VALUE, "BASE_TYPE_VALUE", 4, 0, BTF_COMPILE_ONLY, {}, {}},
    {BASE_TYPE_LINK, "BASE_TYPE_LINK", 0, 0, BTF_COMPILE_ONLY, {}, {}},
};

namespace detail {

constexpr bool BaseTypesAscending() {
    for (std::size_t i = 1; i < std::size(kBaseTypes); ++i)
        if (kBaseTypes[i - 1].Code >= kBaseTypes[i].Code) return false;
    return true;
}

constexpr bool BaseTypeNamesMatchPrefix() {
    for (const auto& t : kBaseTypes)
        if (t.Name.substr(0, 5) != "BASE_") return false;
    return true;
}

inline constexpr std::array<std::uint8_t, 256> kBaseTypeRow = [] {
    std::array<std::uint8_t, 256> rows{};
    rows.fill(0xFF);
    for (std::size_t i = 0; i < std::size(kBaseTypes); ++i) rows[kBaseTypes[i].Code] = static_cast<std::uint8_t>(i);
    return rows;
}();

}  // namespace detail

static_assert(detail::BaseTypesAscending(), "kBaseTypes must be sorted by code, each code once");
static_assert(detail::BaseTypeNamesMatchPrefix());
static_assert(std::size(kBaseTypes) < 0xFF);

// Whether a type has this code.
constexpr bool IsBaseTypeCode(TKsBaseType code) { return detail::kBaseTypeRow[code] != 0xFF; }

// The row of a code, none for a code no type has.
inline const TKsBaseTypeInfo* BaseTypeInfo(TKsBaseType code) {
    const std::uint8_t row = detail::kBaseTypeRow[code];
    return row == 0xFF ? nullptr : &kBaseTypes[row];
}

constexpr std::uint32_t BaseTypeFlags(TKsBaseType code) {
    const std::uint8_t row = detail::kBaseTypeRow[code];
    return row == 0xFF ? 0 : kBaseTypes[row].Flags;
}

constexpr bool BaseTypeHas(TKsBaseType code, std::uint32_t flag) { return (BaseTypeFlags(code) & flag) != 0; }

// Integer codes: Byte .. LongInt and Int64.
constexpr bool IsIntegerCode(TKsBaseType code) { return BaseTypeHas(code, BTF_INTEGER); }
// Single, Double, Extended and Currency.
constexpr bool IsRealCode(TKsBaseType code) { return BaseTypeHas(code, BTF_REAL); }
constexpr bool IsNumericCode(TKsBaseType code) { return BaseTypeHas(code, BTF_INTEGER | BTF_REAL); }
// Unsigned integer codes (Byte, Word, LongWord): read zero-extended.
constexpr bool IsUnsignedCode(TKsBaseType code) { return BaseTypeHas(code, BTF_UNSIGNED); }

// ---- The width integer operations compute in (compiler and executor alike),
// so that a result never depends on which operand stands on the left nor on
// the statement's shape; a narrower destination takes the value truncated.

// + - * div mod and or xor, and comparisons: Int64 when either side is Int64
// or a signed side meets a LongWord; LongWord when both sides are unsigned
// and one is a LongWord; LongInt otherwise.
constexpr TKsBaseType IntegerOperationCode(TKsBaseType left, TKsBaseType right) {
    if (left == BASE_S64 || right == BASE_S64) return BASE_S64;
    if (left == BASE_U32 || right == BASE_U32)
        return IsUnsignedCode(left) && IsUnsignedCode(right) ? BASE_U32 : BASE_S64;
    return BASE_S32;
}

// shl and shr: the left operand's type, at least 32 bits; the count's type
// widens nothing.
constexpr TKsBaseType IntegerShiftCode(TKsBaseType left) {
    return left == BASE_U32 || left == BASE_S64 ? left : BASE_S32;
}

// Unary minus: a LongWord's negation needs Int64; narrower types go to LongInt.
constexpr TKsBaseType IntegerNegationCode(TKsBaseType operand) {
    return operand == BASE_U32 || operand == BASE_S64 ? BASE_S64 : BASE_S32;
}

// The name of a code for diagnostics ("BASE_U8", ...; "BASE_?" for none).
constexpr const char* BaseTypeName(TKsBaseType code) {
    const std::uint8_t row = detail::kBaseTypeRow[code];
    return row == 0xFF ? "BASE_?" : kBaseTypes[row].Name.data();
}

// The byte-code (32-bit layout) size of a code whose size the code alone
// decides; 0 for records, static arrays, sets, enumerations and unknown codes.
constexpr std::uint32_t BaseTypeCodeSize(TKsBaseType code) {
    const std::uint8_t row = detail::kBaseTypeRow[code];
    return row == 0xFF ? 0 : kBaseTypes[row].CodeSize;
}

// The executor's native value size of such a code (0 likewise).
constexpr std::uint32_t BaseTypeSize(TKsBaseType code) {
    const std::uint8_t row = detail::kBaseTypeRow[code];
    return row == 0xFF ? 0 : kBaseTypes[row].RunSize;
}

static_assert(IsIntegerCode(BASE_S64) && !IsIntegerCode(BASE_CHAR) && IsRealCode(BASE_CURRENCY));
static_assert(BaseTypeCodeSize(BASE_POINTER) == 12 && BaseTypeCodeSize(BASE_EXTENDED) == 10);
static_assert(IntegerOperationCode(BASE_U8, BASE_U8) == BASE_S32 && IntegerOperationCode(BASE_U16, BASE_U32) == BASE_U32 &&
              IntegerOperationCode(BASE_S8, BASE_U32) == BASE_S64 && IntegerOperationCode(BASE_S32, BASE_S64) == BASE_S64);

}  // namespace korvex::ks
