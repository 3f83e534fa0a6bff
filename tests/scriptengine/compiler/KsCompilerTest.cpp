// The script compiler's front: the layout of a script and its declarations
// (source -> exact messages), the compiler object and its callbacks, the code
// a declaration writes, host registration and the built-in declarations.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "tests/scriptengine/compiler/KsCompilerFixtures.h"

using namespace korvex::ks;
using korvex::ks::testing::Hex;
using korvex::ks::testing::TCompileResult;
using korvex::ks::testing::TTestHost;

namespace {

struct SourceCase {
    const char* Source;
    bool Ok;
    std::vector<std::string> Lines;
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.Source; }

class KsDeclarations : public ::testing::TestWithParam<SourceCase> {};

}  // namespace

TEST_P(KsDeclarations, SourceGivesExactlyTheseMessages) {
    TTestHost host;
    const TCompileResult r = host.Compile(GetParam().Source);
    EXPECT_EQ(r.Ok, GetParam().Ok);
    EXPECT_EQ(r.Lines, GetParam().Lines);
}

INSTANTIATE_TEST_SUITE_P(
    Layout, KsDeclarations,
    ::testing::Values(
        SourceCase{"", false, {"[Error] (1:1): Unexpected end of file"}},
        SourceCase{"begin end.", true, {}},
        SourceCase{"BEGIN ; ; END.", true, {}},
        SourceCase{"begin end", false, {"[Error] (1:10): period ('.') expected"}},
        // Nothing after the final period is read, not even a bad character.
        SourceCase{"begin end. } 'unclosed", true, {}},
        SourceCase{"program P; begin end.", true, {}},
        SourceCase{"program; begin end.", false, {"[Error] (1:8): Identifier expected"}},
        SourceCase{"program P begin end.", false, {"[Error] (1:11): Semicolon (';') expected"}},
        SourceCase{"program P; program Q; begin end.", false, {"[Error] (1:12): 'BEGIN' expected"}},
        SourceCase{"var x: Byte; uses Foo; begin end.", false, {"[Error] (1:14): 'BEGIN' expected"}},
        SourceCase{"unit U; begin end.", false, {"[Error] (1:1): 'BEGIN' expected"}},
        SourceCase{"interface begin end.", false, {"[Error] (1:1): 'BEGIN' expected"}},
        SourceCase{"var x: Byte;", false, {"[Error] (1:13): Unexpected end of file"}},
        SourceCase{"uses SYSTEM; begin end.", false, {"[Error] (1:6): Duplicate identifier 'SYSTEM'"}},
        SourceCase{"uses system, x; begin end.", false, {"[Error] (1:6): Duplicate identifier 'SYSTEM'"}},
        // The host refuses the unit: the compilation fails without a message.
        SourceCase{"uses Foo; begin end.", false, {}},
        SourceCase{"uses ; begin end.", false, {"[Error] (1:6): Identifier expected"}},
        SourceCase{"begin x := 1; end.", false, {"[Error] (1:7): Unknown identifier 'x'"}},
        SourceCase{"begin", false, {"[Error] (1:6): Unexpected end of file"}},
        // Lexical errors end the compilation where they are.
        SourceCase{"var s: 'abc\nbegin end.", false, {"[Error] (1:8): String error"}},
        SourceCase{"begin { end.", false, {"[Error] (1:7): Comment error"}},
        SourceCase{"const c = #13x; begin end.", false, {"[Error] (1:11): Char error"}},
        SourceCase{"begin ! end.", false, {"[Error] (1:7): Syntax error"}}));

