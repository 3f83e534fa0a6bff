#include "scripting/bindings/BindingUnits.h"

#include "scripting/ScriptObject.h"
#include "scripting/ScriptObjects.h"

namespace korvex {

namespace {

const ks::TKsHostClass& ScriptListClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TScriptList>("TScriptList", &ObjectNodeHostClass());
    return c;
}

const ks::TKsHostClass& ScriptObjClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TScriptObj>("TScriptObj", &ObjectLeafHostClass());
    return c;
}

}  // namespace

// The dispatchers that name TqvClient come before uKsI_qvClient declares it:
// scripts see OnGameServerStatus only. GetScripts is declared and bound to
// nothing, so a script that calls it compiles and fails to load.
const ks::TKsBindingUnit& uKsI_ScriptObject() {
    using namespace ks;
    static const TKsClassRows list{"TScriptList", "TObjectNode", &ScriptListClass(), {
        KsRowProperty("Script", "TScriptObj integer", KS_PROP_READ_ONLY, KsMethod<&TScriptList::GetScript>()),
        KsRowMethod("Procedure OnClientConnected( Client : TqvClient)",
                    KsMethod<&TScriptList::OnClientConnected>()),
        KsRowMethod("Procedure OnClientDisconnected( Client : TqvClient)",
                    KsMethod<&TScriptList::OnClientDisconnected>()),
        KsRowMethod("Procedure OnClientSystemId( Client : TqvClient; SystemID : String)",
                    KsMethod<&TScriptList::OnClientSystemId>()),
        KsRowMethod("Procedure OnClientAuthed( Client : TqvClient; Player : TGameClient; Server : TGameServer)",
                    KsMethod<&TScriptList::OnClientAuthed>()),
        KsRowMethod("Procedure OnClientUnauthed( Client : TqvClient; Player : TGameClient; Server : TGameServer)",
                    KsMethod<&TScriptList::OnClientUnauthed>()),
        KsRowMethod("Procedure OnClientVersion( Client : TqvClient; Version : String)",
                    KsMethod<&TScriptList::OnClientVersion>()),
        KsRowMethod("Procedure OnClientMaxPing( Client : TqvClient; Ping, MaxPing : Integer)",
                    KsMethod<&TScriptList::OnClientMaxPing>()),
        KsRowMethod("Procedure OnClientConnTrackUnavailable( Client : TqvClient)",
                    KsMethod<&TScriptList::OnClientConnTrackUnavailable>()),
        KsRowMethod("Procedure OnClientShotCaptured( Client : TqvClient; Shotinfo : TScreenShot)",
                    KsMethod<&TScriptList::OnClientShotCaptured>()),
        KsRowMethod("Procedure OnClientShotDownloaded( Client : TqvClient; Shotinfo : TScreenShot; Rate : Integer)",
                    KsMethod<&TScriptList::OnClientShotDownloaded>()),
        KsRowMethod("Procedure OnClientShotDownloadTooSlow( Client : TqvClient; Rate : Integer)",
                    KsMethod<&TScriptList::OnClientShotDownloadTooSlow>()),
        KsRowMethod("Procedure OnClientIllegalFile( Client : TqvClient; FileName : String; FileSize, WavLength : "
                    "Integer; FileChecksum : String; FileDate : String)",
                    KsMethod<&TScriptList::OnClientIllegalFile>()),
        KsRowMethod("Procedure OnClientA3D( Client : TqvClient)", KsMethod<&TScriptList::OnClientA3D>()),
        KsRowMethod("Procedure OnClientFileChecksum( Client : TqvClient; Checksum : String)",
                    KsMethod<&TScriptList::OnClientFileChecksum>()),
        KsRowMethod("Procedure OnClientProcessChecksum( Client : TqvClient; Checksum : String)",
                    KsMethod<&TScriptList::OnClientProcessChecksum>()),
        KsRowMethod("Procedure OnPlayerAuthed( Client : TqvClient; Player : TGameClient; Server : TGameServer)",
                    KsMethod<&TScriptList::OnPlayerAuthed>()),
        KsRowMethod("Procedure OnPlayerUnauthed( Client : TqvClient; Player : TGameClient; Server : TGameServer)",
                    KsMethod<&TScriptList::OnPlayerUnauthed>()),
        KsRowMethod("Procedure OnGameServerStatus( Server : TGameServer)",
                    KsMethod<&TScriptList::OnGameServerStatus>()),
        KsRowMethod("Procedure OnProcessFound( Client : TqvClient; Index : Integer; Count : integer; Name : String; "
                    "Size : Cardinal; Flags : Integer)",
                    KsMethod<&TScriptList::OnProcessFound>()),
        KsRowMethod("Procedure OnCheatScan( Client : TqvClient; Result : Integer)",
                    KsMethod<&TScriptList::OnCheatScan>()),
        KsRowConstructor("Constructor Create", KsScriptConstructor<TScriptList>()),
    }};
    static const TKsClassRows obj{"TScriptObj", "TObjectLeaf", &ScriptObjClass(), {
        KsRowConstructor("Constructor create( const filename : String; const AScript : String)",
                         KsScriptConstructor<TScriptObj, std::string, std::string>()),
    }};
    static const TKsBindingUnit unit{"uKsI_ScriptObject", {
        KsUnitPlaceholder("TScriptObj"),
        KsUnitClass(list),
        KsUnitClass(obj),
        KsUnitRoutine("Function GetScripts : TScriptList", nullptr),
    }};
    return unit;
}

}  // namespace korvex
