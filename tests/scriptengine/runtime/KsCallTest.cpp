// Calls: script procedures with parameters and results, imported procedures
// and the host exceptions they raise, calls through procedural values, and
// calls the host makes into a running executor.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "KsExecFixture.h"

namespace korvex::ks {
namespace {

using namespace test;
using B = KsCodeBuilder;

// function Add(a, b: Integer): Integer, as the compiler lays out its frame:
// the result reference nearest the frame, then a, then b.
std::string AddCode() { return B().Assign(Param(0), Param(1)).Calc(CALC_ADD, Param(0), Param(2)).Return().Code(); }

// I0 := Add(x, y) at the call site.
void CallAdd(B& b, std::uint32_t proc, std::int32_t x, std::int32_t y) {
    b.PushType(T::Int).Assign(Local(0), ConstS32(T::Int, y));
    b.PushType(T::Int).Assign(Local(1), ConstS32(T::Int, x));
    b.PushVar(Global(G::I0)).Call(proc).Pop().Pop().Pop();
}

class KsCall : public ExecFixture {};

TEST_F(KsCall, AScriptFunctionGetsItsArgumentsAndWritesItsResult) {
    const auto add = Program.Proc(AddCode(), "ADD", "1 @1 @1");
    B b;
    CallAdd(b, add, 40, 2);
    b.Return();
    ASSERT_TRUE(Run(b.Code())) << Exec->ErrorText();
    EXPECT_EQ(Int(G::I0), 42);
    EXPECT_EQ(Exec->RunStack().Count(), 0u);
}

TEST_F(KsCall, RecursionComputesFibAndRunawayRecursionStops) {
    // function Fib(n): Result := n when n < 2, else Fib(n-1) + Fib(n-2)
    const std::uint32_t fib = 0;
    B f;
    auto recurse = f.NewLabel();
    f.PushType(T::Bool).Compare(CMP_LT, Local(0), Param(1), ConstS32(T::Int, 2)).SetFlag(Local(0), true).Pop();
    f.JumpFlag(recurse).Assign(Param(0), Param(1)).Return().Place(recurse);
    for (int k = 1; k <= 2; ++k) {
        f.PushType(T::Int).PushType(T::Int).Assign(Local(1), Param(1)).Calc(CALC_SUB, Local(1), ConstS32(T::Int, k));
        f.PushVar(Local(0)).Call(fib).Pop().Pop();
        if (k == 1) f.Assign(Param(0), Local(0));
        else f.Calc(CALC_ADD, Param(0), Local(0));
        f.Pop();
    }
    f.Return();
    Program.Proc(f.Code(), "FIB", "1 @1");
    B b;
    b.PushType(T::Int).Assign(Local(0), ConstS32(T::Int, 20)).PushVar(Global(G::I0)).Call(fib).Pop().Pop().Return();
    ASSERT_TRUE(Run(b.Code())) << Exec->ErrorText();
    EXPECT_EQ(Int(G::I0), 6765);

    KsProgram endless;
    KsStdTypes::AddTo(endless);
    endless.Proc(B().Call(0).Return().Code(), "!MAIN");
    TKsExec exec;
    ASSERT_TRUE(exec.LoadByteCode(endless.Build()));
    EXPECT_FALSE(exec.ExecuteMain());
    EXPECT_EQ(exec.ErrorKind(), erOutOfStackRange);
}

TEST_F(KsCall, AReturnChecksItsFrameHoldsAReturnRecord) {
    // The callee pops its own return record out from under its frame: POP
    // refuses, and a return that finds no record refuses too.
    const auto callee = Program.Proc(B().Pop().Return().Code(), "CALLEE");
    ASSERT_FALSE(Run(B().Call(callee).Return().Code()));
    EXPECT_EQ(Exec->ErrorKind(), erOutOfStackRange);
}

// ---------------------------------------------------------------------------
// Imported procedures

bool Throws(TKsExec&, TKsExternalProcRec& p, TKsStack&, TKsStack&) {
    const std::string what = p.Name;
    if (what == "RUNERROR") throw EKsRunError(erOutOfMemory);
    if (what == "VALUELIMIT") throw EKsRunError(erOutOfMemory, ValueTooLargeText(300000000));
    if (what == "BADALLOC") throw std::bad_alloc();
    if (what == "LISTLIMIT") throw EOutOfMemory("Out of memory: a list of 9 entries is over the limit of one list (1 MiB)");
    if (what == "DIVZERO") throw EDivByZero("Division by zero");
    if (what == "FDIVZERO") throw EZeroDivide("Floating point division by zero");
    if (what == "OVERFLOW") throw EOverflow("Floating point overflow");
    if (what == "SCRIPTERROR") throw EKsException("from a nested call", 7, 99, nullptr);
    if (what == "FOREIGN") throw std::runtime_error("foreign trouble");
    if (what == "NOTANEXCEPTION") throw 42;
    return false;   // refuses without an error of its own
}

bool ReportsOwn(TKsExec& e, TKsExternalProcRec&, TKsStack&, TKsStack&) {
    e.ReportRunError(erCustomError, "my own words");
    return false;
}

TEST_F(KsCall, HostExceptionsBecomeRunErrorsByKind) {
    struct Case {
        const char* name;
        TKsException kind;
        const char* text;
    } cases[] = {
        // Out of memory says where (the routine) and what ran out.
        {"RUNERROR", erOutOfMemory, "Out of memory in RUNERROR: the system has no memory left"},
        {"BADALLOC", erOutOfMemory, "Out of memory in BADALLOC: the system has no memory left"},
        {"VALUELIMIT", erOutOfMemory,
         "Out of memory in VALUELIMIT: a value of 300000000 bytes is over the limit of one value (256 MiB)"},
        {"LISTLIMIT", erOutOfMemory,
         "Out of memory in LISTLIMIT: a list of 9 entries is over the limit of one list (1 MiB)"},
        {"DIVZERO", ErDivideByZero, "divide by Zero"},
        {"FDIVZERO", ErDivideByZero, "divide by Zero"},
        {"OVERFLOW", ErMathError, "Math error"},
        {"SCRIPTERROR", erCustomError, "from a nested call"},
        {"FOREIGN", erException, "Exception: foreign trouble"},
        {"NOTANEXCEPTION", erException, "Exception: "},
        {"REFUSES", erCouldNotCallProc, "Could not call proc"},
    };
    for (const auto& c : cases) {
        KsProgram p;
        KsStdTypes::AddTo(p);
        const auto host = p.Import(c.name);
        p.Proc(B().Call(host).Return().Code(), "!MAIN");
        TKsExec exec;
        exec.RegisterBoundFunction(c.name, Throws);
        ASSERT_TRUE(exec.LoadByteCode(p.Build())) << c.name;
        EXPECT_FALSE(exec.ExecuteMain()) << c.name;
        EXPECT_EQ(exec.ErrorKind(), c.kind) << c.name;
        EXPECT_EQ(exec.ErrorText(), c.text) << c.name;
        EXPECT_EQ(exec.Status(), STATUS_PAUSED) << c.name;
        if (c.kind == erCustomError) {
            EXPECT_EQ(exec.ErrorProc(), 7u);
            EXPECT_EQ(exec.ErrorPosition(), 99u);
        }
    }
}

TEST_F(KsCall, AProtectedSectionTakesAnyHostException) {
    const auto host = Program.Import("DIVZERO");
    Bind = [](TKsExec& e) { e.RegisterBoundFunction("DIVZERO", Throws); };
    B b;
    auto handler = b.NewLabel(), end = b.NewLabel();
    b.PushEh(B::kNone, handler, B::kNone, end).Call(host).PopEh(EH_END_TRY).Place(handler);
    b.Assign(Global(G::I0), ConstS32(T::Int, 1)).PopEh(EH_END_EXCEPT).Place(end).Return();
    ASSERT_TRUE(Run(b.Code())) << Exec->ErrorText();
    EXPECT_EQ(Int(G::I0), 1);
    EXPECT_EQ(Exec->Status(), STATUS_LOADED);
}

TEST_F(KsCall, AHandlersOwnErrorStaysButNotThroughAProceduralValue) {
    const auto host = Program.Import("OWN");
    Bind = [](TKsExec& e) { e.RegisterBoundFunction("OWN", ReportsOwn); };
    ASSERT_FALSE(Run(B().Call(host).Return().Code()));
    EXPECT_EQ(Exec->ErrorText(), "my own words");

    struct Fresh : ExecFixture {
        void TestBody() override {}
    } again;
    const auto h2 = again.Program.Import("OWN");
    const auto pp2 = again.Program.ProcPtr(std::string("\0", 1));
    const auto v2 = again.Program.Variable(pp2);
    again.Bind = Bind;
    B b;
    b.Assign(Global(v2), ConstInt(T::U32, h2, 4)).CallVar(Global(v2)).Return();
    ASSERT_FALSE(again.Run(b.Code()));
    EXPECT_EQ(again.Exec->ErrorKind(), erCouldNotCallProc);
}

TEST_F(KsCall, ACallThroughAProceduralValueOfAScriptProcedure) {
    const auto add = Program.Proc(AddCode(), "ADD", "1 @1 @1");
    const auto pp = Program.ProcPtr(std::string("\1\0\0", 3));
    const auto var = Program.Variable(pp);
    B b;
    b.Assign(Global(var), Const(pp, LE32(add)));
    b.PushType(T::Int).Assign(Local(0), ConstS32(T::Int, 5)).PushType(T::Int).Assign(Local(1), ConstS32(T::Int, 6));
    b.PushVar(Global(G::I0)).CallVar(Global(var)).Pop().Pop().Pop();
    b.Assign(Global(var), Const(pp, LE32(99))).CallVar(Global(var)).Return();
    EXPECT_FALSE(Run(b.Code()));
    EXPECT_EQ(Int(G::I0), 11);
    EXPECT_EQ(Exec->ErrorKind(), erOutOfProcRange);
}

TEST_F(KsCall, LoadAndResetFromInsideARunAreRefused) {
    const auto host = Program.Import("RELOAD");
    Bind = [](TKsExec& e) {
        e.RegisterBoundFunction("RELOAD", [](TKsExec& ex, TKsExternalProcRec&, TKsStack&, TKsStack&) {
            ex.Reset();
            return !ex.LoadByteCode(std::string(28, '\0')) && ex.Status() == STATUS_RUNNING;
        });
    };
    ASSERT_TRUE(Run(B().Call(host).Assign(Global(G::I0), ConstS32(T::Int, 3)).Return().Code())) << Exec->ErrorText();
    EXPECT_EQ(Int(G::I0), 3);
}

// ---------------------------------------------------------------------------
// Host-initiated calls

TEST_F(KsCall, CallScriptProcPassesTypedValuesByReference) {
    const auto add = Program.Proc(AddCode(), "ADD", "1 @1 @1");
    Program.Proc(B().Return().Code(), "!MAIN");
    ASSERT_TRUE(Load());
    TKsTypeRec* intType = Exec->TypeRecordAt(T::Int);
    void* result = NewTypedValue(intType);
    void* a = NewTypedValue(intType);
    void* b = NewTypedValue(intType);
    KsStore<std::int32_t>(TypedValueData(a), 30);
    KsStore<std::int32_t>(TypedValueData(b), 12);
    void* params[] = {b, a, result};   // pushed in order: the last is nearest the frame
    EXPECT_TRUE(Exec->CallScriptProc(params, add)) << Exec->ErrorText();
    EXPECT_EQ(KsLoad<std::int32_t>(TypedValueData(result)), 42);
    EXPECT_EQ(Exec->Status(), STATUS_LOADED);
    EXPECT_EQ(Exec->RunStack().Count(), 0u);
    EXPECT_FALSE(Exec->CallScriptProc({}, 99));
    EXPECT_EQ(Exec->ErrorKind(), erOutOfProcRange);
    for (void* p : {result, a, b}) DisposeTypedValue(p);
}

// The host routine EVENT calls the script procedure FAILING, which raises an
// error; the outer run, inside its own protected section, goes on untouched.
TEST_F(KsCall, ANestedCallsErrorStopsAtItsBoundary) {
    Program.Proc(B().Calc(CALC_DIV, Global(G::I1), ConstS32(T::Int, 0)).Return().Code(),
                                      "FAILING");
    const auto event = Program.Import("EVENT");
    Bind = [](TKsExec& e) {
        e.RegisterBoundFunction("EVENT", [](TKsExec& ex, TKsExternalProcRec&, TKsStack&, TKsStack&) {
            const std::int32_t proc = ex.FindProcByName("FAILING");
            const bool ok = ex.CallScriptProc({}, static_cast<std::uint32_t>(proc));
            // back in the outer run, as it was
            const bool restored = ex.Status() == STATUS_RUNNING && ex.CurrentProc() == ex.ProcRecordAt(ex.MainProcIndex());
            KsStore<std::int32_t>(ex.GlobalValue(G::I2), ok ? 1 : ex.ErrorKind());
            return restored;
        });
    };
    B b;
    auto handler = b.NewLabel(), end = b.NewLabel();
    b.PushEh(B::kNone, handler, B::kNone, end).Call(event);
    b.Assign(Global(G::I0), ConstS32(T::Int, 1)).PopEh(EH_END_TRY).Place(handler);
    b.Assign(Global(G::I0), ConstS32(T::Int, 2)).PopEh(EH_END_EXCEPT).Place(end).Return();
    ASSERT_TRUE(Run(b.Code())) << Exec->ErrorText();
    EXPECT_EQ(Int(G::I2), ErDivideByZero);
    EXPECT_EQ(Int(G::I0), 1);   // the outer section did not take the inner error
    EXPECT_EQ(Exec->ErrorKind(), ErNoError);
}

// The host routine EVENT calls back into the running script, with or without
// a protected section of the outer run open: an error the callee does not
// take stops at the call (EVENT sees it, the outer run goes on and its own
// section takes nothing); one the callee's own section takes ends there.
TEST_F(KsCall, ANestedCallsErrorEndsInsideTheCall) {
    struct Case {
        bool OuterSection;
        const char* Callee;
        std::int32_t Seen;    // I2: 1 when the call succeeded, else the error kind
        std::int32_t Taken;   // I1: 7 when the callee's own section ran
    } const cases[] = {
        {true, "FAILING", ErDivideByZero, 0},
        {false, "FAILING", ErDivideByZero, 0},
        {true, "CATCHING", 1, 7},
        {false, "CATCHING", 1, 7},
    };
    static const char* callee;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Callee) + (c.OuterSection ? " inside a section" : ""));
        callee = c.Callee;
        KsProgram p;
        KsStdTypes::AddTo(p);
        AddGlobals(p);
        p.Proc(B().Calc(CALC_DIV, Global(G::I1), ConstS32(T::Int, 0)).Return().Code(), "FAILING");
        B catching;
        auto handler = catching.NewLabel(), done = catching.NewLabel();
        catching.PushEh(B::kNone, handler, B::kNone, done).Calc(CALC_DIV, Global(G::I1), ConstS32(T::Int, 0));
        catching.PopEh(EH_END_TRY).Place(handler).Assign(Global(G::I1), ConstS32(T::Int, 7));
        catching.PopEh(EH_END_EXCEPT).Place(done).Return();
        p.Proc(catching.Code(), "CATCHING");
        const auto event = p.Import("EVENT");
        B b;
        auto outerHandler = b.NewLabel(), end = b.NewLabel();
        if (c.OuterSection) b.PushEh(B::kNone, outerHandler, B::kNone, end);
        b.Call(event).Assign(Global(G::I0), ConstS32(T::Int, 1));
        if (c.OuterSection) {
            b.PopEh(EH_END_TRY).Place(outerHandler).Assign(Global(G::I0), ConstS32(T::Int, 2));
            b.PopEh(EH_END_EXCEPT).Place(end);
        }
        b.Return();
        p.Proc(b.Code(), "!MAIN");
        TKsExec exec;
        exec.RegisterBoundFunction("EVENT", [](TKsExec& ex, TKsExternalProcRec&, TKsStack&, TKsStack&) {
            const std::uint32_t height = ex.RunStack().Count();
            const bool ok = ex.CallScriptProc({}, static_cast<std::uint32_t>(ex.FindProcByName(callee)));
            KsStore<std::int32_t>(ex.GlobalValue(G::I2), ok ? 1 : ex.ErrorKind());
            // back in the outer run, as it was
            return ex.Status() == STATUS_RUNNING && ex.CurrentProc() == ex.ProcRecordAt(ex.MainProcIndex()) &&
                   ex.RunStack().Count() == height;
        });
        ASSERT_TRUE(exec.LoadByteCode(p.Build())) << exec.ErrorText();
        ASSERT_TRUE(exec.ExecuteMain()) << exec.ErrorText();
        auto global = [&](std::uint32_t g) { return KsLoad<std::int32_t>(exec.GlobalValue(g)); };
        EXPECT_EQ(global(G::I2), c.Seen);
        EXPECT_EQ(global(G::I1), c.Taken);
        EXPECT_EQ(global(G::I0), 1);   // the outer run went on, its section took nothing
        EXPECT_EQ(exec.ErrorKind(), ErNoError);
        EXPECT_TRUE(exec.ExceptionFrames().empty());
        EXPECT_EQ(exec.RunStack().Count(), 0u);
    }
}

