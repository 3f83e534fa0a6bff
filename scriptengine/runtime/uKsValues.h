// Script values: every value is raw storage described by a TKsTypeRec. These
// are the primitives every part of the executor uses on them: initialise,
// finalise, allocate, copy, dynamic-array length, read as a native number or
// text, write from one, and the text helpers of the built-in routines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/TObject.h"
#include "scriptengine/runtime/uKsRunStrings.h"
#include "scriptengine/runtime/uKsTypeRec.h"
#include "scriptengine/runtime/uKsVariant.h"

namespace korvex::ks {

// Values inside packed records sit at any address: read and write them
// through these, never through a cast pointer.
template <class T>
T KsLoad(const void* p) {
    static_assert(std::is_trivially_copyable_v<T>);
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
void KsStore(void* p, const T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(p, &v, sizeof v);
}

// Byte .. LongInt: the kinds conditions, indexes and sets take.
constexpr bool IsSmallIntCode(TKsBaseType b) { return b >= BASE_U8 && b <= BASE_S32; }

// The integer kinds every reader takes (signed or unsigned by their code;
// Char and WideChar as their codes), false for any other.
[[gnu::always_inline]] inline bool ReadIntegral(const void* a, TKsBaseType code, std::int64_t& out) {
    switch (code) {
        case BASE_U8:
        case BASE_CHAR: out = KsLoad<std::uint8_t>(a); return true;
        case BASE_S8: out = KsLoad<std::int8_t>(a); return true;
        case BASE_U16:
        case BASE_WIDE_CHAR: out = KsLoad<std::uint16_t>(a); return true;
        case BASE_S16: out = KsLoad<std::int16_t>(a); return true;
        case BASE_U32: out = KsLoad<std::uint32_t>(a); return true;
        case BASE_S32: out = KsLoad<std::int32_t>(a); return true;
        case BASE_S64: out = KsLoad<std::int64_t>(a); return true;
        default: return false;
    }
}

// An integer value of an integer kind (Byte .. LongInt, Int64), sign- or
// zero-extended by its kind.
inline std::int64_t IntegerValue(const void* a, TKsBaseType b) {
    switch (b) {
        case BASE_U8: return KsLoad<std::uint8_t>(a);
        case BASE_S8: return KsLoad<std::int8_t>(a);
        case BASE_U16: return KsLoad<std::uint16_t>(a);
        case BASE_S16: return KsLoad<std::int16_t>(a);
        case BASE_U32: return KsLoad<std::uint32_t>(a);
        case BASE_S32: return KsLoad<std::int32_t>(a);
        default: return KsLoad<std::int64_t>(a);
    }
}

// ---------------------------------------------------------------------------
// Life cycle

// Every empty value is all zero bytes; BASE_RETURN is left for the executor.
void InitRunValue(void* address, const TKsTypeRec* type);
// Releases what the value holds (strings, arrays, variants, interfaces, owned
// pointer targets); the storage itself stays. Never raises.
void FinalizeRunValue(void* address, const TKsTypeRec* type);
bool NeedsFinalization(const TKsTypeRec* type);

// Raises for a type no value may be made of: none or too deep
// (EKsRunError erInvalidType), larger than MAX_VALUE_BYTES (erOutOfMemory).
void CheckValueType(const TKsTypeRec* type);

void* NewRunValue(const TKsTypeRec* type);
void DisposeRunValue(void* address, const TKsTypeRec* type);   // nothing for none

// A typed value: the type reference, then the value (the layout of a stack
// entry too).
inline constexpr std::size_t TYPED_VALUE_HEADER = sizeof(TKsTypeRec*);
void* NewTypedValue(TKsTypeRec* type);
void DisposeTypedValue(void* typedValue);   // nothing for none
inline TKsTypeRec* TypedValueType(const void* typedValue) { return KsLoad<TKsTypeRec*>(typedValue); }
inline void* TypedValueData(void* typedValue) { return static_cast<std::uint8_t*>(typedValue) + TYPED_VALUE_HEADER; }
inline const void* TypedValueData(const void* typedValue) {
    return static_cast<const std::uint8_t*>(typedValue) + TYPED_VALUE_HEADER;
}

// ---------------------------------------------------------------------------
// Copying

// count values of one type, laid one after another, into live destination
// values. References are shared and counted; an owning pointer gets a fresh
// copy of its target. Every kind is safe when dest and src are the same
// value. False for BASE_RETURN, code 15, unknown codes, a failed pointer copy,
// nesting beyond MAX_COPY_NESTING, or an engine error on the way other than
// out of memory; out of memory and any other exception pass on.
bool CopyValues(void* dest, const void* src, std::uint32_t count, const TKsTypeRec* type);
bool CopyRecordValue(void* dest, const void* src, const TKsTypeRec_Record* type);

inline constexpr int MAX_COPY_NESTING = 512;

// ---------------------------------------------------------------------------
// Dynamic arrays. The value is a pointer to the first element of a block; the
// block starts with this header. A negative count marks a block that is never
// counted down or freed.

struct TKsDynArrayHeader {
    std::int32_t RefCount;
    std::int32_t Length;
};

inline std::uint8_t* DynArrayData(const void* slot) { return KsLoad<std::uint8_t*>(slot); }
inline TKsDynArrayHeader* DynArrayHeader(const void* slot) {
    std::uint8_t* data = DynArrayData(slot);
    return data ? reinterpret_cast<TKsDynArrayHeader*>(data) - 1 : nullptr;
}

// The data of the dynamic array at slot when index is in range (none for nil
// or an index out of range): the one rule on a dynamic array's element in
// place.
inline std::uint8_t* DynArrayInRange(const void* slot, std::uint32_t index) {
    const TKsDynArrayHeader* header = DynArrayHeader(slot);
    return header && index < static_cast<std::uint32_t>(header->Length) ? DynArrayData(slot) : nullptr;
}

// Element or field `index` of the value of `type` at `target`, for the cases
// the element rules simply allow: a static or dynamic array's element in
// range, a record's field. Element is null for anything else (the caller
// takes the general path, which also raises the errors). A dynamic array's
// element sets InDynArray and the array it lies in.
struct TKsPlainElement {
    const TKsTypeRec* Element = nullptr;
    std::uint8_t* Addr = nullptr;
    bool InDynArray = false;
    TKsArrayOrigin Array{};
};
inline TKsPlainElement PlainElementAt(const TKsTypeRec* type, void* target, std::uint32_t index) {
    TKsPlainElement e;
    switch (type->BaseType) {
        case BASE_STATIC_ARRAY:
            if (const TKsTypeRec_StaticArray* arr = AsStaticArray(type); arr && index < arr->ElementCount) {
                e.Element = arr->ElementType;
                if (e.Element) e.Addr = static_cast<std::uint8_t*>(target) + std::uint64_t{index} * e.Element->Size;
            }
            break;
        case BASE_RECORD:
            if (const TKsTypeRec_Record* rec = AsRecord(type); rec && index < rec->FieldCount()) {
                e.Element = rec->FieldTypes[index];
                e.Addr = static_cast<std::uint8_t*>(target) + rec->FieldOffsets[index];
            }
            break;
        case BASE_DYN_ARRAY:
            if (type->Kind == TKsTypeRecKind::Array) {
                const auto* arr = static_cast<const TKsTypeRec_Array*>(type);
                std::uint8_t* data = DynArrayInRange(target, index);
                if (arr->ElementType && data) {
                    e.Element = arr->ElementType;
                    e.Addr = data + std::uint64_t{index} * e.Element->Size;
                    e.InDynArray = true;
                    e.Array = {data, arr};
                }
            }
            break;
        default: break;
    }
    return e;
}

// Both raise korvex::Exception "Invalid array" for a type that is no dynamic
// array. SetLength gives an unshared array in place and copies a shared one;
// a negative length, or one whose elements would exceed MAX_VALUE_BYTES,
// raises EKsRunError(erOutOfMemory) with the array unchanged.
std::uint32_t DynArrayLength(const void* slot, const TKsTypeRec* type);
void DynArraySetLength(void* slot, const TKsTypeRec* type, std::int64_t newLength);

// ---------------------------------------------------------------------------
// Readers: a BASE_POINTER value is followed to its target first. A source they
// cannot read raises korvex::Exception "Type Mismatch"; a variant that does
// not convert raises EVariantError.

// A value of the reader's own kind is read inline (every assignment of a
// LongInt, Int64 or string meets one); any other goes to the general reader.

namespace detail {
std::int32_t ReadInt32Any(const void* address, const TKsTypeRec* type);
std::int64_t ReadInt64Any(const void* address, const TKsTypeRec* type);
TKsAnsiString ReadAnsiTextAny(const void* address, const TKsTypeRec* type);
}  // namespace detail

std::uint32_t ReadUInt32(const void* address, const TKsTypeRec* type);
inline std::int32_t ReadInt32(const void* address, const TKsTypeRec* type) {
    if (address && type && type->BaseType == BASE_S32) [[likely]]
        return KsLoad<std::int32_t>(address);
    return detail::ReadInt32Any(address, type);
}
inline std::int64_t ReadInt64(const void* address, const TKsTypeRec* type) {
    if (address && type && type->BaseType == BASE_S64) [[likely]]
        return KsLoad<std::int64_t>(address);
    return detail::ReadInt64Any(address, type);
}
long double ReadExtended(const void* address, const TKsTypeRec* type);
std::int64_t ReadCurrency(const void* address, const TKsTypeRec* type);   // scaled by 10000
inline TKsAnsiString ReadAnsiText(const void* address, const TKsTypeRec* type) {
    if (address && type && type->BaseType == BASE_STRING) [[likely]]
        return StrSlotGet<char>(address);
    return detail::ReadAnsiTextAny(address, type);
}
// The same text seen where it lies when it is 8-bit text already (a
// character, a string, a PChar), else converted into keep: valid while the
// value and keep are.
std::string_view AnsiTextView(const void* address, const TKsTypeRec* type, TKsAnsiString& keep);
TKsWideString ReadWideText(const void* address, const TKsTypeRec* type);

// Writers: a BASE_POINTER destination is followed to its target. ok becomes
// false when the destination cannot take the value (and stays untouched
// otherwise, so set it true first).
void WriteInt32(void* address, const TKsTypeRec* type, bool& ok, std::int32_t value);
void WriteInt64(void* address, const TKsTypeRec* type, bool& ok, std::int64_t value);
void WriteExtended(void* address, const TKsTypeRec* type, bool& ok, long double value);
void WriteText(void* address, const TKsTypeRec* type, bool& ok, const TKsAnsiString& value);

// ---------------------------------------------------------------------------
// Pointer values

// The target of a pointer value and its type; false when it refers to
// nothing (no target, or a stack entry that is no longer there).
bool PointerTarget(const TKsPointerValue& pv, void*& target, TKsTypeRec*& type);
// Stores a new pointer value (counting an array origin) and then lets go of
// the old one (its owned target or array count), so a value replaced by a
// reference into its own target stays intact until it is referred to.
void SetPointerValue(void* slot, const TKsPointerValue& value);

// Writes a reference that owns nothing into an empty slot, field by field:
// a whole value built first and copied would be read back in wider words
// than it was written, which stalls the store on every call.
inline void StorePlainReference(void* slot, void* target, TKsTypeRec* type, std::uint32_t origin,
                                const TKsStackOrigin& stackRef = {}) {
    auto* p = static_cast<std::uint8_t*>(slot);
    KsStore(p + offsetof(TKsPointerValue, Target), target);
    KsStore(p + offsetof(TKsPointerValue, TargetType), type);
    KsStore(p + offsetof(TKsPointerValue, Owned), std::uint32_t{0});
    KsStore(p + offsetof(TKsPointerValue, Origin), origin);
    KsStore(p + offsetof(TKsPointerValue, Ref) + offsetof(TKsStackOrigin, Stack), stackRef.Stack);
    KsStore(p + offsetof(TKsPointerValue, Ref) + offsetof(TKsStackOrigin, Index), stackRef.Index);
    KsStore(p + offsetof(TKsPointerValue, Ref) + offsetof(TKsStackOrigin, Serial), stackRef.Serial);
}

// ---------------------------------------------------------------------------
// Class and PChar values

// The object of a class value, or none for nil or a freed object.
[[gnu::always_inline]] inline TObject* ClassValueObject(const void* slot) { return TObject::Resolve(KsLoad<TKsClassValue>(slot)); }
inline void SetClassValue(void* slot, const TObject* object) {
    KsStore<TKsClassValue>(slot, object ? object->Handle() : 0);
}

// A PChar value holds a counted 8-bit string, so its characters live as long
// as the value. The address is never none: an empty value gives a NUL.
inline const char* PCharChars(const void* slot) {
    const auto* rec = StrSlotRec<char>(slot);
    return rec ? rec->Chars() : "";
}

// ---------------------------------------------------------------------------
// Values as variants

// One script value as a variant: Byte (Boolean when the type is named
// "BOOLEAN"), the other integers and WideChar as integers, Int64 as Int64,
// reals (Double named "TDATETIME" as a date), strings and Char as strings,
// variants copied, arrays as variant arrays 0..count-1. False for records,
// procedural values, sets, currency, classes and interfaces (and arrays that
// hold one). A reference is followed first; no type gives Null and true.
bool ValueToVariant(const void* address, const TKsTypeRec* type, TKsVariant& out);
bool ValueToVariantArray(const void* first, const TKsTypeRec* elementType, std::uint32_t count, TKsVariant& out);

// ---------------------------------------------------------------------------
// Sets: n is the set's byte size; member i is bit (i mod 8) of byte (i div 8).

void BitsOr(std::uint8_t* dest, const std::uint8_t* src, std::uint32_t n);       // dest := dest or src
void BitsAndNot(std::uint8_t* dest, const std::uint8_t* src, std::uint32_t n);   // dest := dest and not src
void BitsAnd(std::uint8_t* dest, const std::uint8_t* src, std::uint32_t n);      // dest := dest and src
bool BitsSubset(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t n);  // every bit of a is in b
bool BitsEqual(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t n);
inline bool BitTest(std::uint32_t member, const std::uint8_t* set) { return (set[member / 8] >> (member % 8)) & 1; }

// ---------------------------------------------------------------------------
// Text routines of the built-ins

std::string TrimBlanks(std::string_view text);        // code 32 only, both ends
std::string FloatToFixedText(long double value);      // 12 decimals: 1.500000000000
// Blanks or "0" in front, or blanks behind, up to length; a text already that
// long comes back unchanged. A length beyond MAX_VALUE_BYTES raises
// EKsRunError(erOutOfMemory).
std::string PadLeftBlanks(std::string_view text, std::int64_t length);
std::string PadLeftZeros(std::string_view text, std::int64_t length);
std::string PadRightBlanks(std::string_view text, std::int64_t length);
std::string CutAtControlChar(std::string_view text);  // up to the first character below 32

}  // namespace korvex::ks
