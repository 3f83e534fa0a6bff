// Objects a script's constructors make: who frees them, and when.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "core/ObjectNode.h"
#include "scriptengine/compiler/uKsC_Bindings.h"
#include "scripting/Script.h"
#include "scripting/ScriptObjects.h"
#include "scripting/bindings/BindingUnits.h"

namespace korvex::testing {
namespace {

int gLive = 0;

class TMadeLeaf : public TObjectLeaf {
public:
    TMadeLeaf() : TObjectLeaf(false, TVariableClass()) { ++gLive; }
    ~TMadeLeaf() override { --gLive; }
    std::string TypeName() const override { return "MadeLeaf"; }
    bool Alive() { return true; }
};

class TMadeNode : public TObjectNode {
public:
    TMadeNode() : TObjectNode(false, TVariableClass()) { ++gLive; }
    ~TMadeNode() override { --gLive; }
    std::string TypeName() const override { return "MadeNode"; }
    bool Hold(TObjectLeaf* leaf) { return Add(leaf); }
};

class TMadePlain : public TObject {
public:
    TMadePlain() { ++gLive; }
    ~TMadePlain() override { --gLive; }
};

const ks::TKsHostClass& LeafHost() {
    static const ks::TKsHostClass c = ks::KsHostClass<TMadeLeaf>("TMadeLeaf", &ObjectLeafHostClass());
    return c;
}
const ks::TKsHostClass& NodeHost() {
    static const ks::TKsHostClass c = ks::KsHostClass<TMadeNode>("TMadeNode", &ObjectNodeHostClass());
    return c;
}
const ks::TKsHostClass& PlainHost() {
    static const ks::TKsHostClass c = ks::KsHostClass<TMadePlain>("TMadePlain", &ObjectHostClass());
    return c;
}

const ks::TKsBindingUnit& MadeUnit() {
    static const ks::TKsClassRows leaf{"TMadeLeaf", "TObjectLeaf", &LeafHost(), {
        ks::KsRowMethod("Function Alive : Boolean", ks::KsMethod<&TMadeLeaf::Alive>()),
        ks::KsRowConstructor("Constructor Create", KsScriptConstructor<TMadeLeaf>()),
    }};
    static const ks::TKsClassRows node{"TMadeNode", "TObjectNode", &NodeHost(), {
        ks::KsRowMethod("Function Hold( Leaf : TMadeLeaf) : Boolean", ks::KsMethod<&TMadeNode::Hold>()),
        ks::KsRowConstructor("Constructor Create", KsScriptConstructor<TMadeNode>()),
    }};
    static const ks::TKsClassRows plain{"TMadePlain", "TObject", &PlainHost(), {
        ks::KsRowConstructor("Constructor Create", KsScriptConstructor<TMadePlain>()),
    }};
    static const ks::TKsBindingUnit unit{
        "uKsT_Made", {ks::KsUnitClass(leaf), ks::KsUnitClass(node), ks::KsUnitClass(plain)}};
    return unit;
}

// Runs the source in a script of its own, with the test classes bound; the
// script is freed when the run is over unless kept.
struct TMadeRun {
    explicit TMadeRun(const std::string& source) : Script(std::make_unique<TScript>()) {
        ks::TKsPascalCompiler compiler;
        compiler.OnUses = [](ks::TKsPascalCompiler& c, const std::string& unit) {
            if (!ScriptUses(c, unit)) return false;
            ks::DeclareBindingUnit(c, MadeUnit());
            return true;
        };
        compiler.OnVerifyExport = ScriptExportCheck;
        Compiled = compiler.CompileSource(source) && compiler.FetchByteCode(Script->ByteCode);
        for (std::size_t i = 0; i < compiler.MessageCount(); ++i) Messages += compiler.MessageItem(i)->FullText();
        ks::BindBindingUnit(*Script->Exec, *Script->Importer, MadeUnit());
        Script->OnWriteln = [this](const std::string& line) { Lines.push_back(line); };
        if (Compiled) Ran = Script->RunMain();
    }
    std::unique_ptr<TScript> Script;
    bool Compiled = false;
    bool Ran = false;
    std::string Messages;
    std::vector<std::string> Lines;
};

TEST(ScriptObjects, WhatNothingHoldsIsFreedWithTheScript) {
    const int before = gLive;
    const std::size_t handles = TObject::LiveCount();
    {
        TMadeRun run(
            "var a: TMadeLeaf; n: TMadeNode; p: TMadePlain;\n"
            "begin a := TMadeLeaf.Create; n := TMadeNode.Create; p := TMadePlain.Create; n.Hold(TMadeLeaf.Create); end.");
        ASSERT_TRUE(run.Compiled) << run.Messages;
        ASSERT_TRUE(run.Ran);
        EXPECT_EQ(gLive, before + 4);
    }
    EXPECT_EQ(gLive, before);
    EXPECT_EQ(TObject::LiveCount(), handles);
}

TEST(ScriptObjects, DestroyFreesOnlyWhatTheScriptMadeAndNothingHolds) {
    struct Case {
        const char* Body;
        int LiveAfterRun;   // of the objects the body made
    };
    const Case cases[] = {
        {"a := TMadeLeaf.Create; a.destroy;", 0},
        {"p := TMadePlain.Create; p.destroy;", 0},
        // Held by a node: the node frees it, destroy does nothing.
        {"a := TMadeLeaf.Create; n := TMadeNode.Create; n.Hold(a); a.destroy; if a.Alive then Writeln('kept');", 2},
        // Nodes never free their children: the script does, when it goes.
        {"a := TMadeLeaf.Create; n := TMadeNode.Create; n.Hold(a); n.destroy;", 1},
        // Made before the node that holds it, or after: freed once either way.
        {"n := TMadeNode.Create; a := TMadeLeaf.Create; n.Hold(a);", 2},
        {"a := TMadeLeaf.Create; n := TMadeNode.Create; n.Hold(a);", 2},
    };
    for (const Case& c : cases) {
        const int before = gLive;
        {
            TMadeRun run(std::string("var a: TMadeLeaf; n: TMadeNode; p: TMadePlain;\nbegin ") + c.Body + " end.");
            ASSERT_TRUE(run.Compiled) << c.Body << "\n" << run.Messages;
            EXPECT_TRUE(run.Ran) << c.Body;
            EXPECT_EQ(gLive, before + c.LiveAfterRun) << c.Body;
        }
        EXPECT_EQ(gLive, before) << c.Body;
    }
}

TEST(ScriptObjects, AnObjectUsedAfterItsDestroyFailsTheRunInsteadOfReachingFreedMemory) {
    for (const char* use : {"if a.Alive then Writeln('alive');", "a.destroy;"}) {
        TMadeRun run(std::string("var a: TMadeLeaf;\nbegin a := TMadeLeaf.Create; a.destroy; ") + use + " end.");
        ASSERT_TRUE(run.Compiled) << run.Messages;
        EXPECT_FALSE(run.Ran) << use;
        EXPECT_EQ(run.Lines, std::vector<std::string>{});
    }
}

TEST(ScriptObjects, AVariableWhoseObjectIsGoneComparesAsNil) {
    TMadeRun run(
        "var a, b, c: TMadeLeaf;\n"
        "begin a := TMadeLeaf.Create; b := TMadeLeaf.Create; c := a;\n"
        "  if (a <> b) and (a = c) and (a <> nil) then Writeln('live');\n"
        "  a.destroy;\n"
        "  if (a = nil) and (c = nil) and not Assigned(c) and (b <> nil) and (a <> b) then Writeln('gone');\n"
        "end.");
    ASSERT_TRUE(run.Compiled) << run.Messages;
    EXPECT_TRUE(run.Ran);
    EXPECT_EQ(run.Lines, (std::vector<std::string>{"live", "gone"}));
}

TEST(ScriptObjects, AnObjectGivenToAHostOwnerOutlivesTheScript) {
    TMadeNode host;
    const int before = gLive;
    {
        TMadeRun run("begin end.");
        ASSERT_TRUE(run.Ran);
        // As a script's own constructor call would: made, then handed over.
        TMadeLeaf* leaf = AdoptScriptObject(*run.Script->Exec, std::make_unique<TMadeLeaf>());
        host.Hold(leaf);
    }
    EXPECT_EQ(gLive, before + 1);
    EXPECT_EQ(host.Count(), 1);
}

TEST(ScriptObjects, AnExecutorOfNoScriptMakesNothing) {
    ks::TKsExec bare;
    const int before = gLive;
    EXPECT_THROW(AdoptScriptObject(bare, std::make_unique<TMadePlain>()), EInvalidOperation);
    EXPECT_EQ(gLive, before);
    EXPECT_EQ(ScriptOfExec(bare), nullptr);
}

TEST(ScriptObjects, TheListingShowsEachCompileHalfCallOfOneUnit) {
    EXPECT_EQ(BindingUnitListing("uKsI_ThreadTimer"),
              (std::vector<std::string>{"class TThreadTimer TComponent", "property Enabled boolean 0",
                                        "property Interval integer 0"}));
    EXPECT_EQ(BindingUnitListing("uKsI_Object").front(), "class TObject ");
    EXPECT_EQ(BindingUnitListing("uKsI_Object").at(1), "method Procedure destroy");
    EXPECT_EQ(BindingUnitListing("uKsI_NoSuchUnit"), std::vector<std::string>{});
}

TEST(ScriptObjects, TheListingMarksDroppedMembersAndSpellsConstants) {
    static const ks::TKsClassRows rows{"TListed", "TObject", &PlainHost(), {
        ks::KsRowProperty("Known", "Integer", ks::KS_PROP_READ_ONLY, nullptr),
        ks::KsRowProperty("Unknown", "TNoSuchType", ks::KS_PROP_READ_WRITE, nullptr),
        ks::KsRowMethod("Procedure Take( S : TNoSuchType)", nullptr),
    }};
    static const ks::TKsBindingUnit unit{"uKsT_Listed", {
        ks::KsUnitConstant("NULS", "String", std::string_view("\0\0\0\0", 4)),
        ks::KsUnitConstant("QUOTED", "String", "it's\r\n"),
        ks::KsUnitConstant("NUMBER", "LongInt", -7),
        ks::KsUnitClass(rows),
    }};
    std::vector<std::string> listing;
    ks::TKsPascalCompiler compiler;
    compiler.OnUses = [&](ks::TKsPascalCompiler& c, const std::string&) {
        ks::DeclareBindingUnit(c, unit, &listing);
        return true;
    };
    compiler.CompileSource("begin end.");
    EXPECT_EQ(listing, (std::vector<std::string>{
                           "constant NULS String #0#0#0#0",
                           "constant QUOTED String 'it''s'#13#10",
                           "constant NUMBER LongInt -7",
                           "class TListed TObject",
                           "property Known Integer 1",
                           "skipped property Unknown TNoSuchType 0",
                           "skipped method Procedure Take( S : TNoSuchType)",
                       }));
}

}  // namespace
}  // namespace korvex::testing
