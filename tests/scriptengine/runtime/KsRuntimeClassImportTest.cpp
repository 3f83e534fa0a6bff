// Run-time class import: methods (static and virtual), constructors,
// indexed and published properties, casts, nil, interface calls, the
// exception rule of class members, and what fails the load.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "KsHostFixture.h"

namespace korvex::ks {
namespace {

using namespace test;
using B = KsCodeBuilder;

std::string Member(std::string_view cls, std::string_view member, std::uint8_t cc, const std::string& decl) {
    return "class:" + std::string(cls) + "|" + std::string(member) + "|" + std::string(1, char(cc)) + decl;
}
std::string Property(std::string_view cls, std::string_view member, std::uint32_t indexCount, bool write) {
    return "class:" + std::string(cls) + "|" + std::string(member) + (write ? "@|" : "|") + LE32(indexCount + 1);
}

// A member call: the arguments (last declared first), the object, then the
// result reference on top.
KsCodeBuilder& CallMember(KsCodeBuilder& b, std::uint32_t proc, const KsOperand& object,
                          std::initializer_list<Arg> args, std::optional<KsOperand> result = std::nullopt) {
    for (const Arg* a = args.end(); a != args.begin();) {
        --a;
        if (a->Var) b.PushVar(a->Op);
        else b.Push(a->Op);
    }
    b.Push(object);
    if (result) b.PushVar(*result);
    b.Call(proc);
    for (std::size_t i = 0; i < args.size() + 1 + (result ? 1 : 0); ++i) b.Pop();
    return b;
}

std::int32_t Subtract(TTestBase& self, std::int32_t a, std::int32_t b) { return self.GetCount() + a - b; }

class KsClassImport : public HostFixture {
public:
    KsClassImport() {
        BaseType = Program.Class("TTestBase", "TTESTBASE");
        DerivedType = Program.Class("TTestDerived", "TTESTDERIVED");
        OtherType = Program.Class("TTestOther", "TTESTOTHER");
        Obj = Program.Variable(BaseType);
        Obj2 = Program.Variable(BaseType);
        Derived = Program.Variable(DerivedType);
        BindTestClasses(Importer);
        Bind = [this](TKsExec& e) { BindClassLibrary(e, Importer); };
    }
    void SetObject(std::uint32_t global, const TObject* o) { SetClassValue(Exec->GlobalValue(global), o); }
    TObject* ObjectIn(std::uint32_t global) { return ClassValueObject(Exec->GlobalValue(global)); }
    // Loads main, sets the objects, runs.
    bool RunWith(const std::string& code, const TObject* obj, const TObject* obj2 = nullptr) {
        Program.Proc(code, "!MAIN");
        if (!Load()) return false;
        SetObject(Obj, obj);
        SetObject(Obj2, obj2);
        return Exec->ExecuteMain();
    }

