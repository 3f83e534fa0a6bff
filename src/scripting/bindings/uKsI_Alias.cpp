#include "scripting/bindings/BindingUnits.h"

#include "core/Alias.h"

namespace korvex {

const ks::TKsHostClass& AliasHostClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TAlias>("TAlias", &StringPairHostClass());
    return c;
}

const ks::TKsBindingUnit& uKsI_Alias() {
    static const ks::TKsBindingUnit unit{"uKsI_Alias", {}};
    return unit;
}

}  // namespace korvex
