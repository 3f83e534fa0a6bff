// A script's ONGAMESERVERSTATUS walking the 64 players of a status pass
// (GetPlayerList, then each player's Variable, two VarInteger and one
// GetPair), raised as the daemon raises it, beside the same walk in C++ on
// the same objects (the anchor). The loop's bound is taken once: the
// compiler evaluates a for loop's bound again on every pass.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "base/CritSection.h"
#include "core/Alias.h"
#include "core/Command.h"
#include "core/Variables.h"
#include "core/Writer.h"
#include "game/GameClient.h"
#include "game/GameServer.h"
#include "game/StatusParsers.h"
#include "scriptengine/runtime/uKsBuiltins.h"
#include "scripting/ScriptObject.h"
#include "tests/support/StatusReplies.h"

namespace korvex {
namespace {

constexpr int kCount = 64;

const char* const kWalk =
    "var Total: Integer; LastName: String;\n"
    "procedure OnGameServerStatus(S: TGameServer);\n"
    "var A: TGameClientArray; I, Last: Integer; V: TGameClientVariables;\n"
    "begin\n"
    "  A := S.GetPlayerList;\n"
    "  Last := GetArrayLength(A) - 1;\n"
    "  for I := 0 to Last do begin\n"
    "    V := A[I].Variable;\n"
    "    Total := Total + V.VarInteger[GC_SCORE] + V.VarInteger[GC_PING];\n"
    "    LastName := V.GetPair(GC_NAME);\n"
    "  end;\n"
    "end;\n"
    "begin end.";

// The roots, a server with the 64 players of a Quake status pass, and the
// walking script loaded and executed.
struct TStatusWorld {
    TStatusWorld() {
        ks::InstallBuiltinRoutines();
        TLockHold hold(GlobalCommandLock());
        CreateGlobalAlias();
        CreateGlobalVariableList();
        CreateGlobalWriterList();
        CreateGlobalGameServerList();
        CreateGlobalScriptList();
        Server.ParseStatus(StatusParser(TStatusDialect::Quake), testsupport::QuakeStatusText(kCount));
        const std::string file = "/tmp/korvex-bench-script-status.pas";
        std::ofstream(file) << kWalk;
        Reply = Execute("script.load walk " + file, nullptr);
        Reply += " / " + Execute("script.walk.execute", nullptr);
        std::remove(file.c_str());
    }
    TGameServer Server;
    std::string Reply;
};

TStatusWorld& World() {
    static TStatusWorld world;
    return world;
}

void BM_ScriptWalksThePlayers(benchmark::State& state) {
    TStatusWorld& world = World();
    TLockHold hold(GlobalCommandLock());
    if (world.Server.GetPlayerList().size() != kCount || Scripts()->Count() != 1) {
        state.SkipWithError(("no script or players: " + world.Reply).c_str());
        return;
    }
    for (auto _ : state) Scripts()->OnGameServerStatus(&world.Server);
}
BENCHMARK(BM_ScriptWalksThePlayers)->Unit(benchmark::kMicrosecond);

void BM_AnchorCppWalksThePlayers(benchmark::State& state) {
    TStatusWorld& world = World();
    TLockHold hold(GlobalCommandLock());
    std::int32_t total = 0;
    std::string lastName;
    for (auto _ : state) {
        for (TGameClient* player : world.Server.GetPlayerList()) {
            TVariable& v = *player->Variables();
            total += v.VarInteger(GC_SCORE) + v.VarInteger(GC_PING);
            lastName = v.GetPair(GC_NAME);
        }
        benchmark::DoNotOptimize(total);
        benchmark::DoNotOptimize(lastName);
    }
}
BENCHMARK(BM_AnchorCppWalksThePlayers)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvex

BENCHMARK_MAIN();
