#include "scripting/bindings/BindingUnits.h"

namespace korvex {

const ks::TKsHostClass& ObjectHostClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TObject>("TObject");
    return c;
}

// TObject is a root class: no parent.
const ks::TKsBindingUnit& uKsI_Object() {
    static const ks::TKsClassRows rows{"TObject", "", &ObjectHostClass(), {}};
    static const ks::TKsBindingUnit unit{"uKsI_Object", {ks::KsUnitClass(rows)}};
    return unit;
}

}  // namespace korvex
