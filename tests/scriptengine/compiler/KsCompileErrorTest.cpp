// Every error the expression and statement compiler reports, with its exact
// message and place, and the warnings about Boolean constants.
#include <gtest/gtest.h>

#include "tests/scriptengine/compiler/KsScriptFixtures.h"

namespace korvex::ks::testing {
namespace {

// A class with a read-only, a write-only and an indexed default property;
// another without a default property; an array-of-const routine.
void DeclareHost(TKsPascalCompiler& c) {
    TKsCompileTimeClass* list = c.DeclareClass(nullptr, "TList");
    list->DeclareMethod("function Count: Integer;");
    list->DeclareProperty("Size", "Integer", PROP_READ_ONLY);
    list->DeclareProperty("Sink", "Integer", PROP_WRITE_ONLY);
    list->DeclareProperty("Items", "string Integer", PROP_READ_WRITE);
    list->MarkDefaultProperty("Items");
    c.DeclareClass(nullptr, "TPlain");
    c.DeclareHostRoutine("procedure Show(const Args: array of const);");
}

struct ErrorCase {
    const char* Source;
    const char* Messages;
};

const char* const kDecls =
    "var x: Integer; d: Double; s: string; i64: Int64; o: TList; q: TPlain;\n"
    "procedure P(var v: Integer); begin end;\n"
    "function F(a, b: Integer): Integer; begin Result := a + b; end;\n";

class KsCompileError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(KsCompileError, ReportsExactly) {
    const ErrorCase& k = GetParam();
    const TCompiled c = CompileWith(std::string(kDecls) + k.Source, DeclareHost);
    EXPECT_FALSE(c.Ok);
    EXPECT_EQ(c.Messages, k.Messages) << k.Source;
}

INSTANTIATE_TEST_SUITE_P(
    Expressions, KsCompileError,
    ::testing::Values(
        ErrorCase{"begin x := y; end.", "[Error] (4:12): Unknown identifier 'y'\n"},
        ErrorCase{"begin Result := 1; end.", "[Error] (4:7): Unknown identifier 'Result'\n"},
        ErrorCase{"const c = 1; begin c := 2; end.", "[Error] (4:20): Unknown identifier 'c'\n"},
        ErrorCase{"begin for F := 1 to 2 do; end.", "[Error] (4:11): Unknown identifier 'F'\n"},
        ErrorCase{"begin x := @; end.", "[Error] (4:13): Identifier expected\n"},
        ErrorCase{"begin x := @x; end.", "[Error] (4:13): Unknown identifier 'x'\n"},
        ErrorCase{"begin x := o.; end.", "[Error] (4:14): Identifier expected\n"},
        ErrorCase{"begin x := o.Nothing; end.", "[Error] (4:14): Unknown identifier 'Nothing'\n"},
        ErrorCase{"begin x := ); end.", "[Error] (4:12): Syntax error\n"},
        ErrorCase{"begin x := x.y; end.", "[Error] (4:13): Semicolon (';') expected\n"},
        ErrorCase{"begin x := x[1]; end.", "[Error] (4:13): Semicolon (';') expected\n"},
        ErrorCase{"begin x := q[1]; end.", "[Error] (4:13): period ('.') expected\n"},
        ErrorCase{"begin x := (1; end.", "[Error] (4:14): Close round expected\n"},
        ErrorCase{"begin x := 'a'; end.", "[Error] (4:15): Type mismatch\n"},
        ErrorCase{"begin d := Succ(d); end.", "[Error] (4:19): Type mismatch\n"},
        ErrorCase{"begin s[1] := 5; end.", "[Error] (4:16): Type mismatch\n"},
        ErrorCase{"begin s := Chr('a'); end.", "[Error] (4:20): Type mismatch\n"},
        ErrorCase{"begin x := Chr 5; end.", "[Error] (4:16): open round ('(')expected\n"},
        ErrorCase{"begin x := F(1 2); end.", "[Error] (4:16): comma (',') expected\n"},
        ErrorCase{"begin x := [1, 2; end.", "[Error] (4:17): Close block(']') expected\n"},
        ErrorCase{"begin P(5); end.", "[Error] (4:9): Variable Expected\n"},
        ErrorCase{"begin P(d); end.", "[Error] (4:9): Type mismatch\n"},
        ErrorCase{"begin o.Size := 1; end.", "[Error] (4:14): Read-only property\n"},
        ErrorCase{"begin x := o.Sink; end.", "[Error] (4:18): Write-only property\n"},
        ErrorCase{"begin x := Integer.Create; end.", "[Error] (4:19): Class type expected\n"},
        ErrorCase{"begin x := F(1, 2, 3); end.", "[Error] (4:22): Invalid number of parameters\n"},
        ErrorCase{"begin x := F(1); end.", "[Error] (4:16): Invalid number of parameters\n"},
        ErrorCase{"begin x := 1 div 0; end.", "[Error] (4:19): Divide by Zero\n"},
        ErrorCase{"begin i64 := 9223372036854775808; end.", "[Error] (4:14): Math Error\n"},
        ErrorCase{"begin x := x + s; end.", "[Error] (4:17): Type mismatch\n"},
        ErrorCase{"begin s := nil; end.", "[Error] (4:15): Type mismatch\n"},
        ErrorCase{"var t: set of Char; begin t := ['a', s]; end.", "[Error] (4:38): Type mismatch\n"},
        ErrorCase{"var t: set of Byte; begin t := [300]; end.", "[Error] (4:33): Type mismatch\n"},
        ErrorCase{"begin x := Assigned(x); end.", "[Error] (4:23): Type mismatch\n"},
        ErrorCase{"begin Show([P(x)]); end.", "[Error] (4:19): Type mismatch\n"}));

INSTANTIATE_TEST_SUITE_P(
    Statements, KsCompileError,
    ::testing::Values(
        ErrorCase{"begin x := 1;", "[Error] (4:14): Unexpected end of file\n"},
        ErrorCase{"label L; begin L x := 1; end.", "[Error] (4:18): colon (':') expected\n"},
        ErrorCase{"begin case x of 1 x := 1; end; end.", "[Error] (4:19): colon (':') expected\n"},
        ErrorCase{"begin for i64 := 1 to 2 do; end.", "[Error] (4:15): Type mismatch\n"},
        ErrorCase{"begin case P(x) of 1: ; end; end.", "[Error] (4:17): Type mismatch\n"},
        ErrorCase{"begin if 1 then; end.", "[Error] (4:16): Type mismatch\n"},
        ErrorCase{"begin Integer(x); end.", "[Error] (4:17): Internal error (20)\n"},
        ErrorCase{"begin x; end.", "[Error] (4:8): Assignment expected\n"},
        ErrorCase{"begin if x = 1 x := 2; end.", "[Error] (4:16): 'THEN' expected\n"},
        ErrorCase{"begin while x = 1 x := 2; end.", "[Error] (4:19): 'DO' expected\n"},
        ErrorCase{"begin for x := 1 do; end.", "[Error] (4:18): 'TO' expected\n"},
        ErrorCase{"begin case x 1: ; end; end.", "[Error] (4:14): 'OF' expected\n"},
        ErrorCase{"begin case x of 1: ; else ; x := 1 end; end.", "[Error] (4:29): 'END' expected\n"},
        ErrorCase{"begin try x := 1; except x := 2; except end; end.", "[Error] (4:34): 'END' expected\n"},
        ErrorCase{"begin x := 1; except end.", "[Error] (4:15): 'END' expected\n"},
        ErrorCase{"label L1; begin end.", "[Error] (4:7): Label 'L1' not set\n"},
        ErrorCase{"begin break; end.", "[Error] (4:7): Not in a loop\n"},
        ErrorCase{"label L; begin while x < 1 do goto L; L: end.", "[Error] (4:37): Invalid jump\n"},
        ErrorCase{"label L; begin goto L; while x < 1 do begin L: end; end.", "[Error] (4:51): Invalid jump\n"},
        ErrorCase{"label L; begin while x < 1 do begin L: end; goto L; end.", "[Error] (4:50): Invalid jump\n"},
        ErrorCase{"begin while x < 1 do try break; finally end; end.", "[Error] (4:26): Invalid jump\n"},
        ErrorCase{"label L; begin with o do goto L; L: end.", "[Error] (4:32): Invalid jump\n"},
        ErrorCase{"label L; begin try goto L; finally end; L: end.", "[Error] (4:28): Invalid jump\n"},
        ErrorCase{"begin while x = 1 do else; end.", "[Error] (4:22): Identifier expected\n"},
        ErrorCase{"begin try end; end.", "[Error] (4:11): Identifier expected\n"},
        ErrorCase{"begin until end.", "[Error] (4:7): Identifier expected\n"},
        ErrorCase{"begin with x do; end.", "[Error] (4:14): Class type expected\n"},
        ErrorCase{"begin goto Nowhere; end.", "[Error] (4:12): Unknown identifier 'Nowhere'\n"}));

TEST(KsCompileError, WarningsAboutBooleanConstants) {
    const TCompiled c = CompileWith(
        "var b, c: Boolean;\n"
        "begin\n"
        "  c := True and b; c := b and True; c := False and b;\n"
        "  c := b or True; c := False or b; c := b or False;\n"
        "  c := b and c;\n"
        "end.",
        nullptr);
    ASSERT_TRUE(c.Ok) << c.Messages;
    EXPECT_EQ(c.Messages,
              "[Warning] (3:8): \"True and\" is not needed\n"
              "[Warning] (3:25): \"and True\" is not needed\n"
              "[Warning] (3:42): Calculation always evaluates to False\n"
              "[Warning] (4:8): Calculation always evaluates to True\n"
              "[Warning] (4:24): \"False or\" is not needed\n"
              "[Warning] (4:41): \"or False\" is not needed\n");
}

TEST(KsCompileError, SuccPredAndAssignedAreNoNamesInExpressions) {
    const TCompiled c = CompileWith("var Succ, x: Integer; begin x := Succ; end.", nullptr);
    EXPECT_EQ(c.Messages, "[Error] (1:38): open round ('(')expected\n");
}

TEST(KsCompileError, NestingLimits) {
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    const struct {
        std::string Source;
        bool Ok;
    } cases[] = {
        {"begin x := " + repeat("(", 200) + "1" + repeat(")", 200) + "; end.", true},
        {"begin x := " + repeat("(", 300) + "1" + repeat(")", 300) + "; end.", false},
        {"begin x := x" + repeat(" + x", 200) + "; end.", true},
        {"begin x := x" + repeat(" + x", 300) + "; end.", false},
        {"begin x := " + repeat("-", 300) + "x; end.", false},
        {"begin " + repeat("begin ", 200) + repeat("end ", 200) + "end.", true},
        {"begin " + repeat("if x = 1 then ", 300) + "x := 1; end.", false},
        {"begin case x of " + repeat("1, ", 300) + "2: ; end; end.", false},
    };
    for (const auto& k : cases) {
        const TCompiled c = CompileWith(std::string(kDecls) + k.Source, DeclareHost);
        EXPECT_EQ(c.Ok, k.Ok) << c.Messages;
        if (!k.Ok) {
            EXPECT_TRUE(c.Messages.find("nested too deeply") != std::string::npos) << c.Messages;
        }
    }
}

}  // namespace
}  // namespace korvex::ks::testing
