// Typed C++ wrappers for host routines: KsFunction<&Fn>, KsMethod<&T::Fn>
// and KsConstructor<T, Args...> each give the one TKsHostRoutine of that C++
// routine, and TKsMethod::Call calls a script procedure with C++ arguments.
//
// What a script value becomes in C++ is KsArg<T>, one trait per C++ type:
//   bool Boolean (Byte)           std::int8_t ShortInt     std::uint8_t Byte
//   std::int16_t SmallInt         std::uint16_t Word        std::int32_t Integer
//   std::uint32_t Cardinal        std::int64_t Int64        float Single
//   double Double, TDateTime      long double Extended      char Char
//   char16_t WideChar             std::string string, PChar std::u16string WideString
//   std::string_view string, PChar read in place (by value only); as a
//      result, text the routine keeps, copied once into the script's string
//   TKsVariant Variant            IKsUnknown* an interface (not counted)
//   TKsMethod a procedural value  an enum: an enumeration of its size
//   T* a host class: the object the handle resolves to, nil as nullptr; an
//      object that is not a T makes the call fail (KsCast tells it)
//   std::vector<E> a dynamic (or static) array of E, copied
//   std::span<const E> an array of plain E, in place; std::span<E> the same
//      by reference (a var open array), changes seen by the script
//   TKsConstArray an array of mixed values ("array of const")
//   TKsValueRef any script value, in place (an untyped parameter)
//   TKsStringRef a string variable, in place
// A parameter of type T& is a var parameter (written back after the call);
// T and const T& are by value; TKsValueRef and TKsStringRef are never
// written back (the routine changes the value itself, if at all). A routine
// answering TKsAnswer<R> may refuse the call. A first parameter TKsExec&
// receives the executor and is not a script parameter. A method is a member
// function, or a function whose first parameter (after TKsExec&) is T* or T&
// of its class.
//
// Every trait: Accepts(type) whether a script value of that type converts;
// Get(exec, param, out) false when the value does not fit (the call fails);
// Put(exec, param, value) writes a C++ value into a script value; Names, the
// script type names for the binding rows' checker.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "scriptengine/runtime/uKsHostCall.h"

namespace korvex::ks {

namespace detail {

template <class T>
[[gnu::noinline]] T* KsCastOther(TObject* object, const std::type_info* type) {
    thread_local const std::type_info* seen = nullptr;
    thread_local std::ptrdiff_t offset = 0;
    thread_local bool fits = false;
    if (type != seen) {
        T* cast = dynamic_cast<T*>(object);
        fits = cast != nullptr;
        offset = fits ? reinterpret_cast<const char*>(cast) - reinterpret_cast<const char*>(object) : 0;
        seen = type;
    }
    return fits ? reinterpret_cast<T*>(reinterpret_cast<char*>(object) + offset) : nullptr;
}

}  // namespace detail

// The object as a T, none when it is none or not a T: dynamic_cast's answer
// without its walk of the class tree on every call, for the bindings' hot
// paths (a method's object, a class argument, a typed accessor). Type records
// are compared by address: equal names would mean a strcmp on every call.
// The last dynamic type met here is remembered, per thread, with where its T
// lies (fixed for a complete type), so the cast runs once per type.
template <class T>
[[gnu::always_inline]] inline T* KsCast(TObject* object) {
    if (!object) return nullptr;
    const std::type_info* type = &typeid(*object);
    if (type == &typeid(T)) return static_cast<T*>(object);
    return detail::KsCastOther<T>(object, type);
}

template <class T, class = void>
struct KsArg;   // no trait: that C++ type cannot be bound

namespace detail {

// A routine's text into a script string: into the block the string holds
// where no other value shares it and it is of the text's size class (a loop
// that reads one value after another into the same variable makes no block
// per pass), else into a new one. Unshared, the block is seen by this slot
// alone, so the change in place is seen as the assignment it stands for; the
// text may lie in that very block (memmove). A block far larger than the text
// is not kept for it: the variable holds the memory its text needs, as after
// a new block. The empty text is no block, as always.
template <class CharT>
void KsPutText(void* slot, std::basic_string_view<CharT> text) {
    TKsStrRec<CharT>* const rec = StrSlotRec<CharT>(slot);
    const std::size_t n = text.size();
    if (rec && rec->RefCount == 1 && n != 0 && n <= rec->Capacity && rec->Capacity <= 2 * n + 16) {
        std::memmove(rec->Chars(), text.data(), n * sizeof(CharT));
        rec->Length = static_cast<std::uint32_t>(n);
        rec->Chars()[n] = CharT(0);
        return;
    }
    StrSlotSetText<CharT>(slot, text);
}

template <class T, TKsBaseType Base>
struct KsPlainArg {
    static constexpr TKsBaseType kBase = Base;
    static bool Accepts(const TKsTypeRec& t) { return t.BaseType == Base; }
    static bool Get(TKsExec&, const TNativeParam& p, T& out) {
        out = KsLoad<T>(p.Value);
        return true;
    }
    static void Put(TKsExec&, const TNativeParam& p, const T& v) { KsStore<T>(p.Value, v); }
};

}  // namespace detail

template <> struct KsArg<std::int8_t> : detail::KsPlainArg<std::int8_t, BASE_S8> {
    static constexpr std::string_view Names = "SHORTINT";
};
template <> struct KsArg<std::uint8_t> : detail::KsPlainArg<std::uint8_t, BASE_U8> {
    static constexpr std::string_view Names = "BYTE";
};
template <> struct KsArg<std::int16_t> : detail::KsPlainArg<std::int16_t, BASE_S16> {
    static constexpr std::string_view Names = "SMALLINT";
};
template <> struct KsArg<std::uint16_t> : detail::KsPlainArg<std::uint16_t, BASE_U16> {
    static constexpr std::string_view Names = "WORD TVARTYPE";
};
template <> struct KsArg<std::int32_t> : detail::KsPlainArg<std::int32_t, BASE_S32> {
    static constexpr std::string_view Names = "INTEGER LONGINT";
};
template <> struct KsArg<std::uint32_t> : detail::KsPlainArg<std::uint32_t, BASE_U32> {
    static constexpr std::string_view Names = "CARDINAL LONGWORD";
};
template <> struct KsArg<std::int64_t> : detail::KsPlainArg<std::int64_t, BASE_S64> {
    static constexpr std::string_view Names = "INT64";
};
template <> struct KsArg<long long> : detail::KsPlainArg<long long, BASE_S64> {
    static constexpr std::string_view Names = "INT64";
};
template <> struct KsArg<float> : detail::KsPlainArg<float, BASE_SINGLE> {
    static constexpr std::string_view Names = "SINGLE";
};
template <> struct KsArg<double> : detail::KsPlainArg<double, BASE_DOUBLE> {
    static constexpr std::string_view Names = "DOUBLE TDATETIME";
};
template <> struct KsArg<long double> : detail::KsPlainArg<long double, BASE_EXTENDED> {
    static constexpr std::string_view Names = "EXTENDED";
};
template <> struct KsArg<char> : detail::KsPlainArg<char, BASE_CHAR> {
    static constexpr std::string_view Names = "CHAR";
};
template <> struct KsArg<char16_t> : detail::KsPlainArg<char16_t, BASE_WIDE_CHAR> {
    static constexpr std::string_view Names = "WIDECHAR";
};

template <>
struct KsArg<bool> {
    static constexpr TKsBaseType kBase = BASE_U8;
    static constexpr std::string_view Names = "BOOLEAN";
    static bool Accepts(const TKsTypeRec& t) { return t.BaseType == BASE_U8; }
    static bool Get(TKsExec&, const TNativeParam& p, bool& out) {
        out = KsLoad<std::uint8_t>(p.Value) != 0;
        return true;
    }
    static void Put(TKsExec&, const TNativeParam& p, bool v) { KsStore<std::uint8_t>(p.Value, v ? 1 : 0); }
};

template <class T>
struct KsArg<T, std::enable_if_t<std::is_enum_v<T>>> {
    using U = std::underlying_type_t<T>;
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4, "an enumeration is 1, 2 or 4 bytes");
    static constexpr TKsBaseType kBase = sizeof(T) == 1 ? BASE_U8 : sizeof(T) == 2 ? BASE_U16 : BASE_U32;
    static constexpr std::string_view Names = "*enum";
    static bool Accepts(const TKsTypeRec& t) { return t.BaseType == kBase; }
    static bool Get(TKsExec&, const TNativeParam& p, T& out) {
        out = static_cast<T>(KsLoad<U>(p.Value));
        return true;
    }
    static void Put(TKsExec&, const TNativeParam& p, T v) { KsStore<U>(p.Value, static_cast<U>(v)); }
};

