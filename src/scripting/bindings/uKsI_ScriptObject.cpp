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

// One dispatcher per event row that is bound (core/ScriptEvents.h). Those that
// name TqvClient come before uKsI_qvClient declares it: scripts see
// OnGameServerStatus only. GetScripts is declared and bound to nothing, so a
// script that calls it compiles and fails to load.
const ks::TKsBindingUnit& uKsI_ScriptObject() {
    using namespace ks;
    static const TKsClassRows list{"TScriptList", "TObjectNode", &ScriptListClass(), {
        KsRowProperty("Script", "TScriptObj integer", KS_PROP_READ_ONLY, KsMethod<&TScriptList::GetScript>()),
#define KORVEX_SCRIPT_BOUND_ROW(event, procedure) \
    KsRowMethod(ScriptEventRow(TScriptEvent::event).Declaration, KsMethod<&TScriptList::procedure>()),
        KORVEX_SCRIPT_BOUND_ROWS()
#undef KORVEX_SCRIPT_BOUND_ROW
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
