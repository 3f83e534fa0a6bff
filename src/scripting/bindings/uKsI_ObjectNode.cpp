#include "scripting/bindings/BindingUnits.h"

#include "client/FtpUploaderObject.h"
#include "client/qvClient.h"
#include "client/qvServer.h"
#include "core/ObjectNode.h"
#include "core/Timers.h"
#include "game/GameClient.h"
#include "game/GameServer.h"
#include "game/Rcon.h"
#include "scripting/Script.h"
#include "scripting/ScriptObject.h"
#include "scripting/ScriptObjects.h"

namespace korvex {

const ks::TKsHostClass& ObjectLeafHostClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TObjectLeaf>("TObjectLeaf", &ObjectHostClass());
    return c;
}

const ks::TKsHostClass& ObjectNodeHostClass() {
    static const ks::TKsHostClass c = ks::KsHostClass<TObjectNode>("TObjectNode", &ObjectLeafHostClass());
    return c;
}

namespace {

template <class T>
bool Is(const TObject& object) {
    return dynamic_cast<const T*>(&object) != nullptr;
}

// The nodes that hold children of one class only; any other node holds any
// leaf.
struct TNodeChildRule {
    bool (*Node)(const TObject&);
    bool (*Child)(const TObject&);
};

constexpr TNodeChildRule kNodeChildRules[] = {
    {&Is<TScriptList>, &Is<TScriptObj>},     {&Is<TTimerList>, &Is<TTimeri>},
    {&Is<TGameServerList>, &Is<TGameServer>}, {&Is<TGameServer>, &Is<TGameClient>},
    {&Is<TFtpUploadList>, &Is<TFtpUpload>},  {&Is<TqvServer>, &Is<TqvClient>},
};

bool NodeHoldsClassOf(const TObjectNode& node, const TObjectLeaf& child) {
    for (const TNodeChildRule& rule : kNodeChildRules)
        if (rule.Node(node)) return rule.Child(child);
    return true;
}

// The node's own Add takes a leaf another node holds without moving it (two
// holders, each of which would free it) and accepts a node into its own
// subtree: a script's Add refuses those, and a leaf of a class the node
// does not hold.
bool ScriptAdd(TObjectNode& node, TObjectLeaf* leaf) {
    if (!leaf) return false;
    if (leaf->Parent() == &node) return true;
    if (leaf->Parent()) return false;
    for (const TObjectLeaf* above = &node; above; above = above->Parent())
        if (above == leaf) return false;
    if (!NodeHoldsClassOf(node, *leaf)) return false;
    return node.Add(leaf);
}

bool Has(TObjectNode& node, TObjectLeaf* leaf) { return leaf && node.Has(leaf); }

// A child the node lets go of is freed by nobody: a script takes out only
// what it made itself (its end frees that), never a daemon object, which
// would go on unreachable (a timer still firing, a server still polled).
void Remove(ks::TKsExec& exec, TObjectNode& node, TObjectLeaf* leaf) {
    if (leaf && MadeByScript(exec, *leaf)) node.Remove(leaf);
}
void Clear(ks::TKsExec& exec, TObjectNode& node) {
    for (const THandle handle : node.ChildHandles())
        if (TObjectLeaf* child = TObject::ResolveAs<TObjectLeaf>(handle); child && MadeByScript(exec, *child))
            node.Remove(child);
}

std::string LeafPath(TObjectLeaf& leaf) { return leaf.GetPath(); }
std::string LeafRoot(TObjectLeaf& leaf) { return leaf.Root(); }
std::string LeafName(TObjectLeaf& leaf) { return leaf.Name(); }

// Leaves and nodes are abstract: only their subclasses are made. Scripts
// cannot name these constructors (a type no unit declares); they refuse.
[[noreturn]] void Abstract(const char* className) {
    throw EAbstractError(std::string("Cannot create an instance of the abstract class ") + className);
}
TObjectLeaf* NoLeaf(bool, ks::TKsValueRef) { Abstract("TObjectLeaf"); }
TObjectNode* NoNode(bool, ks::TKsValueRef) { Abstract("TObjectNode"); }

}  // namespace

