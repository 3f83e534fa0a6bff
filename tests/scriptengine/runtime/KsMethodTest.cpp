// Script procedures called from C++ (TKsMethod), and method values passed
// between scripts and host code.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "KsHostFixture.h"

namespace korvex::ks {
namespace {

using namespace test;
using B = KsCodeBuilder;

void ThrowConvert() { throw EConvertError("bad text"); }

TKsMethod gKept;
void Keep(const TKsMethod& m) { gKept = m; }
TKsMethod Give() { return gKept; }
void CallBack(TKsExec& exec) {
    const std::int32_t r = ExportedProcAsMethod(exec, "ADD").Call<std::int32_t>(20, 3);
    KsStore<std::int32_t>(exec.GlobalValue(G::I1), r);
}

// DOWN(n) counts its run and calls DEEPER(n), which calls DOWN(n - 1) from
// C++ until n is 0: a chain of host calls, each inside the one before.
void Deeper(TKsExec& exec, std::int32_t n) {
    if (n > 0) ExportedProcAsMethod(exec, "DOWN").Call(n - 1);
}

// DIVIDE(n) called from C++ inside a run, with the run stack's height before
// the call and after it (however it ends).
std::uint32_t gHeightBefore = 0, gHeightAfter = 0;
void CallDivide(TKsExec& exec, std::int32_t n) {
    struct TAfter {
        TKsExec& Exec;
        ~TAfter() { gHeightAfter = Exec.RunStack().Count(); }
    } after{exec};
    gHeightBefore = exec.RunStack().Count();
    ExportedProcAsMethod(exec, "DIVIDE").Call(n);
}

// The procedures the tests call; each counts its runs in I2.
struct Procs {
    std::uint32_t Add, Big, Twice, Count, Fails, Raises, Greet;
};

Procs AddProcs(KsProgram& p) {
    Procs r{};
    const auto thrower = p.Import("THROWCONVERT", Decl(false), true);
    r.Add = p.Proc(B().Inc(Global(G::I2)).Assign(Param(0), Param(1)).Calc(CALC_ADD, Param(0), Param(2)).Return().Code(),
                   "ADD", "1 @1 @1");
    r.Big = p.Proc(B().Assign(Param(0), Param(1)).Calc(CALC_MUL, Param(0), ConstS64(T::I64, std::int64_t{1} << 33))
                       .Return()
                       .Code(),
                   "BIG", "4 @4");
    r.Twice = p.Proc(B().Calc(CALC_MUL, Param(0), ConstS32(T::Int, 2)).Return().Code(), "TWICE", "-1 !1");
    r.Count = p.Proc(B().Inc(Global(G::I2)).Return().Code(), "COUNT", "-1");
    r.Fails = p.Proc(B().Calc(CALC_DIV, Global(G::I1), ConstS32(T::Int, 0)).Return().Code(), "FAILS", "-1");
    r.Raises = p.Proc(B().Call(thrower).Return().Code(), "RAISES", "-1");
    r.Greet = p.Proc(B().Assign(Param(0), ConstStr(T::Str, "hi ")).Calc(CALC_ADD, Param(0), Param(1)).Return().Code(),
                     "GREET", "2 @2");
    return r;
}

class KsMethodCall : public HostFixture {
public:
    KsMethodCall() {
        Program.Proc(B().Return().Code(), "!MAIN");
        P = AddProcs(Program);
        Bind = [](TKsExec& e) { BindHostFunction(e, KsFunction<&ThrowConvert>(), "THROWCONVERT"); };
    }
    TKsMethod Method(const char* name) { return ExportedProcAsMethod(*Exec, name); }
    Procs P;
};

TEST_F(KsMethodCall, CppCallsAScriptProcedureWithItsArguments) {
    ASSERT_TRUE(Load());
    EXPECT_EQ(Method("add").Call<std::int32_t>(40, 2), 42);
    EXPECT_EQ(Method("BIG").Call<std::int64_t>(std::int64_t{3}), std::int64_t{3} << 33);   // the whole Int64
    EXPECT_EQ(Method("GREET").Call<std::string>("bob"), "hi bob");
    std::int32_t n = 5;
    Method("TWICE").Call(KsVar(n));
    EXPECT_EQ(n, 10);
    Method("COUNT").Call();
    EXPECT_EQ(Int(G::I2), 2);
    EXPECT_EQ(Exec->Status(), STATUS_LOADED);
    EXPECT_EQ(Exec->RunStack().Count(), 0u);
}

// A value parameter of a plain type reaches the procedure as a copy of every
// size, a string by reference; var parameters are written back wherever they
// stand among the value ones, and a copy may be passed on as a var argument.
TEST_F(KsMethodCall, ValueAndVarParametersOfEveryKindReachTheProcedure) {
    struct Echo {
        const char* Name;
        std::uint32_t Type;
        std::function<bool(const TKsMethod&)> Answers;
    };
    const Echo echoes[] = {
        {"EBOOL", T::Bool, [](const TKsMethod& m) { return m.Call<bool>(true); }},
        {"ECHR", T::Chr, [](const TKsMethod& m) { return m.Call<char>('q') == 'q'; }},
        {"ES16", T::S16, [](const TKsMethod& m) { return m.Call<std::int16_t>(std::int16_t{-300}) == -300; }},
        {"EU16", T::U16, [](const TKsMethod& m) { return m.Call<std::uint16_t>(std::uint16_t{65000}) == 65000; }},
        {"ESGL", T::Sgl, [](const TKsMethod& m) { return m.Call<float>(1.5f) == 1.5f; }},
        {"EU32", T::U32, [](const TKsMethod& m) { return m.Call<std::uint32_t>(4000000000u) == 4000000000u; }},
        {"EDBL", T::Dbl, [](const TKsMethod& m) { return m.Call<double>(2.25) == 2.25; }},
        {"EI64", T::I64,
         [](const TKsMethod& m) { return m.Call<std::int64_t>(-(std::int64_t{1} << 40)) == -(std::int64_t{1} << 40); }},
        {"EEXT", T::Ext, [](const TKsMethod& m) { return m.Call<long double>(1.0L / 3) == 1.0L / 3; }},
        {"ESTR", T::Str, [](const TKsMethod& m) { return m.Call<std::string>("text") == "text"; }},
    };
    for (const Echo& e : echoes) {
        const std::string t = std::to_string(e.Type);
        Program.Proc(B().Assign(Param(0), Param(1)).Return().Code(), e.Name, t + " @" + t);
    }
    // MIX(var r; a, b): r := (r + a) * b, then writes a, which reaches no one.
    Program.Proc(B().Calc(CALC_ADD, Param(0), Param(1))
                     .Calc(CALC_MUL, Param(0), Param(2))
                     .Assign(Param(1), ConstS32(T::Int, 0))
                     .Return()
                     .Code(),
                 "MIX", "-1 !1 @1 @1");
    // OUTER(a) doubles a through TWICE(var n) and answers it.
    B outer;
    CallProc(outer, P.Twice, {ByRef(Param(1))}).Assign(Param(0), Param(1)).Return();
    Program.Proc(outer.Code(), "OUTER", "1 @1");
    ASSERT_TRUE(Load());
    for (const Echo& e : echoes) EXPECT_TRUE(e.Answers(Method(e.Name))) << e.Name;
    std::int32_t r = 1;
    Method("MIX").Call(KsVar(r), 2, 5);
    EXPECT_EQ(r, 15);
    EXPECT_EQ(Method("OUTER").Call<std::int32_t>(21), 42);
    EXPECT_EQ(Exec->RunStack().Count(), 0u);
}

TEST_F(KsMethodCall, ArgumentsThatDoNotFitTheDeclarationRunNothing) {
    ASSERT_TRUE(Load());
    const TKsMethod add = Method("ADD");
    const TKsMethod count = Method("COUNT");
    std::int32_t n = 1;
    const std::function<void()> calls[] = {
        [&] { add.Call<std::int32_t>(1); },              // one argument short
        [&] { add.Call<std::int32_t>(1, 2, 3); },        // one too many
        [&] { add.Call<std::int32_t>("1", 2); },         // a string for an Integer
        [&] { add.Call<std::int32_t>(KsVar(n), 2); },    // var for a value parameter
        [&] { add.Call<std::string>(1, 2); },            // the result is an Integer
        [&] { add.Call(1, 2); },                         // a function called as a procedure
        [&] { count.Call<std::int32_t>(); },             // a procedure has no result
        [&] { Method("TWICE").Call(n); },                // a value for a var parameter
    };
    for (std::size_t i = 0; i < std::size(calls); ++i) {
        try {
            calls[i]();
            ADD_FAILURE() << "call " << i << " ran";
        } catch (const EKsException& e) {
            EXPECT_EQ(e.Message, "Could not call proc") << i;
        }
    }
    EXPECT_EQ(Int(G::I2), 0);
    EXPECT_EQ(n, 1);
}

// The declaration check is made once per argument list and kept on the
// procedure: a list that does not fit is refused every time, before and after
// one that fits ran, and a procedure of a new load is checked afresh.
TEST_F(KsMethodCall, TheDeclarationCheckKeptOnTheProcedureTellsEachArgumentList) {
    Program.Proc(B().Assign(Param(0), Param(1)).Return().Code(), "PICK", "1 @1");
    ASSERT_TRUE(Load());
    const TKsMethod add = Method("ADD");
    struct Step {
        const char* What;
        std::function<std::int64_t(const TKsMethod&)> Run;
        std::int64_t Answer;   // -1: refused
    };
    const Step steps[] = {
        {"fits", [](const TKsMethod& m) { return m.Call<std::int32_t>(40, 2); }, 42},
        {"a string", [](const TKsMethod& m) { return m.Call<std::int32_t>("1", 2); }, -1},
        {"fits again", [](const TKsMethod& m) { return m.Call<std::int32_t>(1, 2); }, 3},
        {"one short", [](const TKsMethod& m) { return m.Call<std::int32_t>(1); }, -1},
        {"var for value",
         [](const TKsMethod& m) {
             std::int32_t n = 1;
             return m.Call<std::int32_t>(KsVar(n), 2);
         },
         -1},
        {"no result", [](const TKsMethod& m) { m.Call(1, 2); return std::int64_t{0}; }, -1},
        {"fits at the end", [](const TKsMethod& m) { return m.Call<std::int32_t>(-5, 2); }, -3},
    };
    std::int32_t runs = 0;
    for (const Step& step : steps) {
        try {
            EXPECT_EQ(step.Run(add), step.Answer) << step.What;
            ++runs;
        } catch (const EKsException& e) {
            EXPECT_EQ(step.Answer, -1) << step.What << ": " << e.Message;
            EXPECT_EQ(e.Message, "Could not call proc") << step.What;
        }
        EXPECT_EQ(Int(G::I2), runs) << step.What;
    }
    EXPECT_EQ(Method("PICK").Call<std::int32_t>(7), 7);

    // The same procedure number under another declaration: PICK takes an
    // Int64 and answers nothing.
    KsProgram next;
    KsStdTypes::AddTo(next);
    AddGlobals(next);
    next.Proc(B().Return().Code(), "!MAIN");
    AddProcs(next);
    const std::uint32_t pick = next.Proc(B().Assign(Global(G::I1), ConstS32(T::Int, 9)).Return().Code(), "PICK", "-1 @4");
    ASSERT_TRUE(Exec->LoadByteCode(next.Build())) << Exec->ErrorText();
    const TKsMethod now = Method("PICK");
    ASSERT_EQ(now.ProcNo(), pick);
    try {
        now.Call<std::int32_t>(7);
        ADD_FAILURE() << "the earlier load's list ran";
    } catch (const EKsException& e) {
        EXPECT_EQ(e.Message, "Could not call proc");
    }
    now.Call(std::int64_t{7});
    EXPECT_EQ(Int(G::I1), 9);
    EXPECT_EQ(Exec->RunStack().Count(), 0u);
}

// Calls made from C++ inside calls made from C++: each behind its own
// boundary, at most MAX_HOST_CALL_DEPTH deep; an error at any depth (one past
// the limit, a division by zero) reaches the outermost caller, and the
// executor is as before for the next call.
TEST_F(KsMethodCall, NestedCallsFromCppKeepTheDepthLimitAndReportErrors) {
    const auto deeper = Program.Import("DEEPER", Decl(false, {0}), true);
    B down;
    down.Inc(Global(G::I2));
    CallProc(down, deeper, {{Param(0)}});
    Program.Proc(down.Return().Code(), "DOWN", "-1 @1");
    Program.Proc(B().Assign(Global(G::I1), ConstS32(T::Int, 12))
                     .Calc(CALC_DIV, Global(G::I1), Param(0))
                     .Return()
                     .Code(),
                 "DIVIDE", "-1 @1");
    auto outer = Bind;
    Bind = [outer](TKsExec& e) {
        outer(e);
        BindHostFunction(e, KsFunction<&Deeper>(), "DEEPER");
    };
    ASSERT_TRUE(Load());
    struct Case {
        const char* Proc;
        std::int32_t Arg;
        std::int32_t Runs;        // of DOWN, counted in I2
        const char* Error;        // none: no error
    };
    const std::int32_t limit = static_cast<std::int32_t>(TKsExec::MAX_HOST_CALL_DEPTH);
    const Case cases[] = {
        {"DOWN", 0, 1, nullptr},
        {"DOWN", 5, 6, nullptr},
        {"DOWN", limit - 1, limit, nullptr},   // the deepest chain allowed
        {"DOWN", limit, limit, "Out Of Stack Range"},
        {"DIVIDE", 0, 0, "divide by Zero"},
        {"DIVIDE", 4, 0, nullptr},
    };
    for (const Case& c : cases) {
        KsStore<std::int32_t>(Exec->GlobalValue(G::I2), 0);
        try {
            Method(c.Proc).Call(c.Arg);
            EXPECT_EQ(c.Error, nullptr) << c.Proc << " " << c.Arg << " ran";
        } catch (const EKsException& e) {
            ASSERT_NE(c.Error, nullptr) << c.Proc << " " << c.Arg << ": " << e.Message;
            EXPECT_EQ(e.Message, c.Error) << c.Proc << " " << c.Arg;
        }
        EXPECT_EQ(Int(G::I2), c.Runs) << c.Proc << " " << c.Arg;
        EXPECT_EQ(Exec->Status(), STATUS_LOADED);
        EXPECT_EQ(Exec->RunStack().Count(), 0u);
    }
    EXPECT_EQ(Int(G::I1), 3);   // the last DIVIDE
}

// A call from C++ made inside a protected section of the running script:
// the call's frame (its argument and return record) is behind the host
// boundary, and goes whether the procedure returns or fails; a failure
// reaches the section's except part, and the run goes on after it. As the
// loop runs it and with the per-instruction hook alike.
TEST_F(KsMethodCall, ACallFromCppInsideAProtectedSectionLeavesTheRunStackAsItFoundIt) {
    const auto callDivide = Program.Import("CALLDIVIDE", Decl(false, {0}), true);
    Program.Proc(B().Assign(Global(G::I1), ConstS32(T::Int, 12)).Calc(CALC_DIV, Global(G::I1), Param(0)).Return().Code(),
                 "DIVIDE", "-1 @1");
    auto outer = Bind;
    Bind = [outer](TKsExec& e) {
        outer(e);
        BindHostFunction(e, KsFunction<&CallDivide>(), "CALLDIVIDE");
    };
    struct Case {
        std::int32_t Arg;
        std::int32_t I0, I1;   // 1 + 10: the body ran to its end, 2 + 10: the except part ran
    };
    const Case cases[] = {{4, 11, 3}, {0, 12, 12}};
    for (const bool hooked : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "arg " << c.Arg << (hooked ? " hooked" : ""));
            B b;
            auto except = b.NewLabel(), end = b.NewLabel();
            b.PushType(T::Int);   // an entry of the run's own below the call
            b.PushEh(B::kNone, except, B::kNone, end);
            CallProc(b, callDivide, {{ConstS32(T::Int, c.Arg)}});
            b.Assign(Global(G::I0), ConstS32(T::Int, 1)).PopEh(EH_END_TRY);
            b.Place(except).Assign(Global(G::I0), ConstS32(T::Int, 2)).PopEh(EH_END_EXCEPT);
            b.Place(end).Calc(CALC_ADD, Global(G::I0), ConstS32(T::Int, 10)).Pop().Return();
            Program.Desc.Procs[0].Code = b.Code();
            ASSERT_TRUE(Load());
            if (hooked) Exec->OnInstruction = [](TKsExec&) {};
            gHeightBefore = gHeightAfter = 0;
            ASSERT_TRUE(Exec->ExecuteMain()) << Exec->ErrorText();
            EXPECT_EQ(Int(G::I0), c.I0);
            EXPECT_EQ(Int(G::I1), c.I1);
            EXPECT_NE(gHeightBefore, 0u);
            EXPECT_EQ(gHeightAfter, gHeightBefore);
            EXPECT_EQ(Exec->RunStack().Count(), 0u);
        }
}

TEST_F(KsMethodCall, AMethodOfAResetReloadedOrFreedExecutorRunsNothing) {
    ASSERT_TRUE(Load());
    const TKsMethod before = Method("COUNT");
    ASSERT_TRUE(before.Assigned());
    const std::string container = Program.Build();
    auto expectRefused = [](const TKsMethod& m) {
        try {
            m.Call();
            ADD_FAILURE() << "ran";
        } catch (const EKsException& e) {
            EXPECT_EQ(e.Message, "Could not call proc");
        }
    };
    Exec->Reset();
    expectRefused(before);
    ASSERT_TRUE(Exec->LoadByteCode(container));
    expectRefused(before);   // a procedure of the earlier load
    EXPECT_EQ(ScriptProcOfMethod(*Exec, before), 0u);
    const TKsMethod now = Method("COUNT");
    EXPECT_EQ(ScriptProcOfMethod(*Exec, now), P.Count);
    now.Call();
    EXPECT_EQ(Int(G::I2), 1);
    Exec.reset();
    expectRefused(now);
}

TEST_F(KsMethodCall, AFailedRunRaisesTheKeptExceptionOrAnEKsException) {
    ASSERT_TRUE(Load());
    try {
        Method("FAILS").Call();
        ADD_FAILURE() << "FAILS ran to its end";
    } catch (const EKsException& e) {
        EXPECT_EQ(e.Message, "divide by Zero");
        EXPECT_EQ(e.ProcNo, P.Fails);
        EXPECT_NE(e.Position, 0xFFFFFFFFu);
    }
    try {
        Method("RAISES").Call();
        ADD_FAILURE() << "RAISES ran to its end";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message, "bad text");   // the host's own exception, not a copy of its text
    }
    // The executor is ready for the next call.
    Method("COUNT").Call();
    EXPECT_EQ(Int(G::I2), 1);
}

