// The script compiler: TKsPascalCompiler turns one script's source text into
// byte code. The host takes part only through callbacks: OnUses is asked for
// every unit the script uses (first "SYSTEM"), and only while a compilation
// runs (in practice inside OnUses) may the host declare its types, constants,
// routines, classes and interfaces; outside one every registration call but
// LookupClass raises EKsCompilerException "This function can only be called
// from within the OnUses event".
//
// Rules every part of the compiler keeps:
// - The first error ends the compilation: the reading routine that meets it
//   reports one message and answers false, and every caller stops. A report
//   after the first error adds nothing; hints and warnings made before it stay.
// - A message naming a name is placed on the name's token.
// - An exception thrown by a callback becomes error 36 with its message.
//
// Threads: a compiler is used by one thread at a time; it takes no lock.
// Lifetime: every declaration record (types, constants, classes, procedures,
// variables, host routines) lives from the start of CompileSource to its end;
// the messages and the byte code stay until the next compilation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scriptengine/compiler/uKsCompilation.h"
#include "scriptengine/runtime/uKsOpcodes.h"

namespace korvex::ks {

class TKsPascalCompiler;
class TKsValueAllocatedStackVar;
class TKsValueProc;
class TKsValueProcNo;
class TKsUnValueOp;
class TKsBinValueOp;
class TKsValueVar;
class TKsParameters;
struct TKsParameter;

// ---------------------------------------------------------------------------
// Messages

// FullText: "[" KindText "] " ModuleName "(" Row ":" Col "): " MessageText,
// for example "[Error] (12:5): Semicolon (';') expected".
class TKsPascalCompilerMessage {
public:
    virtual ~TKsPascalCompilerMessage() = default;

    virtual std::string KindText() const = 0;
    virtual std::string FullText() const;
    virtual std::string MessageText() const = 0;

    std::uint32_t Row = 0;   // from 1
    std::uint32_t Col = 0;   // from 1
    std::string ModuleName;
    std::string Param;
    std::uint32_t Position = 0;   // byte offset in the source, from 0
};

class TKsPascalCompilerError : public TKsPascalCompilerMessage {
public:
    std::string KindText() const override { return "Error"; }
    std::string MessageText() const override;
    TKsCompilerErrorKind Kind = 0;
};

// Kinds: 0 "Variable 'P' never used", 1 "Function 'P' never used", 2 P.
inline constexpr std::uint8_t hkVariableNotUsed = 0;
inline constexpr std::uint8_t hkFunctionNotUsed = 1;
inline constexpr std::uint8_t hkCustomHint = 2;

class TKsPascalCompilerHint : public TKsPascalCompilerMessage {
public:
    std::string KindText() const override { return "Hint"; }
    std::string MessageText() const override;
    std::uint8_t Kind = 0;
};

// Kinds: 0 "Calculation always evaluates to P", 1 "P is not needed",
// 2 "Abstract Class Construction", 3 P.
inline constexpr std::uint8_t wkCalculationAlwaysEvaluatesTo = 0;
inline constexpr std::uint8_t wkIsNotNeeded = 1;
inline constexpr std::uint8_t wkAbstractClassConstruction = 2;
inline constexpr std::uint8_t wkCustomWarning = 3;

class TKsPascalCompilerWarning : public TKsPascalCompilerMessage {
public:
    std::string KindText() const override { return "Warning"; }
    std::string MessageText() const override;
    std::uint8_t Kind = 0;
};

// ---------------------------------------------------------------------------
// Declaration records

// A routine the host declared. The executor binds it by Name (its import
// name in the byte code) unless ImportData begins with a prefix word and ":"
// ("class:", "intf:", "dll:"), whose handler binds it by the data instead.
struct TKsRegProc {
    std::uint32_t NameHash = 0;
    std::string Name;   // upper case; empty for the compiler's own class imports
    TKsParametersDecl Signature;
    bool NameInOutput = true;
    // The parameter signature (a result byte, then one byte per parameter: 1
    // for var or out) or the special import data.
    std::string ImportData;
    std::string DeclaredName;
};

class TKsProcedure {
public:
    virtual ~TKsProcedure() = default;
    TKsAttributes Attributes;

