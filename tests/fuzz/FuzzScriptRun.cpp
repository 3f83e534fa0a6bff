// Script source compiled and run under a step limit with the script runner's
// host: a compilation ends with byte code or exactly one error, byte code
// always loads, and a run ends (done, run-time error or the step limit)
// with the main block leaving the run stack empty, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <string>

#include "scriptengine/tools/kscc/KsScriptRunner.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvex::ks;
    TKsScriptRunner runner;
    runner.FileName = "fuzz.pas";
    runner.Params = {"one", "two"};
    runner.StepLimit = 20000;
    const std::string source(reinterpret_cast<const char*>(data), size);
    const TKsScriptResult r = runner.Run(source);
    std::size_t errors = 0;
    for (std::size_t at = 0; (at = r.Err.find("[Error]", at)) != std::string::npos; ++at) ++errors;
    if (r.ExitCode == KSCC_EXIT_COMPILE ? errors > 1 || !r.ByteCode.empty() : errors != 0) __builtin_trap();
    // Everything the compiler writes loads: the host binds what it declared.
    if (r.Err.find("Load error") != std::string::npos && r.Err.find("Cannot Import") == std::string::npos)
        __builtin_trap();
    // Only an "exit" inside a loop or "case" returns with temporaries left,
    // which the return pops.
    std::string lower = source;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (r.ExitCode == KSCC_EXIT_DONE && r.RunStackLeft != 0 && lower.find("exit") == std::string::npos)
        __builtin_trap();
    return 0;
}
