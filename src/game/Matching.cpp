// The matching pass: players linked to the client service's sessions.
#include <exception>

#include "core/GameTypes.h"
#include "core/Guards.h"
#include "core/ScriptEvents.h"
#include "game/GameServer.h"
#include "game/Games.h"

namespace korvex {

// ---------------------------------------------------------------- matching

namespace {

// The names a pass lists, by player: a player linked in an early step and
// unlinked by a later one moves from the first list to the second.
class TPassLists {
public:
    void Authed(const TGameClient& player) { Put(FAuthed, player); }
    void Unauthed(const TGameClient& player) {
        Drop(FAuthed, player.Handle());
        Put(FUnauthed, player);
    }
    void MoveToUnauthed(const TGameClient& player) {
        if (Drop(FAuthed, player.Handle())) Put(FUnauthed, player);
    }
    // The players still on the server, each name in double quotes, one
    // blank between them.
    std::string AuthedText(TGameServer& server) const { return Text(FAuthed, server); }
    std::string UnauthedText(TGameServer& server) const { return Text(FUnauthed, server); }

private:
    struct TEntry {
        THandle Player;
        std::string Name;
    };
    static void Put(std::vector<TEntry>& list, const TGameClient& player) {
        Drop(list, player.Handle());
        list.push_back({player.Handle(), player.Name()});
    }
    static bool Drop(std::vector<TEntry>& list, THandle player) {
        for (auto it = list.begin(); it != list.end(); ++it)
            if (it->Player == player) {
                list.erase(it);
                return true;
            }
        return false;
    }
    static std::string Text(const std::vector<TEntry>& list, TGameServer& server) {
        std::string text;
        for (const TEntry& entry : list) {
            auto* player = TObject::ResolveAs<TGameClient>(entry.Player);
            if (!player || !server.Has(player)) continue;
            if (!text.empty()) text += ' ';
            text += Quoted(entry.Name);
        }
        return text;
    }

