// Cost of one command line through the interpreter, lock and all.
#include <benchmark/benchmark.h>

#include "core/Alias.h"
#include "core/Command.h"
#include "core/ObjectNode.h"
#include "core/Variables.h"

namespace korvex {
namespace {

class TBenchLeaf : public TObjectLeaf {
public:
    explicit TBenchLeaf(const std::string& name) : TObjectLeaf(false, VariableClassOf<TVariable>()) { SetName(name); }
    std::string TypeName() const override { return "Bench"; }
    std::string Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) override {
        std::string reply = TObjectLeaf::Run(Cmd, Params, ParamStr);
        return reply == NO_EXECUTE_REPLY ? "Unknown command" : reply;
    }
};

class TBenchNode : public TObjectNode {
public:
    explicit TBenchNode(const std::string& name) : TObjectNode(false, {}) { SetName(name); }
    std::string TypeName() const override { return "Bench list"; }
};

// The global lists and a root "gameserver" with a few children, built once.
struct TBenchTree {
    TBenchTree() {
        CreateGlobalAlias();
        CreateGlobalVariableList();
        GetGlobalVariableList()->SetPair("x", "value of x");
        GetGlobalAlias()->SetPair("ex", "echo x");
        for (int i = 1; i <= 8; ++i) Servers.Add(new TBenchLeaf("s" + std::to_string(i)));
        TCommandRoot root;
        root.Name = "gameserver";
        root.Keywords = {"gameserver", "gs"};
        root.Order = TRootKeyword::GameServer;
        root.Run = [this](const TStringArray& cmd, const TStringArray& params, const std::string& paramStr,
                          TEnviroment*) { return Servers.Run(cmd, params, paramStr); };
        root.FindByName = [this](const std::string& name) { return Servers.FindObjectByName(name); };
        RegisterRoot(std::move(root));
    }
    TBenchNode Servers{"gameserver"};
};

void Run(benchmark::State& state, const char* line) {
    static TBenchTree tree;
    for (auto _ : state) benchmark::DoNotOptimize(Execute(line, nullptr));
}

void BM_Echo(benchmark::State& state) { Run(state, "echo x"); }
void BM_Variable(benchmark::State& state) { Run(state, "var.x"); }
void BM_DottedPath(benchmark::State& state) { Run(state, "gameserver.s8.self"); }
void BM_AliasExpansion(benchmark::State& state) { Run(state, "ex"); }

BENCHMARK(BM_Echo);
BENCHMARK(BM_Variable);
BENCHMARK(BM_DottedPath);
BENCHMARK(BM_AliasExpansion);

}  // namespace
}  // namespace korvex
