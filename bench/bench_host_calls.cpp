// Calls across the host boundary beside the same call of a script function:
// a loop of two-Integer calls where the callee is a script function (the
// anchor), a bound host function, a method of a host object, an indexed
// property read and a library function (through libffi); and C++ calling a
// one-parameter script procedure through a TKsMethod. The byte code is what
// the compiler's code emission writes for the call sites (arguments, result
// reference, call, pops). Best of three runs; prints time per call and the
// ratio to the script function. Times are the thread's CPU time.
#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CpuClock.h"
#include "scriptengine/runtime/uKsExec.h"
#include "scriptengine/runtime/uKsHostBind.h"
#include "scriptengine/runtime/uKsR_dll.h"
#include "scriptengine/runtime/uKsRuntimeClassImport.h"
#include "support/KsCodeBuilder.h"

namespace korvex::ks {
namespace {

using namespace test;
using B = KsCodeBuilder;
using T = KsStdTypes;

// Calls per loop; a second argument sets it (smaller for callgrind).
std::int32_t kCalls = 2000000;
constexpr std::uint32_t kI = 0, kS = 1, kObj = 2;   // globals i, s, the object

class TBenchObject : public TObject {
public:
    std::int32_t Add(std::int32_t a, std::int32_t b) { return a + b; }
    std::int32_t Item(std::int32_t i) const { return i & 7; }
};

std::int32_t HostAdd(std::int32_t a, std::int32_t b) { return a + b; }

const TKsHostClass& BenchClass() {
    static const TKsHostClass c = KsHostClass<TBenchObject>("TBench");
    return c;
}

KsProgram Base() {
    KsProgram p;
    T::AddTo(p);
    p.Variable(T::Int, "I");
    p.Variable(T::Int, "S");
    p.Variable(p.Class("TBench", "TBENCH"));
    return p;
}

// for i := 1 to n do <body>, with the loop's Boolean temporary.
void ForLoop(B& b, const std::function<void(B&)>& body) {
    b.Assign(Global(kI), ConstS32(T::Int, 1)).PushType(T::Bool);
    auto top = b.NewLabel(), done = b.NewLabel();
    b.Place(top).Compare(CMP_LE, Local(0), Global(kI), ConstS32(T::Int, kCalls)).JumpFalse(done, Local(0));
    body(b);
    b.Inc(Global(kI)).Jump(top).Place(done).Pop();
}

// s := 0; for i := 1 to n do s := f(s, i), f being procedure number proc;
// a method pushes its object between the arguments and the result.
std::string CallLoop(KsProgram p, std::uint32_t proc, bool method) {
    B b;
    b.Assign(Global(kS), ConstS32(T::Int, 0));
    ForLoop(b, [&](B& x) {
        x.PushType(T::Int).Assign(Local(1), Global(kI)).PushType(T::Int).Assign(Local(2), Global(kS));
        if (method) x.Push(Global(kObj));
        x.PushVar(Global(kS)).Call(proc).Pop().Pop().Pop();
        if (method) x.Pop();
    });
    p.Proc(b.Return().Code(), "!MAIN");
    return p.Build();
}

// s := 0; for i := 1 to n do s := s + obj.Items[i]
std::string PropertyLoop(KsProgram p, std::uint32_t proc) {
    B b;
    b.Assign(Global(kS), ConstS32(T::Int, 0));
    ForLoop(b, [&](B& x) {
        x.PushType(T::Int).Push(Global(kI)).Push(Global(kObj)).PushVar(Local(1)).Call(proc).Pop().Pop().Pop();
        x.Calc(CALC_ADD, Global(kS), Local(1)).Pop();
    });
    p.Proc(b.Return().Code(), "!MAIN");
    return p.Build();
}

std::string Decl(bool result, int params) { return std::string(1, result ? '\1' : '\0') + std::string(params, '\0'); }

struct Bench {
    const char* Name;
    std::function<std::string()> Build;
};

// One loaded executor per bench, run in turns so that a load change on the
// machine touches every bench alike.
struct Loaded {
    std::unique_ptr<TKsExec> Exec;
    double Best = 1e30;
    std::string Error;
};

void Prepare(Loaded& l, TKsRuntimeClassImporter& importer, TBenchObject& object, const std::string& container) {
    l.Exec = std::make_unique<TKsExec>();
    BindHostFunction(*l.Exec, KsFunction<&HostAdd>(), "HOSTADD");
    BindClassLibrary(*l.Exec, importer);
    BindDllImports(*l.Exec);
    if (!l.Exec->LoadByteCode(container)) l.Error = "load failed: " + l.Exec->ErrorText();
    else SetClassValue(l.Exec->GlobalValue(kObj), &object);
}

void RunOnce(Loaded& l, TBenchObject& object) {
    if (!l.Error.empty()) return;
    const double start = bench::CpuSeconds();
    const bool ok = l.Exec->ExecuteMain();
    const double s = bench::CpuSeconds() - start;
    if (!ok) l.Error = "run failed: " + l.Exec->ErrorText();
    l.Best = std::min(l.Best, s);
    SetClassValue(l.Exec->GlobalValue(kObj), &object);
}

// C++ calling procedure Count(n: Integer), which adds n to s.
double TimeCppCalls(std::int32_t n) {
    KsProgram p = Base();
    p.Proc(B().Return().Code(), "!MAIN");
    p.Proc(B().Calc(CALC_ADD, Global(kS), Param(0)).Return().Code(), "COUNT", "-1 @1");
    TKsExec exec;
    if (!exec.LoadByteCode(p.Build())) return -1;
    double best = 1e30;
    for (int round = 0; round < 3; ++round) {
        const TKsMethod count = ExportedProcAsMethod(exec, "COUNT");
        const double start = bench::CpuSeconds();
        for (std::int32_t i = 0; i < n; ++i) count.Call(std::int32_t{1});
        best = std::min(best, bench::CpuSeconds() - start);
    }
    return KsLoad<std::int32_t>(exec.GlobalValue(kS)) == 3 * n ? best : -1;
}

}  // namespace
}  // namespace korvex::ks

