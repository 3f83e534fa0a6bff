// Procedures of LongInt work and calls, built from the input's bytes (so most
// of them are simple and take the executor's fast calling shape), each
// program run twice under the same step budget: as the loop runs it, and
// with a per-instruction hook (which runs every instruction one by one, as
// before the fast form). Both runs must end alike: globals, the error's
// kind, procedure and position, the status, the run stack, the steps left.
// Nothing may crash or leak either.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "scriptengine/runtime/uKsExec.h"
#include "tests/fuzz/FuzzBytes.h"
#include "tests/support/KsCodeBuilder.h"

namespace {

using namespace korvex::ks;
using namespace korvex::ks::test;
using B = KsCodeBuilder;
using T = KsStdTypes;

using korvex::fuzz::Bytes;

constexpr std::uint32_t kGlobals = 3;   // LongInt globals 0..2
constexpr std::uint32_t kStr = 3;       // a string global

struct ProcBuilder {
    ProcBuilder(Bytes& in, std::uint32_t procs) : In(in), Procs(procs) {}

    Bytes& In;
    std::uint32_t Procs;
    B Code;
    std::uint32_t Depth = 0;
    struct Mark {
        B::Label Label;
        std::uint32_t Depth;
    };
    std::vector<Mark> Back;      // placed: a jump back
    std::vector<Mark> Forward;   // to place

    KsOperand Read() {
        switch (In.Next(Depth ? 5 : 4)) {
            case 0: return ConstS32(T::Int, static_cast<std::int32_t>(In.Next(7)) - 2);
            case 1: return Global(In.Next(kGlobals));
            case 2: return Param(In.Next(3));
            case 3: return ConstS32(T::Int, static_cast<std::int32_t>(In.Next(256)) - 128);
            default: return Local(In.Next(Depth));
        }
    }
    KsOperand Write() {
        switch (In.Next(Depth ? 3 : 2)) {
            case 0: return Global(In.Next(kGlobals));
            case 1: return Param(In.Next(3));
            default: return Local(In.Next(Depth));
        }
    }
    void PlaceSome() {
        if (Forward.empty() || In.Next(3)) return;
        const Mark m = Forward.back();
        Forward.pop_back();
        while (Depth < m.Depth) {
            Code.PushType(T::Int);
            ++Depth;
        }
        while (Depth > m.Depth) {
            Code.Pop();
            --Depth;
        }
        Code.Place(m.Label);
    }

