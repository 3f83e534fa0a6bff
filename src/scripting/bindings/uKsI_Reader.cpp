#include "scripting/bindings/BindingUnits.h"

namespace korvex {

const ks::TKsBindingUnit& uKsI_Reader() {
    static const ks::TKsBindingUnit unit{"uKsI_Reader", {}};
    return unit;
}

}  // namespace korvex
