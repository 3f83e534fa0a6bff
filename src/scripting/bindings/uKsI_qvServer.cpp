#include "scripting/bindings/BindingUnits.h"

#include "client/qvClient.h"
#include "client/qvServer.h"
#include "core/Writer.h"
#include "scripting/ScriptObjects.h"

namespace korvex {

namespace {

TVariable* NodeVariables(TqvServer& node) { return node.GetVariable(); }

// The handshake's fixed range, which no setting changes.
std::int32_t ClientMinVersion(TqvServer&) { return TqvServer::ClientMinVersion; }
std::int32_t ClientMaxVersion(TqvServer&) { return TqvServer::ClientMaxVersion; }
std::int32_t ClientDownloadVersion(TqvServer&) { return TqvServer::ClientDownloadVersion; }

const ks::TKsHostClass& NodeHostClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TqvServer>("TqvServer", &ObjectNodeHostClass());
    return c;
}

const ks::TKsHostClass& VariablesHostClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TqvServerVariables>("TqvServerVariables", &VariableHostClass());
    return c;
}

}  // namespace

const ks::TKsBindingUnit& uKsI_qvServer() {
    static const ks::TKsClassRows node{"TqvServer", "TObjectNode", &NodeHostClass(), {
        ks::KsRowProperty("Variable", "TqvServerVariables", ks::KS_PROP_READ_ONLY, ks::KsMethod<&NodeVariables>()),
        ks::KsRowProperty("Client", "TQVClient Integer", ks::KS_PROP_READ_ONLY, ks::KsMethod<&TqvServer::GetClient>()),
        ks::KsRowMethod("Function GetPath : String", ks::KsMethod<&TqvServer::GetPath>()),
        ks::KsRowMethod("Function GetLog : TWriterList", ks::KsMethod<&TqvServer::GetLog>()),
        ks::KsRowMethod("Function ClientMinVersion : Integer", ks::KsMethod<&ClientMinVersion>()),
        ks::KsRowMethod("Function ClientMaxVersion : Integer", ks::KsMethod<&ClientMaxVersion>()),
        ks::KsRowMethod("Function ClientDownloadVersion : Integer", ks::KsMethod<&ClientDownloadVersion>()),
        ks::KsRowMethod("Function GetClientList : TqvClientArray", ks::KsMethod<&TqvServer::GetClientList>()),
        ks::KsRowMethod("Function LoadIllegalFiles( FileList : String) : string",
                        ks::KsMethod<&TqvServer::LoadIllegalFiles>()),
        ks::KsRowMethod("Function FindByID( Id : Integer) : TqvClient", ks::KsMethod<&TqvServer::FindByID>()),
        ks::KsRowMethod("Function FindByName( Name : String) : TqvClient", ks::KsMethod<&TqvServer::FindByName>()),
        ks::KsRowMethod("Function FindByIP( IP : String) : TqvClient", ks::KsMethod<&TqvServer::FindByIP>()),
        ks::KsRowMethod("Function GetHelp( Cmd : String) : String", ks::KsMethod<&TqvServer::GetHelp>()),
        ks::KsRowMethod("Function Help : String", ks::KsMethod<&TqvServer::Help>()),
        ks::KsRowMethod("Function Run( const Cmd, Params : TStringArray; ParamStr : String) : string",
                        ks::KsMethod<&TqvServer::Run>()),
        ks::KsRowMethod("Function Settings : String", ks::KsMethod<&TqvServer::Settings>()),
        ks::KsRowConstructor("Constructor Create", KsScriptConstructor<TqvServer>()),
    }};
    // Scripts make them through TVariable's Create.
    static const ks::TKsClassRows variables{"TqvServerVariables", "TVariable", &VariablesHostClass(), {
        ks::KsRowMethod("Procedure SetPair( Name : String; Value : String)",
                        ks::KsMethod<&TqvServerVariables::SetPair>()),
        ks::KsRowFactory("Create", KsScriptConstructor<TqvServerVariables>()),
    }};
    static const ks::TKsBindingUnit unit = [] {
        ks::TKsBindingUnit u{"uKsI_qvServer", {
            ks::KsUnitPlaceholder("TqvServerVariables"),
            ks::KsUnitType("TqvClientArray", "array of TqvClient"),
            ks::KsUnitClass(node),
            ks::KsUnitClass(variables),
        }};
        AppendConstantRows(u.Rows, kqvServerConstants);
        u.Rows.push_back(ks::KsUnitRoutine("Function GetqvServer : TqvServer", ks::KsFunction<&GetqvServer>()));
        return u;
    }();
    return unit;
}

}  // namespace korvex
