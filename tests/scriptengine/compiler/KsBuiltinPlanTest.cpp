// The call plans of the engine's own built-ins (s[i], s[i] := c, Length(s)
// run in line at their call sites): every program runs as the loop runs it
// and with the per-instruction hook (every call through the host-call
// wrapper), and both runs must end alike: the values computed, an error's
// kind, text, procedure and position, the run stack left behind and the
// steps left of a budget.
#include <gtest/gtest.h>

#include "scriptengine/runtime/uKsHostBind.h"
#include "scriptengine/runtime/uKsHostCall.h"
#include "tests/scriptengine/compiler/KsFusedRun.h"

namespace korvex::ks::testing {
namespace {

// R and Res are what the program computes (Res in the outcome's S); Other a
// second string, Ch a character.
const char* const kPrelude = "var R: Integer; Res, Other: string; Ch: Char; A: array[0..1] of string;\n";

// A StrGet of the host's own, bound over the built-in: every character 'h'.
char HostStrGet(TKsStringRef&, std::int32_t) { return 'h'; }
void BindHostStrGet(TKsExec& exec) { BindHostFunction(exec, KsFunction<&HostStrGet>(), "STRGET", KS_CC_REGISTER); }

TFusedOutcome RunProgram(const std::string& body, bool hooked, std::uint64_t budget, bool hostStrGet) {
    return RunFusedOrHooked(std::string(kPrelude) + body, hooked, budget, hostStrGet ? &BindHostStrGet : nullptr, true);
}

struct Case {
    const char* Name;
    const char* Source;
    bool Ok;
    std::int32_t R;   // when Ok
    const char* S;    // when Ok
    std::uint64_t Budget = 0;
    bool HostStrGet = false;
};

const Case kCases[] = {
    {"ReadFirstAndLast",
     "procedure P; var s: string; c: Char; begin s := 'hello'; c := s[1]; R := Ord(s[Length(s)]); Res := c; end;\n"
     "begin P end.",
     true, 111, "h"},
    {"WriteFirstAndLast",
     "procedure P; var s: string; begin s := 'hello'; s[1] := 'J'; s[Length(s)] := 'y'; Res := s; end;\nbegin P end.",
     true, 0, "Jelly"},
    {"ReadIndexZero",
     "procedure P; var s: string; i: Integer; begin s := 'abc'; i := 0; R := 1; Ch := s[i]; R := 2; end;\n"
     "begin P end.",
     false, 0, ""},
    {"ReadPastTheEnd",
     "procedure P; var s: string; begin s := 'abc'; R := 1; Ch := s[Length(s) + 1]; R := 2; end;\nbegin P end.",
     false, 0, ""},
    {"WriteIndexZero",
     "procedure P; var s: string; i: Integer; begin s := 'abc'; i := 0; s[i] := 'x'; Res := s; end;\nbegin P end.",
     false, 0, ""},
    {"WritePastTheEnd",
     "procedure P; var s: string; begin s := 'abc'; Res := s; s[Length(s) + 1] := 'x'; Res := s; end;\nbegin P end.",
     false, 0, ""},
    {"ReadAnEmptyString",
     "procedure P; var s: string; begin s := ''; R := Length(s); Ch := s[1]; end;\nbegin P end.", false, 0, ""},
    {"WriteAnEmptyString", "procedure P; var s: string; begin s := ''; s[1] := 'x'; end;\nbegin P end.", false, 0,
     ""},
    {"ASharedStringWrittenKeepsTheOther",
     "procedure P; var s, t: string; begin s := 'ab' + 'c'; t := s; t[2] := 'X'; s[3] := 'Y'; Res := s + '/' + t;"
     " R := Length(t); end;\nbegin P end.",
     true, 3, "abY/aXc"},
    {"AGlobalSharedWithALocal",
     "procedure P; var s: string; begin Res := 'abc'; s := Res; s[1] := 'z'; Res := Res + s; end;\nbegin P end.", true, 0,
     "abczbc"},
    {"AConstParameter",
     "function F(const a: string; i: Integer): Char; begin Result := a[i]; end;\n"
     "procedure P; var s: string; begin s := 'xyz'; Res := F(s, 1) + F(s, 3); R := Ord(F(s, 2)); end;\nbegin P end.",
     true, 121, "xz"},
    {"AValueParameterWrittenLeavesTheCaller",
     "procedure Q(a: string); begin a[1] := 'q'; Other := a; end;\n"
     "procedure P; var s: string; begin s := 'abc'; Q(s); Res := s + Other; end;\nbegin P end.",
     true, 0, "abcqbc"},
    {"AVarParameterWritten",
     "procedure Q(var a: string); begin a[Length(a)] := 'Z'; end;\n"
     "procedure P; var s: string; begin s := 'abc'; Other := s; Q(s); Res := s + Other; end;\nbegin P end.",
     true, 0, "abZabc"},
    {"AVarCharResult",
     "procedure Q(var c: Char; const a: string); begin c := a[2]; end;\n"
     "procedure P; var c: Char; begin Q(c, 'pqr'); Res := c; Q(Ch, 'stu'); Res := Res + Ch; end;\nbegin P end.",
     true, 0, "qt"},
    {"AnElementOfAnArrayOfStrings",
     "procedure P; var i: Integer; begin A[1] := 'abc'; for i := 1 to Length(A[1]) do A[1][i] := Chr(Ord(A[1][i]) + 1);"
     " Res := A[1]; R := Ord(A[1][3]); end;\nbegin P end.",
     true, 100, "bcd"},
    {"EveryCharacterShifted",
     "procedure P; var s: string; i: Integer; begin s := 'HAL'; for i := 1 to Length(s) do s[i] := Chr(Ord(s[i]) + 1);"
     " Res := s; end;\nbegin P end.",
     true, 0, "IBM"},
    {"ACaughtRangeErrorGoesOn",
     "procedure P; var s: string; i: Integer; begin s := 'ab'; R := 0; for i := 1 to 3 do try Ch := s[i]; R := R + 1;"
     " except R := R + 100; Res := s[1]; end; end;\nbegin P end.",
     true, 102, "a"},
    {"TheBudgetRunsOutAmidTheCalls",
     "procedure P; var s: string; i: Integer; begin s := 'abcdef'; R := 0; for i := 1 to 1000 do"
     " begin s[i mod 6 + 1] := s[(i + 1) mod 6 + 1]; R := R + Length(s); end; end;\nbegin P end.",
     false, 0, "", 500},
    {"PosAndCopy",
     "procedure P; var line: string; at: Integer; begin line := 'key12=345;'; at := Pos('=', line);"
     " R := at * 1000 + StrToInt(Copy(line, at + 1, Length(line) - at - 1));"
     " Res := Copy(line, 1, at - 1) + '|' + Copy(line, 0, 2) + '|' + Copy(line, 9, 100) + '|' + Copy(line, 11, 1)"
     " + Copy(line, 2, 0) + Copy(line, 2, -1) + '|'; end;\nbegin P end.",
     true, 6345, "key12|ke|5;||"},
    {"PosNotFoundAndEmptyTexts",
     "procedure P; var s, e: string; begin s := 'abc'; e := ''; R := Pos('x', s) * 1000 + Pos(e, s) * 100"
     " + Pos(s, e) * 10 + Pos('c', s); end;\nbegin P end.",
     true, 3, ""},
    {"CopyIntoItsOwnSource",
     "procedure P; var s: string; begin s := 'abc' + 'def'; s := Copy(s, 2, 3); Res := s; end;\nbegin P end.", true,
     0, "bcd"},
    {"IntToStrOfTheExtremes",
     "procedure P; var i: Integer; begin i := -2147483647; i := i - 1; Res := IntToStr(i) + ' ' + IntToStr(i + i)"
     " + ' ' + IntToStr(0) + ' ' + IntToStr(not i); end;\nbegin P end.",
     true, 0, "-2147483648 0 0 2147483647"},
    {"StrToIntOfEveryKindOfText",
     "procedure P; var s: string; begin s := ' -42'; R := StrToInt(s); s := '$FF'; R := R * 1000 + StrToInt(s);"
     " s := '12x'; try R := StrToInt(s); except Res := 'caught'; end; end;\nbegin P end.",
     true, -41745, "caught"},
    {"StrToIntOfTextTooLarge",
     "procedure P; var s: string; begin s := '2147483648'; R := 1; R := StrToInt(s); end;\nbegin P end.", false, 0,
     ""},
    // The arguments read where they lie (no entry pushed): of every kind of
    // operand and of types the parameters convert from.
    {"ArgumentsOfOtherIntegerWidths",
     "procedure P; var s: string; b: Byte; k: Int64; w: Word; begin s := 'abcdef'; b := 2; k := 4294967299; w := 6;"
     " Res := s[b] + s[k] + Copy(s, b, w) + Copy(s, k, b); s[w] := 'Z'; s[k] := 'Y'; Res := Res + s; end;\n"
     "begin P end.",
     true, 0, "bcbcdefcdabYdeZ"},
    {"AnInt64IndexThatWrapsOutOfRange",
     "procedure P; var s: string; k: Int64; begin s := 'abc'; k := 4294967296; R := 1; Ch := s[k]; R := 2; end;\n"
     "begin P end.",
     false, 0, ""},
    {"IndicesComputedInTheirEntries",
     "procedure P; var s: string; i: Integer; begin s := 'abcdef'; i := 3; Res := s[i + 1] + s[i * 2] + s[i - 2]"
     " + Copy(s, i - 1, i + i - 4) + IntToStr(i * 1000 - 7); R := Pos('d', s) * 100 + Length(s) - i; end;\n"
     "begin P end.",
     true, 403, "dfabc2993"},
    {"AnIndexThatOverflowsInItsEntry",
     "procedure P; var s: string; i: Integer; begin s := 'abc'; i := 2147483647; R := 1; Ch := s[i + 2]; R := 2; end;\n"
     "begin P end.",
     false, 0, ""},
    {"AnArgumentDividedByZero",
     "procedure P; var s: string; z: Integer; begin s := 'abc'; z := 0; R := 1; Res := Copy(s, 1, 6 div z); R := 2;"
     " end;\nbegin P end.",
     false, 0, ""},
    {"AnArgumentDividedByZeroCaught",
     "procedure P; var s: string; z: Integer; begin s := 'abc'; z := 0; R := 1; try Res := Copy(s, 1, 6 div z);"
     " except R := R + Length(s) + Pos('c', s); end; end;\nbegin P end.",
     true, 7, ""},
    {"CharactersForStringParameters",
     "procedure P; var s: string; c: Char; b: Byte; begin s := 'a=b'; c := '='; R := Pos(c, s) * 100 + Pos('b', s) * 10"
     " + Length(c); Res := Copy(c, 1, 1) + Copy('xyz', 2, 1); b := 66; Res := Res + IntToStr(Length(Chr(b))); end;\n"
     "begin P end.",
     true, 231, "=y1"},
    {"ConstantsAndGlobalsAsArguments",
     "procedure P; begin Other := 'hello'; R := Length('abc') * 100 + Pos('l', Other) * 10 + Length(Other);"
     " Res := Other[2] + Copy(Other, 4, 2) + Copy('abc', 3, 1); end;\nbegin P end.",
     true, 335, "eloc"},
    {"AVarParameterReadAndPassedOn",
     "procedure Q(var a: string); begin Ch := a[2]; R := R * 10 + Length(a); a[1] := Ch; end;\n"
     "procedure Q2(var a: string); begin Q(a); R := R * 10 + Pos('y', a); end;\n"
     "procedure P; var s: string; begin R := 0; s := 'xyz'; Other := s; Q2(s); Res := s + Other; end;\nbegin P end.",
     true, 31, "yyzxyz"},
    {"FunctionResultsAsTheResults",
     "function L(const s: string): Integer; begin Result := Length(s); end;\n"
     "function C(const s: string): Char; begin Result := s[2]; end;\n"
     "function T(const s: string): string; begin Result := Copy(s, 2, 2); end;\n"
     "procedure P; var s: string; begin s := 'abcd'; R := L(s) * 10 + L(''); Res := C(s) + T(s) + T(T(s)); end;\n"
     "begin P end.",
     true, 40, "bbcc"},
    {"TheResultIsItsOwnArgument",
     "procedure P; var s: string; begin s := 'abc' + 'def'; s := Copy(s, 2, 4); s := Copy(s, 2, 2) + s; Res := s;"
     " Res := IntToStr(Length(Res)); Other := 'x'; Other := Copy(Other, 1, 1); R := Length(Other); end;\n"
     "begin P end.",
     true, 1, "6"},
    {"WideStringsForStringParameters",
     "procedure P; var w: WideString; begin w := 'abc'; R := Length(w) * 10 + Pos('c', w); Res := Copy(w, 2, 2);"
     " end;\nbegin P end.",
     true, 33, "bc"},
    {"TheBudgetRunsOutAmidFoldedArguments",
     "procedure P; var s: string; i: Integer; begin s := 'abcdef'; R := 0; for i := 1 to 1000 do"
     " R := R + Pos('c', s) + Length(Copy(s, i mod 3, 2)) + Ord(s[i mod 6 + 1]); end;\nbegin P end.",
     false, 0, "", 700},
    // Inside the typed blocks: the characters read and written, Length and
    // the comparisons of characters in one run of steps; where a call does
    // not simply go (an index out of range, a string shared, the budget) the
    // block pushes its temporaries (the references to the variables and the
    // texts it passes) and the call runs as always.
    {"CharactersTestedAndShiftedInABlock",
     "procedure P; var s: string; i: Integer; c: Char; begin s := 'Hello, World zz'; R := 0;"
     " for i := 1 to Length(s) do begin c := s[i]; if (c >= 'a') and (c <= 'z') then begin"
     " s[i] := Chr((Ord(c) - Ord('a') + 3) mod 26 + Ord('a')); R := R + 1; end"
     " else if (c >= 'A') and (c <= 'Z') then s[i] := Chr((Ord(c) - Ord('A') + 1) mod 26 + Ord('A')); end;"
     " Res := s; end;\nbegin P end.",
     true, 10, "Ihoor, Xruog cc"},
    {"AnIndexPastTheEndInACondition",
     "procedure P; var s: string; i: Integer; begin s := 'ab'; R := 0; i := 1;"
     " while (i <= Length(s) + 1) and (s[i] <> 'x') do begin R := R + Ord(s[i]); i := i + 1; end; end;\n"
     "begin P end.",
     false, 0, ""},
    {"AnIndexZeroWrittenInACondition",
     "procedure P; var s: string; i: Integer; begin s := 'abc'; R := 0; for i := 3 downto 0 do"
     " if (s[3] <> 'q') or (i > 7) then begin s[i] := Chr(Ord('0') + i); R := R + 1; end; end;\nbegin P end.",
     false, 0, ""},
    {"AnEmptyStringInABlockCaught",
     "procedure P; var s: string; i: Integer; begin s := ''; R := 0; for i := 0 to 2 do try"
     " if (Length(s) < i) or (s[i] = 'a') then R := R + 1; except R := R + 100; end; end;\nbegin P end.",
     true, 300, ""},
    {"ASharedStringWrittenInABlock",
     "procedure P; var s, t: string; i: Integer; begin s := 'ab' + 'cd'; t := s; R := 0;"
     " for i := 1 to Length(t) do if (t[i] >= 'b') and (t[i] <= 'c') then begin t[i] := Chr(Ord(t[i]) - 32);"
     " R := R + Length(s) * 10; end; Res := s + '/' + t; end;\nbegin P end.",
     true, 80, "abcd/aBCd"},
    {"AVarParameterInABlock",
     "procedure Q(var a: string; var c: Char; k: Integer); var i: Integer; begin R := 0;"
     " for i := k to Length(a) do begin c := a[i]; if (c >= 'a') and (c <= 'y') then a[i] := Chr(Ord(c) + 1)"
     " else R := R + i; end; end;\n"
     "procedure P; var s: string; c: Char; begin s := 'azb'; Other := s; Q(s, c, 1); Res := s + Other + c;"
     " Q(s, Ch, 0); end;\nbegin P end.",
     false, 0, ""},
    {"AVarParameterInABlockCaught",
     "procedure Q(var a: string; var c: Char; k: Integer); var i: Integer; begin"
     " for i := k to Length(a) do begin c := a[i]; if (c >= 'a') and (c <= 'y') then a[i] := Chr(Ord(c) + 1)"
     " else R := R + i; end; end;\n"
     "procedure P; var s: string; c: Char; begin R := 0; s := 'azb'; Other := s; Q(s, c, 1);"
     " try Q(s, Ch, 0); except R := R + 1000; end; Res := s + Other + c; end;\nbegin P end.",
     true, 1002, "bzcazbb"},
    {"AGlobalStringAndCharInABlock",
     "procedure P; var i: Integer; begin Res := 'mixed Case'; R := 0; for i := 1 to Length(Res) do begin"
     " Ch := Res[i]; if (Ch >= 'a') and (Ch <= 'z') then Res[i] := Chr(Ord(Ch) - 32) else R := R * 10 + i; end; end;\n"
     "begin P end.",
     true, 67, "MIXED CASE"},
    {"ALengthOfAnExpressionInABlock",
     "procedure P; var s: string; i: Integer; begin s := 'abc'; R := 0; for i := 1 to 5 do"
     " if (Length(s + s) > i) and not (Length(Copy(s, 1, i)) = 2) then R := R + i; Res := s; end;\nbegin P end.",
     true, 13, "abc"},
    {"TheBudgetRunsOutAmidABlocksCalls",
     "procedure P; var s: string; i: Integer; begin s := 'abcdef'; R := 0; for i := 1 to 1000 do"
     " if (s[i mod 6 + 1] >= 'c') and (Length(s) > 2) then begin s[i mod 6 + 1] := s[(i + 1) mod 6 + 1];"
     " R := R + 1; end; end;\nbegin P end.",
     false, 0, "", 600},
    {"AHostRoutineBoundOverTheBuiltIn",
     "procedure P; var s: string; begin s := 'abc'; Res := s[1]; Res := Res + s[3]; R := Length(s); end;\nbegin P end.",
     true, 3, "hh", 0, true},
};

class KsBuiltinPlan : public ::testing::TestWithParam<Case> {};

TEST_P(KsBuiltinPlan, EndsAsTheWrappedCallsEnd) {
    const Case& c = GetParam();
    const TFusedOutcome planned = RunProgram(c.Source, false, c.Budget, c.HostStrGet);
    const TFusedOutcome wrapped = RunProgram(c.Source, true, c.Budget, c.HostStrGet);
    EXPECT_EQ(planned, wrapped);
    EXPECT_EQ(planned.Ok, c.Ok) << planned;
    if (c.Ok) {
        EXPECT_EQ(planned.R, c.R) << planned;
        EXPECT_EQ(planned.S, c.S) << planned;
    } else {
        EXPECT_FALSE(planned.Text.empty());
    }
}

// A block's call that finds no step left (the budget's end, or a slice's)
// runs alone after the block has pushed its temporaries: the references to
// a frame's variables and to its own temporaries, the lent texts. Every
// budget up to past the run's end puts that end at each of its steps once.
TEST(KsBuiltinPlanBudget, EveryBudgetEndsAsTheWrappedCallsEnd) {
    const std::string source =
        "procedure Q(var a: string; var c: Char); var i: Integer; begin i := 1;"
        " while (i <= Length(a)) and (R < 100000) do begin c := a[i];"
        " if (c >= 'a') and (c <= 'z') then a[i] := Chr(Ord(c) - 32) else a[i] := Chr(Ord(c) + 1);"
        " R := R + Length(a) * i; i := i + 1; end; end;\n"
        "procedure P; var s: string; c: Char; begin s := 'aB' + 'c'; R := 0; Q(s, c); Q(s, Ch); Res := s + c + Ch; end;\n"
        "begin P end.";
    const TFusedOutcome whole = RunProgram(source, false, 0, false);
    ASSERT_TRUE(whole.Ok) << whole;
    EXPECT_EQ(whole.S, "BDDcC");
    for (std::uint64_t budget = 1; budget <= 90; ++budget) {
        SCOPED_TRACE(budget);
        EXPECT_EQ(RunProgram(source, false, budget, false), RunProgram(source, true, budget, false));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, KsBuiltinPlan, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace korvex::ks::testing
