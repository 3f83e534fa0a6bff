// Library functions at run time: loading, the call description (one libffi
// call interface per procedure) and the call.
#include "scriptengine/runtime/uKsR_dll.h"

#include <ffi.h>

#include <array>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/DynamicLibrary.h"
#include "platform/FloatControl.h"
#include "scriptengine/runtime/uKsHostCall.h"
#include "scriptengine/utils/uKsUtils.h"

namespace korvex::ks {

bool ParseDllImport(std::string_view data, TKsDllImport& out) {
    if (data.size() < 4 || UpperAscii(data.substr(0, 4)) != "DLL:") return false;
    data.remove_prefix(4);
    const std::size_t nul1 = data.find('\0');
    if (nul1 == std::string_view::npos) return false;
    const std::size_t nul2 = data.find('\0', nul1 + 1);
    if (nul2 == std::string_view::npos || data.size() - nul2 - 1 < 2) return false;
    out.Library.assign(data.substr(0, nul1));
    out.Function.assign(data.substr(nul1 + 1, nul2 - nul1 - 1));
    out.Convention = static_cast<std::uint8_t>(data[nul2 + 1]);
    out.DelayLoad = data[nul2 + 2] == 1;
    out.Decl.assign(data.substr(nul2 + 3));
    return true;
}

// ---------------------------------------------------------------------------
// Loading

namespace {

struct TLoadedDll {
    std::uint32_t NameHash;
    std::string Name;
    std::unique_ptr<platform::DynamicLibrary> Module;
};

void FreeLoadedDll(TKsExec&, void* data) { delete static_cast<TLoadedDll*>(data); }

TLoadedDll* FindLoadedDll(const TKsExec& exec, std::uint32_t hash, const std::string& name) {
    std::int64_t index = INT64_MAX;
    while (void* data = exec.FindKeptResource(FreeLoadedDll, index)) {
        auto* dll = static_cast<TLoadedDll*>(data);
        if (dll->NameHash == hash && dll->Name == name) return dll;
    }
    return nullptr;
}

}  // namespace

std::uint32_t LoadedDllCount(const TKsExec& exec) {
    std::uint32_t n = 0;
    std::int64_t index = INT64_MAX;
    while (exec.FindKeptResource(FreeLoadedDll, index)) ++n;
    return n;
}

namespace {
TKsStackCall CallDllQuick(TKsExec& exec, TKsExternalProcRec& proc, TKsStack& stack, const TNativeParam& result);
}  // namespace

void BindDllImports(TKsExec& exec) { exec.RegisterImportHandler("dll", DecodeDllImport, nullptr); }

bool DecodeDllImport(TKsExec& exec, TKsExternalProcRec& proc, void*) {
    TKsDllImport import;
    if (!ParseDllImport(proc.Decl, import)) return false;
    proc.ProcPtr = CallDllFunction;
    // The call description's words, made at the first call (Ext2 is read by
    // every call site of LongInts before that: none then).
    proc.Ext1 = proc.Ext2 = nullptr;
    proc.InPlaceKind = TKsExternalProcRec::IN_PLACE_LIBRARY;
    if (!import.DelayLoad && !LoadDllFunction(exec, proc)) return false;
    if (!import.Decl.empty() && import.Decl.size() - 1 <= 255) {
        proc.QuickCall = CallDllQuick;
        proc.QuickEntries = static_cast<std::uint8_t>(import.Decl.size() - 1);
    }
    return true;
}

bool LoadDllFunction(TKsExec& exec, TKsExternalProcRec& proc) {
    TKsDllImport import;
    if (!ParseDllImport(proc.Decl, import)) {
        proc.Failed = true;
        return false;
    }
    const std::uint32_t hash = NameHash(import.Library);
    TLoadedDll* dll = FindLoadedDll(exec, hash, import.Library);
    if (!dll) {
        auto module = platform::DynamicLibrary::Open(import.Library);
        if (!module) {
            proc.Failed = true;
            return false;
        }
        auto rec = std::make_unique<TLoadedDll>(TLoadedDll{hash, import.Library, std::move(module)});
        dll = rec.get();
        exec.KeepResource(FreeLoadedDll, rec.release());
    }
    void* address = dll->Module->Symbol(import.Function);
    if (!address) {
        proc.Failed = true;
        return false;
    }
    proc.Address = address;
    return true;
}

// ---------------------------------------------------------------------------
// The call description

namespace {

enum class TArgKind : std::uint8_t {
    Unsigned,    // widened with zeros to 64 bits (bytes, words, Char, WideChar, Cardinal, small sets)
    Signed,      // widened by sign (ShortInt, SmallInt, LongInt)
    Int64,
    Float,
    Double,
    Extended,
    Text,        // string or PChar: a private NUL-terminated copy
    WideText,    // WideString: the same in 16-bit characters
    InPlace,     // by reference: the value's own address
    Copy,        // by value, passed by address: a private copy of the value
    OpenInPlace, // an open array by reference: its elements in place, then the highest index
    OpenCopy,    // an open array by value: a copy of its elements, then the highest index
    ArrayCopy,   // a dynamic array by value: a copy of its elements (none when empty)
    ArrayInPlace // a dynamic array by reference: its elements in place
};

enum class TResultKind : std::uint8_t { None, Unsigned, Signed, Float, Double, Extended, PChar };

bool IsPlainScalar(TKsBaseType b) {
    return IsSmallIntCode(b) || b == BASE_SINGLE || b == BASE_DOUBLE || b == BASE_EXTENDED || b == BASE_S64 ||
           b == BASE_CHAR || b == BASE_WIDE_CHAR;
}

// Values C code can read as they are: no references the engine counts.
bool IsPlainData(const TKsTypeRec* t) {
    if (!t) return false;
    if (IsPlainScalar(t->BaseType) || t->BaseType == BASE_SET) return true;
    if (const TKsTypeRec_Record* r = AsRecord(t)) {
        for (const TKsTypeRec* f : r->FieldTypes)
            if (!IsPlainData(f)) return false;
        return true;
    }
    if (const TKsTypeRec_StaticArray* a = AsStaticArray(t)) return IsPlainData(a->ElementType);
    return false;
}

bool PlanArg(const TNativeParam& p, TArgKind& kind) {
    const TKsTypeRec* t = p.Type;
    const TKsBaseType b = t->BaseType;
    const TKsTypeRec_Array* array = AsArray(t);
    if (array) {
        if (!IsPlainData(array->ElementType)) return false;
        if (IsOpenArrayType(t)) kind = p.ByRef ? TArgKind::OpenInPlace : TArgKind::OpenCopy;
        else if (b == BASE_DYN_ARRAY) kind = p.ByRef ? TArgKind::ArrayInPlace : TArgKind::ArrayCopy;
        else kind = p.ByRef ? TArgKind::InPlace : TArgKind::Copy;
        return true;
    }
    if (p.ByRef) {
        kind = TArgKind::InPlace;
        return IsPlainData(t);
    }
    switch (b) {
        case BASE_U8:
        case BASE_U16:
        case BASE_U32:
        case BASE_CHAR:
        case BASE_WIDE_CHAR: kind = TArgKind::Unsigned; return true;
        case BASE_S8:
        case BASE_S16:
        case BASE_S32: kind = TArgKind::Signed; return true;
        case BASE_S64: kind = TArgKind::Int64; return true;
        case BASE_SINGLE: kind = TArgKind::Float; return true;
        case BASE_DOUBLE: kind = TArgKind::Double; return true;
        case BASE_EXTENDED: kind = TArgKind::Extended; return true;
        case BASE_STRING:
        case BASE_PCHAR: kind = TArgKind::Text; return true;
        case BASE_WIDE_STRING: kind = TArgKind::WideText; return true;
        case BASE_SET: kind = AsSet(t)->ByteSize <= 4 ? TArgKind::Unsigned : TArgKind::Copy; return true;
        case BASE_RECORD: kind = TArgKind::Copy; return IsPlainData(t);
        default: return false;
    }
}

bool PlanResult(const TKsTypeRec* t, TResultKind& kind) {
    if (!t) {
        kind = TResultKind::None;
        return true;
    }
    switch (t->BaseType) {
        case BASE_U8:
        case BASE_U16:
        case BASE_U32:
        case BASE_CHAR:
        case BASE_WIDE_CHAR: kind = TResultKind::Unsigned; return true;
        case BASE_S8:
        case BASE_S16:
        case BASE_S32:
        case BASE_S64: kind = TResultKind::Signed; return true;
        case BASE_SINGLE: kind = TResultKind::Float; return true;
        case BASE_DOUBLE: kind = TResultKind::Double; return true;
        case BASE_EXTENDED: kind = TResultKind::Extended; return true;
        case BASE_PCHAR: kind = TResultKind::PChar; return true;
        case BASE_SET:
            kind = TResultKind::Unsigned;
            return AsSet(t)->ByteSize <= 4;
        default: return false;
    }
}

ffi_type* FfiTypeOf(TArgKind k) {
    switch (k) {
        case TArgKind::Unsigned: return &ffi_type_uint64;
        case TArgKind::Signed:
        case TArgKind::Int64: return &ffi_type_sint64;
        case TArgKind::Float: return &ffi_type_float;
        case TArgKind::Double: return &ffi_type_double;
        case TArgKind::Extended: return &ffi_type_longdouble;
        default: return &ffi_type_pointer;
    }
}

ffi_type* FfiTypeOf(TResultKind k) {
    switch (k) {
        case TResultKind::None: return &ffi_type_void;
        case TResultKind::Unsigned: return &ffi_type_uint64;
        case TResultKind::Signed: return &ffi_type_sint64;
        case TResultKind::Float: return &ffi_type_float;
        case TResultKind::Double: return &ffi_type_double;
        case TResultKind::Extended: return &ffi_type_longdouble;
        case TResultKind::PChar: return &ffi_type_pointer;
    }
    return &ffi_type_void;
}

bool HasHighIndex(TArgKind k) { return k == TArgKind::OpenInPlace || k == TArgKind::OpenCopy; }

bool IsWordKind(TArgKind k) {
    return k == TArgKind::Unsigned || k == TArgKind::Signed || k == TArgKind::Int64 || k == TArgKind::InPlace;
}

std::uint64_t SmallUnsigned(const void* v, std::uint32_t size) {
    std::uint64_t u = 0;
    std::memcpy(&u, v, size);
    return u;
}

// The word of an argument of a word kind (IsWordKind).
[[gnu::always_inline]] inline std::uint64_t WordOf(TArgKind k, const TNativeParam& p) {
    const TKsBaseType b = p.Type->BaseType;
    switch (k) {
        case TArgKind::Unsigned: return SmallUnsigned(p.Value, b == BASE_SET ? AsSet(p.Type)->ByteSize : p.Type->Size);
        case TArgKind::Signed: return static_cast<std::uint64_t>(IntegerValue(p.Value, b));
        case TArgKind::Int64: return KsLoad<std::uint64_t>(p.Value);
        default: return reinterpret_cast<std::uintptr_t>(p.Value);
    }
}

// Where libffi would pass every argument and the result in an integer
// register as a 64-bit word (x86-64 System V, up to six of them), the call
// is made through a function pointer: the same registers, without libffi's
// classification on every call.
#if defined(__x86_64__) && !defined(_WIN64)
constexpr bool kDirectCalls = true;
#else
constexpr bool kDirectCalls = false;
#endif
constexpr std::size_t kDirectArgs = 6;

// The function checker of clang's undefined-behaviour sanitizer would take
// the library's function for one of another type: it is one of this shape
// at the machine level, which is all a foreign call has.
// Elsewhere inline: every library call of words makes it.
#if defined(__clang__)
__attribute__((no_sanitize("function")))
#else
[[gnu::always_inline]] inline
#endif
std::uint64_t CallDirect(void* fn, const std::uint64_t* a, std::size_t n) {
    // Called as a variadic function: the words go in the same registers, and
    // the count of vector registers a variadic callee reads (al) is set to 0,
    // as libffi sets it.
    using F = std::uint64_t (*)(...);
    const auto f = reinterpret_cast<F>(fn);
    switch (n) {
        case 0: return f();
        case 1: return f(a[0]);
        case 2: return f(a[0], a[1]);
        case 3: return f(a[0], a[1], a[2]);
        case 4: return f(a[0], a[1], a[2], a[3]);
        case 5: return f(a[0], a[1], a[2], a[3], a[4]);
        default: return f(a[0], a[1], a[2], a[3], a[4], a[5]);
    }
}

// A call of LongInts only (TKsDllCall::Ints, a TKsIntsCaller): as
// CallDirect makes it, each LongInt widened in its register, nothing put in
// memory on the way.
template <std::size_t... I>
#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
std::uint64_t CallInts(void* fn, const std::int32_t* a) {
    using F = std::uint64_t (*)(...);
    return reinterpret_cast<F>(fn)(std::int64_t{a[I]}...);
}

template <std::size_t... I>
constexpr TKsIntsCaller IntsCallerOf(std::index_sequence<I...>) {
    return &CallInts<I...>;
}

template <std::size_t... N>
constexpr auto IntsCallers(std::index_sequence<N...>) {
    return std::array<TKsIntsCaller, sizeof...(N)>{IntsCallerOf(std::make_index_sequence<N>())...};
}

// By argument count, none to kDirectArgs.
constexpr auto kIntsCallers = IntsCallers(std::make_index_sequence<kDirectArgs + 1>());

// One procedure's call interface, made at its first call from the types the
// script passes (the compiler always passes the declared ones) and made
// again only if they change.
struct TKsDllCall {
    std::uint8_t Convention = 0;
    std::string Decl;
    std::vector<const TKsTypeRec*> ArgTypes;
    std::vector<std::uint8_t> ArgByRef;   // bytes: read on every call
    const TKsTypeRec* ResultType = nullptr;
    std::vector<TArgKind> Kinds;
    TResultKind Result = TResultKind::None;
    std::vector<ffi_type*> FfiTypes;
    ffi_cif Cif{};
    bool Ready = false;
    // Every argument and the result one integer register (see CallDirect).
    bool Direct = false;
    // Direct, and every argument a word read from its value (no private
    // copy, no high index): such a call reads its arguments in place.
    bool Words = false;
    // Words, every argument a LongInt by value: read with no look at its kind.
    bool Ints = false;
    // Ints: the call for its count of arguments (kIntsCallers), the call
    // sites' view of it.
    TKsDllInts IntsForm;

