// The decoded forms of host calls (an argument pushed from a global or a
// constant, the reference to the result with the call of an imported
// procedure, and the pops, the addition of the result and its pop after
// it): each case runs without and with the per-instruction hook,
// which runs the single instructions, and both runs must end alike (values,
// error kind, text and position, what is left on the run stack).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "KsHostFixture.h"

namespace korvex::ks {
namespace {

using namespace test;
using B = KsCodeBuilder;

class TFormList : public TObject {
public:
    // Four items; another index is the host list's error.
    std::int32_t Item(std::int32_t i) const {
        ++Calls;
        if (i < 0 || i >= 4) throw EListError("List index out of bounds (" + std::to_string(i) + ")");
        return (i + 1) * 10;
    }
    std::int32_t Add(std::int32_t a, std::int32_t b) {
        ++Calls;
        if (a == 13) throw EListError("Unlucky " + std::to_string(b));
        return a + b;
    }
    // Texts of both kinds by value; the text "raise" is its error.
    std::int32_t Tally(std::string_view text, const std::u16string& wide) const {
        ++Calls;
        if (text == "raise") throw EListError("Tally of " + std::to_string(wide.size()));
        return static_cast<std::int32_t>(text.size() * 100 + wide.size());
    }
    static inline int Calls = 0;
};

// Every width a plain argument has: the values come back as one sum.
std::int64_t Widths(std::uint8_t a, std::int8_t b, std::int16_t c, std::uint16_t d, std::uint32_t e, std::int64_t f) {
    return std::int64_t{a} + b + c + d + std::int64_t{e} + f;
}

std::int32_t LengthOf(const std::string& s) { return static_cast<std::int32_t>(s.size()); }

// A host function of LongInts (the calls' shortcut); an odd value is its error.
std::int32_t Halve(std::int32_t v) {
    ++TFormList::Calls;
    if (v % 2) throw EListError("odd " + std::to_string(v));
    return v / 2;
}

std::int32_t Divide(std::int32_t a, std::int32_t b) {
    if (b == 0) throw EDivByZero("Division by zero");
    return a / b;
}

// Pauses the run it is called from, then answers.
std::int32_t PauseThenAdd(TKsExec& exec, std::int32_t a, std::int32_t b) {
    exec.Pause();
    return a + b;
}

const TKsHostClass& FormClass() {
    static const TKsHostClass c = KsHostClass<TFormList>("TFormList");
    return c;
}

struct Outcome {
    bool Ok;
    TKsException Kind;
    std::string Text;
    std::uint32_t Position;
    std::int32_t Sum;
    std::uint32_t StackCount;
    int Calls;
    std::int32_t S0Refs = 0;  // the counts of S0's block after the run (0: none)
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << (o.Ok ? "ok" : "failed") << " kind " << int(o.Kind) << " '" << o.Text << "' at " << o.Position
              << " sum " << o.Sum << " stack " << o.StackCount << " calls " << o.Calls << " S0 refs " << o.S0Refs;
}

class KsHostCallForms : public HostFixture {
public:
    KsHostCallForms() {
        ListType = Program.Class("TFormList", "TFORMLIST");
        Obj = Program.Variable(ListType);
        Byte = Program.Variable(T::Bool);
        Short = Program.Variable(T::S8);
        Small = Program.Variable(T::S16);
        Word = Program.Variable(T::U16);
        Card = Program.Variable(T::U32);
        Big = Program.Variable(T::I64);
        Items = Program.Import("", "class:TFORMLIST|ITEMS|" + LE32(2));
        AddMember = Program.Import("", "class:TFORMLIST|ADD|" + std::string(1, '\0') + Decl(true, {0, 0}));
        TallyMember = Program.Import("", "class:TFORMLIST|TALLY|" + std::string(1, '\0') + Decl(true, {0, 0}));
        WidthsFn = Program.Import("WIDTHS", Decl(true, {0, 0, 0, 0, 0, 0}), true);
        LengthFn = Program.Import("LENGTHOF", Decl(true, {0}), true);
        HalveFn = Program.Import("HALVE", Decl(true, {0}), true);
        DivideFn = Program.Import("DIVIDE", Decl(true, {0, 0}), true);
        PauseFn = Program.Import("PAUSETHENADD", Decl(true, {0, 0}), true);
        TKsRuntimeClass& rc = Importer.EnsureClass(FormClass());
        rc.BindMethod(KsMethod<&TFormList::Add>(), "ADD");
        rc.BindMethod(KsMethod<&TFormList::Tally>(), "TALLY");
        rc.BindPropertyAccessors(KsMethod<&TFormList::Item>(), nullptr, "ITEMS");
        Bind = [this](TKsExec& e) {
            BindClassLibrary(e, Importer);
            BindHostFunction(e, KsFunction<&Widths>(), "Widths");
            BindHostFunction(e, KsFunction<&LengthOf>(), "LengthOf");
            BindHostFunction(e, KsFunction<&Halve>(), "Halve");
            BindHostFunction(e, KsFunction<&Divide>(), "Divide");
            BindHostFunction(e, KsFunction<&PauseThenAdd>(), "PauseThenAdd");
        };
    }

