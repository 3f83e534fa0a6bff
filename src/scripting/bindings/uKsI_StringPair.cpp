#include "scripting/bindings/BindingUnits.h"

#include <string>
#include <vector>

#include "core/StringPair.h"
#include "scripting/ScriptObjects.h"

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

namespace {

// No binding declares TStringPairArray, so no script reaches GetSnapShot;
// its run-time half answers the pairs as "name=value" texts.
std::vector<std::string> SnapShotLines(TCustomStringPair& pairs) {
    std::vector<std::string> lines;
    for (const TStringPairRecord& pair : pairs.GetSnapShot()) lines.push_back(pair.Name + "=" + pair.Value);
    return lines;
}

// A tree's reads as scripts make them: the name read where the script keeps
// it, the value where the tree keeps it (copied once, into the script's
// string). The same answers as GetPair and HasName, which are final there.
std::string_view TreeGetPair(TStringPairTree& pairs, std::string_view name) {
    const std::string* value = pairs.FindValue(name);
    return value ? std::string_view(*value) : std::string_view();
}

bool TreeHasName(TStringPairTree& pairs, std::string_view name) { return pairs.FindValue(name) != nullptr; }

}  // namespace

const ks::TKsBindingUnit& uKsI_StringPair() {
    static const ks::TKsClassRows custom{"TCustomStringPair", "TObject", &CustomStringPairHostClass(), {
        ks::KsRowProperty("VarString", "String String", ks::KS_PROP_READ_WRITE,
                          ks::KsMethod<&TCustomStringPair::VarString>(),
                          ks::KsMethod<&TCustomStringPair::SetVarString>()),
        ks::KsRowMethod("Function GetPair( Name : String) : String", ks::KsMethod<&TCustomStringPair::GetPair>()),
        ks::KsRowMethod("Procedure SetPair( Name : String; Value : String)",
                        ks::KsMethod<&TCustomStringPair::SetPair>()),
    }};
    static const ks::TKsClassRows tree{"TStringPairTree", "TCustomStringPair", &StringPairTreeHostClass(), {
        ks::KsRowProperty("CaseSensitive", "Boolean", ks::KS_PROP_READ_ONLY,
                          ks::KsMethod<&TStringPairTree::CaseSensitive>()),
        ks::KsRowMethod("Function Count : Integer", ks::KsMethod<&TStringPairTree::Count>()),
        ks::KsRowMethod("Function HasName( Name : String) : Boolean", ks::KsMethod<&TreeHasName>()),
        ks::KsRowMethod("Function GetPair( Name : String) : String", ks::KsMethod<&TreeGetPair>()),
        ks::KsRowMethod("Function RemovePair( Name : String) : Boolean",
                        ks::KsMethod<&TStringPairTree::RemovePair>()),
        ks::KsRowMethod("Procedure SetPair( Name : String; Value : String)",
                        ks::KsMethod<&TStringPairTree::SetPair>()),
        ks::KsRowMethod("Function GetSnapShot : TStringPairArray", ks::KsMethod<&SnapShotLines>()),
        ks::KsRowMethod("Procedure Clear", ks::KsMethod<&TStringPairTree::Clear>()),
        ks::KsRowConstructor("Constructor Create( CaseSensitive : Boolean)",
                             KsScriptConstructor<TStringPairTree, bool>()),
    }};
    static const ks::TKsClassRows pair{"TStringPair", "TCustomStringPair", &StringPairHostClass(), {
        ks::KsRowMethod("Function Count : Integer", ks::KsMethod<&TStringPair::Count>()),
        ks::KsRowMethod("Function HasName( Name : String) : Boolean", ks::KsMethod<&TStringPair::HasName>()),
        ks::KsRowMethod("Function GetPair( Name : String) : String", ks::KsMethod<&TStringPair::GetPair>()),
        ks::KsRowMethod("Function RemovePair( Name : String) : Boolean", ks::KsMethod<&TStringPair::RemovePair>()),
        ks::KsRowMethod("Function GetName( I : Integer) : String", ks::KsMethod<&TStringPair::GetName>()),
        ks::KsRowMethod("Function GetValue( I : Integer) : String", ks::KsMethod<&TStringPair::GetValue>()),
        ks::KsRowMethod("Procedure SetPair( Name : String; Value : String)", ks::KsMethod<&TStringPair::SetPair>()),
        ks::KsRowMethod("Function GetSnapShot : TStringPairArray", ks::KsMethod<&SnapShotLines>()),
        ks::KsRowMethod("Procedure Clear", ks::KsMethod<&TStringPair::Clear>()),
        ks::KsRowConstructor("Constructor Create( CaseSensitive : Boolean)",
                             KsScriptConstructor<TStringPair, bool>()),
    }};
    static const ks::TKsBindingUnit unit{"uKsI_StringPair", {
        ks::KsUnitClass(custom),
        ks::KsUnitClass(tree),
        ks::KsUnitClass(pair),
    }};
    return unit;
}

}  // namespace korvex
