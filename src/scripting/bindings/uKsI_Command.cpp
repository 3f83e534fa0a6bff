#include "scripting/bindings/BindingUnits.h"

#include "core/Command.h"
#include "core/Enviroment.h"

namespace korvex {

// Scripts run under the global command lock, which Execute takes again (it
// is reentrant): a script's command runs as any command would.
const ks::TKsBindingUnit& uKsI_Command() {
    static const ks::TKsBindingUnit unit{"uKsI_Command", {
        ks::KsUnitRoutine("Function Execute( Command : String; Enviroment : TEnviroment) : string",
                          ks::KsFunction<&Execute>()),
        ks::KsUnitRoutine("Function Settings : String", ks::KsFunction<&Settings>()),
        ks::KsUnitRoutine("Function Help : String", ks::KsFunction<&Help>()),
    }};
    return unit;
}

}  // namespace korvex
