// The executor beside Lua 5.4 on the same small programs: an integer loop,
// string concatenation, recursive calls (fib) and a two-parameter function
// called in a loop. The byte code is what the compiler's code emission writes
// for the Pascal in each comment; the Lua programs in bench/lua/ time only
// their run, and so does this side (best of three). Prints one line per
// program with both times and the ratio; an argument picks the programs
// whose name contains it.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "ScriptBench.h"

#include "scriptengine/runtime/uKsExec.h"
#include "support/KsCodeBuilder.h"

namespace korvex::ks {
namespace {

using namespace test;
using B = KsCodeBuilder;
using T = KsStdTypes;

constexpr std::uint32_t kI = 0, kS = 1, kStr = 2;   // globals i, s, str

KsProgram Base() {
    KsProgram p;
    T::AddTo(p);
    p.Variable(T::Int, "I");
    p.Variable(T::Int, "S");
    p.Variable(T::Str, "STR");
    return p;
}

// for i := 1 to n do <body>, with the loop's Boolean temporary.
void ForLoop(B& b, std::int32_t n, const std::function<void(B&)>& body) {
    b.Assign(Global(kI), ConstS32(T::Int, 1)).PushType(T::Bool);
    auto top = b.NewLabel(), done = b.NewLabel();
    b.Place(top).Compare(CMP_LE, Local(0), Global(kI), ConstS32(T::Int, n)).JumpFalse(done, Local(0));
    body(b);
    b.Inc(Global(kI)).Jump(top).Place(done).Pop();
}

// s := 0; for i := 1 to n do s := s + i
std::string IntegerLoop(std::int32_t n) {
    KsProgram p = Base();
    B b;
    b.Assign(Global(kS), ConstS32(T::Int, 0));
    ForLoop(b, n, [](B& x) { x.Calc(CALC_ADD, Global(kS), Global(kI)); });
    p.Proc(b.Return().Code(), "!MAIN");
    return p.Build();
}

// str := ''; for i := 1 to n do str := str + 'x'
std::string Concatenation(std::int32_t n) {
    KsProgram p = Base();
    B b;
    b.Assign(Global(kStr), ConstStr(T::Str, ""));
    ForLoop(b, n, [](B& x) { x.Calc(CALC_ADD, Global(kStr), ConstStr(T::Str, "x")); });
    p.Proc(b.Return().Code(), "!MAIN");
    return p.Build();
}

// function fib(n: Integer): Integer;
// begin if n < 2 then Result := n else Result := fib(n - 1) + fib(n - 2) end;
// s := fib(n)
std::string Fib(std::int32_t n) {
    KsProgram p = Base();
    const std::uint32_t fib = 0;
    B f;
    auto otherwise = f.NewLabel(), end = f.NewLabel();
    f.PushType(T::Bool).Compare(CMP_LT, Local(0), Param(1), ConstS32(T::Int, 2)).SetFlag(Local(0), true).Pop();
    f.JumpFlag(otherwise).Assign(Param(0), Param(1)).Jump(end).Place(otherwise);
    f.PushType(T::Int).Assign(Local(0), Param(1)).Calc(CALC_SUB, Local(0), ConstS32(T::Int, 1));
    f.PushVar(Param(0)).Call(fib).Pop().Pop();
    f.PushType(T::Int).PushType(T::Int).Assign(Local(1), Param(1)).Calc(CALC_SUB, Local(1), ConstS32(T::Int, 2));
    f.PushVar(Local(0)).Call(fib).Pop().Pop();
    f.Calc(CALC_ADD, Param(0), Local(0)).Pop().Place(end).Return();
    p.Proc(f.Code(), "FIB", "1 @1");
    B b;
    b.PushType(T::Int).Assign(Local(0), ConstS32(T::Int, n)).PushVar(Global(kS)).Call(fib).Pop().Pop().Return();
    p.Proc(b.Code(), "!MAIN");
    return p.Build();
}

// function add(a, b: Integer): Integer; begin Result := a + b end;
// s := 0; for i := 1 to n do s := add(s, i)
std::string Calls(std::int32_t n) {
    KsProgram p = Base();
    const std::uint32_t add = 0;
    p.Proc(B().Assign(Param(0), Param(1)).Calc(CALC_ADD, Param(0), Param(2)).Return().Code(), "ADD", "1 @1 @1");
    B b;
    b.Assign(Global(kS), ConstS32(T::Int, 0));
    ForLoop(b, n, [](B& x) {
        x.PushType(T::Int).Assign(Local(1), Global(kI)).PushType(T::Int).Assign(Local(2), Global(kS));
        x.PushVar(Global(kS)).Call(add).Pop().Pop().Pop();
    });
    p.Proc(b.Return().Code(), "!MAIN");
    return p.Build();
}

double TimeOurs(const std::string& container, std::string& result) {
    TKsExec exec;
    if (!exec.LoadByteCode(container)) {
        result = "load failed: " + exec.ErrorText();
        return -1;
    }
    const double best = bench::TimeMain(exec, result);
    if (best < 0) return best;
    TKsTypeRec* type = nullptr;
    void* str = exec.GlobalValue(kStr, &type);
    result = std::to_string(KsLoad<std::int32_t>(exec.GlobalValue(kS)));
    if (StrSlotView<char>(str).size()) result = std::to_string(StrSlotView<char>(str).size());
    return best;
}

}  // namespace
}  // namespace korvex::ks

int main(int argc, char** argv) {
    // An argument runs only the programs whose name contains it.
    const std::string only = argc > 1 ? argv[1] : "";
    using namespace korvex::ks;
    struct Program {
        const char* name;
        const char* lua;
        std::int32_t n;
        std::string (*build)(std::int32_t);
    };
    const std::array<Program, 4> programs = {{
        {"integer loop (10,000,000)", "loop.lua", 10000000, IntegerLoop},
        {"concatenation (50,000)", "concat.lua", 50000, Concatenation},
        {"fib(27)", "fib.lua", 27, Fib},
        {"two-parameter calls (2,000,000)", "calls.lua", 2000000, Calls},
    }};
    bench::PrintHeader("bench_executor");
    for (const auto& p : programs) {
        if (!only.empty() && std::string(p.name).find(only) == std::string::npos) continue;
        std::string ours, theirs;
        const double a = TimeOurs(p.build(p.n), ours);
        const double b = bench::TimeLua(p.lua, p.n, theirs);
        bench::PrintRow(p.name, a, ours, b, theirs);
    }
    return 0;
}