    std::string Build() {
        for (int n = 0; n < 24 && !In.Empty(); ++n) {
            PlaceSome();
            switch (In.Next(14)) {
                case 0: Code.PushType(T::Int); ++Depth; break;
                case 1: {
                    const KsOperand src = Read();
                    Code.PushType(T::Int).Assign(Local(Depth), src);
                    ++Depth;
                    break;
                }
                case 2:
                    if (Depth) {
                        Code.Pop();
                        --Depth;
                    }
                    break;
                case 3: Code.Assign(Write(), Read()); break;
                case 4: Code.Calc(static_cast<std::uint8_t>(In.Next(5)), Write(), Read()); break;
                case 5:
                    if (In.Next(2)) Code.Inc(Write());
                    else Code.Dec(Write());
                    break;
                case 6: {   // a condition
                    auto label = Code.NewLabel();
                    const KsOperand x = Read(), y = Read();
                    Code.PushType(T::Bool).Compare(static_cast<std::uint8_t>(In.Next(6)), Local(Depth), x, y);
                    Code.SetFlag(Local(Depth), In.Next(2) != 0).Pop().JumpFlag(label);
                    Forward.push_back({label, Depth});
                    break;
                }
                case 7: {   // a function's call
                    const std::uint32_t args = In.Next(3);
                    for (std::uint32_t k = 0; k < args; ++k) {
                        const KsOperand src = Read();
                        Code.PushType(T::Int).Assign(Local(Depth), src);
                        ++Depth;
                    }
                    Code.PushVar(Write()).Call(In.Next(Procs));
                    for (std::uint32_t k = 0; k <= args; ++k) Code.Pop();
                    Depth -= args;
                    break;
                }
                case 8: {   // a loop: a place to come back to
                    auto label = Code.NewLabel();
                    Code.Place(label);
                    Back.push_back({label, Depth});
                    break;
                }
                case 9:
                    for (std::size_t k = Back.size(); k-- > 0;)
                        if (Back[k].Depth == Depth) {
                            Code.Jump(Back[k].Label);
                            break;
                        }
                    break;
                case 10: Code.Return(); break;
                case 11: Code.PushVar(Write()).Call(In.Next(Procs)).Pop(); break;   // a var parameter
                case 12:
                    if (In.Next(4) == 0) Code.Assign(Global(kStr), ConstStr(T::Str, "x"));   // not simple
                    else Code.Nop();
                    break;
                default: {
                    auto label = Code.NewLabel();
                    Code.PushType(T::Bool).Compare(static_cast<std::uint8_t>(In.Next(6)), Local(Depth), Read(), Read());
                    Code.JumpFalse(label, Local(Depth)).Pop();
                    Forward.push_back({label, Depth + 1});   // the flag still there
                    break;
                }
            }
        }
        while (!Forward.empty()) {
            Forward.back().Depth = Depth;   // placed at the end, whatever the depth
            Code.Place(Forward.back().Label);
            Forward.pop_back();
        }
        Code.Return();
        return Code.Code();
    }
};

struct Outcome {
    bool Ok;
    int Kind;
    std::uint32_t Proc, Position;
    std::uint8_t Status;
    std::int32_t G[kGlobals];
    std::uint32_t Count;
    std::uint64_t Steps;
};

bool Same(const Outcome& a, const Outcome& b) {
    if (a.Ok != b.Ok || a.Kind != b.Kind || a.Proc != b.Proc || a.Position != b.Position || a.Status != b.Status ||
        a.Count != b.Count || a.Steps != b.Steps)
        return false;
    for (std::uint32_t g = 0; g < kGlobals; ++g)
        if (a.G[g] != b.G[g]) return false;
    return true;
}

Outcome RunOnce(const std::string& container, bool hooked) {
    TKsExec exec;
    Outcome o{};
    if (!exec.LoadByteCode(container)) {
        o.Kind = -1;
        return o;
    }
    if (hooked) exec.OnInstruction = [](TKsExec&) {};
    exec.SetStepBudget(3000);
    o.Ok = exec.ExecuteMain();
    o.Kind = exec.ErrorKind();
    o.Proc = exec.ErrorProc();
    o.Position = exec.ErrorPosition();
    o.Status = exec.Status();
    for (std::uint32_t g = 0; g < kGlobals; ++g) o.G[g] = KsLoad<std::int32_t>(exec.GlobalValue(g));
    o.Count = exec.RunStack().Count();
    o.Steps = exec.StepBudget();
    exec.EndRun();
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in(data, size);
    KsProgram p;
    KsStdTypes::AddTo(p);
    for (std::uint32_t g = 0; g < kGlobals; ++g) p.Variable(T::Int);
    p.Variable(T::Str);
    const std::uint32_t procs = 1 + in.Next(3);
    for (std::uint32_t k = 0; k < procs; ++k) p.Proc(ProcBuilder(in, procs).Build());
    B main;
    main.PushType(T::Int).Assign(Local(0), ConstS32(T::Int, static_cast<std::int32_t>(in.Next(12))));
    main.PushType(T::Int).Assign(Local(1), ConstS32(T::Int, static_cast<std::int32_t>(in.Next(12))));
    main.PushVar(Global(0)).Call(0).Pop().Pop().Pop();
    if (procs > 1) main.PushType(T::Int).Assign(Local(0), Global(0)).PushVar(Global(1)).Call(procs - 1).Pop().Pop();
    p.Proc(main.Return().Code(), "!MAIN");
    std::string container;
    try {
        container = p.Build();
    } catch (...) {
        return 0;   // a program the writer refuses (none of its parts is the executor's)
    }
    const Outcome fast = RunOnce(container, false);
    const Outcome plain = RunOnce(container, true);
    if (!Same(fast, plain)) {
        // What differs, for whoever replays the input.
        for (const Outcome* o : {&fast, &plain})
            std::fprintf(stderr, "%s: ok %d kind %d proc %u pos %u status %u globals %d %d %d count %u steps %llu\n",
                         o == &fast ? "fast" : "hooked", o->Ok, o->Kind, o->Proc, o->Position, o->Status, o->G[0],
                         o->G[1], o->G[2], o->Count, static_cast<unsigned long long>(o->Steps));
        std::abort();
    }
    return 0;
}
