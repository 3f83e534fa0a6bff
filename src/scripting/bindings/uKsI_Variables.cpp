#include "scripting/bindings/BindingUnits.h"

namespace korvex {

const ks::TKsBindingUnit& uKsI_Variables() {
    static const ks::TKsBindingUnit unit{"uKsI_Variables", {}};
    return unit;
}

}  // namespace korvex
