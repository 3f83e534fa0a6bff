#include "scripting/bindings/BindingUnits.h"

#include "client/ScreenShot.h"
#include "scripting/bindings/FieldAccessors.h"

namespace korvex {

namespace {

const ks::TKsHostClass& ScreenShotHostClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TScreenShot>("TScreenShot", &ObjectHostClass());
    return c;
}

}  // namespace

// ClientTime and Time name TDateTime, which uKsI_VariablePair declares only
// later: the compiler drops both.
const ks::TKsBindingUnit& uKsI_ScreenShot() {
    static const ks::TKsClassRows rows{"TScreenShot", "TObject", &ScreenShotHostClass(), {
        ks::KsRowProperty("Size", "Integer", ks::KS_PROP_READ_WRITE, KsFieldRead<&TScreenShot::Size>(),
                          KsFieldWrite<&TScreenShot::Size>()),
        ks::KsRowProperty("ClientTime", "TDateTime", ks::KS_PROP_READ_WRITE, KsFieldRead<&TScreenShot::ClientTime>(),
                          KsFieldWrite<&TScreenShot::ClientTime>()),
        ks::KsRowProperty("Time", "TDateTime", ks::KS_PROP_READ_WRITE, KsFieldRead<&TScreenShot::Time>(),
                          KsFieldWrite<&TScreenShot::Time>()),
        ks::KsRowProperty("Method", "Integer", ks::KS_PROP_READ_WRITE, KsFieldRead<&TScreenShot::Method>(),
                          KsFieldWrite<&TScreenShot::Method>()),
        ks::KsRowProperty("Compression", "Integer", ks::KS_PROP_READ_WRITE,
                          KsFieldRead<&TScreenShot::Compression>(), KsFieldWrite<&TScreenShot::Compression>()),
        ks::KsRowProperty("Height", "Integer", ks::KS_PROP_READ_WRITE, KsFieldRead<&TScreenShot::Height>(),
                          KsFieldWrite<&TScreenShot::Height>()),
        ks::KsRowProperty("Width", "Integer", ks::KS_PROP_READ_WRITE, KsFieldRead<&TScreenShot::Width>(),
                          KsFieldWrite<&TScreenShot::Width>()),
        ks::KsRowMethod("Function Complete : Boolean", ks::KsMethod<&TScreenShot::Complete>()),
        ks::KsRowMethod("Procedure WriteToFile( FileName : String)", ks::KsMethod<&TScreenShot::WriteToFile>()),
    }};
    static const ks::TKsBindingUnit unit{"uKsI_ScreenShot", {ks::KsUnitClass(rows)}};
    return unit;
}

}  // namespace korvex
