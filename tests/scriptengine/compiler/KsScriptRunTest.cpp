// Scripts from source to their output: every statement, the operator
// families, the call forms and the faults the compiler mends, run in-process
// through the script runner (with and without the instruction hook) and
// again through kscc; after each run the main block returned with nothing
// left on the run stack.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/scriptengine/compiler/KsScriptFixtures.h"
#include "tests/support/ToolRunner.h"

namespace korvex::ks::testing {
namespace {

struct RunCase {
    const char* Name;
    const char* Source;
    const char* Out;
    const char* Err = "";
    int Exit = 0;
    std::uint32_t StackLeft = 0;   // an "exit" inside a loop leaves the loop's flag for OP_RETURN to pop
};

// Declarations every case may use.
const char* const kPrelude =
    "var i, j, k, n: Integer; b: Byte; w: Word; sh: ShortInt; c: Cardinal; i64: Int64;\n"
    "  d: Double; e: Extended; s, t: string; ch: Char; ok: Boolean;\n"
    "procedure Say(v: Integer); begin Writeln(IntToStr(v)); end;\n"
    // Every global is used somewhere, so that no case gets hints for them.
    "procedure UseAll; begin i := j + k + n + b + w + sh + c + i64; d := e; s := t + ch; ok := True; end;\n";

std::string Script(const RunCase& k) { return std::string(kPrelude) + k.Source; }

class KsScriptRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(KsScriptRun, InProcess) {
    const RunCase& k = GetParam();
    const TKsScriptResult r = RunScript(Script(k), {"alpha", "beta"});
    EXPECT_EQ(r.Out, k.Out);
    EXPECT_EQ(r.Err, k.Err);
    EXPECT_EQ(r.ExitCode, k.Exit);
    if (r.ExitCode == KSCC_EXIT_DONE) {
        EXPECT_EQ(r.RunStackLeft, k.StackLeft);
    }
}

// Without the instruction hook the executor runs its fused sequences (loop
// tests and steps, conditions, call sequences): the same output.
TEST_P(KsScriptRun, FusedSequences) {
    const RunCase& k = GetParam();
    const TKsScriptResult r = RunScript(Script(k), {"alpha", "beta"}, 0, true);
    EXPECT_EQ(r.Out, k.Out);
    EXPECT_EQ(r.Err, k.Err);
    EXPECT_EQ(r.ExitCode, k.Exit);
}

TEST_P(KsScriptRun, ThroughKscc) {
    const RunCase& k = GetParam();
    char tmpl[] = "/tmp/ks_run_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string file = dir + "/script.pas";
    std::ofstream(file, std::ios::binary) << Script(k);
    const testsupport::ToolResult r = testsupport::RunTool(KSCC_PATH, {file, "alpha", "beta"});
    std::filesystem::remove_all(dir);
    // ParamStr(0) is the file the tool was given.
    std::string out = k.Out;
    for (std::size_t at = 0; (at = out.find("script.pas", at)) != std::string::npos; at += file.size())
        out.replace(at, 10, file);
    EXPECT_EQ(r.Out, out);
    EXPECT_EQ(r.Err, k.Err);
    EXPECT_EQ(r.ExitCode, k.Exit);
}

INSTANTIATE_TEST_SUITE_P(
    Statements, KsScriptRun,
    ::testing::Values(
        RunCase{"IfElseAndNesting",
                "begin i := 2;\n"
                "  if i = 1 then Say(1) else if i = 2 then Say(2) else Say(3);\n"
                "  if i > 0 then if i > 5 then Say(5) else Say(4);\n"
                "  if i > 0 then while i < 4 do i := i + 1 else Say(0);\n"
                "  Say(i) end.",
                "2\n4\n4\n"},
        RunCase{"CaseBranches",
                "begin for i := 0 to 4 do case i of 1, 2: Say(12) 3: Say(3) else Say(-1) end;\n"
                "  s := 'b'; case s of 'a': Say(1); 'b': Say(2); end;\n"
                "  j := 5; case j * 2 of j + 5: Say(10); 11: Say(11); end end.",
                "-1\n12\n12\n3\n-1\n2\n10\n"},
        RunCase{"ForLoops",
                "begin n := 3; for i := 1 to n do begin n := 2; Say(i) end;\n"
                "  for i := 3 downto 1 do Say(i); Say(i);\n"
                "  for i := 1 to 0 do Say(99) end.",
                "1\n2\n3\n2\n1\n0\n"},
        RunCase{"ForLoopsChangingTheirEndAndCounter",
                "begin k := 0; n := 5; for i := 1 to n do begin if i = 2 then n := 3; k := k * 10 + i end; Say(k);\n"
                "  k := 0; for i := 1 to 10 do begin i := i + 1; k := k + 1 end; Say(k); Say(i);\n"
                "  k := 0; for i := 1 to 3 do for j := i downto 1 do k := k + j; Say(k);\n"
                "  k := 0; for i := 5 downto 1 do begin if i = 4 then continue; if i = 2 then break; k := k + i end; Say(k) end.",
                "123\n5\n11\n10\n8\n"},
        RunCase{"ForEndingAtTheTypesLastValue",
                "begin k := 0; for b := 250 to 255 do k := k + 1; Say(k); Say(b);\n"
                "  k := 0; for sh := -126 downto -128 do k := k + 1; Say(k);\n"
                "  k := 0; n := 65535; for w := 65534 to n do k := k + 1; Say(k);\n"
                "  k := 0; for i := 2147483646 to 2147483647 do k := k + 1; Say(k) end.",
                "6\n255\n3\n2\n2\n"},
        RunCase{"WhileRepeatBreakContinue",
                "begin i := 0; while True do begin i := i + 1; if i < 3 then continue; if i > 5 then break end; Say(i);\n"
                "  i := 0; repeat i := i + 1; if i = 2 then continue; if i = 4 then break until i > 9; Say(i);\n"
                "  k := 0; for i := 1 to 10 do begin if i mod 2 = 0 then continue; k := k + i end; Say(k) end.",
                "6\n4\n25\n"},
        RunCase{"BreakAndContinueOutOfCaseAndWith",
                "type TR = record v: Integer; end; var r: TR;\n"
                "begin r.v := 7; k := 0;\n"
                "  for i := 1 to 5 do begin case i of 2: continue; 4: case k of 1: break; end; end;\n"
                "    with r do if i = 3 then continue; k := k + i end; Say(k); Say(i) end.",
                "1\n4\n"},
        RunCase{"WithWorksOnACopyOfARecord",
                "type TR = record a, b: Integer; end; var r: TR;\n"
                "begin r.a := 1; r.b := 2; with r do begin a := 5; Say(a + b) end; Say(r.a) end.",
                "7\n1\n"},
        RunCase{"GotoAndLabels",
                "label Again, Done; begin i := 0;\n"
                "Again: i := i + 1; if i < 3 then goto Again; goto Done; Say(99);\n"
                "Done: Say(i) end.",
                "3\n"},
        RunCase{"ExitFromProcedureAndMain",
                "procedure P; begin Say(1); exit; Say(2) end;\n"
                "begin P; for i := 1 to 3 do if i = 2 then exit else Say(i * 10) end.",
                "1\n10\n", "", 0, 1},
        RunCase{"TryExceptFinally",
                "begin k := 0;\n"
                "  try i := 1 div k except Say(1) end;\n"
                "  try Say(2) finally Say(3) end;\n"
                "  try try i := 1 div k finally Say(4) end except Say(5) end;\n"
                "  try i := 1 div k except Say(6) finally Say(7) end;\n"
                "  try Say(8) finally Say(9) except Say(10) end;\n"
                "  Say(11) end.",
                "1\n2\n3\n4\n5\n6\n7\n8\n9\n11\n"},
        RunCase{"ExitInsideFinallyRunsIt",
                "procedure P; begin try Say(1); exit; finally Say(2) end; Say(3) end; begin P; Say(4) end.",
                "1\n2\n4\n"}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.Name); });

INSTANTIATE_TEST_SUITE_P(
    Operators, KsScriptRun,
    ::testing::Values(
        RunCase{"IntegerArithmetic",
                "begin i := 17; j := 5; Say(i + j); Say(i - j); Say(i * j); Say(i div j); Say(i mod j);\n"
                "  Say(-i div j); Say(-i mod j); Say(i shl 2); Say(i shr 1); Say(-2 shr 1); k := -2; Say(k shr 1);\n"
                "  Say(i and j); Say(i or j); Say(i xor j); Say(not i); Say(-i); Say(-2147483648) end.",
                "22\n12\n85\n3\n2\n-3\n-2\n68\n8\n-1\n2147483647\n1\n21\n20\n-18\n-17\n-2147483648\n"},
        RunCase{"NarrowAndWideIntegers",
                "begin b := 250; b := b + 10; Say(b); i := 1000; b := i div 10; Say(b);\n"
                "  b := 7; i := 300; Say(b + i); c := 4000000000; Say(c div 1000000000);\n"
                "  i64 := 3000000000; i64 := i64 * 4; Say(i64 div 1000000) end.",
                "4\n100\n307\n4\n12000\n"},
        RunCase{"RealResultsThroughIntegers",
                "var q: Integer; begin i := 7; j := 2; d := i / j; q := 0; while d > 0 do begin d := d - 0.5; q := q + 1 end; Say(q);\n"
                "  d := i div j; q := 0; while d > 0 do begin d := d - 0.5; q := q + 1 end; Say(q) end.",
                "7\n6\n"},
        RunCase{"BooleansAndComparisons",
                "begin i := 3; ok := (i > 2) and not (i = 4); if ok then Say(1);\n"
                "  ok := (i < 2) or (i >= 3); if ok then Say(2); ok := ok xor True; if not ok then Say(3);\n"
                "  if 'abc' < 'abd' then Say(4); if 'ab' < 'abc' then Say(5); ch := 'A'; if ch = 'A' then Say(6);\n"
                "  d := 2.5; if d > 2 then Say(7); if 1 <> 2 then Say(8) end.",
                "1\n2\n3\n4\n5\n6\n7\n8\n"},
        RunCase{"StringsAndCharacters",
                "begin s := 'ab'; s := s + 'c'; ch := 'd'; s := s + ch; t := ch + 'e'; Writeln(s + '-' + t);\n"
                "  s := Chr(72) + Chr(105); Writeln(s); Say(Ord('a')); ch := Chr(Ord('a') + 1); Writeln(ch);\n"
                "  s := ''; for i := 1 to 3 do s := s + IntToStr(i); Writeln(s) end.",
                "abcd-de\nHi\n97\nb\n123\n"},
        RunCase{"Sets",
                "type TS = set of Char; var x, y, z: TS;\n"
                "begin x := ['a', 'b']; y := ['b', 'c']; if 'a' in x then Say(1); if not ('c' in x) then Say(2);\n"
                "  x := x + y; if 'c' in x then Say(3); x := x - ['a']; if not ('a' in x) then Say(4);\n"
                "  x := x * ['c']; if x = ['c'] then Say(5); z := ['c']; if z <= y then Say(6); if not (y <= z) then Say(7) end.",
                "1\n2\n3\n4\n5\n6\n7\n"},
        RunCase{"EnumerationsSuccPred",
                "type TC = (Red, Green, Blue); var col: TC;\n"
                "begin col := Red; col := Succ(col); if col = Green then Say(1); col := Pred(Blue);\n"
                "  Say(Ord(col)); Say(Succ(9)); Say(Pred(i)) end.",
                "1\n1\n10\n-1\n"}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.Name); });