INSTANTIATE_TEST_SUITE_P(
    Sections, KsDeclarations,
    ::testing::Values(
        SourceCase{"var a, b: Integer; begin end.",
                   true,
                   {"[Hint] (1:18): Variable 'A' never used", "[Hint] (1:18): Variable 'B' never used"}},
        SourceCase{"var Count: Integer;\nbegin end.", true, {"[Hint] (1:19): Variable 'COUNT' never used"}},
        SourceCase{"var a, b: Integer; a: Byte; begin end.", false, {"[Error] (1:20): Duplicate identifier 'a'"}},
        SourceCase{"var a, A: Integer; begin end.", false, {"[Error] (1:8): Duplicate identifier 'A'"}},
        SourceCase{"var Result: Byte; begin end.", false, {"[Error] (1:5): Duplicate identifier 'Result'"}},
        SourceCase{"const k = 1; var k: Byte; begin end.", false, {"[Error] (1:18): Duplicate identifier 'k'"}},
        // Type names are not checked: a variable may be named like a type.
        SourceCase{"var Integer: Byte; begin end.", true, {"[Hint] (1:18): Variable 'INTEGER' never used"}},
        SourceCase{"var x: Integer\nbegin end.", false, {"[Error] (2:1): Semicolon (';') expected"}},
        SourceCase{"var x Integer; begin end.", false, {"[Error] (1:7): colon (':') expected"}},
        SourceCase{"var x, : Integer; begin end.", false, {"[Error] (1:8): Identifier expected"}},
        SourceCase{"var x: Nothing; begin end.", false, {"[Error] (1:8): Unknown type 'Nothing'"}},
        SourceCase{"var r: record a: Byte; end; d: array of string; begin end.",
                   true,
                   {"[Hint] (1:27): Variable 'R' never used", "[Hint] (1:47): Variable 'D' never used"}},
        SourceCase{"const c: Integer = 5; begin end.", false, {"[Error] (1:8): is ('=') expected"}},
        SourceCase{"const a = 1; a = 2; begin end.", false, {"[Error] (1:14): Duplicate identifier ''"}},
        SourceCase{"const a = 1 begin end.", false, {"[Error] (1:13): Semicolon (';') expected"}},
        SourceCase{"const Integer = 1; begin end.", true, {}},
        SourceCase{"type T = Integer; begin end.", true, {}},
        SourceCase{"type Integer = Byte; begin end.", false, {"[Error] (1:6): Duplicate identifier 'Integer'"}},
        SourceCase{"var v: Byte; type v = Byte; begin end.", false, {"[Error] (1:19): Duplicate identifier 'v'"}},
        SourceCase{"type T Integer; begin end.", false, {"[Error] (1:8): is ('=') expected"}},
        SourceCase{"type T = Integer begin end.", false, {"[Error] (1:18): Semicolon (';') expected"}},
        SourceCase{"type T = (a, b); var v: T; begin end.", true, {"[Hint] (1:26): Variable 'V' never used"}},
        SourceCase{"label L1; begin end.", false, {"[Error] (1:7): Label 'L1' not set"}},
        SourceCase{"label a b; begin end.", false, {"[Error] (1:9): comma (',') expected"}},
        SourceCase{"var x: Byte; label x; begin end.", false, {"[Error] (1:20): Duplicate identifier 'X'"}},
        SourceCase{"[Attr] procedure P; begin end; begin end.", false, {"[Error] (1:2): Unknown identifier ''"}},
        SourceCase{"type [1] procedure P; begin end; begin end.", false, {"[Error] (1:7): Identifier expected"}}));

INSTANTIATE_TEST_SUITE_P(
    Routines, KsDeclarations,
    ::testing::Values(
        SourceCase{"procedure P; begin end; begin end.", true, {}},
        SourceCase{"procedure P(); export; begin end; begin end.", true, {}},
        SourceCase{"function F(a: Integer; var b: string): Integer; begin end; begin end.",
                   true,
                   {"[Hint] (1:10): Variable 'Result' never used"}},
        SourceCase{"procedure P; var l: Byte; begin end; begin end.", true, {"[Hint] (1:25): Variable 'L' never used"}},
        SourceCase{"procedure P; forward; begin end.", false, {"[Error] (1:11): Unsatisfied Forward P"}},
        SourceCase{"procedure P(a: Integer); forward;\nprocedure P(b: Integer); begin end;\nbegin end.", true, {}},
        SourceCase{"procedure P(a: Integer); forward;\nprocedure P(a: Byte); begin end;\nbegin end.",
                   false,
                   {"[Error] (2:23): Forward Parameter Mismatch"}},
        SourceCase{"procedure P; forward; procedure P; forward; begin end.", false, {"[Error] (1:36): 'BEGIN' expected"}},
        SourceCase{"procedure P(Result: Integer); begin end; begin end.", false, {"[Error] (1:13): Duplicate identifier 'Result'"}},
        SourceCase{"procedure P(p: Integer); begin end; begin end.", false, {"[Error] (1:13): Duplicate identifier 'p'"}},
        SourceCase{"procedure P(a, a: Integer); begin end; begin end.", false, {"[Error] (1:16): Duplicate identifier 'a'"}},
        SourceCase{"procedure P(a: Integer); var a: Byte; begin end; begin end.", false, {"[Error] (1:30): Duplicate identifier 'a'"}},
        SourceCase{"procedure P; begin end; procedure P; begin end; begin end.", false, {"[Error] (1:35): Duplicate identifier 'P'"}},
        SourceCase{"var P: Integer; procedure P; begin end; begin end.", false, {"[Error] (1:27): Duplicate identifier 'P'"}},
        // Parameters and locals may have the names of globals, constants and types.
        SourceCase{"var g: Byte; const k = 1; procedure P(g: Byte; k: Byte; Integer: Byte); begin end;\n"
                   "procedure Q; var g: Byte; begin end; begin end.",
                   true,
                   {"[Hint] (2:25): Variable 'G' never used", "[Hint] (1:12): Variable 'G' never used"}},
        SourceCase{"procedure P; const x = 1; begin end; begin end.", false, {"[Error] (1:14): 'BEGIN' expected"}},
        SourceCase{"procedure P; procedure Q; begin end; begin end; begin end.", false, {"[Error] (1:14): 'BEGIN' expected"}},
        SourceCase{"procedure P; begin end begin end.", false, {"[Error] (1:24): Semicolon (';') expected"}},
        SourceCase{"procedure P(a Integer); begin end; begin end.", false, {"[Error] (1:15): colon (':') expected"}},
        SourceCase{"procedure P(a: Integer begin end; begin end.", false, {"[Error] (1:24): Semicolon (';') expected"}},
        SourceCase{"function F; begin end; begin end.", false, {"[Error] (1:11): colon (':') expected"}},
        SourceCase{"procedure P; export begin end; begin end.", false, {"[Error] (1:21): Semicolon (';') expected"}},
        SourceCase{"procedure; begin end.", false, {"[Error] (1:10): Identifier expected"}},
        SourceCase{"procedure P; label a; begin end; begin end.", false, {"[Error] (1:20): Label 'A' not set"}},
        SourceCase{"procedure P; external 5; begin end.", false, {"[Error] (1:23): String Expected"}},
        SourceCase{"procedure P; external 'f@lib' begin end.", false, {"[Error] (1:31): Semicolon (';') expected"}},
        // No host takes external declarations here.
        SourceCase{"procedure P; external 'f@lib'; begin end.",
                   false,
                   {"[Error] (1:30): External declarations are not supported"}}));

