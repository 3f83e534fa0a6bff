#include "scripting/bindings/BindingUnits.h"

namespace korvex {

const ks::TKsBindingUnit& uKsI_Writer() {
    static const ks::TKsBindingUnit unit{"uKsI_Writer", {}};
    return unit;
}

}  // namespace korvex