template <>
struct KsArg<std::string> {
    static constexpr std::string_view Names = "STRING PCHAR";
    static bool Accepts(const TKsTypeRec& t) { return t.BaseType == BASE_STRING || t.BaseType == BASE_PCHAR; }
    static bool Get(TKsExec&, const TNativeParam& p, std::string& out) {
        if (p.Type->BaseType == BASE_PCHAR) out = PCharChars(p.Value);
        else out.assign(StrSlotView<char>(p.Value));
        return true;
    }
    static void Put(TKsExec&, const TNativeParam& p, const std::string& v) {
        detail::KsPutText<char>(p.Value, std::string_view(v));
    }
};

// The same read in place, without a copy: for a routine that only reads the
// text during the call (the script cannot change it meanwhile).
template <>
struct KsArg<std::string_view> {
    static constexpr std::string_view Names = KsArg<std::string>::Names;
    static bool Accepts(const TKsTypeRec& t) { return KsArg<std::string>::Accepts(t); }
    static bool Get(TKsExec&, const TNativeParam& p, std::string_view& out) {
        out = p.Type->BaseType == BASE_PCHAR ? std::string_view(PCharChars(p.Value)) : StrSlotView<char>(p.Value);
        return true;
    }
    // A result: text the routine answers where it lies (valid until the
    // call returns), copied once, into the script's string.
    static void Put(TKsExec&, const TNativeParam& p, std::string_view v) { detail::KsPutText<char>(p.Value, v); }
};

template <>
struct KsArg<std::u16string> {
    static constexpr std::string_view Names = "WIDESTRING";
    static bool Accepts(const TKsTypeRec& t) { return t.BaseType == BASE_WIDE_STRING; }
    static bool Get(TKsExec&, const TNativeParam& p, std::u16string& out) {
        out.assign(StrSlotView<char16_t>(p.Value));
        return true;
    }
    static void Put(TKsExec&, const TNativeParam& p, const std::u16string& v) {
        detail::KsPutText<char16_t>(p.Value, std::u16string_view(v));
    }
};

template <>
struct KsArg<TKsVariant> {
    static constexpr std::string_view Names = "VARIANT";
    static bool Accepts(const TKsTypeRec& t) { return t.BaseType == BASE_VARIANT; }
    static bool Get(TKsExec&, const TNativeParam& p, TKsVariant& out) {
        out = TKsVariant::Load(p.Value);
        return true;
    }
    static void Put(TKsExec&, const TNativeParam& p, const TKsVariant& v) { TKsVariant::Store(p.Value, v); }
};