const ks::TKsBindingUnit& uKsI_ObjectNode() {
    using namespace ks;
    using F = TObjectLeaf;
    using N = TObjectNode;
    static const TKsClassRows leaf{"TObjectLeaf", "TObject", &ObjectLeafHostClass(), {
        KsRowProperty("Name", "String", KS_PROP_READ_WRITE, KsMethod<&LeafName>(), KsMethod<&F::SetName>()),
        KsRowProperty("Parent", "TObjectNode", KS_PROP_READ_ONLY, KsMethod<&F::Parent>()),
        KsRowProperty("Root", "String", KS_PROP_READ_ONLY, KsMethod<&LeafRoot>()),
        KsRowProperty("Path", "String", KS_PROP_READ_ONLY, KsMethod<&LeafPath>()),
        KsRowProperty("Enabled", "Boolean", KS_PROP_READ_WRITE, KsMethod<&F::Enabled>(), KsMethod<&F::SetEnabled>()),
        KsRowProperty("Id", "Integer", KS_PROP_READ_ONLY, KsMethod<&F::Id>()),
        KsRowVirtual("Procedure Writeln( Line : String; MessageType : Integer)", KsMethod<&F::Writeln>()),
        KsRowVirtual("Function Info : String", KsMethod<&F::Info>()),
        KsRowVirtual("Function Help : String", KsMethod<&F::Help>()),
        KsRowVirtual("Function GetHelp( Cmd : String) : String", KsMethod<&F::GetHelp>()),
        KsRowVirtual("Function Settings : String", KsMethod<&F::Settings>()),
        KsRowVirtual("Function Run( const Cmd, Params : TStringArray; ParamStr : String) : string",
                     KsMethod<&F::Run>()),
        KsRowConstructor("Constructor Create( CreateLog : Boolean; CreateVariable : TVariableClass)",
                         KsFunction<&NoLeaf>()),
    }};
    static const TKsClassRows node{"TObjectNode", "TObjectLeaf", &ObjectNodeHostClass(), {
        KsRowMethod("Function FindObjectByID( Id : Integer) : TObjectLeaf", KsMethod<&N::FindObjectByID>()),
        KsRowMethod("Function FindObjectByName( Name : String) : TObjectLeaf", KsMethod<&N::FindObjectByName>()),
        KsRowMethod("Procedure Remove( Obj : TObjectLeaf)", KsMethod<&Remove>()),
        KsRowMethod("Function Add( Obj : TObjectLeaf) : Boolean", KsMethod<&ScriptAdd>()),
        KsRowMethod("Function Has( Obj : TObjectLeaf) : Boolean", KsMethod<&Has>()),
        KsRowMethod("Procedure Clear", KsMethod<&Clear>()),
        KsRowMethod("Function GetHelp( Cmd : String) : String", KsMethod<&N::GetHelp>()),
        KsRowMethod("Function Help : String", KsMethod<&N::Help>()),
        KsRowMethod("Function Count : Integer", KsMethod<&N::Count>()),
        KsRowMethod("Function Settings : String", KsMethod<&N::Settings>()),
        KsRowMethod("Function Run( const Cmd, Params : TStringArray; ParamStr : String) : string",
                    KsMethod<&N::Run>()),
        KsRowConstructor("Constructor Create( CreateLog : Boolean; CreateVariable : TVariableClass)",
                         KsFunction<&NoNode>()),
    }};
    static const TKsBindingUnit unit{"uKsI_ObjectNode", {
        KsUnitConstant("NO_EXECUTE_REPLY", "String", std::string_view(NO_EXECUTE_REPLY)),
        KsUnitPlaceholder("TObjectNode"),
        KsUnitPlaceholder("TObjectLeaf"),
        KsUnitClass(leaf),
        KsUnitType("TObjectArray", "array of TObjectLeaf"),
        KsUnitClass(node),
        KsUnitConstant("RS_DESTROYED", "String", std::string_view(RS_DESTROYED)),
    }};
    return unit;
}

}  // namespace korvex
