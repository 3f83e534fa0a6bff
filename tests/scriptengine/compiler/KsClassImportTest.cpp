// Compile-time class import: declaring host classes, finding members through
// the hierarchy, the default property, and the exact import data of every
// generated import, each made once per compilation.
#include <gtest/gtest.h>

#include "tests/scriptengine/compiler/KsCompilerFixtures.h"

using namespace korvex::ks;
using korvex::ks::testing::Hex;
using korvex::ks::testing::TTestHost;

namespace {

// Runs `check` inside OnUses with a small hierarchy declared:
//   TBase: Foo(a; var b), Bar: Integer, constructor Create(x), Items[Integer, Integer]: string (read only),
//          Name: string, Secret: string (write only)
//   TDerived(TBase): Bar: string (hides TBase.Bar)
void WithClasses(const std::function<void(TKsPascalCompiler&, TKsCompileTimeClass&, TKsCompileTimeClass&)>& check) {
    TTestHost host;
    host.Declare = [&check](TKsPascalCompiler& c) {
        TKsCompileTimeClass* base = c.DeclareClass(nullptr, "TBase");
        EXPECT_TRUE(base->DeclareMethod("procedure Foo(a: Integer; var b: string)"));
        EXPECT_TRUE(base->DeclareMethod("function Bar: Integer;"));
        EXPECT_TRUE(base->DeclareMethod("constructor Create(x: Integer)"));
        EXPECT_TRUE(base->DeclareProperty("Items", "string Integer  Integer", PROP_READ_ONLY));
        EXPECT_TRUE(base->DeclareProperty("Name", "string", PROP_READ_WRITE));
        EXPECT_TRUE(base->DeclareProperty("Secret", "string", PROP_WRITE_ONLY));
        TKsCompileTimeClass* derived = c.DeclareClass(c.LookupClass("tbase"), "TDerived");
        EXPECT_TRUE(derived->DeclareMethod("function Bar: string"));
        check(c, *base, *derived);
    };
    EXPECT_TRUE(host.Compile("begin end.").Ok);
}

TKsRegProc* RoutineOf(TKsPascalCompiler& c, std::int32_t procNo) {
    auto* ep = procNo >= 0 ? dynamic_cast<TKsExternalProcedure*>(c.Procedures.at(procNo).get()) : nullptr;
    return ep ? ep->RegProc : nullptr;
}

}  // namespace

TEST(KsClassImport, MembersAreFoundUpTheChainNearestFirst) {
    WithClasses([](TKsPascalCompiler& c, TKsCompileTimeClass& base, TKsCompileTimeClass& derived) {
        EXPECT_EQ(derived.FindMethod("FOO"), base.FindMethod("FOO"));
        ASSERT_NE(derived.FindMethod("BAR"), nullptr);
        EXPECT_EQ(derived.FindMethod("BAR")->OwnerClass, &derived);
        EXPECT_EQ(derived.FindMethod("BAR")->Signature.ResultType, c.LookupType("string"));
        EXPECT_EQ(base.FindMethod("BAR")->Signature.ResultType, c.LookupType("LongInt"));
        // Constructors are methods too, but methods are not constructors.
        EXPECT_NE(derived.FindMethod("CREATE"), nullptr);
        EXPECT_NE(derived.FindConstructor("CREATE"), nullptr);
        EXPECT_EQ(derived.FindConstructor("FOO"), nullptr);
        EXPECT_EQ(base.FindConstructor("CREATE")->Signature.ResultType, base.ClassType);
        EXPECT_EQ(derived.FindProperty("NAME"), base.FindProperty("NAME"));
        EXPECT_EQ(derived.FindMethod("NAME"), nullptr);
        EXPECT_EQ(base.FindProperty("NOTHING"), nullptr);

        // Indexed property: one parameter per index type, named in order.
        const TKsClassItemProperty* items = base.FindProperty("ITEMS");
        ASSERT_EQ(items->Signature.Params.size(), 2u);
        EXPECT_EQ(items->Signature.Params[1].Name, "PARAM1");
        EXPECT_EQ(items->Signature.ResultType, c.LookupType("string"));

        // A derived object goes where a base one is expected, not the reverse.
        EXPECT_TRUE(TypesCompatible(base.ClassType, derived.ClassType, false));
        EXPECT_FALSE(TypesCompatible(derived.ClassType, base.ClassType, false));

        // A declaration naming an unknown type adds nothing and raises nothing.
        const std::size_t before = base.Items.size();
        EXPECT_FALSE(base.DeclareMethod("function Snapshot: TStringPairArray"));
        EXPECT_FALSE(base.DeclareMethod("destructor Destroy"));
        EXPECT_FALSE(base.DeclareProperty("Stream", "TStream", PROP_READ_WRITE));
        EXPECT_FALSE(base.DeclareProperty("Typeless", "", PROP_READ_WRITE));
        EXPECT_EQ(base.Items.size(), before);

        // Declaring a class again returns it; a parent given re-parents it.
        EXPECT_EQ(c.DeclareClass(nullptr, "TDERIVED"), &derived);
        EXPECT_EQ(derived.Parent, &base);
        TKsCompileTimeClass* root = c.DeclareClass(nullptr, "TRoot");
        EXPECT_EQ(c.DeclareClass(root, "TBase"), &base);
        EXPECT_EQ(base.Parent, root);
        EXPECT_TRUE(c.LookupType("TBase")->NameInOutput);
    });
}

