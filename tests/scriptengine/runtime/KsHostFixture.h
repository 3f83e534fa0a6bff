// Helpers of the host-side tests: the executor fixture with the built-ins
// installed, declaration strings, and call sites laid out as the compiler
// lays them out (the last declared argument pushed first, then the result
// reference, the call, and the pops).
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "scriptengine/runtime/uKsBuiltins.h"
#include "scriptengine/runtime/uKsRuntimeClassImport.h"
#include "scriptengine/runtime/uKsHostBind.h"
#include "scriptengine/runtime/uKsR_dll.h"
#include "KsExecFixture.h"
#include "KsRuntimeTestTypes.h"
#include "support/KsTestClasses.h"

namespace korvex::ks::test {

// Every executor of these tests binds the built-ins.
inline const bool kBuiltinsInstalled = (InstallBuiltinRoutines(), true);

// A declaration string: the result flag, then 1 for each by-reference
// parameter and 0 for each by-value one.
inline std::string Decl(bool result, std::initializer_list<int> byRef = {}) {
    std::string d(1, result ? '\1' : '\0');
    for (int r : byRef) d += r ? '\1' : '\0';
    return d;
}

// One argument at a call site.
struct Arg {
    KsOperand Op;
    bool Var = false;
};
inline Arg ByRef(const KsOperand& op) { return {op, true}; }

inline KsCodeBuilder& CallProc(KsCodeBuilder& b, std::uint32_t proc, std::initializer_list<Arg> args,
                               const KsOperand* result = nullptr) {
    const Arg* first = args.begin();
    for (const Arg* a = args.end(); a != first;) {
        --a;
        if (a->Var) b.PushVar(a->Op);
        else b.Push(a->Op);
    }
    if (result) b.PushVar(*result);
    b.Call(proc);
    for (std::size_t i = 0; i < args.size() + (result ? 1 : 0); ++i) b.Pop();
    return b;
}

inline KsCodeBuilder& CallFn(KsCodeBuilder& b, std::uint32_t proc, const KsOperand& result,
                             std::initializer_list<Arg> args) {
    return CallProc(b, proc, args, &result);
}

// The executor fixture, with an importer of the test classes at hand.
class HostFixture : public ExecFixture {
public:
    HostFixture() { (void)kBuiltinsInstalled; }
};

}  // namespace korvex::ks::test
