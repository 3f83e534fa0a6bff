#include "game/GameClient.h"

#include "core/UniqueID.h"
#include "game/GameServer.h"

namespace korvex {

std::string TGameClientVariables::IsVariableAllowed(const std::string& name, const std::string&) {
    return "Variable " + name + " is read-only";
}

TGameClient::TGameClient() : TObjectLeaf(false, VariableClassOf<TGameClientVariables>()) {}

std::string TGameClient::GetPath() const {
    const std::string id = "[" + std::to_string(Id()) + "]";
    return Parent() ? Parent()->GetPath() + "." + id : id;
}

void TGameClient::SetName(const std::string& name) {
    TObjectLeaf::SetName(name);
    Variables()->SetPair(GC_NAME, name);
}

std::string TGameClient::Run(const TStringArray& Cmd, const TStringArray& Params, const std::string& ParamStr) {
    const std::string reply = TObjectLeaf::Run(Cmd, Params, ParamStr);
    return reply == NO_EXECUTE_REPLY ? "Unknown command" : reply;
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

TObjectLeaf* TGameClient::Client() const { return FClient ? TObject::ResolveAs<TObjectLeaf>(FClient) : nullptr; }

TGameServer* TGameClient::Server() const { return dynamic_cast<TGameServer*>(Parent()); }

}  // namespace korvex