TEST_F(KsMethodCall, MethodValuesOfNamesAndNumbers) {
    ASSERT_TRUE(Load());
    EXPECT_FALSE(Method("NOSUCHPROC").Assigned());
    EXPECT_FALSE(Method("!MAIN").Assigned());   // procedure 0
    EXPECT_FALSE(ScriptProcAsMethod(*Exec, 0).Assigned());
    EXPECT_FALSE(ScriptProcAsMethod(*Exec, 0xFFFFFFFF).Assigned());
    EXPECT_EQ(Method("count"), ScriptProcAsMethod(*Exec, P.Count));
    EXPECT_FALSE(TKsMethod().Target());
}

TEST_F(KsMethodCall, AHostRoutineMayCallBackIntoTheRunningScript) {
    const auto callback = Program.Import("CALLBACK", Decl(false), true);
    Program.Desc.Procs[0].Code = B().Call(callback).Inc(Global(G::I0)).Return().Code();
    auto outer = Bind;
    Bind = [outer](TKsExec& e) {
        outer(e);
        BindHostFunction(e, KsFunction<&CallBack>(), "CALLBACK");
    };
    ASSERT_TRUE(Load());
    ASSERT_TRUE(Exec->ExecuteMain()) << Exec->ErrorText();
    EXPECT_EQ(Int(G::I1), 23);
    EXPECT_EQ(Int(G::I0), 1);   // the outer run went on
    EXPECT_EQ(Exec->Status(), STATUS_LOADED);
}

