#include "scripting/bindings/BindingUnits.h"

namespace korvex {

const std::vector<const ks::TKsBindingUnit*>& BindingUnits() {
    static const std::vector<const ks::TKsBindingUnit*> units = {
        &uKsI_Object(),        &uKsI_Utils(),          &uKsI_ObjectNode(),     &uKsI_ScreenShot(),
        &uKsI_StringFunctions(), &uKsI_Writer(),       &uKsI_ThreadTimer(),    &uKsI_StringPair(),
        &uKsI_VariablePair(),  &uKsI_Variables(),      &uKsI_Alias(),          &uKsI_BanFile(),
        &uKsI_Enviroment(),    &uKsI_Command(),        &uKsI_GameClient(),     &uKsI_GameServer(),
        &uKsI_GameTypes(),     &uKsI_Rcon(),           &uKsI_RconServer(),     &uKsI_Reader(),
        &uKsI_FtpUploaderObject(), &uKsI_ScriptObject(), &uKsI_qvClient(),     &uKsI_qvClient2(),
        &uKsI_qvServer(),      &uKsI_SystemLibrary(),  &uKsI_Timers(),
    };
    return units;
}

}  // namespace korvex
