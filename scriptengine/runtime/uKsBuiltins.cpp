// The built-in routines at run time: the binding table, the routine-code
// handler and the few handlers of their own.
#include "scriptengine/runtime/uKsBuiltins.h"

#include <array>
#include <cmath>
#include <numbers>

#include "scriptengine/runtime/uKsRuntimeClassImport.h"
#include "scriptengine/runtime/uKsDispatch.h"
#include "scriptengine/runtime/uKsHostBind.h"
#include "scriptengine/runtime/uKsHostCall.h"
#include "scriptengine/utils/uKsUtils.h"

namespace korvex::ks {

// ---------------------------------------------------------------------------
// Text conversions

namespace {

// The familiar Pascal rules for integer text: blanks in front are skipped,
// blanks behind are not; "$" starts hex digits, which may fill every bit.
bool ParseIntegerText(std::string_view text, bool wide, std::int64_t& value) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const bool hex = i < text.size() && text[i] == '$';
    if (hex) ++i;
    if (i == text.size()) return false;
    const std::uint64_t limit = hex ? (wide ? UINT64_MAX : 0xFFFFFFFFull)
                                    : (wide ? (negative ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull)
                                            : (negative ? 0x80000000ull : 0x7FFFFFFFull));
    std::uint64_t v = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (hex && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return false;
        const unsigned base = hex ? 16 : 10;
        if (v > (limit - digit) / base) return false;
        v = v * base + digit;
    }
    // Hex digits give the bits of the type ($FFFFFFFF is -1 as a LongInt).
    if (hex && !wide) v = static_cast<std::uint64_t>(std::int64_t{static_cast<std::int32_t>(static_cast<std::uint32_t>(v))});
    value = static_cast<std::int64_t>(negative ? 0 - v : v);
    return true;
}

[[noreturn]] void NotAnInteger(std::string_view text) {
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

constexpr std::array<std::uint8_t, 256> CaseTable(bool upper) {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = static_cast<std::uint8_t>(c);
    // Windows-1252: ASCII letters, the Latin-1 letters (not the multiplication
    // and division signs), and the four pairs in 0x80..0x9F.
    auto pair = [&](int lower, int up) {
        if (upper) t[lower] = static_cast<std::uint8_t>(up);
        else t[up] = static_cast<std::uint8_t>(lower);
    };
    for (int c = 'a'; c <= 'z'; ++c) pair(c, c - 32);
    for (int c = 0xE0; c <= 0xFE; ++c)
        if (c != 0xF7) pair(c, c - 32);
    pair(0x9A, 0x8A);
    pair(0x9C, 0x8C);
    pair(0x9E, 0x8E);
    pair(0xFF, 0x9F);
    return t;
}

constexpr auto kUpper1252 = CaseTable(true);
constexpr auto kLower1252 = CaseTable(false);

std::string MapCase(std::string_view text, const std::array<std::uint8_t, 256>& table) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(table[static_cast<std::uint8_t>(c)]);
    return out;
}

}  // namespace

bool KsTryStrToInt64(std::string_view text, std::int64_t& value) { return ParseIntegerText(text, true, value); }