    // A script procedure (TKsInternalProcedure) or an imported routine
    // (TKsExternalProcedure), known without a cast.
    bool IsInternal() const { return FInternal; }
    // The upper-case name it is found by, with its hash: a script procedure's
    // own, an imported routine's TKsRegProc name (empty for unnamed imports).
    virtual std::string_view LookupName(std::uint32_t& hash) const = 0;

protected:
    explicit TKsProcedure(bool internal) : FInternal(internal) {}

private:
    bool FInternal;
};

// A host routine the script uses (LookupProc lists it on first use), a
// procedure declared "external", or an import of a class member
// (NewExternalProc, NewImportProc). The routine is owned by HostRoutines.
class TKsExternalProcedure : public TKsProcedure {
public:
    TKsExternalProcedure() : TKsProcedure(false) {}
    std::string_view LookupName(std::uint32_t& hash) const override {
        hash = RegProc ? RegProc->NameHash : 0;
        return RegProc ? std::string_view(RegProc->Name) : std::string_view();
    }
    TKsRegProc* RegProc = nullptr;   // none only for a fresh NewExternalProc
};

// A local variable, or a nameless compiler temporary (appended and removed
// last-first by the code generator). Position, row and column are those of
// the ";" that ends the declaration.
struct TKsProcVar {
    std::uint32_t NameHash = 0;
    std::string Name;   // upper case; empty for a temporary
    std::string DeclaredName;
    TKsType* VarType = nullptr;   // resolved, marked used
    bool Used = false;
    std::int32_t SourcePos = -1;
    std::uint32_t SourceRow = 0;
    std::uint32_t SourceCol = 0;
};

// Label entries of TKsInternalProcedure::Labels: the code position (u32,
// LABEL_NOT_PLACED until the label is placed), the name's NameHash (u32),
// then the upper-case name. PendingJumps entries: the code position just
// after a jump's 32-bit offset field (u32), then the index of its label in
// Labels (u32). All little-endian.
inline constexpr std::uint32_t LABEL_NOT_PLACED = 0xFFFFFFFF;
std::string MakeLabelEntry(std::string_view upperName);
std::uint32_t LabelPosition(const std::string& entry);
void SetLabelPosition(std::string& entry, std::uint32_t position);
std::uint32_t LabelHash(const std::string& entry);
std::string LabelName(const std::string& entry);
std::string MakeJumpEntry(std::uint32_t afterOffset, std::uint32_t labelIndex);
std::uint32_t JumpEntryPosition(const std::string& entry);
std::uint32_t JumpEntryLabel(const std::string& entry);
// The little-endian u32 at a position of a byte string (0 for missing bytes)
// and its replacement (ignored past the end).
std::uint32_t GetCodeU32(const std::string& code, std::size_t at);
void PutCodeU32(std::string& code, std::size_t at, std::uint32_t value);

// A script procedure (the main block is the procedure "!MAIN").
class TKsInternalProcedure : public TKsProcedure {
public:
    TKsInternalProcedure() : TKsProcedure(true) {}
    std::string_view LookupName(std::uint32_t& hash) const override {
        hash = NameHash;
        return Name;
    }
    bool Forward = false;
    std::string Data;   // the procedure's code
    std::uint32_t NameHash = 0;
    std::string Name;   // upper case
    TKsParametersDecl Signature;   // types resolved and marked used
    std::vector<std::unique_ptr<TKsProcVar>> Locals;
    bool ResultReferenced = false;
    TKsStringList Labels;
    TKsStringList PendingJumps;
    // Where each entry of Labels was declared (the same index): a label never
    // placed is reported there.
    struct TKsLabelPlace {
        std::int32_t Pos = -1;
        std::uint32_t Row = 0;
        std::uint32_t Col = 0;
    };
    std::vector<TKsLabelPlace> LabelPlaces;
    // Where each entry of PendingJumps was written in the source (the same
    // index): an invalid jump found at the end is reported there.
    std::vector<TKsLabelPlace> JumpPlaces;
    // Code ranges no goto may cross (loops, "case", "with" bodies, the parts
    // of "try"), [start, end): checked again with the final label positions.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> JumpRanges;
    std::uint32_t SourceRow = 0;   // of the name in the declaration
    std::int32_t SourcePos = -1;
    std::uint32_t SourceCol = 0;
    std::string DeclaredName;
};

// A global variable. Position, row and column: the ";" ending its declaration.
struct TKsVar {
    std::uint32_t NameHash = 0;
    std::string DeclaredName;
    std::string Name;   // upper case
    TKsType* VarType = nullptr;   // resolved, marked used
    bool Used = false;
    std::uint32_t SourceRow = 0;
    std::int32_t SourcePos = -1;
    std::uint32_t SourceCol = 0;
};

// The value nodes of the expression compiler derive from this; the classes
// are in uKsExpressions.h, one kind each.
enum class TKsValueKind : std::uint8_t {
    GlobalVar,
    LocalVar,
    ParamVar,
    AllocatedStackVar,
    Data,
    Replace,
    UnOp,
    BinOp,
    Nil,
    ProcPtr,
    ProcNo,
    ProcVal,
    Array,
};

class TKsValue {
public:
    explicit TKsValue(TKsValueKind kind) : Kind(kind) {}
    virtual ~TKsValue() = default;
    TKsValue(const TKsValue&) = delete;
    TKsValue& operator=(const TKsValue&) = delete;

