#include "scripting/bindings/BindingUnits.h"

#include "core/ThreadTimer.h"

namespace korvex {

namespace {

const ks::TKsHostClass& HostClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TThreadTimer>("TThreadTimer", &ObjectHostClass());
    return c;
}

}  // namespace

// The parent scripts see is TComponent, which no unit declares: a thread
// timer has no parent for them, and no constructor (CreateTimer makes them).
const ks::TKsBindingUnit& uKsI_ThreadTimer() {
    static const ks::TKsClassRows rows{"TThreadTimer", "TComponent", &HostClass(), {
        ks::KsRowProperty("Enabled", "boolean", ks::KS_PROP_READ_WRITE, ks::KsMethod<&TThreadTimer::Enabled>(),
                          ks::KsMethod<&TThreadTimer::SetEnabled>()),
        ks::KsRowProperty("Interval", "integer", ks::KS_PROP_READ_WRITE, ks::KsMethod<&TThreadTimer::Interval>(),
                          ks::KsMethod<&TThreadTimer::SetInterval>()),
    }};
    static const ks::TKsBindingUnit unit{"uKsI_ThreadTimer", {ks::KsUnitClass(rows)}};
    return unit;
}

}  // namespace korvex