    // I0 := I0 + obj.Items[index], as the compiler writes it: the result's
    // entry, the index, the object, the reference to the result, the call,
    // three pops, the addition and the last pop (the result in slot `slot`).
    void ReadItem(B& b, const KsOperand& index, std::uint8_t op = CALC_ADD, std::uint32_t slot = 0) {
        b.PushType(T::Int).Push(index).Push(Global(Obj)).PushVar(Local(slot)).Call(Items).Pop().Pop().Pop();
        b.Calc(op, Global(G::I0), Local(slot)).Pop();
    }

    // Loads main, sets the object, runs it (with the hook when asked).
    Outcome RunWith(const std::string& code, const TObject* object, bool hooked) {
        Program.Proc(code, "!MAIN");
        Outcome o{};
        if (!Load()) return o;
        SetClassValue(Exec->GlobalValue(Obj), object);
        KsStore<std::uint8_t>(Exec->GlobalValue(Byte), 200);
        KsStore<std::int8_t>(Exec->GlobalValue(Short), -3);
        KsStore<std::int16_t>(Exec->GlobalValue(Small), -2);
        KsStore<std::uint16_t>(Exec->GlobalValue(Word), 0xFFF0);
        KsStore<std::uint32_t>(Exec->GlobalValue(Card), 0xFFFFFFF0u);
        KsStore<std::int64_t>(Exec->GlobalValue(G::L0), -(std::int64_t{1} << 40));
        if (hooked) Exec->OnInstruction = [](TKsExec&) {};
        TFormList::Calls = 0;
        o.Ok = Exec->ExecuteMain();
        o.Kind = Exec->ErrorKind();
        o.Text = Exec->ErrorText();
        o.Position = Exec->ErrorPosition();
        o.Sum = Int(G::I0);
        o.StackCount = Exec->RunStack().Count();
        o.Calls = TFormList::Calls;
        const TKsStrRec<char>* s0 = StrSlotRec<char>(Exec->GlobalValue(G::S0));
        o.S0Refs = s0 ? s0->RefCount : 0;
        return o;
    }

    TKsRuntimeClassImporter Importer;
    // I0 := obj.Add(a, b), the result's reference to `result`, the pops.
    void AddItems(B& b, const KsOperand& a, const KsOperand& second, const KsOperand& result) {
        b.Push(second).Push(a).Push(Global(Obj)).PushVar(result).Call(AddMember).Pop().Pop().Pop().Pop();
    }

    std::uint32_t ListType, Obj, Byte, Short, Small, Word, Card, Big, Items, AddMember, TallyMember, WidthsFn, LengthFn,
        HalveFn, DivideFn, PauseFn;