    const TKsValueKind Kind;
    std::uint32_t Position = 0;
    std::uint32_t Row = 0;
    std::uint32_t Col = 0;
    // Nodes on the longest path down from this one; the compiler keeps it
    // bounded, so every walk over a tree is safe to recurse.
    std::uint32_t Depth = 1;
};

// Block kinds: what ends a block of statements.
inline constexpr std::uint8_t BLOCK_MAIN = 0;        // "end" "."
inline constexpr std::uint8_t BLOCK_PROCEDURE = 1;   // "end" ";"
inline constexpr std::uint8_t BLOCK_COMPOUND = 2;    // "begin" ... "end" inside statements
inline constexpr std::uint8_t BLOCK_SINGLE = 3;      // one statement: loop bodies, "else" parts, "with" bodies
inline constexpr std::uint8_t BLOCK_SINGLE_ELSE = 4; // one statement that "else" may follow: "then", case branches
inline constexpr std::uint8_t BLOCK_REPEAT = 5;      // up to "until"
inline constexpr std::uint8_t BLOCK_TRY = 6;         // up to "except" or "finally"
inline constexpr std::uint8_t BLOCK_TRY_PART = 7;    // an "except" or "finally" part: up to "end", "except", "finally"

// One block being compiled; nested blocks name their Owner and write into the
// owner's procedure.
class TKsBlockInfo {
public:
    TKsBlockInfo(TKsBlockInfo* owner, std::uint8_t kind);
    TKsBlockInfo(TKsInternalProcedure* proc, std::int32_t procNo, std::uint8_t kind);

