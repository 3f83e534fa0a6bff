// Compiles a script and runs it with a small host of its own: the built-in
// routines every executor of the daemon binds, and the routines Writeln,
// IntToStr, StrToInt, ParamCount and ParamStr, declared and bound as the
// daemon's scripts have them (the one table of uKsScriptHost.h), so that a
// script answers here as in the daemon; a caller may add declarations and
// bindings of its own. kscc is this runner on the command line; the tests
// and the compiler's fuzz target use it in-process.
//
// Results:
//   Out  every Writeln line, each ended by "\n"
//   Err  the FullText of every compiler message, then, when the run failed,
//        "Load error: " + the error text, or
//        "Run-time error: " + the error text + " in " + the procedure's
//        export name, or "Step limit of N instructions reached in " + name;
//        each ended by "\n"
//   ExitCode 0 done, 1 compile error, 2 load or run error, 3 step limit
//
// Threads: one runner per thread; a run takes no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "scriptengine/compiler/uKsCompiler.h"
#include "scriptengine/runtime/uKsExec.h"
#include "scriptengine/runtime/uKsScriptHost.h"

namespace korvex::ks {

inline constexpr int KSCC_EXIT_DONE = 0;
inline constexpr int KSCC_EXIT_COMPILE = 1;
inline constexpr int KSCC_EXIT_RUN = 2;
inline constexpr int KSCC_EXIT_STEPS = 3;
inline constexpr int KSCC_EXIT_USAGE = 64;

struct TKsScriptResult {
    int ExitCode = KSCC_EXIT_DONE;
    std::string Out;
    std::string Err;
    std::string ByteCode;             // empty when the script did not compile
    std::uint32_t RunStackLeft = 0;   // values on the run stack when the main block returned
    std::uint64_t Steps = 0;          // instructions run, counted under a step limit
};

class TKsScriptRunner {
public:
    enum class TMode : std::uint8_t { Run, Compile, Disassemble };

    std::string FileName;              // ParamStr(0)
    std::vector<std::string> Params;   // ParamStr(1) ...
    std::uint64_t StepLimit = 0;       // 0: none
    // Runs without the per-instruction hook, so that the executor's fused
    // sequences run (as in the daemon); RunStackLeft is then not measured.
    // A step limit needs the hook.
    bool FastPaths = false;
    // Library functions declared external, as the daemon takes them. Off by
    // default: a fuzzed script must not call into arbitrary libraries.
    bool DllExternals = false;
    // More of the host: Declare runs inside OnUses("SYSTEM") after the
    // runner's routines, Bind after the runner has bound its own. Whatever
    // Bind binds must outlive the run.
    std::function<void(TKsPascalCompiler&)> Declare;
    std::function<void(TKsExec&)> Bind;
    // Called before the byte code is written, with every declaration there.
    std::function<void(TKsPascalCompiler&)> BeforeByteCode;

    // Compile: Out stays empty. Disassemble: Out is the disassembly.
    TKsScriptResult Run(const std::string& source, TMode mode = TMode::Run);

    // The host's declarations (inside OnUses "SYSTEM") and run-time routines:
    // the daemon's own (uKsScriptHost.h), with host as their object.
    static void DeclareRoutines(TKsPascalCompiler& compiler);
    static void BindRoutines(TKsExec& exec, TKsScriptHost& host);
};

}  // namespace korvex::ks
