#include "scripting/bindings/BindingUnits.h"

#include "game/RconServer.h"

namespace korvex {

const ks::TKsBindingUnit& uKsI_RconServer() {
    return BareClassUnit<TRconServer>("uKsI_RconServer", "TRconServer", "TObject", &ObjectHostClass());
}

}  // namespace korvex
