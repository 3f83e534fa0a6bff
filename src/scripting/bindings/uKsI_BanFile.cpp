#include "scripting/bindings/BindingUnits.h"

#include "game/BanFile.h"
#include "scripting/ScriptObjects.h"
#include "scripting/bindings/FieldAccessors.h"

namespace korvex {

namespace {

const ks::TKsHostClass& BanHostClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TBan>("TBan", &ObjectHostClass());
    return c;
}

const ks::TKsHostClass& BanFileHostClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TBanFile>("TBanFile", &ObjectHostClass());
    return c;
}

}  // namespace

// A ban belongs to its file: Clear and Load free it, and a script still
// holding it then holds nil.
const ks::TKsBindingUnit& uKsI_BanFile() {
    static const ks::TKsClassRows ban{"TBan", "TObject", &BanHostClass(), {
        ks::KsRowProperty("HostName", "String", ks::KS_PROP_READ_WRITE, KsFieldRead<&TBan::HostName>(),
                          KsFieldWrite<&TBan::HostName>()),
        ks::KsRowProperty("Wonid", "String", ks::KS_PROP_READ_WRITE, KsFieldRead<&TBan::Wonid>(),
                          KsFieldWrite<&TBan::Wonid>()),
        ks::KsRowProperty("Reason", "String", ks::KS_PROP_READ_WRITE, KsFieldRead<&TBan::Reason>(),
                          KsFieldWrite<&TBan::Reason>()),
    }};
    static const ks::TKsClassRows file{"TBanFile", "TObject", &BanFileHostClass(), {
        ks::KsRowProperty("FileName", "String", ks::KS_PROP_READ_ONLY, ks::KsMethod<&TBanFile::FileName>()),
        ks::KsRowProperty("Changed", "Boolean", ks::KS_PROP_READ_ONLY, ks::KsMethod<&TBanFile::Changed>()),
        ks::KsRowMethod("Procedure AddIp( HostName : String; Reason : String; WonId : String)",
                        ks::KsMethod<&TBanFile::AddIp>()),
        ks::KsRowMethod("Procedure AddId( WonId : String; Reason : String; HostName : String)",
                        ks::KsMethod<&TBanFile::AddId>()),
        ks::KsRowMethod("Function FindById( WonId : String) : TBan", ks::KsMethod<&TBanFile::FindById>()),
        ks::KsRowMethod("Function FindByIp( HostName : String) : TBan", ks::KsMethod<&TBanFile::FindByIp>()),
        ks::KsRowMethod("Procedure Clear", ks::KsMethod<&TBanFile::Clear>()),
        ks::KsRowMethod("Procedure Load( Filename : String)", ks::KsMethod<&TBanFile::Load>()),
        ks::KsRowMethod("Procedure Save( Filename : String)", ks::KsMethod<&TBanFile::Save>()),
        ks::KsRowConstructor("Constructor Create", KsScriptConstructor<TBanFile>()),
    }};
    static const ks::TKsBindingUnit unit{"uKsI_BanFile", {ks::KsUnitClass(ban), ks::KsUnitClass(file)}};
    return unit;
}

}  // namespace korvex
