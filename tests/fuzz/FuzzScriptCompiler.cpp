// Script source and host declaration texts: a compilation must end with byte
// code that the executor loads, or with exactly one error (a refusal of the
// host may leave none), and registration must answer a record or an
// EKsCompilerException, never crash, hang or overflow the stack.
#include <cstddef>
#include <cstdint>
#include <string>

#include "scriptengine/compiler/uKsCompiler.h"
#include "scriptengine/runtime/uKsExec.h"

namespace {

using namespace korvex::ks;

// An executor that takes every import, so any byte code the compiler writes
// must load.
bool Ignore(TKsExec&, TKsExternalProcRec&, TKsStack&, TKsStack&) { return true; }
class TTakesEverything : public TKsExec {
public:
    bool ResolveImport(const std::string&, TKsExternalProcRec& proc) override {
        proc.ProcPtr = Ignore;
        return true;
    }
};

void CheckOutcome(const TKsPascalCompiler& c, bool ok) {
    std::size_t errors = 0;
    for (std::size_t i = 0; i < c.MessageCount(); ++i)
        if (c.MessageItem(i)->KindText() == "Error") ++errors;
    std::string code;
    if (errors > 1 || (ok && errors) || ok != c.FetchByteCode(code)) __builtin_trap();
    if (!ok) return;
    TTakesEverything exec;
    if (!exec.LoadByteCode(code)) __builtin_trap();
}

// An external-declaration handler of the usual shape: "function@library".
std::unique_ptr<TKsRegProc> External(TKsPascalCompiler& c, const TKsParametersDecl& decl, const std::string&,
                                     const std::string& text) {
    if (text.find('@') == std::string::npos) {
        c.ReportError("", ecCustomError, "Invalid External");
        return nullptr;
    }
    auto rp = std::make_unique<TKsRegProc>();
    rp->Signature = decl;
    rp->ImportData = "dll:" + text;
    return rp;
}

// The text as every kind of host declaration, then every import of what it declared.
bool DeclareEverything(TKsPascalCompiler& c, const std::string& text) {
    try {
        c.DeclareRoutine(text);
    } catch (const EKsCompilerException&) {
        // refused: fine
    }
    try {
        c.DeclareHostRoutine(text);
    } catch (const EKsCompilerException&) {
        // refused: fine
    }
    try {
        c.DeclareTypeFromText("FUZZED", text);
    } catch (const EKsCompilerException&) {
        // refused: fine
    }
    TKsCompileTimeClass* cls = c.DeclareClass(nullptr, "TFuzz");
    cls->DeclareMethod(text);
    cls->DeclareProperty("Prop", text, PROP_READ_WRITE);
    try {
        cls->MarkDefaultProperty("Prop");
    } catch (const EKsCompilerException&) {
        // not an indexed property: fine
    }
    for (const auto& item : cls->Items) {
        if (auto* m = dynamic_cast<TKsClassItemMethod*>(item.get())) cls->MethodCallProc(*m);
        if (auto* p = dynamic_cast<TKsClassItemProperty*>(item.get())) {
            cls->PropertyReadProc(*p);
            cls->PropertyWriteProc(*p);
            cls->ItemSignature(*p);
        }
    }
    cls->CastProc(nullptr);
    cls->NilProc();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    TKsPascalCompiler source;
    source.OnUses = [](TKsPascalCompiler&, const std::string& unit) { return unit == "SYSTEM"; };
    source.OnExternalDecl = External;
    CheckOutcome(source, source.CompileSource(text));

    TKsPascalCompiler host;
    host.OnUses = [&text](TKsPascalCompiler& c, const std::string&) { return DeclareEverything(c, text); };
    CheckOutcome(host, host.CompileSource("begin end."));
    return 0;
}
