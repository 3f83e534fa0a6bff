// A program run as the loop runs it or with the per-instruction hook (every
// instruction one by one, by the general routines), and how it ended: the
// tables that hold the fused forms to the single instructions compare the two.
#pragma once

#include <cstdint>
#include <functional>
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
    std::string S;                 // the string the second holds, where asked for
    bool operator==(const TFusedOutcome&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const TFusedOutcome& o) {
    return os << "ok " << o.Ok << " kind " << o.Kind << " '" << o.Text << "' proc " << o.Proc << " pos " << o.Position
              << " count " << o.Count << " steps left " << o.StepsLeft << " R " << o.R << " S '" << o.S << "'";
}

// budget 0: none. prepare, where given, binds what the program needs
// besides; withString reads the second global as a string into S; inspect,
// where given, looks at the executor once the run has ended.
inline TFusedOutcome RunFusedOrHooked(const std::string& source, bool hooked, std::uint64_t budget = 0,
                                      void (*prepare)(TKsExec&) = nullptr, bool withString = false,
                                      const std::function<void(TKsExec&)>& inspect = {}) {
    const TCompiled c = CompileWith(source, nullptr);
    EXPECT_TRUE(c.Ok) << c.Messages;
    TKsExec exec;
    if (prepare) prepare(exec);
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
    if (withString) o.S = std::string(StrSlotView<char>(exec.GlobalValue(1)));
    if (inspect) inspect(exec);
    exec.EndRun();
    return o;
}

// A table case's check: both runs end alike, as the case says (its R when
// the run succeeds, some error text when it fails).
inline void ExpectFusedAsSingle(const TFusedOutcome& fused, const TFusedOutcome& single, bool ok, std::int32_t r) {
    EXPECT_EQ(fused, single);
    EXPECT_EQ(fused.Ok, ok) << fused;
    if (ok) EXPECT_EQ(fused.R, r) << fused;
    else EXPECT_FALSE(fused.Text.empty());
}

}  // namespace korvex::ks::testing
