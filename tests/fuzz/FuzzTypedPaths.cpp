// Pascal programs over every operand kind and base type, built from the
// input (KsTypedPrograms.h), each compiled and run twice under one step
// budget: without the hook (the executor's translated forms, as the daemon
// runs it) and with a per-instruction hook (the general routines). Both runs
// must end alike: lines written, globals, error kind, text, procedure and
// position, status, run stack, steps left. Nothing may crash or leak either.
//
// TYPED_PATHS_SHOW=1 in the environment prints the program and both
// outcomes of every input (for replaying a found one).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/KsTypedPrograms.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvex::fuzz::typed;
    const Check c = CheckBytes(data, size);
    static const bool show = std::getenv("TYPED_PATHS_SHOW") != nullptr;
    if (show || !c.Same()) {
        std::fprintf(stderr, "--- program\n%s--- compiled %d\n%s", c.Source.c_str(), c.Compiled,
                     c.Fast.Messages.c_str());
        if (c.Compiled)
            std::fprintf(stderr, "=== fast\n%s=== hooked\n%s", Describe(c.Fast).c_str(), Describe(c.Hooked).c_str());
    }
    if (!c.Same()) std::abort();
    return 0;
}
