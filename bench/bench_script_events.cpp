// Script events beside their anchors: an event that reaches 20 loaded scripts
// none of which defines its procedure (the cost every raiser pays), and an
// event that reaches one empty procedure next to calling that procedure's
// TKsMethod directly.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "base/CritSection.h"
#include "core/Command.h"
#include "scriptengine/runtime/uKsBuiltins.h"
#include "scriptengine/runtime/uKsHostBind.h"
#include "scripting/ScriptObject.h"

namespace korvex {
namespace {

// The global list with the scripts loaded from `source` and executed.
class TLoadedScripts {
public:
    TLoadedScripts(int count, const std::string& source) {
        ks::InstallBuiltinRoutines();
        CreateGlobalScriptList();
        const std::string file = "/tmp/korvex-bench-script-events.pas";
        std::ofstream(file) << source;
        for (int i = 0; i < count; ++i) {
            const std::string name = "s" + std::to_string(i);
            Execute("script.load " + name + " " + file, nullptr);
            Execute("script." + name + ".execute", nullptr);
        }
        std::remove(file.c_str());
    }
    ~TLoadedScripts() { FreeGlobalScriptList(); }
};

void BM_EventToTwentyScriptsWithout(benchmark::State& state) {
    TLoadedScripts scripts(20, "procedure OnClientConnected(C: TqvClient); begin end; begin end.");
    TLockHold hold(GlobalCommandLock());
    for (auto _ : state) Scripts()->OnGameServerStatus(nullptr);
}
BENCHMARK(BM_EventToTwentyScriptsWithout);

void BM_EventToAnEmptyProcedure(benchmark::State& state) {
    TLoadedScripts scripts(1, "procedure OnGameServerStatus(S: TGameServer); begin end; begin end.");
    TLockHold hold(GlobalCommandLock());
    for (auto _ : state) Scripts()->OnGameServerStatus(nullptr);
}
BENCHMARK(BM_EventToAnEmptyProcedure);

void BM_AnchorMethodCall(benchmark::State& state) {
    TLoadedScripts scripts(1, "procedure OnGameServerStatus(S: TGameServer); begin end; begin end.");
    TLockHold hold(GlobalCommandLock());
    const ks::TKsMethod method = ks::ExportedProcAsMethod(Scripts()->GetScript(0)->GetExec(), "ONGAMESERVERSTATUS");
    TObject* none = nullptr;
    for (auto _ : state) method.Call(none);
}
BENCHMARK(BM_AnchorMethodCall);

}  // namespace
}  // namespace korvex

BENCHMARK_MAIN();
