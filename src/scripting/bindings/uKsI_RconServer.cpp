#include "scripting/bindings/BindingUnits.h"

#include "game/RconServer.h"

namespace korvex {

namespace {

const ks::TKsHostClass& HostClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TRconServer>("TRconServer", &ObjectHostClass());
    return c;
}

}  // namespace

const ks::TKsBindingUnit& uKsI_RconServer() {
    static const ks::TKsClassRows rows{"TRconServer", "TObject", &HostClass(), {}};
    static const ks::TKsBindingUnit unit{"uKsI_RconServer", {ks::KsUnitClass(rows)}};
    return unit;
}

}  // namespace korvex
