#include "scripting/bindings/BindingUnits.h"

namespace korvex {

const ks::TKsBindingUnit& uKsI_Timers() {
    static const ks::TKsBindingUnit unit{"uKsI_Timers", {}};
    return unit;
}

}  // namespace korvex
