// Screenshots of a connected client: the request, the client's announcement,
// the paced pull of the pieces with its minimum-rate watch, the completion with
// its trigger and event, saving to a file named from a template, and the
// rate-limited shot.
#include <cmath>

#include "base/CritSection.h"
#include "client/ScreenShot.h"
#include "client/ShotFiles.h"
#include "client/qvClient.h"
#include "client/qvClientConnection.h"
#include "client/qvClientPackets.h"
#include "client/qvServer.h"
#include "core/GameTypes.h"
#include "core/Guards.h"
#include "core/ScriptEvents.h"
#include "core/ThreadTimer.h"
#include "core/Writer.h"
#include "game/GameClient.h"
#include "game/GameServer.h"
#include "platform/Random.h"

namespace korvex {

namespace {

TSteadyTime SteadyNow() { return std::chrono::steady_clock::now(); }

}  // namespace

std::int32_t TqvClient::GetShotMethod() {
    // Its own lookup: the game-server list has no say in the quality.
    const char* const name = client_setting::ShotQuality.Name;
    std::string quality = client_setting::ShotQuality.Fallback.Text;
    TGameServer* server = GameClient() ? GameClient()->Server() : nullptr;
    if (Variables()->HasName(name))
        quality = Variables()->GetPair(name);
    else if (server && server->Variables()->HasName(name))
        quality = server->Variables()->GetPair(name);
    else if (TObjectNode* node = Parent(); node && node->Variables()->HasName(name))
        quality = node->Variables()->GetPair(name);
    return NextShotMethod(quality, FShotMethodIndex);
}

void TqvClient::RequestScreenshot() {
    if (!Variables()->VarBoolean("GameRunning")) return;
    TQVPacket request;
    request.Method = GetShotMethod();
    Variables()->SetVarInteger("ShotCaptureMethod", request.Method);
    if (TqvServer* node = qvServer()) {
        request.Width = node->Variables()->VarInteger(client_setting::ShotWidth.Name);
        request.Height = node->Variables()->VarInteger(client_setting::ShotHeight.Name);
        request.Compression = node->Variables()->VarInteger(client_setting::ShotCompression.Name);
    }
    SendPacket(request);
    ++FShotsRequested;
}

void TqvClient::ShotDropped(TShotDrop kind, const std::string& line) {
    if (FShotDropsLogged & kind) return;
    FShotDropsLogged |= kind;
    Writeln(line, MSG_CLIENT_WARNING);
}

void TqvClient::RequestChunk() {
    const TShotPacing::TRequest next = FShotPacing.NextRequest(SteadyNow());
    TImagePacket request;
    request.Offset = next.Offset;
    request.Count = next.Count;
    SendPacket(request);
}

void TqvClient::HandleShotAnnounce(TQVPacket& p) {
    SetGameRunning(true);
    if (p.Size == 0) return;
    if (FShotsRequested == 0) {
        ShotDropped(dropAnnouncement, "Client announces screen shots nobody asked for; they are dropped");
        return;
    }
    --FShotsRequested;
    if (p.Size < 0 || p.Size > ConfigInteger(client_setting::ShotMaximumSize)) {
        Writeln("Announced screenshot size " + std::to_string(p.Size) + " is out of range", MSG_CLIENT_WARNING);
        return;
    }
    // The new shot replaces the one in progress, whose memory it may take.
    FShotTimer.reset();
    FShot.reset();
    FShotStatus = sNone;
    auto shot = std::make_unique<TScreenShot>();
    shot->Size = p.Size;
    const std::int64_t limit = ConfigInteger(client_setting::ShotMaximumMemory);
    if (!shot->Reserve(limit)) {
        Writeln("Announced screenshot size " + std::to_string(p.Size) + " is too large: shots being received hold " +
                    std::to_string(TScreenShot::Reserved()) + " of " + std::to_string(limit) + " bytes",
                MSG_CLIENT_WARNING);
        return;
    }
    TVariable& vars = *Variables();
    vars.RemovePair("CaptureStarted");
    FShot = std::move(shot);
    FShot->ClientTime = std::isfinite(p.Time) ? p.Time : 0;
    FShot->Time = platform::Now();
    FShot->Method = p.Method;
    FShot->Compression = p.Compression;
    FShot->Height = p.Height;
    FShot->Width = p.Width;
    vars.SetVarInteger("ShotsCaptured", vars.VarInteger("ShotsCaptured") + 1);
    Writeln("Has captured a screen shot. Size: " + ByteStr(p.Size) + " " + std::to_string(p.Width) + "x" +
                std::to_string(p.Height) + " Compression: " + std::to_string(p.Compression) +
                " Method: " + std::to_string(p.Method),
            MSG_SCREENSHOT_TRANSFER);
    FShotStatus = sDownloading;
    FShotPacing.Start(static_cast<std::uint32_t>(p.Size), ConfigInteger(client_setting::ShotPacketSize),
                      ConfigInteger(client_setting::ShotUploadRate), ConfigInteger(client_setting::ShotMinimumRate));
    FShotTimer = std::make_unique<TThreadTimer>();
    FShotTimer->SetInterval(FShotPacing.IntervalMs());
    FShotTimer->SetOnTimer([this](TThreadTimer& timer) { ShotTimer(timer); });
    RequestChunk();
    FShotPacing.Started(SteadyNow());
    FShotTimer->SetEnabled(true);
    RunTrigger(ConfigString(client_setting::OnShotCaptured));
    if (IsInNode()) ScriptEvents().OnClientShotCaptured(this, FShot.get());
}

void TqvClient::ShotTimer(TThreadTimer& timer) {
    // The completion, a new announcement and the destruction free this timer
    // holding the global lock: waiting for it must end when they do.
    TAbortableHold hold(timer.Stopping());
    if (!hold.Held()) return;
    if (FDestroying || !IsInNode() || !FShot) return;
    if (!FShotPacing.AllRequested()) {
        try {
            RequestChunk();
        } catch (const std::exception& e) {
            Writeln(ExceptionMessage(e), MSG_CLIENT_WARNING);
            EndShot();
        }
        return;
    }
    const std::optional<std::int32_t> rate = FShotPacing.TooSlow(SteadyNow());
    if (!rate) return;
    RunTrigger(ConfigString(client_setting::OnMinimumRate), {{"%rate", ByteStr(*rate)}});
    ScriptEvents().OnClientShotDownloadTooSlow(this, *rate);
}

void TqvClient::EndShot() {
    FShot.reset();
    // From its own handler the timer only stops; it is freed with the next shot.
    if (FShotTimer && FShotTimer->InTimerThread())
        FShotTimer->SetEnabled(false);
    else
        FShotTimer.reset();
}

void TqvClient::HandleImage(TImagePacket& p) {
    if (!FShot) {
        ShotDropped(dropPieceWithoutShot, "Client is pushing images, but did not bother to tell in advance ;(");
        return;
    }
    try {
        const std::string_view data = p.HasData ? std::string_view(p.Data) : std::string_view();
        FShot->CheckChunk(p.Offset, data, p.Count);
        // Pieces come as they are asked for, at the pace of the requests.
        if (static_cast<std::int64_t>(p.Offset) + p.Count > FShotPacing.BytesRequested()) {
            ShotDropped(dropPieceUnasked, "Client sends image pieces nobody asked for; they are dropped");
            return;
        }
        FShot->WriteChunk(p.Offset, data, p.Count);
        FShotPacing.Received(FShot->Position());
        if (FShot->Complete()) CompleteShot();
    } catch (const std::exception& e) {
        Writeln(ExceptionMessage(e), MSG_CLIENT_WARNING);
        EndShot();
    }
}

void TqvClient::CompleteShot() {
    TImagePacket done;
    done.Offset = -1;
    done.Count = -1;
    SendPacket(done);
    FShot->Rewind();
    FShotStatus = sComplete;
    Writeln("Screenshot transfer complete", MSG_SCREENSHOT_TRANSFER);
    FShotTimer.reset();
    const std::int32_t rate = FShotPacing.CompletionRate(SteadyNow());
    TVariable& vars = *Variables();
    vars.SetVarInteger("ShotLastTransferRate", rate);
    ScriptEvents().OnClientShotDownloaded(this, FShot.get(), rate);
    if (IsInNode() && FShot) {
        try {
            TFlagHold inTrigger(FInShotDownloaded);
            RunTrigger(ConfigString(client_setting::OnShotDownloaded),
                       ShotDownloadedPlaceholders(*FShot, ShotDownloadedFacts(rate)));
        } catch (const std::exception& e) {
            // RunTrigger logs what the command did; this is what failed around
            // it (building its text). Nothing of it may stop the completion.
            Writeln(ExceptionMessage(e), MSG_CLIENT_WARNING);
        }
        FShotStatus = sNone;
        vars.SetVarInteger("ShotsDownloaded", vars.VarInteger("ShotsDownloaded") + 1);
    }
    FShotTimer.reset();
    FShot.reset();
}

TShotDownloadedFacts TqvClient::ShotDownloadedFacts(std::int32_t rate) {
    TVariable& vars = *Variables();
    TGameClient* player = GameClient();
    TGameServer* server = GetGameServer();
    TShotDownloadedFacts facts;
    facts.Rate = rate;
    facts.HostName = facts.IP = vars.GetPair("IP");
    facts.ClientVersion = vars.GetPair("VersionString");
    facts.UniqueId = player ? player->Variables()->GetPair("UniqueId") : vars.GetPair("UniqueId");
    facts.PlayerName = player ? player->RealName : facts.IP;
    std::string gameType = player && server ? GameTypeString(server->GameType()) : vars.GetPair("GameType");
    facts.GameType = GameTypeValue(gameType.empty() ? std::string("Unknown") : gameType);
    if (server) {
        facts.ServerName = server->Variables()->GetPair("ServerName");
        if (facts.ServerName.empty()) facts.ServerName = server->Name();
        facts.GameServer = server->GetPath();
    } else {
        facts.ServerName = vars.GetPair("ConnServer");
        facts.GameServer = "null";
    }
    return facts;
}

std::string TqvClient::SaveShot(const std::string& FileName) {
    if (!FShot || !FShot->Complete() || FShotStatus != sComplete) return "No shot available";
    TShotNameFacts facts;
    facts.Now = platform::Now();
    TLockHold hold(OwnLock());

    TVariable& vars = *Variables();
    TGameClient* player = GameClient();
    std::string address, name = "X", gameType = "unknown";
    TGameServer* server = nullptr;
    const std::string connServer = vars.GetPair("ConnServer");
    if (player) {
        server = player->Server();
    } else if (!connServer.empty()) {
        TGameServerList* list = GetGameServerList();
        server = list ? list->FindByAddress(connServer) : nullptr;
        if (!server) address = name = connServer;
    }
    if (server) {
        address = server->Variables()->GetPair("IP") + ":" + server->Variables()->GetPair("Port");
        name = server->Name();
        gameType = server->Variables()->GetPair("GameType");
    }
    std::string serverIP, serverPort;
    if (!BreakAddress(address, serverIP, serverPort)) serverIP = serverPort = "";

    facts.PlayerName = player ? player->Name() : vars.GetPair("AuthName");
    facts.GameServerName = name;
    facts.ClientIP = vars.GetPair("IP");
    facts.ClientVersion = vars.GetPair("VersionString");
    facts.ClientPort = vars.VarInteger("Port");
    facts.ServerIP = serverIP;
    facts.ServerAddress = address;
    facts.ServerPort = serverPort;
    facts.GameType = gameType;
    facts.UniqueId = player ? player->Variables()->GetPair("UniqueId") : vars.GetPair("UniqueId");

    const TShotFileName file = ShotFileName(FileName, facts, FShotSaveCounter, ShotFileExists);
    bool saved = false;
    const std::string answer = WriteShotFile(*FShot, file, saved);
    if (saved)
        vars.SetPair("LastShotFile", file.Path);
    else if (FInShotDownloaded)
        // A trigger drops the answer: the log is the only place it shows.
        Writeln(answer, MSG_CLIENT_WARNING);
    return answer;
}

bool TqvClient::RegulatedScreenshots(double ShotsPerHour) {
    if (!GameClient()) return false;
    if (!ShotIsDue(Variables()->VarInteger("ShotsDownloaded"), AuthTimeSum(), ShotsPerHour, platform::Random))
        return false;
    RequestScreenshot();
    return true;
}

}  // namespace korvex
