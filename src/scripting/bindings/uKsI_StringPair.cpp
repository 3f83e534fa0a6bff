#include "scripting/bindings/BindingUnits.h"

#include "core/StringPair.h"

namespace korvex {

const ks::TKsHostClass& CustomStringPairHostClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TCustomStringPair>("TCustomStringPair", &ObjectHostClass());
    return c;
}

const ks::TKsHostClass& StringPairTreeHostClass() {
    static const ks::TKsHostClass c =
        ks::KsHostClass<TStringPairTree>("TStringPairTree", &CustomStringPairHostClass());
    return c;
}

const ks::TKsHostClass& StringPairHostClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TStringPair>("TStringPair", &CustomStringPairHostClass());
    return c;
}

const ks::TKsBindingUnit& uKsI_StringPair() {
    static const ks::TKsBindingUnit unit{"uKsI_StringPair", {}};
    return unit;
}

}  // namespace korvex
