// The top of the script grammar: the program header, the uses clause, the
// type, constant, variable and label sections, procedure and function
// declarations (forward, external, export, locals, labels) and the main block.
#include "scriptengine/compiler/uKsCompiler.h"

namespace korvex::ks {

namespace {

bool HasLocal(const TKsInternalProcedure& proc, std::string_view upper) {
    const std::uint32_t h = NameHash(upper);
    for (const auto& l : proc.Locals)
        if (l->NameHash == h && l->Name == upper) return true;
    return false;
}

bool HasParam(const TKsParametersDecl& decl, std::string_view upper) {
    for (const auto& p : decl.Params)
        if (p.Name == upper) return true;
    return false;
}

// A global (TKsVar) or a local (TKsProcVar): the same fields.
template <class Variable>
std::unique_ptr<Variable> NewVariable(const std::string& declared, TKsType* type, std::int32_t pos, std::uint32_t row,
                                      std::uint32_t col) {
    auto v = std::make_unique<Variable>();
    v->DeclaredName = declared;
    v->Name = UpperAscii(declared);
    v->NameHash = NameHash(v->Name);
    v->VarType = type;
    v->SourcePos = pos;
    v->SourceRow = row;
    v->SourceCol = col;
    return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// Names

bool TKsPascalCompiler::NameTaken(std::string_view upperName, std::uint32_t scope) const {
    if (upperName == "RESULT") return true;
    const std::uint32_t h = NameHash(upperName);
    if ((scope & NT_TYPES) && TypeNameTaken(upperName)) return true;
    if (scope & NT_PROCEDURES) {
        for (const auto& p : Procedures) {
            std::uint32_t ph;
            const std::string_view n = p->LookupName(ph);
            if (ph == h && n == upperName) return true;
        }
    }
    if ((scope & NT_GLOBALS) && FindGlobalVar(upperName)) return true;
    if ((scope & NT_CONSTANTS) && FindConstant(upperName)) return true;
    return false;
}

bool TKsPascalCompiler::NameTakenInProc(const TKsInternalProcedure& proc, std::string_view upperName) const {
    if (upperName == "RESULT" || upperName == proc.Name) return true;
    return NameTaken(upperName, NT_PROCEDURES | NT_GLOBALS | NT_CONSTANTS) || HasParam(proc.Signature, upperName) ||
           HasLocal(proc, upperName) || FindLabel(proc, upperName) >= 0;
}

std::int32_t TKsPascalCompiler::FindLabel(const TKsInternalProcedure& proc, std::string_view upperName) {
    const std::uint32_t h = NameHash(upperName);
    for (std::uint32_t i = 0; i < proc.Labels.Count(); ++i) {
        const std::string entry = proc.Labels.Items(i);
        if (LabelHash(entry) == h && LabelName(entry) == upperName)
            return static_cast<std::int32_t>(i);
    }
    return -1;
}

TKsVar* TKsPascalCompiler::FindGlobalVar(std::string_view upperName, std::int32_t* index) const {
    const std::uint32_t h = NameHash(upperName);
    for (std::size_t i = 0; i < GlobalVars.size(); ++i)
        if (GlobalVars[i]->NameHash == h && GlobalVars[i]->Name == upperName) {
            if (index) *index = static_cast<std::int32_t>(i);
            return GlobalVars[i].get();
        }
    return nullptr;
}

TKsInternalProcedure* TKsPascalCompiler::AddInternalProc(std::string_view declaredName, std::string_view name) {
    auto p = std::make_unique<TKsInternalProcedure>();
    p->DeclaredName = std::string(declaredName);
    p->Name = std::string(name);
    p->NameHash = NameHash(p->Name);
    p->SourcePos = static_cast<std::int32_t>(FParser.Position());
    p->SourceRow = FParser.Row();
    p->SourceCol = FParser.Column();
    Procedures.push_back(std::move(p));
    return static_cast<TKsInternalProcedure*>(Procedures.back().get());
}

TKsType* TKsPascalCompiler::ParamSlotType(const TKsInternalProcedure& proc, std::uint32_t slot) {
    const TKsParametersDecl& d = proc.Signature;
    if (d.ResultType) {
        if (slot == 0) return d.ResultType;
        --slot;
    }
    return slot < d.Params.size() ? d.Params[slot].ParamType : nullptr;
}

TKsInternalProcedure* TKsPascalCompiler::InternalProc(std::int32_t procNo) const {
    if (procNo < 0 || static_cast<std::size_t>(procNo) >= Procedures.size()) return nullptr;
    TKsProcedure* p = Procedures[procNo].get();
    return p->IsInternal() ? static_cast<TKsInternalProcedure*>(p) : nullptr;
}

TKsParametersDecl* TKsPascalCompiler::ProcSignature(std::int32_t procNo) const {
    if (procNo < 0 || static_cast<std::size_t>(procNo) >= Procedures.size()) return nullptr;
    TKsProcedure* p = Procedures[procNo].get();
    if (p->IsInternal()) return &static_cast<TKsInternalProcedure*>(p)->Signature;
    auto* ep = static_cast<TKsExternalProcedure*>(p);
    return ep->RegProc ? &ep->RegProc->Signature : nullptr;
}

// ---------------------------------------------------------------------------
// Script layout

// Program = [ "program" Ident ";" ] [ Uses ] { TypeSection | ConstSection | VarSection
//   | LabelSection | RoutineDecl | Attributes } "begin" StatementList "end" "." .
bool TKsPascalCompiler::ReadProgram() {
    if (FParser.TokenKind() == TOK_PROGRAM) {
        FParser.Next();
        if (FParser.TokenKind() != TOK_IDENTIFIER) return Fail(FParser, ecIdentifierExpected);
        FParser.Next();
        if (FParser.TokenKind() != TOK_SEMICOLON) return Fail(FParser, ecSemicolonExpected);
        FParser.Next();
    }
    if (FParser.TokenKind() == TOK_USES && !ReadUses()) return false;
    auto* main = static_cast<TKsInternalProcedure*>(Procedures[0].get());
    for (;;) {
        bool ok;
        switch (FParser.TokenKind()) {
            case TOK_TYPE: ok = ReadTypeSection(); break;
            case TOK_CONST: ok = ReadConstSection(); break;
            case TOK_VAR: ok = ReadVarSection(nullptr); break;
            case TOK_LABEL: ok = ReadLabelSection(*main); break;
            case TOK_PROCEDURE:
            case TOK_FUNCTION: ok = ReadRoutineDecl(nullptr, false); break;
            case TOK_OPEN_BLOCK: {
                TKsAttributes attributes;
                ok = ReadAttributes(attributes) && ReadRoutineDecl(&attributes, false);
                break;
            }
            case TOK_BEGIN:
                // Reading stops at the final ".": nothing after it is read.
                if (!ReadStatements(*MainBlock)) return false;
                if (FParser.TokenKind() != TOK_PERIOD) return Fail(FParser, ecPeriodExpected);
                return true;
            case TOK_EOF: return Fail(FParser, ecUnexpectedEndOfFile);
            default: return Fail(FParser, ecBeginExpected);
        }
        if (!ok) return false;
    }
}

// Uses = "uses" Ident { "," Ident } ";" .
bool TKsPascalCompiler::ReadUses() {
    std::vector<std::string> units{"SYSTEM"};
    FParser.Next();
    for (;;) {
        if (FParser.TokenKind() != TOK_IDENTIFIER) return Fail(FParser, ecIdentifierExpected);
        const std::string name = FParser.TokenText();
        for (const auto& u : units)
            if (u == name) return Fail(FParser, ecDuplicateIdentifier, name);
        units.push_back(name);
        if (!CallUses(name)) return false;
        FParser.Next();
        if (FParser.TokenKind() == TOK_SEMICOLON) {
            FParser.Next();
            return true;
        }
        if (FParser.TokenKind() != TOK_COMMA) return Fail(FParser, ecSemicolonExpected);
        FParser.Next();
    }
}

// Attributes = "[" Ident ... "]" (no attribute type exists, so none is read).
bool TKsPascalCompiler::ReadAttributes(TKsAttributes& attributes) {
    (void)attributes;
    FParser.Next();   // past "["
    if (FParser.TokenKind() != TOK_IDENTIFIER) return Fail(FParser, ecIdentifierExpected);
    // No attribute types exist in this system, so no name is known.
    return Fail(FParser, ecUnknownIdentifier);
}

// ---------------------------------------------------------------------------
// Sections

// TypeSection = "type" { [ Attributes ] Ident "=" TypeDefinition ";" } .
bool TKsPascalCompiler::ReadTypeSection() {
    FParser.Next();
    while (FParser.TokenKind() == TOK_IDENTIFIER || FParser.TokenKind() == TOK_OPEN_BLOCK) {
        TKsAttributes attributes;
        if (FParser.TokenKind() == TOK_OPEN_BLOCK && !ReadAttributes(attributes)) return false;
        if (FParser.TokenKind() == TOK_PROCEDURE || FParser.TokenKind() == TOK_FUNCTION)
            return ReadRoutineDecl(&attributes, false);
        if (FParser.TokenKind() != TOK_IDENTIFIER) return Fail(FParser, ecIdentifierExpected);
        if (NameTaken(FParser.TokenText(), NT_TYPES | NT_PROCEDURES | NT_GLOBALS))
            return Fail(FParser, ecDuplicateIdentifier, FParser.RawToken());
        const std::string declared = FParser.RawToken();
        FParser.Next();
        if (FParser.TokenKind() != TOK_EQUAL) return Fail(FParser, ecIsExpected);
        FParser.Next();
        TKsType* type = ReadTypeDefinition(declared, FParser);
        if (!type) return false;
        type->Attributes.Assign(attributes, true);
        if (FParser.TokenKind() != TOK_SEMICOLON) return Fail(FParser, ecSemicolonExpected);
        FParser.Next();
    }
    return true;
}

// ConstSection = "const" { Ident "=" ConstExpression ";" } .
bool TKsPascalCompiler::ReadConstSection() {
    FParser.Next();
    while (FParser.TokenKind() == TOK_IDENTIFIER) {
        if (NameTaken(FParser.TokenText(), NT_PROCEDURES | NT_GLOBALS | NT_CONSTANTS))
            return Fail(FParser, ecDuplicateIdentifier);
        const std::string declared = FParser.RawToken();
        const std::int32_t pos = static_cast<std::int32_t>(FParser.Position());
        const std::uint32_t row = FParser.Row(), col = FParser.Column();
        FParser.Next();
        if (FParser.TokenKind() != TOK_EQUAL) return Fail(FParser, ecIsExpected);
        FParser.Next();
        std::unique_ptr<CompileValue> value = ReadConstExpression(FParser);
        if (!value) return false;
        if (FParser.TokenKind() != TOK_SEMICOLON) return Fail(FParser, ecSemicolonExpected);
        // Added only now: a constant cannot name itself.
        TKsConstant* c = AddConstant(declared, value->ValueType);
        c->Value = std::move(value);
        c->SourcePos = pos;
        c->SourceRow = row;
        c->SourceCol = col;
        FParser.Next();
    }
    return true;
}

// VarSection = "var" { Ident { "," Ident } ":" TypeDefinition ";" } .
bool TKsPascalCompiler::ReadVarSection(TKsInternalProcedure* proc) {
    FParser.Next();
    while (FParser.TokenKind() == TOK_IDENTIFIER) {
        std::vector<std::string> names;
        for (;;) {
            if (FParser.TokenKind() != TOK_IDENTIFIER) return Fail(FParser, ecIdentifierExpected);
            const std::string& upper = FParser.TokenText();
            bool taken = NameTaken(upper, NT_PROCEDURES | NT_CONSTANTS | (proc ? 0u : NT_GLOBALS));
            for (const auto& n : names) taken = taken || UpperAscii(n) == upper;
            if (proc) taken = taken || HasLocal(*proc, upper) || HasParam(proc->Signature, upper);
            // Type names are not checked: a variable may be named like a type.
            if (taken) return Fail(FParser, ecDuplicateIdentifier, FParser.RawToken());
            names.push_back(FParser.RawToken());
            FParser.Next();
            if (FParser.TokenKind() != TOK_COMMA) break;
            FParser.Next();
        }
        if (FParser.TokenKind() != TOK_COLON) return Fail(FParser, ecColonExpected);
        FParser.Next();
        TKsType* type = MarkTypeUsed(ReadTypeDefinition("", FParser));
        if (!type) return false;
        if (FParser.TokenKind() != TOK_SEMICOLON) return Fail(FParser, ecSemicolonExpected);
        const std::int32_t pos = static_cast<std::int32_t>(FParser.Position());
        const std::uint32_t row = FParser.Row(), col = FParser.Column();
        for (const auto& n : names) {
            if (proc)
                proc->Locals.push_back(NewVariable<TKsProcVar>(n, type, pos, row, col));
            else
                GlobalVars.push_back(NewVariable<TKsVar>(n, type, pos, row, col));
        }
        FParser.Next();
    }
    return true;
}

// LabelSection = "label" Ident { "," Ident } ";" .
bool TKsPascalCompiler::ReadLabelSection(TKsInternalProcedure& proc) {
    FParser.Next();
    for (;;) {
        if (FParser.TokenKind() != TOK_IDENTIFIER) return Fail(FParser, ecIdentifierExpected);
        const std::string upper = FParser.TokenText();
        if (NameTakenInProc(proc, upper)) return Fail(FParser, ecDuplicateIdentifier, upper);
        proc.Labels.Add(MakeLabelEntry(upper));
        proc.LabelPlaces.push_back({static_cast<std::int32_t>(FParser.Position()), FParser.Row(), FParser.Column()});
        FParser.Next();
        if (FParser.TokenKind() == TOK_SEMICOLON) {
            FParser.Next();
            return true;
        }
        if (FParser.TokenKind() != TOK_COMMA) return Fail(FParser, ecCommaExpected);
        FParser.Next();
    }
}

// ---------------------------------------------------------------------------
// Procedures and functions

// ParameterList = "(" [ Parameters { ";" Parameters } ] ")" .
// Parameters = [ "const" | "var" | "out" ] Ident { "," Ident } ":" ParameterType .
bool TKsPascalCompiler::ReadParameterList(TKsParametersDecl& decl, std::string_view procName,
                                          const TKsInternalProcedure* completing) {
    FParser.Next();   // past "("
    if (FParser.TokenKind() == TOK_CLOSE_ROUND) {
        FParser.Next();
        return true;
    }
    for (;;) {
        std::uint8_t mode = PARAM_VALUE;
        switch (FParser.TokenKind()) {
            case TOK_CONST: FParser.Next(); break;
            case TOK_OUT: mode = PARAM_OUT; FParser.Next(); break;
            case TOK_VAR: mode = PARAM_VAR; FParser.Next(); break;
            default: break;
        }
        const std::size_t groupStart = decl.Params.size();
        for (;;) {
            if (FParser.TokenKind() != TOK_IDENTIFIER) return Fail(FParser, ecIdentifierExpected);
            const std::string& upper = FParser.TokenText();
            const bool taken = upper == "RESULT" || upper == procName || HasParam(decl, upper) ||
                               (completing && (HasLocal(*completing, upper) || FindLabel(*completing, upper) >= 0));
            if (taken) return Fail(FParser, ecDuplicateIdentifier, FParser.RawToken());
            decl.AddParam(FParser.RawToken(), mode, nullptr);
            FParser.Next();
            if (FParser.TokenKind() != TOK_COMMA) break;
            FParser.Next();
        }
        if (FParser.TokenKind() != TOK_COLON) return Fail(FParser, ecColonExpected);
        FParser.Next();
        TKsType* type = MarkTypeUsed(ReadTypeDefinition("", FParser));
        if (!type) return false;
        for (std::size_t i = groupStart; i < decl.Params.size(); ++i) decl.Params[i].ParamType = type;
        if (FParser.TokenKind() == TOK_SEMICOLON) {
            FParser.Next();
            continue;
        }
        if (FParser.TokenKind() != TOK_CLOSE_ROUND) return Fail(FParser, ecSemicolonExpected);
        FParser.Next();
        return true;
    }
}

// RoutineDecl = ( "procedure" | "function" ) Ident [ ParameterList ] [ ":" Type ] ";"
//   ( "external" String ";" | "forward" ";" | [ "export" ";" ] Body ";" ) .
bool TKsPascalCompiler::ReadRoutineDecl(TKsAttributes* attributes, bool forwardOnly) {
    const bool isFunction = FParser.TokenKind() == TOK_FUNCTION;
    FParser.Next();
    if (FParser.TokenKind() != TOK_IDENTIFIER) return Fail(FParser, ecIdentifierExpected);
    const std::string name = FParser.TokenText();
    const std::string declared = FParser.RawToken();
    const std::int32_t pos = static_cast<std::int32_t>(FParser.Position());
    const std::uint32_t row = FParser.Row(), col = FParser.Column();

    // A procedure declared forward is completed by this declaration.
    std::int32_t completingNo = -1;
    for (std::size_t i = Procedures.size(); i-- > 0;) {
        const TKsInternalProcedure* ip = InternalProc(static_cast<std::int32_t>(i));
        if (ip && ip->Forward && ip->Name == name) {
            completingNo = static_cast<std::int32_t>(i);
            break;
        }
    }
    TKsInternalProcedure* completing = InternalProc(completingNo);
    if (!completing && NameTaken(name, NT_TYPES | NT_PROCEDURES | NT_GLOBALS | NT_CONSTANTS))
        return Fail(FParser, ecDuplicateIdentifier, name);
    FParser.Next();

    TKsParametersDecl decl;
    if (FParser.TokenKind() == TOK_OPEN_ROUND && !ReadParameterList(decl, name, completing)) return false;
    if (isFunction) {
        if (FParser.TokenKind() != TOK_COLON) return Fail(FParser, ecColonExpected);
        FParser.Next();
        decl.ResultType = MarkTypeUsed(ReadTypeDefinition("", FParser));
        if (!decl.ResultType) return false;
    }
    if (FParser.TokenKind() != TOK_SEMICOLON) return Fail(FParser, ecSemicolonExpected);
    FParser.Next();

    auto takeAttributes = [attributes](TKsProcedure& p) {
        if (attributes) p.Attributes.Assign(*attributes, true);
    };

    if (FParser.TokenKind() == TOK_EXTERNAL && !completing) {
        FParser.Next();
        if (FParser.TokenKind() != TOK_STRING) return Fail(FParser, ecStringExpected);
        const std::string& literal = FParser.TokenText();
        const std::string text = literal.substr(1, literal.size() - 2);   // doubled quotes stay as written
        FParser.Next();
        if (FParser.TokenKind() != TOK_SEMICOLON) return Fail(FParser, ecSemicolonExpected);
        if (!OnExternalDecl) return Fail(FParser, ecCustomError, "External declarations are not supported");
        std::unique_ptr<TKsRegProc> routine;
        try {
            routine = OnExternalDecl(*this, decl, name, text);
        } catch (...) {
            ReportCallbackException();
            return false;
        }
        // A handler that declines reports its own error first; this one then adds nothing.
        if (!routine || FErrorReported) return Fail(FParser, ecCustomError, "");
        if (routine->Name.empty()) {
            // The script calls it by the procedure's name.
            routine->DeclaredName = declared;
            routine->Name = name;
            routine->NameHash = NameHash(name);
        }
        auto ep = std::make_unique<TKsExternalProcedure>();
        ep->RegProc = routine.get();
        takeAttributes(*ep);
        HostRoutines.push_back(std::move(routine));
        Procedures.push_back(std::move(ep));
        FParser.Next();
        return true;
    }

    if (FParser.TokenKind() == TOK_FORWARD || forwardOnly) {
        if (completing) return Fail(FParser, ecBeginExpected);
        if (FParser.TokenKind() == TOK_FORWARD) {
            FParser.Next();
            if (FParser.TokenKind() != TOK_SEMICOLON) return Fail(FParser, ecSemicolonExpected);
            FParser.Next();
        }
        TKsInternalProcedure* p = AddInternalProc(declared, name);
        p->SourcePos = pos;
        p->SourceRow = row;
        p->SourceCol = col;
        p->Forward = true;
        p->Signature = std::move(decl);
        takeAttributes(*p);
        return true;
    }

    TKsInternalProcedure* proc = completing;
    std::int32_t procNo = completingNo;
    if (completing) {
        if (!decl.SameSignature(completing->Signature)) return Fail(FParser, ecForwardParameterMismatch);
        completing->Forward = false;
        completing->Signature = std::move(decl);   // the parameter names of the body count
        if (attributes && attributes->Count()) takeAttributes(*completing);
    } else {
        proc = AddInternalProc(declared, name);
        procNo = static_cast<std::int32_t>(Procedures.size() - 1);
        proc->Signature = std::move(decl);
        takeAttributes(*proc);
    }
    proc->DeclaredName = declared;
    proc->SourcePos = pos;
    proc->SourceRow = row;
    proc->SourceCol = col;

    if (FParser.TokenKind() == TOK_EXPORT) {
        FParser.Next();
        if (FParser.TokenKind() != TOK_SEMICOLON) return Fail(FParser, ecSemicolonExpected);
        FParser.Next();
    }
    return ReadProcedureBody(*proc, procNo);
}

// Body = { VarSection | LabelSection } "begin" StatementList "end" .
bool TKsPascalCompiler::ReadProcedureBody(TKsInternalProcedure& proc, std::int32_t procNo) {
    for (;;) {
        bool ok;
        switch (FParser.TokenKind()) {
            case TOK_VAR: ok = ReadVarSection(&proc); break;
            case TOK_LABEL: ok = ReadLabelSection(proc); break;
            case TOK_BEGIN: ok = true; break;
            // Procedures do not nest; "const" and "type" belong to the top level.
            default: return Fail(FParser, ecBeginExpected);
        }
        if (!ok) return false;
        if (FParser.TokenKind() == TOK_BEGIN) break;
    }
    // Every local gets its fresh value before the first statement runs.
    for (const auto& l : proc.Locals) {
        EmitByte(proc.Data, OP_PUSH_TYPE);
        EmitU32(proc.Data, static_cast<std::uint32_t>(l->VarType->OutputTypeNo));
    }
    TKsBlockInfo block(&proc, procNo, BLOCK_PROCEDURE);
    if (!ReadStatements(block)) return false;
    if (FParser.TokenKind() != TOK_SEMICOLON) return Fail(FParser, ecSemicolonExpected);
    FParser.Next();
    for (const auto& l : proc.Locals)
        if (!l->Used && !l->Name.empty())
            ReportHintAt(hkVariableNotUsed, l->Name, l->SourcePos, l->SourceRow, l->SourceCol);
    if (proc.Signature.ResultType && !proc.ResultReferenced)
        ReportHintAt(hkVariableNotUsed, "Result", proc.SourcePos, proc.SourceRow, proc.SourceCol);
    return FinishProcedure(proc);
}

}  // namespace korvex::ks
