#include "scripting/bindings/BindingUnits.h"

#include "core/ObjectNode.h"

namespace korvex {

const ks::TKsHostClass& ObjectLeafHostClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TObjectLeaf>("TObjectLeaf", &ObjectHostClass());
    return c;
}

const ks::TKsHostClass& ObjectNodeHostClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TObjectNode>("TObjectNode", &ObjectLeafHostClass());
    return c;
}

const ks::TKsBindingUnit& uKsI_ObjectNode() {
    static const ks::TKsClassRows leaf{"TObjectLeaf", "TObject", &ObjectLeafHostClass(), {}};
    static const ks::TKsClassRows node{"TObjectNode", "TObjectLeaf", &ObjectNodeHostClass(), {}};
    static const ks::TKsBindingUnit unit{"uKsI_ObjectNode", {ks::KsUnitClass(leaf), ks::KsUnitClass(node)}};
    return unit;
}

}  // namespace korvex