// ---------------------------------------------------------------------------
// The compiler object and its callbacks

TEST(KsCompiler, MessagesAndByteCodeBelongToTheLastCompilation) {
    TTestHost host;
    std::string code = "left alone";
    EXPECT_FALSE(host.Compiler.FetchByteCode(code));
    EXPECT_EQ(host.Compiler.MessageItem(0), nullptr);

    ASSERT_TRUE(host.Compile("var x: Byte; begin end.").Ok);
    EXPECT_TRUE(host.Compiler.FetchByteCode(code));
    ASSERT_EQ(host.Compiler.MessageCount(), 1u);
    const TKsPascalCompilerMessage* hint = host.Compiler.MessageItem(0);
    EXPECT_EQ(hint->KindText(), "Hint");
    EXPECT_EQ(hint->MessageText(), "Variable 'X' never used");
    EXPECT_EQ(hint->Param, "X");
    EXPECT_EQ(hint->Position, 11u);
    EXPECT_EQ(host.Compiler.MessageItem(1), nullptr);

    ASSERT_FALSE(host.Compile("begin end").Ok);
    EXPECT_FALSE(host.Compiler.FetchByteCode(code));
    ASSERT_EQ(host.Compiler.MessageCount(), 1u);
    EXPECT_EQ(host.Compiler.MessageItem(0)->KindText(), "Error");

    // The compilation's records are gone with it.
    EXPECT_EQ(host.Compiler.LookupType("Byte"), nullptr);
    EXPECT_EQ(host.Compiler.LookupClass("TObject"), nullptr);
    EXPECT_TRUE(host.Compiler.Procedures.empty());
}

TEST(KsCompiler, OneErrorPerCompilationAndEarlierHintsStay) {
    TTestHost host;
    host.Compiler.OnVerifyExport = [](TKsPascalCompiler& c, TKsInternalProcedure&, const std::string&) {
        EXPECT_NE(c.ReportError("", ecTypeMismatch, ""), nullptr);
        EXPECT_EQ(c.ReportError("", ecSyntaxError, ""), nullptr);
        EXPECT_EQ(c.ReportHint("", hkVariableNotUsed, "LATE"), nullptr);
        return true;   // an error was reported: the compilation fails anyway
    };
    const TCompileResult r = host.Compile("procedure P; var l: Byte; begin end; begin end.");
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Lines, (std::vector<std::string>{"[Hint] (1:25): Variable 'L' never used",
                                                   "[Error] (1:47): Type mismatch"}));
}

