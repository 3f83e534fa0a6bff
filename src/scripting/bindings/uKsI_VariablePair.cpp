#include "scripting/bindings/BindingUnits.h"

#include "core/StringPair.h"
#include "scripting/ScriptObjects.h"

namespace korvex {

const ks::TKsHostClass& VariablePairHostClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TVariablePair>("TVariablePair", &StringPairTreeHostClass());
    return c;
}

// Scripts make a TVariablePair through TStringPairTree's constructor.
const ks::TKsBindingUnit& uKsI_VariablePair() {
    static const ks::TKsClassRows rows{"TVariablePair", "TStringPairTree", &VariablePairHostClass(), {
        ks::KsRowProperty("VarBoolean", "Boolean String", ks::KS_PROP_READ_WRITE,
                          ks::KsMethod<&TVariablePair::VarBoolean>(), ks::KsMethod<&TVariablePair::SetVarBoolean>()),
        ks::KsRowProperty("VarInteger", "Integer String", ks::KS_PROP_READ_WRITE,
                          ks::KsMethod<&TVariablePair::VarInteger>(), ks::KsMethod<&TVariablePair::SetVarInteger>()),
        ks::KsRowProperty("VarInt64", "Int64 String", ks::KS_PROP_READ_WRITE,
                          ks::KsMethod<&TVariablePair::VarInt64>(), ks::KsMethod<&TVariablePair::SetVarInt64>()),
        ks::KsRowProperty("VarDateTime", "TDateTime String", ks::KS_PROP_READ_WRITE,
                          ks::KsMethod<&TVariablePair::VarDateTime>(), ks::KsMethod<&TVariablePair::SetVarDateTime>()),
        ks::KsRowProperty("VarDate", "TDateTime String", ks::KS_PROP_READ_WRITE,
                          ks::KsMethod<&TVariablePair::VarDate>(), ks::KsMethod<&TVariablePair::SetVarDate>()),
        ks::KsRowProperty("VarTime", "TDateTime String", ks::KS_PROP_READ_WRITE,
                          ks::KsMethod<&TVariablePair::VarTime>(), ks::KsMethod<&TVariablePair::SetVarTime>()),
        ks::KsRowProperty("VarGameType", "Integer String", ks::KS_PROP_READ_WRITE,
                          ks::KsMethod<&TVariablePair::VarGameType>(), ks::KsMethod<&TVariablePair::SetVarGameType>()),
        ks::KsRowFactory("Create", KsScriptConstructor<TVariablePair, bool>()),
    }};
    static const ks::TKsBindingUnit unit{"uKsI_VariablePair", {
        ks::KsUnitType("TDateTime", "double"),
        ks::KsUnitClass(rows),
    }};
    return unit;
}

}  // namespace korvex
