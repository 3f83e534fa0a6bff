#include "scripting/bindings/BindingUnits.h"

namespace korvex {

const ks::TKsBindingUnit& uKsI_Rcon() {
    static const ks::TKsBindingUnit unit{"uKsI_Rcon", {}};
    return unit;
}

}  // namespace korvex