TEST(KsCompiler, MessageTexts) {
    struct Case {
        std::unique_ptr<TKsPascalCompilerMessage> Message;
        const char* Full;
    };
    auto error = [](std::uint8_t kind, const char* param) {
        auto m = std::make_unique<TKsPascalCompilerError>();
        m->Kind = kind;
        m->Param = param;
        m->Row = 12;
        m->Col = 5;
        return m;
    };
    auto hint = [](std::uint8_t kind, const char* param) {
        auto m = std::make_unique<TKsPascalCompilerHint>();
        m->Kind = kind;
        m->Param = param;
        m->ModuleName = "M";
        return m;
    };
    auto warning = [](std::uint8_t kind, const char* param) {
        auto m = std::make_unique<TKsPascalCompilerWarning>();
        m->Kind = kind;
        m->Param = param;
        return m;
    };
    Case cases[] = {
        {error(ecSemicolonExpected, ""), "[Error] (12:5): Semicolon (';') expected"},
        {error(ecCustomError, "as composed"), "[Error] (12:5): as composed"},
        {error(ecUnsatisfiedForward, "P"), "[Error] (12:5): Unsatisfied Forward P"},
        {error(200, "x"), "[Error] (12:5): Unknown error"},
        {hint(hkVariableNotUsed, "V"), "[Hint] M(0:0): Variable 'V' never used"},
        {hint(hkFunctionNotUsed, "F"), "[Hint] M(0:0): Function 'F' never used"},
        {hint(hkCustomHint, "free text"), "[Hint] M(0:0): free text"},
        {hint(9, "x"), "[Hint] M(0:0): Unknown hint"},
        {warning(wkCalculationAlwaysEvaluatesTo, "False"), "[Warning] (0:0): Calculation always evaluates to False"},
        {warning(wkIsNotNeeded, "\"True and\""), "[Warning] (0:0): \"True and\" is not needed"},
        {warning(wkAbstractClassConstruction, "x"), "[Warning] (0:0): Abstract Class Construction"},
        {warning(wkCustomWarning, "free text"), "[Warning] (0:0): free text"},
        {warning(9, "x"), "[Warning] (0:0): Unknown warning"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.Message->FullText(), c.Full);
}

TEST(KsCompiler, ExportCheckSeesEveryScriptProcedureInOrder) {
    TTestHost host;
    std::vector<std::string> seen;
    host.Compiler.OnVerifyExport = [&](TKsPascalCompiler&, TKsInternalProcedure& p, const std::string& decl) {
        seen.push_back(p.Name + "=" + decl);
        return true;
    };
    ASSERT_TRUE(host.Compile("procedure OnEvent(c: Cardinal; var s: string; out r: Extended; const a: array of Byte); begin end;\n"
                             "function F(x: Integer): Boolean; begin end;\n"
                             "begin end.")
                    .Ok);
    EXPECT_EQ(seen, (std::vector<std::string>{"!MAIN=0", "ONEVENT=0 @LONGWORD !STRING !EXTENDED @", "F=BOOLEAN @LONGINT"}));

    // A refusal fails the compilation without a message of the compiler's own.
    host.Compiler.OnVerifyExport = [](TKsPascalCompiler&, TKsInternalProcedure& p, const std::string&) {
        return p.Name != "F";
    };
    std::string code;
    const TCompileResult refused = host.Compile("function F: Byte; begin end; begin end.");
    EXPECT_FALSE(refused.Ok);
    EXPECT_EQ(refused.Lines, (std::vector<std::string>{"[Hint] (1:10): Variable 'Result' never used"}));
    EXPECT_FALSE(host.Compiler.FetchByteCode(code));
}

TEST(KsCompiler, CallbackExceptionsAreError36) {
    struct Case {
        const char* Name;
        std::function<void(TTestHost&)> Arm;
        const char* Source;
        std::vector<std::string> Lines;
    };
    const Case cases[] = {
        {"uses, SYSTEM",
         [](TTestHost& h) { h.Declare = [](TKsPascalCompiler&) { throw std::runtime_error("host broke"); }; },
         "begin end.",
         {"[Error] (1:1): host broke"}},
        {"uses, registration misuse",
         [](TTestHost& h) { h.Declare = [](TKsPascalCompiler& c) { c.DeclareRoutine("function f(x: Nothing): Byte;"); }; },
         "begin end.",
         {"[Error] (1:1): Unable to register function f"}},
        {"export check",
         [](TTestHost& h) {
             h.Compiler.OnVerifyExport = [](TKsPascalCompiler&, TKsInternalProcedure&, const std::string&) -> bool {
                 throw std::runtime_error("check broke");
             };
         },
         "begin end.",
         {"[Error] (1:10): check broke"}},
        {"before byte code",
         [](TTestHost& h) {
             h.Compiler.OnBeforeByteCode = [](TKsPascalCompiler&) -> bool { throw std::runtime_error("late"); };
         },
         "begin end.",
         {"[Error] (1:10): late"}},
        {"external, thrown",
         [](TTestHost& h) {
             h.Compiler.OnExternalDecl = [](TKsPascalCompiler&, const TKsParametersDecl&, const std::string&,
                                            const std::string&) -> std::unique_ptr<TKsRegProc> {
                 throw std::runtime_error("bad library");
             };
         },
         "procedure P; external 'f@lib'; begin end.",
         {"[Error] (1:30): bad library"}},
        {"external, declined with a message",
         [](TTestHost& h) {
             h.Compiler.OnExternalDecl = [](TKsPascalCompiler& c, const TKsParametersDecl&, const std::string&,
                                            const std::string&) -> std::unique_ptr<TKsRegProc> {
                 c.ReportError("", ecCustomError, "Invalid External");
                 return nullptr;
             };
         },
         "procedure P; external 'f'; begin end.",
         {"[Error] (1:26): Invalid External"}},
        {"external, declined silently",
         [](TTestHost& h) {
             h.Compiler.OnExternalDecl = [](TKsPascalCompiler&, const TKsParametersDecl&, const std::string&,
                                            const std::string&) { return std::unique_ptr<TKsRegProc>(); };
         },
         "procedure P; external 'f'; begin end.",
         {"[Error] (1:26): "}},
        {"before byte code, refused",
         [](TTestHost& h) { h.Compiler.OnBeforeByteCode = [](TKsPascalCompiler&) { return false; }; },
         "begin end.",
         {}},
    };
    for (const auto& c : cases) {
        TTestHost host;
        c.Arm(host);
        const TCompileResult r = host.Compile(c.Source);
        EXPECT_FALSE(r.Ok) << c.Name;
        EXPECT_EQ(r.Lines, c.Lines) << c.Name;
    }
}

TEST(KsCompiler, UsesAsksForSystemFirstThenEachUnit) {
    TTestHost host;
    host.Compiler.OnUses = [&host](TKsPascalCompiler&, const std::string& unit) {
        host.Units.push_back(unit);
        return true;
    };
    ASSERT_TRUE(host.Compiler.CompileSource("uses Alpha, beta; begin end."));
    EXPECT_EQ(host.Units, (std::vector<std::string>{"SYSTEM", "ALPHA", "BETA"}));
    EXPECT_FALSE(host.Compiler.CompileSource("uses Alpha, alpha; begin end."));
    EXPECT_EQ(host.Compiler.MessageItem(0)->FullText(), "[Error] (1:13): Duplicate identifier 'ALPHA'");
}

TEST(KsCompiler, ACompilationCannotStartInsideItself) {
    TTestHost host;
    host.Declare = [](TKsPascalCompiler& c) {
        c.DeclareConstant("Before", "Byte");
        EXPECT_FALSE(c.CompileSource("begin end."));
        EXPECT_NE(c.FindConstant("BEFORE"), nullptr);   // the running compilation is untouched
    };
    EXPECT_TRUE(host.Compile("const x = Before; begin end.").Ok);
}

TEST(KsCompiler, ExternalDeclarationBecomesAnImportedRoutine) {
    TTestHost host;
    std::string seenName, seenText;
    host.Compiler.OnExternalDecl = [&](TKsPascalCompiler&, const TKsParametersDecl& decl, const std::string& name,
                                       const std::string& text) {
        seenName = name;
        seenText = text;
        auto rp = std::make_unique<TKsRegProc>();
        rp->Signature = decl;
        rp->ImportData = "dll:" + text;
        return rp;
    };
    host.Inspect = [](TKsPascalCompiler& c) {
        const std::int32_t n = c.LookupProc("GETTICKCOUNT");
        ASSERT_GE(n, 0);
        auto* ep = dynamic_cast<TKsExternalProcedure*>(c.Procedures[n].get());
        ASSERT_NE(ep, nullptr);
        EXPECT_EQ(ep->RegProc->ImportData, "dll:GetTickCount@kernel''32.dll stdcall");
        EXPECT_EQ(c.ProcSignature(n)->ResultType, c.LookupType("Cardinal"));
        EXPECT_EQ(c.HostRoutines.back().get(), ep->RegProc);
    };
    ASSERT_TRUE(host.Compile("function GetTickCount: Cardinal; external 'GetTickCount@kernel''32.dll stdcall';\n"
                             "begin end.")
                    .Ok);
    EXPECT_EQ(seenName, "GETTICKCOUNT");
    EXPECT_EQ(seenText, "GetTickCount@kernel''32.dll stdcall");   // doubled quotes stay as written
}

// ---------------------------------------------------------------------------
// What declarations write and record

TEST(KsCompiler, ProcedureRecordsAndCode) {
    TTestHost host;
    host.Inspect = [](TKsPascalCompiler& c) {
        ASSERT_EQ(c.FindMainProc(), 0);
        auto* main = c.InternalProc(0);
        EXPECT_EQ(main->DeclaredName, "Main Proc");
        EXPECT_EQ(Hex(main->Data), "09");   // the closing return

        auto* f = c.InternalProc(c.LookupProc("F"));
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->DeclaredName, "f");
        EXPECT_EQ(f->SourceRow, 2u);
        EXPECT_EQ(f->SourceCol, 10u);
        ASSERT_EQ(f->Locals.size(), 2u);
        // A fresh value per local, in order, then the return.
        const auto longInt = static_cast<std::uint8_t>(c.LookupType("LongInt")->OutputTypeNo);
        const auto word = static_cast<std::uint8_t>(c.LookupType("Word")->OutputTypeNo);
        EXPECT_EQ(f->Data, std::string({11, static_cast<char>(longInt), 0, 0, 0, 11, static_cast<char>(word), 0, 0, 0, 9}));
        EXPECT_EQ(f->Locals[1]->DeclaredName, "w");
        EXPECT_EQ(f->Locals[1]->SourceRow, 2u);
        EXPECT_EQ(f->Locals[1]->SourceCol, 53u);

        EXPECT_EQ(TKsPascalCompiler::ParamSlotType(*f, 0), c.LookupType("Byte"));
        EXPECT_EQ(TKsPascalCompiler::ParamSlotType(*f, 1), c.LookupType("string"));
        EXPECT_EQ(TKsPascalCompiler::ParamSlotType(*f, 2), nullptr);
        auto* p = c.InternalProc(c.LookupProc("P"));
        EXPECT_EQ(TKsPascalCompiler::ParamSlotType(*p, 0), c.LookupType("Char"));

        ASSERT_EQ(c.GlobalVars.size(), 2u);
        EXPECT_EQ(c.GlobalVars[1]->Name, "B");
        EXPECT_EQ(c.GlobalVars[1]->VarType, c.LookupType("LongInt"));
        EXPECT_TRUE(c.GlobalVars[1]->VarType->Used);
        const TKsConstant* k = c.FindConstant("K");
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->SourceRow, 1u);
        EXPECT_EQ(k->SourceCol, 32u);
        EXPECT_LT(c.FindConstant("VAREMPTY")->SourcePos, 0);   // a built-in, not the script's

        EXPECT_TRUE(c.NameTaken("RESULT", 0));
        EXPECT_TRUE(c.NameTaken("K", NT_CONSTANTS));
        EXPECT_FALSE(c.NameTaken("K", NT_TYPES | NT_PROCEDURES | NT_GLOBALS));
        EXPECT_TRUE(c.NameTakenInProc(*f, "S"));
        EXPECT_TRUE(c.NameTakenInProc(*f, "F"));
        EXPECT_TRUE(c.NameTakenInProc(*f, "W"));
        EXPECT_FALSE(c.NameTakenInProc(*p, "W"));
    };
    ASSERT_TRUE(host.Compile("var a: Byte; b: Integer; const k = 1;\n"
                             "function f(s: string): Byte; var i: Integer; w: Word; begin end;\n"
                             "procedure P(c: Char); begin end;\n"
                             "begin end.")
                    .Ok);
}

