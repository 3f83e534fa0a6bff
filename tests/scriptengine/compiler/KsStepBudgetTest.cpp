// The executor's step budget on compiled scripts: loops (plain and fused),
// recursion and protected sections run out of it with the one error no try
// block takes, with the fused sequences on and with the instruction hook.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "scriptengine/runtime/uKsHostBind.h"
#include "tests/scriptengine/compiler/KsScriptFixtures.h"

namespace korvex::ks::testing {
namespace {

// N counts the script's work, T marks the parts of protected sections that ran.
const char* const kPrelude = "var N, I: Integer; T: string;\n";

// The globals by their place in the prelude.
std::int32_t N(TKsExec& exec) { return KsLoad<std::int32_t>(exec.GlobalValue(0)); }
std::string T(TKsExec& exec) { return std::string(StrSlotView<char>(exec.GlobalValue(2))); }

// Loaded, with or without the per-instruction hook (which turns the fused
// sequences off).
std::unique_ptr<TKsExec> Load(const std::string& body, bool hooked) {
    const TCompiled c = CompileWith(std::string(kPrelude) + body, nullptr);
    EXPECT_TRUE(c.Ok) << c.Messages;
    auto exec = std::make_unique<TKsExec>();
    if (hooked) exec->OnInstruction = [](TKsExec&) {};
    EXPECT_TRUE(exec->LoadByteCode(c.ByteCode)) << exec->ErrorText();
    return exec;
}

struct RunawayCase {
    const char* Name;
    const char* Source;
    const char* Trail;      // T afterwards: no except or finally part ran
    bool Endless = true;    // without a budget it runs on (a recursion hits the depth limit)
};

class KsStepBudget : public ::testing::TestWithParam<std::tuple<RunawayCase, bool>> {};

TEST_P(KsStepBudget, RunawayEndsWithTheLimit) {
    const auto& [k, hooked] = GetParam();
    auto exec = Load(k.Source, hooked);
    exec->SetStepBudget(1000);
    EXPECT_FALSE(exec->ExecuteMain());
    EXPECT_TRUE(exec->StepLimitReached());
    EXPECT_EQ(exec->ErrorKind(), erCustomError);
    EXPECT_EQ(exec->ErrorText(), "Script step limit reached");
    EXPECT_EQ(exec->StepBudget(), 0u);
    EXPECT_TRUE(exec->ExceptionFrames().empty());
    EXPECT_EQ(T(*exec), k.Trail);
    // About one step per pass or call: the budget, not the work, ended it.
    EXPECT_GT(N(*exec), 100);
    EXPECT_LE(N(*exec), 1001);
}

const RunawayCase kRunaways[] = {
    {"WhileLoop", "begin while True do N := N + 1; end.", ""},
    {"RepeatLoop", "begin repeat N := N + 1; until N < 0; end.", ""},
    // A counted loop runs as one fused step per pass.
    {"ForLoop", "begin for I := 1 to 1000000000 do N := N + 1; end.", ""},
    {"ForDownLoop", "begin for I := 1000000000 downto 1 do N := N + 1; end.", ""},
    {"LocalForLoop",
     "procedure P; var j: Integer; begin for j := 1 to 1000000000 do N := N + 1; end;\nbegin P end.", ""},
    {"Recursion", "function F(x: Integer): Integer; begin N := N + 1; Result := F(x + 1) + 1; end;\nbegin F(0) end.",
     "", false},
    {"MutualRecursion",
     "procedure B(x: Integer); forward;\n"
     "procedure A(x: Integer); begin N := N + 1; B(x) end;\n"
     "procedure B(x: Integer); begin A(x) end;\nbegin A(0) end.",
     "", false},
    {"TryExcept", "begin try while True do N := N + 1; except T := T + 'e'; end; T := T + 'x'; end.", ""},
    {"TryFinally", "begin try while True do N := N + 1; finally T := T + 'f'; end; end.", ""},
    {"NestedSections",
     "procedure P; begin try while True do N := N + 1; finally T := T + 'f'; end; end;\n"
     "begin try try P except T := T + 'e'; end; finally T := T + 'g'; end; end.",
     ""},
    // Another error in the loop is caught as usual; the limit still is not.
    {"CaughtErrorsInTheLoop",
     "begin while True do try N := N + 1; I := N div 0; except T := 'e'; end; end.", "e"},
};

// The time bound ends an endless run the same way, with no step budget at
// all; so does a stop request made from a routine the script calls.
TEST_P(KsStepBudget, RunawayEndsAtTheTimeBound) {
    const auto& [k, hooked] = GetParam();
    if (!k.Endless) GTEST_SKIP() << "ends at the call depth limit";
    auto exec = Load(k.Source, hooked);
    exec->SetStepBudget(0);
    exec->StartEntryBounds({.RunningDeadline = TKsExec::ThreadRunningTime() + std::chrono::milliseconds(20)});
    EXPECT_FALSE(exec->ExecuteMain());
    EXPECT_TRUE(exec->StepLimitReached());
    EXPECT_EQ(exec->ErrorText(), "Script step limit reached");
    EXPECT_TRUE(exec->ExceptionFrames().empty());
    EXPECT_EQ(T(*exec), k.Trail);
}

// The same bound given as a running budget from the entry's start, the form
// a script's entries use: the thread's processor time is read only once the
// entry has run a while, and the bound still ends the run.
TEST_P(KsStepBudget, RunawayEndsAtTheRunningBudget) {
    const auto& [k, hooked] = GetParam();
    if (!k.Endless) GTEST_SKIP() << "ends at the call depth limit";
    auto exec = Load(k.Source, hooked);
    exec->SetStepBudget(0);
    exec->StartEntryBounds({.RunningBudget = std::chrono::milliseconds(20)});
    EXPECT_FALSE(exec->ExecuteMain());
    EXPECT_TRUE(exec->StepLimitReached());
    EXPECT_EQ(exec->ErrorText(), "Script step limit reached");
    EXPECT_EQ(T(*exec), k.Trail);
}

INSTANTIATE_TEST_SUITE_P(Runaways, KsStepBudget, ::testing::Combine(::testing::ValuesIn(kRunaways), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).Name) +
                                    (std::get<1>(info.param) ? "Hooked" : "Fused");
                         });

