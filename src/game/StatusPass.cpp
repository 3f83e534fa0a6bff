// A status pass: the apply step of a reply (players and variables), the
// decision after an exchange, and the thread of a non-blocking pass.
#include <algorithm>
#include <exception>

#include "base/CritSection.h"
#include "base/Exceptions.h"
#include "core/Command.h"
#include "core/Guards.h"
#include "core/ScriptEvents.h"
#include "core/Writer.h"
#include "game/GameServer.h"
#include "game/Rcon.h"
#include "game/StatusParsers.h"
#include "platform/ThreadTracker.h"

namespace korvex {

namespace {

bool Alive(THandle handle) { return TObject::Resolve(handle) != nullptr; }

bool Contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

// The reply tests look at the first line only: the lines after it are the
// server's output, which players' names and chat can fill with any text.
std::string FirstLineLowerCase(const std::string& reply) {
    std::size_t begin = 0;
    while (begin <= reply.size()) {
        std::size_t end = reply.find('\n', begin);
        if (end == std::string::npos) end = reply.size();
        const std::string line = Trim(reply.substr(begin, end - begin));
        if (!line.empty()) return LowerCaseAscii(line);
        begin = end + 1;
    }
    return {};
}

// Where a line goes that belongs to an object that has gone meanwhile.
void WriteToMainLog(const std::string& line, int type) {
    if (TWriterList* log = GetWriterList()) log->Writeln(line, type);
}

}  // namespace

// ---------------------------------------------------------------- status apply

TGameClient* TGameServer::FindUnlisted(const std::string& name, int pass) {
    // Two players of one name each keep their leaf: the second line of the
    // name finds the second leaf, whose name Add made unique.
    TLockHold hold(OwnLock());
    for (TGameClient* player : GetPlayerList())
        if (player->StatusIndex() != pass && InsensitiveCompare(SanitisedPlayerName(player->RealName), name))
            return player;
    return nullptr;
}

void TGameServer::ApplyPlayer(const TStatusParser& parser, const TStatusPlayer& line, int pass) {
    const std::string leafName = SanitisedPlayerName(line.Name);
    TGameClient* player = parser.KeyedByUserId ? FindByUserID(line.UserId) : FindUnlisted(leafName, pass);
    if (!player) {
        player = new TGameClient;
        player->Variables()->SetVarBoolean(GC_ONLINE, true);
        if (parser.KeyedByUserId) player->SetUserId(line.UserId);
        player->SetName(leafName);
        Add(player);
        // The path holds the id, which Add gives after the parent is set.
        player->UpdateNames();
    } else if (player->RealName != line.Name) {
        player->SetName(leafName);
    }
    player->RealName = line.Name;
    player->SetStatusIndex(pass);
    TVariable& vars = *player->Variables();
    vars.SetVarInteger(GC_PING, line.Ping);
    vars.SetPair(GC_IP, line.IP);
    vars.SetPair(GC_PORT, line.Port);
    switch (parser.Dialect) {
        case TStatusDialect::HalfLife:
        case TStatusDialect::Source:
            player->SetUniqueId(line.UniqueId);
            vars.SetVarInteger(GC_LOSS, line.Loss);
            vars.SetVarTime(GC_TIME, line.Time);
            if (parser.Dialect == TStatusDialect::HalfLife)
                vars.SetVarInteger(GC_SCORE, line.Score);
            else
                vars.SetPair("State", line.State);
            break;
        case TStatusDialect::Quake:
            vars.SetVarInteger(GC_INDEX, line.Index);
            if (line.QPort) vars.SetVarInteger(GC_QPORT, *line.QPort);
            vars.SetVarInteger(GC_SCORE, line.Score);
            vars.SetVarInteger(GC_RATE, line.Rate);
            if (line.LastMsg) vars.SetVarInteger(GC_LASTMSG, *line.LastMsg);
            if (!line.Guid.empty() && line.Guid != "0") vars.SetPair(GC_UNIQUEID, line.Guid);
            break;
    }
}

std::string TGameServer::ParseStatus(const TStatusParser& Parser, const std::string& Reply) {
    KORVEX_ASSERT_COMMAND_LOCK();
    // Every number of a line is converted before any player is touched.
    const TStatusReply parsed = ParseStatusReply(Parser, Reply);
    if (parsed.TooFewLines()) return TooFewLinesText(parsed, Reply);

    std::vector<THandle> gone;
    const std::size_t taken = std::min(parsed.Players.size(), kMaxStatusPlayers);
    {
        TLockHold hold(OwnLock());
        const int pass = ++FStatusIndex;
        for (std::size_t i = 0; i < taken; ++i) ApplyPlayer(Parser, parsed.Players[i], pass);
        const TGameClientArray players = GetPlayerList();
        for (auto it = players.rbegin(); it != players.rend(); ++it) {
            if ((*it)->StatusIndex() == pass) continue;
            (*it)->Variables()->SetVarBoolean(GC_ONLINE, false);
            gone.push_back((*it)->Handle());
        }
    }
    if (taken < parsed.Players.size())
        Writeln("Status answer lists " + std::to_string(parsed.Players.size()) + " players: the " +
                    std::to_string(parsed.Players.size() - taken) + " after the first " + std::to_string(taken) +
                    " are skipped",
                MSG_GENERAL);
    // Without the server's lock: telling a linked session raises events. A
    // script's error waits until every gone player is freed.
    const THandle self = Handle();
    std::exception_ptr firstError;
    for (THandle handle : gone) {
        auto* player = TObject::ResolveAs<TGameClient>(handle);
        if (player && player->IsAuthed()) {
            try {
                PlayerUnauthed(player);
            } catch (...) {
                if (!firstError) firstError = std::current_exception();
            }
            if (!Alive(self)) break;
            player = TObject::ResolveAs<TGameClient>(handle);
        }
        if (player) player->Release();
        if (!Alive(self)) break;
    }
    if (Alive(self)) {
        TLockHold hold(OwnLock());
        TVariable& vars = *Variables();
        vars.SetPair(GS_SERVERNAME, parsed.ServerName);
        vars.SetPair(GS_PUBLICADDRESS, parsed.PublicAddress);
        vars.SetPair(GS_VERSION, parsed.Version);
        vars.SetPair(GS_MAP, parsed.Map);
        vars.SetPair(GS_PLAYERSSTRING, parsed.PlayersString);
    }
    if (firstError) std::rethrow_exception(firstError);
    return "done.";
}

void HandleStatusResult(TGameServer* Server, bool Result, const std::string& Reply, std::string& Text) {
    KORVEX_ASSERT_COMMAND_LOCK();
    Text = "failed";
    const THandle self = Server->Handle();
    const std::string name = Server->Name();
    const std::string head = FirstLineLowerCase(Reply);
    if (Contains(head, "bad rcon_password")) Result = false;
    if (Contains(head, "you have been ")) {
        Text = "You have been banned from " + name;
        Server->RunTrigger(Server->GetString(GS_ONBANNED, ""));
        return;
    }
    if (!Result) {
        if (Contains(head, "password")) {
            Text = "Wrong password on " + name;
            Server->RunTrigger(Server->GetString(GS_ONWRONGPASSWORD, ""));
        } else {
            Text = Reply;
        }
        return;
    }
    const TStatusParser* parser = StatusParserFor(Server->GameType());
    if (!parser) {
        Text = RCON_UNSUPPORTED_GAMETYPE;
        return;
    }
    Text = Server->ParseStatus(*parser, Reply);
    // Each step may free the server; the text stands either way.
    if (!Alive(self)) return;
    Server->MatchClients();
    if (!Alive(self)) return;
    Server->RunTrigger(Server->GetString(GS_ONSTATUS, ""));
    if (!Alive(self)) return;
    ScriptEvents().OnGameServerStatus(Server);
}
namespace {

void StatusPass(const std::string& serverName) {
    TRconTarget target;
    std::string error;
    {
        TLockHold hold(GlobalCommandLock());
        TGameServerList* list = GetGameServerList();
        TGameServer* server = list ? list->FindByName(serverName) : nullptr;
        if (!server) return;
        target = server->RconTarget(error);
    }

    bool result = false;
    std::string reply = error;
    std::string cut;
    if (error.empty()) {
        // Built here, without the lock: a Source client connects at once.
        std::unique_ptr<TRcon> client;
        try {
            client = target.Build(reply);
            if (client) {
                result = client->SendRCon("status", target.Password, reply);
                cut = client->CutReason();
            }
        } catch (const std::exception& e) {
            result = false;
            reply = ExceptionMessage(e);
        }
    }
    // The daemon ends: nobody takes the reply.
    if (target.Stop && target.Stop->load()) return;

    TLockHold hold(GlobalCommandLock());
    TGameServerList* list = GetGameServerList();
    TGameServer* server = list ? list->FindByName(serverName) : nullptr;
    if (!server) return;
    const THandle handle = server->Handle();
    std::string text;
    try {
        HandleStatusResult(server, result, reply, text);
    } catch (const std::exception& e) {
        text = "ERROR: " + DescribeException(e);
    }
    // The result may quote the server's reply: one log line whatever it holds.
    text = "Rcon status: " + PrintableText(text);
    if (auto* still = TObject::ResolveAs<TGameServer>(handle)) {
        still->ReportCut(cut);
        still->Writeln(text, MSG_CLIENT_STATUS);
    }
    else
        WriteToMainLog(text, MSG_CLIENT_STATUS);
}

}  // namespace

void TStatusThread::Start(std::string ServerName) {
    platform::StartTrackedThread([name = std::move(ServerName)] {
        try {
            StatusPass(name);
        } catch (const std::exception& e) {
            // Only the lock-free part can get here (an allocation); the pass
            // is lost and said so.
            WriteStdOutLine("Rcon status of " + name + ": ERROR: " + DescribeException(e));
        }
    });
}

}  // namespace korvex
