#include "scripting/bindings/BindingUnits.h"

#include "core/Alias.h"
#include "scripting/ScriptObjects.h"

namespace korvex {

const ks::TKsHostClass& AliasHostClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TAlias>("TAlias", &StringPairHostClass());
    return c;
}

namespace {

std::string AliasPath(TAlias& aliases) { return aliases.Path; }
void SetAliasPath(TAlias& aliases, const std::string& path) { aliases.Path = path; }

}  // namespace

const ks::TKsBindingUnit& uKsI_Alias() {
    static const ks::TKsClassRows rows{"TAlias", "TStringPair", &AliasHostClass(), {
        ks::KsRowProperty("Path", "String", ks::KS_PROP_READ_WRITE, ks::KsMethod<&AliasPath>(),
                          ks::KsMethod<&SetAliasPath>()),
        ks::KsRowMethod("Function GetNameForTheLineBeginsWithName( Line : String) : String",
                        ks::KsMethod<&TAlias::GetNameForTheLineBeginsWithName>()),
        ks::KsRowMethod("Function Run( const Cmd : TStringArray; Params : TStringArray; ParamStr : String) : string",
                        ks::KsMethod<&TAlias::Run>()),
        ks::KsRowMethod("Function Settings : String", ks::KsMethod<&TAlias::Settings>()),
        ks::KsRowConstructor("Constructor Create", KsScriptConstructor<TAlias>()),
    }};
    static const ks::TKsBindingUnit unit{"uKsI_Alias", {
        ks::KsUnitClass(rows),
        ks::KsUnitRoutine("Function GetGlobalAlias : TAlias", ks::KsFunction<&GetGlobalAlias>()),
    }};
    return unit;
}

}  // namespace korvex
