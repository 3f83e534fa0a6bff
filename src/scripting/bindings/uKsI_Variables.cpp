#include "scripting/bindings/BindingUnits.h"

#include "core/Variables.h"
#include "scripting/ScriptObjects.h"

namespace korvex {

const ks::TKsHostClass& VariableHostClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TVariable>("TVariable", &VariablePairHostClass());
    return c;
}

namespace {

std::string VariablePath(TVariable& variables) { return variables.Path; }
void SetVariablePath(TVariable& variables, const std::string& path) { variables.Path = path; }

}  // namespace

const ks::TKsBindingUnit& uKsI_Variables() {
    static const ks::TKsClassRows rows{"TVariable", "TVariablePair", &VariableHostClass(), {
        ks::KsRowProperty("Path", "String", ks::KS_PROP_READ_WRITE, ks::KsMethod<&VariablePath>(),
                          ks::KsMethod<&SetVariablePath>()),
        ks::KsRowVirtual("Function IsVariableAllowed( Name, Value : String) : String",
                         ks::KsMethod<&TVariable::IsVariableAllowed>()),
        ks::KsRowMethod("Function Run( const Cmd : TStringArray; const Params : TStringArray; ParamStr : String) : string",
                        ks::KsMethod<&TVariable::Run>()),
        ks::KsRowMethod("Function Settings : String", ks::KsMethod<&TVariable::Settings>()),
        ks::KsRowConstructor("Constructor Create", KsScriptConstructor<TVariable>()),
    }};
    static const ks::TKsBindingUnit unit{"uKsI_Variables", {
        ks::KsUnitConstant("VAR_UNKNOWN_COMMAND", "String", std::string_view(VAR_UNKNOWN_COMMAND)),
        ks::KsUnitClass(rows),
        ks::KsUnitRoutine("Function GetGlobalVariableList : TVariable", ks::KsFunction<&GetGlobalVariableList>()),
    }};
    return unit;
}

}  // namespace korvex