// One script hands a method value to the host; another calls it through a
// procedural variable: the first script's procedure runs with the second's
// arguments, until the first script is loaded again.
TEST_F(KsMethodCall, AMethodValueOfAnotherScriptIsCalledThroughAProceduralVariable) {
    ASSERT_TRUE(Load());
    gKept = Method("ADD");

    KsProgram second;
    KsStdTypes::AddTo(second);
    AddGlobals(second);
    const auto procType = second.ProcPtr(Decl(true, {0, 0}));
    const auto gProc = second.Variable(procType);
    const auto give = second.Import("GIVE", Decl(true), true);
    B b;
    CallFn(b, give, Global(gProc), {});
    b.Push(ConstS32(T::Int, 6)).Push(ConstS32(T::Int, 5)).PushVar(Global(G::I0)).CallVar(Global(gProc));
    b.Pop().Pop().Pop().Return();
    second.Proc(b.Code(), "!MAIN");
    TKsExec other;
    BindHostFunction(other, KsFunction<&Give>(), "GIVE");
    ASSERT_TRUE(other.LoadByteCode(second.Build())) << other.ErrorText();
    ASSERT_TRUE(other.ExecuteMain()) << other.ErrorText();
    EXPECT_EQ(KsLoad<std::int32_t>(other.GlobalValue(G::I0)), 11);
    EXPECT_EQ(Int(G::I2), 1);   // it ran in the first script

    ASSERT_TRUE(Exec->LoadByteCode(Program.Build()));
    EXPECT_FALSE(other.ExecuteMain());
    EXPECT_EQ(other.ErrorText(), "Could not call proc");
    EXPECT_EQ(Int(G::I2), 0);
}

