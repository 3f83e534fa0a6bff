// Cost of compiling a script, next to tokenizing the same text: the fixed cost
// of a compilation ("begin end.": the standard types and built-in
// declarations every compilation starts with) and 2,000 declarations.
#include <benchmark/benchmark.h>

#include <string>

#include "scriptengine/compiler/uKsCompiler.h"

namespace {

using namespace korvex::ks;

std::string Declarations() {
    std::string s;
    for (int i = 0; i < 500; ++i) {
        const std::string n = std::to_string(i);
        s += "const C" + n + " = " + n + " * 2 + 1;\n";
        s += "type T" + n + " = record a: Integer; b: string; c: array[0..C" + n + "] of Byte; end;\n";
        s += "var V" + n + ": T" + n + ";\n";
        s += "procedure P" + n + "(a: Integer; var b: string); var l: Byte; begin end;\n";
    }
    return s + "begin end.\n";
}

const std::string kEmpty = "begin end.";
const std::string kDeclarations = Declarations();

void Compile(benchmark::State& state, const std::string& source) {
    for (auto _ : state) {
        TKsPascalCompiler c;
        c.OnUses = [](TKsPascalCompiler&, const std::string& unit) { return unit == "SYSTEM"; };
        if (!c.CompileSource(source)) state.SkipWithError("the script does not compile");
        benchmark::DoNotOptimize(c.MessageCount());
    }
}

// The anchor: one pass of the tokenizer over the same text.
void Tokenize(benchmark::State& state, const std::string& source) {
    for (auto _ : state) {
        TKsPascalParser p;
        p.SetText(source);
        std::size_t tokens = 0;
        while (p.TokenKind() != TOK_EOF) {
            p.Next();
            ++tokens;
        }
        benchmark::DoNotOptimize(tokens);
    }
}

void BM_CompileEmpty(benchmark::State& state) { Compile(state, kEmpty); }
void BM_TokenizeEmpty(benchmark::State& state) { Tokenize(state, kEmpty); }
void BM_Compile2000Declarations(benchmark::State& state) { Compile(state, kDeclarations); }
void BM_Tokenize2000Declarations(benchmark::State& state) { Tokenize(state, kDeclarations); }

BENCHMARK(BM_CompileEmpty);
BENCHMARK(BM_TokenizeEmpty);
BENCHMARK(BM_Compile2000Declarations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tokenize2000Declarations)->Unit(benchmark::kMillisecond);

}  // namespace
