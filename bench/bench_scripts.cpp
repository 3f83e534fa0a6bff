// Scripts compiled from source beside the same programs under Lua 5.4
// (bench/lua/): loops and arithmetic, string building, procedure calls and
// static-array work, with the step budget the daemon gives each entry. Each
// side times only its run (best of three); the compilation and loading are
// not timed. Prints one line per program with
// both times and the ratio (above 1: the script engine is slower); an
// argument picks the programs whose name contains it.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "ScriptBench.h"

#include "scriptengine/compiler/uKsCompiler.h"
#include "scriptengine/runtime/uKsExec.h"

namespace korvex::ks {
namespace {

struct Program {
    const char* Name;
    const char* Lua;
    std::int32_t N;
    // "%N%" in the source stands for the count; the result is global 0.
    const char* Source;
};

constexpr std::array<Program, 6> kPrograms = {{
    {"integer loop (10,000,000)", "loop.lua", 10000000,
     "var s, i: Integer; begin s := 0; for i := 1 to %N% do s := s + i; end."},
    {"arithmetic (10,000,000)", "arith.lua", 10000000,
     "var s, i: Integer; begin s := 0; for i := 1 to %N% do s := (s * 31 + i) mod 1000003; end."},
    {"string building (50,000)", "concat.lua", 50000,
     "var s: string; i: Integer; begin s := ''; for i := 1 to %N% do s := s + 'x'; end."},
    {"fib(27), recursive", "fib.lua", 27,
     "var s: Integer;\n"
     "function Fib(n: Integer): Integer;\n"
     "begin if n < 2 then Result := n else Result := Fib(n - 1) + Fib(n - 2); end;\n"
     "begin s := Fib(%N%); end."},
    {"two-parameter calls (2,000,000)", "calls.lua", 2000000,
     "var s, i: Integer;\n"
     "function Add(a, b: Integer): Integer; begin Result := a + b; end;\n"
     "begin s := 0; for i := 1 to %N% do s := Add(s, i); end."},
    {"sieve up to 1,000,000", "sieve.lua", 1000000,
     "var count, i, j: Integer; flags: array[0..1000000] of Boolean;\n"
     "begin\n"
     "  for i := 2 to %N% do flags[i] := True;\n"
     "  count := 0;\n"
     "  for i := 2 to %N% do\n"
     "    if flags[i] then begin\n"
     "      count := count + 1; j := i + i;\n"
     "      while j <= %N% do begin flags[j] := False; j := j + i; end;\n"
     "    end;\n"
     "end."},
}};

std::string Compile(const Program& p, std::string& error) {
    std::string source = p.Source;
    for (std::size_t at; (at = source.find("%N%")) != std::string::npos;) source.replace(at, 3, std::to_string(p.N));
    TKsPascalCompiler compiler;
    compiler.OnUses = [](TKsPascalCompiler&, const std::string& unit) { return unit == "SYSTEM"; };
    std::string code;
    if (!compiler.CompileSource(source) || !compiler.FetchByteCode(code)) {
        for (std::size_t i = 0; i < compiler.MessageCount(); ++i) error += compiler.MessageItem(i)->FullText() + " ";
        if (error.empty()) error = "compile failed";
    }
    return code;
}

double TimeOurs(const std::string& container, std::string& result) {
    TKsExec exec;
    exec.SetStepBudget(100000000);   // as the daemon runs each script entry
    if (!exec.LoadByteCode(container)) {
        result = "load failed: " + exec.ErrorText();
        return -1;
    }
    const double best = bench::TimeMain(exec, result);
    if (best < 0) return best;
    TKsTypeRec* type = nullptr;
    void* value = exec.GlobalValue(0, &type);
    result = type && type->BaseType == BASE_STRING ? std::to_string(StrSlotView<char>(value).size())
                                                   : std::to_string(KsLoad<std::int32_t>(value));
    return best;
}

}  // namespace
}  // namespace korvex::ks

int main(int argc, char** argv) {
    using namespace korvex::ks;
    const std::string only = argc > 1 ? argv[1] : "";
    bench::PrintHeader("bench_scripts");
    for (const Program& p : kPrograms) {
        if (!only.empty() && std::string(p.Name).find(only) == std::string::npos) continue;
        std::string error, ours, theirs;
        const std::string code = Compile(p, error);
        if (code.empty()) {
            std::printf("%-34s %s\n", p.Name, error.c_str());
            continue;
        }
        const double a = TimeOurs(code, ours);
        const double b = bench::TimeLua(p.Lua, p.N, theirs);
        bench::PrintRow(p.Name, a, ours, b, theirs);
    }
    return 0;
}
