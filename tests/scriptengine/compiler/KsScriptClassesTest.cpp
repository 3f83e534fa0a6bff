// Scripts that use host classes, from source to their output: methods,
// properties and the default property, class-level constructors, "is",
// "as" (into a variable of the target class), checked casts, nil and
// Assigned, "with" on an object. The objects belong to the test; scripts get
// them from host functions, and what a script constructs it hands to Keep.
#include <gtest/gtest.h>

#include <memory>

#include "scriptengine/compiler/uKsC_Bindings.h"
#include "scriptengine/runtime/uKsBindings.h"
#include "tests/scriptengine/compiler/KsScriptFixtures.h"
#include "tests/support/KsTestClasses.h"

namespace korvex::ks::testing {
namespace {

using test::TestBaseClass;
using test::TestDerivedClass;
using test::TestOtherClass;
using test::TTestBase;
using test::TTestDerived;
using test::TTestOther;

// The objects of one test.
struct TObjects {
    TTestBase Base{"plain"};
    TTestDerived Derived{"special"};
    std::vector<std::unique_ptr<TObject>> Kept;
};
TObjects* gObjects = nullptr;

TTestBase* TheBase() { return &gObjects->Base; }
TTestBase* TheDerived() { return &gObjects->Derived; }
void Keep(TTestBase* o) {
    if (o) gObjects->Kept.emplace_back(o);
}

const TKsClassRows kBaseRows{"TTestBase", "TObject", &TestBaseClass(), {
    KsRowProperty("Items", "string Integer", KS_PROP_READ_WRITE, KsMethod<&TTestBase::GetItem>(),
                  KsMethod<&TTestBase::SetItem>(), true),
    KsRowProperty("Count", "Integer", KS_PROP_READ_WRITE),
    KsRowProperty("Title", "string", KS_PROP_READ_WRITE),
    KsRowMethod("Function Add( A, B : Integer) : Integer", KsMethod<&TTestBase::Add>()),
    KsRowMethod("Procedure Twice( var N : Integer)", KsMethod<&TTestBase::Twice>()),
    KsRowVirtual("Function Describe : string", KsMethod<&TTestBase::Describe>()),
    KsRowConstructor("Constructor Create( Name : string)", KsConstructor<TTestBase, std::string>()),
}};
const TKsClassRows kDerivedRows{"TTestDerived", "TTestBase", &TestDerivedClass(), {
    KsRowFactory("Create", KsConstructor<TTestDerived, std::string>()),
}};
const TKsClassRows kOtherRows{"TTestOther", "TObject", &TestOtherClass(), {}};

const TKsBindingUnit kUnit{"uKsI_ScriptTest", {
    KsUnitClass(kBaseRows),
    KsUnitClass(kDerivedRows),
    KsUnitClass(kOtherRows),
    KsUnitRoutine("Function TheBase : TTestBase", KsFunction<&TheBase>()),
    KsUnitRoutine("Function TheDerived : TTestBase", KsFunction<&TheDerived>()),
    KsUnitRoutine("Procedure Keep( O : TTestBase)", KsFunction<&Keep>()),
}};

struct ClassCase {
    const char* Name;
    const char* Source;
    const char* Out;
    const char* Err = "";
    int Exit = 0;
};

const char* const kPrelude =
    "var b: TTestBase; d: TTestDerived; n: Integer;\n"
    "procedure Say(v: Integer); begin Writeln(IntToStr(v)); end;\n"
    "procedure UseAll; begin b := nil; d := nil; n := 0; end;\n";

class KsScriptClasses : public ::testing::TestWithParam<ClassCase> {};

TEST_P(KsScriptClasses, Run) {
    const ClassCase& k = GetParam();
    TObjects objects;
    gObjects = &objects;
    TKsRuntimeClassImporter importer;
    TKsScriptRunner runner;
    runner.Declare = [](TKsPascalCompiler& c) { DeclareBindingUnit(c, kUnit); };
    runner.Bind = [&importer](TKsExec& e) {
        BindClassLibrary(e, importer);
        BindBindingUnit(e, importer, kUnit);
    };
    const TKsScriptResult r = runner.Run(std::string(kPrelude) + k.Source);
    gObjects = nullptr;
    EXPECT_EQ(r.Out, k.Out);
    EXPECT_EQ(r.Err, k.Err);
    EXPECT_EQ(r.ExitCode, k.Exit);
    if (r.ExitCode == KSCC_EXIT_DONE) {
        EXPECT_EQ(r.RunStackLeft, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Objects, KsScriptClasses,
    ::testing::Values(
        ClassCase{"MethodsAndProperties",
                  "begin b := TheBase; b.Title := 'box'; Writeln(b.Title); b.Count := 2; b[1] := 'one';\n"
                  "  b.Items[0] := 'zero'; Writeln(b[0] + b.Items[1]); Say(b.Count); Say(b.Add(2, 3));\n"
                  "  n := 4; b.Twice(n); Say(n); Writeln(b.Describe); Writeln(TheDerived.Describe) end.",
                  "box\nzeroone\n2\n5\n8\nbase box\nderived special\n"},
        ClassCase{"IsAndAsIntoTheTargetClass",
                  "begin b := TheDerived; if b is TTestDerived then Say(1); d := b as TTestDerived; Writeln(d.Describe);\n"
                  "  b := TheBase; if not (b is TTestDerived) then Say(2); if b is TTestBase then Say(3);\n"
                  "  d := TheDerived as TTestDerived; Writeln(d.Title); d := TTestDerived(TheDerived); Say(d.Add(1, 1)) end.",
                  "1\nderived special\n2\n3\nspecial\n2\n"},
        ClassCase{"AsOfTheWrongClassStopsTheRun", "begin d := TheBase as TTestDerived; Say(1) end.", "",
                  "Run-time error: Type Mismatch in !MAIN\n", KSCC_EXIT_RUN},
        ClassCase{"CheckedCastOfTheWrongClassStopsTheRun", "begin d := TTestDerived(TheBase); Say(1) end.", "",
                  "Run-time error: Invalid class typecast in !MAIN\n", KSCC_EXIT_RUN},
        ClassCase{"NilAndAssigned",
                  "begin b := nil; if not Assigned(b) then Say(1); if b = nil then Say(2);\n"
                  "  b := TheBase; if Assigned(b) then Say(3); if b <> nil then Say(4); if nil <> b then Say(5) end.",
                  "1\n2\n3\n4\n5\n"},
        ClassCase{"WithOnAnObjectWorksOnTheObject",
                  "begin with TheBase do begin Title := 'inside'; Say(Add(Count, 7)) end; Writeln(TheBase.Title) end.",
                  "7\ninside\n"},
        ClassCase{"ClassLevelConstructors",
                  "begin b := TTestBase.Create('made'); Keep(b); Writeln(b.Describe);\n"
                  "  b := TTestDerived.Create('made too'); Keep(b); Writeln(b.Describe); if b is TTestDerived then Say(1) end.",
                  "base made\nderived made too\n1\n"}),
    [](const ::testing::TestParamInfo<ClassCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace korvex::ks::testing
