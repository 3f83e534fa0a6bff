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
#include <vector>

#include "scriptengine/compiler/uKsCompilation.h"
#include "scriptengine/runtime/uKsOpcodes.h"

namespace korvex::ks {

class TKsPascalCompiler;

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

// The value nodes of the expression compiler derive from this.
class TKsValue {
public:
    virtual ~TKsValue() = default;
    std::uint32_t Position = 0;
    std::uint32_t Row = 0;
    std::uint32_t Col = 0;
};

// Block kinds: what ends a block of statements.
inline constexpr std::uint8_t BLOCK_MAIN = 0;        // "end" "."
inline constexpr std::uint8_t BLOCK_PROCEDURE = 1;   // "end" ";"
inline constexpr std::uint8_t BLOCK_COMPOUND = 2;    // "begin" ... "end" inside statements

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

    // ---- The seams of the statement compiler

    // Compiles a block from its "begin" up to and including its "end"
    // (kinds BLOCK_MAIN and BLOCK_PROCEDURE here), then writes the closing
    // OP_RETURN for those two kinds; leaves the token after "end" current for
    // the caller, which checks "." or ";". False after an error. This one
    // accepts only an empty block ("begin end", ";" allowed); anything else
    // is error 15 "Internal error (statements)".
    virtual bool ReadStatements(TKsBlockInfo& block);
    // After a procedure's body: error 29 for a label never placed (at its
    // declaration), then every
    // pending goto is patched (label position - position after the offset
    // field, into that field). False after an error.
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

private:
    void BeginCompilation();
    void EndCompilation();
    bool Compile();
    void DeclareInternalRoutines();
    void DeclareBuiltins();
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