namespace {

// A statement compiler that writes one backward goto to a label placed at
// the start of the body: the pending jump is patched when the body ends.
class TGotoCompiler : public TKsPascalCompiler {
public:
    bool ReadStatements(TKsBlockInfo& block) override {
        if (block.BlockKind == BLOCK_PROCEDURE) {
            TKsInternalProcedure& p = *block.Proc;
            std::string label = p.Labels.Items(0);
            SetLabelPosition(label, static_cast<std::uint32_t>(p.Data.size()));
            p.Labels.SetItem(0, label);
            EmitByte(p.Data, 6);   // a jump with its placeholder offset
            EmitU32(p.Data, 0x12345678);
            p.PendingJumps.Add(MakeJumpEntry(static_cast<std::uint32_t>(p.Data.size()), 0));
        }
        return TKsPascalCompiler::ReadStatements(block);
    }
};

}  // namespace

TEST(KsCompiler, FinishingAProcedurePatchesItsGotos) {
    TGotoCompiler c;
    std::string code;
    c.OnBeforeByteCode = [&code](TKsPascalCompiler& cc) {
        code = cc.InternalProc(cc.LookupProc("P"))->Data;
        return true;
    };
    ASSERT_TRUE(c.CompileSource("procedure P; label Again; begin end; begin end."));
    // Label at 0, jump ends at 5: offset -5.
    EXPECT_EQ(Hex(code), "06 FB FF FF FF 09");
}

