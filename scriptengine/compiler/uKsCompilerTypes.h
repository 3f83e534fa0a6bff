// Compile-time types of the script compiler, the compile-time value record,
// set arithmetic on constants, the type rules, and the primitives that write
// constants into procedure code.
//
// How the engine is put together (applies to compiler/ and runtime/ alike):
// - One compilation owns everything it declares. Every type, constant,
//   class, variable and procedure record lives in the lists of a
//   TKsCompilation (see uKsCompilation.h; the compiler, uKsCompiler.h, is one)
//   from the start of a compilation to its end, and the records point at each
//   other freely within it. Nothing of a compilation survives it except the
//   messages and the byte code: a pointer to any record is dead once
//   CompileSource has returned.
// - The first error ends a compilation: each reading routine reports one
//   message and answers failure, and every caller stops. Hints and warnings
//   do not stop it.
// - Extended is the 80-bit x87 format, `long double` on x86-64 (64-bit
//   mantissa, 10 significant bytes in 16 bytes of storage); the byte code
//   carries its 10 bytes.
// - Currency is a signed 64-bit integer holding the amount times 10000.
// - Wide strings are std::u16string; turning them into 8-bit text uses
//   Windows-1252 and gives "?" for a character it cannot hold (WideToAnsi).
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/Exceptions.h"
#include "scriptengine/utils/uKsBaseTypes.h"

namespace korvex::ks {

static_assert(std::numeric_limits<long double>::digits == 64, "Extended must be the 80-bit x87 format");
static_assert(sizeof(long double) >= 10, "Extended needs 10 bytes");
static_assert(std::endian::native == std::endian::little, "the byte code is little-endian");

// Raised by the registration calls when they are misused.
KORVEX_DECLARE_EXCEPTION(EKsCompilerException, Exception)

class TKsType;
class TKsCompilation;
class TKsCompileTimeClass;
class TKsInterface;
class TKsAttributeType;   // no attribute types are declared in this system

// The largest value a static array or record may have; a larger one is a type
// error instead of an allocation that could take the daemon down.
inline constexpr std::uint64_t MAX_STATIC_VALUE_SIZE = 256ull * 1024 * 1024;
// The most elements a static array may have.
inline constexpr std::uint64_t MAX_STATIC_ARRAY_COUNT = 0x1FFFFFFF;
// Parent chains of classes and interfaces come from host registration; a
// chain longer than this is a loop, not a hierarchy.
inline constexpr int MAX_HIERARCHY_DEPTH = 1024;

using TKsGuid = std::array<std::uint8_t, 16>;
// "{00020400-0000-0000-C000-000000000046}" (braces optional) into the byte
// layout of the byte code: u32, u16, u16 little-endian, then 8 bytes.
bool ParseGuid(std::string_view text, TKsGuid& guid);

// ---------------------------------------------------------------------------
// Compile-time values: what constants, folded expressions and attribute
// arguments carry. The payload that is valid follows the base type of the
// (link-resolved) ValueType.

struct CompileValue {
    CompileValue() { ZeroPayload(); }

    TKsType* ValueType = nullptr;
    union {
        std::uint8_t U8;        // BASE_U8, BASE_CHAR
        std::int8_t S8;         // BASE_S8
        std::uint16_t U16;      // BASE_U16, BASE_WIDE_CHAR
        std::int16_t S16;       // BASE_S16
        std::uint32_t U32;      // BASE_U32, BASE_ENUM (the ordinal), BASE_PROC_PTR (procedure number)
        std::int32_t S32;       // BASE_S32
        float Single;           // BASE_SINGLE
        double Double;          // BASE_DOUBLE
        long double Extended;   // BASE_EXTENDED
        std::int64_t S64;       // BASE_S64
        std::int64_t Currency;  // BASE_CURRENCY: the amount times 10000
        TKsType* TypeValue;     // BASE_TYPE_VALUE: the named type
    };
    std::string Str;            // BASE_STRING: the text; BASE_SET: the set's bytes
    std::u16string WideStr;     // BASE_WIDE_STRING

