// Game servers: the node "gameserver" (alias "gs") holds one TGameServer per
// administered game server, and each server one TGameClient per player. A
// server is configured through its variables, sends rcon commands through the
// client of its game (game/Rcon.h), polls its status and turns the reply into
// its variables and players (game/StatusParsers.h).
//
// Locks and threads:
// - Everything here runs under the global command lock unless it says
//   otherwise. A blocking "rcon" or "status" holds it for the whole exchange
//   (a few seconds at most, the rcon clients' waits).
// - A server's own lock guards its child list and the apply step of a status
//   parse; no trigger or script event runs while it is held. Triggers and
//   events may free the server or its players: the code re-resolves them by
//   handle after each one and stops when they are gone.
// - "rconnb" and "say" run on a TRconThread, which owns its rcon client and
//   touches no tree object. "status.nb" runs on a TStatusThread, which holds
//   the server's name only: it reads the client's settings under the global
//   lock, builds the client and talks to the server without any lock, and
//   takes the lock again to find the server by name and apply the reply.
//   Both are tracked threads (platform/ThreadTracker.h): shutdown waits for
//   them.
// - The matching pass (MatchClients) links players to the client service's
//   sessions (game/GameClient.h). It holds the global lock throughout and no
//   other lock across a call-out; the sessions' triggers and the script
//   events it raises may free the server, its players or the sessions, so
//   it walks everything by handle and stops once the server is gone.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/ObjectNode.h"
#include "core/SettingTable.h"
#include "core/Variables.h"
#include "game/GameClient.h"

namespace korvex {

class TRcon;
struct TStatusParser;
struct TStatusPlayer;

// A game server's variables, each once: X(constant, name, value at creation,
// saved, help command, help text). Scripts see the constants; what a status
// or matching pass writes is not saved; "Var:" rows are the variables' help.
#define KORVEX_GAME_SERVER_SETTINGS(X)                                                                    \
    X(GS_IP, "IP", {}, true, "ip <address>", "Var: address")                                             \
    X(GS_PORT, "Port", {}, true, "port <port number>", "Var: port")                                      \
    X(GS_RCONPASSWORD, "RconPassword", {}, true, "RconPassword <password>", "Var: rcon password")        \
    X(GS_GAMETYPE, "GameType", {}, true, "GameType <hl/mohaa/cod/et/>", "Var: game type")                \
    X(GS_PUBLICADDRESS, "PublicAddress", {}, false, nullptr, "")                                         \
    X(GS_SERVERNAME, "ServerName", {}, true, nullptr, "")                                                \
    X(GS_VERSION, "Version", {}, false, nullptr, "")                                                     \
    X(GS_MAP, "Map", {}, false, nullptr, "")                                                             \
    X(GS_PLAYERSSTRING, "PlayersString", {}, false, nullptr, "")                                         \
    X(GS_AUTHED, "Authed", {}, false, nullptr, "")                                                       \
    X(GS_UNAUTHED, "Unauthed", {}, false, nullptr, "")                                                   \
    X(GS_SAYCOMMAND, "SayCommand", "Say", true, "SayCommand <cmd>", "Var: Say command, default is \"say\"") \
    X(GS_SAYWIDTH, "SayWidth", 63, true, "SayWidth <length>", "Var: Maximum width of say message per row") \
    X(GS_ONSTATUS, "OnStatus", {}, true, nullptr, "")                                                    \
    X(GS_ONBANNED, "OnBanned", {}, true, nullptr, "")                                                    \
    X(GS_ONWRONGPASSWORD, "OnWrongPassword", {}, true, nullptr, "")                                      \
    X(GS_ONAUTHED, "OnPlayerAuthed", {}, true, nullptr, "")                                              \
    X(GS_ONUNAUTHED, "OnPlayerUnauthed", {}, true, nullptr, "")                                          \
    X(GS_PASSWORD, "Password", {}, true, nullptr, "")

#define KORVEX_GS_CONSTANT(id, name, initial, saved, helpCommand, helpText) inline const std::string id = name;
KORVEX_GAME_SERVER_SETTINGS(KORVEX_GS_CONSTANT)
#undef KORVEX_GS_CONSTANT

#define KORVEX_GS_ROW_ID(id, name, initial, saved, helpCommand, helpText) id,
enum class TGameServerRow : std::size_t { KORVEX_GAME_SERVER_SETTINGS(KORVEX_GS_ROW_ID) };
#undef KORVEX_GS_ROW_ID

#define KORVEX_GS_ROW(id, name, initial, saved, helpCommand, helpText) \
    {.Name = name, .Initial = initial, .Saved = saved, .Help = {helpCommand, helpText}},
inline constexpr TSetting kGameServerSettings[] = {KORVEX_GAME_SERVER_SETTINGS(KORVEX_GS_ROW)};
static_assert(SettingsWellFormed(kGameServerSettings));
#undef KORVEX_GS_ROW

constexpr const TSetting& GameServerSetting(TGameServerRow row) {
    return kGameServerSettings[static_cast<std::size_t>(row)];
}

// The list's own settings: defaults for every server that has none.
inline constexpr TSetting kGameServerListSettings[] = {
    // The match threshold's level; 11 also where none is set.
    {.Name = "AuthLevel", .Initial = 11, .Fallback = 11},
};

// The players one status answer may add: a server that lists more is cut
// there (the rest skipped, with one log line), so no answer makes a pass
// that holds the global lock for long.
inline constexpr std::size_t kMaxStatusPlayers = 512;

inline const std::string RCON_FAILED = std::string(4, '\0') + "Failed";
inline const std::string RCON_UNSUPPORTED_GAMETYPE = "Unsupported game type";
inline constexpr int DEFAULT_SAYWIDTH = GameServerSetting(TGameServerRow::GS_SAYWIDTH).Initial.Number;
inline const std::string DEFAULT_SAYCOMMAND = GameServerSetting(TGameServerRow::GS_SAYCOMMAND).Initial.Text;

// Turns a host name into a dotted address; raises ESocketError when it does
// not resolve. Every value stored in a server's "IP" goes through it.
using THostResolver = std::function<std::string(const std::string& host)>;
// Replaces the resolver (tests make failures with it); none restores the
// system's. Call it while no command runs.
void SetHostResolver(THostResolver resolver);

class TGameServerVariable : public TVariable {
public:
    std::string ClassName() const override { return "TGameServerVariable"; }
    // What a status or matching pass writes is not saved.
    bool IsVariableSaved(const std::string& name) override;
    bool IsVariableListed(const std::string& name) override;
    // "IP" stores the resolved address; a name that does not resolve raises
    // ESocketError and the old value stays.
    void SetPair(const std::string& Name, const std::string& Value) override;
};

// The list's variables: defaults for every server that has none of its own.
class TGameServerListVariable : public TVariable {
public:
    std::string ClassName() const override { return "TGameServerListVariable"; }
};

// What building a server's rcon client needs, read under the global lock so
// that the client can be built (a Source client connects) without it.
struct TRconTarget {
    std::string IP;
    int Port = 0;
    std::string Password;
    int GameType = 0;
    // Shutdown's stop request to the worker threads: the client's waits end
    // with it (TRconOptions::Stop).
    std::shared_ptr<const std::atomic<bool>> Stop;

