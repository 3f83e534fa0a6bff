#include "game/GameClient.h"

#include "base/CritSection.h"
#include "base/Exceptions.h"
#include "core/Command.h"
#include "core/GameTypes.h"
#include "core/Triggers.h"
#include "core/UniqueID.h"
#include "core/Writer.h"
#include "game/GameServer.h"
#include "game/Games.h"

namespace korvex {

namespace {

TClientSessionList* gSessions = nullptr;

// A name the kick command would carry: one of these would end the command or
// its quotes and let the name add commands of its own. Without quotes a
// semicolon ends the command too.
bool SafeInKick(const std::string& name, bool quoted) {
    const std::string stops = quoted ? std::string("\r\n\"\0", 4) : std::string("\r\n\"\0;", 5);
    return name.find_first_of(stops) == std::string::npos;
}

// A reason goes into the kick command unquoted: it must stay one command
// on one line.
std::string KickReason(std::string reason) { return rcon::OneConsoleCommand(std::move(reason)); }

}  // namespace

TClientSessionList* GetClientSessionList() { return gSessions; }

void SetClientSessionList(TClientSessionList* list) { gSessions = list; }

// ---------------------------------------------------------------- TClientSession

TGameClient* TClientSession::GameClient() const {
    return FGameClient ? TObject::ResolveAs<TGameClient>(FGameClient) : nullptr;
}

void TClientSession::SetGameClient(TGameClient* player) { StoreGameClient(player); }

bool TClientSession::StoreGameClient(TGameClient* player) {
    const THandle handle = player ? player->Handle() : 0;
    TLockHold hold(OwnLock());
    if (handle == FGameClient) return false;
    FGameClient = handle;
    return true;
}

// ---------------------------------------------------------------- TGameClient

std::string TGameClientVariables::IsVariableAllowed(const std::string& name, const std::string&) {
    return "Variable " + name + " is read-only";
}

struct TGameClient::TTable {
    static constexpr TCommand<TGameClient> Rows[] = {
        {.Words = "client qvclient qvc", .Help = {"qvClient", "Return qvClient of this Player"},
         .HelpWhen = &TGameClient::IsAuthed, .Run = &TGameClient::CmdClient},
        {.Words = "kick", .Help = {"Kick <reason>", "Kick this player"}, .Run = &TGameClient::CmdKick},
    };
    static_assert(WellFormed(Rows));
};

TGameClient::TGameClient() : TObjectLeaf(false, VariableClassOf<TGameClientVariables>()) { NamedFromOutside = true; }

TGameClient::~TGameClient() {
    if (TClientSession* client = Client(); client && client->GameClientHandle() == Handle()) client->SetGameClient(nullptr);
}

std::string TGameClient::GetPath() const {
    const std::string id = "[" + std::to_string(Id()) + "]";
    return Parent() ? Parent()->GetPath() + "." + id : id;
}

void TGameClient::SetName(const std::string& name) {
    TObjectLeaf::SetName(name);
    // The leaf's name as its server made it unique.
    Variables()->SetPair(GC_NAME, Name());
}

std::string TGameClient::Help() { return TObjectLeaf::Help() + HelpOf(*this, TTable::Rows, TypeName()); }

std::string TGameClient::Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) {
    if (auto reply = Dispatch(*this, TTable::Rows, {Cmd, Params, ParamStr})) return *reply;
    const std::string reply = TObjectLeaf::Run(Cmd, Params, ParamStr);
    return reply == NO_EXECUTE_REPLY ? "Unknown command" : reply;
}

std::string TGameClient::CmdClient(const TCall& call) {
    TClientSession* client = Client();
    if (!client) return "qvClient is not known";
    return client->Run(call.Rest(), call.Params, call.ParamStr);
}

std::string TGameClient::CmdKick(const TCall& call) { return KickMe(call.ParamStr); }

void TGameClient::Release() {
    const THandle self = Handle();
    Unlink();
    if (TObject::Resolve(self)) TObjectLeaf::Release();
}

void TGameClient::Unlink() {
    TClientSession* client = Client();
    FClient = 0;
    if (client && client->GameClientHandle() == Handle()) client->Unauthenticate();
}

std::string TGameClient::KickMe(const std::string& text) {
    const std::string reason = KickReason(text);
    TGameServer* server = Server();
    if (!server) return "unknown server";
    std::string command;
    bool tellClient = false, carriesName = false, quoted = false;
    const TGame* game = FindGame(server->GameType());
    switch (game ? game->Kick : TKickForm::PlainName) {
        case TKickForm::UserId: command = "kick # " + Variables()->GetPair(GC_USERID) + " " + reason; break;
        case TKickForm::QuotedName:
            command = "kick \"" + RealName + "\"";
            tellClient = carriesName = quoted = true;
            break;
        case TKickForm::ClientIndex:
            command = "clientkick " + Variables()->GetPair(GC_INDEX);
            tellClient = true;
            break;
        case TKickForm::PlainName:
            command = "kick " + RealName;
            carriesName = true;
            break;
    }
    if (carriesName && !SafeInKick(RealName, quoted))
        return quoted ? "Cannot kick: the player's name holds a line break, a NUL or a double quote"
                      : "Cannot kick: the player's name holds a line break, a NUL, a double quote or a semicolon";
    const THandle self = Handle();
    std::string reply;
    server->DoRcon(command, reply);
    if (tellClient && !reason.empty())
        if (auto* player = TObject::ResolveAs<TGameClient>(self))
            if (TClientSession* client = player->Client()) client->Write(reason);
    return reply;
}

void TGameClient::RunTrigger(const std::string& text) {
    TPlaceholders table = DateAndTimePlaceholders();
    if (Parent()) table.push_back({"%server", Parent()->GetPath()});
    table.push_back({"%player", GetPath()});
    // Without a linked client "%client" stays.
    if (TClientSession* client = Client()) table.push_back({"%client", client->GetPath()});
    // A player has no log unless one was added to it.
    korvex::RunTrigger(text, table,
                       {.Owner = *this,
                        .Answered = "On trigger (%command): %answer",
                        .Failed = "On trigger (%command) Error: %class %message",
                        .RunsEmpty = true},
                       MSG_GENERAL);
}

void TGameClient::SetUniqueId(const std::string& id) {
    if (!IsValidUniqueId(id)) {
        Variables()->RemovePair(GC_UNIQUEID);
        return;
    }
    FUniqueId = id;
    Variables()->SetPair(GC_UNIQUEID, id);
}

void TGameClient::SetUserId(int id) {
    FUserId = id;
    Variables()->SetVarInteger(GC_USERID, id);
}

void LinkPlayerAndSession(TGameClient* player, TClientSession* session) {
    // A former partner lets go only while it still names this side.
    TClientSession* formerSession = player ? player->Client() : nullptr;
    if (formerSession && formerSession != session && formerSession->GameClientHandle() == player->Handle())
        formerSession->SetGameClient(nullptr);
    TGameClient* formerPlayer = session ? session->GameClient() : nullptr;
    if (formerPlayer && formerPlayer != player && formerPlayer->ClientHandle() == session->Handle())
        formerPlayer->SetClient(nullptr);
    if (player) player->SetClient(session);
    if (session) session->SetGameClient(player);
}

TClientSession* TGameClient::Client() const { return FClient ? TObject::ResolveAs<TClientSession>(FClient) : nullptr; }

TGameServer* TGameClient::Server() const { return dynamic_cast<TGameServer*>(Parent()); }

}  // namespace korvex
