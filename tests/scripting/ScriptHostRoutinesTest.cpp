// The routines kscc and the daemon share (Writeln, IntToStr, StrToInt,
// ParamCount, ParamStr) answer alike: one script of them all, run by the
// daemon's script list and by the kscc program, writes the same lines, and
// those lines are the daemon's answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScriptFixtures.h"
#include "support/ToolRunner.h"

namespace korvex::testing {
namespace {

struct Conversion {
    const char* Text;        // StrToInt's argument, as Pascal source
    std::int32_t Value;      // what it gives
};

const Conversion kConversions[] = {
    {"'12'", 12},           {"' 12'", 12},         {"'   -7'", -7},        {"'+7'", 7},
    {"'$1F'", 31},          {"'$1f'", 31},         {"'-$10'", -16},        {"'$FFFFFFFF'", -1},
    {"'2147483647'", 2147483647},                  {"'-2147483648'", -2147483647 - 1},
    {"'2147483648'", 0},    {"'12 '", 0},          {"'1x'", 0},            {"'abc'", 0},
    {"''", 0},              {"'0x1F'", 0},         {"'$'", 0},             {"'-'", 0},
};

const std::int32_t kIntegers[] = {0, 7, -7, 2147483647, -2147483647 - 1};

// The script, and the lines the daemon answers with for parameters
// "alpha" and "beta" and file name `file`.
std::string Script() {
    std::string s = "var I: Integer;\nbegin\n";
    for (const Conversion& c : kConversions) s += "  Writeln(IntToStr(StrToInt(" + std::string(c.Text) + ")));\n";
    for (const std::int32_t n : kIntegers)
        s += "  I := " + (n == -2147483647 - 1 ? std::string("-2147483647 - 1") : std::to_string(n)) +
             "; Writeln(IntToStr(I));\n";
    s += "  Writeln(IntToStr(ParamCount));\n"
         "  for I := -1 to 3 do Writeln('[' + ParamStr(I) + ']');\n"
         "  Writeln('');\n"
         "end.\n";
    return s;
}

std::string Expected(const std::string& file) {
    std::string out;
    for (const Conversion& c : kConversions) out += std::to_string(c.Value) + "\n";
    for (const std::int32_t n : kIntegers) out += std::to_string(n) + "\n";
    out += "2\n[]\n[" + file + "]\n[alpha]\n[beta]\n[]\n\n";
    return out;
}

class ScriptHostRoutines : public ScriptListFixture {};

TEST_F(ScriptHostRoutines, KsccAnswersAsTheDaemon) {
    const std::string file = Files.Write("shared.pas", Script());
    ASSERT_EQ(Cmd("script.load shared " + file), "Loaded " + file + " successfully");
    const std::string daemon = Cmd("script.shared.execute alpha beta");
    const testsupport::ToolResult kscc = testsupport::RunTool(KSCC_PATH, {file, "alpha", "beta"});
    EXPECT_EQ(kscc.ExitCode, 0) << kscc.Err;
    EXPECT_EQ(kscc.Err, "");
    EXPECT_EQ(kscc.Out, daemon);
    EXPECT_EQ(daemon, Expected(file));
}

}  // namespace
}  // namespace korvex::testing
