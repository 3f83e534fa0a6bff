// The wide program suite: script programs of many shapes (NAME.pas in this
// folder), each with a Lua twin (NAME.lua) that prints the same lines. Both
// take their size as their first argument (ParamStr(1), arg[1]). bench_suite
// times each pair; the suite's test (tests/bench) checks that each pair's
// output is the same, at the small test size.
//
// The host they run with: the script runner's routines (Writeln, IntToStr,
// StrToInt, ParamStr, ...), the engine's built-ins, and the test host class
// TTestBase (tests/support/KsTestClasses.h) with one object the script gets
// from "function TestObject: TTestBase".
//
// Threads: one TSuiteHost at a time (the object is reached through a global).
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "scriptengine/compiler/uKsC_Bindings.h"
#include "scriptengine/runtime/uKsBindings.h"
#include "scriptengine/runtime/uKsBuiltins.h"
#include "scriptengine/tools/kscc/KsScriptRunner.h"
#include "tests/support/KsTestClasses.h"

namespace korvex::ks::suite {

struct TSuiteProgram {
    const char* Name;        // the file names' stem
    const char* Shape;       // what it exercises, for the bench's rows
    std::int32_t BenchSize;  // about 50-150 ms under Lua 5.4 on the bench machine
    std::int32_t TestSize;   // small enough for a sanitizer build, large enough for every branch
};

inline constexpr TSuiteProgram kSuitePrograms[] = {
    {"sort", "quicksort, array of LongInt", 200000, 500},
    {"insertsort", "insertion sort, a[j + 1] := a[j]", 3000, 300},
    {"matmul", "matrix product, arrays of Double rows", 160, 9},
    {"records", "array of records, field updates", 3000, 40},
    {"pixels", "records of Byte fields, narrow arithmetic", 150, 3},
    {"int64", "Int64 loop", 1500000, 2000},
    {"collatz", "Collatz lengths in locals", 30000, 300},
    {"mandel", "Mandelbrot in Double", 512, 16},
    {"strings", "strings: IntToStr, Pos, Copy", 150000, 500},
    {"recursion", "Tak, recursion", 24, 12},
    {"varparams", "var-parameter calls", 700000, 1000},
    {"casedispatch", "case dispatch, a small machine", 2000000, 2000},
    {"loops", "while/repeat over local counters", 800, 30},
    {"sets", "sets of Char and of an enumeration", 800000, 2000},
    {"dynarray", "dynamic arrays, SetArrayLength", 500000, 5000},
    {"hostcalls", "host methods and properties", 1000000, 1000},
    {"arithproc", "arithmetic in a procedure's locals", 10000000, 1000},
    {"sievelocal", "sieve over a local array", 500000, 1000},
    {"strcompare", "string comparison, insertion sort", 3000, 200},
    {"chars", "string characters by index", 8000, 5},
    {"queens", "N queens, backtracking", 11, 6},
};

inline std::string SuiteFile(const std::string& dir, const TSuiteProgram& p, const char* extension) {
    return dir + "/" + p.Name + extension;
}

// The whole file, empty when it cannot be read.
inline std::string ReadSuiteFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline test::TTestBase* gSuiteObject = nullptr;
inline test::TTestBase* SuiteTestObject() { return gSuiteObject; }

inline const TKsClassRows kSuiteBaseRows{"TTestBase", "TObject", &test::TestBaseClass(), {
    KsRowProperty("Items", "string Integer", KS_PROP_READ_WRITE, KsMethod<&test::TTestBase::GetItem>(),
                  KsMethod<&test::TTestBase::SetItem>(), true),
    KsRowProperty("Count", "Integer", KS_PROP_READ_WRITE),
    KsRowMethod("Function Add( A, B : Integer) : Integer", KsMethod<&test::TTestBase::Add>()),
    KsRowMethod("Procedure Twice( var N : Integer)", KsMethod<&test::TTestBase::Twice>()),
}};

inline const TKsBindingUnit kSuiteUnit{"uKsI_Suite", {
    KsUnitClass(kSuiteBaseRows),
    KsUnitRoutine("Function TestObject : TTestBase", KsFunction<&SuiteTestObject>()),
}};

// A runner with the suite's host: Run compiles and runs a program as kscc
// does; for timing, Compile once, then Bind a fresh executor per run. Each
// run gets a step budget, as the daemon gives each script entry one, so that
// a program the engine gets wrong cannot loop for ever.
class TSuiteHost {
public:
    explicit TSuiteHost(std::uint64_t stepBudget) {
        gSuiteObject = &Object;
        Runner.Declare = [](TKsPascalCompiler& c) { DeclareBindingUnit(c, kSuiteUnit); };
        Runner.Bind = [this, stepBudget](TKsExec& e) {
            e.SetStepBudget(stepBudget);
            BindClassLibrary(e, Importer);
            BindBindingUnit(e, Importer, kSuiteUnit);
        };
    }
    ~TSuiteHost() { gSuiteObject = nullptr; }
    TSuiteHost(const TSuiteHost&) = delete;
    TSuiteHost& operator=(const TSuiteHost&) = delete;

    // What the runner binds before a run, for an executor of the caller's:
    // the output goes to out, ParamStr(1) is the size.
    void Bind(TKsExec& exec, std::int32_t size, std::string& out) {
        Routines.Params = {std::to_string(size)};
        Routines.OnWriteln = [&out](const std::string& line) { out += line + "\n"; };
        BindBuiltinRoutines(exec);
        TKsScriptRunner::BindRoutines(exec, Routines);
        Runner.Bind(exec);
    }

    TKsScriptRunner Runner;
    TKsScriptHost Routines;   // Writeln, ParamStr, ... of an executor of the caller's
    test::TTestBase Object{"suite"};
    TKsRuntimeClassImporter Importer;
};

}  // namespace korvex::ks::suite
