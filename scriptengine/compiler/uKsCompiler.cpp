// The compiler object: messages, the compilation run, host registration and
// the declarations every compilation starts with.
#include "scriptengine/compiler/uKsCompiler.h"

#include <array>
#include <exception>

namespace korvex::ks {

namespace {

constexpr const char* kOnlyInOnUses = "This function can only be called from within the OnUses event";

}  // namespace

void PutCodeU32(std::string& s, std::size_t at, std::uint32_t v) {
    if (at + 4 > s.size()) return;
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint32_t GetCodeU32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        if (at + i < s.size()) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
    return v;
}

// ---------------------------------------------------------------------------
// Messages

std::string TKsPascalCompilerMessage::FullText() const {
    return "[" + KindText() + "] " + ModuleName + "(" + std::to_string(Row) + ":" + std::to_string(Col) +
           "): " + MessageText();
}

std::string TKsPascalCompilerError::MessageText() const { return CompilerErrorText(Kind, Param); }

std::string TKsPascalCompilerHint::MessageText() const {
    switch (Kind) {
        case hkVariableNotUsed: return "Variable '" + Param + "' never used";
        case hkFunctionNotUsed: return "Function '" + Param + "' never used";
        case hkCustomHint: return Param;
        default: return "Unknown hint";
    }
}

std::string TKsPascalCompilerWarning::MessageText() const {
    switch (Kind) {
        case wkCalculationAlwaysEvaluatesTo: return "Calculation always evaluates to " + Param;
        case wkIsNotNeeded: return Param + " is not needed";
        case wkAbstractClassConstruction: return "Abstract Class Construction";
        case wkCustomWarning: return Param;
        default: return "Unknown warning";
    }
}

// ---------------------------------------------------------------------------
// Label and jump entries

std::string MakeLabelEntry(std::string_view upperName) {
    std::string e;
    EmitU32(e, LABEL_NOT_PLACED);
    EmitU32(e, NameHash(upperName));
    e.append(upperName);
    return e;
}

std::uint32_t LabelPosition(const std::string& entry) { return GetCodeU32(entry, 0); }

void SetLabelPosition(std::string& entry, std::uint32_t position) {
    if (entry.size() >= 4) PutCodeU32(entry, 0, position);
}

std::uint32_t LabelHash(const std::string& entry) { return GetCodeU32(entry, 4); }

std::string LabelName(const std::string& entry) { return entry.size() > 8 ? entry.substr(8) : std::string(); }

std::string MakeJumpEntry(std::uint32_t afterOffset, std::uint32_t labelIndex) {
    std::string e;
    EmitU32(e, afterOffset);
    EmitU32(e, labelIndex);
    return e;
}

std::uint32_t JumpEntryPosition(const std::string& entry) { return GetCodeU32(entry, 0); }

std::uint32_t JumpEntryLabel(const std::string& entry) { return GetCodeU32(entry, 4); }

TKsBlockInfo::TKsBlockInfo(TKsBlockInfo* owner, std::uint8_t kind) : Owner(owner), BlockKind(kind) {
    if (owner) {
        ProcNo = owner->ProcNo;
        Proc = owner->Proc;
    }
}

TKsBlockInfo::TKsBlockInfo(TKsInternalProcedure* proc, std::int32_t procNo, std::uint8_t kind)
    : ProcNo(procNo), Proc(proc), BlockKind(kind) {}

// ---------------------------------------------------------------------------
// The compiler object

TKsPascalCompiler::TKsPascalCompiler() {
    Parser = &FParser;
    FParser.ErrorHandler = [this](TKsPascalParser&, std::uint8_t error) {
        ReportError("", LexicalErrorKind(error), "");
    };
}

TKsPascalCompiler::~TKsPascalCompiler() { EndCompilation(); }

bool TKsPascalCompiler::FetchByteCode(std::string& byteCode) const {
    if (!FHasOutput) return false;
    byteCode = FOutput;
    return true;
}

TKsPascalCompilerMessage* TKsPascalCompiler::MessageItem(std::size_t index) const {
    return index < FMessages.size() ? FMessages[index].get() : nullptr;
}

void TKsPascalCompiler::CheckRegistration() const {
    if (!FCompiling) throw EKsCompilerException(kOnlyInOnUses);
}

TKsPascalCompilerMessage* TKsPascalCompiler::AddMessage(std::unique_ptr<TKsPascalCompilerMessage> message,
                                                        bool isError) {
    if (FErrorReported) return nullptr;
    if (isError) FErrorReported = true;
    message->Row = FParser.Row();
    message->Col = FParser.Column();
    message->Position = FParser.Position();
    FMessages.push_back(std::move(message));
    return FMessages.back().get();
}

namespace {
template <class Message>
std::unique_ptr<TKsPascalCompilerMessage> MakeMessage(const std::string& moduleName, std::uint8_t kind,
                                                      const std::string& param) {
    auto m = std::make_unique<Message>();
    m->Kind = kind;
    m->ModuleName = moduleName;
    m->Param = param;
    return m;
}
}  // namespace

TKsPascalCompilerMessage* TKsPascalCompiler::ReportError(const std::string& moduleName, TKsCompilerErrorKind kind,
                                                         const std::string& param) {
    return AddMessage(MakeMessage<TKsPascalCompilerError>(moduleName, kind, param), true);
}

TKsPascalCompilerMessage* TKsPascalCompiler::ReportHint(const std::string& moduleName, std::uint8_t kind,
                                                        const std::string& param) {
    return AddMessage(MakeMessage<TKsPascalCompilerHint>(moduleName, kind, param), false);
}

TKsPascalCompilerMessage* TKsPascalCompiler::ReportWarning(const std::string& moduleName, std::uint8_t kind,
                                                           const std::string& param) {
    return AddMessage(MakeMessage<TKsPascalCompilerWarning>(moduleName, kind, param), false);
}

namespace {
TKsPascalCompilerMessage* PlaceAt(TKsPascalCompilerMessage* m, std::int32_t pos, std::uint32_t row,
                                  std::uint32_t col) {
    if (m) {
        m->Position = pos < 0 ? 0 : static_cast<std::uint32_t>(pos);
        m->Row = row;
        m->Col = col;
    }
    return m;
}
}  // namespace

TKsPascalCompilerMessage* TKsPascalCompiler::ReportErrorAt(TKsCompilerErrorKind kind, const std::string& param,
                                                           std::int32_t pos, std::uint32_t row, std::uint32_t col) {
    return PlaceAt(ReportError("", kind, param), pos, row, col);
}

TKsPascalCompilerMessage* TKsPascalCompiler::ReportHintAt(std::uint8_t kind, const std::string& param,
                                                          std::int32_t pos, std::uint32_t row, std::uint32_t col) {
    return PlaceAt(ReportHint("", kind, param), pos, row, col);
}

void TKsPascalCompiler::ReportError(TKsCompilerErrorKind kind, const std::string& param) {
    ReportError("", kind, param);
}

void TKsPascalCompiler::ReportCallbackException() {
    try {
        throw;
    } catch (const std::exception& e) {
        ReportError("", ecCustomError, e.what());
    } catch (...) {
        ReportError("", ecCustomError, "Unknown exception");
    }
}

// ---------------------------------------------------------------------------
// The compilation run

void TKsPascalCompiler::BeginCompilation() {
    EndCompilation();
    FCompiling = true;
    auto* main = AddInternalProc("Main Proc", "!MAIN");
    MainBlock = std::make_unique<TKsBlockInfo>(main, 0, BLOCK_MAIN);
}

void TKsPascalCompiler::EndCompilation() {
    FCompiling = false;
    MainBlock.reset();
    Procedures.clear();
    GlobalVars.clear();
    HostRoutines.clear();
    AttributeTypes.clear();
    ClearDeclarations();
}

bool TKsPascalCompiler::CompileSource(const std::string& text) {
    // A callback that starts another compilation on this compiler would free
    // the records the running one is using.
    if (FCompiling) return false;
    FMessages.clear();
    FOutput.clear();
    FHasOutput = false;
    FErrorReported = false;
    TypeCounter = 0;
    FParser.SetText(text);   // reads the first token: a lexical error is reported now
    BeginCompilation();
    bool ok = false;
    try {
        ok = !FErrorReported && Compile();
    } catch (...) {
        // Nothing a compilation does should throw; if something does (memory),
        // the compilation fails with the reason as its message.
        try {
            throw;
        } catch (const std::exception& e) {
            ReportError("", ecInternalError, e.what());
        } catch (...) {
            ReportError("", ecInternalError, "Unknown exception");
        }
        ok = false;
    }
    EndCompilation();
    if (!ok) {
        FOutput.clear();
        FHasOutput = false;
    }
    return ok;
}

bool TKsPascalCompiler::CallUses(const std::string& unitName) {
    if (!OnUses) return false;
    try {
        return OnUses(*this, unitName) && !FErrorReported;
    } catch (...) {
        ReportCallbackException();
        return false;
    }
}

bool TKsPascalCompiler::Compile() {
    DeclareStandardTypes();
    DeclareInternalRoutines();
    DeclareBuiltins();
    if (OnUses && !CallUses("SYSTEM")) return false;
    if (!ReadProgram()) return false;
    auto* main = static_cast<TKsInternalProcedure*>(Procedures[0].get());
    if (!FinishProcedure(*main)) return false;
    for (std::size_t i = 0; i < Procedures.size(); ++i) {
        const TKsInternalProcedure* proc = InternalProc(static_cast<std::int32_t>(i));
        if (proc && proc->Forward) {
            ReportErrorAt(ecUnsatisfiedForward, proc->Name, proc->SourcePos, proc->SourceRow, proc->SourceCol);
            return false;
        }
    }
    if (!VerifyExports()) return false;
    for (const auto& v : GlobalVars)
        if (!v->Used) ReportHintAt(hkVariableNotUsed, v->Name, v->SourcePos, v->SourceRow, v->SourceCol);
    return WriteOutput();
}

std::string TKsPascalCompiler::ExportDeclaration(const TKsInternalProcedure& proc) {
    auto nameOf = [](const TKsType* t) {
        const TKsType* r = ResolveTypeLink(t);
        return r ? r->Name : std::string();
    };
    std::string s = proc.Signature.ResultType ? nameOf(proc.Signature.ResultType) : "0";
    for (const auto& p : proc.Signature.Params) s += (p.Mode == PARAM_VALUE ? " @" : " !") + nameOf(p.ParamType);
    return s;
}

bool TKsPascalCompiler::VerifyExports() {
    if (!OnVerifyExport) return true;
    for (std::size_t i = 0; i < Procedures.size(); ++i) {
        TKsInternalProcedure* proc = InternalProc(static_cast<std::int32_t>(i));
        if (!proc) continue;
        try {
            if (!OnVerifyExport(*this, *proc, ExportDeclaration(*proc)) || FErrorReported) return false;
        } catch (...) {
            ReportCallbackException();
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Registration

TKsConstant* TKsPascalCompiler::DeclareConstant(std::string_view name, std::string_view typeName) {
    CheckRegistration();
    TKsType* type = LookupType(typeName);
    if (!type) throw EKsCompilerException("Unable to register constant " + std::string(name));
    return AddConstant(name, type);
}

TKsRegProc* TKsPascalCompiler::AddRegProc(const TKsRoutineHeader& header) {
    auto rp = std::make_unique<TKsRegProc>();
    rp->DeclaredName = header.DeclaredName;
    rp->Name = UpperAscii(header.DeclaredName);
    rp->NameHash = NameHash(rp->Name);
    rp->Signature = header.Decl;
    rp->NameInOutput = true;
    rp->ImportData = ParameterSignature(header.Decl);
    HostRoutines.push_back(std::move(rp));
    return HostRoutines.back().get();
}

TKsRegProc* TKsPascalCompiler::DeclareRoutine(const std::string& header) {
    CheckRegistration();
    TKsRoutineHeader h;
    if (!ParseRoutineHeader(header, false, false, h))
        throw EKsCompilerException("Unable to register function " + h.DeclaredName);
    return AddRegProc(h);
}

TKsRegProc* TKsPascalCompiler::DeclareHostRoutine(const std::string& header) {
    CheckRegistration();
    TKsRoutineHeader h;
    if (!ParseRoutineHeader(header, true, false, h)) throw EKsCompilerException("Unable to register function " + header);
    return AddRegProc(h);
}

std::int32_t TKsPascalCompiler::NewExternalProc() {
    CheckRegistration();
    Procedures.push_back(std::make_unique<TKsExternalProcedure>());
    return static_cast<std::int32_t>(Procedures.size() - 1);
}

std::int32_t TKsPascalCompiler::NewImportProc(const TKsParametersDecl& decl, std::string importData) {
    const std::int32_t procNo = NewExternalProc();
    auto rp = std::make_unique<TKsRegProc>();
    rp->Signature = decl;
    rp->ImportData = std::move(importData);
    static_cast<TKsExternalProcedure*>(Procedures[procNo].get())->RegProc = rp.get();
    HostRoutines.push_back(std::move(rp));
    return procNo;
}

std::int32_t TKsPascalCompiler::LookupProc(std::string_view upperName) {
    CheckRegistration();
    if (upperName.empty()) return -1;
    const std::uint32_t h = NameHash(upperName);
    for (std::size_t i = Procedures.size(); i-- > 0;) {
        std::uint32_t ph;
        const std::string_view n = Procedures[i]->LookupName(ph);
        if (ph == h && n == upperName) return static_cast<std::int32_t>(i);
    }
    for (std::size_t i = HostRoutines.size(); i-- > 0;) {
        TKsRegProc* rp = HostRoutines[i].get();
        if (rp->NameHash != h || rp->Name != upperName) continue;
        // Only the host routines a script uses reach the byte code.
        auto ep = std::make_unique<TKsExternalProcedure>();
        ep->RegProc = rp;
        Procedures.push_back(std::move(ep));
        return static_cast<std::int32_t>(Procedures.size() - 1);
    }
    return -1;
}

// ---------------------------------------------------------------------------
// The declarations every compilation starts with

namespace {

enum class Style : std::uint8_t { Script, Host };

struct BuiltinRoutine {
    Style HeaderStyle;
    const char* Header;
};

// In the order the executor expects them; it binds them by name.
constexpr BuiltinRoutine kTextRoutines[] = {
    {Style::Script, "function inttostr(i: Longint): string;"},
    {Style::Script, "function strtoint(s: string): Longint;"},
    {Style::Script, "function strtointdef(s: string; def: Longint): Longint;"},
    {Style::Script, "function copy(s: string; ifrom, icount: Longint): string;"},
    {Style::Script, "function pos(substr, s: string): Longint;"},
    {Style::Script, "procedure delete(var s: string; ifrom, icount: Longint);"},
    {Style::Script, "procedure insert(s: string; var s2: string; ipos: Longint);"},
};

constexpr BuiltinRoutine kLibraryRoutines[] = {
    {Style::Script, "Function StrGet(var S : String; I : Integer) : Char;"},
    {Style::Script, "Function StrGet2(S : String; I : Integer) : Char;"},
    {Style::Script, "procedure StrSet(c : Char; I : Integer; var s : String);"},
    {Style::Script, "Function AnsiUppercase(s : string) : string;"},
    {Style::Script, "Function AnsiLowercase(s : string) : string;"},
    {Style::Script, "Function Uppercase(s : string) : string;"},
    {Style::Script, "Function Lowercase(s : string) : string;"},
    {Style::Script, "Function Trim(s : string) : string;"},
    {Style::Script, "Function Length(s : String) : Longint;"},
    {Style::Script, "procedure SetLength(var S: String; L: Longint);"},
    {Style::Script, "Function Sin(e : Extended) : Extended;"},
    {Style::Script, "Function Cos(e : Extended) : Extended;"},
    {Style::Script, "Function Sqrt(e : Extended) : Extended;"},
    {Style::Script, "Function Round(e : Extended) : Longint;"},
    {Style::Script, "Function Trunc(e : Extended) : Longint;"},
    {Style::Script, "Function Int(e : Extended) : Extended;"},
    {Style::Script, "Function Pi : Extended;"},
    {Style::Script, "Function Abs(e : Extended) : Extended;"},
    {Style::Script, "function StrToFloat(s: string): Extended;"},
    {Style::Script, "Function FloatToStr(e : Extended) : String;"},
    {Style::Script, "Function Padl(s : string;I : longInt) : string;"},
    {Style::Script, "Function Padr(s : string;I : longInt) : string;"},
    {Style::Script, "Function Padz(s : string;I : longInt) : string;"},
    {Style::Script, "Function Replicate(c : char;I : longInt) : string;"},
    {Style::Script, "Function StringOfChar(c : char;I : longInt) : string;"},
};

struct BuiltinConstant {
    const char* Name;
    std::int32_t Value;
};

constexpr BuiltinConstant kVarTypeConstants[] = {
    {"varEmpty", 0},       {"varNull", 1},        {"varSmallInt", 2},   {"varInteger", 3},
    {"varSingle", 4},      {"varDouble", 5},      {"varCurrency", 6},   {"varDate", 7},
    {"varOleStr", 8},      {"varDispatch", 9},    {"varError", 10},     {"varBoolean", 11},
    {"varVariant", 12},    {"varUnknown", 13},    {"varShortInt", 16},  {"varByte", 17},
    {"varWord", 18},       {"varLongWord", 19},   {"varInt64", 20},     {"varStrArg", 72},
    {"varAny", 257},       {"varString", 256},    {"varTypeMask", 4095}, {"varArray", 8192},
    {"varByRef", 16384},
};

constexpr BuiltinRoutine kVariantRoutines[] = {
    {Style::Host, "function Unassigned: Variant;"},
    {Style::Host, "function VarIsEmpty(const V: Variant): Boolean;"},
    {Style::Host, "function Null: Variant;"},
    {Style::Host, "function VarIsNull(const V: Variant): Boolean;"},
    {Style::Host, "function VarType(const V: Variant): TVarType;"},
};

// The executor's run-time error kinds, in their order (values 0 to 24).
constexpr const char* kExceptionEnum =
    "(ErNoError, erCannotImport, erInvalidType, ErInternalError, erInvalidHeader, erInvalidOpcode, "
    "erInvalidOpcodeParameter, erNoMainProc, erOutOfGlobalVarsRange, erOutOfProcRange, ErOutOfRange, "
    "erOutOfStackRange, ErTypeMismatch, erUnexpectedEof, erVersionError, ErDivideByZero, ErMathError,"
    "erCouldNotCallProc, erOutofRecordRange, erOutOfMemory, erException, erNullPointerException, "
    "erNullVariantError, erInterfaceNotSupported, erCustomError)";

constexpr BuiltinRoutine kExceptionRoutines[] = {
    {Style::Script, "procedure RaiseLastException;"},
    {Style::Script, "procedure RaiseException(Ex: TKsException; Param: string);"},
    {Style::Script, "function ExceptionType: TKsException;"},
    {Style::Script, "function ExceptionParam: string;"},
    {Style::Script, "function ExceptionProc: Cardinal;"},
    {Style::Script, "function ExceptionPos: Cardinal;"},
    {Style::Script, "function ExceptionToString(er: TKsException; Param: string): string;"},
    {Style::Script, "function StrToInt64(s: string): int64;"},
    {Style::Script, "function Int64ToStr(i: Int64): string;"},
};

struct BuiltinInterface {
    const char* Name;
    const char* Parent;
    const char* Guid;
    int Slots;
};

constexpr BuiltinInterface kInterfaces[] = {
    {"IUnknown", nullptr, "{00000000-0000-0000-C000-000000000046}", 3},
    {"IDispatch", "IUnknown", "{00020400-0000-0000-C000-000000000046}", 4},
};

// Rebuilds a routine's parameter signature after its declaration changed.
void Refresh(TKsRegProc& rp) { rp.ImportData = ParameterSignature(rp.Signature); }

void Rename(TKsRegProc& rp, std::string_view internalName) {
    rp.Name = std::string(internalName);
    rp.NameHash = NameHash(rp.Name);
}

}  // namespace

void TKsPascalCompiler::DeclareInternalRoutines() {
    // The expression compiler calls these by their internal names. Assigned
    // takes any value (classes, PChar and strings are what it tests), so its
    // parameter is untyped like SizeOf's.
    TKsRegProc* assigned = DeclareRoutine("function Assigned(I: Longint): Boolean;");
    Rename(*assigned, "!ASSIGNED");
    assigned->Signature.Params[0].ParamType = nullptr;
    Rename(*DeclareRoutine("procedure _T(Name: string; v: Variant);"), "!NOTIFICATIONVARIANTSET");
    Rename(*DeclareRoutine("function _T(Name: string): Variant;"), "!NOTIFICATIONVARIANTGET");
}

void TKsPascalCompiler::DeclareBuiltins() {
    auto declareAll = [this](const auto& table) {
        for (const BuiltinRoutine& r : table)
            r.HeaderStyle == Style::Script ? DeclareRoutine(r.Header) : DeclareHostRoutine(r.Header);
    };
    declareAll(kTextRoutines);

    TKsRegProc* getLength = DeclareRoutine("function getarraylength: integer;");
    getLength->Signature.AddParam("arr", PARAM_VAR, nullptr);
    Refresh(*getLength);
    TKsRegProc* setLength = DeclareRoutine("procedure setarraylength;");
    setLength->Signature.AddParam("arr", PARAM_VAR, nullptr);
    setLength->Signature.AddParam("count", PARAM_VALUE, DeclareType("", BASE_S32));
    Refresh(*setLength);

    declareAll(kLibraryRoutines);

    DeclareTypeFromText("TVarType", "Word");
    for (const BuiltinConstant& c : kVarTypeConstants) DeclareConstant(c.Name, "TVarType")->AssignInteger(c.Value);

    declareAll(kVariantRoutines);
    DeclareTypeFromText("TKsException", kExceptionEnum);
    declareAll(kExceptionRoutines);
    TKsRegProc* sizeOf = DeclareRoutine("function SizeOf: Longint;");
    sizeOf->Signature.AddParam("Data", PARAM_VALUE, nullptr);
    Refresh(*sizeOf);

    for (const BuiltinInterface& i : kInterfaces) {
        TKsGuid guid{};
        ParseGuid(i.Guid, guid);
        TKsInterface* intf = DeclareInterface(i.Parent ? LookupInterface(i.Parent) : nullptr, guid, i.Name);
        for (int slot = 0; slot < i.Slots; ++slot) intf->AddMethod(TKsParametersDecl{}, 0);
    }
    LookupInterface("IDispatch")->Type->NameInOutput = true;
    DeclareHostRoutine(
        "function IDispatchInvoke(Self: IDispatch; PropertySet: Boolean; const Name: String; Par: array of variant): "
        "variant;");
}

}  // namespace korvex::ks
