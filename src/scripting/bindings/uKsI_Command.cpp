#include "scripting/bindings/BindingUnits.h"

namespace korvex {

const ks::TKsBindingUnit& uKsI_Command() {
    static const ks::TKsBindingUnit unit{"uKsI_Command", {}};
    return unit;
}

}  // namespace korvex
