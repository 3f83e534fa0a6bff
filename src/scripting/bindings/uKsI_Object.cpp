#include "scripting/bindings/BindingUnits.h"

#include "scripting/Script.h"
#include "scripting/ScriptObjects.h"

namespace korvex {

const ks::TKsHostClass& ObjectHostClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TObject>("TObject");
    return c;
}

namespace {

void Destroy(ks::TKsExec& exec, TObject* self) {
    if (TScript* script = ScriptOfExec(exec)) script->DestroyMade(self);
}

}  // namespace

// TObject is a root class: no parent. TPERSISTENT is uKsI_Utils' TPersistent,
// declared early so that the units between may name it.
const ks::TKsBindingUnit& uKsI_Object() {
    static const ks::TKsClassRows rows{"TObject", "", &ObjectHostClass(), {
        ks::KsRowMethod("Procedure destroy", ks::KsMethod<&Destroy>()),
    }};
    static const ks::TKsBindingUnit unit{"uKsI_Object", {ks::KsUnitClass(rows), ks::KsUnitPlaceholder("TPERSISTENT")}};
    return unit;
}

}  // namespace korvex
