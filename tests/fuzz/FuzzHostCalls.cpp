// Host calls built from the input's bytes: a bound function, a method and an
// indexed property read of LongInts, their arguments assigned into entries
// of their own or pushed as they are (so most calls are handed their
// arguments as values), their results into globals or slots, some of them
// raising, pausing the run or finding no object, inside protected sections
// and loops under a step budget. Each program runs twice: as the loop runs
// it, and with a per-instruction hook (every instruction one by one). A run
// that pauses is resumed until it ends. Both runs must end alike: globals,
// the error's kind, text, procedure and position, the status, the run stack,
// the steps left and the host calls made. Nothing may crash or leak either.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "scriptengine/runtime/uKsExec.h"
#include "scriptengine/runtime/uKsHostBind.h"
#include "scriptengine/runtime/uKsRuntimeClassImport.h"
#include "tests/fuzz/FuzzBytes.h"
#include "tests/support/KsCodeBuilder.h"

namespace {

using namespace korvex;
using namespace korvex::ks;
using namespace korvex::ks::test;
using B = KsCodeBuilder;
using T = KsStdTypes;

using korvex::fuzz::Bytes;

int Calls = 0;   // host calls made in the current run

class TFuzzObject : public TObject {
public:
    std::int32_t Sub(std::int32_t a, std::int32_t b) {
        ++Calls;
        if (b == 9) throw EListError("nine");
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));   // wraps
    }
    std::int32_t Item(std::int32_t i) const {
        ++Calls;
        if (i < 0) throw EListError("List index out of bounds (" + std::to_string(i) + ")");
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(i) * 2u);   // wraps as a script's LongInt does
    }
};

std::int32_t Mix(TKsExec& exec, std::int32_t a, std::int32_t b) {
    ++Calls;
    if (a == 7) throw EListError("seven");
    if (b == 5) exec.Pause();
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * 3u + static_cast<std::uint32_t>(b));   // wraps
}

const TKsHostClass& FuzzClass() {
    static const TKsHostClass c = KsHostClass<TFuzzObject>("TFuzz");
    return c;
}

constexpr std::uint32_t kGlobals = 3;   // LongInt globals 0..2, then the object

std::string Decl2() { return std::string(1, '\1') + std::string(2, '\0'); }

struct MainBuilder {
    MainBuilder(Bytes& in, std::uint32_t obj, std::uint32_t mix, std::uint32_t sub, std::uint32_t items)
        : In(in), Obj(obj), MixFn(mix), SubFn(sub), ItemsFn(items) {}

    Bytes& In;
    std::uint32_t Obj, MixFn, SubFn, ItemsFn;
    B Code;
    std::uint32_t Depth = 0;      // LongInt slots of main pushed so far
    std::uint32_t Sections = 0;   // open protected sections
    struct Section {
        B::Label Except, End;
        std::uint32_t Depth;
    };
    std::vector<Section> Open;
    std::vector<std::pair<B::Label, std::uint32_t>> Back;   // places to jump back to, with their depth

    KsOperand Read() {
        switch (In.Next(4)) {
            case 0: return Global(In.Next(kGlobals));
            case 1: return ConstS32(T::Int, static_cast<std::int32_t>(In.Next(12)) - 2);
            case 2: return ConstS32(T::Int, static_cast<std::int32_t>(In.Next(4)) + 5);   // 5, 7, 9 raise or pause
            default: return Depth ? Local(In.Next(Depth)) : Global(0);
        }
    }
    KsOperand Write() { return Depth && In.Next(3) == 0 ? Local(In.Next(Depth)) : Global(In.Next(kGlobals)); }

    // result := f(a, b) (obj.Sub or Mix): each argument assigned into an
    // entry of its own or pushed as it is, the last declared first.
    void Call(bool method) {
        const KsOperand result = Write();
        std::uint32_t pushed = 0;
        for (int k = 0; k < 2; ++k) {
            const KsOperand arg = Read();
            if (In.Next(2)) Code.PushType(T::Int).Assign(Local(Depth + pushed), arg);
            else Code.Push(arg);
            ++pushed;
        }
        if (method) Code.Push(Global(Obj));
        Code.PushVar(result).Call(method ? SubFn : MixFn);
        for (std::uint32_t k = 0; k < pushed + 1 + (method ? 1 : 0); ++k) Code.Pop();
    }
    // g := g op obj.Items[i], the result in an entry of its own.
    void ReadItem() {
        const KsOperand index = Read();
        Code.PushType(T::Int).Push(index).Push(Global(Obj)).PushVar(Local(Depth)).Call(ItemsFn).Pop().Pop().Pop();
        Code.Calc(static_cast<std::uint8_t>(In.Next(3)), Global(In.Next(kGlobals)), Local(Depth)).Pop();
    }

