// Binding rows: one table drives the compiler's declarations and the
// executor's bindings, and the checker finds every row whose declaration
// text and wrapper disagree.
#include <gtest/gtest.h>

#include "KsHostFixture.h"
#include "scriptengine/runtime/uKsBuiltins.h"
#include "scriptengine/compiler/uKsC_Bindings.h"
#include "scriptengine/compiler/uKsClassImport.h"

namespace korvex::ks {
namespace {

using namespace test;
using B = KsCodeBuilder;

std::string Join(const std::string& a, const std::string& b) { return a + b; }
std::string Pair(TTestBase& self, const TTestOther* other) { return self.Name + (other ? "+other" : ""); }
TTestOther* Partner(TTestBase&) { return nullptr; }

const TKsClassRows kBaseRows{"TTestBase", "TObject", &TestBaseClass(), {
    KsRowProperty("Items", "string Integer", KS_PROP_READ_WRITE, KsMethod<&TTestBase::GetItem>(),
                  KsMethod<&TTestBase::SetItem>(), true),
    KsRowProperty("Count", "Integer", KS_PROP_READ_WRITE),   // published
    KsRowProperty("Title", "string", KS_PROP_READ_WRITE),    // published
    KsRowProperty("Strange", "TNoSuchType", KS_PROP_READ_ONLY, KsMethod<&Partner>()),
    KsRowMethod("Function Add( A, B : Integer) : Integer", KsMethod<&TTestBase::Add>()),
    KsRowMethod("Procedure Twice( var N : Integer)", KsMethod<&TTestBase::Twice>()),
    KsRowVirtual("Function Describe : string", KsMethod<&TTestBase::Describe>()),
    KsRowMethod("Function Pair( Other : TTestOther) : string", KsMethod<&Pair>()),
    KsRowConstructor("Constructor Create( Name : string)", KsConstructor<TTestBase, std::string>()),
}};
const TKsClassRows kDerivedRows{"TTestDerived", "TTestBase", &TestDerivedClass(), {
    KsRowFactory("Create", KsConstructor<TTestDerived, std::string>()),
}};
const TKsClassRows kOtherRows{"TTestOther", "TObject", &TestOtherClass(), {}};

const TKsBindingUnit kUnit{"uKsI_Test", {
    KsUnitPlaceholder("TTestOther"),
    KsUnitClass(kBaseRows),
    KsUnitClass(kDerivedRows),
    KsUnitClass(kOtherRows),
    KsUnitType("TNames", "array of String"),
    KsUnitConstant("TEST_ANSWER", "LongInt", 42),
    KsUnitConstant("TEST_TEXT", "String", std::string_view("\0\0ok", 4)),
    KsUnitRoutine("Function Join( A, B : string) : string", KsFunction<&Join>()),
}};

TEST(KsBindingRows, TheCheckerPassesRowsWhoseTextsFitTheirWrappers) {
    EXPECT_EQ(CheckBindingUnit(kUnit), std::vector<std::string>{});
    EXPECT_EQ(CheckBindingUnit(BuiltinBindingUnit()), std::vector<std::string>{});
}

TEST(KsBindingRows, TheCheckerNamesEveryRowThatDoesNotFit) {
    const TKsClassRows bad{"TTestBase", "TObject", &TestBaseClass(), {
        KsRowMethod("Function Add( A : Integer) : Integer", KsMethod<&TTestBase::Add>()),
        KsRowMethod("Procedure Add( A, B : Integer)", KsMethod<&TTestBase::Add>()),
        KsRowMethod("Procedure Twice( N : Integer)", KsMethod<&TTestBase::Twice>()),
        KsRowMethod("Function Add( A : Integer; B : string) : Integer", KsMethod<&TTestBase::Add>()),
        KsRowMethod("Function Describe : Integer", KsMethod<&TTestBase::Describe>()),
        KsRowMethod("Function Add( A, B : Integer) : Integer", KsFunction<&Join>()),
        KsRowMethod("Function ( : Integer", KsMethod<&TTestBase::Add>()),
        KsRowMethod("Function Pair( Other : Integer) : string", KsMethod<&Pair>()),
        KsRowMethod("Function Label( Other : TTestOther) : string", KsMethod<&Pair>()),
        KsRowConstructor("Function Create( Name : string) : TTestBase", KsConstructor<TTestBase, std::string>()),
        KsRowProperty("Items", "string Integer", KS_PROP_READ_ONLY, KsMethod<&TTestBase::GetItem>(),
                      KsMethod<&TTestBase::SetItem>()),
        KsRowProperty("Items", "Integer Integer", KS_PROP_READ_WRITE, KsMethod<&TTestBase::GetItem>(),
                      KsMethod<&TTestBase::SetItem>()),
        KsRowProperty("Items", "string", KS_PROP_READ_WRITE, KsMethod<&TTestBase::GetItem>(),
                      KsMethod<&TTestBase::SetItem>()),
        KsRowProperty("Nothing", "Integer", KS_PROP_READ_WRITE),
        KsRowProperty("ReadOnlyTitle", "string", KS_PROP_READ_WRITE),
        KsRowFactory("Create", KsMethod<&TTestBase::Add>()),
    }};
    const TKsBindingUnit unit{"uKsI_Bad", {
        KsUnitClass(bad),
        KsUnitRoutine("Function Join( A : string) : string", KsFunction<&Join>()),
        KsUnitRoutine("Function Join( A, B : string) : string", KsMethod<&TTestBase::GetItem>()),
        // The compiler may add parameters to an intrinsic, never take them away.
        KsUnitIntrinsic("!JOIN", "Function Join( A, B, C : string) : string", KsFunction<&Join>()),
        KsUnitIntrinsic("!JOIN", "Function Join( A : string) : string", KsFunction<&Join>()),
    }};
    const std::vector<std::string> expected = {
        "uKsI_Bad: TTestBase.Add: 1 parameters declared, the wrapper takes 2",
        "uKsI_Bad: TTestBase.Add: declared without a result, the wrapper has one",
        "uKsI_Bad: TTestBase.Twice: parameter N is a value, the wrapper takes a var",
        "uKsI_Bad: TTestBase.Add: parameter B of type STRING, the wrapper takes INTEGER LONGINT",
        "uKsI_Bad: TTestBase.Describe: result of type INTEGER, the wrapper answers STRING PCHAR",
        "uKsI_Bad: TTestBase.Add: the wrapper is no method",
        "uKsI_Bad: TTestBase.: the declaration does not parse",
        "uKsI_Bad: TTestBase.Pair: parameter Other of type INTEGER, the wrapper takes *class",
        "uKsI_Bad: TTestBase.Label: the name is a reserved word",
        "uKsI_Bad: TTestBase.Create: not declared as a constructor",
        "uKsI_Bad: TTestBase.Items: read-only, but a write accessor is bound",
        "uKsI_Bad: TTestBase.Items: of type INTEGER, the read accessor answers STRING PCHAR",
        "uKsI_Bad: TTestBase.Items: of type INTEGER, the write accessor takes STRING PCHAR",
        "uKsI_Bad: TTestBase.Items: the read accessor must be a method answering the value of 0 index values",
        "uKsI_Bad: TTestBase.Items: the write accessor must be a method taking 0 index values and the value",
        "uKsI_Bad: TTestBase.Nothing: no accessors and no published property of that name",
        "uKsI_Bad: TTestBase.ReadOnlyTitle: read/write, but published read-only",
        "uKsI_Bad: TTestBase.Create: a factory must be a constructor wrapper",
        "uKsI_Bad: Join: 1 parameters declared, the wrapper takes 2",
        "uKsI_Bad: Join: the wrapper is a method",
        "uKsI_Bad: !JOIN: 3 parameters declared, the wrapper takes 2",
    };
    EXPECT_EQ(CheckBindingUnit(unit), expected);
}

// Scripts compile against a class's rows and run against its host class: the
// two must name the same class under the same parent.
TEST(KsBindingRows, TheCheckerNamesAClassWhoseNameOrParentIsNotItsHostClasss) {
    const struct {
        TKsClassRows Rows;
        std::vector<std::string> Problems;
    } cases[] = {
        {{"TTestDerived", "TTestBase", &TestDerivedClass(), {}}, {}},
        {{"ttestderived", "TTESTBASE", &TestDerivedClass(), {}}, {}},   // compared as scripts compare names
        {{"TTestDerive", "TTestBase", &TestDerivedClass(), {}},
         {"uKsI_Mismatch: TTestDerive: the host class is named TTestDerived"}},
        {{"TTestDerived", "TObject", &TestDerivedClass(), {}},
         {"uKsI_Mismatch: TTestDerived: parent TObject declared, the host class's is TTestBase"}},
        {{"TTestDerived", "", &TestDerivedClass(), {}},
         {"uKsI_Mismatch: TTestDerived: no parent declared, the host class's is TTestBase"}},
        {{"TObject", "TTestBase", &TestObjectClass(), {}},
         {"uKsI_Mismatch: TObject: parent TTestBase declared, the host class's is none"}},
        {{"TTestOther", "TTestBase", &TestDerivedClass(), {}},
         {"uKsI_Mismatch: TTestOther: the host class is named TTestDerived"}},
    };
    for (const auto& c : cases) {
        const TKsBindingUnit unit{"uKsI_Mismatch", {KsUnitClass(c.Rows)}};
        EXPECT_EQ(CheckBindingUnit(unit), c.Problems) << c.Rows.Name << " " << c.Rows.Parent;
    }
}

TEST(KsBindingRows, TheCompileHalfDeclaresTheRowsInOrderAndDropsWhatNamesUnknownTypes) {
    TKsPascalCompiler compiler;
    compiler.OnUses = [](TKsPascalCompiler& c, const std::string& unit) {
        if (unit == "SYSTEM") DeclareBindingUnit(c, kUnit);
        return unit == "SYSTEM";
    };
    bool inspected = false;
    compiler.OnBeforeByteCode = [&](TKsPascalCompiler& c) {
        inspected = true;
        TKsCompileTimeClass* base = c.LookupClass("TTESTBASE");
        TKsCompileTimeClass* derived = c.LookupClass("ttestderived");
        EXPECT_TRUE(base && derived && derived->Parent == base);
        EXPECT_EQ(base->Parent, nullptr);   // TObject is declared by no unit here
        EXPECT_NE(base->FindMethod("ADD"), nullptr);
        EXPECT_NE(base->FindMethod("PAIR"), nullptr);   // TTestOther was declared first
        EXPECT_NE(base->FindConstructor("CREATE"), nullptr);
        EXPECT_NE(derived->FindMethod("DESCRIBE"), nullptr);
        EXPECT_NE(base->FindProperty("COUNT"), nullptr);
        EXPECT_EQ(base->FindProperty("STRANGE"), nullptr);    // dropped: its type is unknown
        EXPECT_EQ(base->FindProperty(""), base->FindProperty("ITEMS"));   // the default property
        EXPECT_NE(c.LookupType("TNAMES"), nullptr);
        return true;
    };
    ASSERT_TRUE(compiler.CompileSource("begin end.")) << compiler.MessageItem(0)->FullText();
    EXPECT_TRUE(inspected);
}

TEST(KsBindingRows, TheRunHalfBindsMembersRoutinesAndPublishedProperties) {
    struct Fresh : HostFixture {
        void TestBody() override {}
    } f;
    TKsRuntimeClassImporter importer;
    const auto baseType = f.Program.Class("TTestBase", "TTESTBASE");
    const auto gObj = f.Program.Variable(baseType);
    const auto add = f.Program.Import("", "class:TTESTBASE|ADD|" + std::string(1, '\0') + Decl(true, {0, 0}));
    const auto count = f.Program.Import("", "class:TTESTBASE|COUNT|" + LE32(1));
    const auto join = f.Program.Import("JOIN", Decl(true, {0, 0}), true);
    f.Bind = [&](TKsExec& e) {
        BindClassLibrary(e, importer);
        BindBindingUnit(e, importer, kUnit);
    };
    B b;
    b.Push(ConstS32(T::Int, 3)).Push(ConstS32(T::Int, 4)).Push(Global(gObj)).PushVar(Global(G::I0)).Call(add);
    b.Pop().Pop().Pop().Pop();
    b.Push(Global(gObj)).PushVar(Global(G::I1)).Call(count).Pop().Pop();
    CallFn(b, join, Global(G::S0), {{ConstStr(T::Str, "a")}, {ConstStr(T::Str, "b")}});
    f.Program.Proc(b.Return().Code(), "!MAIN");
    ASSERT_TRUE(f.Load());
    TTestBase base;
    base.Items.resize(5);
    SetClassValue(f.Exec->GlobalValue(gObj), &base);
    ASSERT_TRUE(f.Exec->ExecuteMain()) << f.Exec->ErrorText();
    EXPECT_EQ(f.Int(G::I0), 7);
    EXPECT_EQ(f.Int(G::I1), 5);
    EXPECT_EQ(f.Str(G::S0), "ab");
    EXPECT_NE(importer.FindClass("TTestDerived"), nullptr);
}

TEST(KsBindingRows, HostHeadersParseIntoNamesModesAndTypes) {
    TKsHeaderText h;
    ASSERT_TRUE(ParseHeaderText("Function Find( const S : string; var Index : Integer; Items : array of string) : Boolean;", h));
    EXPECT_EQ(h.Kind, TKsHeaderText::TKind::Function);
    EXPECT_EQ(h.Name, "Find");
    ASSERT_EQ(h.Params.size(), 3u);
    EXPECT_FALSE(h.Params[0].ByRef);
    EXPECT_TRUE(h.Params[1].ByRef);
    EXPECT_TRUE(h.Params[2].OpenArray);
    EXPECT_EQ(h.Params[2].Type, "STRING");
    EXPECT_EQ(h.Result, "BOOLEAN");
    ASSERT_TRUE(ParseHeaderText("Procedure Exchange( Index1, Index2 : Integer)", h));
    EXPECT_EQ(h.Params.size(), 2u);
    ASSERT_TRUE(ParseHeaderText("constructor Create", h));
    EXPECT_EQ(h.Kind, TKsHeaderText::TKind::Constructor);
    for (const char* bad : {"Function F", "Procedure", "Method M", "Procedure P( A )", "Procedure P( A : )",
                            "Function F : Integer extra", "Procedure P( A : Integer"})
        EXPECT_FALSE(ParseHeaderText(bad, h)) << bad;
}

}  // namespace
}  // namespace korvex::ks
