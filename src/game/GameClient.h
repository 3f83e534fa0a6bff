// Players: one TGameClient leaf under its TGameServer for every player that
// the server's status reply lists. Status passes create, update and free them
// (game/GameServer.h); commands can read their variables but set none.
//
// The player link: a player may be linked to one connected client program, a
// session of the client service (TClientSession below; the client service's
// TqvClient is one). Both sides hold the other as a handle, never a pointer,
// so a side that went away reads as no link; IsAuthed is true exactly while a
// live session is linked. The game server's matching pass sets and clears the
// link and keeps the two sides naming each other (game/GameServer.h).
//
// Players and sessions are created, changed, linked and freed under the global
// command lock. A session's link is written under its own lock too, since the
// client service reads it under that lock alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/ObjectNode.h"
#include "core/SettingTable.h"
#include "core/Variables.h"

namespace korvex {

class TGameServer;
class TGameClient;

// The names of a player's variables (scripts see the constants).
inline const std::string GC_NAME = "Name";
inline const std::string GC_UNIQUEID = "UniqueId";
inline const std::string GC_USERID = "UserId";
inline const std::string GC_INDEX = "Index";
inline const std::string GC_SCORE = "Score";
inline const std::string GC_PING = "Ping";
inline const std::string GC_TIME = "Time";
inline const std::string GC_LOSS = "Loss";
inline const std::string GC_IP = "IP";
inline const std::string GC_PORT = "Port";
inline const std::string GC_AUTHVALUE = "AuthValue";
inline const std::string GC_AUTHED = "Authenticated";
inline const std::string GC_QPORT = "QPort";
inline const std::string GC_LASTMSG = "LastMsg";
inline const std::string GC_RATE = "Rate";
inline const std::string GC_ONLINE = "Online";

// A connected client's own variables that others read by name, each once:
// X(name, listed). The matching pass reads them; the client service writes
// them from the client program's reports, and its listing hides the
// connection details (listed false).
#define KORVEX_SESSION_VARIABLES(X) \
    X(GameRunning, true)            \
    X(IP, true)                     \
    X(UniqueId, true)               \
    X(ConnClientName, false)        \
    X(IdClient, false)              \
    X(IdServer, false)              \
    X(ConnServer, false)            \
    X(ConnLocalAddress, false)      \
    X(ConnPublicAddress, false)     \
    X(ConnLocalIP, false)           \
    X(ConnPublicIP, false)          \
    X(ConnLocalPort, false)         \
    X(ConnPublicPort, false)        \
    X(ConnClientTime, false)        \
    X(ConnTime, false)              \
    X(ConnUserId, false)            \
    X(ConnTracked, false)           \
    X(ConnTrackerAvailable, false)  \
    X(SteamIDs, false)

namespace session_var {
#define KORVEX_SESSION_NAME(name, listed) inline const std::string name = #name;
KORVEX_SESSION_VARIABLES(KORVEX_SESSION_NAME)
#undef KORVEX_SESSION_NAME
}  // namespace session_var

#define KORVEX_SESSION_ROW(name, listed) {.Name = #name, .Listed = listed},
inline constexpr TSetting kSessionVariables[] = {KORVEX_SESSION_VARIABLES(KORVEX_SESSION_ROW)};
static_assert(SettingsWellFormed(kSessionVariables));
#undef KORVEX_SESSION_ROW

// What a connected client program's session offers the players and the
// matching pass. The client service derives its sessions from it, so that the
// game layer reaches them without knowing the client service. Every call
// holds the global command lock.
class TClientSession : public TObjectLeaf {
public:
    using TObjectLeaf::TObjectLeaf;
    std::string ClassName() const override { return "TClientSession"; }

    // The linked player, or none (none linked, or gone since).
    TGameClient* GameClient() const;
    THandle GameClientHandle() const { return FGameClient; }
    // Links the session to the player (the session tells its log and takes
    // the player's name); none clears the link without a word.
    virtual void SetGameClient(TGameClient* player);
    // The score of the link.
    std::int32_t GameClientValue() const { return FGameClientValue; }
    void SetGameClientValue(std::int32_t value) { FGameClientValue = value; }

