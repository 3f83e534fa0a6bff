// Binding rows: how a bound unit of the daemon tells the engine what scripts
// may use of it, as one table that drives both halves.
//
//   compile half   DeclareBindingUnit (scriptengine/compiler/uKsC_Bindings.h)
//                  declares, in the table's order, placeholder classes,
//                  classes with their properties then their methods and
//                  constructors, types, constants and routines, inside the
//                  compiler's OnUses
//   run half       BindBindingUnit binds every class member into the class
//                  importer and every routine into the executor (convention
//                  0), each under the name its declaration text gives
//   checker        CheckBindingUnit compares every row's declaration text
//                  with its wrapper: kind, result, parameter count,
//                  by-reference flags and the type names each C++ type takes;
//                  and a class's name and parent with its host class's
//
// A row pairs a declaration text, exactly as the compiler is given it, with
// a typed wrapper (uKsHostBind.h). For example:
//
//   const TKsClassRows kStringListRows{"TStringList", "TPersistent", &StringListClass(), {
//       KsRowProperty("Count", "Integer", KS_PROP_READ_ONLY, KsMethod<&TStringList::Count>()),
//       KsRowProperty("Strings", "string Integer", KS_PROP_READ_WRITE,
//                     KsMethod<&TStringList::Get>(), KsMethod<&TStringList::Put>()),
//       KsRowMethod("Function Add( const S : string) : Integer", KsMethod<&TStringList::Add>()),
//       KsRowVirtual("Procedure Sort", KsMethod<&TStringList::Sort>()),
//       KsRowConstructor("Constructor Create", KsConstructor<TStringList>()),
//   }};
//
// A property's read accessor takes the index values and answers the value;
// its write accessor takes the index values, then the new value. A property
// row without accessors is served by the host class's published property of
// that name. A factory row binds a constructor at run time only (a class
// that scripts make through a constructor an ancestor declares).
//
// Tables are built once, at start-up, and live for the program; binding
// reads them and keeps pointers into the host class descriptors only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scriptengine/runtime/uKsRuntimeClassImport.h"

