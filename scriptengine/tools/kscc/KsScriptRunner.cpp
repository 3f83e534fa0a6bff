#include "scriptengine/tools/kscc/KsScriptRunner.h"

#include "scriptengine/compiler/uKsC_dll.h"
#include "scriptengine/runtime/uKsBuiltins.h"
#include "scriptengine/runtime/uKsDisassemble.h"
#include "scriptengine/runtime/uKsR_dll.h"
#include "scriptengine/runtime/uKsScriptHost.h"

namespace korvex::ks {

namespace {

std::string ProcName(const TKsExec& exec, std::uint32_t number) {
    const TKsProcRec* p = exec.ProcRecordAt(number);
    if (!p) return "?";
    if (p->Internal) return static_cast<const TKsInternalProcRec*>(p)->ExportName;
    return static_cast<const TKsExternalProcRec*>(p)->Name;
}

// Counts instructions, ends the run at the limit, and notes how many values
// the run stack holds when the main block returns (none: every statement
// pops what it pushed).
class TRunnerExec : public TKsExec {
public:
    std::uint64_t Limit = 0;
    std::uint64_t Steps = 0;
    bool LimitHit = false;
    std::uint32_t StackAtReturn = 0;
    bool Hooked = true;

protected:
    void BeforeInstruction() override {
        if (Limit && ++Steps > Limit) {
            LimitHit = true;
            EndRun();
            return;
        }
        const auto* proc = static_cast<const TKsInternalProcRec*>(CurrentProc());
        if (FrameBase() == -1 && proc && proc->Internal && Position() < proc->Length() &&
            proc->Data()[Position()] == OP_RETURN)
            StackAtReturn = RunStack().Count();
    }
    bool NeedsInstructionHook() const override { return Hooked; }
};

}  // namespace

void TKsScriptRunner::DeclareRoutines(TKsPascalCompiler& compiler) {
    for (const TKsScriptHostRow& r : KsScriptHostRows()) compiler.DeclareRoutine(std::string(r.Declaration));
}

void TKsScriptRunner::BindRoutines(TKsExec& exec, TKsScriptHost& host) {
    for (const TKsScriptHostRow& r : KsScriptHostRows()) BindHostMethod(exec, &host, r.Method, KS_CC_REGISTER, r.BoundName);
}

TKsScriptResult TKsScriptRunner::Run(const std::string& source, TMode mode) {
    TKsScriptResult result;
    TKsPascalCompiler compiler;
    compiler.OnUses = [this](TKsPascalCompiler& c, const std::string& unit) {
        if (unit != "SYSTEM") return false;
        DeclareRoutines(c);
        if (Declare) Declare(c);
        return true;
    };
    if (DllExternals) InstallDllExternals(compiler);
    if (BeforeByteCode)
        compiler.OnBeforeByteCode = [this](TKsPascalCompiler& c) {
            BeforeByteCode(c);
            return true;
        };
    const bool compiled = compiler.CompileSource(source);
    for (std::size_t i = 0; i < compiler.MessageCount(); ++i) result.Err += compiler.MessageItem(i)->FullText() + "\n";
    if (!compiled) {
        result.ExitCode = KSCC_EXIT_COMPILE;
        return result;
    }
    compiler.FetchByteCode(result.ByteCode);
    if (mode == TMode::Disassemble) result.Out = KsDisassemble(result.ByteCode);
    if (mode != TMode::Run) return result;

    TRunnerExec exec;
    exec.Limit = StepLimit;
    exec.Hooked = StepLimit != 0 || !FastPaths;
    // The daemon's own routines, bound as it binds them (after the engine's
    // built-ins, whose IntToStr and StrToInt they stand in for).
    TKsScriptHost host;
    host.FileName = FileName;
    host.Params = Params;
    host.OnWriteln = [&result](const std::string& line) { result.Out += line + "\n"; };
    BindBuiltinRoutines(exec);
    BindRoutines(exec, host);
    if (DllExternals) BindDllImports(exec);
    if (Bind) Bind(exec);
    if (!exec.LoadByteCode(result.ByteCode)) {
        result.Err += "Load error: " + exec.ErrorText() + "\n";
        result.ExitCode = KSCC_EXIT_RUN;
        return result;
    }
    const bool ok = exec.ExecuteMain();
    result.Steps = exec.Steps;
    if (exec.LimitHit) {
        result.Err += "Step limit of " + std::to_string(StepLimit) + " instructions reached in " +
                      ProcName(exec, exec.CurrentProc() ? exec.CurrentProc()->Index : 0xFFFFFFFF) + "\n";
        result.ExitCode = KSCC_EXIT_STEPS;
    } else if (!ok) {
        result.Err += "Run-time error: " + exec.ErrorText() + " in " + ProcName(exec, exec.ErrorProc()) + "\n";
        result.ExitCode = KSCC_EXIT_RUN;
    }
    result.RunStackLeft = exec.StackAtReturn;
    return result;
}

}  // namespace korvex::ks
