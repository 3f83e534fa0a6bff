#include "scripting/bindings/BindingUnits.h"

namespace korvex {

const ks::TKsBindingUnit& uKsI_qvClient2() {
    static const ks::TKsBindingUnit unit{"uKsI_qvClient2", {}};
    return unit;
}

}  // namespace korvex