    std::vector<TEntry> FAuthed, FUnauthed;
};

void MarkUnauthed(TGameClient& player) {
    player.Variables()->SetVarInteger(GC_AUTHVALUE, 0);
    player.Variables()->SetVarBoolean(GC_AUTHED, false);
}

}  // namespace

std::int64_t TGameServer::AuthThreshold() {
    const TSetting& authLevel = kGameServerListSettings[0];
    std::int64_t level = GetInteger(authLevel.Name, authLevel.Fallback.Number);
    if (level == 0) level = authLevel.Fallback.Number;
    // In 64 bits: the lowest level has no 32-bit predecessor.
    return level - 1;
}

int TGameServer::MatchScore(TClientSession* Client, TGameClient* Player) {
    namespace sv = session_var;
    const TVariable& client = *Client->Variables();
    const TVariable& player = *Player->Variables();
    int score = client.VarBoolean(sv::GameRunning) ? 0 : -15;

    const std::string clientIP = client.GetPair(sv::IP);
    const std::string playerIP = player.GetPair(GC_IP);
    const int playerPort = player.VarInteger(GC_PORT);
    const int userId = player.VarInteger(GC_USERID);
    const int gameType = GameType();
    const bool trackerUsable = client.VarBoolean(sv::ConnTrackerAvailable) && GameHasConnTracker(gameType);
    const bool tracked = client.VarBoolean(sv::ConnTracked);

    std::string connServer, localIP, publicIP;
    int localPort = 0, publicPort = 0, connUserId = 0;
    if (tracked) {
        connServer = client.GetPair(sv::ConnServer);
        localIP = client.GetPair(sv::ConnLocalIP);
        publicIP = client.GetPair(sv::ConnPublicIP);
        localPort = client.VarInteger(sv::ConnLocalPort);
        publicPort = client.VarInteger(sv::ConnPublicPort);
        connUserId = client.VarInteger(sv::ConnUserId);
    }
    if (publicIP.empty() || publicIP == "unknown") publicIP = clientIP;

    if (tracked) {
        const std::string published = Variables()->GetPair(GS_PUBLICADDRESS);
        if (!published.empty() && !connServer.empty()) score += published == connServer ? 2 : -2;
    }
    auto userTest = [&] {
        if (connUserId != 0 && connUserId == userId) return 6;
        if (Client->MatchesPlayerName(Player->RealName)) return 6;
        return userId != 0 && connUserId != 0 ? -2 : 0;
    };
    const bool portMatches =
        (playerIP == localIP && playerPort == localPort) || (playerIP == publicIP && playerPort == publicPort);

    if (clientIP != playerIP) {
        if (!tracked) return score;
        return score + userTest() + (portMatches ? 8 : 0);
    }

    const std::string steamIds = client.GetPair(sv::SteamIDs);
    const std::string uniqueId = player.GetPair(GC_UNIQUEID);
    if (!steamIds.empty() && !uniqueId.empty())
        for (const std::string& id : Explode(steamIds, ',', '"'))
            if (!id.empty()) score += InsensitiveCompare(id, uniqueId) ? 4 : -1;
    score += 6;
    if (tracked) {
        score += userTest();
        if (portMatches)
            score += 8;
        else if (playerIP == publicIP && playerPort == localPort)
            score += 6;
        else if (playerIP == publicIP)
            score += 1;
        else
            score -= 2;
    }
    if ((!tracked && trackerUsable) || (playerIP == publicIP && score <= 10)) {
        // Alone on the address: no other session there that is free or only
        // weakly linked.
        bool alone = true;
        if (TClientSessionList* sessions = GetClientSessionList())
            sessions->ForEachSession([&](TClientSession& other) {
                if (&other == Client || other.Variables()->GetPair(sv::IP) != clientIP) return true;
                if (other.GameClientValue() <= 10 || !other.GameClient()) alone = false;
                return alone;
            });
        if (alone) score += 2;
    }
    return score;
}

void TGameServer::MatchClients() {
    KORVEX_ASSERT_COMMAND_LOCK();
    const THandle self = Handle();
    const std::int64_t threshold = AuthThreshold();
    TClientSessionList* sessions = GetClientSessionList();
    const std::vector<THandle> clients = sessions ? sessions->SessionHandles() : std::vector<THandle>();
    struct TNoted {
        THandle Player;
        bool WasAuthed;
    };
    std::vector<TNoted> noted;
    for (TGameClient* player : GetPlayerList()) noted.push_back({player->Handle(), player->Variables()->VarBoolean(GC_AUTHED)});
    TPassLists lists;

    for (const TNoted& entry : noted) {
        auto* player = TObject::ResolveAs<TGameClient>(entry.Player);
        if (!player || !Has(player)) continue;
        const THandle former = player->ClientHandle();
        player->SetClient(nullptr);

        TClientSession* best = nullptr;
        int bestScore = -1;
        for (THandle handle : clients) {
            auto* client = TObject::ResolveAs<TClientSession>(handle);
            if (!client || !client->IsConnected()) continue;
            const int score = MatchScore(client, player);
            if (score > bestScore) {
                bestScore = score;
                best = client;
            }
        }

        bool passedOver = false;
        if (best && bestScore > threshold) {
            TGameClient* other = best->GameClient();
            if (other && other != player && best->GameClientValue() > bestScore) {
                // Its session belongs to a better match; the player keeps what it had.
                passedOver = true;
            } else {
                if (other && other != player) {
                    // The session leaves the player it named.
                    if (other->ClientHandle() == best->Handle()) other->SetClient(nullptr);
                    MarkUnauthed(*other);
                    lists.MoveToUnauthed(*other);
                }
                player->SetClient(best);
                best->SetGameClient(player);
                best->SetGameClientValue(bestScore);
                player->Variables()->SetVarInteger(GC_AUTHVALUE, bestScore);
                player->Variables()->SetVarBoolean(GC_AUTHED, true);
                lists.Authed(*player);
                best->Authenticate(player);
                if (!TObject::Resolve(self)) return;
                player = TObject::ResolveAs<TGameClient>(entry.Player);
            }
        }
        if (player && !passedOver && !player->IsAuthed()) {
            player->SetClient(nullptr);
            MarkUnauthed(*player);
            lists.Unauthed(*player);
        }
        // A session that still names the player it no longer has.
        auto* left = TObject::ResolveAs<TClientSession>(former);
        if (left && left->GameClientHandle() == entry.Player && (!player || player->ClientHandle() != former)) {
            left->Unauthenticate();
            if (!TObject::Resolve(self)) return;
        }
    }

    std::exception_ptr firstError;
    for (THandle handle : ChildHandles()) {
        auto* player = TObject::ResolveAs<TGameClient>(handle);
        if (!player || !Has(player)) continue;
        try {
            if (player->Variables()->VarBoolean(GC_AUTHED)) {
                bool wasAuthed = false;
                for (const TNoted& entry : noted)
                    if (entry.Player == handle) wasAuthed = entry.WasAuthed;
                PlayerAuthed(player, wasAuthed);
            } else {
                PlayerUnauthed(player);
            }
        } catch (...) {
            // The other players and the lists come first; the first error
            // is the pass's, raised below.
            if (!firstError) firstError = std::current_exception();
        }
        if (!TObject::Resolve(self)) break;
    }

    if (TObject::Resolve(self)) {
        Variables()->SetPair(GS_AUTHED, lists.AuthedText(*this));
        Variables()->SetPair(GS_UNAUTHED, lists.UnauthedText(*this));
    }
    if (firstError) std::rethrow_exception(firstError);
}

void TGameServer::PlayerAuthed(TGameClient* Player, bool WasAuthed) {
    const THandle self = Handle(), handle = Player->Handle();
    // Each call-out may free the server, the player or its session.
    auto still = [&] { return TObject::Resolve(self) ? TObject::ResolveAs<TGameClient>(handle) : nullptr; };
    if (TClientSession* client = Player->Client(); client && client->GameClientHandle() == handle) {
        client->Authenticate(Player);
        if (!(Player = still())) return;
    }
    const THandle client = Player->ClientHandle();
    ScriptEvents().OnClientAuthed(TObject::Resolve(client), Player, this);
    if (!(Player = still())) return;
    ScriptEvents().OnPlayerAuthed(TObject::Resolve(client), Player, this);
    if (!(Player = still())) return;
    if (!WasAuthed) Player->RunTrigger(GetString(GS_ONAUTHED, ""));
}

void TGameServer::PlayerUnauthed(TGameClient* Player) {
    const THandle self = Handle(), handle = Player->Handle();
    auto still = [&] { return TObject::Resolve(self) ? TObject::ResolveAs<TGameClient>(handle) : nullptr; };
    const THandle client = Player->ClientHandle();
    if (TClientSession* session = Player->Client(); session && session->GameClientHandle() == handle) {
        session->Unauthenticate();
        if (!(Player = still())) return;
    }
    ScriptEvents().OnClientUnauthed(TObject::Resolve(client), Player, this);
    if (!(Player = still())) return;
    ScriptEvents().OnPlayerUnauthed(TObject::Resolve(client), Player, this);
    if (!(Player = still())) return;
    if (Player->Variables()->VarBoolean(GC_ONLINE)) {
        Player->RunTrigger(GetString(GS_ONUNAUTHED, ""));
        if (!(Player = still())) return;
    }
    Player->SetClient(nullptr);
}

}  // namespace korvex