// More arguments than the call keeps in place (eight) take its other path:
// each must still reach its own parameter. Digits(a1..a9) = the number a1a2..a9.
TEST_F(KsMethodCall, AMethodValueOfNineArgumentsGetsEachInItsPlace) {
    B digits;
    digits.Assign(Param(0), Param(1));
    for (std::uint32_t i = 2; i <= 9; ++i)
        digits.Calc(CALC_MUL, Param(0), ConstS32(T::Int, 10)).Calc(CALC_ADD, Param(0), Param(i));
    Program.Proc(digits.Return().Code(), "DIGITS", "1 @1 @1 @1 @1 @1 @1 @1 @1 @1");
    ASSERT_TRUE(Load());
    gKept = Method("DIGITS");

    KsProgram second;
    KsStdTypes::AddTo(second);
    AddGlobals(second);
    const auto procType = second.ProcPtr(Decl(true, {0, 0, 0, 0, 0, 0, 0, 0, 0}));
    const auto gProc = second.Variable(procType);
    const auto give = second.Import("GIVE", Decl(true), true);
    B b;
    CallFn(b, give, Global(gProc), {});
    for (std::int32_t digit = 9; digit >= 1; --digit) b.Push(ConstS32(T::Int, digit));   // the last first
    b.PushVar(Global(G::I0)).CallVar(Global(gProc));
    for (int i = 0; i < 10; ++i) b.Pop();
    second.Proc(b.Return().Code(), "!MAIN");
    TKsExec other;
    BindHostFunction(other, KsFunction<&Give>(), "GIVE");
    ASSERT_TRUE(other.LoadByteCode(second.Build())) << other.ErrorText();
    ASSERT_TRUE(other.ExecuteMain()) << other.ErrorText();
    EXPECT_EQ(KsLoad<std::int32_t>(other.GlobalValue(G::I0)), 123456789);
}

TEST_F(KsMethodCall, AProceduralArgumentReachesTheHostAsAMethod) {
    const auto keep = Program.Import("KEEP", Decl(false, {0}), true);
    const auto procType = Program.ProcPtr(Decl(true, {0, 0}));
    const auto gProc = Program.Variable(procType);
    B b;
    b.Assign(Global(gProc), Const(procType, LE32(P.Add)));
    CallProc(b, keep, {{Global(gProc)}});
    Program.Desc.Procs[0].Code = b.Return().Code();
    auto outer = Bind;
    Bind = [outer](TKsExec& e) {
        outer(e);
        BindHostFunction(e, KsFunction<&Keep>(), "KEEP");
    };
    gKept = {};
    ASSERT_TRUE(Load());
    ASSERT_TRUE(Exec->ExecuteMain()) << Exec->ErrorText();
    EXPECT_EQ(gKept.Call<std::int32_t>(2, 3), 5);
    // Procedural words the executor did not make stand for no method.
    EXPECT_FALSE(ProcPtrToMethod(*Exec, {0, 0, &gKept, &gKept}).Assigned());
}

}  // namespace
}  // namespace korvex::ks