    bool Fits(const TNativeParam* result, std::span<TNativeParam> params) const {
        if (!Ready || (result ? result->Type : nullptr) != ResultType || params.size() != ArgTypes.size()) return false;
        for (std::size_t i = 0; i < params.size(); ++i)
            if (params[i].Type != ArgTypes[i] || params[i].ByRef != (ArgByRef[i] != 0)) return false;
        return true;
    }

    bool Prepare(const TNativeParam* result, std::span<TNativeParam> params) {
        Ready = false;
        IntsForm = {};
        ResultType = result ? result->Type : nullptr;
        if (!PlanResult(ResultType, Result)) return false;
        ArgTypes.clear();
        ArgByRef.clear();
        Kinds.clear();
        FfiTypes.clear();
        for (const TNativeParam& p : params) {
            TArgKind kind;
            if (!PlanArg(p, kind)) return false;
            ArgTypes.push_back(p.Type);
            ArgByRef.push_back(p.ByRef ? 1 : 0);
            Kinds.push_back(kind);
            FfiTypes.push_back(FfiTypeOf(kind));
            if (HasHighIndex(kind)) FfiTypes.push_back(&ffi_type_sint64);
        }
        Ready = ffi_prep_cif(&Cif, FFI_DEFAULT_ABI, static_cast<unsigned>(FfiTypes.size()), FfiTypeOf(Result),
                             FfiTypes.data()) == FFI_OK;
        Direct = Ready && kDirectCalls && FfiTypes.size() <= kDirectArgs &&
                 Result != TResultKind::Float && Result != TResultKind::Double && Result != TResultKind::Extended;
        for (const ffi_type* t : FfiTypes)
            Direct = Direct && (t == &ffi_type_uint64 || t == &ffi_type_sint64 || t == &ffi_type_pointer);
        Words = Direct;
        for (const TArgKind k : Kinds) Words = Words && IsWordKind(k);
        Ints = Words;
        for (std::size_t i = 0; i < ArgTypes.size(); ++i)
            Ints = Ints && ArgTypes[i]->BaseType == BASE_S32 && !ArgByRef[i];
        IntsForm = {Ints && IsKnownConvention(Convention) ? kIntsCallers[ArgTypes.size()] : nullptr, ArgTypes.data(),
                    static_cast<std::uint32_t>(ArgTypes.size()), ResultType};
        return Ready;
    }
};

void FreeDllCall(TKsExec&, void* data) { delete static_cast<TKsDllCall*>(data); }

// The storage of one call's arguments: each argument's value as libffi
// reads it, and the private copies behind pointers. Slots and value
// pointers of the usual few arguments live inline.
struct TKsDllArgs {
    union Slot {
        std::uint64_t U;
        std::int64_t S;
        float F;
        double D;
        long double E;
        void* P;
    };
    static constexpr std::size_t kInline = 16;

