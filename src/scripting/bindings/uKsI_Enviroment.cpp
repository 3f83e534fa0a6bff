#include "scripting/bindings/BindingUnits.h"

#include "core/Enviroment.h"
#include "scripting/ScriptObjects.h"

namespace korvex {

const ks::TKsHostClass& EnviromentHostClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TEnviroment>("TEnviroment", &ObjectHostClass());
    return c;
}

namespace {

bool WithConnectionOf(TEnviroment& env) { return env.WithConnection; }
void SetWithConnection(TEnviroment& env, bool withConnection) { env.WithConnection = withConnection; }
TAlias* AliasOf(TEnviroment& env) { return &env.Alias(); }
TObject* ReaderOf(TEnviroment& env) { return env.Reader.Get(); }
void SetReader(TEnviroment& env, TObject* reader) { env.Reader = reader; }
std::string PasswordOf(TEnviroment& env) { return env.Password; }
void SetPassword(TEnviroment& env, const std::string& password) { env.Password = password; }

}  // namespace

const ks::TKsBindingUnit& uKsI_Enviroment() {
    static const ks::TKsClassRows rows{"TEnviroment", "TObject", &EnviromentHostClass(), {
        ks::KsRowProperty("WithConnection", "Boolean", ks::KS_PROP_READ_WRITE, ks::KsMethod<&WithConnectionOf>(),
                          ks::KsMethod<&SetWithConnection>()),
        ks::KsRowProperty("Alias", "TAlias", ks::KS_PROP_READ_ONLY, ks::KsMethod<&AliasOf>()),
        ks::KsRowProperty("Reader", "TObject", ks::KS_PROP_READ_WRITE, ks::KsMethod<&ReaderOf>(),
                          ks::KsMethod<&SetReader>()),
        ks::KsRowProperty("Password", "String", ks::KS_PROP_READ_WRITE, ks::KsMethod<&PasswordOf>(),
                          ks::KsMethod<&SetPassword>()),
        ks::KsRowVirtual("Function GetRoot : String", ks::KsMethod<&TEnviroment::GetRoot>()),
        ks::KsRowVirtual("Function PushRoot( Root : String; var OK : Boolean) : String",
                         ks::KsMethod<&TEnviroment::PushRoot>()),
        ks::KsRowVirtual("Function PopRoot( var Root : String) : Boolean", ks::KsMethod<&TEnviroment::PopRoot>()),
        ks::KsRowConstructor("Constructor Create( Root : String; WithConnection : Boolean)",
                             KsScriptConstructor<TEnviroment, std::string, bool>()),
    }};
    static const ks::TKsBindingUnit unit{"uKsI_Enviroment", {ks::KsUnitClass(rows)}};
    return unit;
}

}  // namespace korvex
