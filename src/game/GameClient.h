// Players: one TGameClient leaf under its TGameServer for every player that
// the server's status reply lists. Status passes create, update and free them
// (game/GameServer.h); commands can read their variables but set none.
//
// The player link: a player may be linked to one connected client program
// (a client-service session, itself a tree object). The link is held as the
// session's handle, never a pointer, so a session that went away reads as no
// link; IsAuthed is true exactly while a live session is linked. The matching
// pass of the game server sets and clears the link.
//
// Players are created, changed and freed under the global command lock.
#pragma once

#include <string>
#include <vector>

#include "core/ObjectNode.h"
#include "core/Variables.h"

namespace korvex {

class TGameServer;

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

// Read-only to commands: the status and matching passes write them directly.
class TGameClientVariables : public TVariable {
public:
    std::string ClassName() const override { return "TGameClientVariables"; }
    std::string IsVariableAllowed(const std::string& name, const std::string& value) override;
};

class TGameClient : public TObjectLeaf {
public:
    TGameClient();
    std::string ClassName() const override { return "TGameClient"; }
    std::string TypeName() const override { return "Player"; }

    // The server's path and ".[" id "]"; without a server "[" id "]".
    std::string GetPath() const override;
    // The variable "Name" follows the leaf's name.
    void SetName(const std::string& name) override;
    // A player is recreated by the status passes, not by settings.
    std::string Settings() override { return {}; }
    std::string Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) override;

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
    TObjectLeaf* Client() const;
    THandle ClientHandle() const { return FClient; }
    void SetClient(TObjectLeaf* client) { FClient = client ? client->Handle() : 0; }
    bool IsAuthed() const { return Client() != nullptr; }

    // The server that holds the player, or none.
    TGameServer* Server() const;

    // The name as the game server reports it (quotes removed for Half-Life
    // and Source).
    std::string RealName;

private:
    std::string FUniqueId;
    int FUserId = 0;
    int FStatusIndex = 0;
    THandle FClient = 0;
};

using TGameClientArray = std::vector<TGameClient*>;

}  // namespace korvex
