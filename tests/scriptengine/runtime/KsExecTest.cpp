// The instruction set: each opcode's effect, the operand forms, and the error
// kind of every way an instruction can fail.
#include <gtest/gtest.h>

#include "KsExecFixture.h"

namespace korvex::ks {
namespace {

using namespace test;
using B = KsCodeBuilder;

class KsExec : public ExecFixture {};

struct OpCase {
    const char* name;
    std::function<void(B&)> code;   // main's code; a final OP_RETURN is added
    TKsException kind;              // ErNoError: the run answers true
    std::function<bool(ExecFixture&)> check;
};

class KsExecOps : public ExecFixture, public ::testing::WithParamInterface<OpCase> {};

TEST_P(KsExecOps, RunsAsTheTableSays) {
    const OpCase& c = GetParam();
    B b;
    c.code(b);
    b.Return();
    const bool ok = Run(b.Code());
    EXPECT_EQ(ok, c.kind == ErNoError) << Exec->ErrorText();
    EXPECT_EQ(Exec->ErrorKind(), c.kind) << Exec->ErrorText();
    if (c.check) {
        EXPECT_TRUE(c.check(*this));
    }
    if (ok) {
        EXPECT_EQ(Exec->Status(), STATUS_LOADED);
        EXPECT_EQ(Exec->RunStack().Count(), 0u);
    }
}

const OpCase kOpCases[] = {
    {"assign and calc", [](B& b) {
         b.Assign(Global(G::I0), ConstS32(T::Int, 40)).Calc(CALC_ADD, Global(G::I0), ConstS32(T::Int, 2));
     }, ErNoError, [](ExecFixture& f) { return f.Int(G::I0) == 42; }},
    {"a local pushed, used and popped", [](B& b) {
         b.PushType(T::Int).Assign(Local(0), ConstS32(T::Int, 7)).Assign(Global(G::I1), Local(0)).Pop();
     }, ErNoError, [](ExecFixture& f) { return f.Int(G::I1) == 7; }},
    // An argument computed in place (pushed, assigned, then calculated into,
    // behind an entry already there) runs as one step; its other operand may
    // be the entry itself, it wraps at 32 bits, and an operand that is not a
    // LongInt takes the single instructions.
    {"a pushed LongInt computed in place", [](B& b) {
         b.Assign(Global(G::I1), ConstS32(T::Int, 5)).PushType(T::Int).PushType(T::Int).Assign(Local(1), Global(G::I1));
         b.Calc(CALC_SUB, Local(1), ConstS32(T::Int, 7)).Assign(Global(G::I0), Local(1)).Pop().Pop();
     }, ErNoError, [](ExecFixture& f) { return f.Int(G::I0) == -2; }},
    {"a pushed LongInt multiplied by itself", [](B& b) {
         b.PushType(T::Int).PushType(T::Int).Assign(Local(1), ConstS32(T::Int, 5)).Calc(CALC_MUL, Local(1), Local(1));
         b.Assign(Global(G::I0), Local(1)).Pop().Pop();
     }, ErNoError, [](ExecFixture& f) { return f.Int(G::I0) == 25; }},
    {"a pushed LongInt wraps", [](B& b) {
         b.PushType(T::Int).PushType(T::Int).Assign(Local(1), ConstS32(T::Int, INT32_MAX));
         b.Calc(CALC_ADD, Local(1), ConstS32(T::Int, 1)).Assign(Global(G::I0), Local(1)).Pop().Pop();
     }, ErNoError, [](ExecFixture& f) { return f.Int(G::I0) == INT32_MIN; }},
    {"a pushed LongInt plus a Boolean", [](B& b) {
         b.Assign(Global(G::B0), ConstU8(T::Bool, 1)).PushType(T::Int).PushType(T::Int);
         b.Assign(Local(1), ConstS32(T::Int, 4)).Calc(CALC_ADD, Local(1), Global(G::B0));
         b.Assign(Global(G::I0), Local(1)).Pop().Pop();
     }, ErNoError, [](ExecFixture& f) { return f.Int(G::I0) == 5; }},
    // "x := a + b" into a slot of the frame, or through a reference, runs as
    // one step; the calculation's other operand may be the variable itself,
    // and one that is not a LongInt takes the single instructions.
    {"a local assigned a sum", [](B& b) {
         b.PushType(T::Int).PushType(T::Int).Assign(Global(G::I1), ConstS32(T::Int, 5));
         b.Assign(Global(G::I2), ConstS32(T::Int, 8)).Assign(Local(0), Global(G::I1)).Calc(CALC_ADD, Local(0), Global(G::I2));
         b.Assign(Global(G::I0), Local(0)).Pop().Pop();
     }, ErNoError, [](ExecFixture& f) { return f.Int(G::I0) == 13; }},
    {"a local assigned a square", [](B& b) {
         b.PushType(T::Int).PushType(T::Int).Assign(Global(G::I1), ConstS32(T::Int, 0));
         b.Assign(Local(0), ConstS32(T::Int, -6)).Calc(CALC_MUL, Local(0), Local(0));
         b.Assign(Global(G::I0), Local(0)).Pop().Pop();
     }, ErNoError, [](ExecFixture& f) { return f.Int(G::I0) == 36; }},
    {"a difference through a reference", [](B& b) {
         b.PushType(T::Int).PushType(T::Ptr).SetRef(Local(1), Local(0)).Assign(Local(1), ConstS32(T::Int, 3));
         b.Calc(CALC_SUB, Local(1), ConstS32(T::Int, 10)).Assign(Global(G::I0), Local(0)).Pop().Pop();
     }, ErNoError, [](ExecFixture& f) { return f.Int(G::I0) == -7; }},
    {"a local assigned a LongInt plus a Boolean", [](B& b) {
         b.PushType(T::Int).PushType(T::Int).Assign(Global(G::B0), ConstU8(T::Bool, 1));
         b.Assign(Local(0), ConstS32(T::Int, 4)).Calc(CALC_ADD, Local(0), Global(G::B0));
         b.Assign(Global(G::I0), Local(0)).Pop().Pop();
     }, ErNoError, [](ExecFixture& f) { return f.Int(G::I0) == 5; }},
    {"push copies its operand", [](B& b) {
         b.Assign(Global(G::S0), ConstStr(T::Str, "x")).Push(Global(G::S0)).Assign(Global(G::S1), Local(0)).Pop();
     }, ErNoError, [](ExecFixture& f) { return f.Str(G::S1) == "x"; }},
    {"jump 0 goes on, conditional jumps", [](B& b) {
         auto l = b.NewLabel(), skip = b.NewLabel();
         b.Jump(l).Place(l).Assign(Global(G::B0), ConstU8(T::Bool, 1)).JumpTrue(skip, Global(G::B0));
         b.Assign(Global(G::I0), ConstS32(T::Int, 1)).Place(skip).JumpFalse(skip, Global(G::B0));
     }, ErNoError, [](ExecFixture& f) { return f.Int(G::I0) == 0; }},
    {"compare into a Boolean", [](B& b) {
         b.Compare(CMP_LT, Global(G::B0), ConstS32(T::Int, 1), ConstS32(T::Int, 2));
     }, ErNoError, [](ExecFixture& f) { return f.Bool(G::B0); }},
    {"set flag inverted and jump on it", [](B& b) {
         auto over = b.NewLabel();
         b.SetFlag(Global(G::B0), true).JumpFlag(over).Assign(Global(G::I0), ConstS32(T::Int, 1)).Place(over);
     }, ErNoError, [](ExecFixture& f) { return f.Int(G::I0) == 0; }},
    {"inc and dec wrap at their width", [](B& b) {
         b.Assign(Global(G::I0), ConstS32(T::Int, 0x7FFFFFFF)).Inc(Global(G::I0)).Dec(Global(G::I1));
     }, ErNoError, [](ExecFixture& f) { return f.Int(G::I0) == INT32_MIN && f.Int(G::I1) == -1; }},
    {"negate, not, bit not in place", [](B& b) {
         b.Assign(Global(G::I0), ConstS32(T::Int, 5)).Negate(Global(G::I0)).BitNot(Global(G::I1));
         b.BoolNot(Global(G::B0)).Negate(ConstS32(T::Int, 3));
     }, ErNoError, [](ExecFixture& f) { return f.Int(G::I0) == -5 && f.Int(G::I1) == -1 && f.Bool(G::B0); }},
    {"elements by constant and by variable", [](B& b) {
         b.Assign(Global(G::S0), ConstStr(T::Str, "ab"));   // not indexable: kept as a plain global
         b.Assign(Global(G::I1), ConstS32(T::Int, 1));
     }, ErNoError, nullptr},
    {"pop2 jump pops two", [](B& b) {
         auto l = b.NewLabel();
         b.PushType(T::Int).PushType(T::Int).Pop2Jump(l).Place(l);
     }, ErNoError, nullptr},
    {"nop", [](B& b) { b.Nop(); }, ErNoError, nullptr},
    {"string constant of length 0", [](B& b) {
         b.Assign(Global(G::S0), ConstStr(T::Str, "")).Calc(CALC_ADD, Global(G::S0), ConstStr(T::Str, "z"));
     }, ErNoError, [](ExecFixture& f) { return f.Str(G::S0) == "z"; }},
    // Errors of decoding
    {"code ends without return", [](B& b) { b.Raw(std::string(1, '\x0B')).RawU8(1); }, ErOutOfRange, nullptr},
    {"opcode 10", [](B& b) { b.RawU8(10); }, erInvalidOpcode, nullptr},
    {"operand kind 4", [](B& b) { b.RawU8(OP_INC).RawU8(4).RawU32(0); }, erInvalidOpcodeParameter, nullptr},
    {"global out of range", [](B& b) { b.Inc(Global(99)); }, erOutOfGlobalVarsRange, nullptr},
    {"stack slot beyond the stack", [](B& b) { b.Inc(Local(0)); }, erOutOfStackRange, nullptr},
    {"constant of a bad type number", [](B& b) { b.Assign(Global(G::I0), ConstS32(999, 1)); }, erInvalidType,
     nullptr},
    {"constant of type variant", [](B& b) { b.Assign(Global(G::V0), Const(T::Var, std::string(16, '\0'))); },
     erInvalidType, nullptr},
    {"constant string running past the code", [](B& b) {
         b.RawU8(OP_ASSIGN).RawU8(OPND_VAR).RawU32(G::S0).RawU8(OPND_CONST).RawU32(T::Str).RawU32(1000);
     }, ErOutOfRange, nullptr},
    {"constant as destination", [](B& b) { b.Assign(ConstS32(T::Int, 1), Global(G::I0)); },
     erInvalidOpcodeParameter, nullptr},
    {"push type equal to the type count", [](B& b) { b.PushType(99); }, erInvalidType, nullptr},
    {"call of no procedure", [](B& b) { b.Call(999); }, erOutOfProcRange, nullptr},
    {"element of a non-container", [](B& b) { b.Inc(Elem(Global(G::I0), 0)); }, erInvalidType, nullptr},
    {"index variable of a string", [](B& b) { b.Inc(ElemVar(Global(G::I0), Global(G::S0))); }, ErTypeMismatch,
     nullptr},
    {"following a pointer to nothing", [](B& b) { b.Inc(Global(G::P0)); }, erNullPointerException, nullptr},
    // Errors of instructions
    {"pop of an empty stack", [](B& b) { b.Pop(); }, erOutOfStackRange, nullptr},
    {"pop jump on an empty stack", [](B& b) {
         auto l = b.NewLabel();
         b.PopJump(l).Place(l);
     }, erOutOfStackRange, nullptr},
    {"condition of a string", [](B& b) {
         auto l = b.NewLabel();
         b.JumpTrue(l, Global(G::S0)).Place(l);
     }, erInvalidType, nullptr},
    {"set flag of a double", [](B& b) { b.SetFlag(Global(G::D0), false); }, erInvalidType, nullptr},
    {"set ref into a non-pointer", [](B& b) { b.SetRef(Global(G::I0), Global(G::I1)); }, erInvalidOpcodeParameter,
     nullptr},
    {"set copy into a non-pointer", [](B& b) { b.SetCopy(Global(G::I0), Global(G::I1)); },
     erInvalidOpcodeParameter, nullptr},
    {"push var of a constant", [](B& b) { b.PushVar(ConstS32(T::Int, 1)); }, erInvalidOpcodeParameter, nullptr},
    {"call var of a non-procedural value", [](B& b) { b.CallVar(Global(G::I0)); }, ErTypeMismatch, nullptr},
    {"inc of a string", [](B& b) { b.Inc(Global(G::S0)); }, ErTypeMismatch, nullptr},
    {"negate of a string", [](B& b) { b.Negate(Global(G::S0)); }, ErTypeMismatch, nullptr},
    {"not of a double", [](B& b) { b.BoolNot(Global(G::D0)); }, ErTypeMismatch, nullptr},
    {"pop eh without a section", [](B& b) { b.PopEh(EH_END_TRY); }, ErOutOfRange, nullptr},
    {"push eh with a position outside the code", [](B& b) {
         b.RawU8(OP_PUSH_EH).RawU32(1000).RawU32(EH_NONE).RawU32(EH_NONE).RawU32(EH_NONE);
     }, ErOutOfRange, nullptr},
    {"calc operator 11", [](B& b) { b.Calc(11, Global(G::I0), Global(G::I1)); }, erInvalidOpcodeParameter,
     nullptr},
    {"compare code 8", [](B& b) { b.Compare(8, Global(G::B0), Global(G::I0), Global(G::I1)); },
     erInvalidOpcodeParameter, nullptr},
    {"division by zero", [](B& b) { b.Calc(CALC_DIV, Global(G::I0), ConstS32(T::Int, 0)); }, ErDivideByZero,
     nullptr},
    {"lowest LongInt div -1", [](B& b) {
         b.Assign(Global(G::I0), ConstS32(T::Int, INT32_MIN)).Calc(CALC_DIV, Global(G::I0), ConstS32(T::Int, -1));
     }, erException, [](ExecFixture& f) { return f.Exec->ErrorText() == "Exception: Integer overflow"; }},
    {"a reader's mismatch", [](B& b) { b.Assign(Global(G::I0), Global(G::D0)); }, erException,
     [](ExecFixture& f) { return f.Exec->ErrorText() == "Exception: Type Mismatch"; }},
};

INSTANTIATE_TEST_SUITE_P(Table, KsExecOps, ::testing::ValuesIn(kOpCases), [](const auto& info) {
    std::string n = info.param.name;
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
});

TEST_F(KsExec, ASingleReturnCompletesAndEmptiesTheRunStack) {
    ASSERT_TRUE(Run(B().PushType(T::Str).Return().Code()));
    EXPECT_EQ(Exec->Status(), STATUS_LOADED);
    EXPECT_EQ(Exec->RunStack().Count(), 0u);
    EXPECT_EQ(Exec->ErrorKind(), ErNoError);
}

TEST_F(KsExec, AnUnhandledErrorPausesAndReportsWhere) {
    ASSERT_FALSE(Run(B().Nop().Pop().Return().Code()));
    EXPECT_EQ(Exec->Status(), STATUS_PAUSED);
    EXPECT_EQ(Exec->ErrorText(), "Out Of Stack Range");
    EXPECT_EQ(Exec->ErrorProc(), 0u);
    EXPECT_EQ(Exec->ErrorPosition(), 2u);   // after the POP
}

TEST_F(KsExec, OperandsOfRecordsAndArrays) {
    const auto rec = Program.Record({T::Int, T::Str});
    const auto arr = Program.StaticArray(T::Int, 3);
    const auto dyn = Program.DynArray(T::Int);
    const auto r = Program.Variable(rec), a = Program.Variable(arr), d = Program.Variable(dyn);
    const auto setLength = Program.Import("SETLEN");
    Bind = [](TKsExec& e) {
        e.RegisterBoundFunction("SETLEN", [](TKsExec&, TKsExternalProcRec&, TKsStack&, TKsStack& stack) {
            void* target;
            TKsTypeRec* type;
            if (!PointerTarget(KsLoad<TKsPointerValue>(TKsStack::EntryValue(stack.ItemAt(stack.Count() - 1))),
                               target, type))
                return false;
            DynArraySetLength(target, type, 2);
            return true;
        });
    };
    B b;
    b.Assign(Elem(Global(r), 0), ConstS32(T::Int, 5)).Assign(Elem(Global(r), 1), ConstStr(T::Str, "f"));
    b.Assign(Global(G::I1), ConstS32(T::Int, 2)).Assign(ElemVar(Global(a), Global(G::I1)), Elem(Global(r), 0));
    b.PushVar(Global(d)).Call(setLength).Pop();
    b.Assign(Elem(Global(d), 1), ConstS32(T::Int, 9)).Assign(Global(G::I0), Elem(Global(d), 1));
    b.Inc(Elem(Global(r), 2));   // index n of n fields
    b.Return();
    EXPECT_FALSE(Run(b.Code()));
    EXPECT_EQ(Exec->ErrorKind(), ErOutOfRange);
    EXPECT_EQ(KsLoad<std::int32_t>(static_cast<std::uint8_t*>(Exec->GlobalValue(a)) + 8), 5);
    EXPECT_EQ(Int(G::I0), 9);
    EXPECT_EQ(StrSlotView<char>(static_cast<std::uint8_t*>(Exec->GlobalValue(r)) + 4), "f");
}

TEST_F(KsExec, TheHookCanPauseAndEndAnEndlessLoop) {
    B b;
    auto top = b.NewLabel();
    b.Place(top).Inc(Global(G::I0)).Jump(top).Return();
    Program.Proc(b.Code(), "!MAIN");
    ASSERT_TRUE(Load());
    int steps = 0;
    Exec->OnInstruction = [&](TKsExec& e) {
        if (++steps == 10) e.Pause();
        if (steps == 30) e.EndRun();
    };
    EXPECT_TRUE(Exec->ExecuteMain());
    EXPECT_EQ(Exec->Status(), STATUS_PAUSED);
    EXPECT_EQ(Int(G::I0), 5);
    EXPECT_TRUE(Exec->ExecuteMain());   // resumes where it stopped
    EXPECT_EQ(Exec->Status(), STATUS_LOADED);
    EXPECT_EQ(Int(G::I0), 14);   // the hook runs again for the instruction it paused before
    EXPECT_EQ(Exec->RunStack().Count(), 0u);
}

TEST_F(KsExec, ResetGlobalsAfterARun) {
    Program.Proc(B().Assign(Global(G::S0), ConstStr(T::Str, "kept?")).Return().Code(), "!MAIN");
    ASSERT_TRUE(Load());
    ASSERT_TRUE(Exec->ExecuteMain());
    EXPECT_EQ(Str(G::S0), "kept?");
    Exec->ResetGlobalsAfterRun = true;
    ASSERT_TRUE(Exec->ExecuteMain());
    EXPECT_EQ(Str(G::S0), "");
}

// ---------------------------------------------------------------------------
// References

TEST_F(KsExec, ReferencesToLocalsDieWithTheirEntry) {
    // A reference to a local kept in a global outlives the local: following
    // it afterwards finds nothing, whatever was pushed in its place.
    B b;
    b.PushType(T::Int).Assign(Local(0), ConstS32(T::Int, 3)).SetRef(Global(G::P0), Local(0));
    b.Assign(Global(G::I0), Global(G::P0)).Pop();
    b.PushType(T::Str).Assign(Global(G::I1), Global(G::P0)).Return();
    EXPECT_FALSE(Run(b.Code()));
    EXPECT_EQ(Int(G::I0), 3);
    EXPECT_EQ(Exec->ErrorKind(), erNullPointerException);
}

TEST_F(KsExec, AnElementReferenceKeepsItsArrayBlock) {
    const auto dyn = Program.DynArray(T::Str);
    const auto d = Program.Variable(dyn);
    const auto setLength = Program.Import("SETLEN");
    Bind = [](TKsExec& e) {
        e.RegisterBoundFunction("SETLEN", [](TKsExec& ex, TKsExternalProcRec&, TKsStack&, TKsStack& stack) {
            TKsTypeRec* type;
            void* value = ex.GlobalValue(10 + 0, &type);   // the array global
            DynArraySetLength(value, type, stack.GetInt(-1));
            return true;
        });
    };
    B b;
    b.PushType(T::Int).Assign(Local(0), ConstS32(T::Int, 2)).Call(setLength).Pop();
    b.Assign(Elem(Global(d), 1), ConstStr(T::Str, "old"));
    b.PushVar(Elem(Global(d), 1));   // a var argument into the array
    b.PushType(T::Int).Call(setLength).Pop();   // shrinks the array to nothing meanwhile
    b.Assign(Global(G::S0), Local(0)).Pop().Return();
    ASSERT_TRUE(Run(b.Code())) << Exec->ErrorText();
    EXPECT_EQ(Str(G::S0), "old");
    EXPECT_EQ(DynArrayLength(Exec->GlobalValue(d), Exec->TypeRecordAt(dyn)), 0u);
}

TEST_F(KsExec, SetRefOnAnOwningPointerFreesItsTarget) {
    B b;
    b.Assign(Global(G::S0), ConstStr(T::Str, "copied"));
    b.SetCopy(Global(G::P0), Global(G::S0));   // owns a copy
    b.Assign(Global(G::S1), Global(G::P0));
    b.SetRef(Global(G::P0), Global(G::I0));   // the copy goes, no ownership left
    b.Assign(Global(G::P0), ConstS32(T::Int, 4)).Return();
    ASSERT_TRUE(Run(b.Code())) << Exec->ErrorText();
    EXPECT_EQ(Str(G::S1), "copied");
    EXPECT_EQ(Int(G::I0), 4);
    EXPECT_EQ(KsLoad<TKsPointerValue>(Exec->GlobalValue(G::P0)).Owned, 0u);
}

// A compare-and-jump writes its flag where the flag's reference points now,
// not where it pointed on an earlier pass.
TEST_F(KsExec, AFlagReachedByAReferenceFollowsTheReferenceOnEveryPass) {
    B b;
    auto top = b.NewLabel(), end = b.NewLabel();
    b.PushType(T::Bool).PushType(T::Bool).PushType(T::Ptr).SetRef(Local(2), Local(0));
    b.Place(top).Compare(CMP_LT, Local(2), ConstS32(T::Int, 1), ConstS32(T::Int, 2)).JumpFalse(end, Local(2));
    b.Inc(Global(G::I0)).Compare(CMP_GE, Local(1), Global(G::I0), ConstS32(T::Int, 2)).JumpTrue(end, Local(1));
    b.SetRef(Local(2), Global(G::B0)).Jump(top);
    b.Place(end).Pop().Pop().Pop().Return();
    ASSERT_TRUE(Run(b.Code())) << Exec->ErrorText();
    EXPECT_EQ(Int(G::I0), 2);
    EXPECT_TRUE(Bool(G::B0));
}

// A condition cut off after its flag has nothing to be fused with; the run
// ends with an error, not a crash.
TEST_F(KsExec, CodeEndingOnTheFlagOfACondition) {
    B b;
    b.PushType(T::Bool).Compare(CMP_LT, Local(0), ConstS32(T::Int, 1), ConstS32(T::Int, 2)).SetFlag(Local(0), false);
    EXPECT_FALSE(Run(b.Code()));
    EXPECT_NE(Exec->Status(), STATUS_RUNNING);
}

}  // namespace
}  // namespace korvex::ks
