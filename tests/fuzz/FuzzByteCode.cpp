// Any byte string as a byte-code container: it is disassembled, loaded with
// every import accepted, and run (main, then every procedure the host could
// call) under a budget of instructions. Nothing may crash, leak or hang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scriptengine/runtime/uKsDisassemble.h"
#include "scriptengine/runtime/uKsExec.h"

namespace {

using namespace korvex::ks;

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

class FuzzExec : public TKsExec {
public:
    bool ResolveImport(const std::string&, TKsExternalProcRec& proc) override {
        proc.ProcPtr = AnyHost;
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view container(reinterpret_cast<const char*>(data), size);
    (void)KsDisassemble(container);
    FuzzExec exec;
    if (!exec.LoadByteCode(container)) return 0;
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
    return 0;
}
