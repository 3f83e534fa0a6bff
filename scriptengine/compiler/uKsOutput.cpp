// The compiler's half of the byte-code container: a description of the
// compilation's records handed to the container writer.

#include "scriptengine/compiler/uKsCompiler.h"
#include "scriptengine/runtime/uKsByteCode.h"

namespace korvex::ks {

namespace {

std::uint32_t TypeIndex(const TKsType* type) {
    const TKsType* t = ResolveTypeLink(type);
    return t && t->OutputTypeNo >= 0 ? static_cast<std::uint32_t>(t->OutputTypeNo) : 0xFFFFFFFFu;
}

TKsBcType DescribeType(const TKsType& t) {
    TKsBcType d;
    d.BaseType = OutputBaseType(&t);
    if (const auto* r = dynamic_cast<const TKsRecordType*>(&t))
        for (const auto& f : r->Fields) d.FieldTypes.push_back(TypeIndex(f.FieldType));
    if (const auto* a = dynamic_cast<const TKsArrayType*>(&t)) d.ElementType = TypeIndex(a->ElementType);
    if (const auto* s = dynamic_cast<const TKsStaticArrayType*>(&t))
        d.ElementCount = static_cast<std::uint32_t>(s->Length);
    if (t.BaseType == BASE_SET) d.BitCount = static_cast<std::uint32_t>(SetBitCount(&t));
    if (const auto* p = dynamic_cast<const TKsProceduralType*>(&t)) d.Text = ParameterSignature(p->ProcDecl);
    if (const auto* c = dynamic_cast<const TKsClassType*>(&t)) d.Text = c->Cls ? c->Cls->Name : t.Name;
    if (const auto* i = dynamic_cast<const TKsInterfaceType*>(&t); i && i->Intf) d.Guid = i->Intf->Guid;
    if (t.NameInOutput && !t.Name.empty()) d.ExportName = t.Name;
    return d;
}

// The export declaration with type numbers: the result's or "-1", then " @n"
// (by value) or " !n" (var, out) per parameter.
std::string NumberedDeclaration(const TKsParametersDecl& decl) {
    std::string s = decl.ResultType ? std::to_string(TypeIndex(decl.ResultType)) : "-1";
    for (const auto& p : decl.Params)
        s += (p.Mode == PARAM_VALUE ? " @" : " !") + std::to_string(TypeIndex(p.ParamType));
    return s;
}

}  // namespace

bool TKsPascalCompiler::WriteOutput() {
    if (OnBeforeByteCode) {
        try {
            if (!OnBeforeByteCode(*this) || FErrorReported) return false;
        } catch (...) {
            ReportCallbackException();
            return false;
        }
    }
    TKsByteCodeDesc desc;
    desc.Types.resize(static_cast<std::size_t>(TypeCounter));
    std::vector<bool> filled(desc.Types.size(), false);
    for (const auto& t : Types) {
        if (!t->Used) continue;
        const auto n = static_cast<std::size_t>(t->OutputTypeNo);
        if (t->OutputTypeNo < 0 || n >= desc.Types.size() || filled[n])
            return Fail(FParser, ecInternalError, "type numbering");
        desc.Types[n] = DescribeType(*t);
        filled[n] = true;
    }
    for (bool f : filled)
        if (!f) return Fail(FParser, ecInternalError, "type numbering");

    for (const auto& p : Procedures) {
        TKsBcProc d;
        if (p->IsInternal()) {
            const auto& ip = static_cast<const TKsInternalProcedure&>(*p);
            d.Code = ip.Data;
            d.Exported = true;
            d.ExportName = ip.Name;
            d.ExportDecl = NumberedDeclaration(ip.Signature);
        } else {
            const TKsRegProc* rp = static_cast<const TKsExternalProcedure&>(*p).RegProc;
            d.External = true;
            if (rp) {
                // A routine imported by its data alone carries no name.
                if (rp->NameInOutput) d.ImportName = rp->Name;
                d.HasImportData = !rp->ImportData.empty();
                d.ImportData = rp->ImportData;
            }
        }
        desc.Procs.push_back(std::move(d));
    }
    for (const auto& v : GlobalVars) desc.Vars.push_back(TKsBcVar{TypeIndex(v->VarType), false, {}});
    desc.MainProc = FindMainProc();

    try {
        FOutput = WriteByteCode(desc);
    } catch (const EKsByteCodeError& e) {
        // A name or body the container cannot carry (an import name over 255
        // bytes, say): the compilation fails with the writer's reason.
        FOutput.clear();
        return Fail(FParser, ecCustomError, e.Message);
    }
    FHasOutput = true;
    return true;
}

std::int32_t TKsPascalCompiler::FindMainProc() const {
    for (std::size_t i = 0; i < Procedures.size(); ++i) {
        const TKsInternalProcedure* proc = InternalProc(static_cast<std::int32_t>(i));
        if (proc && proc->Name == "!MAIN") return static_cast<std::int32_t>(i);
    }
    return -1;
}

}  // namespace korvex::ks