    TKsBlockInfo* Owner = nullptr;
    // The "with" temporaries of the block; whoever ends the block releases
    // them (emitting their pops) before the block is freed.
    std::vector<std::unique_ptr<TKsValue>> WithContexts;
    std::int32_t ProcNo = -1;
    TKsInternalProcedure* Proc = nullptr;
    std::uint8_t BlockKind = BLOCK_MAIN;
};

// NameTaken scopes.
inline constexpr std::uint32_t NT_TYPES = 1;
inline constexpr std::uint32_t NT_PROCEDURES = 2;   // script procedures and used host routines
inline constexpr std::uint32_t NT_GLOBALS = 4;
inline constexpr std::uint32_t NT_CONSTANTS = 8;

// ---------------------------------------------------------------------------
// Callbacks; each gets the compiler first. An exception thrown by any of them
// is error 36 with its message.

// A unit name in upper case; false fails the compilation without a message.
using TKsOnUses = std::function<bool(TKsPascalCompiler& compiler, const std::string& unitName)>;
// Every script procedure, with its declaration text (ExportDeclaration);
// false fails the compilation (the callback reports its own message, if any).
using TKsOnVerifyExport =
    std::function<bool(TKsPascalCompiler& compiler, TKsInternalProcedure& proc, const std::string& declaration)>;
// A procedure declared "external 'TEXT'": the routine that stands for it, or
// none after reporting an error (none without a report is error 36 with an
// empty text). A routine returned without a Name is named after the procedure;
// NameInOutput says whether that name reaches the byte code.
using TKsOnExternalDecl = std::function<std::unique_ptr<TKsRegProc>(
    TKsPascalCompiler& compiler, const TKsParametersDecl& decl, const std::string& upperName,
    const std::string& externalText)>;
// After every check, before the byte code is written; the declarations are
// still there to look at. False: no byte code, the compilation fails.
using TKsOnBeforeByteCode = std::function<bool(TKsPascalCompiler& compiler)>;

// ---------------------------------------------------------------------------

class TKsPascalCompiler : public TKsCompilation {
public:
    TKsPascalCompiler();
    ~TKsPascalCompiler() override;

    // ---- The compiler object

    // One compilation; true when byte code was produced. Called again from
    // inside a callback it refuses (false) and changes nothing.
    bool CompileSource(const std::string& text);
    // The byte code of the last compilation; false when it produced none.
    bool FetchByteCode(std::string& byteCode) const;
    std::size_t MessageCount() const { return FMessages.size(); }
    // None at or beyond MessageCount.
    TKsPascalCompilerMessage* MessageItem(std::size_t index) const;

    TKsOnUses OnUses;
    TKsOnVerifyExport OnVerifyExport;
    TKsOnExternalDecl OnExternalDecl;
    TKsOnBeforeByteCode OnBeforeByteCode;

    // ---- Reporting, at the parser's current token (or at the position
    // given). The new message, or none when an error was already reported.
    TKsPascalCompilerMessage* ReportError(const std::string& moduleName, TKsCompilerErrorKind kind,
                                          const std::string& param);
    TKsPascalCompilerMessage* ReportHint(const std::string& moduleName, std::uint8_t kind, const std::string& param);
    TKsPascalCompilerMessage* ReportWarning(const std::string& moduleName, std::uint8_t kind,
                                            const std::string& param);
    TKsPascalCompilerMessage* ReportErrorAt(TKsCompilerErrorKind kind, const std::string& param, std::int32_t pos,
                                            std::uint32_t row, std::uint32_t col);
    TKsPascalCompilerMessage* ReportHintAt(std::uint8_t kind, const std::string& param, std::int32_t pos,
                                           std::uint32_t row, std::uint32_t col);
    void ReportError(TKsCompilerErrorKind kind, const std::string& param) override;
    // An error has been reported in this compilation.
    bool Failed() const { return FErrorReported; }
    bool Compiling() const { return FCompiling; }

    // ---- Registration (only while a compilation runs; see the top). The
    // type calls are TKsCompilation's: DeclareType, DeclareTypeAlias,
    // DeclareTypeFromText, DeclareClass, LookupClass, DeclareInterface,
    // LookupInterface.

