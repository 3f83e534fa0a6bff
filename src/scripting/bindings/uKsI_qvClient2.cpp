#include "scripting/bindings/BindingUnits.h"

#include "client/qvClient.h"

namespace korvex {

// Only extends TqvClient: the same class again, one method more.
const ks::TKsBindingUnit& uKsI_qvClient2() {
    static const ks::TKsClassRows client{"TqvClient", "TObjectLeaf", &qvClientHostClass(), {
        ks::KsRowMethod("Procedure QueryProcessChecksum_( FileStart, FileStop, ProcessStart, ProcessStop: Integer );",
                        ks::KsMethod<&TqvClient::QueryProcessChecksum_>()),
    }};
    static const ks::TKsBindingUnit unit{"uKsI_qvClient2", {ks::KsUnitClass(client)}};
    return unit;
}

}  // namespace korvex
