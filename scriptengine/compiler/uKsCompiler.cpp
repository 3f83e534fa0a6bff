// The compiler object: messages, the compilation run, host registration and
// the declarations every compilation starts with.
#include "scriptengine/compiler/uKsCompiler.h"

#include <array>
#include <exception>

#include "scriptengine/runtime/uKsBuiltins.h"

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

// The compiler's own routines: what their declaration texts cannot say.
void TKsPascalCompiler::CompleteIntrinsic(TKsRegProc& rp) {
    if (rp.Name == "!ASSIGNED") {
        // Assigned takes any value (classes, PChar and strings are what it
        // tests), so its parameter is untyped like SizeOf's.
        rp.Signature.Params[0].ParamType = nullptr;
    } else if (rp.Name == "GETARRAYLENGTH") {
        rp.Signature.AddParam("arr", PARAM_VAR, nullptr);
        Refresh(rp);
    } else if (rp.Name == "SETARRAYLENGTH") {
        rp.Signature.AddParam("arr", PARAM_VAR, nullptr);
        rp.Signature.AddParam("count", PARAM_VALUE, DeclareType("", BASE_S32));
        Refresh(rp);
    } else if (rp.Name == "SIZEOF") {
        rp.Signature.AddParam("Data", PARAM_VALUE, nullptr);
        Refresh(rp);
    }
}

void TKsPascalCompiler::DeclareBuiltins() {
    // The interfaces first: IDispatchInvoke names IDispatch.
    for (const BuiltinInterface& i : kInterfaces) {
        TKsGuid guid{};
        ParseGuid(i.Guid, guid);
        TKsInterface* intf = DeclareInterface(i.Parent ? LookupInterface(i.Parent) : nullptr, guid, i.Name);
        for (int slot = 0; slot < i.Slots; ++slot) intf->AddMethod(TKsParametersDecl{}, 0);
    }
    LookupInterface("IDispatch")->Type->NameInOutput = true;

    for (const TKsUnitRow& row : BuiltinBindingUnit().Rows) {
        switch (row.Kind) {
            case TKsUnitRowKind::Type: DeclareTypeFromText(row.Name, std::string(row.Text)); break;
            case TKsUnitRowKind::Constant: DeclareConstant(row.Name, row.Text)->AssignInteger(row.Number); break;
            case TKsUnitRowKind::Routine: DeclareHostRoutine(std::string(row.Text)); break;
            case TKsUnitRowKind::Intrinsic: {
                // The expression compiler calls these by their internal names.
                TKsRegProc* rp = DeclareHostRoutine(std::string(row.Text));
                Rename(*rp, row.Name);
                CompleteIntrinsic(*rp);
                break;
            }
            default: break;
        }
    }
}

}  // namespace korvex::ks
