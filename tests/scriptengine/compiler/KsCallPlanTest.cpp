// Calls of script procedures made by the host (TKsMethod::Call, an event) and
// the calls such a procedure makes: each program's procedure Ev is called a
// few times (the first call decides how the procedure and those it calls
// run, the later ones take that way) as the loop runs it and with the
// per-instruction hook (every instruction by the general routines), and
// both must end alike: each call's result or the text it raised, the error's
// kind, procedure and position, the run stack, the first global.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "scriptengine/runtime/uKsHostBind.h"
#include "tests/scriptengine/compiler/KsFusedRun.h"

namespace korvex::ks::testing {
namespace {

struct TCallOutcome {
    std::string Answer;   // the result as text, or what the call raised
    int Kind = 0;
    std::uint32_t Proc = 0, Position = 0, Count = 0;
    std::int32_t R = 0;
    bool operator==(const TCallOutcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const TCallOutcome& o) {
    return os << "'" << o.Answer << "' kind " << o.Kind << " proc " << o.Proc << " pos " << o.Position << " count "
              << o.Count << " R " << o.R;
}

using TCall = std::function<std::string(const TKsMethod&)>;

std::vector<TCallOutcome> CallEv(const std::string& source, bool hooked, std::uint64_t budget, const TCall& call,
                                 bool& simple) {
    const TCompiled c = CompileWith("var R: Integer;\n" + source + "\nbegin end.", nullptr);
    EXPECT_TRUE(c.Ok) << c.Messages;
    TKsExec exec;
    if (hooked) exec.OnInstruction = [](TKsExec&) {};
    EXPECT_TRUE(exec.LoadByteCode(c.ByteCode)) << exec.ErrorText();
    EXPECT_TRUE(exec.ExecuteMain()) << exec.ErrorText();
    if (budget) exec.SetStepBudget(budget);
    std::vector<TCallOutcome> out;
    const TKsMethod ev = ExportedProcAsMethod(exec, "EV");
    for (int round = 0; round < 3; ++round) {
        TCallOutcome o;
        try {
            o.Answer = call(ev);
        } catch (const std::exception& e) {
            o.Answer = std::string("raised: ") + e.what();
        }
        o.Kind = exec.ErrorKind();
        o.Proc = exec.ErrorProc();
        o.Position = exec.ErrorPosition();
        o.Count = exec.RunStack().Count();
        o.R = KsLoad<std::int32_t>(exec.GlobalValue(0));
        out.push_back(o);
    }
    const std::int32_t p = exec.FindProcByName("EV");
    simple = p >= 0 && exec.ProcIsSimple(static_cast<std::uint32_t>(p));
    exec.EndRun();
    return out;
}

template <class R, class... A>
TCall Calls(A... args) {
    return [=](const TKsMethod& m) {
        if constexpr (std::is_void_v<R>) {
            m.Call(args...);
            return std::string("done");
        } else {
            return std::to_string(m.Call<R>(args...));
        }
    };
}

// A var argument: its value after the call, beside the call's own answer.
TCall CallsWithVar(std::int32_t start) {
    return [=](const TKsMethod& m) {
        std::int32_t v = start;
        m.Call(KsVar(v));
        return std::to_string(v);
    };
}

struct Case {
    const char* Name;
    const char* Source;
    TCall Call;
    bool Simple;          // Ev is one the register form takes
    const char* First;    // the first call's answer ("raised: ..." where it raises, a prefix)
    std::uint64_t Budget = 0;
};

TEST(KsCallPlan, HostCallsOfScriptProceduresEndAsTheSingleInstructionsDo) {
    const Case cases[] = {
        {"a loop over a value parameter",
         "procedure Ev(n: Integer); var i: Integer; begin for i := 1 to n do R := R + i; end;",
         Calls<void>(std::int32_t{100}), true, "done"},
        {"a function's result, no loop",
         "function Ev(n: Integer): Integer; begin Result := n * 3 + R; end;",
         Calls<std::int32_t>(std::int32_t{14}), true, "42"},
        {"a function's result from a loop",
         "function Ev(n: Integer): Integer; var i: Integer; begin Result := 0; for i := 1 to n do Result := Result + i * i; end;",
         Calls<std::int32_t>(std::int32_t{10}), true, "385"},
        {"a var parameter",
         "procedure Ev(var x: Integer); var i: Integer; begin for i := 1 to 3 do x := x * 2; R := R + x; end;",
         CallsWithVar(5), true, "40"},
        {"Int64 and Double value parameters",
         "function Ev(x: Int64; d: Double): Int64; var i: Integer; begin Result := x;\n"
         "  for i := 1 to 5 do begin Result := Result * 3; if d > 1.0 then Result := Result + 1; end; end;",
         Calls<std::int64_t>(std::int64_t{1} << 34, 2.5), true, "4174708211833"},
        {"an Extended and a string by value",
         "function Ev(e: Extended; s: string): Integer; begin Result := Length(s) + Round(e * 4); end;",
         Calls<std::int32_t>(2.25L, std::string("abc")), false, "12"},
        {"calls of a simple function, deep",
         "function Fib(n: Integer): Integer; begin if n < 2 then Result := n else Result := Fib(n - 1) + Fib(n - 2); end;\n"
         "procedure Ev(n: Integer); begin R := R + Fib(n); end;",
         Calls<void>(std::int32_t{15}), true, "done"},
        {"calls with every parameter kind inside",
         "type TP = record X, Y: Integer; end;\n"
         "function Sum(const a: array of Integer): Integer; var i: Integer; begin Result := 0;\n"
         "  for i := 0 to GetArrayLength(a) - 1 do Result := Result + a[i]; end;\n"
         "function Len(const s: string): Integer; begin Result := Length(s); end;\n"
         "function Half(e: Extended): Extended; begin Result := e / 2; end;\n"
         "procedure Mv(var p: TP; d: Integer); begin p.X := p.X + d; p.Y := p.Y - d; end;\n"
         "function Mk(x: Integer): TP; begin Result.X := x; Result.Y := -x; end;\n"
         "function Ev(n: Integer): Integer; var p, q: TP; i: Integer; begin p.X := 1; p.Y := 2; Mv(p, n);\n"
         "  q := Mk(n); Result := Sum([1, 2, 3, n]) + Len('abcd') + p.X * 10 + p.Y + q.Y + Round(Half(8));\n"
         "  for i := 1 to 2 do R := R + Result; end;",
         Calls<std::int32_t>(std::int32_t{5}), false, "71"},
        {"a division by zero in the callee, nothing to catch it",
         "procedure Ev(n: Integer); var i: Integer; begin for i := 0 to 3 do R := R + 100 div (n - i); end;",
         Calls<void>(std::int32_t{2}), true, "raised: "},
        {"an error in a called function, caught by the caller's except",
         "function D(n: Integer): Integer; begin Result := 100 div n; end;\n"
         "procedure Ev(n: Integer); var i: Integer; begin for i := 0 to 2 do\n"
         "  try R := R + D(n - i); except R := R + 1000; end; end;",
         Calls<void>(std::int32_t{1}), false, "done"},
        {"an error in a called function, through the caller's finally",
         "function D(n: Integer): Integer; var i: Integer; begin Result := 0; for i := 1 to 3 do Result := Result + 100 div (n - i); end;\n"
         "procedure Ev(n: Integer); begin try R := R + D(n); finally R := R + 7; end; end;",
         Calls<void>(std::int32_t{2}), false, "raised: "},
        {"an event whose procedure raises",
         "procedure Ev(n: Integer); var i: Integer; begin for i := 1 to n do R := R + i;\n"
         "  RaiseException(erCustomError, 'boom'); end;",
         Calls<void>(std::int32_t{4}), false, "raised: "},
        {"the step budget spent in the callee's loop",
         "procedure Ev(n: Integer); var i: Integer; begin for i := 1 to n do R := R + 1; end;",
         Calls<void>(std::int32_t{100000}), true, "raised: ", 500},
        {"the step budget spent across calls",
         "function Inc1(x: Integer): Integer; begin Result := x + 1; end;\n"
         "procedure Ev(n: Integer); var i: Integer; begin for i := 1 to n do R := Inc1(R); end;",
         Calls<void>(std::int32_t{100000}), true, "raised: ", 700},
        {"the step budget that suffices",
         "function Inc1(x: Integer): Integer; begin Result := x + 1; end;\n"
         "procedure Ev(n: Integer); var i: Integer; begin for i := 1 to n do R := Inc1(R); end;",
         Calls<void>(std::int32_t{100}), true, "done", 700},
        {"the call-depth limit",
         "function Down(n: Integer): Integer; begin if n = 0 then Result := 0 else Result := Down(n - 1) + 1; end;\n"
         "procedure Ev(n: Integer); begin R := R + Down(n); end;",
         Calls<void>(std::int32_t{150000}), true, "raised: "},
        {"just below the call-depth limit",
         "function Down(n: Integer): Integer; begin if n = 0 then Result := 0 else Result := Down(n - 1) + 1; end;\n"
         "procedure Ev(n: Integer); begin R := R + Down(n); end;",
         Calls<void>(std::int32_t{99990}), true, "done"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        bool simple = false, simpleHooked = false;
        const std::vector<TCallOutcome> fused = CallEv(c.Source, false, c.Budget, c.Call, simple);
        const std::vector<TCallOutcome> single = CallEv(c.Source, true, c.Budget, c.Call, simpleHooked);
        ASSERT_EQ(fused.size(), single.size());
        for (std::size_t i = 0; i < fused.size(); ++i) EXPECT_EQ(fused[i], single[i]) << "call " << i;
        EXPECT_EQ(simple, c.Simple);
        EXPECT_EQ(fused[0].Answer.rfind(c.First, 0), 0u) << fused[0];
        // Every call leaves the run stack as the host had it.
        for (const TCallOutcome& o : fused) EXPECT_EQ(o.Count, fused[0].Count) << o;
    }
}

}  // namespace
}  // namespace korvex::ks::testing
