// Protected sections in the four layouts the compiler writes, with a normal
// body, an error in the body, an exit from the body and an error inside a
// handler part; each part leaves a letter in a string so the order shows.
#include <gtest/gtest.h>

#include "KsExecFixture.h"

namespace korvex::ks {
namespace {

using namespace test;
using B = KsCodeBuilder;

enum class Form { Except, Finally, ExceptFinally, FinallyExcept };
enum class What { Normal, ErrorInBody, ExitInBody, ErrorInFirstPart, ErrorInSecondPart };

void Mark(B& b, char c) { b.Calc(CALC_ADD, Global(G::S0), ConstStr(T::Str, std::string(1, c))); }
void Fault(B& b) { b.Calc(CALC_DIV, Global(G::I0), ConstS32(T::Int, 0)); }

// The section, then "x"; letters: b body, e except, f finally, s second finally.
std::string Section(Form form, What what) {
    B b;
    const auto none = B::kNone;
    const bool exceptFirst = form == Form::Except || form == Form::ExceptFinally;
    auto first = b.NewLabel(), second = b.NewLabel(), end = b.NewLabel();
    switch (form) {
        case Form::Except: b.PushEh(none, first, none, end); break;
        case Form::Finally: b.PushEh(first, none, none, end); break;
        case Form::ExceptFinally: b.PushEh(none, first, second, end); break;
        case Form::FinallyExcept: b.PushEh(first, second, none, end); break;
    }
    Mark(b, 'b');
    // An except part runs only for an error of the body.
    if (what == What::ErrorInBody || (what == What::ErrorInFirstPart && exceptFirst)) Fault(b);
    if (what == What::ExitInBody) b.Return();
    b.PopEh(EH_END_TRY);
    b.Place(first);
    Mark(b, exceptFirst ? 'e' : 'f');
    if (what == What::ErrorInFirstPart) Fault(b);
    b.PopEh(exceptFirst ? EH_END_EXCEPT : EH_END_FINALLY);
    if (form == Form::ExceptFinally || form == Form::FinallyExcept) {
        b.Place(second);
        Mark(b, form == Form::ExceptFinally ? 's' : 'e');
        if (what == What::ErrorInSecondPart) Fault(b);
        b.PopEh(form == Form::ExceptFinally ? EH_END_SECOND_FINALLY : EH_END_EXCEPT);
    } else {
        b.Place(second);
    }
    b.Place(end);
    Mark(b, 'x');
    b.Return();
    return b.Code();
}

struct TryCase {
    Form form;
    What what;
    const char* trail;
    bool ok;
};

class KsTry : public ExecFixture, public ::testing::WithParamInterface<TryCase> {};

TEST_P(KsTry, PartsRunInOrder) {
    const TryCase& c = GetParam();
    EXPECT_EQ(Run(Section(c.form, c.what)), c.ok) << Exec->ErrorText();
    EXPECT_EQ(Str(G::S0), c.trail);
    EXPECT_EQ(Exec->ErrorKind(), c.ok ? ErNoError : ErDivideByZero);
    EXPECT_EQ(Exec->Status(), c.ok ? STATUS_LOADED : STATUS_PAUSED);
    if (c.ok) {
        EXPECT_TRUE(Exec->ExceptionFrames().empty());
    }
}

const TryCase kTryCases[] = {
    {Form::Except, What::Normal, "bx", true},
    {Form::Except, What::ErrorInBody, "bex", true},
    {Form::Except, What::ExitInBody, "b", true},
    {Form::Except, What::ErrorInFirstPart, "be", false},
    {Form::Finally, What::Normal, "bfx", true},
    {Form::Finally, What::ErrorInBody, "bf", false},
    {Form::Finally, What::ExitInBody, "bf", true},
    {Form::Finally, What::ErrorInFirstPart, "bf", false},
    {Form::ExceptFinally, What::Normal, "bsx", true},
    {Form::ExceptFinally, What::ErrorInBody, "besx", true},
    {Form::ExceptFinally, What::ExitInBody, "bs", true},
    {Form::ExceptFinally, What::ErrorInFirstPart, "bes", false},
    // After a normal body the error of the finally part leaves the section;
    // the finally part does not run again.
    {Form::ExceptFinally, What::ErrorInSecondPart, "bs", false},
    {Form::FinallyExcept, What::Normal, "bfx", true},
    {Form::FinallyExcept, What::ErrorInBody, "bfex", true},
    {Form::FinallyExcept, What::ExitInBody, "bf", true},
    {Form::FinallyExcept, What::ErrorInFirstPart, "bfex", true},
};

INSTANTIATE_TEST_SUITE_P(Layouts, KsTry, ::testing::ValuesIn(kTryCases));

class KsTryNesting : public ExecFixture {};

TEST_F(KsTryNesting, AnExitRunsEveryFinallyInnermostFirst) {
    B b;
    auto f1 = b.NewLabel(), e1 = b.NewLabel(), f2 = b.NewLabel(), e2 = b.NewLabel();
    b.PushEh(f1, B::kNone, B::kNone, e1);
    b.PushEh(f2, B::kNone, B::kNone, e2);
    b.Return();
    b.PopEh(EH_END_TRY).Place(f2);
    Mark(b, '2');
    b.PopEh(EH_END_FINALLY).Place(e2).PopEh(EH_END_TRY).Place(f1);
    Mark(b, '1');
    b.PopEh(EH_END_FINALLY).Place(e1);
    Mark(b, 'x');
    b.Return();
    ASSERT_TRUE(Run(b.Code())) << Exec->ErrorText();
    EXPECT_EQ(Str(G::S0), "21");
}

// The finally part that an exit runs may call a procedure (which returns
// itself): the exit still happens after it.
TEST_F(KsTryNesting, AnExitWaitsForAFinallyPartThatMakesACall) {
    B callee;
    Mark(callee, 'c');
    callee.Return();
    const auto proc = Program.Proc(callee.Code(), "CALLEE");
    B b;
    auto fin = b.NewLabel(), end = b.NewLabel();
    b.PushEh(fin, B::kNone, B::kNone, end).Return().PopEh(EH_END_TRY).Place(fin);
    b.Call(proc);
    b.PopEh(EH_END_FINALLY).Place(end);
    Mark(b, 'x');
    b.Return();
    ASSERT_TRUE(Run(b.Code())) << Exec->ErrorText();
    EXPECT_EQ(Str(G::S0), "c");
}

// A procedure that returns from inside an except-only section must not leave
// that section open: an error of its caller is not caught there.
TEST_F(KsTryNesting, AReturnDropsTheSectionsItLeaves) {
    B callee;
    auto handler = callee.NewLabel(), end = callee.NewLabel();
    callee.PushEh(B::kNone, handler, B::kNone, end).Return().PopEh(EH_END_TRY).Place(handler);
    Mark(callee, 'h');
    callee.PopEh(EH_END_EXCEPT).Place(end).Return();
    const auto proc = Program.Proc(callee.Code(), "CALLEE");
    B main;
    main.Call(proc);
    Mark(main, 'm');
    Fault(main);
    main.Return();
    EXPECT_FALSE(Run(main.Code()));
    EXPECT_EQ(Str(G::S0), "m");
    EXPECT_EQ(Exec->ErrorKind(), ErDivideByZero);
    EXPECT_TRUE(Exec->ExceptionFrames().empty());
}

// A finally part that runs on a normal exit does not raise the error an
// outer except part is handling.
TEST_F(KsTryNesting, AFinallyInsideAnExceptPartKeepsTheHandledError) {
    B b;
    auto handler = b.NewLabel(), end = b.NewLabel(), fin = b.NewLabel(), finEnd = b.NewLabel();
    b.PushEh(B::kNone, handler, B::kNone, end);
    Fault(b);
    b.PopEh(EH_END_TRY).Place(handler);
    b.PushEh(fin, B::kNone, B::kNone, finEnd).PopEh(EH_END_TRY).Place(fin);
    Mark(b, 'f');
    b.PopEh(EH_END_FINALLY).Place(finEnd);
    Mark(b, 'e');
    b.PopEh(EH_END_EXCEPT).Place(end);
    Mark(b, 'x');
    b.Return();
    ASSERT_TRUE(Run(b.Code())) << Exec->ErrorText();
    EXPECT_EQ(Str(G::S0), "fex");
}

}  // namespace
}  // namespace korvex::ks