INSTANTIATE_TEST_SUITE_P(
    Calls, KsScriptRun,
    ::testing::Values(
        RunCase{"FunctionsProceduresAndVarParameters",
                "function Add(a, b: Integer): Integer; begin Result := a + b end;\n"
                "procedure Swap(var a, b: Integer); var t: Integer; begin t := a; a := b; b := t end;\n"
                "function Fact(n: Integer): Integer; begin if n <= 1 then Result := 1 else Result := n * Fact(n - 1) end;\n"
                "begin Say(Add(2, Add(3, 4))); i := 1; j := 2; Swap(i, j); Say(i); Say(j); Say(Fact(10));\n"
                "  b := Add(200, 100); Say(b); Add(1, 1) end.",
                "9\n2\n1\n3628800\n44\n"},
        RunCase{"RecordsAndArraysAsParameters",
                "type TP = record x, y: Integer; end; TA = array[0..2] of Integer;\n"
                "procedure Move(var p: TP; dx: Integer); begin p.x := p.x + dx end;\n"
                "function Sum(a: TA): Integer; var i: Integer; begin Result := 0; for i := 0 to 2 do Result := Result + a[i] end;\n"
                "var p: TP; a: TA; begin p.x := 1; Move(p, 5); Say(p.x); a[0] := 1; a[1] := 2; a[2] := 3; Say(Sum(a));\n"
                "  a[1 + 1] := 10; Say(a[2]) end.",
                "6\n6\n10\n"},
        RunCase{"ProceduralValueCalls",
                "type TF = function(v: Integer): Integer; TP = procedure(s: string);\n"
                "function Twice(v: Integer): Integer; begin Result := v * 2 end;\n"
                "procedure Show(s: string); begin Writeln('<' + s + '>') end;\n"
                "var f: TF; p: TP; begin f := @Twice; Say(f(21)); p := @Show; p('x') end.",
                "42\n<x>\n"},
        RunCase{"HostRoutinesAndParameters",
                "begin Writeln(ParamStr(0)); Say(ParamCount); Writeln(ParamStr(1) + ParamStr(2)); Writeln(ParamStr(3));\n"
                "  Say(StrToInt('123') + 1); Say(StrToInt('x')) end.",
                "script.pas\n2\nalphabeta\n\n124\n0\n"},
        RunCase{"BuiltinsOnStringElementsAndArrays",
                "var a: array of Integer;\n"
                "begin s := 'abc'; s[2] := 'X'; ch := s[3]; Writeln(s + ch); SetLength(s, 5); Say(Length(s));\n"
                "  SetArrayLength(a, 3); a[2] := 5; Say(GetArrayLength(a) * 10 + a[2]);\n"
                "  if Assigned(s) then Say(1); s := ''; if not Assigned(s) then Say(2);\n"
                "  Writeln(Copy('hello', 2, 3) + UpperCase('x') + IntToStr(Pos('l', 'hello')));\n"
                "  try RaiseException(erCustomError, 'boom'); Say(0) except Writeln(ExceptionToString(ExceptionType, ExceptionParam)) end end.",
                "aXcc\n5\n35\n1\n2\nellX3\nboom\n"},
        RunCase{"CharacterOfAFunctionResult",
                "begin ch := IntToStr(42)[2]; Writeln(ch + IntToStr(42)[1]);\n"
                "  try ch := IntToStr(7)[2]; Say(0) except Writeln(ExceptionParam) end end.",
                "24\nOut Of String Range\n"},
        RunCase{"ResultGoesIntoAnElementAfterTheCall",
                "type TA = array[0..2] of Integer; var a: array of Integer; other: TA;\n"
                "function Grow: Integer; begin a := other; Result := 7 end;\n"
                "var first: TA; begin a := first; i := 1; a[i] := Grow; Say(a[1]); Say(other[1]) end.",
                "7\n0\n"},
        RunCase{"SourceCallsRunBeforeTheElementReference",
                "type TR = record v: array[0..1] of Integer; end; var a: array of TR; other: array[0..1] of TR;\n"
                "function Swap: Integer; begin a := other; Result := 5 end;\n"
                "var first: array[0..1] of TR; begin a := first; i := 0; a[i].v[1] := Swap + 1; Say(a[0].v[1]) end.",
                "6\n"}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.Name); });