    // result := proc(a, b) as the compiler writes it for LongInt arguments:
    // each assigned into an entry of its own, the last declared first; a
    // method's object after them.
    void CallAssigned(B& b, std::uint32_t proc, const KsOperand& result, const KsOperand& a, const KsOperand& x,
                      bool method, std::uint32_t depth = 0) {
        b.PushType(T::Int).Assign(Local(depth), x).PushType(T::Int).Assign(Local(depth + 1), a);
        if (method) b.Push(Global(Obj));
        b.PushVar(result).Call(proc).Pop().Pop().Pop();
        if (method) b.Pop();
    }
};

// A fresh program of the same layout for each run of a table.
struct FreshForms : KsHostCallForms {
    void TestBody() override {}
};

// Both runs of one case: the same outcome.
Outcome RunBoth(const std::function<void(KsHostCallForms&, B&)>& code, const TObject* object, const char* what) {
    Outcome runs[2];
    for (int hooked = 0; hooked < 2; ++hooked) {
        FreshForms f;
        B b;
        code(f, b);
        runs[hooked] = f.RunWith(b.Return().Code(), object, hooked != 0);
    }
    EXPECT_EQ(runs[0], runs[1]) << what;
    return runs[0];
}

TEST_F(KsHostCallForms, APropertyReadEndsAsTheSingleInstructionsEndIt) {
    TFormList list;
    auto freed = std::make_unique<TFormList>();
    const THandle freedHandle = freed->Handle();
    freed.reset();
    struct Case {
        const char* what;
        std::function<void(KsHostCallForms&, B&)> code;
        bool ok;
        TKsException kind;
        std::int32_t sum;
        int calls;
        const char* text;
    } cases[] = {
        {"a loop over the items, the index a global",
         [](KsHostCallForms& f, B& b) {
             b.Assign(Global(G::I1), ConstS32(T::Int, 0)).PushType(T::Bool);
             auto top = b.NewLabel(), done = b.NewLabel();
             b.Place(top).Compare(CMP_LE, Local(0), Global(G::I1), ConstS32(T::Int, 3)).JumpFalse(done, Local(0));
             b.PushType(T::Int).Push(Global(G::I1)).Push(Global(f.Obj)).PushVar(Local(1)).Call(f.Items);
             b.Pop().Pop().Pop().Calc(CALC_ADD, Global(G::I0), Local(1)).Pop();
             b.Inc(Global(G::I1)).Jump(top).Place(done).Pop();
         },
         true, ErNoError, 100, 4, "No Error"},
        {"the index a constant", [](KsHostCallForms& f, B& b) { f.ReadItem(b, ConstS32(T::Int, 2)); }, true, ErNoError,
         30, 1, "No Error"},
        {"an Int64 index: refused before the host",
         [](KsHostCallForms& f, B& b) { f.ReadItem(b, Global(G::L0)); }, false, erCouldNotCallProc, 0, 0,
         "Could not call proc"},
        {"a string index: refused before the host",
         [](KsHostCallForms& f, B& b) { f.ReadItem(b, Global(G::S0)); }, false, erCouldNotCallProc, 0, 0,
         "Could not call proc"},
        {"a subtraction and a multiplication of the result",
         [](KsHostCallForms& f, B& b) {
             b.Assign(Global(G::I0), ConstS32(T::Int, 3));
             f.ReadItem(b, ConstS32(T::Int, 0), CALC_MUL);
             f.ReadItem(b, ConstS32(T::Int, 1), CALC_SUB);
         },
         true, ErNoError, 10, 2, "No Error"},
        {"the addition reads a slot below the result",
         [](KsHostCallForms& f, B& b) {
             b.PushType(T::Int).Assign(Local(0), ConstS32(T::Int, 5));
             b.PushType(T::Int).Push(ConstS32(T::Int, 1)).Push(Global(f.Obj)).PushVar(Local(1)).Call(f.Items);
             b.Pop().Pop().Pop().Calc(CALC_ADD, Global(G::I0), Local(0)).Pop().Pop();
         },
         true, ErNoError, 5, 1, "No Error"},
        {"a result in a slot deeper down",
         [](KsHostCallForms& f, B& b) {
             b.PushType(T::Int).Assign(Local(0), ConstS32(T::Int, 5));
             f.ReadItem(b, ConstS32(T::Int, 3), CALC_ADD, 1);
             b.Calc(CALC_ADD, Global(G::I0), Local(0)).Pop();
         },
         true, ErNoError, 45, 1, "No Error"},
        {"a string argument among the pops",
         [](KsHostCallForms& f, B& b) {
             b.Assign(Global(G::S0), ConstStr(T::Str, "four"));
             b.PushType(T::Int).Push(Global(G::S0)).PushVar(Local(0)).Call(f.LengthFn).Pop().Pop();
             b.Calc(CALC_ADD, Global(G::I0), Local(0)).Pop();
         },
         true, ErNoError, 4, 0, "No Error"},
        {"an index the list refuses",
         [](KsHostCallForms& f, B& b) { f.ReadItem(b, ConstS32(T::Int, 9)); }, false, erCustomError, 0, 1,
         "List index out of bounds (9)"},
        // Routines of LongInts take a shortcut; whatever it does not take
        // goes the handler's way, with the same end.
        {"a method of LongInts into a global",
         [](KsHostCallForms& f, B& b) { f.AddItems(b, ConstS32(T::Int, 2), ConstS32(T::Int, 40), Global(G::I0)); },
         true, ErNoError, 42, 1, "No Error"},
        {"a method's result into a slot of its own, then added",
         [](KsHostCallForms& f, B& b) {
             b.Assign(Global(G::I0), ConstS32(T::Int, 100)).PushType(T::Int);
             b.Push(ConstS32(T::Int, 2)).Push(ConstS32(T::Int, 40)).Push(Global(f.Obj)).PushVar(Local(0));
             b.Call(f.AddMember).Pop().Pop().Pop().Calc(CALC_ADD, Global(G::I0), Local(0)).Pop();
         },
         true, ErNoError, 142, 1, "No Error"},
        {"a method's result into a Boolean: refused before the host",
         [](KsHostCallForms& f, B& b) { f.AddItems(b, ConstS32(T::Int, 2), ConstS32(T::Int, 40), Global(f.Byte)); },
         false, erCouldNotCallProc, 0, 0, "Could not call proc"},
        {"a method's argument by reference",
         [](KsHostCallForms& f, B& b) {
             b.Assign(Global(G::I1), ConstS32(T::Int, 40));
             b.Push(ConstS32(T::Int, 2)).PushVar(Global(G::I1)).Push(Global(f.Obj)).PushVar(Global(G::I0));
             b.Call(f.AddMember).Pop().Pop().Pop().Pop();
         },
         true, ErNoError, 42, 1, "No Error"},
        {"a method's Int64 argument: refused before the host",
         [](KsHostCallForms& f, B& b) { f.AddItems(b, Global(G::L0), ConstS32(T::Int, 40), Global(G::I0)); }, false,
         erCouldNotCallProc, 0, 0, "Could not call proc"},
        {"a host function of LongInts",
         [](KsHostCallForms& f, B& b) { CallFn(b, f.HalveFn, Global(G::I0), {{ConstS32(T::Int, 84)}}); }, true,
         ErNoError, 42, 1, "No Error"},
        {"a host function of LongInts that raises",
         [](KsHostCallForms& f, B& b) { CallFn(b, f.HalveFn, Global(G::I0), {{ConstS32(T::Int, 7)}}); }, false,
         erException, 0, 1, "Exception: odd 7"},
        {"a host function of LongInts with a pop more than its entries",
         [](KsHostCallForms& f, B& b) {
             b.PushType(T::Int).Push(ConstS32(T::Int, 84)).PushVar(Global(G::I0)).Call(f.HalveFn);
             b.Pop().Pop().Pop();
         },
         true, ErNoError, 42, 1, "No Error"},
    };
    for (const auto& c : cases) {
        const Outcome o = RunBoth(c.code, &list, c.what);
        EXPECT_EQ(o.Ok, c.ok) << c.what;
        EXPECT_EQ(o.Kind, c.kind) << c.what;
        EXPECT_EQ(o.Sum, c.sum) << c.what;
        EXPECT_EQ(o.Calls, c.calls) << c.what;
        EXPECT_EQ(o.Text, c.text) << c.what;
    }
    // A nil or freed object reaches no host code, a property's nor a method's.
    for (const bool method : {false, true}) {
        for (const THandle handle : {THandle{0}, freedHandle}) {
            Outcome runs[2]{};
            for (int hooked = 0; hooked < 2; ++hooked) {
                FreshForms f;
                B b;
                if (method) f.AddItems(b, ConstS32(T::Int, 2), ConstS32(T::Int, 40), Global(G::I0));
                else f.ReadItem(b, ConstS32(T::Int, 1));
                f.Program.Proc(b.Return().Code(), "!MAIN");
                ASSERT_TRUE(f.Load());
                KsStore<TKsClassValue>(f.Exec->GlobalValue(f.Obj), handle);
                if (hooked) f.Exec->OnInstruction = [](TKsExec&) {};
                TFormList::Calls = 0;
                runs[hooked].Ok = f.Exec->ExecuteMain();
                runs[hooked].Kind = f.Exec->ErrorKind();
                runs[hooked].Text = f.Exec->ErrorText();
                runs[hooked].Position = f.Exec->ErrorPosition();
                runs[hooked].Calls = TFormList::Calls;
            }
            EXPECT_EQ(runs[0], runs[1]) << method << " " << handle;
            EXPECT_FALSE(runs[0].Ok) << method;
            EXPECT_EQ(runs[0].Kind, erCouldNotCallProc) << method;
            EXPECT_EQ(runs[0].Calls, 0) << method;
        }
    }
}

// A method of string arguments by value, as the compiler writes its call
// (I0 := I0 + obj.Tally(text, wide): each argument an entry assigned, or
// pushed, the object, the reference to the result, the call, four pops,
// the addition and the last pop): the strings the pops take are let go of
// as the single pops let go of them, whatever each holds (a constant's
// block, a variable's shared one, none), the call done, refused or failed.
TEST_F(KsHostCallForms, StringArgumentsOfEitherKindAreLetGoOfAsTheSinglePopsLetGoOfThem) {
    TFormList list;
    auto freed = std::make_unique<TFormList>();
    const THandle freedHandle = freed->Handle();
    freed.reset();
    struct Case {
        const char* what;
        KsOperand text, wide;
        bool pushed;        // OP_PUSH of each argument, else OP_PUSH_TYPE and OP_ASSIGN
        bool object;        // the object there, else one freed
        bool ok;
        std::int32_t sum;
        int calls;
        const char* error;
    } cases[] = {
        {"constants", ConstStr(T::Str, "abc"), ConstWide(T::WStr, u"xy"), false, true, true, 302, 1, "No Error"},
        {"pushed constants", ConstStr(T::Str, "abcd"), ConstWide(T::WStr, u"x"), true, true, true, 401, 1, "No Error"},
        {"a variable's text", Global(G::S0), ConstWide(T::WStr, u"wide"), false, true, true, 404, 1, "No Error"},
        {"a pushed variable's text", Global(G::S0), ConstWide(T::WStr, u""), true, true, true, 400, 1, "No Error"},
        {"empty texts", ConstStr(T::Str, ""), ConstWide(T::WStr, u""), false, true, true, 0, 1, "No Error"},
        {"the routine raises", ConstStr(T::Str, "raise"), ConstWide(T::WStr, u"abc"), false, true, false, 0, 1,
         "Tally of 3"},
        {"a freed object: refused before the host", Global(G::S0), ConstWide(T::WStr, u"xy"), false, false, false, 0, 0,
         "Could not call proc"},
        {"a LongInt for a text: refused before the host", ConstS32(T::Int, 7), ConstWide(T::WStr, u"xy"), false, true,
         false, 0, 0, "Could not call proc"},
    };
    for (const auto& c : cases) {
        Outcome runs[2]{};
        for (int hooked = 0; hooked < 2; ++hooked) {
            FreshForms f;
            B b;
            b.Assign(Global(G::S0), ConstStr(T::Str, "four"));
            // Assigned arguments come with the object in a local (slot 0),
            // assigned into its entry as the arguments are.
            const std::uint32_t base = c.pushed ? 0 : 1;
            if (!c.pushed) b.PushType(f.ListType).Assign(Local(0), Global(f.Obj));
            for (int pass = 0; pass < 2; ++pass) {   // the second call reuses the places the first let go of
                b.PushType(T::Int);
                if (c.pushed) {
                    b.Push(c.wide).Push(c.text).Push(Global(f.Obj));
                } else {
                    const bool intText = c.text.Kind != OPND_VAR && c.text.Number == T::Int;
                    b.PushType(T::WStr).Assign(Local(base + 1), c.wide);
                    b.PushType(intText ? T::Int : T::Str).Assign(Local(base + 2), c.text);
                    b.PushType(f.ListType).Assign(Local(base + 3), Local(0));
                }
                b.PushVar(Local(base)).Call(f.TallyMember).Pop().Pop().Pop().Pop();
                b.Calc(CALC_ADD, Global(G::I0), Local(base)).Pop();
            }
            if (!c.pushed) b.Pop();
            f.Program.Proc(b.Return().Code(), "!MAIN");
            ASSERT_TRUE(f.Load());
            if (c.object) SetClassValue(f.Exec->GlobalValue(f.Obj), &list);
            else KsStore<TKsClassValue>(f.Exec->GlobalValue(f.Obj), freedHandle);
            if (hooked) f.Exec->OnInstruction = [](TKsExec&) {};
            TFormList::Calls = 0;
            Outcome& o = runs[hooked];
            o.Ok = f.Exec->ExecuteMain();
            o.Kind = f.Exec->ErrorKind();
            o.Text = f.Exec->ErrorText();
            o.Position = f.Exec->ErrorPosition();
            o.Sum = f.Int(G::I0);
            o.StackCount = f.Exec->RunStack().Count();
            o.Calls = TFormList::Calls;
            const TKsStrRec<char>* s0 = StrSlotRec<char>(f.Exec->GlobalValue(G::S0));
            o.S0Refs = s0 ? s0->RefCount : 0;
        }
        EXPECT_EQ(runs[0], runs[1]) << c.what;
        EXPECT_EQ(runs[0].Ok, c.ok) << c.what;
        EXPECT_EQ(runs[0].Sum, 2 * c.sum) << c.what;
        EXPECT_EQ(runs[0].Calls, c.ok ? 2 * c.calls : c.calls) << c.what;
        EXPECT_EQ(runs[0].Text, c.error) << c.what;
    }
}

// An error of the read inside a protected section: the except part runs,
// the run goes on after the section with the run stack as it was.
TEST_F(KsHostCallForms, AFailedPropertyReadInsideAProtectedSectionIsTaken) {
    TFormList list;
    for (const std::int32_t index : {1, 7}) {
        const Outcome o = RunBoth(
            [index](KsHostCallForms& f, B& b) {
                auto except = b.NewLabel(), end = b.NewLabel();
                b.PushEh(B::kNone, except, B::kNone, end);
                f.ReadItem(b, ConstS32(T::Int, index));
                b.PopEh(EH_END_TRY);
                b.Place(except).Assign(Global(G::I2), ConstS32(T::Int, 5)).PopEh(EH_END_EXCEPT);
                b.Place(end).Calc(CALC_ADD, Global(G::I0), ConstS32(T::Int, 1000));
            },
            &list, "protected");
        EXPECT_TRUE(o.Ok) << index << " " << o.Text;
        EXPECT_EQ(o.Sum, index == 1 ? 1020 : 1000) << index;
        EXPECT_EQ(o.Calls, 1) << index;
    }
}

// A call whose LongInt arguments the host routine is handed as values (no
// entries pushed): it ends as the single instructions end it, whatever the
// routine does, and the entries are on the run stack wherever the run
// stops with them there.
TEST_F(KsHostCallForms, ACallHandedItsArgumentsAsValuesEndsAsTheSingleInstructionsEndIt) {
    TFormList list;
    auto freed = std::make_unique<TFormList>();
    freed.reset();
    // s := 0; for i := 1 to 3 do s := f(s, i), and the like.
    auto loop = [](KsHostCallForms& f, B& b, std::uint32_t proc, bool method, std::int32_t end) {
        b.Assign(Global(G::I1), ConstS32(T::Int, 1)).PushType(T::Bool);
        auto top = b.NewLabel(), done = b.NewLabel();
        b.Place(top).Compare(CMP_LE, Local(0), Global(G::I1), ConstS32(T::Int, end)).JumpFalse(done, Local(0));
        f.CallAssigned(b, proc, Global(G::I0), Global(G::I0), Global(G::I1), method, 1);
        b.Inc(Global(G::I1)).Jump(top).Place(done).Pop();
    };
    struct Case {
        const char* what;
        std::function<void(KsHostCallForms&, B&)> code;
        bool ok;
        TKsException kind;
        std::int32_t sum;
        const char* text;
    } cases[] = {
        {"a method in a loop", [&](KsHostCallForms& f, B& b) { loop(f, b, f.AddMember, true, 3); }, true, ErNoError, 6,
         "No Error"},
        {"a host function in a loop", [&](KsHostCallForms& f, B& b) {
             b.Assign(Global(G::I0), ConstS32(T::Int, 1000));
             loop(f, b, f.DivideFn, false, 3);
         },
         true, ErNoError, 166, "No Error"},
        {"arguments pushed as they are, the result into a slot",
         [](KsHostCallForms& f, B& b) {
             b.PushType(T::Int).Push(ConstS32(T::Int, 4)).Push(Global(G::I1)).Push(Global(f.Obj)).PushVar(Local(0));
             b.Call(f.AddMember).Pop().Pop().Pop().Pop().Calc(CALC_ADD, Global(G::I0), Local(0)).Pop();
         },
         true, ErNoError, 4, "No Error"},
        {"the method raises", [&](KsHostCallForms& f, B& b) {
             b.Assign(Global(G::I0), ConstS32(T::Int, 13));
             loop(f, b, f.AddMember, true, 3);
         },
         false, erCustomError, 13, "Unlucky 1"},
        {"the host function raises", [&](KsHostCallForms& f, B& b) {
             b.Assign(Global(G::I0), ConstS32(T::Int, 7));
             f.CallAssigned(b, f.DivideFn, Global(G::I0), Global(G::I0), ConstS32(T::Int, 0), false);
         },
         false, ErDivideByZero, 7, "divide by Zero"},
        {"the method raises inside a protected section",
         [&](KsHostCallForms& f, B& b) {
             auto except = b.NewLabel(), end = b.NewLabel();
             b.Assign(Global(G::I0), ConstS32(T::Int, 13)).PushEh(B::kNone, except, B::kNone, end);
             f.CallAssigned(b, f.AddMember, Global(G::I0), Global(G::I0), ConstS32(T::Int, 2), true);
             b.PopEh(EH_END_TRY).Place(except).Assign(Global(G::I0), ConstS32(T::Int, 5)).PopEh(EH_END_EXCEPT);
             b.Place(end);
             f.CallAssigned(b, f.AddMember, Global(G::I0), Global(G::I0), ConstS32(T::Int, 2), true);
         },
         true, ErNoError, 7, "No Error"},
    };
    for (const auto& c : cases) {
        const Outcome o = RunBoth(c.code, &list, c.what);
        EXPECT_EQ(o.Ok, c.ok) << c.what;
        EXPECT_EQ(o.Kind, c.kind) << c.what;
        EXPECT_EQ(o.Sum, c.sum) << c.what;
        EXPECT_EQ(o.Text, c.text) << c.what;
    }
    // A nil or freed object: "Could not call proc", no host code reached.
    for (const TFormList* object : {static_cast<TFormList*>(nullptr), freed.get()}) {
        const Outcome o = RunBoth([&](KsHostCallForms& f, B& b) { loop(f, b, f.AddMember, true, 3); }, object, "nil");
        EXPECT_FALSE(o.Ok);
        EXPECT_EQ(o.Kind, erCouldNotCallProc);
        EXPECT_EQ(o.Calls, 0);
    }
}

// A host routine that pauses the run: it pauses after the call, with the
// entries on the run stack, and goes on from there when resumed. The last
// resumed run ends paused, as it was entered; resumed once more, it comes
// back to main's return and ends there again.
TEST_F(KsHostCallForms, ARunPausedByARoutineHandedItsArgumentsResumesAfterTheCall) {
    struct End {
        std::uint8_t Status;
        std::uint32_t Count;
        std::int32_t Sum;
        bool operator==(const End&) const = default;
    };
    End ends[2][4]{};
    for (int hooked = 0; hooked < 2; ++hooked) {
        FreshForms f;
        B b;
        b.Assign(Global(G::I0), ConstS32(T::Int, 1));
        f.CallAssigned(b, f.PauseFn, Global(G::I0), Global(G::I0), ConstS32(T::Int, 2), false);
        f.CallAssigned(b, f.PauseFn, Global(G::I0), Global(G::I0), ConstS32(T::Int, 3), false);
        f.Program.Proc(b.Return().Code(), "!MAIN");
        ASSERT_TRUE(f.Load());
        if (hooked) f.Exec->OnInstruction = [](TKsExec&) {};
        for (int run = 0; run < 4; ++run) {
            EXPECT_TRUE(f.Exec->ExecuteMain()) << hooked << " " << run << " " << f.Exec->ErrorText();
            ends[hooked][run] = {f.Exec->Status(), f.Exec->RunStack().Count(), f.Int(G::I0)};
        }
    }
    for (int run = 0; run < 4; ++run) EXPECT_EQ(ends[0][run], ends[1][run]) << run;
    const End expected[] = {{STATUS_PAUSED, 3, 3}, {STATUS_PAUSED, 3, 6}, {STATUS_PAUSED, 0, 6}, {STATUS_PAUSED, 0, 6}};
    for (int run = 0; run < 4; ++run) EXPECT_EQ(ends[0][run], expected[run]) << run;   // 3: the arguments and the reference
}

// The call of an imported procedure is a step of the budget: a loop of
// reads stops at the same call, with the same reads done, either way.
TEST_F(KsHostCallForms, TheStepBudgetEndsALoopOfReadsAtTheSameCall) {
    TFormList list;
    Outcome runs[2]{};
    for (int hooked = 0; hooked < 2; ++hooked) {
        FreshForms f;
        B b;
        auto top = b.NewLabel();
        b.Place(top);
        f.ReadItem(b, ConstS32(T::Int, 3));
        b.Jump(top);
        f.Program.Proc(b.Return().Code(), "!MAIN");
        ASSERT_TRUE(f.Load());
        SetClassValue(f.Exec->GlobalValue(f.Obj), &list);
        f.Exec->SetStepBudget(7);
        if (hooked) f.Exec->OnInstruction = [](TKsExec&) {};
        TFormList::Calls = 0;
        runs[hooked] = {f.Exec->ExecuteMain(), f.Exec->ErrorKind(), f.Exec->ErrorText(), f.Exec->ErrorPosition(),
                        f.Int(G::I0), f.Exec->RunStack().Count(), TFormList::Calls};
    }
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_FALSE(runs[0].Ok);
    EXPECT_EQ(runs[0].Text, TKsExec::STEP_LIMIT_TEXT);
    EXPECT_EQ(runs[0].Calls, 4);   // each pass a call and a jump back
    EXPECT_EQ(runs[0].Sum, 160);
}

// Arguments of every plain width pushed from globals and constants, and a
// method whose object is pushed from a global.
TEST_F(KsHostCallForms, ArgumentsOfEveryWidthArriveWhole) {
    TFormList list;
    const std::int64_t fromGlobals = 200 - 3 - 2 + 0xFFF0 + std::int64_t{0xFFFFFFF0u} - (std::int64_t{1} << 40);
    const std::int64_t fromConstants = 7 - 1 - 300 + 65535 + std::int64_t{4000000000u} + 5;
    for (int hooked = 0; hooked < 2; ++hooked) {
        FreshForms f;
        B b;
        CallFn(b, f.WidthsFn, Global(G::L0),
               {{Global(f.Byte)}, {Global(f.Short)}, {Global(f.Small)}, {Global(f.Word)}, {Global(f.Card)},
                {Global(G::L0)}});
        // The same from constants, the last declared pushed first.
        b.PushType(T::I64).Push(ConstS64(T::I64, 5)).Push(ConstInt(T::U32, 4000000000u, 4));
        b.Push(ConstInt(T::U16, 65535, 2)).Push(ConstInt(T::S16, -300, 2)).Push(ConstInt(T::S8, -1, 1));
        b.Push(ConstU8(T::Bool, 7));
        b.PushVar(Local(0)).Call(f.WidthsFn).Pop().Pop().Pop().Pop().Pop().Pop().Pop();
        b.Assign(Global(f.Big), Local(0)).Pop();
        // A method: its object between the arguments and the result.
        b.Push(ConstS32(T::Int, 2)).Push(ConstS32(T::Int, 40)).Push(Global(f.Obj)).PushVar(Global(G::I2));
        b.Call(f.AddMember).Pop().Pop().Pop().Pop();
        f.Program.Proc(b.Return().Code(), "!MAIN");
        ASSERT_TRUE(f.Load());
        SetClassValue(f.Exec->GlobalValue(f.Obj), &list);
        KsStore<std::uint8_t>(f.Exec->GlobalValue(f.Byte), 200);
        KsStore<std::int8_t>(f.Exec->GlobalValue(f.Short), -3);
        KsStore<std::int16_t>(f.Exec->GlobalValue(f.Small), -2);
        KsStore<std::uint16_t>(f.Exec->GlobalValue(f.Word), 0xFFF0);
        KsStore<std::uint32_t>(f.Exec->GlobalValue(f.Card), 0xFFFFFFF0u);
        KsStore<std::int64_t>(f.Exec->GlobalValue(G::L0), -(std::int64_t{1} << 40));
        if (hooked) f.Exec->OnInstruction = [](TKsExec&) {};
        ASSERT_TRUE(f.Exec->ExecuteMain()) << f.Exec->ErrorText();
        EXPECT_EQ(f.I64(G::L0), fromGlobals) << hooked;
        EXPECT_EQ(KsLoad<std::int64_t>(f.Exec->GlobalValue(f.Big)), fromConstants) << hooked;
        EXPECT_EQ(f.Int(G::I2), 42) << hooked;
        EXPECT_EQ(f.Exec->RunStack().Count(), 0u) << hooked;
    }
}

}  // namespace
}  // namespace korvex::ks
