#include "scripting/bindings/BindingUnits.h"

#include "core/Timers.h"
#include "scripting/ScriptObjects.h"

namespace korvex {

namespace {

TTimerVariables* VariableOf(TTimeri& timer) { return ks::KsCast<TTimerVariables>(timer.Variables()); }

// The list holds timers only, but a child of another class reads as nil.
TTimeri* TimerAt(TTimerList& list, std::int32_t index) { return ks::KsCast<TTimeri>(list.ChildAt(index)); }

const ks::TKsHostClass& TimerClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TTimeri>("TTimeri", &ObjectLeafHostClass());
    return c;
}

const ks::TKsHostClass& TimerVariablesClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TTimerVariables>("TTimerVariables", &VariableHostClass());
    return c;
}

const ks::TKsHostClass& TimerListClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TTimerList>("TTimerList", &ObjectNodeHostClass());
    return c;
}

constexpr std::string_view kRun = "Function Run( const Cmd, Params : TStringArray; ParamStr : String) : string";

}  // namespace

const ks::TKsBindingUnit& uKsI_Timers() {
    using namespace ks;
    static const TKsClassRows timer{"TTimeri", "TObjectLeaf", &TimerClass(), {
        KsRowProperty("Variable", "TTimerVariables", KS_PROP_READ_ONLY, KsMethod<&VariableOf>()),
        KsRowProperty("Interval", "Integer", KS_PROP_READ_WRITE, KsMethod<&TTimeri::Interval>(),
                      KsMethod<&TTimeri::SetInterval>()),
        KsRowProperty("Count", "Integer", KS_PROP_READ_WRITE, KsMethod<&TTimeri::Count>(),
                      KsMethod<&TTimeri::SetCount>()),
        KsRowProperty("Command", "String", KS_PROP_READ_WRITE, KsMethod<&TTimeri::Command>(),
                      KsMethod<&TTimeri::SetCommand>()),
        KsRowProperty("DestroyWhenDone", "Boolean", KS_PROP_READ_WRITE, KsMethod<&TTimeri::DestroyWhenDone>(),
                      KsMethod<&TTimeri::SetDestroyWhenDone>()),
        KsRowMethod("Procedure Writeln( Line : String; MessageType : Integer)", KsMethod<&TTimeri::Writeln>()),
        KsRowMethod("Function Settings : String", KsMethod<&TTimeri::Settings>()),
        KsRowMethod("Function Info : String", KsMethod<&TTimeri::Info>()),
        KsRowMethod("Function Help : String", KsMethod<&TTimeri::Help>()),
        KsRowMethod(kRun, KsMethod<&TTimeri::Run>()),
        KsRowConstructor("Constructor Create", KsScriptConstructor<TTimeri>()),
    }};
    static const TKsClassRows list{"TTimerList", "TObjectNode", &TimerListClass(), {
        KsRowProperty("Timer", "TTimeri Integer", KS_PROP_READ_ONLY, KsMethod<&TimerAt>()),
        KsRowMethod(kRun, KsMethod<&TTimerList::Run>()),
        KsRowMethod("Function Settings : String", KsMethod<&TTimerList::Settings>()),
        KsRowMethod("Function Info : String", KsMethod<&TTimerList::Info>()),
        KsRowMethod("Function Help : String", KsMethod<&TTimerList::Help>()),
        KsRowConstructor("Constructor Create", KsScriptConstructor<TTimerList>()),
    }};
    // Made through the Create that TVariable declares.
    static const TKsClassRows variables{"TTimerVariables", "TVariable", &TimerVariablesClass(), {
        KsRowFactory("Create", KsScriptConstructor<TTimerVariables>()),
    }};
    static const TKsBindingUnit unit{"uKsI_Timers", {
        KsUnitPlaceholder("TTimerVariables"),
        KsUnitClass(timer),
        KsUnitClass(list),
        KsUnitClass(variables),
        KsUnitConstant("TV_INTERVAL", "String", TV_INTERVAL),
        KsUnitConstant("TV_COUNT", "String", TV_COUNT),
        KsUnitConstant("TV_COMMAND", "String", TV_COMMAND),
        KsUnitConstant("TV_DESTROYWHENDONE", "String", TV_DESTROYWHENDONE),
        KsUnitRoutine("Function GetTimerList : TTimerList", KsFunction<&GetTimerList>()),
    }};
    return unit;
}

}  // namespace korvex
