#include "scripting/bindings/BindingUnits.h"

#include "client/qvClient.h"

namespace korvex {

namespace {

const ks::TKsHostClass& HostClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TqvClient>("TqvClient", &ObjectLeafHostClass());
    return c;
}

}  // namespace

const ks::TKsBindingUnit& uKsI_qvClient() {
    static const ks::TKsClassRows rows{"TqvClient", "TObjectLeaf", &HostClass(), {}};
    static const ks::TKsBindingUnit unit{"uKsI_qvClient", {ks::KsUnitClass(rows)}};
    return unit;
}

}  // namespace korvex
