// The executor's two ways to run, held against each other on compiled
// source: without the hook (the translated, typed forms, as the daemon runs
// scripts) and with a per-instruction hook (every instruction through the
// general routines). A fixed table of generated programs (the generator of
// the fuzz target FuzzTypedPaths, KsTypedPrograms.h) and the programs that
// target once found must end alike in both: lines written, every global,
// error kind, text, procedure and position, status, run stack, steps left.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/fuzz/KsTypedPrograms.h"

namespace korvex::ks::testing {
namespace {

using korvex::fuzz::typed::Check;
using korvex::fuzz::typed::CheckBytes;
using korvex::fuzz::typed::CheckSource;
using korvex::fuzz::typed::Describe;
using korvex::fuzz::typed::SeedBytes;

constexpr std::uint32_t kSeeds = 500;

TEST(KsTypedPaths, GeneratedProgramsEndAlikeWithAndWithoutTheHook) {
    std::uint32_t compiled = 0, failed = 0, written = 0, otherParams = 0, elements = 0;
    for (std::uint32_t seed = 0; seed < kSeeds; ++seed) {
        const std::vector<std::uint8_t> bytes = SeedBytes(seed);
        const Check c = CheckBytes(bytes.data(), bytes.size());
        if (!c.Compiled) continue;
        ++compiled;
        failed += !c.Hooked.Ok;
        written += !c.Hooked.Out.empty();
        otherParams += c.OtherParams != 0;
        elements += c.Elements != 0;
        EXPECT_TRUE(c.Same()) << "seed " << seed << "\n"
                              << c.Source << "=== fast\n"
                              << Describe(c.Fast) << "=== hooked\n"
                              << Describe(c.Hooked);
    }
    // The generator still writes what the compiler takes, and the programs
    // still do something: some end in a run-time error (an index out of
    // range, a division by zero, the step budget), not all, most write lines.
    EXPECT_GE(compiled, kSeeds * 9 / 10);
    EXPECT_GT(failed, kSeeds / 20);
    EXPECT_LT(failed, compiled * 3 / 4);
    EXPECT_GT(written, compiled / 2);
    // Some run procedures with parameters or results of the other cell
    // types (Double, Int64, Char, ...) from the fast form.
    EXPECT_GT(otherParams, kSeeds / 100) << otherParams;
    // Some run procedures that work on elements of dynamic arrays and fields
    // of records from the fast form.
    EXPECT_GT(elements, kSeeds / 100) << elements;
}

// Programs the fuzz target found, each with what the general routines
// (the hooked run) give. The first lines of a case's output and its error
// are enough to tell it; the whole outcome must be the same in both runs.
struct FoundCase {
    const char* Name;
    const char* Source;
    bool Ok;
    const char* Error;   // the hooked run's error text when not Ok
    const char* Out;     // the hooked run's lines
};

void PrintTo(const FoundCase& k, std::ostream* os) { *os << k.Name; }

const FoundCase kFound[] = {
    // Not found by the fuzzer: the shapes the translation is named for, so
    // that the table is never empty.
    {"AnElementUpdatedInPlaceByEveryWidth",
     "var a: array[0..2] of Byte; b: array[1..3] of ShortInt; n: array of Int64; i: LongInt;\n"
     "begin SetArrayLength(n, 2); for i := 0 to 2 do a[i] := a[i] + 200; for i := 1 to 3 do b[i] := b[i] - 100;\n"
     "  n[1] := n[1] + 5000000000; a[2] := a[2] + 100;\n"
     "  Writeln(IntToStr(a[2]) + ' ' + IntToStr(b[3]) + ' ' + IntToStr(n[1] div 1000)); b[0] := 1; end.",
     false, "Out Of Range", "44 -100 5000000\n"},
    {"AFieldDoubledAndAVarParameterOnAnElementOfAnElement",
     "type TR = record D: Double; C: Currency; A: array[0..1] of SmallInt; end;\n"
     "var r: array[0..1] of TR;\n"
     "procedure Bump(var x: SmallInt; var c: Currency); begin x := x * 2 + 1; c := c * 2; end;\n"
     "begin r[1].D := 1.5; r[1].D := r[1].D * 2; r[1].C := 1.25; Bump(r[1].A[1], r[1].C); Bump(r[1].A[1], r[0].C);\n"
     "  Writeln(FloatToStr(r[1].D) + ' ' + FloatToStr(r[1].C) + ' ' + IntToStr(r[1].A[1]));\n"
     "  try r[0].A[1] := r[0].A[1] div r[0].A[0]; except Writeln('caught'); end; end.",
     true, "", "3.000000000000 2.500000000000 3\ncaught\n"},
    // Strings compared and assigned where they lie: by unsigned codes, a
    // prefix first, a character as a text of one on either side; a shared
    // block written copies, a string assigned to itself stays.
    {"StringsComparedAndAssigned",
     "var a: array of string; s, t: string; w, v: WideString; c: Char; i, j, n: LongInt; k: string;\n"
     "begin SetArrayLength(a, 6); a[0] := 'b'; a[1] := ''; a[2] := 'ab'; a[3] := #255; a[4] := 'a'; a[5] := 'abc';\n"
     "  for i := 1 to 5 do begin k := a[i]; j := i - 1;\n"
     "    while j >= 0 do begin if a[j] <= k then Break; a[j + 1] := a[j]; j := j - 1; end; a[j + 1] := k; end;\n"
     "  s := ''; for i := 0 to 5 do s := s + a[i] + ','; Writeln(s);\n"
     "  c := 'a'; n := 0; for i := 0 to 5 do begin if a[i] = c then n := n + 1; if c < a[i] then n := n + 10;\n"
     "    if a[i] <= 'ab' then n := n + 100; if a[i] <> a[5] then n := n + 1000; end; Writeln(IntToStr(n));\n"
     "  s := 'xy' + 'z'; t := s; t := t; s := s; t[1] := 'q'; Writeln(s + ' ' + t);\n"
     "  w := 'wide'; v := w; if v = w then Writeln('same'); v := 'Wide'; if (v < w) and not (w = v) then Writeln(v + ' ' + w); end.",
     true, "", ",a,ab,abc,b,\xff,\n5341\nxyz qyz\nsame\nWide wide\n"},
    // Shifts by every count from -2 on, wrapping at every width, in a
    // procedure's locals, its var parameters and globals (the first lines).
    {"ShiftsAndWrapsOfEveryWidth",
     "var gb: Byte; gs: ShortInt; gw: Word; gi: SmallInt; gl: LongInt; gu: LongWord; gn: Int64; c: LongInt; n2: Int64;\n"
     "procedure P(var vb: Byte; var vn: Int64; k: LongInt);\n"
     "var b: Byte; s: ShortInt; w: Word; i: SmallInt; l: LongInt; u: LongWord; n: Int64; t: string; cnt: Int64;\n"
     "begin\n"
     "  b := 200; s := -100; w := 60000; i := -30000; l := -5; u := 4000000000; n := -7; cnt := k;\n"
     "  b := b shl k; s := s shr k; w := w shl k; i := i shr k; l := l shl k; u := u shr k; n := n shl k;\n"
     "  vb := vb shl k; vn := vn shr k;\n"
     "  t := IntToStr(b) + ' ' + IntToStr(s) + ' ' + IntToStr(w) + ' ' + IntToStr(i) + ' ' + IntToStr(l) + ' ' + Int64ToStr(u) + ' ' + Int64ToStr(n) + ' ' + IntToStr(vb) + ' ' + Int64ToStr(vn);\n"
     "  b := 200; s := -100; w := 60000; i := -30000; l := -5; u := 4000000000; n := -7;\n"
     "  b := b shr cnt; s := s shl cnt; l := l shr cnt; n := n shr cnt; u := u shl cnt;\n"
     "  t := t + ' | ' + IntToStr(b) + ' ' + IntToStr(s) + ' ' + IntToStr(l) + ' ' + Int64ToStr(n) + ' ' + Int64ToStr(u);\n"
     "  n := -9223372036854775807 - 1;\n"
     "  try n := n div k; except t := t + ' E'; end;\n"
     "  try n := n mod k; except t := t + ' M'; end;\n"
     "  l := -2147483647 - 1;\n"
     "  try l := l div k; except t := t + ' e'; end;\n"
     "  b := 7; b := b - 10; s := 127; s := s + k; w := 0; w := w - 1; i := 32767; i := i * k;\n"
     "  t := t + ' | ' + IntToStr(b) + ' ' + IntToStr(s) + ' ' + IntToStr(w) + ' ' + IntToStr(i) + ' ' + Int64ToStr(n) + ' ' + IntToStr(l);\n"
     "  u := 5; u := u - k; n := u; l := u; u := u * u; \n"
     "  t := t + ' | ' + Int64ToStr(n) + ' ' + IntToStr(l) + ' ' + Int64ToStr(u);\n"
     "  Writeln(t);\n"
     "end;\n"
     "begin\n"
     "  for c := -2 to 40 do begin gb := 3; gn := -1000; P(gb, gn, c); end;\n"
     "  for c := -2 to 40 do begin\n"
     "    gb := 200; gs := -100; gw := 60000; gi := -30000; gl := -5; gu := 4000000000; gn := -7;\n"
     "    gb := gb shl c; gs := gs shr c; gw := gw shl c; gi := gi shr c; gl := gl shl c; gu := gu shr c; gn := gn shl c;\n"
     "    n2 := c; gn := gn + (gn shr n2);\n"
     "    Writeln(IntToStr(gb) + ' ' + IntToStr(gs) + ' ' + IntToStr(gw) + ' ' + IntToStr(gi) + ' ' + IntToStr(gl) + ' ' + Int64ToStr(gu) + ' ' + Int64ToStr(gn));\n"
     "  end;\n"
     "end.\n",
     true, "",
     "0 3 0 3 -1073741824 3 0 0 0 | 0 0 3 0 0 | 253 125 65535 2 0 1073741824 | 7 7 49\n"
     "0 1 0 1 -2147483648 1 0 0 0 | 0 0 1 0 0 E M e | 253 126 65535 -32767 -9223372036854775808 -2147483648 | 6 6 36\n"
     "200 -100 60000 -30000 -5 4000000000 -7 3 -1000 | 200 -100 -5 -7 4000000000 E M e | 253 127 65535 0 -9223372036854775808 -2147483648 | 5 5 25\n"},
    // Elements passed by reference while the array they are in is resized
    // or let go: the reference keeps the old block alive and writes there.
    {"ElementsByReferenceWhileTheirArrayIsLetGo",
     "type TR = record A: array of LongInt; X: Double; end;\n"
     "  TRows = array of array of LongInt;\n"
     "var D: array of LongInt; Rows: TRows; R: array of TR; s: string; t: LongInt;\n"
     "procedure Shrink(var x: LongInt); begin SetArrayLength(D, 0); x := x + 7; t := t + x; end;\n"
     "procedure ShrinkRow(var x: LongInt; i: LongInt); begin SetArrayLength(Rows[i], 1); x := x * 3 + 1; t := t + x; end;\n"
     "procedure DropRows(var x: LongInt); begin SetArrayLength(Rows, 0); x := x - 1; t := t + x; end;\n"
     "procedure DropR(var x: Double; var y: LongInt); begin SetArrayLength(R, 1); x := x * 2; y := y + 5; t := t + y + Trunc(x); end;\n"
     "procedure Loc;\n"
     "var L: array of LongInt; M: array[0..2] of TR; i: LongInt;\n"
     "begin\n"
     "  SetArrayLength(L, 3); L[2] := 9; Shrink(L[2]); \n"
     "  SetArrayLength(M[1].A, 4); M[1].A[3] := 4; i := 3;\n"
     "  ShrinkRow(M[1].A[i], 0);\n"
     "  Writeln('loc ' + IntToStr(L[2]) + ' ' + IntToStr(M[1].A[3]));\n"
     "end;\n"
     "begin\n"
     "  SetArrayLength(D, 3); D[1] := 5; Shrink(D[1]); Writeln(IntToStr(GetArrayLength(D)) + ' ' + IntToStr(t));\n"
     "  SetArrayLength(Rows, 2); SetArrayLength(Rows[1], 3); Rows[1][2] := 4; ShrinkRow(Rows[1][2], 1);\n"
     "  Writeln(IntToStr(GetArrayLength(Rows[1])) + ' ' + IntToStr(t));\n"
     "  SetArrayLength(Rows[0], 2); Rows[0][1] := 10; DropRows(Rows[0][1]); Writeln(IntToStr(GetArrayLength(Rows)) + ' ' + IntToStr(t));\n"
     "  SetArrayLength(R, 3); SetArrayLength(R[2].A, 2); R[2].X := 1.5; R[2].A[1] := 6; DropR(R[2].X, R[2].A[1]);\n"
     "  Writeln(IntToStr(GetArrayLength(R)) + ' ' + IntToStr(t));\n"
     "  try Loc; except Writeln('loc ' + ExceptionToString(ExceptionType, ExceptionParam) + ' ' + IntToStr(ExceptionPos)); end;\n"
     "  try t := D[1]; except Writeln('D ' + ExceptionToString(ExceptionType, ExceptionParam) + ' ' + IntToStr(ExceptionPos)); end;\n"
     "end.\n",
     true, "", "0 12\n"
"1 25\n"
"0 34\n"
"1 48\n"
"loc Out Of Range 40\n"
"D Out Of Range 1642\n"},
    // An integer compared with a real on its right: the integer's own
    // comparison reads no real, so the compiler converts it first.
    {"AnIntegerComparedWithARealOnItsRight",
     "var g: Extended; d: Double; c: Currency; w: Word; i: LongInt; b: Boolean;\n"
     "begin g := 2.5; d := -1; c := 3; w := 2; i := 3;\n"
     "  b := w <= g; if b then Writeln('a'); if i > d then Writeln('b'); if (i < 0) or (w < c) then Writeln('c');\n"
     "end.",
     true, "", "a\nb\nc\n"},
};

class KsTypedPathsFound : public ::testing::TestWithParam<FoundCase> {};

TEST_P(KsTypedPathsFound, EndsAlikeAndAsTheGeneralRoutinesSay) {
    const FoundCase& k = GetParam();
    const Check c = CheckSource(k.Source);
    ASSERT_TRUE(c.Compiled) << c.Fast.Messages;
    EXPECT_EQ(c.Hooked.Ok, k.Ok) << Describe(c.Hooked);
    if (!k.Ok) {
        EXPECT_EQ(c.Hooked.Text, k.Error);
    }
    EXPECT_EQ(c.Hooked.Out.substr(0, std::strlen(k.Out)), k.Out) << c.Hooked.Out;
    EXPECT_TRUE(c.Same()) << "=== fast\n" << Describe(c.Fast) << "=== hooked\n" << Describe(c.Hooked);
}

INSTANTIATE_TEST_SUITE_P(Found, KsTypedPathsFound, ::testing::ValuesIn(kFound),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace korvex::ks::testing
