#include "scripting/bindings/BindingUnits.h"

#include "client/qvClient.h"
#include "client/qvServer.h"
#include "game/GameServer.h"
#include "scripting/ScriptObjects.h"

namespace korvex {

namespace {

TVariable* ClientVariables(TqvClient& client) { return client.Variables(); }

TGameClient* LinkedPlayer(TqvClient& client) { return client.GameClient(); }

// The link stays one relation (LinkPlayerAndSession); any other class
// changes nothing.
void SetLinkedPlayer(TqvClient& client, TObject* value) {
    auto* player = dynamic_cast<TGameClient*>(value);
    if (value && !player) throw ks::EInvalidCast("Invalid class typecast");
    LinkPlayerAndSession(player, &client);
}

TObject* ClientGameServer(TqvClient& client) { return client.GetGameServer(); }
TObject* ClientNode(TqvClient& client) { return client.qvServer(); }

constexpr auto kRunTrigger = static_cast<void (TqvClient::*)(const std::string&)>(&TqvClient::RunTrigger);
constexpr auto kConfigString =
    static_cast<std::string (TqvClient::*)(const std::string&, const std::string&)>(&TqvClient::ConfigString);
constexpr auto kConfigInteger =
    static_cast<std::int32_t (TqvClient::*)(const std::string&, std::int32_t)>(&TqvClient::ConfigInteger);

const ks::TKsHostClass& VariablesHostClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TqvClientVariables>("TqvClientVariables", &VariableHostClass());
    return c;
}

}  // namespace

const ks::TKsHostClass& qvClientHostClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TqvClient>("TqvClient", &ObjectLeafHostClass());
    return c;
}

const ks::TKsBindingUnit& uKsI_qvClient() {
    static const ks::TKsClassRows client{"TqvClient", "TObjectLeaf", &qvClientHostClass(), {
        ks::KsRowProperty("Variable", "TqvClientVariables", ks::KS_PROP_READ_ONLY, ks::KsMethod<&ClientVariables>()),
        ks::KsRowProperty("GameClient", "TGameClient", ks::KS_PROP_READ_WRITE, ks::KsMethod<&LinkedPlayer>(),
                          ks::KsMethod<&SetLinkedPlayer>()),
        ks::KsRowProperty("GameClientValue", "Integer", ks::KS_PROP_READ_WRITE,
                          ks::KsMethod<&TqvClient::GameClientValue>(), ks::KsMethod<&TqvClient::SetGameClientValue>()),
        ks::KsRowMethod("Function GetValue( Name : String) : String", ks::KsMethod<&TqvClient::GetValue>()),
        ks::KsRowMethod("Function GetGameServer : TObject", ks::KsMethod<&ClientGameServer>()),
        ks::KsRowMethod("Function SaveShot( const Filename : String) : String", ks::KsMethod<&TqvClient::SaveShot>()),
        ks::KsRowMethod("Procedure Writeln( Line : String; MessageType : Integer)", ks::KsMethod<&TqvClient::Writeln>()),
        ks::KsRowMethod("Function Info : String", ks::KsMethod<&TqvClient::Info>()),
        ks::KsRowMethod("Function qvServer : TObject", ks::KsMethod<&ClientNode>()),
        ks::KsRowMethod("Procedure RunTrigger( const Trigger : String)", ks::KsMethod<kRunTrigger>()),
        ks::KsRowMethod("Function ConfigString( Name : String; DefaultValue : String) : String",
                        ks::KsMethod<kConfigString>()),
        ks::KsRowMethod("Function ConfigInteger( Name : String; DefaultValue : Integer) : Integer",
                        ks::KsMethod<kConfigInteger>()),
        ks::KsRowMethod("Function Settings : String", ks::KsMethod<&TqvClient::Settings>()),
        ks::KsRowMethod("Function Help : String", ks::KsMethod<&TqvClient::Help>()),
        ks::KsRowMethod("Function Run( const Cmd, Params : TStringArray; ParamStr : String) : string",
                        ks::KsMethod<&TqvClient::Run>()),
        ks::KsRowMethod("Function IsAuthed : Boolean", ks::KsMethod<&TqvClient::IsAuthed>()),
        ks::KsRowMethod("Procedure SetTitle( Title : String)", ks::KsMethod<&TqvClient::SetTitle>()),
        ks::KsRowMethod("Procedure Write( Line : String)", ks::KsMethod<&TqvClient::Write>()),
        ks::KsRowMethod("Procedure SendBanner( const filename : String)", ks::KsMethod<&TqvClient::SendBanner>()),
        ks::KsRowMethod("Procedure SendBannerURL( const URL : String)", ks::KsMethod<&TqvClient::SendBannerURL>()),
        ks::KsRowMethod("Procedure SendInfo( const Line : Integer; const Msg, Url, Tip : String)",
                        ks::KsMethod<&TqvClient::SendInfo>()),
        ks::KsRowMethod("Procedure QueryStatus( Flags : Integer)", ks::KsMethod<&TqvClient::QueryStatus>()),
        ks::KsRowMethod("Procedure QueryA3D", ks::KsMethod<&TqvClient::QueryA3D>()),
        ks::KsRowMethod("Procedure QueryProcesses( FullScan : Boolean)", ks::KsMethod<&TqvClient::QueryProcesses>()),
        ks::KsRowMethod("Procedure QueryCustomSounds( SubDirectory : String)",
                        ks::KsMethod<&TqvClient::QueryCustomSounds>()),
        ks::KsRowMethod("Procedure QueryProcessChecksum", ks::KsMethod<&TqvClient::QueryProcessChecksum>()),
        ks::KsRowMethod("Procedure ScanCheats( const SearchFor : TStringArray; FastScan : Boolean; DelayedScan : Boolean)",
                        ks::KsMethod<&TqvClient::ScanCheats>()),
        ks::KsRowMethod("Procedure RequestDisconnect", ks::KsMethod<&TqvClient::RequestDisconnect>()),
        ks::KsRowMethod("Procedure RequestToDownloadVersion( Version : Integer)",
                        ks::KsMethod<&TqvClient::RequestToDownloadVersion>()),
        ks::KsRowMethod("Procedure RequestScreenshot", ks::KsMethod<&TqvClient::RequestScreenshot>()),
        ks::KsRowMethod("Function RegulatedScreenshots( ShotsPerHour : Double) : boolean",
                        ks::KsMethod<&TqvClient::RegulatedScreenshots>()),
        ks::KsRowMethod("Procedure SendPing", ks::KsMethod<&TqvClient::SendPing>()),
    }};
    // Scripts make them through TVariable's Create.
    static const ks::TKsClassRows variables{"TqvClientVariables", "TVariable", &VariablesHostClass(), {
        ks::KsRowMethod("Function IsVariableAllowed( Name, Value : String) : String",
                        ks::KsMethod<&TqvClientVariables::IsVariableAllowed>()),
        ks::KsRowFactory("Create", KsScriptConstructor<TqvClientVariables>()),
    }};
    static const ks::TKsBindingUnit unit = [] {
        ks::TKsBindingUnit u{"uKsI_qvClient", {
            ks::KsUnitPlaceholder("TqvClientVariables"),
            ks::KsUnitType("TShotStatus", "( sNone, sDownloading, sComplete )"),
            ks::KsUnitClass(client),
            ks::KsUnitClass(variables),
        }};
        AppendConstantRows(u.Rows, kqvClientConstants);
        return u;
    }();
    return unit;
}

}  // namespace korvex