int main(int argc, char** argv) {
    using namespace korvex::ks;
    const std::string only = argc > 1 ? argv[1] : "";
    if (argc > 2) kCalls = std::max(1, std::atoi(argv[2]));
    TKsRuntimeClassImporter importer;
    TKsRuntimeClass& rc = importer.EnsureClass(BenchClass());
    rc.BindMethod(KsMethod<&TBenchObject::Add>(), "ADD");
    rc.BindPropertyAccessors(KsMethod<&TBenchObject::Item>(), nullptr, "ITEMS");
    TBenchObject object;

    const std::string library = KORVEX_BENCH_LIB;
    const Bench benches[] = {
        {"script function", [] {
             KsProgram p = Base();
             const auto add = p.Proc(B().Assign(Param(0), Param(1)).Calc(CALC_ADD, Param(0), Param(2)).Return().Code(),
                                     "ADD", "1 @1 @1");
             return CallLoop(p, add, false);
         }},
        {"bound host function", [] {
             KsProgram p = Base();
             return CallLoop(p, p.Import("HOSTADD", Decl(true, 2), true), false);
         }},
        {"host method", [] {
             KsProgram p = Base();
             return CallLoop(p, p.Import("", "class:TBENCH|ADD|" + std::string(1, '\0') + Decl(true, 2)), true);
         }},
        {"indexed property read", [] {
             KsProgram p = Base();
             return PropertyLoop(p, p.Import("", "class:TBENCH|ITEMS|" + LE32(2)));
         }},
        {"library function (libffi)", [&library] {
             KsProgram p = Base();
             const std::string data = "dll:" + library + std::string(1, '\0') + "ks_add" + std::string(1, '\0') +
                                      std::string(1, '\2') + std::string(1, '\0') + Decl(true, 2);
             return CallLoop(p, p.Import("", data), false);
         }},
    };
    const int cpu = bench::PinToThisCpu();   // every row on one CPU
    std::printf("%-30s %10s %10s %8s   (cpu %d)\n", "bench_host_calls", "ms", "ns/call", "ratio", cpu);
    std::vector<Loaded> loaded(std::size(benches));
    for (std::size_t i = 0; i < loaded.size(); ++i)
        if (i == 0 || only.empty() || std::string(benches[i].Name).find(only) != std::string::npos)
            Prepare(loaded[i], importer, object, benches[i].Build());
    for (int round = 0; round < 3; ++round)
        for (Loaded& l : loaded)
            if (l.Exec) RunOnce(l, object);
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        const Loaded& l = loaded[i];
        if (!l.Exec) continue;
        if (!l.Error.empty()) {
            std::printf("%-30s %s\n", benches[i].Name, l.Error.c_str());
            continue;
        }
        std::printf("%-30s %10.1f %10.1f %8.2f\n", benches[i].Name, l.Best * 1000, l.Best * 1e9 / kCalls,
                    l.Best / loaded[0].Best);
    }
    const std::int32_t n = std::max(1, kCalls / 2);
    const double cpp = TimeCppCalls(n);
    if (cpp < 0) std::printf("%-30s failed\n", "C++ calls a script procedure");
    else std::printf("%-30s %10.1f %10.1f %8s\n", "C++ calls a script procedure", cpp * 1000, cpp * 1e9 / n, "-");
    return 0;
}
