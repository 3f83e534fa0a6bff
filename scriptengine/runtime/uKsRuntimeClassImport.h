// Host classes at run time: the class registry behind the "class:" imports
// (TKsRuntimeClassImporter, one TKsRuntimeClass per host class), the import
// decoders for "class:" and "intf:", and the handlers that call methods,
// constructors and property accessors, read and write published properties,
// cast and clear class and interface values.
//
// A host class is described by a TKsHostClass: its name, parent, instance
// test (dynamic_cast), a factory per constructor and its published
// properties. Descriptors are made once (statics of the binding units) and
// outlive every importer. An importer lives as long as its script and must
// outlive every executor bound to it (BindClassLibrary keeps its address).
//
// Handlers answer false, before any host code runs, for a missing or
// wrong-typed object entry, a declaration that does not fit the bound
// wrapper, or too few run-stack entries. An exception of host code called by
// a class member becomes erCustomError: an exception of the engine's root
// class with its message (the exception kept with the error), anything else
// with "Could not call proc". Errors of a nested script call and the
// engine's own run errors keep their kinds; running out of memory (the
// system's, or a container's own limit: EOutOfMemory) is Out Of Memory.
//
// Thread: the executor's (global command lock held); no locks of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scriptengine/runtime/uKsHostBind.h"
#include "scriptengine/runtime/uKsHostCall.h"
#include "scriptengine/utils/uKsUtils.h"

namespace korvex::ks {

// A class value cast to a class it is not an instance of.
KORVEX_DECLARE_EXCEPTION(EInvalidCast, Exception)

// ---------------------------------------------------------------------------
// Host class descriptors

enum class TKsPublishedKind : std::uint8_t { Ordinal, Float, String, Method };

// A property the host class publishes (served when a script uses a property
// that has no bound accessors). Only the accessors of its kind are set; a
// missing setter makes it read-only. The accessors check the object's class
// themselves (KsPublished... below raise EInvalidCast).
struct TKsPublishedProperty {
    std::string Name;   // upper case
    TKsPublishedKind Kind;
    std::int64_t (*GetOrdinal)(TObject&) = nullptr;
    void (*SetOrdinal)(TObject&, std::int64_t) = nullptr;
    long double (*GetFloat)(TObject&) = nullptr;
    void (*SetFloat)(TObject&, long double) = nullptr;
    std::string (*GetString)(TObject&) = nullptr;
    void (*SetString)(TObject&, const std::string&) = nullptr;
    TKsMethod (*GetMethod)(TObject&) = nullptr;
    void (*SetMethod)(TObject&, const TKsMethod&) = nullptr;
};

struct TKsFactory {
    std::string Name;   // upper case, the constructor's name
    const TKsHostRoutine* Routine;
};

class TKsHostClass {
public:
    using TInstanceTest = bool (*)(const TObject*);
    using TInterfaceGetter = bool (*)(TObject&, const TKsGuid& iid, IKsUnknown*& intf);

    TKsHostClass(std::string name, const TKsHostClass* parent, TInstanceTest isInstance)
        : Name(std::move(name)), Parent(parent), IsInstance(isInstance) {}

    // Appends; a later entry of the same name hides an earlier one.
    TKsHostClass& AddFactory(std::string_view name, const TKsHostRoutine* routine);
    TKsHostClass& AddPublished(TKsPublishedProperty property);

    // This class's own factory of that name (none: the class cannot be made
    // under that constructor name).
    const TKsHostRoutine* FindFactory(std::string_view upperName) const;
    // A published property of this class or an ancestor.
    const TKsPublishedProperty* FindPublished(std::string_view upperName) const;

