// The disassembler: one line per instruction, operands and targets readable.
#include <gtest/gtest.h>

#include "scriptengine/runtime/uKsDisassemble.h"
#include "support/KsCodeBuilder.h"

namespace korvex::ks {
namespace {

using namespace test;
using B = KsCodeBuilder;
using T = KsStdTypes;

TEST(KsDisassemble, OneLinePerInstruction) {
    KsProgram p;
    KsStdTypes::AddTo(p);
    const auto set = p.Set(12);
    B b;
    auto done = b.NewLabel(), fin = b.NewLabel();
    b.Assign(Global(0), ConstS32(T::Int, -40)).Calc(CALC_ADD, Local(0), ConstStr(T::Str, "it's"));
    b.Compare(CMP_LT, Local(1), Param(0), Elem(Global(2), 3)).JumpFalse(done, ElemVar(Global(1), Local(2)));
    b.PushEh(fin, B::kNone, B::kNone, done).Place(fin).PopEh(EH_END_FINALLY);
    b.Assign(Global(4), Const(set, "\x03\x0F")).Call(7).PushType(1).Place(done).Return();
    p.Proc(b.Code(), "!MAIN");
    p.Import("HOST");
    EXPECT_EQ(KsDisassemble(p.Build()),
              "proc 0 !MAIN\n"
              "    0  OP_ASSIGN G0, #1:-40\n"
              "   15  OP_CALC + S+1, #2:'it''s'\n"
              "   35  OP_COMPARE < S+2, S-1, G2[3]\n"
              "   56  OP_JUMP_FALSE -> 112, G1[S+3]\n"
              "   70  OP_PUSH_EH finally 87, except -, second -, end 112\n"
              "   87  OP_POP_EH end finally\n"
              "   89  OP_ASSIGN G4, #17:$030F\n"
              "  102  OP_CALL 7\n"
              "  107  OP_PUSH_TYPE 1\n"
              "  112  OP_RETURN\n"
              "proc 1 import HOST\n");
}

TEST(KsDisassemble, BytesThatAreNoInstruction) {
    EXPECT_EQ(KsDisassembleCode(std::string("\x0A\x09", 2), {}), "    0  ?? 10\n    1  OP_RETURN\n");
    EXPECT_EQ(KsDisassembleCode(std::string("\x00\x00\x01\x00", 4), {}), "    0  OP_ASSIGN <truncated>\n");
    EXPECT_EQ(KsDisassemble("not a container"), "<bad container>\n");
}

}  // namespace
}  // namespace korvex::ks
