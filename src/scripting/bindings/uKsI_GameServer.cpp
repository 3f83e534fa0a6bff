#include "scripting/bindings/BindingUnits.h"

#include "game/GameServer.h"
#include "scripting/ScriptObjects.h"

namespace korvex {

namespace {

const ks::TKsHostClass& GameServerListHostClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TGameServerList>("TGameServerList", &ObjectNodeHostClass());
    return c;
}

const ks::TKsHostClass& GameServerHostClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TGameServer>("TGameServer", &ObjectNodeHostClass());
    return c;
}

const ks::TKsHostClass& GameServerVariableHostClass() {
    static const ks::TKsHostClass c =
        ks::KsHostClass<TGameServerVariable>("TGameServerVariable", &VariableHostClass());
    return c;
}

const ks::TKsHostClass& GameServerListVariableHostClass() {
    static const ks::TKsHostClass c =
        ks::KsHostClass<TGameServerListVariable>("TGameServerListVariable", &VariableHostClass());
    return c;
}

TGameServerListVariable* ListVariables(TGameServerList& list) {
    return ks::KsCast<TGameServerListVariable>(list.Variables());
}

TGameServerVariable* ServerVariables(TGameServer& server) {
    return ks::KsCast<TGameServerVariable>(server.Variables());
}

// Scripts find a server by id under the name FindByID.
TGameServer* ServerByID(TGameServerList& list, std::int32_t id) {
    return ks::KsCast<TGameServer>(list.FindObjectByID(id));
}

}  // namespace