    std::string Name;   // as scripts name it
    const TKsHostClass* Parent;
    TInstanceTest IsInstance;
    TInterfaceGetter GetInterface = nullptr;   // none: the class implements no interface

private:
    std::vector<TKsFactory> FFactories;
    std::vector<TKsPublishedProperty> FPublished;
};

template <class T>
bool KsIsInstance(const TObject* object) {
    return object && dynamic_cast<const T*>(object) != nullptr;
}

// The descriptor of host class T under a script name.
template <class T>
TKsHostClass KsHostClass(std::string name, const TKsHostClass* parent = nullptr) {
    return TKsHostClass(std::move(name), parent, &KsIsInstance<T>);
}

namespace detail {

template <class T>
T& KsPublishedSelf(TObject& object) {
    auto* t = dynamic_cast<T*>(&object);
    if (!t) throw EInvalidCast("Invalid class typecast");
    return *t;
}

}  // namespace detail

// Published properties from member functions (Get, and Set or nullptr).
template <auto Get, auto Set = nullptr, class T = typename detail::KsSig<decltype(Get)>::Class>
TKsPublishedProperty KsPublishedOrdinal(std::string_view name) {
    TKsPublishedProperty p{UpperAscii(name), TKsPublishedKind::Ordinal};
    p.GetOrdinal = [](TObject& o) { return static_cast<std::int64_t>((detail::KsPublishedSelf<T>(o).*Get)()); };
    if constexpr (!std::is_same_v<decltype(Set), std::nullptr_t>)
        p.SetOrdinal = [](TObject& o, std::int64_t v) {
            using A = std::remove_cvref_t<std::tuple_element_t<0, typename detail::KsSig<decltype(Set)>::Params>>;
            (detail::KsPublishedSelf<T>(o).*Set)(static_cast<A>(v));
        };
    return p;
}
template <auto Get, auto Set = nullptr, class T = typename detail::KsSig<decltype(Get)>::Class>
TKsPublishedProperty KsPublishedFloat(std::string_view name) {
    TKsPublishedProperty p{UpperAscii(name), TKsPublishedKind::Float};
    p.GetFloat = [](TObject& o) { return static_cast<long double>((detail::KsPublishedSelf<T>(o).*Get)()); };
    if constexpr (!std::is_same_v<decltype(Set), std::nullptr_t>)
        p.SetFloat = [](TObject& o, long double v) {
            using A = std::remove_cvref_t<std::tuple_element_t<0, typename detail::KsSig<decltype(Set)>::Params>>;
            (detail::KsPublishedSelf<T>(o).*Set)(static_cast<A>(v));
        };
    return p;
}
template <auto Get, auto Set = nullptr, class T = typename detail::KsSig<decltype(Get)>::Class>
TKsPublishedProperty KsPublishedString(std::string_view name) {
    TKsPublishedProperty p{UpperAscii(name), TKsPublishedKind::String};
    p.GetString = [](TObject& o) { return std::string((detail::KsPublishedSelf<T>(o).*Get)()); };
    if constexpr (!std::is_same_v<decltype(Set), std::nullptr_t>)
        p.SetString = [](TObject& o, const std::string& v) { (detail::KsPublishedSelf<T>(o).*Set)(v); };
    return p;
}
template <auto Get, auto Set = nullptr, class T = typename detail::KsSig<decltype(Get)>::Class>
TKsPublishedProperty KsPublishedMethod(std::string_view name) {
    TKsPublishedProperty p{UpperAscii(name), TKsPublishedKind::Method};
    p.GetMethod = [](TObject& o) { return TKsMethod((detail::KsPublishedSelf<T>(o).*Get)()); };
    if constexpr (!std::is_same_v<decltype(Set), std::nullptr_t>)
        p.SetMethod = [](TObject& o, const TKsMethod& v) { (detail::KsPublishedSelf<T>(o).*Set)(v); };
    return p;
}

// ---------------------------------------------------------------------------
// The registry

// Member kinds, as the import decoder sees them.
inline constexpr std::uint8_t KS_ITEM_METHOD = 0;
inline constexpr std::uint8_t KS_ITEM_VIRTUAL = 1;
inline constexpr std::uint8_t KS_ITEM_PROPERTY = 3;
inline constexpr std::uint8_t KS_ITEM_CONSTRUCTOR = 4;

struct TKsRuntimeClassItem {
    std::string Name;   // upper case
    std::uint32_t NameHash;
    std::uint8_t Kind;
    const TKsHostRoutine* Code1;   // method, constructor, or the read accessor
    const TKsHostRoutine* Code2;   // the write accessor
};

class TKsRuntimeClass {
public:
    TKsRuntimeClass(const TKsHostClass& hostClass, std::string_view name);

