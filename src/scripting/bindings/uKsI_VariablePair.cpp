#include "scripting/bindings/BindingUnits.h"

#include "core/StringPair.h"

namespace korvex {

const ks::TKsHostClass& VariablePairHostClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TVariablePair>("TVariablePair", &StringPairTreeHostClass());
    return c;
}

const ks::TKsBindingUnit& uKsI_VariablePair() {
    static const ks::TKsBindingUnit unit{"uKsI_VariablePair", {}};
    return unit;
}

}  // namespace korvex