TEST(KsClassImport, DefaultProperty) {
    WithClasses([](TKsPascalCompiler&, TKsCompileTimeClass& base, TKsCompileTimeClass& derived) {
        EXPECT_EQ(derived.FindProperty(""), nullptr);
        const struct {
            TKsCompileTimeClass* Class;
            const char* Name;
            const char* Error;
        } refused[] = {{&base, "Name", "Not an array property"},
                       {&base, "Foo", "Not a property"},
                       {&base, "Missing", "Unknown Property"},
                       {&derived, "bar", "Not a property"},
                       // Only the class's own items count.
                       {&derived, "Items", "Unknown Property"}};
        for (const auto& r : refused) {
            try {
                r.Class->MarkDefaultProperty(r.Name);
                ADD_FAILURE() << r.Name;
            } catch (const EKsCompilerException& e) {
                EXPECT_EQ(e.Message, r.Error) << r.Name;
            }
        }
        base.MarkDefaultProperty("items");
        EXPECT_EQ(derived.FindProperty(""), base.FindProperty("ITEMS"));
    });
}

TEST(KsClassImport, ImportDataAndRoutines) {
    WithClasses([](TKsPascalCompiler& c, TKsCompileTimeClass& base, TKsCompileTimeClass& derived) {
        auto data = [&c](std::int32_t n) { return n < 0 ? std::string("none") : Hex(RoutineOf(c, n)->ImportData); };
        auto text = [](const std::string& s) { return Hex(s); };

        EXPECT_EQ(data(derived.MethodCallProc(*derived.FindMethod("FOO"))),
                  text("class:TBASE|FOO|") + " 00 00 00 01");   // declared on TBase
        EXPECT_EQ(data(derived.MethodCallProc(*derived.FindMethod("BAR"))), text("class:TDERIVED|BAR|") + " 00 01");
        EXPECT_EQ(data(base.MethodCallProc(*base.FindConstructor("CREATE"))), text("class:TBASE|CREATE|") + " 00 01 00");
        TKsClassItemProperty& items = *base.FindProperty("ITEMS");
        EXPECT_EQ(data(base.PropertyReadProc(items)), text("class:TBASE|ITEMS|") + " 03 00 00 00");
        EXPECT_EQ(base.PropertyWriteProc(items), -1);   // read only
        TKsClassItemProperty& name = *base.FindProperty("NAME");
        EXPECT_EQ(data(base.PropertyWriteProc(name)), text("class:TBASE|NAME@|") + " 01 00 00 00");
        EXPECT_EQ(base.PropertyReadProc(*base.FindProperty("SECRET")), -1);   // write only
        EXPECT_EQ(data(base.CastProc(derived.ClassType)), text("class:+"));
        EXPECT_EQ(data(base.NilProc()), text("class:-"));
        EXPECT_EQ(base.CastProc(c.LookupType("Integer")), -1);

        // The routines: unnamed, with the member's declaration.
        TKsRegProc* write = RoutineOf(c, base.PropertyWriteProc(name));
        EXPECT_TRUE(write->Name.empty());
        ASSERT_EQ(write->Signature.Params.size(), 1u);
        EXPECT_EQ(write->Signature.Params[0].Name, "VALUE");
        EXPECT_EQ(write->Signature.ResultType, nullptr);
        TKsRegProc* read = RoutineOf(c, base.PropertyReadProc(items));
        EXPECT_EQ(read->Signature.Params.size(), 2u);
        EXPECT_EQ(read->Signature.ResultType, c.LookupType("string"));
        TKsRegProc* cast = RoutineOf(c, base.CastProc(nullptr));
        ASSERT_EQ(cast->Signature.Params.size(), 2u);
        EXPECT_EQ(cast->Signature.Params[0].ParamType, base.ClassType);
        EXPECT_EQ(cast->Signature.Params[1].Name, "TYPENO");
        EXPECT_EQ(cast->Signature.Params[1].ParamType->BaseType, BASE_U32);
        EXPECT_EQ(cast->Signature.ResultType, derived.ClassType);   // the first request's target
        TKsRegProc* clear = RoutineOf(c, base.NilProc());
        EXPECT_EQ(clear->Signature.Params.at(0).Mode, PARAM_VAR);
        EXPECT_EQ(clear->Signature.Params.at(0).Name, "VARNO");

        // Each import is made once, however often it is asked for.
        const std::size_t procedures = c.Procedures.size();
        EXPECT_EQ(base.CastProc(base.ClassType), base.CastProc(nullptr));
        EXPECT_EQ(base.NilProc(), base.NilProc());
        EXPECT_EQ(derived.MethodCallProc(*derived.FindMethod("FOO")), base.MethodCallProc(*base.FindMethod("FOO")));
        EXPECT_EQ(c.Procedures.size(), procedures);
        EXPECT_EQ(c.LookupProc(""), -1);   // unnamed imports are not found by name

        // Interfaces have the same two makers.
        TKsInterface* dispatch = c.LookupInterface("IDispatch");
        EXPECT_EQ(data(dispatch->CastProc(c.LookupType("IUnknown"))), text("class:+"));
        EXPECT_EQ(RoutineOf(c, dispatch->CastProc(nullptr))->Signature.Params[0].ParamType, dispatch->Type);
        EXPECT_EQ(data(dispatch->NilProc()), text("class:-"));
        EXPECT_EQ(dispatch->NilProc(), dispatch->NilProc());

        // ItemSignature marks the member's types used and hands out a copy.
        TKsParametersDecl sig = base.ItemSignature(items);
        EXPECT_TRUE(sig.ResultType->Used);
        EXPECT_EQ(sig.Params.size(), 2u);
    });
}
