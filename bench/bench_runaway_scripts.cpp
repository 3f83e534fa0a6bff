// A runaway event script beside the daemon's other work. For each loop body
// a script timer's ONTIMER runs a loop that never ends; measured: how long
// its entry held the global lock (from its first line, written as it began,
// to the line telling that its timer is off), and how long a console command
// ("echo x" through the interpreter, as the console runs it) sent meanwhile
// waited for its answer. Anchor: the same command on an idle daemon.
// Targets: the hold at most 0.5 s, the wait at most 1 s.
//
// bench_runaway_scripts [--step-bound-only]: the second form leaves the step
// bound alone in charge, as before the time bound (slow: up to a minute per
// body).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

#include "base/CritSection.h"
#include "core/Command.h"
#include "scriptengine/runtime/uKsBuiltins.h"
#include "scripting/ScriptObject.h"

namespace korvex {
namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct TBody {
    const char* Name;
    const char* Code;
};

const TBody kBodies[] = {
    {"empty", ""},
    {"I := I + 1", "I := I + 1"},
    {"S := S + 'x'", "S := S + 'x'"},
    {"IntToStr, Execute('echo x')", "S := IntToStr(I); Execute('echo x', nil)"},
};

std::string Source(const TBody& body) {
    return std::string("var I: Integer; S: string; T: TThreadTimer;\n"
                       "procedure OnTimer(Timer: TThreadTimer);\n"
                       "begin Writeln('tick'); while True do begin ") +
           body.Code +
           "; end; end;\n"
           "procedure Initialization; begin T := CreateTimer; T.Interval := 10; T.Enabled := True; end;\n"
           "begin end.\n";
}

// One body: the hold of the lock by its first tick and the console's wait.
void Measure(const TBody& body, bool stepBoundOnly) {
    const std::string file = "/tmp/korvex-bench-runaway-" + std::to_string(getpid()) + ".pas";
    std::ofstream(file) << Source(body);
    std::atomic<bool> ticked{false}, ended{false};
    Clock::time_point tick{}, end{};
    {
        TLockHold hold(GlobalCommandLock());
        Execute("script.load spin " + file, nullptr);
        TScriptObj* script = dynamic_cast<TScriptObj*>(Scripts()->FindObjectByName("spin"));
        if (stepBoundOnly) {
            script->Script->TimeBudget = std::chrono::nanoseconds(0);
            script->Script->TotalTimeBudget = std::chrono::nanoseconds(0);
        }
        Execute("script.spin.execute", nullptr);
        // Called under the lock, on the timer's thread.
        script->Script->OnWriteln = [&](const std::string& line) {
            if (line == "tick" && !ticked) {
                tick = Clock::now();
                ticked = true;
            } else if (line.rfind("Script ", 0) == 0 || line.find("error in timer event") != std::string::npos) {
                end = Clock::now();
                ended = true;
            }
        };
    }
    std::remove(file.c_str());
    while (!ticked) std::this_thread::yield();
    const Clock::time_point sent = Clock::now();
    {
        TLockHold hold(GlobalCommandLock());
        Execute("echo x", nullptr);
    }
    const Clock::time_point answered = Clock::now();
    const Clock::time_point giveUp = Clock::now() + std::chrono::minutes(3);
    while (!ended && Clock::now() < giveUp) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const Clock::time_point unloading = Clock::now();
    {
        TLockHold hold(GlobalCommandLock());
        Execute("script.unload spin", nullptr);
    }
    const Clock::time_point unloaded = Clock::now();
    std::printf("%-30s %10.1f %14.1f %10.1f\n", body.Name, ended ? Ms(end - tick) : -1.0, Ms(answered - sent),
                Ms(unloaded - unloading));
}

double IdleEchoMs() {
    constexpr int kRounds = 1000;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
        TLockHold hold(GlobalCommandLock());
        Execute("echo x", nullptr);
    }
    return Ms(Clock::now() - start) / kRounds;
}

}  // namespace
}  // namespace korvex

int main(int argc, char** argv) {
    using namespace korvex;
    const bool stepBoundOnly = argc > 1 && std::strcmp(argv[1], "--step-bound-only") == 0;
    ks::InstallBuiltinRoutines();
    CreateGlobalScriptList();
    std::printf("bound: %s\n", stepBoundOnly ? "steps only" : "steps and time");
    std::printf("%-30s %10s %14s %10s\n", "loop body", "hold ms", "console ms", "unload ms");
    for (const TBody& body : kBodies) Measure(body, stepBoundOnly);
    std::printf("anchor: echo x on an idle daemon %.4f ms\n", IdleEchoMs());
    FreeGlobalScriptList();
    return 0;
}
