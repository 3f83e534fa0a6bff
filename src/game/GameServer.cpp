#include "game/GameServer.h"

#include <cmath>
#include <exception>

#include "base/CritSection.h"
#include "base/Exceptions.h"
#include "core/Command.h"
#include "core/Enviroment.h"
#include "core/GameTypes.h"
#include "core/Guards.h"
#include "core/ScriptEvents.h"
#include "core/Writer.h"
#include "game/Rcon.h"
#include "game/StatusParsers.h"
#include "platform/DateTime.h"
#include "platform/Net.h"
#include "platform/ThreadTracker.h"

namespace korvex {

namespace {

TGameServerList* gGameServerList = nullptr;
THostResolver gResolver;

std::string ResolvedAddress(const std::string& host) {
    return gResolver ? gResolver(host) : platform::ResolveHostIPv4(host);
}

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

// The "all<game>" selections of the list: the game type codes each reaches;
// "allother" reaches the codes none of the others does.
struct TGameSelection {
    const char* Word;
    int GameType;  // -1: every other game
};
constexpr TGameSelection kSelections[] = {
    {"allhl", GT_HL},   {"allhl2", GT_HL2},     {"allet", GT_ET},     {"allrtcw", GT_RTCW},
    {"allcod", GT_COD}, {"allmohaa", GT_MOHAA}, {"allother", -1},
};

bool Selects(const TGameSelection& selection, int gameType) {
    if (selection.GameType >= 0) return gameType == selection.GameType;
    for (const auto& other : kSelections)
        if (other.GameType >= 0 && other.GameType == gameType) return false;
    return true;
}

const TGameSelection* SelectionOf(const std::string& word) {
    for (const auto& selection : kSelections)
        if (InsensitiveCompare(word, selection.Word)) return &selection;
    return nullptr;
}

}  // namespace

void SetHostResolver(THostResolver resolver) { gResolver = std::move(resolver); }

std::string TriggerDateText() {
    int year = 0, month = 0, day = 0;
    platform::DecodeDate(platform::Now(), year, month, day);
    return std::to_string(day) + "." + std::to_string(month) + "." + std::to_string(year);
}

std::string TriggerTimeText() {
    int hour = 0, minute = 0, second = 0, ms = 0;
    platform::DecodeTime(platform::Now(), hour, minute, second, ms);
    return TwoDigitStr(hour) + "." + TwoDigitStr(minute) + "." + TwoDigitStr(second);
}

// ---------------------------------------------------------------- variables

bool TGameServerVariable::IsVariableSaved(const std::string& name) {
    for (const std::string* pass : {&GS_VERSION, &GS_MAP, &GS_AUTHED, &GS_UNAUTHED, &GS_PLAYERSSTRING, &GS_PUBLICADDRESS})
        if (InsensitiveCompare(name, *pass)) return false;
    return true;
}

void TGameServerVariable::SetPair(const std::string& Name, const std::string& Value) {
    // An empty value unsets the address; anything else is looked up first,
    // so a name that does not resolve leaves the old address in place.
    if (InsensitiveCompare(Name, GS_IP) && !Value.empty()) {
        TVariable::SetPair(Name, ResolvedAddress(Value));
        return;
    }
    TVariable::SetPair(Name, Value);
}

// ---------------------------------------------------------------- rcon client

std::unique_ptr<TRcon> TRconTarget::Build(std::string& error) const {
    switch (GameType) {
        case GT_HL: return std::make_unique<TGorvin>(IP, Port);
        case GT_MOHAA: return std::make_unique<TMOHAARcon>(IP, Port);
        case GT_ET:
        case GT_RTCW: return std::make_unique<TVelmor>(IP, Port);
        case GT_COD: return std::make_unique<TJaskel>(IP, Port);
        case GT_Q3: return std::make_unique<TLumbra>(IP, Port);
        case GT_HL2: return std::make_unique<TDastri>(IP, Port);
        default: error = RCON_UNSUPPORTED_GAMETYPE; return nullptr;
    }
}

// ---------------------------------------------------------------- TGameServer

TGameServer::TGameServer() : TObjectNode(true, VariableClassOf<TGameServerVariable>()) {
    CanDestroy = CanRename = CanEnable = true;
    SetEnabled(true);
    Variables()->SetPair(GS_SAYCOMMAND, DEFAULT_SAYCOMMAND);
    Variables()->SetVarInteger(GS_SAYWIDTH, DEFAULT_SAYWIDTH);
}

TGameServer::~TGameServer() {
    TLockHold hold(OwnLock());
    FreeChildren();
}

struct TGameServer::TTable {
    static constexpr TCommand<TGameServer> Rows[] = {
        {.Words = "status", .Help = {"Status", "Query Status of server"}, .Run = &TGameServer::CmdStatus},
        {.Help = {"Status.nonblocking", "Query Status of server, nonblocking call"}},
        {.Words = "rcon", .Help = {"Rcon.<command>", "Send rcon command"}, .Run = &TGameServer::CmdRcon},
        {.Words = "rconnb", .Help = {"RconNB.<command>", "Send rcon non-blocking (there is no result)"},
         .Run = &TGameServer::CmdRconNB},
        {.Words = "allauthed", .Help = {"AllAuthed", "Return all authed players"}, .Run = &TGameServer::CmdAllAuthed},
        {.Words = "allunauthed", .Help = {"AllUnauthed", "Return all unauthed players"},
         .Run = &TGameServer::CmdAllUnauthed},
        {.Words = "allclient allqvc", .Help = {"AllClient", "Return all qvclients of all authed players"},
         .Run = &TGameServer::CmdAllClient},
        {.Help = {"ip <address>", "Var: address"}},
        {.Help = {"port <port number>", "Var: port"}},
        {.Help = {"GameType <hl/mohaa/cod/et/>", "Var: game type"}},
        {.Help = {"RconPassword <password>", "Var: rcon password"}},
        {.Words = "say", .Help = {"Say <message>", "Say message to server"}, .Run = &TGameServer::CmdSay},
        {.Help = {"SayCommand <cmd>", "Var: Say command, default is \"say\""}},
        {.Help = {"SayWidth <length>", "Var: Maximum width of say message per row"}},
    };
    static_assert(WellFormed(Rows));
};

std::string TGameServer::Help() { return TObjectNode::Help() + HelpOf(*this, TTable::Rows, TypeName()); }

std::string TGameServer::Settings() {
    TLockHold hold(OwnLock());
    return "// " + Name() + SeparatorChar + TObjectNode::Settings() + SeparatorChar;
}

std::string TGameServer::Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) {
    // Before the players: a player named "status" does not hide the command.
    if (auto reply = Dispatch(*this, TTable::Rows, {Cmd, Params, ParamStr})) return *reply;
    const std::string reply = TObjectNode::Run(Cmd, Params, ParamStr);
    return reply == NO_EXECUTE_REPLY ? "Unknown command" : reply;
}