    TKsRuntimeClassImporter Importer;
    std::uint32_t BaseType, DerivedType, OtherType, Obj, Obj2, Derived;
};

// A second fixture of the same layout, for tables that need one per case.
struct Fresh : KsClassImport {
    void TestBody() override {}
};

TEST_F(KsClassImport, StaticAndVirtualMethodsReachTheObject) {
    const auto add = Program.Import("", Member("TTESTBASE", "ADD", 0, Decl(true, {0, 0})));
    const auto twice = Program.Import("", Member("TTESTBASE", "TWICE", 0, Decl(false, {1})));
    const auto describe = Program.Import("", Member("TTESTBASE", "DESCRIBE", 0, Decl(true)));
    TTestBase base("b");
    TTestDerived derived("d");
    B b;
    CallMember(b, add, Global(Obj), {{ConstS32(T::Int, 2)}, {ConstS32(T::Int, 3)}}, Global(G::I0));
    b.Assign(Global(G::I1), ConstS32(T::Int, 21));
    CallMember(b, twice, Global(Obj), {ByRef(Global(G::I1))});
    CallMember(b, describe, Global(Obj), {}, Global(G::S0));
    CallMember(b, describe, Global(Obj2), {}, Global(G::S1));   // declared on the base, an override runs
    ASSERT_TRUE(RunWith(b.Return().Code(), &base, &derived)) << Exec->ErrorText();
    EXPECT_EQ(Int(G::I0), 5);
    EXPECT_EQ(Int(G::I1), 42);
    EXPECT_EQ(Str(G::S0), "base b");
    EXPECT_EQ(Str(G::S1), "derived d");
}

TEST_F(KsClassImport, ANilFreedOrForeignObjectReachesNoNativeCode) {
    const auto add = Program.Import("", Member("TTESTBASE", "ADD", 0, Decl(true, {0, 0})));
    B b;
    CallMember(b, add, Global(Obj), {{ConstS32(T::Int, 2)}, {ConstS32(T::Int, 3)}}, Global(G::I0));
    Program.Proc(b.Return().Code(), "!MAIN");
    ASSERT_TRUE(Load());
    auto freed = std::make_unique<TTestBase>();
    const THandle freedHandle = freed->Handle();
    freed.reset();
    TTestOther other;
    struct Case {
        const char* what;
        THandle handle;
    } cases[] = {{"nil", 0}, {"freed", freedHandle}, {"another class", other.Handle()}};
    for (const auto& c : cases) {
        TTestBase::Calls = 0;
        Exec->ResetGlobals();
        KsStore<TKsClassValue>(Exec->GlobalValue(Obj), c.handle);
        EXPECT_FALSE(Exec->ExecuteMain()) << c.what;
        EXPECT_EQ(Exec->ErrorKind(), erCouldNotCallProc) << c.what;
        EXPECT_EQ(TTestBase::Calls, 0) << c.what;
        Exec->EndRun();
    }
}

// Members read their entries where they lie: each entry is checked before
// the object, and a nil object of a property is its own error.
TEST_F(KsClassImport, AMemberCallWithoutItsEntriesOrObjectReachesNoNativeCode) {
    const auto add = Program.Import("", Member("TTESTBASE", "ADD", 0, Decl(true, {0, 0})));
    const auto write = Program.Import("", Property("TTESTBASE", "ITEMS", 1, true));
    const auto read = Program.Import("", Property("TTESTBASE", "ITEMS", 1, false));
    // Calls with nothing pushed: the top entries are its return record and
    // what the caller left.
    const auto bareAdd = Program.Proc(B().Call(add).Return().Code(), "BAREADD");
    const auto bareRead = Program.Proc(B().Call(read).Return().Code(), "BAREREAD");
    struct Case {
        const char* what;
        std::function<void(B&)> code;
        bool withObject;
    } cases[] = {
        {"a method, a return record among its entries",
         [&](B& b) { b.Push(Global(Obj)).PushVar(Global(G::I0)).Call(bareAdd).Pop().Pop(); }, true},
        {"a property read, a return record among its entries",
         [&](B& b) { b.Push(Global(Obj)).PushVar(Global(G::S0)).Call(bareRead).Pop().Pop(); }, true},
        {"a method, a string for an Integer",
         [&](B& b) {
             CallMember(b, add, Global(Obj), {{ConstStr(T::Str, "2")}, {ConstS32(T::Int, 3)}}, Global(G::I0));
         },
         true},
        {"a property read, a reference to nothing",
         [&](B& b) { b.Push(ConstS32(T::Int, 0)).Push(Global(Obj)).PushType(T::Ptr).Call(read).Pop().Pop().Pop(); },
         true},
        {"a property read of nil",
         [&](B& b) { CallMember(b, read, Global(Obj), {{ConstS32(T::Int, 0)}}, Global(G::S0)); }, false},
        {"a property write of nil",
         [&](B& b) { CallProc(b, write, {{Global(Obj)}, {ConstS32(T::Int, 0)}, {ConstStr(T::Str, "x")}}); }, false},
        {"a method of nil",
         [&](B& b) {
             CallMember(b, add, Global(Obj), {{ConstS32(T::Int, 2)}, {ConstS32(T::Int, 3)}}, Global(G::I0));
         },
         false},
    };
    for (const auto& c : cases) {
        Fresh f;
        f.Program = Program;
        TTestBase base;
        base.Items = {"kept"};
        TTestBase::Calls = 0;
        B b;
        c.code(b);
        EXPECT_FALSE(f.RunWith(b.Return().Code(), c.withObject ? &base : nullptr)) << c.what;
        EXPECT_EQ(f.Exec->ErrorKind(), erCouldNotCallProc) << c.what;
        EXPECT_EQ(f.Exec->ErrorText(), "Could not call proc") << c.what;
        EXPECT_EQ(TTestBase::Calls, 0) << c.what;
        EXPECT_EQ(base.Items, std::vector<std::string>{"kept"}) << c.what;
        EXPECT_EQ(f.Str(G::S0), "") << c.what;
    }
}

TEST_F(KsClassImport, AnIndexedPropertyPassesItsIndexToTheAccessors) {
    const auto write = Program.Import("", Property("TTESTBASE", "ITEMS", 1, true));
    const auto read = Program.Import("", Property("TTESTBASE", "ITEMS", 1, false));
    TTestBase base;
    B b;
    // from the top: the object, the index, the value
    CallProc(b, write, {{Global(Obj)}, {ConstS32(T::Int, 2)}, {ConstStr(T::Str, "two")}});
    CallMember(b, read, Global(Obj), {{ConstS32(T::Int, 2)}}, Global(G::S0));
    CallMember(b, read, Global(Obj), {{ConstS32(T::Int, 0)}}, Global(G::S1));
    ASSERT_TRUE(RunWith(b.Return().Code(), &base)) << Exec->ErrorText();
    EXPECT_EQ(base.Items, (std::vector<std::string>{"", "", "two"}));
    EXPECT_EQ(Str(G::S0), "two");
    EXPECT_EQ(Str(G::S1), "");
}

// The test list holds what a script may ask of a real one: an index past its
// bound stops the script with the list's error, nothing allocated for it.
TEST_F(KsClassImport, AnIndexPastTheListsBoundStopsTheScript) {
    const auto write = Program.Import("", Property("TTESTBASE", "ITEMS", 1, true));
    TTestBase base;
    B b;
    CallProc(b, write, {{Global(Obj)}, {ConstS32(T::Int, 0x7FFFFFF0)}, {ConstStr(T::Str, "far")}});
    EXPECT_FALSE(RunWith(b.Return().Code(), &base));
    EXPECT_EQ(Exec->ErrorText(), "List index out of bounds (2147483632)");
    EXPECT_TRUE(base.Items.empty());
}

TEST_F(KsClassImport, PublishedPropertiesServeMembersWithoutAccessors) {
    const auto readCount = Program.Import("", Property("TTESTBASE", "COUNT", 0, false));
    const auto writeCount = Program.Import("", Property("TTESTBASE", "COUNT", 0, true));
    const auto readRatio = Program.Import("", Property("TTESTBASE", "RATIO", 0, false));
    const auto writeRatio = Program.Import("", Property("TTESTBASE", "RATIO", 0, true));
    const auto writeTitle = Program.Import("", Property("TTESTBASE", "TITLE", 0, true));
    const auto readTitle = Program.Import("", Property("TTESTBASE", "READONLYTITLE", 0, false));
    const auto writeEvent = Program.Import("", Property("TTESTBASE", "ONEVENT", 0, true));
    const auto readEvent = Program.Import("", Property("TTESTBASE", "ONEVENT", 0, false));
    const auto handler = Program.Proc(B().Inc(Global(G::I2)).Return().Code(), "HANDLER", "-1");
    const auto gCard = Program.Variable(T::U32);
    TTestBase base("old");
    B b;
    CallProc(b, writeCount, {{Global(Obj)}, {ConstInt(T::S16, 4, 2)}});
    CallMember(b, readCount, Global(Obj), {}, Global(G::I0));
    CallProc(b, writeRatio, {{Global(Obj)}, {ConstDouble(T::Dbl, 0.25)}});
    CallMember(b, readRatio, Global(Obj), {}, Global(G::D0));
    CallProc(b, writeTitle, {{Global(Obj)}, {ConstStr(T::Str, "new")}});
    CallMember(b, readTitle, Global(Obj), {}, Global(G::S0));
    CallProc(b, writeEvent, {{Global(Obj)}, {ConstInt(T::U32, handler, 4)}});
    CallMember(b, readEvent, Global(Obj), {}, Global(gCard));
    ASSERT_TRUE(RunWith(b.Return().Code(), &base)) << Exec->ErrorText();
    EXPECT_EQ(Int(G::I0), 4);
    EXPECT_EQ(Dbl(G::D0), 0.25);
    EXPECT_EQ(Str(G::S0), "new");
    EXPECT_EQ(KsLoad<std::uint32_t>(Exec->GlobalValue(gCard)), handler);
    base.OnEvent.Call();   // the host holds the script procedure
    EXPECT_EQ(Int(G::I2), 1);
}

TEST_F(KsClassImport, AConstructorMakesTheClassNamedAtTheCallSite) {
    const auto create = Program.Import("", Member("TTESTBASE", "CREATE", 0, Decl(true, {0})));
    const auto describe = Program.Import("", Member("TTESTBASE", "DESCRIBE", 0, Decl(true)));
    B b;
    CallMember(b, create, ConstInt(T::U32, DerivedType, 4), {{ConstStr(T::Str, "made")}}, Global(Obj));
    CallMember(b, describe, Global(Obj), {}, Global(G::S0));
    CallMember(b, create, ConstInt(T::U32, BaseType, 4), {{ConstStr(T::Str, "plain")}}, Global(Obj2));
    ASSERT_TRUE(RunWith(b.Return().Code(), nullptr)) << Exec->ErrorText();
    EXPECT_EQ(Str(G::S0), "derived made");
    std::unique_ptr<TObject> made(ObjectIn(Obj)), plain(ObjectIn(Obj2));
    EXPECT_NE(dynamic_cast<TTestDerived*>(made.get()), nullptr);
    EXPECT_EQ(plain->ClassName(), "TTestBase");

    // A class with no constructor of that name cannot be made by it.
    Fresh other;
    const auto create2 = other.Program.Import("", Member("TTESTBASE", "CREATE", 0, Decl(true, {0})));
    B c;
    CallMember(c, create2, ConstInt(T::U32, other.OtherType, 4), {{ConstStr(T::Str, "x")}}, Global(Obj));
    EXPECT_FALSE(other.RunWith(c.Return().Code(), nullptr));
    EXPECT_EQ(other.Exec->ErrorKind(), erCouldNotCallProc);
}

TEST_F(KsClassImport, ALaterBindingOfANameHidesTheEarlierOne) {
    Importer.EnsureClass(TestBaseClass()).BindMethod(KsMethod<&Subtract>(), "add");
    const auto add = Program.Import("", Member("TTESTBASE", "ADD", 0, Decl(true, {0, 0})));
    TTestBase base;
    base.Items.resize(10);
    B b;
    ASSERT_TRUE(RunWith(CallMember(b, add, Global(Obj), {{ConstS32(T::Int, 5)}, {ConstS32(T::Int, 3)}}, Global(G::I0))
                            .Return()
                            .Code(),
                        &base))
        << Exec->ErrorText();
    EXPECT_EQ(Int(G::I0), 12);
}

TEST_F(KsClassImport, CastsBetweenClassesAndToInterfaces) {
    TKsBcType named;
    named.BaseType = BASE_INTERFACE;
    named.Guid = IID_ITestNamed;
    named.ExportName = "ITESTNAMED";
    Program.Desc.Types.push_back(named);
    const auto namedType = static_cast<std::uint32_t>(Program.Desc.Types.size() - 1);
    const auto gNamed = Program.Variable(namedType);
    const auto cast = Program.Import("", "class:+");
    auto castTo = [&](B& b, const KsOperand& value, std::uint32_t type, std::uint32_t into) {
        return CallFn(b, cast, Global(into), {{value}, {ConstInt(T::U32, type, 4)}});
    };
    TTestDerived derived("d");
    TTestOther other;
    struct Case {
        const char* what;
        const TObject* object;
        std::uint32_t type, into;
        bool ok;
        const char* error;
    } cases[] = {
        {"base holding a derived, to derived", &derived, DerivedType, Derived, true, ""},
        {"nil stays nil", nullptr, DerivedType, Derived, true, ""},
        {"another class", &other, DerivedType, Derived, false, "Invalid class typecast"},
        {"a target that is not the result's type", &derived, BaseType, Derived, false, "Could not call proc"},
        {"to an interface it has", &derived, namedType, gNamed, true, ""},
        {"to an interface it lacks", &other, namedType, gNamed, false, "Cannot cast interface"},
    };
    for (const auto& c : cases) {
        Fresh f;
        f.Program = Program;
        B b;
        castTo(b, Global(f.Obj), c.type, c.into);
        EXPECT_EQ(f.RunWith(b.Return().Code(), c.object), c.ok) << c.what;
        EXPECT_EQ(f.Exec->ErrorText(), c.ok ? "No Error" : c.error) << c.what;
        if (c.ok && c.into == Derived) {
            EXPECT_EQ(f.ObjectIn(Derived), c.object) << c.what;
        }
        if (c.ok && c.into == gNamed) {
            EXPECT_NE(IntfSlotGet(f.Exec->GlobalValue(gNamed)), nullptr) << c.what;
        }
        if (std::string(c.error) == "Invalid class typecast") {
            EXPECT_THROW(std::rethrow_exception(f.Exec->ErrorObject()), EInvalidCast);
        }
    }
}

TEST_F(KsClassImport, ClearingSetsClassAndInterfaceVariablesToNil) {
    TKsBcType unknown;
    unknown.BaseType = BASE_INTERFACE;
    unknown.Guid = IID_IUnknown;
    Program.Desc.Types.push_back(unknown);
    const auto gIntf = Program.Variable(static_cast<std::uint32_t>(Program.Desc.Types.size() - 1));
    const auto clear = Program.Import("", "class:-");
    TTestBase base;
    B b;
    CallProc(b, clear, {ByRef(Global(Obj))});
    CallProc(b, clear, {ByRef(Global(gIntf))});
    Program.Proc(b.Return().Code(), "!MAIN");
    ASSERT_TRUE(Load());
    SetObject(Obj, &base);
    const int liveBefore = CountedIntf::Live;
    IntfSlotSet(Exec->GlobalValue(gIntf), new CountedIntf);
    ASSERT_TRUE(Exec->ExecuteMain()) << Exec->ErrorText();
    EXPECT_EQ(ObjectIn(Obj), nullptr);
    EXPECT_EQ(CountedIntf::Live, liveBefore);   // released
}

TEST_F(KsClassImport, HostExceptionsOfMembersBecomeCustomErrors) {
    const auto fail = Program.Import("", Member("TTESTBASE", "FAIL", 0, Decl(false, {0})));
    const auto foreign = Program.Import("", Member("TTESTBASE", "FAILFOREIGN", 0, Decl(false)));
    TTestBase base;
    struct Case {
        std::uint32_t proc;
        const char* text;
        bool keepsObject;
    } cases[] = {{fail, "it broke", true}, {foreign, "Could not call proc", false}};
    for (const auto& c : cases) {
        Fresh f;
        f.Program = Program;
        B b;
        if (c.proc == fail) CallMember(b, fail, Global(f.Obj), {{ConstStr(T::Str, "it broke")}});
        else CallMember(b, foreign, Global(f.Obj), {});
        EXPECT_FALSE(f.RunWith(b.Return().Code(), &base));
        EXPECT_EQ(f.Exec->ErrorKind(), erCustomError);
        EXPECT_EQ(f.Exec->ErrorText(), c.text);
        EXPECT_EQ(static_cast<bool>(f.Exec->ErrorObject()), c.keepsObject);
    }
}

// A member that runs out of memory: Out Of Memory naming the member and what
// ran out, not "Could not call proc" or the container's bare words.
TEST_F(KsClassImport, AMemberOutOfMemorySaysWhereAndWhat) {
    const auto fail = Program.Import("", Member("TTESTBASE", "FAILMEMORY", 0, Decl(false, {0})));
    TTestBase base;
    struct Case {
        std::int32_t how;
        const char* text;
    } cases[] = {
        {0, "Out of memory in TTESTBASE.FAILMEMORY: the system has no memory left"},
        {1, "Out of memory in TTESTBASE.FAILMEMORY: a list of 9 entries is over the limit of one list (1 MiB)"},
    };
    for (const auto& c : cases) {
        Fresh f;
        f.Program = Program;
        B b;
        CallMember(b, fail, Global(f.Obj), {{ConstS32(T::Int, c.how)}});
        EXPECT_FALSE(f.RunWith(b.Return().Code(), &base)) << c.how;
        EXPECT_EQ(f.Exec->ErrorKind(), erOutOfMemory) << c.how;
        EXPECT_EQ(f.Exec->ErrorText(), c.text) << c.how;
        EXPECT_EQ(f.Exec->ErrorParam(), c.text) << c.how;
    }
}

TEST_F(KsClassImport, ImportsThatNameNothingBoundFailTheLoad) {
    struct Case {
        std::string data;
        const char* text;
    } cases[] = {
        {Member("TNOSUCH", "ADD", 0, Decl(true, {0, 0})), "Cannot Import class:TNOSUCH|ADD|"},
        {Member("TTESTBASE", "NOSUCH", 0, Decl(true)), "Cannot Import class:TTESTBASE|NOSUCH|"},
        {Member("TTESTBASE", "ADD", 0, Decl(true, {0})), "Cannot Import class:TTESTBASE|ADD|"},
        {Property("TTESTBASE", "FIRSTITEMS", 1, true), "Cannot Import class:TTESTBASE|FIRSTITEMS@|"},
        {Property("TTESTBASE", "READONLYTITLE", 0, true), "Cannot Import class:TTESTBASE|READONLYTITLE@|"},
        {Property("TTESTBASE", "COUNT", 1, false), "Cannot Import class:TTESTBASE|COUNT|"},
        {"class:TTESTBASE", "Cannot Import class:TTESTBASE"},
        {"intf:.\x01", "Cannot Import intf:."},
    };
    for (const auto& c : cases) {
        KsProgram p;
        KsStdTypes::AddTo(p);
        p.Import("", c.data);
        p.Proc(B().Return().Code(), "!MAIN");
        TKsExec exec;
        BindClassLibrary(exec, Importer);
        EXPECT_FALSE(exec.LoadByteCode(p.Build())) << c.text;
        EXPECT_EQ(exec.ErrorText(), c.text);
    }
}

TEST_F(KsClassImport, IsAndAsAskTheRegistry) {
    TTestDerived derived;
    TTestOther other;
    B b;
    b.Compare(CMP_IS, Global(G::B0), Global(Obj), ConstInt(T::U32, BaseType, 4));
    b.Compare(CMP_IS, Global(G::I0), Global(Obj2), ConstInt(T::U32, BaseType, 4));
    b.Assign(Global(Derived), Global(Obj)).Calc(CALC_AS, Global(Derived), ConstInt(T::U32, DerivedType, 4));
    b.Calc(CALC_AS, Global(Obj2), ConstInt(T::U32, BaseType, 4));
    EXPECT_FALSE(RunWith(b.Return().Code(), &derived, &other));
    EXPECT_TRUE(Bool(G::B0));
    EXPECT_EQ(Int(G::I0), 0);
    EXPECT_EQ(ObjectIn(Derived), &derived);
    EXPECT_EQ(Exec->ErrorKind(), ErTypeMismatch);   // the last "as" of another class
}

TEST_F(KsClassImport, InterfaceMethodsHaveNoSlotsToCall) {
    TKsBcType unknown;
    unknown.BaseType = BASE_INTERFACE;
    unknown.Guid = IID_IUnknown;
    Program.Desc.Types.push_back(unknown);
    const auto gIntf = Program.Variable(static_cast<std::uint32_t>(Program.Desc.Types.size() - 1));
    const auto call = Program.Import("", "intf:." + LE32(3) + std::string("\0\0", 2));
    B b;
    CallMember(b, call, Global(gIntf), {});
    Program.Proc(b.Return().Code(), "!MAIN");
    ASSERT_TRUE(Load());
    IntfSlotSet(Exec->GlobalValue(gIntf), new CountedIntf);
    EXPECT_FALSE(Exec->ExecuteMain());
    EXPECT_EQ(Exec->ErrorKind(), erCouldNotCallProc);
}

}  // namespace
}  // namespace korvex::ks
