#include "scriptengine/compiler/uKsCompilerTypes.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "scriptengine/compiler/uKsClassImport.h"
#include "scriptengine/compiler/uKsCompilation.h"
#include "scriptengine/utils/uKsUtils.h"

namespace korvex::ks {

namespace {

constexpr int kMaxLinkHops = 64;

TKsBaseType BaseOf(const CompileValue& value) {
    const TKsType* t = ResolveTypeLink(value.ValueType);
    return t ? t->BaseType : BASE_TYPE_LINK;
}

// Float narrowing with overflow to infinity spelled out (an out-of-range
// conversion is undefined in C++).
float ToSingle(long double v) {
    if (std::isfinite(v) && std::fabs(v) > FLT_MAX) return v > 0 ? HUGE_VALF : -HUGE_VALF;
    return static_cast<float>(v);
}
double ToDouble(long double v) {
    if (std::isfinite(v) && std::fabs(v) > DBL_MAX) return v > 0 ? HUGE_VAL : -HUGE_VAL;
    return static_cast<double>(v);
}

// amount x 10000 rounded to the nearest; false when it leaves 64 bits.
bool ToCurrency(long double amount, std::int64_t& out) {
    const long double scaled = std::nearbyint(amount * 10000.0L);
    if (!(scaled >= -9223372036854775808.0L && scaled < 9223372036854775808.0L)) return false;
    out = static_cast<std::int64_t>(scaled);
    return true;
}

std::uint64_t AddSat(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}
std::uint64_t MulSat(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

bool ParseGuid(std::string_view text, TKsGuid& guid) {
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return false;
    std::string hex;
    for (char c : text)
        if (c != '-') hex += c;
    std::array<std::uint8_t, 16> raw{};   // the bytes as written
    for (int i = 0; i < 16; ++i) {
        const int hi = HexValue(hex[2 * i]);
        const int lo = HexValue(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        raw[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    // The first three groups are little-endian numbers; the rest are bytes.
    guid = {raw[3], raw[2], raw[1], raw[0], raw[5], raw[4], raw[7], raw[6],
            raw[8], raw[9], raw[10], raw[11], raw[12], raw[13], raw[14], raw[15]};
    return true;
}

// ---------------------------------------------------------------------------
// Compile-time values

void CompileValue::ZeroPayload() { std::memset(static_cast<void*>(&Extended), 0, sizeof(long double)); }

std::unique_ptr<CompileValue> NewValue(TKsType* type) {
    auto v = std::make_unique<CompileValue>();
    InitValue(*v, type);
    return v;
}

void InitValue(CompileValue& value, TKsType* type) {
    value.ValueType = ResolveTypeLink(type);
    value.ZeroPayload();
    value.Str.clear();
    value.WideStr.clear();
    if (value.ValueType && value.ValueType->BaseType == BASE_SET) value.Str.assign(SetByteSize(value.ValueType), '\0');
}

void CopyValue(const CompileValue& from, CompileValue& to) { to = from; }

void FinalizeValue(CompileValue& value) {
    value.Str.clear();
    value.Str.shrink_to_fit();
    value.WideStr.clear();
    value.WideStr.shrink_to_fit();
}

std::int64_t ValueAsInt64(const CompileValue& value, bool& ok) {
    ok = true;
    switch (BaseOf(value)) {
        case BASE_U8:
        case BASE_CHAR: return value.U8;
        case BASE_S8: return value.S8;
        case BASE_U16:
        case BASE_WIDE_CHAR: return value.U16;
        case BASE_S16: return value.S16;
        case BASE_U32:
        case BASE_ENUM: return value.U32;
        case BASE_S32: return value.S32;
        case BASE_S64: return value.S64;
        default: ok = false; return 0;
    }
}

std::int32_t ValueAsInt(const CompileValue& value, bool& ok) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(ValueAsInt64(value, ok)));
}

std::uint32_t ValueAsUInt(const CompileValue& value, bool& ok) {
    return static_cast<std::uint32_t>(ValueAsInt64(value, ok));
}

long double ValueAsReal(const CompileValue& value, bool& ok) {
    ok = true;
    switch (BaseOf(value)) {
        case BASE_U8:
        case BASE_CHAR: return value.U8;
        case BASE_S8: return value.S8;
        case BASE_U16:
        case BASE_WIDE_CHAR: return value.U16;
        case BASE_S16: return value.S16;
        case BASE_U32: return value.U32;
        case BASE_S32: return value.S32;
        case BASE_S64: return static_cast<long double>(value.S64);
        case BASE_SINGLE: return value.Single;
        case BASE_DOUBLE: return value.Double;
        case BASE_EXTENDED: return value.Extended;
        case BASE_CURRENCY: return static_cast<long double>(value.Currency) / 10000.0L;
        default: ok = false; return 0;
    }
}

std::string ValueAsString(const CompileValue& value, bool& ok) {
    ok = true;
    switch (BaseOf(value)) {
        case BASE_STRING: return value.Str;
        case BASE_CHAR: return std::string(1, static_cast<char>(value.U8));
        case BASE_WIDE_STRING: return WideToAnsi(value.WideStr);
        case BASE_WIDE_CHAR: return WideToAnsi(std::u16string(1, static_cast<char16_t>(value.U16)));
        default: ok = false; return {};
    }
}

std::u16string ValueAsWideString(const CompileValue& value, bool& ok) {
    ok = true;
    switch (BaseOf(value)) {
        case BASE_WIDE_STRING: return value.WideStr;
        case BASE_WIDE_CHAR: return std::u16string(1, static_cast<char16_t>(value.U16));
        case BASE_STRING: return AnsiToWide(value.Str);
        case BASE_CHAR: return AnsiToWide(std::string(1, static_cast<char>(value.U8)));
        default: ok = false; return {};
    }
}

void SetBooleanValue(CompileValue& value, bool flag) { SetIntegerValue(value, flag ? 1 : 0); }

bool SetStringValue(CompileValue& value, std::string text) {
    if (BaseOf(value) != BASE_STRING) return false;
    value.Str = std::move(text);
    return true;
}

bool SetWideStringValue(CompileValue& value, std::u16string text) {
    if (BaseOf(value) != BASE_WIDE_STRING) return false;
    value.WideStr = std::move(text);
    return true;
}

bool SetIntegerValue(CompileValue& value, std::int64_t number) {
    const TKsType* t = ResolveTypeLink(value.ValueType);
    if (!t) return false;
    const auto bits = static_cast<std::uint64_t>(number);
    switch (t->BaseType) {
        case BASE_U8:
        case BASE_CHAR: value.U8 = static_cast<std::uint8_t>(bits); return true;
        case BASE_S8: value.S8 = static_cast<std::int8_t>(static_cast<std::uint8_t>(bits)); return true;
        case BASE_U16:
        case BASE_WIDE_CHAR: value.U16 = static_cast<std::uint16_t>(bits); return true;
        case BASE_S16: value.S16 = static_cast<std::int16_t>(static_cast<std::uint16_t>(bits)); return true;
        case BASE_U32: value.U32 = static_cast<std::uint32_t>(bits); return true;
        case BASE_S32: value.S32 = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits)); return true;
        case BASE_S64: value.S64 = number; return true;
        case BASE_ENUM: {
            const auto* e = dynamic_cast<const TKsEnumType*>(t);
            const TKsBaseType width = EnumWidth(e ? e->MaxOrdinal : 0xFFFFFFFFu);
            const std::uint64_t mask = width == BASE_U8 ? 0xFF : width == BASE_U16 ? 0xFFFF : 0xFFFFFFFF;
            value.U32 = static_cast<std::uint32_t>(bits & mask);
            return true;
        }
        case BASE_SINGLE: value.Single = ToSingle(static_cast<long double>(number)); return true;
        case BASE_DOUBLE: value.Double = ToDouble(static_cast<long double>(number)); return true;
        case BASE_EXTENDED: value.Extended = static_cast<long double>(number); return true;
        case BASE_CURRENCY: return ToCurrency(static_cast<long double>(number), value.Currency);
        default: return false;
    }
}

bool ConvertToReal(CompileValue& value, TKsType* realType) {
    TKsType* target = ResolveTypeLink(realType);
    if (!target) return false;
    const TKsBaseType from = BaseOf(value);
    if (from == BASE_CURRENCY && target->BaseType == BASE_CURRENCY) {
        value.ValueType = target;
        return true;
    }
    bool ok;
    // Every integer up to 64 bits is exact in the 64-bit mantissa.
    const long double number = ValueAsReal(value, ok);
    switch (target->BaseType) {
        case BASE_SINGLE:
        case BASE_DOUBLE:
        case BASE_EXTENDED:
        case BASE_CURRENCY: {
            if (!ok) return false;
            std::int64_t scaled = 0;
            if (target->BaseType == BASE_CURRENCY && !ToCurrency(number, scaled)) return false;
            value.ZeroPayload();
            if (target->BaseType == BASE_SINGLE) value.Single = ToSingle(number);
            if (target->BaseType == BASE_DOUBLE) value.Double = ToDouble(number);
            if (target->BaseType == BASE_EXTENDED) value.Extended = number;
            if (target->BaseType == BASE_CURRENCY) value.Currency = scaled;
            value.ValueType = target;
            return true;
        }
        default:
            value.ValueType = target;
            return true;
    }
}

// ---------------------------------------------------------------------------
// Set constants

bool ConstSetUnion(std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<char>(a[i] | b[i]);
    return true;
}

bool ConstSetDifference(std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<char>(a[i] & ~b[i]);
    return true;
}

bool ConstSetIntersection(std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<char>(a[i] & b[i]);
    return true;
}

bool ConstSetSubset(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if ((a[i] & ~b[i]) != 0) return false;
    return true;
}

bool ConstSetEqual(const std::string& a, const std::string& b) { return a.size() == b.size() && a == b; }

bool ConstSetTest(const std::string& set, std::uint32_t bits, std::int64_t n) {
    if (n < 0 || n >= static_cast<std::int64_t>(bits) || static_cast<std::uint64_t>(n / 8) >= set.size()) return false;
    return (static_cast<unsigned char>(set[n / 8]) >> (n % 8)) & 1;
}

bool ConstSetInclude(std::string& set, std::uint32_t bits, std::int64_t n) {
    if (n < 0 || n >= static_cast<std::int64_t>(bits) || static_cast<std::uint64_t>(n / 8) >= set.size()) return false;
    set[n / 8] = static_cast<char>(static_cast<unsigned char>(set[n / 8]) | (1u << (n % 8)));
    return true;
}

namespace {
std::uint32_t ValueSetBits(const CompileValue& value) {
    const std::uint64_t bits = SetBitCount(value.ValueType);
    return bits <= MAX_SET_BITS ? static_cast<std::uint32_t>(bits) : 0;
}
}  // namespace

bool SetValueTest(const CompileValue& value, std::int64_t n) {
    return BaseOf(value) == BASE_SET && ConstSetTest(value.Str, ValueSetBits(value), n);
}

bool SetValueInclude(CompileValue& value, std::int64_t n) {
    return BaseOf(value) == BASE_SET && ConstSetInclude(value.Str, ValueSetBits(value), n);
}

// ---------------------------------------------------------------------------
// Attributes

TKsAttribute::TKsAttribute(const TKsAttribute& other) : AttributeType(other.AttributeType) {
    for (const auto& v : other.Values) Values.push_back(std::make_unique<CompileValue>(*v));
}

TKsAttribute& TKsAttribute::operator=(const TKsAttribute& other) {
    if (this != &other) {
        TKsAttribute copy(other);
        AttributeType = copy.AttributeType;
        Values = std::move(copy.Values);
    }
    return *this;
}

TKsAttribute& TKsAttributes::Add() {
    FItems.push_back(std::make_unique<TKsAttribute>());
    return *FItems.back();
}

void TKsAttributes::Assign(TKsAttributes& other, bool move) {
    if (&other == this) return;
    FItems.clear();
    if (move) {
        FItems = std::move(other.FItems);
        other.FItems.clear();
        return;
    }
    for (const auto& a : other.FItems) FItems.push_back(std::make_unique<TKsAttribute>(*a));
}

// ---------------------------------------------------------------------------
// Parameter declarations

TKsParameterDecl& TKsParametersDecl::AddParam(std::string_view declaredName, std::uint8_t mode, TKsType* type) {
    TKsParameterDecl p;
    p.DeclaredName = std::string(declaredName);
    p.Name = UpperAscii(declaredName);
    p.Mode = mode;
    p.ParamType = type;
    Params.push_back(std::move(p));
    return Params.back();
}

bool TKsParametersDecl::SameSignature(const TKsParametersDecl& other) const {
    if (ResolveTypeLink(ResultType) != ResolveTypeLink(other.ResultType)) return false;
    if (Params.size() != other.Params.size()) return false;
    for (std::size_t i = 0; i < Params.size(); ++i) {
        if (Params[i].Mode != other.Params[i].Mode) return false;
        if (ResolveTypeLink(Params[i].ParamType) != ResolveTypeLink(other.Params[i].ParamType)) return false;
    }
    return true;
}

std::string ParameterSignature(const TKsParametersDecl& decl) {
    std::string s;
    s += static_cast<char>(decl.ResultType ? 1 : 0);
    for (const auto& p : decl.Params) s += static_cast<char>(p.Mode != PARAM_VALUE ? 1 : 0);
    return s;
}

// ---------------------------------------------------------------------------
// Types

void TKsType::SetName(std::string_view declaredName) {
    DeclaredName = std::string(declaredName);
    Name = UpperAscii(declaredName);
    NameHash = ks::NameHash(Name);
}

std::int32_t TKsRecordType::FindField(std::string_view upperName) const {
    const std::uint32_t h = ks::NameHash(upperName);
    for (std::size_t i = 0; i < Fields.size(); ++i)
        if (Fields[i].NameHash == h && Fields[i].Name == upperName) return static_cast<std::int32_t>(i);
    return -1;
}

std::int32_t TKsVariantType::LateBindingProcNo(TKsCompilation& c) { return c.LookupProc("IDISPATCHINVOKE"); }

TKsType* TKsVariantType::LateBindingSelfType(TKsCompilation& c) { return c.MarkTypeUsed(c.LookupType("IDISPATCH")); }

TKsType* TKsVariantType::LateBindingArgsType(TKsCompilation& c) {
    try {
        return c.MarkTypeUsed(c.FindOrAddTypeFromText("!OPENARRAYOFVARIANT", "array of variant"));
    } catch (const EKsCompilerException&) {
        return nullptr;
    }
}

TKsType* TKsVariantType::LateBindingResultType(TKsCompilation& c) { return c.LookupType("VARIANT"); }

TKsType* ResolveTypeLink(TKsType* type) {
    for (int hop = 0; type && type->BaseType == BASE_TYPE_LINK; ++hop) {
        auto* link = dynamic_cast<TKsTypeLink*>(type);
        if (!link || hop == kMaxLinkHops) return nullptr;
        type = link->LinkType;
    }
    return type;
}

const TKsType* ResolveTypeLink(const TKsType* type) { return ResolveTypeLink(const_cast<TKsType*>(type)); }

// ---------------------------------------------------------------------------
// Interfaces

std::uint32_t TKsInterfaceMethod::Slot() const {
    if (!Owner) return 0;
    std::uint32_t index = 0;
    for (const auto& m : Owner->Methods) {
        if (m.get() == this) break;
        ++index;
    }
    return index + Owner->InheritedMethodCount();
}

TKsInterfaceMethod* TKsInterface::AddMethod(const TKsParametersDecl& decl, std::uint8_t callingConvention) {
    auto m = std::make_unique<TKsInterfaceMethod>();
    m->Owner = this;
    m->Decl = decl;
    m->CallingConvention = callingConvention;
    Methods.push_back(std::move(m));
    return Methods.back().get();
}

std::uint32_t TKsInterface::InheritedMethodCount() const {
    std::uint32_t n = 0;
    int depth = 0;
    for (const TKsInterface* p = Parent; p && depth < MAX_HIERARCHY_DEPTH; p = p->Parent, ++depth)
        n += static_cast<std::uint32_t>(p->Methods.size());
    return n;
}

bool TKsInterface::IsAncestorOf(const TKsInterface* other) const {
    int depth = 0;
    for (const TKsInterface* i = other; i && depth < MAX_HIERARCHY_DEPTH; i = i->Parent, ++depth)
        if (i == this) return true;
    return false;
}

bool TKsInterface::AcceptsType(const TKsType* source) const {
    const TKsType* s = ResolveTypeLink(source);
    if (!s) return false;
    if (s->BaseType == BASE_CLASS) return true;
    const auto* it = dynamic_cast<const TKsInterfaceType*>(s);
    return it && IsAncestorOf(it->Intf);
}

// ---------------------------------------------------------------------------
// Constants

void TKsConstant::AssignInteger(std::int32_t number) {
    if (!Value) throw EKsCompilerException("Constant Value is not assigned");
    const TKsBaseType base = BaseOf(*Value);
    const bool takes = (base >= BASE_U8 && base <= BASE_EXTENDED) || base == BASE_S64 || base == BASE_CURRENCY ||
                       base == BASE_ENUM;
    if (!takes || !SetIntegerValue(*Value, number)) throw EKsCompilerException("Constant Value Type Mismatch");
}

void TKsConstant::AssignText(const std::string& text) {
    if (!Value) throw EKsCompilerException("Constant Value is not assigned");
    switch (BaseOf(*Value)) {
        case BASE_STRING: Value->Str = text; return;
        case BASE_CHAR: Value->U8 = text.empty() ? 0 : static_cast<std::uint8_t>(text[0]); return;
        case BASE_WIDE_STRING: Value->WideStr = AnsiToWide(text); return;
        default: throw EKsCompilerException("Constant Value Type Mismatch");
    }
}

// ---------------------------------------------------------------------------
// Sizes and widths

std::uint64_t SetBitCount(const TKsType* setType) {
    const auto* s = dynamic_cast<const TKsSetType*>(ResolveTypeLink(setType));
    if (!s) return 0;
    const TKsType* m = ResolveTypeLink(s->MemberType);
    if (!m) return 0;
    if (m->BaseType == BASE_U8 || m->BaseType == BASE_CHAR) return 256;
    if (const auto* e = dynamic_cast<const TKsEnumType*>(m)) return std::uint64_t{e->MaxOrdinal} + 1;
    return 0;
}

std::uint32_t SetByteSize(const TKsType* setType) {
    const std::uint64_t bits = SetBitCount(setType);
    if (bits > MAX_SET_BITS) return 0;
    return static_cast<std::uint32_t>((bits + 7) / 8);
}

TKsBaseType EnumWidth(std::uint32_t maxOrdinal) {
    if (maxOrdinal <= 255) return BASE_U8;
    if (maxOrdinal <= 65535) return BASE_U16;
    return BASE_U32;
}

TKsBaseType OutputBaseType(const TKsType* type) {
    const TKsType* t = ResolveTypeLink(type);
    if (!t) return BASE_TYPE_LINK;
    switch (t->BaseType) {
        case BASE_ENUM: {
            const auto* e = dynamic_cast<const TKsEnumType*>(t);
            return EnumWidth(e ? e->MaxOrdinal : 0xFFFFFFFFu);
        }
        case BASE_TYPE_VALUE:
        case BASE_NOTIFY_VARIANT: return BASE_U32;
        default: return t->BaseType;
    }
}

std::uint64_t TypeValueSize(const TKsType* type) {
    // Nesting is bounded by the type grammar, so this recursion is too.
    const TKsType* t = ResolveTypeLink(type);
    if (!t) return 0;
    switch (OutputBaseType(t)) {
        case BASE_SET: return SetByteSize(t);
        case BASE_RECORD: {
            std::uint64_t size = 0;
            if (const auto* r = dynamic_cast<const TKsRecordType*>(t))
                for (const auto& f : r->Fields) size = AddSat(size, TypeValueSize(f.FieldType));
            return size;
        }
        case BASE_STATIC_ARRAY: {
            const auto* a = dynamic_cast<const TKsStaticArrayType*>(t);
            if (!a || a->Length <= 0) return 0;
            return MulSat(TypeValueSize(a->ElementType), static_cast<std::uint64_t>(a->Length));
        }
        default: return BaseTypeCodeSize(OutputBaseType(t));
    }
}

// ---------------------------------------------------------------------------
// Type rules

bool IsIntegerType(const TKsType* type) {
    const TKsType* t = ResolveTypeLink(type);
    return t && IsIntegerCode(t->BaseType);
}

bool IsRealType(const TKsType* type) {
    const TKsType* t = ResolveTypeLink(type);
    return t && IsRealCode(t->BaseType);
}

bool IsNumericType(const TKsType* type) {
    const TKsType* t = ResolveTypeLink(type);
    return t && IsNumericCode(t->BaseType);
}

namespace {
bool IsArrayCode(TKsBaseType b) { return b == BASE_DYN_ARRAY || b == BASE_STATIC_ARRAY; }
bool IsAnyVariantCode(TKsBaseType b) { return b == BASE_POINTER || b == BASE_VARIANT || b == BASE_NOTIFY_VARIANT; }
bool IsCharOrString(TKsBaseType b) {
    return b == BASE_STRING || b == BASE_PCHAR || b == BASE_CHAR || b == BASE_WIDE_STRING || b == BASE_WIDE_CHAR;
}
}  // namespace

bool TypesCompatible(const TKsType* destination, const TKsType* source, bool cast) {
    const TKsType* d = ResolveTypeLink(destination);
    const TKsType* s = ResolveTypeLink(source);
    if (!d || !s) return false;
    const TKsBaseType db = d->BaseType;
    const TKsBaseType sb = s->BaseType;

    if (db == BASE_PROC_PTR && d == s) return true;
    if (IsAnyVariantCode(db) || IsAnyVariantCode(sb)) return true;
    if (IsIntegerCode(db) && IsIntegerCode(sb)) return true;
    if (IsRealCode(db) && (IsIntegerCode(sb) || IsRealCode(sb))) return true;
    if ((db == BASE_STRING || db == BASE_PCHAR) && IsCharOrString(sb)) return true;
    if (IsArrayCode(db) && IsArrayCode(sb)) {
        const auto* da = dynamic_cast<const TKsArrayType*>(d);
        const auto* sa = dynamic_cast<const TKsArrayType*>(s);
        if (da && sa && TypesCompatible(da->ElementType, sa->ElementType, false)) return true;
    }
    if (db == BASE_CHAR && sb == BASE_CHAR) return true;
    if (db == BASE_SET && sb == BASE_SET) return true;
    if (db == BASE_WIDE_CHAR && (sb == BASE_CHAR || sb == BASE_WIDE_CHAR)) return true;
    if (db == BASE_WIDE_STRING && IsCharOrString(sb)) return true;
    if (db == BASE_RECORD && sb == BASE_RECORD) return true;
    if (db == BASE_ENUM && sb == BASE_ENUM) return true;
    if (cast && IsIntegerCode(db) && sb == BASE_ENUM) return true;
    if (db == BASE_CLASS) {
        const auto* ct = dynamic_cast<const TKsClassType*>(d);
        if (ct && ct->Cls) return ct->Cls->AcceptsType(s);
        return d == s;
    }
    if (db == BASE_INTERFACE) {
        const auto* it = dynamic_cast<const TKsInterfaceType*>(d);
        if (it && it->Intf) return it->Intf->AcceptsType(s);
        return d == s;
    }
    return false;
}

bool ProcMatchesType(const TKsType* procType, const TKsParametersDecl& procDecl) {
    const auto* p = dynamic_cast<const TKsProceduralType*>(ResolveTypeLink(procType));
    return p && procDecl.SameSignature(p->ProcDecl);
}

// ---------------------------------------------------------------------------
// Writing into procedure code

void EmitByte(std::string& code, std::uint8_t b) { code += static_cast<char>(b); }

void EmitBytes(std::string& code, const void* data, std::size_t size) {
    code.append(static_cast<const char*>(data), size);
}

void EmitBytes(std::string& code, std::string_view data) { code.append(data); }

void EmitU32(std::string& code, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) code += static_cast<char>((v >> (8 * i)) & 0xFF);
}

namespace {
void EmitU16(std::string& code, std::uint16_t v) {
    code += static_cast<char>(v & 0xFF);
    code += static_cast<char>(v >> 8);
}
void EmitU64(std::string& code, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) code += static_cast<char>((v >> (8 * i)) & 0xFF);
}
std::uint32_t OutputNumber(const TKsType* type) {
    const TKsType* t = ResolveTypeLink(type);
    return t ? static_cast<std::uint32_t>(t->OutputTypeNo) : 0xFFFFFFFFu;
}
}  // namespace

