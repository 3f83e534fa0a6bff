// Elements and fields as the compiler reaches them (a reference set to the
// variable, then to each element or field in turn) and the numbers in them:
// every program runs as the loop runs it and with the per-instruction hook
// (every instruction one by one, by the general routines), and both runs
// must end alike, in the value they compute and in an
// error's kind, text, procedure and position, the run stack left behind.
#include <gtest/gtest.h>

#include "tests/scriptengine/compiler/KsFusedRun.h"

namespace korvex::ks::testing {
namespace {

// R is what the program computes.
const char* const kPrelude =
    "type TPoint = record X, Y: Integer; Tags: array[0..2] of Byte; end;\n"
    "var R: Integer; Ps: array[0..3] of TPoint; Rows: array of array of Integer;\n";

TFusedOutcome RunProgram(const std::string& body, bool hooked) {
    return RunFusedOrHooked(std::string(kPrelude) + body, hooked);
}

struct Case {
    const char* Name;
    const char* Source;
    bool Ok;
    std::int32_t R;   // when Ok
};

const Case kCases[] = {
    {"FieldsOfGlobalRecordsByALocalIndex",
     "procedure P; var i: Integer; begin for i := 0 to 3 do begin Ps[i].X := i * 10; Ps[i].Y := Ps[i].X + i; end;"
     " R := Ps[3].Y + Ps[2].X; end;\nbegin P end.",
     true, 53},
    {"AnArrayInsideARecordInsideAnArray",
     "procedure P; var i, j: Integer; begin for i := 0 to 3 do for j := 0 to 2 do Ps[i].Tags[j] := i * 3 + j;"
     " R := Ps[3].Tags[2] * 100 + Ps[1].Tags[0]; end;\nbegin P end.",
     true, 1103},
    {"ALocalArrayOfRecords",
     "procedure P; var a: array[0..2] of TPoint; k: Integer; begin for k := 0 to 2 do a[k].Y := k + 1;"
     " R := a[0].Y + a[1].Y * 10 + a[2].Y * 100; end;\nbegin P end.",
     true, 321},
    {"RowsOfADynamicArray",
     "procedure P; var i, j: Integer; begin SetArrayLength(Rows, 3);"
     " for i := 0 to 2 do begin SetArrayLength(Rows[i], 4); for j := 0 to 3 do Rows[i][j] := i * 4 + j; end;"
     " R := Rows[2][3] + Rows[1][0] * 100; end;\nbegin P end.",
     true, 411},
    {"AVarParameterRecord",
     "procedure Q(var p: TPoint; n: Integer); begin p.X := n; p.Tags[1] := n + 1; end;\n"
     "procedure P; var i: Integer; begin for i := 0 to 3 do Q(Ps[i], i); R := Ps[3].X * 10 + Ps[3].Tags[1]; end;\n"
     "begin P end.",
     true, 34},
    {"AnIndexOfAnotherType",
     "procedure P; var b: Byte; w: Int64; begin b := 2; w := 3; Ps[b].X := 7; Ps[w].Y := 8;"
     " R := Ps[2].X + Ps[3].Y; end;\nbegin P end.",
     true, 15},
    {"AnIndexPastTheEnd",
     "procedure P; var i: Integer; begin R := 1; for i := 0 to 4 do Ps[i].X := i; R := 2; end;\nbegin P end.",
     false, 0},
    {"ANegativeIndex",
     "procedure P; var i: Integer; begin i := -1; R := 1; Ps[i].X := 5; R := 2; end;\nbegin P end.", false, 0},
    {"AnElementOfAnEmptyDynamicArray",
     "procedure P; var i: Integer; begin SetArrayLength(Rows, 0); i := 0; Rows[i][0] := 1; end;\nbegin P end.",
     false, 0},
    {"AnInnerRowPastItsEnd",
     "procedure P; var i: Integer; begin SetArrayLength(Rows, 2); SetArrayLength(Rows[1], 2);"
     " for i := 0 to 2 do Rows[1][i] := i; end;\nbegin P end.",
     false, 0},
    {"AComputedIndex",
     "procedure P; var i: Integer; begin for i := 0 to 3 do Ps[3 - i].Tags[i mod 3] := i + 1;"
     " R := Ps[0].Tags[0] * 100 + Ps[3].Tags[0] * 10 + Ps[1].Tags[2]; end;\nbegin P end.",
     true, 413},
    {"AComputedIndexIntoALocalArray",
     "procedure P; var a: array[0..3] of TPoint; k: Integer; begin for k := 0 to 3 do a[3 - k].X := k;"
     " R := a[0].X * 10 + a[3].X; end;\nbegin P end.",
     true, 30},
    {"AComputedIndexIntoADynamicArray",
     "procedure P; var i: Integer; begin SetArrayLength(Rows, 2); SetArrayLength(Rows[1], 4);"
     " for i := 0 to 3 do Rows[i div 4 + 1][3 - i] := i * 5; R := Rows[1][0] * 100 + Rows[1][3]; end;\nbegin P end.",
     true, 1500},
    {"ARowLetGoWhileAnElementOfItIsPassed",
     "procedure Q(var x: Integer); begin SetArrayLength(Rows[1], 0); x := 5; R := GetArrayLength(Rows[1]); end;\n"
     "procedure P; var i: Integer; begin SetArrayLength(Rows, 2); SetArrayLength(Rows[1], 4); i := 1;"
     " Q(Rows[i div 4 + 1][3 - i]); end;\nbegin P end.",
     true, 0},
    {"AComputedIndexPastTheEnd",
     "procedure P; var i: Integer; begin R := 1; for i := 0 to 4 do Ps[i + 1].Y := i; R := 2; end;\nbegin P end.",
     false, 0},
    {"FieldsOfEveryWidthInALocalArray",
     "type TM = record B: Byte; S: ShortInt; W: Word; N: Int64; D: Double; end;\n"
     "procedure P; var m: array[0..1] of TM; k: Integer; begin for k := 0 to 1 do begin m[k].B := 250 + k * 10;"
     " m[k].S := -m[k].B; m[k].W := m[k].B * 300; m[k].N := m[k].W * 100000; m[k].D := m[k].N / 4; end;"
     " R := m[1].B + m[1].S + m[1].W + Trunc(m[1].D / 1000000); end;\nbegin P end.",
     true, 1230},
    {"ADivisionByAZeroField",
     "procedure P; var i: Integer; begin Ps[0].X := 10; Ps[1].X := 0; R := 1;"
     " for i := 0 to 1 do Ps[2].Y := Ps[0].X div Ps[i].X; R := 2; end;\nbegin P end.",
     false, 0},
    {"ADoubleThatOverflowsEachTime",
     "procedure P; var d: Double; i: Integer; begin d := 1e300; R := 0;"
     " for i := 1 to 3 do try d := d * 1e10; except R := R + 1; end; end;\nbegin P end.",
     true, 3},
    // An element or field reached by more than one selector or by a computed
    // index and used by one instruction: read, written, compared.
    {"NeighboursSwappedByComputedIndexes",
     "procedure P; var a: array[0..5] of Integer; i, j: Integer; begin for i := 0 to 5 do a[i] := (i * 5) mod 6;"
     " for i := 1 to 5 do begin j := i - 1; while j >= 0 do begin if a[j] <= a[j + 1] then break;"
     " R := a[j + 1]; a[j + 1] := a[j]; a[j] := R; j := j - 1; end; end;"
     " R := a[0] + a[1] * 10 + a[2] * 100 + a[5] * 100000; end;\nbegin P end.",
     true, 500210},
    {"RowsOfADynamicArrayByComputedIndexes",
     "procedure P; var i, j: Integer; begin SetArrayLength(Rows, 3); for i := 0 to 2 do begin"
     " SetArrayLength(Rows[i], 4); Rows[i][0] := i; for j := 0 to 2 do Rows[i][j + 1] := Rows[i][j] * 2 + 1; end;"
     " Rows[2][3] := Rows[2][3] + 1; Rows[1][1 + 1] := Rows[1][1 + 1] - 1; R := 0;"
     " for i := 0 to 2 do for j := 0 to 3 do if Rows[i][j] > 5 then R := R + Rows[i][j]; end;\nbegin P end.",
     true, 63},
    {"NarrowAndDoubleFieldsOfADynamicArrayOfRecords",
     "type TQ = record B: Byte; D: Double; end;\n"
     "procedure P; var q: array of TQ; i: Integer; begin SetArrayLength(q, 4);"
     " for i := 0 to 3 do begin q[i].B := 250 + i * 3; q[i].D := i / 4; end;"
     " for i := 0 to 2 do begin q[i + 1].D := q[i + 1].D + q[i].D * 2; q[i + 1].B := q[i + 1].B + q[i].B; end;"
     " R := q[3].B + Trunc(q[3].D * 1000); end;\nbegin P end.",
     true, 3000},
    {"AnArrayInARecordByComputedIndexesBothSides",
     "procedure P; var i: Integer; begin for i := 0 to 3 do begin Ps[i].Tags[0] := i; Ps[i].Tags[1] := i * 2;"
     " Ps[i].Tags[2] := i * 3; end; for i := 0 to 3 do Ps[3 - i].Tags[(i + 1) mod 3] := Ps[i].Tags[i mod 3] + 10;"
     " R := Ps[3].Tags[1] + Ps[2].Tags[2] * 100 + Ps[0].Tags[1] * 10000; end;\nbegin P end.",
     true, 131210},
    {"AVarParameterRecordByAComputedIndex",
     "procedure Q(var p: TPoint; i: Integer); begin p.Tags[i + 1] := i * 4; R := R + p.Tags[i + 1]; end;\n"
     "procedure P; var i: Integer; begin R := 0; for i := 0 to 3 do Q(Ps[i], i mod 2); end;\nbegin P end.",
     true, 8},
    {"AnInt64IndexComputed",
     "procedure P; var w: Int64; begin w := 1; Ps[w + 1].X := 6; Ps[w * 3].Y := Ps[w + 1].X + 1;"
     " R := Ps[2].X * 10 + Ps[3].Y; end;\nbegin P end.",
     true, 67},
    {"StringsByComputedIndexes",
     "procedure P; var s: array[0..2] of string; i: Integer; begin s[0] := 'a';"
     " for i := 0 to 1 do s[i + 1] := s[i] + 'bc'; R := Length(s[2]) * 10 + Ord(s[1 + 1][5] = 'c'); end;\n"
     "begin P end.",
     true, 51},
    {"AComputedIndexReadPastTheEnd",
     "procedure P; var i: Integer; begin R := 0; for i := 0 to 3 do R := R + Ps[i + 1].X; end;\nbegin P end.",
     false, 0},
    {"ANegativeComputedIndex",
     "procedure P; var i: Integer; begin i := 2; R := 1; Ps[i - 5].X := 5; R := 2; end;\nbegin P end.", false, 0},
    {"ARowOfAnEmptyDynamicArrayByAComputedIndex",
     "procedure P; var i: Integer; begin SetArrayLength(Rows, 1); SetArrayLength(Rows[0], 2); i := 0;"
     " Rows[i][i + 1] := 3; R := Rows[i][i + 1]; Rows[i + 1][0] := 1; end;\nbegin P end.",
     false, 0},
    {"ADivisionByAZeroElementByAComputedIndex",
     "procedure P; var i: Integer; begin Ps[1].X := 4; Ps[2].X := 0; R := 0;"
     " for i := 0 to 1 do R := R + 100 div Ps[i + 1].X; end;\nbegin P end.",
     false, 0},
    {"ARecordOfAnArrayLetGoWhilePassed",
     "type TPA = array of TPoint;\nvar Qs: TPA;\n"
     "procedure Q(var p: TPoint; i: Integer); begin SetArrayLength(Qs, 0); p.Tags[i + 1] := 7;"
     " R := p.Tags[i + 1] + GetArrayLength(Qs); end;\n"
     "procedure P; begin SetArrayLength(Qs, 2); Q(Qs[1], 0); end;\nbegin P end.",
     true, 7},
    {"ADoubleProductOfElementsThatOverflows",
     "procedure P; var m: array[0..1] of array[0..1] of Double; i: Integer; begin m[0][0] := 1e300; m[1][1] := 1e10;"
     " R := 0; for i := 1 to 3 do try m[0][0] := m[0][0] * m[1][1]; except R := R + 1; end;"
     " m[1][0] := m[1][1] - m[0][0]; R := R * 10 + Trunc(m[1][1] / 1e9) + Ord(m[1][0] < 0); end;\nbegin P end.",
     true, 41},
    {"ACaughtComputedRangeErrorGoesOn",
     "procedure P; var i: Integer; begin R := 0; for i := 1 to 4 do try Ps[i + 1].X := i; R := R + Ps[i + 1].X;"
     " except R := R + 100; end; end;\nbegin P end.",
     true, 203},
    {"ACaughtRangeErrorGoesOn",
     "procedure P; var i: Integer; begin R := 0; for i := 2 to 5 do try Ps[i].X := i; R := R + 1;"
     " except R := R + 100; end; end;\nbegin P end.",
     true, 202},
    // An element or field written with a value computed from others above
    // its reference: found before the value is computed, written in place.
    {"FieldsUpdatedFromTheirNeighbours",
     "procedure P; var i, k: Integer; begin for i := 0 to 3 do begin Ps[i].X := i + 1; Ps[i].Y := 10 - i; end;"
     " for k := 1 to 3 do for i := 0 to 3 do begin Ps[i].X := Ps[i].X + Ps[i].Y * 2; Ps[i].Y := -Ps[i].Y;"
     " Ps[i].Tags[i mod 3] := Ps[i].Tags[i mod 3] + Ps[i].X mod 7; end;"
     " R := Ps[0].X * 1000 + Ps[3].X * 10 + Ps[1].Y + Ps[2].Tags[2]; end;\nbegin P end.",
     true, 21184},
    {"ALocalArrayOfRecordsUpdatedFromItsOwnFields",
     "procedure P; var a: array[0..2] of TPoint; k, n: Integer; begin for k := 0 to 2 do begin a[k].X := k; a[k].Y := 5;"
     " end; for n := 1 to 4 do for k := 0 to 2 do a[k].X := a[k].X * 2 + a[2 - k].Y - n;"
     " R := a[0].X + a[1].X * 100 + a[2].X * 10000; end;\nbegin P end.",
     true, 816549},
    {"ByteFieldsOfADynamicArrayOfRecordsWrapAndNarrow",
     "type TPx = record Rd, Gr: Byte; Sh: ShortInt; end;\n"
     "procedure P; var q: array of TPx; i, n: Integer; begin SetArrayLength(q, 3);"
     " for i := 0 to 2 do begin q[i].Rd := 200 + i * 20; q[i].Gr := i * 90; end;"
     " for n := 1 to 3 do for i := 0 to 2 do begin q[i].Rd := (q[i].Rd * 3 + q[i].Gr) div 4;"
     " q[i].Gr := q[i].Gr + q[(i + 1) mod 3].Rd; q[i].Sh := q[i].Gr - 100; end;"
     " R := q[0].Rd + q[1].Gr * 1000 + q[2].Sh * 1000000; end;\nbegin P end.",
     true, 48230163},
    {"RowsUpdatedFromTheRowBefore",
     "procedure P; var i, j: Integer; begin SetArrayLength(Rows, 4); for i := 0 to 3 do SetArrayLength(Rows[i], 4);"
     " for j := 0 to 3 do Rows[0][j] := j + 1; for i := 1 to 3 do for j := 0 to 3 do"
     " Rows[i][j] := Rows[i - 1][j] * 3 + Rows[i - 1][(j + 1) mod 4] - i;"
     " R := Rows[3][0] * 1000 + Rows[3][3]; end;\nbegin P end.",
     true, 85129},
    {"ADestinationPastTheEndFoundBeforeTheValue",
     "procedure P; var i: Integer; begin R := 0; for i := 0 to 4 do Ps[i].X := Ps[0].X + 100 div (i - 4); end;\n"
     "begin P end.",
     false, 0},
    {"ADestinationInAnEmptyDynamicArray",
     "procedure P; var i: Integer; begin SetArrayLength(Rows, 1); i := 0; R := 1;"
     " Rows[i][i] := Ps[1].X + Ps[2].X * 2; R := 2; end;\nbegin P end.",
     false, 0},
    {"ADestinationInANilDynamicArrayOfRecords",
     "type TPA = array of TPoint;\nvar Qs: TPA;\n"
     "procedure P; var i: Integer; begin i := 0; R := 1; Qs[i].X := Ps[0].X * 2 + 1; R := 2; end;\nbegin P end.",
     false, 0},
    {"AZeroDivisorInTheValueCaughtEachTime",
     "procedure P; var i: Integer; begin R := 0; for i := 0 to 3 do Ps[i].X := 7;"
     " for i := 0 to 3 do try Ps[i].X := Ps[i].X + 100 div (i mod 2); except R := R + 1; end;"
     " R := R * 1000 + Ps[1].X + Ps[3].X; end;\nbegin P end.",
     true, 2214},
    {"AStoreThatOverflowsEachTime",
     "type TD = record D: Double; end;\n"
     "procedure P; var m: array[0..1] of TD; i, k: Integer; begin m[0].D := 1e300; m[1].D := 2; R := 0;"
     " for k := 1 to 3 do for i := 0 to 1 do try m[i].D := m[i].D * 1e10 + 1; except R := R + 1; end;"
     " R := R * 100 + Trunc(m[1].D / 1e30); end;\nbegin P end.",
     true, 302},
    {"ARowLetGoInsideTheValue",
     "function Shrink: Integer; begin SetArrayLength(Rows[1], 0); Result := 1; end;\n"
     "procedure P; var i: Integer; begin SetArrayLength(Rows, 2); SetArrayLength(Rows[1], 4); i := 1;"
     " Rows[i][2] := Shrink + Rows[0 + i][1]; R := GetArrayLength(Rows[1]) * 10; end;\nbegin P end.",
     false, 0},
    {"TheIndexChangedInsideTheValue",
     "function Bump(var k: Integer): Integer; begin k := k + 1; Result := k * 10; end;\n"
     "procedure P; var i: Integer; begin i := 0; Ps[0].X := 0; Ps[1].X := 0;"
     " Ps[i].X := Bump(i) + Ps[i].Y; R := Ps[0].X * 100 + Ps[1].X + i; end;\nbegin P end.",
     true, 11},
    {"AVarParameterRecordUpdatedFromItsFields",
     "procedure Q(var p: TPoint); begin p.X := p.X * 3 + p.Y; p.Tags[1] := p.Tags[1] + p.X; end;\n"
     "procedure P; var i: Integer; begin for i := 0 to 3 do begin Ps[i].X := i; Ps[i].Y := 1; Q(Ps[i]); end;"
     " R := Ps[3].X * 100 + Ps[2].Tags[1]; end;\nbegin P end.",
     true, 1007},
    {"AStringFieldFromAnExpression",
     "type TN = record S: string; N: Integer; end;\n"
     "procedure P; var a: array[0..1] of TN; i: Integer; begin a[0].S := 'x'; a[1].S := 'yz';"
     " for i := 0 to 1 do begin a[i].S := a[i].S + a[1 - i].S; a[i].N := Length(a[i].S) * 2 + a[i].N; end;"
     " R := a[0].N * 10 + a[1].N; end;\nbegin P end.",
     true, 70},
    // A condition on an element or field, tested without its flag pushed.
    {"ConditionsOnFieldsBothWays",
     "procedure P; var i: Integer; begin R := 0; for i := 0 to 3 do begin Ps[i].X := i * 4 - 6; Ps[i].Y := 3 - i; end;"
     " for i := 0 to 3 do begin if Ps[i].X < 0 then R := R + 1 else if Ps[i].X > 5 then R := R + 10;"
     " if not (Ps[i].Y >= Ps[i].X) then R := R + 100; if Ps[i].Tags[i mod 3] = 0 then R := R + 1000; end; end;\n"
     "begin P end.",
     true, 4212},
    {"AWhileLoopOnAnElement",
     "procedure P; var a: array[0..7] of Integer; i: Integer; begin for i := 0 to 7 do a[i] := i * i;"
     " i := 0; while a[i + 1] < 30 do i := i + 1; R := i; end;\nbegin P end.",
     true, 5},
    {"AConditionOnAByteAndADoubleField",
     "type TQ = record B: Byte; D: Double; end;\n"
     "procedure P; var q: array of TQ; i: Integer; begin SetArrayLength(q, 3); R := 0;"
     " for i := 0 to 2 do begin q[i].B := 254 + i; q[i].D := i - 0.5; end;"
     " for i := 0 to 2 do begin if q[i].B > 200 then R := R + 1; if q[i].D < 0.25 then R := R + 10; end; end;\n"
     "begin P end.",
     true, 12},
    {"AConditionPastTheEnd",
     "procedure P; var i: Integer; begin R := 0; for i := 0 to 4 do if Ps[i].X >= 0 then R := R + 1; end;\n"
     "begin P end.",
     false, 0},
    {"AConditionOnANilDynamicArray",
     "procedure P; var i: Integer; begin SetArrayLength(Rows, 0); i := 0; R := 1;"
     " if Rows[i][i + 1] > 0 then R := 2; end;\nbegin P end.",
     false, 0},
    {"AConditionOnStringFields",
     "type TN = record S: string; end;\n"
     "procedure P; var a: array[0..1] of TN; i: Integer; begin a[0].S := 'b'; a[1].S := 'a'; R := 0;"
     " for i := 0 to 1 do if a[i].S < 'ab' then R := R + i + 1; end;\nbegin P end.",
     true, 2},
};

class KsElementPath : public ::testing::TestWithParam<Case> {};

TEST_P(KsElementPath, EndsAsTheSingleInstructionsEnd) {
    const Case& c = GetParam();
    ExpectFusedAsSingle(RunProgram(c.Source, false), RunProgram(c.Source, true), c.Ok, c.R);
}

INSTANTIATE_TEST_SUITE_P(Cases, KsElementPath, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A loop whose test is on an element: the budget runs out at the same jump,
// with as many steps taken, both ways.
TEST(KsElementPathBudget, ALoopOnAnElementStopsWhereTheSingleInstructionsStop) {
    const std::string source = std::string(kPrelude) +
                               "procedure P; var i: Integer; begin Ps[1].X := 1; i := 0;"
                               " while Ps[i + 1].X > 0 do begin R := R + 1; Ps[1].Y := Ps[1].Y + R; end; end;\n"
                               "begin P end.";
    for (const std::uint64_t budget : {7u, 50u, 333u}) {
        const TFusedOutcome fused = RunFusedOrHooked(source, false, budget);
        EXPECT_EQ(fused, RunFusedOrHooked(source, true, budget)) << budget;
        EXPECT_FALSE(fused.Ok) << budget;
    }
}

}  // namespace
}  // namespace korvex::ks::testing