template <>
struct KsArg<IKsUnknown*> {
    static constexpr std::string_view Names = "IUNKNOWN IDISPATCH";
    static bool Accepts(const TKsTypeRec& t) { return t.BaseType == BASE_INTERFACE; }
    static bool Get(TKsExec&, const TNativeParam& p, IKsUnknown*& out) {
        out = IntfSlotGet(p.Value);
        return true;
    }
    static void Put(TKsExec&, const TNativeParam& p, IKsUnknown* v) { IntfSlotSet(p.Value, v); }
};

template <>
struct KsArg<TKsMethod> {
    static constexpr std::string_view Names = "*proc";
    static bool Accepts(const TKsTypeRec& t) { return t.BaseType == BASE_PROC_PTR; }
    static bool Get(TKsExec& exec, const TNativeParam& p, TKsMethod& out) {
        out = ProcPtrToMethod(exec, KsLoad<TKsProcPtrValue>(p.Value));
        return true;
    }
    static void Put(TKsExec& exec, const TNativeParam& p, const TKsMethod& v) {
        KsStore(p.Value, MethodToProcPtr(exec, v));
    }
};

template <class T>
struct KsArg<T*, std::enable_if_t<std::is_base_of_v<TObject, T>>> {
    static constexpr std::string_view Names = "*class";
    static bool Accepts(const TKsTypeRec& t) { return t.BaseType == BASE_CLASS; }
    static bool Get(TKsExec&, const TNativeParam& p, T*& out) {
        TObject* object = ClassValueObject(p.Value);
        if (!object) {   // nil, or an object freed since
            out = nullptr;
            return true;
        }
        out = KsCast<T>(object);
        return out != nullptr;
    }
    static void Put(TKsExec&, const TNativeParam& p, const TObject* v) { SetClassValue(p.Value, v); }
};

template <class E>
struct KsArg<std::vector<E>> {
    static constexpr std::string_view Names = "*array";
    static bool Accepts(const TKsTypeRec& t) {
        const TKsTypeRec_Array* a = AsArray(&t);
        return a && a->ElementType && KsArg<E>::Accepts(*a->ElementType);
    }
    static bool Get(TKsExec& exec, const TNativeParam& p, std::vector<E>& out) {
        const TKsTypeRec_Array* a = AsArray(p.Type);
        const bool isStatic = p.Type->BaseType == BASE_STATIC_ARRAY;
        const std::uint32_t count = isStatic ? AsStaticArray(p.Type)->ElementCount : DynArrayLength(p.Value, p.Type);
        std::uint8_t* data = isStatic ? static_cast<std::uint8_t*>(p.Value) : DynArrayData(p.Value);
        out.clear();
        out.resize(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            const TNativeParam element{data + std::uint64_t{i} * a->ElementType->Size, a->ElementType, false};
            E value{};
            if (!KsArg<E>::Get(exec, element, value)) return false;
            out[i] = std::move(value);
        }
        return true;
    }
    static void Put(TKsExec& exec, const TNativeParam& p, const std::vector<E>& v) {
        const TKsTypeRec_Array* a = AsArray(p.Type);
        std::uint32_t count;
        std::uint8_t* data;
        if (p.Type->BaseType == BASE_STATIC_ARRAY) {
            count = std::min<std::uint32_t>(AsStaticArray(p.Type)->ElementCount, static_cast<std::uint32_t>(v.size()));
            data = static_cast<std::uint8_t*>(p.Value);
        } else {
            DynArraySetLength(p.Value, p.Type, static_cast<std::int64_t>(v.size()));
            count = static_cast<std::uint32_t>(v.size());
            data = DynArrayData(p.Value);
        }
        for (std::uint32_t i = 0; i < count; ++i)
            KsArg<E>::Put(exec, {data + std::uint64_t{i} * a->ElementType->Size, a->ElementType, false}, v[i]);
    }
};

// Arrays of plain elements, seen in place.
template <class E>
struct KsArg<std::span<E>> {
    using Plain = std::remove_const_t<E>;
    static constexpr std::string_view Names = "*array";
    static bool Accepts(const TKsTypeRec& t) {
        const TKsTypeRec_Array* a = AsArray(&t);
        if (!a || !a->ElementType || a->ElementType->Size != sizeof(Plain)) return false;
        if constexpr (std::is_same_v<Plain, TKsVariant>) return a->ElementType->BaseType == BASE_VARIANT;
        else return a->ElementType->BaseType == KsArg<Plain>::kBase;
    }
    static bool Get(TKsExec&, const TNativeParam& p, std::span<E>& out) {
        const bool isStatic = p.Type->BaseType == BASE_STATIC_ARRAY;
        const std::uint32_t count = isStatic ? AsStaticArray(p.Type)->ElementCount : DynArrayLength(p.Value, p.Type);
        void* data = isStatic ? p.Value : static_cast<void*>(DynArrayData(p.Value));
        out = count ? std::span<E>(static_cast<E*>(data), count) : std::span<E>();
        return true;
    }
};

// An array of mixed values, converted for the length of the call.
class TKsConstArray {
public:
    TKsConstArray() = default;
    ~TKsConstArray() { OpenArrayRelease(FArray); }
    TKsConstArray(const TKsConstArray&) = delete;
    TKsConstArray& operator=(const TKsConstArray&) = delete;

    std::span<const TKsVarRec> Items() const {
        return {static_cast<const TKsVarRec*>(FArray.Data), FArray.Data ? FArray.Count : 0};
    }
    bool Take(const TNativeParam& p) {
        FParam = p;
        return OpenArrayToNative(FParam, FArray);
    }

private:
    TNativeParam FParam;
    TNativeOpenArray FArray;
};

