// The fast form of simple procedures (uKsExecFast.h) on the types, operands
// and limits it takes besides LongInt work: each program runs as the loop
// runs it and with the per-instruction hook (which keeps the fast form off,
// every instruction by the general routines), and both runs must end alike
// (the value computed, an error's kind, text, procedure and position, the
// run stack, the steps left); the first run must also have taken the fast
// form for procedure P (or the main block, without one) as the case says,
// and a partial P must have come back to it after instructions it does not
// take where the case says so.
#include <gtest/gtest.h>

#include "tests/scriptengine/compiler/KsFusedRun.h"

namespace korvex::ks::testing {
namespace {

const char* const kPrelude =
    "var R: Integer; G: Integer;\n"
    "  B8: array[0..7] of Byte; S8: array[0..7] of ShortInt; W16: array[0..7] of Word;\n"
    "  S16: array[0..7] of SmallInt; U32: array[0..7] of Cardinal; I32: array[0..7] of Integer;\n"
    "  I64: array[0..7] of Int64; Flags: array[0..7] of Boolean; Cs: array[0..7] of Char;\n"
    "  Grid: array[0..3] of array[0..3] of Integer; E: Extended;\n";

// A Double's digits as a LongInt (for R), by a function of a Double
// parameter that takes the fast form itself.
#define KS_DIGITS                                                                                       \
    "function Digits(d: Double): Integer; var p: Double; k: Integer; begin Result := 0; p := 1073741824.0;\n" \
    "  for k := 0 to 30 do begin Result := Result * 2; if d >= p then begin d := d - p; Result := Result + 1;\n" \
    "  end; p := p / 2; end; end;\n"

enum class Form { Simple, Partial, Ordinary };

struct TRun {
    TFusedOutcome Outcome;
    Form Taken = Form::Ordinary;
    std::uint64_t Comebacks = 0;
};

TRun RunProgram(const std::string& source, bool hooked, std::uint64_t budget) {
    TRun r;
    r.Outcome = RunFusedOrHooked(std::string(kPrelude) + source, hooked, budget, nullptr, false, [&r](TKsExec& exec) {
        std::int32_t p = exec.FindProcByName("P");
        if (p < 0) p = exec.MainProcIndex();   // the main block, where there is no P
        if (p >= 0) {
            const auto n = static_cast<std::uint32_t>(p);
            r.Taken = exec.ProcIsSimple(n) ? Form::Simple : exec.ProcIsPartial(n) ? Form::Partial : Form::Ordinary;
            r.Comebacks = exec.ProcComebacks(n);
        }
    });
    return r;
}

struct Case {
    const char* Name;
    const char* Source;
    Form Taken;
    bool Ok;
    std::uint64_t Budget = 0;
    bool Back = false;   // a partial P comes back to the fast form
};

// A partial procedure: a host call and a string assignment (which the fast
// form does not take) in a loop, each followed by a loop it runs itself,
// with values, a Boolean, an Int64 and a Double in cells across them. The
// budgets below end it on either side of the way back.
#define KS_PARTIAL_LOOPS                                                                              \
    "var Gs: string;\n"                                                                               \
    "procedure P; var i, j, a: Integer; q: Int64; d: Double; f: Boolean; begin a := 1; q := 7; d := 0.5;\n" \
    "  f := False;\n"                                                                                 \
    "  for i := 1 to 40 do begin Gs := IntToStr(i * a);\n"                                          \
    "    for j := 1 to 25 do begin a := (a * 7 + j) mod 1000; q := q * 3 mod 1000003; d := d * 0.5 + 1.5;\n"  \
    "      f := not f; end;\n"                                                                         \
    "    Gs := Gs + 'x';\n"                                                                            \
    "    for j := 1 to 10 do if f then a := a + Length(Gs) * 0 + 1 else q := q + a; end;\n"            \
    "  R := a + q mod 1000 + Trunc(d) mod 7 + Length(Gs); end;\n"                                    \
    "begin P end."

// The frame's own string and Extended below its cells: those entries stay on
// the run stack while the call is back in the fast form.
#define KS_PARTIAL_STRING_LOCAL                                                                          \
    "procedure P; var s: string; x: Extended; i, j, a: Integer; c: Char; begin a := 3; s := 'ab'; x := 1;\n" \
    "  for i := 1 to 30 do begin s := s + Chr(Ord('a') + i mod 26); c := s[i];\n"                        \
    "    for j := 1 to 20 do begin a := (a * 5 + j + Ord(c)) mod 10007; c := Chr(Ord(c) xor 1); end;\n"      \
    "    x := x + a; end;\n"                                                                             \
    "  R := a + Length(s) + Trunc(x) mod 100; end;\n"                                                   \
    "begin P end."


// The main block's loops over globals of every cell type, after a string
// assignment (which the fast form does not take) and around a call of a
// procedure that does not take it either and changes the globals the loop
// works on: the main block comes back to the fast form at the loops.
#define KS_MAIN_GLOBALS                                                                                  \
    "var Gs: string; Bt: Byte; Sh: ShortInt; Wd: Word; Sm: SmallInt; Cd: Cardinal; Q: Int64; F: Boolean;\n" \
    "  C: Char; Sg: Single; D: Double; i, j: Integer;\n"                                               \
    "procedure Change; begin Gs := Gs + 'y'; Q := Q + Length(Gs); Bt := Bt xor 3; end;\n"             \
    "begin Gs := 'ab'; Bt := 1; Sh := -5; Wd := 7; Sm := 300; Cd := 5; Q := 3; F := False; C := 'a';\n"  \
    "  Sg := 0.5; D := 1.25; R := 0;\n"                                                                 \
    "  for i := 1 to 60 do begin Bt := Bt * 3 + i; Sh := Sh + Bt; Wd := Wd * 5 + Sm; Sm := Sm - i * 7;\n" \
    "    Cd := Cd * 7 + Wd; Q := Q * 3 mod 1000003 + Cd mod 11; F := not F; if F then C := 'z' else C := 'b';\n" \
    "    Sg := Sg * 0.5 + 1; D := D * 0.75 + Sg; end;\n"                                                  \
    "  Gs := Gs + IntToStr(Q);\n"                                                                       \
    "  for i := 1 to 20 do begin Change; for j := 1 to 25 do begin Q := (Q * 5 + Bt + j) mod 10007;\n"    \
    "      Bt := Bt + 1; end; end;\n"                                                                    \
    "  R := Bt + Sh + Wd + Sm + Cd mod 1000 + Q mod 1000 + Ord(C) + Trunc(Sg * 100) + Trunc(D) mod 1000\n" \
    "    + Length(Gs); if F then R := R + 1;\n"                                                          \
    "end."

const Case kCases[] = {
    // The main block: its loops over globals (and the procedures it calls).
    {"MainBlockLoopsOverGlobalsOfEveryCellType", KS_MAIN_GLOBALS, Form::Partial, true, 0, true},
    {"MainBlockLoopCallsASimpleFunctionThatFails",
     "var Q: Int64; i: Integer;\n"
     "function F(x: Integer): Integer; begin Result := 100 div x; end;\n"
     "begin Q := 0; R := 1; for i := 40 downto -1 do Q := Q + F(i - 5) + i; R := Q; end.",
     Form::Partial, false, 0, true},
    {"MainBlockLoopDividesAnInt64ByZero",
     "var Q, Z: Int64; i: Integer;\n"
     "begin Q := 1; Z := 70; R := 0; for i := 1 to 200 do begin Q := Q * 7 mod Z + i; Z := Z - 1; end; R := Q; end.",
     Form::Partial, false, 0, true},
    {"MainBlockLoopIndexesPastTheEnd",
     "var Q: Int64; i: Integer;\n"
     "begin Q := 0; for i := 0 to 200 do begin Q := Q + I64[G] + i; I64[G] := Q mod 1000; G := i div 20; end;\n"
     "  R := Q; end.",
     Form::Partial, false, 0, true},
    {"MainBlockLoopRunsOutOfSteps",
     "var Q: Int64; D: Double; i: Integer;\n"
     "begin Q := 0; D := 0; for i := 1 to 100000 do begin Q := Q + i; D := D + 0.5; end; R := Q; end.",
     Form::Partial, false, 5000, true},
    // A loop of LongInt globals and constants alone runs in the ordinary
    // loop's own forms for them.
    {"MainBlockLoopOfLongIntGlobalsAlone",
     "var i, s: Integer;\n"
     "begin s := 0; for i := 1 to 300 do s := (s * 31 + i) mod 1000003; G := 0;\n"
     "  while G < 500 do begin G := G + 3; s := s - G; end; R := s; end.",
     Form::Ordinary, true},
    // Elements of global static arrays of each plain scalar, by a cell.
    {"ElementsOfEveryWidthWrapAtTheirOwn",
     "procedure P; var i: Integer; begin\n"
     "  for i := 0 to 7 do begin B8[i] := i * 100; S8[i] := i * 50; W16[i] := i * 20000; S16[i] := i * 10000;\n"
     "    U32[i] := i * 1000000000; I64[i] := i * 3000000000; I64[i] := I64[i] * I64[i]; end;\n"
     "  R := 0;\n"
     "  for i := 0 to 7 do R := R + B8[i] + S8[i] + W16[i] + S16[i] + U32[i] mod 1000 + I64[i] mod 1000003;\n"
     "end;\nbegin P end.",
     Form::Simple, true},
    {"ConstantAndGlobalIndexes",
     "procedure P; begin G := 3; I32[G] := 5; I32[2] := I32[G] * 2; Flags[G] := I32[2] > 9; Cs[G] := 'q';\n"
     "  if Flags[3] and (Cs[3] = 'q') then R := I32[2] + B8[G] else R := -1; end;\nbegin P end.",
     Form::Simple, true},
    {"AnIndexPastTheEndByACell",
     "procedure P; var i: Integer; begin R := 1; for i := 0 to 8 do I32[i] := i; R := 2; end;\nbegin P end.",
     Form::Simple, false},
    {"ANegativeIndexByAGlobal",
     "procedure P; begin G := -1; R := 3; R := S16[G]; end;\nbegin P end.", Form::Simple, false},
    // An index the compiler computes: a reference to the array, then to the element.
    {"ComputedIndexesSortInPlace",
     "procedure P; var i, j, t: Integer; go: Boolean; begin\n"
     "  for i := 0 to 7 do I32[i] := (i * 5 + 3) mod 8;\n"
     "  for i := 1 to 7 do begin t := I32[i]; j := i - 1; go := True;\n"
     "    while go do if j < 0 then go := False\n"
     "      else if I32[j] > t then begin I32[j + 1] := I32[j]; j := j - 1; end else go := False;\n"
     "    I32[j + 1] := t; end;\n"
     "  R := 0; for i := 0 to 7 do R := R * 10 + I32[i]; end;\nbegin P end.",
     Form::Simple, true},
    {"AComputedIndexPastTheEnd",
     "procedure P; var i: Integer; begin for i := 0 to 7 do I64[i + 1] := I64[i] + i; R := 1; end;\nbegin P end.",
     Form::Simple, false},
    {"RowsOfATwoDimensionalArray",
     "procedure P; var i, j: Integer; begin for i := 0 to 3 do for j := 0 to 3 do Grid[i][j] := i * 4 + j;\n"
     "  R := Grid[3][2] + Grid[1][0] * 100; end;\nbegin P end.",
     Form::Simple, true},
    {"AnInnerIndexPastTheEnd",
     "procedure P; var i: Integer; begin R := 0; for i := 0 to 4 do R := R + Grid[1][i]; end;\nbegin P end.",
     Form::Simple, false},
    // Cells of each type, with the destination's wrap.
    {"CellsOfEveryIntegerWidth",
     "procedure P; var i: Integer; b: Byte; s: ShortInt; w: Word; si: SmallInt; c: Cardinal; q: Int64; begin\n"
     "  b := 1; s := 1; w := 1; si := 1; c := 1; q := 1;\n"
     "  for i := 1 to 300 do begin b := b + 7; s := s - 5; w := w * 3 + 1; si := si + 1000; c := c * 7;\n"
     "    q := q * 5 + i; s := -s; end;\n"
     "  for b := 250 downto 3 do w := w + b; for s := -100 to 100 do si := si - s * 3;\n"
     "  R := b + s + w + si + c mod 1000 + q mod 100003; end;\nbegin P end.",
     Form::Simple, true},
    {"Int64DivisionModAndComparisons",
     "procedure P; var i: Integer; x, y: Int64; begin x := 1; for i := 1 to 40 do x := x * 3;\n"
     "  y := 0; while x > 1000 do begin x := x div 7; y := y + x mod 11; end;\n"
     "  if (x <> 0) and (y >= i) then R := x + y else R := -1; end;\nbegin P end.",
     Form::Simple, true},
    {"AnInt64DivisionByZero",
     "procedure P; var x, y: Int64; i: Integer; begin x := 5; y := 3; for i := 1 to 3 do y := y - 1;\n"
     "  R := 1; x := x div y; R := 2; end;\nbegin P end.",
     Form::Simple, false},
    {"DoubleCellsAsMandelDoes",
     "procedure P; var i, n: Integer; x, y, xt, c: Double; begin n := 0;\n"
     "  for i := 0 to 40 do begin c := i * 0.05 - 1.5; x := 0; y := 0;\n"
     "    while (n < 100000) and (x * x + y * y <= 4) do begin xt := x * x - y * y + c; y := 2 * x * y + 0.25;\n"
     "      x := xt; n := n + 1; end; end;\n"
     "  R := n; end;\nbegin P end.",
     Form::Simple, true},
    {"ADoubleThatIsNoLongerFinite",
     "procedure P; var i: Integer; d: Double; begin d := 1e300; R := 1; for i := 1 to 5 do d := d * 1e10;\n"
     "  R := 2; end;\nbegin P end.",
     Form::Simple, false},
    {"ADoubleProductThatIsNoLongerFinite",
     "procedure P; var i: Integer; x, t: Double; begin x := 1e10; R := 0;\n"
     "  for i := 1 to 40 do begin if x * x + 1 > 1e200 then R := R + 100; t := x * x; x := t; R := R + 1; end; end;\n"
     "begin P end.",
     Form::Simple, false},
    {"AnElementPastTheEndReadIntoANewCell",
     "procedure P; var i: Integer; begin R := 0; for i := 0 to 7 do Flags[i] := i mod 2 = 0;\n"
     "  for i := 0 to 8 do if not Flags[i] then R := R + 1; end;\nbegin P end.",
     Form::Simple, false},
    {"SingleCellsAndAnExtendedGlobal",
     "procedure P; var i: Integer; f: Single; begin f := 1.5; E := 0;\n"
     "  for i := 1 to 20 do begin f := f * 1.25; E := E + f; if E > 1000 then R := i; end; end;\nbegin P end.",
     Form::Simple, true},
    {"CharAndBooleanCells",
     "procedure P; var i, n: Integer; c: Char; ok: Boolean; begin c := 'b';\n"
     "  for i := 0 to 7 do begin Cs[i] := 'a'; Flags[i] := i mod 3 = 0; end; Cs[5] := c; n := 0;\n"
     "  for i := 0 to 7 do begin ok := not Flags[i]; if ok and (Cs[i] < c) then n := n + 1 + i; end;\n"
     "  R := n; end;\nbegin P end.",
     Form::Simple, true},
    // What the fast form does not take hands over; the loops before it ran fast.
    {"ALoopThenAHostCall",
     "procedure P; var i, t: Integer; begin t := 0; for i := 1 to 1000 do t := t + i mod 7;\n"
     "  R := Length(IntToStr(t)) * 100000 + t; end;\nbegin P end.",
     Form::Partial, true},
    {"AnExtendedLocalIsNotACell",
     "procedure P; var i: Integer; x: Extended; begin x := 0; for i := 1 to 10 do x := x + i; R := 1; end;\n"
     "begin P end.",
     Form::Ordinary, true},
    // Limits inside the fast form: the step budget, the call depth.
    {"TheBudgetEndsInsideAFastLoop",
     "procedure P; var i: Integer; q: Int64; begin q := 0; for i := 0 to 1000000 do begin\n"
     "  q := q + I64[i mod 8] + i; I64[i mod 8] := q mod 1000; B8[i mod 8] := i; end; R := q; end;\nbegin P end.",
     Form::Simple, false, 5000},
    {"TheBudgetEndsInACallFromTheFastForm",
     "procedure Q(n: Integer); var d: Double; begin d := n; d := d * 0.5; I32[n mod 8] := n; end;\n"
     "procedure P; var i: Integer; begin for i := 0 to 100000 do Q(i); R := 1; end;\nbegin P end.",
     Form::Simple, false, 3001},
    // var arguments: references to the caller's locals and to a global.
    {"VarArgumentsOfLocalsAndAGlobal",
     "procedure Swap(var a, b: Integer); var t: Integer; begin t := a; a := b; b := t; end;\n"
     "procedure P; var i, x, y: Integer; begin x := 1; y := 2; G := 5;\n"
     "  for i := 1 to 101 do begin Swap(x, y); x := x + i; Swap(G, y); end; R := x * 1000 + y + G; end;\n"
     "begin P end.",
     Form::Simple, true},
    {"TheBudgetEndsInACalleeOfVarArguments",
     "procedure Swap(var a, b: Integer); var t: Integer; begin t := a; while t > 0 do t := t - 1; a := b; b := t;\n"
     "end;\nprocedure P; var i, x, y: Integer; begin x := 30; y := 40;\n"
     "  for i := 1 to 1000 do begin Swap(x, y); x := x + i; end; R := x; end;\nbegin P end.",
     Form::Simple, false, 2500},
    {"DeepRecursionReachesTheLimit",
     "procedure P(n: Integer); var q: Int64; w: Word; begin q := n; w := n; I64[n mod 8] := q * q;\n"
     "  W16[n mod 8] := w; R := n; P(n + 1); end;\nbegin P(0) end.",
     Form::Simple, false},
    {"QueensBacktracking",
     "var Cols: array[0..5] of Boolean; Up, Down: array[0..10] of Boolean;\n"
     "procedure P(row: Integer); var c: Integer; begin if row = 6 then begin R := R + 1; exit; end;\n"
     "  for c := 0 to 5 do if not Cols[c] and not Up[row + c] and not Down[row - c + 5] then begin\n"
     "    Cols[c] := True; Up[row + c] := True; Down[row - c + 5] := True; P(row + 1);\n"
     "    Cols[c] := False; Up[row + c] := False; Down[row - c + 5] := False; end; end;\n"
     "begin R := 0; P(0) end.",
     Form::Simple, true},
    // Integers of each width in place: + - * and or xor at the destination's
    // width, the other operations by the general rules.
    {"NarrowCalculationsWrapInPlace",
     "procedure P; var i: Integer; b: Byte; s: ShortInt; w: Word; c: Cardinal; q: Int64; begin\n"
     "  b := 7; s := 5; w := 9; c := 3; q := 11;\n"
     "  for i := 0 to 7 do begin B8[i] := i * 37; B8[i] := B8[i] + 250; B8[i] := B8[i] xor i; S8[i] := i * 20;\n"
     "    S8[i] := S8[i] * 3; W16[i] := W16[i] - i; U32[i] := U32[i] or i * 3; I64[i] := i; I64[i] := I64[i] and 5; end;\n"
     "  for i := 1 to 40 do begin b := b * 3 + i; s := s + b; w := w * 7 - s; c := c * 5 + w;\n"
     "    q := q xor (q shl 3); b := b shr 1; w := w shl 2; s := s div 3; c := c mod 100000 + 1; end;\n"
     "  R := b + s + w + c mod 1000 + q mod 1000;\n"
     "  for i := 0 to 7 do R := R + B8[i] + S8[i] + W16[i] + U32[i] + I64[i]; end;\n"
     "begin P end.",
     Form::Simple, true},
    {"BooleansAndCharsInArrays",
     "procedure P; var i, n: Integer; ok: Boolean; c: Char; begin n := 0; c := 'd';\n"
     "  for i := 0 to 7 do begin Flags[i] := (i mod 3 = 0) or (i = 5); if i < 4 then Cs[i] := 'a' else Cs[i] := 'k'; end;\n"
     "  for i := 0 to 7 do begin ok := not Flags[i] and (Cs[i] <= c) or (Cs[i] = 'k') and Flags[i];\n"
     "    if ok then n := n * 3 + i else n := n + 1; if not ok and (Cs[7 - i] > c) then n := n - 2; end;\n"
     "  R := n; end;\nbegin P end.",
     Form::Simple, true},
    // Parameters and results of every cell type.
    {"ADoubleFunctionPerPoint",
     KS_DIGITS
     "function F(x: Double): Double; begin Result := x * x * x - 2 * x + 1; end;\n"
     "procedure P; var i, n: Integer; h, sum: Double; begin n := 200; h := 3.0 / n; sum := F(0) + F(n * h);\n"
     "  for i := 1 to n - 1 do if i mod 2 = 1 then sum := sum + 4 * F(i * h) else sum := sum + 2 * F(i * h);\n"
     "  R := Digits(sum * h / 3 * 1000000); end;\nbegin P end.",
     Form::Simple, true},
    {"ParametersAndResultsOfEveryCellType",
     KS_DIGITS
     "var D: Double; Q: Int64; C: Char;\n"
     "function AddW(a: Byte; b: ShortInt; c: Word; d: SmallInt): Cardinal;\n"
     "begin a := a + 200; b := b - 100; c := c * 3; d := d + 30000; Result := a + b + c + d; end;\n"
     "function Mix(q: Int64; ch: Char; f: Boolean; s: Single): Int64;\n"
     "begin if f and (ch > 'a') then Result := q * 3 + 7 else Result := q - 1; if s > 1.5 then Result := Result + 1; end;\n"
     "procedure Twice(var d: Double; var q: Int64; var c: Char);\n"
     "begin d := d * 2 + 0.5; q := q * 3 + 1; if c < 'z' then c := 'z' else c := 'b'; end;\n"
     "procedure P; var i: Integer; x: Double; y: Int64; k: Char; w: Cardinal; begin x := 1.25; y := 3; k := 'c';\n"
     "  R := 0; D := 0.25; Q := 2; C := 'a';\n"
     "  for i := 1 to 20 do begin w := AddW(i * 13, i - 7, i * 1000, i * 999); R := R + w mod 1000;\n"
     "    y := Mix(y mod 100000, k, i mod 2 = 0, i * 0.1); Twice(x, y, k); Twice(D, Q, C); R := R + y mod 97; end;\n"
     "  R := R + Digits(x / 1000) + Digits(D / 100000) mod 1000 + Q mod 1000; if C = 'b' then R := R + 1; end;\n"
     "begin P end.",
     Form::Simple, true},
    {"ADoubleResultThatIsNoLongerFinite",
     "function F(x: Double): Double; begin Result := x * 1e100; end;\n"
     "procedure P; var i: Integer; d: Double; begin d := 1; R := 1; for i := 1 to 5 do d := F(d); R := 2; end;\n"
     "begin P end.",
     Form::Simple, false},
    {"ADoubleDivisionByZeroInAFunction",
     "function F(x, y: Double): Double; begin Result := x / y; end;\n"
     "procedure P; var i: Integer; d: Double; begin d := 0; R := 1; for i := 3 downto 0 do d := d + F(i, i); R := 2;\n"
     "end;\nbegin P end.",
     Form::Simple, false},
    {"TheBudgetEndsInsideADoubleFunction",
     "function F(x: Double; n: Int64): Double; var k: Integer; begin Result := x; for k := 1 to n do Result := Result * 0.5 + k;\n"
     "end;\nprocedure P; var i: Integer; s: Double; begin s := 0; for i := 0 to 100000 do s := s + F(i, i mod 7);\n"
     "  R := 1; end;\nbegin P end.",
     Form::Simple, false, 4001},
    // Called from the ordinary loop with its arguments as entries: values,
    // a reference to a global, the result's reference.
    {"AFunctionOfDoublesFromTheOrdinaryLoop",
     KS_DIGITS
     "var Q: Int64; S: Double;\n"
     "function P(x: Double; var q: Int64; n: Word): Double; var i: Integer; begin Result := 0;\n"
     "  for i := 1 to n do begin Result := Result + x / i; q := q + i; end; end;\n"
     "begin Q := 5; S := P(2.5, Q, 300); R := Digits(S * 1000) + Q mod 1000; end.",
     Form::Simple, true},
    // Partial procedures: the call comes back after what the fast form does
    // not take, the frame's cells read again from the run stack.
    {"ComesBackInsideLoops", KS_PARTIAL_LOOPS, Form::Partial, true, 0, true},
    {"ComesBackAboveTheFramesString", KS_PARTIAL_STRING_LOCAL, Form::Partial, true, 0, true},
    {"AnErrorInTheLeftInstructionAboveTheFramesString",
     "procedure P; var s: string; i, j, a: Integer; c: Char; begin a := 0; s := 'abcdef';\n"
     "  for i := 1 to 20 do begin c := s[i];\n"
     "    for j := 1 to 30 do a := a + Ord(c) mod 5 + j; R := a; end; end;\n"
     "begin P end.",
     Form::Partial, false, 0, true},
    // An error in the left instruction once the call has come back: the
    // string's element out of range; then one in the fast part after it.
    {"AnErrorInTheLeftInstruction",
     "var Gs: string;\n"
     "procedure P; var i, j, a: Integer; c: Char; begin a := 0; Gs := 'abcdef';\n"
     "  for i := 1 to 20 do begin c := Gs[i];\n"
     "    for j := 1 to 30 do a := a + Ord(c) mod 5 + j; R := a; end; end;\n"
     "begin P end.",
     Form::Partial, false, 0, true},
    {"AnErrorInTheFastPartAfterComingBack",
     "var Gs: string;\n"
     "procedure P; var i, j, a: Integer; begin a := 0;\n"
     "  for i := 1 to 20 do begin Gs := IntToStr(i);\n"
     "    for j := 1 to 30 do a := a + j div (7 - i); R := a; end; end;\n"
     "begin P end.",
     Form::Partial, false, 0, true},
    // Recursion through a partial procedure, with LongInt and var
    // parameters: the calls come back after the host call and after the
    // call that recursed (its callee went on in the ordinary loop).
    {"RecursionThroughAPartialProcedure",
     "var Gs: string;\n"
     "procedure P(n: Integer; var acc: Integer); var j, k: Integer; begin Gs := IntToStr(n); k := n;\n"
     "  for j := 1 to 30 do k := (k * 5 + j) mod 977;\n"
     "  acc := acc + k;\n"
     "  if n > 0 then P(n - 1, acc);\n"
     "  for j := 1 to 30 do acc := (acc + j * n) mod 100003;\n"
     "  R := acc + Length(Gs); end;\n"
     "var t: Integer;\n"
     "begin t := 1; P(12, t) end.",
     Form::Partial, true, 0, true},
    {"RecursionReachesTheCallLimit",
     "var Gs: string;\n"
     "procedure P(n: Integer); var j, k: Integer; begin Gs := IntToStr(n); k := n;\n"
     "  for j := 1 to 3 do k := (k * 5 + j) mod 977;\n"
     "  R := k; P(n + 1); end;\n"
     "begin P(0) end.",
     Form::Partial, false, 0, true},
    // A reference cell (the var argument pushed before the string's length
    // is had) read again at the way back.
    {"AReferenceCellReadAgain",
     "var Gs: string;\n"
     "procedure Q(var x: Integer; n: Integer); begin x := x + n; end;\n"
     "procedure P; var i, j, a: Integer; begin a := 0; Gs := 'abc';\n"
     "  for i := 1 to 20 do begin Q(a, Length(Gs));\n"
     "    for j := 1 to 30 do a := (a * 3 + j) mod 10007; end; R := a; end;\n"
     "begin P end.",
     Form::Partial, true, 0, true},
};

// Dynamic arrays and records: globals set up by Fill (SetArrayLength hands
// over), elements and fields in operands and in the compiler's chains.
#define KS_DYN_GLOBALS                                                                                   \
    "type TRec = record b: Byte; s: ShortInt; w: Word; si: SmallInt; i: Integer; c: Cardinal; q: Int64;\n" \
    "  f: Single; d: Double; e: Extended; ch: Char; ok: Boolean; end;\n"                                 \
    "  TInts = array of Integer;\n"                                                                       \
    "var DB: array of Byte; DI, DJ: TInts; DQ: array of Int64; DD: array of Double; DC: array of Char;\n" \
    "  DF: array of Boolean; Rows: array of TInts; Rec: TRec; Recs: array[0..3] of TRec;\n"               \
    "  DRecs: array of TRec;\n"                                                                          \
    "procedure Fill(n: Integer); var k: Integer; begin SetArrayLength(DB, n); SetArrayLength(DI, n);\n"   \
    "  SetArrayLength(DQ, n); SetArrayLength(DD, n); SetArrayLength(DC, n); SetArrayLength(DF, n);\n"     \
    "  SetArrayLength(DRecs, n); SetArrayLength(DJ, 3); SetArrayLength(Rows, 4);\n"                         \
    "  for k := 0 to 3 do SetArrayLength(Rows[k], k + 2); end;\n"

const Case kDynCases[] = {
    {"DynamicElementsOfEveryWidth",
     KS_DYN_GLOBALS
     "procedure P; var i: Integer; begin for i := 0 to 7 do begin DB[i] := i * 70; DI[i] := DI[i] + i * i;\n"
     "  DQ[i] := i * 3000000000; DQ[i] := DQ[i] * DQ[i]; DD[i] := i * 0.75; DC[i] := Chr(65 + i);\n"
     "  DF[i] := i mod 3 = 0; end;\n"
     "  R := 0; for i := 0 to 7 do begin R := R + DB[i] + DI[i] + DQ[i] mod 100003;\n"
     "    if DD[i] * 4 > 9 then R := R + i; if DF[i] and (DC[i] > 'A') then R := R + Ord(DC[i]); end; end;\n"
     "begin Fill(8); P end.",
     Form::Simple, true},
    // The compiler's chain to an element by a computed index: quicksort.
    {"ComputedIndexesIntoADynamicArray",
     KS_DYN_GLOBALS
     "procedure Sort(lo, hi: Integer); var i, j, pivot, t: Integer; begin i := lo; j := hi;\n"
     "  pivot := DI[(lo + hi) div 2];\n"
     "  repeat while DI[i] < pivot do i := i + 1; while DI[j] > pivot do j := j - 1;\n"
     "    if i <= j then begin t := DI[i]; DI[i] := DI[j]; DI[j] := t; i := i + 1; j := j - 1; end;\n"
     "  until i > j; if lo < j then Sort(lo, j); if i < hi then Sort(i, hi); end;\n"
     "procedure P; var i: Integer; begin for i := 0 to 63 do DI[i] := (i * 37 + 11) mod 64;\n"
     "  Sort(0, 63); R := 0; for i := 1 to 63 do if DI[i - 1] + 1 = DI[i + 0] then R := R + 1; end;\n"
     "begin Fill(64); P end.",
     Form::Simple, true},
    {"AnEmptyDynamicArray",
     KS_DYN_GLOBALS "procedure P; var i: Integer; begin R := 1; for i := 0 to 3 do R := R + DI[i]; end;\n"
     "begin Fill(0); P end.",
     Form::Simple, false},
    {"ANilDynamicArray",
     KS_DYN_GLOBALS "procedure P; var i: Integer; begin R := 1; for i := 0 to 3 do DQ[i] := i; end;\nbegin P end.",
     Form::Simple, false},
    {"ADynamicIndexPastTheEnd",
     KS_DYN_GLOBALS "procedure P; var i: Integer; begin R := 0; for i := 0 to 8 do DD[i] := i; R := 1; end;\n"
     "begin Fill(8); P end.",
     Form::Simple, false},
    {"ANegativeDynamicIndex",
     KS_DYN_GLOBALS "procedure P; var i: Integer; begin R := 0; for i := 3 downto -1 do R := R + DB[i]; end;\n"
     "begin Fill(8); P end.",
     Form::Simple, false},
    {"AComputedDynamicIndexPastTheEnd",
     KS_DYN_GLOBALS "procedure P; var i: Integer; begin for i := 0 to 7 do DI[i + 1] := DI[i] + i; R := 1; end;\n"
     "begin Fill(8); P end.",
     Form::Simple, false},
    // The array resized, then reassigned, by a call the fast form hands over
    // for, between uses of its elements (and while the destination's chain
    // holds an element).
    {"ResizedByACallTheFormHandsOverFor",
     KS_DYN_GLOBALS
     "var N: Integer;\n"
     "function Grow(k: Integer): Integer; begin N := N + k; SetArrayLength(DI, N); Result := k; end;\n"
     "procedure P; var i, j: Integer; begin R := 0; N := 4;\n"
     "  for i := 1 to 6 do begin for j := 0 to N - 1 do DI[j] := DI[j] + j;\n"
     "    DI[i + 0] := Grow(i); for j := 0 to N - 1 do R := R + DI[j]; end; end;\n"
     "begin Fill(4); P end.",
     Form::Partial, true},
    {"ShrunkByACallWhileTheChainHoldsAnElement",
     KS_DYN_GLOBALS
     "function Cut(k: Integer): Integer; begin SetArrayLength(DI, 1); Result := k; end;\n"
     "procedure P; var i, j: Integer; begin R := 0; for j := 0 to 7 do DI[j] := j;\n"
     "  for i := 0 to 20 do R := R + DI[i mod 8]; DI[5 + i - i] := Cut(3); R := R + DI[5]; end;\n"
     "begin Fill(8); P end.",
     Form::Partial, false},
    {"ReassignedThroughAVarParameter",
     KS_DYN_GLOBALS
     "procedure Swap(var a, b: TInts); var t: TInts; begin t := a; a := b; b := t; end;\n"
     "procedure P; var i, j: Integer; begin R := 0; for j := 0 to 2 do DJ[j] := 100 * j;\n"
     "  for i := 1 to 4 do begin for j := 0 to 2 do R := R + DI[j] + j; Swap(DI, DJ); end; end;\n"
     "begin Fill(8); P end.",
     Form::Partial, true},
    // Arrays of arrays: a row of each length, then a nil one.
    {"RowsOfADynamicArrayOfArrays",
     KS_DYN_GLOBALS
     "procedure P; var r, c: Integer; begin for r := 0 to 3 do begin Rows[r][0] := 1; Rows[r][r + 1] := 1;\n"
     "  for c := 1 to r do Rows[r][c] := Rows[r - 1][c - 1] + Rows[r - 1][c]; end;\n"
     "  R := 0; for c := 0 to 4 do R := R * 10 + Rows[3][c]; end;\n"
     "begin Fill(1); P end.",
     Form::Simple, true},
    {"ARowPastItsEnd",
     KS_DYN_GLOBALS
     "procedure P; var r: Integer; begin R := 0; for r := 0 to 3 do R := R + Rows[r][3]; end;\n"
     "begin Fill(1); P end.",
     Form::Simple, false},
    {"ANilRow",
     KS_DYN_GLOBALS
     "procedure Clear; begin SetArrayLength(Rows[2], 0); end;\n"
     "procedure P; var r: Integer; begin R := 0; for r := 0 to 3 do R := R + Rows[r][0] + 1; end;\n"
     "begin Fill(1); Clear; P end.",
     Form::Simple, false},
    // Record fields of every cell type: a global record, static and dynamic
    // arrays of records.
    {"RecordFieldsOfEveryCellType",
     KS_DYN_GLOBALS
     "procedure P; var i: Integer; begin Rec.b := 250; Rec.s := -100; Rec.w := 65000; Rec.si := -30000;\n"
     "  Rec.i := 7; Rec.c := 4000000000; Rec.q := 1; Rec.f := 0.5; Rec.d := 0.25; Rec.e := 2; Rec.ch := 'a';\n"
     "  Rec.ok := False;\n"
     "  for i := 1 to 20 do begin Rec.b := Rec.b + 3; Rec.s := Rec.s - 7; Rec.w := Rec.w + 100;\n"
     "    Rec.si := Rec.si - 2000; Rec.c := Rec.c + 30000000; Rec.q := Rec.q * 3; Rec.f := Rec.f * 1.5;\n"
     "    Rec.d := Rec.d + Rec.f; Rec.e := Rec.e + 1; Rec.ok := not Rec.ok; if Rec.ok then Rec.i := Rec.i + i;\n"
     "    Recs[i mod 4].i := Recs[i mod 4].i + Rec.b; Recs[i mod 4].d := Recs[i mod 4].d + 0.5;\n"
     "    DRecs[i mod 8].q := DRecs[i mod 8].q + Rec.q; DRecs[i mod 8].ch := Rec.ch; DRecs[i mod 8].ok := Rec.ok;\n"
     "  end;\n"
     "  R := Rec.b + Rec.s + Rec.w + Rec.si + Rec.i + Rec.c mod 1000 + Rec.q mod 10007 + Recs[1].i\n"
     "    + DRecs[3].q mod 1000; if Rec.d > 1000 then R := R + 1; if Rec.e = 22 then R := R + 2;\n"
     "  if Recs[2].d = 2.5 then R := R + 4;\n"
     "  if DRecs[5].ok and (DRecs[5].ch = 'a') then R := R + 1; end;\n"
     "begin Fill(8); P end.",
     Form::Simple, true},
    {"ARecordOfADynamicArrayPastTheEnd",
     KS_DYN_GLOBALS "procedure P; var i: Integer; begin R := 0; for i := 0 to 8 do DRecs[i].i := i; end;\n"
     "begin Fill(8); P end.",
     Form::Simple, false},
    // Elements of dynamic arrays as var arguments: the callee's parameter
    // refers into the array's block.
    {"DynamicElementsAsVarArguments",
     KS_DYN_GLOBALS
     "procedure Add(var x: Integer; k: Integer); begin x := x + k; end;\n"
     "procedure Twice(var x: Integer); begin Add(x, x); end;\n"
     "procedure P; var i: Integer; begin for i := 0 to 7 do begin DI[i] := i; Twice(DI[i]); Add(DRecs[i].i, i);\n"
     "  Add(Rows[i mod 4][1], i); end; R := 0;\n"
     "  for i := 0 to 7 do R := R + DI[i] * 10 + DRecs[i].i + Rows[i mod 4][1]; end;\n"
     "begin Fill(8); P end.",
     Form::Simple, true},
    // The step budget ends inside: in a loop over dynamic elements, and in
    // a callee while the caller's chain holds an element of a dynamic array
    // (written to the run stack as the reference into its block).
    {"TheBudgetEndsInADynamicArrayLoop",
     KS_DYN_GLOBALS
     "procedure P; var i: Integer; begin R := 0; for i := 0 to 100000 do begin DI[i mod 8] := DI[(i + 3) mod 8] + i;\n"
     "  DRecs[i mod 8].d := DRecs[i mod 8].d + 1; R := R + Rows[i mod 4][1]; end; end;\n"
     "begin Fill(8); P end.",
     Form::Simple, false, 4001},
    {"TheBudgetEndsInACalleeWhileAnElementIsHeld",
     KS_DYN_GLOBALS
     "function F(k: Integer): Integer; var t: Integer; begin t := k; while t > 0 do t := t - 1; Result := k; end;\n"
     "procedure Add(var x: Integer; k: Integer); begin while k > 0 do begin x := x + 1; k := k - 1; end; end;\n"
     "procedure P; var i: Integer; begin R := 0;\n"
     "  for i := 0 to 1000 do begin DI[i mod 8 + 0] := F(i mod 50); Add(DRecs[i mod 8].i, 40);\n"
     "    R := R + DI[i mod 8]; end; end;\n"
     "begin Fill(8); P end.",
     Form::Simple, false, 2999},
    // Parameters of record, static array and dynamic array types, by
    // reference: fields and elements of what they refer to, passed on, and
    // given from the ordinary loop (a local record of its frame among them).
    {"RecordParametersByReference",
     KS_DYN_GLOBALS
     "procedure Step(var p: TRec; d: Integer); begin p.i := p.i + d; p.q := p.q * 2 + p.i; p.d := p.d + 0.5;\n"
     "  p.ok := not p.ok; p.b := p.b + 100; p.ch := Chr(Ord(p.ch) + 1); end;\n"
     "procedure Twice(var p: TRec; d: Integer); begin Step(p, d); Step(p, -d); end;\n"
     "procedure P; var i: Integer; begin Rec.ch := 'a'; for i := 0 to 9 do begin Twice(Rec, i); Step(Recs[i mod 4], i);\n"
     "  end; R := Rec.i + Rec.q mod 1000 + Rec.b + Ord(Rec.ch) + Recs[1].i + Recs[2].q;\n"
     "  if Rec.d = 10 then R := R + 1; if Rec.ok then R := R + 2; end;\n"
     "procedure Main; var mine: TRec; k: Integer; begin P; mine.ch := 'x';\n"
     "  for k := 1 to 3 do Step(mine, k); R := R * 10 + mine.i + Ord(mine.ch); end;\n"
     "begin Fill(1); Main end.",
     Form::Simple, true},
    {"ArrayParametersByReference",
     KS_DYN_GLOBALS
     "type T8 = array[0..7] of Integer; var Q8: T8;\n"
     "procedure Bump(var a: TInts; n: Integer); var k: Integer; begin for k := 0 to n - 1 do a[k] := a[k] * 2 + k; end;\n"
     "procedure Bump8(var a: T8); var k: Integer; begin for k := 0 to 7 do a[k] := a[k] + k; end;\n"
     "procedure Pass(var a: TInts; n: Integer); begin Bump(a, n); end;\n"
     "procedure P; var i: Integer; begin for i := 1 to 5 do begin Bump(DI, 8); Pass(DJ, 3); Bump8(Q8); end;\n"
     "  R := DI[7] + DJ[2] * 1000 + Q8[7]; end;\n"
     "begin Fill(8); P end.",
     Form::Simple, true},
    {"AnArrayParameterIndexedPastItsEnd",
     KS_DYN_GLOBALS
     "procedure Bump(var a: TInts; n: Integer); var k: Integer; begin for k := 0 to n - 1 do a[k] := a[k] + k; end;\n"
     "procedure P; begin R := 1; Bump(DI, 8); R := 2; Bump(DJ, 4); R := 3; end;\n"
     "begin Fill(8); P end.",
     Form::Simple, false},
    {"ANilArrayParameter",
     KS_DYN_GLOBALS
     "var Empty: TInts;\n"
     "procedure Bump(var a: TInts; n: Integer); var k: Integer; begin for k := 0 to n - 1 do a[k] := a[k] + k; end;\n"
     "procedure P; begin R := 1; Bump(DI, 8); R := 2; Bump(Empty, 1); R := 3; end;\n"
     "begin Fill(8); P end.",
     Form::Simple, false},
    // A record in a dynamic array's block given by reference: the call
    // hands over, and the callee (given a reference into a block) runs in
    // the ordinary loop.
    {"ARecordOfADynamicArrayByReference",
     KS_DYN_GLOBALS
     "procedure Step(var p: TRec; d: Integer); var k: Integer; begin for k := 1 to d do p.i := p.i + k; end;\n"
     "procedure P; var i: Integer; begin for i := 0 to 20 do Step(DRecs[i mod 8], i); R := DRecs[3].i; end;\n"
     "begin Fill(8); P end.",
     Form::Ordinary, true},
    // The budget ends in a callee while a cell holds a field of what a
    // parameter refers to (a local record of a frame of the ordinary loop).
    {"TheBudgetEndsWhileAFieldOfAParameterIsHeld",
     KS_DYN_GLOBALS
     "function F(k: Integer): Integer; var t: Integer; begin t := k; while t > 0 do t := t - 1; Result := k; end;\n"
     "procedure Step(var p: TRec; d: Integer); var k: Integer; begin for k := 1 to d do p.i := p.i + F(k); end;\n"
     "procedure P; var mine: TRec; k: Integer; begin for k := 1 to 200 do Step(mine, 30); R := mine.i; end;\n"
     "begin P end.",
     Form::Ordinary, false, 3500},
};

class KsFastForm : public ::testing::TestWithParam<Case> {};

TEST_P(KsFastForm, EndsAsTheGeneralRulesEnd) {
    const Case& c = GetParam();
    const TRun fast = RunProgram(c.Source, false, c.Budget);
    const TRun single = RunProgram(c.Source, true, c.Budget);
    EXPECT_EQ(fast.Outcome, single.Outcome);
    EXPECT_EQ(fast.Outcome.Ok, c.Ok) << fast.Outcome;
    if (!c.Ok) {
        EXPECT_FALSE(fast.Outcome.Text.empty());
    }
    EXPECT_EQ(int(fast.Taken), int(c.Taken));
    if (c.Back) {
        EXPECT_GT(fast.Comebacks, 0u);
    }
}

// The step budget spent at every few steps of a partial procedure's run:
// it ends in the fast part, in the ordinary loop and at the ways between.
TEST(KsFastFormBudget, EndsAsTheGeneralRulesEndOnEitherSideOfTheWayBack) {
    for (const char* source : {KS_PARTIAL_LOOPS, KS_PARTIAL_STRING_LOCAL, KS_MAIN_GLOBALS}) {
        bool ended = false;
        for (std::uint64_t budget = 40; budget < 1600; budget += 37) {
            const TRun fast = RunProgram(source, false, budget);
            const TRun single = RunProgram(source, true, budget);
            EXPECT_EQ(fast.Outcome, single.Outcome) << "budget " << budget << "\n" << source;
            ended = ended || !fast.Outcome.Ok;
        }
        EXPECT_TRUE(ended) << source;
    }
}

// The step budget spent at many points of the dynamic array and record
// cases that end by it: the frames are written to the run stack with cells
// that hold elements of blocks and fields of what parameters refer to.
TEST(KsFastFormBudget, EndsAsTheGeneralRulesEndWhileElementsAndFieldsAreHeld) {
    for (const Case& c : kDynCases) {
        if (!c.Budget) continue;
        for (std::uint64_t budget = 100; budget < 6000; budget += 331) {
            const TRun fast = RunProgram(c.Source, false, budget);
            const TRun single = RunProgram(c.Source, true, budget);
            EXPECT_EQ(fast.Outcome, single.Outcome) << c.Name << " budget " << budget;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, KsFastForm, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });
INSTANTIATE_TEST_SUITE_P(DynamicArraysAndRecords, KsFastForm, ::testing::ValuesIn(kDynCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Runs of the compiler's usual instructions the fast form takes as one: a
// new cell written by the next instruction, "t := x op y" at every integer
// width and for Int64, an element read or written where a reference chain
// ends, a condition compared and branched on for every pair of types. Each
// fault falls inside such a run (in its first, last or only operand), and
// every case also runs under each budget from 1 up (below).
const Case kFolds[] = {
    {"FoldedCalculationsAtEveryWidth",
     "procedure P; var i: Integer; b: Byte; s: ShortInt; w: Word; c: Cardinal; q: Int64; begin R := 0; b := 1;\n"
     "  w := 1; c := 1; q := 1;\n"
     "  for i := 0 to 7 do begin B8[i] := i * 40; W16[i] := i * 9000; I64[i] := i * 5000000000; S8[i] := i * 30; end;\n"
     "  for i := 0 to 7 do begin b := B8[i] + i; s := S8[i] - b; w := W16[i] * 7 + w; c := U32[i] xor c + 3;\n"
     "    q := I64[i] * 3 + q; q := q * q - I64[7 - i]; b := 200 + B8[i]; U32[i] := c * 5 - i;\n"
     "    R := R + b + s + w + c mod 1000 + q mod 10007; end; end;\n"
     "begin P end.",
     Form::Simple, true},
    {"AFoldedCalculationsLeftElementPastTheEnd",
     "procedure P; var i: Integer; b: Byte; begin R := 0; for i := 0 to 8 do begin b := B8[i] + i; R := R + b; end;\n"
     "end;\nbegin P end.",
     Form::Simple, false},
    {"AFoldedCalculationsRightElementPastTheEnd",
     "procedure P; var i: Integer; q: Int64; begin R := 0; q := 5;\n"
     "  for i := 0 to 7 do begin q := q * 3 + I64[i + 1]; R := R + 1; end; end;\nbegin P end.",
     Form::Simple, false},
    {"ElementsInPlaceByComputedIndexes",
     "procedure P; var i, j: Integer; c: Char; ok: Boolean; begin R := 0; c := 'c';\n"
     "  for i := 0 to 7 do begin Flags[i] := i mod 3 = 1; Cs[i] := Chr(Ord('a') + i); W16[i] := i * 1000; end;\n"
     "  for i := 0 to 3 do for j := 0 to 3 do Grid[i][j] := i * 10 + j;\n"
     "  for i := 0 to 6 do begin ok := not Flags[i + 1] and not Flags[7 - i]; if ok then R := R + Grid[i div 2][3 - i div 2];\n"
     "    W16[i + 1] := W16[i + 1] + W16[i]; Cs[7 - i] := c; if Cs[i + 1] > c then R := R * 3 + W16[i + 1] mod 100;\n"
     "    I64[i + 1] := I64[i] * 5 + Grid[3 - i div 2][i div 2]; end;\n"
     "  R := R + I64[7] mod 1000; end;\nbegin P end.",
     Form::Simple, true},
    {"AnElementReadInPlacePastTheEnd",
     "procedure P; var i: Integer; begin R := 0; for i := 0 to 7 do if not Flags[i + 1] then R := R + 1; end;\n"
     "begin P end.",
     Form::Simple, false},
    {"AnElementWrittenInPlacePastTheEnd",
     "procedure P; var i: Integer; begin R := 0; for i := 0 to 7 do begin Cs[7 - i * 2] := 'x'; R := R + 1; end;\n"
     "end;\nbegin P end.",
     Form::Simple, false},
    {"AnInnerElementInPlacePastTheEnd",
     "procedure P; var i: Integer; begin R := 0; for i := 0 to 3 do R := R + Grid[i][i + 1]; end;\nbegin P end.",
     Form::Simple, false},
    {"Int64CalculationsOfNarrowerIntegers",
     "procedure P; var i: Integer; b: Byte; s: SmallInt; q, t: Int64; begin R := 0; q := 3; s := -7;\n"
     "  for i := 0 to 7 do begin b := i * 37; t := 3 * q; q := t + b; t := q mod 1000003 - s; q := t div 3 + i;\n"
     "    t := s * q; R := R + t mod 10007; if q mod 2 = 0 then R := R + 1; end; end;\nbegin P end.",
     Form::Simple, true},
    {"AFoldedInt64DivisionByZero",
     "procedure P; var i: Integer; q, t: Int64; begin R := 0; q := 100;\n"
     "  for i := 0 to 7 do begin G := 5 - i; t := q div G; R := R + t; end; end;\nbegin P end.",
     Form::Simple, false},
    {"AFoldedInt64QuotientThatOverflows",
     "procedure P; var i: Integer; q, t, m: Int64; begin R := 0; m := 1; for i := 1 to 63 do m := m * 2;\n"
     "  q := 1; for i := 0 to 3 do begin t := m div q; q := q - 2; R := R + 1; end; end;\n"
     "begin P end.",
     Form::Simple, false},
    {"AFoldedRemainderByZeroInACondition",
     "procedure P; var i: Integer; q: Int64; begin R := 0; q := 9;\n"
     "  for i := 0 to 7 do if q mod (3 - i) = 0 then R := R + 1 else R := R + 10; end;\nbegin P end.",
     Form::Simple, false},
    {"ConditionsOnEveryPairOfTypes",
     "procedure P; var i, n: Integer; q: Int64; d, h: Double; c: Char; b: Byte; begin R := 0; q := 1; d := 0.5;\n"
     "  h := 0; c := 'b'; n := 0; b := 3;\n"
     "  for i := 0 to 7 do begin I64[i] := i * 3000000000; Cs[i] := Chr(Ord('a') + i); end;\n"
     "  for i := 0 to 7 do begin if q > I64[i] then R := R + 1; if I64[7 - i] <= q * 2 then R := R + 10;\n"
     "    h := h + 0.75; if d < h then R := R + 100; if Cs[i] >= c then R := R + 1000; q := q * 3 + i;\n"
     "    if b <> B8[i] then b := b + 1; while q > 100000 do q := q div 7; while d < i do d := d * 2;\n"
     "    n := n + 1; end;\n"
     "  R := R + q mod 1000 + n + b; end;\nbegin P end.",
     Form::Simple, true},
    {"AConditionsElementPastTheEnd",
     "procedure P; var i: Integer; q: Int64; begin R := 0; q := 7;\n"
     "  for i := 0 to 7 do if I64[i + 1] <= q then R := R + 1; end;\nbegin P end.",
     Form::Simple, false},
    {"ALoopsConditionOnAnElementPastTheEnd",
     "procedure P; var i: Integer; q: Int64; begin R := 0; q := 0; i := 0; while q >= I64[i] do begin\n"
     "  I64[i] := 3; i := i + 1; R := R + 1; end; end;\nbegin P end.",
     Form::Simple, false},
};

INSTANTIATE_TEST_SUITE_P(Folds, KsFastForm, ::testing::ValuesIn(kFolds),
                         [](const auto& info) { return std::string(info.param.Name); });

// The step budget falling at every step of each run above: each ends as the
// general rules end, wherever the budget stops it.
TEST(KsFastFormBudget, EndsAsTheGeneralRulesEndAtEveryStepOfTheFoldedRuns) {
    for (const Case& c : kFolds) {
        const TFusedOutcome free = RunProgram(c.Source, false, 0).Outcome;
        std::uint64_t budget = 1;
        for (; budget < 1000; ++budget) {
            const TRun fast = RunProgram(c.Source, false, budget);
            const TRun single = RunProgram(c.Source, true, budget);
            EXPECT_EQ(fast.Outcome, single.Outcome) << c.Name << " budget " << budget;
            if (fast.Outcome.Kind == free.Kind && fast.Outcome.Text == free.Text && fast.Outcome.R == free.R) break;
        }
        EXPECT_LT(budget, 1000u) << c.Name << ": the budget never let it end as it does without one";
    }
}

}  // namespace
}  // namespace korvex::ks::testing