// ---------------------------------------------------------------------------
// Registration

TEST(KsRegistration, OnlyWhileCompiling) {
    TKsPascalCompiler c;
    const std::string only = "This function can only be called from within the OnUses event";
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"DeclareType", [&] { c.DeclareType("T", BASE_U8); }},
        {"DeclareTypeAlias", [&] { c.DeclareTypeAlias("T", "Byte"); }},
        {"DeclareTypeFromText", [&] { c.DeclareTypeFromText("T", "(a, b)"); }},
        {"DeclareConstant", [&] { c.DeclareConstant("K", "Byte"); }},
        {"DeclareRoutine", [&] { c.DeclareRoutine("procedure P;"); }},
        {"DeclareHostRoutine", [&] { c.DeclareHostRoutine("procedure P;"); }},
        {"DeclareClass", [&] { c.DeclareClass(nullptr, "TObject"); }},
        {"DeclareInterface", [&] { c.DeclareInterface(nullptr, TKsGuid{}, "IFoo"); }},
        {"LookupInterface", [&] { c.LookupInterface("IUnknown"); }},
        {"NewExternalProc", [&] { c.NewExternalProc(); }},
        {"LookupProc", [&] { c.LookupProc("INTTOSTR"); }},
    };
    for (const auto& [name, call] : calls) {
        try {
            call();
            ADD_FAILURE() << name << " did not raise";
        } catch (const EKsCompilerException& e) {
            EXPECT_EQ(e.Message, only) << name;
        }
    }
    EXPECT_EQ(c.LookupClass("TObject"), nullptr);
    EXPECT_EQ(c.LookupType("Byte"), nullptr);
}

