#include "scripting/bindings/BindingUnits.h"

#include "core/ThreadTimer.h"

namespace korvex {

namespace {

// The parent scripts are told of, which no unit declares: a thread timer has
// no parent for them. It adds nothing to TObject.
const ks::TKsHostClass& ComponentClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TObject>("TComponent", &ObjectHostClass());
    return c;
}

const ks::TKsHostClass& HostClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TThreadTimer>("TThreadTimer", &ComponentClass());
    return c;
}

}  // namespace

// No constructor either: CreateTimer makes thread timers.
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
