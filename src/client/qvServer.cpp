#include "client/qvServer.h"

#include "base/CritSection.h"
#include "client/ClientSettings.h"
#include "client/qvClient.h"
#include "client/qvClientConnection.h"
#include "core/Command.h"
#include "core/GlobalRoot.h"
#include "core/Guards.h"
#include "core/ScriptEvents.h"
#include "core/Writer.h"

namespace korvex {

namespace {

TGlobalRoot<TqvServer> gqvServer{{.Name = "qvServer",
                                   .Keywords = {"qvServer", "qv", "qvS"},
                                   .Order = TRootKeyword::qvServer,
                                   .Section = TSettingsSection::qvServer,
                                   .Created = [](TqvServer& node) { SetClientSessionList(&node); },
                                   .Freeing =
                                       [](TqvServer& node) {
                                           if (GetClientSessionList() == &node) SetClientSessionList(nullptr);
                                       }}};

}  // namespace

std::string TqvServerVariables::IsVariableAllowed(const std::string&, const std::string&) { return {}; }

bool TqvServerVariables::IsVariableSaved(const std::string& name) { return SettingSaved(kClientSettings, name); }

bool TqvServerVariables::IsVariableListed(const std::string& name) { return SettingListed(kClientSettings, name); }

// ---------------------------------------------------------------- TqvServer

struct TqvServer::TTable {
    static constexpr TCommand<TqvServer> Rows[] = {
        {.Words = "loadillegalfiles", .Reach = TReach::Single, .Run = &TqvServer::CmdLoadIllegalFiles},
    };
    static_assert(WellFormed(Rows));
};

TqvServer::TqvServer() : TObjectNode(true, VariableClassOf<TqvServerVariables>()) {
    SetName("qvServer");
    // The screenshot settings every client inherits unless something nearer
    // overrides them.
    SetInitialValues(*Variables(), kClientSettings);
}

void TqvServer::CloseClientsForReboot() {
    const TqvClientArray clients = GetClientList();
    for (auto it = clients.rbegin(); it != clients.rend(); ++it)
        if (TReaderQVClient* connection = (*it)->Connection()) connection->CloseForReboot();
}

TqvServer::~TqvServer() {
    if (!TerminateRequested()) CloseClientsForReboot();
    TLockHold hold(OwnLock());
    FIllegalFiles.Clear();
    Clear();
}

std::string TqvServer::Settings() {
    TLockHold hold(OwnLock());
    return TObjectNode::Settings();
}

std::string TqvServer::Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) {
    if (auto reply = Dispatch(*this, TTable::Rows, {Cmd, Params, ParamStr})) return *reply;
    const std::string reply = TObjectNode::Run(Cmd, Params, ParamStr);
    return reply == NO_EXECUTE_REPLY ? "Unknown command" : reply;
}

bool TqvServer::OwnWord(const std::string& word) {
    return TableHasWord(TTable::Rows, word) || FindSetting(kClientSettings, word) || TObjectNode::OwnWord(word);
}

std::string TqvServer::CmdLoadIllegalFiles(const TCall& call) {
    // The list comes from whatever command the operator names (one that
    // reads a file, say).
    return LoadIllegalFiles(ExecuteWithSubstitution(call.ParamStr, nullptr));
}

void TqvServer::ChildAdded(TObjectLeaf* child) {
    auto* client = dynamic_cast<TqvClient*>(child);
    if (!client) return;
    const THandle handle = client->Handle();
    client->RunTrigger(client->ConfigString(client_setting::OnConnect));
    // The trigger may have freed the client.
    if (auto* still = TObject::ResolveAs<TqvClient>(handle)) ScriptEvents().OnClientConnected(still);
}

TqvClient* TqvServer::FindByID(int id) { return dynamic_cast<TqvClient*>(FindObjectByID(id)); }

TqvClient* TqvServer::FindByName(const std::string& name) {
    return dynamic_cast<TqvClient*>(FindObjectByName(name));
}

TqvClient* TqvServer::FindByIP(const std::string& ip) {
    TLockHold hold(OwnLock());
    for (TqvClient* client : GetClientList())
        if (TReaderQVClient* connection = client->Connection(); connection && connection->PeerIP() == ip) return client;
    return nullptr;
}

void TqvServer::ForEachSession(const std::function<bool(TClientSession&)>& visit) {
    TLockHold hold(OwnLock());
    TObjectArray children;
    ChildSnapshot(children);
    for (TObjectLeaf* child : children)
        if (auto* client = dynamic_cast<TClientSession*>(child); client && !visit(*client)) return;
}

TqvClient* TqvServer::GetClient(int index) { return dynamic_cast<TqvClient*>(ChildAt(index)); }

TqvClientArray TqvServer::GetClientList() {
    TObjectArray children;
    ChildSnapshot(children);
    TqvClientArray clients;
    for (TObjectLeaf* child : children)
        if (auto* client = dynamic_cast<TqvClient*>(child)) clients.push_back(client);
    return clients;
}

std::string TqvServer::LoadIllegalFiles(const std::string& list) {
    FIllegalFiles.Clear();
    std::string report;
    std::string text;
    for (char c : LowerCaseAscii(list)) {
        if (c == '\n') text += ',';
        else if (c != '\r') text += c;
    }
    for (const std::string& entry : Explode(text, ',', '"')) {
        const TStringArray fields = Explode(entry, ' ', '"');
        if (fields.empty()) continue;
        std::int32_t size = 0;
        if (fields.size() > 1 && !TryStrToInt(fields[1], size)) {
            report += "Error on line \"" + entry + "\" '" + fields[1] + "' is not a valid integer value\n";
            continue;
        }
        TIllegalFileNode* node = FIllegalFiles.FindOrAdd(fields[0]);
        node->Size = size;
        node->Checksum = fields.size() > 2 ? fields[2] : std::string();
    }
    return report + "Checksum file loaded";
}

// ---------------------------------------------------------------- the global node

TqvServer* GetqvServer() { return gqvServer.Get(); }

void CreateGlobalqvServer() { gqvServer.Create(); }

// None while it is destroyed: a connection step that got the lock first must
// not reach it.
void FreeGlobalqvServer() { gqvServer.Free(); }

}  // namespace korvex
