#include "scripting/bindings/BindingUnits.h"

namespace korvex {

const ks::TKsBindingUnit& uKsI_qvServer() {
    static const ks::TKsBindingUnit unit{"uKsI_qvServer", {}};
    return unit;
}

}  // namespace korvex
