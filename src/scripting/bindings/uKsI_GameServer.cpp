#include "scripting/bindings/BindingUnits.h"

#include "game/GameServer.h"

namespace korvex {

namespace {

const ks::TKsHostClass& HostClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TGameServer>("TGameServer", &ObjectNodeHostClass());
    return c;
}

}  // namespace

const ks::TKsBindingUnit& uKsI_GameServer() {
    static const ks::TKsClassRows rows{"TGameServer", "TObjectNode", &HostClass(), {}};
    static const ks::TKsBindingUnit unit{"uKsI_GameServer", {ks::KsUnitClass(rows)}};
    return unit;
}

}  // namespace korvex
