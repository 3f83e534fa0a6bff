// Late-bound calls through an automation interface. There is no COM
// automation on this platform: a call on nil answers "NIL Interface
// Exception", any other "Unknown Method" (no name can be looked up).
#pragma once

#include <span>
#include <string>

#include "scriptengine/runtime/uKsInterface.h"
#include "scriptengine/runtime/uKsVariant.h"

namespace korvex::ks {

TKsVariant IDispatchInvoke(IKsUnknown* self, bool propertySet, const std::string& name,
                           std::span<const TKsVariant> par);

}  // namespace korvex::ks
