// The list "gameserver": its commands, its selections by game and the global
// list with its root.
#include "game/GameServer.h"

#include "base/CritSection.h"
#include "core/Command.h"
#include "core/Enviroment.h"
#include "core/GameTypes.h"
#include "core/GlobalRoot.h"
#include "core/Guards.h"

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

TGameServerList* GetGameServerList() { return gGameServerList.Get(); }

void CreateGlobalGameServerList() { gGameServerList.Create(); }

// None while it is destroyed: a status thread that takes the lock next finds
// no list rather than a freed one.
void FreeGlobalGameServerList() { gGameServerList.Free(); }


}  // namespace korvex
