#include "scripting/bindings/BindingUnits.h"

#include "client/ScreenShot.h"

namespace korvex {

const ks::TKsBindingUnit& uKsI_ScreenShot() {
    return BareClassUnit<TScreenShot>("uKsI_ScreenShot", "TScreenShot", "TObject", &ObjectHostClass());
}

}  // namespace korvex
