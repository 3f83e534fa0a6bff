// Simple procedures and their calling shape (uKsExecFast.h): each program
// runs twice, once as the loop runs it and once with a per-instruction hook
// (which turns the fast form off, every instruction one by one), and both
// runs must end alike: the globals, the error's kind, procedure and
// position, the status, the run stack and the steps left.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "KsExecFixture.h"

namespace korvex::ks {
namespace {

using namespace test;
using B = KsCodeBuilder;

struct Outcome {
    bool Ok = false;
    TKsException Kind = ErNoError;
    std::uint32_t Proc = 0, Position = 0;
    std::uint8_t Status = 0;
    std::int32_t I0 = 0, I1 = 0;
    std::uint32_t Count = 0;
    std::uint64_t StepsLeft = 0;
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << "ok " << o.Ok << " kind " << int(o.Kind) << " proc " << o.Proc << " pos " << o.Position << " status "
              << int(o.Status) << " I0 " << o.I0 << " I1 " << o.I1 << " count " << o.Count << " steps " << o.StepsLeft;
}

using Build = std::function<void(KsProgram&)>;

// Builds the program (its procedures, then main), runs main once, and
// answers how it ended; simple (if given) tells whether procedure watch was
// found simple.
Outcome RunOnce(const Build& build, bool hooked, std::uint64_t budget = 0, std::uint32_t watch = 0,
                bool* simple = nullptr, const std::function<void(TKsExec&)>& bind = {}) {
    KsProgram p;
    KsStdTypes::AddTo(p);
    AddGlobals(p);
    build(p);
    TKsExec exec;
    if (bind) bind(exec);
    EXPECT_TRUE(exec.LoadByteCode(p.Build())) << exec.ErrorText();
    if (hooked) exec.OnInstruction = [](TKsExec&) {};
    exec.SetStepBudget(budget);
    Outcome o;
    o.Ok = exec.ExecuteMain();
    o.Kind = exec.ErrorKind();
    o.Proc = exec.ErrorProc();
    o.Position = exec.ErrorPosition();
    o.Status = exec.Status();
    o.I0 = KsLoad<std::int32_t>(exec.GlobalValue(G::I0));
    o.I1 = KsLoad<std::int32_t>(exec.GlobalValue(G::I1));
    o.Count = exec.RunStack().Count();
    o.StepsLeft = exec.StepBudget();
    if (simple) *simple = exec.ProcIsSimple(watch);
    return o;
}

// I0 := proc(x), proc a one-parameter function.
std::string CallOne(std::uint32_t proc, std::int32_t x) {
    return B().PushType(T::Int).Assign(Local(0), ConstS32(T::Int, x)).PushVar(Global(G::I0)).Call(proc).Pop().Pop().Return().Code();
}

// function Fib(n): Result := n when n < 2, else Fib(n-1) + Fib(n-2), as the
// compiler writes it (proc 0).
std::string FibCode() {
    B f;
    auto recurse = f.NewLabel();
    f.PushType(T::Bool).Compare(CMP_LT, Local(0), Param(1), ConstS32(T::Int, 2)).SetFlag(Local(0), true).Pop();
    f.JumpFlag(recurse).Assign(Param(0), Param(1)).Return().Place(recurse);
    for (int k = 1; k <= 2; ++k) {
        f.PushType(T::Int).PushType(T::Int).Assign(Local(1), Param(1)).Calc(CALC_SUB, Local(1), ConstS32(T::Int, k));
        f.PushVar(Local(0)).Call(0).Pop().Pop();
        if (k == 1) f.Assign(Param(0), Local(0));
        else f.Calc(CALC_ADD, Param(0), Local(0));
        f.Pop();
    }
    return f.Return().Code();
}

// I0 := proc(args) for each list of arguments in turn: the first call
// decides whether proc is simple, the later ones pass their arguments in the
// fast form's window.
std::string CallEach(std::uint32_t proc, const std::vector<std::vector<KsOperand>>& calls) {
    B b;
    for (const auto& args : calls) {
        for (std::uint32_t k = 0; k < args.size(); ++k) b.PushType(T::Int).Assign(Local(k), args[k]);
        b.PushVar(Global(G::I0)).Call(proc).Pop();
        for (std::size_t k = 0; k < args.size(); ++k) b.Pop();
    }
    return b.Return().Code();
}

// I0 := proc(x); I0 := proc(y).
std::string CallTwice(std::uint32_t proc, const KsOperand& x, const KsOperand& y) { return CallEach(proc, {{x}, {y}}); }

// function Sum(n): n + (n - 1) + ... + 1, by a loop, added to start (a
// constant, or the parameter before n).
std::string SumCode(const KsOperand& start = ConstS32(T::Int, 0)) {
    B f;
    auto top = f.NewLabel(), done = f.NewLabel();
    f.Assign(Param(0), start).Place(top).PushType(T::Bool);
    f.Compare(CMP_GT, Local(0), Param(1), ConstS32(T::Int, 0)).JumpFalse(done, Local(0)).Pop();
    f.Calc(CALC_ADD, Param(0), Param(1)).Dec(Param(1)).Jump(top).Place(done).Pop().Return();
    return f.Code();
}

// function Outer(a) = Inner(a) passing its own result on (proc 0), and
// function Inner(a): Result := first; Result := Result div a (proc 1).
void DivisionProcs(KsProgram& p, std::int32_t first) {
    p.Proc(B().PushType(T::Int).Assign(Local(0), Param(1)).PushVar(Param(0)).Call(1).Pop().Pop().Return().Code(), "OUTER");
    p.Proc(B().Assign(Param(0), ConstS32(T::Int, first)).Calc(CALC_DIV, Param(0), Param(1)).Return().Code(), "INNER");
}

void DivisionTwoDeep(KsProgram& p, std::int32_t first, std::int32_t divisor) {
    DivisionProcs(p, first);
    p.Proc(CallOne(0, divisor), "!MAIN");
}

// function Deep(n) = Deep(n + 1) with locals extra LongInt locals (proc 0).
std::string EndlessCode(int locals) {
    B r;
    for (int k = 0; k < locals; ++k) r.PushType(T::Int);
    r.PushType(T::Int).Assign(Local(locals), Param(1)).Calc(CALC_ADD, Local(locals), ConstS32(T::Int, 1));
    return r.PushVar(Param(0)).Call(0).Pop().Pop().Return().Code();
}

struct Case {
    const char* Name;
    Build Program;
    std::uint64_t Budget;
    bool Ok;
    TKsException Kind;
    std::int32_t I0;
    std::uint32_t Watch;       // a procedure, and whether it is simple
    bool Simple;
    std::uint32_t ErrorProc;   // checked when !Ok
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.Name; }

class KsFastCall : public ::testing::TestWithParam<Case> {};

TEST_P(KsFastCall, EndsAsTheOrdinaryLoopEnds) {
    const Case& c = GetParam();
    bool simple = false;
    const Outcome fast = RunOnce(c.Program, false, c.Budget, c.Watch, &simple);
    const Outcome plain = RunOnce(c.Program, true, c.Budget);
    EXPECT_EQ(fast, plain);
    EXPECT_EQ(fast.Ok, c.Ok) << fast;
    EXPECT_EQ(fast.Kind, c.Kind) << fast;
    if (c.Ok) EXPECT_EQ(fast.I0, c.I0);
    else EXPECT_EQ(fast.Proc, c.ErrorProc);
    EXPECT_EQ(simple, c.Simple);
}

const Case kCases[] = {
    {"Fib", [](KsProgram& p) { p.Proc(FibCode(), "FIB"); p.Proc(CallOne(0, 20), "!MAIN"); }, 0, true, ErNoError,
     6765, 0, true, 0},
    // The error inside the innermost of two fast frames, both written out to
    // the run stack for it: reported in INNER at the division.
    {"DivisionByZeroTwoFramesDeep", [](KsProgram& p) { DivisionTwoDeep(p, 7, 0); }, 0, false, ErDivideByZero, 0, 1,
     true, 1},
    // The one quotient that overflows: the general rules raise it.
    {"OverflowingQuotient", [](KsProgram& p) { DivisionTwoDeep(p, INT_MIN, -1); }, 0, false, erException, 0, 1,
     true, 1},
    {"CaughtByTheCaller",
     [](KsProgram& p) {
         p.Proc(B().Assign(Param(0), ConstS32(T::Int, 1)).Calc(CALC_MOD, Param(0), Param(1)).Return().Code(), "F");
         B b;
         auto handler = b.NewLabel(), end = b.NewLabel();
         b.PushEh(B::kNone, handler, B::kNone, end).PushType(T::Int).PushVar(Global(G::I1)).Call(0).Pop().Pop();
         b.PopEh(EH_END_TRY).Place(handler).Assign(Global(G::I0), ConstS32(T::Int, 5)).PopEh(EH_END_EXCEPT);
         p.Proc(b.Place(end).Return().Code(), "!MAIN");
     },
     0, true, ErNoError, 5, 0, true, 0},
    {"CallDepthLimit", [](KsProgram& p) { p.Proc(EndlessCode(0), "DEEP"); p.Proc(CallOne(0, 0), "!MAIN"); }, 0,
     false, erOutOfStackRange, 0, 0, true, 0},
    // 24 locals a frame: the entry limit comes before the call-depth limit.
    {"EntryLimit", [](KsProgram& p) { p.Proc(EndlessCode(24), "DEEP"); p.Proc(CallOne(0, 0), "!MAIN"); }, 0, false,
     erOutOfStackRange, 0, 0, true, 0},
    {"StepBudgetSpentInside", [](KsProgram& p) { p.Proc(FibCode(), "FIB"); p.Proc(CallOne(0, 15), "!MAIN"); }, 100,
     false, erCustomError, 0, 0, true, 0},
    {"StepBudgetJustEnough", [](KsProgram& p) { p.Proc(FibCode(), "FIB"); p.Proc(CallOne(0, 10), "!MAIN"); }, 177,
     true, ErNoError, 55, 0, true, 0},
    // A reference to the parameter kept in a global: not simple, and the
    // reference reads as nil once the call is over.
    {"AReferenceToAParameterOutlivesTheCall",
     [](KsProgram& p) {
         p.Proc(B().SetRef(Global(G::P0), Param(1)).Assign(Param(0), Param(1)).Return().Code(), "KEEP");
         B b;
         b.PushType(T::Int).Assign(Local(0), ConstS32(T::Int, 4)).PushVar(Global(G::I1)).Call(0).Pop().Pop();
         p.Proc(b.Assign(Global(G::I0), Global(G::P0)).Return().Code(), "!MAIN");
     },
     0, false, erNullPointerException, 0, 0, false, 1},
    {"AStringLocalIsNotSimple",
     [](KsProgram& p) {
         p.Proc(B().PushType(T::Str).Assign(Param(0), Param(1)).Pop().Return().Code(), "F");
         p.Proc(CallOne(0, 3), "!MAIN");
     },
     0, true, ErNoError, 3, 0, false, 0},
    // A callee that is not simple makes its callers not simple either.
    {"CallingOneThatIsNot",
     [](KsProgram& p) {
         p.Proc(B().PushType(T::Int).Assign(Local(0), Param(1)).PushVar(Param(0)).Call(1).Pop().Pop().Return().Code(), "F");
         p.Proc(B().PushType(T::Str).Assign(Param(0), Param(1)).Pop().Return().Code(), "G");
         p.Proc(CallOne(0, 8), "!MAIN");
     },
     0, true, ErNoError, 8, 0, false, 0},
    // var parameters: a global, and a local of a simple caller.
    {"VarParameters",
     [](KsProgram& p) {
         p.Proc(B().Calc(CALC_MUL, Param(0), ConstS32(T::Int, 2)).Return().Code(), "TWICE");
         p.Proc(B().PushType(T::Int).Assign(Local(0), Param(1)).PushVar(Local(0)).Call(0).Pop()
                    .PushVar(Local(0)).Call(0).Pop().Assign(Param(0), Local(0)).Pop().Return().Code(), "FOUR");
         p.Proc(B().Assign(Global(G::I1), ConstS32(T::Int, 3)).PushVar(Global(G::I1)).Call(0).Pop()
                    .PushType(T::Int).Assign(Local(0), Global(G::I1)).PushVar(Global(G::I0)).Call(1).Pop().Pop()
                    .Return().Code(), "!MAIN");
     },
     0, true, ErNoError, 24, 1, true, 0},
    // A loop inside: its jumps back are steps, the budget runs out there.
    {"LoopInside",
     [](KsProgram& p) {
         p.Proc(SumCode(), "SUM");
         p.Proc(CallOne(0, 1000), "!MAIN");
     },
     500, false, erCustomError, 0, 0, true, 0},
    // Arguments in the window (a second call from the ordinary loop): a
    // parameter written by the callee, and every way out of the fast form,
    // which pushes them as the byte code would have.
    {"ArgumentsInTheWindow",
     [](KsProgram& p) {
         p.Proc(B().Calc(CALC_MUL, Param(2), ConstS32(T::Int, 10)).Assign(Param(0), Param(2))
                    .Calc(CALC_ADD, Param(0), Param(1)).Return().Code(), "F");
         B m;
         m.Assign(Global(G::I1), ConstS32(T::Int, 5));
         for (int k = 0; k < 2; ++k)
             m.PushType(T::Int).Assign(Local(0), k ? Global(G::I0) : ConstS32(T::Int, 2))
                 .PushType(T::Int).Assign(Local(1), Global(G::I1)).PushVar(Global(G::I0)).Call(0).Pop().Pop().Pop();
         p.Proc(m.Return().Code(), "!MAIN");
     },
     0, true, ErNoError, 255, 0, true, 0},
    {"DivisionByZeroWithArgumentsInTheWindow",
     [](KsProgram& p) {
         DivisionProcs(p, 7);
         p.Proc(CallTwice(0, ConstS32(T::Int, 1), ConstS32(T::Int, 0)), "!MAIN");
     },
     0, false, ErDivideByZero, 0, 1, true, 1},
    {"StepBudgetSpentWithArgumentsInTheWindow",
     [](KsProgram& p) {
         p.Proc(SumCode(), "SUM");
         p.Proc(CallTwice(0, ConstS32(T::Int, 3), ConstS32(T::Int, 1000)), "!MAIN");
     },
     500, false, erCustomError, 0, 0, true, 0},
    // Two arguments in the window, written back to the run stack below the
    // reference and the return record when the fast form hands over.
    {"StepBudgetSpentWithTwoArgumentsInTheWindow",
     [](KsProgram& p) {
         p.Proc(SumCode(Param(2)), "SUMFROM");
         p.Proc(CallEach(0, {{ConstS32(T::Int, 1), ConstS32(T::Int, 3)}, {ConstS32(T::Int, 7), ConstS32(T::Int, 1000)}}),
                "!MAIN");
     },
     500, false, erCustomError, 0, 0, true, 0},
    // Without a budget a slice of steps ends inside the loop: the ordinary
    // loop goes on from there, and the pops after the call find the entries.
    {"ASliceEndsInsideWithTwoArgumentsInTheWindow",
     [](KsProgram& p) {
         p.Proc(SumCode(Param(2)), "SUMFROM");
         p.Proc(CallEach(0, {{ConstS32(T::Int, 1), ConstS32(T::Int, 3)}, {ConstS32(T::Int, 7), ConstS32(T::Int, 5000)}}),
                "!MAIN");
     },
     0, true, ErNoError, 7 + 5000 * 5001 / 2, 0, true, 0},
    {"CaughtByTheCallerWithArgumentsInTheWindow",
     [](KsProgram& p) {
         p.Proc(B().Assign(Param(0), ConstS32(T::Int, 1)).Calc(CALC_MOD, Param(0), Param(1)).Return().Code(), "F");
         B b;
         auto handler = b.NewLabel(), end = b.NewLabel();
         b.PushEh(B::kNone, handler, B::kNone, end);
         for (const KsOperand& arg : {ConstS32(T::Int, 3), Global(G::I1)})
             b.PushType(T::Int).Assign(Local(0), arg).PushVar(Global(G::I0)).Call(0).Pop().Pop();
         b.PopEh(EH_END_TRY).Place(handler).Assign(Global(G::I0), ConstS32(T::Int, 5)).PopEh(EH_END_EXCEPT);
         p.Proc(b.Place(end).Return().Code(), "!MAIN");
     },
     0, true, ErNoError, 5, 0, true, 0},
    // The ordinary loop's fused counted loops: a spent budget stops at the
    // jump, after the count, as their single instructions do.
    {"AGlobalCounterStopsAtItsJump",
     [](KsProgram& p) {
         B m;
         auto top = m.NewLabel();
         m.Assign(Global(G::I1), ConstS32(T::Int, 0)).Place(top).Dec(Global(G::I1)).Jump(top).Return();
         p.Proc(m.Code(), "!MAIN");
     },
     50, false, erCustomError, 0, 0, false, 0},
    {"ALocalCounterStopsAtItsJump",
     [](KsProgram& p) {
         B m;
         auto top = m.NewLabel();
         m.PushType(T::Int).Place(top).Inc(Local(0)).Jump(top).Return();
         p.Proc(m.Code(), "!MAIN");
     },
     50, false, erCustomError, 0, 0, false, 0},
    {"AForLoopStopsAtItsJump",
     [](KsProgram& p) {
         B m;
         auto top = m.NewLabel(), done = m.NewLabel();
         m.Assign(Global(G::I1), ConstS32(T::Int, 1)).PushType(T::Bool).Place(top);
         m.Compare(CMP_LE, Local(0), Global(G::I1), ConstS32(T::Int, 1000000)).JumpFalse(done, Local(0));
         m.Inc(Global(G::I1)).Jump(top).Place(done).Pop().Return();
         p.Proc(m.Code(), "!MAIN");
     },
     50, false, erCustomError, 0, 0, false, 0},
    // Calculations in a row into one global, a division among them that
    // takes the general rules.
    {"ACalcChain",
     [](KsProgram& p) {
         B m;
         m.Assign(Global(G::I1), ConstS32(T::Int, 9)).Assign(Global(G::I0), ConstS32(T::Int, 77777));
         m.Calc(CALC_MUL, Global(G::I0), ConstS32(T::Int, 31)).Calc(CALC_ADD, Global(G::I0), Global(G::I1));
         m.Calc(CALC_MOD, Global(G::I0), ConstS32(T::Int, 1000003)).Calc(CALC_DIV, Global(G::I0), ConstS32(T::Int, -7));
         p.Proc(m.Calc(CALC_SUB, Global(G::I0), Global(G::I1)).Return().Code(), "!MAIN");
     },
     0, true, ErNoError, (77777 * 31 + 9) % 1000003 / -7 - 9, 0, false, 0},
    {"ACalcChainFromAnAssignmentReadingItsOwnDestination",
     [](KsProgram& p) {
         B m;
         m.Assign(Global(G::I1), ConstS32(T::Int, 6)).Assign(Global(G::I0), Global(G::I1));
         m.Calc(CALC_MUL, Global(G::I0), Global(G::I0)).Calc(CALC_ADD, Global(G::I0), Global(G::I0));
         p.Proc(m.Calc(CALC_MOD, Global(G::I0), Global(G::I0)).Calc(CALC_ADD, Global(G::I0), Global(G::I1)).Return().Code(),
                "!MAIN");
     },
     0, true, ErNoError, 6, 0, false, 0},
    {"ACalcChainWrapsAround",
     [](KsProgram& p) {
         B m;
         m.Assign(Global(G::I0), ConstS32(T::Int, INT_MAX)).Calc(CALC_ADD, Global(G::I0), ConstS32(T::Int, 1));
         p.Proc(m.Calc(CALC_MUL, Global(G::I0), ConstS32(T::Int, 2)).Return().Code(), "!MAIN");
     },
     0, true, ErNoError, 0, 0, false, 0},
    // Halfway: the value so far is stored, the error is the division's own.
    {"ACalcChainDividesByZero",
     [](KsProgram& p) {
         B m;
         m.Assign(Global(G::I1), ConstS32(T::Int, 0)).Assign(Global(G::I0), ConstS32(T::Int, 5));
         m.Calc(CALC_MUL, Global(G::I0), ConstS32(T::Int, 3)).Calc(CALC_MOD, Global(G::I0), Global(G::I1));
         p.Proc(m.Calc(CALC_ADD, Global(G::I0), ConstS32(T::Int, 1)).Return().Code(), "!MAIN");
     },
     0, false, ErDivideByZero, 0, 0, false, 0},
    {"ACalcChainsQuotientOverflows",
     [](KsProgram& p) {
         B m;
         m.Assign(Global(G::I0), ConstS32(T::Int, INT_MAX)).Calc(CALC_ADD, Global(G::I0), ConstS32(T::Int, 1));
         p.Proc(m.Calc(CALC_DIV, Global(G::I0), ConstS32(T::Int, -1)).Return().Code(), "!MAIN");
     },
     0, false, erException, 0, 0, false, 0},
    // A jump into the middle runs the rest of the row only.
    {"AJumpIntoACalcChain",
     [](KsProgram& p) {
         B m;
         auto middle = m.NewLabel();
         m.Assign(Global(G::I0), ConstS32(T::Int, 1)).Jump(middle).Calc(CALC_MUL, Global(G::I0), ConstS32(T::Int, 100));
         m.Place(middle).Calc(CALC_ADD, Global(G::I0), ConstS32(T::Int, 5)).Calc(CALC_MUL, Global(G::I0), ConstS32(T::Int, 2));
         p.Proc(m.Return().Code(), "!MAIN");
     },
     0, true, ErNoError, 12, 0, false, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, KsFastCall, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------
// What the loop shares with the host

class KsFastCallHost : public ExecFixture {};

TEST_F(KsFastCallHost, AHostCallInsideIsNotSimpleAndStillRuns) {
    const auto twice = Program.Import("TWICE");
    Bind = [](TKsExec& e) {
        e.RegisterBoundFunction("TWICE", [](TKsExec&, TKsExternalProcRec&, TKsStack&, TKsStack& stack) {
            stack.SetInt(-1, stack.GetInt(-1) * 2);
            return true;
        });
    };
    const auto f = Program.Proc(B().Push(Param(1)).Call(twice).Assign(Param(0), Local(0)).Pop().Return().Code(), "F");
    ASSERT_TRUE(Run(CallOne(f, 21))) << Exec->ErrorText();
    EXPECT_EQ(Int(G::I0), 42);
    EXPECT_FALSE(Exec->ProcIsSimple(f));
}

TEST_F(KsFastCallHost, TheHookSeesEveryInstructionOfASimpleProcedure) {
    Program.Proc(FibCode(), "FIB");
    Program.Proc(CallOne(0, 5), "!MAIN");
    ASSERT_TRUE(Load());
    int inside = 0;
    Exec->OnInstruction = [&](TKsExec& e) {
        if (e.CurrentProc() == e.ProcRecordAt(0)) ++inside;
    };
    ASSERT_TRUE(Exec->ExecuteMain()) << Exec->ErrorText();
    EXPECT_EQ(Int(G::I0), 5);
    // 15 calls: 8 of them return at once (7 instructions), 7 recurse (26).
    EXPECT_EQ(inside, 8 * 7 + 7 * 26);
}

TEST_F(KsFastCallHost, PausedInsideResumesAtItsPosition) {
    // Paused by the hook inside Fib, then resumed once without the hook (the
    // fast form for the calls still to come) and once with it.
    struct End {
        std::uint8_t Status;
        std::int32_t I0;
        std::uint32_t Count;
    };
    auto run = [](bool keepHook) {
        KsProgram p;
        KsStdTypes::AddTo(p);
        AddGlobals(p);
        p.Proc(FibCode(), "FIB");
        p.Proc(CallOne(0, 20), "!MAIN");
        TKsExec exec;
        EXPECT_TRUE(exec.LoadByteCode(p.Build()));
        int inside = 0;
        exec.OnInstruction = [&](TKsExec& e) {
            if (e.CurrentProc() == e.ProcRecordAt(0) && ++inside == 500) e.Pause();
        };
        EXPECT_TRUE(exec.ExecuteMain()) << exec.ErrorText();
        EXPECT_EQ(exec.Status(), STATUS_PAUSED);
        EXPECT_EQ(exec.CurrentProc(), exec.ProcRecordAt(0));
        EXPECT_GT(exec.RunStack().Count(), 3u);   // the frames of the calls under way
        if (!keepHook) exec.OnInstruction = nullptr;
        EXPECT_TRUE(exec.ExecuteMain()) << exec.ErrorText();
        EXPECT_EQ(exec.ProcIsSimple(0), !keepHook);
        return End{exec.Status(), KsLoad<std::int32_t>(exec.GlobalValue(G::I0)), exec.RunStack().Count()};
    };
    const End fast = run(false), hooked = run(true);
    EXPECT_EQ(fast.I0, 6765);
    EXPECT_EQ(fast.I0, hooked.I0);
    EXPECT_EQ(fast.Status, hooked.Status);
    EXPECT_EQ(fast.Count, hooked.Count);
}

TEST_F(KsFastCallHost, CallScriptProcRunsASimpleFunctionAndReportsItsErrors) {
    // function Div(a, b): Result := a div b
    const auto div = Program.Proc(B().Assign(Param(0), Param(1)).Calc(CALC_DIV, Param(0), Param(2)).Return().Code(),
                                  "DIV", "1 @1 @1");
    Program.Proc(B().Return().Code(), "!MAIN");
    ASSERT_TRUE(Load());
    TKsTypeRec* intType = Exec->TypeRecordAt(T::Int);
    void* result = NewTypedValue(intType);
    void* a = NewTypedValue(intType);
    void* b = NewTypedValue(intType);
    KsStore<std::int32_t>(TypedValueData(a), 84);
    KsStore<std::int32_t>(TypedValueData(b), 2);
    void* params[] = {b, a, result};
    EXPECT_TRUE(Exec->CallScriptProc(params, div)) << Exec->ErrorText();
    EXPECT_EQ(KsLoad<std::int32_t>(TypedValueData(result)), 42);
    EXPECT_TRUE(Exec->ProcIsSimple(div));
    KsStore<std::int32_t>(TypedValueData(b), 0);
    EXPECT_FALSE(Exec->CallScriptProc(params, div));
    EXPECT_EQ(Exec->ErrorKind(), ErDivideByZero);
    EXPECT_EQ(Exec->ErrorProc(), div);
    EXPECT_EQ(Exec->RunStack().Count(), 0u);
    EXPECT_EQ(Exec->Status(), STATUS_LOADED);
    for (void* p : {result, a, b}) DisposeTypedValue(p);
}

}  // namespace
}  // namespace korvex::ks
