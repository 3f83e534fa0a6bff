#include "scripting/bindings/BindingUnits.h"

#include "client/qvClient.h"

namespace korvex {

const ks::TKsBindingUnit& uKsI_qvClient() {
    return BareClassUnit<TqvClient>("uKsI_qvClient", "TqvClient", "TObjectLeaf", &ObjectLeafHostClass());
}

}  // namespace korvex
