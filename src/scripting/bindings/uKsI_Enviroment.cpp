#include "scripting/bindings/BindingUnits.h"

namespace korvex {

const ks::TKsBindingUnit& uKsI_Enviroment() {
    static const ks::TKsBindingUnit unit{"uKsI_Enviroment", {}};
    return unit;
}

}  // namespace korvex