template <>
struct KsArg<TKsConstArray> {
    static constexpr std::string_view Names = "*array";
    static bool Accepts(const TKsTypeRec& t) {
        const TKsTypeRec_Array* a = AsArray(&t);
        return a && a->ElementType && a->ElementType->BaseType == BASE_POINTER;
    }
    static bool Get(TKsExec&, const TNativeParam& p, TKsConstArray& out) { return out.Take(p); }
};

// A script value seen where it lies, of whatever type: what an untyped
// parameter receives. As T& a var parameter, as T a value one.
struct TKsValueRef {
    void* Value = nullptr;
    TKsTypeRec* Type = nullptr;
};

template <>
struct KsArg<TKsValueRef> {
    static constexpr std::string_view Names = "*any";
    static bool Accepts(const TKsTypeRec&) { return true; }
    static bool Get(TKsExec&, const TNativeParam& p, TKsValueRef& out) {
        out = {p.Value, p.Type};
        return true;
    }
};

// A script string variable seen where it lies: a routine that edits it in
// place, or reads it without a copy, and may stop the script on the way
// (nothing is written back after it).
struct TKsStringRef {
    void* Value = nullptr;
    std::string_view View() const { return StrSlotView<char>(Value); }
};

template <>
struct KsArg<TKsStringRef> {
    static constexpr std::string_view Names = "STRING";
    static bool Accepts(const TKsTypeRec& t) { return t.BaseType == BASE_STRING; }
    static bool Get(TKsExec&, const TNativeParam& p, TKsStringRef& out) {
        out.Value = p.Value;
        return true;
    }
};

// What a routine answers that may refuse the call once it has read its
// arguments (a value of a kind it does not take, a callback not set, an
// error it raised): KsRefused makes the call fail as an argument that does
// not fit does, and nothing is written back.
struct TKsRefused {};
inline constexpr TKsRefused KsRefused{};

template <class R = void>
class TKsAnswer {
public:
    TKsAnswer(R value) : FValue(std::move(value)) {}
    TKsAnswer(TKsRefused) {}
    explicit operator bool() const { return FValue.has_value(); }
    R& operator*() { return *FValue; }

private:
    std::optional<R> FValue;
};

template <>
class TKsAnswer<void> {
public:
    TKsAnswer() = default;
    TKsAnswer(TKsRefused) : FGiven(false) {}
    explicit operator bool() const { return FGiven; }

private:
    bool FGiven = true;
};

// ---------------------------------------------------------------------------
// The wrappers

