// A 64-player status reply through each parser, next to its anchor: the bare
// split of the same reply into lines and words, which any parser must do.
// The passes apply the reply to a game server as well: the first creates the
// 64 players, a steady one finds and updates them.
#include <benchmark/benchmark.h>

#include <memory>

#include "base/CritSection.h"
#include "core/StringFunctions.h"
#include "game/GameServer.h"
#include "game/StatusParsers.h"
#include "tests/support/StatusReplies.h"

namespace korvex {
namespace {

constexpr int kPlayers = 64;

std::string Reply(TStatusDialect dialect, testsupport::QuakeLayout layout) {
    switch (dialect) {
        case TStatusDialect::HalfLife: return testsupport::HalfLifeStatusText(kPlayers);
        case TStatusDialect::Source: return testsupport::SourceStatusText(kPlayers);
        case TStatusDialect::Quake: return testsupport::QuakeStatusText(kPlayers, layout);
    }
    return {};
}

void BM_Split(benchmark::State& state, TStatusDialect dialect, testsupport::QuakeLayout layout) {
    const std::string reply = Reply(dialect, layout);
    for (auto _ : state) {
        std::size_t words = 0;
        for (const auto& line : Explode(reply, '\n', '"')) words += Explode(line, ' ', '"').size();
        benchmark::DoNotOptimize(words);
    }
}

void BM_Parse(benchmark::State& state, TStatusDialect dialect, testsupport::QuakeLayout layout) {
    const std::string reply = Reply(dialect, layout);
    const TStatusParser& parser = StatusParser(dialect);
    for (auto _ : state) benchmark::DoNotOptimize(ParseStatusReply(parser, reply));
}

void BM_FirstPass(benchmark::State& state, TStatusDialect dialect, testsupport::QuakeLayout layout) {
    const std::string reply = Reply(dialect, layout);
    const TStatusParser& parser = StatusParser(dialect);
    TLockHold hold(GlobalCommandLock());
    for (auto _ : state) {
        state.PauseTiming();
        auto server = std::make_unique<TGameServer>();
        state.ResumeTiming();
        benchmark::DoNotOptimize(server->ParseStatus(parser, reply));
        state.PauseTiming();
        server.reset();
        state.ResumeTiming();
    }
}

void BM_SteadyPass(benchmark::State& state, TStatusDialect dialect, testsupport::QuakeLayout layout) {
    const std::string reply = Reply(dialect, layout);
    const TStatusParser& parser = StatusParser(dialect);
    TLockHold hold(GlobalCommandLock());
    TGameServer server;
    server.ParseStatus(parser, reply);
    for (auto _ : state) benchmark::DoNotOptimize(server.ParseStatus(parser, reply));
}

using L = testsupport::QuakeLayout;

BENCHMARK_CAPTURE(BM_Split, HalfLife, TStatusDialect::HalfLife, L::Classic);
BENCHMARK_CAPTURE(BM_Parse, HalfLife, TStatusDialect::HalfLife, L::Classic);
BENCHMARK_CAPTURE(BM_Split, Source, TStatusDialect::Source, L::Classic);
BENCHMARK_CAPTURE(BM_Parse, Source, TStatusDialect::Source, L::Classic);
BENCHMARK_CAPTURE(BM_Split, Quake, TStatusDialect::Quake, L::Classic);
BENCHMARK_CAPTURE(BM_Parse, Quake, TStatusDialect::Quake, L::Classic);
BENCHMARK_CAPTURE(BM_Split, QuakeGuid, TStatusDialect::Quake, L::Guid);
BENCHMARK_CAPTURE(BM_Parse, QuakeGuid, TStatusDialect::Quake, L::Guid);
BENCHMARK_CAPTURE(BM_Split, QuakeSixColumns, TStatusDialect::Quake, L::SixColumns);
BENCHMARK_CAPTURE(BM_Parse, QuakeSixColumns, TStatusDialect::Quake, L::SixColumns);
BENCHMARK_CAPTURE(BM_FirstPass, HalfLife, TStatusDialect::HalfLife, L::Classic);
BENCHMARK_CAPTURE(BM_SteadyPass, HalfLife, TStatusDialect::HalfLife, L::Classic);
BENCHMARK_CAPTURE(BM_FirstPass, Source, TStatusDialect::Source, L::Classic);
BENCHMARK_CAPTURE(BM_SteadyPass, Source, TStatusDialect::Source, L::Classic);
BENCHMARK_CAPTURE(BM_FirstPass, Quake, TStatusDialect::Quake, L::Classic);
BENCHMARK_CAPTURE(BM_SteadyPass, Quake, TStatusDialect::Quake, L::Classic);
BENCHMARK_CAPTURE(BM_FirstPass, QuakeGuid, TStatusDialect::Quake, L::Guid);
BENCHMARK_CAPTURE(BM_SteadyPass, QuakeGuid, TStatusDialect::Quake, L::Guid);
BENCHMARK_CAPTURE(BM_FirstPass, QuakeSixColumns, TStatusDialect::Quake, L::SixColumns);
BENCHMARK_CAPTURE(BM_SteadyPass, QuakeSixColumns, TStatusDialect::Quake, L::SixColumns);

}  // namespace
}  // namespace korvex