const ks::TKsBindingUnit& uKsI_GameServer() {
    // The variable classes are made through TVariable's Create.
    static const ks::TKsClassRows listVariable{"TGameServerListVariable", "TVariable",
                                               &GameServerListVariableHostClass(), {
        ks::KsRowFactory("Create", KsScriptConstructor<TGameServerListVariable>()),
    }};
    static const ks::TKsClassRows server{"TGameServer", "TObjectNode", &GameServerHostClass(), {
        ks::KsRowProperty("GameClient", "TGameClient integer", ks::KS_PROP_READ_ONLY,
                          ks::KsMethod<&TGameServer::GameClient>()),
        ks::KsRowProperty("GameType", "Integer", ks::KS_PROP_READ_WRITE, ks::KsMethod<&TGameServer::GameType>(),
                          ks::KsMethod<&TGameServer::SetGameType>()),
        ks::KsRowProperty("Variable", "TGameServerVariable", ks::KS_PROP_READ_ONLY, ks::KsMethod<&ServerVariables>()),
        ks::KsRowMethod("Function GetPlayerList : TGameClientArray", ks::KsMethod<&TGameServer::GetPlayerList>()),
        ks::KsRowMethod("Function FindByName( Name : String) : TGameClient", ks::KsMethod<&TGameServer::FindByName>()),
        ks::KsRowMethod("Function FindByID( ID : Integer) : TGameClient", ks::KsMethod<&TGameServer::FindByID>()),
        ks::KsRowMethod("Function FindByUserID( ID : Integer) : TGameClient",
                        ks::KsMethod<&TGameServer::FindByUserID>()),
        ks::KsRowMethod("Function FindByUniqueID( ID : String) : TGameClient",
                        ks::KsMethod<&TGameServer::FindByUniqueID>()),
        ks::KsRowMethod("Procedure RunTrigger( Trigger : String)", ks::KsMethod<&TGameServer::RunTrigger>()),
        ks::KsRowMethod("Function GetString( Name : String; DefaultValue : String) : string",
                        ks::KsMethod<&TGameServer::GetString>()),
        ks::KsRowMethod("Function GetInteger( Name : String; DefaultValue : Integer) : Integer",
                        ks::KsMethod<&TGameServer::GetInteger>()),
        ks::KsRowMethod("Function DoStatusBlocking : String", ks::KsMethod<&TGameServer::DoStatusBlocking>()),
        ks::KsRowMethod("Function DoStatusNonBlocking : String", ks::KsMethod<&TGameServer::DoStatusNonBlocking>()),
        ks::KsRowMethod("Function DoRcon( Cmd : String; var Response : String) : Boolean",
                        ks::KsMethod<&TGameServer::DoRcon>()),
        ks::KsRowMethod("Function DoRconNonBlocking( Cmd : String; var Response : String) : Boolean",
                        ks::KsMethod<&TGameServer::DoRconNonBlocking>()),
        ks::KsRowMethod("Function DoRconNonBlockingList( const Cmd : TStringArray; var Response : String) : Boolean",
                        ks::KsMethod<&TGameServer::DoRconNonBlockingList>()),
        ks::KsRowMethod("Function DoSay( Msg : String; var Error : String) : Boolean",
                        ks::KsMethod<&TGameServer::DoSay>()),
        ks::KsRowMethod("Function Settings : String", ks::KsMethod<&TGameServer::Settings>()),
        ks::KsRowMethod(
            "Function Run( const Cmd : TStringArray; const Params : TStringArray; ParamStr : String) : string",
            ks::KsMethod<&TGameServer::Run>()),
        ks::KsRowMethod("Function Help : String", ks::KsMethod<&TGameServer::Help>()),
        ks::KsRowConstructor("Constructor Create", KsScriptConstructor<TGameServer>()),
    }};
    static const ks::TKsClassRows list{"TGameServerList", "TObjectNode", &GameServerListHostClass(), {
        ks::KsRowProperty("Variable", "TGameServerListVariable", ks::KS_PROP_READ_ONLY, ks::KsMethod<&ListVariables>()),
        ks::KsRowProperty("GameServer", "TGameServer integer", ks::KS_PROP_READ_ONLY,
                          ks::KsMethod<&TGameServerList::GameServer>()),
        ks::KsRowMethod("Function FindByName( Name : String) : TGameServer",
                        ks::KsMethod<&TGameServerList::FindByName>()),
        ks::KsRowMethod("Function FindByID( ID : Integer) : TGameServer", ks::KsMethod<&ServerByID>()),
        ks::KsRowMethod("Function FindByAddress( const Address : String) : TGameServer",
                        ks::KsMethod<&TGameServerList::FindByAddress>()),
        ks::KsRowMethod("Function GetPath : String", ks::KsMethod<&TGameServerList::GetPath>()),
        ks::KsRowMethod("Function Settings : String", ks::KsMethod<&TGameServerList::Settings>()),
        ks::KsRowMethod("Function Help : String", ks::KsMethod<&TGameServerList::Help>()),
        ks::KsRowMethod(
            "Function Run( const Cmd : TStringArray; const Params : TStringArray; ParamStr : String) : string",
            ks::KsMethod<&TGameServerList::Run>()),
    }};
    static const ks::TKsClassRows serverVariable{"TGameServerVariable", "TVariable", &GameServerVariableHostClass(), {
        ks::KsRowFactory("Create", KsScriptConstructor<TGameServerVariable>()),
    }};
    static const ks::TKsBindingUnit unit{"uKsI_GameServer", {
        ks::KsUnitPlaceholder("TGameServerList"),
        ks::KsUnitPlaceholder("TGameServerVariable"),
        ks::KsUnitClass(listVariable),
        ks::KsUnitType("TGameClientArray", "array of TGameClient"),
        ks::KsUnitClass(server),
        ks::KsUnitClass(list),
        ks::KsUnitClass(serverVariable),
        ks::KsUnitConstant("GS_SERVERNAME", "String", GS_SERVERNAME),
        ks::KsUnitConstant("GS_VERSION", "String", GS_VERSION),
        ks::KsUnitConstant("GS_PUBLICADDRESS", "String", GS_PUBLICADDRESS),
        ks::KsUnitConstant("GS_MAP", "String", GS_MAP),
        ks::KsUnitConstant("GS_PLAYERSSTRING", "String", GS_PLAYERSSTRING),
        ks::KsUnitConstant("GS_AUTHED", "String", GS_AUTHED),
        ks::KsUnitConstant("GS_UNAUTHED", "String", GS_UNAUTHED),
        ks::KsUnitConstant("GS_ONAUTHED", "String", GS_ONAUTHED),
        ks::KsUnitConstant("GS_ONUNAUTHED", "String", GS_ONUNAUTHED),
        ks::KsUnitConstant("GS_ONSTATUS", "String", GS_ONSTATUS),
        ks::KsUnitConstant("GS_ONWRONGPASSWORD", "String", GS_ONWRONGPASSWORD),
        ks::KsUnitConstant("GS_ONBANNED", "String", GS_ONBANNED),
        ks::KsUnitConstant("GS_GAMETYPE", "String", GS_GAMETYPE),
        ks::KsUnitConstant("GS_PORT", "String", GS_PORT),
        ks::KsUnitConstant("GS_IP", "String", GS_IP),
        ks::KsUnitConstant("GS_RCONPASSWORD", "String", GS_RCONPASSWORD),
        ks::KsUnitConstant("GS_PASSWORD", "String", GS_PASSWORD),
        ks::KsUnitConstant("GS_SAYCOMMAND", "String", GS_SAYCOMMAND),
        ks::KsUnitConstant("GS_SAYWIDTH", "String", GS_SAYWIDTH),
        ks::KsUnitConstant("RCON_FAILED", "String", RCON_FAILED),
        ks::KsUnitConstant("RCON_UNSUPPORTED_GAMETYPE", "String", RCON_UNSUPPORTED_GAMETYPE),
        ks::KsUnitConstant("DEFAULT_SAYWIDTH", "LongInt", DEFAULT_SAYWIDTH),
        ks::KsUnitConstant("DEFAULT_SAYCOMMAND", "String", DEFAULT_SAYCOMMAND),
        ks::KsUnitRoutine("Function GetGameServerList : TGameServerList", ks::KsFunction<&GetGameServerList>()),
    }};
    return unit;
}

}  // namespace korvex
