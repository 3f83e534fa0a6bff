#include "scripting/bindings/BindingUnits.h"

#include "core/Enviroment.h"

namespace korvex {

const ks::TKsHostClass& EnviromentHostClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TEnviroment>("TEnviroment", &ObjectHostClass());
    return c;
}

const ks::TKsBindingUnit& uKsI_Enviroment() {
    static const ks::TKsBindingUnit unit{"uKsI_Enviroment", {}};
    return unit;
}

}  // namespace korvex
