// Base-type codes of the script engine: one byte carried by every compile-time
// type, every type entry of the byte code and every run-time type record. The
// compiler, the byte-code container and the executor all use this one table.
#pragma once

#include <cstdint>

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

// Integer codes: Byte .. LongInt and Int64.
constexpr bool IsIntegerCode(TKsBaseType code) {
    return (code >= BASE_U8 && code <= BASE_S32) || code == BASE_S64;
}

// Single, Double, Extended and Currency.
constexpr bool IsRealCode(TKsBaseType code) {
    return (code >= BASE_SINGLE && code <= BASE_EXTENDED) || code == BASE_CURRENCY;
}

constexpr bool IsNumericCode(TKsBaseType code) {
    return IsIntegerCode(code) || IsRealCode(code);
}

// Unsigned integer codes (Byte, Word, LongWord): read zero-extended.
constexpr bool IsUnsignedCode(TKsBaseType code) {
    return code == BASE_U8 || code == BASE_U16 || code == BASE_U32;
}

// The name of a code for diagnostics ("BASE_U8", ...; "BASE_?" for none).
const char* BaseTypeName(TKsBaseType code);

}  // namespace korvex::ks
