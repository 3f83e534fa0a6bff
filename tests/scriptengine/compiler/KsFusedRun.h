// A program run as the loop runs it or with the per-instruction hook (every
// instruction one by one, by the general routines), and how it ended: the
// tables that hold the fused forms to the single instructions compare the two.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "tests/scriptengine/compiler/KsScriptFixtures.h"

namespace korvex::ks::testing {

struct TFusedOutcome {
    bool Ok = false;
    int Kind = 0;
    std::string Text;
    std::uint32_t Proc = 0, Position = 0, Count = 0;
    std::uint64_t StepsLeft = 0;   // with a budget
    std::int32_t R = 0;            // the LongInt the first global holds
    bool operator==(const TFusedOutcome&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const TFusedOutcome& o) {
    return os << "ok " << o.Ok << " kind " << o.Kind << " '" << o.Text << "' proc " << o.Proc << " pos " << o.Position
              << " count " << o.Count << " steps left " << o.StepsLeft << " R " << o.R;
}

// budget 0: none.
inline TFusedOutcome RunFusedOrHooked(const std::string& source, bool hooked, std::uint64_t budget = 0) {
    const TCompiled c = CompileWith(source, nullptr);
    EXPECT_TRUE(c.Ok) << c.Messages;
    TKsExec exec;
    if (hooked) exec.OnInstruction = [](TKsExec&) {};
    EXPECT_TRUE(exec.LoadByteCode(c.ByteCode)) << exec.ErrorText();
    if (budget) exec.SetStepBudget(budget);
    TFusedOutcome o;
    o.Ok = exec.ExecuteMain();
    o.Kind = exec.ErrorKind();
    o.Text = o.Ok ? "" : exec.ErrorText();
    o.Proc = exec.ErrorProc();
    o.Position = exec.ErrorPosition();
    o.Count = exec.RunStack().Count();
    o.StepsLeft = budget ? exec.StepBudget() : 0;
    o.R = KsLoad<std::int32_t>(exec.GlobalValue(0));
    exec.EndRun();
    return o;
}

}  // namespace korvex::ks::testing
