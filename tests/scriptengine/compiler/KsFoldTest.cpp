// Temporaries folded by what they mean: an integer temporary computed by an
// assignment and a chain of calculations in one step, and a comparison whose
// temporary is popped before the jump on its flag. Each program runs as the
// loop runs it and with the per-instruction hook (every instruction one by
// one, by the general routines); both runs must end alike: the value, an
// error's kind, text, procedure and position, the run stack left behind and
// the steps left of the budget.
#include <gtest/gtest.h>

#include "tests/scriptengine/compiler/KsFusedRun.h"

namespace korvex::ks::testing {
namespace {

// R is what the program computes.
const char* const kPrelude = "var R: Integer; A: array[0..9] of Integer;\n";

TFusedOutcome RunProgram(const std::string& body, bool hooked, std::uint64_t budget = 0) {
    return RunFusedOrHooked(std::string(kPrelude) + body, hooked, budget);
}

struct Case {
    const char* Name;
    const char* Source;
    bool Ok;
    std::int32_t R;   // when Ok
};

const Case kCases[] = {
    // An argument's temporary is of the parameter's type: a Byte wraps at
    // each step, an Int64 keeps every bit.
    {"AByteTemporaryWraps",
     "procedure Q(x: Byte); begin R := x; end;\n"
     "procedure P; var b, c: Byte; begin b := 200; c := 100; Q(b + c + 1); end;\nbegin P end.",
     true, 45},
    {"AByteTemporaryWrapsBeforeTheProduct",
     "procedure Q(x: Byte); begin R := x; end;\n"
     "procedure P; var b: Byte; i: Integer; begin b := 250; i := 10; Q(b + i * 1 - 4); Q((b + i) * 3); end;\n"
     "begin P end.",
     true, 12},
    {"AnInt64Temporary",
     "procedure Q(y: Int64); begin R := y div 1000000; end;\n"
     "procedure P; var w, v: Int64; begin w := 5000000000; v := 3; Q(w * v - w + 7); end;\nbegin P end.",
     true, 10000},
    {"AnInt64TemporaryWithALongInt",
     "procedure Q(y: Int64); begin R := y div 1000; end;\n"
     "procedure P; var w: Int64; i: Integer; begin w := 2000000000; i := 2000000000; Q(w + i + 1000); end;\n"
     "begin P end.",
     true, 4000001},
    // LongInts add in a LongInt temporary, widened only after.
    {"ALongIntSumWrapsBeforeItWidens",
     "procedure Q(y: Int64); begin R := y div 1000; end;\n"
     "procedure P; var i: Integer; begin i := 2000000000; Q(i + i + 1000); end;\nbegin P end.",
     true, -294966},
    {"BitsAndShiftsInAChain",
     "procedure P; var i: Integer; begin i := 6; R := 0; if (i shl 3) or 5 xor 2 and 7 > 40 then R := i shl 2 xor 1;"
     " end;\nbegin P end.",
     true, 25},
    {"AComparisonOfBytesAtTheirSum",
     "procedure P; var b, c: Byte; begin b := 200; c := 100; if b + c - 0 > 250 then R := 1 else R := 2; end;\n"
     "begin P end.",
     true, 1},
    {"AZeroDivisor",
     "procedure P; var i, z: Integer; begin i := 3; z := 0; R := 1; A[(i + 5) div z] := 1; R := 2; end;\nbegin P end.",
     false, 0},
    {"AZeroDivisorCaught",
     "procedure P; var i, z: Integer; begin i := 3; z := 0; R := 1; try A[(i + 5) mod z + 1] := 1; except R := R + 10;"
     " end; end;\nbegin P end.",
     true, 11},
    {"AZeroInt64Divisor",
     "procedure Q(x: Byte); begin R := x; end;\n"
     "procedure P; var w, v: Int64; begin w := 7; v := 0; R := 1; Q(w mod v); R := 2; end;\nbegin P end.",
     false, 0},
    {"AZeroInt64DivisorCaught",
     "procedure Q(x: Byte); begin R := R + x; end;\n"
     "procedure P; var w, v: Int64; begin w := 7; v := 0; R := 1; try Q(w div v); except R := R + 10; end;"
     " v := 2; Q(w div v); end;\nbegin P end.",
     true, 14},
    {"AMinusOneDivisor",
     "procedure P; var i, m: Integer; begin i := 7; m := -1; A[(i - 10) div m + 1] := 5; R := A[4]; end;\nbegin P end.",
     true, 5},
    // A character's code computed in a narrow temporary for Chr, then
    // divided by a LongInt: as the general rules read the divisor at the
    // temporary's kind (-1 too), a zero one their error.
    {"ANarrowTemporaryByALongIntConstant",
     "procedure P; var c: Char; t: string; begin t := 'x'; c := 'q'; t[1] := Chr((Ord(c) - Ord('a') + 3) mod 26);"
     " R := Ord(t[1]); end;\nbegin P end.",
     true, 19},
    {"ANarrowTemporaryByNegativeLongInts",
     "procedure P; var c: Char; m, k: Integer; t: string; begin t := 'x'; c := 'q'; m := -3; k := -1;"
     " t[1] := Chr((Ord(c) - Ord('a') + 3) mod m); R := Ord(t[1]); R := R * 256 + Ord(Chr((Ord(c) + 3) div m));"
     " R := R * 256 + Ord(Chr((Ord(c) + 3) div k)); R := R * 256 + Ord(Chr((Ord(c) + 3) mod k)); end;\n"
     "begin P end.",
     true, ((1 * 256 + (256 - 38)) * 256 + (256 - 116)) * 256 + 0},
    {"ANarrowTemporaryByAZeroLongInt",
     "procedure P; var c: Char; z: Integer; t: string; begin t := 'x'; c := 'q'; z := 0; R := 1;"
     " t[1] := Chr((Ord(c) + 3) mod z); R := 2; end;\nbegin P end.",
     false, 0},
    {"AnInt64TemporaryAtItsLowestByALongIntMinusOne",
     "procedure Q(y: Int64); begin R := y div 1000; end;\n"
     "procedure P; var w: Int64; m: Integer; begin w := -9223372036854775807; m := -1; Q(w div m); w := w - 1;"
     " Q(w mod m); Q(w div m); end;\nbegin P end.",
     false, 0},
    {"AComputedIndexPastTheEnd",
     "procedure P; var i: Integer; begin R := 0; for i := 0 to 5 do begin A[i * 2 + 1 - 0] := i; R := R + 1; end;"
     " end;\nbegin P end.",
     false, 0},
    {"ANegativeComputedIndex",
     "procedure P; var i: Integer; begin i := 0; R := 1; A[i - 1] := 3; R := 2; end;\nbegin P end.", false, 0},
    {"AComputedIndexIntoALocalArray",
     "procedure P; var a: array[1..5] of Integer; i: Integer; begin for i := 1 to 3 do a[i * 2 - 1] := i;"
     " R := a[1] * 100 + a[3] * 10 + a[5]; end;\nbegin P end.",
     true, 123},
    {"AVarParameterInTheChain",
     "procedure Q(var k: Integer); begin R := 0; if k * 2 + 1 = 7 then R := A[k + 1 - 1] + k * k - 1; end;\n"
     "procedure P; var j: Integer; begin A[3] := 40; j := 3; Q(j); end;\nbegin P end.",
     true, 48},
    {"ARepeatUntilAComputedTest",
     "procedure P; var i, n: Integer; begin i := 0; n := 50; repeat i := i + 1; until i * 3 - 1 > n; R := i; end;\n"
     "begin P end.",
     true, 18},
    {"AWhileOverAComputedBound",
     "procedure P; var i, n: Integer; begin i := 0; n := 9; R := 0; while i < n * 2 - 3 do begin R := R + i;"
     " i := i + 1; end; end;\nbegin P end.",
     true, 105},
};

class KsFold : public ::testing::TestWithParam<Case> {};

TEST_P(KsFold, EndsAsTheSingleInstructionsEnd) {
    const Case& c = GetParam();
    ExpectFusedAsSingle(RunProgram(c.Source, false), RunProgram(c.Source, true), c.Ok, c.R);
}

INSTANTIATE_TEST_SUITE_P(Cases, KsFold, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A budget that runs out at any step of a loop with a folded index in its
// body and a folded comparison jumping back: the same position and steps
// left both ways.
TEST(KsFoldBudget, EndsAtTheSameStep) {
    const char* const source =
        "procedure P; var i, n: Integer; begin i := 0; n := 50; repeat i := i + 1; A[i mod 9 + 1 - 1] := i;"
        " until i * 3 - 1 > n; R := i; end;\nbegin P end.";
    bool limited = false;
    for (std::uint64_t budget = 1; budget <= 24; ++budget) {
        const TFusedOutcome fused = RunProgram(source, false, budget);
        const TFusedOutcome single = RunProgram(source, true, budget);
        EXPECT_EQ(fused, single) << "budget " << budget;
        limited = limited || !fused.Ok;
    }
    EXPECT_TRUE(limited);
}

}  // namespace
}  // namespace korvex::ks::testing
