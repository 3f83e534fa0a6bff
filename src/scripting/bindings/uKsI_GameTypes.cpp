#include "scripting/bindings/BindingUnits.h"

namespace korvex {

const ks::TKsBindingUnit& uKsI_GameTypes() {
    static const ks::TKsBindingUnit unit{"uKsI_GameTypes", {}};
    return unit;
}

}  // namespace korvex
