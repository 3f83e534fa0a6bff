#include "scripting/bindings/BindingUnits.h"

#include "client/ScreenShot.h"

namespace korvex {

namespace {

const ks::TKsHostClass& HostClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TScreenShot>("TScreenShot", &ObjectHostClass());
    return c;
}

}  // namespace

const ks::TKsBindingUnit& uKsI_ScreenShot() {
    static const ks::TKsClassRows rows{"TScreenShot", "TObject", &HostClass(), {}};
    static const ks::TKsBindingUnit unit{"uKsI_ScreenShot", {ks::KsUnitClass(rows)}};
    return unit;
}

}  // namespace korvex