TEST(KsStepBudgetRuns, EachRunStartsWithTheWholeBudget) {
    for (const bool hooked : {false, true}) {
        SCOPED_TRACE(hooked ? "hooked" : "fused");
        auto exec = Load("begin for I := 1 to 600 do N := N + 1; end.", hooked);
        exec->SetStepBudget(1000);
        EXPECT_EQ(exec->StepBudget(), 1000u);
        // 600 steps twice: more than the budget together, less than it each.
        EXPECT_TRUE(exec->ExecuteMain()) << exec->ErrorText();
        EXPECT_LT(exec->StepBudget(), 1000u);
        EXPECT_GT(exec->StepBudget(), 0u);
        EXPECT_TRUE(exec->ExecuteMain()) << exec->ErrorText();
        EXPECT_FALSE(exec->StepLimitReached());
        EXPECT_EQ(N(*exec), 1200);

        // A spent run does not spend the next one.
        exec->SetStepBudget(100);
        EXPECT_FALSE(exec->ExecuteMain());
        EXPECT_TRUE(exec->StepLimitReached());
        exec->EndRun();
        exec->SetStepBudget(1000);
        EXPECT_TRUE(exec->ExecuteMain()) << exec->ErrorText();
        EXPECT_FALSE(exec->StepLimitReached());

        // None: unlimited.
        exec->SetStepBudget(0);
        EXPECT_EQ(exec->StepBudget(), 0u);
        EXPECT_TRUE(exec->ExecuteMain()) << exec->ErrorText();
        EXPECT_FALSE(exec->StepLimitReached());
    }
}