    void ZeroPayload();
};

std::unique_ptr<CompileValue> NewValue(TKsType* type);
// Gives the value the (resolved) type and a zero payload; a set gets its
// zeroed bytes.
void InitValue(CompileValue& value, TKsType* type);
void CopyValue(const CompileValue& from, CompileValue& to);
// Releases the string payloads.
void FinalizeValue(CompileValue& value);

// Accessors answer ok = false and 0 / "" for a base type they cannot read.
// Int, UInt, Int64: Byte..LongInt, Int64 (low 32 bits for the 32-bit forms),
// Char, WideChar, enumerations.
std::int32_t ValueAsInt(const CompileValue& value, bool& ok);
std::uint32_t ValueAsUInt(const CompileValue& value, bool& ok);
std::int64_t ValueAsInt64(const CompileValue& value, bool& ok);
// Integers, Char and WideChar as their ordinal, the floats, Currency / 10000.
long double ValueAsReal(const CompileValue& value, bool& ok);
// string; Char as one character; wide string and WideChar converted.
std::string ValueAsString(const CompileValue& value, bool& ok);
std::u16string ValueAsWideString(const CompileValue& value, bool& ok);

// Stores the flag as the ordinal of the value's type (Boolean is an enumeration).
void SetBooleanValue(CompileValue& value, bool flag);
// The value must have a BASE_STRING (BASE_WIDE_STRING) type; false otherwise.
bool SetStringValue(CompileValue& value, std::string text);
bool SetWideStringValue(CompileValue& value, std::u16string text);
// Stores an integer as the value's type: integers, Char, WideChar and
// enumerations truncated to their width, Int64 sign-extended, the floats
// converted, Currency scaled. False for any other type.
bool SetIntegerValue(CompileValue& value, std::int64_t number);
// Turns a numeric value into the real type (Single, Double, Extended or
// Currency, scaled and rounded to the nearest); other target codes change only
// the type. False when the number does not fit Currency.
bool ConvertToReal(CompileValue& value, TKsType* realType);

// ---------------------------------------------------------------------------
// Set constants: byte strings, bit n is bit (n mod 8) of byte (n div 8).
// The binary operations need equal lengths (false otherwise, nothing changed).

bool ConstSetUnion(std::string& a, const std::string& b);          // a := a or b
bool ConstSetDifference(std::string& a, const std::string& b);     // a := a and not b
bool ConstSetIntersection(std::string& a, const std::string& b);   // a := a and b
bool ConstSetSubset(const std::string& a, const std::string& b);   // every bit of a is in b
bool ConstSetEqual(const std::string& a, const std::string& b);
// Member n of a set of `bits` members; a member outside 0..bits-1 is not in
// the set and cannot be included (false), whatever the byte string holds.
bool ConstSetTest(const std::string& set, std::uint32_t bits, std::int64_t n);
bool ConstSetInclude(std::string& set, std::uint32_t bits, std::int64_t n);
// The same on a set value, with the bit count of its set type.
bool SetValueTest(const CompileValue& value, std::int64_t n);
bool SetValueInclude(CompileValue& value, std::int64_t n);

// ---------------------------------------------------------------------------
// Attributes (attached by attribute syntax; no attribute types exist here)

struct TKsAttribute {
    TKsAttribute() = default;
    TKsAttribute(const TKsAttribute& other);
    TKsAttribute& operator=(const TKsAttribute& other);

    const TKsAttributeType* AttributeType = nullptr;
    std::vector<std::unique_ptr<CompileValue>> Values;
};

class TKsAttributes {
public:
    TKsAttribute& Add();
    std::size_t Count() const { return FItems.size(); }
    TKsAttribute* Items(std::size_t index) const { return index < FItems.size() ? FItems[index].get() : nullptr; }
    // Copies the other list's attributes; with move, takes them instead.
    void Assign(TKsAttributes& other, bool move = false);

private:
    std::vector<std::unique_ptr<TKsAttribute>> FItems;
};

// ---------------------------------------------------------------------------
// Parameter declarations (host routines, script procedures, procedural types,
// interface and class methods)

inline constexpr std::uint8_t PARAM_VALUE = 0;   // value or "const"
inline constexpr std::uint8_t PARAM_OUT = 1;
inline constexpr std::uint8_t PARAM_VAR = 2;

struct TKsParameterDecl {
    std::string Name;          // upper case
    std::string DeclaredName;
    std::uint8_t Mode = PARAM_VALUE;
    TKsType* ParamType = nullptr;   // none for an untyped parameter
};

class TKsParametersDecl {
public:
    std::vector<TKsParameterDecl> Params;
    TKsType* ResultType = nullptr;   // none for a procedure