// The same inside an except part: once the host routine is back, the except
// part still sees the error it is handling, with its text.
TEST_F(KsCall, AnExceptPartKeepsItsErrorAcrossAHandledNestedFailure) {
    Program.Proc(B().Calc(CALC_DIV, Global(G::I1), ConstS32(T::Int, 0)).Return().Code(), "FAILING");
    const auto foreign = Program.Import("FOREIGN");
    const auto event = Program.Import("EVENT");
    const auto peek = Program.Import("PEEK");
    Bind = [](TKsExec& e) {
        e.RegisterBoundFunction("FOREIGN", Throws);
        e.RegisterBoundFunction("EVENT", [](TKsExec& ex, TKsExternalProcRec&, TKsStack&, TKsStack&) {
            const bool ok = ex.CallScriptProc({}, static_cast<std::uint32_t>(ex.FindProcByName("FAILING")));
            KsStore<std::int32_t>(ex.GlobalValue(G::I2), ok ? 1 : ex.ErrorKind());
            return true;
        });
        e.RegisterBoundFunction("PEEK", [](TKsExec& ex, TKsExternalProcRec&, TKsStack&, TKsStack&) {
            KsStore<std::int32_t>(ex.GlobalValue(G::I0), ex.ErrorKind());
            StrSlotSetText<char>(ex.GlobalValue(G::S0), ex.ErrorText());
            return ex.ErrorObject() != nullptr;
        });
    };
    B b;
    auto handler = b.NewLabel(), end = b.NewLabel();
    b.PushEh(B::kNone, handler, B::kNone, end).Call(foreign).PopEh(EH_END_TRY).Place(handler);
    b.Call(event).Call(peek).PopEh(EH_END_EXCEPT).Place(end).Return();
    ASSERT_TRUE(Run(b.Code())) << Exec->ErrorText();
    EXPECT_EQ(Int(G::I2), ErDivideByZero);
    EXPECT_EQ(Int(G::I0), erException);
    EXPECT_EQ(Str(G::S0), "Exception: foreign trouble");
}

TEST_F(KsCall, HostCallsNestAtMost64Deep) {
    // DEEPER calls the script procedure AGAIN, which calls DEEPER ...
    const auto deeper = Program.Import("DEEPER");
    Program.Proc(B().Inc(Global(G::I0)).Call(deeper).Return().Code(), "AGAIN");
    Bind = [](TKsExec& e) {
        e.RegisterBoundFunction("DEEPER", [](TKsExec& ex, TKsExternalProcRec&, TKsStack&, TKsStack&) {
            if (!ex.CallScriptProc({}, static_cast<std::uint32_t>(ex.FindProcByName("AGAIN"))))
                KsStore<std::int32_t>(ex.GlobalValue(G::I1), ex.ErrorKind());
            return true;
        });
    };
    ASSERT_TRUE(Run(B().Call(deeper).Return().Code())) << Exec->ErrorText();
    EXPECT_EQ(Int(G::I0), static_cast<std::int32_t>(TKsExec::MAX_HOST_CALL_DEPTH));
    EXPECT_EQ(Int(G::I1), erOutOfStackRange);
    EXPECT_EQ(Exec->RunStack().Count(), 0u);
}

}  // namespace
}  // namespace korvex::ks
