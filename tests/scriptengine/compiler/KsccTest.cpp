// kscc as its own process: exit codes, messages on standard error and the
// declarations it prints with --decls.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/ToolRunner.h"

namespace {

using korvex::testsupport::RunTool;
using korvex::testsupport::ToolResult;

class Kscc : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kscc_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string Write(const std::string& text) {
        const std::string path = dir + "/script.pas";
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    std::string dir;
};

}  // namespace

TEST_F(Kscc, ExitCodesAndMessages) {
    const struct {
        const char* Source;
        int Exit;
        const char* Err;
    } cases[] = {
        {"begin end.", 0, ""},
        {"var x: Byte; begin end.", 0, "[Hint] (1:12): Variable 'X' never used\n"},
        {"", 1, "[Error] (1:1): Unexpected end of file\n"},
        {"uses Foo; begin end.", 1, ""},
        {"procedure P; var l: Byte; begin end; begin end", 1,
         "[Hint] (1:25): Variable 'L' never used\n[Error] (1:47): period ('.') expected\n"},
    };
    for (const auto& k : cases) {
        const ToolResult r = RunTool(KSCC_PATH, {"-c", Write(k.Source)});
        EXPECT_EQ(r.ExitCode, k.Exit) << k.Source;
        EXPECT_EQ(r.Err, k.Err) << k.Source;
        EXPECT_EQ(r.Out, "") << k.Source;
    }
}

TEST_F(Kscc, UsageAndUnreadableFiles) {
    const std::string file = Write("begin end.");
    const std::vector<std::vector<std::string>> usages = {
        {}, {"-c"}, {"-x", file}, {"--decls", file}, {"-c", "-d", file}, {"-s", file}, {"-s", "0", file},
        {"-s", "x1", file}};
    for (const auto& args : usages) {
        const ToolResult r = RunTool(KSCC_PATH, args);
        EXPECT_EQ(r.ExitCode, 64) << ::testing::PrintToString(args);
        EXPECT_EQ(r.Err, "usage: kscc [-c [--decls] | -d] [-s N] FILE [PARAM...]\n");
    }
    for (const std::string& missing : {dir + "/none.pas", dir}) {
        const ToolResult r = RunTool(KSCC_PATH, {"-c", missing});
        EXPECT_EQ(r.ExitCode, 64) << missing;
        EXPECT_EQ(r.Err, "kscc: cannot read " + missing + "\n");
    }
}

TEST_F(Kscc, DeclarationsOfTheScript) {
    const std::string source =
        "const A = 1 + 2 * 3; S = 'it''s'#13#10; C = 'x'; E = 7.0 / 2; F = 0.1; B = 1 < 2;\n"
        "  N = -2147483648; W = #300; G = 4294967296; Z = 1e300 * 10;\n"
        "type TColor = (Red, Green); TArr = array[1..3] of TColor;\n"
        "var v: TArr; r: record a: Integer; s: set of Char; end; p: procedure(var x: Byte); en: (One, Two);\n"
        "function F1(a: Cardinal; var s: string): Boolean; begin end;\n"
        "begin end.";
    const ToolResult r = RunTool(KSCC_PATH, {"--decls", "-c", Write(source)});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out,
              "const A: LONGINT = 7\n"
              "const S: STRING = 'it''s'#13#10\n"
              "const C: CHAR = 'x'\n"
              "const E: EXTENDED = 3.5\n"
              "const F: EXTENDED = 0.1\n"
              "const B: BOOLEAN = True\n"
              "const N: LONGINT = -2147483648\n"
              "const W: WIDECHAR = #300\n"
              "const G: INT64 = 4294967296\n"
              "const Z: EXTENDED = 1e+301\n"
              "const RED: TCOLOR = 0\n"
              "const GREEN: TCOLOR = 1\n"
              "const ONE: (ONE, TWO) = 0\n"
              "const TWO: (ONE, TWO) = 1\n"
              "var V: TARR\n"
              "var R: RECORD A: LONGINT; S: SET OF CHAR; END\n"
              "var P: PROCEDURE(VAR X: BYTE)\n"
              "var EN: (ONE, TWO)\n"
              "proc !MAIN: 0\n"
              "proc F1: BOOLEAN @LONGWORD !STRING\n");
    // A script that does not compile prints no declarations.
    const ToolResult failed = RunTool(KSCC_PATH, {"-c", "--decls", Write("var x: Byte; begin end")});
    EXPECT_EQ(failed.ExitCode, 1);
    EXPECT_EQ(failed.Out, "");
}
