// Integer arithmetic with operands of mixed widths and signs, as scripts
// write it: every case runs in the engine (with and without the fused
// sequences) and gives what Free Pascal in Delphi mode gives. The expected
// values were taken from Free Pascal 3.2.2 (fpc -Mdelphi); FreePascalAgrees
// compiles the same table with fpc, when it is installed, and checks it.
//
// Free Pascal on x86-64 computes in 64 bits where Delphi and this engine
// compute in 32 (a LongInt that overflows); the table holds no case where
// the two differ, and ThirtyTwoBitsWhateverTheShape covers those on their own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/scriptengine/compiler/KsScriptFixtures.h"
#include "tests/support/ToolRunner.h"

namespace korvex::ks::testing {
namespace {

struct WidthCase {
    const char* Code;       // statements run after Init
    const char* Shown;      // the value printed (f prints TRUE or FALSE)
    const char* Expected;   // as Free Pascal prints it
};

void PrintTo(const WidthCase& k, std::ostream* os) { *os << k.Code; }

// The same text for the engine and for Free Pascal.
const char* const kDeclarations =
    "var b, bb: Byte; s: ShortInt; w: Word; si: SmallInt; i, x, y, c: LongInt; lw: LongWord; n: Int64;\n"
    "  f: Boolean; d: Double;\n"
    "procedure Init;\n"
    "begin\n"
    "  b := 200; bb := 0; s := -100; w := 60000; si := -30000; i := 100000; x := 1; y := 0; c := 0;\n"
    "  lw := 3000000000; n := 827370449; f := False; d := 0;\n"
    "end;\n";

const WidthCase kCases[] = {
    // A narrow operand on the left: the result is the same whatever the
    // destination and whether it stands in the expression too.
    {"x := b * 2 + x", "x", "401"},
    {"y := b * 2 + x", "y", "401"},
    {"x := w + w + x", "x", "120001"},
    {"x := s * 3 + x", "x", "-299"},
    {"x := s - b", "x", "-300"},
    {"x := w * si", "x", "-1800000000"},
    {"x := b * b * 2 div 3", "x", "26666"},
    {"bb := (b * 2) div 4", "bb", "100"},
    {"d := b * 2", "Trunc(d)", "400"},
    // Int64 on either side
    {"n := 3 * n + 1", "n", "2482111348"},
    {"n := n * 3 + 1", "n", "2482111348"},
    {"n := -n", "n", "-827370449"},
    {"n := n shl 3", "n", "6618963592"},
    {"n := 837799; while n <> 1 do begin if n mod 2 = 0 then n := n div 2 else n := 3 * n + 1; c := c + 1 end",
     "c", "524"},
    // LongWord: with a signed side in Int64, with an unsigned one as LongWord
    {"n := lw + i", "n", "3000100000"},
    {"n := i - lw", "n", "-2999900000"},
    {"x := lw div (-7)", "x", "-428571428"},
    {"n := lw mod 7", "n", "4"},
    {"lw := lw + b", "lw", "3000000200"},
    {"lw := lw shr 4", "lw", "187500000"},
    {"n := lw xor i", "n", "3000096928"},
    {"n := -lw", "n", "-3000000000"},
    // div and mod of mixed signs
    {"x := s div 7", "x", "-14"},
    {"x := s mod 7", "x", "-2"},
    {"x := w div si", "x", "-2"},
    // Shifts: the left operand's type, at least 32 bits
    {"x := b shl 4", "x", "3200"},
    {"x := s shr 1", "x", "2147483598"},
    {"n := si shr 1", "n", "2147468648"},
    {"x := i shr 1", "x", "50000"},
    // and, or, xor
    {"x := b and s", "x", "136"},
    {"x := s or w", "x", "-4"},
    {"x := b xor w", "x", "60072"},
    // Unary minus
    {"x := -b", "x", "-200"},
    {"x := -s * 2", "x", "200"},
    {"x := -w + b", "x", "-59800"},
    // "not" keeps its operand's width
    {"x := not b", "x", "55"},
    {"x := not s", "x", "99"},
    {"n := not lw", "n", "1294967295"},
    // Comparisons
    {"f := b * 2 > 300", "f", "TRUE"},
    {"f := s < b", "f", "TRUE"},
    {"f := b > s", "f", "TRUE"},
    {"f := -1 < lw", "f", "TRUE"},
    {"f := lw > i", "f", "TRUE"},
    {"f := i < lw", "f", "TRUE"},
    {"f := s < lw", "f", "TRUE"},
    {"f := lw <> 3000000000", "f", "FALSE"},
    {"f := n * 3 > 2000000000", "f", "TRUE"},
    {"f := w + w = 120000", "f", "TRUE"},
    {"if s * 3 < -299 then x := 5", "x", "5"},
    {"case lw of 3000000000: x := 7; end", "x", "7"},
    {"case s of -100: x := 8; end", "x", "8"},
    // Constants on either side, and folded
    {"x := 200 * 2 + x", "x", "401"},
    {"x := Byte(200) * 2 + 1", "x", "401"},
    {"x := Word(60000) + Word(60000)", "x", "120000"},
    {"x := ShortInt(-100) * 3", "x", "-300"},
    {"x := -Byte(200)", "x", "-200"},
    {"n := LongWord(3000000000) + 1", "n", "3000000001"},
    {"n := 3000000000 + 1", "n", "3000000001"},
    {"n := -3000000000", "n", "-3000000000"},
    {"x := Byte(200) shl 4", "x", "3200"},
    {"x := 7 div (-2)", "x", "-3"},
    {"x := (-7) mod 2", "x", "-1"},
    {"f := Byte(200) > ShortInt(-1)", "f", "TRUE"},
    {"f := 3000000000 > -1", "f", "TRUE"},
    {"f := 2 * b > 300", "f", "TRUE"},
    {"x := 1000 - b * 2", "x", "600"},
    // A narrow destination takes the value truncated
    {"b := b + 100", "b", "44"},
    {"bb := b * b", "bb", "64"},
    {"si := w + 10000", "si", "4464"},
    {"s := b", "s", "-56"},
    {"w := s", "w", "65436"},
    {"x := n * 3", "x", "-1812855949"},
    {"lw := s", "lw", "4294967196"},
    // Both operands of one type, a narrow one, Int64 or Double
    {"bb := 7; b := b div bb", "b", "28"},
    {"bb := 7; b := b mod bb", "b", "4"},
    {"n := n div 7", "n", "118195778"},
    {"n := n * n * 20", "n", "-4755906876140319596"},
    {"d := i; d := d * 2.5", "Trunc(d)", "250000"},
    {"d := w; d := d / 7 * 3", "Trunc(d)", "25714"},
    {"d := si; f := d < s", "f", "TRUE"},
    // An integer on the left of a real (it reads no real itself)
    {"d := 2.5; f := w > d", "f", "TRUE"},
    {"d := -99.5; f := s < d", "f", "TRUE"},
    {"d := 200.0; f := b <= d", "f", "TRUE"},
    {"f := i = 100000.0", "f", "TRUE"},
    {"d := 2999999999.5; f := lw > d", "f", "TRUE"},
    {"d := 827370449.25; f := n < d", "f", "TRUE"},
    {"if si < d then x := 9", "x", "9"},
    {"d := 0.5; f := (b > d) and (3 < d)", "f", "FALSE"},
};

std::string EngineSource(const WidthCase& k) {
    const std::string shown = k.Shown;
    const std::string print = shown == "f" ? "if f then Writeln('TRUE') else Writeln('FALSE')"
                                           : "Writeln(Int64ToStr(" + shown + "))";
    return std::string(kDeclarations) + "begin\n  Init;\n  " + k.Code + ";\n  " + print + ";\nend.\n";
}

class KsIntegerWidth : public ::testing::TestWithParam<WidthCase> {};

TEST_P(KsIntegerWidth, AsFreePascal) {
    const WidthCase& k = GetParam();
    const std::string source = EngineSource(k);
    for (const bool fused : {false, true}) {
        const TKsScriptResult r = RunScript(source, {}, 0, fused);
        EXPECT_EQ(r.Err, "") << (fused ? "fused" : "hooked");
        EXPECT_EQ(r.Out, std::string(k.Expected) + "\n") << (fused ? "fused" : "hooked");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, KsIntegerWidth, ::testing::ValuesIn(kCases));

// The table itself: one program of every case, compiled by Free Pascal in
// Delphi mode; line i of its output is case i's value.
TEST(KsIntegerWidthTable, FreePascalAgrees) {
    if (std::system("command -v fpc >/dev/null 2>&1") != 0) GTEST_SKIP() << "fpc is not installed";
    char tmpl[] = "/tmp/ks_width_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    std::ostringstream program;
    program << "program widths;\n{$mode delphi}\n" << kDeclarations << "begin\n";
    for (const WidthCase& k : kCases) program << "  Init; " << k.Code << "; writeln(" << k.Shown << ");\n";
    program << "end.\n";
    std::ofstream(dir + "/widths.pas") << program.str();
    const testsupport::ToolResult built =
        testsupport::RunTool("/bin/sh", {"-c", "cd '" + dir + "' && fpc -Mdelphi -v0 widths.pas"}, "", 60000);
    ASSERT_EQ(built.ExitCode, 0) << built.Out << built.Err;
    const testsupport::ToolResult run = testsupport::RunTool(dir + "/widths", {});
    std::filesystem::remove_all(dir);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    std::istringstream lines(run.Out);
    std::string line;
    for (const WidthCase& k : kCases) {
        ASSERT_TRUE(std::getline(lines, line)) << k.Code;
        EXPECT_EQ(line, k.Expected) << k.Code;
    }
}

// Where Free Pascal on x86-64 computes in 64 bits the engine computes in 32,
// as Delphi does, whatever the statement's shape: an overflowing LongInt
// product, and a shift of a negative LongInt (the folded one too).
TEST(KsIntegerWidthShape, ThirtyTwoBitsWhateverTheShape) {
    const std::string source = std::string(kDeclarations) +
                               "function Id(v: Int64): Int64; begin Result := v; end;\n"
                               "begin\n"
                               "  Init;\n"
                               "  n := i * i; Writeln(Int64ToStr(n));\n"          // into a wider destination
                               "  n := 0; n := n + i * i; Writeln(Int64ToStr(n));\n"   // as an operand
                               "  Writeln(Int64ToStr(Id(i * i)));\n"                  // as an argument
                               "  d := i * i; Writeln(Int64ToStr(Trunc(d)));\n"       // into a real
                               "  if i * i = 1410065408 then Writeln('equal');\n"
                               "  n := 0; n := -(i * i) + n; Writeln(Int64ToStr(n));\n"
                               "  x := (-i) shr 28; Writeln(Int64ToStr(x));\n"
                               "  x := ShortInt(-2) shr 1; Writeln(Int64ToStr(x));\n"
                               "end.\n";
    for (const bool fused : {false, true}) {
        const TKsScriptResult r = RunScript(source, {}, 0, fused);
        EXPECT_EQ(r.Err, "");
        EXPECT_EQ(r.Out, "1410065408\n1410065408\n1410065408\n1410065408\nequal\n-1410065408\n15\n2147483647\n");
    }
}

}  // namespace
}  // namespace korvex::ks::testing