    TKsParameterDecl& AddParam(std::string_view declaredName, std::uint8_t mode, TKsType* type);
    void Assign(const TKsParametersDecl& other) { *this = other; }
    // Same result type object, same count, pairwise same mode and type object.
    bool SameSignature(const TKsParametersDecl& other) const;
};

// One byte 1 when there is a result, else 0, then one byte per parameter:
// 1 for var or out, else 0.
std::string ParameterSignature(const TKsParametersDecl& decl);

// ---------------------------------------------------------------------------
// The type family

class TKsType {
public:
    explicit TKsType(TKsBaseType base) : BaseType(base) {}
    virtual ~TKsType() = default;
    TKsType(const TKsType&) = delete;
    TKsType& operator=(const TKsType&) = delete;

    // Sets DeclaredName, the upper-case Name and its hash.
    void SetName(std::string_view declaredName);

    std::uint32_t NameHash = 0;
    std::string Name;                  // upper case; empty for anonymous types
    TKsBaseType BaseType;
    std::int32_t SourcePos = -1;       // -1 for types the compiler or the host declared
    bool Used = false;                 // only used types reach the byte code
    bool NameInOutput = false;         // the name is written with the type
    std::uint32_t SourceRow = 0;
    std::uint32_t SourceCol = 0;
    std::string DeclaredName;
    TKsAttributes Attributes;
    std::int32_t OutputTypeNo = -1;    // index in the byte code once used
    // 1 + the depth of the deepest type this one is made of; the grammar keeps
    // it bounded, so walks over a type's structure cannot run out of stack.
    std::uint32_t Depth = 1;
};

struct TKsRecordFieldTypeDef {
    std::string DeclaredName;
    std::string Name;                  // upper case
    std::uint32_t NameHash = 0;
    TKsType* FieldType = nullptr;
};

class TKsRecordType : public TKsType {
public:
    TKsRecordType() : TKsType(BASE_RECORD) {}
    std::vector<TKsRecordFieldTypeDef> Fields;   // in declaration order
    // The index of the field with that upper-case name, or -1.
    std::int32_t FindField(std::string_view upperName) const;
};

class TKsArrayType : public TKsType {
public:
    TKsArrayType() : TKsType(BASE_DYN_ARRAY) {}
    TKsType* ElementType = nullptr;

protected:
    explicit TKsArrayType(TKsBaseType base) : TKsType(base) {}
};

class TKsStaticArrayType : public TKsArrayType {
public:
    TKsStaticArrayType() : TKsArrayType(BASE_STATIC_ARRAY) {}
    std::int32_t StartIndex = 0;   // the lower bound
    std::int32_t Length = 0;       // element count
};

class TKsSetType : public TKsType {
public:
    TKsSetType() : TKsType(BASE_SET) {}
    TKsType* MemberType = nullptr;   // an enumeration, Char or Byte
};

class TKsEnumType : public TKsType {
public:
    TKsEnumType() : TKsType(BASE_ENUM) {}
    std::uint32_t MaxOrdinal = 0;   // member count - 1
};

class TKsProceduralType : public TKsType {
public:
    TKsProceduralType() : TKsType(BASE_PROC_PTR) {}
    TKsParametersDecl ProcDecl;
};

class TKsClassType : public TKsType {
public:
    TKsClassType() : TKsType(BASE_CLASS) {}
    TKsCompileTimeClass* Cls = nullptr;
};

class TKsInterfaceType : public TKsType {
public:
    TKsInterfaceType() : TKsType(BASE_INTERFACE) {}
    TKsInterface* Intf = nullptr;
};

class TKsTypeLink : public TKsType {
public:
    TKsTypeLink() : TKsType(BASE_TYPE_LINK) {}
    TKsType* LinkType = nullptr;
};

// Variant and "!NotificationVariant": the pieces a late-bound call needs.
class TKsVariantType : public TKsType {
public:
    explicit TKsVariantType(TKsBaseType base = BASE_VARIANT) : TKsType(base) {}
    // The procedure number of "IDISPATCHINVOKE", -1 when there is none.
    virtual std::int32_t LateBindingProcNo(TKsCompilation& c);
    // "IDISPATCH", marked used.
    virtual TKsType* LateBindingSelfType(TKsCompilation& c);
    // "!OPENARRAYOFVARIANT" for the arguments, made when missing, marked used.
    virtual TKsType* LateBindingArgsType(TKsCompilation& c);
    // "VARIANT".
    virtual TKsType* LateBindingResultType(TKsCompilation& c);
};

// Follows type links to the real type; none for a link that leads nowhere.
TKsType* ResolveTypeLink(TKsType* type);
const TKsType* ResolveTypeLink(const TKsType* type);

// ---------------------------------------------------------------------------
// Interfaces (host classes are in uKsClassImport.h)

class TKsInterfaceMethod {
public:
    TKsInterface* Owner = nullptr;
    TKsParametersDecl Decl;
    std::uint8_t CallingConvention = 0;
    std::int32_t ProcNo = -1;   // the call import, made on first need

