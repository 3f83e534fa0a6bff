#include "scripting/bindings/BindingUnits.h"

#include "game/GameClient.h"
#include "scripting/ScriptObjects.h"
#include "scripting/bindings/FieldAccessors.h"

namespace korvex {

namespace {

const ks::TKsHostClass& GameClientHostClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TGameClient>("TGameClient", &ObjectLeafHostClass());
    return c;
}

const ks::TKsHostClass& GameClientVariablesHostClass() {
    static const ks::TKsHostClass c =
        ks::KsHostClass<TGameClientVariables>("TGameClientVariables", &VariableHostClass());
    return c;
}

TGameClientVariables* PlayerVariables(TGameClient& player) {
    return ks::KsCast<TGameClientVariables>(player.Variables());
}

TObject* LinkedClient(TGameClient& player) { return player.Client(); }

// Only a client-service session can be linked; anything else changes nothing.
void LinkClient(TGameClient& player, TObject* client) {
    auto* session = dynamic_cast<TClientSession*>(client);
    if (client && !session) throw ks::EInvalidCast("Invalid class typecast");
    LinkPlayerAndSession(&player, session);
}

}  // namespace

const ks::TKsBindingUnit& uKsI_GameClient() {
    static const ks::TKsClassRows player{"TGameClient", "TObjectLeaf", &GameClientHostClass(), {
        ks::KsRowProperty("RealName", "String", ks::KS_PROP_READ_WRITE, KsFieldRead<&TGameClient::RealName>(),
                          KsFieldWrite<&TGameClient::RealName>()),
        ks::KsRowProperty("UniqueId", "String", ks::KS_PROP_READ_WRITE, ks::KsMethod<&TGameClient::UniqueId>(),
                          ks::KsMethod<&TGameClient::SetUniqueId>()),
        ks::KsRowProperty("UserId", "Integer", ks::KS_PROP_READ_WRITE, ks::KsMethod<&TGameClient::UserId>(),
                          ks::KsMethod<&TGameClient::SetUserId>()),
        ks::KsRowProperty("Variable", "TGameClientVariables", ks::KS_PROP_READ_ONLY, ks::KsMethod<&PlayerVariables>()),
        ks::KsRowProperty("qvClient", "TObject", ks::KS_PROP_READ_WRITE, ks::KsMethod<&LinkedClient>(),
                          ks::KsMethod<&LinkClient>()),
        ks::KsRowProperty("StatusIndex", "Integer", ks::KS_PROP_READ_ONLY, ks::KsMethod<&TGameClient::StatusIndex>()),
        ks::KsRowMethod("Procedure RunTrigger( Trigger : String)", ks::KsMethod<&TGameClient::RunTrigger>()),
        ks::KsRowMethod("Function IsAuthed : Boolean", ks::KsMethod<&TGameClient::IsAuthed>()),
        ks::KsRowMethod("Function Help : String", ks::KsMethod<&TGameClient::Help>()),
        ks::KsRowMethod("Function Settings : String", ks::KsMethod<&TGameClient::Settings>()),
        ks::KsRowMethod("Function KickMe( const Reason : String) : String", ks::KsMethod<&TGameClient::KickMe>()),
        ks::KsRowMethod("Function Run( const Cmd, Params : TStringArray; ParamStr : String) : string",
                        ks::KsMethod<&TGameClient::Run>()),
        ks::KsRowConstructor("Constructor Create", KsScriptConstructor<TGameClient>()),
    }};
    // Made through TVariable's Create.
    static const ks::TKsClassRows variables{"TGameClientVariables", "TVariable", &GameClientVariablesHostClass(), {
        ks::KsRowFactory("Create", KsScriptConstructor<TGameClientVariables>()),
    }};
    static const ks::TKsBindingUnit unit{"uKsI_GameClient", {
        ks::KsUnitPlaceholder("TGameClientVariables"),
        ks::KsUnitClass(player),
        ks::KsUnitClass(variables),
        ks::KsUnitConstant("GC_NAME", "String", GC_NAME),
        ks::KsUnitConstant("GC_UNIQUEID", "String", GC_UNIQUEID),
        ks::KsUnitConstant("GC_USERID", "String", GC_USERID),
        ks::KsUnitConstant("GC_INDEX", "String", GC_INDEX),
        ks::KsUnitConstant("GC_SCORE", "String", GC_SCORE),
        ks::KsUnitConstant("GC_PING", "String", GC_PING),
        ks::KsUnitConstant("GC_TIME", "String", GC_TIME),
        ks::KsUnitConstant("GC_LOSS", "String", GC_LOSS),
        ks::KsUnitConstant("GC_IP", "String", GC_IP),
        ks::KsUnitConstant("GC_PORT", "String", GC_PORT),
        ks::KsUnitConstant("GC_AUTHVALUE", "String", GC_AUTHVALUE),
        ks::KsUnitConstant("GC_AUTHED", "String", GC_AUTHED),
        ks::KsUnitConstant("GC_QPORT", "String", GC_QPORT),
        ks::KsUnitConstant("GC_LASTMSG", "String", GC_LASTMSG),
        ks::KsUnitConstant("GC_RATE", "String", GC_RATE),
        ks::KsUnitConstant("GC_ONLINE", "String", GC_ONLINE),
    }};
    return unit;
}

}  // namespace korvex
