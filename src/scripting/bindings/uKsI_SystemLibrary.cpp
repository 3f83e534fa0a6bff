#include "scripting/bindings/BindingUnits.h"

#include <unistd.h>

#include <cstdint>

namespace korvex {

namespace {

std::uint32_t GetProcessID() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace

const ks::TKsBindingUnit& uKsI_SystemLibrary() {
    static const ks::TKsBindingUnit unit{"uKsI_SystemLibrary", {
        ks::KsUnitRoutine("Function GetProcessID : Cardinal", ks::KsFunction<&GetProcessID>()),
    }};
    return unit;
}

}  // namespace korvex
