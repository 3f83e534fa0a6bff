// Any byte string as a byte-code container: it is disassembled, loaded and
// run (main, then every procedure the host could call) under a budget of
// instructions. Imports bind as a script's would: the built-ins, the test
// classes of tests/support behind "class:" and "intf:", "dll:" imports that
// are only parsed (no library is loaded); any other import is accepted by a
// host routine that answers by the first byte of its name. Nothing may
// crash, leak or hang.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "scriptengine/runtime/uKsBuiltins.h"
#include "scriptengine/runtime/uKsDisassemble.h"
#include "scriptengine/runtime/uKsExec.h"
#include "scriptengine/runtime/uKsR_dll.h"
#include "tests/support/KsTestClasses.h"

namespace {

using namespace korvex::ks;
using namespace korvex::ks::test;

// A host routine that answers by the first byte of its import name: refuses,
// raises, or writes its result (when the top entry takes an integer).
bool AnyHost(TKsExec& exec, TKsExternalProcRec& proc, TKsStack&, TKsStack& stack) {
    const unsigned char kind = proc.Name.empty() ? 0 : static_cast<unsigned char>(proc.Name[0]);
    switch (kind % 4) {
        case 0: return false;
        case 1: throw korvex::Exception("host failure");
        case 2:
            if (stack.Count() > 0) {
                bool ok = true;
                WriteInt32(TKsStack::EntryValue(stack.ItemAt(stack.Count() - 1)),
                           TKsStack::EntryType(stack.ItemAt(stack.Count() - 1)), ok, 7);
            }
            return true;
        default: exec.Pause(); return true;
    }
}

bool RefusedDll(TKsExec&, TKsExternalProcRec&, TKsStack&, TKsStack&) { return false; }

// "dll:" imports are parsed and bound to a call that always fails.
bool ParseOnlyDll(TKsExec&, TKsExternalProcRec& proc, void*) {
    TKsDllImport import;
    if (!ParseDllImport(proc.Decl, import)) return false;
    proc.ProcPtr = RefusedDll;
    return true;
}

// Objects the scripts construct belong to the run; freed after it.
std::vector<std::unique_ptr<TTestBase>> gMade;
TTestBase* MakeBase(const std::string& name) { return gMade.emplace_back(std::make_unique<TTestBase>(name)).get(); }
TTestBase* MakeDerived(const std::string& name) {
    return gMade.emplace_back(std::make_unique<TTestDerived>(name)).get();
}

class FuzzExec : public TKsExec {
public:
    bool ResolveImport(const std::string& name, TKsExternalProcRec& proc) override {
        if (TKsExec::ResolveImport(name, proc)) return true;
        proc.ProcPtr = AnyHost;
        return true;
    }
};

TKsRuntimeClassImporter& Importer() {
    static TKsRuntimeClassImporter* importer = [] {
        auto* i = new TKsRuntimeClassImporter;
        BindTestClasses(*i);
        i->EnsureClass(TestBaseClass()).BindConstructor(KsFunction<&MakeBase>(), "Create");
        i->EnsureClass(TestDerivedClass()).BindConstructor(KsFunction<&MakeDerived>(), "Create");
        return i;
    }();
    return *importer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool installed = (InstallBuiltinRoutines(), true);
    (void)installed;
    const std::string_view container(reinterpret_cast<const char*>(data), size);
    (void)KsDisassemble(container);
    {
        FuzzExec exec;
        BindClassLibrary(exec, Importer());
        exec.RegisterImportHandler("dll", ParseOnlyDll, nullptr);
        if (exec.LoadByteCode(container)) {
            int steps = 0;
            exec.OnInstruction = [&](TKsExec& e) {
                if (++steps > 20000) e.EndRun();
            };
            for (int resume = 0; resume < 3; ++resume) {
                exec.ExecuteMain();
                if (exec.Status() != STATUS_PAUSED) break;
            }
            exec.EndRun();
            for (std::uint32_t p = 0; p < exec.ProcCount() && p < 8; ++p) {
                steps = 0;
                exec.CallScriptProc({}, p);
            }
        }
    }
    gMade.clear();
    return 0;
}