namespace detail {

template <class P>
struct KsParam {
    using Bare = std::remove_cvref_t<P>;
    static constexpr bool ByRef = std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>;
};
// A span of non-const elements is a var open array: the script's elements
// themselves.
template <class E>
struct KsParam<std::span<E>> {
    using Bare = std::span<E>;
    static constexpr bool ByRef = !std::is_const_v<E>;
};
template <class E>
struct KsParam<const std::span<E>&> : KsParam<std::span<E>> {};

template <class P>
[[gnu::always_inline]] inline bool KsLoadParam(TKsExec& exec, const TNativeParam& p, typename KsParam<P>::Bare& out) {
    using A = KsArg<typename KsParam<P>::Bare>;
    return p.Type && p.Value && p.ByRef == KsParam<P>::ByRef && A::Accepts(*p.Type) && A::Get(exec, p, out);
}

template <class T>
struct KsIsSpan : std::false_type {};
template <class E>
struct KsIsSpan<std::span<E>> : std::true_type {};

// Parameters the routine sees in place: nothing to write back.
template <class T>
struct KsInPlace : KsIsSpan<T> {};
template <>
struct KsInPlace<TKsValueRef> : std::true_type {};
template <>
struct KsInPlace<TKsStringRef> : std::true_type {};

template <class P>
void KsStoreBackParam(TKsExec& exec, const TNativeParam& p, const typename KsParam<P>::Bare& value) {
    using Bare = typename KsParam<P>::Bare;
    if constexpr (KsParam<P>::ByRef && !KsInPlace<Bare>::value) KsArg<Bare>::Put(exec, p, value);
}

// The script value behind a routine's C++ result: R, or the R of TKsAnswer<R>.
template <class R>
struct KsAnswerOf {
    using Value = R;
    static constexpr bool Refusable = false;
};
template <class R>
struct KsAnswerOf<TKsAnswer<R>> {
    using Value = R;
    static constexpr bool Refusable = true;
};
template <class R>
using KsResultValue = typename KsAnswerOf<std::remove_cvref_t<R>>::Value;

template <class... P>
struct KsParamList {
    static constexpr std::size_t Count = sizeof...(P);
    static constexpr std::uint32_t VarMask() {
        std::uint32_t mask = 0, bit = 1;
        ((mask |= KsParam<P>::ByRef ? bit : 0, bit <<= 1), ...);
        return mask;
    }
    static constexpr std::string_view Types[Count + 1] = {KsArg<typename KsParam<P>::Bare>::Names..., {}};
};

template <class R>
constexpr std::string_view KsResultNames() {
    if constexpr (std::is_void_v<KsResultValue<R>>) return {};
    else return KsArg<KsResultValue<R>>::Names;
}

// Reads the parameters, calls, writes the result and the var parameters.
template <class R, class... P, class Call, std::size_t... I>
[[gnu::always_inline]] inline bool KsInvoke(TKsExec& exec, TNativeParam* result, std::span<TNativeParam> params,
                                            Call&& call, std::index_sequence<I...>) {
    static_assert(sizeof...(P) <= 32, "at most 32 parameters");
    using V = KsResultValue<R>;
    if (params.size() != sizeof...(P)) return false;
    if constexpr (!std::is_void_v<V>) {
        if (!result || !result->Value || !result->Type || !KsArg<V>::Accepts(*result->Type)) return false;
    }
    std::tuple<typename KsParam<P>::Bare...> values;
    if (!(KsLoadParam<P>(exec, params[I], std::get<I>(values)) && ...)) return false;
    if constexpr (KsAnswerOf<std::remove_cvref_t<R>>::Refusable) {
        auto answer = call(std::get<I>(values)...);
        if (!answer) return false;
        if constexpr (!std::is_void_v<V>) KsArg<V>::Put(exec, *result, *answer);
    } else if constexpr (std::is_void_v<R>) {
        call(std::get<I>(values)...);
    } else {
        decltype(auto) r = call(std::get<I>(values)...);
        KsArg<std::remove_cvref_t<R>>::Put(exec, *result, r);
    }
    (KsStoreBackParam<P>(exec, params[I], std::get<I>(values)), ...);
    return true;
}

// The shape KsQuickCall takes: LongInt parameters by value, a LongInt result.
template <class R, class... P>
inline constexpr bool KsQuickShape =
    std::is_same_v<R, std::int32_t> &&
    ((std::is_same_v<typename KsParam<P>::Bare, std::int32_t> && !KsParam<P>::ByRef) && ... && true);

// The call of a routine of KsQuickShape with its LongInt arguments, true;
// for any other shape (which has no shortcut) nothing is called, false.
template <class R, class... P, class Call, std::size_t... I>
[[gnu::always_inline]] inline bool KsCallIntsAt(const std::int32_t* a, std::int32_t& r, Call&& call,
                                                std::index_sequence<I...>) {
    if constexpr (KsQuickShape<R, P...>) {
        r = call(a[I]...);
        return true;
    } else {
        return false;
    }
}
// The Ints of a wrapper that has none (a constructor's).
inline bool KsNoInts(TKsExec&, TObject*, const std::int32_t*, std::int32_t&) { return false; }

template <class R, class... P, class Call>
[[gnu::always_inline]] inline bool KsCallInts(const std::int32_t* a, std::int32_t& r, Call&& call) {
    return KsCallIntsAt<R, P...>(a, r, call, std::index_sequence_for<P...>());
}

template <class R, class... P>
struct KsRoutineOf {
    using List = KsParamList<P...>;
    template <TKsQuickInts Ints, bool Member>
    static constexpr TKsQuickCall Quick() {
        if constexpr (KsQuickShape<R, P...>)
            return &KsQuickCall<Ints, static_cast<std::uint32_t>(List::Count), Member>;
        else
            return nullptr;
    }
    template <TKsHostInvoke Invoke, bool Method, TKsQuickInts Ints = &KsNoInts>
    static const TKsHostRoutine* Make() {
        static const TKsHostRoutine routine{Invoke,
                                            !std::is_void_v<KsResultValue<R>>,
                                            Method,
                                            static_cast<std::uint8_t>(List::Count),
                                            List::VarMask(),
                                            KsResultNames<R>(),
                                            List::Types,
                                            KS_HOST_ROUTINE_MAGIC,
                                            &KsInvokeStack<Invoke, !std::is_void_v<KsResultValue<R>>,
                                                           static_cast<std::uint32_t>(List::Count), List::VarMask()>,
                                            Method ? &KsMemberCall<Invoke, !std::is_void_v<KsResultValue<R>>,
                                                                   static_cast<std::uint32_t>(List::Count),
                                                                   List::VarMask()>
                                                   : nullptr,
                                            Quick<Ints, false>(),
                                            Method ? Quick<Ints, true>() : nullptr,
                                            KsQuickShape<R, P...> ? Ints : nullptr};
        return &routine;
    }
};

template <class... P>
struct KsDropExec {
    static constexpr bool TakesExec = false;
};
template <class First, class... P>
struct KsDropExec<First, P...> {
    static constexpr bool TakesExec = std::is_same_v<First, TKsExec&>;
};

// Function signatures, split into what the wrapper needs.
template <class F>
struct KsSig;
template <class R, class... P>
struct KsSig<R (*)(P...)> {
    using Result = R;
    using Params = std::tuple<P...>;
};
template <class R, class... P>
struct KsSig<R (*)(P...) noexcept> : KsSig<R (*)(P...)> {};
template <class R, class C, class... P>
struct KsSig<R (C::*)(P...)> {
    using Result = R;
    using Class = C;
    using Params = std::tuple<P...>;
};
template <class R, class C, class... P>
struct KsSig<R (C::*)(P...) const> : KsSig<R (C::*)(P...)> {};
template <class R, class C, class... P>
struct KsSig<R (C::*)(P...) noexcept> : KsSig<R (C::*)(P...)> {};
template <class R, class C, class... P>
struct KsSig<R (C::*)(P...) const noexcept> : KsSig<R (C::*)(P...)> {};

template <class Tuple>
struct KsTail;
template <class First, class... P>
struct KsTail<std::tuple<First, P...>> {
    using Type = std::tuple<P...>;
};

template <class T>
struct KsSelfClass;
template <class T>
struct KsSelfClass<T*> {
    using Type = T;
};
template <class T>
struct KsSelfClass<T&> {
    using Type = T;
};

template <class T, class Obj>
decltype(auto) KsSelfArg(Obj* obj) {
    if constexpr (std::is_pointer_v<T>) return obj;
    else return static_cast<T>(*obj);
}

// F(exec?, args...): a plain function.
template <auto F, class R, class Params>
struct KsFunctionWrap;
template <auto F, class R, class... P>
struct KsFunctionWrap<F, R, std::tuple<P...>> {
    static bool Invoke(TKsExec& exec, TObject*, TNativeParam* result, std::span<TNativeParam> params) {
        return KsInvoke<R, P...>(
            exec, result, params, [](auto&... a) -> decltype(auto) { return F(a...); },
            std::index_sequence_for<P...>());
    }
    static bool InvokeWithExec(TKsExec& exec, TObject*, TNativeParam* result, std::span<TNativeParam> params) {
        return KsInvoke<R, P...>(
            exec, result, params, [&exec](auto&... a) -> decltype(auto) { return F(exec, a...); },
            std::index_sequence_for<P...>());
    }
    template <bool WithExec>
    [[gnu::always_inline]] static bool Ints(TKsExec& exec, TObject*, const std::int32_t* a, std::int32_t& r) {
        return KsCallInts<R, P...>(
            a, r, [&](auto... v) -> R {
                if constexpr (WithExec) return F(exec, v...);
                else return F(v...);
            });
    }
};

// (obj->*F)(exec?, args...) or F(exec?, obj, args...): a method of C.
template <auto F, class C, class R, class Params, bool Member, bool WithExec, class SelfParam = C*>
struct KsMethodWrap;
template <auto F, class C, class R, class... P, bool Member, bool WithExec, class SelfParam>
struct KsMethodWrap<F, C, R, std::tuple<P...>, Member, WithExec, SelfParam> {
    [[gnu::always_inline]] static bool Invoke(TKsExec& exec, TObject* self, TNativeParam* result,
                                              std::span<TNativeParam> params) {
        C* obj = KsCast<C>(self);
        if (!obj) return false;   // no object, or not one of this class
        return KsInvoke<R, P...>(
            exec, result, params,
            [&](auto&... a) -> decltype(auto) {
                if constexpr (Member && WithExec) return (obj->*F)(exec, a...);
                else if constexpr (Member) return (obj->*F)(a...);
                else if constexpr (WithExec) return F(exec, KsSelfArg<SelfParam>(obj), a...);
                else return F(KsSelfArg<SelfParam>(obj), a...);
            },
            std::index_sequence_for<P...>());
    }
    [[gnu::always_inline]] static bool Ints(TKsExec& exec, TObject* self, const std::int32_t* a, std::int32_t& r) {
        C* obj = KsCast<C>(self);
        if (!obj) return false;   // no object, or not one of this class
        return KsCallInts<R, P...>(a, r, [&](auto... v) -> R {
            if constexpr (Member && WithExec) return (obj->*F)(exec, v...);
            else if constexpr (Member) return (obj->*F)(v...);
            else if constexpr (WithExec) return F(exec, KsSelfArg<SelfParam>(obj), v...);
            else return F(KsSelfArg<SelfParam>(obj), v...);
        });
    }
};

template <class C, class... P>
struct KsConstructorWrap {
    static bool Invoke(TKsExec& exec, TObject*, TNativeParam* result, std::span<TNativeParam> params) {
        return KsInvoke<C*, P...>(
            exec, result, params, [](auto&... a) -> C* { return new C(a...); }, std::index_sequence_for<P...>());
    }
};

template <class Tuple>
struct KsRoutineFromTuple;
template <class... P>
struct KsRoutineFromTuple<std::tuple<P...>> {
    template <class R, TKsHostInvoke Invoke, bool Method, TKsQuickInts Ints = &KsNoInts>
    static const TKsHostRoutine* Make() {
        return KsRoutineOf<R, P...>::template Make<Invoke, Method, Ints>();
    }
    static constexpr bool TakesExec = KsDropExec<P...>::TakesExec;
};

}  // namespace detail

