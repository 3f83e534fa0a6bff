// The wide program suite (bench/suite/Programs.h) in the script engine beside
// its Lua twins under Lua 5.4 (Debian's lua5.4) and under LuaJIT's
// interpreter (Debian's luajit, run with -joff). Each side times only its run
// in CPU time: the engine by the thread's clock around ExecuteMain, the Lua
// sides by their own os.clock around the twin (suite/timed.lua); neither
// times compiling or loading. The engine runs as the daemon runs a script
// entry: no instruction hook, the daemon's step budget. Best of three, the
// three sides taking turns so that a change of the machine's load touches
// each alike. os.clock is the process's CPU time, the Lua process being one
// thread, so the two clocks measure alike.
//
// Prints one line per program: the three times and the engine's ratio to
// each anchor (above 1: the engine is slower), marking an anchor whose output
// differs from the engine's; then the geometric means of the ratios.
// Arguments: a part of the programs' names to pick (empty: all), and a factor
// applied to every size (for perf and callgrind).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "CpuClock.h"
#include "suite/Programs.h"

namespace korvex::ks {
namespace {

using suite::TSuiteProgram;

constexpr std::uint64_t kStepBudget = 100000000;   // as the daemon runs each script entry
constexpr int kRounds = 3;
const std::string kSuiteDir = KORVEX_BENCH_SUITE;

// One side's best time (-1 until a run succeeded) and what its first run
// printed; Error is set when a run failed.
struct TSide {
    double Best = -1;
    std::string Out;
    std::string Error;
    bool Differs = false;

    void Take(double seconds, const std::string& out) {
        if (Best < 0) Out = out;
        else if (out != Out) Differs = true;
        if (Best < 0 || seconds < Best) Best = seconds;
    }
};

void RunEngine(suite::TSuiteHost& host, const std::string& code, std::int32_t size, TSide& side) {
    TKsExec exec;
    std::string out;
    host.Bind(exec, size, out);
    const bool loaded = exec.LoadByteCode(code);
    const double start = bench::CpuSeconds();
    const bool ok = loaded && exec.ExecuteMain();
    const double seconds = bench::CpuSeconds() - start;
    host.Routines.OnWriteln = nullptr;   // out ends here
    if (!loaded) side.Error = "load failed: " + exec.ErrorText();
    else if (!ok) side.Error = "run failed: " + exec.ErrorText();
    else side.Take(seconds, out);
}

// interpreter is the command that runs a Lua file ("lua5.4", "luajit -joff").
void RunLua(const std::string& interpreter, const TSuiteProgram& p, std::int32_t size, TSide& side) {
    const std::string command = interpreter + " '" + kSuiteDir + "/timed.lua' '" +
                                suite::SuiteFile(kSuiteDir, p, ".lua") + "' " + std::to_string(size);
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) {
        side.Error = "cannot start " + interpreter;
        return;
    }
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) out.append(buffer, n);
    const int status = pclose(pipe.release());
    // The last line is the time; a failed run (or a missing interpreter) has none.
    const std::size_t last = out.size() > 1 ? out.rfind('\n', out.size() - 2) : std::string::npos;
    char* end = nullptr;
    const std::string tail = last == std::string::npos ? out : out.substr(last + 1);
    const double seconds = std::strtod(tail.c_str(), &end);
    if (status != 0 || end == tail.c_str()) {
        side.Error = interpreter + " failed";
        return;
    }
    side.Take(seconds, last == std::string::npos ? std::string() : out.substr(0, last + 1));
}

struct TMeans {
    double LogSum = 0;
    int Count = 0;
    void Add(double ratio) {
        LogSum += std::log(ratio);
        ++Count;
    }
    double Value() const { return Count ? std::exp(LogSum / Count) : 0; }
};

// A side's time in ms ("12.3"), or "-" when it has none; a ratio likewise,
// marked "*" when the anchor printed something else than the engine.
std::string Millis(const TSide& s) {
    if (!s.Error.empty() || s.Best < 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", s.Best * 1000);
    return text;
}
std::string Ratio(const TSide& ours, const TSide& anchor, TMeans& means) {
    if (ours.Best <= 0 || anchor.Best <= 0 || !anchor.Error.empty()) return "-";
    const double r = ours.Best / anchor.Best;
    means.Add(r);
    char text[32];
    std::snprintf(text, sizeof text, "%.2f%s", r, anchor.Out == ours.Out ? "" : "*");
    return text;
}

}  // namespace
}  // namespace korvex::ks

int main(int argc, char** argv) {
    using namespace korvex::ks;
    const std::string only = argc > 1 ? argv[1] : "";
    const double scale = argc > 2 ? std::atof(argv[2]) : 1.0;
    const int cpu = bench::PinToThisCpu();   // the Lua sides inherit it
    std::printf("%-13s %10s %10s %7s %10s %7s   (cpu %d; * output differs from the engine's)\n", "bench_suite",
                "engine ms", "Lua 5.4 ms", "ratio", "LuaJIT ms", "ratio", cpu);
    TMeans lua, jit;
    for (const TSuiteProgram& p : suite::kSuitePrograms) {
        if (!only.empty() && std::string(p.Name).find(only) == std::string::npos) continue;
        const std::int32_t size = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(p.BenchSize * scale)));
        suite::TSuiteHost host(kStepBudget);
        const TKsScriptResult compiled =
            host.Runner.Run(suite::ReadSuiteFile(suite::SuiteFile(kSuiteDir, p, ".pas")), TKsScriptRunner::TMode::Compile);
        if (compiled.ExitCode != KSCC_EXIT_DONE) {
            std::printf("%-13s compile failed: %s", p.Name, compiled.Err.c_str());
            continue;
        }
        TSide ours, lua54, luajit;
        for (int round = 0; round < kRounds; ++round) {
            if (ours.Error.empty()) RunEngine(host, compiled.ByteCode, size, ours);
            if (lua54.Error.empty()) RunLua("lua5.4", p, size, lua54);
            if (luajit.Error.empty()) RunLua("luajit -joff", p, size, luajit);
        }
        if (!ours.Error.empty()) {
            std::printf("%-13s %s\n", p.Name, ours.Error.c_str());
            continue;
        }
        const std::string rLua = Ratio(ours, lua54, lua), rJit = Ratio(ours, luajit, jit);
        std::string notes = ours.Differs ? "; the engine's runs differ" : "";
        for (const TSide* anchor : {&lua54, &luajit})
            if (!anchor->Error.empty()) notes += "; " + anchor->Error;
        std::printf("%-13s %10s %10s %7s %10s %7s   %s, %d%s\n", p.Name, Millis(ours).c_str(), Millis(lua54).c_str(),
                    rLua.c_str(), Millis(luajit).c_str(), rJit.c_str(), p.Shape, size, notes.c_str());
    }
    std::printf("%-13s %10s %10s %7.2f %10s %7.2f   (%d and %d programs)\n", "geomean", "", "", lua.Value(), "",
                jit.Value(), lua.Count, jit.Count);
    return 0;
}
