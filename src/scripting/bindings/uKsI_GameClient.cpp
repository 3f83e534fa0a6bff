#include "scripting/bindings/BindingUnits.h"

#include "game/GameClient.h"

namespace korvex {

namespace {

const ks::TKsHostClass& HostClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TGameClient>("TGameClient", &ObjectLeafHostClass());
    return c;
}

}  // namespace

const ks::TKsBindingUnit& uKsI_GameClient() {
    static const ks::TKsClassRows rows{"TGameClient", "TObjectLeaf", &HostClass(), {}};
    static const ks::TKsBindingUnit unit{"uKsI_GameClient", {ks::KsUnitClass(rows)}};
    return unit;
}

}  // namespace korvex