    // A constant of the named type with a zero value; raises "Unable to
    // register constant NAME" for an unknown type.
    TKsConstant* DeclareConstant(std::string_view name, std::string_view typeName);
    // A script-syntax header ("function inttostr(i: Longint): string;").
    // Raises "Unable to register function " + the name read so far.
    TKsRegProc* DeclareRoutine(const std::string& header);
    // A host-style header (open arrays, untyped "const" parameters). Raises
    // "Unable to register function " + the whole header.
    TKsRegProc* DeclareHostRoutine(const std::string& header);
    // Appends an empty TKsExternalProcedure; its procedure number.
    std::int32_t NewExternalProc();
    // Script procedures and used host routines by name (from the last), then
    // the declared host routines, listing the one found; -1 when none.
    std::int32_t LookupProc(std::string_view upperName) override;
    std::int32_t NewImportProc(const TKsParametersDecl& decl, std::string importData) override;

    // ---- The compilation's lists (see Lifetime at the top)

    std::vector<std::unique_ptr<TKsRegProc>> HostRoutines;
    std::vector<std::unique_ptr<TKsProcedure>> Procedures;   // index = procedure number
    std::vector<std::unique_ptr<TKsVar>> GlobalVars;         // index = variable number
    std::vector<const TKsAttributeType*> AttributeTypes;     // always empty here
    std::unique_ptr<TKsBlockInfo> MainBlock;
    const bool IsUnit = false;

    // ---- Declarations

    // "RESULT" is always taken; scope: NT_* bits.
    bool NameTaken(std::string_view upperName, std::uint32_t scope) const;
    // "RESULT", the procedure's own name, procedures, globals, constants, and
    // the procedure's parameters, locals and labels.
    bool NameTakenInProc(const TKsInternalProcedure& proc, std::string_view upperName) const;
    // A script procedure at the parser's current token, appended to Procedures.
    TKsInternalProcedure* AddInternalProc(std::string_view declaredName, std::string_view name);
    // The type of a frame slot: a function's result is slot 0, the parameters
    // follow in order. None for an untyped parameter or a slot beyond them.
    static TKsType* ParamSlotType(const TKsInternalProcedure& proc, std::uint32_t slot);
    // The declaration of a procedure number (a script procedure's Signature or
    // its host routine's); none for an unknown number.
    TKsParametersDecl* ProcSignature(std::int32_t procNo) const;
    TKsInternalProcedure* InternalProc(std::int32_t procNo) const;
    // The index of the label in the procedure's Labels, or -1.
    static std::int32_t FindLabel(const TKsInternalProcedure& proc, std::string_view upperName);
    TKsVar* FindGlobalVar(std::string_view upperName, std::int32_t* index = nullptr) const;

    // ---- Statements (uKsStatements.cpp)

    // Expressions nest (brackets, operators, arguments, operator chains) at
    // most this deep, and statements (blocks, branches, loop bodies) too;
    // deeper text is error 36 "Expression nested too deeply" or "Statements
    // nested too deeply", never a stack overflow.
    static constexpr std::uint32_t MAX_EXPRESSION_DEPTH = 256;
    static constexpr std::uint32_t MAX_STATEMENT_NESTING = 256;

    // Compiles the statements of a block up to the token that ends its kind.
    // For BLOCK_MAIN and BLOCK_PROCEDURE (called on "begin") it reads up to
    // and including "end", writes the closing OP_RETURN and leaves the token
    // after "end" current for the caller, which checks "." or ";"; nested
    // kinds leave their ending token current. Every statement leaves the run
    // stack and the procedure's Locals as it found them. False after an error.
    virtual bool ReadStatements(TKsBlockInfo& block);
    // After a procedure's body: error 29 for a label never placed (at its
    // declaration), the goto check again with the final label positions
    // (error 31 at the goto), then every pending goto is patched (label
    // position - position after the offset field, into that field). False
    // after an error.
    virtual bool FinishProcedure(TKsInternalProcedure& proc);

    // ---- The end of a compilation

