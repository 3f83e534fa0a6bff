#include "scripting/bindings/BindingUnits.h"

namespace korvex {

const ks::TKsBindingUnit& uKsI_Utils() {
    static const ks::TKsBindingUnit unit{"uKsI_Utils", {}};
    return unit;
}

}  // namespace korvex
