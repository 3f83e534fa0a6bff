// The built-in routines at run time: one binding unit, a typed wrapper per
// routine, and the text conversions they share with the rest of the daemon.
#include "scriptengine/runtime/uKsBuiltins.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <numbers>

#include "scriptengine/runtime/uKsBindings.h"
#include "scriptengine/runtime/uKsDispatch.h"
#include "scriptengine/runtime/uKsRuntimeClassImport.h"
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
// The routines

namespace {

// A math result that is no finite number stops the script.
long double Finite(long double v) {
    if (!std::isfinite(v)) throw EKsRunError(ErMathError);
    return v;
}

std::int32_t ToLongInt(long double v) {
    if (!std::isfinite(v) || v < -2147483648.0L || v > 2147483647.0L) throw EKsRunError(ErMathError);
    return static_cast<std::int32_t>(v);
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

// Character i of a text, or the script stops with "Out Of String Range".
TKsAnswer<char> CharAt(TKsExec& exec, std::string_view text, std::int32_t i) {
    if (i < 1 || i > static_cast<std::int64_t>(text.size())) {
        RaiseCustomError(exec, erCustomError, "Out Of String Range");
        return KsRefused;
    }
    return text[static_cast<std::size_t>(i - 1)];
}

std::string IntToStr(std::int32_t i) { return std::to_string(i); }
std::int32_t StrToInt(const std::string& s) { return KsStrToInt(s); }
std::int32_t StrToIntDef(const std::string& s, std::int32_t def) {
    std::int32_t v;
    return KsTryStrToInt(s, v) ? v : def;
}
std::string Copy(std::string_view s, std::int32_t from, std::int32_t count) { return CopyText(s, from, count); }
std::int32_t Pos(std::string_view sub, std::string_view s) {
    const std::size_t at = sub.empty() ? std::string_view::npos : s.find(sub);
    return at == std::string_view::npos ? 0 : static_cast<std::int32_t>(at) + 1;
}
void Delete(std::string& s, std::int32_t from, std::int32_t count) { s = DeleteText(std::move(s), from, count); }
void Insert(const std::string& what, std::string& s, std::int32_t at) { s = InsertText(what, std::move(s), at); }

TKsAnswer<char> StrGet(TKsExec& exec, TKsStringRef& s, std::int32_t i) { return CharAt(exec, s.View(), i); }
TKsAnswer<char> StrGet2(TKsExec& exec, const std::string& s, std::int32_t i) { return CharAt(exec, s, i); }
// Out of range the script stops, and the call itself counts as made.
void StrSet(TKsExec& exec, char c, std::int32_t i, TKsStringRef& s) {
    if (i < 1 || i > static_cast<std::int64_t>(s.View().size())) {
        RaiseCustomError(exec, erCustomError, "Out Of String Range");
        return;
    }
    StrSlotUniqueChars<char>(s.Value)[i - 1] = c;
}

std::string AnsiUppercase(const std::string& s) { return AnsiUpperCase1252(s); }
std::string AnsiLowercase(const std::string& s) { return AnsiLowerCase1252(s); }
std::string Uppercase(const std::string& s) { return UpperAscii(s); }
std::string Lowercase(const std::string& s) { return LowerAscii(s); }
std::string Trim(const std::string& s) { return TrimBlanks(s); }
std::int32_t Length(std::string_view s) { return static_cast<std::int32_t>(s.size()); }
void SetLength(std::string& s, std::int32_t length) {
    if (length < 0) length = 0;
    CheckScriptAllocation(length, 1);
    s.resize(static_cast<std::size_t>(length), '\0');   // new characters are #0
}

long double Sin(long double e) { return Finite(std::sin(Finite(e))); }
long double Cos(long double e) { return Finite(std::cos(Finite(e))); }
long double Sqrt(long double e) { return Finite(std::sqrt(e)); }
std::int32_t Round(long double e) { return ToLongInt(RoundHalfEven(Finite(e))); }
std::int32_t Trunc(long double e) { return ToLongInt(std::trunc(Finite(e))); }
long double Int(long double e) { return Finite(std::trunc(e)); }
long double Pi() { return std::numbers::pi_v<long double>; }
long double Abs(long double e) { return Finite(std::fabs(e)); }
long double StrToFloat(const std::string& s) { return KsStrToFloat(s); }
std::string FloatToStr(long double e) { return FloatToFixedText(e); }
std::string Padl(const std::string& s, std::int32_t n) { return PadLeftBlanks(s, n); }
std::string Padr(const std::string& s, std::int32_t n) { return PadRightBlanks(s, n); }
std::string Padz(const std::string& s, std::int32_t n) { return PadLeftZeros(s, n); }
std::string Replicate(char c, std::int32_t n) {
    if (n < 0) n = 0;
    CheckScriptAllocation(n, 1);
    return std::string(static_cast<std::size_t>(n), c);
}

// Assigned: whether the value is not zero or empty.
TKsAnswer<bool> Assigned(TKsValueRef value) {
    const void* v = value.Value;
    switch (value.Type->BaseType) {
        case BASE_U8:
        case BASE_S8: return KsLoad<std::uint8_t>(v) != 0;
        case BASE_U16:
        case BASE_S16: return KsLoad<std::uint16_t>(v) != 0;
        case BASE_U32:
        case BASE_S32: return KsLoad<std::uint32_t>(v) != 0;
        case BASE_STRING:
        case BASE_DYN_ARRAY:
        case BASE_PCHAR:
        case BASE_INTERFACE: return KsLoad<void*>(v) != nullptr;
        case BASE_CLASS: return ClassValueObject(v) != nullptr;   // a freed object is nil
        case BASE_WIDE_STRING: return !StrSlotView<char16_t>(v).empty();
        default: return KsRefused;
    }
}

// "_T": a named variant through the executor's notification callbacks; the
// call fails when the callback is not set or refuses.
TKsAnswer<> NotificationVariantSet(TKsExec& exec, const std::string& name, const TKsVariant& v) {
    if (exec.OnSetNotificationVariant && exec.OnSetNotificationVariant(exec, name, v)) return {};
    return KsRefused;
}
TKsAnswer<TKsVariant> NotificationVariantGet(TKsExec& exec, const std::string& name) {
    TKsVariant v;
    if (!exec.OnGetNotificationVariant || !exec.OnGetNotificationVariant(exec, name, v)) return KsRefused;
    return v;
}

TKsAnswer<std::int32_t> GetArrayLength(TKsValueRef& arr) {
    if (arr.Type->BaseType != BASE_DYN_ARRAY) return KsRefused;
    return static_cast<std::int32_t>(DynArrayLength(arr.Value, arr.Type));
}
TKsAnswer<> SetArrayLength(TKsValueRef& arr, std::int32_t count) {
    if (arr.Type->BaseType != BASE_DYN_ARRAY) return KsRefused;
    DynArraySetLength(arr.Value, arr.Type, count);
    return {};
}

TKsVariant Unassigned() { return {}; }
bool VarIsEmpty(const TKsVariant& v) { return v.IsEmpty(); }
TKsVariant Null() { return TKsVariant::Null(); }
bool VarIsNull(const TKsVariant& v) { return v.IsNull(); }
std::uint16_t VarType(const TKsVariant& v) { return v.VarType(); }
TKsVariant DispatchInvoke(IKsUnknown* self, bool propertySet, const std::string& name,
                          std::span<const TKsVariant> par) {
    return IDispatchInvoke(self, propertySet, name, par);
}

// Raises the last run-time error again, handing its exception object over.
void RaiseLastException(TKsExec& exec) {
    if (exec.ErrorKind() == ErNoError) return;
    const std::string param = exec.ErrorParam();
    exec.RaiseRunError(exec.ErrorProc(), exec.ErrorPosition(), exec.ErrorKind(), param, exec.TakeErrorObject());
}
void RaiseException(TKsExec& exec, TKsException kind, const std::string& param) {
    RaiseCustomError(exec, kind, param);
}
TKsException ExceptionType(TKsExec& exec) { return exec.ErrorKind(); }
std::string ExceptionParam(TKsExec& exec) { return exec.ErrorParam(); }
std::uint32_t ExceptionProc(TKsExec& exec) { return exec.ErrorProc(); }
std::uint32_t ExceptionPos(TKsExec& exec) { return exec.ErrorPosition(); }
std::string ExceptionToString(TKsException kind, const std::string& param) { return ErrorKindText(kind, param); }
std::int64_t StrToInt64(const std::string& s) { return KsStrToInt64(s); }
std::string Int64ToStr(std::int64_t i) { return std::to_string(i); }
// The run-time size of the argument's type.
std::int32_t SizeOf(TKsValueRef data) { return static_cast<std::int32_t>(data.Type->Size); }

}  // namespace

// ---------------------------------------------------------------------------
// The unit

const TKsBindingUnit& BuiltinBindingUnit() {
    static const TKsBindingUnit unit{"uKsI_Builtins", {
        // The compiler's own, called by their internal names.
        KsUnitIntrinsic("!ASSIGNED", "function Assigned(I: Longint): Boolean;", KsFunction<&Assigned>()),
        KsUnitIntrinsic("!NOTIFICATIONVARIANTSET", "procedure _T(Name: string; v: Variant);",
                        KsFunction<&NotificationVariantSet>()),
        KsUnitIntrinsic("!NOTIFICATIONVARIANTGET", "function _T(Name: string): Variant;",
                        KsFunction<&NotificationVariantGet>()),
        // Text
        KsUnitRoutine("function inttostr(i: Longint): string;", KsFunction<&IntToStr>()),
        KsUnitRoutine("function strtoint(s: string): Longint;", KsFunction<&StrToInt>()),
        KsUnitRoutine("function strtointdef(s: string; def: Longint): Longint;", KsFunction<&StrToIntDef>()),
        KsUnitRoutine("function copy(s: string; ifrom, icount: Longint): string;", KsFunction<&Copy>()),
        KsUnitRoutine("function pos(substr, s: string): Longint;", KsFunction<&Pos>()),
        KsUnitRoutine("procedure delete(var s: string; ifrom, icount: Longint);", KsFunction<&Delete>()),
        KsUnitRoutine("procedure insert(s: string; var s2: string; ipos: Longint);", KsFunction<&Insert>()),
        // Array length: the compiler adds the array (and the count).
        KsUnitIntrinsic("GETARRAYLENGTH", "function getarraylength: integer;", KsFunction<&GetArrayLength>()),
        KsUnitIntrinsic("SETARRAYLENGTH", "procedure setarraylength;", KsFunction<&SetArrayLength>()),
        // Library
        KsUnitRoutine("Function StrGet(var S : String; I : Integer) : Char;", KsFunction<&StrGet>()),
        KsUnitRoutine("Function StrGet2(S : String; I : Integer) : Char;", KsFunction<&StrGet2>()),
        KsUnitRoutine("procedure StrSet(c : Char; I : Integer; var s : String);", KsFunction<&StrSet>()),
        KsUnitRoutine("Function AnsiUppercase(s : string) : string;", KsFunction<&AnsiUppercase>()),
        KsUnitRoutine("Function AnsiLowercase(s : string) : string;", KsFunction<&AnsiLowercase>()),
        KsUnitRoutine("Function Uppercase(s : string) : string;", KsFunction<&Uppercase>()),
        KsUnitRoutine("Function Lowercase(s : string) : string;", KsFunction<&Lowercase>()),
        KsUnitRoutine("Function Trim(s : string) : string;", KsFunction<&Trim>()),
        KsUnitRoutine("Function Length(s : String) : Longint;", KsFunction<&Length>()),
        KsUnitRoutine("procedure SetLength(var S: String; L: Longint);", KsFunction<&SetLength>()),
        KsUnitRoutine("Function Sin(e : Extended) : Extended;", KsFunction<&Sin>()),
        KsUnitRoutine("Function Cos(e : Extended) : Extended;", KsFunction<&Cos>()),
        KsUnitRoutine("Function Sqrt(e : Extended) : Extended;", KsFunction<&Sqrt>()),
        KsUnitRoutine("Function Round(e : Extended) : Longint;", KsFunction<&Round>()),
        KsUnitRoutine("Function Trunc(e : Extended) : Longint;", KsFunction<&Trunc>()),
        KsUnitRoutine("Function Int(e : Extended) : Extended;", KsFunction<&Int>()),
        KsUnitRoutine("Function Pi : Extended;", KsFunction<&Pi>()),
        KsUnitRoutine("Function Abs(e : Extended) : Extended;", KsFunction<&Abs>()),
        KsUnitRoutine("function StrToFloat(s: string): Extended;", KsFunction<&StrToFloat>()),
        KsUnitRoutine("Function FloatToStr(e : Extended) : String;", KsFunction<&FloatToStr>()),
        KsUnitRoutine("Function Padl(s : string;I : longInt) : string;", KsFunction<&Padl>()),
        KsUnitRoutine("Function Padr(s : string;I : longInt) : string;", KsFunction<&Padr>()),
        KsUnitRoutine("Function Padz(s : string;I : longInt) : string;", KsFunction<&Padz>()),
        KsUnitRoutine("Function Replicate(c : char;I : longInt) : string;", KsFunction<&Replicate>()),
        KsUnitRoutine("Function StringOfChar(c : char;I : longInt) : string;", KsFunction<&Replicate>()),
        // Variants
        KsUnitType("TVarType", "Word"),
        KsUnitConstant("varEmpty", "TVarType", 0),
        KsUnitConstant("varNull", "TVarType", 1),
        KsUnitConstant("varSmallInt", "TVarType", 2),
        KsUnitConstant("varInteger", "TVarType", 3),
        KsUnitConstant("varSingle", "TVarType", 4),
        KsUnitConstant("varDouble", "TVarType", 5),
        KsUnitConstant("varCurrency", "TVarType", 6),
        KsUnitConstant("varDate", "TVarType", 7),
        KsUnitConstant("varOleStr", "TVarType", 8),
        KsUnitConstant("varDispatch", "TVarType", 9),
        KsUnitConstant("varError", "TVarType", 10),
        KsUnitConstant("varBoolean", "TVarType", 11),
        KsUnitConstant("varVariant", "TVarType", 12),
        KsUnitConstant("varUnknown", "TVarType", 13),
        KsUnitConstant("varShortInt", "TVarType", 16),
        KsUnitConstant("varByte", "TVarType", 17),
        KsUnitConstant("varWord", "TVarType", 18),
        KsUnitConstant("varLongWord", "TVarType", 19),
        KsUnitConstant("varInt64", "TVarType", 20),
        KsUnitConstant("varStrArg", "TVarType", 72),
        KsUnitConstant("varAny", "TVarType", 257),
        KsUnitConstant("varString", "TVarType", 256),
        KsUnitConstant("varTypeMask", "TVarType", 4095),
        KsUnitConstant("varArray", "TVarType", 8192),
        KsUnitConstant("varByRef", "TVarType", 16384),
        KsUnitRoutine("function Unassigned: Variant;", KsFunction<&Unassigned>()),
        KsUnitRoutine("function VarIsEmpty(const V: Variant): Boolean;", KsFunction<&VarIsEmpty>()),
        KsUnitRoutine("function Null: Variant;", KsFunction<&Null>()),
        KsUnitRoutine("function VarIsNull(const V: Variant): Boolean;", KsFunction<&VarIsNull>()),
        KsUnitRoutine("function VarType(const V: Variant): TVarType;", KsFunction<&VarType>()),
        // Exceptions: the executor's run-time error kinds, in their order (values 0 to 24).
        KsUnitType("TKsException",
                   "(ErNoError, erCannotImport, erInvalidType, ErInternalError, erInvalidHeader, erInvalidOpcode, "
                   "erInvalidOpcodeParameter, erNoMainProc, erOutOfGlobalVarsRange, erOutOfProcRange, ErOutOfRange, "
                   "erOutOfStackRange, ErTypeMismatch, erUnexpectedEof, erVersionError, ErDivideByZero, ErMathError,"
                   "erCouldNotCallProc, erOutofRecordRange, erOutOfMemory, erException, erNullPointerException, "
                   "erNullVariantError, erInterfaceNotSupported, erCustomError)"),
        KsUnitRoutine("procedure RaiseLastException;", KsFunction<&RaiseLastException>()),
        KsUnitRoutine("procedure RaiseException(Ex: TKsException; Param: string);", KsFunction<&RaiseException>()),
        KsUnitRoutine("function ExceptionType: TKsException;", KsFunction<&ExceptionType>()),
        KsUnitRoutine("function ExceptionParam: string;", KsFunction<&ExceptionParam>()),
        KsUnitRoutine("function ExceptionProc: Cardinal;", KsFunction<&ExceptionProc>()),
        KsUnitRoutine("function ExceptionPos: Cardinal;", KsFunction<&ExceptionPos>()),
        KsUnitRoutine("function ExceptionToString(er: TKsException; Param: string): string;",
                      KsFunction<&ExceptionToString>()),
        KsUnitRoutine("function StrToInt64(s: string): int64;", KsFunction<&StrToInt64>()),
        KsUnitRoutine("function Int64ToStr(i: Int64): string;", KsFunction<&Int64ToStr>()),
        // The compiler adds the argument, of any type.
        KsUnitIntrinsic("SIZEOF", "function SizeOf: Longint;", KsFunction<&SizeOf>()),
        KsUnitRoutine("function IDispatchInvoke(Self: IDispatch; PropertySet: Boolean; const Name: String; Par: array "
                      "of variant): variant;",
                      KsFunction<&DispatchInvoke>()),
    }};
    return unit;
}

// ---------------------------------------------------------------------------
// Call plans

namespace {

// The routine each plan stands for, as the unit above binds it (read on
// every planned call: made once, at start-up).
const TKsHostRoutine* const kPlanRoutines[] = {nullptr,
                                               KsFunction<&StrGet>(),
                                               KsFunction<&StrGet2>(),
                                               KsFunction<&StrSet>(),
                                               KsFunction<&Length>(),
                                               KsFunction<&Pos>(),
                                               KsFunction<&Copy>(),
                                               KsFunction<&IntToStr>(),
                                               KsFunction<&StrToInt>()};
const TKsHostRoutine* PlanRoutine(TKsBuiltinPlan plan) { return kPlanRoutines[static_cast<std::size_t>(plan)]; }

// An argument's entry as the wrapper reads it (KsStackParam): there, no
// return record, a reference followed to its live target.
[[gnu::always_inline]] inline bool PlanParam(TKsStack& stack, std::uint32_t index, TNativeParam& out) {
    void* entry = stack.ItemAt(index);
    const TKsTypeRec* type = entry ? TKsStack::EntryType(entry) : nullptr;
    return type && type->BaseType != BASE_RETURN && MakeNativeParam(entry, false, out);
}

}  // namespace

const TKsHostRoutine* BuiltinPlanRoutine(TKsBuiltinPlan plan) { return PlanRoutine(plan); }

TKsBuiltinPlan BuiltinPlanOf(TKsExec& exec, const TKsExternalProcRec& proc) {
    for (const auto plan : {TKsBuiltinPlan::StrGet, TKsBuiltinPlan::StrGet2, TKsBuiltinPlan::StrSet,
                            TKsBuiltinPlan::Length, TKsBuiltinPlan::Pos, TKsBuiltinPlan::Copy,
                            TKsBuiltinPlan::IntToStr, TKsBuiltinPlan::StrToInt}) {
        const TKsHostRoutine* routine = PlanRoutine(plan);
        if (proc.Address != routine) continue;
        // Bound the way the built-ins are (a plain function, its handler the
        // executor's binding's) with the declaration the routine reads.
        const TKsBoundFunction* f = exec.FindBoundFunction(UpperAscii(proc.Name));
        const bool bound = f && f->Handler == proc.ProcPtr && f->Ext2 == routine && !proc.Self;
        return bound && MatchesDeclaration(*routine, proc.Decl) ? plan : TKsBuiltinPlan::None;
    }
    return TKsBuiltinPlan::None;
}

bool RunBuiltinPlan(TKsBuiltinPlan plan, const TKsExternalProcRec& proc, TKsStack& stack, std::uint32_t first,
                    const TNativeParam* result) {
    const std::uint32_t arity = BuiltinPlanArity(plan);
    if (arity == 0 || first + 1 < arity || first >= stack.Count()) return false;
    TNativeParam p[3];
    for (std::uint32_t i = 0; i < arity; ++i)
        if (!PlanParam(stack, first - i, p[i])) return false;
    return RunBuiltinPlanOn(plan, proc, p, result);
}

bool RunBuiltinPlanOn(TKsBuiltinPlan plan, const TKsExternalProcRec& proc, const TNativeParam* p,
                      const TNativeParam* result) {
    if (proc.Address != PlanRoutine(plan) || BuiltinPlanArity(plan) == 0) return false;
    if (result && (!result->Value || !result->Type)) return false;
    if (const TKsCharPlan chars = RunCharPlanOn(plan, p, result); chars != TKsCharPlan::Other)
        return chars == TKsCharPlan::Done;
    switch (plan) {
        case TKsBuiltinPlan::Pos:
            if (!result || result->Type->BaseType != BASE_S32 || p[0].Type->BaseType != BASE_STRING ||
                p[1].Type->BaseType != BASE_STRING)
                return false;
            KsStore<std::int32_t>(result->Value, Pos(StrSlotView<char>(p[0].Value), StrSlotView<char>(p[1].Value)));
            return true;
        case TKsBuiltinPlan::StrToInt: {
            // Text that is no integer: the call raises its error.
            std::int32_t v;
            if (!result || result->Type->BaseType != BASE_S32 || p[0].Type->BaseType != BASE_STRING ||
                !KsTryStrToInt(StrSlotView<char>(p[0].Value), v))
                return false;
            KsStore<std::int32_t>(result->Value, v);
            return true;
        }
        case TKsBuiltinPlan::Copy:
        case TKsBuiltinPlan::IntToStr: {
            if (!result || result->Type->BaseType != BASE_STRING) return false;
            const bool copy = plan == TKsBuiltinPlan::Copy;
            if (copy ? p[0].Type->BaseType != BASE_STRING || p[1].Type->BaseType != BASE_S32 ||
                           p[2].Type->BaseType != BASE_S32
                     : p[0].Type->BaseType != BASE_S32)
                return false;
            char digits[16];
            std::string_view text;
            if (copy) {
                // CopyText's clamping, on the text where it lies.
                const std::string_view s = StrSlotView<char>(p[0].Value);
                const std::int64_t from = std::max<std::int64_t>(KsLoad<std::int32_t>(p[1].Value), 1);
                const std::int64_t count = KsLoad<std::int32_t>(p[2].Value);
                if (count > 0 && from <= static_cast<std::int64_t>(s.size()))
                    text = s.substr(static_cast<std::size_t>(from - 1),
                                    static_cast<std::size_t>(std::min<std::int64_t>(count, static_cast<std::int64_t>(s.size()) - from + 1)));
            } else {
                const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, KsLoad<std::int32_t>(p[0].Value));
                if (ec != std::errc()) return false;
                text = std::string_view(digits, static_cast<std::size_t>(end - digits));
            }
            // The new string is made before the old one is let go of (the
            // source may be the result's own text); a failed allocation has
            // set nothing, and the call then meets it as always.
            try {
                StrSlotSetText<char>(result->Value, text);
            } catch (...) {
                return false;
            }
            return true;
        }
        default: return false;
    }
}

void BindBuiltinRoutines(TKsExec& exec) {
    BindBindingUnit(exec, BuiltinBindingUnit());
    exec.RegisterImportHandler("intf", DecodeIntfImport, nullptr);
    exec.NativeMethodCall = CallNativeMethodValue;
}

void InstallBuiltinRoutines() { SetBuiltinBinder(BindBuiltinRoutines); }

}  // namespace korvex::ks