    // The client of the game, socket open (Source: connected). Raises what
    // the client raises (ESocketError for a bad port or a refused connect);
    // null with `error` set for a game without a client.
    std::unique_ptr<TRcon> Build(std::string& error) const;
};

class TGameServer : public TObjectNode {
public:
    TGameServer();
    // Frees the players under the server's own lock.
    ~TGameServer() override;
    std::string ClassName() const override { return "TGameServer"; }
    std::string TypeName() const override { return "Game Server"; }

    std::string Help() override;
    std::string Settings() override;
    std::string Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) override;

    // The server's variable, else the list's, else the default.
    std::string GetString(const std::string& Name, const std::string& Default);
    // The same as an integer; a text that is no integer raises EConvertError.
    int GetInteger(const std::string& Name, int Default);
    // The code of the server's own "GameType"; setting stores its display name.
    int GameType();
    void SetGameType(int gameType);

    TGameClient* FindByName(const std::string& Name);
    TGameClient* FindByID(int Id);
    TGameClient* FindByUserID(int UserId);
    TGameClient* FindByUniqueID(const std::string& UniqueId);
    TGameClientArray GetPlayerList();
    // The player at a position, or none.
    TGameClient* GameClient(int Index);

    // The server's own "IP", "Port" and "RconPassword" (no fallback to the
    // list); an empty `error` when all are there.
    TRconTarget RconTarget(std::string& error);
    // Builds the client without sending; null with the error text set.
    // Raises what building raises (see TRconTarget::Build).
    std::unique_ptr<TRcon> CreateRconClient(std::string& Password, std::string& Error);
    // One exchange on the calling thread (an error of the exchange passes on).
    bool DoRcon(const std::string& Cmd, std::string& Response);
    // A line in the server's log when an answer was cut short (its exchange
    // reached the deadline or the byte cap: TRcon::CutReason).
    void ReportCut(const std::string& reason);
    // Queued on a TRconThread; Response "OK" or the error text.
    bool DoRconNonBlocking(const std::string& Cmd, std::string& Response);
    bool DoRconNonBlockingList(const TStringArray& Cmds, std::string& Response);
    std::string DoStatusBlocking();
    std::string DoStatusNonBlocking();
    // The message word-wrapped to "SayWidth", each line sent with "SayCommand";
    // ";", CR, LF and NUL in a line become blanks, so each stays one command.
    bool DoSay(const std::string& Msg, std::string& Error);
    // Runs an operator's trigger command ("%server", "%date", "%time"
    // replaced) in a fresh environment; errors go to the server's log.
    void RunTrigger(const std::string& Trigger);
    // Unlinks the players first (their sessions' triggers run), then frees
    // the server unless one of those freed it already.
    void Release() override;

