// Library functions that scripts declare: real calls into libz, libm and libc
// and into the test library (which counts its calls), what may be passed and
// what is refused before native code runs, and how libraries are loaded.
#include <gtest/gtest.h>

#include <cfenv>
#include <functional>

#include "KsHostFixture.h"
#include "platform/DynamicLibrary.h"

namespace korvex::ks {
namespace {

using namespace test;
using B = KsCodeBuilder;

std::string Dll(const std::string& library, const std::string& function, const std::string& decl,
                std::uint8_t cc = KS_CC_CDECL, bool delay = false) {
    return "dll:" + library + std::string(1, '\0') + function + std::string(1, '\0') + char(cc) +
           char(delay ? 1 : 0) + decl;
}

class KsDll : public HostFixture {
public:
    KsDll() {
        PChar = Program.Type(BASE_PCHAR);
        PVar = Program.Variable(PChar);
        U32Var = Program.Variable(T::U32);
        ExtVar = Program.Variable(T::Ext);
        Bind = [](TKsExec& e) { BindDllImports(e); };
        // Held for the test, so the counter lives across executors.
        Lib = platform::DynamicLibrary::Open(KS_TEST_LIB);
        Calls = reinterpret_cast<int (*)()>(Lib->Symbol("ks_calls"));
        reinterpret_cast<void (*)()>(Lib->Symbol("ks_reset"))();
    }
    std::uint32_t Fn(const std::string& function, const std::string& decl, const std::string& library = KS_TEST_LIB,
                     std::uint8_t cc = KS_CC_CDECL, bool delay = false) {
        return Program.Import("", Dll(library, function, decl, cc, delay));
    }
    KsOperand PCharConst(std::string_view text) { return Const(PChar, LE32(static_cast<std::uint32_t>(text.size())) + std::string(text)); }
    std::uint32_t U32(std::uint32_t global) { return KsLoad<std::uint32_t>(Exec->GlobalValue(global)); }
    long double Ext(std::uint32_t global) { return KsLoad<long double>(Exec->GlobalValue(global)); }

