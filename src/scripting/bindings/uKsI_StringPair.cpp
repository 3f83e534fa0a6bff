#include "scripting/bindings/BindingUnits.h"

namespace korvex {

const ks::TKsBindingUnit& uKsI_StringPair() {
    static const ks::TKsBindingUnit unit{"uKsI_StringPair", {}};
    return unit;
}

}  // namespace korvex
