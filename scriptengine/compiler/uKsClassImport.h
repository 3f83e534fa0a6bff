// Compile-time description of the host classes that scripts use: each class's
// parent, its constructors, methods and properties, and which property is the
// default; member lookup with inheritance; and the imported routines that a
// script's use of a member turns into, with the exact import data the
// executor's class importer binds at load time:
//
//   method or constructor   "class:" CLASS "|" MEMBER "|" 0x00 R P1..Pn
//                           (R 1 with a result; Pi 1 for var or out)
//   property read           "class:" CLASS "|" PROPERTY "|"  u32 (indexes + 1)
//   property write          "class:" CLASS "|" PROPERTY "@|" u32 (indexes + 1)
//   cast                    "class:+"
//   nil                     "class:-"
//
// CLASS is the upper-case name of the class that declared the member, u32 is
// little-endian. Every import is made once per compilation, on first need,
// and its procedure number is cached on the member (or the class).
//
// Lifetime: a class, its items and their procedure numbers exist only for the
// compilation in which the host declared them (the host declares its classes
// again inside every OnUses); see uKsCompilerTypes.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scriptengine/compiler/uKsCompilerTypes.h"

namespace korvex::ks {

// Access modes of a property.
inline constexpr std::uint8_t PROP_READ_WRITE = 0;
inline constexpr std::uint8_t PROP_READ_ONLY = 1;
inline constexpr std::uint8_t PROP_WRITE_ONLY = 2;

class TKsClassItem {
public:
    virtual ~TKsClassItem() = default;

    TKsCompileTimeClass* OwnerClass = nullptr;
    std::string DeclaredName;
    std::string Name;   // upper case
    std::uint32_t NameHash = 0;
    TKsParametersDecl Signature;
};

class TKsClassItemMethod : public TKsClassItem {
public:
    std::int32_t ProcNo = -1;   // the call import, made on first need
};

// Creates an instance: its Signature's result type is the class's own type.
class TKsClassItemConstructor : public TKsClassItemMethod {};

// Signature: the property type as result type, and for an indexed property
// one parameter per index, named "param0", "param1", ...
class TKsClassItemProperty : public TKsClassItem {
public:
    std::int32_t GetterProcNo = -1;
    std::int32_t SetterProcNo = -1;
    std::uint8_t AccessMode = PROP_READ_WRITE;
};

class TKsCompileTimeClass {
public:
    TKsCompileTimeClass* Parent = nullptr;
    std::string Name;   // upper case
    std::uint32_t NameHash = 0;
    std::vector<std::unique_ptr<TKsClassItem>> Items;   // the class's own members, in order
    std::int32_t DefaultProperty = -1;                  // index into Items
    std::int32_t CastProcNo = -1;
    std::int32_t NilProcNo = -1;
    TKsClassType* ClassType = nullptr;
    TKsCompilation* Compiler = nullptr;

    // ---- Declaration (from the host, inside OnUses)

    // A host-style "function", "procedure" or "constructor" header. False,
    // and nothing added, when it does not parse (for example when it names a
    // type nobody declared): scripts then cannot use the member.
    bool DeclareMethod(const std::string& header);
    // The type text names the property type, then one type per index,
    // separated by blanks. False, and nothing added, when a name is unknown.
    bool DeclareProperty(std::string_view name, const std::string& typeText, std::uint8_t accessMode);
    // Makes an indexed property of this class the default one. Raises
    // EKsCompilerException "Unknown Property", "Not a property" or
    // "Not an array property".
    void MarkDefaultProperty(std::string_view name);

    // ---- Lookup: this class's items from the last to the first, then the
    // parent's, and so on up the chain (the nearest declaration wins).

    TKsClassItemConstructor* FindConstructor(std::string_view upperName) const;
    // Methods and constructors.
    TKsClassItemMethod* FindMethod(std::string_view upperName) const;
    // An empty name gives the default property of the nearest class that has one.
    TKsClassItemProperty* FindProperty(std::string_view upperName) const;

    // A derived instance may go where this class is expected, not the reverse.
    bool AcceptsType(const TKsType* source) const;
    bool IsAncestorOf(const TKsCompileTimeClass* other) const;   // or the class itself

    // Marks the item's result and parameter types used and hands out a copy
    // of its declaration.
    TKsParametersDecl ItemSignature(TKsClassItem& item);

    // ---- Imports (procedure numbers; -1 when the use is not possible)

    // The item's own parameters and result.
    std::int32_t MethodCallProc(TKsClassItemMethod& item);
    // -1 for a write-only property. Result: the property type; parameters:
    // the indexes.
    std::int32_t PropertyReadProc(TKsClassItemProperty& item);
    // -1 for a read-only property. No result; parameters: the indexes, then
    // "Value" of the property type.
    std::int32_t PropertyWriteProc(TKsClassItemProperty& item);
    // Only for a class or interface target (or none). Parameters "Org" (this
    // class) and "TypeNo" (an anonymous LongWord type); result: the target of
    // the first request, since the routine is made once per class.
    std::int32_t CastProc(TKsType* target);
    // One var parameter "VarNo" of this class: the variable to clear.
    std::int32_t NilProc();
};

// Import data of a method call: 0, the result flag, one flag per parameter.
std::string MethodImportData(std::string_view className, const TKsClassItem& item);
// Import data of a property access (write side with "@").
std::string PropertyImportData(std::string_view className, const TKsClassItemProperty& item, bool write);

}  // namespace korvex::ks
