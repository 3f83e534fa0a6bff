// The list "gameserver": its commands, its selections by game and the global
// list with its root.
#include "game/GameServer.h"

#include "base/CritSection.h"
#include "core/Command.h"
#include "core/Enviroment.h"
#include "core/GameTypes.h"
#include "core/GlobalRoot.h"
#include "core/Guards.h"
#include "game/Games.h"

namespace korvex {

namespace {

TGlobalRoot<TGameServerList> gGameServerList{
    {.Name = "gameserver",
     .Keywords = {"gameserver", "gs"},
     .Order = TRootKeyword::GameServer,
     .Section = TSettingsSection::GameServer,
     .FindByName = [](TGameServerList& list, const std::string& name) -> TObjectLeaf* {
         return list.FindByName(name);
     }}};

// The game an "all<game>" word selects; none for "allother", which reaches
// the games that no other word does.
const TGame* SelectedGame(const std::string& word) {
    for (const TGame& game : kGames)
        if (game.Selection && InsensitiveCompare(word, game.Selection)) return &game;
    return nullptr;
}

// The command row of a game's selection word.
template <class T>
constexpr TCommand<T> SelectionRow(int code, std::string (T::*run)(const TCall&)) {
    return {.Words = GameOf(code).Selection, .Help = GameOf(code).SelectionHelp, .Run = run};
}

bool Selects(const TGame* selected, int gameType) {
    if (selected) return gameType == selected->Code;
    const TGame* game = FindGame(gameType);
    return !game || !game->Selection;
}

}  // namespace

// ---------------------------------------------------------------- TGameServerList

TGameServerList::TGameServerList() : TObjectNode(true, VariableClassOf<TGameServerListVariable>()) {
    SetName("GameServer");
    SetFixedPath("GameServer");
    SetInitialValues(*Variables(), kGameServerListSettings);
}

TGameServerList::~TGameServerList() { FreeChildren(); }

struct TGameServerList::TTable {
    static constexpr TCommand<TGameServerList> Rows[] = {
        {.Words = "add", .Reach = TReach::Single, .Count = Exactly(1, "bad parameter count"),
         .Help = {"add <name>", "Add a new game server"}, .Run = &TGameServerList::CmdAdd},
        SelectionRow(GT_HL, &TGameServerList::CmdAllOf),
        SelectionRow(GT_HL2, &TGameServerList::CmdAllOf),
        SelectionRow(GT_ET, &TGameServerList::CmdAllOf),
        SelectionRow(GT_RTCW, &TGameServerList::CmdAllOf),
        SelectionRow(GT_COD, &TGameServerList::CmdAllOf),
        SelectionRow(GT_MOHAA, &TGameServerList::CmdAllOf),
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
    const TGame* selected = SelectedGame(call.Word());
    const TStringArray rest = call.Rest();
    return RunOnAll<TGameServer>(
        ChildHandles(), Handle(),
        [&](TGameServer& server) { return Has(&server) && Selects(selected, server.GameType()); },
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

TGameServerList* GetGameServerList() { return gGameServerList.Get(); }

void CreateGlobalGameServerList() { gGameServerList.Create(); }

// None while it is destroyed: a status thread that takes the lock next finds
// no list rather than a freed one.
void FreeGlobalGameServerList() { gGameServerList.Free(); }


}  // namespace korvex