    std::uint32_t PChar, PVar, U32Var, ExtVar;
    std::unique_ptr<platform::DynamicLibrary> Lib;
    int (*Calls)() = nullptr;
};

struct Fresh : KsDll {
    void TestBody() override {}
};

TEST_F(KsDll, CallsIntoLibzLibmAndLibc) {
    const auto crc32 = Fn("crc32", Decl(true, {0, 0, 0}), "libz.so.1");
    const auto version = Fn("zlibVersion", Decl(true), "libz.so.1");
    const auto cosine = Fn("cos", Decl(true, {0}), "libm.so.6");
    const auto sqrtl = Fn("sqrtl", Decl(true, {0}), "libm.so.6");
    const auto frexp = Fn("frexp", Decl(true, {0, 1}), "libm.so.6");
    const auto strlen = Fn("strlen", Decl(true, {0}), "libc.so.6");
    const auto atoll = Fn("atoll", Decl(true, {0}), "libc.so.6");
    const auto llabs = Fn("llabs", Decl(true, {0}), "libc.so.6");
    const auto gLen = Program.Variable(T::U32);
    const auto gCos = Program.Variable(T::Dbl);
    B b;
    CallFn(b, crc32, Global(U32Var), {{ConstInt(T::U32, 0, 4)}, {PCharConst("abc")}, {ConstInt(T::U32, 3, 4)}});
    CallFn(b, version, Global(PVar), {});
    CallFn(b, cosine, Global(gCos), {{ConstDouble(T::Dbl, 0)}});
    CallFn(b, sqrtl, Global(ExtVar), {{ConstExtended(T::Ext, 2.25L)}});
    CallFn(b, frexp, Global(G::D0), {{ConstDouble(T::Dbl, 8)}, ByRef(Global(G::I0))});
    CallFn(b, strlen, Global(gLen), {{ConstStr(T::Str, "hello")}});
    CallFn(b, atoll, Global(G::L0), {{ConstStr(T::Str, "-9000000000")}});
    CallFn(b, llabs, Global(G::L0), {{Global(G::L0)}});
    ASSERT_TRUE(Run(b.Return().Code())) << Exec->ErrorText();
    EXPECT_EQ(U32(U32Var), 891568578u);
    EXPECT_EQ(std::string(PCharChars(Exec->GlobalValue(PVar))).substr(0, 2), "1.");
    EXPECT_EQ(Dbl(gCos), 1.0);
    EXPECT_EQ(Dbl(G::D0), 0.5);
    EXPECT_EQ(Int(G::I0), 4);
    EXPECT_EQ(Ext(ExtVar), 1.5L);
    EXPECT_EQ(U32(gLen), 5u);
    EXPECT_EQ(I64(G::L0), 9000000000);
    EXPECT_EQ(LoadedDllCount(*Exec), 3u);   // one per library, not per function
}

TEST_F(KsDll, ValuesReferencesArraysRecordsAndSetsReachTheTestLibrary) {
    const auto ints = Program.DynArray(T::Int);
    Program.Desc.Types[ints].ExportName = "!OPENARRAYOFS32";
    const auto gInts = Program.Variable(ints);
    const auto pair = Program.Record({T::Int, T::Dbl});
    const auto gPair = Program.Variable(pair);
    const auto small = Program.Set(8);
    const auto gSmall = Program.Variable(small);
    const auto large = Program.Set(40);
    const auto gLarge = Program.Variable(large);
    const auto gS16 = Program.Variable(T::S16);
    const auto gSgl = Program.Variable(T::Sgl);
    const auto gWord = Program.Variable(T::U16);
    const auto gSum = Program.Variable(T::Dbl);
    const auto add = Fn("ks_add", Decl(true, {0, 0}));
    const auto neg16 = Fn("ks_neg16", Decl(true, {0}));
    const auto mul64 = Fn("ks_mul64", Decl(true, {0, 0}));
    const auto half = Fn("ks_half", Decl(true, {0}));
    const auto mix = Fn("ks_mix", Decl(true, {0, 0, 0}));
    const auto third = Fn("ks_third", Decl(true, {0}));
    const auto squares = Fn("ks_squares", Decl(false, {1}));
    const auto sum = Fn("ks_sum", Decl(true, {0}));
    const auto pairSum = Fn("ks_pair_sum", Decl(true, {0}));
    const auto pairSwap = Fn("ks_pair_swap", Decl(false, {1}));
    const auto inc = Fn("ks_inc", Decl(false, {1}));
    const auto scribble = Fn("ks_scribble", Decl(false, {0}));
    const auto wlen = Fn("ks_wlen", Decl(true, {0}));
    const auto greeting = Fn("ks_greeting", Decl(true, {0}));
    const auto setUnion = Fn("ks_set_union", Decl(true, {0, 0}));
    const auto setBytes = Fn("ks_set_bytes", Decl(true, {0}));
    B b;
    CallFn(b, add, Global(G::I0), {{ConstS32(T::Int, -40)}, {ConstS32(T::Int, 2)}});
    CallFn(b, neg16, Global(gS16), {{ConstInt(T::S16, 300, 2)}});
    CallFn(b, mul64, Global(G::L0), {{ConstS64(T::I64, 3000000000)}, {ConstS64(T::I64, -3)}});
    CallFn(b, half, Global(gSgl), {{Const(T::Sgl, std::string("\0\0\x20\x41", 4))}});   // 10.0f
    CallFn(b, mix, Global(G::D0), {{ConstS32(T::Int, 1)}, {ConstDouble(T::Dbl, 0.5)}, {ConstExtended(T::Ext, 0.25L)}});
    CallFn(b, third, Global(ExtVar), {{ConstExtended(T::Ext, 1.5L)}});
    CallProc(b, squares, {ByRef(Global(gInts))});
    CallFn(b, sum, Global(G::I1), {{Global(gInts)}});
    b.Assign(Elem(Global(gPair), 0), ConstS32(T::Int, 3)).Assign(Elem(Global(gPair), 1), ConstDouble(T::Dbl, 4));
    CallFn(b, pairSum, Global(gSum), {{Global(gPair)}});
    CallProc(b, pairSwap, {ByRef(Global(gPair))});
    b.Assign(Global(G::I2), ConstS32(T::Int, 7));
    CallProc(b, inc, {ByRef(Global(G::I2))});
    b.Assign(Global(G::S0), ConstStr(T::Str, "keep"));
    CallProc(b, scribble, {{Global(G::S0)}});
    CallFn(b, wlen, Global(gWord), {{ConstWide(T::WStr, u"w\u00e9\u20ac")}});
    CallFn(b, greeting, Global(PVar), {{ConstS32(T::Int, 1)}});
    CallFn(b, setUnion, Global(gSmall), {{Const(small, "\x05")}, {Const(small, "\x0A")}});
    b.Assign(Global(gLarge), Const(large, std::string("\x01\0\0\0\x02", 5)));
    CallFn(b, setBytes, Global(U32Var), {{Global(gLarge)}});
    Program.Proc(b.Return().Code(), "!MAIN");
    ASSERT_TRUE(Load());
    DynArraySetLength(Exec->GlobalValue(gInts), Exec->TypeRecordAt(ints), 4);
    ASSERT_TRUE(Exec->ExecuteMain()) << Exec->ErrorText();
    EXPECT_EQ(Int(G::I0), -38);
    EXPECT_EQ(KsLoad<std::int16_t>(Exec->GlobalValue(gS16)), -300);
    EXPECT_EQ(I64(G::L0), -9000000000);
    EXPECT_EQ(KsLoad<float>(Exec->GlobalValue(gSgl)), 5.0f);
    EXPECT_EQ(Dbl(G::D0), 1.75);
    EXPECT_EQ(Ext(ExtVar), 0.5L);
    const auto* items = reinterpret_cast<const std::int32_t*>(DynArrayData(Exec->GlobalValue(gInts)));
    EXPECT_EQ(std::vector<std::int32_t>(items, items + 4), (std::vector<std::int32_t>{0, 1, 4, 9}));   // in place
    EXPECT_EQ(Int(G::I1), 14);
    EXPECT_EQ(Dbl(gSum), 7.0);
    EXPECT_EQ(Int(G::I2), 8);
    const auto* pairBytes = static_cast<const std::uint8_t*>(Exec->GlobalValue(gPair));
    EXPECT_EQ(KsLoad<std::int32_t>(pairBytes), 4);
    EXPECT_EQ(KsLoad<double>(pairBytes + 4), 3.0);
    EXPECT_EQ(Str(G::S0), "keep");   // the library wrote into its own copy
    EXPECT_EQ(KsLoad<std::uint16_t>(Exec->GlobalValue(gWord)), 3);
    EXPECT_STREQ(PCharChars(Exec->GlobalValue(PVar)), "hello");
    EXPECT_EQ(KsLoad<std::uint8_t>(Exec->GlobalValue(gSmall)), 0x0F);
    EXPECT_EQ(U32(U32Var), 1u + 2u * 256u);
    EXPECT_EQ(Calls(), 16);
}

TEST_F(KsDll, EveryArgumentReachesItsPlaceUpToSixAndBeyond) {
    const auto weigh6 = Fn("ks_weigh6", Decl(true, {0, 0, 0, 0, 0, 0}));
    const auto weigh7 = Fn("ks_weigh7", Decl(true, {0, 0, 0, 0, 0, 0, 0}));
    const auto gOther = Program.Variable(T::I64);
    B b;
    // Negative values of narrow types must arrive sign-extended, unsigned ones zero-extended.
    CallFn(b, weigh6, Global(G::L0),
           {{ConstS32(T::Int, -1)}, {ConstInt(T::S16, -2, 2)}, {ConstInt(T::Bool, 200, 1)},
            {ConstS64(T::I64, -3000000000)}, {ConstStr(T::Str, "abc")}, {ConstInt(T::U32, 4000000000, 4)}});
    CallFn(b, weigh7, Global(gOther),
           {{ConstS32(T::Int, 1)}, {ConstS32(T::Int, 2)}, {ConstS32(T::Int, 3)}, {ConstS32(T::Int, 4)},
            {ConstS32(T::Int, 5)}, {ConstS32(T::Int, 6)}, {ConstS32(T::Int, -7)}});
    ASSERT_TRUE(Run(b.Return().Code())) << Exec->ErrorText();
    EXPECT_EQ(I64(G::L0), -1 - 20 + 20000 - 3000000000000LL + 30000 + 400000000000000LL);
    EXPECT_EQ(I64(gOther), 1 + 20 + 300 + 4000 + 50000 + 600000 - 7000000);
    EXPECT_EQ(Calls(), 2);
}

// A call of integer words reads its arguments in place once it was made:
// every later call is checked again, and other types make it anew.
TEST_F(KsDll, ACallMadeOnceChecksItsEntriesOnEveryCall) {
    const auto add = Fn("ks_add", Decl(true, {0, 0}));
    const auto inc = Fn("ks_inc", Decl(false, {1}));
    const auto bare = Program.Proc(B().Call(add).Return().Code(), "BARE");
    const auto gCur = Program.Variable(T::Cur);
    auto addOneTwo = [&](B& b) { CallFn(b, add, Global(G::I0), {{ConstS32(T::Int, 1)}, {ConstS32(T::Int, 2)}}); };
    auto incI0 = [&](B& b) { CallProc(b, inc, {ByRef(Global(G::I0))}); };
    struct Case {
        const char* what;
        std::function<void(B&)> first, second;
        bool ok;
        std::int32_t i0;   // after both calls
        int calls;
    } cases[] = {
        {"the same types", addOneTwo,
         [&](B& b) { CallFn(b, add, Global(G::I0), {{ConstS32(T::Int, 4)}, {ConstS32(T::Int, 5)}}); }, true, 9, 2},
        {"a SmallInt where an Integer was", addOneTwo,
         [&](B& b) { CallFn(b, add, Global(G::I0), {{ConstInt(T::S16, -2, 2)}, {ConstS32(T::Int, 5)}}); }, true, 3, 2},
        {"a var Integer twice", incI0, incI0, true, 2, 2},
        {"a return record among them", addOneTwo,
         [&](B& b) { b.Push(ConstS32(T::Int, 1)).PushVar(Global(G::I0)).Call(bare).Pop().Pop(); }, false, 3, 1},
        {"a reference to nothing", addOneTwo,
         [&](B& b) { b.Push(ConstS32(T::Int, 1)).Push(ConstS32(T::Int, 2)).PushType(T::Ptr).Call(add); }, false, 3, 1},
        {"a Currency for an Integer", addOneTwo,
         [&](B& b) { CallFn(b, add, Global(G::I0), {{Global(gCur)}, {ConstS32(T::Int, 2)}}); }, false, 3, 1},
        {"one argument short", addOneTwo, [&](B& b) { b.Push(ConstS32(T::Int, 1)).PushVar(Global(G::I0)).Call(add); },
         false, 3, 1},
        {"the result into a slot of its own", addOneTwo,
         [&](B& b) {
             b.PushType(T::Int).Push(ConstS32(T::Int, 5)).Push(ConstS32(T::Int, 4)).PushVar(Local(0)).Call(add);
             b.Pop().Pop().Pop().Calc(CALC_ADD, Global(G::I0), Local(0)).Pop();
         },
         true, 12, 2},
        {"the result into a Cardinal", addOneTwo,
         [&](B& b) { CallFn(b, add, Global(U32Var), {{ConstS32(T::Int, 4)}, {ConstS32(T::Int, 5)}}); }, true, 3, 2},
    };
    // Each case also with the per-instruction hook, which runs the single
    // instructions: the same end.
    for (const auto& c : cases) {
        for (const bool hooked : {false, true}) {
            Fresh f;
            f.Program = Program;
            B b;
            c.first(b);
            c.second(b);
            if (hooked) f.Bind = [](TKsExec& e) {
                BindDllImports(e);
                e.OnInstruction = [](TKsExec&) {};
            };
            EXPECT_EQ(f.Run(b.Return().Code()), c.ok) << c.what << hooked << ": " << f.Exec->ErrorText();
            if (!c.ok) {
                EXPECT_EQ(f.Exec->ErrorKind(), erCouldNotCallProc) << c.what << hooked;
            }
            EXPECT_EQ(f.Int(G::I0), c.i0) << c.what << hooked;
            EXPECT_EQ(f.Calls(), c.calls) << c.what << hooked;
        }
    }
}

TEST_F(KsDll, ANullPCharResultIsEmptyAndTheFloatingPointEnvironmentIsRestored) {
    const auto greeting = Fn("ks_greeting", Decl(true, {0}));
    const auto upward = Fn("ks_round_upward", Decl(true));
    B b;
    b.Assign(Global(PVar), PCharConst("stale"));
    CallFn(b, greeting, Global(PVar), {{ConstS32(T::Int, 0)}});
    CallFn(b, upward, Global(G::I0), {});
    ASSERT_EQ(std::fegetround(), FE_TONEAREST);
    ASSERT_TRUE(Run(b.Return().Code())) << Exec->ErrorText();
    EXPECT_STREQ(PCharChars(Exec->GlobalValue(PVar)), "");
    EXPECT_EQ(Int(G::I0), 0);   // the library did change the rounding mode
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

// A host routine that sets the rounding mode, as host code may.
void RoundDownward() { std::fesetround(FE_DOWNWARD); }

// After each library call the modes are those the call found, though a run
// of library calls reads them only once: whatever host code runs between
// two library calls may change them, and its change must outlast the next
// library call (each case changes them once, before the last two calls).
TEST_F(KsDll, ALibraryCallLeavesTheModesItFoundWhateverRanBeforeIt) {
    enum class Between { Nothing, TheLibrary, HostRoutine, HostRoutineInAnExceptPart, Hook, TheHostBetweenRuns,
                         TheHostBeforeItsOwnCall, AnErrorsReport };
    struct Case {
        const char* what;
        Between between;
        int rounding;   // after the run
    };
    const std::vector<Case> cases = {
        {"library calls in a row", Between::Nothing, FE_TONEAREST},
        {"a library that changes them", Between::TheLibrary, FE_TONEAREST},
        {"a host routine changes them", Between::HostRoutine, FE_DOWNWARD},
        {"a host routine changes them in an except part", Between::HostRoutineInAnExceptPart, FE_DOWNWARD},
        {"the per-instruction hook changes them", Between::Hook, FE_DOWNWARD},
        {"the host changes them between two runs", Between::TheHostBetweenRuns, FE_DOWNWARD},
        {"the host changes them, then calls the function itself", Between::TheHostBeforeItsOwnCall, FE_DOWNWARD},
        {"the report of an error caught by the script changes them", Between::AnErrorsReport, FE_DOWNWARD},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(std::fegetround(), FE_TONEAREST) << c.what;
        Fresh f;
        const auto add = f.Fn("ks_add", Decl(true, {0, 0}));
        const auto upward = f.Fn("ks_round_upward", Decl(true));
        const auto downward = f.Program.Import("ROUNDDOWNWARD", Decl(false), true);
        // I0 := ks_add(I0, 1) three times, each its own call site: the first
        // makes the call interface, the others take the call of LongInts in
        // hand.
        const auto addOne = [&](B& b) { CallFn(b, add, Global(G::I0), {{Global(G::I0)}, {ConstS32(T::Int, 1)}}); };
        B b;
        addOne(b);
        switch (c.between) {
            case Between::TheLibrary: CallFn(b, upward, Global(G::I1), {}); break;
            case Between::HostRoutine: CallProc(b, downward, {}); break;
            case Between::HostRoutineInAnExceptPart:
            case Between::AnErrorsReport: {
                auto except = b.NewLabel(), end = b.NewLabel();
                b.PushEh(B::kNone, except, B::kNone, end).Calc(CALC_DIV, Global(G::I2), ConstS32(T::Int, 0));
                b.PopEh(EH_END_TRY).Place(except);
                if (c.between == Between::HostRoutineInAnExceptPart) CallProc(b, downward, {});
                b.PopEh(EH_END_EXCEPT).Place(end);
                break;
            }
            default: break;
        }
        addOne(b);
        addOne(b);
        const std::string code = b.Return().Code();
        bool changed = false;   // once only
        f.Bind = [&](TKsExec& e) {
            BindDllImports(e);
            BindHostFunction(e, KsFunction<&RoundDownward>(), "RoundDownward");
            if (c.between == Between::Hook)
                e.OnInstruction = [&](TKsExec&) {
                    if (!changed && f.Calls() == 1) std::fesetround(FE_DOWNWARD), changed = true;
                };
            if (c.between == Between::AnErrorsReport)
                e.OnException = [&](TKsExec&, TKsException, const std::string&, const TKsErrorObject&, std::uint32_t,
                                    std::uint32_t) {
                    if (!changed) std::fesetround(FE_DOWNWARD), changed = true;
                };
        };
        bool ok = f.Run(code);
        int sum = 3, calls = 3;
        if (c.between == Between::TheHostBetweenRuns) {
            std::fesetround(FE_DOWNWARD);
            ok = ok && f.Exec->ExecuteMain();
            sum = calls = 6;
        }
        if (c.between == Between::TheHostBeforeItsOwnCall) {
            std::fesetround(FE_DOWNWARD);
            TKsTypeRec* intType = f.Exec->TypeRecordAt(T::Int);
            void* values[] = {NewTypedValue(intType), NewTypedValue(intType), NewTypedValue(intType)};
            KsStore<std::int32_t>(TypedValueData(values[0]), 30);
            KsStore<std::int32_t>(TypedValueData(values[1]), 12);
            ok = ok && f.Exec->CallScriptProc(values, add, 3);   // the arguments by value, then the result
            EXPECT_EQ(KsLoad<std::int32_t>(TypedValueData(values[2])), 42) << c.what;
            for (void* v : values) DisposeTypedValue(v);
            calls = 4;
        }
        const int rounding = std::fegetround();
        std::fesetround(FE_TONEAREST);   // for the cases and tests after this one
        EXPECT_TRUE(ok) << c.what << ": " << f.Exec->ErrorText();
        EXPECT_EQ(rounding, c.rounding) << c.what;
        EXPECT_EQ(f.Int(G::I0), sum) << c.what;
        EXPECT_EQ(f.Calls(), calls + (c.between == Between::TheLibrary ? 1 : 0)) << c.what;
    }
}

// Anything the call cannot pass fails before native code runs.
TEST_F(KsDll, ValuesItCannotPassNeverReachTheLibrary) {
    const auto strings = Program.DynArray(T::Str);
    Program.Desc.Types[strings].ExportName = "!OPENARRAYOFSTRING";
    const auto withString = Program.Record({T::Int, T::Str});
    const auto classType = Program.Class("TTestBase", "TTESTBASE");
    const auto gRec = Program.Variable(withString);
    const auto gStrs = Program.Variable(strings);
    const auto gObj = Program.Variable(classType);
    const auto gCur = Program.Variable(T::Cur);
    struct Case {
        const char* what;
        const char* function;
        std::string decl;
        std::vector<Arg> args;
        std::optional<KsOperand> result;
    };
    const std::vector<Case> cases = {
        {"a Currency value", "ks_add", Decl(true, {0, 0}), {{ConstS32(T::Int, 1)}, {Global(gCur)}},
         Global(G::I0)},
        {"a var string", "ks_len", Decl(true, {1}), {ByRef(Global(G::S0))}, Global(U32Var)},
        {"a var PChar", "ks_len", Decl(true, {1}), {ByRef(Global(PVar))}, Global(U32Var)},
        {"a variant", "ks_add", Decl(true, {0, 0}), {{Global(G::V0)}, {ConstS32(T::Int, 1)}}, Global(G::I0)},
        {"a class value", "ks_add", Decl(true, {0, 0}), {{Global(gObj)}, {ConstS32(T::Int, 1)}},
         Global(G::I0)},
        {"a string result", "ks_greeting", Decl(true, {0}), {{ConstS32(T::Int, 1)}}, Global(G::S1)},
        {"a variant result", "ks_add", Decl(true, {0, 0}),
         {{ConstS32(T::Int, 1)}, {ConstS32(T::Int, 1)}}, Global(G::V0)},
        {"a record holding a string", "ks_pair_sum", Decl(true, {0}), {{Global(gRec)}}, Global(G::D0)},
        {"an open array of strings", "ks_sum", Decl(true, {0}), {{Global(gStrs)}}, Global(G::I0)},
        {"one argument short", "ks_add", Decl(true, {0, 0}), {{ConstS32(T::Int, 1)}}, Global(G::I0)},
    };
    for (const auto& c : cases) {
        Fresh f;
        f.Program = Program;
        const auto proc = f.Fn(c.function, c.decl);
        B b;
        for (auto a = c.args.rbegin(); a != c.args.rend(); ++a) {
            if (a->Var) b.PushVar(a->Op);
            else b.Push(a->Op);
        }
        if (c.result) b.PushVar(*c.result);
        b.Call(proc).Return();
        EXPECT_FALSE(f.Run(b.Code())) << c.what;
        EXPECT_EQ(f.Exec->ErrorKind(), erCouldNotCallProc) << c.what;
        EXPECT_EQ(Calls(), 0) << c.what;
    }
}

TEST_F(KsDll, AMissingLibraryOrFunctionFailsTheLoadUnlessDelayLoaded) {
    struct Case {
        std::string library, function;
        bool delay;
        bool loads;
    } cases[] = {
        {"libnosuch.so.9", "f", false, false},
        {KS_TEST_LIB, "ks_nosuch", false, false},
        {"libnosuch.so.9", "f", true, true},
        {KS_TEST_LIB, "ks_nosuch", true, true},
    };
    for (const auto& c : cases) {
        Fresh f;
        const auto proc = f.Fn(c.function, Decl(false), c.library, KS_CC_STDCALL, c.delay);
        f.Program.Proc(B().Call(proc).Return().Code(), "!MAIN");
        f.Exec = std::make_unique<TKsExec>();
        BindDllImports(*f.Exec);
        ASSERT_EQ(f.Exec->LoadByteCode(f.Program.Build()), c.loads) << c.library << " " << c.function;
        if (!c.loads) {
            EXPECT_EQ(f.Exec->ErrorText(), "Cannot Import dll:" + c.library);
            continue;
        }
        EXPECT_FALSE(f.Exec->ExecuteMain());
        EXPECT_EQ(f.Exec->ErrorKind(), erCouldNotCallProc);
        auto* rec = static_cast<TKsExternalProcRec*>(f.Exec->ProcRecordAt(proc));
        EXPECT_TRUE(rec->Failed);   // not tried again until the next load
        f.Exec->EndRun();
        EXPECT_FALSE(f.Exec->ExecuteMain());
        ASSERT_TRUE(f.Exec->LoadByteCode(f.Program.Build()));
        EXPECT_FALSE(static_cast<TKsExternalProcRec*>(f.Exec->ProcRecordAt(proc))->Failed);
    }
}

TEST_F(KsDll, ALibraryIsLoadedOncePerExecutorAndFreedOnReset) {
    const auto add = Fn("ks_add", Decl(true, {0, 0}));
    const auto late = Fn("ks_mul64", Decl(true, {0, 0}), KS_TEST_LIB, KS_CC_REGISTER, true);
    const auto odd = Fn("ks_add", Decl(true, {0, 0}), KS_TEST_LIB, 7);
    B b;
    CallFn(b, late, Global(G::L0), {{ConstS64(T::I64, 6)}, {ConstS64(T::I64, 7)}});
    CallFn(b, add, Global(G::I0), {{ConstS32(T::Int, 1)}, {ConstS32(T::Int, 2)}});
    CallFn(b, odd, Global(G::I1), {{ConstS32(T::Int, 1)}, {ConstS32(T::Int, 2)}});
    Program.Proc(b.Return().Code(), "!MAIN");
    ASSERT_TRUE(Load());
    EXPECT_EQ(LoadedDllCount(*Exec), 1u);   // the delay-loaded one shares it
    EXPECT_FALSE(Exec->ExecuteMain());      // an unknown convention fails its call
    EXPECT_EQ(I64(G::L0), 42);
    EXPECT_EQ(Int(G::I0), 3);
    EXPECT_EQ(Exec->ErrorKind(), erCouldNotCallProc);
    EXPECT_EQ(Calls(), 2);
    EXPECT_EQ(LoadedDllCount(*Exec), 1u);
    Exec->Reset();
    EXPECT_EQ(LoadedDllCount(*Exec), 0u);
}

TEST(KsDllImport, TheImportDataSplitsAtItsNuls) {
    TKsDllImport import;
    ASSERT_TRUE(ParseDllImport(Dll("libz.so.1", "crc@32", Decl(true, {0}), KS_CC_STDCALL, true), import));
    EXPECT_EQ(import.Library, "libz.so.1");
    EXPECT_EQ(import.Function, "crc@32");
    EXPECT_EQ(import.Convention, KS_CC_STDCALL);
    EXPECT_TRUE(import.DelayLoad);
    EXPECT_EQ(import.Decl, Decl(true, {0}));
    for (const std::string& bad : {std::string("dll:lib"), std::string("dll:lib\0f", 9), std::string("dll:lib\0f\0\x02", 11),
                                  std::string("class:x|y|")})
        EXPECT_FALSE(ParseDllImport(bad, import)) << bad;
}

}  // namespace
}  // namespace korvex::ks
