// One connected client program: a leaf of the node "qvServer", created by the
// client listener after the handshake and freed when its connection ends.
//
// Entry points for the client-service items:
// - HandlePacket (packet): every packet the client sends, on the connection's
//   thread under the global command lock. Ignores packets once the client has
//   left "qvServer" or is being destroyed, then hands each class to its
//   handler (messages, screenshots, checks), which those items fill.
// - SetFlagsMark (value): the connection's packet step calls it with true
//   whenever the client's accumulated flags are not zero.
// - InitialQueries: run once after the client joined "qvServer" (its connect
//   trigger has run); the first queries and the pinger start there.
// - SendPacket (packet): how a packet goes out. It is sealed and queued on the
//   connection (never written on the caller's thread; see
//   qvClientConnection.h); without a connection nothing is sent. It raises
//   ESocketError on a connection that is closing.
//
// Everything here runs under the global command lock unless said otherwise.
// The connection is reached by handle (Connection() resolves it), so a client
// that outlived its connection finds none.
#pragma once

#include <cstdint>
#include <string>

#include "core/ObjectNode.h"
#include "core/Variables.h"
#include "platform/DateTime.h"

namespace korvex {

class TCustomPacket;
class TReaderQVClient;
class TqvServer;

// No command sets a variable of a client; the daemon's code and scripts write
// them directly. Connection details stay out of "list".
class TqvClientVariables : public TVariable {
public:
    std::string ClassName() const override { return "TqvClientVariables"; }
    std::string IsVariableAllowed(const std::string& name, const std::string& value) override;
    bool IsVariableListed(const std::string& name) override;
    // "UniqueId" with a value that is no valid unique id deletes the variable.
    void SetPair(const std::string& Name, const std::string& Value) override;
};

class TqvClient : public TObjectLeaf {
public:
    // Under the global command lock, by the listener, once the handshake is
    // done. Named after the connection; its variables hold the addresses,
    // the time of connection and the version.
    explicit TqvClient(TReaderQVClient& connection);
    // Runs the disconnect event and the "OnDisconnect" trigger, then leaves
    // the node. Under the global command lock.
    ~TqvClient() override;
    std::string ClassName() const override { return "TqvClient"; }
    std::string TypeName() const override { return "qvClient"; }

    // The node's path, ".[", the id and "]": qvServer.[3].
    std::string GetPath() const override;
    // The log is the node's.
    void SetParent(TObjectNode* parent) override;
    void Writeln(const std::string& line, int messageType) override;
    std::string Settings() override { return {}; }
    std::string ExtraSettings() override { return {}; }
    std::string Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) override;

    // The client's variable, else the node's.
    std::string GetValue(const std::string& name);
    // A setting or trigger: the client's own variable, then the node's, then
    // `def`. (A linked player's game server and the game-server list come in
    // between once players are matched.)
    std::string ConfigString(const std::string& name, const std::string& def);
    std::int32_t ConfigInteger(const std::string& name, std::int32_t def);
    // Runs a trigger's command text with %date, %time, %player, %server and
    // %client filled in, in a fresh environment; a failure is logged.
    void RunTrigger(const std::string& text);

    // The node that holds the client, else the global one.
    TqvServer* qvServer() const;
    TReaderQVClient* Connection() const;
    void SendPacket(TCustomPacket& packet);
    // Ends the connection (the client is freed when it has ended).
    void Drop();

    void HandlePacket(TCustomPacket& packet);
    void SetFlagsMark(bool value);
    void InitialQueries();

    bool Destroying() const { return FDestroying; }
    std::uint32_t FlagsMark() const { return FFlagsMark; }
    platform::TDateTime FlagsMarkTime() const { return FFlagsMarkTime; }

private:
    struct TTable;
    bool IsInNode() const;
    std::string DisplayName();
    std::string CmdConnection(const TCall& call);
    std::string CmdDestroy(const TCall& call);

    THandle FConnection = 0;
    bool FDestroying = false;
    std::uint32_t FFlagsMark = 0;  // bit 19 is the mark, the rest random
    platform::TDateTime FFlagsMarkTime = 0;
};

}  // namespace korvex
