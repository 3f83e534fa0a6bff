// The storage of one compilation: it owns every type, constant, class and
// interface record declared while the compilation runs (the compiler adds its
// variables and procedures beside them) and frees them all when it ends. It
// also holds the type registry and the type-definition grammar.
//
// The compiler derives from it to supply what belongs to the rest of the
// compiler: its messages (ReportError), constant expressions
// (ReadConstExpression) and procedure lookup (LookupProc).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scriptengine/compiler/uKsCompilerErrors.h"
#include "scriptengine/compiler/uKsCompilerTypes.h"
#include "scriptengine/utils/uKsUtils.h"

namespace korvex::ks {

class TKsCompilation {
public:
    // Type definitions nest no deeper than this (records in records, arrays of
    // arrays); deeper text is an error, not a stack overflow.
    static constexpr int MAX_TYPE_NESTING = 64;

    TKsCompilation() = default;
    virtual ~TKsCompilation() = default;
    TKsCompilation(const TKsCompilation&) = delete;
    TKsCompilation& operator=(const TKsCompilation&) = delete;

    // ---- The lists, in order of registration
    std::vector<std::unique_ptr<TKsType>> Types;
    std::vector<std::unique_ptr<TKsConstant>> Constants;
    std::vector<std::unique_ptr<TKsCompileTimeClass>> Classes;
    std::vector<std::unique_ptr<TKsInterface>> Interfaces;
    TKsType* BooleanType = nullptr;   // the standard Boolean
    std::int32_t TypeCounter = 0;     // the next OutputTypeNo
    // The compiler's own parser: errors found while reading with it are
    // reported; with any other (private) parser they only make a result none.
    TKsPascalParser* Parser = nullptr;

    // ---- Type registry

    // Appends a type (position unset) and returns it.
    template <class T>
    T* NewType() {
        auto t = std::make_unique<T>();
        T* raw = t.get();
        Types.push_back(std::move(t));
        return raw;
    }
    // The resolved type of that name, searched from the last registered; none
    // for an unknown or empty name.
    TKsType* LookupType(std::string_view name) const;
    // A new type of the class that the base code calls for.
    TKsType* DeclareType(std::string_view name, TKsBaseType base);
    // A second name for a type. Raises EKsCompilerException "Invalid Type"
    // when the target is missing.
    TKsType* DeclareTypeAlias(std::string_view name, TKsType* target);
    TKsType* DeclareTypeAlias(std::string_view name, std::string_view targetName);
    // Runs the type-definition grammar over host text. Raises
    // EKsCompilerException "Unable to register type NAME"; nothing of a failed
    // definition stays registered.
    TKsType* DeclareTypeFromText(std::string_view name, const std::string& text);
    // LookupType, else DeclareTypeFromText with NameInOutput set.
    TKsType* FindOrAddTypeFromText(std::string_view name, const std::string& text);
    // The first plain type of that base code (standard types count), made
    // unnamed when there is none; marked used.
    TKsType* FindTypeByBase(TKsBaseType base);
    // Marks a type and everything it refers to as used, giving each its
    // OutputTypeNo (dependencies first); returns the resolved type.
    TKsType* MarkTypeUsed(TKsType* type);
    // Marks the result and parameter types and replaces them by real types.
    void MarkSignatureUsed(TKsParametersDecl& decl);
    // The compilation's Boolean, or a type named "LONGBOOL".
    bool IsBooleanType(const TKsType* type) const;
    bool TypeNameTaken(std::string_view upperName) const;
    // The standard types every compilation starts with, in their order.
    void DeclareStandardTypes();

    // ---- Constants
    TKsConstant* AddConstant(std::string_view declaredName, TKsType* type);
    TKsConstant* FindConstant(std::string_view upperName) const;   // from the last

    // ---- Host classes and interfaces
    // An existing class of that name is returned (a given parent replaces its
    // parent); otherwise a BASE_CLASS type and the class are made.
    TKsCompileTimeClass* DeclareClass(TKsCompileTimeClass* parent, std::string_view name);
    TKsCompileTimeClass* LookupClass(std::string_view name) const;
    // An existing interface of that name gets the GUID and parent; otherwise a
    // BASE_INTERFACE type and the interface are made. A parent that would make
    // the hierarchy a loop raises EKsCompilerException "Invalid Interface".
    TKsInterface* DeclareInterface(TKsInterface* parent, const TKsGuid& guid, std::string_view name);
    TKsInterface* LookupInterface(std::string_view name) const;

    // ---- The type-definition grammar. The parser stands on the first token
    // of the definition and is left after it. None after an error.
    TKsType* ReadTypeDefinition(std::string_view name, TKsPascalParser& parser);
    TKsType* ReadProceduralType(std::string_view name, TKsPascalParser& parser);
    // A host-style parameter type after ":": a type name, "array of" an
    // element (an open-array type), or "const" alone (untyped: type none).
    bool ReadHostParameterType(TKsPascalParser& parser, TKsType*& type);
    // The open-array parameter type of an element type ("!OPENARRAYOF..."),
    // none for an element no open array is declared for.
    TKsType* OpenArrayTypeFor(TKsType* elementType);
    TKsType* OpenArrayOfConstType();

    // ---- Supplied by the compiler

    // An error at the compiler parser's current token. The default keeps the
    // first error in FirstError.
    virtual void ReportError(TKsCompilerErrorKind kind, const std::string& param);
    // A constant expression (array bounds). The default reads an optionally
    // negated integer literal or the name of a constant.
    virtual std::unique_ptr<CompileValue> ReadConstExpression(TKsPascalParser& parser);
    // A procedure number by upper-case name, -1 when none.
    virtual std::int32_t LookupProc(std::string_view upperName);

    struct TKsReportedError {
        TKsCompilerErrorKind Kind;
        std::string Param;
        std::uint32_t Row;
        std::uint32_t Col;
        std::uint32_t Position;
    };
    std::optional<TKsReportedError> FirstError;

private:
    TKsType* Fail(TKsPascalParser& parser, TKsCompilerErrorKind kind, const std::string& param = {});
    void PlaceType(TKsType* type, std::string_view name, TKsPascalParser& parser, std::uint32_t pos,
                   std::uint32_t row, std::uint32_t col);
    TKsType* ReadTypeDefinitionBody(std::string_view name, TKsPascalParser& parser);
    TKsType* ReadSetType(std::string_view name, TKsPascalParser& parser);
    TKsType* ReadEnumType(std::string_view name, TKsPascalParser& parser);
    TKsType* ReadArrayType(std::string_view name, TKsPascalParser& parser);
    TKsType* ReadRecordType(std::string_view name, TKsPascalParser& parser);
    TKsType* ReadNamedType(std::string_view name, TKsPascalParser& parser);
    bool ReadArrayBound(TKsPascalParser& parser, std::int64_t& bound);
    bool ReadParameterTypeName(TKsPascalParser& parser, TKsType*& type);

    int FTypeNesting = 0;
};

}  // namespace korvex::ks