    explicit TKsDllArgs(std::size_t slots) {
        if (slots > kInline) {
            FHeapSlots = std::make_unique<Slot[]>(slots);
            FHeapValues = std::make_unique<void*[]>(slots);
        }
        FSlots = FHeapSlots ? FHeapSlots.get() : FInlineSlots;
        Values = FHeapValues ? FHeapValues.get() : FInlineValues;
    }
    Slot& Next() {
        Slot& s = FSlots[FUsed];
        Values[FUsed++] = &s;
        std::memset(&s, 0, sizeof s);
        return s;
    }
    void* CopyOf(const void* data, std::size_t size) {
        if (!size) return nullptr;
        Copies.emplace_back(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
        return Copies.back().data();
    }

    void** Values;
    // Reserved to their exact count before use: the pointers handed to the
    // call point into them.
    std::vector<std::string> Texts;
    std::vector<std::u16string> WideTexts;
    std::vector<std::vector<std::uint8_t>> Copies;

private:
    Slot FInlineSlots[kInline];
    void* FInlineValues[kInline];
    std::unique_ptr<Slot[]> FHeapSlots;
    std::unique_ptr<void*[]> FHeapValues;
    Slot* FSlots;
    std::size_t FUsed = 0;
};

// The elements of an array argument and their count.
std::uint8_t* ElementsOf(const TNativeParam& p, std::uint32_t& count) {
    if (p.Type->BaseType == BASE_STATIC_ARRAY) {
        count = AsStaticArray(p.Type)->ElementCount;
        return static_cast<std::uint8_t*>(p.Value);
    }
    count = DynArrayLength(p.Value, p.Type);
    return DynArrayData(p.Value);
}

void Marshal(const TKsDllCall& call, std::span<TNativeParam> params, TKsDllArgs& out) {
    std::size_t texts = 0, wide = 0, copies = 0;
    for (TArgKind k : call.Kinds) {
        texts += k == TArgKind::Text;
        wide += k == TArgKind::WideText;
        copies += k == TArgKind::Copy || k == TArgKind::OpenCopy || k == TArgKind::ArrayCopy;
    }
    if (texts) out.Texts.reserve(texts);
    if (wide) out.WideTexts.reserve(wide);
    if (copies) out.Copies.reserve(copies);
    for (std::size_t i = 0; i < params.size(); ++i) {
        const TNativeParam& p = params[i];
        const TKsBaseType b = p.Type->BaseType;
        TKsDllArgs::Slot& s = out.Next();
        switch (call.Kinds[i]) {
            case TArgKind::Unsigned:
            case TArgKind::Signed:
            case TArgKind::Int64: s.U = WordOf(call.Kinds[i], p); break;
            case TArgKind::Float: s.F = KsLoad<float>(p.Value); break;
            case TArgKind::Double: s.D = KsLoad<double>(p.Value); break;
            case TArgKind::Extended: s.E = KsLoad<long double>(p.Value); break;
            case TArgKind::Text:
                out.Texts.emplace_back(b == BASE_PCHAR ? std::string(PCharChars(p.Value))
                                                       : std::string(StrSlotView<char>(p.Value)));
                s.P = out.Texts.back().data();
                break;
            case TArgKind::WideText:
                out.WideTexts.emplace_back(StrSlotView<char16_t>(p.Value));
                s.P = out.WideTexts.back().data();
                break;
            case TArgKind::InPlace: s.P = p.Value; break;
            case TArgKind::Copy: s.P = out.CopyOf(p.Value, p.Type->Size); break;
            case TArgKind::OpenInPlace:
            case TArgKind::OpenCopy:
            case TArgKind::ArrayInPlace:
            case TArgKind::ArrayCopy: {
                std::uint32_t count;
                std::uint8_t* data = ElementsOf(p, count);
                const std::size_t bytes = std::size_t{count} * AsArray(p.Type)->ElementType->Size;
                const bool inPlace = call.Kinds[i] == TArgKind::OpenInPlace || call.Kinds[i] == TArgKind::ArrayInPlace;
                s.P = count == 0 ? nullptr : inPlace ? data : out.CopyOf(data, bytes);
                if (HasHighIndex(call.Kinds[i])) out.Next().S = std::int64_t{count} - 1;
                break;
            }
        }
    }
}

[[gnu::always_inline]] inline void StoreResult(TResultKind kind, const void* raw, const TNativeParam& result) {
    const TKsBaseType b = result.Type->BaseType;
    switch (kind) {
        case TResultKind::None: return;
        case TResultKind::Unsigned:
        case TResultKind::Signed: {
            // libffi widens integer results to a full register
            std::uint64_t u;
            std::memcpy(&u, raw, sizeof u);
            const std::uint32_t size = b == BASE_SET ? AsSet(result.Type)->ByteSize : result.Type->Size;
            switch (size) {   // the usual sizes without a call of memcpy
                case 4: KsStore(result.Value, static_cast<std::uint32_t>(u)); return;
                case 1: KsStore(result.Value, static_cast<std::uint8_t>(u)); return;
                case 2: KsStore(result.Value, static_cast<std::uint16_t>(u)); return;
                case 8: KsStore(result.Value, u); return;
                default: std::memcpy(result.Value, &u, size); return;
            }
        }
        case TResultKind::Float: KsStore(result.Value, KsLoad<float>(raw)); return;
        case TResultKind::Double: KsStore(result.Value, KsLoad<double>(raw)); return;
        case TResultKind::Extended: KsStore(result.Value, KsLoad<long double>(raw)); return;
        case TResultKind::PChar: {
            const char* chars = KsLoad<const char*>(raw);
            StrSlotSetText<char>(result.Value, chars ? std::string_view(chars) : std::string_view());
            return;
        }
    }
}

// A library function's code run with the floating-point control modes
// kept: libraries may change them, and the script's arithmetic must not
// see it. The modes are those the call finds, read only when the executor
// does not know them already (TKsExec::KnownLibraryModes). False when the
// code raised (only a C++ library can; nothing of it may reach the script).
template <class F>
[[gnu::always_inline]] inline bool CallKeepingModes(TKsExec& exec, F&& call) {
    // A copy: a script the library calls back may keep other modes there.
    platform::FloatControl modes;
    if (const platform::FloatControl* known = exec.KnownLibraryModes()) modes = *known;
    else modes.Capture();   // in place: read back only after the call
    bool ok = true;
    try {
        call();
    } catch (...) {
        // No log line here: the failed call is the script's run error
        // ("Could not call proc", recorded by the guarded call around it).
        ok = false;
    }
    modes.Restore();
    exec.KeepLibraryModes(modes);
    return ok;
}

// The call of a prepared interface: directly or through libffi.
[[gnu::always_inline]] inline bool CallKeepingModes(TKsExec& exec, TKsDllCall& call, void* fn,
                                                   const std::uint64_t* words, void** values, unsigned char* raw) {
    return CallKeepingModes(exec, [&] {
        if (call.Direct) {
            const std::uint64_t r = CallDirect(fn, words, call.FfiTypes.size());
            std::memcpy(raw, &r, sizeof r);
        } else {
            ffi_call(&call.Cif, FFI_FN(fn), raw, values);
        }
    });
}

// A call of words (TKsDllCall::Words) whose entries are the types it was
// made for, read where they lie: the result variable on top when there is
// one, then the parameters, the first declared nearest the top. False, with
// nothing done, for anything else (the general path then decides).
bool ReadWords(const TKsDllCall& call, TKsStack& stack, TNativeParam& result, std::uint64_t* words) {
    const std::uint32_t params = static_cast<std::uint32_t>(call.ArgTypes.size());
    const bool hasResult = call.ResultType != nullptr;
    const std::uint32_t n = stack.Count();
    if (params + (hasResult ? 1u : 0u) > n) return false;
    std::uint32_t top = n - 1;
    if (hasResult && (!detail::KsStackParam(stack, top--, true, result) || result.Type != call.ResultType))
        return false;
    for (std::uint32_t i = 0; i < params; ++i) {
        TNativeParam p;
        if (!detail::KsStackParam(stack, top - i, call.ArgByRef[i] != 0, p) || p.Type != call.ArgTypes[i]) return false;
        words[i] = WordOf(call.Kinds[i], p);
    }
    return true;
}

// CallDllFunction's shortcut (TKsQuickCall): a call of words already made
// once, every argument a value of its own of the type it was made for
// (nothing followed, nothing to let go of), the result the call site's
// LongInt variable. Refused for anything else: the handler decides then.
TKsStackCall CallDllQuick(TKsExec& exec, TKsExternalProcRec& proc, TKsStack& stack, const TNativeParam& result) {
    auto* call = static_cast<TKsDllCall*>(proc.Ext1);
    if (!call || !call->Ready || !call->Words || proc.Failed || !proc.Address || result.Type != call->ResultType ||
        !IsKnownConvention(call->Convention))
        return TKsStackCall::Refused;
    const std::uint32_t params = static_cast<std::uint32_t>(call->ArgTypes.size());
    const std::uint32_t n = stack.Count();
    if (params != proc.QuickEntries || params + 1 > n) return TKsStackCall::Refused;
    const TKsTypeRec* const* const types = call->ArgTypes.data();
    if (call->IntsForm.Call) {
        std::int32_t args[kDirectArgs];
        for (std::uint32_t i = 0; i < params; ++i) {
            void* entry = stack.ItemAt(n - 2 - i);
            if (TKsStack::EntryType(entry) != types[i]) return TKsStackCall::Refused;
            args[i] = KsLoad<std::int32_t>(TKsStack::EntryValue(entry));
        }
        return CallDllInts(exec, proc, args, result.Value) ? TKsStackCall::Done : TKsStackCall::Failed;
    }
    std::uint64_t words[kDirectArgs];
    for (std::uint32_t i = 0; i < params; ++i) {
        void* entry = stack.ItemAt(n - 2 - i);
        TKsTypeRec* type = TKsStack::EntryType(entry);
        if (type != types[i] || call->ArgByRef[i] || type->Managed()) return TKsStackCall::Refused;
        words[i] = WordOf(call->Kinds[i], {TKsStack::EntryValue(entry), type, false});
    }
    alignas(16) unsigned char raw[32];
    if (!CallKeepingModes(exec, *call, proc.Address, words, nullptr, raw)) return TKsStackCall::Failed;
    // The LongInt's 32 bits of the register (its type the call's result type).
    KsStore(result.Value, static_cast<std::uint32_t>(KsLoad<std::uint64_t>(raw)));
    return TKsStackCall::Done;
}

}  // namespace

bool CallDllFunction(TKsExec& exec, TKsExternalProcRec& proc, TKsStack&, TKsStack& stack) {
    if (proc.Failed) return false;
    if (!proc.Address && !LoadDllFunction(exec, proc)) return false;
    auto* call = static_cast<TKsDllCall*>(proc.Ext1);
    if (!call) {
        TKsDllImport import;
        if (!ParseDllImport(proc.Decl, import)) return false;
        auto made = std::make_unique<TKsDllCall>();
        made->Convention = import.Convention;
        made->Decl = import.Decl;
        call = made.get();
        exec.KeepResource(FreeDllCall, made.release());
        proc.Ext1 = call;
        proc.Ext2 = &call->IntsForm;
    }
    if (!IsKnownConvention(call->Convention)) return false;
    alignas(16) unsigned char raw[32] = {};
    std::uint64_t words[kDirectArgs] = {};
    if (call->Ready && call->Words) {
        TNativeParam result;
        if (ReadWords(*call, stack, result, words)) {
            if (!CallKeepingModes(exec, *call, proc.Address, words, nullptr, raw)) return false;
            if (call->ResultType) StoreResult(call->Result, raw, result);
            return true;
        }
    }
    TKsCallArgs args;
    if (!args.Take(stack, call->Decl)) return false;
    if (!call->Fits(args.Result(), args.Params()) && !call->Prepare(args.Result(), args.Params())) return false;
    TKsDllArgs marshalled(call->FfiTypes.size());   // a slot per argument and per high index
    Marshal(*call, args.Params(), marshalled);
    if (call->Direct)
        for (std::size_t i = 0; i < call->FfiTypes.size(); ++i)
            std::memcpy(&words[i], marshalled.Values[i], sizeof words[i]);
    if (!CallKeepingModes(exec, *call, proc.Address, words, marshalled.Values, raw)) return false;
    if (TNativeParam* result = args.Result()) StoreResult(call->Result, raw, *result);
    return true;
}

bool CallDllInts(TKsExec& exec, const TKsExternalProcRec& proc, const std::int32_t* args, void* result) {
    const TKsIntsCaller call = static_cast<const TKsDllInts*>(proc.Ext2)->Call;
    void* const fn = proc.Address;
    std::uint64_t r = 0;
    if (!CallKeepingModes(exec, [&] { r = call(fn, args); })) return false;
    // The LongInt's 32 bits of the register (its type the call's result type).
    KsStore(result, static_cast<std::uint32_t>(r));
    return true;
}

}  // namespace korvex::ks