    // The declaration text OnVerifyExport gets: the result type's upper-case
    // name or "0", then " @" (by value) or " !" (var, out) and the type's
    // upper-case name per parameter.
    static std::string ExportDeclaration(const TKsInternalProcedure& proc);
    // OnVerifyExport for every script procedure; false at the first refusal.
    bool VerifyExports();
    // Asks OnBeforeByteCode, then writes the byte-code container
    // (scriptengine/runtime/uKsByteCode.h): every used type in OutputTypeNo
    // order, every procedure (script procedures exported under their Name
    // with their code, imports by name and import data), every global, and
    // the main procedure. False without byte code when the callback refuses
    // or the container cannot be written (error 36 with the reason).
    bool WriteOutput();
    // The first script procedure named "!MAIN", or -1.
    std::int32_t FindMainProc() const;

protected:
    void CheckRegistration() const override;

    // The grammar of declarations (uKsDeclarations.cpp); each reads from the
    // compiler's parser and answers false after an error.
    bool ReadProgram();
    bool ReadUses();
    bool ReadTypeSection();
    bool ReadConstSection();
    bool ReadVarSection(TKsInternalProcedure* proc);
    bool ReadLabelSection(TKsInternalProcedure& proc);
    bool ReadAttributes(TKsAttributes& attributes);
    bool ReadRoutineDecl(TKsAttributes* attributes, bool forwardOnly);
    bool ReadParameterList(TKsParametersDecl& decl, std::string_view procName, const TKsInternalProcedure* completing);
    bool ReadProcedureBody(TKsInternalProcedure& proc, std::int32_t procNo);

    // ---- Expressions (uKsExpressions.cpp). Each reader answers the new
    // tree, or none after it reported an error.

    // Designator modes.
    static constexpr std::uint8_t DESIGNATOR_EXPRESSION = 0;
    static constexpr std::uint8_t DESIGNATOR_FOR = 1;         // the variable of "for": variables only
    static constexpr std::uint8_t DESIGNATOR_STATEMENT = 2;   // the start of a statement

    std::unique_ptr<TKsValue> ReadExpression();
    std::unique_ptr<TKsValue> ReadRelation();
    std::unique_ptr<TKsValue> ReadSimpleExpression();
    std::unique_ptr<TKsValue> ReadTerm();
    std::unique_ptr<TKsValue> ReadFactor();
    std::unique_ptr<TKsValue> ReadDesignator(std::uint8_t mode);
    // An argument list in round brackets (or square ones where allowed);
    // nothing when no bracket is current.
    bool ReadArgumentList(TKsParameters& params, bool bracketsAllowed);
    // A call of the procedure with its arguments read and checked; the
    // first argument, when given, is the object of a method.
    std::unique_ptr<TKsValue> MakeProcCall(std::int32_t procNo, std::unique_ptr<TKsValue> firstArgument);
    // Matches the arguments (after the implicit first one, when there is
    // one) to the declaration: counts, modes, variables for var and out.
    bool MatchArguments(TKsParameters& params, const TKsParametersDecl& decl, bool implicitFirst);
    // The compile-time type of a node (resolved), none for nil, "@" and a
    // call without result.
    TKsType* GetValueType(const TKsValue& value) const;
    // The type rule table of the binary operators; none for a mismatch.
    TKsType* BinaryResultType(const TKsValue& left, const TKsValue& right, TKsBinaryOp op);
    bool FoldConstants(std::unique_ptr<TKsValue>& value);

    // ---- Code emission (uKsCodeEmit.cpp): appends to the code of the
    // current block's procedure. A Boolean answer is false only after an
    // error was reported. A place is the owning pointer of a node, which the
    // preparation replaces for a while.

