#include "scriptengine/tools/kscc/KsScriptRunner.h"

#include "scriptengine/compiler/uKsC_dll.h"
#include "scriptengine/runtime/uKsBuiltins.h"
#include "scriptengine/runtime/uKsDisassemble.h"
#include "scriptengine/runtime/uKsR_dll.h"
#include "scriptengine/utils/uKsUtils.h"

namespace korvex::ks {

namespace {

// A handler's runner is its first data word. With a result the result is the
// topmost entry, the parameters follow; without one the first parameter is
// on top.
TKsScriptRunner& RunnerOf(const TKsExternalProcRec& proc) { return *static_cast<TKsScriptRunner*>(proc.Ext1); }

bool Writeln(TKsExec&, TKsExternalProcRec& proc, TKsStack&, TKsStack& stack) {
    TKsScriptRunner& r = RunnerOf(proc);
    if (r.Output) *r.Output += stack.GetString(-1) + "\n";
    return true;
}

bool IntToStr(TKsExec&, TKsExternalProcRec&, TKsStack&, TKsStack& stack) {
    stack.SetString(-1, IntToText(stack.GetInt(-2)));
    return true;
}

// A text that is no number gives 0.
bool StrToInt(TKsExec&, TKsExternalProcRec&, TKsStack&, TKsStack& stack) {
    stack.SetInt(-1, TextToIntDef(stack.GetString(-2), 0));
    return true;
}

bool ParamCount(TKsExec&, TKsExternalProcRec& proc, TKsStack&, TKsStack& stack) {
    stack.SetInt(-1, static_cast<std::int32_t>(RunnerOf(proc).Params.size()));
    return true;
}

bool ParamStr(TKsExec&, TKsExternalProcRec& proc, TKsStack&, TKsStack& stack) {
    const TKsScriptRunner& r = RunnerOf(proc);
    const std::int32_t i = stack.GetInt(-2);
    std::string s;
    if (i == 0) s = r.FileName;
    else if (i > 0 && static_cast<std::size_t>(i) <= r.Params.size()) s = r.Params[static_cast<std::size_t>(i) - 1];
    stack.SetString(-1, s);
    return true;
}

struct THostRoutine {
    const char* Declaration;
    const char* BoundName;
    TKsProcHandler Handler;
};

constexpr THostRoutine kRoutines[] = {
    {"procedure Writeln(s: string);", "WRITELN", Writeln},
    {"function IntToStr(Value: Integer): string;", "INTTOSTR", IntToStr},
    {"function StrToInt(Value: String): Integer;", "STRTOINT", StrToInt},
    {"function ParamCount: Integer;", "PARAMCOUNT", ParamCount},
    {"function ParamStr(Index: Integer): string;", "PARAMSTR", ParamStr},
};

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
    for (const THostRoutine& r : kRoutines) compiler.DeclareRoutine(r.Declaration);
}

void TKsScriptRunner::BindRoutines(TKsExec& exec) {
    for (const THostRoutine& r : kRoutines) exec.RegisterBoundFunction(r.BoundName, r.Handler, this);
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
    BindBuiltinRoutines(exec);
    BindRoutines(exec);
    if (DllExternals) BindDllImports(exec);
    if (Bind) Bind(exec);
    Output = &result.Out;
    struct TDetach {
        std::string*& Slot;
        ~TDetach() { Slot = nullptr; }
    } detach{Output};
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
