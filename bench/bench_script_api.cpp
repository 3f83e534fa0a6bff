// The script API beside its anchors, in one run: "begin end." compiled with
// every binding unit declared beside a compile that declares nothing; one
// TScript made and freed (every unit's run half binds into its executor and
// importer) beside a bare executor and importer; and a command that executes
// a script touching 40 members of the API beside "echo x".
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "base/CritSection.h"
#include "core/Alias.h"
#include "core/Command.h"
#include "core/Reader.h"
#include "core/ReaderFile.h"
#include "core/Timers.h"
#include "core/Variables.h"
#include "core/Writer.h"
#include "scriptengine/compiler/uKsCompiler.h"
#include "scriptengine/runtime/uKsBuiltins.h"
#include "scriptengine/runtime/uKsExec.h"
#include "scriptengine/runtime/uKsRuntimeClassImport.h"
#include "scripting/Script.h"
#include "scripting/ScriptObject.h"

namespace korvex {
namespace {

void BM_CompileWithoutTheApi(benchmark::State& state) {
    for (auto _ : state) {
        ks::TKsPascalCompiler compiler;
        compiler.OnUses = [](ks::TKsPascalCompiler&, const std::string& unit) { return unit == "SYSTEM"; };
        benchmark::DoNotOptimize(compiler.CompileSource("begin end."));
    }
}
BENCHMARK(BM_CompileWithoutTheApi)->Unit(benchmark::kMillisecond);

void BM_CompileWithTheWholeApi(benchmark::State& state) {
    for (auto _ : state) {
        ks::TKsPascalCompiler compiler;
        compiler.OnUses = ScriptUses;
        benchmark::DoNotOptimize(compiler.CompileSource("begin end."));
    }
}
BENCHMARK(BM_CompileWithTheWholeApi)->Unit(benchmark::kMillisecond);

void BM_BareExecutorAndImporter(benchmark::State& state) {
    ks::InstallBuiltinRoutines();
    for (auto _ : state) {
        auto importer = std::make_unique<ks::TKsRuntimeClassImporter>();
        auto exec = std::make_unique<ks::TKsExec>();
        benchmark::DoNotOptimize(exec.get());
    }
}
BENCHMARK(BM_BareExecutorAndImporter)->Unit(benchmark::kMicrosecond);

void BM_ScriptCreateAndFree(benchmark::State& state) {
    ks::InstallBuiltinRoutines();
    TLockHold hold(GlobalCommandLock());
    for (auto _ : state) {
        auto script = std::make_unique<TScript>();
        benchmark::DoNotOptimize(script.get());
    }
}
BENCHMARK(BM_ScriptCreateAndFree)->Unit(benchmark::kMicrosecond);

// Forty members and routines of the input and timer units, on one input and
// one timer of the live lists.
const char* const kFortyMembers = R"(
var l: TReaderList; r: TReader; tl: TTimerList; t: TTimeri; s: String; n: Integer; b: Boolean;
begin
  l := GetReaderList;                                                   { 1 }
  n := l.Count; s := l.Path; r := l.Reader[0];                          { 4 }
  r := l.FindByID(r.Id); r := l.FindByName(r.Name);                     { 8 }
  b := l.Has(r); s := l.Settings;                                       { 10 }
  b := r.Enabled; n := r.LinesSent; n := r.LinesRecv;                   { 13 }
  if r.Parent = l then s := r.Path;                                     { 15 }
  s := r.Info; s := r.Settings; s := r.Statistics;                      { 18 }
  r.Name := r.Name; r.Enabled := b;                                     { 21 }
  tl := GetTimerList;                                                   { 22 }
  t := tl.Timer[0];                                                     { 23 }
  n := t.Interval; n := t.Count; s := t.Command; b := t.DestroyWhenDone; { 27 }
  t.Count := n; t.Command := s; t.DestroyWhenDone := b;                 { 30 }
  if t.Variable <> nil then s := t.Info;                                { 32 }
  s := t.Settings; s := t.Help;                                         { 34 }
  s := tl.Info; s := tl.Settings; s := tl.Help;                         { 37 }
  n := l.GetNewId; t.Interval := 60; b := l.Has(nil);                  { 40 }
end.)";

// The lists the script touches, with one input and one timer, and the
// script loaded as "s".
class TApiDaemon {
public:
    TApiDaemon() {
        ks::InstallBuiltinRoutines();
        CreateGlobalAlias();
        CreateGlobalVariableList();
        CreateGlobalWriterList();
        CreateGlobalReaderList();
        CreateGlobalTimerList();
        CreateGlobalScriptList();
        std::ofstream(FConfig) << "echo one\n";
        std::ofstream(FSource) << kFortyMembers;
        {
            TLockHold hold(GlobalCommandLock());
            auto input = std::make_unique<TReaderFile>(FConfig, true);
            input->SetName("cfg");
            if (GetReaderList()->Add(input.get())) input.release();
        }
        Execute("timer.add t 0 60 echo tick", nullptr);
        Loaded = Execute("script.load s " + FSource, nullptr);
    }
    ~TApiDaemon() {
        FreeGlobalScriptList();
        FreeGlobalTimerList();
        FreeGlobalReaderList();
        FreeGlobalWriterList();
        FreeGlobalVariableList();
        FreeGlobalAlias();
        std::remove(FConfig.c_str());
        std::remove(FSource.c_str());
    }
    std::string Loaded;

private:
    const std::string FConfig = "/tmp/korvex-bench-script-api.cfg";
    const std::string FSource = "/tmp/korvex-bench-script-api.pas";
};

void BM_CommandEcho(benchmark::State& state) {
    TApiDaemon daemon;
    for (auto _ : state) benchmark::DoNotOptimize(Execute("echo x", nullptr));
}
BENCHMARK(BM_CommandEcho)->Unit(benchmark::kMicrosecond);

void BM_ExecuteFortyMembers(benchmark::State& state) {
    TApiDaemon daemon;
    const std::string first = Execute("script.s.execute", nullptr);
    if (!first.empty()) {
        state.SkipWithError((daemon.Loaded + " / " + first).c_str());
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(Execute("script.s.execute", nullptr));
}
BENCHMARK(BM_ExecuteFortyMembers)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvex

BENCHMARK_MAIN();
