#include "scripting/bindings/BindingUnits.h"

#include "game/GameServer.h"

namespace korvex {

const ks::TKsBindingUnit& uKsI_GameServer() {
    return BareClassUnit<TGameServer>("uKsI_GameServer", "TGameServer", "TObjectNode", &ObjectNodeHostClass());
}

}  // namespace korvex
