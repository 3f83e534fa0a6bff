#include "scripting/bindings/BindingUnits.h"

namespace korvex {

const ks::TKsBindingUnit& uKsI_StringFunctions() {
    static const ks::TKsBindingUnit unit{"uKsI_StringFunctions", {}};
    return unit;
}

}  // namespace korvex
