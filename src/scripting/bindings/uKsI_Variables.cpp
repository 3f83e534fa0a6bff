#include "scripting/bindings/BindingUnits.h"

#include "core/Variables.h"

namespace korvex {

const ks::TKsHostClass& VariableHostClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TVariable>("TVariable", &VariablePairHostClass());
    return c;
}

const ks::TKsBindingUnit& uKsI_Variables() {
    static const ks::TKsBindingUnit unit{"uKsI_Variables", {}};
    return unit;
}

}  // namespace korvex