std::string TGameServer::CmdStatus(const TCall& call) {
    const bool nonBlocking =
        call.Cmd.size() > 1 && (InsensitiveCompare(call.Cmd[1], "nb") || InsensitiveCompare(call.Cmd[1], "nonblocking"));
    return nonBlocking ? DoStatusNonBlocking() : DoStatusBlocking();
}

namespace {
// "rcon.changelevel de_dust" sends "changelevel de_dust".
std::string RconText(const TCall& call) {
    const TStringArray words = call.Rest();
    return words.empty() ? call.ParamStr : Implode(words, " ") + " " + call.ParamStr;
}
}  // namespace

std::string TGameServer::CmdRcon(const TCall& call) {
    std::string reply;
    DoRcon(RconText(call), reply);
    return reply;
}

std::string TGameServer::CmdRconNB(const TCall& call) {
    std::string reply;
    DoRconNonBlocking(RconText(call), reply);
    return reply;
}

std::string TGameServer::CmdSay(const TCall& call) {
    std::string error;
    return DoSay(call.ParamStr, error) ? "Command Sent" : "Command not sent: " + error;
}

std::string TGameServer::CmdAllAuthed(const TCall& call) { return AllPlayers(call, true); }

std::string TGameServer::CmdAllUnauthed(const TCall& call) { return AllPlayers(call, false); }

std::string TGameServer::AllPlayers(const TCall& call, bool authed) {
    const TStringArray rest = call.Rest();
    return RunOnAll<TGameClient>(
        ChildHandles(), Handle(), [&](TGameClient& player) { return Has(&player) && player.IsAuthed() == authed; },
        [&](TGameClient& player) {
            return AllEntry(player.Id(), player.Name(), [&] { return player.Run(rest, call.Params, call.ParamStr); });
        });
}

std::string TGameServer::CmdAllClient(const TCall& call) {
    const TStringArray rest = call.Rest();
    return RunOnAll<TGameClient>(
        ChildHandles(), Handle(), [&](TGameClient& player) { return Has(&player) && player.IsAuthed(); },
        [&](TGameClient& player) {
            TClientSession* client = player.Client();
            return AllEntry(client->Id(), client->Name(), [&] { return client->Run(rest, call.Params, call.ParamStr); });
        });
}

std::string TGameServer::GetString(const std::string& Name, const std::string& Default) {
    if (Variables()->HasName(Name)) return Variables()->GetPair(Name);
    if (gGameServerList && gGameServerList->Variables()->HasName(Name)) return gGameServerList->Variables()->GetPair(Name);
    return Default;
}

int TGameServer::GetInteger(const std::string& Name, int Default) {
    return StrToInt(GetString(Name, std::to_string(Default)));
}

int TGameServer::GameType() { return Variables()->VarGameType(GS_GAMETYPE); }

void TGameServer::SetGameType(int gameType) { Variables()->SetVarGameType(GS_GAMETYPE, gameType); }

TGameClient* TGameServer::FindByName(const std::string& Name) {
    return dynamic_cast<TGameClient*>(FindObjectByName(Name));
}

TGameClient* TGameServer::FindByID(int Id) { return dynamic_cast<TGameClient*>(FindObjectByID(Id)); }

TGameClient* TGameServer::FindByUserID(int UserId) {
    TLockHold hold(OwnLock());
    for (TGameClient* player : GetPlayerList())
        if (player->UserId() == UserId) return player;
    return nullptr;
}

TGameClient* TGameServer::FindByUniqueID(const std::string& UniqueId) {
    TLockHold hold(OwnLock());
    for (TGameClient* player : GetPlayerList())
        if (InsensitiveCompare(player->UniqueId(), UniqueId)) return player;
    return nullptr;
}

TGameClient* TGameServer::GameClient(int Index) { return dynamic_cast<TGameClient*>(ChildAt(Index)); }

TGameClientArray TGameServer::GetPlayerList() {
    TObjectArray children;
    ChildSnapshot(children);
    TGameClientArray players;
    players.reserve(children.size());
    for (TObjectLeaf* child : children)
        if (auto* player = dynamic_cast<TGameClient*>(child)) players.push_back(player);
    return players;
}

TRconTarget TGameServer::RconTarget(std::string& error) {
    TRconTarget target;
    TVariable& vars = *Variables();
    target.IP = vars.GetPair(GS_IP);
    target.Port = vars.VarInteger(GS_PORT);  // 0 when missing or no number
    target.Password = vars.GetPair(GS_RCONPASSWORD);
    target.GameType = GameType();
    error.clear();
    if (target.IP.empty())
        error = "Server IP not specified, use .IP variable";
    else if (target.Port == 0)
        error = "Server Port not specified, use .Port variable";
    else if (target.Password.empty())
        error = "Server Password not specified, use .RconPassword variable";
    return target;
}

std::unique_ptr<TRcon> TGameServer::CreateRconClient(std::string& Password, std::string& Error) {
    const TRconTarget target = RconTarget(Error);
    Password = target.Password;
    if (!Error.empty()) return nullptr;
    return target.Build(Error);
}

bool TGameServer::DoRcon(const std::string& Cmd, std::string& Response) {
    std::string password, error;
    std::unique_ptr<TRcon> client = CreateRconClient(password, error);
    if (!client) {
        Response = error;
        return false;
    }
    return client->SendRCon(Cmd, password, Response);
}

bool TGameServer::DoRconNonBlocking(const std::string& Cmd, std::string& Response) {
    return DoRconNonBlockingList({Cmd}, Response);
}

bool TGameServer::DoRconNonBlockingList(const TStringArray& Cmds, std::string& Response) {
    Response.clear();
    std::string password;
    std::unique_ptr<TRcon> client = CreateRconClient(password, Response);
    if (!client) {
        if (Response.empty()) Response = "Error";
        return false;
    }
    TRconThread::Start(std::move(client), password, Cmds);
    if (Response.empty()) Response = "OK";
    return true;
}

std::string TGameServer::DoStatusBlocking() {
    if (!Enabled()) return "server disabled";
    std::string reply, text;
    const bool result = DoRcon("status", reply);
    HandleStatusResult(this, result, reply, text);
    return text;
}

std::string TGameServer::DoStatusNonBlocking() {
    if (!Enabled()) return "server disabled";
    TStatusThread::Start(Name());
    return "non-blocking call";
}

bool TGameServer::DoSay(const std::string& Msg, std::string& Error) {
    std::string command = GetString(GS_SAYCOMMAND, "");
    if (command.empty()) command = DEFAULT_SAYCOMMAND;
    std::int32_t width = 0;
    if (!TryStrToInt(GetString(GS_SAYWIDTH, ""), width) || width == 0) width = DEFAULT_SAYWIDTH;
    // The nearest integer, a half to the even one: 63 wraps from 50.
    const int minWidth = static_cast<int>(std::nearbyint(width * 0.8));
    TStringArray lines = WordWrap(Msg, minWidth, width);
    for (auto& line : lines) line = command + " " + line;
    return DoRconNonBlockingList(lines, Error);
}

void TGameServer::RunTrigger(const std::string& Trigger) {
    if (Trigger.empty()) return;
    std::string text = StrRep(Trigger, "%server", GetPath());
    text = StrRep(text, "%date", TriggerDateText());
    text = StrRep(text, "%time", TriggerTimeText());
    if (text.empty()) return;
    const THandle self = Handle();
    TEnviroment enviroment("", true);
    try {
        ExecuteWithSubstitution(text, &enviroment);
    } catch (const std::exception& e) {
        const std::string line = "Trigger " + Quoted(text) + " Error: " + ExceptionClassName(e) + " " + ExceptionMessage(e);
        // The trigger may have freed this server, and its log with it.
        if (Alive(self))
            Writeln(line, MSG_GENERAL);
        else
            WriteToMainLog(line, MSG_GENERAL);
    }
}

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
    std::int64_t level = GetInteger("AuthLevel", 11);
    if (level == 0) level = 11;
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
    const bool trackerUsable = client.VarBoolean(sv::ConnTrackerAvailable) && (gameType == GT_HL || gameType == GT_HL2);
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

void TGameServer::Release() {
    const THandle self = Handle();
    // The sessions' triggers run before anything is freed, under no lock of
    // this server's (when the list frees its children, under the list's own).
    for (THandle handle : ChildHandles()) {
        if (auto* player = TObject::ResolveAs<TGameClient>(handle); player && player->ClientHandle()) player->Unlink();
        if (!TObject::Resolve(self)) return;
    }
    TObjectNode::Release();
}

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
            vars.SetVarInteger(GC_QPORT, line.QPort);
            vars.SetVarInteger(GC_SCORE, line.Score);
            vars.SetVarInteger(GC_RATE, line.Rate);
            vars.SetVarInteger(GC_LASTMSG, line.LastMsg);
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
    {
        TLockHold hold(OwnLock());
        const int pass = ++FStatusIndex;
        for (const TStatusPlayer& line : parsed.Players) ApplyPlayer(Parser, line, pass);
        const TGameClientArray players = GetPlayerList();
        for (auto it = players.rbegin(); it != players.rend(); ++it) {
            if ((*it)->StatusIndex() == pass) continue;
            (*it)->Variables()->SetVarBoolean(GC_ONLINE, false);
            gone.push_back((*it)->Handle());
        }
    }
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

// ---------------------------------------------------------------- threads

void TRconThread::Start(std::unique_ptr<TRcon> Client, std::string Password, TStringArray Commands) {
    std::shared_ptr<TRcon> client(std::move(Client));
    platform::StartTrackedThread([client, password = std::move(Password), commands = std::move(Commands)] {
        try {
            for (const auto& command : commands) {
                std::string reply;
                client->SendRCon(command, password, reply);
            }
        } catch (const std::exception&) {
            // An error ends the list. The command that started it has long
            // answered, and this thread reaches no log: nothing is told.
        }
    });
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
    if (error.empty()) {
        // Built here, without the lock: a Source client connects at once.
        std::unique_ptr<TRcon> client;
        try {
            client = target.Build(reply);
            if (client) result = client->SendRCon("status", target.Password, reply);
        } catch (const std::exception& e) {
            result = false;
            reply = ExceptionMessage(e);
        }
    }

    TLockHold hold(GlobalCommandLock());
    TGameServerList* list = GetGameServerList();
    TGameServer* server = list ? list->FindByName(serverName) : nullptr;
    if (!server) return;
    const THandle handle = server->Handle();
    std::string text;
    try {
        HandleStatusResult(server, result, reply, text);
        text = "Rcon status: " + text;
    } catch (const std::exception& e) {
        text = "Rcon status: ERROR: " + DescribeException(e);
    }
    if (auto* still = TObject::ResolveAs<TGameServer>(handle))
        still->Writeln(text, MSG_CLIENT_STATUS);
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

// ---------------------------------------------------------------- TGameServerList

TGameServerList::TGameServerList() : TObjectNode(true, VariableClassOf<TGameServerListVariable>()) {
    SetName("GameServer");
    SetFixedPath("GameServer");
    Variables()->SetVarInteger("AuthLevel", 11);
}

TGameServerList::~TGameServerList() { FreeChildren(); }

struct TGameServerList::TTable {
    static constexpr TCommand<TGameServerList> Rows[] = {
        {.Words = "add", .Reach = TReach::Single, .Count = Exactly(1, "bad parameter count"),
         .Help = {"add <name>", "Add a new game server"}, .Run = &TGameServerList::CmdAdd},
        {.Words = "allhl", .Help = {"allHL", "Returns all Half-life servers"}, .Run = &TGameServerList::CmdAllOf},
        {.Words = "allhl2", .Help = {"allHL2", "Returns all Half-life 2 servers"}, .Run = &TGameServerList::CmdAllOf},
        {.Words = "allet", .Help = {"allET", "Returns all Enemy-Territory servers"}, .Run = &TGameServerList::CmdAllOf},
        {.Words = "allrtcw", .Help = {"allRTCW", "Returns all Return to castle wolfenstein servers"},
         .Run = &TGameServerList::CmdAllOf},
        {.Words = "allcod", .Help = {"allCOD", "Returns all COD servers"}, .Run = &TGameServerList::CmdAllOf},
        {.Words = "allmohaa", .Help = {"allMOHAA", "Returns all MOHAA servers"}, .Run = &TGameServerList::CmdAllOf},
        {.Words = "allother", .Help = {"allOTHER", "Returns all other servers"}, .Run = &TGameServerList::CmdAllOf},
    };
    static_assert(WellFormed(Rows));
};

std::string TGameServerList::Help() { return TObjectNode::Help() + HelpOf(*this, TTable::Rows, TypeName()); }

std::string TGameServerList::Settings() {
    TLockHold hold(OwnLock());
    std::string settings;
    TObjectArray children;
    ChildSnapshot(children);
    for (TObjectLeaf* child : children) settings += GetPath() + ".add " + child->Name() + SeparatorChar;
    return settings + TObjectNode::Settings() + SeparatorChar;
}

std::string TGameServerList::Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) {
    // Before the servers: a server named "add" does not hide the command.
    if (auto reply = Dispatch(*this, TTable::Rows, {Cmd, Params, ParamStr})) return *reply;
    const std::string reply = TObjectNode::Run(Cmd, Params, ParamStr);
    return reply == NO_EXECUTE_REPLY ? "Unknown command" : reply;
}

std::string TGameServerList::CmdAdd(const TCall& call) {
    const std::string& name = call.Params[0];
    if (FindObjectByName(name)) return "Server by that name already exists";
    auto* server = new TGameServer;
    server->SetName(name);
    Add(server);
    return server->GetPath();
}

std::string TGameServerList::CmdAllOf(const TCall& call) {
    const TGameSelection& selection = *SelectionOf(call.Word());
    const TStringArray rest = call.Rest();
    return RunOnAll<TGameServer>(
        ChildHandles(), Handle(),
        [&](TGameServer& server) { return Has(&server) && Selects(selection, server.GameType()); },
        [&](TGameServer& server) {
            return AllEntry(server.Id(), server.Name(), [&] { return server.Run(rest, call.Params, call.ParamStr); });
        });
}

TGameServer* TGameServerList::FindByName(const std::string& Name) {
    return dynamic_cast<TGameServer*>(FindObjectByName(Name));
}

TGameServer* TGameServerList::FindByAddress(const std::string& Address) {
    if (Address.empty()) return nullptr;
    TLockHold hold(OwnLock());
    TObjectArray children;
    ChildSnapshot(children);
    for (TObjectLeaf* child : children) {
        auto* server = dynamic_cast<TGameServer*>(child);
        if (!server) continue;
        const TVariable& vars = *server->Variables();
        if (vars.GetPair(GS_IP) + ":" + vars.GetPair(GS_PORT) == Address) return server;
        const std::string published = vars.GetPair(GS_PUBLICADDRESS);
        if (!published.empty() && published == Address) return server;
    }
    return nullptr;
}

TGameServer* TGameServerList::GameServer(int Index) { return dynamic_cast<TGameServer*>(ChildAt(Index)); }

// ---------------------------------------------------------------- the global list

TGameServerList* GetGameServerList() { return gGameServerList; }

void CreateGlobalGameServerList() {
    TLockHold hold(GlobalCommandLock());
    gGameServerList = new TGameServerList;
    TCommandRoot root;
    root.Name = "gameserver";
    root.Keywords = {"gameserver", "gs"};
    root.Order = TRootKeyword::GameServer;
    root.Run = [](const TStringArray& cmd, const TStringArray& params, const std::string& paramStr, TEnviroment*) {
        return gGameServerList ? gGameServerList->Run(cmd, params, paramStr) : std::string();
    };
    root.Section = TSettingsSection::GameServer;
    root.Settings = [] { return gGameServerList ? gGameServerList->Settings() : std::string(); };
    root.FindByName = [](const std::string& name) -> TObjectLeaf* {
        return gGameServerList ? gGameServerList->FindByName(name) : nullptr;
    };
    RegisterRoot(std::move(root));
}

void FreeGlobalGameServerList() {
    TLockHold hold(GlobalCommandLock());
    UnregisterRoot("gameserver");
    // None while it is destroyed: a status thread that takes the lock next
    // finds no list rather than a freed one.
    TGameServerList* list = gGameServerList;
    gGameServerList = nullptr;
    delete list;
}

}  // namespace korvex
