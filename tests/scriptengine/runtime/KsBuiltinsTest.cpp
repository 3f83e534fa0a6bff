// The built-in routines at run time, called as the compiler calls them: the
// string routines with their clamping rules, math with its failures, the
// exception built-ins, variants, array length, the notification variant,
// and the integer text rules they share with the script list.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>

#include "KsHostFixture.h"

namespace korvex::ks {
namespace {

using namespace test;
using B = KsCodeBuilder;

// Where a case's result goes, and how it reads back as text.
enum class R { None, Int, Str, Ext, Chr, Bool, I64 };

struct Case {
    const char* name;
    std::vector<Arg> args;
    R result;
    std::string expect;            // the result as text, or S0 for procedures
    std::string error = {};        // ErrorText when the call fails
    std::string s0 = {};           // S0 before the call (the var string of a procedure)
};

class KsBuiltins : public HostFixture {
public:
    KsBuiltins() {
        ExtVar = Program.Variable(T::Ext);
        ChrVar = Program.Variable(T::Chr);
    }

    // One call of the built-in, as the case describes it; the result as text.
    std::string RunCase(const Case& c) {
        std::vector<int> refs;
        for (const Arg& a : c.args) refs.push_back(a.Var);
        std::string decl(1, c.result == R::None ? '\0' : '\1');
        for (int r : refs) decl += r ? '\1' : '\0';
        const auto proc = Program.Import(c.name, decl, true);
        B b;
        b.Assign(Global(G::S0), ConstStr(T::Str, c.s0));
        for (auto a = c.args.rbegin(); a != c.args.rend(); ++a) {
            if (a->Var) b.PushVar(a->Op);
            else b.Push(a->Op);
        }
        std::optional<KsOperand> result;
        switch (c.result) {
            case R::None: break;
            case R::Int: result = Global(G::I0); break;
            case R::Str: result = Global(G::S1); break;
            case R::Ext: result = Global(ExtVar); break;
            case R::Chr: result = Global(ChrVar); break;
            case R::Bool: result = Global(G::B0); break;
            case R::I64: result = Global(G::L0); break;
        }
        if (result) b.PushVar(*result);
        b.Call(proc);
        for (std::size_t i = 0; i < c.args.size() + (result ? 1 : 0); ++i) b.Pop();
        if (!Run(b.Return().Code())) return "error: " + Exec->ErrorText();
        switch (c.result) {
            case R::None: return Str(G::S0);
            case R::Int: return std::to_string(Int(G::I0));
            case R::Str: return Str(G::S1);
            case R::Ext: {
                char text[64];
                std::snprintf(text, sizeof text, "%.6Lf", KsLoad<long double>(Exec->GlobalValue(ExtVar)));
                return text;
            }
            case R::Chr: return std::string(1, KsLoad<char>(Exec->GlobalValue(ChrVar)));
            case R::Bool: return Bool(G::B0) ? "true" : "false";
            case R::I64: return std::to_string(I64(G::L0));
        }
        return {};
    }

