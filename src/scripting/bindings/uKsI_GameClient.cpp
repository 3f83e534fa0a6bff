#include "scripting/bindings/BindingUnits.h"

#include "game/GameClient.h"

namespace korvex {

const ks::TKsBindingUnit& uKsI_GameClient() {
    return BareClassUnit<TGameClient>("uKsI_GameClient", "TGameClient", "TObjectLeaf", &ObjectLeafHostClass());
}

}  // namespace korvex
