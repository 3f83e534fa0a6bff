// One matching pass over 64 players and 64 connected sessions, beside its
// anchor: the steady status pass over the same 64 players that precedes every
// matching pass. Twice: every session on its own address (a score is cut short
// for all but one player), and all sessions and players on one address (a LAN:
// every score runs to the end and counts the neighbours).
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <vector>

#include "base/CritSection.h"
#include "core/Alias.h"
#include "core/Variables.h"
#include "core/Writer.h"
#include "game/GameClient.h"
#include "game/GameServer.h"
#include "game/StatusParsers.h"
#include "tests/support/StatusReplies.h"

namespace korvex {
namespace {

constexpr int kCount = 64;

class TBenchSession : public TClientSession {
public:
    TBenchSession() : TClientSession(false, VariableClassOf<TVariable>()) {}
    std::string TypeName() const override { return "Session"; }
    bool MatchesPlayerName(const std::string&) override { return false; }
    void Authenticate(TGameClient*) override {}
    void Unauthenticate() override { SetGameClient(nullptr); }
    void Write(const std::string&) override {}
    bool IsConnected() override { return true; }
};

class TBenchSessions : public TClientSessionList {
public:
    explicit TBenchSessions(bool oneAddress) {
        for (int i = 1; i <= kCount; ++i) {
            auto session = std::make_unique<TBenchSession>();
            session->Variables()->SetVarBoolean("GameRunning", true);
            session->Variables()->SetPair("IP", testsupport::CannedPlayerIP(oneAddress ? 1 : i));
            FHandles.push_back(session->Handle());
            FSessions.push_back(std::move(session));
        }
    }
    std::vector<THandle> SessionHandles() override { return FHandles; }
    void ForEachSession(const std::function<bool(TClientSession&)>& visit) override {
        for (auto& session : FSessions)
            if (!visit(*session)) return;
    }
    bool IsSessionSetting(const std::string&) override { return false; }

private:
    std::vector<std::unique_ptr<TBenchSession>> FSessions;
    std::vector<THandle> FHandles;
};

struct TRoots {
    TRoots() {
        TLockHold hold(GlobalCommandLock());
        CreateGlobalAlias();
        CreateGlobalVariableList();
        CreateGlobalWriterList();
        CreateGlobalGameServerList();
    }
};

const std::string& Reply() {
    static const std::string reply = testsupport::QuakeStatusText(kCount);
    return reply;
}

void BM_StatusPass(benchmark::State& state) {
    static TRoots roots;
    TLockHold hold(GlobalCommandLock());
    TGameServer server;
    const TStatusParser& parser = StatusParser(TStatusDialect::Quake);
    server.ParseStatus(parser, Reply());
    for (auto _ : state) benchmark::DoNotOptimize(server.ParseStatus(parser, Reply()));
}

void BM_MatchClients(benchmark::State& state, bool oneAddress) {
    static TRoots roots;
    TLockHold hold(GlobalCommandLock());
    TBenchSessions sessions(oneAddress);
    SetClientSessionList(&sessions);
    {
        TGameServer server;
        server.ParseStatus(StatusParser(TStatusDialect::Quake), Reply());
        if (oneAddress)
            for (TGameClient* player : server.GetPlayerList()) player->Variables()->SetPair("IP", testsupport::CannedPlayerIP(1));
        for (auto _ : state) server.MatchClients();
    }
    SetClientSessionList(nullptr);
}

BENCHMARK(BM_StatusPass)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MatchClients, DistinctAddresses, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MatchClients, OneAddress, true)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvex
