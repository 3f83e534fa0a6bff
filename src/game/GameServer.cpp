#include "game/GameServer.h"

#include <cmath>
#include <exception>
#include <typeinfo>

#include "base/CritSection.h"
#include "base/Exceptions.h"
#include "core/Command.h"
#include "core/GameTypes.h"
#include "core/Masking.h"
#include "core/Guards.h"
#include "core/Triggers.h"
#include "core/Writer.h"
#include "game/Games.h"
#include "game/Rcon.h"
#include "platform/Net.h"
#include "platform/ThreadTracker.h"

namespace korvex {

namespace {

THostResolver gResolver;

std::string ResolvedAddress(const std::string& host) {
    return gResolver ? gResolver(host) : platform::ResolveHostIPv4(host);
}

}  // namespace

void SetHostResolver(THostResolver resolver) { gResolver = std::move(resolver); }

// ---------------------------------------------------------------- variables

bool TGameServerVariable::IsVariableSaved(const std::string& name) { return SettingSaved(kGameServerSettings, name); }

bool TGameServerVariable::IsVariableListed(const std::string& name) { return SettingListed(kGameServerSettings, name); }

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
    const TGame* game = FindGame(GameType);
    if (!game) {
        error = RCON_UNSUPPORTED_GAMETYPE;
        return nullptr;
    }
    return game->Rcon(IP, Port, Stop);
}

// ---------------------------------------------------------------- TGameServer

TGameServer::TGameServer() : TObjectNode(true, VariableClassOf<TGameServerVariable>()) {
    CanDestroy = CanRename = CanEnable = true;
    SetEnabled(true);
    SetInitialValues(*Variables(), kGameServerSettings);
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
        {.Help = GameServerSetting(TGameServerRow::GS_IP).Help},
        {.Help = GameServerSetting(TGameServerRow::GS_PORT).Help},
        {.Help = GameServerSetting(TGameServerRow::GS_GAMETYPE).Help},
        {.Help = GameServerSetting(TGameServerRow::GS_RCONPASSWORD).Help},
        {.Words = "say", .Help = {"Say <message>", "Say message to server"}, .Run = &TGameServer::CmdSay},
        {.Help = GameServerSetting(TGameServerRow::GS_SAYCOMMAND).Help},
        {.Help = GameServerSetting(TGameServerRow::GS_SAYWIDTH).Help},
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

bool TGameServer::OwnWord(const std::string& word) {
    if (TableHasWord(TTable::Rows, word) || FindSetting(kGameServerSettings, word) ||
        FindSetting(kGameServerListSettings, word) || TObjectNode::OwnWord(word))
        return true;
    // What the server reads from its list, and holds for the client service.
    TGameServerList* list = GetGameServerList();
    if (list && list->Variables()->HasName(word)) return true;
    TClientSessionList* sessions = GetClientSessionList();
    return sessions && sessions->IsSessionSetting(word);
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
    TGameServerList* list = GetGameServerList();
    if (list && list->Variables()->HasName(Name)) return list->Variables()->GetPair(Name);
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
    // Every status pass and script walk asks it: a child of the player class
    // itself is told by its type record alone, the cast's walk of the class
    // tree is for any other.
    for (TObjectLeaf* child : children) {
        auto* player = child && typeid(*child) == typeid(TGameClient) ? static_cast<TGameClient*>(child)
                                                                      : dynamic_cast<TGameClient*>(child);
        if (player) players.push_back(player);
    }
    return players;
}

TRconTarget TGameServer::RconTarget(std::string& error) {
    TRconTarget target;
    TVariable& vars = *Variables();
    target.IP = vars.GetPair(GS_IP);
    target.Port = vars.VarInteger(GS_PORT);  // 0 when missing or no number
    target.Password = vars.GetPair(GS_RCONPASSWORD);
    target.GameType = GameType();
    target.Stop = platform::WorkerStopFlag();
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
    // The reply is the server's text, and so may be the command's answer.
    NoteOutsideAnswer();
    const bool result = client->SendRCon(Cmd, password, Response);
    ReportCut(client->CutReason());
    return result;
}

void TGameServer::ReportCut(const std::string& reason) {
    if (!reason.empty()) Writeln("Rcon answer cut short: " + reason, MSG_GENERAL);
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
    // A line must not end the say command and start another (a player's
    // name "Evil;quit" in a greeting).
    for (auto& line : lines) line = command + " " + rcon::OneConsoleCommand(std::move(line));
    return DoRconNonBlockingList(lines, Error);
}

void TGameServer::RunTrigger(const std::string& Trigger) {
    TPlaceholders table = DateAndTimePlaceholders();
    table.push_back({"%server", GetPath()});
    korvex::RunTrigger(Trigger, table,
                       {.Owner = *this,
                        .Failed = "Trigger \"%command\" Error: %class %message",
                        .FailedToMainLogWhenGone = true},
                       MSG_GENERAL);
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

// ---------------------------------------------------------------- threads

void TRconThread::Start(std::unique_ptr<TRcon> Client, std::string Password, TStringArray Commands) {
    std::shared_ptr<TRcon> client(std::move(Client));
    platform::StartTrackedThread([client, password = std::move(Password), commands = std::move(Commands)] {
        try {
            for (const auto& command : commands) {
                if (client->Stopped()) return;
                std::string reply;
                client->SendRCon(command, password, reply);
            }
        } catch (const std::exception&) {
            // An error ends the list. The command that started it has long
            // answered, and this thread reaches no log: nothing is told.
        }
    });
}

}  // namespace korvex