    // Index in its interface's list plus the method counts of the ancestors.
    std::uint32_t Slot() const;
};

class TKsInterface {
public:
    TKsCompilation* Owner = nullptr;
    TKsInterfaceType* Type = nullptr;
    TKsInterface* Parent = nullptr;
    TKsGuid Guid{};
    std::int32_t CastProcNo = -1;
    std::int32_t NilProcNo = -1;
    std::vector<std::unique_ptr<TKsInterfaceMethod>> Methods;
    std::string Name;   // upper case
    std::uint32_t NameHash = 0;

    TKsInterfaceMethod* AddMethod(const TKsParametersDecl& decl, std::uint8_t callingConvention);
    // The interface's cast and nil imports, made on first need and cached
    // (see TKsCompileTimeClass::CastProc and NilProc); -1 when the target is
    // neither a class nor an interface, or outside a compiler.
    std::int32_t CastProc(TKsType* target);
    std::int32_t NilProc();
    // Methods of all ancestors together.
    std::uint32_t InheritedMethodCount() const;
    // Any class; an interface that is this one or derives from it.
    bool AcceptsType(const TKsType* source) const;
    bool IsAncestorOf(const TKsInterface* other) const;   // or the interface itself
};

// ---------------------------------------------------------------------------
// Constants

class TKsConstant {
public:
    std::string DeclaredName;
    std::uint32_t NameHash = 0;
    std::string Name;   // upper case
    std::unique_ptr<CompileValue> Value;
    // Where the script declared it; -1 (row and column 0) for the constants
    // of the compiler and of the host.
    std::int32_t SourcePos = -1;
    std::uint32_t SourceRow = 0;
    std::uint32_t SourceCol = 0;

    // Stores an integer as the constant's type (see SetIntegerValue; Char and
    // WideChar do not take integers here). Raises EKsCompilerException
    // "Constant Value Type Mismatch" or "Constant Value is not assigned".
    void AssignInteger(std::int32_t number);
    // string as is, Char its first character (NUL for ""), WideString converted.
    void AssignText(const std::string& text);
};

// ---------------------------------------------------------------------------
// Sizes and widths

// Members of a set type: 256 for Byte and Char, MaxOrdinal + 1 for an
// enumeration, 0 for anything else. Computed in 64 bits: LongBool's 2^31
// members must not wrap.
std::uint64_t SetBitCount(const TKsType* setType);
// Bit count rounded up to whole bytes (0 for a set type over 256 members).
std::uint32_t SetByteSize(const TKsType* setType);
// BASE_U8, BASE_U16 or BASE_U32 for an enumeration's highest ordinal.
TKsBaseType EnumWidth(std::uint32_t maxOrdinal);
// The base code a type is written with: enumerations by width,
// BASE_TYPE_VALUE and BASE_NOTIFY_VARIANT as BASE_U32.
TKsBaseType OutputBaseType(const TKsType* type);
// Bytes of one value at run time, computed in 64 bits (saturating).
std::uint64_t TypeValueSize(const TKsType* type);

// ---------------------------------------------------------------------------
// Type rules

bool IsIntegerType(const TKsType* type);
bool IsRealType(const TKsType* type);
bool IsNumericType(const TKsType* type);

// Whether a value of the source type may go where the destination type is
// expected; cast allows an enumeration into an integer.
bool TypesCompatible(const TKsType* destination, const TKsType* source, bool cast);
// Whether a procedure with this declaration may be assigned to a variable of
// the procedural type (the compiler finds the declaration of a procedure
// number: a script procedure's own or its host routine's).
bool ProcMatchesType(const TKsType* procType, const TKsParametersDecl& procDecl);

// ---------------------------------------------------------------------------
// Writing into procedure code (a byte string; integers little-endian)

void EmitByte(std::string& code, std::uint8_t b);
void EmitBytes(std::string& code, const void* data, std::size_t size);
void EmitBytes(std::string& code, std::string_view data);
void EmitU32(std::string& code, std::uint32_t v);
// The value's OutputTypeNo, then its payload in the byte code's encoding.
void WriteValue(std::string& code, const CompileValue& value);

}  // namespace korvex::ks
