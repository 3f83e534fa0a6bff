// Runs of typed instructions with their temporaries kept in registers, and
// the tests of a "case" of LongInt labels made in one step. Each program runs
// as the loop runs it and with the per-instruction hook (every instruction
// one by one, by the general routines); both runs must end alike: the value,
// an error's kind, text, procedure and position, the run stack left behind
// and the steps left of the budget. The faults sit inside the runs, where
// the temporaries live then must be pushed before the instruction that
// meets one reports it.
#include <gtest/gtest.h>

#include "tests/scriptengine/compiler/KsFusedRun.h"

namespace korvex::ks::testing {
namespace {

// R is what the program computes.
const char* const kPrelude =
    "var R: Integer; A: array[0..9] of Integer; F: array[0..9] of Boolean; D: array[0..3] of Double;\n";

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
    // Conditions combined by and, or, not, xor over every operand kind.
    {"CharactersInRanges",
     "procedure P; var s: string; i: Integer; c: Char; begin s := 'aZ9q_Mz'; R := 0;"
     " for i := 1 to Length(s) do begin c := s[i];"
     " if (c >= 'a') and (c <= 'z') then R := R * 3 + 1 else if (c >= 'A') and (c <= 'Z') or (c = '_') then"
     " R := R * 3 + 2; end; end;\nbegin P end.",
     true, 457},
    {"NotOfElementsByComputedIndexes",
     "procedure P; var i, j: Integer; begin F[2] := True; F[5] := True; R := 0;"
     " for i := 0 to 4 do for j := 0 to 4 do if not F[i] and not F[j + 1] and (F[i + j] xor (i > j)) then"
     " R := R + i * 10 + j; end;\nbegin P end.",
     true, 167},
    {"ANotOfAnInteger",
     "procedure P; var i: Integer; b: Byte; begin i := 5; b := 3; R := 0; if (not i = -6) and (not b = 252) then"
     " R := (not i) * 100 + (not b); end;\nbegin P end.",
     true, -600 + 252},
    {"AVarParameterInACondition",
     "procedure Q(var k: Integer; var x: Double); begin R := 0; if (k > 2) and (x * x < 10) or (k = 0) then"
     " R := k * 10 + Trunc(x * x); end;\n"
     "procedure P; var j: Integer; y: Double; begin j := 3; y := 3.0; Q(j, y); end;\nbegin P end.",
     true, 39},
    // Temporaries of the float types, computed in 80 bits, stored finite.
    {"DoubleTemporaries",
     "procedure P; var x, y, t: Double; n: Integer; begin x := 0.5; y := 0.25; n := 0;"
     " while (n < 50) and (x * x + y * y <= 4) do begin t := x * x - y * y + 0.3; y := 2 * x * y + 0.1; x := t;"
     " n := n + 1; end; R := n * 1000 + Trunc((x * x + y * y) * 10); end;\nbegin P end.",
     true, 50001},
    {"SingleAndExtendedTemporaries",
     "procedure P; var s: Single; e: Extended; i: Integer; begin s := 1.5; e := 2.25; i := 3;"
     " R := Trunc((s * s + i) * 100) + Trunc((e * e - s / 2) * 1000); end;\nbegin P end.",
     true, 525 + 4312},
    {"ADoubleThatOverflows",
     "procedure P; var x: Double; begin x := 1e300; R := 1; if x * x + 1 > 0 then R := 2; end;\nbegin P end.",
     false, 0},
    {"ADoubleDividedByZeroCaught",
     "procedure P; var x, z: Double; begin x := 3; z := 0; R := 1; try if (x + 1) / z > 0 then R := 2;"
     " except R := R + 10; end; D[1] := x * 2 + 1; R := R + Trunc(D[1]); end;\nbegin P end.",
     true, 18},
    {"ADoubleElementByAComputedIndexPastTheEnd",
     "procedure P; var i: Integer; x: Double; begin R := 0; for i := 0 to 5 do begin x := D[i * 2 - 0] * 2 + 1;"
     " R := R + Trunc(x); end; end;\nbegin P end.",
     false, 0},
    // Int64 temporaries: divisors the general rules single out.
    {"Int64Temporaries",
     "procedure P; var w, v: Int64; begin w := 5000000000; v := 7; R := (w * v + w div 3) mod 1000003; end;\n"
     "begin P end.",
     true, static_cast<std::int32_t>((5000000000LL * 7 + 5000000000LL / 3) % 1000003)},
    {"AnInt64ByMinusOneAndByZero",
     "procedure P; var w, v, m: Int64; begin w := 7; v := 0; m := -1; R := 0;"
     " if (w * 3) div m = -21 then R := 1; try if (w + 1) mod v = 0 then R := 5; except R := R + 10; end; end;\n"
     "begin P end.",
     true, 11},
    {"TheLowestInt64ByMinusOne",
     "procedure P; var w, m: Int64; begin w := -9223372036854775807; m := -1; R := 1; if (w - 1) div m > 0 then R := 2;"
     " end;\nbegin P end.",
     false, 0},
    {"ACollatzStep",
     "procedure P; var x: Int64; n: Integer; begin x := 27; n := 0; while x <> 1 do begin"
     " if x mod 2 = 0 then x := x div 2 else x := 3 * x + 1; n := n + 1; end; R := n; end;\nbegin P end.",
     true, 111},
    // A computed index out of range in a condition, caught: the run goes on
    // with the stack as the instructions leave it.
    {"AnIndexPastTheEndInAConditionCaught",
     "procedure P; var i: Integer; begin R := 0; for i := 7 to 9 do try if (A[i + 1] = 0) and (i > 0) then"
     " R := R + 1; except R := R + 100; end; end;\nbegin P end.",
     true, 102},
    // Temporary references to elements of globals, as "a[i + j]" in a
    // condition is written; one past the end at last; elements of a dynamic
    // array, which the block leaves for the single instructions (until it
    // runs as them from then on).
    {"ReferencesToElementsInAConditionPastTheEnd",
     "var G: array[0..4] of Boolean; H: array[0..2] of array[0..2] of Boolean;\n"
     "procedure P; var i, j: Integer; begin G[1] := True; H[1][2] := True; R := 0; for i := 0 to 3 do for j := 0 to 2 do"
     " if not G[i + j] and not H[j][3 - i] or (i = j) then R := R + 1; end;\nbegin P end.",
     false, 0},
    {"ElementsOfADynamicArrayInAConditionManyTimes",
     "procedure P; var v: array of Double; i, k: Integer; begin SetArrayLength(v, 4); v[2] := 1.5; R := 0;"
     " for k := 1 to 60 do for i := 0 to 3 do if (v[i] * 2 > 1) and not F[i] or (v[i] + k < 2) then R := R + i + 1;"
     " end;\nbegin P end.",
     true, 60 * 3 + 1 + 2 + 4},
    // Characters of strings read and written by index in the steps, Length,
    // Ord and Chr at every width, comparisons of Char: index 0 and past the
    // end (the call's error, caught), an empty string, a text two variables
    // share written through one of them (the other keeps its own), a fault
    // between a temporary's push and the step that fills it.
    {"CharactersReadAtZeroAndPastTheEnd",
     "procedure P; var s: string; i: Integer; c: Char; begin s := 'abc'; R := 0; for i := 0 to 4 do"
     " try c := s[i]; if (c >= 'a') and (c <= 'z') then R := R + Ord(c) - 96 else R := R + 100;"
     " except R := R + 1000; end; end;\nbegin P end.",
     true, 2006},
    {"CharactersOfAnEmptyString",
     "procedure P; var s: string; i: Integer; begin s := ''; R := 0; for i := 0 to 2 do begin"
     " try if (Length(s) = 0) and (s[i] = 'a') then R := R + 1; except R := R + 10; end;"
     " if (Length(s) < i) or (Pos('a', s) > 0) then R := R + 100; end; end;\nbegin P end.",
     true, 30 + 200},
    {"CharactersWrittenAtZeroAndPastTheEnd",
     "procedure P; var s: string; i: Integer; c: Char; begin s := 'xyz'; c := 'q'; R := 0; for i := 0 to 4 do"
     " try s[i] := Chr(Ord(c) + i); R := R + 1; except R := R + 100; end; R := R * 1000 + Ord(s[3]); end;\n"
     "begin P end.",
     true, 203116},
    {"AWriteToASharedText",
     "procedure P; var s, t: string; i: Integer; begin s := 'heLlo'; t := s; for i := 1 to Length(t) do"
     " if (t[i] >= 'a') and (t[i] <= 'z') then t[i] := Chr(Ord(t[i]) - 32);"
     " R := Ord(s[1]) * 1000000 + Ord(t[1]) * 1000 + Ord(s[4]) - Ord(t[4]); end;\nbegin P end.",
     true, 104 * 1000000 + 72 * 1000 + (108 - 76)},
    {"AWriteThroughAVarParameterOfASharedText",
     "procedure Q(var u: string; k: Integer); begin if (u[k] <> ' ') and (k > 0) then u[k] := Chr(Ord(u[k]) + 1); end;\n"
     "procedure P; var s, t: string; i: Integer; begin s := 'abc'; t := s; for i := 1 to 3 do Q(t, i);"
     " R := Ord(s[2]) * 1000 + Ord(t[2]); end;\nbegin P end.",
     true, 98099},
    {"OrdOfCharactersAgainstEveryWidth",
     "procedure P; var s: string; i: Integer; c: Char; b: Byte; w: Word; q: Int64; begin s := 'Az~' + #0 + #255;"
     " b := 100; w := 122; q := 65; R := 0; for i := 1 to Length(s) do begin c := s[i];"
     " if (Ord(c) >= b) and (Ord(c) <= w) or (Ord(c) = q) then R := R * 2 + 1 else R := R * 2; end; end;\n"
     "begin P end.",
     true, 24},
    {"ChrOfCodesOfEveryWidth",
     "procedure P; var s: string; i: Integer; b: Byte; w: Word; q: Int64; begin s := 'aaaa'; b := 98; w := 99;"
     " q := 100; for i := 1 to 4 do if (i > 1) and (s[i] = 'a') then begin if i = 2 then s[i] := Chr(b)"
     " else if i = 3 then s[i] := Chr(w) else s[i] := Chr(q); end;"
     " R := ((Ord(s[1]) * 256 + Ord(s[2])) * 256 + Ord(s[3])) * 2 + Ord(s[4]) - 100; end;\nbegin P end.",
     true, ((97 * 256 + 98) * 256 + 99) * 2},
    {"CharactersOfStaticArraysAndFieldsInConditions",
     "type TP = record X: Integer; C: Char; end;\nvar CA: array[0..4] of Char; RP: array[0..2] of TP;\n"
     "procedure P; var i: Integer; begin CA[0] := 'a'; CA[1] := 'M'; CA[2] := 'z'; CA[3] := '5'; CA[4] := 'q';"
     " RP[1].C := 'k'; RP[1].X := 3; RP[2].C := 'c'; RP[2].X := 9; R := 0; for i := 0 to 5 do"
     " try if (CA[i] >= 'a') and (CA[i] <= 'z') then R := R + 1 else R := R + 10;"
     " if (RP[i mod 3].C > 'b') and (RP[i mod 3].X < 5) then R := R + 1000; except R := R + 100; end; end;\n"
     "begin P end.",
     true, 23 + 100 + 2000},
    {"AFaultBeforeATemporaryIsFilled",
     "procedure P; var s: string; i, z: Integer; c: Char; begin s := 'abC'; z := 0; R := 0; for i := 1 to 3 do"
     " try c := s[i]; if (c >= 'a') and (c <= 'z') then s[i] := Chr((Ord(c) - Ord('a') + 3) mod z + Ord('a'));"
     " R := R + 1; except R := R + 10; end; R := R * 1000 + Ord(s[1]); end;\nbegin P end.",
     true, 21 * 1000 + 97},
    // The frame slots a block reads, found again where the frame is another
    // (a recursive call, a return to the caller's frame) and a var
    // parameter's target where it names another variable each call.
    {"CharactersInRecursiveCalls",
     "function Count(s: string; d: Integer): Integer; var i: Integer; c: Char; begin Result := 0;"
     " for i := 1 to Length(s) do begin c := s[i]; if (c >= 'a') and (c <= 'z') then Result := Result + 1; end;"
     " if d > 0 then Result := Result + Count(Copy(s, 2, Length(s)), d - 1) * 10;"
     " for i := 1 to Length(s) do if (s[i] >= 'A') and (s[i] <= 'Z') then Result := Result + 1000; end;\n"
     "begin R := Count('aBcD', 2) end.",
     true, 122112},
    {"AVarParameterNamingAnotherTextEachCall",
     "procedure Q(var u: string; k: Integer); begin if (u[k] >= 'a') and (k > 0) then u[k] := Chr(Ord(u[k]) - 32); end;\n"
     "procedure P; var s, t: string; i: Integer; begin s := 'abc'; t := 'xyz'; for i := 1 to 3 do begin"
     " if i <> 2 then Q(s, i); Q(t, 4 - i); end;"
     " R := Ord(s[1]) * 1000000 + Ord(s[2]) * 10000 + Ord(t[1]) * 100 + Ord(t[3]) - Ord('Z'); end;\nbegin P end.",
     true, 65988800},
    // "case" of LongInt labels: every arm, a label of more than one value,
    // the else part, a selector of another type and one through a reference.
    {"ACaseOverEveryArm",
     "procedure P; var i, op: Integer; begin R := 0; for i := 0 to 12 do begin op := i mod 11 - 1;"
     " case op of 0: R := R + 1; 1: R := R + 10; 2: R := R * 2; 3, 4: R := R + 1000; 5: R := R - 3;"
     " 6, 7, 8: if op mod 2 = 0 then R := R + 7; else R := R + 100000; end; end; end;\nbegin P end.",
     true, 402034},
    {"ACaseOfAByte",
     "procedure P; var b: Byte; i: Integer; begin R := 0; for i := 0 to 5 do begin b := i * 51;"
     " case b of 0: R := R + 1; 51: R := R + 2; 102, 153: R := R + 4; else R := R + 100; end; end; end;\n"
     "begin P end.",
     true, 1 + 2 + 8 + 200},
    {"ACaseOnAVarParameter",
     "procedure Q(var k: Integer); begin case k of 1: R := R + 1; 2: R := R + 20; 3: R := R + 300; end; end;\n"
     "procedure P; var j: Integer; begin R := 0; for j := 0 to 4 do Q(j); end;\nbegin P end.",
     true, 321},
    {"ACaseWhoseArmFails",
     "procedure P; var i, z: Integer; begin R := 0; z := 0; for i := 0 to 3 do case i of 0: R := R + 1;"
     " 1: R := R + 2; 2: R := R div z; end; end;\nbegin P end.",
     false, 0},
};

class KsBlock : public ::testing::TestWithParam<Case> {};

TEST_P(KsBlock, EndsAsTheSingleInstructionsEnd) {
    const Case& c = GetParam();
    ExpectFusedAsSingle(RunProgram(c.Source, false), RunProgram(c.Source, true), c.Ok, c.R);
}

INSTANTIATE_TEST_SUITE_P(Cases, KsBlock, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A budget that runs out at any step of loops whose bodies are runs of
// temporaries and a case: the same position and steps left both ways.
TEST(KsBlockBudget, EndsAtTheSameStep) {
    const char* const source =
        "procedure P; var i: Integer; x: Double; w: Int64; begin x := 0.5; w := 3; R := 0;"
        " for i := 0 to 9 do begin case i mod 4 of 0: R := R + 1; 1, 2: R := R + 2; end;"
        " while (x * x < 100) and (w mod 7 <> 0) do begin x := x * 1.5 + 0.25; w := w * 3 + 1; end;"
        " if (i > 2) and not F[i] then R := R + Trunc(x); x := 0.5; w := w + i; end; end;\nbegin P end.";
    bool limited = false;
    for (std::uint64_t budget = 1; budget <= 60; ++budget) {
        const TFusedOutcome fused = RunProgram(source, false, budget);
        const TFusedOutcome single = RunProgram(source, true, budget);
        EXPECT_EQ(fused, single) << "budget " << budget;
        limited = limited || !fused.Ok;
    }
    EXPECT_TRUE(limited);
}

// The same for characters read and written by index in blocks: the budget
// runs out at any step, a planned call's among them.
TEST(KsBlockBudget, CharactersEndAtTheSameStep) {
    const char* const source =
        "procedure P; var s: string; i, k: Integer; c: Char; begin s := 'aZ?'; R := 0;"
        " for k := 1 to 3 do for i := 1 to Length(s) do begin c := s[i];"
        " if (c >= 'a') and (c <= 'z') then begin s[i] := Chr((Ord(c) - Ord('a') + 3) mod 26 + Ord('a'));"
        " R := R + 1; end else if (c >= 'A') and (c <= 'Z') then s[i] := Chr(Ord(c) + 1); end;"
        " R := R * 1000 + Ord(s[1]); end;\nbegin P end.";
    bool limited = false;
    for (std::uint64_t budget = 1; budget <= 150; ++budget) {
        const TFusedOutcome fused = RunProgram(source, false, budget);
        const TFusedOutcome single = RunProgram(source, true, budget);
        EXPECT_EQ(fused, single) << "budget " << budget;
        limited = limited || !fused.Ok;
    }
    EXPECT_TRUE(limited);
    EXPECT_EQ(RunProgram(source, false).R, 3 * 1000 + 'j');
}

}  // namespace
}  // namespace korvex::ks::testing
