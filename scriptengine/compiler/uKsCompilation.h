// The storage of one compilation: it owns every type, constant, class and
// interface record declared while the compilation runs (the compiler adds its
// variables and procedures beside them; ClearDeclarations frees them all when
// it ends). It also holds the type registry, the type-definition grammar,
// constant expressions with their folding, the literal readers and the
// routine-header grammar of host declarations.
//
// The compiler (TKsPascalCompiler, uKsCompiler.h) derives from it to supply
// what belongs to the rest of the compiler: its messages (ReportError), the
// guard on registration outside a compilation (CheckRegistration), procedure
// lookup (LookupProc) and imported routines (NewImportProc). A bare
// TKsCompilation has none of these: it keeps its first error in FirstError,
// allows registration at any time and has no procedures.
//
// Errors are reported only while reading with the compilation's own parser
// (Parser); with any other, private parser (host text) they only make the
// result none, and the registration call raises.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scriptengine/compiler/uKsClassImport.h"
#include "scriptengine/compiler/uKsCompilerErrors.h"
#include "scriptengine/compiler/uKsConstExpr.h"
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

    // ---- The routine-header grammar of host declarations: "function",
    // "procedure" (and with allowConstructor "constructor"), a name, an
    // optional parameter list in round brackets, for a function ":" and a
    // known result type, an optional ";" and nothing after it. Script style
    // takes one known type name per parameter group; host style also takes
    // "array of" an element (an open array) and "const" alone (untyped). The
    // text is read with a private parser: failures report nothing.
    enum class TKsHeaderKind : std::uint8_t { Procedure, Function, Constructor };
    struct TKsRoutineHeader {
        TKsHeaderKind Kind = TKsHeaderKind::Procedure;
        std::string DeclaredName;   // as far as it was read
        TKsParametersDecl Decl;
    };
    bool ParseRoutineHeader(const std::string& text, bool hostStyle, bool allowConstructor, TKsRoutineHeader& header);

    // ---- Constant expressions

    // Reads one constant expression (relations, "+", "-", "or", "xor", "*",
    // "/", "div", "mod", "shl", "shr", "and", "-" before a term, "not",
    // brackets, literals and constant names) and evaluates it. The caller
    // owns the value and checks the token after it. None after an error.
    std::unique_ptr<CompileValue> ReadConstExpression(TKsPascalParser& parser);
    // Evaluates a tree without recursion per operator. None after an error.
    std::unique_ptr<CompileValue> EvaluateConst(const TConstOperation& node, TKsPascalParser& parser);
    // left := left op right, in place; right is not changed. Errors are
    // reported at the compilation parser's current token: 14 for operands the
    // operator does not take, 37 for a division by zero, 38 for an arithmetic
    // fault, 36 "Constant too long" past MAX_CONSTANT_BYTES, 15 for anything
    // unexpected. False after an error; left is then unspecified.
    bool FoldBinary(TKsBinaryOp op, CompileValue& left, const CompileValue& right);
    bool FoldBinary(TKsBinaryOp op, CompileValue& left, const CompileValue& right, TKsPascalParser& parser);
    // The same for "not" and unary "-" on integer values (error 14 for any
    // other type). Negating an unsigned value gives LongInt, or Int64 when the
    // result does not fit.
    bool FoldUnary(TKsUnaryOp op, CompileValue& value, TKsPascalParser& parser);

    // ---- Literal readers (the parser stands on the literal and is left
    // after it; none after an error, which is reported at the literal)

    // TOK_INTEGER or TOK_HEX_INTEGER: LongInt below 2^31, LongWord below
    // 2^32, else Int64; above 2^63 - 1 error 38.
    std::unique_ptr<CompileValue> ReadIntegerLiteral(TKsPascalParser& parser);
    // TOK_REAL: Extended; past Extended's range error 38.
    std::unique_ptr<CompileValue> ReadRealLiteral(TKsPascalParser& parser);
    // A run of TOK_STRING and TOK_CHAR tokens, one constant: Char or string,
    // WideChar or WideString when a character code is above 255. A code above
    // 65535 (or "#" without digits) is error 4.
    std::unique_ptr<CompileValue> ReadStringLiteral(TKsPascalParser& parser);

    // ---- Supplied by the compiler

    // An error at the compiler parser's current token. The default keeps the
    // first error in FirstError.
    virtual void ReportError(TKsCompilerErrorKind kind, const std::string& param);
    // A procedure number by upper-case name, -1 when none.
    virtual std::int32_t LookupProc(std::string_view upperName);
    // A new unnamed imported routine with that declaration and import data;
    // its procedure number, -1 when there are no procedures (a bare
    // compilation).
    virtual std::int32_t NewImportProc(const TKsParametersDecl& decl, std::string importData);

    struct TKsReportedError {
        TKsCompilerErrorKind Kind;
        std::string Param;
        std::uint32_t Row;
        std::uint32_t Col;
        std::uint32_t Position;
    };
    std::optional<TKsReportedError> FirstError;

protected:
    // Registration calls (DeclareType, DeclareTypeAlias, DeclareTypeFromText,
    // DeclareClass, DeclareInterface, LookupInterface) call this first; the
    // compiler raises there outside a compilation.
    virtual void CheckRegistration() const {}
    // Frees every declaration and resets the registry for the next compilation.
    void ClearDeclarations();
    // Reports with the compilation's own parser only; answers none.
    TKsType* Fail(TKsPascalParser& parser, TKsCompilerErrorKind kind, const std::string& param = {});
    std::nullptr_t FailNull(TKsPascalParser& parser, TKsCompilerErrorKind kind, const std::string& param = {}) {
        Fail(parser, kind, param);
        return nullptr;
    }

private:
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
    bool ReadHeaderParameters(TKsPascalParser& parser, bool hostStyle, TKsParametersDecl& decl);

    // Constant expressions (uKsConstExpr.cpp)
    std::unique_ptr<TConstOperation> ReadConstRelation(TKsPascalParser& parser);
    std::unique_ptr<TConstOperation> ReadConstSimple(TKsPascalParser& parser);
    std::unique_ptr<TConstOperation> ReadConstTerm(TKsPascalParser& parser);
    std::unique_ptr<TConstOperation> ReadConstFactor(TKsPascalParser& parser);
    bool FoldNumbers(TKsBinaryOp op, CompileValue& left, const CompileValue& right, TKsPascalParser& parser);
    bool FoldTexts(TKsBinaryOp op, CompileValue& left, const CompileValue& right, TKsPascalParser& parser);
    bool FoldSets(TKsBinaryOp op, CompileValue& left, const CompileValue& right, TKsPascalParser& parser);
    void SetBooleanResult(CompileValue& value, bool flag);

    int FTypeNesting = 0;
    int FConstNesting = 0;
};

}  // namespace korvex::ks