    std::uint32_t VarNumber(const TKsValue& value) const;
    std::unique_ptr<TKsValueAllocatedStackVar> AddTempLocal(TKsType* type);
    std::unique_ptr<TKsValueAllocatedStackVar> AllocTempVar(TKsType* type);
    // A reference on the run stack that stands, for type checks, for a
    // value of the target type.
    std::unique_ptr<TKsValueAllocatedStackVar> AllocTempPointer(TKsType* target);
    // False when the value is no single operand (nothing reported).
    bool WriteOperand(const TKsValue& value, bool constantsAllowed);
    bool PrepareOperand(std::unique_ptr<TKsValue>& place, TKsType* expected);
    void ReleaseOperand(std::unique_ptr<TKsValue>& place);
    static bool SameVariable(const TKsValue& a, const TKsValue& b);
    static bool UsesVariable(const TKsValue& value, const TKsValue& destination);
    bool CanAssign(const TKsValue& destination, const TKsValue& source);
    bool EmitAssign(std::unique_ptr<TKsValue>& source, std::unique_ptr<TKsValue>& destination);
    bool EmitBinaryOp(TKsBinValueOp& op, std::unique_ptr<TKsValue>& destination);
    bool EmitUnaryOp(TKsUnValueOp& op, std::unique_ptr<TKsValue>& destination);
    bool EmitNil(TKsValue& temporary);
    bool BuildSetConstant(TKsType* setType, std::unique_ptr<TKsValue>& place);
    bool EmitCall(TKsValueProc& call, std::unique_ptr<TKsValue>* destination);
    bool EmitCallByNumber(std::int32_t procNo, TKsParameters& params, std::unique_ptr<TKsValue>* destination);
    // The goto check over a range of code: a goto inside whose label lies
    // outside, or the reverse, is error 31. The range is remembered for
    // FinishProcedure.
    bool CheckJumps(std::uint32_t start, std::uint32_t end);

    // The jumps "break" and "continue" wrote in the innermost loop (the
    // position after each offset field); none outside a loop.
    std::vector<std::uint32_t>* PendingBreaks = nullptr;
    std::vector<std::uint32_t>* PendingContinues = nullptr;
    // The block whose statements are being compiled (ReadStatements sets it):
    // names resolve and code goes into its procedure.
    TKsBlockInfo* FBlock = nullptr;

private:
    // Expression helpers
    std::unique_ptr<TKsValue> ReadArrayConstructor();
    std::unique_ptr<TKsValue> ReadBuiltinFunction();
    std::unique_ptr<TKsValue> ReadTypeReference(TKsType* type, std::uint32_t pos, std::uint32_t row,
                                                std::uint32_t col);
    std::unique_ptr<TKsValue> ReadWithContextMember(std::string_view name);
    std::unique_ptr<TKsValue> ReadSelectors(std::unique_ptr<TKsValue> value, bool& changed);
    std::unique_ptr<TKsValue> ReadFieldsAndIndexes(std::unique_ptr<TKsValue> value);
    std::unique_ptr<TKsValue> ReadStringElement(std::unique_ptr<TKsValue> value);
    std::unique_ptr<TKsValue> ReadClassMember(std::unique_ptr<TKsValue> value, TKsCompileTimeClass* cls);
    std::unique_ptr<TKsValue> ReadPropertyAccess(std::unique_ptr<TKsValue> object, TKsCompileTimeClass* cls,
                                                 TKsClassItemProperty* prop);
    std::unique_ptr<TKsValue> ReadInterfaceMember(std::unique_ptr<TKsValue> value);
    std::unique_ptr<TKsValue> MakeLateBoundCall(std::unique_ptr<TKsValue> value, const std::string& name);
    std::unique_ptr<TKsValue> ReadProcVarCall(std::unique_ptr<TKsValue> value);
    std::unique_ptr<TKsValue> ReadDefaultProperty(std::unique_ptr<TKsValue> value, TKsCompileTimeClass* cls);
    std::unique_ptr<TKsValue> MakeCallNode(std::int32_t procNo, TKsParameters params);
    std::unique_ptr<TKsValue> MakeBinary(TKsBinaryOp op, std::unique_ptr<TKsValue> left,
                                         std::unique_ptr<TKsValue> right, bool realDivision = false);
    // A comparison that the executor would read wrongly in the left
    // operand's type gets its left operand converted: integers to the type
    // both fit (IntegerOperationCode), an integer beside a real to Extended.
    void WidenComparedInteger(TKsBinValueOp& comparison);
    // Wraps the comparison's left operand in a conversion to `type`.
    void ConvertLeft(TKsBinValueOp& comparison, TKsType* type);
    std::unique_ptr<TKsValue> MakeConstant(std::unique_ptr<CompileValue> value);
    std::unique_ptr<TKsValue> TypeValueConstant(TKsType* type);
    std::unique_ptr<TKsValue> U32Constant(std::uint32_t value);
    bool CheckDepth(TKsValue& node);
    void WarnBooleanConstant(const TKsBinValueOp& op);
    bool FoldUnaryConstant(TKsUnValueOp& op, CompileValue& value);

