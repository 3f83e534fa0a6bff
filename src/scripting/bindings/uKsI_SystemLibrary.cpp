#include "scripting/bindings/BindingUnits.h"

namespace korvex {

const ks::TKsBindingUnit& uKsI_SystemLibrary() {
    static const ks::TKsBindingUnit unit{"uKsI_SystemLibrary", {}};
    return unit;
}

}  // namespace korvex