    // The apply step of a status pass: the reply through the parser into the
    // server's variables and players; answers the pass's result text.
    std::string ParseStatus(const TStatusParser& Parser, const std::string& Reply);
    // The number of the last complete status pass.
    int StatusIndex() const { return FStatusIndex; }

    // The score a match must pass: "AuthLevel" (the server's, else the
    // list's; 0 counts as 11) minus 1. A text that is no integer raises
    // EConvertError.
    std::int64_t AuthThreshold();
    // How well a connected session fits a player; read-only.
    int MatchScore(TClientSession* Client, TGameClient* Player);
    // The matching pass, after every parse: every player is linked to its
    // best session above the threshold or left unlinked, the sessions and
    // the scripts are told, and "Authed" and "Unauthed" list the names. A
    // script's error is raised once the pass is done.
    void MatchClients();
    // A linked player's session authenticates it again, the scripts hear of
    // it, and "OnPlayerAuthed" runs when it was not authenticated before.
    void PlayerAuthed(TGameClient* Player, bool WasAuthed);
    // A linked player's session is unauthenticated, the scripts hear of it,
    // "OnPlayerUnauthed" runs while the player is online, and the link goes.
    void PlayerUnauthed(TGameClient* Player);

protected:
    // Its commands and named settings besides the node's: no player takes one
    // of them as its name.
    bool OwnWord(const std::string& word) override;

private:
    struct TTable;
    std::string CmdStatus(const TCall& call);
    std::string CmdRcon(const TCall& call);
    std::string CmdRconNB(const TCall& call);
    std::string CmdSay(const TCall& call);
    std::string CmdAllAuthed(const TCall& call);
    std::string CmdAllUnauthed(const TCall& call);
    std::string CmdAllClient(const TCall& call);
    std::string AllPlayers(const TCall& call, bool authed);
    void ApplyPlayer(const TStatusParser& parser, const TStatusPlayer& line, int pass);
    TGameClient* FindUnlisted(const std::string& name, int pass);

    int FStatusIndex = 0;
};

class TGameServerList : public TObjectNode {
public:
    TGameServerList();
    ~TGameServerList() override;
    std::string ClassName() const override { return "TGameServerList"; }
    std::string TypeName() const override { return "Server list"; }

    std::string GetPath() const override { return "gameserver"; }
    std::string Help() override;
    std::string Settings() override;
    std::string Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) override;

    TGameServer* FindByName(const std::string& Name);
    // The first server whose "IP" ":" "Port", or whose non-empty
    // "PublicAddress", is the address (exact text); none for an empty one.
    TGameServer* FindByAddress(const std::string& Address);
    // The server at a position, or none.
    TGameServer* GameServer(int Index);

private:
    struct TTable;
    std::string CmdAdd(const TCall& call);
    std::string CmdAllOf(const TCall& call);
};

// The global list "gameserver"; none before CreateGlobalGameServerList and
// after FreeGlobalGameServerList.
TGameServerList* GetGameServerList();
// Creates the list with "AuthLevel" 11 and registers its root, its settings
// section and the fallback by server name ("s1.status").
void CreateGlobalGameServerList();
void FreeGlobalGameServerList();

// The decision after a status exchange (called under the global command
// lock): a ban, a refused password, another failure or a parse, then the
// matching pass, "OnStatus" and the script event. `Server` may be freed by
// a trigger; the caller must not touch it afterwards.
void HandleStatusResult(TGameServer* Server, bool Result, const std::string& Reply, std::string& Text);

// Starts the short-lived threads (each frees itself when done).
class TRconThread {
public:
    // Sends the commands in order, ignoring the replies; an error ends it,
    // and so does shutdown's stop request (checked between commands).
    static void Start(std::unique_ptr<TRcon> Client, std::string Password, TStringArray Commands);
};

class TStatusThread {
public:
    // One status pass of the server of that name, written to its log as
    // "Rcon status: " and the result (type 1003).
    static void Start(std::string ServerName);
};

}  // namespace korvex