    // Emission helpers
    std::string& Code();
    std::uint32_t Here();
    // An OP_JUMP family instruction with the placeholder; answers the
    // position of its offset field.
    std::uint32_t EmitJump(std::uint8_t op);
    void PatchJump(std::uint32_t field, std::uint32_t end, std::uint32_t target);
    void EmitTypeNo(TKsType* type);
    bool PrepareVariable(std::unique_ptr<TKsValue>& place);
    bool BuildArray(std::unique_ptr<TKsValue>& place, TKsType* arrayType);
    bool EmitBinaryInto(TKsBinValueOp& op, std::unique_ptr<TKsValue>& destination);
    bool EmitComparison(TKsBinValueOp& op, std::unique_ptr<TKsValue>& destination);
    bool EmitClassCast(TKsBinValueOp& op, std::unique_ptr<TKsValue>& destination);
    bool ReleaseCall(TKsValueProc& call, std::unique_ptr<TKsValue>* destination, std::unique_ptr<TKsValue>& result,
                     bool resultIsTemporary);
    bool ViaTemporary(TKsType* type, std::unique_ptr<TKsValue>& destination,
                      const std::function<bool(std::unique_ptr<TKsValue>&)>& emit);
    std::unique_ptr<TKsValue> TemporaryRef(const TKsValueAllocatedStackVar& temp) const;
    TKsType* BooleanTypeUsed();

    // Statement helpers
    bool ReadNestedBlock(std::uint8_t kind);
    bool ReadStatement(bool& endsSingle);
    bool ReadAssignOrCall();
    bool ReadIf();
    bool ReadCase();
    bool ReadFor();
    bool ReadWhile();
    bool ReadRepeat();
    bool ReadWith();
    bool ReadTry();
    bool ReadGoto();
    // The current identifier placed as a label of the procedure (then
    // ":" is required); false with placed false when it is no label.
    bool ReadLabelDef(bool& placed);
    bool ReadBreakOrContinue(bool isBreak);
    bool CheckRange(TKsInternalProcedure& proc, std::uint32_t start, std::uint32_t end, bool atGoto);
    void ReleaseWithContexts(TKsBlockInfo& block);

    // Expression and statement state of the running compilation
    std::uint32_t FExpressionNesting = 0;
    std::uint32_t FStatementNesting = 0;
    std::size_t FLoopLocals = 0;            // Locals of the innermost loop when its body began
    std::uint32_t FTryDepth = 0;            // open "try" statements
    std::uint32_t FLoopTryDepth = 0;        // ... when the innermost loop's body began

    void BeginCompilation();
    void EndCompilation();
    bool Compile();
    // The built-ins (the run time's BuiltinBindingUnit) and the standard
    // interfaces, before the script's own declarations.
    void DeclareBuiltins();
    void CompleteIntrinsic(TKsRegProc& rp);
    bool CallUses(const std::string& unitName);
    TKsRegProc* AddRegProc(const TKsRoutineHeader& header);
    TKsPascalCompilerMessage* AddMessage(std::unique_ptr<TKsPascalCompilerMessage> message, bool isError);
    // An exception out of a callback as error 36.
    void ReportCallbackException();

    TKsPascalParser FParser;
    std::vector<std::unique_ptr<TKsPascalCompilerMessage>> FMessages;
    std::string FOutput;
    bool FHasOutput = false;
    bool FCompiling = false;
    bool FErrorReported = false;
};

}  // namespace korvex::ks
