// The client-service node "qvServer" (also "qv" and "qvS"): one TqvClient
// leaf per connected client program, the service-wide settings in its
// variables, the fixed client version range of the handshake and the
// illegal-file table of the file checks.
//
// One global node, created third at start-up (after the alias list and the
// global command lock) and freed at shutdown. Everything here runs under the
// global command lock; FindByIP and Settings also take the node's own lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/ClientSettings.h"
#include "core/ObjectNode.h"
#include "core/StringPair.h"
#include "core/Variables.h"
#include "game/GameClient.h"

namespace korvex {

// What scripts call the node's screenshot settings, and the lookup's values
// where none is set: X(constant, a text or a LongInt), in the order scripts
// are given them.
#define KORVEX_QVS_CONSTANTS(X)                                                  \
    X(QVS_SHOT_PACKETSIZE, "ShotPacketSize")                                     \
    X(QVS_SHOT_WIDTH, "ShotWidth")                                               \
    X(QVS_SHOT_HEIGHT, "ShotHeight")                                             \
    X(QVS_SHOT_COMPRESSION, "ShotCompression")                                   \
    X(QVS_SHOT_UPLOADRATE, "ShotUploadRate")                                     \
    X(QVS_SHOT_MINIMUMRATE, "ShotMinimumRate")                                   \
    X(QVS_DEFAULT_UPLOADRATE, client_setting::ShotUploadRate.Fallback.Number)    \
    X(QVS_DEFAULT_MINIMUMRATE, client_setting::ShotMinimumRate.Fallback.Number)  \
    X(QVS_DEFAULT_PACKETSIZE, client_setting::ShotPacketSize.Fallback.Number)

#define KORVEX_QVS_CONSTANT(name, value) inline constexpr auto name = value;
KORVEX_QVS_CONSTANTS(KORVEX_QVS_CONSTANT)
#undef KORVEX_QVS_CONSTANT
#define KORVEX_QVS_ROW(name, value) {#name, value},
inline constexpr TNamedValue kqvServerConstants[] = {KORVEX_QVS_CONSTANTS(KORVEX_QVS_ROW)};
#undef KORVEX_QVS_ROW

class TqvClient;
using TqvClientArray = std::vector<TqvClient*>;

// Every name may be set; saving and listing follow the rows of
// client/ClientSettings.h.
class TqvServerVariables : public TVariable {
public:
    std::string ClassName() const override { return "TqvServerVariables"; }
    std::string IsVariableAllowed(const std::string& name, const std::string& value) override;
    bool IsVariableSaved(const std::string& name) override;
    bool IsVariableListed(const std::string& name) override;
};

// One entry of the illegal-file table: its key is the lower-case file name.
class TIllegalFileNode : public TStringTreeNode {
public:
    std::int32_t Size = 0;
    std::string Checksum;
};

class TIllegalFileTable : public TStringTree {
public:
    TIllegalFileTable() : TStringTree(true) {}
    TIllegalFileNode* Find(const std::string& name) const {
        return static_cast<TIllegalFileNode*>(TStringTree::Find(name));
    }
    TIllegalFileNode* FindOrAdd(const std::string& name) {
        return static_cast<TIllegalFileNode*>(TStringTree::FindOrAdd(name));
    }

protected:
    TStringTreeNode* NewNode() override { return new TIllegalFileNode; }
};

// The node is the game servers' list of sessions (game/GameClient.h) while
// it is the global one.
class TqvServer : public TObjectNode, public TClientSessionList {
public:
    // The handshake accepts exactly this version (the form "3.0") and tells
    // every other client to download it; no setting changes them.
    static constexpr std::int32_t ClientMinVersion = 20;
    static constexpr std::int32_t ClientMaxVersion = 20;
    static constexpr std::int32_t ClientDownloadVersion = 20;

    TqvServer();
    // Unless the daemon is shutting down, every client's connection is first
    // closed for reboot (last to first); the clients themselves are left to
    // their connections.
    ~TqvServer() override;
    std::string ClassName() const override { return "TqvServer"; }
    std::string TypeName() const override { return "qvServer"; }

    std::string GetPath() const override { return "qvServer"; }
    std::string Settings() override;
    std::string Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) override;
    // Runs the client's "OnConnect" trigger, then the scripts' connect event.
    void ChildAdded(TObjectLeaf* child) override;

    TqvClient* FindByID(int id);
    TqvClient* FindByName(const std::string& name);
    // The first client whose connection's peer address is exactly `ip`.
    TqvClient* FindByIP(const std::string& ip);
    TqvClient* GetClient(int index);
    TqvClientArray GetClientList();
    // Closes every client's connection without the notice, newest first, so
    // that the client programs reconnect (a restart, not a goodbye).
    void CloseClientsForReboot();
    // The matching pass's view of the clients.
    std::vector<THandle> SessionHandles() override { return ChildHandles(); }
    void ForEachSession(const std::function<bool(TClientSession&)>& visit) override;
    bool IsSessionSetting(const std::string& name) override { return FindSetting(kClientSettings, name) != nullptr; }
    TWriterList* GetLog() const { return Log(); }
    TVariable* GetVariable() const { return Variables(); }

    // Replaces the table from a list (one file per line or per comma: name,
    // size, checksum, blank-separated) and answers the report.
    std::string LoadIllegalFiles(const std::string& list);
    const TIllegalFileTable& IllegalFiles() const { return FIllegalFiles; }

protected:
    // Its command and the service's named settings besides the node's: no
    // client takes one of them as its name.
    bool OwnWord(const std::string& word) override;

private:
    struct TTable;
    std::string CmdLoadIllegalFiles(const TCall& call);

    TIllegalFileTable FIllegalFiles;
};

// The global node; none before CreateGlobalqvServer and after
// FreeGlobalqvServer.
TqvServer* GetqvServer();
// Creates the node and registers its root.
void CreateGlobalqvServer();
void FreeGlobalqvServer();

}  // namespace korvex
