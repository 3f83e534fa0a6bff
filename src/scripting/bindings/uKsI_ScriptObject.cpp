#include "scripting/bindings/BindingUnits.h"

namespace korvex {

const ks::TKsBindingUnit& uKsI_ScriptObject() {
    static const ks::TKsBindingUnit unit{"uKsI_ScriptObject", {}};
    return unit;
}

}  // namespace korvex
