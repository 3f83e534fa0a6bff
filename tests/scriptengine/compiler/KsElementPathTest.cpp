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
};

class KsElementPath : public ::testing::TestWithParam<Case> {};

TEST_P(KsElementPath, EndsAsTheSingleInstructionsEnd) {
    const Case& c = GetParam();
    ExpectFusedAsSingle(RunProgram(c.Source, false), RunProgram(c.Source, true), c.Ok, c.R);
}

INSTANTIATE_TEST_SUITE_P(Cases, KsElementPath, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace korvex::ks::testing