    std::uint32_t ExtVar, ChrVar;
};

struct Fresh : KsBuiltins {
    void TestBody() override {}
};

Arg S(std::string_view text) { return {ConstStr(T::Str, text)}; }
Arg I(std::int32_t v) { return {ConstS32(T::Int, v)}; }
Arg E(long double v) { return {ConstExtended(T::Ext, v)}; }
Arg C(char c) { return {ConstU8(T::Chr, static_cast<std::uint8_t>(c))}; }
Arg L(std::int64_t v) { return {ConstS64(T::I64, v)}; }
Arg VarS0() { return ByRef(Global(G::S0)); }

void RunTable(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        Fresh f;
        const std::string got = f.RunCase(c);
        if (c.error.empty()) EXPECT_EQ(got, c.expect) << c.name;
        else EXPECT_EQ(got, "error: " + c.error) << c.name;
    }
}

TEST(KsBuiltinsTable, StringRoutinesClampTheWayPascalDoes) {
    RunTable({
        {"INTTOSTR", {I(-42)}, R::Str, "-42"},
        {"STRTOINT", {S(" $1F")}, R::Int, "31"},
        {"STRTOINT", {S("x")}, R::Int, "", "Exception: 'x' is not a valid integer value"},
        {"STRTOINTDEF", {S("x"), I(5)}, R::Int, "5"},
        {"STRTOINTDEF", {S("-12"), I(5)}, R::Int, "-12"},
        {"POS", {S("b"), S("abc")}, R::Int, "2"},
        {"POS", {S("z"), S("abc")}, R::Int, "0"},
        {"POS", {S(""), S("abc")}, R::Int, "0"},
        {"COPY", {S("abc"), I(0), I(2)}, R::Str, "ab"},
        {"COPY", {S("abc"), I(2), I(10)}, R::Str, "bc"},
        {"COPY", {S("abc"), I(4), I(1)}, R::Str, ""},
        {"COPY", {S("abc"), I(2), I(-1)}, R::Str, ""},
        {"DELETE", {VarS0(), I(2), I(3)}, R::None, "aef", {}, "abcdef"},
        {"DELETE", {VarS0(), I(0), I(2)}, R::None, "abcdef", {}, "abcdef"},
        {"DELETE", {VarS0(), I(5), I(10)}, R::None, "abcd", {}, "abcdef"},
        {"INSERT", {S("XY"), VarS0(), I(2)}, R::None, "aXYbc", {}, "abc"},
        {"INSERT", {S("XY"), VarS0(), I(0)}, R::None, "XYabc", {}, "abc"},
        {"INSERT", {S("XY"), VarS0(), I(99)}, R::None, "abcXY", {}, "abc"},
        {"STRGET", {VarS0(), I(1)}, R::Chr, "a", {}, "abc"},
        {"STRGET", {VarS0(), I(0)}, R::Chr, "", "Out Of String Range", "abc"},
        {"STRGET", {VarS0(), I(4)}, R::Chr, "", "Out Of String Range", "abc"},
        {"STRSET", {C('z'), I(2), VarS0()}, R::None, "azc", {}, "abc"},
        {"STRSET", {C('z'), I(4), VarS0()}, R::None, "", "Out Of String Range", "abc"},
        {"UPPERCASE", {S("a\xE9z")}, R::Str, "A\xE9Z"},
        {"LOWERCASE", {S("AbC\xC9")}, R::Str, "abc\xC9"},
        {"ANSIUPPERCASE", {S("a\xE9\x9A\xFF\xF7")}, R::Str, "A\xC9\x8A\x9F\xF7"},
        {"ANSILOWERCASE", {S("A\xC0\x8A\xD7")}, R::Str, "a\xE0\x9A\xD7"},
        {"TRIM", {S("  a b \t ")}, R::Str, "a b \t"},
        {"LENGTH", {S("abc")}, R::Int, "3"},
        {"SETLENGTH", {VarS0(), I(4)}, R::None, std::string("ab\0\0", 4), {}, "ab"},
        {"SETLENGTH", {VarS0(), I(1)}, R::None, "a", {}, "ab"},
        {"PADL", {S("abc"), I(5)}, R::Str, "  abc"},
        {"PADR", {S("abc"), I(5)}, R::Str, "abc  "},
        {"PADZ", {S("7"), I(3)}, R::Str, "007"},
        {"PADL", {S("abcdef"), I(3)}, R::Str, "abcdef"},
        {"REPLICATE", {C('x'), I(3)}, R::Str, "xxx"},
        {"STRINGOFCHAR", {C('x'), I(0)}, R::Str, ""},
        {"REPLICATE", {C('x'), I(-1)}, R::Str, ""},
        {"STRTOINT64", {S("9000000000")}, R::I64, "9000000000"},
        {"INT64TOSTR", {L(-9000000000)}, R::Str, "-9000000000"},
        {"STRTOFLOAT", {S(" 1.5")}, R::Ext, "1.500000"},
        {"STRTOFLOAT", {S("1,5")}, R::Ext, "", "Exception: Invalid float"},
        {"FLOATTOSTR", {E(1.5L)}, R::Str, "1.500000000000"},
    });
}

TEST(KsBuiltinsTable, MathRoundsHalvesToEvenAndStopsOnNoNumber) {
    const long double inf = std::numeric_limits<long double>::infinity();
    const long double nan = std::numeric_limits<long double>::quiet_NaN();
    RunTable({
        {"SIN", {E(0)}, R::Ext, "0.000000"},
        {"COS", {E(0)}, R::Ext, "1.000000"},
        {"SQRT", {E(16)}, R::Ext, "4.000000"},
        {"SQRT", {E(-1)}, R::Ext, "", "Math error"},
        {"SIN", {E(inf)}, R::Ext, "", "Math error"},
        {"ROUND", {E(2.5L)}, R::Int, "2"},
        {"ROUND", {E(3.5L)}, R::Int, "4"},
        {"ROUND", {E(-2.5L)}, R::Int, "-2"},
        {"ROUND", {E(2.6L)}, R::Int, "3"},
        {"TRUNC", {E(-1.7L)}, R::Int, "-1"},
        {"ROUND", {E(1e10L)}, R::Int, "", "Math error"},
        {"TRUNC", {E(-2147483649.0L)}, R::Int, "", "Math error"},
        {"ROUND", {E(nan)}, R::Int, "", "Math error"},
        {"TRUNC", {E(inf)}, R::Int, "", "Math error"},
        {"INT", {E(-1.7L)}, R::Ext, "-1.000000"},
        {"INT", {E(nan)}, R::Ext, "", "Math error"},
        {"ABS", {E(-2.5L)}, R::Ext, "2.500000"},
        {"PI", {}, R::Ext, "3.141593"},
    });
}

TEST(KsBuiltinsTable, ExceptionRoutinesAndSizes) {
    RunTable({
        {"RAISEEXCEPTION", {{ConstU8(T::Bool, erCustomError)}, S("mine")}, R::None, "", "mine"},
        {"EXCEPTIONTOSTRING", {{ConstU8(T::Bool, erCouldNotCallProc)}, S("")}, R::Str, "Could not call proc"},
        {"EXCEPTIONTOSTRING", {{ConstU8(T::Bool, erCannotImport)}, S("abc")}, R::Str, "Cannot Import abc"},
        {"SIZEOF", {E(1)}, R::Int, std::to_string(sizeof(long double))},
        {"SIZEOF", {I(1)}, R::Int, "4"},
        {"!ASSIGNED", {I(0)}, R::Bool, "false"},
        {"!ASSIGNED", {S("")}, R::Bool, "false"},
        {"!ASSIGNED", {S("a")}, R::Bool, "true"},
        {"!ASSIGNED", {E(1)}, R::Bool, "", "Could not call proc"},   // no such kind of value
        {"COPY", {}, R::Str, "", "Could not call proc"},             // its arguments are missing
        {"COPY", {I(1), I(1), I(1)}, R::Str, "", "Could not call proc"},
    });
}

// RaiseException inside a protected section: the except part reads the error
// through the exception built-ins, then raises it again.
TEST_F(KsBuiltins, TheExceptionBuiltinsSeeTheErrorOfTheExceptPart) {
    const auto raise = Program.Import("RAISEEXCEPTION", Decl(false, {0, 0}), true);
    const auto type = Program.Import("EXCEPTIONTYPE", Decl(true), true);
    const auto param = Program.Import("EXCEPTIONPARAM", Decl(true), true);
    const auto proc = Program.Import("EXCEPTIONPROC", Decl(true), true);
    const auto again = Program.Import("RAISELASTEXCEPTION", Decl(false), true);
    const auto gProc = Program.Variable(T::U32);
    const auto gKind = Program.Variable(T::Bool);   // the kind is a byte, as the compiler gives it
    B b;
    auto handler = b.NewLabel(), end = b.NewLabel();
    b.PushEh(B::kNone, handler, B::kNone, end);
    CallProc(b, raise, {{ConstU8(T::Bool, ErDivideByZero)}, S("ignored")});
    b.PopEh(EH_END_TRY).Place(handler);
    CallFn(b, type, Global(gKind), {});
    CallFn(b, param, Global(G::S0), {});
    CallFn(b, proc, Global(gProc), {});
    CallProc(b, again, {});
    b.Assign(Global(G::I1), ConstS32(T::Int, 1));   // not reached
    b.PopEh(EH_END_EXCEPT).Place(end).Return();
    EXPECT_FALSE(Run(b.Code()));
    EXPECT_EQ(KsLoad<std::uint8_t>(Exec->GlobalValue(gKind)), ErDivideByZero);
    EXPECT_EQ(Str(G::S0), "ignored");
    EXPECT_EQ(KsLoad<std::uint32_t>(Exec->GlobalValue(gProc)), static_cast<std::uint32_t>(Exec->MainProcIndex()));
    EXPECT_EQ(Int(G::I1), 0);
    EXPECT_EQ(Exec->ErrorKind(), ErDivideByZero);
}

TEST_F(KsBuiltins, AssignedTakesAFreedObjectForNil) {
    const auto classType = Program.Class("TTestBase", "TTESTBASE");
    const auto gObj = Program.Variable(classType);
    const auto assigned = Program.Import("!ASSIGNED", Decl(true, {0}), true);
    B b;
    CallFn(b, assigned, Global(G::B0), {ByRef(Global(gObj))});
    Program.Proc(b.Return().Code(), "!MAIN");
    ASSERT_TRUE(Load());
    auto object = std::make_unique<TTestBase>();
    SetClassValue(Exec->GlobalValue(gObj), object.get());
    ASSERT_TRUE(Exec->ExecuteMain()) << Exec->ErrorText();
    EXPECT_TRUE(Bool(G::B0));
    object.reset();
    ASSERT_TRUE(Exec->ExecuteMain()) << Exec->ErrorText();
    EXPECT_FALSE(Bool(G::B0));
}

TEST_F(KsBuiltins, ArrayLengthOfDynamicArraysOnly) {
    const auto ints = Program.DynArray(T::Int);
    const auto gArr = Program.Variable(ints);
    const auto get = Program.Import("GETARRAYLENGTH", Decl(true, {1}), true);
    const auto set = Program.Import("SETARRAYLENGTH", Decl(false, {1, 0}), true);
    B b;
    CallProc(b, set, {ByRef(Global(gArr)), I(3)});
    b.Assign(Elem(Global(gArr), 2), ConstS32(T::Int, 9));
    CallFn(b, get, Global(G::I0), {ByRef(Global(gArr))});
    CallFn(b, get, Global(G::I1), {ByRef(Global(G::S0))});   // no array: fails
    EXPECT_FALSE(Run(b.Return().Code()));
    EXPECT_EQ(Int(G::I0), 3);
    EXPECT_EQ(Exec->ErrorKind(), erCouldNotCallProc);
}

TEST_F(KsBuiltins, VariantRoutinesAndLateBinding) {
    const auto isNull = Program.Import("VARISNULL", Decl(true, {0}), true);
    const auto isEmpty = Program.Import("VARISEMPTY", Decl(true, {0}), true);
    const auto null = Program.Import("NULL", Decl(true), true);
    const auto varType = Program.Import("VARTYPE", Decl(true, {0}), true);
    const auto gType = Program.Variable(T::U16);
    const auto gEmpty = Program.Variable(T::Bool);
    B b;
    CallFn(b, isEmpty, Global(gEmpty), {{Global(G::V0)}});
    CallFn(b, null, Global(G::V0), {});
    CallFn(b, isNull, Global(G::B0), {{Global(G::V0)}});
    CallFn(b, varType, Global(gType), {{Global(G::V0)}});
    ASSERT_TRUE(Run(b.Return().Code())) << Exec->ErrorText();
    EXPECT_TRUE(Bool(gEmpty));
    EXPECT_TRUE(Bool(G::B0));
    EXPECT_EQ(KsLoad<std::uint16_t>(Exec->GlobalValue(gType)), varNull);

    Fresh f;
    TKsBcType dispatch;
    dispatch.BaseType = BASE_INTERFACE;
    dispatch.Guid = IID_IDispatch;
    dispatch.ExportName = "IDISPATCH";
    f.Program.Desc.Types.push_back(dispatch);
    const auto gDisp = f.Program.Variable(static_cast<std::uint32_t>(f.Program.Desc.Types.size() - 1));
    const auto variants = f.Program.DynArray(T::Var);
    f.Program.Desc.Types[variants].ExportName = "!OPENARRAYOFVARIANT";
    const auto gPar = f.Program.Variable(variants);
    const auto invoke = f.Program.Import("IDISPATCHINVOKE", Decl(true, {0, 0, 0, 0}), true);
    B c;
    CallFn(c, invoke, Global(G::V0), {{Global(gDisp)}, {ConstU8(T::Bool, 0)}, S("Name"), {Global(gPar)}});
    EXPECT_FALSE(f.Run(c.Return().Code()));
    EXPECT_EQ(f.Exec->ErrorText(), "Exception: NIL Interface Exception");
}

TEST_F(KsBuiltins, TheNotificationVariantNeedsItsCallbacks) {
    const auto set = Program.Import("!NOTIFICATIONVARIANTSET", Decl(false, {0, 0}), true);
    const auto get = Program.Import("!NOTIFICATIONVARIANTGET", Decl(true, {0}), true);
    B b;
    b.Assign(Global(G::V0), ConstS32(T::Int, 7));
    CallProc(b, set, {S("x"), {Global(G::V0)}});
    CallFn(b, get, Global(G::V0), {S("x")});
    Program.Proc(b.Return().Code(), "!MAIN");
    ASSERT_TRUE(Load());
    EXPECT_FALSE(Exec->ExecuteMain());
    EXPECT_EQ(Exec->ErrorKind(), erCouldNotCallProc);

    std::map<std::string, TKsVariant> store;
    Exec->OnSetNotificationVariant = [&](TKsExec&, const std::string& name, const TKsVariant& v) {
        store[name] = v;
        return true;
    };
    Exec->OnGetNotificationVariant = [&](TKsExec&, const std::string& name, TKsVariant& v) {
        v = TKsVariant::FromInt32(store.at(name).AsInt32() + 1);
        return true;
    };
    Exec->EndRun();
    ASSERT_TRUE(Exec->ExecuteMain()) << Exec->ErrorText();
    EXPECT_EQ(TKsVariant::Load(Exec->GlobalValue(G::V0)).AsInt32(), 8);
}

// The integer text rules, one routine for scripts and the script list.
TEST(KsIntegerText, BlanksInFrontASignDecimalOrHexDigits) {
    struct Case {
        const char* text;
        std::optional<std::int32_t> int32;
        std::optional<std::int64_t> int64;
    } cases[] = {
        {"12", 12, 12},
        {"  -12", -12, -12},
        {"+7", 7, 7},
        {"$FF", 255, 255},
        {"$ff", 255, 255},
        {"-$10", -16, -16},
        {"$FFFFFFFF", -1, 0xFFFFFFFFll},
        {"$100000000", std::nullopt, 0x100000000ll},
        {"2147483647", 2147483647, 2147483647},
        {"-2147483648", INT32_MIN, -2147483648ll},
        {"2147483648", std::nullopt, 2147483648ll},
        {"9223372036854775807", std::nullopt, INT64_MAX},
        {"-9223372036854775808", std::nullopt, INT64_MIN},
        {"9223372036854775808", std::nullopt, std::nullopt},
        {"$FFFFFFFFFFFFFFFF", std::nullopt, -1},
        {"12 ", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {" ", std::nullopt, std::nullopt},
        {"$", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {"1x", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"\t1", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        std::int32_t v32 = 0;
        std::int64_t v64 = 0;
        EXPECT_EQ(KsTryStrToInt(c.text, v32), c.int32.has_value()) << c.text;
        if (c.int32) {
            EXPECT_EQ(v32, *c.int32) << c.text;
        }
        EXPECT_EQ(KsTryStrToInt64(c.text, v64), c.int64.has_value()) << c.text;
        if (c.int64) {
            EXPECT_EQ(v64, *c.int64) << c.text;
        }
    }
    try {
        KsStrToInt(" 1 2");
        ADD_FAILURE();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message, "' 1 2' is not a valid integer value");
    }
}

}  // namespace
}  // namespace korvex::ks