bool KsTryStrToInt(std::string_view text, std::int32_t& value) {
    std::int64_t v;
    if (!ParseIntegerText(text, false, v)) return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

std::int32_t KsStrToInt(std::string_view text) {
    std::int32_t v;
    if (!KsTryStrToInt(text, v)) NotAnInteger(text);
    return v;
}

std::int64_t KsStrToInt64(std::string_view text) {
    std::int64_t v;
    if (!KsTryStrToInt64(text, v)) NotAnInteger(text);
    return v;
}

long double KsStrToFloat(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    return ParseFloat(text.substr(i));
}

std::string AnsiUpperCase1252(std::string_view text) { return MapCase(text, kUpper1252); }
std::string AnsiLowerCase1252(std::string_view text) { return MapCase(text, kLower1252); }

// ---------------------------------------------------------------------------
// Arguments and results

namespace {

bool IsIntegerArg(const TNativeParam& p) { return IsSmallIntCode(p.Type->BaseType) || p.Type->BaseType == BASE_S64; }

bool IntArg(const TNativeParam& p, std::int64_t& v) {
    if (!IsIntegerArg(p)) return false;
    v = IntegerValue(p.Value, p.Type->BaseType);
    return true;
}

bool RealArg(const TNativeParam& p, long double& v) {
    const TKsBaseType b = p.Type->BaseType;
    if (!IsIntegerArg(p) && b != BASE_SINGLE && b != BASE_DOUBLE && b != BASE_EXTENDED && b != BASE_CURRENCY)
        return false;
    v = ReadExtended(p.Value, p.Type);
    return true;
}

bool TextArg(const TNativeParam& p, std::string& v) {
    switch (p.Type->BaseType) {
        case BASE_STRING: v.assign(StrSlotView<char>(p.Value)); return true;
        case BASE_PCHAR:
        case BASE_CHAR:
        case BASE_WIDE_STRING:
        case BASE_WIDE_CHAR: v = ReadAnsiText(p.Value, p.Type).Str(); return true;
        default: return false;
    }
}

bool CharArg(const TNativeParam& p, char& c) {
    std::string text;
    if (!TextArg(p, text)) return false;
    c = text.empty() ? '\0' : text[0];
    return true;
}

bool PutText(const TNativeParam& r, std::string_view text) {
    bool ok = true;
    WriteText(r.Value, r.Type, ok, TKsAnsiString(text));
    return ok;
}

bool PutInt(const TNativeParam& r, std::int64_t v) {
    bool ok = true;
    WriteInt64(r.Value, r.Type, ok, v);
    return ok;
}

bool PutReal(const TNativeParam& r, long double v) {
    bool ok = true;
    WriteExtended(r.Value, r.Type, ok, v);
    return ok;
}

bool PutChar(const TNativeParam& r, char c) {
    switch (r.Type->BaseType) {
        case BASE_CHAR:
        case BASE_U8: KsStore<char>(r.Value, c); return true;
        case BASE_WIDE_CHAR: KsStore<char16_t>(r.Value, AnsiToWide(std::string_view(&c, 1))[0]); return true;
        default: return PutText(r, std::string_view(&c, 1));
    }
}

// A math result that is no finite number stops the script.
long double Finite(long double v) {
    if (!std::isfinite(v)) throw EKsRunError(ErMathError);
    return v;
}

std::int64_t ToLongInt(long double v) {
    if (!std::isfinite(v) || v < -2147483648.0L || v > 2147483647.0L) throw EKsRunError(ErMathError);
    return static_cast<std::int64_t>(v);
}

// Halves to even, as the floating-point unit rounds by default.
long double RoundHalfEven(long double v) {
    const long double down = std::floor(v);
    const long double diff = v - down;
    if (diff > 0.5L) return down + 1;
    if (diff < 0.5L) return down;
    return std::fmod(down, 2.0L) == 0 ? down : down + 1;
}

// Copy, Delete and Insert clamp their positions the familiar way: Copy from
// before the start begins at the first character (Copy('abc', 0, 2) is 'ab'),
// Delete outside the text deletes nothing, Insert past the end appends.
std::string CopyText(std::string_view s, std::int64_t from, std::int64_t count) {
    if (from < 1) from = 1;
    if (count <= 0 || from > static_cast<std::int64_t>(s.size())) return {};
    return std::string(s.substr(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(std::min<std::int64_t>(
                                                                        count, static_cast<std::int64_t>(s.size()) - from + 1))));
}

std::string DeleteText(std::string s, std::int64_t from, std::int64_t count) {
    const auto length = static_cast<std::int64_t>(s.size());
    if (from < 1 || from > length || count <= 0) return s;
    s.erase(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(std::min(count, length - from + 1)));
    return s;
}

std::string InsertText(std::string_view what, std::string s, std::int64_t at) {
    if (what.empty()) return s;
    const auto length = static_cast<std::int64_t>(s.size());
    if (at < 1) at = 1;
    if (at > length + 1) at = length + 1;
    CheckScriptAllocation(static_cast<std::int64_t>(s.size() + what.size()), 1);
    s.insert(static_cast<std::size_t>(at - 1), what);
    return s;
}

bool IsStringVar(const TNativeParam& p) { return p.Type->BaseType == BASE_STRING; }

// Assigned: whether the value is not zero or empty.
bool AssignedValue(const TNativeParam& p, bool& out) {
    const void* v = p.Value;
    switch (p.Type->BaseType) {
        case BASE_U8:
        case BASE_S8: out = KsLoad<std::uint8_t>(v) != 0; return true;
        case BASE_U16:
        case BASE_S16: out = KsLoad<std::uint16_t>(v) != 0; return true;
        case BASE_U32:
        case BASE_S32: out = KsLoad<std::uint32_t>(v) != 0; return true;
        case BASE_STRING:
        case BASE_DYN_ARRAY:
        case BASE_PCHAR:
        case BASE_INTERFACE: out = KsLoad<void*>(v) != nullptr; return true;
        case BASE_CLASS: out = ClassValueObject(v) != nullptr; return true;   // a freed object is nil
        case BASE_WIDE_STRING: out = !StrSlotView<char16_t>(v).empty(); return true;
        default: return false;
    }
}

// Result and parameter count of each routine code (9 is not used).
struct TKsShape {
    bool Result;
    std::uint8_t Params;
    bool Used = true;
};

constexpr TKsShape kShapes[] = {
    {true, 1},  {true, 1},  {true, 2},  {true, 2},  {true, 3},  {false, 3}, {false, 3}, {true, 2},  {false, 3},
    {false, 0, false},      {true, 1},  {true, 1},  {true, 1},  {true, 1},  {false, 2}, {true, 1},  {true, 1},
    {true, 1},  {true, 1},  {true, 1},  {true, 1},  {true, 0},  {true, 1},  {true, 1},  {true, 1},  {true, 2},
    {true, 2},  {true, 2},  {true, 2},  {true, 1},  {false, 0}, {false, 2}, {true, 0},  {true, 0},  {true, 0},
    {true, 0},  {true, 2},  {true, 1},  {true, 1},  {true, 1},  {true, 1},  {true, 1},
};
static_assert(std::size(kShapes) == 42, "one shape per routine code 0..41");

bool OutOfStringRange(TKsExec& exec) {
    RaiseCustomError(exec, erCustomError, "Out Of String Range");
    return false;
}

}  // namespace

bool StandardBuiltinCall(TKsExec& exec, TKsExternalProcRec& proc, TKsStack&, TKsStack& stack) {
    const auto code = reinterpret_cast<std::uintptr_t>(proc.Ext2);
    if (code >= std::size(kShapes) || !kShapes[code].Used) return false;
    const TKsShape& shape = kShapes[code];
    TKsCallArgs a;
    if (!a.TakeTop(stack, (shape.Result ? 1 : 0) + shape.Params)) return false;
    const TNativeParam* r = shape.Result ? &a.At(0) : nullptr;
    auto arg = [&](std::uint32_t i) -> TNativeParam& { return a.At((shape.Result ? 1 : 0) + i); };
    std::int64_t n = 0, m = 0;
    long double e = 0;
    std::string s, t;
    char c = 0;
    switch (code) {
        case 0: return IntArg(arg(0), n) && PutText(*r, std::to_string(n));
        case 1: return TextArg(arg(0), s) && PutInt(*r, KsStrToInt(s));
        case 2: {
            std::int32_t v;
            if (!TextArg(arg(0), s) || !IntArg(arg(1), n)) return false;
            return PutInt(*r, KsTryStrToInt(s, v) ? v : static_cast<std::int32_t>(n));
        }
        case 3: {
            if (!TextArg(arg(0), s) || !TextArg(arg(1), t)) return false;
            const std::size_t at = s.empty() ? std::string::npos : t.find(s);
            return PutInt(*r, at == std::string::npos ? 0 : static_cast<std::int64_t>(at) + 1);
        }
        case 4:
            return TextArg(arg(0), s) && IntArg(arg(1), n) && IntArg(arg(2), m) && PutText(*r, CopyText(s, n, m));
        case 5:
            if (!IsStringVar(arg(0)) || !IntArg(arg(1), n) || !IntArg(arg(2), m)) return false;
            StrSlotSetText<char>(arg(0).Value, DeleteText(std::string(StrSlotView<char>(arg(0).Value)), n, m));
            return true;
        case 6:
            if (!TextArg(arg(0), s) || !IsStringVar(arg(1)) || !IntArg(arg(2), n)) return false;
            StrSlotSetText<char>(arg(1).Value, InsertText(s, std::string(StrSlotView<char>(arg(1).Value)), n));
            return true;
        case 7: {
            if (!IsStringVar(arg(0)) || !IntArg(arg(1), n)) return false;
            const std::string_view text = StrSlotView<char>(arg(0).Value);
            if (n < 1 || n > static_cast<std::int64_t>(text.size())) return OutOfStringRange(exec);
            return PutChar(*r, text[static_cast<std::size_t>(n - 1)]);
        }
        case 8: {
            if (!CharArg(arg(0), c) || !IntArg(arg(1), n) || !IsStringVar(arg(2))) return false;
            const std::size_t length = StrSlotView<char>(arg(2).Value).size();
            if (n < 1 || n > static_cast<std::int64_t>(length)) {
                OutOfStringRange(exec);
                return true;
            }
            StrSlotUniqueChars<char>(arg(2).Value)[n - 1] = c;
            return true;
        }
        case 10: return TextArg(arg(0), s) && PutText(*r, UpperAscii(s));
        case 11: return TextArg(arg(0), s) && PutText(*r, LowerAscii(s));
        case 12: return TextArg(arg(0), s) && PutText(*r, TrimBlanks(s));
        case 13: return TextArg(arg(0), s) && PutInt(*r, static_cast<std::int64_t>(s.size()));
        case 14: {
            if (!IsStringVar(arg(0)) || !IntArg(arg(1), n)) return false;
            if (n < 0) n = 0;
            CheckScriptAllocation(n, 1);
            std::string text(StrSlotView<char>(arg(0).Value));
            text.resize(static_cast<std::size_t>(n), '\0');   // new characters are #0
            StrSlotSetText<char>(arg(0).Value, text);
            return true;
        }
        case 15: return RealArg(arg(0), e) && PutReal(*r, Finite(std::sin(Finite(e))));
        case 16: return RealArg(arg(0), e) && PutReal(*r, Finite(std::cos(Finite(e))));
        case 17: return RealArg(arg(0), e) && PutReal(*r, Finite(std::sqrt(e)));
        case 18: return RealArg(arg(0), e) && PutInt(*r, ToLongInt(RoundHalfEven(Finite(e))));
        case 19: return RealArg(arg(0), e) && PutInt(*r, ToLongInt(std::trunc(Finite(e))));
        case 20: return RealArg(arg(0), e) && PutReal(*r, Finite(std::trunc(e)));
        case 21: return PutReal(*r, std::numbers::pi_v<long double>);
        case 22: return RealArg(arg(0), e) && PutReal(*r, Finite(std::fabs(e)));
        case 23: return TextArg(arg(0), s) && PutReal(*r, KsStrToFloat(s));
        case 24: return RealArg(arg(0), e) && PutText(*r, FloatToFixedText(e));
        case 25: return TextArg(arg(0), s) && IntArg(arg(1), n) && PutText(*r, PadLeftBlanks(s, n));
        case 26: return TextArg(arg(0), s) && IntArg(arg(1), n) && PutText(*r, PadRightBlanks(s, n));
        case 27: return TextArg(arg(0), s) && IntArg(arg(1), n) && PutText(*r, PadLeftZeros(s, n));
        case 28:
            if (!CharArg(arg(0), c) || !IntArg(arg(1), n)) return false;
            if (n < 0) n = 0;
            CheckScriptAllocation(n, 1);
            return PutText(*r, std::string(static_cast<std::size_t>(n), c));
        case 29: {
            bool assigned;
            return AssignedValue(arg(0), assigned) && PutInt(*r, assigned ? 1 : 0);
        }
        case 30:
            if (exec.ErrorKind() != ErNoError) {
                const std::string param = exec.ErrorParam();
                exec.RaiseRunError(exec.ErrorProc(), exec.ErrorPosition(), exec.ErrorKind(), param,
                                   exec.TakeErrorObject());
            }
            return true;
        case 31:
            if (!IntArg(arg(0), n) || !TextArg(arg(1), s)) return false;
            RaiseCustomError(exec, static_cast<TKsException>(n), s);
            return true;
        case 32: return PutInt(*r, exec.ErrorKind());
        case 33: return PutText(*r, exec.ErrorParam());
        case 34: return PutInt(*r, exec.ErrorProc());
        case 35: return PutInt(*r, exec.ErrorPosition());
        case 36:
            return IntArg(arg(0), n) && TextArg(arg(1), s) &&
                   PutText(*r, ErrorKindText(static_cast<std::uint8_t>(n), s));
        case 37: return TextArg(arg(0), s) && PutText(*r, AnsiUpperCase1252(s));
        case 38: return TextArg(arg(0), s) && PutText(*r, AnsiLowerCase1252(s));
        case 39: return TextArg(arg(0), s) && PutInt(*r, KsStrToInt64(s));
        case 40: return IntArg(arg(0), n) && PutText(*r, std::to_string(n));
        case 41: return PutInt(*r, arg(0).Type ? arg(0).Type->Size : 0);
        default: return false;
    }
}

bool NotificationVariantCall(TKsExec& exec, TKsExternalProcRec& proc, TKsStack&, TKsStack& stack) {
    const bool get = reinterpret_cast<std::uintptr_t>(proc.Ext2) == 1;
    TKsCallArgs a;
    if (!a.TakeTop(stack, 2)) return false;
    // set: the name on top, then the variant; get: the result, then the name
    const TNativeParam& nameArg = a.At(get ? 1 : 0);
    const TNativeParam& variant = a.At(get ? 0 : 1);
    std::string name;
    if (variant.Type->BaseType != BASE_VARIANT || !TextArg(nameArg, name)) return false;
    if (get) {
        if (!exec.OnGetNotificationVariant) return false;
        TKsVariant v;
        if (!exec.OnGetNotificationVariant(exec, name, v)) return false;
        TKsVariant::Store(variant.Value, v);
        return true;
    }
    return exec.OnSetNotificationVariant && exec.OnSetNotificationVariant(exec, name, TKsVariant::Load(variant.Value));
}

bool ArrayLengthGet(TKsExec&, TKsExternalProcRec&, TKsStack&, TKsStack& stack) {
    TKsCallArgs a;
    if (!a.TakeTop(stack, 2) || a.At(1).Type->BaseType != BASE_DYN_ARRAY) return false;
    return PutInt(a.At(0), DynArrayLength(a.At(1).Value, a.At(1).Type));
}

bool ArrayLengthSet(TKsExec&, TKsExternalProcRec&, TKsStack&, TKsStack& stack) {
    TKsCallArgs a;
    std::int64_t n;
    if (!a.TakeTop(stack, 2) || a.At(0).Type->BaseType != BASE_DYN_ARRAY || !IntArg(a.At(1), n)) return false;
    DynArraySetLength(a.At(0).Value, a.At(0).Type, n);
    return true;
}

// ---------------------------------------------------------------------------
// Binding

namespace {

TKsVariant UnassignedValue() { return {}; }
bool VarIsEmptyValue(const TKsVariant& v) { return v.IsEmpty(); }
TKsVariant NullValue() { return TKsVariant::Null(); }
bool VarIsNullValue(const TKsVariant& v) { return v.IsNull(); }
std::uint16_t VarTypeOf(const TKsVariant& v) { return v.VarType(); }
TKsVariant DispatchInvoke(IKsUnknown* self, bool propertySet, const std::string& name,
                          std::span<const TKsVariant> par) {
    return IDispatchInvoke(self, propertySet, name, par);
}

// Name, then either a handler with its routine code or a typed wrapper.
struct TKsBindingRow {
    std::string_view Name;
    TKsProcHandler Handler;
    std::uint32_t Code;
    const TKsHostRoutine* (*Routine)();
};

const TKsBindingRow kBuiltins[] = {
    {"!NOTIFICATIONVARIANTSET", NotificationVariantCall, 0, nullptr},
    {"!NOTIFICATIONVARIANTGET", NotificationVariantCall, 1, nullptr},
    {"INTTOSTR", StandardBuiltinCall, 0, nullptr},
    {"STRTOINT", StandardBuiltinCall, 1, nullptr},
    {"STRTOINTDEF", StandardBuiltinCall, 2, nullptr},
    {"POS", StandardBuiltinCall, 3, nullptr},
    {"COPY", StandardBuiltinCall, 4, nullptr},
    {"DELETE", StandardBuiltinCall, 5, nullptr},
    {"INSERT", StandardBuiltinCall, 6, nullptr},
    {"STRGET", StandardBuiltinCall, 7, nullptr},
    {"STRSET", StandardBuiltinCall, 8, nullptr},
    {"UPPERCASE", StandardBuiltinCall, 10, nullptr},
    {"LOWERCASE", StandardBuiltinCall, 11, nullptr},
    {"TRIM", StandardBuiltinCall, 12, nullptr},
    {"LENGTH", StandardBuiltinCall, 13, nullptr},
    {"SETLENGTH", StandardBuiltinCall, 14, nullptr},
    {"SIN", StandardBuiltinCall, 15, nullptr},
    {"COS", StandardBuiltinCall, 16, nullptr},
    {"SQRT", StandardBuiltinCall, 17, nullptr},
    {"ROUND", StandardBuiltinCall, 18, nullptr},
    {"TRUNC", StandardBuiltinCall, 19, nullptr},
    {"INT", StandardBuiltinCall, 20, nullptr},
    {"PI", StandardBuiltinCall, 21, nullptr},
    {"ABS", StandardBuiltinCall, 22, nullptr},
    {"STRTOFLOAT", StandardBuiltinCall, 23, nullptr},
    {"FLOATTOSTR", StandardBuiltinCall, 24, nullptr},
    {"PADL", StandardBuiltinCall, 25, nullptr},
    {"PADR", StandardBuiltinCall, 26, nullptr},
    {"PADZ", StandardBuiltinCall, 27, nullptr},
    {"REPLICATE", StandardBuiltinCall, 28, nullptr},
    {"STRINGOFCHAR", StandardBuiltinCall, 28, nullptr},
    {"!ASSIGNED", StandardBuiltinCall, 29, nullptr},
    {"UNASSIGNED", nullptr, 0, [] { return KsFunction<&UnassignedValue>(); }},
    {"VARISEMPTY", nullptr, 0, [] { return KsFunction<&VarIsEmptyValue>(); }},
    {"NULL", nullptr, 0, [] { return KsFunction<&NullValue>(); }},
    {"VARISNULL", nullptr, 0, [] { return KsFunction<&VarIsNullValue>(); }},
    {"VARTYPE", nullptr, 0, [] { return KsFunction<&VarTypeOf>(); }},
    {"IDISPATCHINVOKE", nullptr, 0, [] { return KsFunction<&DispatchInvoke>(); }},
    {"GETARRAYLENGTH", ArrayLengthGet, 0, nullptr},
    {"SETARRAYLENGTH", ArrayLengthSet, 0, nullptr},
    {"RAISELASTEXCEPTION", StandardBuiltinCall, 30, nullptr},
    {"RAISEEXCEPTION", StandardBuiltinCall, 31, nullptr},
    {"EXCEPTIONTYPE", StandardBuiltinCall, 32, nullptr},
    {"EXCEPTIONPARAM", StandardBuiltinCall, 33, nullptr},
    {"EXCEPTIONPROC", StandardBuiltinCall, 34, nullptr},
    {"EXCEPTIONPOS", StandardBuiltinCall, 35, nullptr},
    {"EXCEPTIONTOSTRING", StandardBuiltinCall, 36, nullptr},
    {"ANSIUPPERCASE", StandardBuiltinCall, 37, nullptr},
    {"ANSILOWERCASE", StandardBuiltinCall, 38, nullptr},
    {"STRTOINT64", StandardBuiltinCall, 39, nullptr},
    {"INT64TOSTR", StandardBuiltinCall, 40, nullptr},
    {"SIZEOF", StandardBuiltinCall, 41, nullptr},
};

}  // namespace

void BindBuiltinRoutines(TKsExec& exec) {
    for (const TKsBindingRow& row : kBuiltins) {
        if (row.Routine) BindHostFunction(exec, row.Routine(), row.Name, KS_CC_REGISTER);
        else exec.RegisterBoundFunction(row.Name, row.Handler, nullptr, reinterpret_cast<void*>(std::uintptr_t{row.Code}));
    }
    exec.RegisterImportHandler("intf", DecodeIntfImport, nullptr);
    exec.NativeMethodCall = CallNativeMethodValue;
}

void InstallBuiltinRoutines() { SetBuiltinBinder(BindBuiltinRoutines); }

}  // namespace korvex::ks