void WriteValue(std::string& code, const CompileValue& value) {
    const TKsType* t = ResolveTypeLink(value.ValueType);
    EmitU32(code, OutputNumber(t));
    if (!t) return;
    switch (t->BaseType) {
        case BASE_U8:
        case BASE_CHAR: EmitByte(code, value.U8); break;
        case BASE_S8: EmitByte(code, static_cast<std::uint8_t>(value.S8)); break;
        case BASE_U16:
        case BASE_WIDE_CHAR: EmitU16(code, value.U16); break;
        case BASE_S16: EmitU16(code, static_cast<std::uint16_t>(value.S16)); break;
        case BASE_U32:
        case BASE_PROC_PTR: EmitU32(code, value.U32); break;
        case BASE_S32: EmitU32(code, static_cast<std::uint32_t>(value.S32)); break;
        case BASE_SINGLE: EmitBytes(code, &value.Single, 4); break;
        case BASE_DOUBLE: EmitBytes(code, &value.Double, 8); break;
        case BASE_S64: EmitU64(code, static_cast<std::uint64_t>(value.S64)); break;
        case BASE_CURRENCY: EmitU64(code, static_cast<std::uint64_t>(value.Currency)); break;
        case BASE_EXTENDED: EmitBytes(code, &value.Extended, 10); break;
        case BASE_STRING:
            EmitU32(code, static_cast<std::uint32_t>(value.Str.size()));
            EmitBytes(code, value.Str);
            break;
        case BASE_WIDE_STRING:
            EmitU32(code, static_cast<std::uint32_t>(value.WideStr.size()));
            for (char16_t c : value.WideStr) EmitU16(code, c);
            break;
        case BASE_SET: {
            // Exactly the set's byte size, whatever the byte string holds.
            std::string bytes = value.Str;
            bytes.resize(SetByteSize(t), '\0');
            EmitBytes(code, bytes);
            break;
        }
        case BASE_ENUM: {
            const auto* e = dynamic_cast<const TKsEnumType*>(t);
            switch (EnumWidth(e ? e->MaxOrdinal : 0xFFFFFFFFu)) {
                case BASE_U8: EmitByte(code, static_cast<std::uint8_t>(value.U32)); break;
                case BASE_U16: EmitU16(code, static_cast<std::uint16_t>(value.U32)); break;
                default: EmitU32(code, value.U32); break;
            }
            break;
        }
        case BASE_TYPE_VALUE: EmitU32(code, OutputNumber(value.TypeValue)); break;
        default: break;
    }
}

}  // namespace korvex::ks
