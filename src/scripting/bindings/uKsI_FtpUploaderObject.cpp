#include "scripting/bindings/BindingUnits.h"

namespace korvex {

const ks::TKsBindingUnit& uKsI_FtpUploaderObject() {
    static const ks::TKsBindingUnit unit{"uKsI_FtpUploaderObject", {}};
    return unit;
}

}  // namespace korvex