    std::string Build() {
        for (int n = 0; n < 20 && !In.Empty(); ++n) {
            switch (In.Next(11)) {
                case 0:
                case 1: Call(true); break;
                case 2:
                case 3: Call(false); break;
                case 4: ReadItem(); break;
                case 5: Code.Calc(static_cast<std::uint8_t>(In.Next(3)), Global(In.Next(kGlobals)), Read()); break;
                case 6:
                    Code.PushType(T::Int).Assign(Local(Depth), Read());
                    ++Depth;
                    break;
                case 7: {   // a protected section opens
                    if (Open.size() >= 3) break;
                    Section s{Code.NewLabel(), Code.NewLabel(), Depth};
                    Code.PushEh(B::kNone, s.Except, B::kNone, s.End);
                    Open.push_back(s);
                    break;
                }
                case 8:   // the innermost closes, back at its depth
                    if (!Open.empty()) Close();
                    break;
                case 9:
                    Back.push_back({Code.NewLabel(), Depth});
                    Code.Place(Back.back().first);
                    break;
                default:
                    for (std::size_t k = Back.size(); k-- > 0;)
                        if (Back[k].second == Depth && Open.empty()) {
                            Code.Jump(Back[k].first);
                            break;
                        }
                    break;
            }
        }
        while (!Open.empty()) Close();
        return Code.Return().Code();
    }
    void Close() {
        const Section s = Open.back();
        Open.pop_back();
        for (; Depth > s.Depth; --Depth) Code.Pop();
        Code.PopEh(EH_END_TRY).Place(s.Except).Calc(CALC_ADD, Global(2), ConstS32(T::Int, 1000));
        Code.PopEh(EH_END_EXCEPT).Place(s.End);
        // Any jump back from here must find the same depth: none placed
        // inside the section is taken after it.
        while (!Back.empty() && Back.back().second > Depth) Back.pop_back();
        Back.clear();
    }
};

struct Outcome {
    bool Ok;
    int Kind;
    std::string Text;
    std::uint32_t Proc, Position;
    std::uint8_t Status;
    std::int32_t G[kGlobals];
    std::uint32_t Count;
    std::uint64_t Steps;
    int Calls;
    int Resumes;
    bool operator==(const Outcome&) const = default;
};

Outcome RunOnce(const std::string& container, bool hooked, int object, TKsRuntimeClassImporter& importer) {
    TKsExec exec;
    BindHostFunction(exec, KsFunction<&Mix>(), "MIX");
    BindClassLibrary(exec, importer);
    Outcome o{};
    if (!exec.LoadByteCode(container)) {
        o.Kind = -1;
        return o;
    }
    TFuzzObject live;
    auto gone = std::make_unique<TFuzzObject>();
    const THandle freed = gone->Handle();
    gone.reset();
    KsStore<TKsClassValue>(exec.GlobalValue(kGlobals), object == 0 ? live.Handle() : object == 1 ? 0 : freed);
    if (hooked) exec.OnInstruction = [](TKsExec&) {};
    exec.SetStepBudget(400);
    Calls = 0;
    o.Ok = exec.ExecuteMain();
    while (o.Ok && exec.Status() == STATUS_PAUSED && o.Resumes < 3) {
        ++o.Resumes;
        o.Ok = exec.ExecuteMain();
    }
    o.Kind = exec.ErrorKind();
    o.Text = exec.ErrorText();
    o.Proc = exec.ErrorProc();
    o.Position = exec.ErrorPosition();
    o.Status = exec.Status();
    for (std::uint32_t g = 0; g < kGlobals; ++g) o.G[g] = KsLoad<std::int32_t>(exec.GlobalValue(g));
    o.Count = exec.RunStack().Count();
    o.Steps = exec.StepBudget();
    o.Calls = Calls;
    exec.EndRun();
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TKsRuntimeClassImporter* importer = [] {
        auto* i = new TKsRuntimeClassImporter;   // for the process's life, as the daemon's
        TKsRuntimeClass& rc = i->EnsureClass(FuzzClass());
        rc.BindMethod(KsMethod<&TFuzzObject::Sub>(), "SUB");
        rc.BindPropertyAccessors(KsMethod<&TFuzzObject::Item>(), nullptr, "ITEMS");
        return i;
    }();
    Bytes in(data, size);
    KsProgram p;
    KsStdTypes::AddTo(p);
    for (std::uint32_t g = 0; g < kGlobals; ++g) p.Variable(T::Int);
    const std::uint32_t obj = p.Variable(p.Class("TFuzz", "TFUZZ"));
    MainBuilder m(in, obj, p.Import("MIX", Decl2(), true),
                  p.Import("", "class:TFUZZ|SUB|" + std::string(1, '\0') + Decl2()),
                  p.Import("", "class:TFUZZ|ITEMS|" + std::string("\2\0\0\0", 4)));
    const std::uint32_t pick = in.Next(8);
    const int object = pick < 6 ? 0 : pick == 6 ? 1 : 2;   // mostly a live object, else nil or freed
    p.Proc(m.Build(), "!MAIN");
    std::string container;
    try {
        container = p.Build();
    } catch (...) {
        return 0;   // a program the writer refuses (none of its parts is the executor's)
    }
    const Outcome fast = RunOnce(container, false, object, *importer);
    const Outcome plain = RunOnce(container, true, object, *importer);
    if (!(fast == plain)) {
        // What differs, for whoever replays the input.
        for (const Outcome* o : {&fast, &plain})
            std::fprintf(stderr,
                         "%s: ok %d kind %d '%s' proc %u pos %u status %u globals %d %d %d count %u steps %llu calls %d "
                         "resumes %d\n",
                         o == &fast ? "fast" : "hooked", o->Ok, o->Kind, o->Text.c_str(), o->Proc, o->Position,
                         o->Status, o->G[0], o->G[1], o->G[2], o->Count, static_cast<unsigned long long>(o->Steps),
                         o->Calls, o->Resumes);
        std::abort();
    }
    return 0;
}
