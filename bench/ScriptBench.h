// What the script benches (bench_executor, bench_scripts) share: timing a
// loaded main block, running the same program of bench/lua/ under Lua 5.4,
// and printing one row of both.
//
// A Lua program takes the count as its argument and prints its own run time
// in seconds and its result.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "CpuClock.h"
#include "scriptengine/runtime/uKsExec.h"

namespace korvex::ks::bench {

// The run of the loaded main block in CPU time (best of three), -1 with the
// error text in error when a run fails.
inline double TimeMain(TKsExec& exec, std::string& error) {
    double best = 1e30;
    for (int round = 0; round < 3; ++round) {
        const double start = CpuSeconds();
        const bool ok = exec.ExecuteMain();
        const double s = CpuSeconds() - start;
        if (!ok) {
            error = "run failed: " + exec.ErrorText();
            return -1;
        }
        best = std::min(best, s);
    }
    return best;
}

// The Lua program's own time (best of three), -1 when lua5.4 is missing.
inline double TimeLua(const std::string& script, std::int32_t n, std::string& result) {
    double best = -1;
    for (int round = 0; round < 3; ++round) {
        const std::string command = "lua5.4 " + std::string(KORVEX_BENCH_LUA) + "/" + script + " " + std::to_string(n);
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        if (!pipe) return -1;
        double seconds = 0;
        char text[64] = {};
        if (std::fscanf(pipe.get(), "%lf %63s", &seconds, text) != 2) return -1;
        result = text;
        if (best < 0 || seconds < best) best = seconds;
    }
    return best;
}

// Pins both sides to one CPU first (PinToThisCpu).
inline void PrintHeader(const char* bench) {
    const int cpu = PinToThisCpu();
    std::printf("%-34s %12s %12s %8s   (cpu %d)\n", bench, "qvKorvex ms", "Lua 5.4 ms", "ratio", cpu);
}

// One row: both times and the ratio (above 1: ours is slower), or ours's
// error text when ours < 0, and a note when the results differ.
inline void PrintRow(const char* name, double ours, const std::string& oursResult, double lua,
                     const std::string& luaResult) {
    if (ours < 0) {
        std::printf("%-34s %s\n", name, oursResult.c_str());
        return;
    }
    if (lua <= 0) {
        std::printf("%-34s %12.1f %12s %8s\n", name, ours * 1000, "(no lua5.4)", "-");
        return;
    }
    // Lua's integers have 64 bits, LongInt 32: the same result wraps.
    auto integer = [](const std::string& s) { return !s.empty() && s.find_first_not_of("-0123456789") == std::string::npos; };
    bool same = oursResult == luaResult;
    if (!same && integer(oursResult) && integer(luaResult))
        same = static_cast<std::int32_t>(std::stoll(luaResult)) == std::stoi(oursResult);
    std::printf("%-34s %12.1f %12.1f %8.2f%s\n", name, ours * 1000, lua * 1000, ours / lua,
                same ? "" : "  (results differ)");
}

}  // namespace korvex::ks::bench
