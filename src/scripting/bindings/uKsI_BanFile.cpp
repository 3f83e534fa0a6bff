#include "scripting/bindings/BindingUnits.h"

namespace korvex {

const ks::TKsBindingUnit& uKsI_BanFile() {
    static const ks::TKsBindingUnit unit{"uKsI_BanFile", {}};
    return unit;
}

}  // namespace korvex
