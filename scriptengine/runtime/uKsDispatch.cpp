#include "scriptengine/runtime/uKsDispatch.h"

namespace korvex::ks {

TKsVariant IDispatchInvoke(IKsUnknown* self, bool /*propertySet*/, const std::string& /*name*/,
                           std::span<const TKsVariant> /*par*/) {
    if (!self) throw Exception("NIL Interface Exception");
    throw Exception("Unknown Method");
}

}  // namespace korvex::ks
