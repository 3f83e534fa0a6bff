#include "scripting/bindings/BindingUnits.h"

namespace korvex {

const ks::TKsBindingUnit& uKsI_VariablePair() {
    static const ks::TKsBindingUnit unit{"uKsI_VariablePair", {}};
    return unit;
}

}  // namespace korvex