INSTANTIATE_TEST_SUITE_P(
    Failures, KsScriptRun,
    ::testing::Values(
        RunCase{"CompileError", "begin i := 'x' end.", "", "[Error] (5:16): Type mismatch\n", 1},
        RunCase{"DivisionByZero", "begin i := 0; Say(1 div i) end.", "", "Run-time error: divide by Zero in !MAIN\n",
                2},
        RunCase{"ErrorInsideAProcedure",
                "procedure P; var a: array[0..1] of Integer; begin a[i] := 1 end; begin i := 5; P end.", "",
                "Run-time error: Out Of Range in P\n", 2},
        RunCase{"LibraryThatDoesNotLoad",
                "function Nope(a: Integer): Integer; external 'nope@libnosuchlib.so.9';\n"
                "begin Say(Nope(1)) end.",
                "", "Load error: Cannot Import dll:libnosuchlib.so.9\n", 2},
        RunCase{"HintsGoToStandardError", "var unused: Integer; begin Say(1) end.", "1\n",
                "[Hint] (5:20): Variable 'UNUSED' never used\n"}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.Name); });

TEST(KsScriptRun, StepLimitEndsARunawayLoop) {
    const TKsScriptResult r = RunScript("begin while True do ; end.", {}, 1000);
    EXPECT_EQ(r.ExitCode, KSCC_EXIT_STEPS);
    EXPECT_EQ(r.Err, "Step limit of 1000 instructions reached in !MAIN\n");
    EXPECT_EQ(r.Steps, 1001u);
}

}  // namespace
}  // namespace korvex::ks::testing