// A plain host function: R F(P...), or R F(TKsExec&, P...).
template <auto F>
const TKsHostRoutine* KsFunction() {
    using Sig = detail::KsSig<decltype(F)>;
    using R = typename Sig::Result;
    using All = typename Sig::Params;
    if constexpr (detail::KsRoutineFromTuple<All>::TakesExec) {
        using P = typename detail::KsTail<All>::Type;
        return detail::KsRoutineFromTuple<P>::template Make<
            R, &detail::KsFunctionWrap<F, R, P>::InvokeWithExec, false,
            &detail::KsFunctionWrap<F, R, P>::template Ints<true>>();
    } else {
        return detail::KsRoutineFromTuple<All>::template Make<R, &detail::KsFunctionWrap<F, R, All>::Invoke, false,
                                                              &detail::KsFunctionWrap<F, R, All>::template Ints<false>>();
    }
}

// A method: a member function of C (called virtually when it is virtual), or
// a function R F([TKsExec&,] C* or C&, P...). The object must be a C.
template <auto F>
const TKsHostRoutine* KsMethod() {
    using Sig = detail::KsSig<decltype(F)>;
    using R = typename Sig::Result;
    using All = typename Sig::Params;
    if constexpr (std::is_member_function_pointer_v<decltype(F)>) {
        using C = typename Sig::Class;
        if constexpr (detail::KsRoutineFromTuple<All>::TakesExec) {
            using P = typename detail::KsTail<All>::Type;
            return detail::KsRoutineFromTuple<P>::template Make<
                R, &detail::KsMethodWrap<F, C, R, P, true, true>::Invoke, true,
                &detail::KsMethodWrap<F, C, R, P, true, true>::Ints>();
        } else {
            return detail::KsRoutineFromTuple<All>::template Make<
                R, &detail::KsMethodWrap<F, C, R, All, true, false>::Invoke, true,
                &detail::KsMethodWrap<F, C, R, All, true, false>::Ints>();
        }
    } else if constexpr (detail::KsRoutineFromTuple<All>::TakesExec) {
        using AfterExec = typename detail::KsTail<All>::Type;
        using SelfParam = std::tuple_element_t<0, AfterExec>;
        using C = typename detail::KsSelfClass<SelfParam>::Type;
        using P = typename detail::KsTail<AfterExec>::Type;
        return detail::KsRoutineFromTuple<P>::template Make<
            R, &detail::KsMethodWrap<F, C, R, P, false, true, SelfParam>::Invoke, true,
            &detail::KsMethodWrap<F, C, R, P, false, true, SelfParam>::Ints>();
    } else {
        using SelfParam = std::tuple_element_t<0, All>;
        using C = typename detail::KsSelfClass<SelfParam>::Type;
        using P = typename detail::KsTail<All>::Type;
        return detail::KsRoutineFromTuple<P>::template Make<
            R, &detail::KsMethodWrap<F, C, R, P, false, false, SelfParam>::Invoke, true,
            &detail::KsMethodWrap<F, C, R, P, false, false, SelfParam>::Ints>();
    }
}