TEST(KsStepBudgetRuns, HostCallsGetTheirOwnBudget) {
    auto exec = Load(
        "procedure Spin(count: Integer); var j: Integer; begin for j := 1 to count do N := N + 1; end;\n"
        "begin end.",
        false);
    ASSERT_TRUE(exec->ExecuteMain());
    const std::int32_t proc = exec->FindProcByName("SPIN");
    ASSERT_GE(proc, 0);
    exec->SetStepBudget(1000);
    auto call = [&](std::int32_t count) {
        TKsTypeRec* intType = exec->FindTypeByBase(BASE_S32);
        void* arg = NewTypedValue(intType);
        KsStore<std::int32_t>(TypedValueData(arg), count);
        void* const params[] = {arg};
        const bool ok = exec->CallScriptProc(params, static_cast<std::uint32_t>(proc));
        DisposeTypedValue(arg);
        return ok;
    };
    EXPECT_TRUE(call(600)) << exec->ErrorText();
    EXPECT_TRUE(call(600)) << exec->ErrorText();
    EXPECT_FALSE(call(5000));
    EXPECT_TRUE(exec->StepLimitReached());
    EXPECT_EQ(exec->ErrorText(), "Script step limit reached");
    // The executor is as it was before the call: the next one runs.
    EXPECT_EQ(exec->Status(), STATUS_LOADED);
    EXPECT_TRUE(call(10)) << exec->ErrorText();
    EXPECT_FALSE(exec->StepLimitReached());
}

// A routine the script calls asks for the stop (as an unload of the running
// script does): the run ends at its next counted step, with no except or
// finally part run.
TKsExec* gStopTarget = nullptr;
void StopMe() { gStopTarget->RequestStop(); }

TEST(KsStopRequest, EndsTheRunAtItsNextStep) {
    for (const bool fused : {false, true}) {
        SCOPED_TRACE(fused ? "fused" : "hooked");
        TKsScriptRunner runner;
        runner.FastPaths = fused;
        runner.Declare = [](TKsPascalCompiler& c) { c.DeclareRoutine("procedure StopMe;"); };
        runner.Bind = [](TKsExec& exec) {
            gStopTarget = &exec;
            BindHostFunction(exec, KsFunction<&StopMe>(), "STOPME");
        };
        const TKsScriptResult r = runner.Run(
            "var T: string; I: Integer;\n"
            "begin try for I := 1 to 10 do begin T := T + 'a'; if I = 3 then StopMe; Writeln(T); end;"
            " finally Writeln('finally ' + T); end; end.");
        EXPECT_EQ(r.Out, "a\naa\n");   // the call after the request is the next step
        EXPECT_NE(r.Err.find("Script stopped"), std::string::npos) << r.Err;
    }
}

// Shutdown's stop, from another thread once the run is under way: the run
// ends; one that starts afterwards runs to its end.
std::atomic<bool> gStarted{false};
void Started() { gStarted = true; }

TEST(KsStopRequest, StopAllRunsEndsTheRunsUnderWay) {
    for (const bool fused : {false, true}) {
        SCOPED_TRACE(fused ? "fused" : "hooked");
        TKsScriptRunner runner;
        runner.FastPaths = fused;
        runner.Declare = [](TKsPascalCompiler& c) { c.DeclareRoutine("procedure Started;"); };
        runner.Bind = [](TKsExec& exec) { BindHostFunction(exec, KsFunction<&Started>(), "STARTED"); };
        gStarted = false;
        std::thread stopper([] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!gStarted && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            TKsExec::StopAllRuns();
        });
        const TKsScriptResult r = runner.Run("var N: Integer; begin Started; while True do N := N + 1; end.");
        stopper.join();
        EXPECT_NE(r.Err.find("Script stopped"), std::string::npos) << r.Err;

        const TKsScriptResult later =
            runner.Run("var N, I: Integer; begin for I := 1 to 5000 do N := N + 1; Writeln(IntToStr(N)); end.");
        EXPECT_EQ(later.Out, "5000\n") << later.Err;
    }
}

}  // namespace
}  // namespace korvex::ks::testing