namespace korvex::ks {

inline constexpr std::uint8_t KS_PROP_READ_WRITE = 0;
inline constexpr std::uint8_t KS_PROP_READ_ONLY = 1;

enum class TKsRowKind : std::uint8_t { Method, Virtual, Constructor, Property, Factory };

struct TKsMemberRow {
    TKsRowKind Kind;
    std::string_view Text;       // methods and constructors: the declaration; properties, factories: the name
    std::string_view TypeText;   // properties: the type, then one type per index, separated by blanks
    std::uint8_t Access = KS_PROP_READ_WRITE;
    const TKsHostRoutine* Code = nullptr;    // method, constructor, factory, or read accessor
    const TKsHostRoutine* Write = nullptr;   // property write accessor
    bool Default = false;                    // the class's default (indexed) property
};

inline TKsMemberRow KsRowMethod(std::string_view decl, const TKsHostRoutine* code) {
    return {TKsRowKind::Method, decl, {}, 0, code, nullptr, false};
}
// Bound by "virtual slot": the C++ virtual call reaches the object's override.
inline TKsMemberRow KsRowVirtual(std::string_view decl, const TKsHostRoutine* code) {
    return {TKsRowKind::Virtual, decl, {}, 0, code, nullptr, false};
}
inline TKsMemberRow KsRowConstructor(std::string_view decl, const TKsHostRoutine* code) {
    return {TKsRowKind::Constructor, decl, {}, 0, code, nullptr, false};
}
inline TKsMemberRow KsRowProperty(std::string_view name, std::string_view typeText, std::uint8_t access,
                                  const TKsHostRoutine* read = nullptr, const TKsHostRoutine* write = nullptr,
                                  bool isDefault = false) {
    return {TKsRowKind::Property, name, typeText, access, read, write, isDefault};
}
inline TKsMemberRow KsRowFactory(std::string_view constructorName, const TKsHostRoutine* code) {
    return {TKsRowKind::Factory, constructorName, {}, 0, code, nullptr, false};
}

struct TKsClassRows {
    std::string_view Name;     // the host class's
    std::string_view Parent;   // the host class's parent's, by name; one no binding declares leaves the
                               // class without a parent for scripts
    const TKsHostClass* Host;
    std::vector<TKsMemberRow> Members;
};

enum class TKsUnitRowKind : std::uint8_t { Placeholder, Class, Type, Constant, Routine, Intrinsic };

struct TKsUnitRow {
    TKsUnitRowKind Kind;
    std::string_view Name;   // placeholder, type and constant names
    std::string_view Text;   // placeholder: its parent; type: its text; constant: its type; routine: its declaration
    const TKsClassRows* Class = nullptr;
    const TKsHostRoutine* Routine = nullptr;
    std::int32_t Number = 0;   // a LongInt constant
    std::string_view Chars;    // a text constant
    bool IsText = false;
};

// A class declared under a parent (TObject) before the classes that name it.
inline TKsUnitRow KsUnitPlaceholder(std::string_view name, std::string_view parent = "TObject") {
    return {TKsUnitRowKind::Placeholder, name, parent, nullptr, nullptr, 0, {}, false};
}
inline TKsUnitRow KsUnitClass(const TKsClassRows& rows) {
    return {TKsUnitRowKind::Class, rows.Name, {}, &rows, nullptr, 0, {}, false};
}
inline TKsUnitRow KsUnitType(std::string_view name, std::string_view text) {
    return {TKsUnitRowKind::Type, name, text, nullptr, nullptr, 0, {}, false};
}
inline TKsUnitRow KsUnitConstant(std::string_view name, std::string_view type, std::int32_t value) {
    return {TKsUnitRowKind::Constant, name, type, nullptr, nullptr, value, {}, false};
}
inline TKsUnitRow KsUnitConstant(std::string_view name, std::string_view type, std::string_view text) {
    return {TKsUnitRowKind::Constant, name, type, nullptr, nullptr, 0, text, true};
}
inline TKsUnitRow KsUnitRoutine(std::string_view decl, const TKsHostRoutine* routine) {
    return {TKsUnitRowKind::Routine, {}, decl, nullptr, routine, 0, {}, false};
}
// A routine of the compiler's own, bound under its internal name: the
// compiler completes its declaration (an untyped parameter, parameters it
// adds), so the checker compares the declared parameters only; the
// wrapper's further ones are those the compiler adds.
inline TKsUnitRow KsUnitIntrinsic(std::string_view importName, std::string_view decl, const TKsHostRoutine* routine) {
    return {TKsUnitRowKind::Intrinsic, importName, decl, nullptr, routine, 0, {}, false};
}

struct TKsBindingUnit {
    std::string_view Name;   // uKsI_ and the bound unit's name
    std::vector<TKsUnitRow> Rows;
};

// Binds the unit's class members into the importer (creating the class
// records) and its routines into the executor.
void BindBindingUnit(TKsExec& exec, TKsRuntimeClassImporter& importer, const TKsBindingUnit& unit);
// The routines of a unit without classes (the engine's built-ins), whose
// imports load whatever declaration they carry: one that does not fit its
// wrapper fails when it is called (erCouldNotCallProc), not at the load.
void BindBindingUnit(TKsExec& exec, const TKsBindingUnit& unit);

// Every row whose text and wrapper disagree, one line each
// ("uKsI_Test: TTestBase.Add: 2 parameters declared, the wrapper takes 1");
// empty when all agree.
std::vector<std::string> CheckBindingUnit(const TKsBindingUnit& unit);

// ---------------------------------------------------------------------------

namespace detail {

// The names of the types the traits take by name; any other names a class,
// an array, an enumeration or a procedural type.
inline constexpr std::string_view kKsScalarNames[] = {
    "BOOLEAN", "BYTE",      "SHORTINT", "SMALLINT", "WORD",    "TVARTYPE", "INTEGER",  "LONGINT",  "CARDINAL",
    "LONGWORD", "INT64",    "SINGLE",   "DOUBLE",   "TDATETIME", "EXTENDED", "CURRENCY", "CHAR",   "WIDECHAR",
    "STRING",  "PCHAR",     "WIDESTRING", "VARIANT", "IUNKNOWN", "IDISPATCH", "POINTER",
};

constexpr bool KsSameName(std::string_view upper, std::string_view any) {
    if (upper.size() != any.size()) return false;
    for (std::size_t i = 0; i < upper.size(); ++i) {
        const char c = any[i] >= 'a' && any[i] <= 'z' ? static_cast<char>(any[i] - 'a' + 'A') : any[i];
        if (c != upper[i]) return false;
    }
    return true;
}

constexpr bool KsIsScalarName(std::string_view type) {
    for (std::string_view n : kKsScalarNames)
        if (KsSameName(n, type)) return true;
    return false;
}

}  // namespace detail

// Whether a declared type name (any case) is one a wrapper's C++ type takes,
// given that type's names as its trait writes them (KsArg<T>::Names: upper
// case names separated by blanks, "*any" for every type, or a "*" word for
// any type that is no scalar: a class, an array, an enumeration...).
constexpr bool KsNamesTake(std::string_view names, std::string_view type) {
    if (names == "*any") return true;   // an untyped parameter
    if (!names.empty() && names.front() == '*') return !detail::KsIsScalarName(type);
    while (!names.empty()) {
        const std::size_t blank = names.find(' ');
        if (detail::KsSameName(names.substr(0, blank), type)) return true;
        if (blank == std::string_view::npos) break;
        names.remove_prefix(blank + 1);
    }
    return false;
}

// ---------------------------------------------------------------------------
// Host-style declaration texts, as the binding rows write them.

struct TKsHeaderParam {
    std::string Name;
    bool ByRef = false;   // var or out
    bool OpenArray = false;
    std::string Type;     // upper case (the element type of an open array)
};

struct TKsHeaderText {
    enum class TKind : std::uint8_t { Function, Procedure, Constructor } Kind = TKind::Procedure;
    std::string Name;     // as written
    std::vector<TKsHeaderParam> Params;
    std::string Result;   // upper case; empty for a procedure (and a constructor)
};

// "Function Name( const A, B : T; var C : U) : R" and the like; false for a
// text that is not one.
bool ParseHeaderText(std::string_view text, TKsHeaderText& out);

}  // namespace korvex::ks