TEST(KsRegistration, RoutineHeaders) {
    struct Case {
        bool HostStyle;
        const char* Header;
        const char* Result;   // "NAME import-data-hex" or the exception text
    };
    const Case cases[] = {
        {false, "function inttostr(i: Longint): string;", "INTTOSTR 01 00"},
        {false, "procedure delete(var s: string; ifrom, icount: Longint)", "DELETE 00 01 00 00"},
        {false, "procedure P(out a: Byte; const b: Byte);", "P 00 01 00"},
        {false, "procedure P();", "P 00"},
        {false, "function f(x: Nothing): Byte;", "Unable to register function f"},
        {false, "function f(x: Byte): Nothing;", "Unable to register function f"},
        {false, "function f(x: Byte);", "Unable to register function f"},
        {false, "procedure P(a: array of Byte);", "Unable to register function P"},
        {false, "procedure P; garbage", "Unable to register function P"},
        {false, "procedure P; }", "Unable to register function P"},
        {false, "procedure 1;", "Unable to register function "},
        {false, "constructor Create;", "Unable to register function "},
        {false, "begin", "Unable to register function "},
        {true, "Function Run( const Cmd, Params : TStringList; ParamStr : String) : string", "RUN 01 00 00 00"},
        {true, "procedure P(V: const; var W: Variant; a: array of const; b: array of Integer)", "P 00 00 01 00 00"},
        {true, "procedure P(a: array of Boolean);", "Unable to register function procedure P(a: array of Boolean);"},
        {true, "constructor Create;", "Unable to register function constructor Create;"},
        {true, "function f: array of Byte;", "Unable to register function function f: array of Byte;"},
    };
    for (const auto& k : cases) {
        TTestHost host;
        host.Declare = [&k](TKsPascalCompiler& c) {
            c.DeclareClass(nullptr, "TStringList");   // a type for the host-style case
            std::string got;
            try {
                TKsRegProc* rp = k.HostStyle ? c.DeclareHostRoutine(k.Header) : c.DeclareRoutine(k.Header);
                got = rp->Name + " " + Hex(rp->ImportData);
                EXPECT_TRUE(rp->NameInOutput);
                EXPECT_EQ(c.HostRoutines.back().get(), rp);
            } catch (const EKsCompilerException& e) {
                got = e.Message;
            }
            EXPECT_EQ(got, k.Result) << k.Header;
        };
        EXPECT_TRUE(host.Compile("begin end.").Ok) << k.Header;
    }
}

TEST(KsRegistration, ConstantsTypesAndLookups) {
    TTestHost host;
    host.Declare = [](TKsPascalCompiler& c) {
        TKsConstant* b = c.DeclareConstant("ByteK", "Byte");
        b->AssignInteger(300);
        EXPECT_EQ(b->Value->U8, 44);
        c.DeclareConstant("Money", "Currency")->AssignInteger(1);
        EXPECT_EQ(c.FindConstant("MONEY")->Value->Currency, 10000);
        c.DeclareConstant("Greeting", "string")->AssignText("hello");
        try {
            c.DeclareConstant("Bad", "Nothing");
            ADD_FAILURE();
        } catch (const EKsCompilerException& e) {
            EXPECT_EQ(e.Message, "Unable to register constant Bad");
        }
        try {
            c.DeclareTypeAlias("Bad", "Nothing");
            ADD_FAILURE();
        } catch (const EKsCompilerException& e) {
            EXPECT_EQ(e.Message, "Invalid Type");
        }
        TKsInterface* i = c.DeclareInterface(c.LookupInterface("IUnknown"), TKsGuid{1}, "IHost");
        EXPECT_EQ(c.DeclareInterface(nullptr, TKsGuid{2}, "ihost"), i);   // redeclared: new GUID and parent
        EXPECT_EQ(i->Guid[0], 2);
        EXPECT_EQ(i->Parent, nullptr);
        EXPECT_EQ(c.LookupInterface("IHOST"), i);

        // Host routines reach the procedure list only when used, and once.
        const std::size_t before = c.Procedures.size();
        const std::int32_t n = c.LookupProc("INTTOSTR");
        EXPECT_EQ(c.LookupProc("INTTOSTR"), n);
        EXPECT_EQ(c.Procedures.size(), before + 1);
        EXPECT_EQ(c.LookupProc("NOTHING"), -1);
        EXPECT_EQ(c.LookupProc(""), -1);
        // A later declaration of the same name is found first.
        TKsRegProc* mine = c.DeclareRoutine("function IntToStr(Value: Integer): string;");
        EXPECT_EQ(c.LookupProc("INTTOSTR"), n);   // the used one stays
        EXPECT_NE(dynamic_cast<TKsExternalProcedure*>(c.Procedures[n].get())->RegProc, mine);
        const std::int32_t e = c.NewExternalProc();
        EXPECT_EQ(e, static_cast<std::int32_t>(c.Procedures.size()) - 1);
        EXPECT_EQ(c.ProcSignature(e), nullptr);
    };
    host.Inspect = [](TKsPascalCompiler& c) {
        const TKsConstant* g = c.FindConstant("GREETING");
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->Value->Str, "hello");
    };
    const TCompileResult r = host.Compile("const s = Greeting + ', ' + 'world'; begin end.");
    EXPECT_TRUE(r.Ok);
    EXPECT_EQ(r.Lines, std::vector<std::string>{});
}