// A constructor of C taking P...: the script gets the new object, which it
// owns until it hands it to an owner.
template <class C, class... P>
const TKsHostRoutine* KsConstructor() {
    return detail::KsRoutineOf<C*, P...>::template Make<&detail::KsConstructorWrap<C, P...>::Invoke, false>();
}

// ---------------------------------------------------------------------------
// Calling script procedures from C++

// A var argument of TKsMethod::Call: written back after the call.
template <class T>
struct TKsVarArg {
    T& Ref;
};
template <class T>
TKsVarArg<T> KsVar(T& ref) {
    return {ref};
}

namespace detail {

template <class A>
struct KsCallArg {
    using Bare = std::conditional_t<std::is_convertible_v<std::decay_t<A>, const char*>, std::string, std::decay_t<A>>;
    static constexpr bool ByRef = false;
};
template <class T>
struct KsCallArg<TKsVarArg<T>> {
    using Bare = T;
    static constexpr bool ByRef = true;
};

// The typed values of one call: small ones in place, larger ones on the
// heap; finalised and freed on every way out.
struct KsCallValue {
    static constexpr std::size_t kInPlace = 64;
    alignas(16) unsigned char Room[TYPED_VALUE_HEADER + kInPlace];   // as NewTypedValue aligns
    void* Typed = nullptr;
    bool Heap = false;

    void* Make(TKsTypeRec* type) {
        if (type->Size > kInPlace) {
            Typed = NewTypedValue(type);
            Heap = true;
        } else {
            if (type->Depth() > MAX_TYPE_DEPTH) CheckValueType(type);   // raises
            // Every empty value is zero bytes; a value of a word or less (most
            // arguments) takes one store, a larger one the whole room at once
            // (a few stores, where its used part's length took a library call).
            if (type->Size <= sizeof(std::uint64_t)) {
                const std::uint64_t zero = 0;
                std::memcpy(Room + TYPED_VALUE_HEADER, &zero, sizeof zero);
            } else {
                std::memset(Room, 0, sizeof Room);
            }
            KsStore(Room, type);
            Typed = Room;
        }
        return Typed;
    }
    KsCallValue() = default;
    KsCallValue(const KsCallValue&) = delete;
    KsCallValue& operator=(const KsCallValue&) = delete;
    ~KsCallValue() {
        if (Heap) DisposeTypedValue(Typed);
        else if (Typed && TypedValueType(Typed)->Managed()) FinalizeRunValue(TypedValueData(Typed), TypedValueType(Typed));
    }
};

template <class A>
void KsPutCallArg(TKsExec& exec, void* typed, A&& arg) {
    using C = KsCallArg<std::remove_cvref_t<A>>;
    const TNativeParam p{TypedValueData(typed), TypedValueType(typed), C::ByRef};
    if constexpr (C::ByRef) KsArg<typename C::Bare>::Put(exec, p, arg.Ref);
    else KsArg<typename C::Bare>::Put(exec, p, typename C::Bare(arg));
}

template <class A>
void KsGetCallArg(TKsExec& exec, void* typed, A&& arg) {
    using C = KsCallArg<std::remove_cvref_t<A>>;
    if constexpr (C::ByRef) {
        const TNativeParam p{TypedValueData(typed), TypedValueType(typed), true};
        typename C::Bare value{};
        if (KsArg<typename C::Bare>::Get(exec, p, value)) arg.Ref = std::move(value);
    }
}

// CallScriptProc's valueParams of a call with arguments A...: the list holds
// the last declared parameter first.
template <class... A>
constexpr std::uint32_t KsValueParams() {
    constexpr std::size_t n = sizeof...(A);
    std::uint32_t mask = 0;
    std::size_t j = 0;
    ((mask |= !KsCallArg<std::remove_cvref_t<A>>::ByRef && n - 1 - j < 32 ? std::uint32_t{1} << (n - 1 - j) : 0,
      ++j),
     ...);
    return mask;
}

}  // namespace detail

