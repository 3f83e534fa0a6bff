// Calls into host code: typed wrappers of every kind of the script API, the
// check of a wrapper against the script's declaration, the conventions, run
// stacks that do not hold what a call needs, methods of objects that were
// freed, and open arrays.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KsHostFixture.h"

namespace korvex::ks {
namespace {

using namespace test;
using B = KsCodeBuilder;

int gHostCalls = 0;

std::int32_t Add(std::int32_t a, std::int32_t b) {
    ++gHostCalls;
    return a + b;
}
std::string Join(const std::string& a, std::string b) { return a + "|" + b; }
void Grow(std::int32_t& n, std::string& s) {
    n *= 2;
    s += "!";
}
std::int64_t Triple(std::int64_t v) { return v * 3; }
double Half(double d) { return d / 2; }
bool Negate(bool b) { return !b; }
char NextChar(char c) { return static_cast<char>(c + 1); }
std::u16string EchoWide(const std::u16string& w) { return w + u"!"; }
std::vector<std::string> Split(const std::string& s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= s.size(); ++i)
        if (i == s.size() || s[i] == ' ') {
            out.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    return out;
}
std::int32_t CountItems(const std::vector<std::string>& items) { return static_cast<std::int32_t>(items.size()); }
std::uint32_t ProcsOf(TKsExec& exec, std::uint32_t extra) { return exec.ProcCount() + extra; }
void Bump(std::int32_t& n) {
    ++gHostCalls;
    ++n;
}
void Touch(TKsValueRef) { ++gHostCalls; }

std::string Fill(std::int32_t n, char c) { return std::string(static_cast<std::size_t>(n), c); }
std::u16string WideFill(std::int32_t n, char16_t c) { return std::u16string(static_cast<std::size_t>(n), c); }
std::string_view Tail(std::string_view s) { return s.substr(s.empty() ? 0 : 1); }

class KsHostCall : public HostFixture {};

TEST_F(KsHostCall, TypedWrappersConvertEachKindOfValue) {
    const auto strings = Program.DynArray(T::Str);
    const auto gArr = Program.Variable(strings);
    const auto gWide = Program.Variable(T::WStr);
    const auto gChar = Program.Variable(T::Chr);
    const auto gCard = Program.Variable(T::U32);
    const auto add = Program.Import("ADD", Decl(true, {0, 0}), true);
    const auto join = Program.Import("JOIN", Decl(true, {0, 0}), true);
    const auto grow = Program.Import("GROW", Decl(false, {1, 1}), true);
    const auto triple = Program.Import("TRIPLE", Decl(true, {0}), true);
    const auto half = Program.Import("HALF", Decl(true, {0}), true);
    const auto negate = Program.Import("NEGATE", Decl(true, {0}), true);
    const auto next = Program.Import("NEXTCHAR", Decl(true, {0}), true);
    const auto echo = Program.Import("ECHOWIDE", Decl(true, {0}), true);
    const auto split = Program.Import("SPLIT", Decl(true, {0}), true);
    const auto count = Program.Import("COUNTITEMS", Decl(true, {0}), true);
    const auto procs = Program.Import("PROCSOF", Decl(true, {0}), true);
    Bind = [](TKsExec& e) {
        BindHostFunction(e, KsFunction<&Add>(), "Add");
        BindHostFunction(e, KsFunction<&Join>(), "Join");
        BindHostFunction(e, KsFunction<&Grow>(), "Grow");
        BindHostFunction(e, KsFunction<&Triple>(), "Triple");
        BindHostFunction(e, KsFunction<&Half>(), "Half");
        BindHostFunction(e, KsFunction<&Negate>(), "Negate");
        BindHostFunction(e, KsFunction<&NextChar>(), "NextChar");
        BindHostFunction(e, KsFunction<&EchoWide>(), "EchoWide");
        BindHostFunction(e, KsFunction<&Split>(), "Split");
        BindHostFunction(e, KsFunction<&CountItems>(), "CountItems");
        BindHostFunction(e, KsFunction<&ProcsOf>(), "ProcsOf");
    };
    B b;
    CallFn(b, add, Global(G::I0), {{ConstS32(T::Int, 40)}, {ConstS32(T::Int, 2)}});
    CallFn(b, join, Global(G::S0), {{ConstStr(T::Str, "a")}, {ConstStr(T::Str, "b")}});
    b.Assign(Global(G::I1), ConstS32(T::Int, 5)).Assign(Global(G::S1), ConstStr(T::Str, "x"));
    CallProc(b, grow, {ByRef(Global(G::I1)), ByRef(Global(G::S1))});
    CallFn(b, triple, Global(G::L0), {{ConstS64(T::I64, std::int64_t{1} << 40)}});
    CallFn(b, half, Global(G::D0), {{ConstDouble(T::Dbl, 5)}});
    CallFn(b, negate, Global(G::B0), {{ConstU8(T::Bool, 0)}});
    CallFn(b, next, Global(gChar), {{ConstU8(T::Chr, 'a')}});
    CallFn(b, echo, Global(gWide), {{ConstWide(T::WStr, u"w\u00e9")}});
    CallFn(b, split, Global(gArr), {{ConstStr(T::Str, "p q r")}});
    CallFn(b, count, Global(G::I2), {{Global(gArr)}});
    CallFn(b, procs, Global(gCard), {{ConstInt(T::U32, 100, 4)}});
    ASSERT_TRUE(Run(b.Return().Code())) << Exec->ErrorText();
    EXPECT_EQ(Int(G::I0), 42);
    EXPECT_EQ(Str(G::S0), "a|b");
    EXPECT_EQ(Int(G::I1), 10);
    EXPECT_EQ(Str(G::S1), "x!");
    EXPECT_EQ(I64(G::L0), std::int64_t{3} << 40);
    EXPECT_EQ(Dbl(G::D0), 2.5);
    EXPECT_TRUE(Bool(G::B0));
    EXPECT_EQ(KsLoad<char>(Exec->GlobalValue(gChar)), 'b');
    EXPECT_EQ(StrSlotView<char16_t>(Exec->GlobalValue(gWide)), u"w\u00e9!");
    EXPECT_EQ(DynArrayLength(Exec->GlobalValue(gArr), Exec->TypeRecordAt(strings)), 3u);
    EXPECT_EQ(Int(G::I2), 3);
    EXPECT_EQ(KsLoad<std::uint32_t>(Exec->GlobalValue(gCard)), 100 + Exec->ProcCount());
}

// A routine's text goes into the string the result refers to, in its block
// where no other value shares it: each case's strings read as if every result
// were a new block (the other holder of a shared block keeps its text, the
// empty text is no block, a far shorter text does not keep a large block).
TEST_F(KsHostCall, TextResultsReadAsNewStringsWhateverBlockTheyGoInto) {
    const auto wide = Program.Variable(T::WStr);
    const auto fill = Program.Import("FILL", Decl(true, {0, 0}), true);
    const auto wideFill = Program.Import("WIDEFILL", Decl(true, {0, 0}), true);
    const auto tail = Program.Import("TAIL", Decl(true, {0}), true);
    const auto join = Program.Import("JOIN", Decl(true, {0, 0}), true);
    Bind = [](TKsExec& e) {
        BindHostFunction(e, KsFunction<&Fill>(), "FILL");
        BindHostFunction(e, KsFunction<&WideFill>(), "WIDEFILL");
        BindHostFunction(e, KsFunction<&Tail>(), "TAIL");
        BindHostFunction(e, KsFunction<&Join>(), "JOIN");
    };
    // One step: S0 := Fill(n, c) (n < 0: S1 := S0; c 'j': S0 := Join('abc',
    // 'def'); c 't': S0 := Tail(S0), its argument S0 itself; c 'w': the wide
    // global := WideFill(n, 'w')).
    struct Step {
        std::int32_t n;
        char c;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        const char* s0;
        const char* s1;
        std::u16string_view wide;
    } cases[] = {
        {"a unique string, a text of its size", {{6, 'a'}, {5, 'b'}}, "bbbbb", "", u""},
        {"a shared string", {{6, 'a'}, {-1, 0}, {6, 'b'}}, "bbbbbb", "aaaaaa", u""},
        {"a longer text", {{3, 'a'}, {40, 'b'}}, "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", "", u""},
        {"the empty text", {{6, 'a'}, {0, 'b'}}, "", "", u""},
        {"a far shorter text", {{200, 'a'}, {2, 'b'}}, "bb", "", u""},
        {"text from the string's own block", {{0, 'j'}, {0, 't'}, {0, 't'}}, "c|def", "", u""},
        {"the shared block, then its own text", {{0, 'j'}, {-1, 0}, {0, 't'}}, "bc|def", "abc|def", u""},
        {"a wide string", {{5, 'w'}, {3, 'w'}}, "", "", u"www"},
    };
    struct Fresh : HostFixture {
        void TestBody() override {}
    };
    for (const auto& c : cases) {
        Fresh f;
        f.Program = Program;
        f.Bind = Bind;
        B b;
        for (const Step& step : c.steps) {
            if (step.n < 0) b.Assign(Global(G::S1), Global(G::S0));
            else if (step.c == 'j') CallFn(b, join, Global(G::S0), {{ConstStr(T::Str, "abc")}, {ConstStr(T::Str, "def")}});
            else if (step.c == 't') CallFn(b, tail, Global(G::S0), {ByRef(Global(G::S0))});
            else if (step.c == 'w')
                CallFn(b, wideFill, Global(wide), {{ConstS32(T::Int, step.n)}, {ConstInt(T::WChr, 'w', 2)}});
            else CallFn(b, fill, Global(G::S0), {{ConstS32(T::Int, step.n)}, {ConstU8(T::Chr, step.c)}});
        }
        ASSERT_TRUE(f.Run(b.Return().Code())) << c.what << ": " << f.Exec->ErrorText();
        EXPECT_EQ(f.Str(G::S0), c.s0) << c.what;
        EXPECT_EQ(f.Str(G::S1), c.s1) << c.what;
        EXPECT_EQ(StrSlotView<char16_t>(f.Exec->GlobalValue(wide)), c.wide) << c.what;
        const TKsStrRec<char>* rec = StrSlotRec<char>(f.Exec->GlobalValue(G::S0));
        if (!*c.s0) EXPECT_EQ(rec, nullptr) << c.what;
        else EXPECT_LE(rec->Capacity, 2 * std::strlen(c.s0) + 16) << c.what;
    }
}

TEST_F(KsHostCall, ADeclarationThatDoesNotFitTheWrapperFailsTheLoad) {
    struct Case {
        std::string decl;
        bool withData;
        bool loads;
    } cases[] = {
        {Decl(true, {0, 0}), true, true},
        {Decl(false, {0, 0}), true, false},   // no result
        {Decl(true, {0}), true, false},       // one parameter short
        {Decl(true, {0, 0, 0}), true, false}, // one too many
        {Decl(true, {0, 1}), true, false},    // var where the wrapper takes a value
        {"", false, false},                   // no declaration at all
    };
    for (const auto& c : cases) {
        KsProgram p;
        KsStdTypes::AddTo(p);
        p.Import("ADD", c.decl, c.withData);
        p.Proc(B().Return().Code(), "!MAIN");
        TKsExec exec;
        BindHostFunction(exec, KsFunction<&Add>(), "add");
        EXPECT_EQ(exec.LoadByteCode(p.Build()), c.loads) << testing::PrintToString(c.decl);
        if (!c.loads) {
            EXPECT_EQ(exec.ErrorText(), "Cannot Import ADD");
        }
    }
}

TEST_F(KsHostCall, EveryKnownConventionMakesTheSameCallAndOthersFail) {
    for (std::uint8_t cc : {KS_CC_REGISTER, KS_CC_PASCAL, KS_CC_CDECL, KS_CC_STDCALL, std::uint8_t{4}, std::uint8_t{255}}) {
        KsProgram p;
        KsStdTypes::AddTo(p);
        AddGlobals(p);
        const auto add = p.Import("ADD", Decl(true, {0, 0}), true);
        B b;
        CallFn(b, add, Global(G::I0), {{ConstS32(T::Int, 1)}, {ConstS32(T::Int, 2)}});
        p.Proc(b.Return().Code(), "!MAIN");
        TKsExec exec;
        BindHostFunction(exec, KsFunction<&Add>(), "ADD", cc);
        ASSERT_TRUE(exec.LoadByteCode(p.Build())) << int(cc);
        gHostCalls = 0;
        const bool known = IsKnownConvention(cc);
        EXPECT_EQ(exec.ExecuteMain(), known) << int(cc);
        EXPECT_EQ(gHostCalls, known ? 1 : 0);
        EXPECT_EQ(KsLoad<std::int32_t>(exec.GlobalValue(G::I0)), known ? 3 : 0);
        if (!known) {
            EXPECT_EQ(exec.ErrorKind(), erCouldNotCallProc);
        }
    }
}

// A call needs its arguments on the run stack: with fewer entries, a return
// record among them, a reference to nothing, or an argument of another type,
// it fails and the host routine is not reached.
TEST_F(KsHostCall, ACallWhoseArgumentsAreNotThereFailsBeforeHostCode) {
    const auto add = Program.Import("ADD", Decl(true, {0, 0}), true);
    const auto bump = Program.Import("BUMP", Decl(false, {1}), true);
    // A procedure that calls ADD with nothing pushed: the top entries are its
    // return record and what the caller left.
    const auto bare = Program.Proc(B().Call(add).Return().Code(), "BARE");
    Bind = [](TKsExec& e) {
        BindHostFunction(e, KsFunction<&Add>(), "ADD");
        BindHostFunction(e, KsFunction<&Bump>(), "BUMP");
    };
    struct Case {
        const char* what;
        std::string code;
    } cases[] = {
        {"nothing pushed", B().Call(add).Return().Code()},
        {"one argument short", B().Push(ConstS32(T::Int, 1)).PushVar(Global(G::I0)).Call(add).Return().Code()},
        {"a return record among them",
         B().Push(ConstS32(T::Int, 1)).PushVar(Global(G::I0)).Call(bare).Return().Code()},
        {"a reference to nothing", B().PushType(T::Ptr).Call(bump).Return().Code()},
        {"a string for an Integer",
         [&] {
             B b;
             return CallFn(b, add, Global(G::I0), {{ConstStr(T::Str, "1")}, {ConstS32(T::Int, 2)}}).Return().Code();
         }()},
    };
    struct Fresh : ExecFixture {
        void TestBody() override {}
    };
    for (const auto& c : cases) {
        Fresh f;
        f.Program = Program;
        f.Bind = Bind;
        gHostCalls = 0;
        EXPECT_FALSE(f.Run(c.code)) << c.what;
        EXPECT_EQ(f.Exec->ErrorKind(), erCouldNotCallProc) << c.what;
        EXPECT_EQ(gHostCalls, 0) << c.what;
    }
}

// An untyped parameter takes a value of any type, but never a frame's
// return record.
TEST_F(KsHostCall, AnUntypedParameterNeverReceivesAReturnRecord) {
    const auto touch = Program.Import("TOUCH", Decl(false, {0}), true);
    const auto bare = Program.Proc(B().Call(touch).Return().Code(), "BARE");
    Bind = [](TKsExec& e) { BindHostFunction(e, KsFunction<&Touch>(), "TOUCH"); };
    gHostCalls = 0;
    EXPECT_FALSE(Run(B().Call(bare).Return().Code()));
    EXPECT_EQ(Exec->ErrorKind(), erCouldNotCallProc);
    EXPECT_EQ(gHostCalls, 0);
}

TEST_F(KsHostCall, AMethodBindingHoldsItsObjectByHandle) {
    auto object = std::make_unique<TTestBase>("bound");
    const auto add = Program.Import("ADDTO", Decl(true, {0, 0}), true);
    const auto describe = Program.Import("DESCRIBE", Decl(true, {}), true);
    TTestBase* raw = object.get();
    Bind = [raw](TKsExec& e) {
        BindHostMethod(e, raw, KsMethod<&TTestBase::Add>(), KS_CC_REGISTER, "ADDTO");
        BindHostMethod(e, raw, KsMethod<&TTestBase::Describe>(), KS_CC_REGISTER, "DESCRIBE");
    };
    B b;
    CallFn(b, add, Global(G::I0), {{ConstS32(T::Int, 2)}, {ConstS32(T::Int, 3)}});
    CallFn(b, describe, Global(G::S0), {});
    ASSERT_TRUE(Run(b.Return().Code())) << Exec->ErrorText();
    EXPECT_EQ(Int(G::I0), 5);
    EXPECT_EQ(Str(G::S0), "base bound");

    object.reset();
    Exec->ResetGlobals();
    EXPECT_FALSE(Exec->ExecuteMain());
    EXPECT_EQ(Exec->ErrorKind(), erCouldNotCallProc);
    EXPECT_EQ(Int(G::I0), 0);
}

TEST_F(KsHostCall, AMethodOfAnotherClassIsNotCalled) {
    TTestOther other;
    const auto describe = Program.Import("DESCRIBE", Decl(true, {}), true);
    Bind = [&other](TKsExec& e) { BindHostMethod(e, &other, KsMethod<&TTestBase::Describe>(), 0, "DESCRIBE"); };
    B b;
    EXPECT_FALSE(Run(CallFn(b, describe, Global(G::S0), {}).Return().Code()));
    EXPECT_EQ(Exec->ErrorKind(), erCouldNotCallProc);
}

// ---------------------------------------------------------------------------
// Open arrays

std::int32_t Sum(std::span<const std::int32_t> items) {
    std::int32_t s = 0;
    for (std::int32_t v : items) s += v;
    return s;
}
void Squares(std::span<std::int32_t> items) {
    for (std::size_t i = 0; i < items.size(); ++i) items[i] = static_cast<std::int32_t>(i * i);
}
std::string Kinds(const TKsConstArray& values) {
    std::string out;
    for (const TKsVarRec& v : values.Items()) {
        out += std::to_string(v.Kind) + "=";
        switch (v.Kind) {
            case vtInteger: out += std::to_string(v.VInteger); break;
            case vtAnsiString: out += std::string(StrSlotView<char>(&v.VAnsiString)); break;
            case vtExtended: out += std::to_string(static_cast<double>(*v.VExtended)); break;
            default: break;
        }
        out += " ";
    }
    return out;
}

TEST_F(KsHostCall, OpenArraysArePassedInPlaceAndMixedValuesConverted) {
    const auto ints = Program.DynArray(T::Int);
    Program.Desc.Types[ints].ExportName = "!OPENARRAYOFS32";
    const auto gInts = Program.Variable(ints);
    const auto mixed = Program.DynArray(T::Ptr);
    Program.Desc.Types[mixed].ExportName = "!OPENARRAYOFCONST";
    const auto gMixed = Program.Variable(mixed);
    const auto sum = Program.Import("SUM", Decl(true, {0}), true);
    const auto squares = Program.Import("SQUARES", Decl(false, {1}), true);
    const auto kinds = Program.Import("KINDS", Decl(true, {0}), true);
    Bind = [](TKsExec& e) {
        BindHostFunction(e, KsFunction<&Sum>(), "SUM");
        BindHostFunction(e, KsFunction<&Squares>(), "SQUARES");
        BindHostFunction(e, KsFunction<&Kinds>(), "KINDS");
    };
    B b;
    b.Assign(Global(G::I0), ConstS32(T::Int, 7)).Assign(Global(G::S0), ConstStr(T::Str, "txt"));
    b.Assign(Global(G::D0), ConstDouble(T::Dbl, 1.5));
    b.SetRef(Elem(Global(gMixed), 0), Global(G::I0)).SetRef(Elem(Global(gMixed), 1), Global(G::S0));
    b.SetRef(Elem(Global(gMixed), 2), Global(G::D0));
    CallProc(b, squares, {ByRef(Global(gInts))});
    CallFn(b, sum, Global(G::I1), {{Global(gInts)}});
    CallFn(b, kinds, Global(G::S1), {{Global(gMixed)}});
    Program.Proc(b.Return().Code(), "!MAIN");
    ASSERT_TRUE(Load());
    DynArraySetLength(Exec->GlobalValue(gInts), Exec->TypeRecordAt(ints), 4);
    DynArraySetLength(Exec->GlobalValue(gMixed), Exec->TypeRecordAt(mixed), 3);
    ASSERT_TRUE(Exec->ExecuteMain()) << Exec->ErrorText();
    const auto* elements = reinterpret_cast<const std::int32_t*>(DynArrayData(Exec->GlobalValue(gInts)));
    EXPECT_EQ(std::vector<std::int32_t>(elements, elements + 4), (std::vector<std::int32_t>{0, 1, 4, 9}));
    EXPECT_EQ(Int(G::I1), 14);
    EXPECT_EQ(Str(G::S1), "0=7 11=txt 3=1.500000 ");
}

TEST_F(KsHostCall, AConvertedArrayByReferenceWritesScalarsBackAndFreesItsCopies) {
    TypeSet types;
    TKsTypeRec* intType = types.Plain(BASE_S32);
    TKsTypeRec* dblType = types.Plain(BASE_DOUBLE);
    TKsTypeRec* strType = types.Plain(BASE_STRING);
    TKsTypeRec* ptrType = types.Plain(BASE_POINTER);
    TKsTypeRec_StaticArray* arrType = types.StaticArray(ptrType, 4);
    Value i(intType), d(dblType), s(strType), arr(arrType);
    KsStore<std::int32_t>(i.Data(), 5);
    KsStore<double>(d.Data(), 2.0);
    StrSlotSetText<char>(s.Data(), std::string_view("shared"));
    const std::pair<Value*, TKsTypeRec*> targets[] = {{&i, intType}, {&d, dblType}, {&s, strType}};
    for (std::size_t k = 0; k < 3; ++k)
        KsStore(arr.Bytes() + k * ptrType->Size,
                TKsPointerValue{targets[k].first->Data(), targets[k].second, 0, KS_ORIGIN_STATIC, {}});
    // element 3 refers to nothing: kind vtPointer

    TNativeParam param{arr.Data(), arrType, true};
    TNativeOpenArray open;
    ASSERT_TRUE(OpenArrayToNative(param, open));
    ASSERT_TRUE(open.Converted);
    ASSERT_EQ(open.Count, 4u);
    auto* entries = static_cast<TKsVarRec*>(open.Data);
    EXPECT_EQ(entries[3].Kind, vtPointer);
    EXPECT_EQ(StrSlotRec<char>(s.Data())->RefCount, 2);   // the entry holds a count
    entries[0].VInteger = 6;
    *entries[1].VExtended = 8.5;
    OpenArrayRelease(open);
    OpenArrayRelease(open);   // twice is harmless
    EXPECT_EQ(KsLoad<std::int32_t>(i.Data()), 6);
    EXPECT_EQ(KsLoad<double>(d.Data()), 8.5);
    EXPECT_EQ(StrSlotRec<char>(s.Data())->RefCount, 1);
}

}  // namespace
}  // namespace korvex::ks
