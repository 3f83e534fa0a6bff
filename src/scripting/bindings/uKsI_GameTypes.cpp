#include "scripting/bindings/BindingUnits.h"

#include "core/GameTypes.h"

namespace korvex {

// GT_RTCW (10) has no script constant.
const ks::TKsBindingUnit& uKsI_GameTypes() {
    static const ks::TKsBindingUnit unit{"uKsI_GameTypes", {
        ks::KsUnitConstant("GT_MOHAA", "LongInt", GT_MOHAA),
        ks::KsUnitConstant("GT_HL", "LongInt", GT_HL),
        ks::KsUnitConstant("GT_BF", "LongInt", GT_BF),
        ks::KsUnitConstant("GT_ET", "LongInt", GT_ET),
        ks::KsUnitConstant("GT_COD", "LongInt", GT_COD),
        ks::KsUnitConstant("GT_Q3", "LongInt", GT_Q3),
        ks::KsUnitConstant("GT_HL2", "LongInt", GT_HL2),
        ks::KsUnitConstant("GT_CSS", "LongInt", GT_CSS),
        ks::KsUnitConstant("GT_UNKNOWN", "LongInt", GT_UNKNOWN),
        ks::KsUnitRoutine("Function SupportedGameType( GameType : Integer) : Boolean",
                          ks::KsFunction<&SupportedGameType>()),
        ks::KsUnitRoutine("Function GameTypeString( GameType : Integer) : String", ks::KsFunction<&GameTypeString>()),
        ks::KsUnitRoutine("Function GameTypeValue( GameType : String) : Integer", ks::KsFunction<&GameTypeValue>()),
    }};
    return unit;
}

}  // namespace korvex