namespace detail {

// One tag per C++ argument list of TKsMethod::Call (its address is what the
// procedure record keeps as the list that fits it).
template <class R, class... A>
struct KsCallShape {
    static constexpr char Tag = 0;
};

// The declaration check of TKsMethod::Call: true, with the declared types
// kept on the record (FittingTypes), when arguments A... and result R fit.
template <class R, class... A>
bool KsCallFits(TKsExec& exec, const TKsInternalProcRec& proc) {
    const TKsExportDecl* decl = proc.ParsedExportDecl();
    if (!decl || decl->Params.size() != sizeof...(A) || (decl->Result >= 0) == std::is_void_v<R>) return false;
    TKsTypeRec* types[sizeof...(A) + 1] = {};
    std::size_t i = 0;
    const bool fits = ((types[i] = exec.TypeRecordAt(decl->Params[i].Type),
                        types[i] && decl->Params[i].ByRef == KsCallArg<A>::ByRef &&
                            KsArg<typename KsCallArg<A>::Bare>::Accepts(*types[i++])) &&
                       ... && true);
    if (!fits) return false;
    if constexpr (!std::is_void_v<R>) {
        types[sizeof...(A)] = exec.TypeRecordAt(static_cast<std::uint32_t>(decl->Result));
        if (!types[sizeof...(A)] || !KsArg<R>::Accepts(*types[sizeof...(A)])) return false;
    }
    proc.FittingTypes.assign(types, types + sizeof...(A) + 1);
    bool plain = (!KsCallArg<A>::ByRef && ... && true);
    for (std::size_t j = 0; j < sizeof...(A); ++j)
        plain = plain && !types[j]->Managed() && types[j]->BaseType != BASE_POINTER &&
                types[j]->Size <= KsCallValue::kInPlace && types[j]->Depth() <= MAX_TYPE_DEPTH;
    proc.FittingPlain = plain;
    proc.FittingCall = &KsCallShape<R, A...>::Tag;
    return true;
}

}  // namespace detail

template <class R, class... A>
R TKsMethod::Call(A&&... args) const {
    TKsExec* exec = Target();
    const TKsProcRec* rec = exec ? exec->ProcRecordAt(FProcNo) : nullptr;
    if (!rec || !rec->Internal) RaiseCouldNotCallProc();
    const auto& proc = *static_cast<const TKsInternalProcRec*>(rec);
    using Shape = detail::KsCallShape<std::remove_cvref_t<R>, std::remove_cvref_t<A>...>;
    if (proc.FittingCall != &Shape::Tag &&
        !detail::KsCallFits<std::remove_cvref_t<R>, std::remove_cvref_t<A>...>(*exec, proc))
        RaiseCouldNotCallProc();
    // The declared types, the result's last; copied, as a call made while
    // the arguments are written may check another list.
    TKsTypeRec* types[sizeof...(A) + 1];
    std::copy_n(proc.FittingTypes.data(), sizeof...(A) + 1, types);
    TKsTypeRec* const resultType = types[sizeof...(A)];
    (void)resultType;
    constexpr bool byValue = (!detail::KsCallArg<std::remove_cvref_t<A>>::ByRef && ... && true);
    if constexpr (byValue && sizeof...(A) > 0) {
        if (proc.FittingPlain) {
            // Plain values: each made in a zeroed room of its own, which the
            // executor copies onto the run stack; nothing to finalise.
            alignas(16) unsigned char rooms[sizeof...(A)][detail::KsCallValue::kInPlace];
            const void* values[sizeof...(A)];
            TKsTypeRec* order[sizeof...(A)];
            {
                std::size_t i = 0;
                ((types[i]->Size <= sizeof(std::uint64_t) ? std::memset(rooms[i], 0, sizeof(std::uint64_t))
                                                          : std::memset(rooms[i], 0, types[i]->Size),
                  KsArg<typename detail::KsCallArg<std::remove_cvref_t<A>>::Bare>::Put(
                      *exec, TNativeParam{rooms[i], types[i], false},
                      typename detail::KsCallArg<std::remove_cvref_t<A>>::Bare(args)),
                  values[sizeof...(A) - 1 - i] = rooms[i], order[sizeof...(A) - 1 - i] = types[i], ++i),
                 ...);
            }
            detail::KsCallValue made;
            void* resultValue = nullptr;
            if constexpr (!std::is_void_v<R>) resultValue = made.Make(resultType);
            if (!exec->CallScriptProcPlain(std::span<TKsTypeRec* const>(order, sizeof...(A)), values, resultValue,
                                           FProcNo))
                RaiseScriptCallFailure(*exec);
            if constexpr (!std::is_void_v<R>) {
                std::remove_cvref_t<R> r{};
                KsArg<std::remove_cvref_t<R>>::Get(*exec, {TypedValueData(resultValue), resultType, true}, r);
                return r;
            } else {
                return;
            }
        }
    }
    // Pushed in order: the last declared parameter first, the result last.
    constexpr std::size_t n = sizeof...(A) + (std::is_void_v<R> ? 0 : 1);
    detail::KsCallValue made[n > 0 ? n : 1];
    void* typed[sizeof...(A) + 1] = {};
    {
        std::size_t i = 0;
        ((typed[i] = made[i].Make(types[i]), detail::KsPutCallArg(*exec, typed[i], args), ++i), ...);
    }
    void* list[sizeof...(A) + 1] = {};
    for (std::size_t i = 0; i < sizeof...(A); ++i) list[i] = typed[sizeof...(A) - 1 - i];
    void* resultValue = nullptr;
    if constexpr (!std::is_void_v<R>) {
        resultValue = made[sizeof...(A)].Make(resultType);
        list[sizeof...(A)] = resultValue;
    }
    if (!exec->CallScriptProc(std::span<void* const>(list, n), FProcNo, detail::KsValueParams<A...>()))
        RaiseScriptCallFailure(*exec);
    {
        std::size_t i = 0;
        ((detail::KsGetCallArg(*exec, typed[i++], args)), ...);
    }
    if constexpr (!std::is_void_v<R>) {
        std::remove_cvref_t<R> r{};
        KsArg<std::remove_cvref_t<R>>::Get(*exec, {TypedValueData(resultValue), resultType, true}, r);
        return r;
    }
}

}  // namespace korvex::ks
