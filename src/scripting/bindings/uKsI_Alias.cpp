#include "scripting/bindings/BindingUnits.h"

namespace korvex {

const ks::TKsBindingUnit& uKsI_Alias() {
    static const ks::TKsBindingUnit unit{"uKsI_Alias", {}};
    return unit;
}

}  // namespace korvex