TEST(KsRegistration, BuiltInDeclarations) {
    TTestHost host;
    host.Declare = [](TKsPascalCompiler& c) {
        std::string names;
        for (const auto& rp : c.HostRoutines) names += rp->Name + " ";
        EXPECT_EQ(names,
                  "!ASSIGNED !NOTIFICATIONVARIANTSET !NOTIFICATIONVARIANTGET "
                  "INTTOSTR STRTOINT STRTOINTDEF COPY POS DELETE INSERT GETARRAYLENGTH SETARRAYLENGTH "
                  "STRGET STRGET2 STRSET ANSIUPPERCASE ANSILOWERCASE UPPERCASE LOWERCASE TRIM LENGTH SETLENGTH "
                  "SIN COS SQRT ROUND TRUNC INT PI ABS STRTOFLOAT FLOATTOSTR PADL PADR PADZ REPLICATE STRINGOFCHAR "
                  "UNASSIGNED VARISEMPTY NULL VARISNULL VARTYPE "
                  "RAISELASTEXCEPTION RAISEEXCEPTION EXCEPTIONTYPE EXCEPTIONPARAM EXCEPTIONPROC EXCEPTIONPOS "
                  "EXCEPTIONTOSTRING STRTOINT64 INT64TOSTR SIZEOF IDISPATCHINVOKE ");
        auto find = [&c](const char* name) -> TKsRegProc* {
            for (const auto& rp : c.HostRoutines)
                if (rp->Name == name) return rp.get();
            return nullptr;
        };
        // Untyped parameters take any value.
        EXPECT_EQ(find("!ASSIGNED")->Signature.Params.at(0).ParamType, nullptr);
        EXPECT_EQ(find("!ASSIGNED")->Signature.ResultType, c.BooleanType);
        EXPECT_EQ(Hex(find("GETARRAYLENGTH")->ImportData), "01 01");
        EXPECT_EQ(Hex(find("SETARRAYLENGTH")->ImportData), "00 01 00");
        EXPECT_EQ(find("SETARRAYLENGTH")->Signature.Params[1].ParamType->BaseType, BASE_S32);
        EXPECT_TRUE(find("SETARRAYLENGTH")->Signature.Params[1].ParamType->Name.empty());
        EXPECT_EQ(find("SIZEOF")->Signature.Params.at(0).ParamType, nullptr);
        EXPECT_EQ(Hex(find("IDISPATCHINVOKE")->ImportData), "01 00 00 00 00");
        EXPECT_EQ(find("VARTYPE")->Signature.ResultType, c.LookupType("Word"));

        EXPECT_EQ(c.LookupType("TVarType"), c.LookupType("Word"));
        EXPECT_EQ(c.FindConstant("VARBYREF")->Value->U16, 16384);
        EXPECT_EQ(c.FindConstant("VARSTRING")->Value->U16, 256);
        const auto* ex = dynamic_cast<const TKsEnumType*>(c.LookupType("TKsException"));
        ASSERT_NE(ex, nullptr);
        EXPECT_EQ(ex->MaxOrdinal, 24u);
        EXPECT_EQ(c.FindConstant("ERMATHERROR")->Value->U32, 16u);
        EXPECT_EQ(c.FindConstant("ERCUSTOMERROR")->Value->U32, 24u);

        TKsInterface* dispatch = c.LookupInterface("IDispatch");
        ASSERT_NE(dispatch, nullptr);
        EXPECT_EQ(dispatch->Parent, c.LookupInterface("IUnknown"));
        EXPECT_EQ(dispatch->Methods.size(), 4u);
        EXPECT_EQ(dispatch->Methods[0]->Slot(), 3u);
        EXPECT_TRUE(dispatch->Type->NameInOutput);
        EXPECT_FALSE(c.LookupInterface("IUnknown")->Type->NameInOutput);
        EXPECT_EQ(Hex(std::string(dispatch->Guid.begin(), dispatch->Guid.end())),
                  "00 04 02 00 00 00 00 00 C0 00 00 00 00 00 00 46");
        EXPECT_EQ(static_cast<TKsVariantType*>(c.LookupType("Variant"))->LateBindingProcNo(c),
                  c.LookupProc("IDISPATCHINVOKE"));
    };
    EXPECT_TRUE(host.Compile("begin end.").Ok);
}
