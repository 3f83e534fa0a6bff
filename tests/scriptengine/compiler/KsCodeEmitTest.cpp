// The code the compiler writes for each pattern: one table of sources and
// the disassembly of the procedure that shows the pattern (type numbers by
// kind, see KsScriptFixtures.h).
#include <gtest/gtest.h>

#include "tests/scriptengine/compiler/KsScriptFixtures.h"

namespace korvex::ks::testing {
namespace {

// Two host classes, TBase and TDerived, for casts and nil.
void DeclareClasses(TKsPascalCompiler& c) {
    TKsCompileTimeClass* base = c.DeclareClass(nullptr, "TBase");
    base->DeclareMethod("constructor Create;");
    c.DeclareClass(base, "TDerived");
}

struct EmitCase {
    const char* Name;
    const char* Source;
    const char* Proc;
    const char* Code;
};

const char* const kVars =
    "var x, y, i, j, k, n: Integer; b: Byte; d: Double; s: string; a: array of Integer;\n"
    "  sa: array[0..3] of Integer; r: record f: array[0..3] of record g: Integer; end; end;\n";

class KsCodeEmit : public ::testing::TestWithParam<EmitCase> {};

TEST_P(KsCodeEmit, WritesThePattern) {
    const EmitCase& k = GetParam();
    const TCompiled c = CompileWith(std::string(kVars) + k.Source, DeclareClasses);
    ASSERT_TRUE(c.Ok) << c.Messages;
    EXPECT_EQ(ProcDisassembly(c.ByteCode, k.Proc), k.Code) << k.Source;
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, KsCodeEmit,
    ::testing::Values(
        EmitCase{"SelfAssignment", "begin x := x; end.", "!MAIN", "    0  OP_RETURN\n"},
        EmitCase{"IncrementInPlace", "begin x := x + 1; end.", "!MAIN",
                 "    0  OP_CALC + G0, #S32:1\n"
                 "   16  OP_RETURN\n"},
        EmitCase{"AssignThenCalc", "begin x := y + 1; end.", "!MAIN",
                 "    0  OP_ASSIGN G0, G1\n"
                 "   11  OP_CALC + G0, #S32:1\n"
                 "   27  OP_RETURN\n"},
        EmitCase{"RightReadsDestination", "begin x := y + x; end.", "!MAIN",
                 "    0  OP_PUSH_TYPE S32\n"
                 "    5  OP_ASSIGN S+1, G1\n"
                 "   16  OP_CALC + S+1, G0\n"
                 "   28  OP_ASSIGN G0, S+1\n"
                 "   39  OP_POP\n"
                 "   40  OP_RETURN\n"},
        EmitCase{"ElementsReadingTheDestination", "begin a[i] := a[j] + a[i]; x := y + sa[x]; end.", "!MAIN",
                 "    0  OP_PUSH_TYPE S32\n"
                 "    5  OP_ASSIGN S+1, G9[G3]\n"
                 "   20  OP_CALC + S+1, G9[G2]\n"
                 "   36  OP_ASSIGN G9[G2], S+1\n"
                 "   51  OP_POP\n"
                 "   52  OP_PUSH_TYPE S32\n"
                 "   57  OP_ASSIGN S+1, G1\n"
                 "   68  OP_CALC + S+1, G10[G0]\n"
                 "   84  OP_ASSIGN G0, S+1\n"
                 "   95  OP_POP\n"
                 "   96  OP_RETURN\n"},
        EmitCase{"ElementByVariable", "begin a[i] := x; end.", "!MAIN",
                 "    0  OP_ASSIGN G9[G2], G0\n"
                 "   15  OP_RETURN\n"},
        EmitCase{"ElementByExpressionAndChain", "begin a[i + 1] := x; r.f[k].g := x; end.", "!MAIN",
                 "    0  OP_PUSH_TYPE POINTER\n"
                 "    5  OP_SET_REF S+1, G9\n"
                 "   16  OP_PUSH_TYPE U32\n"
                 "   21  OP_ASSIGN S+2, G2\n"
                 "   32  OP_CALC + S+2, #S32:1\n"
                 "   48  OP_SET_REF S+1, S+1[S+2]\n"
                 "   63  OP_POP\n"
                 "   64  OP_ASSIGN S+1, G0\n"
                 "   75  OP_POP\n"
                 "   76  OP_PUSH_TYPE POINTER\n"
                 "   81  OP_SET_REF S+1, G11\n"
                 "   92  OP_SET_REF S+1, S+1[0]\n"
                 "  107  OP_PUSH_TYPE U32\n"
                 "  112  OP_ASSIGN S+2, G4\n"
                 "  123  OP_SET_REF S+1, S+1[S+2]\n"
                 "  138  OP_POP\n"
                 "  139  OP_SET_REF S+1, S+1[0]\n"
                 "  154  OP_ASSIGN S+1, G0\n"
                 "  165  OP_POP\n"
                 "  166  OP_RETURN\n"},
        EmitCase{"StaticArrayFromOne", "var t: array[1..4] of Byte; begin t[i] := 1; end.", "!MAIN",
                 "    0  OP_PUSH_TYPE POINTER\n"
                 "    5  OP_SET_REF S+1, G12\n"
                 "   16  OP_PUSH_TYPE U32\n"
                 "   21  OP_ASSIGN S+2, G2\n"
                 "   32  OP_CALC - S+2, #S32:1\n"
                 "   48  OP_SET_REF S+1, S+1[S+2]\n"
                 "   63  OP_POP\n"
                 "   64  OP_ASSIGN S+1, #S32:1\n"
                 "   79  OP_POP\n"
                 "   80  OP_RETURN\n"},
        EmitCase{"ResultStraightOrThroughTemporary",
                 "function F(v: Integer): Integer; begin Result := v; end;\n"
                 "begin x := F(1); b := F(2); end.",
                 "!MAIN",
                 "    0  OP_PUSH_TYPE S32\n"
                 "    5  OP_ASSIGN S+1, #S32:1\n"
                 "   20  OP_PUSH_VAR G0\n"
                 "   26  OP_CALL 1\n"
                 "   31  OP_POP\n"
                 "   32  OP_POP\n"
                 "   33  OP_PUSH_TYPE S32\n"
                 "   38  OP_PUSH_TYPE S32\n"
                 "   43  OP_ASSIGN S+2, #S32:2\n"
                 "   58  OP_PUSH_VAR S+1\n"
                 "   64  OP_CALL 1\n"
                 "   69  OP_POP\n"
                 "   70  OP_POP\n"
                 "   71  OP_ASSIGN G6, S+1\n"
                 "   82  OP_POP\n"
                 "   83  OP_RETURN\n"},
        EmitCase{"FunctionAsStatement", "function F: Integer; begin Result := 1; end; begin F; end.", "!MAIN",
                 "    0  OP_PUSH_TYPE S32\n"
                 "    5  OP_PUSH_VAR S+1\n"
                 "   11  OP_CALL 1\n"
                 "   16  OP_POP\n"
                 "   17  OP_POP\n"
                 "   18  OP_RETURN\n"},
        EmitCase{"ResultIntoAnElementGoesThroughATemporary",
                 "function F: Integer; begin Result := 1; end; begin a[i] := F; end.", "!MAIN",
                 "    0  OP_PUSH_TYPE S32\n"
                 "    5  OP_PUSH_VAR S+1\n"
                 "   11  OP_CALL 1\n"
                 "   16  OP_POP\n"
                 "   17  OP_ASSIGN G9[G2], S+1\n"
                 "   32  OP_POP\n"
                 "   33  OP_RETURN\n"},
        EmitCase{"IfElse", "begin if x < y then x := 1 else x := 2; end.", "!MAIN",
                 "    0  OP_PUSH_TYPE BOOLEAN\n"
                 "    5  OP_COMPARE < S+1, G0, G1\n"
                 "   22  OP_SET_FLAG S+1, 1\n"
                 "   29  OP_POP\n"
                 "   30  OP_JUMP_FLAG -> 55\n"
                 "   35  OP_ASSIGN G0, #S32:1\n"
                 "   50  OP_JUMP -> 70\n"
                 "   55  OP_ASSIGN G0, #S32:2\n"
                 "   70  OP_RETURN\n"},
        EmitCase{"WhileWithBreak", "begin while x < n do begin if x = 3 then break; x := x + 1; end; end.",
                 "!MAIN",
                 "    0  OP_PUSH_TYPE BOOLEAN\n"
                 "    5  OP_COMPARE < S+1, G0, G5\n"
                 "   22  OP_JUMP_FALSE -> 97, S+1\n"
                 "   32  OP_PUSH_TYPE BOOLEAN\n"
                 "   37  OP_COMPARE = S+2, G0, #S32:3\n"
                 "   58  OP_SET_FLAG S+2, 1\n"
                 "   65  OP_POP\n"
                 "   66  OP_JUMP_FLAG -> 76\n"
                 "   71  OP_JUMP -> 97\n"
                 "   76  OP_CALC + G0, #S32:1\n"
                 "   92  OP_JUMP -> 5\n"
                 "   97  OP_POP\n"
                 "   98  OP_RETURN\n"},
        EmitCase{"RepeatWithContinue", "begin repeat x := x + 1; if x = 2 then continue; until x > n; end.",
                 "!MAIN",
                 "    0  OP_PUSH_TYPE BOOLEAN\n"
                 "    5  OP_CALC + G0, #S32:1\n"
                 "   21  OP_PUSH_TYPE BOOLEAN\n"
                 "   26  OP_COMPARE = S+2, G0, #S32:2\n"
                 "   47  OP_SET_FLAG S+2, 1\n"
                 "   54  OP_POP\n"
                 "   55  OP_JUMP_FLAG -> 65\n"
                 "   60  OP_JUMP -> 65\n"
                 "   65  OP_COMPARE > S+1, G0, G5\n"
                 "   82  OP_JUMP_FALSE -> 5, S+1\n"
                 "   92  OP_POP\n"
                 "   93  OP_RETURN\n"},
        EmitCase{"ForToVariableEnd", "begin for i := 1 to n do begin if i = 2 then continue; x := i; end; end.",
                 "!MAIN",
                 "    0  OP_ASSIGN G2, #S32:1\n"
                 "   15  OP_PUSH_TYPE BOOLEAN\n"
                 "   20  OP_COMPARE <= S+1, G2, G5\n"
                 "   37  OP_JUMP_FALSE -> 144, S+1\n"
                 "   47  OP_PUSH_TYPE BOOLEAN\n"
                 "   52  OP_COMPARE = S+2, G2, #S32:2\n"
                 "   73  OP_SET_FLAG S+2, 1\n"
                 "   80  OP_POP\n"
                 "   81  OP_JUMP_FLAG -> 91\n"
                 "   86  OP_JUMP -> 102\n"
                 "   91  OP_ASSIGN G0, G2\n"
                 "  102  OP_COMPARE <> S+1, G2, #S32:2147483647\n"
                 "  123  OP_JUMP_FALSE -> 144, S+1\n"
                 "  133  OP_INC G2\n"
                 "  139  OP_JUMP -> 20\n"
                 "  144  OP_POP\n"
                 "  145  OP_RETURN\n"},
        EmitCase{"ForDowntoConstantEnd", "begin for b := 10 downto 1 do x := b; end.", "!MAIN",
                 "    0  OP_ASSIGN G6, #S32:10\n"
                 "   15  OP_PUSH_TYPE BOOLEAN\n"
                 "   20  OP_COMPARE >= S+1, G6, #S32:1\n"
                 "   41  OP_JUMP_FALSE -> 73, S+1\n"
                 "   51  OP_ASSIGN G0, G6\n"
                 "   62  OP_DEC G6\n"
                 "   68  OP_JUMP -> 20\n"
                 "   73  OP_POP\n"
                 "   74  OP_RETURN\n"},
        EmitCase{"ForToTheTypesLastValue", "begin for b := 250 to 255 do x := b; end.", "!MAIN",
                 "    0  OP_ASSIGN G6, #S32:250\n"
                 "   15  OP_PUSH_TYPE BOOLEAN\n"
                 "   20  OP_COMPARE <= S+1, G6, #S32:255\n"
                 "   41  OP_JUMP_FALSE -> 101, S+1\n"
                 "   51  OP_ASSIGN G0, G6\n"
                 "   62  OP_COMPARE <> S+1, G6, #U8:255\n"
                 "   80  OP_JUMP_FALSE -> 101, S+1\n"
                 "   90  OP_INC G6\n"
                 "   96  OP_JUMP -> 20\n"
                 "  101  OP_POP\n"
                 "  102  OP_RETURN\n"},
        EmitCase{"CaseWithBreakInALoop",
                 "begin while x < 9 do begin case x of 1, 2: break; else x := 5; end; break; end; end.", "!MAIN",
                 "    0  OP_PUSH_TYPE BOOLEAN\n"
                 "    5  OP_COMPARE < S+1, G0, #S32:9\n"
                 "   26  OP_JUMP_FALSE -> 164, S+1\n"
                 "   36  OP_PUSH_TYPE S32\n"
                 "   41  OP_ASSIGN S+2, G0\n"
                 "   52  OP_PUSH_TYPE BOOLEAN\n"
                 "   57  OP_COMPARE = S+3, #S32:1, S+2\n"
                 "   78  OP_PUSH_TYPE BOOLEAN\n"
                 "   83  OP_COMPARE = S+4, #S32:2, S+2\n"
                 "  104  OP_CALC or S+3, S+4\n"
                 "  116  OP_POP\n"
                 "  117  OP_JUMP_FALSE -> 137, S+3\n"
                 "  127  OP_POP2_JUMP -> 164\n"
                 "  132  OP_JUMP -> 152\n"
                 "  137  OP_ASSIGN G0, #S32:5\n"
                 "  152  OP_POP\n"
                 "  153  OP_POP\n"
                 "  154  OP_JUMP -> 164\n"
                 "  159  OP_JUMP -> 5\n"
                 "  164  OP_POP\n"
                 "  165  OP_RETURN\n"},
        EmitCase{"BreakOutOfWithAndNestedCase",
                 "begin while x < 9 do begin with r do break;\n"
                 "  case x of 1: case y of 2: continue; end; end; end; end.",
                 "!MAIN",
                 "    0  OP_PUSH_TYPE BOOLEAN\n"
                 "    5  OP_COMPARE < S+1, G0, #S32:9\n"
                 "   26  OP_JUMP_FALSE -> 188, S+1\n"
                 "   36  OP_PUSH_TYPE RECORD\n"
                 "   41  OP_ASSIGN S+2, G11\n"
                 "   52  OP_POP_JUMP -> 188\n"
                 "   57  OP_POP\n"
                 "   58  OP_PUSH_TYPE S32\n"
                 "   63  OP_ASSIGN S+2, G0\n"
                 "   74  OP_PUSH_TYPE BOOLEAN\n"
                 "   79  OP_COMPARE = S+3, #S32:1, S+2\n"
                 "  100  OP_JUMP_FALSE -> 181, S+3\n"
                 "  110  OP_PUSH_TYPE S32\n"
                 "  115  OP_ASSIGN S+4, G1\n"
                 "  126  OP_PUSH_TYPE BOOLEAN\n"
                 "  131  OP_COMPARE = S+5, #S32:2, S+4\n"
                 "  152  OP_JUMP_FALSE -> 174, S+5\n"
                 "  162  OP_POP\n"
                 "  163  OP_POP\n"
                 "  164  OP_POP2_JUMP -> 5\n"
                 "  169  OP_JUMP -> 174\n"
                 "  174  OP_POP\n"
                 "  175  OP_POP\n"
                 "  176  OP_JUMP -> 181\n"
                 "  181  OP_POP\n"
                 "  182  OP_POP\n"
                 "  183  OP_JUMP -> 5\n"
                 "  188  OP_POP\n"
                 "  189  OP_RETURN\n"},
        EmitCase{"TryFinally", "begin try x := 1; finally x := 2; end; end.", "!MAIN",
                 "    0  OP_PUSH_EH finally 34, except -, second -, end 51\n"
                 "   17  OP_ASSIGN G0, #S32:1\n"
                 "   32  OP_POP_EH end try\n"
                 "   34  OP_ASSIGN G0, #S32:2\n"
                 "   49  OP_POP_EH end finally\n"
                 "   51  OP_RETURN\n"},
        EmitCase{"TryExceptFinally", "begin try x := 1; except x := 2; finally x := 3; end; end.", "!MAIN",
                 "    0  OP_PUSH_EH finally -, except 34, second 51, end 68\n"
                 "   17  OP_ASSIGN G0, #S32:1\n"
                 "   32  OP_POP_EH end try\n"
                 "   34  OP_ASSIGN G0, #S32:2\n"
                 "   49  OP_POP_EH end except\n"
                 "   51  OP_ASSIGN G0, #S32:3\n"
                 "   66  OP_POP_EH end second finally\n"
                 "   68  OP_RETURN\n"},
        EmitCase{"TryFinallyExcept", "begin try x := 1; finally x := 2; except x := 3; end; end.", "!MAIN",
                 "    0  OP_PUSH_EH finally 34, except 51, second -, end 68\n"
                 "   17  OP_ASSIGN G0, #S32:1\n"
                 "   32  OP_POP_EH end try\n"
                 "   34  OP_ASSIGN G0, #S32:2\n"
                 "   49  OP_POP_EH end finally\n"
                 "   51  OP_ASSIGN G0, #S32:3\n"
                 "   66  OP_POP_EH end except\n"
                 "   68  OP_RETURN\n"},
        EmitCase{"StringComparedWithNil", "begin if s = nil then x := 1; end.", "!MAIN",
                 "    0  OP_PUSH_TYPE BOOLEAN\n"
                 "    5  OP_PUSH_TYPE STRING\n"
                 "   10  OP_ASSIGN S+2, #STRING:''\n"
                 "   25  OP_COMPARE = S+1, G8, S+2\n"
                 "   42  OP_POP\n"
                 "   43  OP_SET_FLAG S+1, 1\n"
                 "   50  OP_POP\n"
                 "   51  OP_JUMP_FLAG -> 71\n"
                 "   56  OP_ASSIGN G0, #S32:1\n"
                 "   71  OP_RETURN\n"},
        EmitCase{"NilIntoAClassVariable", "var o: TBase; begin o := nil; end.", "!MAIN",
                 "    0  OP_PUSH_TYPE TBASE\n"
                 "    5  OP_PUSH_TYPE POINTER\n"
                 "   10  OP_SET_REF S+2, S+1\n"
                 "   21  OP_CALL 1\n"
                 "   26  OP_POP\n"
                 "   27  OP_ASSIGN G12, S+1\n"
                 "   38  OP_POP\n"
                 "   39  OP_RETURN\n"},
        EmitCase{"ProcedureAddress",
                 "type TP = procedure(v: Integer); var p: TP; procedure Q(v: Integer); begin end;\n"
                 "begin p := @Q; end.",
                 "!MAIN",
                 "    0  OP_ASSIGN G12, #PROC_PTR:@1\n"
                 "   15  OP_RETURN\n"},
        EmitCase{"SetConstructor", "var cs: set of Char; begin cs := ['a', 'c']; end.", "!MAIN",
                 "    0  OP_ASSIGN G12, #SET:$0000000000000000000000000A00000000000000000000000000000000000000\n"
                 "   43  OP_RETURN\n"},
        EmitCase{"DivisionInTheDestinationsType", "begin d := x div y; d := x / y; b := i div 10; end.", "!MAIN",
                 "    0  OP_PUSH_TYPE S32\n"
                 "    5  OP_ASSIGN S+1, G0\n"
                 "   16  OP_CALC / S+1, G1\n"
                 "   28  OP_ASSIGN G7, S+1\n"
                 "   39  OP_POP\n"
                 "   40  OP_ASSIGN G7, G0\n"
                 "   51  OP_CALC / G7, G1\n"
                 "   63  OP_PUSH_TYPE S32\n"
                 "   68  OP_ASSIGN S+1, G2\n"
                 "   79  OP_CALC / S+1, #S32:10\n"
                 "   95  OP_ASSIGN G6, S+1\n"
                 "  106  OP_POP\n"
                 "  107  OP_RETURN\n"},
        EmitCase{"ClassCastOnACopy", "var o: TBase; p: TDerived; begin p := o as TDerived; end.", "!MAIN",
                 "    0  OP_PUSH_TYPE TBASE\n"
                 "    5  OP_ASSIGN S+1, G12\n"
                 "   16  OP_CALC as S+1, #U32:27\n"
                 "   32  OP_ASSIGN G13, S+1\n"
                 "   43  OP_POP\n"
                 "   44  OP_RETURN\n"},
        EmitCase{"ByteConversionIntoAnInteger", "begin x := Byte(y); s := Chr(x); end.", "!MAIN",
                 "    0  OP_PUSH_TYPE U8\n"
                 "    5  OP_ASSIGN S+1, G1\n"
                 "   16  OP_ASSIGN G0, S+1\n"
                 "   27  OP_POP\n"
                 "   28  OP_PUSH_TYPE CHAR\n"
                 "   33  OP_ASSIGN S+1, G0\n"
                 "   44  OP_ASSIGN G8, S+1\n"
                 "   55  OP_POP\n"
                 "   56  OP_RETURN\n"},
        EmitCase{"GotoForwardAndBack", "label L1, L2; begin L1: x := 1; goto L2; goto L1; L2: end.", "!MAIN",
                 "    0  OP_ASSIGN G0, #S32:1\n"
                 "   15  OP_JUMP -> 25\n"
                 "   20  OP_JUMP -> 0\n"
                 "   25  OP_RETURN\n"},
        EmitCase{"VarParameterAndLocals",
                 "procedure P(var v: Integer; w: Integer); var t: Integer; begin t := w; v := t; end;\n"
                 "begin P(x, 2); end.",
                 "P",
                 "    0  OP_PUSH_TYPE S32\n"
                 "    5  OP_ASSIGN S+1, S-2\n"
                 "   16  OP_ASSIGN S-1, S+1\n"
                 "   27  OP_RETURN\n"}),
    [](const ::testing::TestParamInfo<EmitCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace korvex::ks::testing