    // Whether a player's in-game name is the name this session's game uses.
    virtual bool MatchesPlayerName(const std::string& name) = 0;
    // The session's own bookkeeping of a link, with its triggers: may free
    // anything (re-resolve by handle afterwards).
    virtual void Authenticate(TGameClient* player) = 0;
    virtual void Unauthenticate() = 0;
    // A line for the client program's console.
    virtual void Write(const std::string& line) = 0;
    // Still one of the service's connected sessions (not leaving it).
    virtual bool IsConnected() = 0;

protected:
    // Stores the link under the session's own lock; true when it changed.
    bool StoreGameClient(TGameClient* player);

private:
    THandle FGameClient = 0;
    std::int32_t FGameClientValue = 0;
};

// The client service's list of sessions, as the matching pass sees it.
class TClientSessionList {
public:
    virtual ~TClientSessionList() = default;
    // The sessions in the list's order, as handles.
    virtual std::vector<THandle> SessionHandles() = 0;
    // Calls `visit` for every session, holding the list's own lock, until it
    // answers false: `visit` reads and calls nothing that could run a command.
    virtual void ForEachSession(const std::function<bool(TClientSession&)>& visit) = 0;
    // Whether the sessions read a setting of this name through their
    // player's game server (a game server may hold it for them).
    virtual bool IsSessionSetting(const std::string& name) = 0;
};

// The registered list, or none (no client service in this process).
TClientSessionList* GetClientSessionList();
// Registers the list (none unregisters). Call it holding the global lock.
void SetClientSessionList(TClientSessionList* list);

// Read-only to commands: the status and matching passes write them directly.
class TGameClientVariables : public TVariable {
public:
    std::string ClassName() const override { return "TGameClientVariables"; }
    std::string IsVariableAllowed(const std::string& name, const std::string& value) override;
};

class TGameClient : public TObjectLeaf {
public:
    TGameClient();
    // A link still there is cleared on the session's side without a word;
    // whoever frees a linked player unlinks it first (Release does).
    ~TGameClient() override;
    std::string ClassName() const override { return "TGameClient"; }
    std::string TypeName() const override { return "Player"; }

    // The server's path and ".[" id "]"; without a server "[" id "]".
    std::string GetPath() const override;
    // The variable "Name" follows the leaf's name.
    void SetName(const std::string& name) override;
    // A player is recreated by the status passes, not by settings.
    std::string Settings() override { return {}; }
    std::string Help() override;
    std::string Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) override;
    // Unlink, then the player is freed unless the session's trigger freed it.
    void Release() override;
    // Clears the link; a session that still names the player is
    // unauthenticated (its trigger runs and may free anything).
    void Unlink();

    // Kicks the player through its server's rcon (a blocking exchange) and
    // answers the reply; "unknown server" without a server. A name that would
    // break the kick command (CR, LF, NUL, a double quote) is refused; CR,
    // LF, NUL and ";" in the reason become blanks.
    std::string KickMe(const std::string& reason);
    // Runs an operator's trigger with %date, %time, %server, %player and,
    // while linked, %client filled in; the outcome goes to the player's log
    // when it has one.
    void RunTrigger(const std::string& text);

    // A valid id (IsValidUniqueId) is stored in the field and the variable
    // "UniqueId"; an invalid one removes the variable and keeps the field.
    const std::string& UniqueId() const { return FUniqueId; }
    void SetUniqueId(const std::string& id);
    // Also sets the integer variable "UserId".
    int UserId() const { return FUserId; }
    void SetUserId(int id);
    // The number of the last status pass that listed the player.
    int StatusIndex() const { return FStatusIndex; }
    void SetStatusIndex(int index) { FStatusIndex = index; }

    // The linked session, or none (none linked, or gone since).
    TClientSession* Client() const;
    THandle ClientHandle() const { return FClient; }
    // This side of the link only; the matching pass keeps both sides.
    void SetClient(TClientSession* client) { FClient = client ? client->Handle() : 0; }
    bool IsAuthed() const { return Client() != nullptr; }

    // The server that holds the player, or none.
    TGameServer* Server() const;

    // The name as the game server reports it (quotes removed for Half-Life
    // and Source).
    std::string RealName;

private:
    struct TTable;
    std::string CmdClient(const TCall& call);
    std::string CmdKick(const TCall& call);

    std::string FUniqueId;
    int FUserId = 0;
    int FStatusIndex = 0;
    THandle FClient = 0;
};

using TGameClientArray = std::vector<TGameClient*>;

// Links a player and a session as one relation, as a script's write of
// either side's link does: each side's former partner lets go first (no
// word, no trigger), then both name each other. A null side clears the
// other's link. The next matching pass runs the triggers and events.
void LinkPlayerAndSession(TGameClient* player, TClientSession* session);

}  // namespace korvex