    // Items are appended without a duplicate check and found from the last
    // back, so a later binding of a name hides an earlier one.
    void BindMethod(const TKsHostRoutine* code, std::string_view name);
    // A C++ virtual member function: the call through it reaches the
    // object's own override, which is what a virtual slot stands for.
    void BindVirtualMethod(const TKsHostRoutine* code, std::string_view name);
    void BindPropertyAccessors(const TKsHostRoutine* read, const TKsHostRoutine* write, std::string_view name);
    void BindConstructor(const TKsHostRoutine* code, std::string_view name);

    const TKsRuntimeClassItem* FindItem(std::string_view upperName) const;

    const std::string& Name() const { return FName; }
    std::uint32_t NameHash() const { return FNameHash; }
    const TKsHostClass& HostClass() const { return *FHostClass; }
    const std::vector<TKsRuntimeClassItem>& Items() const { return FItems; }

private:
    void Add(std::uint8_t kind, const TKsHostRoutine* code1, const TKsHostRoutine* code2, std::string_view name);

    std::string FName;
    std::uint32_t FNameHash;
    const TKsHostClass* FHostClass;
    std::vector<TKsRuntimeClassItem> FItems;
};

class TKsRuntimeClassImporter final : public IKsHostClasses {
public:
    TKsRuntimeClassImporter() = default;
    ~TKsRuntimeClassImporter() = default;
    TKsRuntimeClassImporter(const TKsRuntimeClassImporter&) = delete;
    TKsRuntimeClassImporter& operator=(const TKsRuntimeClassImporter&) = delete;

    // The record named like the host class (or as given), upper-cased;
    // created and added when missing.
    TKsRuntimeClass& EnsureClass(const TKsHostClass& hostClass, std::string_view name = {});
    // By upper-cased name and hash; none when missing.
    TKsRuntimeClass* FindClass(std::string_view name) const;
    // The record a class type names (its export name, else its class name).
    TKsRuntimeClass* FindClass(const TKsTypeRec& classType) const;

    bool ClassIsA(TObject* object, const TKsTypeRec& classType) override;
    bool GetObjectInterface(TObject* object, const TKsGuid& iid, IKsUnknown*& intf) override;

private:
    std::vector<std::unique_ptr<TKsRuntimeClass>> FClasses;
};

// Registers DecodeClassImport for the prefix "class" with the importer as its
// data (and as the executor's host class registry for is and as).
void BindClassLibrary(TKsExec& exec, TKsRuntimeClassImporter& importer);

// ---------------------------------------------------------------------------
// Decoders and handlers

bool DecodeClassImport(TKsExec& exec, TKsExternalProcRec& proc, void* importer);
bool DecodeIntfImport(TKsExec& exec, TKsExternalProcRec& proc, void* tag);

bool ClearClassValue(TKsExec& exec, TKsExternalProcRec& proc, TKsStack& globals, TKsStack& stack);
bool CastClassValue(TKsExec& exec, TKsExternalProcRec& proc, TKsStack& globals, TKsStack& stack);
bool CallClassMethod(TKsExec& exec, TKsExternalProcRec& proc, TKsStack& globals, TKsStack& stack);
bool CallClassConstructor(TKsExec& exec, TKsExternalProcRec& proc, TKsStack& globals, TKsStack& stack);
bool CallPropertyAccessor(TKsExec& exec, TKsExternalProcRec& proc, TKsStack& globals, TKsStack& stack);
bool AccessPublishedProperty(TKsExec& exec, TKsExternalProcRec& proc, TKsStack& globals, TKsStack& stack);
// No interface of this system has callable method slots: every call fails.
bool CallInterfaceMethod(TKsExec& exec, TKsExternalProcRec& proc, TKsStack& globals, TKsStack& stack);

// Records a run error of that kind with that text (and unwinds).
void RaiseCustomError(TKsExec& exec, TKsException kind, const std::string& text);

}  // namespace korvex::ks
